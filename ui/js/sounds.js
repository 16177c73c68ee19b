// The Sounds and Music tabs: the library list of the shown section with its toolbar (count, sort
// menu, volume, refresh, add), the text search in the title bar, the empty state, the scanning
// and error lines, the row player, the lengths that arrive after a showing, the marks of items
// that just arrived, and the usage events the rows record. The sidebar, the collections, tags
// and covers are in sounds_side.js.
import { assetUrl, call, invoke } from './host.js';
import { toast } from './toast.js';
import { h, plain, placeMenu } from './dom.js';
import { state as sections } from './sections.js';
import { st, redraw, decorate, inScope, saveMeta, ext } from './sounds_state.js';
import {
  SORT_LABELS, durationOf, formatDuration, pathMatchKey, playPath, plural, queryWords, repairKeys, textScore,
  setFavourite, favFolder, inList, sortModes, sortRows, withDefaults,
} from './sounds_core.js';
import { buildSide, addSourceDialog, rowMenu, initSettingsSections, coverOf, tagName } from './sounds_side.js';
import { attachDrag, waveOf } from './sfx_drag.js';
import { askSignIn, fetchCloud, isGuest, isRemote, markRow } from './library_sync.js';
import { openOne } from './escape.js';

const $ = (id) => document.getElementById(id);
const BATCH = 150;
const SCAN_NOTE_MS = 1200;
const kept = new Map(); // "section|ai" → {text, files}
let shownCount = 0;
let rows = [];
let appendAt = -1; // where rows added to the drawn list begin, under their heading
let showing = 0; // the number of the latest showing; late replies of earlier ones are dropped
let durations = null; // the pending sfx_durations call of the shown section

// ---- the view ----

function sortKey() { return `tw_sort_${st.section}`; }
function sortMode() {
  let m = null;
  try { m = JSON.parse(localStorage.getItem(sortKey()))?.m; } catch { /* storage off */ }
  const modes = sortModes(st.section, st.ai);
  return modes.includes(m) ? m : (st.ai ? 'rec' : 'name');
}

function build() {
  const content = $('sfxContent');
  content.replaceChildren(
    h('div.snd-toolbar', { id: 'sndToolbar' },
      h('span.snd-count', { id: 'sndCount' }),
      h('span.snd-scope', { id: 'sndScope', hidden: true }),
      h('div.snd-tools', {},
        h('button.snd-sort', { id: 'sndSortBtn', onclick: (e) => { e.stopPropagation(); sortMenu(); } },
          h('span', { id: 'sndSortName' }), ' ▾'),
        h('label.snd-vol', { title: 'Громкость' }, '🔊',
          h('input', { id: 'sndVolume', type: 'range', min: 0, max: 1, step: 0.01, oninput: onVolume }),
          plain('span', '30%', { id: 'sndVolumeVal' })),
        h('button.snd-icon', { id: 'sndRefresh', title: 'Обновить', onclick: () => show(true) }, '↻'),
        h('button.btn.btn-small', { id: 'sndAddBtn', onclick: () => addSourceDialog() }, 'Добавить папку'))),
    h('div.snd-status', { id: 'sndStatus', hidden: true }),
    h('div.snd-list', { id: 'sfxList' }),
    h('div.tw-empty.tw-empty-panel.snd-empty', { id: 'sndEmpty', hidden: true },
      h('div.tw-empty-icon', {}, '♪'),
      h('div.snd-empty-title', {}, 'Здесь пока пусто'),
      h('div.snd-empty-hint', { id: 'sndEmptyHint' }),
      h('button.btn.btn-primary', { onclick: () => addSourceDialog() }, 'Добавить папку')),
    h('div.snd-none', { id: 'sndNone', hidden: true }, 'Ничего не нашлось'));
  $('sfxList').addEventListener('scroll', moreIfNear, { passive: true });
  const search = $('sfxSearch');
  let timer = null;
  search.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(() => { st.query = search.value.trim(); drawList(); }, 120);
  });
  redraw.list = drawList;
  redraw.merge = merge;
}

function setStatus(text, error = false) {
  const s = $('sndStatus');
  s.hidden = !text;
  s.classList.toggle('snd-error', error);
  s.textContent = text || '';
}

function countText(n) {
  return st.section === 'music' ? `${n} ${plural(n, 'трек', 'трека', 'треков')}` : `${n} ${plural(n, 'звук', 'звука', 'звуков')}`;
}

// The rows that pass the scope and the search, in the chosen order.
function visibleRows() {
  const list = st.files.filter((f) => inScope(f) && ext.filters.every((x) => x.pass(f)));
  const view = ext.view?.(list);
  if (view) return view;
  if (!st.query) return freshFirst(sortRows(list, sortMode(), (f) => f.shown));
  const words = queryWords(st.query);
  const named = list.filter((f) => textScore(f, words) > 0);
  return ext.search ? ext.search(list, named, st.query, sortMode()) : sortRows(named, sortMode(), (f) => f.shown);
}

function drawList() {
  const list = $('sfxList');
  if (!list) return;
  stopIfGone();
  rows = visibleRows();
  appendAt = -1;
  shownCount = 0;
  const top = ext.top?.() || [];
  list.replaceChildren(...top);
  // What another part puts above the rows shows even where no row does.
  const above = top.some((e) => e.childElementCount > 0);
  $('sndSortName').textContent = SORT_LABELS[sortMode()];
  $('sndCount').textContent = countText(rows.length);
  const empty = !st.files.length;
  list.hidden = empty && !above;
  // An empty library shows only its empty state, in the middle of the view.
  $('sndToolbar').hidden = empty && st.loaded && !above;
  $('sndEmpty').hidden = !empty || !st.loaded || above;
  $('sndEmptyHint').textContent = st.section === 'music' ? 'В настройках можно включить библиотеку Tarnwick — в ней готовые треки' : '';
  $('sndNone').hidden = empty || rows.length > 0 || above;
  const note = !rows.length && st.query ? ext.emptyNote?.() : null;
  $('sndNone').replaceChildren(...(note ? [h('div', {}, note[0]), h('div.snd-none-hint', {}, note[1] || '')] : ['Ничего не нашлось']));
  more();
  ext.drawn?.(rows);
  for (const fn of ext.afterDraw) fn();
}

// Rows found later (by meaning) join the list: the list is drawn again when nothing would
// move under the user's eyes, else they go at its end under their heading.
function merge(extra) {
  const l = $('sfxList');
  if (!l) return;
  if (!rows.length || (!playingItem && l.scrollTop <= 40)) { drawList(); return; }
  const have = new Set(rows);
  const fresh = extra.filter((f) => !have.has(f));
  if (!fresh.length) return;
  if (appendAt < 0) appendAt = rows.length;
  const all = shownCount === rows.length;
  rows = rows.concat(fresh);
  $('sndCount').textContent = countText(rows.length);
  if (all) more();
}

function more() {
  const list = $('sfxList');
  const end = Math.min(rows.length, shownCount + BATCH);
  const frag = document.createDocumentFragment();
  for (let i = shownCount; i < end; i++) {
    const head = i === appendAt ? h('div.snd-heading', {}, ext.heading) : ext.headingOf?.(rows[i]);
    if (head) frag.append(head);
    frag.append(rowEl(rows[i]));
  }
  list.append(frag);
  shownCount = end;
}

function moreIfNear() {
  const l = $('sfxList');
  if (shownCount < rows.length && l.scrollTop + l.clientHeight > l.scrollHeight - 400) more();
}

function tagDots(f) {
  const box = h('span.snd-tags');
  for (const tg of st.meta.tags) {
    if (!inList(st.meta.tag_associations, f.key, tg.name)) continue;
    box.append(tagName('span.snd-tag', tg.name, { style: `--c:${tg.color}` }));
  }
  return box;
}

// A row: its name line carries every chip and mark (extension, badges, tags, the trim's
// scissors), so the waveform and the columns after it keep their places in every row.
function rowEl(f) {
  const fav = favFolder(st.meta);
  const isFav = !!fav && inList(st.meta.folder_associations, f.key, fav.name);
  const row = h('div.snd-row', {
    dataset: { key: f.key },
    onclick: (e) => { if (!e.target.closest('button, .snd-wave')) toggle(f, row); },
    oncontextmenu: (e) => {
      if (e.target.closest('.snd-wave')) return;
      e.preventDefault();
      rowMenu(f, row.querySelector('.snd-more') || row);
    },
  },
    h('button.snd-play', { title: 'Слушать', onclick: () => toggle(f, row) }, playingItem === f ? '■' : '▶'),
    coverOf(f),
    h('div.snd-main', {},
      h('div.snd-name-line', {},
        plain('div.snd-name', f.shown),
        f.twin ? plain('span.snd-ext', String(f.ext).toUpperCase(), { title: f.path }) : null,
        ext.rowBadge?.(f) || null,
        tagDots(f)),
      plain('div.snd-sub', f.cloud ? f.sub : f.sub || '')),
    waveOf(f),
    plain('span.snd-dur', formatDuration(durationOf(f))),
    h('button.snd-fav', { title: isFav ? 'Убрать из избранного' : 'В избранное', onclick: () => favourite(f, !isFav) }, isFav ? '♥' : '♡'),
    h('button.snd-icon.snd-more', { title: 'Подборки и теги', onclick: (e) => { e.stopPropagation(); rowMenu(f, e.currentTarget); } }, '⋯'));
  if (playingItem === f) row.classList.add('playing');
  if (isFresh(f)) row.classList.add('snd-fresh');
  attachDrag(row, f);
  markRow(row, f);
  // A press on a server row that is not on disk fetches it instead of starting a drag.
  row.addEventListener('mousedown', (e) => {
    if (e.button === 0 && isRemote(f) && !isGuest() && !e.target.closest('button')) fetchCloud(f, st.files).catch(() => {});
  });
  row.addEventListener('pointerenter', () => hoverStart(f));
  row.addEventListener('pointerleave', hoverEnd);
  for (const fn of ext.row) fn(f, row);
  return row;
}

function rowOf(f) {
  return [...document.querySelectorAll('#sfxList .snd-row')].find((r) => r.dataset.key === f.key) || null;
}

// ---- fresh items ----

// Items that just arrived (created tracks): listed first while no search runs, and highlighted
// for a minute.
const FRESH_MS = 60000;
const marks = new Map(); // path key → when it was marked; the latest marks first, each in its order
let freshTimer = null;

const isFresh = (f) => !f.cloud && Date.now() - (marks.get(pathMatchKey(f.path)) ?? -Infinity) < FRESH_MS;

function freshFirst(list) {
  if (!marks.size) return list;
  const rank = new Map([...marks.keys()].map((k, i) => [k, i]));
  const first = list.filter(isFresh).sort((a, b) => rank.get(pathMatchKey(a.path)) - rank.get(pathMatchKey(b.path)));
  if (!first.length) return list;
  const lead = new Set(first);
  return [...first, ...list.filter((f) => !lead.has(f))];
}

export function markFresh(paths) {
  const now = Date.now();
  const keys = (Array.isArray(paths) ? paths : []).map(pathMatchKey);
  const older = [...marks].filter(([k]) => !keys.includes(k));
  marks.clear();
  for (const k of keys) marks.set(k, now);
  for (const [k, at] of older) marks.set(k, at);
  unmarkStale();
}

// Marks that have had their minute go from the rows; the rows keep their places until the next
// drawing.
function unmarkStale() {
  clearTimeout(freshTimer);
  const now = Date.now();
  for (const [k, at] of marks) if (now - at >= FRESH_MS) marks.delete(k);
  for (const row of document.querySelectorAll('#sfxList .snd-row.snd-fresh')) {
    const f = st.files.find((x) => x.key === row.dataset.key);
    if (!f || !isFresh(f)) row.classList.remove('snd-fresh');
  }
  if (marks.size) freshTimer = setTimeout(unmarkStale, Math.min(...marks.values()) + FRESH_MS - now + 20);
}

// ---- sort menu and volume ----

const sortPop = openOne(() => document.removeEventListener('mousedown', outside, true));
function outside(e) { if (sortPop.node && !sortPop.node.contains(e.target) && !e.target.closest('#sndSortBtn')) sortPop.close(); }
function sortMenu() {
  if (sortPop.node) { sortPop.close(); return; }
  const cur = sortMode();
  const menu = sortPop.show(h('div.snd-menu', { id: 'sndSortMenu' },
    ...sortModes(st.section, st.ai).map((m) => h('button', {
      dataset: { sort: m }, class: m === cur ? 'active' : null,
      onclick: () => { sortPop.close(); chooseSort(m); },
    }, SORT_LABELS[m]))));
  document.body.append(menu);
  placeMenu(menu, $('sndSortBtn').getBoundingClientRect(), { right: true });
  document.addEventListener('mousedown', outside, true);
}

async function chooseSort(m) {
  try { localStorage.setItem(sortKey(), JSON.stringify({ m, d: 1 })); } catch { /* storage off */ }
  if (m === 'dur' && durations) await durations;
  drawList();
}

function onVolume() {
  const v = Number($('sndVolume').value);
  st.vol = v;
  audio.volume = Math.max(0, Math.min(1, v));
  $('sndVolumeVal').textContent = `${Math.round(v * 100)}%`;
  call('set_sfx_volume', { volume: v });
}

async function readVolume() {
  const v = await call('get_sfx_volume', {}, null);
  if (Number.isFinite(v)) st.vol = v;
  $('sndVolume').value = String(st.vol);
  $('sndVolumeVal').textContent = `${Math.round(st.vol * 100)}%`;
  audio.volume = Math.max(0, Math.min(1, st.vol));
}

// ---- loading ----

async function loadMeta(section) {
  try {
    const m = withDefaults(await invoke('load_sfx_metadata', { section }));
    st.meta = m;
    st.metaSection = section;
    return true;
  } catch (e) {
    console.warn('Ошибка загрузки данных SFX:', e);
    return false;
  }
}

async function loadSources(section) {
  const [paths, splits] = await Promise.all([call('get_sfx_paths', { section }, null), call('get_split_paths', {}, null)]);
  if (!Array.isArray(paths) || !Array.isArray(splits)) {
    toast('error', 'Ошибка загрузки путей');
    return;
  }
  st.sources = paths;
  st.splits = splits;
}

let taken = null; // the section whose list `st.files` holds

function take(files) {
  st.files = decorate(files);
  taken = st.section;
  st.loaded = true;
  if (repairKeys(st.meta, st.files.map((f) => f.key))) saveMeta();
  redraw.side();
  drawList();
  ext.loaded?.(st.section, st.files);
}

// Shows the section: its record, its sources and its list, at once from the last reply when
// there is one, then again when the new reply differs. `fresh` drops the kept reply's head start;
// `quiet` keeps the list that shows until the new reply takes its place.
export async function show(fresh = false, quiet = false) {
  const n = ++showing;
  // A section panel that had the sidebar gives it back.
  if (!$('sndSide')) $('sidebarSlot').replaceChildren(buildSide());
  const section = sections.audioSection === 'music' ? 'music' : 'sfx';
  const stay = quiet && st.loaded && taken === section;
  if (section !== st.section) {
    st.section = section;
    st.scope = { k: 'all' };
  }
  const slot = `${section}|${st.ai}`;
  const had = kept.get(slot);
  await Promise.all([loadMeta(section), loadSources(section)]);
  if (n !== showing) return;
  redraw.settings();
  if (stay) redraw.side();
  else if (had && !fresh) take(had.files.map((f) => ({ ...f })));
  else {
    st.files = [];
    st.loaded = false;
    drawList();
    setTimeout(() => { if (n === showing && !st.loaded) setStatus('Сканирование...'); }, SCAN_NOTE_MS);
  }
  let reply;
  try {
    reply = await invoke('get_sfx_files', { aiEnabled: st.ai, section });
  } catch (e) {
    if (n !== showing) return;
    console.error('get_sfx_files', e);
    st.files = [];
    st.loaded = false;
    drawList();
    setStatus(`Ошибка: ${typeof e === 'string' ? e : e?.message || e}`, true);
    return;
  }
  if (n !== showing) return;
  setStatus('');
  const files = Array.isArray(reply) ? reply : [];
  const text = JSON.stringify(files);
  if (!had || had.text !== text || fresh || !st.loaded || stay) {
    kept.set(slot, { text, files: files.map((f) => ({ ...f })) });
    take(files);
  }
  for (const fn of ext.afterLoad) fn(st.files);
  if (st.files.length) askDurations(section, n);
}

// The lengths this section's cache lacks: asked after every showing with items.
function askDurations(section, n) {
  if (durations) return;
  durations = (async () => {
    let got = {};
    try { got = await invoke('sfx_durations', { section }); } catch (e) { console.warn('sfx_durations:', e); }
    durations = null;
    if (n !== showing || section !== st.section || !got || typeof got !== 'object') return;
    const byPath = new Map(st.files.map((f) => [pathMatchKey(f.path), f]));
    let matched = 0;
    for (const [p, secs] of Object.entries(got)) {
      const f = byPath.get(pathMatchKey(p));
      if (f && Number.isFinite(secs)) { f.dur = secs; matched++; }
    }
    if (!matched) return;
    for (const row of document.querySelectorAll('#sfxList .snd-row')) {
      const d = row.querySelector('.snd-dur');
      const f = st.files.find((x) => x.key === row.dataset.key);
      if (d && f && d.textContent === '--:--' && durationOf(f) > 0) d.textContent = formatDuration(durationOf(f));
    }
    kept.delete(`${section}|${st.ai}`);
    if (sortMode() === 'dur' && !playingItem) drawList();
  })();
}

// ---- player and usage ----

const audio = new Audio();
audio.preload = 'auto';
audio.id = 'sndAudio';
audio.hidden = true;
let playingItem = null;
let playTimers = [];
let hoverTimer = null;

function record(f, eventType) {
  st.used.add(f.key);
  const args = { filename: f.key, eventType };
  if (f.shown && f.shown !== f.key) args.legacy = f.shown;
  return invoke('log_sfx_event', args).catch((e) => console.warn('Stats Failed:', e));
}

function hoverStart(f) {
  clearTimeout(hoverTimer);
  hoverTimer = setTimeout(() => record(f, 'hover'), 400);
}
function hoverEnd() { clearTimeout(hoverTimer); }

function stop() {
  playTimers.forEach(clearTimeout);
  playTimers = [];
  audio.pause();
  const was = playingItem;
  playingItem = null;
  if (was) {
    const row = rowOf(was);
    if (row) {
      row.classList.remove('playing');
      row.style.removeProperty('--p');
      row.querySelector('.snd-play').textContent = '▶';
    }
  }
}

function stopIfGone() {
  if (playingItem && !st.files.includes(playingItem)) stop();
}

function toggle(f, row) {
  if (playingItem === f) { stop(); return; }
  if (isGuest() && askSignIn(f)) return;
  stop();
  playingItem = f;
  if (isRemote(f)) {
    // Heard from the server while its file is fetched; the file stands in once it is there.
    audio.src = f.cloud.url;
    fetchCloud(f, st.files).catch(() => {});
  } else {
    audio.src = assetUrl(playPath(f));
  }
  audio.volume = Math.max(0, Math.min(1, st.vol));
  audio.play().catch(() => {});
  const r = row?.isConnected ? row : rowOf(f);
  if (r) {
    r.classList.add('playing');
    r.querySelector('.snd-play').textContent = '■';
  }
  let short = false;
  const playShort = () => { if (!short) { short = true; record(f, 'play_short'); } };
  playTimers.push(setTimeout(playShort, 250));
  playTimers.push(setTimeout(() => {
    if (playingItem !== f) return;
    record(f, 'play_long');
    toast('success', 'Рейтинг повышен');
  }, 1500));
  audio.onended = () => { if (playingItem === f) { playShort(); stop(); } };
}

// Plays an item from `at` seconds: it starts first when it is not the one playing, and the jump
// waits (at most 8 s) until the player knows the file.
async function playAt(f, at) {
  if (playingItem !== f) toggle(f, rowOf(f));
  if (audio.readyState < 1) {
    await new Promise((res) => {
      const done = () => { clearTimeout(timer); audio.removeEventListener('loadedmetadata', done); res(); };
      const timer = setTimeout(done, 8000);
      audio.addEventListener('loadedmetadata', done);
    });
  }
  if (playingItem !== f || audio.readyState < 1) return;
  audio.currentTime = Math.max(0, at);
  audio.play().catch(() => {});
}

audio.addEventListener('timeupdate', () => {
  if (!playingItem || !audio.duration) return;
  const row = rowOf(playingItem);
  if (row) row.style.setProperty('--p', `${(audio.currentTime / audio.duration) * 100}%`);
});

async function favourite(f, on) {
  setFavourite(st.meta, f.key, on);
  if (on) record(f, 'favorite');
  redraw.side();
  drawList();
  await saveMeta();
}

// ---- what other parts of the page ask ----

function hooks() {
  window.twSfxLibrary = {
    current: () => ({ section: st.section, files: st.files, meta: st.meta }),
    saveMeta: async (meta) => { st.meta = withDefaults(meta); decorate(st.files); redraw.side(); drawList(); await saveMeta(); },
    volume: () => st.vol,
    aiReady: () => ext.aiReady() === true,
    playing: () => playingItem,
    // Stops the player when it plays that file (any file without one).
    stop: (path = null) => { if (playingItem && (path == null || playingItem.path === path)) stop(); },
    playAt,
    row: rowOf,
    // What the music search by meaning reads and asks of the list.
    section: () => st.section,
    searchText: () => $('sfxSearch')?.value ?? '',
    musicTracks: () => (st.section === 'music' ? st.files : []),
    aiIndexReady: () => ext.musicReady() === true,
    render: drawList,
    appendMeaning: (paths) => {
      const byPath = new Map(st.files.map((f) => [f.path, f]));
      merge(paths.map((p) => byPath.get(p)).filter((f) => f && inScope(f)));
    },
    scrolledOrPlaying: () => rows.length > 0 && (!!playingItem || $('sfxList').scrollTop > 40),
    showSimilar: (track, paths) => ext.openSimilar?.(track, paths),
    localSimilar: (path) => { const f = st.files.find((x) => x.path === path); if (f) ext.musicSimilar?.(f); },
  };
  window.twSfxAddSource = addSourceDialog;
  window.twSfxCount = () => st.files.length;
  window.twSfxReload = () => show(true);
}

function start() {
  if (!$('sfxContent') || $('sfxList')) return;
  build();
  document.body.append(audio);
  initSettingsSections();
  hooks();
  readVolume();
  call('sfx_covers_dir', {}, '').then((d) => { st.coversDir = typeof d === 'string' ? d : ''; redraw.side(); drawList(); });
  // The view is drawn each time it is shown and when the section changes.
  let shown = false;
  const visible = () => document.body.dataset.view === 'sfx' && !sections.panel;
  new MutationObserver(() => {
    const now = visible();
    if (now && !shown) show();
    if (!now && shown) stop();
    shown = now;
  }).observe(document.body, { attributes: true, attributeFilter: ['data-view', 'class'] });
  window.addEventListener('tw-audio-section', () => { stop(); if (visible()) show(); });
  if (visible()) { shown = true; show(); }
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
