// Silence trims in the Sounds tab: "Обрезать тишину" and "Вернуть оригинал" in a sound's menu
// with the cutting animation on its row, the scissors mark of a sound that plays its copy, the
// folder trims from the folder tree and the sources settings with their progress, the
// automatic re-trim of trimmed folders after a list load, and the copies' size in the storage
// settings. Only the sound section is trimmed; the music section shows none of it.
import { invoke, listen } from './host.js';
import { toast } from './toast.js';
import { h } from './dom.js';
import { st, redraw, ext } from './sounds_state.js';
import {
  bytesText, cutPoints, folderCounts, folderNotice, folderState, nextRetrim, trimKey, trimmedNotice, trimmedTitle,
} from './sfx_trim_core.js';

const MIN_ANIMATION_MS = 380;
const trim = {
  status: { folders: [], off: [], dir: '', bytes: 0 },
  running: null, // {folder, done, total} of the folder run in progress
  tried: new Map(), // automatic re-trims: folder key → the count it was tried with
  asking: null,
};

const sfxOnly = () => st.section !== 'music';
const errText = (e) => (typeof e === 'string' ? e : e?.message || String(e));
const wait = (ms) => new Promise((r) => setTimeout(r, Math.max(0, ms)));
const rowOf = (f) => [...document.querySelectorAll('#sfxList .snd-row')].find((r) => r.dataset.key === f.key) || null;
const playing = () => !!document.querySelector('#sfxList .snd-row.playing');

// Asks for the trim state again; the parts that show it are drawn again when it changed.
function refreshStatus() {
  if (trim.asking) return trim.asking;
  trim.asking = (async () => {
    let s = null;
    try { s = await invoke('sfx_trim_status', {}); } catch { /* the status stays as it was */ }
    trim.asking = null;
    if (!s || typeof s !== 'object') return;
    const changed = JSON.stringify(s) !== JSON.stringify(trim.status);
    trim.status = { folders: s.folders || [], off: s.off || [], dir: s.dir || '', bytes: s.bytes || 0 };
    if (changed) { redraw.settings(); drawCopies(); }
  })();
  return trim.asking;
}

// ---- one sound ----

// The row's waveform while the trim runs: a blade sweeps it; then the cut edges close in. The
// music cuts show the same sweep while they run.
export function cutAnimation(row) {
  if (!row) return { stop() {}, cut: async () => {} };
  const left = h('div.snd-cut-edge.snd-cut-l');
  const right = h('div.snd-cut-edge.snd-cut-r');
  const box = h('div.snd-cut', {}, h('div.snd-cut-wave'), left, right, h('div.snd-cut-blade'));
  row.classList.add('snd-cutting');
  row.append(box);
  const stop = () => { box.remove(); row.classList.remove('snd-cutting'); };
  return {
    stop,
    async cut([a, b]) {
      box.classList.add('snd-cut-done');
      left.style.width = `${a * 100}%`;
      right.style.width = `${(1 - b) * 100}%`;
      await wait(420);
      stop();
    },
  };
}

async function trimSound(f) {
  if (f.trim && f.trim.path) return; // it plays its copy already
  const anim = cutAnimation(rowOf(f));
  const started = Date.now();
  let r = null;
  let failure = null;
  try { r = await invoke('sfx_trim_file', { path: f.path }); } catch (e) { failure = e; }
  await wait(MIN_ANIMATION_MS - (Date.now() - started));
  if (failure != null) {
    anim.stop();
    toast('error', `Не удалось обрезать: ${errText(failure)}`);
  } else if (r && r.path) {
    await anim.cut(cutPoints(r));
    f.trim = { path: r.path, lead: r.lead, tail: r.tail, dur: r.dur };
    redraw.list();
    toast('success', trimmedNotice(r));
  } else {
    anim.stop();
    toast('info', 'Тишины по краям нет — звук и так начинается сразу');
  }
  refreshStatus();
}

async function revertSound(f) {
  try {
    await invoke('sfx_trim_revert_file', { path: f.path });
  } catch (e) {
    toast('error', errText(e));
    return;
  }
  f.trim = null;
  redraw.list();
  toast('success', 'Вернул оригинал. Копия осталась в папке экспорта');
  refreshStatus();
}

function markRow(f, row) {
  if (!sfxOnly() || f.cloud || !(f.trim && f.trim.path)) return;
  row.querySelector('.snd-name-line')?.append(h('span.snd-trim-mark', { title: trimmedTitle(f.trim) }, '✂'));
}

function soundMenu(f) {
  if (!sfxOnly() || f.cloud) return [];
  return f.trim && f.trim.path ? [['Вернуть оригинал', () => revertSound(f)]] : [['Обрезать тишину', () => trimSound(f)]];
}

// ---- folders ----

async function trimFolder(folder, auto = false) {
  if (trim.running) return;
  trim.running = { folder, done: 0, total: 0 };
  redraw.settings();
  let sum = null;
  try {
    sum = await invoke('sfx_trim_folder', { folder });
  } catch (e) {
    if (!auto && e !== 'busy') toast('error', `Не удалось обрезать: ${errText(e)}`);
  }
  trim.running = null;
  await refreshStatus();
  redraw.settings();
  if (!auto || !playing()) await window.twSfxReload?.();
  if (sum && !auto) toast(sum.cut ? 'success' : 'info', folderNotice(sum));
}

async function revertFolder(folder) {
  try {
    await invoke('sfx_trim_revert', { folder });
  } catch (e) {
    toast('error', errText(e));
    return;
  }
  await refreshStatus();
  await window.twSfxReload?.();
  toast('success', 'Вернул оригиналы. Копии остались в папке экспорта — звуки в уже смонтированных проектах не пропадут');
}

function folderMenu(node) {
  if (!sfxOnly() || !node.dir) return [];
  switch (folderState(node.dir, trim.status.folders)) {
    case 'trimmed': return [['Вернуть оригиналы', () => revertFolder(node.dir)]];
    case 'inside': return [];
    default: return [['Обрезать тишину', () => trimFolder(node.dir)]];
  }
}

// The trim column of a source folder's row in the settings.
function sourceRow(path, row) {
  if (!sfxOnly()) return;
  const state = folderState(path, trim.status.folders);
  const run = trim.running && trimKey(trim.running.folder) === trimKey(path) ? trim.running : null;
  let text;
  if (run) {
    text = run.total ? `${run.done} из ${run.total}` : 'Ищу тишину…';
  } else if (state === 'trimmed' || state === 'inside') {
    const c = folderCounts(path, st.files);
    text = c.cut ? `Обрезано ${c.cut} из ${c.all}` : 'Тишины по краям нет';
  } else {
    text = state === 'below' ? 'В подпапках' : '—';
  }
  let button = null;
  if (state === 'trimmed') {
    button = h('button.btn.btn-small', { onclick: () => revertFolder(path) }, 'Вернуть оригиналы');
  } else if (state !== 'inside') {
    button = h('button.btn.btn-small', { disabled: !!trim.running, onclick: () => trimFolder(path) }, 'Обрезать тишину');
  }
  const cell = h('div.snd-src-trim', { dataset: { folder: path } }, h('span.snd-src-trim-text', {}, text), button);
  row.querySelector('.snd-src-text')?.after(cell);
  refreshSoon();
}

// ---- settings: the copies' size ----

let storageBody = null;
function drawCopies() {
  const body = storageBody;
  if (!body || !body.isConnected) return;
  body.querySelector('.snd-trim-set')?.remove();
  const { bytes, dir } = trim.status;
  body.append(h('div.tws-row.snd-trim-set', {},
    h('div', {}, h('div', {}, 'Обрезанные копии'), h('div.tws-hint.snd-trim-size', {}, bytes ? bytesText(bytes) : '—')),
    h('button.btn.btn-small', {
      id: 'sndTrimShow', hidden: !bytes,
      onclick: () => invoke('reveal_in_explorer', { path: dir }).catch((e) => toast('error', errText(e))),
    }, 'Показать')));
}

function storage(body) {
  storageBody = body;
  drawCopies();
  refreshSoon();
}

// Drawing the settings asks for the state once, after the drawing.
let soon = null;
function refreshSoon() {
  if (soon) return;
  soon = setTimeout(() => { soon = null; refreshStatus(); }, 0);
}

// After a list load: the first trimmed folder with sounds that have no current trim is trimmed
// again, silently.
async function loaded(files) {
  redraw.settings(); // the sources' trim column counts the list's files
  if (!sfxOnly() || trim.running) return;
  await refreshStatus();
  if (trim.running || !sfxOnly()) return;
  const folder = nextRetrim(trim.status, files, trim.tried);
  if (folder) trimFolder(folder, true);
}

function start() {
  ext.row.push(markRow);
  ext.rowMenu.push(soundMenu);
  ext.folderMenu.push(folderMenu);
  ext.sourceRow.push(sourceRow);
  ext.storage.push(storage);
  ext.afterLoad.push(loaded);
  listen('sfx-trim-progress', (p) => {
    if (!trim.running || !p || typeof p !== 'object') return;
    trim.running.done = Number(p.done) || 0;
    trim.running.total = Number(p.total) || 0;
    const cell = [...document.querySelectorAll('.snd-src-trim')].find((c) => trimKey(c.dataset.folder) === trimKey(trim.running.folder));
    const text = cell?.querySelector('.snd-src-trim-text');
    if (text) text.textContent = trim.running.total ? `${trim.running.done} из ${trim.running.total}` : 'Ищу тишину…';
  });
  refreshStatus();
}

start();
