// The stock tab's rules without a browser: a server item as the page's clip record, its names,
// the links of its preparation and downloads, the filter chips and their counts, the recent
// queries, the route selector's texts and the search's end line. Pure code: no DOM, so node's
// test runner can load it.
import { QUERY_CHIPS } from './footage_stock_words.js';

const MiB = 1048576;

// ---- the clip record ----

const STAMP = /-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-utc$/i;

// A name as the server's files carry it, made readable: a trailing "-<date>-<time>-utc" stamp
// gone, runs of "_" blanks, blanks squeezed, the first letter upper case.
export function cleanName(s) {
  const t = String(s || '').replace(STAMP, '').replace(/_+/g, ' ').replace(/\s+/g, ' ').trim();
  return t ? t[0].toUpperCase() + t.slice(1) : '';
}

const tagsOf = (item) => (Array.isArray(item?.tags) ? item.tags.filter((t) => typeof t === 'string' && t) : []);

// The clip's id in the gallery: "px" and its number, letters, digits, "_" and "-" only.
export function clipId(item) {
  const n = item?.pxid ?? item?.id;
  return `px${String(n ?? '').replace(/[^\p{L}\p{N}_-]/gu, '')}`;
}

// A server item as the page's record; an existing record of the same id is kept as it is.
export function clipRecord(item, existing = null) {
  if (existing) return existing;
  const tags = tagsOf(item);
  const dl = item.dl && typeof item.dl === 'object' ? item.dl : {};
  return {
    ...item,
    id: clipId(item),
    pxid: item.pxid ?? item.id,
    src: 'pixabay',
    dir: '',
    srcName: 'Pixabay',
    ext: 'mp4',
    codec: 'h264',
    alpha: false,
    still: false,
    audio: null,
    fps: null,
    path: null,
    name: cleanName(item.name) || cleanName(tags.slice(0, 3).join(' ')) || 'Видео с Pixabay',
    poster: item.thumb,
    size_mb: (Number(dl.size) || 0) / MiB,
    dl_w: dl.w,
    dl_h: dl.h,
    vert: Number(item.h) > 1.05 * Number(item.w),
    ord: 0,
  };
}

const variants = (clip) => Object.values(clip?.v && typeof clip.v === 'object' ? clip.v : {})
  .filter((x) => x && typeof x === 'object' && x.url);

// The link a preparation fetches: the smallest variant whose smaller side is 540 px or more, else
// the largest, else the standard file.
export function prepLink(clip) {
  const vs = variants(clip).sort((a, b) => (Number(a.size) || 0) - (Number(b.size) || 0));
  const fit = vs.find((x) => Math.min(Number(x.w) || 0, Number(x.h) || 0) >= 540);
  return (fit || vs[vs.length - 1] || clip.dl || {}).url || '';
}

// The 4K variant: the one with the most pixels.
export function uhdVariant(clip) {
  let best = null;
  for (const x of variants(clip)) if (!best || x.w * x.h > best.w * best.h) best = x;
  return best;
}

const capital = (s) => s.split(' ').map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w)).join(' ');

// What footage_stock_dl is given: {id, url, name, size}.
export function dlRequest(clip, uhd = false) {
  const file = uhd ? uhdVariant(clip) : clip.dl;
  const tags = tagsOf(clip).slice(0, 3);
  const base = tags.length ? capital(tags.join(' ')) : clip.name;
  return {
    id: uhd ? `${clip.id}_4k` : clip.id,
    url: file?.url || '',
    name: uhd ? `${base} 4K` : base,
    size: Number(file?.size) > 0 ? Math.round(Number(file.size)) : 0,
  };
}

// What a preparation's item gives the record.
export function applyPrepared(clip, item) {
  const out = { ...clip };
  for (const k of ['sprite', 'frames', 'fw', 'fh', 'scrub', 'view']) {
    const v = item[k];
    if (v != null && v !== '' && v !== 0) out[k] = v;
  }
  for (const k of ['fps', 'dur']) if (Number(item[k])) out[k] = item[k];
  out.black_bg = !!(clip.black_bg || item.black_bg);
  out.lite = item.preview || item.path;
  return out;
}

// ---- filter chips ----

export const FILTERS = [
  { id: 'all', label: 'Все', test: () => true },
  { id: 'black', label: 'На чёрном фоне', test: (c) => !!c.black_bg },
  { id: '4k', label: '4K', test: (c) => !!c.has4k },
  { id: 'vert', label: 'Вертикальные', test: (c) => !!c.vert },
  { id: 'noai', label: 'Без нейросети', test: (c) => !c.ai },
];

export function filterCounts(clips) {
  return Object.fromEntries(FILTERS.map((f) => [f.id, clips.filter(f.test).length]));
}

export const chipClips = (clips, chip) => clips.filter((FILTERS.find((f) => f.id === chip) || FILTERS[0]).test);

// The query chip of the current query.
export const activeChip = (q) => QUERY_CHIPS.find((c) => c.q === q) || null;

// ---- recent queries ----

export const RECENT_MAX = 8;

// The list with `q` entered, newest first: entries compare without case; a query typed within
// 30 s of the newest entry that extends it takes its place.
export function recentWith(list, q, now, lastAt) {
  const low = q.toLowerCase();
  let out = [...list];
  if (out.length && now - lastAt < 30000 && low.startsWith(out[0].toLowerCase()) && low !== out[0].toLowerCase()) {
    out = out.slice(1);
  }
  out = out.filter((x) => x.toLowerCase() !== low);
  return [q, ...out].slice(0, RECENT_MAX);
}

// ---- texts ----

export const totalText = (n) => (n >= 500 ? `${n}+` : String(n || 0));

export const sourceLine = (got) => (got > 0 ? `Pixabay · скачано ${got}` : 'Pixabay · для роликов');

export const ROUTES = [
  { value: 'auto', label: 'Авто', hint: 'Напрямую с Pixabay, если он открывается у вас, иначе через Tarnwick' },
  { value: 'tarnwick', label: 'Через Tarnwick', hint: 'Если Pixabay у вас не открывается — медленнее' },
  { value: 'direct', label: 'Напрямую с Pixabay', hint: 'Быстрее; нужен VPN, если вы в России' },
];

export const routeHint = (route) => (ROUTES.find((r) => r.value === route) || ROUTES[0]).hint;

export function directNote(route, direct) {
  if (direct === true) return 'Pixabay у вас открывается напрямую';
  if (direct === false) {
    return route === 'direct' ? 'Pixabay напрямую не открывается — включите VPN или выберите «Авто»'
      : 'Pixabay напрямую не открывается — качаю через Tarnwick';
  }
  return '';
}

// The search's error to show, from the reply (or its failure: `failed`).
export function replyError(reply, failed) {
  if (failed) return 'Нет связи с Tarnwick — проверьте интернет';
  if (reply?.ok !== true) return (typeof reply?.err === 'string' && reply.err) || 'Стоки не отвечают — попробуйте позже';
  return null;
}

// The facts the viewer lists for a clip: [label, value, note].
export function clipFacts(clip, durText) {
  const rows = [['Длина', clip.dur > 0 ? durText(clip.dur) : '—']];
  rows.push(['Кадр', clip.w && clip.h ? `${clip.w}×${clip.h}` : '—']);
  if (clip.fps) rows.push(['Частота', `${Math.round(clip.fps * 100) / 100} к/с`]);
  rows.push(['Формат', 'MP4 · H.264']);
  rows.push(clip.black_bg ? ['Фон', 'Чёрный', 'режим Screen'] : ['Фон', 'Без прозрачности']);
  // Below 10 МБ with one decimal, written with a comma as Russian writes it.
  const mb = clip.size_mb ? `${String(clip.size_mb >= 10 ? Math.round(clip.size_mb) : Math.round(clip.size_mb * 10) / 10).replace('.', ',')} МБ` : '—';
  rows.push(clip.dl_h ? ['Вес', mb, `${clip.dl_h}p`] : ['Вес', mb]);
  rows.push(['Автор', clip.user || '—']);
  rows.push(['Откуда', 'Pixabay', 'бесплатно']);
  return rows;
}
