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

// The cut's failures that say what the track is like (too short, no beat to cut on), not that
// something went wrong: their notice offers no report.
const TRACK_LIMITS = ['трек короче нужной петли', 'трек короче нужного куска', 'трек слишком короткий', 'не нашёл ритм'];
export const trackLimit = (text) => TRACK_LIMITS.includes(String(text ?? ''));

// Whether a track of `dur` seconds (and `bpm`, when known) can give a cut of `sec` seconds. The
// cut takes whole bars: a fragment of about sec seconds after the first downbeat, a loop of four
// bars or a multiple of four that starts on a downbeat (one of the first four beats) and has
// eight beats after it. Without a tempo only the length is known: a loop always needs more than
// its own length, a fragment fits in it. An unknown length never rules a cut out (the cut then
// says what it found).
export function segmentFits(mode, sec, dur, bpm = null) {
  if (!(dur > 0)) return true;
  if (!(bpm > 0)) return mode === 'loop' ? dur > sec : dur >= sec;
  const beat = 60 / bpm;
  if (mode === 'loop') {
    let bars = 4 * Math.round(sec / (4 * beat) / 4);
    if (bars < 5) bars = 4;
    return (3 + 4 * bars + 8) * beat <= dur;
  }
  return (Math.max(8, 4 * Math.round(sec / beat / 4)) + 4) * beat <= dur;
}
export const TOO_SHORT = 'Трек короче — такой кусок из него не вырезать';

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
