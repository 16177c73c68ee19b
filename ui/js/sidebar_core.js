// Sidebar width rules, without the DOM. Modes: "sp" (the sound view) and "base" (the others).
export const SIDEBAR = {
  sp: { def: 290, min: 180 },
  base: { def: 185, min: 170 },
  max: 420,
  rail: 72,
  railBelow: 130,
};

// The width to show for a wanted width (null: the default) in a window of the given width.
export function sidebarWidth(mode, wanted, windowWidth) {
  const m = SIDEBAR[mode] || SIDEBAR.base;
  let w = wanted == null || !Number.isFinite(Number(wanted)) ? m.def : Number(wanted);
  if (mode === 'sp' && w < SIDEBAR.railBelow) return SIDEBAR.rail;
  const max = Math.min(SIDEBAR.max, Math.floor(windowWidth * 0.45));
  w = Math.max(m.min, w);
  return Math.round(Math.min(max, w));
}
