// The footage tab's inbox, "Недавние": its source entry, the strip over its cards (what it is,
// the question about the editor project's folder, the panel of the places it watches), its cards
// newest first with their kind chips, hiding with undo, clearing, copying into the project's
// folder, the files dropped on the window, and keeping the inbox state fresh while the tab is open.
import { call, invoke, listen, openDialog } from './host.js';
import { h, plain } from './dom.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import { openPop, menuOf } from './sounds_side.js';
import { store, saveUi, loadFootage } from './footage_store.js';
import { makeCards, watchCards, stopWatching, selectCard, selectedId } from './footage_gallery.js';
import { openViewer, isViewerOpen } from './footage_viewer.js';
import { dropTakers } from './drops.js';
import { durText, joinedParts, itemMatches } from './footage_media_core.js';
import {
  DEFAULT_INBOX, mergeInbox, isOff, isInbox, kindOf, kindLabel, ageBase, ageText, sortInbox, chipTakes, inboxChips,
  freshCount, shortPath, droppable, canCopy, asksProject, systemTexts,
} from './footage_inbox_core.js';
import { osName } from './feedback_core.js';
import { searchWords } from './footage_search.js';
import { stockOpen, leaveStock } from './footage_stock.js';

export let inbox = structuredClone(DEFAULT_INBOX);
const view = { source: null, chip: 'all', panel: false };
const sys = () => systemTexts(osName(navigator.userAgent));
let redrawAll = () => {};
let tabOpen = false;
let pollTimer = null;
let lastPass = 0;

const nowSecs = () => Date.now() / 1000;
const inboxItems = () => [...store.items.values()].filter(isInbox);

// The source shown: "inbox", "all" (the whole library) or one source folder of the library's,
// first from the page's saved settings.
export function sourceOf() {
  if (view.source == null) view.source = typeof store.data?.ui?.source === 'string' ? store.data.ui.source : 'all';
  if (view.source !== 'inbox' && view.source !== 'all' && store.loaded
    && !store.state.sources.some((s) => s.path === view.source)) view.source = 'all';
  return view.source;
}
export const inboxShown = () => tabOpen && sourceOf() === 'inbox';

// ---- the inbox state ----

export async function refreshStrip() {
  const was = JSON.stringify(inbox);
  try {
    inbox = mergeInbox(inbox, await invoke('footage_inbox_state'));
  } catch {
    return;
  }
  // An unchanged state leaves the cards as they are (the poll asks every 20 s).
  if (inboxShown() && JSON.stringify(inbox) !== was) redrawAll({ inbox: true });
}

// Asks the native side to look through the inbox folders again, at most every 800 ms.
function nativeRefresh() {
  if (!store.loaded || store.state.available === false) return;
  const now = Date.now();
  if (now - lastPass < 800) return;
  lastPass = now;
  call('footage_inbox_state', { pass: true }, null);
}

export function chooseInbox() {
  view.source = 'inbox';
  view.chip = 'all';
  saveUi('source', 'inbox');
  redrawAll();
  refreshStrip();
}

// The whole library, or one of its source folders.
export function chooseLibrary(source = 'all') {
  view.source = source;
  saveUi('source', source);
  redrawAll();
}

// ---- the strip ----

function folderEl(path) {
  return plain('span.fi-path', shortPath(path), { title: path });
}

const SCROLL_BOX = () => document.getElementById('footageView')?.closest('.panel-slot') || document.getElementById('footageView');

export function togglePanel() {
  view.panel = !view.panel;
  if (view.panel) {
    twUsage('footage_inbox_where');
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
    SCROLL_BOX()?.scrollTo({ top: 0, behavior: reduced ? 'auto' : 'smooth' });
  }
  redrawAll({ inbox: true });
}

async function storeOrder(path, action) {
  try {
    await invoke('footage_inbox_order', { project: inbox.project, path });
    twUsage('footage_inbox_order', action);
    if (path) toast('success', 'Готово: новое из папки проекта — здесь, скопированные картинки — в её «Вставки»');
    else toast('info', 'Хорошо, не будем. Передумаете — «Откуда берутся» → «Папка проекта DaVinci»');
  } catch (e) {
    toast('error', String(e));
  }
  await refreshStrip();
}

async function pickOrder() {
  let chosen;
  try {
    chosen = await openDialog({ directory: true, multiple: false, title: `Папка проекта «${inbox.project}»`,
      defaultPath: inbox.order || inbox.guess || undefined });
  } catch (e) {
    toast('error', String(e));
    return;
  }
  if (Array.isArray(chosen)) [chosen] = chosen;
  if (!chosen) return;
  await storeOrder(chosen, 'other');
}

async function openFolder(path, failText) {
  try {
    await invoke('open_folder', { path });
  } catch {
    toast('info', failText);
  }
}

async function switchSource(kind, on) {
  if (kind === 'clip') inbox = { ...inbox, clip: on };
  else inbox = { ...inbox, off: [...inbox.off.filter((k) => k !== kind), ...(on ? [] : [kind])] };
  redrawAll({ inbox: true });
  twUsage('footage_inbox_src', `${kind}:${on ? 'on' : 'off'}`);
  if (kind === 'clip') {
    toast('info', on ? 'Скопированные картинки снова сохраняются — они появятся здесь' : 'Скопированные картинки больше не сохраняются');
  }
  try {
    await invoke('footage_inbox_source', { kind, on });
  } catch (e) {
    toast('error', String(e));
    return;
  }
  await refreshStrip();
}

async function addDir() {
  let chosen;
  try {
    chosen = await openDialog({ directory: true, multiple: false, title: 'Папка, куда программа сохраняет картинки или видео' });
  } catch (e) {
    toast('error', String(e));
    return;
  }
  if (Array.isArray(chosen)) [chosen] = chosen;
  if (!chosen) return;
  try {
    await invoke('footage_inbox_add_dir', { path: chosen });
  } catch (e) {
    toast('error', String(e));
    return;
  }
  twUsage('footage_inbox_adddir');
  toast('success', 'Папка добавлена — новое из неё появится здесь');
  await refreshStrip();
}

async function rmDir(path) {
  try {
    await invoke('footage_inbox_rm_dir', { path });
  } catch (e) {
    toast('error', String(e));
  }
  await refreshStrip();
}

function question() {
  if (!asksProject(inbox)) return null;
  return h('div.fi-ask',
    h('div.fi-ask-text', h('span', 'Клипы проекта «'), plain('b', inbox.project), h('span', '» лежат в '),
      folderEl(inbox.guess), h('span', '. Показывать здесь новое из этой папки?')),
    h('div.tws-hint', 'Скопированные картинки тогда будут сохраняться туда же — в подпапку «Вставки», рядом с проектом.'),
    h('div.fi-ask-buttons',
      h('button.btn.btn-small.btn-primary', { type: 'button', onclick: () => storeOrder(inbox.guess, 'yes') }, 'Да'),
      h('button.btn.btn-small', { type: 'button', onclick: pickOrder }, 'Другая папка…'),
      h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => storeOrder('', 'no') }, 'Не надо')));
}

function sourceRow(kind, on, name, desc, buttons = [], title = null) {
  const sw = h(`button.fi-switch${on ? '.on' : ''}`, {
    type: 'button', role: 'switch', 'aria-checked': on ? 'true' : 'false', title: on ? 'Выключить' : 'Включить',
    onclick: () => switchSource(kind, !on),
  });
  return h('div.fi-src', { dataset: { kind } }, sw,
    h('div.fi-src-main', h('div.fi-src-name', name), h('div.fi-src-desc', { title }, ...desc)),
    buttons.length ? h('div.fi-src-buttons', ...buttons) : null);
}

function orderRow() {
  const btn = (label, run) => h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: run }, label);
  let desc;
  let buttons = [];
  if (inbox.project && inbox.order) {
    desc = [h('span', 'Проект «'), plain('span', inbox.project), h('span', '»: '), folderEl(inbox.order),
      h('span', '. Новое из неё — здесь, скопированные картинки — в её подпапку «Вставки»')];
    buttons = [btn('Сменить', pickOrder), btn('Открыть', () => openFolder(inbox.order, 'Папка не найдена — её переместили или удалили?'))];
  } else if (inbox.project) {
    desc = [h('span', 'Проект «'), plain('span', inbox.project), h('span', '»: папка не выбрана')];
    buttons = [btn('Выбрать папку', pickOrder)];
  } else {
    desc = [h('span', 'Откройте проект в DaVinci — Corvel найдёт папку, где лежат его клипы, и предложит показывать новое из неё')];
  }
  return sourceRow('order', !isOff(inbox, 'order'), 'Папка проекта DaVinci', desc, buttons);
}

function panel() {
  if (!view.panel) return null;
  const clipDir = inbox.clip_to || inbox.own;
  const rows = [
    sourceRow('screen', !isOff(inbox, 'screen'), 'Скриншоты',
      [h('span', sys().shots)], [],
      (inbox.shots || []).join('\n') || null),
    sourceRow('dl', !isOff(inbox, 'dl'), 'Загрузки', [h('span', 'Всё новое, что вы скачали, — и во вложенных папках, например от Telegram')]),
    inbox.desk ? sourceRow('desk', !isOff(inbox, 'desk'), 'Рабочий стол', [h('span', 'Картинки и видео, сохранённые прямо на стол')]) : null,
    sourceRow('clip', inbox.clip !== false, 'Скопированные картинки',
      [h('span', sys().clipKey), h('span', ' и «Копировать картинку» в браузере. DaVinci не вставляет картинки из буфера — Corvel сохраняет их файлом в '),
        folderEl(clipDir)],
      [h('button.btn.btn-small.btn-ghost', { type: 'button',
        onclick: () => openFolder(clipDir, 'Папка появится, когда вы скопируете первую картинку') }, 'Открыть папку')]),
    orderRow(),
  ];
  const dirs = (inbox.dirs || []).map((d) => h('div.fi-dir', { dataset: { path: d } }, folderEl(d),
    h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => rmDir(d) }, 'Убрать')));
  return h('div.fi-panel', { id: 'footageInboxPanel' },
    h('div.fi-panel-head', h('div.fi-panel-title', 'Откуда берутся файлы'),
      h('button.fi-close', { type: 'button', title: 'Свернуть', onclick: togglePanel }, '✕')),
    ...rows,
    h('div.fi-own',
      h('div.fi-src-name', 'Свои папки'),
      h('div.tws-hint', 'Если программа сохраняет картинки или видео куда-то ещё — добавьте её папку'),
      ...dirs,
      h('button.btn.btn-small', { type: 'button', onclick: addDir }, 'Добавить папку')),
    h('div.tws-hint.fi-foot', 'Файлы можно и перетащить прямо в это окно — они появятся здесь без копии. Corvel ничего не копирует и не удаляет: «Очистить список» и «Убрать из «Недавних»» убирают только из списка.'));
}

function strip() {
  const days = Number.isFinite(inbox.days) ? inbox.days : 14;
  return h('div.fi-strip', { id: 'footageInboxStrip' },
    h('div.fi-desc', h('span', 'Свежие картинки и видео с компьютера за '), plain('span', String(days)),
      h('span', ' дней — появляются здесь сами. Тяните прямо на таймлайн DaVinci. Файлы остаются на своих местах.')),
    question(), panel());
}

// ---- the source entry ----

// "Недавние" in the side list, with its line of how many came within a day.
export function inboxEntry(active) {
  const fresh = freshCount(inboxItems(), nowSecs());
  return h(`button.fi-entry${active ? '.active' : ''}`, {
    type: 'button', dataset: { source: 'inbox' }, onclick: chooseInbox,
    title: 'Свежие картинки и видео с компьютера — скриншоты, загрузки, скопированное — всё для монтажа в одном месте',
  }, h('span.fi-entry-name', 'Недавние'), h('span.fi-entry-sub', fresh ? `${fresh} за сутки` : 'Скриншоты, загрузки, скопированное'));
}

// ---- the inbox view ----

function subOf(it) {
  const parts = [ageText(nowSecs(), ageBase(it)), kindLabel(kindOf(it))];
  if (it.still) { if (it.w) parts.push(`${it.w}×${it.h}`); } else if (it.ready && it.dur > 0) parts.push(durText(it.dur));
  return joinedParts(parts, (t) => h('span', t));
}

// The inbox items that match the search, newest first; then those of the chip.
const matching = () => {
  const words = searchWords();
  return sortInbox(inboxItems()).filter((it) => itemMatches(it, words));
};
const shownItems = () => matching().filter((it) => chipTakes(view.chip, it));

async function hide(ids, done) {
  try {
    await invoke('footage_inbox_hide', { ids });
  } catch (e) {
    toast('error', String(e));
    return;
  }
  done();
}

const undo = (ids) => ({ label: 'Вернуть', run: () => invoke('footage_inbox_unhide', { ids }).catch((e) => toast('error', String(e))) });

function hideOne(it) {
  hide([it.id], () => {
    twUsage('footage_inbox_hide', kindOf(it));
    toast('success', 'Убрано из «Недавних» — файл остался на месте', undo([it.id]));
  });
}

function clearList() {
  const ids = shownItems().map((it) => it.id);
  if (!ids.length) { toast('info', 'Список и так пуст'); return; }
  hide(ids, () => {
    twUsage('footage_inbox_clear', ids.length);
    toast('success', view.chip === 'all' && !searchWords().length ? 'Список очищен — файлы остались на своих местах'
      : `Убрано из списка: ${ids.length} — файлы остались на своих местах`, undo(ids));
  });
}

async function copyItem(it) {
  try {
    await invoke('footage_inbox_copy', { id: it.id });
    toast('success', 'Скопировано в папку проекта — в «Вставки»');
  } catch (e) {
    toast('error', String(e));
  }
}

function cardMenu(e) {
  const el = e.target.closest('.fv-card');
  const it = el && store.items.get(el.dataset.id);
  if (!isInbox(it)) return;
  e.preventDefault();
  selectCard(it.id);
  const items = [['Убрать из «Недавних»', () => hideOne(it)]];
  if (canCopy(it, inbox)) items.push(['Копировать в папку проекта', () => copyItem(it)]);
  openPop(el, menuOf(items));
}

export function drawInbox(box, { head, noteBox }) {
  const chips = inboxChips(matching(), view.chip);
  if (!chips.some(([id]) => id === view.chip)) view.chip = 'all';
  const items = shownItems();
  const tools = h('div.fv-tools.fi-tools',
    h('span.fi-order', { title: 'В «Недавних» свежее всегда сверху' }, 'Сначала новые'),
    h(`button.btn.btn-small${view.panel ? '.pressed' : ''}`, { type: 'button', id: 'footageInboxWhere', 'aria-pressed': view.panel ? 'true' : 'false',
      title: 'Какие места Corvel смотрит — и выключить лишнее', onclick: togglePanel }, 'Откуда берутся'),
    h('button.btn.btn-small.btn-ghost', { type: 'button', id: 'footageInboxClear',
      title: 'Убрать из списка всё, что сейчас видно, — файлы останутся на диске', onclick: clearList }, 'Очистить список'));
  head.append(tools);
  const chipRow = h('div.fi-chips', ...chips.map(([id, label, n]) => h(`button.fi-chip${id === view.chip ? '.active' : ''}`,
    { type: 'button', dataset: { chip: id }, onclick: () => { view.chip = id; redrawAll({ inbox: true }); } },
    h('span', label), h('span.fi-chip-n', String(n)))));
  let body;
  const searching = searchWords().length > 0;
  if (!items.length && view.chip === 'all') {
    stopWatching();
    makeCards([], openViewer, subOf, 'inbox');
    body = searching ? nothingFound() : h('div.tw-empty.fv-empty.fi-empty',
      h('div.fi-empty-title', 'Здесь пока пусто'),
      h('div', h('span', 'Сделайте скриншот, скачайте картинку или видео, скопируйте картинку ('), h('span', sys().clipKey),
        h('span', ') — всё свежее появится здесь само. Или перетащите файлы прямо в это окно')),
      h('button.btn.btn-primary', { type: 'button', onclick: togglePanel }, 'Откуда берутся'));
  } else {
    const grid = h('div.fv-grid', ...makeCards(items, openViewer, subOf, 'inbox'));
    grid.addEventListener('contextmenu', cardMenu);
    body = h('div.fv-list', h('div.fv-group', grid));
  }
  box.replaceChildren(...[head, noteBox, strip(), chips.length > 1 || view.chip !== 'all' ? chipRow : null, body].filter(Boolean));
  if (items.length) watchCards(box.closest('.panel-slot') || null);
}

// What a search that matches nothing shows, in either view.
export function nothingFound() {
  return h('div.tw-empty.fv-empty.fv-nothing', h('div.fi-empty-title', 'Ничего не нашлось'), h('div.tws-hint', 'Попробуйте другое слово'));
}

// ---- the tab's life ----

export function setRedraw(fn) { redrawAll = fn; }

export function inboxTabOpened() {
  tabOpen = true;
  clearInterval(pollTimer);
  const step = () => { if (sourceOf() === 'inbox') refreshStrip(); };
  step();
  pollTimer = setInterval(step, 20000);
  loadFootage().then(nativeRefresh);
}

export function inboxTabClosed() {
  tabOpen = false;
  clearInterval(pollTimer);
  pollTimer = null;
}

window.addEventListener('focus', () => { if (tabOpen) nativeRefresh(); });
document.addEventListener('visibilitychange', () => { if (tabOpen && document.visibilityState === 'visible') nativeRefresh(); });
listen('quick-query', (r) => { if (r?.section === 'footage' && r.open) nativeRefresh(); });
listen('footage-inbox', () => { if (tabOpen) toast('success', 'Скопированная картинка сохранена — она в «Недавних»'); });

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Delete' || !inboxShown() || isViewerOpen() || !selectedId()) return;
  const el = document.activeElement;
  if (el && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName))) return;
  const it = store.items.get(selectedId());
  if (!isInbox(it)) return;
  e.preventDefault();
  hideOne(it);
});

async function dropFiles(paths) {
  let n = 0;
  try {
    n = Number(await invoke('footage_inbox_drop', { paths })) || 0;
  } catch (e) {
    toast('error', String(e));
    return;
  }
  if (n > 0) {
    toast('success', n === 1 ? 'Файл добавлен в «Недавние» — без копии, с того же места'
      : `Файлов добавлено: ${n} в «Недавние» — без копии, с того же места`);
  }
  if (!inboxShown() || stockOpen()) {
    leaveStock();
    chooseInbox();
  }
}

// Files held over or dropped on the window while the tab is open: taken when some are media.
dropTakers.footage = (ev) => {
  if (!tabOpen || (ev.kind !== 'hover' && ev.kind !== 'drop')) return false;
  const paths = droppable(ev.paths);
  if (!paths.length) return false;
  if (ev.kind === 'drop') dropFiles(paths);
  return true;
};
