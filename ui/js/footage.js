// The Footage section and its sources: the side list (the library and its folders, "Недавние",
// the stock), the search box in the title bar, the gallery of the library's items with their
// posters, videos and animations, the viewer, the keys of the tab, the sources with their scan
// progress in the settings, the folder pickers of a source, and the way into the search for
// footage.
import { call, invoke, listen, openDialog } from './host.js';
import { registerPanel } from './sections.js';
import { onSectionOpen, sfxsOpen } from './settings.js';
import { toast } from './toast.js';
import { twConfirm } from './confirm.js';
import { h, plain } from './effects_ui.js';
import { openPop, menuOf } from './sounds_side.js';
import { dropSource, sortItems, sourceFolders, excludedPaths, libraryCount } from './footage_core.js';
import { store, setState, onFootage, loadFootage } from './footage_store.js';
import { openFindDialog } from './footage_find.js';
import {
  makeCards, watchCards, stopWatching, updateCard, setShown, autoplaySwitch, moveSelection, openSelected, chooseAll,
  dropChoice,
} from './footage_gallery.js';
import { openViewer, isViewerOpen } from './footage_viewer.js';
import { openPeek } from './footage_peek.js';
import { progressText, unavailableNote, NOTE_TAIL, itemMatches } from './footage_media_core.js';
import { stockOpen, drawStock, stockEntry, onStockMode, mountStockSettings, leaveStock } from './footage_stock.js';
import './footage_cache_settings.js';
import './footage_quick.js';
import {
  sourceOf, inboxEntry, drawInbox, setRedraw, inboxTabOpened, inboxTabClosed, chooseInbox, chooseLibrary, nothingFound,
} from './footage_inbox.js';
import { isInbox } from './footage_inbox_core.js';
import { mountSearch, unmountSearch, paintSearch, focusSearch, searchWords } from './footage_search.js';

const views = new Set(); // redraw functions of what is on screen

function redraw(what = { sources: true, view: true }) {
  for (const v of views) v(what);
}
setRedraw(redraw);

const onState = setState;
onFootage('state', (what) => redraw(what));
onFootage('items', (items) => {
  // Items already on screen are drawn again in place; new ones of the view shown need the whole
  // view (the inbox's items are not the library's, and the other way round).
  const inboxView = sourceOf() === 'inbox';
  const fresh = items.some((it) => !updateCard(it) && isInbox(it) === inboxView);
  redraw({ items: fresh, media: true });
});
onFootage('removed', () => redraw({ items: true }));
onFootage('loaded', () => redraw());
onStockMode(() => {
  paintSearch();
  redraw({ view: true });
});

export { loadFootage };

// ---- actions ----

export async function addSource(path = null) {
  let chosen = path;
  if (!chosen) {
    try {
      chosen = await openDialog({ directory: true, multiple: false, title: 'Папка с исходниками' });
    } catch (e) {
      toast('error', `Не получилось подключить папку: ${e}`);
      return false;
    }
    if (Array.isArray(chosen)) [chosen] = chosen;
  }
  if (!chosen) return false;
  try {
    onState(await invoke('footage_add_source', { path: chosen }));
    const name = String(chosen).replace(/[\\/]+$/, '').split(/[\\/]/).pop() || chosen;
    toast('success', `Папка «${name}» подключена — ищу видео и картинки`);
    return true;
  } catch (e) {
    toast('error', `Не получилось подключить папку: ${e}`);
    return false;
  }
}

async function removeSource(src) {
  const ok = await twConfirm(`Убрать папку из Footage? «${src.name}» уйдёт из Footage. Файлы на диске останутся, вернуть папку можно кнопкой «+».`, { yes: 'Убрать' });
  if (!ok) return;
  try {
    onState(await invoke('footage_remove_source', { path: src.path }));
    dropSource(store, src.path);
    redraw();
  } catch (e) {
    toast('error', `Не получилось: ${e}`);
  }
}

async function rescan() {
  try {
    await invoke('footage_rescan');
    toast('info', 'Ищу новые файлы в папках…');
  } catch (e) {
    toast('error', `Не получилось: ${e}`);
  }
}

function find() {
  openFindDialog({ onAdded: () => redraw() });
}

// ---- the list of sources (settings) ----

function countText(src) {
  return src.scanning ? `Ищу видео и картинки… ${src.n}` : `Файлов: ${src.n}`;
}

function sourceRow(src) {
  const row = h('div.fs-src', { dataset: { path: src.path } },
    h('div.fs-src-main',
      plain('div.fs-src-name', src.name),
      plain('div.fs-src-path', src.path)),
    h(`div.fs-src-count${src.scanning ? '.scanning' : ''}`, countText(src)),
    h('button.btn.btn-small.btn-ghost.fs-pick', { type: 'button', onclick: () => togglePicker(row, src) }, 'Выбрать папки'),
    h('button.btn.btn-small.btn-ghost.fs-remove', { type: 'button', onclick: () => removeSource(src) }, 'Убрать'),
    h('button.fv-more.fs-more', { type: 'button', title: 'Ещё', 'aria-label': 'Ещё', onclick: (e) => sourceMenu(src, e.currentTarget) }));
  row.addEventListener('contextmenu', (e) => { e.preventDefault(); sourceMenu(src, row); });
  return row;
}

function drawSources(box) {
  const { sources } = store.state;
  const open = box.querySelector('.fs-picker')?.dataset.source;
  box.replaceChildren(...(sources.length ? sources.map(sourceRow) : [h('div.tw-empty', 'Папок пока нет')]));
  if (open) {
    const row = [...box.querySelectorAll('.fs-src')].find((r) => r.dataset.path === open);
    const src = sources.find((s) => s.path === open);
    if (row && src) togglePicker(row, src);
  }
}

function mountSettings() {
  const sec = document.getElementById('footageSettings');
  if (!sec || sec.dataset.built) return;
  sec.dataset.built = '1';
  const list = h('div.fs-list', { id: 'footageSourceList' });
  sec.append(
    h('div.tws-hint', 'Папки с видео и картинками. Corvel сам находит в них новые файлы.'),
    list,
    h('div.fs-actions',
      h('button.btn.btn-primary', { id: 'footageAddBtn', type: 'button', onclick: () => addSource() }, '+ Добавить папку'),
      h('button.btn', { id: 'footageFindBtn', type: 'button', onclick: find }, 'Найти исходники'),
      h('button.btn.btn-ghost', { id: 'footageRescanBtn', type: 'button', onclick: rescan }, 'Обновить')));
  views.add((what) => { if (what.sources || what.view) drawSources(list); });
  drawSources(list);
  mountStockSettings();
}

// ---- the folder picker of a source ----

async function togglePicker(row, src) {
  const next = row.nextElementSibling;
  if (next?.classList.contains('fs-picker')) {
    if (next.dataset.dirty === '1' && !(await twConfirm('Закрыть без сохранения? Выбор в этой папке не сохранится.', { yes: 'Закрыть' }))) return;
    next.remove();
    return;
  }
  const excluded = await call('footage_get_exclude', { path: src.path }, []);
  const { rows, total } = sourceFolders(store.items.values(), src.path, excluded || []);
  const base = src.path.endsWith('/') ? src.path : `${src.path}/`;
  // Paths compare as they are: names that differ only in letter case are two folders here.
  const exKeys = new Set(excluded || []);
  const isOut = (rel) => [...exKeys].some((e) => base + rel === e || (base + rel).startsWith(`${e}/`));
  const rootFiles = [...store.items.values()].filter((it) => it.source === src.path && !it.dir).length;
  const start = new Map(rows.map((r) => [r.rel, !isOut(r.rel)]));
  const box = h('div.fs-picker', { dataset: { source: src.path } });
  const note = h('div.tws-hint.fs-note', 'Ничего не выбрано. Чтобы убрать папку целиком — «Убрать» в Источниках');
  const save = h('button.btn.btn-primary.btn-small', { type: 'button' }, 'Сохранить');
  const boxes = rows.map((r) => {
    const cb = h('input', { type: 'checkbox', checked: start.get(r.rel), dataset: { rel: r.rel } });
    return { r, cb, el: h('label.fs-folder', { style: `padding-left:${8 + r.depth * 18}px` }, cb, ' ', plain('span', r.rel.split('/').pop()), ' ', h('span.fs-n', `(${r.n})`)) };
  });
  const refresh = () => {
    const now = new Map(boxes.map((b) => [b.r.rel, b.cb.checked]));
    const dirty = boxes.some((b) => b.cb.checked !== start.get(b.r.rel));
    const none = rootFiles === 0 && boxes.length > 0 && boxes.every((b) => !b.cb.checked);
    box.dataset.dirty = dirty ? '1' : '';
    note.hidden = !none;
    save.disabled = !dirty || none;
    return now;
  };
  for (const b of boxes) {
    b.cb.addEventListener('change', () => {
      // A folder's sub-folders follow it.
      for (const o of boxes) if (o.r.rel.startsWith(`${b.r.rel}/`)) o.cb.checked = b.cb.checked;
      refresh();
    });
  }
  save.addEventListener('click', async () => {
    const unticked = boxes.filter((b) => !b.cb.checked).map((b) => b.r.rel);
    const exclude = excludedPaths(src.path, unticked);
    try {
      onState(await invoke('footage_set_exclude', { path: src.path, exclude }));
      const out = (dir) => unticked.some((u) => dir === u || dir.startsWith(`${u}/`));
      const takenFiles = [...store.items.values()].filter((it) => it.source === src.path && !out(it.dir || '')).length;
      toast('success', unticked.length === 0 ? `Из «${src.name}» Corvel берёт всё`
        : `Из «${src.name}» Corvel берёт ${takenFiles} из ${total} — остальное ушло из Footage, файлы на диске на месте`);
      box.remove();
    } catch (e) {
      toast('error', `Не получилось сохранить: ${e}`);
    }
  });
  box.append(...(boxes.length ? boxes.map((b) => b.el) : [h('div.tws-hint', 'Вложенных папок нет')]), note,
    h('div.fs-actions', save, h('button.btn.btn-ghost.btn-small', { type: 'button', onclick: () => togglePicker(row, src) }, 'Закрыть')));
  row.after(box);
  refresh();
}

// ---- the section: the gallery ----

function sourceMenu(src, anchor) {
  openPop(anchor, menuOf([['Выбрать, что брать…', () => openPeek({ mode: 'src', path: src.path, name: src.name })]]));
}

// The note above the gallery while previews cannot be made, by the engine's module state.
let mods = null;
let modsKey = null;
function noteEl() {
  const { available, sources } = store.state;
  if (available !== false || !sources.length) return null;
  const note = unavailableNote(mods);
  modsKey = note.key;
  return h('div.fv-note', h('span', note.text), h('span', NOTE_TAIL),
    note.button ? h('button.btn.btn-small', { type: 'button', onclick: () => sfxsOpen('modules') }, 'Открыть Модули') : null);
}

listen('modules-progress', (m) => {
  if (store.state.available !== false) return;
  mods = m;
  const eng = (m?.mods || []).find((x) => x.id === 'engine');
  if (eng?.status === 'ok') invoke('footage_state').then(onState).catch(() => {});
  if (unavailableNote(m).key !== modsKey) redraw({ note: true });
});

function progressEl() {
  const { scanning } = store.state;
  if (scanning) return h('div.fv-scanning', 'Ищу видео и картинки…');
  const text = progressText(store.state);
  return text ? h('div.fv-progress', h('span.fv-spin'), text) : null;
}

const MAX_CARDS = 3000;

// ---- the side list ----

// The library with its folders, "Недавние" and the stock: where the gallery's cards come from.
function drawSide(side) {
  const { sources } = store.state;
  const cur = stockOpen() ? null : sourceOf();
  const go = (run) => () => {
    leaveStock();
    run();
  };
  const entry = (id, name, n, extra = '') => h(`button.fi-entry.fv-side-entry${extra}${cur === id ? '.active' : ''}`,
    { type: 'button', dataset: { source: id }, title: id === 'all' ? null : id, onclick: go(() => chooseLibrary(id)) },
    id === 'all' ? h('span.fi-entry-name', name) : plain('span.fi-entry-name', name), h('span.fi-entry-n', n));
  const list = h('div.fv-side', { id: 'footageSide' },
    h('div.fv-side-title', 'Footage'),
    h('div.fi-entries', { id: 'footageSources' },
      entry('all', 'Библиотека', String(libraryCount(store.state))),
      ...sources.map((src) => entry(src.path, src.name, src.scanning ? `${src.n}…` : String(src.n), '.fv-side-src')),
      (() => {
        const b = inboxEntry(cur === 'inbox');
        b.onclick = go(chooseInbox);
        return b;
      })()),
    h('div.fv-side-head', 'Стоки'),
    stockEntry());
  // Drawn again only when what it shows changed: the many state events of a preparation leave
  // the buttons under the pointer alone.
  const key = list.innerHTML;
  if (side.dataset.key === key) return;
  side.dataset.key = key;
  side.replaceChildren(...list.childNodes);
}

function drawView(box) {
  if (stockOpen()) return drawStock(box);
  const { sources } = store.state;
  const line = h('div.fv-line', progressEl());
  const noteBox = h('div.fv-note-box', noteEl());
  if (sourceOf() === 'inbox') {
    box.parts = { line, noteBox, total: null };
    drawInbox(box, { head: h('div.fv-head', line), noteBox });
    return;
  }
  const head = h('div.fv-head',
    h('div.fv-total', `Всего: ${libraryCount(store.state)}`),
    line,
    h('div.fv-tools',
      h('button.btn.btn-small.btn-primary', { type: 'button', onclick: () => addSource() }, '+ Добавить папку'),
      h('button.btn.btn-small', { type: 'button', onclick: find }, 'Найти исходники'),
      h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: rescan }, 'Обновить'),
      h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => sfxsOpen('footage') }, 'Источники')),
    autoplaySwitch());
  box.parts = { line, noteBox, total: head.querySelector('.fv-total') };
  const library = [...store.items.values()].filter((it) => !isInbox(it));
  if (!sources.length && !library.length) {
    stopWatching();
    box.replaceChildren(head, h('div.tw-empty.fv-empty',
      h('div', 'Подключите папку с видео и картинками — они появятся здесь'),
      h('button.btn.btn-primary', { type: 'button', onclick: find }, 'Найти исходники')));
    return;
  }
  // One source folder of the side list, then the search.
  const src = sourceOf();
  const words = searchWords();
  const shown = library.filter((it) => (src === 'all' || it.source === src) && itemMatches(it, words));
  if (!shown.length && words.length) {
    stopWatching();
    makeCards([], openViewer);
    box.replaceChildren(head, noteBox, nothingFound());
    return;
  }
  const items = sortItems(shown, sources).slice(0, MAX_CARDS);
  const els = makeCards(items, openViewer);
  const groups = [];
  let cur = null;
  items.forEach((it, i) => {
    if (!cur || cur.source !== it.source) {
      const src = sources.find((s) => s.path === it.source);
      // The folder's name is the user's own and stays as it is; the count is the page's text.
      const text = src ? [plain('span', src.name), ' — ', countText(src)] : [plain('span', it.source)];
      const headEl = h('div.fv-group-head', ...text);
      if (src) {
        headEl.addEventListener('contextmenu', (e) => { e.preventDefault(); sourceMenu(src, headEl); });
        headEl.append(h('button.fv-more', { type: 'button', title: 'Ещё', 'aria-label': 'Ещё', onclick: (e) => { e.stopPropagation(); sourceMenu(src, e.currentTarget); } }));
      }
      cur = { source: it.source, grid: h('div.fv-grid') };
      groups.push(h('div.fv-group', headEl, cur.grid));
    }
    cur.grid.append(els[i]);
  });
  const more = shown.length > MAX_CARDS ? h('div.tws-hint', `И ещё ${shown.length - MAX_CARDS}`) : null;
  box.replaceChildren(...[head, noteBox, h('div.fv-list', ...groups), more].filter(Boolean));
  watchCards(box.closest('.panel-slot') || null);
}

// What changes without a new set of cards: the counts, the progress line and the note.
function drawHead(box) {
  if (!box.parts) return;
  if (box.parts.total) box.parts.total.textContent = `Всего: ${libraryCount(store.state)}`;
  box.parts.line.replaceChildren(...[progressEl()].filter(Boolean));
  box.parts.noteBox.replaceChildren(...[noteEl()].filter(Boolean));
}

let panelView = null;
let side = null;

// A press in the view holds its redraws back until the release, so that the click lands on the
// card it began on; a release the page never hears (a drag that left the window) holds them 5 s
// at most.
const HOLD_MS = 5000;
let pressedAt = 0;
const released = () => { pressedAt = 0; };
window.addEventListener('mouseup', released, true);
window.addEventListener('blur', released);
listen('tw-drag-done', released);
registerPanel('footage', {
  open(slot) {
    document.getElementById('sfxViewTitle').textContent = 'Footage';
    const box = h('div.fv', { id: 'footageView' });
    slot.replaceChildren(box);
    side = h('div.fv-side', { id: 'footageSide' });
    document.getElementById('sidebarSlot').append(side);
    let timer = null;
    let cost = 0; // ms the last drawing took
    box.addEventListener('mousedown', () => { pressedAt = Date.now(); }, true);
    // Scans and preparation bring items in bursts: the view is drawn 120 ms after the first change
    // of a burst (later ones do not put it off, so new cards show while their posters still
    // come), and while a burst goes on at most once in four times what the last drawing took.
    const redrawSoon = () => {
      if (timer) return;
      timer = setTimeout(() => {
        timer = null;
        if (pressedAt && Date.now() - pressedAt < HOLD_MS) { redrawSoon(); return; }
        const t = performance.now();
        drawView(box);
        cost = performance.now() - t;
      }, Math.max(120, 4 * cost));
    };
    panelView = (what = {}) => {
      drawSide(side);
      if (what.items || what.view || what.sources || what.inbox) {
        redrawSoon();
      } else {
        drawHead(box);
      }
    };
    views.add(panelView);
    mountSearch(document.getElementById('topbarSearchSlot'), () => panelView?.({ view: true }));
    drawSide(side);
    drawView(box);
    setShown(true);
    inboxTabOpened();
    loadFootage().then(async () => {
      if (store.state.available === false) {
        mods = await call('modules_state', {}, null);
        drawHead(box);
      }
    });
  },
  close() {
    if (!panelView) return;
    views.delete(panelView);
    panelView = null;
    side?.remove();
    side = null;
    unmountSearch();
    inboxTabClosed();
    setShown(false);
    stopWatching();
  },
});

// ---- keys of the tab ----

// The tab's keys while it is shown, no field has the focus and nothing lies over it (the viewer
// has its own): "/" and Ctrl+F go to the search; the arrows move the selected card, Enter and
// Space open it; Ctrl+A chooses every card shown and Escape lets the choice go.
const isField = (el) => !!el && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));
const covered = () => isViewerOpen() || document.body.classList.contains('tws-open')
  || [...document.querySelectorAll('.overlay, #authOverlay')].some((el) => !el.hidden && el.getClientRects().length > 0);

document.addEventListener('keydown', (e) => {
  if (!panelView || covered() || e.altKey) return;
  const mod = e.ctrlKey || e.metaKey;
  const field = isField(e.target);
  let done = false;
  if ((mod && e.code === 'KeyF') || (!mod && !field && e.key === '/')) done = focusSearch();
  else if (field) return;
  else if (mod && e.code === 'KeyA') done = chooseAll();
  else if (mod) return;
  else if (['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].includes(e.key)) done = moveSelection(e.key);
  else if (e.key === 'Enter' || e.key === ' ') done = e.target?.tagName !== 'BUTTON' && openSelected();
  else if (e.key === 'Escape') done = dropChoice();
  if (!done) return;
  e.preventDefault();
  e.stopPropagation();
});

onSectionOpen('footage', () => {
  mountSettings();
  loadFootage();
});

export { store as footageStore, isViewerOpen };
