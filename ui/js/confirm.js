// The confirmation dialog: twConfirm(text, {title, yes, no}) → promise of true or false.

let pending = null;

export function isOpen() {
  return !document.getElementById('twConfirmModal').hidden;
}

export function twConfirm(text, opts = {}) {
  const modal = document.getElementById('twConfirmModal');
  if (pending) pending(false);
  const title = document.getElementById('twConfirmTitle');
  title.textContent = opts.title || '';
  title.hidden = !opts.title;
  document.getElementById('twConfirmText').textContent = text;
  document.getElementById('twConfirmYes').textContent = opts.yes || 'Да';
  document.getElementById('twConfirmNo').textContent = opts.no || 'Отмена';
  modal.hidden = false;
  return new Promise((resolve) => {
    pending = (v) => { pending = null; modal.hidden = true; resolve(v); };
  });
}

export function initConfirm() {
  document.getElementById('twConfirmYes').addEventListener('click', () => pending && pending(true));
  document.getElementById('twConfirmNo').addEventListener('click', () => pending && pending(false));
  document.getElementById('twConfirmModal').addEventListener('mousedown', (e) => {
    if (e.target.id === 'twConfirmModal' && pending) pending(false);
  });
  document.addEventListener('keydown', (e) => {
    if (!pending) return;
    if (e.key === 'Escape') { e.stopPropagation(); pending(false); }
    if (e.key === 'Enter') { e.stopPropagation(); pending(true); }
  }, true);
}
