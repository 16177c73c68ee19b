// The quick window: search field, section tabs, scope list and results. It holds no library of
// its own: the main page answers its requests through page events.
import { call, invoke, emit, listen, win, assetUrl } from './host.js';
import { buildTranslator, format } from './i18n_core.js';
import QUICK_EN from './quick_i18n.js';
import { clampSize, trackWord, waveLayout, levelsFromPeaks, levelsFromSamples, barHeights, formatDur, gridStep } from './quick_core.js';
import { dragSequence } from './drag.js';
import { loopVideo } from './dom.js';
import { markTwins } from './sounds_core.js';
import { hoverCell, seekTarget } from './footage_media_core.js';

// A new element with its class and, when given, its text (always as text, never as markup).
function make(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

const tr = buildTranslator(QUICK_EN);
const $ = (id) => document.getElementById(id);
const SECS = ['sfx', 'music', 'footage'];
const PLACEHOLDERS = { sfx: 'Поиск по звукам', music: 'Поиск по музыке', footage: 'Поиск по футажам' };
const GROUPS = { fav: 'Избранное', recent: 'Недавние', top: 'Популярные', used: 'Вы брали', inbox: 'Недавние', all: 'Все футажи' };

const read = (k, d) => { try { const v = localStorage.getItem(k); return v == null ? d : v; } catch { return d; } };
const write = (k, v) => { try { if (v == null) localStorage.removeItem(k); else localStorage.setItem(k, v); } catch { /* storage off */ } };

const st = {
  explicit: SECS.includes(read('tw_quick_sec', '')) ? read('tw_quick_sec', '') : null,
  section: 'sfx',
  scopes: (() => { try { return JSON.parse(read('tw_quick_scope', '{}')) || {}; } catch { return {}; } })(),
  lang: read('app_lang', 'ru') === 'en' ? 'en' : 'ru',
  id: 0,
  answered: 0,
  q: '',
  total: 0,
  lib: 0,
  sem: false,
  scanning: false,
  vol: 0.5,
  items: [],
  sel: -1,
  playing: -1,
  dragging: false,
  scopeList: [],
  scopeOpen: false,
  scopeSel: 0,
  scopeTotal: null, // "Везде": what the query finds in every scope
};
st.section = st.explicit || 'sfx';

function T(text) {
  return st.lang === 'en' ? (tr.translate(text) ?? text) : text;
}

function usage(event, payload = null) {
  call('log_usage', { event, payload: payload == null ? null : String(payload).slice(0, 255) });
}
let lastTouch = 0;
function touch() {
  if (Date.now() - lastTouch < 15000) return;
  lastTouch = Date.now();
  call('usage_touch');
}

// ---- static texts ----

function paintStatic() {
  document.documentElement.lang = st.lang;
  $('qIn').placeholder = T(PLACEHOLDERS[st.section]);
  $('qExp').title = T('Открыть всё окно Corvel');
  $('qExp').setAttribute('aria-label', T('Открыть всё окно Corvel'));
  document.querySelectorAll('#qSec [data-sec]').forEach((b) => b.classList.toggle('active', b.dataset.sec === st.section));
  const sc = st.scopes[st.section];
  $('qScopeName').textContent = sc ? (sc.k === 'fav' ? T('Избранное') : sc.k === 'inbox' ? T('Недавние') : sc.name) : T('Везде');
}

function setLang(l) {
  const next = l === 'en' ? 'en' : 'ru';
  if (next === st.lang) return;
  st.lang = next;
  paintStatic();
  render();
}

// ---- requests ----

let typeTimer = null;
let usageTimer = null;
let loadingTimer = null;

function request(open = false) {
  const id = ++st.id;
  emit('quick-query', { id, q: $('qIn').value.trim(), section: st.explicit, scopes: st.scopes, open });
  if (st.scopeOpen) askScopes();
  clearTimeout(loadingTimer);
  loadingTimer = setTimeout(() => {
    if (st.answered < id && !st.items.length) showEmpty(T('Corvel ещё загружается…'));
  }, 1500);
}

function onType() {
  clearTimeout(typeTimer);
  typeTimer = setTimeout(() => request(false), 60);
  clearTimeout(usageTimer);
  usageTimer = setTimeout(() => {
    const q = $('qIn').value.trim();
    if (q.length >= 3) usage('quick_search', q.slice(0, 100));
  }, 1500);
}

function onResults(r) {
  if (!r || r.id !== st.id) return;
  if (r.append) {
    const have = new Set(st.items.map((i) => i.key));
    const add = (r.items || []).filter((i) => !have.has(i.key));
    if (Number.isFinite(r.lib)) st.lib = r.lib;
    if (!add.length && st.items.length) return;
    st.items.push(...add);
    st.sem = false;
    render();
    return;
  }
  st.answered = r.id;
  st.q = r.q || '';
  st.total = r.total || 0;
  st.sem = !!r.sem;
  st.scanning = !!r.scanning;
  st.lib = r.lib || 0;
  if (Number.isFinite(r.vol)) st.vol = r.vol;
  if (SECS.includes(r.section)) st.section = r.section;
  if (r.scope !== undefined) {
    if (r.scope && r.scope.k !== 'all') st.scopes[st.section] = r.scope;
  }
  if (r.lang && r.lang !== st.lang) setLang(r.lang);
  stop();
  st.items = Array.isArray(r.items) ? r.items : [];
  st.sel = st.items.length ? 0 : -1;
  paintStatic();
  dropHover();
  render();
  // A new answer is a new list: it shows from its top, its selection in view.
  $('qList').scrollTop = 0;
  markSel(true);
}

// ---- empty notes ----

function showEmpty(text, button = null) {
  $('qList').replaceChildren();
  $('qEmpty').hidden = false;
  $('qEmptyText').textContent = text;
  const b = $('qEmptyBtn');
  b.hidden = !button;
  if (button) {
    b.textContent = button.label;
    b.onclick = button.run;
  }
}

const expand = () => { stop(); call('quick_expand'); };

function emptyNote() {
  const scope = st.scopes[st.section];
  const open = { label: T('Открыть Corvel'), run: expand };
  if (st.q) {
    if (st.lib > 0) {
      const n = `${st.lib} ${trackWord(st.lib, st.lang)}`;
      return showEmpty(format(T('В Библиотеке Tarnwick есть {0} — откройте Corvel, чтобы послушать и взять'), n), open);
    }
    if (st.sem) return showEmpty(T('Ищу по смыслу…'));
    return showEmpty(T('Ничего не нашлось'), scope ? { label: T('Искать везде'), run: () => chooseScope(null) } : null);
  }
  if (scope) {
    const text = { fav: 'В «Избранном» пока пусто', coll: 'В этой подборке пока пусто', dir: 'В этой папке пусто' }[scope.k] || 'Здесь пока пусто';
    return showEmpty(T(text));
  }
  if (st.section === 'footage') {
    if (st.scanning) return showEmpty(T('Ищу футажи в папках…'));
    return showEmpty(T('Футажей пока нет — подключите папку в Corvel'), {
      label: T('Открыть Corvel'), run: () => { emit('quick-goto', { section: 'footage' }); expand(); },
    });
  }
  const music = st.section === 'music';
  if (st.total > 0) return showEmpty(T(music ? 'Здесь появятся треки, которые вы уже брали' : 'Здесь появятся звуки, которые вы уже брали'));
  return showEmpty(T(music ? 'Треков пока нет — подключите папку в Corvel' : 'Звуков пока нет — подключите папку в Corvel'), open);
}

// ---- rows ----

const waves = new Map(); // key → levels (at most 400; the oldest goes first)
function remember(key, levels) {
  waves.delete(key);
  waves.set(key, levels);
  while (waves.size > 400) waves.delete(waves.keys().next().value);
}

function levelsOf(item) {
  return waves.get(item.key) || levelsFromPeaks(item.pk) || null;
}

function drawBars(box, item, progress = -1) {
  const { area, bars } = waveLayout(window.innerWidth);
  box.style.width = `${area}px`;
  const h = barHeights(levelsOf(item), bars);
  const lit = progress < 0 ? -1 : Math.floor(progress * bars);
  box.replaceChildren(...h.map((px, i) => {
    const b = document.createElement('i');
    b.style.height = `${px}px`;
    if (i < lit) b.className = 'lit';
    return b;
  }));
}

function heart(item) {
  const b = make('button', `q-heart${item.fav ? ' on' : ''}`, item.fav ? '♥' : '♡');
  b.dataset.heart = '1';
  return b;
}

// The extension of a file's name, without its dot ("" for none or a name that starts with it).
function extOf(path) {
  const file = String(path || '').split(/[\\/]/).pop();
  const dot = file.lastIndexOf('.');
  return dot > 0 ? file.slice(dot + 1) : '';
}

// `ext`: the file's extension, shown when another row would read the same.
function soundRow(item, i, ext = '') {
  const row = make('div', 'q-row');
  row.dataset.i = String(i);
  const text = make('div', 'q-text');
  const name = make('div', 'q-name', item.name || '');
  const sub = make('div', 'q-subline', [item.used && st.q ? T('Вы брали') : '', ext.toUpperCase(), item.sub || ''].filter(Boolean).join(' · '));
  text.append(name, sub);
  const wave = make('div', 'q-wave');
  drawBars(wave, item);
  const dur = make('div', 'q-dur', formatDur(item.dur));
  row.append(text, wave, dur, heart(item));
  return row;
}

function footageTile(item, i) {
  const tile = make('div', 'q-tile');
  tile.dataset.i = String(i);
  tile.dataset.key = item.key;
  const pic = make('div', 'q-pic');
  const src = item.thumb || item.pic;
  if (src) {
    const img = document.createElement('img');
    img.src = /^(data:|https?:)/.test(src) ? src : assetUrl(src);
    img.alt = '';
    pic.append(img);
  } else {
    pic.textContent = String(item.ext || '').toUpperCase();
  }
  const bar = make('div', 'q-progress');
  pic.append(bar);
  const name = make('div', 'q-name', item.name || '');
  const meta = make('div', 'q-subline');
  // A picture (its length 0) shows its extension.
  meta.textContent = [item.used ? T('Вы брали') : '', !item.still && item.dur > 0 ? formatDur(item.dur) : String(item.ext || '').toUpperCase(),
    item.res || '', item.alpha ? T('прозрачный') : ''].filter(Boolean).join(' · ');
  tile.append(pic, name, heart(item), meta);
  return tile;
}

function render() {
  const list = $('qList');
  if (!st.items.length) { emptyNote(); return; }
  $('qEmpty').hidden = true;
  const footage = st.section === 'footage' || st.items.some((i) => i.ft);
  list.classList.toggle('q-grid', footage);
  const out = [];
  let grp = null;
  const twins = footage ? [] : markTwins(st.items.map((it) => ({ shown: it.name, sub: it.sub, ext: extOf(it.path) })));
  st.items.forEach((item, i) => {
    if (item.grp && item.grp !== grp) {
      grp = item.grp;
      const h = make('div', 'q-group', T(GROUPS[grp] || ''));
      out.push(h);
    }
    out.push(footage ? footageTile(item, i) : soundRow(item, i, twins[i].twin ? twins[i].ext : ''));
  });
  // A redraw (a poster that arrived, another language) leaves the list where the user scrolled
  // it; the videos of the tiles go over to their new tiles.
  const top = list.scrollTop;
  list.replaceChildren(...out);
  list.scrollTop = top;
  if (footage) keepVideos();
  markSel();
  watchTiles(footage);
  if (!footage) queueDecodes();
}

// Footage tiles without a picture ask the main page for it as they come into view (120 px
// around the list): each id once in the window's life, those of 120 ms together.
const wanted = new Set();
let tileWatch = null;
let wantBatch = [];
let wantTimer = null;
const lacksPicture = (item) => !!item?.ft && !item.thumb && !item.pic && !item.err && !wanted.has(item.key);

function tileSeen(entries) {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    tileWatch.unobserve(e.target);
    const item = st.items[Number(e.target.dataset.i)];
    if (!lacksPicture(item)) continue;
    wanted.add(item.key);
    wantBatch.push(item.key);
    clearTimeout(wantTimer);
    wantTimer = setTimeout(() => {
      const ids = wantBatch;
      wantBatch = [];
      if (ids.length) emit('quick-footage-want', { ids });
    }, 120);
  }
}

function watchTiles(footage) {
  tileWatch?.disconnect();
  tileWatch = null;
  if (!footage) return;
  tileWatch = new IntersectionObserver(tileSeen, { root: $('qList'), rootMargin: '120px 0px' });
  for (const tile of $('qList').querySelectorAll('.q-tile')) if (lacksPicture(st.items[Number(tile.dataset.i)])) tileWatch.observe(tile);
}

function rowEl(i) {
  return $('qList').querySelector(`[data-i="${i}"]`);
}

// Marks the selected row; `scroll` (the selection moved) brings it into view.
function markSel(scroll = false) {
  $('qList').querySelectorAll('.sel').forEach((r) => r.classList.remove('sel'));
  const el = rowEl(st.sel);
  if (!el) return;
  el.classList.add('sel');
  if (scroll) el.scrollIntoView?.({ block: 'nearest' });
}

// ---- waveforms of local files: decoded for rows near the visible part, two at a time ----

let decoding = 0;
const decodeQueue = [];
const tried = new Set();
function queueDecodes() {
  const list = $('qList');
  const box = list.getBoundingClientRect();
  list.querySelectorAll('.q-row').forEach((row) => {
    const item = st.items[Number(row.dataset.i)];
    if (!item || levelsOf(item) || item.cloud || !item.path || tried.has(item.key)) return;
    const r = row.getBoundingClientRect();
    if (r.bottom < box.top - 120 || r.top > box.bottom + 120) return;
    tried.add(item.key);
    decodeQueue.push(item);
  });
  pump();
}

function pump() {
  while (decoding < 2 && decodeQueue.length) {
    const item = decodeQueue.shift();
    decoding++;
    decode(item).finally(() => { decoding--; pump(); });
  }
}

let actx = null;
async function decode(item) {
  try {
    const res = await fetch(assetUrl(item.path));
    if (!res.ok) return;
    actx ??= new (window.AudioContext || window.webkitAudioContext)();
    const buf = await actx.decodeAudioData(await res.arrayBuffer());
    remember(item.key, levelsFromSamples(buf.getChannelData(0)));
    if (!Number.isFinite(item.dur)) item.dur = buf.duration;
    const i = st.items.indexOf(item);
    const row = rowEl(i);
    if (row) {
      drawBars(row.querySelector('.q-wave'), item);
      row.querySelector('.q-dur').textContent = formatDur(item.dur);
    }
  } catch { /* flat bars and --:-- stay */ }
}

// ---- listening ----

const audio = new Audio();
let video = null;
audio.addEventListener('ended', () => stop());
audio.addEventListener('timeupdate', () => {
  const row = rowEl(st.playing);
  const item = st.items[st.playing];
  if (row && item && audio.duration) drawBars(row.querySelector('.q-wave'), item, audio.currentTime / audio.duration);
});

const downloads = new Map(); // key → promise of the local path
function download(item) {
  if (!item.cloud) return Promise.resolve(item.path);
  if (!downloads.has(item.key)) {
    const p = invoke('cloud_lib_download', { file: item.cloud.file, kind: item.cloud.kind }).then((path) => {
      item.path = path;
      delete item.cloud;
      return path;
    }, (e) => { downloads.delete(item.key); throw e; });
    downloads.set(item.key, p);
  }
  return downloads.get(item.key);
}

function stop() {
  if (st.playing < 0) return;
  const row = rowEl(st.playing);
  const item = st.items[st.playing];
  st.playing = -1;
  audio.pause();
  if (video) { video.pause(); video.remove(); video = null; }
  if (row) row.classList.remove('playing');
  if (row && item && !item.ft) drawBars(row.querySelector('.q-wave'), item);
}

function play(i) {
  const item = st.items[i];
  if (!item) return;
  if (st.playing === i) return stop();
  stop();
  st.playing = i;
  const row = rowEl(i);
  if (row) row.classList.add('playing');
  if (item.ft) {
    if (!item.vsrc) { if (!item.err) emit('quick-footage-view', { id: item.key }); return; }
    if (hov.key === item.key) dropHoverVideo();
    video = document.createElement('video');
    video.className = 'q-play';
    video.dataset.key = item.key;
    video.muted = true;
    loopVideo(video);
    video.src = mediaUrl(item.vsrc);
    row?.querySelector('.q-pic')?.append(video);
    video.play().catch(() => {});
    return;
  }
  audio.src = item.cloud ? item.cloud.url : assetUrl(item.path);
  audio.volume = Math.max(0, Math.min(1, st.vol));
  audio.play().catch(() => {});
}

// ---- pressing a row: favourite, or the drag sequence ----

function onListDown(e) {
  if (e.button !== 0) return;
  const el = e.target.closest('[data-i]');
  if (!el) return;
  const i = Number(el.dataset.i);
  const item = st.items[i];
  if (!item) return;
  if (e.target.closest('[data-heart]')) {
    item.fav = !item.fav;
    emit('quick-fav', { key: item.key, section: st.section, on: item.fav });
    usage(item.fav ? 'quick_fav' : 'quick_unfav');
    render();
    return;
  }
  e.preventDefault();
  st.sel = i;
  markSel();
  dragSequence(e, {
    path: download(item).catch(() => null),
    onDragStart: () => { st.dragging = true; stop(); },
    onFail: () => { st.dragging = false; },
    onClick: () => play(i),
  });
  dragItem = item;
}

let dragItem = null;
function onDragDone(p) {
  if (!st.dragging) return;
  st.dragging = false;
  const item = dragItem;
  dragItem = null;
  if (p && p.dropped && item) {
    if (item.ft) {
      usage('quick_drag', 'footage');
      usage('footage_drag', 'quick');
      emit('quick-footage-used', { id: item.key });
    } else {
      usage('quick_drag', st.section);
      call('log_sfx_event', { filename: item.key || item.name, eventType: 'drag', legacy: item.name });
    }
  }
  call('quick_hide');
}

// Pointing at a server-library row starts its download; moving over a tile's picture scrubs it.
function onListMove(e) {
  const el = e.target.closest('[data-i]');
  const item = el && st.items[Number(el.dataset.i)];
  if (!item) { leaveTile(); return; }
  if (item.cloud && !downloads.has(item.key)) download(item).catch(() => {});
  const pic = e.target.closest('.q-pic');
  if (!pic || e.buttons || !item.ft) { leaveTile(); return; }
  const r = pic.getBoundingClientRect();
  const x = Math.max(0, Math.min(1, (e.clientX - r.left) / Math.max(1, r.width)));
  if (hov.key !== item.key) {
    leaveTile();
    hov.key = item.key;
    // 150 ms on the same tile, however the pointer moves on it, bring its hover video.
    hov.timer = setTimeout(() => { hov.due = true; hoverMedia(); }, 150);
  }
  hov.x = x;
  showHover();
}

const mediaUrl = (p) => (/^(https?:|data:|blob:)/.test(String(p)) ? p : assetUrl(p));

// The tile under the pointer: its key, the pointer's fraction of its picture, whether its 150 ms
// have passed, whether a view was asked for it, its hover video and where that is to stand.
const hov = { key: null, x: 0, due: false, asked: false, video: null, want: 0, timer: 0 };

const tileOf = (key) => (key == null ? null : [...$('qList').querySelectorAll('.q-tile')].find((t) => t.dataset.key === key) || null);
const itemOf = (key) => st.items.find((it) => it.key === key) || null;

// The tile's own playing video, when it has one.
const playVideo = (key) => (video && video.dataset.key === key ? video : null);
const hoverShows = () => !!hov.video && hov.video.readyState >= 2 && !hov.video.classList.contains('q-wait');

// The pointer's place on the hovered tile: the progress bar, the sprite's cell (while no video of
// the tile shows) and the hover video's time.
function showHover() {
  const tile = tileOf(hov.key);
  const item = itemOf(hov.key);
  if (!tile || !item) return;
  const pic = tile.querySelector('.q-pic');
  pic.querySelector('.q-progress').style.width = `${hov.x * 100}%`;
  const frames = Math.floor(Number(item.frames) || 0);
  let cell = pic.querySelector('.q-sprite');
  if (item.sprite && frames > 1 && !playVideo(item.key) && !hoverShows()) {
    if (!cell) {
      cell = make('div', 'q-sprite');
      cell.style.backgroundImage = `url("${mediaUrl(item.sprite)}")`;
      pic.querySelector('.q-progress').before(cell);
    }
    // The sprite is one row of cells of the clip's shape; its cell fills the picture as the
    // poster does (cropped in the middle).
    const k = hoverCell(hov.x, frames);
    const bw = pic.clientWidth || 1;
    const bh = pic.clientHeight || 1;
    const shape = item.w > 0 && item.h > 0 ? item.w / item.h : bw / bh;
    const cw = shape >= bw / bh ? bh * shape : bw;
    const ch = shape >= bw / bh ? bh : bw / shape;
    cell.dataset.cell = String(k);
    cell.style.backgroundSize = `${cw * frames}px ${ch}px`;
    cell.style.backgroundPosition = `${-(k * cw + (cw - bw) / 2)}px ${-(ch - bh) / 2}px`;
  } else {
    cell?.remove();
  }
  seekHover();
}

// After the 150 ms: a hover video from the tile's video, or a view asked for when it has none.
function hoverMedia() {
  const item = itemOf(hov.key);
  const tile = tileOf(hov.key);
  if (!hov.due || !item || !tile || hov.video || playVideo(item.key)) return;
  if (!item.vsrc) {
    if (!item.err && !hov.asked) {
      hov.asked = true;
      emit('quick-footage-view', { id: item.key });
    }
    return;
  }
  const v = document.createElement('video');
  // Unseen (but laid out, so that every player loads and seeks it) until it has the frame under
  // the pointer.
  v.className = 'q-hover q-wait';
  v.dataset.key = item.key;
  v.muted = true;
  v.preload = 'auto';
  v.addEventListener('loadedmetadata', () => seekHover());
  v.addEventListener('seeked', () => {
    if (hov.video !== v) return;
    if (Math.abs(v.currentTime - hov.want) > 0.04) { v.currentTime = hov.want; return; }
    if (v.classList.contains('q-wait')) { v.classList.remove('q-wait'); showHover(); }
  });
  v.src = mediaUrl(item.vsrc);
  hov.video = v;
  tile.querySelector('.q-progress').before(v);
}

function seekHover() {
  const v = hov.video;
  if (!v || !(v.duration > 0)) return;
  v.pause();
  hov.want = seekTarget(hov.x, v.duration);
  if (Math.abs(v.currentTime - hov.want) > 0.001 || v.classList.contains('q-wait')) v.currentTime = hov.want;
}

function dropHoverVideo() {
  const v = hov.video;
  hov.video = null;
  if (!v) return;
  v.pause();
  v.removeAttribute('src');
  v.load(); // lets the decoder go
  v.remove();
}

// The pointer left the tile: its picture shows again.
function leaveTile() {
  if (hov.key == null) return;
  const pic = tileOf(hov.key)?.querySelector('.q-pic');
  if (pic) {
    pic.querySelector('.q-progress').style.width = '0';
    pic.querySelector('.q-sprite')?.remove();
  }
  dropHover();
}

function dropHover() {
  clearTimeout(hov.timer);
  dropHoverVideo();
  Object.assign(hov, { key: null, x: 0, due: false, asked: false, want: 0, timer: 0 });
}

// After a redraw the playing video and the hover video stand in their tiles' new pictures while
// their sources stay; a hovered tile whose video just came gets its hover video.
function keepVideos() {
  for (const [v, drop] of [[video, () => stop()], [hov.video, dropHoverVideo]]) {
    if (!v) continue;
    const item = itemOf(v.dataset.key);
    const pic = tileOf(v.dataset.key)?.querySelector('.q-pic');
    if (!item || !pic || !item.vsrc || mediaUrl(item.vsrc) !== v.getAttribute('src')) { drop(); continue; }
    pic.querySelector('.q-progress').before(v);
    if (v === video) pic.closest('.q-tile').classList.add('playing');
  }
  if (hov.key != null) {
    if (!tileOf(hov.key)) { dropHover(); return; }
    showHover();
    hoverMedia();
  }
}

// ---- scopes ----

function scopeWord(k) {
  return { all: 'all', fav: 'fav', coll: 'collection', dir: 'source', inbox: 'recent' }[k] || 'all';
}

function chooseScope(s) {
  if (!s || s.k === 'all') delete st.scopes[st.section];
  else st.scopes[st.section] = { k: s.k, id: s.id || '', name: s.name || '' };
  write('tw_quick_scope', JSON.stringify(st.scopes));
  usage('quick_folder', `${scopeWord(s ? s.k : 'all')}:${st.section}`);
  closeScopes();
  paintStatic();
  request(false);
  $('qIn').focus();
}

// The scope list's counts are of what the query in the field finds.
function askScopes() {
  emit('quick-scopes', { section: st.section, q: $('qIn').value.trim() });
}

function scopeEntries() {
  const out = [{ k: 'all', id: '', name: T('Везде'), n: st.scopeTotal ?? st.total, lvl: 0 }];
  const list = st.scopeList;
  const fav = list.find((s) => s.k === 'fav');
  out.push({ ...(fav || { k: 'fav', id: '', n: 0 }), name: T('Избранное') });
  out.push({ k: 'inbox', id: '', name: T('Недавние'), title: T('Свежее с компьютера: скриншоты, загрузки, скопированное'), lvl: 0,
    n: list.find((x) => x.k === 'inbox')?.n });
  const colls = list.filter((s) => s.k === 'coll');
  if (colls.length) out.push({ head: T('Подборки') }, ...colls);
  const dirs = list.filter((s) => s.k === 'dir');
  if (dirs.length) out.push({ head: T('Папки') }, ...dirs.map((d) => (d.name === 'Библиотека Tarnwick' ? { ...d, name: T(d.name) } : d)));
  return out;
}

function drawScopes() {
  const dd = $('qDd');
  const entries = scopeEntries();
  let idx = 0;
  dd.replaceChildren(...entries.map((s) => {
    if (s.head) {
      const h = make('div', 'q-dd-head', s.head);
      return h;
    }
    const b = make('button', `q-dd-item lvl${s.lvl || 0}`);
    b.dataset.idx = String(idx++);
    if (s.title) b.title = s.title;
    const name = document.createElement('span');
    name.textContent = s.name;
    const n = make('span', 'q-dd-n', Number.isFinite(s.n) ? String(s.n) : '');
    b.append(name, n);
    b.addEventListener('click', () => chooseScope(s));
    return b;
  }));
  dd.querySelectorAll('.q-dd-item').forEach((b, i) => b.classList.toggle('sel', i === st.scopeSel));
}

function openScopes() {
  st.scopeOpen = true;
  st.scopeSel = 0;
  $('qDd').hidden = false;
  drawScopes();
  askScopes();
}

function closeScopes() {
  st.scopeOpen = false;
  $('qDd').hidden = true;
}

// ---- sections ----

function setSection(sec) {
  if (!SECS.includes(sec)) return;
  st.explicit = sec;
  st.section = sec;
  write('tw_quick_sec', sec);
  stop();
  st.items = [];
  paintStatic();
  usage('quick_section', sec);
  request(true);
}

// ---- keys ----

function tilesGeometry() {
  return st.items.map((_, i) => {
    const r = rowEl(i)?.getBoundingClientRect();
    return r ? { x: r.left + r.width / 2, y: Math.round(r.top) } : { x: 0, y: 0 };
  });
}

function onKey(e) {
  if (st.scopeOpen) {
    const n = $('qDd').querySelectorAll('.q-dd-item').length;
    if (e.key === 'Escape') { e.preventDefault(); closeScopes(); return; }
    if (e.key === 'ArrowDown') { e.preventDefault(); st.scopeSel = Math.min(n - 1, st.scopeSel + 1); drawScopes(); return; }
    if (e.key === 'ArrowUp') { e.preventDefault(); st.scopeSel = Math.max(0, st.scopeSel - 1); drawScopes(); return; }
    if (e.key === 'Enter') { e.preventDefault(); $('qDd').querySelectorAll('.q-dd-item')[st.scopeSel]?.click(); return; }
    return;
  }
  if (e.key === 'Tab') {
    e.preventDefault();
    const i = SECS.indexOf(st.section);
    setSection(SECS[(i + (e.shiftKey ? SECS.length - 1 : 1)) % SECS.length]);
    return;
  }
  if (e.key === 'Escape') { e.preventDefault(); stop(); call('quick_hide'); return; }
  const grid = $('qList').classList.contains('q-grid');
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    const dir = e.key === 'ArrowDown' ? 1 : -1;
    if (grid) st.sel = gridStep(tilesGeometry(), st.sel, dir);
    else st.sel = Math.max(0, Math.min(st.items.length - 1, st.sel + dir));
    markSel(true);
    return;
  }
  if (grid && (e.key === 'ArrowLeft' || e.key === 'ArrowRight') && document.activeElement !== $('qIn')) {
    e.preventDefault();
    st.sel = Math.max(0, Math.min(st.items.length - 1, st.sel + (e.key === 'ArrowRight' ? 1 : -1)));
    markSel(true);
    return;
  }
  if (e.key === 'Enter' && st.sel >= 0) { e.preventDefault(); play(st.sel); }
}

// ---- size ----

function applyStoredSize() {
  let s = {};
  try { s = JSON.parse(read('tw_quick_size', '{}')) || {}; } catch { s = {}; }
  if (s.w == null && s.h == null) return;
  const { w, h } = clampSize(s.w, s.h);
  win.setSize(w, h);
}

function wireResize() {
  document.querySelectorAll('[data-rz]').forEach((hd) => {
    hd.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      hd.setPointerCapture(e.pointerId);
      const kind = hd.dataset.rz;
      const x0 = e.screenX; const y0 = e.screenY;
      const w0 = window.innerWidth; const h0 = window.innerHeight;
      let want = { w: w0, h: h0 };
      let frame = 0;
      const move = (ev) => {
        want = clampSize(kind === 'b' ? w0 : w0 + ev.screenX - x0, kind === 'r' ? h0 : h0 + ev.screenY - y0);
        if (frame) return;
        frame = requestAnimationFrame(() => { frame = 0; win.setSize(want.w, want.h); });
      };
      const up = () => {
        hd.removeEventListener('pointermove', move);
        hd.removeEventListener('pointerup', up);
        write('tw_quick_size', JSON.stringify(want));
        usage('quick_resize', `${want.w}x${want.h}`);
      };
      hd.addEventListener('pointermove', move);
      hd.addEventListener('pointerup', up);
    });
  });
}

// ---- opening and hiding ----

function onOpen() {
  usage('quick_open');
  st.dragging = false;
  dropHover();
  closeScopes();
  $('qIn').value = '';
  const q = $('q');
  q.classList.remove('in');
  void q.offsetWidth;
  q.classList.add('in');
  window.focus();
  $('qIn').focus();
  setTimeout(() => { window.focus(); $('qIn').focus(); }, 50);
  request(true);
}

function onBlur() {
  setTimeout(async () => {
    if (st.dragging || !$('q').classList.contains('in')) return;
    const front = await call('quick_is_front', {}, true);
    if (front === false) { stop(); call('quick_hide'); }
  }, 120);
}

function start() {
  paintStatic();
  applyStoredSize();
  wireResize();
  $('qIn').addEventListener('input', onType);
  $('qExp').addEventListener('click', expand);
  $('qSec').addEventListener('click', (e) => { const b = e.target.closest('[data-sec]'); if (b) setSection(b.dataset.sec); });
  $('qScope').addEventListener('click', () => (st.scopeOpen ? closeScopes() : openScopes()));
  document.addEventListener('mousedown', (e) => { if (st.scopeOpen && !e.target.closest('#qDd, #qScope')) closeScopes(); });
  $('qList').addEventListener('mousedown', onListDown);
  $('qList').addEventListener('mousemove', onListMove);
  $('qList').addEventListener('mouseleave', leaveTile);
  $('qList').addEventListener('scroll', queueDecodes, { passive: true });
  document.addEventListener('keydown', onKey);
  document.addEventListener('contextmenu', (e) => { if (e.target !== $('qIn')) e.preventDefault(); });
  for (const ev of ['pointermove', 'pointerdown', 'keydown', 'wheel']) window.addEventListener(ev, touch, { passive: true, capture: true });
  window.addEventListener('blur', onBlur);
  window.addEventListener('resize', () => render());
  window.addEventListener('storage', (e) => { if (e.key === 'app_lang') setLang(e.newValue); });

  listen('quick-open', onOpen);
  listen('quick-results', onResults);
  listen('quick-scopes-res', (r) => {
    if (!r || r.section !== st.section) return;
    // An answer for a query the field no longer holds waits for the next one.
    if (typeof r.q === 'string' && r.q !== $('qIn').value.trim()) return;
    st.scopeList = Array.isArray(r.scopes) ? r.scopes : [];
    st.scopeTotal = Number.isFinite(r.total) ? r.total : null;
    if (st.scopeOpen) drawScopes();
  });
  listen('quick-footage-item', (r) => {
    for (const upd of Array.isArray(r?.items) ? r.items : []) {
      const i = st.items.findIndex((x) => x.key === upd.key);
      if (i >= 0) st.items[i] = { ...st.items[i], ...upd };
    }
    if (st.section === 'footage') render();
  });
  listen('tw-drag-done', onDragDone);
  $('q').classList.add('in');
  request(true);
  window.twQuickReady = true;
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
