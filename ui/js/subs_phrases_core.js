// The phrase editor's rules, without the page: phrases as word ranges, their text and signature,
// the key words a click picks, a typed text put back into the words (re-timed when the word count
// changes), and the text overrides folded into the words on load. Pure code for node's tests.
//
// A phrase: {l1: [first, last] | null, acc: [first, last], l3: [first, last] | null, hide?, tx?},
// tx holding text overrides {l1|acc|l3: [first, last, text]}. Words: {w, t, o}.

const PARTS = ['l1', 'acc', 'l3'];

export const firstOf = (p) => (p.l1 ? p.l1[0] : p.acc[0]);
export const lastOf = (p) => (p.l3 ? p.l3[1] : p.acc[1]);
export const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

export function phraseWords(words, p) {
  const out = [];
  for (let i = firstOf(p); i <= lastOf(p); i++) if (words[i]) out.push(words[i].w);
  return out;
}
export const phraseText = (words, p) => phraseWords(words, p).join(' ');

// Start and end of phrase i: its first word's start; the next phrase's start, or the duration.
export function phraseSpan(words, phrases, i, dur) {
  const start = words[firstOf(phrases[i])]?.t ?? 0;
  const end = i + 1 < phrases.length ? (words[firstOf(phrases[i + 1])]?.t ?? start) : dur;
  return [start, end];
}

export function signature(words, p) {
  const f = firstOf(p);
  return JSON.stringify([phraseText(words, p), p.acc[0] - f, p.acc[1] - f, !!p.hide]);
}
export const signatures = (words, phrases) => phrases.map((p) => signature(words, p));
export function changedCount(words, phrases, base) {
  return phrases.reduce((n, p, i) => n + (signature(words, p) !== base[i] ? 1 : 0), 0);
}

// The parts of a phrase covering words first..last with the key words a..b; overrides dropped.
export function setParts(p, first, last, a, b) {
  p.l1 = a > first ? [first, a - 1] : null;
  p.acc = [a, b];
  p.l3 = b < last ? [b + 1, last] : null;
  delete p.tx;
}

// The key words after a click on word i of the phrase.
export function clickWord(p, i) {
  const [a, b] = p.acc;
  let na = a;
  let nb = b;
  if (i >= a && i <= b) {
    if (a === b) return false;
    if (i === a) na = a + 1;
    else if (i === b) nb = b - 1;
    else { na = i; nb = i; }
  } else if (i === a - 1) na = i;
  else if (i === b + 1) nb = i;
  else { na = i; nb = i; }
  setParts(p, firstOf(p), lastOf(p), na, nb);
  return true;
}

function shiftRange(r, d) { return r ? [r[0] + d, r[1] + d, ...r.slice(2)] : r; }

// Every phrase after `index` moved by d word places, its text overrides with it.
function shiftLater(phrases, index, d) {
  for (let k = index + 1; k < phrases.length; k++) {
    const q = phrases[k];
    for (const part of PARTS) q[part] = shiftRange(q[part], d);
    if (q.tx) for (const part of PARTS) if (q.tx[part]) q.tx[part] = shiftRange(q.tx[part], d);
  }
}

export const splitWords = (text) => String(text).replace(/\s+/g, ' ').trim().split(' ').filter(Boolean);

// Puts a typed text into phrase `index`; false when it is no change. {words, phrases} changes in place.
export function commitText(state, index, text, dur) {
  const { words, phrases } = state;
  const p = phrases[index];
  const next = splitWords(text);
  if (next.join(' ') === phraseText(words, p)) return false;
  if (next.length === 0) {
    p.hide = 1;
    return true;
  }
  const p0 = firstOf(p);
  const q0 = lastOf(p);
  const count = q0 - p0 + 1;
  if (next.length === count) {
    next.forEach((w, k) => { words[p0 + k].w = w; });
    return true;
  }
  const d = next.length;
  const h = words[p0].t;
  const [, end] = phraseSpan(words, phrases, index, dur);
  const until = Math.max(h + 0.2 * d, Math.min(end - 0.05, words[q0].t + 0.35));
  const weights = next.map((w) => w.length + 1);
  const total = weights.reduce((s, x) => s + x, 0);
  let before = 0;
  const made = next.map((w, k) => {
    const t = Math.round((h + ((until - h) * before) / total) * 1000) / 1000;
    before += weights[k];
    return { w, t };
  });
  const [a, b] = p.acc;
  words.splice(p0, count, ...made);
  shiftLater(phrases, index, d - count);
  const na = p0 + Math.min(a - p0, d - 1);
  const nb = p0 + Math.min(Math.max(b - p0, a - p0), d - 1);
  setParts(p, p0, p0 + d - 1, na, nb);
  return true;
}

export function toggleHide(p) {
  if (p.hide) delete p.hide;
  else p.hide = 1;
}

// Overrides whose range is their part's own and whose text has as many words become the words.
export function foldOverrides(words, phrases) {
  for (const p of phrases) {
    if (!p.tx || typeof p.tx !== 'object') continue;
    for (const part of PARTS) {
      const o = p.tx[part];
      const r = p[part];
      if (!Array.isArray(o) || !r || o[0] !== r[0] || o[1] !== r[1]) continue;
      const pieces = splitWords(o[2] ?? '');
      if (pieces.length !== r[1] - r[0] + 1) continue;
      pieces.forEach((w, k) => { words[r[0] + k].w = w; });
      delete p.tx[part];
    }
    if (!Object.keys(p.tx).length) delete p.tx;
  }
}

// The editor's state from the edit server's /api/state reply.
export function loadState(reply) {
  const words = (Array.isArray(reply?.words) ? reply.words : []).map((x) => {
    const w = { w: String(x?.w ?? ''), t: Number(x?.t) || 0 };
    if (x && 'o' in x) w.o = clone(x.o);
    return w;
  });
  const phrases = clone(Array.isArray(reply?.events) ? reply.events : []).filter((p) => p && Array.isArray(p.acc));
  foldOverrides(words, phrases);
  const dur = Number.isFinite(reply?.dur) ? reply.dur : 0;
  return { words, phrases, dur, base: signatures(words, phrases) };
}

// m:ss, both rounded down.
export function clock(sec) {
  const s = Math.max(0, Math.floor(Number(sec) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// Where to seek for a phrase: a little after its start.
export function seekPoint(start, end) {
  return start + Math.min(0.8, (end - start) / 2);
}
