// Files dropped on the window and pasted from the clipboard go to the part that takes them.
import { call } from './host.js';
import { modalShown } from './dom.js';

// Parts that take drops, in the order they are asked: each answers whether it took the event.
// The sound import overlay takes whatever is left.
export const dropTakers = { footage: null, subs: null, sound: null };

const shown = (id) => { const el = document.getElementById(id); return !!el && !el.hidden; };

export function onDrop(payload) {
  let p = payload;
  if (typeof p === 'string') {
    try { p = JSON.parse(p); } catch { return; }
  }
  if (!p || typeof p !== 'object') return;
  if (shown('authOverlay') || shown('onboardingOverlay')) return;
  const ev = { kind: p.kind, paths: Array.isArray(p.paths) ? p.paths : [] };
  for (const k of ['footage', 'subs']) {
    const take = dropTakers[k];
    if (take && take(ev)) return;
  }
  dropTakers.sound?.(ev);
}

export function initPaste() {
  document.addEventListener('keydown', async (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.code !== 'KeyV') return;
    const el = document.activeElement;
    if (el && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName))) return;
    if (modalShown() || document.getElementById('view-sfx').hidden) return;
    const files = await call('clipboard_files', {}, []);
    if (Array.isArray(files) && files.length) dropTakers.sound?.({ kind: 'drop', paths: files });
  });
}
