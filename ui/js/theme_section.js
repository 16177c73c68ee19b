// The theme section of the settings: ready-made themes, colour layers, own colours, grain and
// glow, and the player animation's record.
import { twUsage } from './usage.js';

const PRESETS = [
  { id: '', label: 'Обычная', color: '#bb86fc' },
  { id: 'pink', label: 'Розовая', color: '#ff5fa2' },
  { id: 'red', label: 'Красная', color: '#ff4d5e' },
  { id: 'orange', label: 'Оранжевая', color: '#ff8c42' },
  { id: 'yellow', label: 'Жёлтая', color: '#ffd166' },
  { id: 'green', label: 'Зелёная', color: '#1ed760' },
  { id: 'teal', label: 'Бирюзовая', color: '#3fc1c9' },
  { id: 'blue', label: 'Синяя', color: '#4d8dff' },
  { id: 'mono', label: 'Серая', color: '#e0e0e0' },
];
const SWATCHES = ['#ff5fa2', '#e63946', '#ff8c42', '#ffd166', '#5dd39e', '#3fc1c9', '#4d8dff', '#bb86fc', '#d9d9d9'];
const FIELDS = [
  { f: 'accent', label: 'Акцент', def: '#bb86fc' },
  { f: 'text', label: 'Текст', def: '#ffffff' },
  { f: 'bg', label: 'Фон', def: '#161618' },
  { f: 'icon', label: 'Иконки', def: '#c4c4cb' },
];
const VISUAL_KEY = 'tw_visual';

const theme = () => window.twTheme;

export function pastel(hex) {
  const c = theme().rgb(hex).map((n) => Math.round(n + (255 - n) * 0.8));
  return `#${c.map((n) => n.toString(16).padStart(2, '0')).join('')}`;
}

// The visual record of the player animation.
export function loadVisual() {
  let raw = {};
  try { raw = JSON.parse(localStorage.getItem(VISUAL_KEY) || '{}') || {}; } catch { raw = {}; }
  const v = { fx: true, amt: 1, color: 'theme' };
  if (typeof raw.fx === 'boolean') v.fx = raw.fx;
  if (typeof raw.amt === 'number' && raw.amt >= 0.2 && raw.amt <= 1.6) v.amt = raw.amt;
  if (raw.color === 'theme' || raw.color === '' || (typeof raw.color === 'string' && /^#[0-9a-f]{6}$/i.test(raw.color))) v.color = raw.color;
  return v;
}

function saveVisual(v) {
  try { localStorage.setItem(VISUAL_KEY, JSON.stringify(v)); } catch { /* storage off */ }
  document.body.classList.toggle('tw-fx-off', !v.fx);
  window.dispatchEvent(new CustomEvent('tw-visual', { detail: v }));
}

function carryFx(rec) {
  const cur = theme().cur;
  for (const k of ['noise', 'glow', 'noiseK', 'glowK']) if (cur[k] !== undefined) rec[k] = cur[k];
  return rec;
}

function swatch(color, title, onPick, extraClass = '') {
  const b = document.createElement('button');
  b.className = `swatch ${extraClass}`.trim();
  b.style.background = color;
  b.title = title;
  b.setAttribute('aria-label', title);
  b.addEventListener('click', onPick);
  return b;
}

function setVisualColor(color) {
  const v = loadVisual();
  v.color = color;
  saveVisual(v);
  paint();
}

function pickPreset(p) {
  const rec = carryFx({ accent: p.color, preset: p.id });
  if (p.id && p.id !== 'mono') {
    rec.text = pastel(p.color);
    rec.bg = p.color;
  }
  if (!p.id) { delete rec.accent; delete rec.preset; }
  theme().set(rec);
  setVisualColor('theme');
  twUsage('theme_preset', p.id || 'default');
}

function pickInk(name) {
  const ink = theme().INKS[name];
  theme().set(carryFx({ ink: name, accent: ink.colors[0] }));
  setVisualColor('theme');
  twUsage('theme_ink', name);
}

function setField(f, color) {
  const rec = { ...theme().cur };
  delete rec.preset;
  if (color == null) delete rec[f];
  else rec[f] = color;
  if (f === 'text') delete rec.ink;
  theme().set(rec);
  paint();
}

function setFx(kind, on, strength) {
  const rec = { ...theme().cur };
  const k = `${kind}K`;
  if (strength !== undefined) {
    rec[kind] = strength;
  } else if (on) {
    rec[kind] = rec[k] || 0.5;
  } else {
    if (rec[kind]) rec[k] = rec[kind];
    delete rec[kind];
  }
  theme().set(rec);
  paint();
}

function paint() {
  const cur = theme().cur;
  document.querySelectorAll('#themePresets .swatch').forEach((b) => b.classList.toggle('active', (cur.preset || '') === b.dataset.id && !cur.ink && (b.dataset.id !== '' || !cur.accent)));
  document.querySelectorAll('#themeInks .swatch').forEach((b) => b.classList.toggle('active', cur.ink === b.dataset.ink));
  for (const kind of ['noise', 'glow']) {
    document.getElementById(`${kind}Check`).checked = !!cur[kind];
    document.getElementById(`${kind}Range`).value = String(Math.round((cur[kind] || cur[`${kind}K`] || 0.5) * 100));
  }
  document.querySelectorAll('#themeOwn input[type="color"]').forEach((p) => {
    p.value = cur[p.dataset.field] || FIELDS.find((x) => x.f === p.dataset.field).def;
  });
  const v = loadVisual();
  document.getElementById('fxOnCheck').checked = v.fx;
  document.getElementById('fxAmtRange').value = String(Math.round(v.amt * 100));
  document.getElementById('fxAmtVal').textContent = `${Math.round(v.amt * 100)}%`;
  document.querySelectorAll('#fxColorRow [data-color]').forEach((b) => b.classList.toggle('active', b.dataset.color === v.color));
}

// While an ink layer shows, it is cut away over the swatches so that they show true colours.
function cutInk() {
  const ink = document.querySelector('.tw-ink');
  if (!ink) return;
  const sec = document.querySelector('.tws-sec[data-sec="theme"]');
  if (!sec || sec.hidden || document.getElementById('sfxSettingsModal').hidden) {
    ink.style.clipPath = '';
    return;
  }
  const W = innerWidth; const H = innerHeight;
  let d = `M0 0 H${W} V${H} H0 Z`;
  sec.querySelectorAll('.swatch').forEach((s) => {
    const r = s.getBoundingClientRect();
    if (r.width && r.bottom > 0 && r.top < H) d += ` M${r.left} ${r.top} h${r.width} v${r.height} h${-r.width} Z`;
  });
  ink.style.clipPath = `path(evenodd, '${d}')`;
}

export function buildThemeSection() {
  const presets = document.getElementById('themePresets');
  for (const p of PRESETS) {
    const b = swatch(p.color, p.label, () => { pickPreset(p); paint(); });
    b.dataset.id = p.id;
    presets.append(b);
  }
  const inks = document.getElementById('themeInks');
  for (const [name, ink] of Object.entries(theme().INKS)) {
    const bg = ink.colors.length === 1 ? ink.colors[0] : `linear-gradient(135deg, ${ink.colors.join(', ')})`;
    const b = swatch(bg, ink.label, () => { pickInk(name); paint(); });
    b.dataset.ink = name;
    inks.append(b);
  }
  const own = document.getElementById('themeOwn');
  for (const { f, label } of FIELDS) {
    const row = document.createElement('div');
    row.className = 'tws-row theme-field';
    const l = document.createElement('span');
    l.textContent = label;
    const line = document.createElement('div');
    line.className = 'swatch-row';
    for (const c of SWATCHES) line.append(swatch(f === 'text' ? pastel(c) : c, f === 'text' ? pastel(c) : c, () => setField(f, f === 'text' ? pastel(c) : c), 'small'));
    const def = document.createElement('button');
    def.className = 'btn btn-ghost btn-small';
    def.textContent = 'Обычный';
    def.addEventListener('click', () => setField(f, null));
    const picker = document.createElement('input');
    picker.type = 'color';
    picker.dataset.field = f;
    picker.addEventListener('change', () => setField(f, picker.value.toLowerCase()));
    line.append(def, picker);
    row.append(l, line);
    own.append(row);
  }
  for (const kind of ['noise', 'glow']) {
    document.getElementById(`${kind}Check`).addEventListener('change', (e) => setFx(kind, e.target.checked));
    document.getElementById(`${kind}Range`).addEventListener('change', (e) => setFx(kind, true, Number(e.target.value) / 100));
  }
  document.getElementById('themeResetBtn').addEventListener('click', () => {
    theme().set({});
    setVisualColor('theme');
  });
  document.getElementById('fxOnCheck').addEventListener('change', (e) => {
    if (e.isTrusted) twUsage('setting_change', 'fx');
    const v = loadVisual(); v.fx = e.target.checked; saveVisual(v);
  });
  const amt = document.getElementById('fxAmtRange');
  amt.addEventListener('input', () => { document.getElementById('fxAmtVal').textContent = `${amt.value}%`; });
  amt.addEventListener('change', () => { const v = loadVisual(); v.amt = Number(amt.value) / 100; saveVisual(v); });
  const colors = document.getElementById('fxColorRow');
  const byTheme = document.createElement('button');
  byTheme.className = 'btn btn-ghost btn-small';
  byTheme.dataset.color = 'theme';
  byTheme.textContent = 'По теме';
  byTheme.addEventListener('click', () => setVisualColor('theme'));
  const byTrack = document.createElement('button');
  byTrack.className = 'btn btn-ghost btn-small';
  byTrack.dataset.color = '';
  byTrack.textContent = 'По треку';
  byTrack.addEventListener('click', () => setVisualColor(''));
  colors.append(byTheme, byTrack);
  for (const c of SWATCHES) {
    const b = swatch(c, c, () => setVisualColor(c), 'small');
    b.dataset.color = c;
    colors.append(b);
  }
  const own2 = document.createElement('input');
  own2.type = 'color';
  own2.addEventListener('change', () => setVisualColor(own2.value.toLowerCase()));
  colors.append(own2);

  document.body.classList.toggle('tw-fx-off', !loadVisual().fx);
  window.addEventListener('tw-theme', () => { paint(); cutInk(); });
  window.addEventListener('resize', cutInk);
  document.getElementById('twsBody').addEventListener('scroll', cutInk, { passive: true });
  setInterval(cutInk, 250);
  paint();
}

// Opening the section: the first time it is marked seen.
export function onThemeOpen() {
  try { localStorage.setItem('tw_new_theme_seen', '1'); } catch { /* storage off */ }
  paint();
  cutInk();
}
