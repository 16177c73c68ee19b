// The footage tab's free stock: clips of the stock site found through the vendor's server, shown
// in the footage gallery's cards, prepared for a look on hover or in the viewer, downloaded into
// the export folder with a bar on the card, and dragged into the editor (downloaded first when
// they are not yet). Also the stock route's selector in the footage settings.
//
// footage.js puts the stock's entry into the tab's side list, lends it the tab's search box and
// hands its view box to drawStock while the stock mode is open; everything inside is drawn here.
import { call, invoke, listen } from './host.js';
import { h } from './dom.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import { current as currentLang } from './i18n.js';
import { sfxsOpen } from './settings.js';
import { store, setState, onFootage } from './footage_store.js';
import { makeCards, watchCards, stopWatching, updateCard } from './footage_gallery.js';
import { openViewer, viewerChanged, isViewerOpen, factsEl } from './footage_viewer.js';
import { openPop, menuOf } from './sounds_side.js';
import { swallowClick, dragIntoEditor } from './footage_drag.js';
import { setStockSearch, searchField } from './footage_search.js';
import { durText, cacheSizeText } from './footage_media_core.js';
import {
  clipRecord, clipId, prepLink, uhdVariant, dlRequest, applyPrepared, FILTERS, filterCounts, chipClips, activeChip,
  recentWith, totalText, sourceLine, ROUTES, routeHint, directNote, replyError, clipFacts,
} from './footage_stock_core.js';
import { FIRST_QUERY, QUERY_CHIPS, HINTS } from './footage_stock_words.js';

const RECENT_KEY = 'tw_recent_footage_stock';
const SHOW_STEP = 60;       // cards added to the grid at a time
const TYPE_WAIT = 450;      // ms after the last key
const HOVER_WAIT = 280;     // ms on a card before its preparation is asked for
const DRAG_MOVE = 5;        // px before a press becomes a drag

const S = {
  q: FIRST_QUERY.ru, ids: [], page: 1, total: 0, more: false, loading: false, err: null, tok: 0, order: 'popular',
  got: 0, chip: 'all', shown: SHOW_STEP, open: false,
};
const clips = new Map();    // id → record, kept while the page lives
const preps = new Map();    // id → the running preparation
const dls = new Map();      // request id → the running download
const bars = new Map();     // request id → fraction downloaded
const counted = new Set();  // ids counted in S.got
let dragging = 0;
let view = null;            // {box, grid, end, head, chips, scroller}
const modeFns = new Set();  // told when the mode opens or closes

window.twFootageBusy = () => dls.size > 0 || dragging > 0;

export const stockOpen = () => S.open;
export function onStockMode(fn) { modeFns.add(fn); }
const tellMode = () => { for (const fn of modeFns) fn(S.open); };

const en = () => currentLang() === 'en';
const visible = () => chipClips(S.ids.map((id) => clips.get(id)).filter(Boolean), S.chip);

// ---- the recent queries ----

function loadRecent() {
  try {
    const v = JSON.parse(localStorage.getItem(RECENT_KEY) || '[]');
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string').slice(0, 8) : [];
  } catch {
    return [];
  }
}
let recent = loadRecent();
let recentAt = 0;

function noteRecent(q) {
  setTimeout(() => {
    if (!S.open || !view || searchField()?.value !== q || q.length < 3) return;
    const now = Date.now();
    recent = recentWith(recent, q, now, recentAt);
    recentAt = now;
    try { localStorage.setItem(RECENT_KEY, JSON.stringify(recent)); } catch { /* a full storage keeps the old list */ }
    drawRecent();
  }, 2000);
}

// ---- the entry in the side list ----

export function stockEntry() {
  return h(`button.fst-place${S.open ? '.active' : ''}`, { type: 'button', dataset: { place: 'stock' }, onclick: enterStock },
    h('span.fst-place-title', 'Бесплатные стоки'), h('span.fst-place-line', sourceLine(S.got)));
}

// The stock a guest asked for opens once the sign-in it asked for is done.
window.addEventListener('tw-auth', (e) => {
  if (e.detail?.signedIn && e.detail.reason === 'stock') enterStock();
});

export function enterStock() {
  if (S.open) return;
  if (typeof window.twNeedLogin === 'function'
    && window.twNeedLogin('Стоки — взрывы, огонь, дым и другое — открываются после входа. Это бесплатно', 'stock')) return;
  S.open = true;
  S.chip = 'all';
  if (!S.ids.length && S.q === FIRST_QUERY.ru && en()) S.q = FIRST_QUERY.en;
  S.dirty = true;
  tellMode();
  if (!S.ids.length && !S.loading) search(false);
}

export function leaveStock() {
  if (!S.open) return;
  S.open = false;
  view = null;
  stopWatching();
  tellMode();
}

// ---- the search ----

async function search(next) {
  if (next && S.loading) return;
  if (!next) {
    Object.assign(S, { page: 1, ids: [], total: 0, more: false, err: null, loading: false, shown: SHOW_STEP });
    if (view?.scroller) view.scroller.scrollTop = 0;
  }
  S.loading = true;
  const tok = ++S.tok;
  const q = S.q;
  if (!next) {
    render();
    twUsage('footage_stock_search', q.slice(0, 100));
  } else {
    drawEnd();
  }
  let reply = null;
  let failed = false;
  try {
    reply = await invoke('footage_stock_search', { q, page: S.page, order: S.order });
  } catch {
    failed = true;
  }
  if (tok !== S.tok) return;
  S.err = replyError(reply, failed);
  if (!S.err) {
    const items = Array.isArray(reply.items) ? reply.items.filter((x) => x && typeof x === 'object') : [];
    for (const item of items) {
      const id = clipId(item);
      clips.set(id, clipRecord(item, clips.get(id)));
      if (!S.ids.includes(id)) S.ids.push(id);
    }
    S.total = Number(reply.total) || 0;
    S.page += 1;
    S.more = items.length > 0 && S.ids.length < S.total;
  }
  S.loading = false;
  if (!next && S.ids.length) noteRecent(q);
  if (S.open) render();
}

function setQuery(q, now = false) {
  const t = q.trim();
  if (now) clearTimeout(typing);
  if (!t || t === S.q) return;
  S.q = t;
  const field = searchField();
  if (field && field.value.trim() !== t) field.value = t;
  search(false);
}

let typing = null;
function onType(value) {
  clearTimeout(typing);
  typing = setTimeout(() => setQuery(value), TYPE_WAIT);
}

// While the box is empty its placeholder goes through the hints.
let hintAt = 0;
const hint = () => `Поиск на Pixabay: ${(en() ? HINTS.en : HINTS.ru)[hintAt]}`;
setInterval(() => {
  const field = searchField();
  if (!S.open || !field || field.value || document.activeElement === field) return;
  hintAt = (hintAt + 1) % HINTS.ru.length;
  field.placeholder = hint();
}, 2600);

// The tab's search box in the stock mode.
setStockSearch({
  active: () => S.open,
  value: () => S.q,
  placeholder: () => (hintAt ? hint() : 'Поиск на Pixabay: взрыв, огонь, дым…'),
  onInput: onType,
  onEnter: (text) => setQuery(text, true),
  list: 'footageStockRecent',
});

// ---- drawing ----

// The stock view into the tab's box: at once when the mode has just opened, else only when this
// module redraws it (the library's events leave it alone).
export function drawStock(box) {
  if (view?.box === box && !S.dirty) return;
  S.dirty = false;
  box.parts = null;
  view = { box, scroller: box.closest('.panel-slot') || null };
  if (view.scroller && !view.scroller.dataset.stockScroll) {
    view.scroller.dataset.stockScroll = '1';
    view.scroller.addEventListener('scroll', onScroll, { passive: true });
  }
  render();
}

function render() {
  if (!S.open || !view) return;
  const { box } = view;
  view.head = h('div.fst-head');
  view.chips = h('div.fst-chips');
  view.grid = h('div.fv-grid.fst-grid');
  view.center = h('div.fst-center');
  view.end = h('div.fst-end');
  box.replaceChildren(view.head, searchRow(), view.chips, h('div.fst-note', 'Видео с ', h('b', 'Pixabay'),
    ' · бесплатно для роликов, автора указывать не нужно'), view.center, view.grid, view.end);
  drawHead();
  drawChips();
  drawGrid();
}

function drawHead() {
  view.head.replaceChildren(h('span.fst-title', 'Бесплатные стоки'), h('span.fst-total', totalText(S.total)),
    h('button.btn.btn-small.btn-ghost.fst-settings', { type: 'button', title: 'Откуда качать', onclick: () => sfxsOpen('footage') }, 'Настройки'));
}

function drawRecent() {
  const dl = document.getElementById('footageStockRecent');
  if (dl) dl.replaceChildren(...recent.map((q) => h('option', { value: q })));
}

function searchRow() {
  const sort = h('button.btn.btn-small.fst-sort', {
    type: 'button', onclick: () => { S.order = S.order === 'popular' ? 'latest' : 'popular'; search(false); },
  }, S.order === 'latest' ? 'Новые' : 'Популярные');
  const row = h('div.fst-search-row', h('datalist', { id: 'footageStockRecent' }), sort);
  setTimeout(drawRecent);
  return row;
}

function drawChips() {
  const loaded = S.ids.map((id) => clips.get(id)).filter(Boolean);
  const counts = filterCounts(loaded);
  const act = activeChip(S.q);
  view.chips.replaceChildren(
    h('div.fst-filters', ...FILTERS.map((f) => h(`button.fst-chip.fst-filter${S.chip === f.id ? '.on' : ''}`, {
      type: 'button', dataset: { chip: f.id },
      onclick: () => { S.chip = f.id; S.shown = SHOW_STEP; drawChips(); drawGrid(); },
    }, f.label, h('span.fst-n', String(counts[f.id]))))),
    h('div.fst-queries', ...QUERY_CHIPS.map((c) => h(`button.fst-chip.fst-query${act === c ? '.on' : ''}`, {
      type: 'button', dataset: { q: c.q },
      onclick: () => setQuery(c.q, true),
    }, c.label))));
}

function emptyView(title, text) {
  return [h('div.fst-empty-title', title), h('div.tws-hint', text)];
}

function drawGrid() {
  const all = visible();
  const loaded = S.ids.length;
  let center = null;
  if (S.loading && !loaded) center = emptyView(`Ищу «${S.q}» на Pixabay`, 'Бесплатные видео для роликов — взрывы, огонь, дым и другое');
  else if (S.err) center = emptyView('Стоки не отвечают', S.err);
  else if (loaded && !all.length) center = emptyView('Среди найденного таких нет', 'Снимите плашку сверху — или листайте, загружу ещё');
  else if (!loaded && !S.loading) center = emptyView(`По «${S.q}» ничего`, 'Попробуйте другое слово — по-русски или по-английски');
  view.center.replaceChildren(...(center || []));
  view.center.hidden = !center;
  const shown = all.slice(0, S.shown);
  const els = makeCards(shown, openClip);
  shown.forEach((clip, i) => decorate(els[i], clip));
  view.grid.replaceChildren(...els);
  watchCards(view.scroller);
  drawEnd();
}

function drawEnd() {
  if (!view?.end) return;
  if (S.loading && S.ids.length) view.end.replaceChildren(h('span.fv-spin'));
  else if (S.more || !S.ids.length || S.err) view.end.replaceChildren();
  else view.end.replaceChildren(h('span', `Это всё, что нашлось по «${S.q}».`));
}

function onScroll() {
  if (!S.open || !view?.scroller) return;
  const sc = view.scroller;
  if (sc.scrollHeight - sc.scrollTop - sc.clientHeight >= 700) return;
  if (visible().length > S.shown) {
    S.shown += SHOW_STEP;
    drawGrid();
  } else if (S.more && !S.loading) {
    search(true);
  }
}

// ---- a card's stock parts: its bar, its waiting mark, hover preparation, menu and drag ----

const cardEl = (id) => view?.grid?.querySelector(`.fv-card[data-id="${CSS.escape(id)}"]`) || null;

function decorate(el, clip) {
  el.classList.add('fst-card');
  el.classList.toggle('fst-wait', preps.has(clip.id));
  el.append(h('div.fst-bar', h('i')));
  paintBar(clip.id);
  const thumb = el.querySelector('.fv-thumb');
  let timer = null;
  thumb.addEventListener('pointerenter', (e) => {
    view.hover = { id: clip.id, x: e.clientX, y: e.clientY };
    if (clip.sprite || clip.lite) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      if (view?.hover?.id !== clip.id) return;
      prepare(clip).then(() => {
        const hov = view?.hover;
        const card = cardEl(clip.id);
        if (hov?.id !== clip.id || !card) return;
        // The preview under the pointer, where it rests.
        card.querySelector('.fv-thumb')?.dispatchEvent(new PointerEvent('pointermove', { clientX: hov.x, clientY: hov.y, bubbles: true }));
      }, () => {});
    }, HOVER_WAIT);
  });
  thumb.addEventListener('pointermove', (e) => { if (view?.hover?.id === clip.id) Object.assign(view.hover, { x: e.clientX, y: e.clientY }); });
  thumb.addEventListener('pointerleave', () => { if (view?.hover?.id === clip.id) view.hover = null; });
  el.addEventListener('contextmenu', (e) => { e.preventDefault(); cardMenu(clip, el); });
  el.addEventListener('mousedown', (e) => pressCard(e, clip, el));
}

function paintBar(id) {
  const el = cardEl(id);
  if (!el) return;
  const keys = [id, `${id}_4k`].filter((k) => bars.has(k));
  el.classList.toggle('fst-loading', keys.length > 0);
  const f = keys.length ? bars.get(keys[0]) : 0;
  el.querySelector('.fst-bar i').style.width = `${Math.round(f * 100)}%`;
}

function refreshCard(clip) {
  updateCard(clip);
  const el = cardEl(clip.id);
  if (el) el.classList.toggle('fst-wait', preps.has(clip.id));
}

function cardMenu(clip, anchor) {
  const items = [['Просмотр', () => openClip(clip.id)]];
  if (clip.path) items.push(['Показать в папке', () => call('reveal_in_explorer', { path: clip.path })]);
  else items.push(['Скачать', () => download(clip).then(() => toast('success', 'Скачано — тяните в DaVinci'), () => toast('error', 'Не скачалось — проверьте интернет'))]);
  items.push(['Открыть на Pixabay', () => call('open_url', { url: clip.page })]);
  openPop(anchor, menuOf(items));
}

// ---- preparation ----

function prepare(clip) {
  if (clip.lite) return Promise.resolve(clip);
  if (preps.has(clip.id)) return preps.get(clip.id);
  const p = invoke('footage_stock_prep', { id: clip.id, url: prepLink(clip) }).then((item) => {
    if (!item || !item.id) throw new Error('no item');
    Object.assign(clip, applyPrepared(clip, item));
    clip.prepFailed = false;
    return clip;
  }).finally(() => {
    preps.delete(clip.id);
    refreshCard(clip);
    viewerChanged(clip, true);
  });
  preps.set(clip.id, p);
  cardEl(clip.id)?.classList.add('fst-wait');
  return p;
}

// ---- downloads ----

function download(clip, uhd = false) {
  if (!uhd && clip.path) return Promise.resolve(clip.path);
  const req = dlRequest(clip, uhd);
  if (dls.has(req.id)) return dls.get(req.id);
  bars.set(req.id, 0);
  paintBar(clip.id);
  const p = invoke('footage_stock_dl', req).then((path) => {
    if (!path) throw new Error('no path');
    clip.path = path;
    twUsage('footage_stock_dl', uhd ? '4k' : '');
    if (!counted.has(clip.id)) {
      counted.add(clip.id);
      S.got += 1;
      document.querySelector('.fst-place[data-place="stock"] .fst-place-line')?.replaceChildren(sourceLine(S.got));
    }
    return path;
  }).finally(() => {
    dls.delete(req.id);
    bars.delete(req.id);
    paintBar(clip.id);
    dragLabel(clip);
    viewerChanged(clip, true);
  });
  dls.set(req.id, p);
  dragLabel(clip);
  return p;
}

listen('footage-stock-dl', (e) => {
  if (!e || e.done || !dls.has(e.id)) return;
  bars.set(e.id, e.total > 0 ? Math.min(1, e.got / e.total) : 0);
  const id = String(e.id).replace(/_4k$/, '');
  paintBar(id);
  const clip = clips.get(id);
  if (clip) dragLabel(clip);
});

// ---- the drag into the editor ----

function pressCard(e, clip, el) {
  if (e.button !== 0) return;
  if (clip.path) {
    // A downloaded clip goes as a library clip does.
    dragIntoEditor(e, [clip], { from: 'stock', el });
    return;
  }
  const start = { x: e.clientX, y: e.clientY };
  const move = (ev) => {
    if ((ev.buttons & 1) === 0 || Math.hypot(ev.clientX - start.x, ev.clientY - start.y) < DRAG_MOVE) return;
    stop();
    swallowClick(el);
    dragDownload(clip);
  };
  const stop = () => {
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', stop, true);
  };
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', stop, true);
}

async function dragDownload(clip) {
  dragging += 1;
  let held = true;
  const up = () => { held = false; };
  window.addEventListener('mouseup', up, true);
  const req = dlRequest(clip);
  if (!dls.has(req.id)) {
    toast('info', `Скачиваю с Pixabay · ${cacheSizeText(req.size)}. Держите — как скачается, клип пойдёт в DaVinci`);
  }
  try {
    const path = await download(clip);
    if (held) {
      await call('prepare_drag_sequence', { path, cropStart: null, cropDuration: null });
      window.DockMode?.beginExternalDrag?.();
      await call('confirm_drag');
      twUsage('footage_drag', 'stock');
    } else {
      toast('success', 'Скачано — теперь тяните в DaVinci');
    }
  } catch {
    toast('error', 'Не скачалось — проверьте интернет');
  } finally {
    window.removeEventListener('mouseup', up, true);
    dragging -= 1;
  }
}

// ---- the viewer ----

let viewerDrag = null; // the open viewer's drag label: {id, el}

function dragLabel(clip) {
  if (!viewerDrag || viewerDrag.id !== clip.id || !viewerDrag.el.isConnected) return;
  const key = [clip.id, `${clip.id}_4k`].find((k) => dls.has(k));
  viewerDrag.el.textContent = key ? `Скачиваю с Pixabay · ${Math.round((bars.get(key) || 0) * 100)}%` : 'Тяните в DaVinci';
}

function viewerDownload(clip, uhd) {
  toast('info', uhd ? 'Скачиваю 4K с Pixabay…' : 'Скачиваю с Pixabay…');
  download(clip, uhd).then(() => toast('success', uhd ? '4K скачан — тяните в DaVinci' : 'Скачано — тяните в DaVinci'),
    () => toast('error', 'Не скачалось — проверьте интернет'));
}

function panel(clip) {
  const facts = factsEl(clipFacts(clip, durText), ['Автор']);
  const uhd = clip.has4k ? uhdVariant(clip) : null;
  const acts = [];
  if (!clip.path) {
    acts.push(h('button.btn.btn-small.btn-primary.fst-dl', { type: 'button', onclick: () => viewerDownload(clip, false) },
      `Скачать · ${cacheSizeText(dlRequest(clip).size)}`));
  }
  if (uhd) {
    acts.push(h('button.btn.btn-small.fst-dl4k', { type: 'button', title: `${uhd.w}×${uhd.h} — тяжелее, в DaVinci пойдёт он`,
      onclick: () => viewerDownload(clip, true) }, 'Скачать в 4K'));
  }
  acts.push(h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => call('open_url', { url: clip.page }) }, 'Открыть на Pixabay'));
  if (clip.path) acts.push(h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => call('reveal_in_explorer', { path: clip.path }) }, 'Показать в папке'));
  const drag = h('div.fst-drag', { id: 'footageStockDrag' });
  viewerDrag = { id: clip.id, el: drag };
  drag.addEventListener('mousedown', (e) => pressCard(e, clip, drag));
  setTimeout(() => dragLabel(clip));
  return h('div.fst-panel', h('div.fst-acts', ...acts, drag), facts);
}

const VIEWER = {
  get: (id) => clips.get(id),
  source: (it) => it.view || it.lite || null,
  ask: (it) => {
    if (it.lite) return;
    prepare(it).catch(() => {
      it.prepFailed = true;
      viewerChanged(it, true);
    });
  },
  wait: (it) => (it.lite ? null : (it.prepFailed && !preps.has(it.id) ? 'Не получилось открыть — проверьте интернет' : 'Загружаю с Pixabay')),
  drag: (e, clip, el) => pressCard(e, clip, el),
  panel,
};

function openClip(id) {
  const clip = clips.get(id);
  if (!clip) return;
  clip.prepFailed = false;
  openViewer(id, VIEWER);
}

export { isViewerOpen };

// ---- the route selector (settings → Источники) ----

let routeBox = null;

function drawRoute() {
  if (!routeBox) return;
  const { stock_route: route, stock_direct: direct } = store.state;
  const hint = routeBox.querySelector('.fst-route-hint');
  hint.textContent = routeHint(route);
  for (const b of routeBox.querySelectorAll('.fst-route')) b.classList.toggle('on', b.dataset.route === route);
  const note = directNote(route, direct);
  const n = routeBox.querySelector('.fst-direct');
  n.textContent = note;
  n.hidden = !note;
}

async function setRoute(route) {
  for (const b of routeBox.querySelectorAll('.fst-route')) b.classList.toggle('on', b.dataset.route === route);
  try {
    const st = await invoke('footage_set_stock_route', { route });
    if (st && typeof st === 'object') setState(st);
    else setState({ stock_route: route });
  } catch (e) {
    toast('error', `Не получилось: ${e}`);
  }
  drawRoute();
}

// The group under the sources in the footage settings; called when that section opens.
export function mountStockSettings() {
  const list = document.getElementById('footageSettings');
  if (!list || routeBox) return;
  routeBox = h('div.fst-route-box', { id: 'footageStockRoute' },
    h('div.tws-sub', 'Бесплатные стоки'),
    h('div.tws-row', h('div', h('label', 'Откуда качать'), h('div.tws-hint.fst-route-hint')),
      h('div.fm-right', ...ROUTES.map((r) => h('button.btn.btn-small.btn-ghost.fst-route', {
        type: 'button', dataset: { route: r.value }, onclick: () => setRoute(r.value),
      }, r.label)))),
    h('div.tws-hint.fst-direct'));
  list.after(routeBox);
  onFootage('state', drawRoute);
  drawRoute();
}

// For the page tests: the stock mode's state.
window.twFootageStock = {
  dbg: () => ({ ...S, clips: clips.size, preps: [...preps.keys()], dls: [...dls.keys()], recent: [...recent] }),
  clip: (id) => (clips.has(id) ? { ...clips.get(id) } : null),
};
