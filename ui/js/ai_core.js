// AI search's rules without a page: path keys of the index tables, the kinds and their labels,
// the order of a search that merges name and meaning, the "Понял как" note, names that say
// nothing, the progress pill's figures and the cache size text.
// Pure code: no DOM, so node's test runner and the bench can load it.

import { caseKey } from './sounds_core.js';

// The rows of an AI result that count: score 0.2 or more for sounds.
export const MIN_SCORE = 0.2;
// The least score of a file that matched its words; below it, only its sound is alike.
export const EXACT_SCORE = 0.33;

// A path as the tables compare it: "/" as "\"; folders also lose trailing "\".
export const pathKey = (p) => caseKey(String(p || '').replace(/\//g, '\\'));
export const folderKey = (p) => pathKey(p).replace(/\\+$/, '');
export const parentDir = (p) => {
  const s = String(p || '');
  const at = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
  return at > 0 ? s.slice(0, at) : s;
};

// The kinds the sound list labels: [English, Russian]. The English label is shown, in both
// languages; a search finds a kind by either.
export const KIND_LABELS = {
  whoosh: ['Whoosh', 'Вуш'], hit: ['Hit', 'Удар'], pop: ['Pop', 'Поп'], shutter: ['Shutter', 'Затвор'],
  typing: ['Typing', 'Клавиатура'], click: ['Click', 'Клик'], ding: ['Ding', 'Динь'],
  notification: ['Notification', 'Уведомление'], glitch: ['Glitch', 'Глитч'], cash: ['Cash', 'Деньги'],
  error: ['Error', 'Ошибка'], like: ['Like', 'Лайк'], riser: ['Riser', 'Райзер'],
};

// The Russian words of the "Понял как" note.
export const KIND_WORDS = {
  whoosh: 'свуш', hit: 'удар', boom: 'бум', pop: 'поп', ding: 'динь', riser: 'райзер', transition: 'переход',
  notification: 'уведомление', glitch: 'глитч', reverse: 'реверс', click: 'щелчок', downlifter: 'даунлифтер',
  cash: 'деньги', laugh: 'смех', applause: 'аплодисменты', swipe: 'свайп', explosion: 'взрыв',
  shutter: 'затвор камеры', typing: 'клавиатура', scratch: 'скретч', drop: 'дроп', error: 'ошибка', like: 'лайк',
  impact: 'удар',
};

// One index table (sounds or music) from a load reply.
export function tableFrom(reply, music) {
  const items = new Map();
  for (const row of Array.isArray(reply?.items) ? reply.items : []) {
    if (!Array.isArray(row) || typeof row[0] !== 'string') continue;
    const list = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);
    const num = (v) => (Number.isFinite(v) ? v : 0);
    items.set(pathKey(row[0]), music
      ? { path: row[0], dur: num(row[1]), moods: list(row[2]), genres: list(row[3]), bpm: num(row[4]), energy: num(row[5]), instruments: list(row[6]) }
      : { path: row[0], dur: num(row[1]), kind: typeof row[4] === 'string' ? row[4] : '' });
  }
  const roots = new Map();
  for (const row of Array.isArray(reply?.roots) ? reply.roots : []) {
    if (Array.isArray(row) && typeof row[0] === 'string') roots.set(folderKey(row[0]), { total: Number(row[1]) || 0, done: Number(row[2]) || 0 });
  }
  return { items, roots };
}

// The words an item's search text gains from its table row.
export function rowWords(row, music) {
  if (!row) return '';
  if (music) return [...row.moods, ...row.genres].join(' ').toLowerCase();
  const l = KIND_LABELS[row.kind];
  return l ? `${l[0]} ${l[1]}`.toLowerCase() : '';
}

// A name score: the sound library's own (sounds_core.js).
export { nameScore } from './sounds_core.js';
const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A test of whether a name holds the whole text as whole words.
export function wholeWords(text) {
  const t = String(text || '').trim().toLowerCase();
  if (!t) return () => false;
  const re = new RegExp(`(^|[^\\p{L}\\p{N}])${escapeRe(t)}($|[^\\p{L}\\p{N}])`, 'u');
  return (name) => re.test(String(name || '').toLowerCase());
}

// The name matches of a search in their rank order: by name score, then by use, then in
// library order. `named`: Map item → name score; `use(f)`: the item's use score.
export function nameOrder(named, use) {
  const byName = [...named.keys()].map((f, i) => ({ f, i, s: named.get(f), u: use(f) || 0 }));
  byName.sort((a, b) => b.s - a.s || b.u - a.u || a.i - b.i);
  return byName.map((x) => x.f);
}

// The fused order of a search: for each item the sum of 1/(60 + name rank) when its name
// matched, 1/(60 + AI rank) when it is among the AI rows, 1 for the whole text in its name,
// 0.002 for a favourite and 0.001 for a used item; highest first, ties in the items' order.
//   items:    the candidates in library order
//   nameRank: Map item → its rank among the name matches
//   aiRank:   Map item → rank of its first AI row
//   info(f):  {name, fav, used}
export function fusedRank(items, nameRank, aiRank, text, info) {
  const whole = wholeWords(text);
  const scored = items.map((f, i) => {
    const k = info(f);
    let s = 0;
    if (nameRank.has(f)) s += 1 / (60 + nameRank.get(f));
    if (aiRank.has(f)) s += 1 / (60 + aiRank.get(f));
    if (whole(k.name)) s += 1;
    if (k.fav) s += 0.002;
    if (k.used) s += 0.001;
    return { f, i, s };
  });
  scored.sort((a, b) => b.s - a.s || a.i - b.i);
  return scored.map((x) => x.f);
}

// fusedRank with the name ranks taken from the name scores (`named`: Map item → name score);
// info(f) also gives `use`, the use score that breaks ties of the name scores.
export function fusedOrder(items, named, aiRank, text, info) {
  const nameRank = new Map(nameOrder(named, (f) => info(f).use).map((f, r) => [f, r]));
  return fusedRank(items, nameRank, aiRank, text, info);
}

// "Понял как: …" parts for a text and its expansion.
export function understoodParts(text, qx) {
  if (!qx) return [];
  const t = String(text || '').toLowerCase();
  const words = t.split(/\s+/).filter(Boolean);
  const parts = [];
  const kw = KIND_WORDS[qx.kind];
  if (kw && !words.includes(kw)) parts.push(kw);
  if (qx.len === 'short' && !/коротк/.test(t)) parts.push('короткие');
  else if (qx.len === 'long' && !/длин/.test(t)) parts.push('длинные');
  for (const m of t.matchAll(/(?:^|\s)без\s+(\S+)/g)) parts.push(`без ${m[1]}`);
  return parts;
}

// The note above a searched list, or null: the first that applies. {text, parts}: the parts
// follow the text, joined by " · ".
export function searchNote({ text, section, nameMatches, result }) {
  const t = String(text || '').trim();
  if (t.length < 3 || section !== 'sfx' || !result || !result.rows.length) return null;
  const best = Math.max(...result.rows.map((r) => r[1]));
  if (!nameMatches && best < EXACT_SCORE) return { text: 'Точных совпадений нет — ниже самое похожее по звучанию', parts: [] };
  if (!result.qx) return null;
  const parts = understoodParts(t, result.qx);
  return parts.length ? { text: 'Понял как:', parts } : null;
}

// ---- names that say nothing ----

export const STOP_WORDS = new Set(['audio', 'sound', 'sounds', 'track', 'file', 'new', 'record', 'recording',
  'untitled', 'sample', 'final', 'copy', 'take', 'clip', 'export', 'mix', 'master', 'version', 'img', 'vid', 'rec',
  'dsc', 'mov', 'zvuk', 'zvuki', 'звук', 'звуки', 'файл', 'запись', 'новый', 'новая', 'копия', 'трек', 'дубль']);

export function saysNothing(name) {
  const words = String(name || '').toLowerCase().match(/[a-zа-яё]{3,}/g) || [];
  return !words.some((w) => !STOP_WORDS.has(w));
}

// ---- the progress pill and the folder badges ----

// A folder's percentage: done (plus the running run's done) of its total, floor, at most 100.
export function folderPercent(total, done, running = 0) {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.floor(((done + running) / total) * 100));
}

// The remaining-time line of a run.
export function remainingText({ paused, busy, done, total, d0, t0, now }) {
  if (paused) return 'на паузе';
  if (busy) return 'DaVinci занят — продолжу сам';
  const rate = (done - d0) / Math.max(1, (now - t0) / 1000);
  if (done - d0 < 20 || !(rate > 0)) return '';
  const m = Math.ceil((total - done) / rate / 60);
  if (m <= 1) return 'меньше минуты';
  if (m < 60) return `осталось ~${m} мин`;
  return `осталось ~${Math.floor(m / 60)} ч ${m % 60} мин`;
}

// The line under an empty search while AI search is not there yet, from the modules state.
const isGeneration = (id) => /^(musicgen|gen)/.test(String(id || ''));
export function waitingLine(state) {
  const mods = (Array.isArray(state?.mods) ? state.mods : []).filter((m) => !isGeneration(m.id));
  const busy = mods.some((m) => ['wait', 'load', 'unpack'].includes(m.status));
  if (state?.running && busy) {
    const size = mods.reduce((a, m) => a + (Number(m.size) || 0), 0);
    const done = mods.reduce((a, m) => a + Math.min(Number(m.done) || 0, Number(m.size) || 0), 0);
    const pct = size > 0 ? Math.floor((done / size) * 100) : 0;
    return `Поиск по смыслу ещё готовится — Corvel докачивает модули (${pct}%). Пока ищется только по названиям`;
  }
  if (mods.some((m) => m.status === 'err')) return 'Поиск по смыслу не включился: модули не скачались. Настройки → Модули — «Повторить»';
  if (mods.length && mods.every((m) => m.status === 'ok')) return 'Поиск по смыслу включается — ещё несколько секунд';
  return 'Поиск по смыслу ещё готовится — Corvel скачивает модули. Пока ищется только по названиям';
}

// The cache row's size: megabytes with one decimal above 1 MiB, else whole kilobytes.
export function sizeText(bytes) {
  const b = Number(bytes) || 0;
  if (b > 1048576) return `${(b / 1048576).toFixed(1)} МБ`;
  return `${Math.round(b / 1024)} КБ`;
}
