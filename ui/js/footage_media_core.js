// The footage media as the page reasons about them: which source a card and the viewer play, the
// frames of sprites, loop sheets and scrub sheets at a time, the texts of sizes, counts and the
// availability note, and the folder picker's names, search words, groups and exclusions. Pure
// code: no DOM, so node's test runner can load it.

import { STOP_WORDS, WORD_ENDINGS } from './footage_words.js';

const PLAY_EXT = ['mp4', 'm4v', 'webm', 'mov'];
const PLAY_CODEC = ['h264', 'vp8', 'vp9', 'av1'];
const PLAY_PIX = ['yuv420p', 'yuvj420p', 'yuva420p', ''];
export const PICTURE_EXT = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp']);
const GiB = 1073741824;
const MiB = 1048576;

const low = (s) => String(s || '').toLowerCase();

// ---- what plays ----

// The card's playable source: the original when the page can play it, else the view.
export function playableSource(it) {
  if (!it || it.still || it.src || !it.path) return null;
  if (!it.ready && !it.view) return null;
  const plays = it.play_original || (PLAY_EXT.includes(low(it.ext)) && PLAY_CODEC.includes(low(it.codec))
    && PLAY_PIX.includes(low(it.pix_fmt)));
  if (plays) return it.path;
  return it.view || null;
}

export function isAnimatable(it) {
  return !!it && !it.still && !!it.sprite && it.frames > 1 && !playableSource(it);
}

export function viewerSource(it) {
  if (!it || it.still) return null;
  return it.view || (it.play_original ? it.path : it.preview) || null;
}

// A picture the card shows as the file itself.
export function showsFile(it, available) {
  if (!it?.path || !PICTURE_EXT.has(low(it.ext))) return false;
  return !!it.still || ((available === false || !!it.err) && !it.poster);
}

// ---- frames ----

// Each card's own offset into a loop of n frames, so that cards move out of step.
export function cardOffset(id, n) {
  let s = 0;
  const t = String(id || '');
  for (let i = 0; i < t.length; i++) s = (s * 31 + t.charCodeAt(i)) >>> 0;
  return n > 0 ? s % n : 0;
}

export function gridCell(k, cols) {
  const c = Math.max(1, cols || 1);
  return { col: k % c, row: Math.floor(k / c) };
}

export function loopFrame(t, loop, id) {
  const n = loop.n || 0;
  if (n < 1) return 0;
  const fps = loop.fps || 10;
  return (Math.floor(t * fps) + cardOffset(id, n)) % n;
}

// A sprite's frame time (seconds) and cross-fade (ms).
export function spriteTiming(it) {
  const frames = Math.max(1, it.frames || 1);
  const d = it.dur > 0 ? it.dur : frames / 9;
  const a = Math.max(1 / 9, d / frames);
  return { a, fade: Math.round(Math.min(600, Math.max(100, a * 700))) };
}

export function spriteFrame(t, it) {
  const frames = Math.max(1, it.frames || 1);
  return (Math.floor(t / spriteTiming(it).a) + cardOffset(it.id, frames)) % frames;
}

export const hoverCell = (x, frames) => Math.min(frames - 1, Math.max(0, Math.floor(x * frames)));
export const seekTarget = (x, duration) => Math.max(0, Math.min(duration - 0.05, x * duration));

export function sheetFrame(t, duration, n) {
  if (!(duration > 0) || n < 1) return 0;
  return Math.min(n - 1, Math.max(0, Math.floor((t / duration) * n)));
}

// The strip under the viewer (and a list row): how many cells, and which sprite frame each shows.
export function stripCells(width, height, aspect, per = 12) {
  const minW = Math.max((0.6 * width) / per, height * (aspect > 0 ? aspect : 16 / 9), 1);
  const p = Math.max(1, Math.floor(width / minW));
  return { p, cellW: width / p };
}
export const stripFrame = (g, p, frames) => (p <= 1 ? 0 : Math.round((g / (p - 1)) * (frames - 1)));

export const scrubEstimate = (dur) => Math.min(12000, 1500 + (dur > 0 ? dur : 2) * 400);
export const scrubBarPct = (elapsed, estimate) => Math.min(92, (elapsed / estimate) * 100);

// ---- texts ----

export const ruNumber = (n) => Number(n || 0).toLocaleString('ru-RU');

export function cacheSizeText(bytes) {
  const b = Number(bytes) || 0;
  if (b >= GiB) return `${(b / GiB).toFixed(1).replace('.', ',')} ГБ`;
  if (b >= MiB) return `${Math.round(b / MiB)} МБ`;
  if (b > 0) return '< 1 МБ';
  return '0 МБ';
}

export const LIMITS = [2, 5, 10, 20];
export function limitButton(limit) {
  const g = limit ? Math.round(limit / GiB) : 5;
  let best = LIMITS[0];
  for (const v of LIMITS) if (Math.abs(v - g) < Math.abs(best - g)) best = v;
  return best;
}

// Russian number agreement: [one, few, many] by the last digits.
export function pluralRu(n, [one, few, many]) {
  const a = Math.abs(n) % 100;
  if (a >= 11 && a <= 19) return many;
  const d = a % 10;
  if (d === 1) return one;
  if (d >= 2 && d <= 4) return few;
  return many;
}

export const filesWord = (n) => pluralRu(n, ['файл', 'файла', 'файлов']);

// The line above the gallery while previews are made, or null.
export function progressText(state) {
  const p = state?.prep;
  if (state?.available !== true || !p || !(p.total > p.done)) return null;
  const done = ruNumber(p.done);
  const total = ruNumber(p.total);
  return state.all ? `Готовлю всю библиотеку · ${done} из ${total}` : `Готовлю превью · ${done} из ${total}`;
}

// The note shown while no preview can be made, by the engine's module state.
export function unavailableNote(mods) {
  const eng = (Array.isArray(mods?.mods) ? mods.mods : []).find((m) => m && m.id === 'engine');
  const st = eng?.status;
  if (st === 'load' || st === 'wait') {
    const n = eng.size > 0 ? Math.min(99, Math.floor((eng.done / eng.size) * 100)) : 0;
    return { text: `Превью делает движок Corvel — он скачивается: ${n}%. Превью появятся сами.`, button: true, key: `${st}:${n}` };
  }
  if (st === 'unpack') return { text: 'Движок Corvel ставится — превью появятся сами через минуту.', button: false, key: st };
  if (st === 'err') return { text: 'Движок Corvel не скачался, а превью делает он.', button: true, key: st };
  if (st === 'ok') return { text: 'Движок Corvel обновляется до версии с превью — это произойдёт само.', button: true, key: st };
  return { text: 'Превью делает движок Corvel — он ещё не скачан.', button: true, key: st || '' };
}
export const NOTE_TAIL = ' Файлы уже видны — их можно смотреть и переносить в DaVinci.';

// Parts joined by " · ", each its own text, so that each finds its English.
export function joinedParts(parts, el) {
  const out = [];
  parts.filter(Boolean).forEach((t, i) => {
    if (i) out.push(' · ');
    out.push(el(t));
  });
  return out;
}

export function durText(sec) {
  const s = Math.max(0, Math.round(Number(sec) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The facts the viewer lists of a library item: [label, value, note]; the folder is the user's own.
export function itemFacts(it) {
  const rows = [];
  if (!it.still && it.dur > 0) rows.push(['Длина', durText(it.dur)]);
  if (it.w && it.h) rows.push(['Кадр', `${it.w}×${it.h}`]);
  if (!it.still && it.fps > 0) rows.push(['Частота', `${Math.round(it.fps * 100) / 100} к/с`]);
  rows.push(['Формат', [String(it.ext || '').toUpperCase(), String(it.codec || '').toUpperCase()].filter(Boolean).join(' · ') || '—']);
  if (it.alpha) rows.push(['Фон', 'С прозрачностью']);
  else if (it.black_bg) rows.push(['Фон', 'Чёрный', 'режим Screen']);
  if (it.size) rows.push(['Вес', cacheSizeText(it.size)]);
  return rows;
}

// The viewer's time: where the player is and how long the clip is.
export const timeText = (at, dur) => `${durText(Math.floor(Math.max(0, at) || 0))} / ${durText(dur)}`;

// ---- the folder picker ----

// A path in the picker's comparison form: one separator for runs of them, none at the end.
export function normPath(p) {
  return String(p || '').replace(/[\\/]+/g, '/').replace(/(.)\/$/, '$1');
}

// The name a card shows: no trailing time stamp, spaces for underscores, the first letter upper.
export function peekDisplayName(name, path) {
  const n = String(name || '');
  let s = n.replace(/-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-utc$/i, '').replace(/_/g, ' ').replace(/\s+/g, ' ').trim();
  if (s) return s[0].toLocaleUpperCase('ru') + s.slice(1);
  if (n) return n;
  return String(path || '').split(/[\\/]/).filter(Boolean).pop() || '';
}

export const foldText = (s) => String(s || '').toLowerCase().replace(/ё/g, String.fromCharCode(0x435));

export function searchWords(q) {
  return foldText(q).split(/[\s,.;]+/).filter((w) => w && !STOP_WORDS.has(w)).map((w) => {
    if ([...w].length <= 3) return w;
    const e = WORD_ENDINGS.find((x) => w.endsWith(x));
    return e ? w.slice(0, -e.length) : w;
  });
}

export function cardText(c) {
  return foldText([c.display, c.name, String(c.dir || '').replace(/_/g, ' '), c.ext].join(' '));
}
export const cardMatches = (c, words) => words.every((w) => cardText(c).includes(w));

// A footage item by the picker's word rules, over the same fields: its shown name, its name, its
// folder below the source and its extension; and the source folder's own name, which a library
// item has as well (the picker's files all lie in the one folder it shows).
export function itemMatches(it, words) {
  if (!words.length) return true;
  const source = it.source && it.source !== 'inbox' ? String(it.source).split(/[\\/]/).filter(Boolean).pop() || '' : '';
  const dir = [source, it.dir].filter(Boolean).join(' ');
  return cardMatches({ display: peekDisplayName(it.name, it.path), name: it.name, dir, ext: it.ext }, words);
}

const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });

// The picker's cards from a peek reply: display name, dir under the folder, picture or video.
export function peekCards(list, folder) {
  const base = normPath(folder);
  const cards = [];
  for (const e of Array.isArray(list) ? list : []) {
    if (!e || !e.path) continue;
    const p = normPath(e.path);
    let dir = e.dir || '';
    if (p.startsWith(`${base}/`)) {
      const rel = p.slice(base.length + 1);
      dir = rel.includes('/') ? rel.slice(0, rel.lastIndexOf('/')) : '';
    }
    const ext = low(e.ext);
    cards.push({ ...e, dir, ext, display: peekDisplayName(e.name, e.path),
      picture: !!e.still || ['png', 'jpg', 'jpeg', 'webp', 'gif', 'tif', 'tiff'].includes(ext) });
  }
  cards.sort((a, b) => collator.compare(a.dir, b.dir) || collator.compare(a.display, b.display));
  return cards;
}

export function groupsOf(cards) {
  const out = [];
  for (const c of cards) {
    if (!out.length || out[out.length - 1].dir !== c.dir) out.push({ dir: c.dir, cards: [] });
    out[out.length - 1].cards.push(c);
  }
  return out;
}

// Whether the file or a folder between it and the peeked folder is in the exclusions.
export function isExcluded(card, folder, excluded) {
  const base = normPath(folder);
  const keys = new Set(excluded.map(normPath));
  if (keys.has(normPath(card.path))) return true;
  const parts = card.dir ? card.dir.split('/') : [];
  for (let i = 1; i <= parts.length; i++) if (keys.has(`${base}/${parts.slice(0, i).join('/')}`)) return true;
  return false;
}

// The exclusions that match no listed file or folder: kept as they are.
export function unmatchedExclusions(cards, folder, excluded) {
  const base = normPath(folder);
  const known = new Set();
  for (const c of cards) {
    known.add(normPath(c.path));
    const parts = c.dir ? c.dir.split('/') : [];
    for (let i = 1; i <= parts.length; i++) known.add(`${base}/${parts.slice(0, i).join('/')}`);
  }
  return excluded.filter((e) => !known.has(normPath(e)));
}

// The exclusion list a choice stands for: the kept ones, then for each unchosen file the highest
// folder under the peeked one that holds no chosen file, or the file itself.
export function exclusionsOf(cards, chosen, folder, kept = []) {
  const base = normPath(folder);
  const withChosen = new Set();
  for (const c of cards) {
    if (!chosen.has(c.path)) continue;
    const parts = c.dir ? c.dir.split('/') : [];
    for (let i = 1; i <= parts.length; i++) withChosen.add(parts.slice(0, i).join('/'));
  }
  const out = [...kept];
  const seen = new Set(out.map(normPath));
  const put = (p) => { if (!seen.has(normPath(p))) { seen.add(normPath(p)); out.push(p); } };
  for (const c of cards) {
    if (chosen.has(c.path)) continue;
    const parts = c.dir ? c.dir.split('/') : [];
    let folderOut = null;
    for (let i = 1; i <= parts.length; i++) {
      const rel = parts.slice(0, i).join('/');
      if (!withChosen.has(rel)) { folderOut = rel; break; }
    }
    put(folderOut ? `${base}/${folderOut}` : c.path);
  }
  return out;
}

export function peekSizeText(bytes) {
  const mb = (Number(bytes) || 0) / MiB;
  if (mb >= 1024) return `${(mb / 1024).toFixed(1).replace('.', ',')} ГБ`;
  if (mb >= 10) return `${Math.round(mb)} МБ`;
  return `${mb.toFixed(1).replace('.', ',')} МБ`;
}
