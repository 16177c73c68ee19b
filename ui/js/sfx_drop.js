// The drop window of the Sounds and Music tabs. Files held over the window are scanned and the
// window says what a drop would add, lighting the target under the cursor: a section's tab, a
// collection in the left column, or a source folder there. On the drop, new folders become
// source folders and loose files are imported (copied, or the sound taken from videos) with
// the progress on the window's wave; then "Добавлено" with an undo. The add button's file
// dialog and Ctrl+V in the sounds view feed the same drop without the hover stage.
import { call, invoke, listen, openDialog } from './host.js';
import { t } from './i18n.js';
import { toast } from './toast.js';
import { h } from './dom.js';
import { dropTakers } from './drops.js';
import { setAudioSection } from './sections.js';
import { st, ext, changeMeta, setScope } from './sounds_state.js';
import { favFolder, pathMatchKey, setFavourite, toggleIn } from './sounds_core.js';
import { dropCounts, hoverTexts, otherTabHint, progressText, resultTexts } from './sfx_drop_core.js';

const POLL_MS = 80;
const RESULT_MS = 2600;
const FRESH_MS = 60000;
const EXTENSIONS = ['wav', 'mp3', 'ogg', 'flac', 'm4a', 'mp4', 'mov', 'm4v'];

const D = {
  paths: null,      // the paths held over the window
  scan: null,       // the pending scan of them, for `scanSection`
  scanSection: null,
  answer: null,
  target: {},       // {el, section} | {el, coll} | {el, fav} | {el, dir}
  poll: null,
  handling: false,  // a drop is being added
  hideTimer: null,
};
const fresh = new Map(); // path key → until when the row shows as new

const $ = (id) => document.getElementById(id);
const errText = (e) => (typeof e === 'string' ? e : e?.message || String(e));
const same = (a, b) => Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => x === b[i]);
const scanFor = (paths, section) => invoke('sfx_drop_scan', { paths, section }).catch((e) => { console.warn('sfx_drop_scan', e); return null; });

// ---- the window ----

function card() {
  let box = $('sndDrop');
  if (box) return box;
  const bars = [];
  for (let i = 0; i < 32; i++) bars.push(h('span', { style: `height:${Math.round(22 + 70 * Math.abs(Math.sin(i * 0.7) * Math.sin(i * 0.23 + 1)))}%` }));
  box = h('div.snd-drop', { id: 'sndDrop', hidden: true },
    h('div.snd-drop-card', { id: 'sndDropCard' },
      h('div.snd-drop-wave', {}, ...bars),
      h('div.snd-drop-title', { id: 'sndDropTitle' }),
      h('div', { id: 'sndDropLines' }),
      h('div.snd-drop-music', { id: 'sndDropMusic', hidden: true })));
  document.body.append(box);
  return box;
}

function paint({ title, lines = [], hints = [], busy = false, fill = null }) {
  const box = card();
  clearTimeout(D.hideTimer);
  box.hidden = false;
  const c = $('sndDropCard');
  c.classList.toggle('busy', busy);
  c.classList.toggle('filled', fill === 1);
  c.style.setProperty('--fill', String(fill ?? 0));
  $('sndDropTitle').textContent = title;
  $('sndDropLines').replaceChildren(...lines.map((l) => h('div.snd-drop-line', {}, l)), ...hints.map((l) => h('div.snd-drop-hint', {}, l)));
}

function hide() {
  clearTimeout(D.hideTimer);
  stopPolling();
  light(null);
  const box = $('sndDrop');
  if (box) box.hidden = true;
}

function hideLater() {
  clearTimeout(D.hideTimer);
  D.hideTimer = setTimeout(() => { if (!D.handling) hide(); }, RESULT_MS);
}

// ---- the target under the cursor ----

function light(target, suggest = null) {
  for (const el of document.querySelectorAll('.snd-drop-hot, .snd-drop-suggest')) el.classList.remove('snd-drop-hot', 'snd-drop-suggest');
  if (target?.el) target.el.classList.add('snd-drop-hot');
  if (suggest) document.querySelector(`.app-sec[data-tab="${suggest}"]`)?.classList.add('snd-drop-suggest');
}

function targetAt(x, y) {
  const el = document.elementFromPoint(x, y);
  if (!el) return {};
  const tab = el.closest('.app-sec[data-tab]');
  if (tab && (tab.dataset.tab === 'sfx' || tab.dataset.tab === 'music')) return { el: tab, section: tab.dataset.tab };
  const side = el.closest('#sndSide .snd-side-row');
  if (side && document.body.dataset.view === 'sfx') {
    if (side.dataset.scope === 'coll') return { el: side, coll: side.dataset.id };
    if (side.dataset.scope === 'fav') return { el: side, fav: true };
    // A source folder takes loose files only.
    if (side.dataset.scope === 'dir' && side.dataset.id && D.answer?.files?.length) return { el: side, dir: side.dataset.id };
  }
  return {};
}

async function pollOnce() {
  const p = await call('cursor_in_window', {}, null);
  if (Array.isArray(p) && p.length === 2) D.target = targetAt(p[0], p[1]);
}

function startPolling() {
  if (D.poll) return;
  D.poll = setInterval(async () => {
    await pollOnce();
    if (D.poll && !D.handling) describe();
  }, POLL_MS);
}

function stopPolling() {
  clearInterval(D.poll);
  D.poll = null;
}

// The hover texts for the scan's answer and the target now.
function describe() {
  const texts = hoverTexts(D.answer);
  const section = D.target.section || st.section;
  const other = dropCounts(D.answer).total ? otherTabHint(D.answer, section) : null;
  paint({ ...texts, busy: !D.answer });
  const m = $('sndDropMusic');
  m.hidden = !other;
  m.textContent = other ? other.text : '';
  light(D.target, other?.tab);
}

// ---- hover and drop ----

function hover(paths) {
  if (D.handling) return;
  if (!same(paths, D.paths)) {
    D.paths = paths;
    D.answer = null;
    D.scanSection = st.section;
    const scan = scanFor(paths, st.section);
    D.scan = scan;
    scan.then((a) => {
      if (D.scan !== scan || D.handling) return;
      D.answer = a;
      describe();
    });
  }
  describe();
  startPolling();
}

// A drop, or files chosen or pasted (`held` false: no target, the current section).
async function drop(paths, held = true) {
  if (D.handling || !paths.length) return;
  D.handling = true;
  stopPolling();
  try {
    if (held) await pollOnce();
    const target = held ? D.target : {};
    const section = target.section || st.section;
    let scan = D.scan && same(paths, D.paths) && D.scanSection === section ? await D.scan : null;
    paint({ title: 'Отпустите, чтобы добавить', busy: true });
    if (!scan) scan = await scanFor(paths, section);
    light(null);
    if (!scan) throw new Error('Не удалось прочитать папки');
    await add(scan, section, target);
  } catch (e) {
    hide();
    toast('error', `Не удалось добавить: ${errText(e)}`);
  } finally {
    D.handling = false;
    D.paths = null;
    D.scan = null;
    D.answer = null;
  }
}

let progress = null; // {videos} of the import running
async function add(scan, section, target) {
  const c = dropCounts(scan);
  if (!c.total) {
    paint(hoverTexts(scan));
    hideLater();
    return;
  }
  for (const f of c.folders) await invoke('add_sfx_path', { path: f.path, section });
  let r = { dir: '', added: 0, same: 0, failed: 0, new_paths: [], paths: [], source_added: false };
  if (c.files) {
    progress = { videos: scan.videos };
    paint({ title: progressText(0, c.files, scan.videos), busy: true, fill: 0 });
    try {
      r = await invoke('sfx_import_files', { files: scan.files, section, dest: target.dir || null });
    } finally {
      progress = null;
    }
  }
  const added = r.added + c.inFolders;
  const until = Date.now() + FRESH_MS;
  for (const p of r.new_paths) fresh.set(pathMatchKey(p), until);
  if (section !== st.section || document.body.dataset.view !== 'sfx') setAudioSection(section);
  await window.twSfxReload?.();
  // What was added shows: a special view (the similar sounds) would hide it.
  if (added) ext.closeView?.();

  const intoCollection = !!(target.coll || target.fav);
  if (intoCollection) await collect(target, r.paths, c.folders);
  else narrow(c.folders, r);
  const res = resultTexts(r, added, intoCollection);
  paint({ title: res.title, lines: res.lines, fill: 1 });
  hideLater();
  const undoable = added > 0;
  toast(res.kind, res.title, undoable ? { label: 'Отменить', run: () => undo(r, c.folders, section) } : null);
}

// The new items into the collection the drop was made on.
async function collect(target, paths, folders) {
  const keys = new Set(paths.map(pathMatchKey));
  const dirs = folders.map((f) => `${pathMatchKey(f.path).replace(/\/+$/, '')}/`);
  const items = st.files.filter((f) => !f.cloud && (keys.has(pathMatchKey(f.path)) || dirs.some((d) => pathMatchKey(f.path).startsWith(d))));
  if (!items.length) return;
  for (const f of items) {
    if (target.fav) setFavourite(st.meta, f.key, true);
    else toggleIn(st.meta.folder_associations, f.key, target.coll, true);
  }
  if (target.fav && !favFolder(st.meta)) return;
  await changeMeta();
}

// The view narrowed to the one new folder, or to the import's folder when only files came.
function narrow(folders, r) {
  const strip = (p) => String(p).replace(/[\\/]+$/, '');
  if (folders.length === 1) setScope({ k: 'dir', id: strip(folders[0].path) });
  else if (!folders.length && r.dir && r.added) setScope({ k: 'dir', id: strip(r.dir) });
}

async function undo(r, folders, section) {
  try {
    await invoke('sfx_import_undo', { paths: r.new_paths, section });
    for (const f of folders) await invoke('remove_sfx_path', { path: f.path, section });
    if (r.source_added) await invoke('remove_sfx_path', { path: r.dir, section });
    for (const p of r.new_paths) fresh.delete(pathMatchKey(p));
    if (st.scope.k === 'dir') setScope({ k: 'all' });
    toast('success', 'Отменено');
  } catch (e) {
    toast('error', `Не удалось отменить: ${errText(e)}`);
  }
  await window.twSfxReload?.();
}

// ---- the event, the add button and the rows ----

function take(ev) {
  if (ev.kind === 'hover') hover(ev.paths);
  // A drop of the window's own comes after its hovers; a paste has none.
  else if (ev.kind === 'drop') drop(ev.paths, !!D.paths);
  else if (!D.handling) { hide(); D.paths = null; D.scan = null; D.answer = null; }
  return true;
}

async function chooseFiles() {
  let chosen;
  try {
    chosen = await openDialog({
      multiple: true, title: t('Добавить звуки или видео'),
      filters: [{ name: t('Звуки и видео'), extensions: EXTENSIONS }],
    });
  } catch (e) {
    toast('error', errText(e));
    return;
  }
  const list = (Array.isArray(chosen) ? chosen : [chosen]).filter((p) => typeof p === 'string' && p);
  if (list.length) drop(list, false);
}

function addButton() {
  const next = $('sndAddBtn');
  if (!next || $('sndAddFiles')) return;
  next.before(h('button.btn.btn-small', { id: 'sndAddFiles', title: 'Добавить звуки или видео', onclick: chooseFiles }, 'Добавить звуки'));
}

function markFresh(f, row) {
  const until = fresh.get(pathMatchKey(f.path));
  if (until && until > Date.now()) row.classList.add('snd-new');
}

function start() {
  dropTakers.sound = take;
  ext.row.push(markFresh);
  listen('sfx-import-progress', (p) => {
    if (!progress || !p || typeof p !== 'object' || !(p.total > 0)) return;
    paint({ title: progressText(p.done, p.total, progress.videos), busy: p.done < p.total, fill: p.done / p.total });
  });
  addButton();
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', addButton);
}

start();
