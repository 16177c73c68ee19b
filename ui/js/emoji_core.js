// The emoji tab's rules that need no page: pack names and links, the pack list and a loaded
// pack, saved lists, sheets, render job keys, error messages, and the search with item names.
import { STOP, RU_ENDINGS, LAT, CYR, YO, YE } from './emoji_words.js';

export const PACK_RE = /^[A-Za-z][A-Za-z0-9_]{1,63}$/;
export const ID_RE = /^[A-Za-z0-9_-]{6,40}$/;
export const validPackName = (s) => typeof s === 'string' && PACK_RE.test(s);
export const validItemId = (s) => typeof s === 'string' && ID_RE.test(s);
export const KINDS = ['tgs', 'webm', 'webp'];
export const kindOf = (k) => (KINDS.includes(k) ? k : 'tgs');

// Telegram's public hosts for pack links.
const TG_HOSTS = '(?:t\\.me|telegram\\.me|telegram\\.dog)';
const WEB_LINK = new RegExp(`https?://(?:www\\.)?${TG_HOSTS}/(?:addemoji|addstickers)/([A-Za-z0-9_]+)`, 'i');
const TG_LINK = /tg:\/\/(?:addemoji|addstickers)\?(?:[^#\s]*&)?set=([A-Za-z0-9_]+)/i;

// The pack name of a pasted link or name; '' when it is none.
export function packFromLink(raw) {
  const text = String(raw ?? '').trim();
  if (!text) return '';
  let m = text.match(WEB_LINK) || text.match(TG_LINK);
  let name = m ? m[1] : null;
  if (!name) {
    m = text.match(/^@?([A-Za-z0-9_]+)$/);
    name = m ? m[1] : '';
  }
  return validPackName(name) ? name : '';
}

const BAD_LINK = 'Это не похоже на ссылку на пак. Она выглядит так: https://t.me/addemoji/название';
const MESSAGES = {
  bad_link: BAD_LINK,
  bad_name: BAD_LINK,
  no_pack: 'Такого пака нет — проверьте ссылку',
  telegram: 'Telegram сейчас не отвечает — попробуйте позже',
  net: 'Нет связи с сайтом — проверьте интернет',
  slow: 'Слишком много запросов — подождите минуту и попробуйте ещё раз',
  empty: 'В этом паке нет эмодзи, которые Corvel может взять',
  server: 'Сайт ответил ошибкой — попробуйте позже',
  no_engine: 'Нужен свежий движок — откройте «Настройки → Модули», он обновится сам',
  render: 'Не получилось собрать видео — попробуйте ещё раз',
};
// The word of a failure (any other text counts as "server").
export const wordOf = (e) => {
  const w = typeof e === 'string' ? e : String(e?.message ?? e ?? '');
  return w === 'cancel' || MESSAGES[w] ? w : 'server';
};
export const messageOf = (word) => MESSAGES[wordOf(word)] || MESSAGES.server;

// ---- packs ----

// The catalogue's entries with valid names, then the user's own; a name met again is dropped.
export function packList(catalog, mine) {
  const seen = new Set();
  const out = [];
  const add = (p, own) => {
    if (!p || !validPackName(p.name)) return;
    const key = p.name.toLowerCase();
    if (seen.has(key)) return;
    seen.add(key);
    out.push({
      name: p.name, title: typeof p.title === 'string' && p.title ? p.title : p.name,
      group: own ? '' : (typeof p.group === 'string' ? p.group : ''), n: Number(p.n) || 0,
      cover: typeof p.cover === 'string' ? p.cover : '', ck: kindOf(p.ck), own,
    });
  };
  for (const p of (Array.isArray(catalog?.packs) ? catalog.packs : [])) add(p, false);
  for (const p of mine || []) add(p, true);
  return out;
}

// A sheet of still previews is used only from the vendor's own server.
export function usableSheet(sheet, vendor) {
  if (!sheet || typeof sheet.url !== 'string' || !vendor) return null;
  const base = String(vendor).replace(/\/+$/, '');
  if (!(sheet.url === base || sheet.url.startsWith(`${base}/`) || sheet.url.startsWith(`${base}?`))) return null;
  const per = Number(sheet.per);
  const cols = Number(sheet.cols);
  if (!(per > 0) || !(cols > 0)) return null;
  return { url: sheet.url, per: Math.floor(per), cols: Math.floor(cols) };
}

// Where an item's still lies: the sheet picture's address and the cell's offset in px.
export function sheetCell(sheet, s, cell = 80) {
  const i = Math.floor(s / sheet.per);
  const r = s % sheet.per;
  return { url: `${sheet.url}&c=${i}`, x: (r % sheet.cols) * cell, y: Math.floor(r / sheet.cols) * cell };
}

// A loaded pack from the server's answer: the items of the three kinds, in answer order, their
// positions counted over all items.
export function loadedPack(answer, listed) {
  const items = [];
  let others = 0;
  const all = Array.isArray(answer?.items) ? answer.items : [];
  const title = (typeof answer?.title === 'string' && answer.title) || answer?.name;
  all.forEach((it, i) => {
    if (!it || !validItemId(it.id) || !KINDS.includes(it.k)) { others++; return; }
    items.push({
      key: `${answer.name}:${it.id}`, pack: answer.name, id: it.id, e: typeof it.e === 'string' ? it.e : '',
      mono: it.mono === true, pos: i + 1, title: listed?.title || title, kind: it.k,
      s: Number.isInteger(it.s) ? it.s : null,
    });
  });
  return { name: answer.name, title, type: answer.type, items, total: all.length, others, sheet: answer.sheet ?? null };
}

// ---- saved lists ----

export function readList(raw, max = Infinity) {
  let v;
  try { v = JSON.parse(raw ?? '[]'); } catch { v = []; }
  if (!Array.isArray(v)) return [];
  return v.filter((e) => e && validPackName(e.p) && validItemId(e.id)).slice(0, max);
}
export function readOwn(raw) {
  let v;
  try { v = JSON.parse(raw ?? '[]'); } catch { v = []; }
  return Array.isArray(v) ? v.filter((e) => e && validPackName(e.name)) : [];
}
export const savedEntry = (it) => ({ p: it.pack, id: it.id, e: it.e, m: it.mono ? 1 : 0, i: it.pos, t: it.title, k: it.kind });
export const itemOfEntry = (e) => ({
  key: `${e.p}:${e.id}`, pack: e.p, id: e.id, e: typeof e.e === 'string' ? e.e : '', mono: e.m === 1,
  pos: Number(e.i) || 0, title: typeof e.t === 'string' ? e.t : e.p, kind: kindOf(e.k), s: null,
});
// The list with the item first, at most `max` long.
export function putFirst(list, it, max = Infinity) {
  const rest = list.filter((e) => !(e.p === it.pack && e.id === it.id));
  return [savedEntry(it), ...rest].slice(0, max);
}

// A render job's key: item, size (animated emoji only), length (not for still pictures).
export const jobKey = (it, size, sec) => `${it.key}|${it.kind === 'tgs' ? size : 0}|${it.kind === 'webp' ? 0 : sec}`;

// ---- search ----

const segmenter = typeof Intl !== 'undefined' && Intl.Segmenter ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
const graphemeMemo = new Map();
export function graphemes(text) {
  const t = String(text ?? '');
  let g = graphemeMemo.get(t);
  if (g) return g;
  const parts = segmenter ? Array.from(segmenter.segment(t), (s) => s.segment) : [t];
  g = parts.map((p) => p.replace(/[\uFE0E\uFE0F]/g, '')).filter(Boolean);
  if (graphemeMemo.size > 5000) graphemeMemo.clear();
  graphemeMemo.set(t, g);
  return g;
}
export const baseForm = (g) => g.replace(/[\u{1F3FB}-\u{1F3FF}]/gu, '');
export const isEmojiGrapheme = (g) => /\p{Extended_Pictographic}|\p{Regional_Indicator}|\u20E3/u.test(g);

export function words(text) {
  return String(text ?? '').toLowerCase().replace(YO, YE).split(/[^\p{L}\p{N}]+/u).filter(Boolean);
}

const EN_ENDINGS = ['ing', 'es', 'ed', 's'];

export function stem(word) {
  const ends = /[а-я]/.test(word) ? RU_ENDINGS : EN_ENDINGS;
  const e = ends.find((x) => word.endsWith(x));
  const s = e ? word.slice(0, -e.length) : word;
  return [...s].length >= 3 ? s : word;
}

function editDistance(a, b) {
  const x = [...a];
  const y = [...b];
  let prev = Array.from({ length: y.length + 1 }, (_, j) => j);
  for (let i = 1; i <= x.length; i++) {
    const cur = [i];
    for (let j = 1; j <= y.length; j++) {
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (x[i - 1] === y[j - 1] ? 0 : 1));
    }
    prev = cur;
  }
  return prev[y.length];
}

export function closeWords(q, w) {
  const a = [...q];
  const b = [...w];
  const allowed = a.length >= 8 ? 2 : 1;
  if (Math.abs(a.length - b.length) > allowed) return false;
  if (a.length === b.length) {
    const diff = [];
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) diff.push(i);
    if (diff.length === 2 && diff[1] === diff[0] + 1 && a[diff[0]] === b[diff[1]] && a[diff[1]] === b[diff[0]]) return true;
  }
  return editDistance(q, w) <= allowed;
}

export function swapLayout(text) {
  const s = String(text);
  const lat = (s.match(/[a-z]/gi) || []).length;
  const cyr = (s.match(/[а-яё]/gi) || []).length;
  const [from, to] = lat > cyr ? [LAT, CYR] : [CYR, LAT];
  return [...s].map((c) => { const i = from.indexOf(c); return i < 0 ? c : to[i]; }).join('');
}

const qlen = (w) => [...w].length;

// The search and the item names over the page's two data files ({emoji: [phrases]} and
// {character: Russian name}); both may be empty until they are loaded.
export function createSearch(keywords = {}, names = {}, loaded = true) {
  let index = null;
  function build() {
    index = new Map();
    const add = (emoji, text, weight) => {
      let m = index.get(emoji);
      if (!m) { m = new Map(); index.set(emoji, m); }
      for (const w of words(text)) {
        const old = m.get(w);
        if (!old || old.weight < weight) m.set(w, { word: w, stem: stem(w), weight });
      }
    };
    for (const [emoji, phrases] of Object.entries(keywords || {})) for (const p of phrases || []) add(emoji, p, 1);
    for (const [ch, name] of Object.entries(names || {})) add(ch, name, 1.15);
    index = new Map([...index].map(([k, m]) => [k, [...m.values()]]));
  }

  function scoreOne(entries, qwords, typo) {
    let sum = 0;
    for (let i = 0; i < qwords.length; i++) {
      const q = qwords[i];
      const qs = stem(q);
      const last = i === qwords.length - 1;
      let best = 0;
      for (const w of entries) {
        let v = 0;
        if (w.word === q) v = 3;
        else if (w.stem === qs) v = 2.6;
        else if (w.word.startsWith(q) && (qlen(q) >= 3 || last)) v = 2.2;
        else if (qlen(q) >= 4 && w.word.includes(q)) v = 1.2;
        else if (typo && qlen(q) >= 4 && [...w.word][0] === [...q][0] && closeWords(q, w.word)) v = 1.5;
        v *= w.weight;
        if (v > best) best = v;
      }
      if (best === 0) return 0;
      sum += best;
    }
    return sum;
  }

  function scoreAll(qwords, typo) {
    const out = new Map();
    if (!qwords.length) return out;
    for (const [emoji, entries] of index) {
      const s = scoreOne(entries, qwords, typo);
      if (s > 0) out.set(emoji, s);
    }
    return out;
  }

  const dropStop = (ws) => { const kept = ws.filter((w) => !STOP.has(w)); return kept.length ? kept : ws; };

  function search(query) {
    const shown = String(query ?? '').trim();
    if (!shown) return null;
    if (!index) build();
    let qwords = dropStop(words(shown));
    let scores = scoreAll(qwords, false);
    if (!scores.size) scores = scoreAll(qwords, true);
    let swapped = '';
    if (!scores.size && /[a-zа-яё]/i.test(shown)) {
      const lower = shown.toLowerCase();
      const sw = swapLayout(lower);
      const sws = dropStop(words(sw));
      if (sw !== lower && sws.length && sws.every((w) => qlen(w) >= 3)) {
        const s2 = scoreAll(sws, false);
        if (s2.size) { scores = s2; qwords = sws; swapped = sw; }
      }
    }
    for (const g of graphemes(shown)) {
      if (!isEmojiGrapheme(g)) continue;
      scores.set(g, Math.max(scores.get(g) || 0, 6));
      const b = baseForm(g);
      if (b !== g) scores.set(b, Math.max(scores.get(b) || 0, 5));
    }
    return { scores, words: qwords, shown, swapped };
  }

  // The search result over loaded packs, in pack-list order: [{item, score}] best first.
  function results(res, packs) {
    if (!res) return [];
    const out = [];
    for (const p of packs) {
      const tw = new Set(words(`${p.displayTitle || ''} ${p.title || ''} ${p.name || ''}`));
      let packScore = 0;
      if (res.words.length && res.words.every((q) => tw.has(q))) packScore = 2.4;
      else if (res.words.length && res.words.every((q) => qlen(q) >= 3 && [...tw].some((w) => w.startsWith(q)))) packScore = 1;
      for (const it of p.items) {
        let s = packScore;
        for (const g of graphemes(it.e)) {
          const v = res.scores.get(g) ?? res.scores.get(baseForm(g)) ?? 0;
          if (v > s) s = v;
        }
        if (s > 0) out.push({ item: it, score: s });
      }
    }
    return out.map((r, i) => ({ ...r, i })).sort((a, b) => b.score - a.score || a.i - b.i);
  }

  function englishName(g) {
    const phrases = keywords?.[g];
    if (!Array.isArray(phrases)) return null;
    for (let i = phrases.length - 1; i >= 0; i--) {
      const p = phrases[i];
      if (/^[a-z][a-z' ]*$/.test(p) && p.includes(' ')) return p;
    }
    return null;
  }

  // The display name of an item (also its rendered file's name).
  function itemName(it, lang = 'ru', packTitle = '') {
    const g = graphemes(it.e)[0];
    if (loaded && g) {
      const b = baseForm(g);
      const name = lang === 'en' ? englishName(g) ?? englishName(b) : names?.[g] ?? names?.[b];
      if (name) return name[0].toUpperCase() + name.slice(1);
    }
    return `${packTitle || it.title || it.pack} ${String(it.pos).padStart(3, '0')}`.trim();
  }

  return { search, results, itemName };
}
