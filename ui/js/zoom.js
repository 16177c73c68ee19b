// Interface size: the slider of the window settings and the zoom keys.
import { call, win } from './host.js';
import { normalizeZoom, zoomKey, defaultWindowSize, pageZoom } from './zoom_core.js';
import { twUsage } from './usage.js';
import { saveSetting } from './setting_save.js';

// The program's own window zooms its web view when `set_ui_zoom` stores a zoom; a plain browser
// at the page's address does not, so there the page takes the zoom on its root element. The
// view's own zoom shows as the ratio of the window's outer width to the page's inner width,
// checked again on every resize (the view's zoom and the window's size follow the reply).
function zoomPage(z) {
  const own = window.innerWidth > 0 && window.outerWidth > 0 ? window.outerWidth / window.innerWidth : 1;
  const k = pageZoom(z, own);
  document.documentElement.style.zoom = k === 1 ? '' : String(k);
}

export const twUiZoom = {
  cur: 1,
  async init() {
    const z = Number(await call('get_ui_zoom', {}, 1));
    this.cur = Number.isFinite(z) && z > 0 ? z : 1;
    this.paint();
    zoomPage(this.cur);
    window.addEventListener('resize', () => zoomPage(this.cur));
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
    const r = await saveSetting('set_ui_zoom', { zoom: next }, () => this.paint());
    if (!r.ok) return;
    const stored = Number(r.value);
    this.cur = Number.isFinite(stored) && stored > 0 ? stored : next;
    this.paint();
    zoomPage(this.cur);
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
