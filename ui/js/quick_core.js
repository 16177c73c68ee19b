// Rules of the quick window that need no DOM.

export const SIZE = { minW: 300, maxW: 760, minH: 256, maxH: 1000 };

export function clampSize(w, h) {
  const c = (v, lo, hi, d) => (Number.isFinite(Number(v)) ? Math.min(hi, Math.max(lo, Math.round(Number(v)))) : d);
  return { w: c(w, SIZE.minW, SIZE.maxW, 420), h: c(h, SIZE.minH, SIZE.maxH, 520) };
}

// "трек", "трека" or "треков" for a count; "track" or "tracks" in English.
export function trackWord(n, lang) {
  if (lang === 'en') return n === 1 ? 'track' : 'tracks';
  const d = n % 10; const dd = n % 100;
  if (d === 1 && dd !== 11) return 'трек';
  if (d >= 2 && d <= 4 && (dd < 12 || dd > 14)) return 'трека';
  return 'треков';
}

// Width of the waveform area and its number of bars for a window width.
export function waveLayout(windowWidth) {
  const area = Math.min(480, Math.max(62, Math.round((windowWidth - 300) * 0.75 + 62)));
  const bars = Math.min(160, Math.max(22, Math.round(area / 2.8)));
  return { area, bars };
}

// 160 levels from base-36 peaks (one character per value), or null when there are too few.
export function levelsFromPeaks(pk) {
  if (typeof pk !== 'string' || pk.length < 8) return null;
  const out = new Array(160);
  for (let i = 0; i < 160; i++) {
    const v = parseInt(pk[Math.floor((i * pk.length) / 160)], 36);
    out[i] = Math.sqrt((Number.isFinite(v) ? v : 0) / 35);
  }
  return out;
}

// 160 levels from decoded samples: each bin the largest absolute value of every 8th sample,
// divided by the overall largest, square-rooted.
export function levelsFromSamples(samples) {
  const out = new Array(160).fill(0);
  const n = samples.length;
  if (!n) return out;
  let top = 0;
  for (let b = 0; b < 160; b++) {
    const from = Math.floor((b * n) / 160); const to = Math.floor(((b + 1) * n) / 160);
    let m = 0;
    for (let i = from; i < to; i += 8) { const a = Math.abs(samples[i]); if (a > m) m = a; }
    out[b] = m;
    if (m > top) top = m;
  }
  return out.map((v) => (top > 0 ? Math.sqrt(v / top) : 0));
}

// Bar heights in pixels: each bar the largest level it covers; 2 px without data.
export function barHeights(levels, bars) {
  const out = [];
  for (let i = 0; i < bars; i++) {
    if (!levels) { out.push(2); continue; }
    const from = Math.floor((i * levels.length) / bars);
    const to = Math.max(from + 1, Math.floor(((i + 1) * levels.length) / bars));
    let m = 0;
    for (let j = from; j < to; j++) m = Math.max(m, levels[j]);
    out.push(Math.round(3 + 19 * m));
  }
  return out;
}

// A length as the library list writes it (one rule for both windows): m:ss, at least 0:01 for
// any length above 0, "--:--" without one.
export { formatDuration as formatDur } from './sounds_core.js';

// In a grid of tiles (each {x, y} centre), the nearest tile in the next row up (dir −1) or
// down (+1) by horizontal distance; the same index when there is none.
export function gridStep(tiles, index, dir) {
  const cur = tiles[index];
  if (!cur) return index;
  const rows = [...new Set(tiles.map((t) => t.y))].sort((a, b) => a - b);
  const r = rows.indexOf(cur.y) + dir;
  if (r < 0 || r >= rows.length) return index;
  let best = index; let dist = Infinity;
  tiles.forEach((t, i) => {
    if (t.y !== rows[r]) return;
    const d = Math.abs(t.x - cur.x);
    if (d < dist) { dist = d; best = i; }
  });
  return best;
}
