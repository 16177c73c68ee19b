// Notices in the corner: success, error, info and update; at most three, same text replaces.

const ICONS = { success: '✓', error: '!', info: 'i', update: '↑' };
const MAX = 3;

// Opens the feedback dialog (twFbOpen of the feedback module).
export function openFeedback(kind, text) {
  if (typeof window.twFbOpen === 'function') return window.twFbOpen(kind, text);
  toast('info', 'Форма обратной связи пока недоступна');
}

function remove(el) {
  if (!el.isConnected) return;
  clearTimeout(el._twTimer);
  el.classList.add('toast-out');
  setTimeout(() => el.remove(), 500);
}

// toast(kind, text, action?) where action is {label, run}; an error notice without one offers
// "Сообщить" (the feedback dialog), unless the action is false.
export function toast(kind, text, action = null) {
  const box = document.getElementById('toast-container');
  if (!box) return null;
  const k = ICONS[kind] ? kind : 'info';
  if (k === 'error' && action == null) action = { label: 'Сообщить', run: () => openFeedback('bug', text) };
  for (const old of box.querySelectorAll('.toast')) {
    if (old._twText === text && !old.classList.contains('toast-out')) { clearTimeout(old._twTimer); old.remove(); }
  }
  const live = [...box.querySelectorAll('.toast:not(.toast-out)')];
  while (live.length >= MAX) live.shift().remove();

  const el = document.createElement('div');
  el.className = `toast toast-${k}`;
  el._twText = text;
  const icon = document.createElement('span');
  icon.className = 'toast-icon';
  icon.textContent = ICONS[k];
  const msg = document.createElement('span');
  msg.className = 'toast-text';
  msg.textContent = text;
  el.append(icon, msg);
  if (action) {
    const b = document.createElement('button');
    b.className = 'toast-action';
    b.textContent = action.label;
    // A leaving notice's action is spent: it runs once.
    b.addEventListener('click', () => {
      if (el.classList.contains('toast-out')) return;
      remove(el);
      action.run();
    });
    el.append(b);
  }
  box.append(el);
  el._twTimer = setTimeout(() => remove(el), action ? 8000 : 4000);
  return el;
}
