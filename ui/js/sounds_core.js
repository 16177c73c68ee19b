// The Sounds and Music tabs' rules without a page: item keys, shown names and lengths, the sort
// menu's orders, the text search, favourites, the repair of older association keys and the
// cover texts. Pure code: no DOM, so node's test runner can load it.

export const FAV_NAMES = ['favorite', 'favorites', 'избранное'];
export const NEW_FOLDER = { icon: '📁', color: '#fff' };
export const NEW_TAG = { icon: '', color: '#4fffa3' };
export const FAV_FOLDER = { name: 'Избранное', color: '#ffffff', icon: '⭐' };

// A path's text as every key built from it holds it. Names that differ only in letter case are
// two files on this system, so keys keep the case, as the native side's keys do; this is the
// one place that would fold it.
export const caseKey = (text) => String(text ?? '');

// The key of a list entry in the statistics and the metadata: its rel (or its path), trimmed,
// each run of "/" and "\" as one "/"; a server row's key is lower case, as the server's rows
// have always been keyed.
export function itemKey(f) {
  const base = f && f.rel ? f.rel : (f && f.path) || '';
  const key = String(base).trim().replace(/[\\/]+/g, '/');
  return f && f.cloud ? key.toLowerCase() : caseKey(key);
}

// A file name made readable: separators and runs of blanks as one blank.
export function cleanName(name) {
  const s = String(name || '').replace(/[_]+/g, ' ').replace(/\s+/g, ' ').trim();
  return s || String(name || '');
}

// The name a row shows: the server's (English when asked and given), else the user's own for
// the key, else the file's name made readable.
export function displayName(f, meta, lang = 'ru') {
  if (f.cloud) return lang === 'en' && f.cloud.en ? f.cloud.en : f.name;
  const own = meta && meta.names ? meta.names[itemKey(f)] : null;
  return typeof own === 'string' && own ? own : cleanName(f.name);
}

// Rows that would read the same, one shown name (in any letter case) over one sub line, in two
// formats: each gets `twin` set and shows its file's extension.
export function markTwins(files) {
  const exts = new Map(); // name and sub line → the extensions under them
  const keyOf = (f) => `${String(f.shown ?? '').toLowerCase()}\n${f.sub || ''}`;
  for (const f of files) {
    const k = keyOf(f);
    if (!exts.has(k)) exts.set(k, new Set());
    exts.get(k).add(String(f.ext || '').toLowerCase());
  }
  for (const f of files) f.twin = !!f.ext && exts.get(keyOf(f)).size > 1;
  return files;
}

// The tags every sound section starts with; shown in the page's language while they keep these
// names.
export const SEEDED_TAGS = ['Удары', 'Свуши'];

// The first length above 0: the server's, the trimmed copy's, the AI index's, the file's own.
export function durationOf(f) {
  for (const d of [f.cloud && f.cloud.dur, f.trim && f.trim.dur, f.aiDur, f.dur]) if (Number.isFinite(d) && d > 0) return d;
  return 0;
}

// m:ss, at least 1 s for any length above 0; "--:--" without one.
export function formatDuration(secs) {
  if (!Number.isFinite(secs) || secs <= 0) return '--:--';
  const s = Math.max(1, Math.round(secs));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The key of a path for matching the durations reply and the folders: "\" as "/".
export const pathMatchKey = (p) => caseKey(String(p || '').replace(/\\/g, '/'));

// The file to play and drag: the trimmed copy when there is one.
export const playPath = (f) => (f.trim && f.trim.path) || f.path;

// The sort menu of a tab: "rec" (the reply's order) only while the AI switch is on.
export function sortModes(section, aiOn) {
  const modes = [];
  if (aiOn) modes.push('rec');
  modes.push('name', 'added', 'pop', 'dur');
  if (section === 'music') modes.push('bpm');
  return modes;
}

export const SORT_LABELS = {
  rec: 'Рекомендуемые',
  name: 'По названию',
  added: 'Сначала новые',
  pop: 'Популярные',
  dur: 'По длительности',
  bpm: 'По темпу',
};

const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });

// A stable sort of the rows by a menu mode; `name(f)` gives the shown name.
export function sortRows(rows, mode, name = (f) => f.name) {
  const list = rows.map((f, i) => ({ f, i }));
  const by = {
    rec: () => 0,
    name: (a, b) => collator.compare(name(a.f), name(b.f)),
    added: (a, b) => (b.f.added || 0) - (a.f.added || 0),
    pop: (a, b) => (b.f.score || 0) - (a.f.score || 0) || (b.f.last_used || 0) - (a.f.last_used || 0),
    dur: (a, b) => durationOf(a.f) - durationOf(b.f),
    bpm: (a, b) => ((a.f.cloud && a.f.cloud.bpm) || 0) - ((b.f.cloud && b.f.cloud.bpm) || 0),
  }[mode] || (() => 0);
  list.sort((a, b) => by(a, b) || a.i - b.i);
  return list.map((x) => x.f);
}

// The text a search looks through: the shown name, the file's name, the folder, a server item's
// genres, description, moods and English name, and the words the AI tables give it (a sound's
// kind, a local track's moods and genres).
export function searchText(f, shown) {
  const parts = [shown, f.name, f.sub];
  if (f.cloud) parts.push(f.cloud.genres, f.cloud.descr, (f.cloud.moods || []).join(' '), f.cloud.en);
  parts.push(f.aiWords);
  return parts.filter(Boolean).join(' ').toLowerCase();
}

// The words of a query, lower-cased.
export const queryWords = (query) => String(query || '').toLowerCase().split(/\s+/).filter(Boolean);

// Every word of the query must occur in the row's search text.
export function matches(hay, query) {
  return queryWords(query).every((w) => hay.includes(w));
}

// A name score: every word must occur; earlier and whole-word hits weigh more.
const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
export function nameScore(hay, words) {
  let s = 0;
  for (const w of words) {
    const at = hay.indexOf(w);
    if (at < 0) return 0;
    s += 1 + (at === 0 ? 0.5 : 0) + (new RegExp(`(^|[^\\p{L}\\p{N}])${escapeRe(w)}($|[^\\p{L}\\p{N}])`, 'u').test(hay) ? 0.3 : 0);
  }
  return s;
}

// The sound library's text search, one rule for the library list and the quick window: an
// item's score for the words of a query (queryWords), 0 when it does not match.
export const textScore = (f, words) => nameScore(searchText(f, f.shown), words);

export function favFolder(meta) {
  return ((meta && meta.folders) || []).find((f) => FAV_NAMES.includes(String(f.name || '').toLowerCase())) || null;
}

export function inList(map, key, name) {
  const l = map && map[key];
  return Array.isArray(l) && l.includes(name);
}

// Puts an item into a collection or tag, or takes it out. Taking the last favourite away
// drops the key; other removals leave the empty list.
export function toggleIn(map, key, name, on, dropEmpty = false) {
  const list = Array.isArray(map[key]) ? map[key] : [];
  const next = on ? (list.includes(name) ? list : [...list, name]) : list.filter((n) => n !== name);
  if (!next.length && dropEmpty) delete map[key];
  else map[key] = next;
}

// Sets the favourite mark of an item, making the favourites collection when there is none.
export function setFavourite(meta, key, on) {
  meta.folders ||= [];
  meta.folder_associations ||= {};
  let fav = favFolder(meta);
  if (!fav && !on) return meta;
  if (!fav) {
    fav = { ...FAV_FOLDER };
    meta.folders.unshift(fav);
  }
  const left = (meta.folder_associations[key] || []).filter((n) => n !== fav.name);
  toggleIn(meta.folder_associations, key, fav.name, on, !on && left.length === 0);
  return meta;
}

// A rename carried into every association list; a deletion taken out of them.
export function renameIn(map, from, to) {
  for (const k of Object.keys(map || {})) map[k] = map[k].map((n) => (n === from ? to : n));
}
export function removeFrom(map, name) {
  for (const k of Object.keys(map || {})) map[k] = map[k].filter((n) => n !== name);
}

// The record as the page edits it: the four edited fields present.
export function withDefaults(meta) {
  const m = meta && typeof meta === 'object' ? meta : {};
  m.folders = Array.isArray(m.folders) ? m.folders : [];
  m.tags = Array.isArray(m.tags) ? m.tags : [];
  m.folder_associations = m.folder_associations && typeof m.folder_associations === 'object' ? m.folder_associations : {};
  m.tag_associations = m.tag_associations && typeof m.tag_associations === 'object' ? m.tag_associations : {};
  return m;
}

const normKey = (k) => caseKey(String(k).replace(/[\\/]+/g, '/'));
const lastPart = (k) => normKey(k).replace(/\/+$/, '').split('/').pop().toLowerCase();
// Whether an old key names an item: the same path or its end, in the same letter case, else
// in any (keys of older forms were written lower-cased).
const names = (n, k, fold) => (fold ? names(n.toLowerCase(), k.toLowerCase(), false) : n === k || n.endsWith(`/${k}`));

// Older association keys (other slashes, absolute paths, old server paths) given to the current
// items they name: the longest matching key takes the union of both lists, one in the same
// letter case before one in another. The old keys stay. True when a list grew.
export function repairKeys(meta, keys) {
  let grew = false;
  const byLast = new Map();
  for (const k of keys) {
    const l = lastPart(k);
    if (!byLast.has(l)) byLast.set(l, []);
    byLast.get(l).push(k);
  }
  for (const field of ['folder_associations', 'tag_associations']) {
    const map = meta[field];
    if (!map) continue;
    for (const old of Object.keys(map)) {
      const list = map[old];
      if (!Array.isArray(list) || !list.length) continue;
      const n = normKey(old);
      const absolute = /^[a-z]:\//i.test(n) || n.startsWith('/');
      if (n === old && !absolute) continue;
      const cloud = old.replace(/\\/g, '/').includes('/cloud_lib/files/');
      const near = (byLast.get(lastPart(old)) || []).filter((k) => k !== old);
      const exact = near.filter((k) => names(n, k, false) || (cloud && k.startsWith('tarnwick/')));
      const found = exact.length ? exact : near.filter((k) => names(n, k, true));
      if (!found.length) continue;
      const best = found.reduce((a, b) => (b.length > a.length ? b : a));
      const mine = Array.isArray(map[best]) ? map[best] : [];
      const union = [...new Set([...mine, ...list])];
      if (union.length > mine.length) {
        map[best] = union;
        grew = true;
      }
    }
  }
  return grew;
}

// Cover texts: "", "a:N", "ic:<icon>:#rrggbb", "img:<hex>.jpg".
export function parseCover(text) {
  const s = String(text || '');
  let m = /^a:(\d{1,4})$/.exec(s);
  if (m) return { kind: 'auto', variant: Number(m[1]) };
  m = /^ic:([a-z0-9_-]+):(#[0-9a-fA-F]{6})$/.exec(s);
  if (m && COVER_ICONS[m[1]]) return { kind: 'icon', icon: m[1], color: m[2] };
  m = /^img:([0-9a-fA-F]{1,28}\.jpg)$/.exec(s);
  if (m) return { kind: 'img', file: m[1] };
  return { kind: 'auto', variant: 0 };
}

// The icon set of covers: name → glyph.
export const COVER_ICONS = {
  bolt: '⚡', star: '★', note: '♪', drum: '🥁', fire: '🔥', wind: '💨',
  heart: '♥', film: '🎬', mic: '🎤', bell: '🔔', bomb: '💣', ghost: '👻',
};

// The letter of an automatic cover: the name's first, upper-cased.
export const coverLetter = (name) => (String(name).trim()[0] || '♪').toUpperCase();

// A colour pair for an automatic cover, the same for the same name and variant.
export function autoCover(name, variant = 0) {
  let h = 2166136261;
  for (const ch of `${name}|${variant}`) h = Math.imul(h ^ ch.codePointAt(0), 16777619) >>> 0;
  const a = h % 360;
  return { from: `hsl(${a} 62% 46%)`, to: `hsl(${(a + 50) % 360} 70% 28%)`, letter: coverLetter(name) };
}

// The colours a collection or tag can take.
export const PALETTE = ['#ffffff', '#ff4f4f', '#ff9f43', '#ffd84f', '#4fffa3', '#4fd8ff', '#4f7bff', '#bb86fc', '#ff5fa2', '#9a9a9a'];

// The Russian plural of a count: 1 звук, 2 звука, 5 звуков.
export function plural(n, one, few, many) {
  const t = n % 100;
  const u = n % 10;
  if (u === 1 && t !== 11) return one;
  if (u >= 2 && u <= 4 && (t < 12 || t > 14)) return few;
  return many;
}
