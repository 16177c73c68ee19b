// The search for footage on the computer: what it looks through, its progress and its stop, and
// the found folders, the likely packs ticked, to connect as sources.
import { call, invoke, listen } from './host.js';
import { toast } from './toast.js';
import { h, plain } from './effects_ui.js';
import { megabytes } from './footage_core.js';
import { openOne } from './escape.js';
import { openPeek } from './footage_peek.js';

// Label → icon and colour; any other label, and none, is a film in grey.
const LABELS = {
  'Переходы': ['wipe', '#5ec2ff'],
  'Фоны': ['layers', '#7fd18b'],
  'Текстуры': ['layers', '#c9a27a'],
  'Маски': ['mask', '#b39ddb'],
  'Фигуры и значки': ['image', '#ff8fb1'],
  'Блики': ['spark', '#f2c14e'],
  'Оверлеи': ['spark', '#f2c14e'],
  'Энергия и огонь': ['spark', '#f2c14e'],
  'Блёстки': ['spark', '#f2c14e'],
  'Конфетти и салют': ['spark', '#f2c14e'],
};
const GLYPHS = { wipe: '⇆', layers: '▤', mask: '◐', image: '▣', spark: '✦', film: '▶' };

let run = 0;       // the search on screen; older replies and events are ignored
let running = false;
let unlisten = null;

function baseName(p) {
  return String(p).replace(/[\\/]+$/, '').split(/[\\/]/).pop();
}

// The open dialog; closing it (Escape too) stops a search that runs.
const dialog = openOne(() => {
  if (running) call('footage_find_stop');
  running = false;
  run += 1;
  unlisten?.();
  unlisten = null;
});
const close = () => dialog.close();

function intro(body, start) {
  body.replaceChildren(
    h('p.ff-line', 'Загрузки, Видео, Рабочий стол, Документы'),
    h('p.ff-line', 'Подключённые диски и флешки'),
    h('div.ff-actions', h('button.btn.btn-primary', { id: 'footageFindStart', type: 'button', onclick: start }, 'Начать поиск')));
}

function labelOf(f) {
  if (f.known) return h('span.ff-label.known', 'Уже в Footage');
  const [icon, colour] = LABELS[f.hint] || ['film', '#9a9a9a'];
  return h('span.ff-label', { style: `color:${colour}`, dataset: { icon } }, h('span.ff-icon', GLYPHS[icon]), f.hint ? ` ${f.hint}` : null);
}

// Each count is a text of its own, so that each finds its English.
function countsOf(f) {
  if (!f.videos && !f.stills) return [`Файлов: ${f.count}`];
  const parts = [];
  if (f.videos) parts.push(`Видео: ${f.videos}`);
  if (f.stills) parts.push(`Картинок: ${f.stills}`);
  return parts.flatMap((p, i) => (i ? [' · ', p] : [p]));
}

function row(f, ticked) {
  const cb = h('input', { type: 'checkbox', checked: ticked && !f.known, disabled: f.known });
  const chosen = h('div.ff-chosen');
  // A look into the folder: the files chosen there go with it when it is connected.
  const peek = h('button.btn.btn-small.btn-ghost.ff-peek', { type: 'button', title: 'Посмотреть, что в папке', onclick: (e) => {
    e.preventDefault();
    e.stopPropagation();
    f.added = !!f.known;
    openPeek({ mode: 'find', path: f.path, name: f.name, result: f, onDone: () => {
      if (!f.known) cb.checked = f.on !== false;
      chosen.textContent = f.pick ? `Выбрано ${f.pick.sel} из ${f.pick.total}` : '';
    } });
  } }, 'Посмотреть');
  const el = h('label.ff-row', { title: f.sample?.length ? `Например: ${f.sample.map(baseName).join(', ')}` : null, dataset: { path: f.path } },
    cb,
    h('div.ff-main', plain('div.ff-name', f.name), plain('div.ff-parent', f.parent), chosen),
    labelOf(f),
    h('div.ff-counts', countsOf(f)),
    h('div.ff-size', `${megabytes(f.bytes)} МБ`),
    f.known ? h('span') : peek);
  return { f, cb, el };
}

function results(body, list, onAdded) {
  const found = list.filter((f) => f.path);
  const likely = found.filter((f) => f.likely);
  const others = found.filter((f) => !f.likely);
  const rows = [...likely.map((f) => row(f, true)), ...others.map((f) => row(f, false))];
  const ticked = rows.filter((r) => r.cb.checked).length;
  const head = found.length ? `Нашли на компьютере: ${found.length}` : 'Ничего не нашлось';
  const sub = ticked ? `Похожи на исходники — ${ticked}` : 'Похожих на паки исходников нет — отметьте нужные папки сами';
  const connect = h('button.btn.btn-primary', { id: 'footageFindConnect', type: 'button' }, 'Подключить');
  connect.addEventListener('click', async () => {
    connect.disabled = true;
    let added = 0;
    for (const r of rows) {
      if (!r.cb.checked) continue;
      try {
        await invoke('footage_add_source', r.f.pick?.exclude?.length ? { path: r.f.path, exclude: r.f.pick.exclude } : { path: r.f.path });
        added += 1;
      } catch { /* counted below */ }
    }
    close();
    if (added) toast('success', `Подключено: ${added}`);
    else toast('error', 'Не получилось подключить папки');
    onAdded?.();
  });
  body.replaceChildren(
    h('div.ff-head', h('h3', head), h('div.tws-hint', sub)),
    h('div.ff-list', ...rows.slice(0, likely.length).map((r) => r.el),
      others.length ? h('div.ff-more', 'Ещё папки с видео') : null,
      ...rows.slice(likely.length).map((r) => r.el)),
    h('div.ff-actions', connect, h('button.btn.btn-ghost', { type: 'button', onclick: () => close() }, 'Закрыть')));
}

export function openFindDialog({ onAdded } = {}) {
  const body = h('div.ff-body');
  const card = h('div.ff-card', { role: 'dialog', 'aria-modal': 'true' },
    h('div.ff-title', h('h2', 'Найти исходники'),
      h('button.tws-close', { type: 'button', title: 'Закрыть', onclick: () => close() }, '✕')),
    body);
  const modal = h('div.overlay.ff-overlay', { id: 'footageFindModal' }, card);
  modal.addEventListener('mousedown', (e) => { if (e.target === modal) close(); });
  document.body.append(dialog.show(modal));

  const start = async () => {
    const mine = ++run;
    running = true;
    const visited = h('span.ff-visited', '');
    const foundEl = h('span.ff-found', '');
    const current = h('div.ff-current', '');
    const nowLine = h('div.ff-now', { hidden: true }, 'Сейчас смотрю', current);
    body.replaceChildren(
      h('div.ff-head', h('h3', 'Ищу на компьютере'), foundEl, visited),
      nowLine,
      h('div.ff-actions', h('button.btn', { id: 'footageFindStop', type: 'button', onclick: () => call('footage_find_stop') }, 'Стоп')));
    unlisten?.();
    unlisten = await listen('footage-find-progress', (p) => {
      if (mine !== run || !p) return;
      if (p.found > 0) foundEl.textContent = `Найдено: ${p.found}`;
      visited.textContent = `Просмотрено папок: ${p.visited}`;
      if (p.current) { current.textContent = p.current; nowLine.hidden = false; }
    });
    let list = [];
    try {
      list = await invoke('footage_find');
    } catch (e) {
      if (mine !== run) return;
      running = false;
      body.replaceChildren(h('div.ff-head', h('h3', `Поиск не получился: ${e}`)));
      return;
    }
    if (mine !== run) return;
    running = false;
    results(body, Array.isArray(list) ? list : [], onAdded);
  };
  intro(body, start);
  return modal;
}
