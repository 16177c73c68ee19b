// The catalogue side of the Presets section: one card per effect, the category list, search,
// favourites and recent effects, and each card's actions (apply, copy, switch for the editor).
import { loopVideo, placeMenu } from './dom.js';
import { call, invoke, assetUrl, joinPath } from './host.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import {
  fx, h, plain, readList, writeList, readKey, writeKey, touchRecent, failText, bridgeAlive,
  openBridgeBanner, markPendingChanges, logItem, logged,
} from './effects_ui.js';
import { afterApply } from './clip_panel.js';
import { appliedText } from './effects_core.js';
import { openOne } from './escape.js';

export const CATEGORIES = [
  ['all', 'Все'], ['favorites', 'Избранное'], ['recent', 'Недавние'], ['new', 'Новинки'],
  ['my_plugins', 'Мои плагины'], ['distortion', 'Дисторшн'], ['memes', 'Мемы'], ['style', 'Стилизация'],
  ['text', 'Текст'], ['motion', 'Анимация'],
];
const COUNTED = new Set(['my_plugins', 'distortion', 'memes', 'style', 'text', 'motion']);

let category = 'all';
let firstApply = true;
let impressionsTimer = null;
let watcher = null;

const grid = () => document.getElementById('efxGrid');
const cards = () => [...grid().querySelectorAll('.efx-card')];
const searchText = () => (document.getElementById('efxSearch')?.value || '').toLowerCase().trim();

export function setCount(n) {
  const c = document.getElementById('efxCount');
  c.textContent = String(n);
  c.classList.toggle('efx-count-search', !!searchText());
}

export function categoryList() {
  return h('nav.efx-cats', { id: 'efxCategories' },
    CATEGORIES.map(([v, label]) => h('button.efx-cat', {
      dataset: { cat: v }, hidden: !['all', 'favorites', 'recent'].includes(v), onclick: () => chooseCategory(v),
    }, h('span', {}, label), h('span.efx-cat-n', { 'data-no-i18n': '' }))));
}

function box(title, line, button) {
  return h('div.tw-empty.efx-box', {},
    h('div.tw-empty-icon', {}, '◌'), h('b', {}, title), h('div', {}, line),
    button && h('button.btn.btn-ghost', { onclick: () => document.getElementById('efxRefreshBtn')?.click() }, button));
}

function placeholders() {
  return Array.from({ length: 8 }, () => h('div.efx-card.efx-ghost'));
}

// Draws the grid from a fresh get_library.
export async function drawGrid() {
  const g = grid();
  if (!g.querySelector('.efx-card')) g.replaceChildren(...placeholders());
  const onScreen = g.offsetParent != null;
  const before = new Map();
  if (onScreen) for (const c of cards()) if (c.dataset.id) before.set(c.dataset.id, c.getBoundingClientRect());
  let list;
  try {
    list = await invoke('get_library', { aiEnabled: fx.ai });
  } catch {
    fx.catalogue = [];
    g.replaceChildren(box('Не удалось загрузить библиотеку', 'Проверьте соединение и попробуйте снова.', '↻ Повторить'));
    updateSidebar();
    return;
  }
  fx.catalogue = Array.isArray(list) ? list : [];
  setCount(fx.catalogue.length);
  if (!fx.catalogue.length) {
    g.replaceChildren(box('Библиотека пуста', 'Возможно, нет связи с сервером. Проверьте интернет и обновите.', '↻ Обновить'));
    updateSidebar();
    return;
  }
  const favs = new Set(readList('efx_favorites'));
  g.replaceChildren(...fx.catalogue.map((e) => card(e, favs)));
  watchVideos();
  scheduleImpressions();
  if (category !== 'all') filter();
  if (before.size) slideFrom(before);
  updateSidebar();
  if (searchText()) search();
}

function slideFrom(before) {
  for (const c of cards()) {
    const was = before.get(c.dataset.id);
    if (!was) { c.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 400 }); continue; }
    const now = c.getBoundingClientRect();
    const dx = was.left - now.left; const dy = was.top - now.top;
    if (dx || dy) c.animate([{ transform: `translate(${dx}px, ${dy}px)` }, { transform: 'none' }], { duration: 600, easing: 'cubic-bezier(0.2, 0.8, 0.2, 1)' });
  }
}

// The card's preview file in the previews folder; none while that folder is not known.
function previewPath(e) {
  return fx.previews ? joinPath(fx.previews, e.preview || 'placeholder.mov') : null;
}

function card(e, favs) {
  const id = e.id;
  const cat = (e.category || 'all').toLowerCase();
  const kind = e.effect_type || 'effects';
  const title = e.name_ui || id;
  const on = !fx.disabled.has(id);
  const el = h('div.efx-card', { dataset: { id, cat, kind, isNew: e.is_new ? '1' : '' } });
  el.classList.toggle('efx-fav', favs.has(id));
  el.classList.toggle('efx-off', !on);

  const video = loopVideo(h('video.efx-video', { muted: true, playsInline: true, preload: 'none' }));
  video.muted = true;
  const preview = h('div.efx-preview.efx-loading', {}, video, h('div.efx-spinner'), h('div.efx-noplay', {}, '✦'));
  video.addEventListener('loadeddata', () => preview.classList.remove('efx-loading'));
  const broken = () => { preview.classList.remove('efx-loading'); preview.classList.add('efx-broken'); };
  video.addEventListener('error', broken);
  const file = previewPath(e);
  if (file) video.src = assetUrl(file);
  else broken();

  const star = h('button.efx-icon-btn.efx-star', { title: 'В избранное', onclick: () => toggleFavourite(id) }, '★');
  const copy = h('button.efx-icon-btn.efx-copy', { title: 'Скопировать код', onclick: () => copyCode(id, copy) }, '❐');
  const more = h('button.efx-icon-btn.efx-more', { title: 'Ещё', onclick: (ev) => { ev.stopPropagation(); cardMenu(id, more, copy); } }, '⋯');
  const sw = h('input.switch.efx-switch', { type: 'checkbox', checked: on, onchange: () => switchEffect(id, sw, el) });
  const apply = h('button.btn.btn-primary.efx-apply', { title: 'Применить на клип под плейхедом в DaVinci', onclick: () => applyEffect(el, apply) }, 'Применить');

  const head = h('div.efx-card-head', {}, plain('div.efx-title', title, { title }),
    cat === 'my_plugins' && h('span.efx-badge', {}, 'ПЛАГИН'),
    e.description && info(e.description));
  el.append(preview, h('div.efx-card-tools', {}, star, copy, more), head,
    h('div.efx-card-foot', {}, h('label.efx-dv', { title: 'Добавлять в DaVinci Resolve' }, sw, h('span', {}, 'DaVinci')), apply));

  let t1 = null; let t2 = null;
  el.addEventListener('mouseenter', () => {
    t1 = setTimeout(() => logItem(id, 'hover'), 400);
    t2 = setTimeout(() => logItem(id, 'play_long'), 1500);
  });
  el.addEventListener('mouseleave', () => { clearTimeout(t1); clearTimeout(t2); });
  return el;
}

// The info icon and its floating description.
function info(text) {
  const icon = h('span.efx-info', { 'aria-label': 'Описание эффекта' }, 'i');
  let tip = null;
  const hide = () => { tip?.remove(); tip = null; window.removeEventListener('scroll', hide, true); };
  icon.addEventListener('mouseenter', () => {
    tip = h('div.efx-tip', {}, h('b', {}, 'Описание'), plain('div', text));
    document.body.append(tip);
    const r = icon.getBoundingClientRect();
    const w = tip.offsetWidth; const ht = tip.offsetHeight;
    let left = r.left - 10 - w;
    if (left < 8) left = r.right + 10;
    left = Math.min(Math.max(8, left), innerWidth - 8 - w);
    const top = Math.min(Math.max(8, r.top), innerHeight - 8 - ht);
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
    window.addEventListener('scroll', hide, true);
  });
  icon.addEventListener('mouseleave', hide);
  return icon;
}

function watchVideos() {
  watcher?.disconnect();
  if (typeof IntersectionObserver === 'undefined') return;
  watcher = new IntersectionObserver((entries) => {
    for (const en of entries) {
      const v = en.target.querySelector('video');
      if (!v) continue;
      if (en.isIntersecting) v.play().catch(() => {});
      else v.pause();
    }
  }, { rootMargin: '150px 0px 150px 0px', threshold: 0.1 });
  cards().forEach((c) => watcher.observe(c));
}

function scheduleImpressions() {
  clearTimeout(impressionsTimer);
  if (!fx.ai) return;
  impressionsTimer = setTimeout(() => {
    const ids = cards().map((c) => c.dataset.id).filter((id) => id && !logged.has(id));
    if (ids.length) call('log_sfx_impressions', { filenames: ids });
  }, 6000);
}

function updateSidebar() {
  const nav = document.getElementById('efxCategories');
  if (!nav) return;
  const all = cards().filter((c) => c.dataset.id);
  const seen = new Set(readList('seenNewEffects'));
  const set = (v, shown, n) => {
    const b = nav.querySelector(`[data-cat="${v}"]`);
    b.hidden = !shown;
    b.querySelector('.efx-cat-n').textContent = n ? String(n) : '';
  };
  const fresh = all.filter((c) => c.dataset.isNew);
  set('new', fresh.length > 0, fresh.filter((c) => !seen.has(c.dataset.id)).length);
  for (const v of COUNTED) {
    const n = all.filter((c) => c.dataset.cat === v).length;
    set(v, n > 0, n);
  }
  nav.querySelectorAll('.efx-cat').forEach((b) => b.classList.toggle('active', b.dataset.cat === category));
}

function matches(c, cat) {
  const id = c.dataset.id;
  if (cat === 'all') return true;
  if (cat === 'favorites') return readList('efx_favorites').includes(id);
  if (cat === 'recent') return readList('efx_recent').includes(id);
  if (cat === 'new') return !!c.dataset.isNew;
  return c.dataset.cat === cat;
}

function show(c, on) {
  const was = !c.hidden;
  c.hidden = !on;
  if (on && !was) c.animate([{ transform: 'scale(.85)', opacity: 0 }, { transform: 'none', opacity: 1 }], { duration: 400, easing: 'cubic-bezier(0.34, 1.56, 0.64, 1)' });
}

function emptyNote(title, line) {
  grid().querySelector('.efx-note')?.remove();
  if (title) grid().append(h('div.tw-empty.efx-note', {}, h('b', {}, title), h('div', {}, line)));
}

export function filter() {
  const list = cards().filter((c) => c.dataset.id);
  let n = 0;
  for (const c of list) { const on = matches(c, category); show(c, on); if (on) n++; }
  if (n === 0 && category === 'favorites') emptyNote('В избранном пока пусто', 'Нажмите ⭐ на карточке эффекта, чтобы он всегда был сверху.');
  else if (n === 0 && category === 'recent') emptyNote('Здесь появятся недавние эффекты', 'Скопируйте код или включите эффект — он попадёт сюда.');
  else emptyNote(null);
  if (list.length) setCount(n);
}

export function chooseCategory(v) {
  category = v;
  if (v === 'new') {
    const seen = new Set(readList('seenNewEffects'));
    for (const c of cards()) if (c.dataset.isNew) seen.add(c.dataset.id);
    writeList('seenNewEffects', [...seen]);
  }
  updateSidebar();
  filter();
}

// Search looks at every card, whatever the category.
export function search() {
  const q = searchText();
  let n = 0;
  for (const c of cards().filter((x) => x.dataset.id)) {
    const on = !q || c.querySelector('.efx-title').textContent.toLowerCase().includes(q);
    c.hidden = !on;
    if (on) n++;
  }
  emptyNote(null);
  setCount(n);
}

async function applyEffect(el, btn) {
  const effectId = el.dataset.id;
  const effectName = el.querySelector('.efx-title').textContent;
  if (!(await bridgeAlive())) { openBridgeBanner(); return; }
  if (firstApply) {
    firstApply = false;
    toast('info', 'Первое применение за сессию — DaVinci может задуматься на несколько секунд, это нормально.');
  }
  const former = [...btn.childNodes];
  btn.disabled = true;
  btn.textContent = '…';
  try {
    const reply = await invoke('davinci_apply', { effectId, category: el.dataset.cat, effectType: el.dataset.kind, effectName });
    toast('success', appliedText(reply));
    logItem(effectId, 'apply');
    touchRecent(effectId);
    afterApply(effectId);
  } catch (e) {
    toast('error', failText(e, 'Ошибка применения'));
  } finally {
    btn.replaceChildren(...former);
    btn.disabled = false;
  }
}

// The code of a catalogue effect: its setting text as the catalogue carries it.
async function effectCode(id) {
  const e = fx.catalogue.find((x) => x.id === id);
  if (!e || typeof e.lua_setting !== 'string' || !e.lua_setting) throw new Error('');
  return e.lua_setting;
}

async function copyCode(id, btn) {
  try {
    await navigator.clipboard.writeText(await effectCode(id));
    toast('success', 'Код скопирован в буфер!');
    logItem(id, 'copy');
    touchRecent(id);
    btn.classList.add('efx-copied');
    setTimeout(() => btn.classList.remove('efx-copied'), 1000);
  } catch (e) {
    toast('error', failText(e, 'Ошибка копирования'));
  }
}

function toggleFavourite(id) {
  const favs = readList('efx_favorites');
  const on = !favs.includes(id);
  writeList('efx_favorites', on ? [...favs, id] : favs.filter((x) => x !== id));
  grid().querySelector(`.efx-card[data-id="${CSS.escape(id)}"]`)?.classList.toggle('efx-fav', on);
  filter();
  toast('success', on ? 'Добавлено в избранное ⭐' : 'Убрано из избранного');
}

// A card's menu; Escape, a press elsewhere and a scroll close it.
const menus = openOne(() => {
  document.removeEventListener('mousedown', outside, true);
  window.removeEventListener('scroll', closeMenu, true);
});
let menuBtn = null; // the button of the card whose menu is open
function closeMenu() { menus.close(); }
function outside(e) { if (menus.node && !menus.node.contains(e.target) && e.target !== menuBtn) closeMenu(); }
function cardMenu(id, btn, copyBtn) {
  if (menus.node && menuBtn === btn) { closeMenu(); return; }
  const fav = readList('efx_favorites').includes(id);
  const el = menus.show(h('div.efx-menu', {},
    h('button', { onclick: () => { closeMenu(); toggleFavourite(id); } }, fav ? 'Убрать из избранного' : 'В избранное'),
    h('button', { onclick: () => { closeMenu(); copyCode(id, copyBtn); } }, 'Копировать код')));
  document.body.append(el);
  placeMenu(el, btn.getBoundingClientRect(), { gap: 6, right: true });
  menuBtn = btn;
  document.addEventListener('mousedown', outside, true);
  window.addEventListener('scroll', closeMenu, true);
}

async function switchEffect(id, sw, el) {
  const enabled = sw.checked;
  const flip = (on) => {
    sw.checked = on;
    el.classList.toggle('efx-off', !on);
    if (on) fx.disabled.delete(id); else fx.disabled.add(id);
  };
  flip(enabled);
  try {
    await invoke('set_effect_enabled', { effectId: id, enabled });
    if (enabled) touchRecent(id);
    markPendingChanges();
    twUsage(enabled ? 'effect_install' : 'effect_uninstall', id);
  } catch (e) {
    flip(!enabled);
    const msg = failText(e, String(e));
    toast('error', `Ошибка: ${msg}`);
    call('report_error', { context: 'set_effect_enabled', message: msg });
  }
}

// Start and sign-in: the previews folder and the switched-off effects.
export async function readGridState() {
  fx.previews = (await call('get_previews_path', {}, '')) || '';
  const off = await call('get_disabled_effects', {}, []);
  fx.disabled = new Set(Array.isArray(off) ? off : []);
}

export function zoomCards(width) {
  document.documentElement.style.setProperty('--efx-card-w', `${width}px`);
}
export const storedCardWidth = () => readKey('zoom_library');
export const storeCardWidth = (v) => writeKey('zoom_library', v);
