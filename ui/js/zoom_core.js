// Zoom rules of the page, without the DOM.

// A zoom as the page keeps it: 0.75 … 1.5, a multiple of 0.05.
export function normalizeZoom(z) {
  const n = Number(z);
  if (!Number.isFinite(n)) return 1;
  const c = Math.min(1.5, Math.max(0.75, n));
  return Math.round(c * 20) / 20;
}

// What a key press does to the zoom: {step: ±0.1}, {reset: true} or null.
// Ctrl (or Command) held, Alt not; with Shift only Equal counts.
export function zoomKey(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return null;
  const code = e.code;
  if (e.shiftKey) return code === 'Equal' ? { step: 0.1 } : null;
  if (code === 'Equal' || code === 'NumpadAdd') return { step: 0.1 };
  if (code === 'Minus' || code === 'NumpadSubtract') return { step: -0.1 };
  if (code === 'Digit0' || code === 'Numpad0') return { reset: true };
  return null;
}

// The main window's default size at a zoom, bounded by the available screen.
export function defaultWindowSize(zoom, availW, availH) {
  return [Math.min(Math.round(1336 * zoom), availW - 40), Math.min(Math.round(829 * zoom), availH - 40)];
}

// The zoom the page puts on its own root for a wanted zoom `z`, when the view already shows the
// page at `own` (the program's window zooms its view itself; a plain browser shows it at 1): 1
// when the view's zoom is the wanted one, else the wanted zoom.
export function pageZoom(z, own) {
  const want = Number.isFinite(z) && z > 0 ? z : 1;
  if (Math.abs(want - 1) < 0.005) return 1;
  return Number.isFinite(own) && Math.abs(own - want) < 0.03 ? 1 : want;
}
