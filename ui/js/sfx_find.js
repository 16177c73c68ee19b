// The find-sounds dialog (twFindModal): what the search looks through, its progress and its stop,
// then the found folders, each judged sounds, music or both, with their files and a listen, the
// likely libraries ticked, to connect as sources of their sections.
import { assetUrl, call, invoke, listen } from './host.js';
import { h, plain } from './dom.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import { formatDuration, plural } from './sounds_core.js';

const $ = (id) => document.getElementById(id);
const numberRu = new Intl.NumberFormat('ru-RU');
const num = (n) => numberRu.format(Number(n) || 0);
const files = (n) => plural(n, 'файл', 'файла', 'файлов');
const folders = (n) => plural(n, 'папка', 'папки', 'папок');
const KIND_LABEL = { sfx: 'Sound FX', music: 'Music', mix: 'Звуки и музыка' };
const NEXT_KIND = { sfx: 'music', music: 'mix', mix: 'sfx' };
const LONG_SECS = 30;
const KIND_WORKERS = 3;

let run = 0;          // the dialog on screen; replies and events of an older one are dropped
let searching = false;
let unlisten = null;

// ---- one sound at a time, at the library's volume ----

const player = new Audio();
player.id = 'twFindAudio';
player.hidden = true;
let playing = null; // the button of what plays
let volume = null;

async function play(path, btn) {
  const was = playing;
  stopPlay();
  if (was === btn) return;
  if (volume === null) {
    const v = await call('get_sfx_volume', {}, 0.3);
    volume = Number.isFinite(v) ? v : 0.3;
  }
  player.src = assetUrl(path);
  player.volume = Math.max(0, Math.min(1, volume));
  player.play().catch(() => {});
  playing = btn;
  btn.classList.add('on');
  btn.textContent = '■';
  player.onended = () => { if (playing === btn) stopPlay(); };
}

function stopPlay() {
  player.pause();
  if (playing) { playing.classList.remove('on'); playing.textContent = '▶'; }
  playing = null;
}

function playButton(path) {
  const b = h('button.sf-play', { type: 'button', title: 'Послушать' }, '▶');
  b.addEventListener('click', (e) => { e.stopPropagation(); play(path, b); });
  return b;
}

// ---- the frame of the dialog ----

// "3 401 файлов" as one text, so the dictionary gives English its own plural.
function count(n, word) {
  return h('span.sf-count-text', {}, `${num(n)} ${word(n)}`);
}

function head(modal, kicker, title, text) {
  modal.querySelector('.sf-kicker').replaceChildren(kicker);
  modal.querySelector('.sf-title').replaceChildren(...[title].flat());
  modal.querySelector('.sf-text').replaceChildren(...[text].flat());
}

function close() {
  const modal = $('twFindModal');
  if (!modal) return;
  if (searching) call('audio_find_stop');
  searching = false;
  run += 1;
  unlisten?.();
  unlisten = null;
  stopPlay();
  document.removeEventListener('keydown', onKey, true);
  modal.remove();
}

function onKey(e) {
  if (e.key === 'Escape' && $('twFindModal')) { e.preventDefault(); e.stopPropagation(); close(); }
}

export function openFind() {
  if ($('twFindModal')) return $('twFindModal');
  const modal = h('div.overlay.sf-overlay', { id: 'twFindModal' },
    h('div.sf-card', { role: 'dialog', 'aria-modal': 'true' },
      h('button.tws-close', { type: 'button', title: 'Закрыть', onclick: close }, '✕'),
      h('div.sf-kicker'), h('h2.sf-title'), h('p.sf-text'),
      h('div.sf-body'), h('div.sf-foot')));
  modal.addEventListener('mousedown', (e) => { if (e.target === modal) close(); });
  document.addEventListener('keydown', onKey, true);
  document.body.append(modal);
  if (!player.isConnected) document.body.append(player);
  intro(modal);
  return modal;
}

// ---- stage 1: what is searched ----

function intro(modal) {
  head(modal, 'Источники', 'Найти звуки и музыку', 'Corvel сама найдёт папки со звуками и музыкой — останется отметить нужные');
  const box = (title, line) => h('div.sf-box', {}, h('div.sf-box-title', {}, title), h('div.sf-box-line', {}, line));
  modal.querySelector('.sf-body').replaceChildren(
    h('div.sf-boxes', {},
      box('Ваши папки', 'Загрузки, Рабочий стол, Документы'),
      box('Музыка и видео', 'Стандартные папки'),
      box('Другие диски', 'Подключённые диски и флешки')),
    h('p.sf-note', {}, 'Только на этом компьютере — ничего никуда не отправляется. Программы, игры, кэши и мессенджеры не смотрим. Подключится только то, что вы отметите.'));
  modal.querySelector('.sf-foot').replaceChildren(
    h('button.btn.btn-ghost', { type: 'button', onclick: close }, 'Отмена'),
    h('button.btn.btn-primary', { id: 'twFindStart', type: 'button', onclick: () => search(modal) }, 'Начать поиск'));
}

// ---- stage 2: the search ----

function showProgress(modal, p) {
  const dirs = Number(p?.dirs) || 0;
  const found = Number(p?.files) || 0;
  head(modal, 'Ищу на компьютере', found ? count(found, files) : 'Ищу…',
    dirs ? ['Просмотрено ', count(dirs, folders)] : 'Смотрю папки');
  if (p?.at) {
    modal.querySelector('.sf-now').hidden = false;
    modal.querySelector('.sf-at').textContent = p.at;
  }
}

async function search(modal) {
  const mine = ++run;
  searching = true;
  modal.querySelector('.sf-body').replaceChildren(
    h('div.sf-now', { hidden: true }, h('div.sf-now-title', {}, 'Сейчас смотрю'), plain('div.sf-at', '')),
    h('div.sf-bar', {}, h('i')));
  modal.querySelector('.sf-foot').replaceChildren(
    h('button.btn.btn-ghost', { type: 'button', onclick: close }, 'Отмена'),
    h('button.btn', { id: 'twFindStop', type: 'button', onclick: (e) => { e.currentTarget.disabled = true; call('audio_find_stop'); } }, 'Стоп'));
  showProgress(modal, null);
  unlisten?.();
  unlisten = await listen('audio-find-progress', (p) => { if (mine === run && searching) showProgress(modal, p); });
  let list = [];
  try {
    const r = await invoke('audio_find');
    list = Array.isArray(r) ? r : [];
  } catch (e) {
    console.warn('audio_find error', e);
  }
  if (mine !== run || !$('twFindModal')) return;
  searching = false;
  unlisten?.();
  unlisten = null;
  results(modal, list.filter((f) => f && typeof f.path === 'string'));
}

// ---- stage 3: the found folders ----

function results(modal, found) {
  twUsage('audio_find', String(found.length));
  const rows = found.map((f) => ({ f, kind: null, marked: false }));
  const body = modal.querySelector('.sf-body');
  const connect = h('button.btn.btn-primary', { id: 'twFindConnect', type: 'button', onclick: () => add(rows) });
  const title = found.length ? count(found.length, folders) : 'Ничего не нашлось';

  const paint = () => {
    const marked = rows.filter((r) => r.marked).length;
    connect.disabled = marked === 0;
    connect.replaceChildren('Подключить', ...(marked ? [' ', plain('span.sf-num', String(marked))] : []));
    let text;
    if (!found.length) text = 'Папок со звуками не нашлось — возможно, они на диске, который сейчас не подключён.';
    else {
      const waiting = rows.filter((r) => !r.kind).length;
      if (waiting) text = ['Разбираю, что в папках: осталось ', plain('span.sf-num', num(waiting))];
      else {
        text = [];
        for (const k of ['sfx', 'music', 'mix']) {
          const n = rows.filter((r) => r.kind === k).length;
          if (!n) continue;
          if (text.length) text.push(' · ');
          text.push(h('span', {}, KIND_LABEL[k]), ': ', plain('span.sf-num', num(n)));
        }
      }
    }
    head(modal, 'Нашли на компьютере', title, text);
  };

  const list = h('div.sf-list', {}, ...rows.map((r) => rowEl(r, paint)));
  body.replaceChildren(list);
  modal.querySelector('.sf-foot').replaceChildren(
    h('div.sf-foot-note', {}, 'Отмеченные станут источниками своих разделов — убрать можно в любой момент в «Источниках»'),
    h('button.btn.btn-ghost', { type: 'button', onclick: close }, 'Отмена'),
    connect);
  paint();
  judge(rows, paint);
}

function tile(name) {
  let n = 0;
  for (const ch of String(name)) n = (n * 31 + ch.codePointAt(0)) % 360;
  return plain('div.sf-cover', [...String(name).trim()][0]?.toUpperCase() || '♪', { style: `--hue:${n}` });
}

function rowEl(r, paint) {
  const { f } = r;
  const box = h('input', { type: 'checkbox', title: 'Подключить' });
  box.addEventListener('change', () => { r.marked = box.checked; paint(); });
  const kind = h('button.sf-kind', { type: 'button', disabled: true }, h('span.sf-spin'), ' ', h('span', {}, 'Разбираю'));
  kind.addEventListener('click', (e) => {
    e.stopPropagation();
    if (!r.kind) return;
    r.kind = NEXT_KIND[r.kind] || 'sfx';
    showKind();
    paint();
  });
  const showKind = () => {
    kind.disabled = !r.kind;
    kind.dataset.kind = r.kind || '';
    if (r.kind) kind.replaceChildren(h('span', {}, KIND_LABEL[r.kind] || KIND_LABEL.sfx));
  };
  const filesBox = h('div.sf-files', { hidden: true });
  const main = h('div.sf-main', { title: 'Показать файлы' }, plain('div.sf-name', f.name), plain('div.sf-parent', f.parent));
  main.addEventListener('click', () => toggleFiles(f.path, filesBox));
  const el = h('div.sf-row', { dataset: { path: f.path } },
    h('div.sf-line', {},
      h('label.sf-mark', {}, box), tile(f.name), main, kind,
      h('span.sf-count', {}, count(f.count, files)),
      f.sample ? playButton(f.sample) : h('span.sf-play-gap')),
    filesBox);
  r.show = () => { box.checked = r.marked; showKind(); };
  return el;
}

// The kinds, three folders at a time; a likely library is ticked once its kind is known.
function judge(rows, paint) {
  const mine = run;
  let next = 0;
  const worker = async () => {
    while (next < rows.length && mine === run) {
      const r = rows[next++];
      let kind = 'sfx';
      try {
        const k = await invoke('audio_find_kind', { path: r.f.path });
        if (k && typeof k.kind === 'string' && KIND_LABEL[k.kind]) kind = k.kind;
      } catch (e) {
        console.warn('audio_find_kind error', e);
      }
      if (mine !== run) return;
      r.kind = kind;
      if (r.f.likely === true) r.marked = true;
      r.show();
      paint();
    }
  };
  for (let i = 0; i < KIND_WORKERS; i++) worker();
}

async function add(rows) {
  const chosen = rows.filter((r) => r.marked);
  if (!chosen.length) return;
  let added = 0;
  for (const r of chosen) {
    try {
      if (r.kind === 'mix') await invoke('add_split_path', { path: r.f.path });
      else await invoke('add_sfx_path', { path: r.f.path, section: r.kind || 'sfx' });
      added += 1;
    } catch (e) {
      toast('error', String(e));
    }
  }
  close();
  twUsage('audio_find_add', String(added));
  if (added) toast('success', `Подключено: ${added} ${folders(added)}`);
  await window.twSfxReload?.();
}

// ---- a found folder's files ----

async function toggleFiles(path, box) {
  if (!box.hidden) { box.hidden = true; return; }
  box.hidden = false;
  if (!box.dataset.loaded) {
    box.dataset.loaded = '1';
    box.replaceChildren(h('div.sf-items'));
    await more(path, box, 0, 10);
  }
}

async function more(path, box, offset, limit) {
  const items = box.querySelector('.sf-items');
  box.querySelector('.sf-more')?.remove();
  let page;
  try {
    page = await invoke('audio_find_files', { path, offset, limit });
  } catch (e) {
    box.append(h('div.sf-error', {}, 'Не удалось открыть папку: ', plain('span', String(e))));
    return;
  }
  const got = Array.isArray(page?.items) ? page.items : [];
  const total = Number(page?.total) || 0;
  const durs = got.map(() => plain('span.sf-dur', '--:--'));
  const marks = got.map(() => h('span.sf-dest'));
  got.forEach((it, i) => items.append(h('div.sf-item', {},
    playButton(it.path),
    h('div.sf-item-main', {}, plain('b.sf-item-name', it.name), it.rel ? plain('small.sf-item-rel', it.rel) : null),
    durs[i], marks[i])));
  const shown = offset + got.length;
  if (shown < total) {
    const n = Math.min(20, total - shown);
    box.append(h('button.btn.btn-small.sf-more', { type: 'button', onclick: () => more(path, box, shown, 20) },
      'Показать ещё ', plain('span.sf-num', num(n)), ' · всего ', plain('span.sf-num', num(total))));
  }
  const secs = await call('audio_probe', { paths: got.map((it) => it.path) }, []);
  got.forEach((_, i) => {
    const s = Array.isArray(secs) ? secs[i] : null;
    if (!Number.isFinite(s)) return;
    durs[i].textContent = formatDuration(s);
    marks[i].replaceChildren(h('span', {}, s >= LONG_SECS ? 'Попадёт в Music' : 'Попадёт в Sound FX'));
    marks[i].dataset.to = s >= LONG_SECS ? 'music' : 'sfx';
  });
}

// The button that opens the dialog, for the sidebar and the sources panel.
export function findButton(cls = 'btn') {
  return h(`button.${cls}`, { type: 'button', dataset: { sfxFind: '' }, onclick: () => openFind() }, 'Найти на компьютере');
}

window.twSfxFind = openFind;
