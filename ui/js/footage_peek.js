// The folder picker: the media files of one folder as a gallery in which the user chooses what the
// library takes. Mode "src" changes what a source takes (saved as its exclusions); mode "find"
// keeps the choice with a folder found on the computer until it is connected. Posters of files
// the library does not know yet are asked for as their cards come into view.
import { call, invoke, listen } from './host.js';
import { h, plain } from './dom.js';
import { toast } from './toast.js';
import { twConfirm } from './confirm.js';
import { twUsage } from './usage.js';
import { store, setState } from './footage_store.js';
import { mediaUrl } from './footage_gallery.js';
import {
  PICTURE_EXT, normPath, peekCards, groupsOf, isExcluded, unmatchedExclusions, exclusionsOf, searchWords, cardMatches,
  pluralRu, peekSizeText, durText, ruNumber, joinedParts,
} from './footage_media_core.js';

const PAGE = 150;
const KEEP = 6;
const replies = new Map(); // folder → peek reply, the last 6 read without error (newest last)

function keep(folder, list) {
  replies.delete(folder);
  replies.set(folder, list);
  while (replies.size > KEEP) replies.delete(replies.keys().next().value);
}

let p = null; // the open picker

const available = () => store.state.available !== false;

// ---- thumbnails of the cards in view ----

function watchThumbs() {
  p.asked = new Set();
  p.wanted = new Set();
  p.observer = new IntersectionObserver((es) => {
    for (const e of es) {
      if (!e.isIntersecting) continue;
      const c = p.byPath.get(e.target.dataset.path);
      if (!c || c.poster || c.marked || p.asked.has(normPath(c.path)) || !available()) continue;
      p.wanted.add(c);
      clearTimeout(p.thumbTimer);
      p.thumbTimer = setTimeout(sendThumbs, 120);
    }
  }, { root: p.list, rootMargin: '240px 0px' });
}

function sendThumbs() {
  if (!p) return;
  const wanted = [...p.wanted];
  p.wanted.clear();
  if (!wanted.length || !document.body.contains(p.modal)) return;
  for (const c of wanted) p.asked.add(normPath(c.path));
  p.sent = true;
  call('footage_thumbs', { paths: wanted.map((c) => c.path) }, null);
}

function stopThumbs() {
  p.observer?.disconnect();
  clearTimeout(p.thumbTimer);
  p.wanted?.clear();
  if (p.sent) {
    p.sent = false;
    call('footage_thumbs_cancel', {}, null);
  }
}

listen('footage-thumb', (t) => {
  if (!p || !t?.path) return;
  const c = p.byPath.get(normPath(t.path));
  if (!c) return;
  if (t.poster) c.poster = t.poster;
  else if (t.err === 'not_installed') setState({ available: false });
  else if (t.err) c.marked = true;
  if (t.dur > 0) c.dur = t.dur;
  // The kept reply carries them too, for the next opening of the folder.
  const raw = (replies.get(p.folder) || []).find((e) => normPath(e.path) === normPath(t.path));
  if (raw) {
    if (t.poster) raw.poster = t.poster;
    if (t.dur > 0) raw.dur = t.dur;
  }
  paintCard(c);
});

// ---- cards ----

function metaParts(c) {
  const parts = [c.picture ? 'Картинка' : c.dur > 0 ? durText(c.dur) : String(c.ext || '').toUpperCase(), peekSizeText(c.size)];
  return joinedParts(parts, (t) => h('span', t));
}

function picOf(c) {
  if (c.poster) return h('img.fp-img', { src: mediaUrl(c.poster), alt: '', loading: 'lazy', draggable: false });
  if (PICTURE_EXT.has(c.ext) && (!available() || c.marked)) {
    return h('img.fp-img', { src: mediaUrl(c.path), alt: '', loading: 'lazy', draggable: false });
  }
  return h('div.fv-tile', plain('span.fv-tile-ext', String(c.ext || '').toUpperCase() || '?'),
    c.marked ? h('span.fv-tile-err', 'не открывается') : null);
}

function paintCard(c) {
  if (!c.el) return;
  c.el.classList.toggle('on', p.chosen.has(c.path));
  c.el.querySelector('.fp-pic').replaceChildren(picOf(c));
  c.el.querySelector('.fp-meta').replaceChildren(...metaParts(c));
}

function cardEl(c) {
  c.el = h('div.fp-card', { dataset: { path: normPath(c.path) } },
    h('div.fp-pic'), h('div.fp-check', '✓'), plain('div.fp-name', c.display, { title: c.path }), h('div.fp-meta'));
  c.el.addEventListener('click', (e) => toggle(c, e.shiftKey));
  c.el.addEventListener('dblclick', () => openInViewer(c));
  paintCard(c);
  p.observer.observe(c.el);
  return c.el;
}

function toggle(c, range) {
  const on = !p.chosen.has(c.path);
  const shown = p.shown;
  const i = shown.indexOf(c);
  const j = range && p.last ? shown.indexOf(p.last) : -1;
  const set = j >= 0 && i >= 0 ? shown.slice(Math.min(i, j), Math.max(i, j) + 1) : [c];
  for (const x of set) {
    if (on) p.chosen.add(x.path);
    else p.chosen.delete(x.path);
    paintCard(x);
  }
  p.last = c;
  refresh();
}

function chooseAll(pred, on) {
  for (const c of p.shown) {
    const take = pred(c) ? on : (pred === ALL ? on : !on);
    if (take) p.chosen.add(c.path);
    else p.chosen.delete(c.path);
  }
  for (const c of p.shown) paintCard(c);
  refresh();
}
const ALL = () => true;

function openInViewer(c) {
  const it = store.items.get(c.id);
  if (!it || it.src || !(it.ready || it.poster)) return;
  closePicker(true).then((closed) => {
    if (!closed) return;
    document.querySelector('.app-sec[data-tab="footage"]')?.click();
    // The tab sets itself up first; then its viewer opens.
    setTimeout(() => import('./footage_viewer.js').then((m) => m.openViewer(c.id)), 0);
  });
}

// ---- drawing ----

function groupHead(g) {
  const n = g.cards.length;
  const chosen = g.cards.filter((c) => p.chosen.has(c.path)).length;
  const name = g.dir ? g.dir.split('/').join(' / ') : 'Без подпапки';
  const count = `${ruNumber(n)} ${pluralRu(n, ['файл', 'файла', 'файлов'])}`;
  const state = chosen === n ? null : chosen === 0 ? h('span.fp-none', 'не берём') : h('span.fp-some', `выбрано ${chosen}`);
  const el = h('div.fp-group', g.dir ? plain('span.fp-dir', name) : h('span.fp-dir', name), h('span.fp-n', count), state);
  el.addEventListener('click', () => {
    const all = g.cards.every((c) => p.chosen.has(c.path));
    for (const c of g.cards) {
      if (all) p.chosen.delete(c.path);
      else p.chosen.add(c.path);
      paintCard(c);
    }
    refresh();
  });
  return el;
}

function drawList(reset = true) {
  if (reset) {
    p.observer.disconnect();
    p.drawn = 0;
    p.list.replaceChildren();
    p.list.scrollTop = 0;
  }
  if (!p.shown.length) {
    p.list.replaceChildren(p.words.length
      ? h('div.tw-empty', h('div', 'Ничего не нашлось'), h('div.tws-hint', 'Попробуйте другое слово'))
      : h('div.tw-empty', h('div', 'Видео и картинок здесь нет'), h('div.tws-hint', 'Возможно, файлы лежат в облаке и ещё не скачаны на компьютер')));
    return;
  }
  const upto = Math.min(p.shown.length, p.drawn + PAGE);
  const groups = groupsOf(p.shown);
  let k = 0;
  const out = [];
  for (const g of groups) {
    const from = k;
    k += g.cards.length;
    if (k <= p.drawn || from >= upto) continue;
    let grid = p.list.querySelector(`.fp-grid[data-dir="${CSS.escape(g.dir)}"]`);
    if (!grid) {
      grid = h('div.fp-grid', { dataset: { dir: g.dir } });
      out.push(groupHead(g), grid);
    }
    for (let i = Math.max(from, p.drawn); i < Math.min(k, upto); i++) grid.append(cardEl(p.shown[i]));
  }
  p.list.append(...out);
  p.drawn = upto;
}

function refresh() {
  const sel = p.cards.filter((c) => p.chosen.has(c.path));
  const bytes = sel.reduce((s, c) => s + (c.size || 0), 0);
  let foot = `Выбрано ${ruNumber(sel.length)} из ${ruNumber(p.cards.length)} · ${peekSizeText(bytes)}`;
  if (p.words.length) foot += ` · найдено ${ruNumber(p.shown.length)}`;
  p.footText.replaceChildren(foot);
  if (p.mode === 'src' && sel.length === 0) p.footText.replaceChildren(h('span.fs-note', 'Ничего не выбрано. Чтобы убрать папку целиком — «Убрать» в Источниках'));
  const groups = new Map(groupsOf(p.shown).map((g) => [g.dir, g]));
  for (const head of p.list.querySelectorAll('.fp-group')) {
    const g = groups.get(head.nextElementSibling?.dataset.dir);
    if (g) head.replaceWith(groupHead(g));
  }
  const searching = p.words.length > 0;
  p.allBtn.textContent = searching ? 'Выбрать найденное' : 'Выбрать всё';
  p.noneBtn.textContent = searching ? 'Снять найденное' : 'Снять всё';
  if (p.mode === 'src') {
    const ex = exclusionsOf(p.cards, p.chosen, p.folder, p.kept);
    p.save.disabled = sel.length === 0 || same(ex, p.startExclude);
  }
}

const same = (a, b) => a.length === b.length && a.every((x, i) => normPath(x) === normPath(b[i]));

function subtitle() {
  const videos = p.cards.filter((c) => !c.picture).length;
  const pics = p.cards.length - videos;
  const bytes = p.cards.reduce((s, c) => s + (c.size || 0), 0);
  const parts = [];
  if (videos) parts.push(`${ruNumber(videos)} видео`);
  if (pics) parts.push(`${ruNumber(pics)} ${pluralRu(pics, ['картинка', 'картинки', 'картинок'])}`);
  if (bytes) parts.push(peekSizeText(bytes));
  if (p.cards.length >= 20000) parts.push('показаны первые 20 000');
  return joinedParts(parts, (t) => h('span', t));
}

function filter() {
  p.words = searchWords(p.search.value);
  p.shown = p.words.length ? p.cards.filter((c) => cardMatches(c, p.words)) : p.cards;
  drawList();
  refresh();
}

// ---- opening and leaving ----

function loadingView() {
  p.list.replaceChildren(h('div.tw-empty', h('div', 'Смотрю, что в папке'), h('div.tws-hint', 'Большие паки — несколько секунд')));
}

async function read() {
  const mine = ++p.run;
  loadingView();
  let list = replies.get(p.folder);
  let excluded = [];
  try {
    const [peek, ex] = await Promise.all([
      list ? Promise.resolve(list) : invoke('footage_peek', { path: p.folder }),
      p.mode === 'src' ? call('footage_get_exclude', { path: p.folder }, []) : Promise.resolve([]),
    ]);
    list = Array.isArray(peek) ? peek : [];
    excluded = Array.isArray(ex) ? ex : [];
  } catch (e) {
    if (!p || mine !== p.run) return;
    p.list.replaceChildren(h('div.tw-empty', h('div', 'Папку не получилось открыть'), plain('div.tws-hint', e ? String(e) : 'ошибка')));
    return;
  }
  if (!p || mine !== p.run) return;
  keep(p.folder, list);
  p.cards = peekCards(list, p.folder);
  p.byPath = new Map(p.cards.map((c) => [normPath(c.path), c]));
  if (p.mode === 'src') {
    p.kept = unmatchedExclusions(p.cards, p.folder, excluded);
    p.chosen = new Set(p.cards.filter((c) => !isExcluded(c, p.folder, excluded)).map((c) => c.path));
    p.startExclude = exclusionsOf(p.cards, p.chosen, p.folder, p.kept);
  } else {
    const pick = p.result?.pick;
    const out = new Set(pick?.off || []);
    p.kept = [];
    p.chosen = new Set(p.cards.filter((c) => !out.has(c.path)).map((c) => c.path));
  }
  p.subEl.replaceChildren(...subtitle());
  const both = p.cards.some((c) => c.picture) && p.cards.some((c) => !c.picture);
  p.kinds.hidden = !both;
  filter();
}

async function save() {
  const exclude = exclusionsOf(p.cards, p.chosen, p.folder, p.kept);
  const n = p.cards.filter((c) => p.chosen.has(c.path)).length;
  const m = p.cards.length;
  try {
    setState(await invoke('footage_set_exclude', { path: p.folder, exclude }));
  } catch (e) {
    toast('error', `Не получилось сохранить: ${e}`);
    return;
  }
  twUsage('footage_peek_done', `${n}/${m}`);
  twUsage('footage_exclude_set', String(exclude.length));
  toast('success', n === m ? `Из «${p.name}» Corvel берёт всё` : `Из «${p.name}» Corvel берёт ${n} из ${m} — остальное ушло из Footage, файлы на диске на месте`);
  p.startExclude = exclude;
  closePicker(true);
}

function done() {
  const sel = p.cards.filter((c) => p.chosen.has(c.path));
  const r = p.result;
  twUsage('footage_peek_done', `${sel.length}/${p.cards.length}`);
  if (r) {
    r.pick = sel.length === p.cards.length ? null : {
      sel: sel.length, total: p.cards.length, bytes: sel.reduce((s, c) => s + (c.size || 0), 0),
      exclude: exclusionsOf(p.cards, p.chosen, p.folder, []), off: p.cards.filter((c) => !p.chosen.has(c.path)).map((c) => c.path),
    };
    if (!r.added) r.on = sel.length > 0;
  }
  const onDone = p.onDone;
  closePicker(true);
  onDone?.(r);
}

async function closePicker(force = false) {
  if (!p) return true;
  if (!force && p.mode === 'src' && p.cards && !same(exclusionsOf(p.cards, p.chosen, p.folder, p.kept), p.startExclude)) {
    const ok = await twConfirm('Выбор в этой папке не сохранится.', { title: 'Закрыть без сохранения?', yes: 'Закрыть' });
    if (!ok) return false;
  }
  if (!p) return true;
  stopThumbs();
  document.removeEventListener('keydown', p.onKey, true);
  p.modal.remove();
  p = null;
  return true;
}

export function isPickerOpen() { return !!p; }

// Opens the picker on a folder. mode "src": a source (its exclusions); "find": a found folder,
// whose choice is kept in `result.pick` and reported to `onDone`.
export function openPeek({ mode, path, name, result = null, onDone = null }) {
  if (p) closePicker(true);
  const folder = String(path);
  const title = name || folder.replace(/[\\/]+$/, '').split(/[\\/]/).pop() || folder;
  const list = h('div.fp-list');
  const search = h('input.search-field.fp-search', { type: 'search', placeholder: 'Поиск по названию' });
  const allBtn = h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => chooseAll(ALL, true) }, 'Выбрать всё');
  const noneBtn = h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => chooseAll(ALL, false) }, 'Снять всё');
  const kinds = h('span.fp-kinds', { hidden: true },
    h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => chooseAll((c) => !c.picture, true) }, 'Только видео'),
    h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => chooseAll((c) => c.picture, true) }, 'Только картинки'));
  const footText = h('div.fp-foot-text');
  const saveBtn = mode === 'src'
    ? h('button.btn.btn-primary', { type: 'button', disabled: true, onclick: () => save() }, 'Сохранить')
    : h('button.btn.btn-primary', { type: 'button', onclick: () => done() }, 'Готово');
  const subEl = h('div.fp-sub');
  const card = h('div.fp-card-box', { role: 'dialog', 'aria-modal': 'true' },
    h('div.ff-title', h('div', plain('h2', title, { title: folder }), subEl),
      h('button.tws-close', { type: 'button', title: 'Закрыть', onclick: () => closePicker() }, '✕')),
    h('div.fp-tools', search, allBtn, noneBtn, kinds),
    list,
    h('div.fp-foot', footText, h('div.ff-actions', saveBtn,
      h('button.btn.btn-ghost', { type: 'button', onclick: () => closePicker() }, 'Закрыть'))));
  const modal = h('div.overlay.fp-overlay', { id: 'footagePeekModal' }, card);
  modal.addEventListener('mousedown', (e) => { if (e.target === modal) closePicker(); });
  document.body.append(modal);
  p = { mode, folder, name: title, result, onDone, modal, list, search, allBtn, noneBtn, kinds, footText, subEl,
    save: saveBtn, run: 0, words: [], shown: [], cards: null, chosen: new Set(), kept: [], startExclude: [], byPath: new Map() };
  p.onKey = (e) => { if (e.key === 'Escape' && p) { e.stopPropagation(); closePicker(); } };
  document.addEventListener('keydown', p.onKey, true);
  let typing = null;
  search.addEventListener('input', () => { clearTimeout(typing); typing = setTimeout(() => p && filter(), 160); });
  list.addEventListener('scroll', () => {
    if (p && p.drawn < p.shown.length && list.scrollHeight - list.scrollTop - list.clientHeight < 600) drawList(false);
  }, { passive: true });
  watchThumbs();
  twUsage('footage_peek', mode);
  read();
  return modal;
}
