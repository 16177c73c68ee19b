// Interface size: the slider of the window settings and the zoom keys.
import { call, win } from './host.js';
import { normalizeZoom, zoomKey, defaultWindowSize } from './zoom_core.js';
import { twUsage } from './usage.js';

export const twUiZoom = {
  cur: 1,
  async init() {
    const z = Number(await call('get_ui_zoom', {}, 1));
    this.cur = Number.isFinite(z) && z > 0 ? z : 1;
    this.paint();
    return this.cur;
  },
  paint() {
    const input = document.getElementById('uiZoomInput');
    const label = document.getElementById('uiZoomVal');
    const pct = Math.round(this.cur * 100);
    if (input) input.value = String(pct);
    if (label) label.textContent = `${pct}%`;
  },
  async set(z) {
    const next = normalizeZoom(z);
    if (Math.abs(next - this.cur) < 1e-9) return this.paint();
    let stored = next;
    try {
      const r = Number(await call('set_ui_zoom', { zoom: next }, next));
      if (Number.isFinite(r)) stored = r;
    } catch { /* keep the asked value */ }
    this.cur = stored;
    this.paint();
    twUsage('setting_change', 'ui_zoom');
  },
  defaultSize() {
    return defaultWindowSize(this.cur, screen.availWidth || 1920, screen.availHeight || 1080);
  },
};

export function initZoom() {
  const input = document.getElementById('uiZoomInput');
  const label = document.getElementById('uiZoomVal');
  input.addEventListener('input', () => { label.textContent = `${input.value}%`; });
  input.addEventListener('change', () => twUiZoom.set(Number(input.value) / 100));
  window.addEventListener('keydown', (e) => {
    const k = zoomKey(e);
    if (!k) return;
    e.preventDefault();
    twUiZoom.set(k.reset ? 1 : twUiZoom.cur + k.step);
  }, true);
}

export async function applyMinSize() {
  const [w, h] = twUiZoom.defaultSize();
  await win.setMinSize(w, h);
}
