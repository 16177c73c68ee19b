// The page's merge of a search's two result lists: 1,000 rows found by name and 1,000 found by
// meaning (half of them the same files) over a library of 20,000 sounds, fused into one order as
// the Sounds tab draws it. Prints the time per merge beside a plain name sort of the same rows.
//
// usage: node bench/ai_merge.mjs [rounds]
import { fusedOrder, nameScore } from '../ui/js/ai_core.js';
import { sortRows } from '../ui/js/sounds_core.js';

const rounds = Number(process.argv[2] || 200);
const words = ['rain', 'thunder', 'door', 'click', 'bell', 'whoosh', 'boom', 'wind', 'glass', 'metal', 'step', 'crowd'];
let seed = 7;
const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
const library = Array.from({ length: 20000 }, (_, i) => {
  const name = `${words[i % words.length]} ${words[Math.floor(rnd() * words.length)]} ${i}`;
  return { shown: name, path: `/sfx/${name}.wav`, score: rnd() < 0.1 ? rnd() * 5 : 0, last_used: 0 };
});
const named = library.filter((f) => f.shown.startsWith('rain')).slice(0, 1000);
const byMeaning = [...named.slice(0, 500), ...library.filter((f) => f.shown.startsWith('thunder')).slice(0, 500)];
const query = 'rain';

function merge() {
  const scores = new Map(named.map((f) => [f, nameScore(f.shown.toLowerCase(), [query])]));
  const ranks = new Map();
  byMeaning.forEach((f, r) => { if (!ranks.has(f)) ranks.set(f, r); });
  const union = library.filter((f) => scores.has(f) || ranks.has(f));
  return fusedOrder(union, scores, ranks, query, (f) => ({ name: f.shown, fav: false, used: f.score > 0, use: f.score }));
}

function plainSort() {
  const set = new Set([...named, ...byMeaning]);
  return sortRows(library.filter((f) => set.has(f)), 'name', (f) => f.shown);
}

function time(fn) {
  for (let i = 0; i < 20; i++) fn(); // warm up
  const t0 = process.hrtime.bigint();
  let n = 0;
  for (let i = 0; i < rounds; i++) n += fn().length;
  const ms = Number(process.hrtime.bigint() - t0) / 1e6 / rounds;
  return { ms, rows: n / rounds };
}

const fused = time(merge);
const sorted = time(plainSort);
console.log(`merge of ${named.length} rows by name and ${byMeaning.length} by meaning over ${library.length} sounds: ${fused.rows} rows`);
console.log(`  fused order: ${fused.ms.toFixed(2)} ms a merge; a plain name sort of the same rows: ${sorted.ms.toFixed(2)} ms (ratio ${(fused.ms / sorted.ms).toFixed(2)})`);
