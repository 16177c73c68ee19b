// The fonts tab's own logic, without the page: the prepared catalogue, filters, order, labels and
// samples; the search over families, occasions and kind tags; similar and companion families;
// the surprise overlay's pool and pick. Node's test runner loads it as it is.
import {
  CYRILLIC_KEYS, LATIN_KEYS, SAMPLE_TRANSLIT, SEARCH_TRANSLIT, STEM_ENDINGS, STOP, SYNONYMS, YE, YO,
} from './fonts_words.js';

// ---- labels and kinds ----

export const FIXED = [
  { key: 'cyrillic', label: 'Кириллица', pass: (f) => f.cyrillic === true },
  { key: 'titles', label: 'Для заголовков', pass: (f) => hasTag(f, 'titles') },
  { key: 'trend', label: 'Трендовые в рилсах', pass: (f) => hasTag(f, 'trend') },
  { key: 'serif', label: 'С засечками', pass: (f) => f.category === 'serif' },
  { key: 'handwriting', label: 'Рукописные', pass: (f) => f.category === 'handwriting' || hasTag(f, 'handwriting') },
  { key: 'mono', label: 'Моно', pass: (f) => f.category === 'mono' },
  { key: 'condensed', label: 'Узкие', pass: (f) => hasTag(f, 'condensed') },
  { key: 'installable', label: 'Только устанавливаемые', pass: (f) => !isLink(f) },
  { key: 'commercial', label: 'Можно в коммерции', pass: (f) => useTerms(f) === 'yes' },
];
export const FIXED_KEYS = new Set(FIXED.map((x) => x.key));

export const TAG_LABELS = {
  titles: 'Для заголовков', trend: 'Трендовые', cyrillic: 'Кириллица', sans: 'Без засечек', serif: 'С засечками',
  display: 'Заголовочные', handwriting: 'Рукописные', mono: 'Моно', condensed: 'Узкие', wide: 'Широкие',
  rounded: 'Скруглённые', pixel: 'Пиксельные', retro: 'Ретро', eighties: '80-е', tech: 'Кибер', horror: 'Хоррор',
  comic: 'Комикс', cute: 'Милые', elegant: 'Изящные', wedding: 'Свадебные', brutal: 'Брутальные',
  typewriter: 'Печатная машинка', graffiti: 'Граффити', blackletter: 'Готика', western: 'Вестерн',
  stencil: 'Трафарет', marker: 'Маркер', calligraphy: 'Каллиграфия', outline: 'Контур', distressed: 'Гранж',
  cinema: 'Как в кино', business: 'Деловые', games: 'Для игр', christmas: 'Новогодние', halloween: 'Хэллоуин',
  minimal: 'Минимализм', luxury: 'Люкс', sport: 'Спорт',
};

export const EXTRA_ORDER = ['pixel', 'blackletter', 'stencil', 'outline', 'distressed', 'comic', 'retro', 'eighties',
  'tech', 'luxury', 'horror', 'graffiti', 'marker', 'typewriter', 'calligraphy', 'western', 'cinema', 'games', 'cute',
  'elegant', 'wedding', 'brutal', 'rounded', 'wide', 'display', 'sans', 'minimal', 'business', 'sport', 'christmas',
  'halloween'];

export const UNUSUAL = new Set(['pixel', 'blackletter', 'stencil', 'outline', 'distressed', 'comic', 'retro', 'eighties',
  'tech', 'horror', 'graffiti', 'marker', 'typewriter', 'calligraphy', 'western', 'cute', 'brutal', 'christmas',
  'halloween', 'wedding']);

export const CAT_LABELS = {
  sans: 'Без засечек', serif: 'С засечками', display: 'Заголовочный', handwriting: 'Рукописный', mono: 'Моноширинный',
};

export const USE_LABELS = { yes: 'Можно в коммерции', personal: 'Только для личного', unknown: 'Условия не указаны' };

export const DEFAULT_TEXT = 'Главная мысль ролика';
export const DEFAULT_TEXT_EN = 'The main idea of your video';
export const NUM_TEXT = '0123456789 · 14:30 · +250%';

export const hasTag = (f, t) => Array.isArray(f.tags) && f.tags.includes(t);
export const isLink = (f) => f.install === false;

// The Russian counting word of n: forms for 1, for 2–4 and for the rest.
export function plural(n, [one, few, many]) {
  const m = Math.abs(n) % 100;
  if (m >= 11 && m <= 19) return many;
  const d = m % 10;
  if (d === 1) return one;
  if (d >= 2 && d <= 4) return few;
  return many;
}
export const FAM_WORDS = ['шрифт', 'шрифта', 'шрифтов'];
export const FACE_WORDS = ['начертание', 'начертания', 'начертаний'];

// How strongly a family has a kind: 0…1 (a value above 1 read as a percentage), 1 when not given.
export function strength(f, tag) {
  const v = f.feel && typeof f.feel === 'object' ? f.feel[tag] : undefined;
  if (typeof v !== 'number' || !Number.isFinite(v)) return 1;
  const x = v > 1 ? v / 100 : v;
  return Math.min(1, Math.max(0, x));
}

export function useTerms(f) {
  if (isLink(f)) return ['yes', 'personal', 'unknown'].includes(f.commercial) ? f.commercial : 'unknown';
  return f.commercial === 'personal' ? 'personal' : 'yes';
}

export function tagLabel(cat, tag) {
  const own = cat?.tag_names && typeof cat.tag_names[tag] === 'string' ? cat.tag_names[tag] : null;
  return own ?? TAG_LABELS[tag] ?? null;
}

export function weightRange(f) {
  const w = f.axes && Array.isArray(f.axes.wght) ? f.axes.wght : null;
  return w && w.length === 2 && w.every(Number.isFinite) ? [Math.min(...w), Math.max(...w)] : null;
}

// The name of a document font face: "TWF_" + id with every other character as "_".
export const faceName = (prefix, id) => `${prefix}${String(id).replace(/[^a-zA-Z0-9_-]/g, '_')}`;

const HAS_CYR = /[а-яё]/i;

export function translitSample(text) {
  let out = '';
  for (const ch of text) {
    const low = ch.toLowerCase();
    const t = SAMPLE_TRANSLIT[low];
    if (t === undefined) { out += ch; continue; }
    out += ch !== low && t ? t[0].toUpperCase() + t.slice(1) : t;
  }
  return out;
}

// The sample a family shows for the tab's text and mode.
export function sampleText({ text = '', mode = 'title', en = false }, fam) {
  if (mode === 'num') return NUM_TEXT;
  const own = String(text).trim();
  const s = own || (en ? DEFAULT_TEXT_EN : DEFAULT_TEXT);
  if (fam && fam.cyrillic !== true && HAS_CYR.test(s)) return own ? translitSample(s) : DEFAULT_TEXT_EN;
  return s;
}

// ---- the prepared catalogue ----

export function prepare(cat) {
  const fams = (Array.isArray(cat?.families) ? cat.families : [])
    .filter((f) => f && typeof f === 'object' && typeof f.id === 'string' && typeof f.name === 'string' && f.id && f.name);
  const byId = new Map();
  for (const f of fams) if (!byId.has(f.id)) byId.set(f.id, f);
  const occs = [];
  const occById = new Map();
  const occOf = new Map();
  for (const o of Array.isArray(cat?.occasions) ? cat.occasions : []) {
    if (!o || typeof o.id !== 'string' || typeof o.name !== 'string' || !Array.isArray(o.families)) continue;
    const list = [...new Set(o.families.filter((id) => byId.has(id)))];
    if (!list.length || occById.has(o.id)) continue;
    const occ = { ...o, fams: list };
    occs.push(occ);
    occById.set(o.id, occ);
    for (const id of list) {
      if (!occOf.has(id)) occOf.set(id, []);
      occOf.get(id).push(occ);
    }
  }
  const counts = new Map();
  for (const f of fams) {
    const seen = new Set([...(Array.isArray(f.tags) ? f.tags : []), f.category].filter((t) => typeof t === 'string'));
    for (const t of seen) if (!FIXED_KEYS.has(t)) counts.set(t, (counts.get(t) || 0) + 1);
  }
  const rank = (t) => { const i = EXTRA_ORDER.indexOf(t); return i < 0 ? EXTRA_ORDER.length : i; };
  const xtags = [...counts].filter(([t]) => tagLabel(cat, t))
    .sort((a, b) => rank(a[0]) - rank(b[0]) || b[1] - a[1])
    .map(([tag, n]) => ({ tag, n, label: tagLabel(cat, tag) }));
  return {
    cat, fams, byId, occs, occById, occOf, xtags,
    hasAdded: fams.some((f) => f.added), hasLink: fams.some(isLink),
  };
}

// The active filters that still mean something for this catalogue.
export function keepFilters(model, filters) {
  const xt = new Set(model.xtags.map((x) => x.tag));
  return filters.filter((k) => (FIXED_KEYS.has(k) ? model.hasLink || (k !== 'installable' && k !== 'commercial')
    : k.startsWith('t:') && xt.has(k.slice(2))));
}

export function passes(f, key) {
  const fixed = FIXED.find((x) => x.key === key);
  if (fixed) return fixed.pass(f);
  if (key.startsWith('t:')) {
    const t = key.slice(2);
    return hasTag(f, t) || f.category === t || (t === 'cyrillic' && f.cyrillic === true);
  }
  return true;
}

export const passesAll = (f, filters) => filters.every((k) => passes(f, k));

// The families of a place before search and filters.
export function baseList(model, { place, occ, st }) {
  if (place === 'occ') return (model.occById.get(occ)?.fams || []).map((id) => model.byId.get(id));
  const inst = new Set([...Object.keys(st?.installed || {}), ...(st?.system || [])]);
  const favs = new Set(st?.favs || []);
  if (place === 'inst') return model.fams.filter((f) => inst.has(f.id));
  if (place === 'fav') return model.fams.filter((f) => favs.has(f.id));
  return model.fams;
}

const pop = (f) => (Number.isFinite(f.popularity) ? f.popularity : 0);

export function ordered(list, { sort, rel, res, place, collator }) {
  const byName = (a, b) => collator.compare(a.name, b.name);
  const out = [...list];
  if (rel && res) return out.sort((a, b) => (res.scores.get(b.id) - res.scores.get(a.id)) || pop(b) - pop(a));
  if (rel && place === 'occ') return out;
  if (sort === 'new') return out.sort((a, b) => String(b.added || '').localeCompare(String(a.added || '')) || pop(b) - pop(a));
  if (sort === 'az') return out.sort(byName);
  return out.sort((a, b) => pop(b) - pop(a) || byName(a, b));
}

// ---- search ----

export function tokens(text) {
  return String(text)
    .replace(/([a-zа-яё])([A-ZА-ЯЁ])/g, '$1 $2')
    .toLowerCase()
    .replaceAll(YO, YE)
    .replace(/(\p{L})(\p{N})/gu, '$1 $2')
    .replace(/(\p{N})(\p{L})/gu, '$1 $2')
    .split(/[^\p{L}\p{N}]+/u)
    .filter(Boolean);
}

export function queryTokens(text) {
  const all = tokens(text);
  const kept = all.filter((t) => !STOP.has(t));
  return kept.length ? kept : all;
}

export function stem(t) {
  let rest = t;
  if (/[а-я]/.test(t)) {
    const e = STEM_ENDINGS.find((x) => t.endsWith(x));
    if (e) rest = t.slice(0, -e.length);
  } else {
    const e = ['ing', 'es', 'ed', 's'].find((x) => t.endsWith(x));
    if (e) rest = t.slice(0, -e.length);
  }
  return rest.length < 3 ? t : rest;
}

export function swapLayout(text) {
  const s = String(text);
  const lat = (s.match(/[a-z]/gi) || []).length;
  const cyr = (s.match(/[а-яё]/gi) || []).length;
  const [from, to] = lat > cyr ? [LATIN_KEYS, CYRILLIC_KEYS] : [CYRILLIC_KEYS, LATIN_KEYS];
  let out = '';
  for (const ch of s) {
    const i = from.indexOf(ch);
    out += i >= 0 ? to[i] : ch;
  }
  return out;
}

export const translitSearch = (t) => [...t].map((c) => SEARCH_TRANSLIT[c] ?? c).join('');

// Levenshtein distance, or max + 1 once it is sure to exceed max.
export function levenshtein(a, b, max) {
  if (Math.abs(a.length - b.length) > max) return max + 1;
  let prev = Array.from({ length: b.length + 1 }, (_, i) => i);
  for (let i = 1; i <= a.length; i++) {
    const cur = [i];
    let low = i;
    for (let j = 1; j <= b.length; j++) {
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      low = Math.min(low, cur[j]);
    }
    if (low > max) return max + 1;
    prev = cur;
  }
  return prev[b.length];
}

class Index {
  constructor() { this.map = new Map(); this.stems = new Map(); }
  add(item, text, weight) {
    for (const t of tokens(text)) {
      let m = this.map.get(t);
      if (!m) {
        m = new Map();
        this.map.set(t, m);
        const s = stem(t);
        if (!this.stems.has(s)) this.stems.set(s, new Set());
        this.stems.get(s).add(t);
      }
      if (!(m.get(item) >= weight)) m.set(item, weight);
    }
  }
  // item → the best score of one query token.
  scoreToken(t, last, strict) {
    const out = new Map();
    const give = (tok, k) => {
      for (const [item, w] of this.map.get(tok) || []) if (!(out.get(item) >= k * w)) out.set(item, k * w);
    };
    give(t, 3);
    for (const x of this.stems.get(stem(t)) || []) if (x !== t) give(x, 2.6);
    const allow = t.length >= 8 ? 2 : t.length >= 4 ? 1 : 0;
    for (const x of this.map.keys()) {
      if (x === t) continue;
      if (x.startsWith(t) && (t.length >= 3 || (last && !strict))) give(x, 2.2);
      else if (strict) continue;
      else if (t.length >= 4 && x.includes(t)) give(x, 1.2);
      else if (allow && x[0] === t[0] && levenshtein(x, t, allow) <= allow) give(x, 1.6);
    }
    return out;
  }
  score(toks, { union = false, strict = false } = {}) {
    let acc = null;
    toks.forEach((t, i) => {
      const s = this.scoreToken(t, i === toks.length - 1, strict);
      if (acc === null) { acc = s; return; }
      const next = new Map();
      if (union) {
        for (const [k, v] of acc) next.set(k, v + (s.get(k) || 0));
        for (const [k, v] of s) if (!acc.has(k)) next.set(k, v);
      } else {
        for (const [k, v] of acc) if (s.has(k)) next.set(k, v + s.get(k));
      }
      acc = next;
    });
    return acc || new Map();
  }
}

const tagWords = (cat, tag) => `${tag} ${tagLabel(cat, tag) || ''} ${SYNONYMS[tag] || ''}`;

export function buildIndex(model) {
  const fams = new Index();
  const names = new Index();
  const occs = new Index();
  const kinds = new Index();
  const cat = model.cat;
  for (const f of model.fams) {
    fams.add(f.id, `${f.name} ${f.id.replace(/-/g, ' ')}`, 1);
    if (typeof f.designer === 'string') fams.add(f.id, f.designer, 0.4);
    if (typeof f.category === 'string') fams.add(f.id, `${f.category} ${CAT_LABELS[f.category] || ''} ${SYNONYMS[f.category] || ''}`, 0.7);
    const tags = new Set(Array.isArray(f.tags) ? f.tags : []);
    if (f.cyrillic === true) tags.add('cyrillic');
    for (const t of tags) if (typeof t === 'string') fams.add(f.id, tagWords(cat, t), 0.5 + 0.35 * strength(f, t));
    if (typeof f.search === 'string') fams.add(f.id, f.search, 0.75);
    const of = model.occOf.get(f.id) || [];
    if (of.length) fams.add(f.id, of.map((o) => `${o.name} ${o.name_en || ''}`).join(' '), 0.8);
    names.add(f.id, f.name, 1);
  }
  for (const o of model.occs) {
    occs.add(o.id, `${o.name} ${o.name_en || ''}`, 1);
    occs.add(o.id, `${o.desc || ''} ${o.desc_en || ''}`, 0.7);
  }
  const kindKeys = [...FIXED.map((x) => x.key).filter((k) => k !== 'installable' && k !== 'commercial'),
    ...model.xtags.map((x) => x.tag)];
  for (const k of new Set(kindKeys)) {
    const label = FIXED.find((x) => x.key === k)?.label || tagLabel(cat, k) || '';
    kinds.add(k, `${label} ${k}`, 1);
    if (SYNONYMS[k]) kinds.add(k, SYNONYMS[k], 0.8);
  }
  return { fams, names, occs, kinds };
}

const best = (m) => [...m].sort((a, b) => b[1] - a[1]);
const joined = (text) => tokens(text).join(' ');

function nameBonus(name, q) {
  if (!q) return 0;
  if (name === q) return 6;
  if (name.startsWith(q)) return 3;
  if (name.split(' ').some((w) => w.startsWith(q))) return 2;
  return 0;
}

export function search(index, model, text) {
  const empty = { scores: new Map(), query: '', swapped: '', partial: false, occs: [], tags: [] };
  const raw = String(text).trim();
  if (!raw) return empty;
  let toks = queryTokens(raw);
  if (!toks.length) return empty;
  let scores = index.fams.score(toks);
  let query = raw;
  let swapped = '';
  if (!scores.size && /\p{L}/u.test(raw)) {
    const sw = swapLayout(raw.toLowerCase());
    const stoks = queryTokens(sw);
    if (sw !== raw.toLowerCase() && /^[\p{L}\p{N}\s-]+$/u.test(sw) && stoks.length && stoks.every((t) => t.length >= 3)) {
      const s = index.fams.score(stoks, { strict: true });
      if (s.size) { scores = s; query = sw; swapped = sw; toks = stoks; }
    }
  }
  if (!swapped && toks.some((t) => /[а-я]/.test(t))) {
    const tr = toks.map(translitSearch).filter((t) => t.length >= 3);
    if (tr.length) {
      for (const [id, v] of index.names.score(tr)) scores.set(id, Math.max(scores.get(id) || 0, 0.95 * v));
    }
  }
  let partial = false;
  if (!scores.size && toks.length >= 2) {
    scores = index.fams.score(toks, { union: true });
    partial = scores.size > 0;
  }
  const need = 2 * toks.length;
  let occs = best(index.occs.score(toks)).filter(([, v]) => v >= need).map(([id]) => id);
  const tags = best(index.kinds.score(toks)).filter(([, v]) => v >= need).map(([id]) => id);
  if (!occs.length && tags.length) occs = model.occs.filter((o) => o.id === tags[0] || o.tag === tags[0]).map((o) => o.id);
  const q = queryTokens(query).join(' ');
  const tq = translitSearch(q);
  for (const [id, v] of scores) {
    const name = joined(model.byId.get(id)?.name || '');
    const bonus = Math.max(nameBonus(name, q), tq !== q ? 0.9 * nameBonus(name, tq) : 0);
    scores.set(id, v + bonus);
  }
  occs.slice(0, 2).forEach((oid, k) => {
    const list = model.occById.get(oid)?.fams || [];
    list.forEach((id, p) => scores.set(id, (scores.get(id) || 0) + (k === 0 ? 2.5 : 1.5) * (1 - 0.5 * p / list.length)));
  });
  return { scores, query, swapped, partial, occs, tags };
}

export function suggest(index, model, text) {
  const toks = queryTokens(text);
  if (!toks.length) return { occs: [], tags: [], fams: [] };
  const occs = best(index.occs.score(toks)).slice(0, 4).map(([id]) => id);
  const tags = best(index.kinds.score(toks)).filter(([, v]) => v >= 1.8 * toks.length).slice(0, 3).map(([id]) => id);
  const q = toks.join(' ');
  const fams = [];
  if (q.length >= 2) {
    const tq = translitSearch(q);
    for (const f of model.fams) {
      const n = joined(f.name);
      const s = n.startsWith(q) ? 2 : n.split(' ').some((w) => w.startsWith(q)) ? 1
        : tq !== q && tq.length >= 3 && n.startsWith(tq) ? 0.8 : 0;
      if (s) fams.push([f, s]);
    }
    fams.sort((a, b) => b[1] - a[1] || pop(b[0]) - pop(a[0]));
  }
  return { occs, tags, fams: fams.slice(0, 5).map(([f]) => f.id) };
}

// ---- the detail view ----

export const WEIGHT_NAMES = { 100: 'Thin', 200: 'ExtraLight', 300: 'Light', 400: 'Regular', 500: 'Medium',
  600: 'SemiBold', 700: 'Bold', 800: 'ExtraBold', 900: 'Black' };

const files = (f) => (Array.isArray(f.files) ? f.files.filter((x) => x && typeof x === 'object') : []);

export function styleRows(f) {
  const list = files(f);
  const up = list.some((x) => x.italic !== true);
  const it = list.some((x) => x.italic === true);
  const range = weightRange(f);
  if (range) {
    let ws = [100, 200, 300, 400, 500, 600, 700, 800, 900].filter((w) => w >= range[0] && w <= range[1]);
    if (!ws.length) ws = [400];
    return [...(up ? ws.map((w) => ({ weight: w, italic: false })) : []), ...(it ? ws.map((w) => ({ weight: w, italic: true })) : [])];
  }
  const rows = list.map((x) => ({ weight: Number.isFinite(x.weight) ? x.weight : 400, italic: x.italic === true }));
  return rows.sort((a, b) => (a.italic - b.italic) || a.weight - b.weight);
}

export function isUnusual(f) {
  if (f.category === 'display' || f.category === 'handwriting') return true;
  return (Array.isArray(f.tags) ? f.tags : []).some((t) => UNUSUAL.has(t) && t !== 'brutal' && strength(f, t) >= 0.6);
}

export function isPlain(f) {
  return !isUnusual(f) && !['condensed', 'wide'].some((t) => hasTag(f, t) && strength(f, t) >= 0.5);
}

export function similar(model, f) {
  const own = (Array.isArray(f.similar) ? f.similar : []).filter((id) => id !== f.id && model.byId.has(id));
  if (own.length) return own.slice(0, 8).map((id) => model.byId.get(id));
  const ftags = new Set(Array.isArray(f.tags) ? f.tags : []);
  const scored = [];
  for (const g of model.fams) {
    if (g.id === f.id || (f.cyrillic === true && g.cyrillic !== true)) continue;
    let s = g.category === f.category ? 2 : 0;
    for (const t of Array.isArray(g.tags) ? g.tags : []) {
      if (t === 'cyrillic' || t === 'titles' || !ftags.has(t)) continue;
      s += (UNUSUAL.has(t) ? 2.5 : 1) * (0.5 + 0.5 * Math.min(strength(f, t), strength(g, t)));
    }
    if (s >= 3) scored.push([g, s]);
  }
  return scored.sort((a, b) => b[1] - a[1] || pop(b[0]) - pop(a[0])).slice(0, 8).map(([g]) => g);
}

// 32-bit FNV-1a over the UTF-16 code units.
export function fnv1a(s) {
  let h = 2166136261;
  for (let i = 0; i < s.length; i++) h = Math.imul(h ^ s.charCodeAt(i), 16777619) >>> 0;
  return h >>> 0;
}

const firstWord = (name) => String(name).trim().split(/\s+/)[0].toLowerCase();

export function companions(model, f) {
  const pairs = [...new Set((Array.isArray(f.pairs) ? f.pairs : []).filter((id) => id !== f.id && model.byId.has(id)))];
  if (pairs.length >= 3) return pairs.slice(0, 3).map((id) => model.byId.get(id));
  const chosen = pairs.map((id) => model.byId.get(id));
  const cands = model.fams.filter((g) => g.id !== f.id && (f.cyrillic !== true || g.cyrillic === true)
    && (g.category === 'sans' || g.category === 'serif') && isPlain(g) && files(g).length >= 2
    && !chosen.includes(g) && firstWord(g.name) !== firstWord(f.name))
    .sort((a, b) => pop(b) - pop(a));
  const pools = { sans: cands.filter((g) => g.category === 'sans').slice(0, 14), serif: cands.filter((g) => g.category === 'serif').slice(0, 10) };
  const want = isPlain(f) && f.category === 'serif' ? ['sans', 'sans', 'sans']
    : isPlain(f) && f.category === 'sans' ? ['serif', 'serif', 'sans'] : ['sans', 'sans', 'serif'];
  let h = fnv1a(f.id);
  for (const c of want) {
    if (chosen.length >= 3) break;
    let pool = pools[c].filter((g) => !chosen.includes(g));
    if (!pool.length) pool = pools[c === 'sans' ? 'serif' : 'sans'].filter((g) => !chosen.includes(g));
    if (!pool.length) continue;
    chosen.push(pool[h % Math.min(pool.length, 8)]);
    h = Number((BigInt((h ^ 2654435769) >>> 0) * 2654435761n) & 0xffffffffn);
  }
  return chosen;
}

// ---- the surprise overlay ----

export function surprisePool(model, { optionOn, list, commercial }) {
  let pool = [];
  if (optionOn) {
    const inst = list.filter((f) => !isLink(f));
    const odd = inst.filter(isUnusual);
    pool = odd.length >= 8 ? odd : inst;
  }
  if (!pool.length) pool = model.fams.filter((f) => !isLink(f) && isUnusual(f));
  if (commercial) pool = pool.filter((f) => useTerms(f) === 'yes');
  return pool;
}

// One pick from the pool, or null; `rnd` gives numbers in [0, 1).
export function pickSurprise(pool, { avoid = [], current = null, seen = [], cyrillicFilter = false, rnd = Math.random }) {
  if (!pool.length) return null;
  const ref = avoid.length ? avoid[avoid.length - 1] : current;
  const refFam = pool.find((f) => f.id === ref);
  const recent = new Set(seen.slice(-Math.min(60, Math.floor(0.6 * pool.length))));
  const no = new Set(avoid);
  let cands = pool.filter((f) => !no.has(f.id) && !recent.has(f.id)
    && (pool.length < 4 || !refFam || firstWord(f.name) !== firstWord(refFam.name)));
  if (!cands.length) cands = pool.filter((f) => f.id !== ref && !no.has(f.id));
  if (!cands.length) cands = pool;
  const w = (f) => (f.cyrillic === true ? (cyrillicFilter ? 12 : 6) : 1);
  const total = cands.reduce((s, f) => s + w(f), 0);
  let r = rnd() * total;
  for (const f of cands) {
    r -= w(f);
    if (r < 0) return f;
  }
  return cands[cands.length - 1];
}
