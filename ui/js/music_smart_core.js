// The music list's search by meaning, without the page: when to ask the server, which answers
// to keep, how server hits (named by the server library's file key) and local hits become list
// entries, their order and the headings between them. Pure code, so node's test runner loads it.
import { fusedRank } from './ai_core.js';

export const MIN_TEXT = 3;
export const LOCAL_MIN_SCORE = 0.15;
export const LOCAL_MAX = 30;

export const norm = (text) => String(text ?? '').trim().toLowerCase();

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Whether a track name holds the text's words as a whole phrase.
export function phraseIn(name, text) {
  const words = norm(text).split(/\s+/).filter(Boolean);
  if (!words.length) return false;
  const re = new RegExp(`(^|[^\\p{L}\\p{N}])${words.map(escapeRe).join('[^\\p{L}\\p{N}]+')}($|[^\\p{L}\\p{N}])`, 'u');
  return re.test(norm(name));
}

// Whether the list should ask the server: a text of three characters or more, no result held
// for it, and no listed track whose name holds it as a phrase.
export function wantsSmart(text, tracks, held) {
  const q = norm(text);
  if (q.length < MIN_TEXT) return false;
  if (held && held.text === q) return false;
  return !tracks.some((tr) => phraseIn(tr.name, q));
}

// Server hits [[file key, score, reason], …] as [[track path, score, reason], …] for the tracks
// whose cloud record has that key; others go.
export function mapHits(hits, tracks) {
  const byKey = new Map();
  for (const tr of tracks) if (tr.cloud?.file && !byKey.has(tr.cloud.file)) byKey.set(tr.cloud.file, tr);
  const out = [];
  for (const h of Array.isArray(hits) ? hits : []) {
    const tr = Array.isArray(h) ? byKey.get(h[0]) : null;
    if (tr) out.push([tr.path, h[1], h[2] || '']);
  }
  return out;
}

// Server and local hits taken in turns, the longer list's rest at the end. Local items are
// [[path, score], …]; those scoring at least 0.15 count, 30 at most.
export function mixHits(server, localItems) {
  const local = (Array.isArray(localItems) ? localItems : [])
    .filter((x) => Array.isArray(x) && x[1] >= LOCAL_MIN_SCORE).slice(0, LOCAL_MAX)
    .map((x) => [x[0], x[1], '']);
  const out = [];
  for (let i = 0; i < Math.max(server.length, local.length); i++) {
    if (i < server.length) out.push(server[i]);
    if (i < local.length) out.push(local[i]);
  }
  return out;
}

// An answer is kept only when the search box still holds its text, the music section still
// shows, and a plain search does not replace an AI pick held for the same text.
export function keepAnswer({ searched, boxText, section, deep, held }) {
  if (norm(boxText) !== norm(searched)) return false;
  if (section !== 'music') return false;
  if (!deep && held && held.text === norm(searched) && held.deep) return false;
  return true;
}

// The entries of a full render with a held result: hits with a reason first (hit order), then
// the name matches and the hits without a reason, in the list's order — for "rec" and "name" a
// fused rank. `tracks` are the tracks passing the view filter ({path, name}; in library order
// for "rec" and "name", else in the list's order), `nameRank` the paths of the name matches in
// the name search's order, `favs` and `used` sets of paths.
export function orderEntries({ held, tracks, text, sort, nameRank = [], favs = new Set(), used = new Set() }) {
  const byPath = new Map(tracks.map((tr, i) => [tr.path, { tr, i }]));
  const hits = [];
  const seen = new Set();
  for (const [path, score, reason] of held.hits) {
    if (!byPath.has(path) || seen.has(path)) continue;
    seen.add(path);
    hits.push({ path, score, reason: held.deep ? reason : '' });
  }
  const reasoned = hits.filter((h) => h.reason);
  const rest = new Map();
  for (const path of nameRank) if (byPath.has(path) && !reasoned.some((h) => h.path === path)) rest.set(path, { path, reason: '' });
  for (const h of hits) if (!h.reason && !rest.has(h.path)) rest.set(h.path, { path: h.path, reason: '' });
  // In library order (the tracks' order): the list's order of other sort modes, and the ties
  // of the fused rank.
  let tail = [...rest.values()].sort((a, b) => byPath.get(a.path).i - byPath.get(b.path).i);
  if (sort === 'rec' || sort === 'name') {
    const paths = fusedRank(tail.map((e) => e.path), new Map(nameRank.map((p, i) => [p, i])),
      new Map(hits.map((h, i) => [h.path, i])), text,
      (p) => ({ name: byPath.get(p).tr.name, fav: favs.has(p), used: used.has(p) }));
    tail = paths.map((p) => rest.get(p));
  }
  return [...reasoned, ...tail];
}

// The heading above each entry ({reason, meaning}), or null: "Подбор ИИ" above a first entry
// with a reason; "По названию" when an entry without reason or meaning mark follows one with a
// reason; "Похожее по смыслу" when an entry with the meaning mark follows one without it.
export function headings(entries) {
  return entries.map((e, i) => {
    const prev = entries[i - 1];
    if (i === 0) return e.reason ? 'Подбор ИИ' : null;
    if (!e.reason && !e.meaning && prev.reason) return 'По названию';
    if (e.meaning && !prev.meaning) return 'Похожее по смыслу';
    return null;
  });
}
