// The Sounds and Music tabs' side: the sidebar (all, favourites, collections, tags, folders on
// disk with their covers), the collections and tags of a row, names and colours, the cover
// window, adding source folders, and the library's settings sections (sources, collections,
// tags, the import folder).
import { assetUrl, call, invoke, joinPath, openDialog } from './host.js';
import { cloudLibRow, libStoreRow } from './library_sync.js';
import { t, tf } from './i18n.js';
import { toast } from './toast.js';
import { twConfirm } from './confirm.js';
import { h, plain, plainPath, placeMenu } from './dom.js';
import { onSectionOpen } from './settings.js';
import { state as sections } from './sections.js';
import { st, redraw, changeMeta, setScope, diskKey, inScope, ext } from './sounds_state.js';
import {
  COVER_ICONS, NEW_FOLDER, NEW_TAG, PALETTE, SEEDED_TAGS, autoCover, coverLetter, favFolder, inList, parseCover, removeFrom, renameIn,
  toggleIn,
} from './sounds_core.js';
import { findButton } from './sfx_find.js';
import { openOne } from './escape.js';

const $ = (id) => document.getElementById(id);
const base = (p) => String(p).replace(/[\\/]+$/, '').split(/[\\/]/).pop() || String(p);

// A tag's name: the user's own as it is; the tags the section starts with in the page's language.
export function tagName(tag, name, attrs = {}) {
  return SEEDED_TAGS.includes(name) ? h(tag, attrs, name) : plain(tag, name, attrs);
}

// ---- covers ----

// The program's own folder of created music: its name is the program's text, read in the page's
// language like the library's own entry (the user's folders keep their names).
const ownFolder = (n) => n.lvl === 0 && n.name === 'Созданная музыка' && !!n.dir && n.dir === window.twMusicgen?.dir;

// The automatic cover's letter of that folder follows the name it shows, in either language.
const ownLetter = (name) => plain('span.snd-cover-letter', coverLetter(t(name)), { dataset: { own: name } });
new MutationObserver(() => {
  for (const el of document.querySelectorAll('.snd-cover-letter[data-own]')) el.textContent = coverLetter(t(el.dataset.own));
}).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

// A cover of a collection or folder: its picture, its icon on its colour, or the automatic one
// (`own`: the program's own folder's).
export function coverEl(text, name, cls = 'snd-cover', own = false) {
  const c = parseCover(text);
  const el = h(`span.${cls}`);
  if (c.kind === 'img' && st.coversDir && !st.badCovers.has(c.file)) {
    const img = h('img', { alt: '', src: assetUrl(joinPath(st.coversDir, c.file)) });
    img.addEventListener('error', () => {
      // A picture that does not load counts as automatic from then on.
      st.badCovers.add(c.file);
      redraw.side();
      redraw.list();
    });
    el.append(img);
    return el;
  }
  if (c.kind === 'icon') {
    el.style.background = c.color;
    el.append(h('span.snd-cover-glyph', {}, COVER_ICONS[c.icon]));
    return el;
  }
  const a = autoCover(name, c.kind === 'auto' ? c.variant : 0);
  el.style.background = `linear-gradient(135deg, ${a.from}, ${a.to})`;
  el.append(own ? ownLetter(name) : plain('span.snd-cover-letter', a.letter));
  return el;
}

// The disk folder node of a local row (its source folder and first sub-folder), or "tarnwick".
function nodeOf(f) {
  if (f.cloud) return { key: 'tarnwick', name: 'Tarnwick' };
  const root = st.sources.find((s) => String(f.path).startsWith(`${String(s).replace(/[\\/]+$/, '')}/`));
  const top = f.sub ? f.sub.split('/')[0] : '';
  const dir = root ? (top ? joinPath(root, top) : root) : f.path;
  return { key: diskKey(dir), name: top || base(root || f.path), dir, lvl: top ? 1 : 0 };
}

// A row's small cover: the cover of the folder it lies in.
export function coverOf(f) {
  const n = nodeOf(f);
  return coverEl(st.meta.disk_covers?.[n.key] || '', n.name, 'snd-cover snd-row-cover', ownFolder(n));
}

// ---- small dialogs ----

// A name asked in a small card; null when cancelled.
function askName(title, value = '') {
  return new Promise((resolve) => {
    const input = h('input.search-field', { id: 'sndAskInput', value, maxlength: 80 });
    const done = (v) => { card.remove(); resolve(v); };
    const ok = () => { const v = input.value.trim(); if (v) done(v); };
    const card = h('div.overlay.snd-ask', { id: 'sndAsk', onmousedown: (e) => { if (e.target === card) done(null); } },
      h('div.confirm-card', {},
        h('p', {}, title),
        input,
        h('div.confirm-buttons', {},
          h('button.btn.btn-ghost', { onclick: () => done(null) }, 'Отмена'),
          h('button.btn.btn-primary', { id: 'sndAskOk', onclick: ok }, 'Готово'))));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') ok();
      if (e.key === 'Escape') { e.stopPropagation(); done(null); }
    });
    document.body.append(card);
    input.focus();
    input.select();
  });
}

const pops = openOne(() => document.removeEventListener('mousedown', popOutside, true));
const closePop = () => pops.close();
function popOutside(e) { if (pops.node && !pops.node.contains(e.target)) closePop(); }
export function openPop(anchor, el) {
  const pop = pops.show(el);
  document.body.append(pop);
  placeMenu(pop, anchor.getBoundingClientRect());
  setTimeout(() => document.addEventListener('mousedown', popOutside, true));
}

export function menuOf(items) {
  return h('div.snd-menu.snd-pop', {}, ...items.map(([label, run]) => h('button', { onclick: () => { closePop(); run(); } }, label)));
}

// Colours for a collection or tag: the palette and a colour of the user's own.
function colourPop(anchor, current, pick) {
  const own = h('input', { type: 'color', value: /^#[0-9a-f]{6}$/i.test(current) ? current : '#ffffff', title: 'Свой цвет' });
  own.addEventListener('change', () => { closePop(); pick(own.value); });
  openPop(anchor, h('div.snd-pop.snd-palette', { id: 'sndPalette' },
    ...PALETTE.map((c) => h('button.swatch.small', {
      dataset: { color: c }, title: c, style: `background:${c}`, class: c === current ? 'active' : null,
      onclick: () => { closePop(); pick(c); },
    })), own));
}

// ---- collections and tags ----

const listOf = (kind) => (kind === 'tag' ? st.meta.tags : st.meta.folders);
const assocOf = (kind) => (kind === 'tag' ? st.meta.tag_associations : st.meta.folder_associations);

async function create(kind, thenAdd = null) {
  const name = await askName(kind === 'tag' ? 'Новый тег' : 'Новая подборка');
  if (!name) return;
  const list = listOf(kind);
  if (!list.some((c) => c.name === name)) list.push({ name, ...(kind === 'tag' ? NEW_TAG : NEW_FOLDER), cover: '' });
  if (thenAdd) toggleIn(assocOf(kind), thenAdd.key, name, true);
  await changeMeta();
}

async function rename(kind, entry) {
  const name = await askName(kind === 'tag' ? 'Название тега' : 'Название подборки', entry.name);
  if (!name || name === entry.name) return;
  if (listOf(kind).some((c) => c.name === name)) { toast('error', tf('«{0}» уже есть', name)); return; }
  renameIn(assocOf(kind), entry.name, name);
  if (st.scope.id === entry.name) st.scope = { ...st.scope, id: name };
  entry.name = name;
  await changeMeta();
}

async function remove(kind, entry) {
  const q = kind === 'tag' ? tf('Удалить тег «{0}»?', entry.name) : tf('Удалить подборку «{0}»?', entry.name);
  if (!(await twConfirm(q, { yes: t('Удалить') }))) return;
  const list = listOf(kind);
  list.splice(list.indexOf(entry), 1);
  removeFrom(assocOf(kind), entry.name);
  dropPicture(entry.cover);
  if (st.scope.id === entry.name) st.scope = { k: 'all' };
  await changeMeta();
}

function move(kind, entry, by) {
  const list = listOf(kind);
  const i = list.indexOf(entry);
  const j = i + by;
  if (i < 0 || j < 0 || j >= list.length) return;
  [list[i], list[j]] = [list[j], list[i]];
  changeMeta();
}

function recolour(entry, anchor) {
  colourPop(anchor, entry.color, (c) => { entry.color = c; changeMeta(); });
}

// A picture the cover no longer uses is deleted; a failure is left alone.
function dropPicture(text) {
  const c = parseCover(text);
  if (c.kind === 'img') call('sfx_cover_delete', { name: c.file });
}

function collectionMenu(entry, anchor) {
  openPop(anchor, menuOf([
    [t('Обложка'), () => openCover(entry.name, entry.cover, (text) => { entry.cover = text; changeMeta(); })],
    [t('Цвет'), () => recolour(entry, anchor)],
    [t('Переименовать'), () => rename('coll', entry)],
    [t('Переместить выше'), () => move('coll', entry, -1)],
    [t('Переместить ниже'), () => move('coll', entry, 1)],
    [t('Удалить подборку'), () => remove('coll', entry)],
  ]));
}

function tagMenu(entry, anchor) {
  openPop(anchor, menuOf([
    [t('Цвет'), () => recolour(entry, anchor)],
    [t('Переименовать'), () => rename('tag', entry)],
    [t('Удалить тег'), () => remove('tag', entry)],
  ]));
}

function folderMenu(node, anchor) {
  const items = [[t('Обложка'), () => openCover(node.name, st.meta.disk_covers?.[node.key] || '', (text) => {
    st.meta.disk_covers ||= {};
    if (text) st.meta.disk_covers[node.key] = text;
    else delete st.meta.disk_covers[node.key];
    changeMeta();
  }, ownFolder(node))]];
  if (node.dir) items.push([t('Открыть папку'), () => invoke('open_folder', { path: node.dir }).catch((e) => toast('error', String(e)))]);
  for (const fn of ext.folderMenu) items.push(...fn(node));
  openPop(anchor, menuOf(items));
}

// The collections and tags of one row, each a switch.
export function rowMenu(f, anchor) {
  const fav = favFolder(st.meta);
  const check = (kind, c) => {
    const on = inList(assocOf(kind), f.key, c.name);
    return h('button.snd-check', {
      class: on ? 'on' : null, dataset: { kind, name: c.name },
      onclick: (e) => {
        e.stopPropagation();
        toggleIn(assocOf(kind), f.key, c.name, !on);
        closePop();
        changeMeta();
      },
    }, h('span.snd-check-box', {}, on ? '✓' : ''), kind === 'tag' ? h('span.snd-dot', { style: `background:${c.color}` }) : c.icon, ' ',
    kind === 'tag' ? tagName('span', c.name) : plain('span', c.name));
  };
  const colls = st.meta.folders.filter((c) => c !== fav);
  openPop(anchor, h('div.snd-menu.snd-pop.snd-row-menu', { id: 'sndRowMenu' },
    h('div.snd-menu-head', {}, 'Подборки'),
    ...colls.map((c) => check('coll', c)),
    h('button', { onclick: () => { closePop(); create('coll', f); } }, '+ ', 'Новая подборка'),
    h('div.snd-menu-head', {}, 'Теги'),
    ...st.meta.tags.map((c) => check('tag', c)),
    h('button', { onclick: () => { closePop(); create('tag', f); } }, '+ ', 'Новый тег'),
    ...ext.rowMenu.flatMap((items) => items(f)).map((entry, i) => menuEntry(entry, i === 0))));
}

// An entry the other parts add to a row's menu: [label, run], or a group {head, items: [[label,
// run], …], busy} shown under its heading (busy: its entries may still change).
function menuEntry(entry, first) {
  const sep = first ? 'snd-menu-sep' : null;
  // An entry with a reason not to run (its third part) shows it, greyed, and does nothing; one
  // that destroys something (its fourth) says so by its colour.
  const act = ([label, run, off, danger], tag, cls = null) => h(tag, {
    class: [cls, danger ? 'danger' : null].filter(Boolean).join(' ') || null,
    disabled: !!off, title: off || null, onclick: () => { closePop(); run(); },
  }, label);
  if (Array.isArray(entry)) return act(entry, 'button.snd-menu-act', sep);
  return h('div.snd-menu-group', { class: sep, dataset: { group: entry.head }, 'aria-busy': entry.busy ? 'true' : null },
    h('div.snd-menu-head', {}, entry.head), ...entry.items.map((it) => act(it, 'button.snd-menu-sub')));
}

// ---- the sidebar ----

function count(scope) { return st.files.filter((f) => inScope(f, scope)).length; }

function sideRow(scope, label, extra = {}) {
  const active = st.scope.k === scope.k && (st.scope.id ?? null) === (scope.id ?? null);
  const row = h('div.snd-side-row', {
    class: active ? 'active' : null, dataset: { scope: scope.k, id: scope.id ?? '' },
    onclick: (e) => { if (!e.target.closest('.snd-side-more')) setScope(scope); },
    oncontextmenu: extra.menu ? (e) => { e.preventDefault(); extra.menu(e.currentTarget); } : null,
    style: extra.indent ? `padding-left:${10 + 12 * extra.indent}px` : null,
  }, extra.lead || null, label, plain('span.snd-side-n', String(count(scope))));
  // Rows without a menu keep its place, so the counts line up.
  row.append(extra.menu ? h('button.snd-side-more', { title: 'Ещё', onclick: (e) => { e.stopPropagation(); extra.menu(e.currentTarget); } }, '⋯')
    : h('span.snd-side-more.snd-side-gap'));
  return row;
}

function head(text, plus, title) {
  return h('div.snd-side-head', {}, h('span', {}, text), plus ? h('button.snd-side-plus', { title, onclick: plus }, '+') : null);
}

// The disk tree: each source folder, then every folder under it that holds sounds, each under
// its parent; then the folders other parts list among the roots (the created music's before its
// first track); the server library last.
function diskNodes() {
  const out = [];
  const byParts = (a, b) => {
    for (let i = 0; i < Math.min(a.length, b.length); i++) {
      const c = a[i].localeCompare(b[i], 'ru');
      if (c) return c;
    }
    return a.length - b.length;
  };
  for (const src of st.sources) {
    const root = String(src).replace(/[\\/]+$/, '');
    out.push({ dir: root, key: diskKey(root), name: base(root), lvl: 0 });
    const subs = new Map();
    for (const f of st.files) {
      if (f.cloud || !f.sub || !String(f.path).startsWith(`${root}/`)) continue;
      const parts = f.sub.split('/').filter(Boolean);
      for (let i = 1; i <= parts.length; i++) subs.set(parts.slice(0, i).join('/'), parts.slice(0, i));
    }
    for (const parts of [...subs.values()].sort(byParts)) {
      const dir = joinPath(root, parts.join('/'));
      out.push({ dir, key: diskKey(dir), name: parts[parts.length - 1], lvl: parts.length });
    }
  }
  for (const r of ext.roots.flatMap((fn) => fn(st.section) || [])) {
    const root = String(r.path).replace(/[\\/]+$/, '');
    if (!out.some((n) => n.lvl === 0 && n.key === diskKey(root))) out.push({ dir: root, key: diskKey(root), name: r.name || base(root), lvl: 0 });
  }
  if (st.files.some((f) => f.cloud)) out.push({ dir: null, key: 'tarnwick', name: 'Библиотека Tarnwick', lvl: 0, cloud: true });
  return out;
}

// The view's heading names the part of the library shown: the section, or the collection, tag or
// folder chosen in the sidebar.
function drawTitle() {
  const title = $('sfxViewTitle');
  if (!title || sections.panel || document.body.dataset.view !== 'sfx') return;
  const s = st.scope;
  const fav = favFolder(st.meta);
  let el;
  if (s.k === 'fav') el = h('span', {}, 'Избранное');
  else if (s.k === 'cloud') el = h('span', {}, 'Библиотека Tarnwick');
  else if (s.k === 'tag') el = tagName('span', s.id);
  else if (s.k === 'coll') el = plain('span', s.id);
  else if (s.k === 'dir') el = ownFolder({ lvl: 0, name: base(s.id), dir: s.id }) ? h('span', {}, base(s.id)) : plain('span', base(s.id));
  else el = h('span', {}, st.section === 'music' ? 'Музыка' : 'Звуки');
  if (s.k === 'coll' && fav && s.id === fav.name) el = h('span', {}, 'Избранное');
  title.replaceChildren(el);
}

function drawSide() {
  drawTitle();
  const side = $('sndSide');
  if (!side) return;
  const fav = favFolder(st.meta);
  const music = st.section === 'music';
  side.replaceChildren(
    sideRow({ k: 'all' }, h('span.snd-side-name', {}, music ? 'Вся музыка' : 'Все звуки'), { lead: h('span.snd-side-ico', {}, '♪') }),
    sideRow({ k: 'fav' }, h('span.snd-side-name', {}, 'Избранное'), { lead: h('span.snd-side-ico', {}, '♥') }),
    head('Подборки', () => create('coll'), 'Новая подборка'),
    ...st.meta.folders.filter((c) => c !== fav).map((c) => sideRow({ k: 'coll', id: c.name },
      plain('span.snd-side-name', c.name, { style: `color:${c.color}` }),
      { lead: coverEl(c.cover, c.name, 'snd-cover snd-side-cover'), menu: (a) => collectionMenu(c, a) })),
    head('Теги', () => create('tag'), 'Новый тег'),
    ...st.meta.tags.map((c) => sideRow({ k: 'tag', id: c.name }, tagName('span.snd-side-name', c.name),
      { lead: h('span.snd-dot', { style: `background:${c.color}` }), menu: (a) => tagMenu(c, a) })),
    head('Папки', () => addSourceDialog(), 'Добавить папку'),
    findButton('btn.btn-small.snd-side-find'),
    ...diskNodes().map((n) => sideRow(n.cloud ? { k: 'cloud' } : { k: 'dir', id: n.dir },
      n.cloud || ownFolder(n) ? h('span.snd-side-name', { title: n.dir || null }, n.name) : plain('span.snd-side-name', n.name, { title: n.dir }),
      // The library's own cover is its rows' one: the letter of "Tarnwick", in either language.
      { lead: coverEl(st.meta.disk_covers?.[n.key] || '', n.cloud ? 'Tarnwick' : n.name, 'snd-cover snd-side-cover', ownFolder(n)), indent: n.lvl, menu: (a) => folderMenu(n, a) })));
}

export function buildSide() {
  const side = h('nav.snd-side', { id: 'sndSide' });
  redraw.side = drawSide;
  setTimeout(drawSide);
  return side;
}

// ---- the cover window ----

let coverState = null;

function coverPreview() {
  const box = $('sndCoverPreview');
  if (!box || !coverState) return;
  const s = coverState;
  if (s.mode === 'img') return;
  const text = s.mode === 'icon' ? `ic:${s.icon}:${s.color}` : (s.variant ? `a:${s.variant}` : '');
  box.replaceChildren(coverEl(text, s.name, 'snd-cover snd-cover-big', s.own));
}

function drawPicture() {
  const s = coverState;
  const cv = $('sndCoverCanvas');
  if (!s || !s.image || !cv) return;
  const g = cv.getContext('2d');
  g.fillStyle = '#121212';
  g.fillRect(0, 0, 320, 320);
  const fit = Math.max(320 / s.image.width, 320 / s.image.height) * s.zoom;
  const w = s.image.width * fit;
  const hh = s.image.height * fit;
  s.x = Math.min(0, Math.max(320 - w, s.x));
  s.y = Math.min(0, Math.max(320 - hh, s.y));
  g.drawImage(s.image, s.x, s.y, w, hh);
}

async function pickPicture() {
  let chosen;
  try {
    chosen = await openDialog({
      title: t('Картинка для обложки'), multiple: false,
      filters: [{ name: t('Картинки'), extensions: ['png', 'jpg', 'jpeg', 'webp', 'bmp'] }],
    });
  } catch (e) {
    toast('error', String(e));
    return;
  }
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (!path) return;
  const img = new Image();
  img.onload = () => {
    Object.assign(coverState, { mode: 'img', image: img, zoom: 1, x: -1e9, y: -1e9 });
    $('sndCoverZoom').value = '1';
    showPane('img');
    drawPicture();
    coverState.x = (320 - img.width * Math.max(320 / img.width, 320 / img.height)) / 2;
    coverState.y = (320 - img.height * Math.max(320 / img.width, 320 / img.height)) / 2;
    drawPicture();
  };
  img.onerror = () => toast('error', 'Не удалось открыть картинку');
  img.src = assetUrl(path);
}

function showPane(mode) {
  coverState.mode = mode;
  document.querySelectorAll('#sndCoverModal [data-pane]').forEach((p) => { p.hidden = p.dataset.pane !== mode; });
  document.querySelectorAll('#sndCoverModal [data-mode]').forEach((b) => b.classList.toggle('active', b.dataset.mode === mode));
  $('sndCoverPreview').hidden = mode === 'img';
  coverPreview();
}

async function saveCover() {
  const s = coverState;
  let text;
  if (s.mode === 'img') {
    if (!s.image) return;
    const data = $('sndCoverCanvas').toDataURL('image/jpeg', 0.9).split(',')[1];
    try {
      text = `img:${await invoke('sfx_cover_save', { data })}`;
    } catch (e) {
      toast('error', String(e));
      return;
    }
  } else {
    text = s.mode === 'icon' ? `ic:${s.icon}:${s.color}` : (s.variant ? `a:${s.variant}` : '');
  }
  if (text !== s.old) dropPicture(s.old);
  closeCover();
  s.apply(text);
}

const covers = openOne(() => { coverState = null; });
const closeCover = () => covers.close();

export function openCover(name, old, apply, own = false) {
  closeCover();
  const c = parseCover(old);
  coverState = {
    name, own, old: old || '', apply, mode: c.kind === 'icon' ? 'icon' : 'auto',
    variant: c.kind === 'auto' ? c.variant : 0, icon: c.kind === 'icon' ? c.icon : 'bolt', color: c.kind === 'icon' ? c.color : '#bb86fc',
    image: null, zoom: 1, x: 0, y: 0,
  };
  const canvas = h('canvas', { id: 'sndCoverCanvas', width: 320, height: 320 });
  let drag = null;
  canvas.addEventListener('pointerdown', (e) => { drag = { x: e.clientX, y: e.clientY }; canvas.setPointerCapture(e.pointerId); });
  canvas.addEventListener('pointermove', (e) => {
    if (!drag || !coverState) return;
    coverState.x += e.clientX - drag.x;
    coverState.y += e.clientY - drag.y;
    drag = { x: e.clientX, y: e.clientY };
    drawPicture();
  });
  canvas.addEventListener('pointerup', () => { drag = null; });
  const zoom = h('input', { id: 'sndCoverZoom', type: 'range', min: 1, max: 4, step: 0.05, value: 1 });
  zoom.addEventListener('input', () => { coverState.zoom = Number(zoom.value); drawPicture(); });
  const modal = h('div.overlay.snd-cover-modal', { id: 'sndCoverModal', onmousedown: (e) => { if (e.target === modal) closeCover(); } },
    h('div.snd-cover-card', { role: 'dialog' },
      h('h3', {}, 'Обложка'), own ? h('div.snd-cover-for', {}, name) : plain('div.snd-cover-for', name),
      h('div.snd-cover-modes', {},
        h('button', { dataset: { mode: 'auto' }, onclick: () => showPane('auto') }, 'Авто'),
        h('button', { dataset: { mode: 'icon' }, onclick: () => showPane('icon') }, 'Значок'),
        h('button', { dataset: { mode: 'img' }, onclick: () => { showPane('img'); if (!coverState.image) pickPicture(); } }, 'Картинка')),
      h('div.snd-cover-preview', { id: 'sndCoverPreview' }),
      h('div', { dataset: { pane: 'auto' } },
        h('button.btn.btn-small', { onclick: () => { coverState.variant = (coverState.variant % 9999) + 1; coverPreview(); } }, 'Другой вариант')),
      h('div', { dataset: { pane: 'icon' }, hidden: true },
        h('div.snd-icons', {}, ...Object.entries(COVER_ICONS).map(([k, g]) => h('button', { dataset: { icon: k }, onclick: () => { coverState.icon = k; coverPreview(); } }, g))),
        h('div.swatch-row', {}, ...PALETTE.map((col) => h('button.swatch.small', { style: `background:${col}`, dataset: { color: col }, onclick: () => { coverState.color = col; coverPreview(); } })))),
      h('div.snd-cover-img', { dataset: { pane: 'img' }, hidden: true },
        canvas, h('label.snd-vol', {}, '🔍', zoom),
        h('button.btn.btn-small', { onclick: pickPicture }, 'Выбрать картинку')),
      h('div.confirm-buttons', {},
        h('button.btn.btn-ghost', { onclick: closeCover }, 'Отмена'),
        h('button.btn.btn-primary', { id: 'sndCoverSave', onclick: saveCover }, 'Сохранить'))));
  document.body.append(covers.show(modal));
  showPane(coverState.mode);
}

// ---- sources ----

async function reloadAll() {
  await window.twSfxReload?.();
  drawSettings();
}

// Asks for folders and connects each to the shown section.
export async function addSourceDialog() {
  let chosen;
  try {
    chosen = await openDialog({ directory: true, multiple: true, title: t('Добавить папку') });
  } catch (e) {
    toast('error', String(e));
    return;
  }
  const list = (Array.isArray(chosen) ? chosen : [chosen]).filter((p) => typeof p === 'string' && p);
  if (list.length) await changeSources('add_sfx_path', list, 'Папки добавлены');
}

// Sends the change of each folder, then draws the lists again; a failed save stops and says why.
async function changeSources(cmd, paths, done) {
  for (const path of paths) {
    try {
      await invoke(cmd, { path, section: st.section });
    } catch (e) {
      toast('error', String(e));
      return;
    }
  }
  await reloadAll();
  toast('success', done);
}

async function removeSource(path) {
  const q = tf('Убрать папку «{0}» из источников?', base(path));
  const line = t('Файлы на диске останутся, папка просто пропадёт из списка');
  if (await twConfirm(`${q}\n${line}`, { yes: t('Убрать') })) await changeSources('remove_sfx_path', [path], 'Папка убрана');
}

// ---- settings sections ----

const secBody = (sec) => {
  const s = document.querySelector(`.tws-sec[data-sec="${sec}"]`);
  if (!s) return null;
  let body = s.querySelector('.snd-set');
  if (!body) {
    s.querySelector('.tw-empty')?.remove();
    body = h('div.snd-set');
    s.append(body);
  }
  return body;
};

function drawSources() {
  const body = secBody('sources');
  if (!body) return;
  const music = st.section === 'music';
  const rows = st.sources.map((p, i) => {
    const split = st.splits.includes(p);
    const row = h('div.tws-row.snd-src', {},
      h('div.snd-src-text', {},
        plain('span.snd-src-n', `${i + 1}.`), ' ', plainPath('span.snd-src-path', p),
        split ? h('span.snd-src-note', { title: 'Звуки и музыка вперемешку: папка подключена в оба раздела, каждый берёт своё по длительности' },
          ' · ', music ? 'только треки длиннее 30 с' : 'только звуки короче 30 с') : null),
      ext.sourceBadge?.(p) || null,
      h('button.btn.btn-small', { onclick: () => removeSource(p) }, 'Убрать'));
    for (const fn of ext.sourceRow) fn(p, row);
    return row;
  });
  body.replaceChildren(
    cloudLibRow(st.section, () => window.twSfxReload?.()),
    h('div.tws-sub', {}, music ? 'Music' : 'Sound FX'),
    ...(rows.length ? rows : [h('div.tw-empty.snd-src-empty', {}, 'Своих папок нет — нажмите «Добавить папку»')]),
    h('div.snd-src-tools', {},
      h('button.btn.btn-primary', { id: 'sndSrcAdd', onclick: addSourceDialog }, 'Добавить папку'),
      findButton('btn.snd-src-find')),
    ...ext.sourceGroups.map((g) => g()));
}

function categoryRows(kind) {
  const fav = favFolder(st.meta);
  const list = listOf(kind).filter((c) => c !== fav);
  return list.map((c) => h('div.tws-row.snd-cat', { dataset: { name: c.name } },
    h('div.snd-cat-name', {},
      kind === 'tag' ? h('span.snd-dot', { style: `background:${c.color}` }) : coverEl(c.cover, c.name, 'snd-cover snd-side-cover'),
      kind === 'tag' ? tagName('span', c.name) : plain('span', c.name, { style: `color:${c.color}` })),
    h('div.snd-cat-tools', {},
      h('button.swatch.small', { title: 'Цвет', style: `background:${c.color}`, onclick: (e) => recolour(c, e.currentTarget) }),
      kind === 'coll' ? h('button.btn.btn-small', { onclick: () => openCover(c.name, c.cover, (text) => { c.cover = text; changeMeta(); }) }, 'Обложка') : null,
      kind === 'coll' ? h('button.snd-icon', { title: 'Переместить выше', onclick: () => move(kind, c, -1) }, '↑') : null,
      kind === 'coll' ? h('button.snd-icon', { title: 'Переместить ниже', onclick: () => move(kind, c, 1) }, '↓') : null,
      h('button.btn.btn-small', { onclick: () => rename(kind, c) }, 'Переименовать'),
      h('button.btn.btn-small', { onclick: () => remove(kind, c) }, 'Удалить'))));
}

function drawCategories() {
  for (const [sec, kind, none, add] of [['folders', 'coll', 'Подборок пока нет', 'Новая подборка'], ['tags', 'tag', 'Тегов пока нет', 'Новый тег']]) {
    const body = secBody(sec);
    if (!body) continue;
    const rows = categoryRows(kind);
    body.replaceChildren(...(rows.length ? rows : [h('div.tw-empty', {}, none)]),
      h('button.btn.btn-primary', { onclick: () => create(kind) }, add));
  }
}

async function drawStorage() {
  const body = secBody('storage');
  if (!body) return;
  const dir = await call('get_import_dir', { section: st.section }, '');
  body.replaceChildren(h('div.tws-row.tws-row-tall', {},
    h('div.tws-hint.snd-import', {},
      'Звуки и видео, которые вы перетащили в окно или выбрали кнопкой «Добавить», копируются сюда: ',
      plainPath('span.snd-src-path', dir), '. Папки остаются на месте'),
    h('button.btn.btn-small', {
      onclick: () => invoke('open_folder', { path: dir }).catch(() => toast('info', 'Пока пусто — папка появится, когда вы что-нибудь добавите')),
    }, 'Открыть')), libStoreRow(), ...ext.storageRows.map((r) => r()));
  for (const fn of ext.storage) fn(body);
}

function drawSettings() {
  drawSources();
  drawCategories();
}

export function initSettingsSections() {
  redraw.settings = drawSettings;
  const opened = async () => {
    // The group's section was switched by the settings panel before this runs.
    if (sections.audioSection !== st.section) await window.twSfxReload?.();
    drawSettings();
  };
  onSectionOpen('sources', opened);
  onSectionOpen('folders', opened);
  onSectionOpen('tags', opened);
  onSectionOpen('storage', drawStorage);
  drawSettings();
}
