// The clip editor's rules without a page: when a range counts as a cut, how a range is set and
// typed, the times it shows, the view of a zoomed strip, the ruler's step, the storyboard frame of
// a time, and the replies of the storyboard and preview commands as the editor uses them.

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// The shortest range, the end of a video the player may seek to, and the shortest view.
export const minLength = (d) => Math.min(0.5, d);
export const lastSeek = (d) => Math.max(0, d - 0.04);
export const minSpan = (d) => Math.min(d, 4);
// The toggle is offered for videos longer than this.
export const TOGGLE_FROM = 2;

// Whether the selection is a cut: the editor on, the length known, and an end moved inward.
export function isCut(sel, d) {
  return !!sel?.cut && d > 0 && (sel.from > 0.05 || sel.to < d - 0.05);
}

// A range through the common rule: rounded (0.01 s with a player, else 0.1 s), clamped, and
// kept at least the minimum long.
export function setRange(from, to, d, fine) {
  const k = fine ? 100 : 10;
  const round = (v) => Math.round((Number(v) || 0) * k) / k;
  const min = minLength(d);
  let s = clamp(round(from), 0, Math.max(0, d - min));
  let e = round(to);
  e = Math.abs(e - d) <= 0.02 ? d : clamp(e, 0, d);
  if (e - s < min) {
    if (e === d) s = Math.max(0, d - min);
    else e = Math.min(d, s + min);
  }
  return { from: s, to: e };
}

// A new start (typed, or "start here"): past the end less the minimum the range runs to the end.
export function startAt(s, sel, d, fine) {
  return s >= sel.to - 0.5 ? setRange(s, d, d, fine) : setRange(s, sel.to, d, fine);
}
// A new end: before the start plus the minimum the range starts at 0.
export function endAt(e, sel, d, fine) {
  return e <= sel.from + 0.5 ? setRange(0, e, d, fine) : setRange(sel.from, e, d, fine);
}

// "Начало здесь" and "Конец здесь" from the player's position.
export function startHere(pos, sel, d, fine) {
  return startAt(clamp(pos, 0, Math.max(0, d - 0.5)), sel, d, fine);
}
export function endHere(pos, sel, d, fine) {
  return endAt(clamp(pos, Math.min(0.5, d), d), sel, d, fine);
}

// A typed time: seconds ("90", "1,5"), m:ss or h:mm:ss, the last part with decimals; else null.
export function parseTime(text) {
  const s = String(text ?? '').trim().replace(',', '.');
  const m = /^(\d+)(?::(\d{1,2}))?(?::(\d{1,2}))?(\.\d+)?$/.exec(s);
  if (!m) return null;
  const parts = [m[1], m[2], m[3]].filter((p) => p !== undefined).map(Number);
  const frac = m[4] ? Number(`0${m[4]}`) : 0;
  return parts.reduce((acc, p) => acc * 60 + p, 0) + frac;
}

// A time as the editor writes it: h:mm:ss when the video runs an hour or more, else m:ss; with
// `tenths`, a comma and the tenth of a second when it is not 0.
export function clipTime(t, d, tenths = false) {
  const v = Math.max(0, Number(t) || 0);
  const whole = tenths ? Math.floor(Math.round(v * 10) / 10) : Math.floor(v + 1e-9);
  const tenth = tenths ? Math.round(v * 10) % 10 : 0;
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const sec = String(whole % 60).padStart(2, '0');
  const text = d >= 3600 ? `${h}:${String(m).padStart(2, '0')}:${sec}` : `${h * 60 + m}:${sec}`;
  return tenth ? `${text},${tenth}` : text;
}

// The view: null for the whole video, else {start, end} at least the shortest view wide.
export function setView(start, span, d) {
  const w = clamp(span, minSpan(d), d);
  if (Math.abs(w - d) < 0.001) return null;
  const s = clamp(start, 0, d - w);
  return { start: s, end: s + w };
}
export const viewOf = (view, d) => view || { start: 0, end: d };

// A wheel's zoom around time `at` (its place in the strip `frac`, 0…1).
export function zoomView(view, d, delta, at, frac) {
  const v = viewOf(view, d);
  const span = clamp((v.end - v.start) * Math.exp(0.0018 * delta), minSpan(d), d);
  return setView(at - frac * span, span, d);
}
// A wheel's pan by `delta` pixels of a strip `width` wide.
export function panView(view, d, delta, width) {
  const v = viewOf(view, d);
  const span = v.end - v.start;
  return setView(v.start + (delta / Math.max(1, width)) * span, span, d);
}

const STEPS = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200];

// The ruler: the first step that puts 80 px between labels, and its labels inside the view
// ({t, x: 0…1, text, right}).
export function ruler(view, d, width) {
  const v = viewOf(view, d);
  const span = v.end - v.start;
  if (!(span > 0) || !(width > 0)) return [];
  const step = STEPS.find((s) => (s / span) * width >= 80) ?? STEPS[STEPS.length - 1];
  const out = [];
  for (let i = Math.ceil(v.start / step - 1e-9); i * step <= v.end + 1e-9; i++) {
    const t = i * step;
    const x = (t - v.start) / span;
    const text = step < 1 ? `${clipTime(t, d)},${Math.round(t * 10) % 10}` : clipTime(t, d);
    out.push({ t, x, text, right: x > 0.96 });
  }
  return out;
}

// The zoom bar's thumb: left and width as fractions of the whole video.
export function zoomThumb(view, d) {
  const v = viewOf(view, d);
  return { left: v.start / d, width: Math.max(0.015, (v.end - v.start) / d) };
}

// A storyboard reply the editor can use, with its frame size defaulted; else null.
export function usableStoryboard(r) {
  if (!r || !Array.isArray(r.sheets) || !r.sheets.length) return null;
  const cols = Number(r.cols) || 0;
  const rows = Number(r.rows) || 0;
  const n = Number(r.n) || 0;
  if (!cols || !rows || !n) return null;
  return { sheets: r.sheets, cols, rows, n, fw: Number(r.fw) || 160, fh: Number(r.fh) || 90, interval: Number(r.interval) || 0 };
}

// A preview reply as the player uses it; null without an address.
export function previewOf(r) {
  if (!r || typeof r.url !== 'string' || !r.url) return null;
  return { url: r.url, w: Number(r.w) || 16, h: Number(r.h) || 9, audio: r.audio !== false };
}

// The storyboard frame of a time: its sheet, column and row.
export function frameAt(t, sb, d) {
  const raw = sb.interval > 0 ? t / sb.interval : t / (d / sb.n);
  const index = clamp(Math.floor(raw), 0, sb.n - 1);
  const per = sb.cols * sb.rows;
  const k = index % per;
  return { sheet: Math.floor(index / per), col: k % sb.cols, row: Math.floor(k / sb.cols) };
}

// How many frames fill a strip, and the time each shows.
export function stripFrames(view, d, width, height, aspect) {
  const v = viewOf(view, d);
  const count = Math.max(3, Math.round(width / Math.max(1, height * aspect)));
  return Array.from({ length: count }, (_, k) => v.start + ((k + 0.5) / count) * (v.end - v.start));
}

// The background of a frame `w` × `h` showing a cell: size and offset in pixels. A sheet counts
// as its natural size in cells once known, else as cols × rows.
export function cellBackground(cell, sb, w, h, natural) {
  const across = natural ? natural.w / sb.fw : sb.cols;
  const down = natural ? natural.h / sb.fh : sb.rows;
  return { size: `${across * w}px ${down * h}px`, position: `${-cell.col * w}px ${-cell.row * h}px` };
}

// A volume level: rounded to 0.01 and clamped to 0…1.
export const volumeLevel = (v) => clamp(Math.round((Number(v) || 0) * 100) / 100, 0, 1);
