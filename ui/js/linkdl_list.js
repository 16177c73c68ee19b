// The link tab's download list: the rows of the items (newest work first), their progress with
// liquid bars, the filters and counts of the side panel, the search in the top bar, the row
// menu and its actions (cancel, retry, download again, show in the folder, copy the link, remove
// with or without the file), the drag of a finished row into the editor, the finishing and
// removal animations, and the toasts of items that end while the tab is closed.
import { assetUrl, invoke } from './host.js';
import { h, loopVideo, plain, placeMenu } from './dom.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import { twConfirm } from './confirm.js';
import { dragSequence } from './drag.js';
import { liquidBar } from './linkdl_bar.js';
import { S, markSeen, redraw, store } from './linkdl_state.js';
import {
  barTarget, baseName, countText, cutText, errorText, isActive, isDone, isFailed, isWebLink, lengthText,
  matchesQuery, passesPlace, progressParts, qualityText, readFailure, relTime, siteOf, sizeText, sortItems, titleOf,
} from './linkdl_core.js';

const $ = (id) => document.getElementById(id);
const reduced = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;

// What the list needs of the rest of the tab: the card's "download again".
let hooks = { again: () => {} };
export function setListHooks(h2) { hooks = { ...hooks, ...h2 }; }

const rows = new Map(); // id → {el, bar, meta}

// ---- the state ----

// One item from an event, a retry, a start or (silently) a snapshot.
export function updateItem(it, { silent = false } = {}) {
  if (!it?.id) return;
  const prev = S.items.get(it.id);
  S.items.set(it.id, it);
  if (!silent && prev && isActive(prev) && prev.state !== it.state) {
    if (it.state === 'done') {
      twUsage('linkdl_done', siteOf(it));
      window.twPromo?.downloaded(siteOf(it));
      if (!S.open) toast('success', `Скачано: ${it.title || baseName(it.path)}`);
    } else if (it.state === 'error') {
      twUsage('linkdl_error', `${it.err || 'unknown'}:${siteOf(it)}${it.why ? `:${it.why}` : ''}`);
      if (!S.open) toast('error', errorText(it));
    }
  }
  if (!S.open) return;
  const row = rows.get(it.id);
  if (row && prev && isActive(prev) && it.state === 'done' && onScreen(row.el)) {
    finish(row, prev, it);
  } else if (!S.finishing.has(it.id)) {
    if (row && prev && prev.state === it.state && shown(it)) fillRow(row, it);
    else scheduleRender();
  }
}

// A snapshot of linkdl_state, linkdl_tools_update or linkdl_set_dir replaces the page's view.
export function mergeSnapshot(snap) {
  if (!snap || typeof snap !== 'object') return;
  if (typeof snap.dir === 'string') S.dir = snap.dir;
  if (snap.tools) S.tools = { ...S.tools, ...snap.tools };
  S.engine = snap.engine === true;
  if (Array.isArray(snap.items)) {
    const keep = new Set();
    for (const it of snap.items) {
      if (!it?.id) continue;
      keep.add(it.id);
      updateItem(it, { silent: true });
    }
    for (const id of [...S.items.keys()]) if (!keep.has(id) && !id.startsWith('demo-')) S.items.delete(id);
  }
  S.loaded = true;
}

const all = () => [...S.items.values()];
const shown = (it) => passesPlace(it, S.place) && matchesQuery(it, S.query);

export function listItems() {
  return sortItems(all().map((it) => S.finishing.get(it.id) || it)).filter(shown);
}

// The filter falls back to "all" when no failed item is left to show.
function fixPlace() {
  if (S.place === 'err' && !all().some(isFailed)) S.place = 'all';
}

export function setPlace(place, { cascade = true } = {}) {
  S.place = place;
  store('place', place);
  S.cascade = cascade;
  redraw();
}

let pending = 0;
export function scheduleRender() {
  if (pending) return;
  pending = requestAnimationFrame(() => {
    pending = 0;
    redraw();
  });
}

function onScreen(el) {
  const r = el.getBoundingClientRect();
  return r.bottom > 0 && r.top < window.innerHeight && r.width > 0;
}

// ---- rows ----

function numberCell(it, pos) {
  if (isActive(it)) return h('div.ld-num', h('span.ld-spin'));
  if (isDone(it) && S.justDone.has(it.id)) return h('div.ld-num.ld-num-ok', '✓');
  if (it.state === 'error') return h('div.ld-num.ld-num-bad', { title: errorText(it) }, '!');
  return h('div.ld-num', String(pos));
}

function picture(it) {
  const box = h('div.ld-pic');
  if (it.thumb) {
    const src = /^(https?|data|asset):/i.test(it.thumb) ? it.thumb : assetUrl(it.thumb);
    box.append(h('img', { src, alt: '', loading: 'lazy', onerror: (e) => e.target.remove() }));
  }
  if (it.audio_only) box.append(h('span.ld-pic-note', '♪'));
  const len = lengthText(it);
  if (len) box.append(h('span.ld-pic-len', len));
  if (isDone(it) && /\.(mp4|mov|m4v|webm)$/i.test(it.path || '')) {
    box.addEventListener('mouseenter', () => hoverPlay(box, it));
    box.addEventListener('mouseleave', () => box.querySelector('video')?.remove());
  }
  return box;
}

// A finished video plays muted inside its picture while pointed at.
function hoverPlay(box, it) {
  if (reduced() || box.querySelector('video')) return;
  const v = loopVideo(h('video', { muted: true, playsInline: true, src: assetUrl(it.path) }));
  v.muted = true;
  v.addEventListener('loadedmetadata', () => {
    v.currentTime = Math.min(8, (v.duration || 0) * 0.15);
    v.play().catch(() => {});
  });
  v.addEventListener('error', () => v.remove());
  box.append(v);
}

function metaLine(it) {
  const meta = h('div.ld-meta');
  if (isActive(it)) {
    const parts = [qualityText(it), ...progressParts(it, S.tools)].filter(Boolean);
    parts.forEach((p, i) => {
      if (i) meta.append(h('span.ld-dot', '·'));
      meta.append(h('span', p));
    });
  } else if (isFailed(it)) {
    meta.classList.add('ld-meta-bad');
    meta.title = errorText(it);
    meta.append(h('span', errorText(it)));
  } else {
    const bits = [it.channel, it.site].filter(Boolean);
    bits.forEach((b, i) => {
      if (i) meta.append(h('span.ld-dot', '•'));
      meta.append(plain('span', b));
    });
  }
  return meta;
}

function actionButton(it) {
  if (isActive(it)) return h('button.ld-act', { type: 'button', dataset: { act: 'cancel' }, title: 'Отменить', onclick: () => cancel(it) }, '✕');
  if (isDone(it)) return h('button.ld-act', { type: 'button', dataset: { act: 'reveal' }, title: 'Показать в папке', onclick: () => reveal(it) }, '📁');
  return h('button.ld-act', { type: 'button', dataset: { act: 'retry' }, title: 'Повторить', onclick: () => retry(it) }, '↻');
}

function buildRow(it, pos) {
  const el = h(`div.ld-row.ld-st-${it.state || 'queued'}`, { dataset: { id: it.id } });
  if (isDone(it)) el.title = 'Перетащите в DaVinci';
  if (S.fresh === it.id) el.classList.add('ld-fresh');
  if (S.arrive === it.id) el.classList.add('ld-arriving');
  const main = h('div.ld-main', plain('div.ld-name', titleOf(it)));
  const row = { el, bar: null, meta: null, main };
  const quality = h('div.ld-quality');
  const q = qualityText(it);
  if (q) quality.append(h('span', q));
  const cut = cutText(it);
  if (cut) quality.append(h('span.ld-cut', { title: 'Отрезок' }, `✂ ${cut}`));
  el.append(numberCell(it, pos), picture(it), main, quality,
    h('div.ld-added', isActive(it) ? '' : relTime(it.done_at || it.at)),
    h('div.ld-size', isDone(it) && it.size ? sizeText(it.size) : ''),
    h('div.ld-acts', actionButton(it),
      h('button.ld-act.ld-more', { type: 'button', title: 'Ещё', onclick: (e) => { e.stopPropagation(); openMenu(it, e.currentTarget); } }, '⋯')));
  el.addEventListener('contextmenu', (e) => { e.preventDefault(); openMenu(it, null, e.clientX, e.clientY); });
  if (isDone(it)) {
    el.addEventListener('dblclick', () => reveal(it));
    el.addEventListener('mousedown', (e) => startDrag(e, it));
  }
  fillRow(row, it);
  return row;
}

// The parts of a row that move while it is active: its line and its bar.
function fillRow(row, it) {
  row.meta?.remove();
  row.meta = metaLine(it);
  row.main.append(row.meta);
  if (isActive(it) || S.finishing.has(it.id)) {
    if (!row.bar) {
      row.bar = liquidBar();
      row.main.append(row.bar.canvas);
    }
    row.bar.set(barTarget(it, S.tools), it.state, Number(it.speed) || 0);
  } else if (row.bar) {
    row.bar.canvas.remove();
    row.bar = null;
  }
}

// A visible active row that turns done: it fills to the end first, then shows its check mark.
function finish(row, prev, done) {
  if (reduced() || !row.bar) {
    markJustDone(done.id);
    scheduleRender();
    return;
  }
  const shownCopy = { ...prev, state: 'mux', pct: 1, speed: 0, eta: 0 };
  S.finishing.set(done.id, shownCopy);
  fillRow(row, shownCopy);
  row.bar.splash(6);
  row.meta.replaceChildren(h('span', '100%'));
  setTimeout(() => row.bar?.canvas.classList.add('ld-fade'), 620);
  setTimeout(() => {
    S.finishing.delete(done.id);
    markJustDone(done.id);
    scheduleRender();
  }, 900);
}

function markJustDone(id) {
  S.justDone.add(id);
  setTimeout(() => { S.justDone.delete(id); scheduleRender(); }, 3000);
}

// ---- the list ----

function heading() {
  const titles = { all: 'Загрузки', video: 'Видео', audio: 'Только звук', err: 'Не скачалось' };
  const clear = S.place === 'all' && !S.query && all().some((i) => !isActive(i))
    ? h('button.btn.btn-small.btn-ghost', { type: 'button', id: 'linkdlClear', onclick: clearHistory }, 'Очистить историю')
    : null;
  return h('div.ld-list-head', h('div.ld-list-title', titles[S.place] || titles.all), clear);
}

export function drawList() {
  const list = $('linkdlList');
  if (!list) return;
  fixPlace();
  rows.clear();
  if (!S.items.size) {
    list.replaceChildren();
    return;
  }
  const items = listItems();
  const body = h('div.ld-rows', { id: 'linkdlRows' });
  if (!items.length) {
    body.append(S.query ? h('div.ld-empty', `Ничего не нашлось по «${S.query}»`) : h('div.ld-empty', 'Здесь пока пусто'));
  } else {
    items.forEach((it, i) => {
      const row = buildRow(it, i + 1);
      if (S.cascade && i < 13) row.el.style.animationDelay = `${i * 28}ms`;
      if (S.cascade && i < 13) row.el.classList.add('ld-cascade');
      rows.set(it.id, row);
      body.append(row.el);
    });
  }
  const cols = items.length
    ? h('div.ld-cols', h('div', '#'), h('div'), h('div', 'Название'), h('div', 'Качество'), h('div', 'Добавлено'), h('div', 'Размер'), h('div'))
    : null;
  list.replaceChildren(...[heading(), cols, body].filter(Boolean));
  S.cascade = false;
  if (S.fresh) {
    const id = S.fresh;
    setTimeout(() => { if (S.fresh === id) S.fresh = ''; rows.get(id)?.el.classList.remove('ld-fresh'); }, 1400);
  }
}

export const rowOf = (id) => rows.get(id)?.el || null;

// Rows slide out (the first 40) before their items leave the map.
function slideOut(ids) {
  const els = ids.map((id) => rows.get(id)?.el).filter(Boolean).slice(0, 40);
  const go = () => { for (const id of ids) S.items.delete(id); scheduleRender(); };
  if (reduced() || !els.length) return go();
  els.forEach((el, i) => el.animate([{ opacity: 1, transform: 'none' }, { opacity: 0, transform: 'translateX(40px)' }],
    { duration: 340, delay: i < 8 ? i * 30 : 240, easing: 'ease-in', fill: 'forwards' }));
  setTimeout(go, 340 + 240);
}

// ---- actions ----

async function cancel(it) {
  try { await invoke('linkdl_cancel', { id: it.id }); } catch (e) { toast('error', readFailure(e).text); }
}

async function retry(it) {
  try {
    const again = await invoke('linkdl_retry', { id: it.id });
    updateItem(again, { silent: true });
    if (again?.id && again.id !== it.id) S.fresh = again.id;
    redraw();
  } catch (e) { toast('error', readFailure(e).text); }
}

async function reveal(it) {
  try { await invoke('reveal_in_explorer', { path: it.path }); } catch { toast('error', 'Файла нет на месте — его переместили или удалили'); }
}

async function copyLink(it) {
  try {
    await navigator.clipboard.writeText(it.url);
    markSeen(it.url);
    toast('success', 'Ссылка скопирована');
  } catch { toast('error', 'Не удалось скопировать'); }
}

async function remove(it, deleteFiles) {
  if (deleteFiles) {
    const yes = await twConfirm('Файл пропадёт из папки насовсем', { title: 'Удалить файл с диска?', yes: 'Удалить' });
    if (!yes) return;
  }
  try {
    await invoke('linkdl_remove', { ids: [it.id], deleteFiles });
    if (deleteFiles) toast('success', 'Файл удалён');
    slideOut([it.id]);
  } catch (e) { toast('error', readFailure(e).text); }
}

async function clearHistory() {
  const yes = await twConfirm('Готовое и ошибки уйдут из списка. Файлы на диске останутся',
    { title: 'Очистить историю загрузок?', yes: 'Очистить' });
  if (!yes) return;
  try {
    await invoke('linkdl_clear_history');
    slideOut(all().filter((i) => !isActive(i) && !i.id.startsWith('demo-')).map((i) => i.id));
    setTimeout(async () => {
      try { mergeSnapshot(await invoke('linkdl_state')); } catch (e) { console.warn('linkdl_state error', e); }
      redraw();
    }, 600);
  } catch (e) { toast('error', readFailure(e).text); }
}

function startDrag(e, it) {
  if (e.button !== 0 || e.target.closest('button, input, a')) return;
  dragSequence(e, { path: it.path, cropStart: null, cropDuration: null, beginExternalDrag: () => window.DockMode?.beginExternalDrag?.() });
}

// ---- the row menu ----

let menu = null;
export function closeMenu() {
  menu?.remove();
  menu = null;
}

function openMenu(it, anchor, x, y) {
  closeMenu();
  const entry = (label, run, danger = false) => h(`button.ld-menu-item${danger ? '.ld-danger' : ''}`, {
    type: 'button', onclick: () => { closeMenu(); run(); },
  }, label);
  const items = [];
  if (isActive(it)) items.push(entry('Отменить загрузку', () => cancel(it)));
  if (isDone(it)) items.push(entry('Показать в папке', () => reveal(it)), entry('Скачать снова', () => hooks.again(it)));
  if (isFailed(it)) items.push(entry('Повторить', () => retry(it)), entry('Скачать с другими настройками', () => hooks.again(it)));
  items.push(entry('Открыть страницу ролика', () => { if (isWebLink(it.url)) invoke('open_url', { url: it.url }).catch(() => {}); }));
  items.push(entry('Скопировать ссылку', () => copyLink(it)));
  if (!isActive(it)) {
    items.push(h('div.ld-menu-sep'), entry('Убрать из истории', () => remove(it, false)));
    if (isDone(it) && it.path) items.push(entry('Удалить файл с диска', () => remove(it, true), true));
  }
  menu = h('div.ld-menu', { id: 'linkdlMenu', dataset: { id: it.id } }, ...items);
  document.body.append(menu);
  placeMenu(menu, anchor ? anchor.getBoundingClientRect() : { x, y }, { right: !!anchor });
}

document.addEventListener('mousedown', (e) => { if (menu && !menu.contains(e.target)) closeMenu(); }, true);
document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && menu) { e.stopPropagation(); closeMenu(); } }, true);

// ---- the side panel's filters and the search ----

export function filtersBlock() {
  const count = (f) => all().filter(f).length;
  const n = { all: S.items.size, video: count((i) => !i.audio_only), audio: count((i) => !!i.audio_only), err: count(isFailed) };
  const place = (key, label) => h(`button.ld-place${S.place === key ? '.on' : ''}`, {
    type: 'button', dataset: { place: key }, onclick: () => setPlace(key),
  }, h('span.ld-place-name', label), h('span.ld-place-count', n[key] ? countText(n[key]) : key === 'all' ? 'Пока пусто' : 'Пока нет'));
  return h('div.ld-places', { id: 'linkdlPlaces' },
    place('all', 'Все'), place('video', 'Видео'), place('audio', 'Только звук'),
    n.err ? place('err', 'Не скачалось') : null);
}

let searchTimer = 0;
export function searchBox() {
  const input = h('input.search-field.ld-search', { id: 'linkdlSearch', type: 'search', placeholder: 'Поиск по загрузкам', value: S.query });
  const clear = h('button.ld-search-clear', { type: 'button', title: 'Очистить', hidden: !S.query }, '✕');
  const apply = (q) => {
    S.query = q;
    clear.hidden = !q;
    S.cascade = true;
    redraw();
  };
  input.addEventListener('input', () => {
    clear.hidden = !input.value;
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => apply(input.value), 120);
  });
  input.addEventListener('keydown', (e) => { if (e.key === 'Escape') { input.value = ''; apply(''); } });
  clear.addEventListener('click', () => { input.value = ''; apply(''); input.focus(); });
  return h('div.ld-search-box', { id: 'linkdlSearchBox' }, input, clear);
}
