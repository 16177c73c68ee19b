// The Presets section's rules that need no page: the recent list, preset ordering, the macro
// wrapping of effect code, the controls map for the bridge and the clip panel's value forms.

export const RECENT_MAX = 12;

// The notice of a landed apply: the program's reply names the clip when the editor did (a fresh
// clip given its composition), as " · клип «<name>»" after the command's own words.
export function appliedText(reply, done = 'Применено на клип ✓') {
  const clip = /· клип «(.+)»$/s.exec(String(reply ?? ''))?.[1];
  return clip ? `Применено на клип «${clip}» ✓` : done;
}

// The recent list with `id` at its front, each id once, at most 12.
export function pushRecent(list, id) {
  const out = [id, ...(Array.isArray(list) ? list : []).filter((x) => x !== id)];
  return out.slice(0, RECENT_MAX);
}

// A stored number brought into [min, max] on `step`; anything that is no number gives `dflt`.
export function clampStored(raw, min, max, step, dflt) {
  const n = raw == null || raw === '' ? NaN : Number(raw);
  if (!Number.isFinite(n)) return dflt;
  const v = Math.min(max, Math.max(min, n));
  return Math.round((v - min) / step) * step + min;
}

// A preset's use score: its uses, fading by e over 30 days since the last one.
export function presetScore(p, nowSec) {
  const ts = Number(p?.last_used_ts) || 0;
  if (ts === 0) return 0;
  const d = (nowSec - ts) / 86400;
  return (Number(p.use_count) || 0) * Math.exp(-d / 30);
}

// Presets of a folder ("all" for every one), by score when the AI switch is on (stable).
export function presetsOf(list, folder, ai, nowSec) {
  const shown = (list || []).filter((p) => folder === 'all' || p.folder === folder);
  if (!ai) return shown;
  return shown
    .map((p, i) => ({ p, i, s: presetScore(p, nowSec) }))
    .sort((a, b) => b.s - a.s || a.i - b.i)
    .map((x) => x.p);
}

export const KIND_COLORS = { effects: '#BB86FC', titles: '#4fc3f7', generators: '#81c784' };
export const KIND_LABELS = { effects: 'Effects', titles: 'Titles', generators: 'Generators' };
export const kindColor = (k) => KIND_COLORS[k] || '#888';
export const kindLabel = (k) => KIND_LABELS[k] || String(k ?? '');

// Index of the brace that closes the one opened just before `from`, or -1 when the text ends
// first. Quotes are not looked at.
function closingBrace(t, from) {
  let depth = 1;
  for (let i = from; i < t.length; i++) {
    if (t[i] === '{') depth++;
    else if (t[i] === '}' && --depth === 0) return i;
  }
  return -1;
}

const MODIFIERS = new Set(['Polyline', 'LookUpTable', 'Calculation', 'BSpline', 'PipeRouter']);
const isModifier = (type) => type.endsWith('Spline') || type.endsWith('Path') || MODIFIERS.has(type);

function toolsOf(inner) {
  const tools = [];
  const re = /([A-Za-z_]\w*)\s*=\s*([A-Za-z_]\w*)\s*\{/g;
  for (let m = re.exec(inner); m; m = re.exec(inner)) {
    const open = m.index + m[0].length;
    const close = closingBrace(inner, open);
    tools.push({ name: m[1], type: m[2], body: inner.slice(open, close < 0 ? inner.length : close) });
    if (close < 0) break;
    re.lastIndex = close + 1;
  }
  return tools;
}

function feederOf(body) {
  const block = /(?:^|[\s,{])Input\s*=\s*Input\s*\{[^}]*/.exec(body);
  if (!block) return null;
  const src = /SourceOp\s*=\s*"([^"]*)"/.exec(block[0]);
  return src ? src[1] : null;
}

function fedNames(tools) {
  const fed = new Set();
  const re = /SourceOp\s*=\s*"([^"]*)"\s*,\s*Source\s*=\s*"Output"/g;
  for (const t of tools) for (const m of t.body.matchAll(re)) fed.add(m[1]);
  return fed;
}

// Effect code as a macro with one input and one output, so the editor takes it as one effect.
// Code that is a macro already, or that has no tools block or no tool, stays as it is.
export function wrapMacro(t) {
  if (t.includes('MacroOperator')) return t;
  const m = /Tools\s*=\s*ordered\(\)\s*\{/.exec(t);
  if (!m) return t;
  const start = m.index + m[0].length;
  const close = closingBrace(t, start);
  const inner = close < 0 ? t.slice(start, Math.max(start, t.length - 1)) : t.slice(start, close);
  const tools = toolsOf(inner);
  if (!tools.length) return t;
  const plain = tools.filter((x) => !isModifier(x.type));
  const cand = plain.length ? plain : tools;
  const first = cand.find((x) => feederOf(x.body) == null) || cand[0];
  const fed = fedNames(tools);
  const last = cand.find((x) => !fed.has(x.name)) || cand[cand.length - 1];
  const lines = [
    [0, '{'],
    [1, 'Tools = ordered() {'],
    [2, 'MacroTool1 = MacroOperator {'],
    [3, 'Inputs = ordered() {'],
    [4, 'MainInput1 = InstanceInput {'],
    [5, `SourceOp = "${first.name}",`],
    [5, 'Source = "Input",'],
    [4, '}'],
    [3, '},'],
    [3, 'Outputs = {'],
    [4, 'MainOutput1 = InstanceOutput {'],
    [5, `SourceOp = "${last.name}",`],
    [5, 'Source = "Output",'],
    [4, '}'],
    [3, '},'],
    [3, 'ViewInfo = GroupInfo { Pos = { 0, 0 } },'],
    [3, `Tools = ordered() {${inner}},`],
    [2, '}'],
    [1, '},'],
    [1, 'ActiveTool = "MacroTool1"'],
    [0, '}'],
  ];
  return lines.map(([n, s]) => '\t'.repeat(n) + s).join('\n');
}

// Input ids of one catalogue control, as the bridge reads them.
function controlInputs(c) {
  if (c.type === 'color') return [c.r, c.g, c.b];
  const out = [];
  if (Array.isArray(c.writes)) {
    for (const entry of c.writes) for (const pair of Array.isArray(entry) ? entry : []) out.push(pair?.id);
  } else out.push(c.id);
  if (c.type === 'font') out.push(c.styleId);
  return out;
}

// The controls map: "<effect id>|<input ids>" per catalogue effect with controls.
export function controlsMap(catalogue) {
  const lines = [];
  for (const e of catalogue || []) {
    if (!Array.isArray(e.controls) || !e.controls.length) continue;
    const ids = [];
    for (const c of e.controls) {
      for (const id of controlInputs(c)) if (typeof id === 'string' && id && !ids.includes(id)) ids.push(id);
    }
    if (ids.length) lines.push(`${e.id}|${ids.join(',')}`);
  }
  return lines.join('\n');
}

// Section names and advanced controls of the clip panel, by control id.
const GEOMETRY = ['Pivot_POINT2', 'SCALE', 'Angle_Master', 'DVEAngle', 'RotateAngle', 'BlurSize', 'ShakeSize',
  'GlowSize', 'OpacitySize', 'ZoomSize', 'Size', 'Aspect'];
const ANIMATION = ['Duration', 'Type', 'CheckMotionBlur'];
export const ADVANCED = new Set(['PositionAnim1', 'PositionAnim2', 'fx', 'anim', 'startvfx', 'endvfx', 'startanim', 'endanim']);
export function sectionOf(id) {
  if (GEOMETRY.includes(id)) return 'Геометрия';
  if (ANIMATION.includes(id)) return 'Анимация';
  return null;
}

export const stepOf = (c) => (c.step ? c.step : 0.01);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// A slider's value from a fraction of its track: min + f × (max − min) on the step.
export function sliderAt(c, fraction) {
  const min = num(c.min) ?? 0;
  const max = num(c.max) ?? 0;
  const step = stepOf(c);
  const f = Math.min(1, Math.max(0, fraction));
  const v = Math.round((min + f * (max - min)) / step) * step;
  return Math.min(max, Math.max(min, Number(v.toFixed(6))));
}

export function sliderText(c, v) {
  const step = stepOf(c);
  const digits = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
  let unit = '';
  if (/angle/i.test(c.id || '') || /угол/i.test(c.label || '')) unit = '°';
  else if (c.id === 'SCALE') unit = '×';
  return `${Number(v).toFixed(digits)}${unit}`;
}

// The slider's value from the clip: the value, else the default, else min; kept in range.
export function sliderValue(c, value) {
  const min = num(c.min) ?? 0;
  const max = num(c.max) ?? 0;
  const v = num(typeof value === 'string' ? Number(value) : value) ?? num(c.default) ?? min;
  return max > min ? Math.min(max, Math.max(min, v)) : v;
}

// The index that a button control shows from the clip's values.
export function buttonsIndex(c, values) {
  const dflt = num(c.default) ?? 0;
  if (Array.isArray(c.writes)) {
    const i = c.writes.findIndex((entry) => Array.isArray(entry) && entry.length
      && entry.every((p) => p && values && p.id in values
        && (String(values[p.id]) === String(p.value) || Number(values[p.id]) === Number(p.value))));
    return i >= 0 ? i : dflt;
  }
  const v = num(Number(values?.[c.id]));
  return Math.round(v ?? dflt);
}

// The params that choosing button `i` sends.
export function buttonsParams(c, i) {
  if (Array.isArray(c.writes) && Array.isArray(c.writes[i])) return c.writes[i].map((p) => ({ id: p.id, value: p.value }));
  return [{ id: c.id, value: i }];
}

const hex2 = (x) => Math.round(Math.min(1, Math.max(0, x)) * 255).toString(16).padStart(2, '0');
export function rgbHex(r, g, b) {
  const ch = (v) => { const n = Number(v); return Number.isFinite(n) && v !== null && v !== undefined ? n : 1; };
  return `#${hex2(ch(r))}${hex2(ch(g))}${hex2(ch(b))}`;
}
export function hexRgb(hex) {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex || '');
  if (!m) return [1, 1, 1];
  return [1, 2, 3].map((i) => parseInt(m[i], 16) / 255);
}

// A point control's x and y from the clip's "x,y" text; parts that are no number keep the default.
export function pointValue(c, text) {
  const d = num(c.default) ?? 0.5;
  const out = [d, d];
  String(text ?? '').split(',').slice(0, 2).forEach((s, i) => {
    const n = s.trim() === '' ? NaN : Number(s);
    if (Number.isFinite(n)) out[i] = n;
  });
  return out;
}
export const pointText = (x, y) => `${x.toFixed(4)},${y.toFixed(4)}`;

// The style shown for a family: the current one when it has it, else a regular-looking one.
export function pickStyle(styles, current) {
  if (!styles || !styles.length) return 'Regular';
  if (current && styles.includes(current)) return current;
  return ['Regular', 'Normal', 'Book', 'Обычный', 'Книжный'].find((s) => styles.includes(s)) || styles[0];
}

// A parameter value as the bridge takes it: text stays text, anything else a number.
export const paramValue = (v) => (typeof v === 'string' ? v : Number(v));
