// What the Presets section's parts share: their state, a small element builder, stored lists,
// the bridge banner and its help window, and the bar of changes not yet applied in the editor.
import { call, invoke } from './host.js';
import { toast } from './toast.js';
import { pushRecent } from './effects_core.js';
import { h, plain } from './dom.js';

export const fx = {
  source: 'library',   // "library" or "mine"
  catalogue: [],       // last get_library reply
  presets: [],         // last get_my_presets reply
  disabled: new Set(),
  previews: '',
  ai: false,
  pending: false,
};

export { h, plain };

export function readList(key) {
  try {
    const v = JSON.parse(localStorage.getItem(key) || '[]');
    return Array.isArray(v) ? v : [];
  } catch { return []; }
}
export function writeList(key, list) {
  try { localStorage.setItem(key, JSON.stringify(list)); } catch { /* storage off */ }
}
export function readKey(key) {
  try { return localStorage.getItem(key); } catch { return null; }
}
export function writeKey(key, v) {
  try { localStorage.setItem(key, String(v)); } catch { /* storage off */ }
}

export const touchRecent = (id) => writeList('efx_recent', pushRecent(readList('efx_recent'), id));

// The reply's text when a failure carries one, else the fallback.
export const failText = (e, fallback) => (typeof e === 'string' && e ? e : (e && typeof e.message === 'string' && e.message) || fallback);

export const wait = (ms) => new Promise((r) => setTimeout(r, ms));

// The bridge is alive: false, or a failure, counts as not.
export async function bridgeAlive() {
  try { return (await invoke('davinci_bridge_alive')) === true; } catch { return false; }
}

// The banner that unfolds when applying finds no bridge.
export function openBridgeBanner() {
  const b = document.getElementById('dvBridgeBanner');
  if (!b) return;
  b.hidden = false;
  b.classList.remove('efx-shake');
  void b.offsetWidth;
  b.classList.add('efx-shake');
  b.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  setTimeout(() => b.classList.remove('efx-shake'), 1600);
}

export function bridgeBanner() {
  return h('div.efx-banner', { id: 'dvBridgeBanner', hidden: true },
    h('span.efx-banner-dot'),
    h('div.efx-banner-text',
      h('b', {}, 'Нет подключения к DaVinci'),
      h('span', {}, 'Кнопки «Применить» не сработают — запусти', ' ', h('b', {}, 'Tarnwick'), ' ', 'в Resolve')),
    h('button.efx-icon-btn', { id: 'dvBridgeHelpBtn', title: 'Как подключить Tarnwick к DaVinci?', onclick: openBridgeHelp }, '?'));
}

// The help window on connecting the editor, with its walking menu picture.
let helpTimers = [];
function stopHelp() {
  helpTimers.forEach(clearTimeout);
  helpTimers = [];
}
function playHelp(pic) {
  stopHelp();
  const at = (ms, fn) => helpTimers.push(setTimeout(fn, ms));
  pic.className = 'efx-help-pic';
  at(500, () => pic.classList.add('s1'));
  at(1000, () => pic.classList.add('s2'));
  at(1800, () => pic.classList.add('s3'));
  at(2400, () => pic.classList.add('s4'));
  at(3200, () => pic.classList.add('s5'));
  at(5200, () => playHelp(pic));
}
export function openBridgeHelp() {
  let box = document.getElementById('dvBridgeHelp');
  if (!box) {
    const close = () => { box.hidden = true; stopHelp(); };
    const menu = (items) => h('div.efx-help-menu', {}, items.map((i) => h('div.efx-help-item', { dataset: { item: i } }, i)));
    const pic = h('div.efx-help-pic', {},
      h('div.efx-help-bar', {}, ['Color', 'Fairlight', 'Workspace', 'Help'].map((i) => h('span', { dataset: { item: i } }, i))),
      h('div.efx-help-sub1', {}, menu(['Console', 'Scripts', 'Workflow Integrations'])),
      h('div.efx-help-sub2', {}, menu(['Tarnwick'])),
      h('div.efx-help-pointer'));
    box = h('div.overlay.efx-help', { id: 'dvBridgeHelp', hidden: true, onmousedown: (e) => { if (e.target === box) close(); } },
      h('div.efx-help-card', { role: 'dialog' },
        h('div.efx-help-head', {}, h('h2', {}, 'Как подключить Tarnwick к DaVinci'), h('button.efx-icon-btn', { title: 'Закрыть', onclick: close }, '✕')),
        h('p', {}, 'В DaVinci Resolve открой верхнее меню и пройди по пути:'),
        pic,
        h('p', {}, 'Нажми', ' ', h('b', {}, 'Tarnwick'), ' ',
          '— откроется маленькое окно моста, Tarnwick подключится к DaVinci, и красная плашка исчезнет. Окно можно свернуть. Открывать нужно',
          ' ', h('b', {}, 'один раз за сессию'), ' ', 'Resolve.'),
        h('p.efx-hint', {}, 'Перезапусти Resolve — он видит новые подключения только при запуске.'),
        h('p.efx-hint', {}, 'Workspace → Scripts → Tarnwick → bridge'),
        h('button.btn.btn-primary', { onclick: close }, 'Понятно')));
    document.body.append(box);
  }
  box.hidden = false;
  playHelp(box.querySelector('.efx-help-pic'));
}

// Changes the editor has not picked up yet: the bar and its "Обновить".
export function pendingBar() {
  const bar = h('div.efx-pending', { id: 'efxPendingBar', hidden: true },
    h('span', {}, 'Изменения не применены в DaVinci'),
    h('button.btn.btn-primary', { id: 'efxPendingApply', onclick: applyPending }, 'Обновить'),
    h('button.efx-icon-btn', { title: 'Скрыть', onclick: () => { bar.hidden = true; } }, '✕'));
  return bar;
}

export function markPendingChanges() {
  fx.pending = true;
  const bar = document.getElementById('efxPendingBar');
  if (bar) bar.hidden = false;
}

async function applyPending() {
  const btn = document.getElementById('efxPendingApply');
  btn.disabled = true;
  const cover = h('div.overlay.efx-busy', {},
    h('div.efx-busy-card', {}, h('div.efx-spinner'), h('b', {}, 'Применяю изменения…'),
      h('div.efx-hint', {}, 'DaVinci Resolve может ненадолго подвиснуть — это нормально')));
  document.body.append(cover);
  try {
    await invoke('apply_pending_changes');
    fx.pending = false;
    document.getElementById('efxPendingBar').hidden = true;
    toast('success', 'Изменения применены в DaVinci');
  } catch (e) {
    toast('error', `Ошибка применения: ${failText(e, '')}`);
  } finally {
    cover.remove();
    btn.disabled = false;
  }
}

// Usage events of items; failures are ignored.
export const logged = new Set();
export function logItem(id, eventType) {
  logged.add(id);
  call('log_sfx_event', { filename: id, eventType, itemType: 'effect' });
}

// A small confirmation with a title, the name concerned and a hint.
export function confirmBox(title, name, hint) {
  return new Promise((resolve) => {
    const done = (v) => { box.remove(); document.removeEventListener('keydown', keys, true); resolve(v); };
    const keys = (e) => { if (e.key === 'Escape') { e.stopPropagation(); done(false); } };
    const box = h('div.overlay.efx-dialog', { onmousedown: (e) => { if (e.target === box) done(false); } },
      h('div.efx-dialog-card.efx-confirm', { role: 'alertdialog' },
        h('h3', {}, title), plain('div.efx-confirm-name', name), h('div.efx-hint', {}, hint),
        h('div.efx-dialog-buttons', {},
          h('button.btn.btn-ghost', { dataset: { act: 'no' }, onclick: () => done(false) }, 'Отмена'),
          h('button.btn.btn-danger', { dataset: { act: 'yes' }, onclick: () => done(true) }, 'Удалить'))));
    document.addEventListener('keydown', keys, true);
    document.body.append(box);
  });
}
