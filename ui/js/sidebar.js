// The sidebar's width: per mode, dragged by the resizer, stored, forgotten on a double click.
import { sidebarWidth, SIDEBAR } from './sidebar_core.js';

let mode = 'sp';

function stored(m) {
  try {
    const v = localStorage.getItem(`tw_sidebar_${m}`);
    return v == null ? null : Number(v);
  } catch { return null; }
}

export function applySidebar(nextMode = mode, animate = false) {
  mode = nextMode;
  const sb = document.getElementById('mainSidebar');
  const w = sidebarWidth(mode, stored(mode), window.innerWidth);
  sb.classList.toggle('sidebar-anim', animate);
  sb.classList.toggle('sidebar-rail', w === SIDEBAR.rail && mode === 'sp');
  sb.style.width = `${w}px`;
}

export function initSidebar() {
  const rz = document.getElementById('sidebarResizer');
  rz.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    const sb = document.getElementById('mainSidebar');
    const x0 = e.clientX;
    const w0 = sb.getBoundingClientRect().width;
    rz.setPointerCapture(e.pointerId);
    const move = (ev) => {
      const want = w0 + ev.clientX - x0;
      try { localStorage.setItem(`tw_sidebar_${mode}`, String(Math.round(want))); } catch { /* storage off */ }
      applySidebar(mode);
    };
    const up = () => { rz.removeEventListener('pointermove', move); rz.removeEventListener('pointerup', up); };
    rz.addEventListener('pointermove', move);
    rz.addEventListener('pointerup', up);
  });
  rz.addEventListener('dblclick', () => {
    try { localStorage.removeItem(`tw_sidebar_${mode}`); } catch { /* storage off */ }
    applySidebar(mode, true);
  });
  window.addEventListener('resize', () => applySidebar(mode));
}
