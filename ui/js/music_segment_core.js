// Texts of the fragment and loop cuts, without the page.

// The Russian word for a number of bars: такт, такта, тактов.
export function barsWord(n) {
  const m10 = n % 10;
  const m100 = n % 100;
  if (m10 === 1 && m100 !== 11) return 'такт';
  if (m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14)) return 'такта';
  return 'тактов';
}

// Seconds as minutes:seconds with two-digit seconds (75 → 1:15).
export function clock(secs) {
  const s = Math.max(0, Math.trunc(secs));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The success notice of a cut: {out, start, end, bpm, bars}.
export function segmentNotice(mode, r) {
  if (mode === 'loop') {
    const span = r.end - r.start;
    const length = span > 0 ? Math.max(1, Math.round(span)) : 0;
    return `Петля ${r.bars} ${barsWord(r.bars)} (${clock(length)}, ${r.bpm} BPM) — перетащите выделение на таймлайн и вставьте подряд сколько нужно: стык не слышен`;
  }
  return `Лучший момент ${clock(r.start)}–${clock(r.end)} — перетащите выделение на таймлайн`;
}

export const failurePrefix = (mode) => (mode === 'loop' ? 'Петля: ' : 'Лучший момент: ');

// The two submenus of a music track: [{label, items: [{label, mode, sec}]}].
export const SEGMENT_MENUS = [
  { label: 'Лучший момент', items: [
    { label: '15 секунд', mode: 'best', sec: 15 },
    { label: '30 секунд', mode: 'best', sec: 30 },
    { label: '1 минута', mode: 'best', sec: 60 },
  ] },
  { label: 'Петля для продления', items: [
    { label: '~30 секунд', mode: 'loop', sec: 30 },
    { label: '~1 минута', mode: 'loop', sec: 60 },
  ] },
];
