// Footage files dragged into the editor over the page's one drag road (drag.js): one card, the
// chosen cards together, or the viewer's picture. While the drag runs the pointer shows it; a
// drop counts as a use of each file (the page's data) and as the usage event "footage_drag"
// with where it came from. A release without a move cancels the prepared drag.
import { listen } from './host.js';
import { twUsage } from './usage.js';
import { dragSequence } from './drag.js';
import { noteUse } from './footage_store.js';

const SHOW_MS = 12000; // the pointer's drag look ends by itself at the latest then
let dragged = null;    // {ids, from} of the drag confirmed last
let timer = null;

function end() {
  dragged = null;
  clearTimeout(timer);
  document.body.classList.remove('fv-dragging');
}

// The click that ends a drag opens nothing, however long the button was held (a drag that waits
// for a download is released seconds later).
export function swallowClick(el) {
  const eat = (ev) => { ev.stopPropagation(); ev.preventDefault(); };
  el.addEventListener('click', eat, { capture: true, once: true });
  window.addEventListener('mouseup', () => setTimeout(() => el.removeEventListener('click', eat, { capture: true })),
    { capture: true, once: true });
}

// On a mouse-down: the items' files go to the editor once the pointer has moved 5 px. `from` is
// the usage event's payload ("library", "inbox", "viewer"); `el` the element pressed.
export function dragIntoEditor(down, items, { from, el }) {
  const files = items.filter((it) => it?.path);
  if (down.button !== 0 || !files.length) return null;
  const paths = files.map((it) => it.path);
  return dragSequence(down, {
    path: paths[0], paths, cropStart: null, cropDuration: null, threshold: 5,
    beginExternalDrag: () => window.DockMode?.beginExternalDrag?.(),
    onDragStart: () => {
      swallowClick(el);
      dragged = { ids: files.filter((it) => !it.src).map((it) => it.id), from };
      document.body.classList.add('fv-dragging');
      clearTimeout(timer);
      timer = setTimeout(end, SHOW_MS);
    },
    onFail: end,
  });
}

listen('tw-drag-done', (p) => {
  const d = dragged;
  end();
  if (!d || p?.dropped !== true) return;
  twUsage('footage_drag', d.from);
  if (d.ids.length) noteUse(d.ids);
});

// For the page tests: whether a drag of footage is shown as running.
window.twFootageDragging = () => !!dragged;
