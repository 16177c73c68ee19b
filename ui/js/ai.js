// AI sound search on the page: availability and the AI ranking switch, the index tables of both
// sections with their background runs, the progress pill and the folder badges, the pause and
// the editor's busy pauses, the sounds tab's search by meaning merged into the list (the music
// tab's is the music feature's, music_smart.js), "Найти похожие по звучанию", one file's analysis
// and the index cache row. The naming dialog is in ai_names.js; the rules without a page in
// ai_core.js.
import { call, emit, invoke, listen } from './host.js';
import { toast } from './toast.js';
import { twConfirm } from './confirm.js';
import { h, plain } from './dom.js';
import { t, tf } from './i18n.js';
import { format } from './i18n_core.js';
import { twUsage } from './usage.js';
import { st, redraw, ext, inScope } from './sounds_state.js';
import { plural, searchText, sortRows } from './sounds_core.js';
import {
  KIND_LABELS, MIN_SCORE, folderKey, folderPercent, fusedOrder, nameOrder, nameScore,
  parentDir, pathKey, remainingText, rowWords, searchNote, sizeText, tableFrom, waitingLine,
} from './ai_core.js';
import { initNames } from './ai_names.js';
import { allOk, passRunning, split } from './modules_core.js';
import { openFind } from './sfx_find.js';

const $ = (id) => document.getElementById(id);
const SEARCH_DELAY_MS = 350;
const USAGE_DELAY_MS = 1500;
const EMPTY_WAIT_MS = 15000;
const FIRST_PASS_MS = 15000;
const SOON_MS = 2000;
const LOOP_WAIT_MS = 3000;
const DONE_PILL_MS = 3500;
const startedAt = Date.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let modulesState = null; // the last modules state, for the line of an empty search
let okAtStart = null;    // whether the first modules state this page saw had every module in place
let readyToastShown = false;

const emptyTable = () => ({ ready: false, sig: null, items: new Map(), roots: new Map() });

export const ai = {
  available: false,
  tables: { sfx: emptyTable(), music: emptyTable() },
  // The run state: one run at a time on the page.
  run: { running: false, section: null, last: 'sfx', folder: null, next: null, done: 0, total: 0, t0: 0, d0: 0, any: false },
  busy: false,
  results: new Map(), // "section|text" → {ids, best, qx}
  pending: null,      // the AI search waiting or on its way: {text, req}
  req: 0,
  similar: null,      // {section, ids, name}
  lastNamed: 0,       // name matches of the last searched drawing
};

const musicOf = (section) => section === 'music';
const idOf = (f) => (f.cloud ? `c:${f.cloud.file}` : `p:${pathKey(f.path)}`);
const norm = (s) => String(s || '').trim().toLowerCase();
const boxText = () => norm($('sfxSearch')?.value);
const resKey = (section, text) => `${section}|${norm(text)}`;
const loadArgs = (roots, section) => (musicOf(section) ? { roots, music: true } : { roots });

// ---- availability, pause wish ----

async function checkAvailable() {
  ai.available = (await call('sfx_ai_available', {}, false)) === true;
  // Without AI search an empty search tells how far the modules are.
  if (!ai.available) call('modules_state', {}, null).then((s) => { modulesState = s; });
  return ai.available;
}

function paused() {
  try { return localStorage.getItem('sfxAiPaused') === '1'; } catch { return false; }
}

async function setPaused(on) {
  try { localStorage.setItem('sfxAiPaused', on ? '1' : '0'); } catch { /* storage off */ }
  resetRate();
  drawPill();
  drawBadges();
  try {
    await invoke('sfx_ai_pause', { paused: on });
  } catch (e) {
    console.warn('Пауза разбора:', e);
  }
}

// ---- the index tables ----

// Loads a section's table from the engine when its folders changed (or it is not ready).
async function loadTable(section) {
  const table = ai.tables[section];
  const music = musicOf(section);
  if (!(await checkAvailable()) || (ai.run.running && (!music || ai.run.section === 'music'))) {
    if (music) applyTable('music');
    return;
  }
  const paths = await call('get_sfx_paths', { section }, []);
  const roots = Array.isArray(paths) ? paths : [];
  const sig = roots.join('|');
  if (table.ready && table.sig === sig) {
    if (!music) { applyTable('sfx'); return; }
  } else if (!roots.length) {
    Object.assign(table, emptyTable(), { ready: true, sig });
  } else {
    try {
      const r = await invoke('sfx_ai_load', loadArgs(roots, section));
      Object.assign(table, tableFrom(r, music), { ready: true, sig });
    } catch (e) {
      console.warn('sfx_ai_load', e);
    }
  }
  if (!music && table.ready) {
    applyTable('sfx');
    // Loads the model in the engine without asking the server.
    call('sfx_ai_search', { text: 'whoosh', limit: 1, fast: true });
  }
  if (music) applyTable('music');
  drawBadges();
  schedule(SOON_MS);
}

// The table's kinds, lengths and words given to the shown section's items.
export function applyTable(section) {
  if (st.section !== section) return;
  const table = ai.tables[section];
  const music = musicOf(section);
  const hidden = st.meta.kind_overrides || {};
  for (const f of st.files) {
    if (f.cloud) continue;
    const row = table.items.get(pathKey(f.path));
    f.aiRow = row || null;
    f.aiKind = row && !music && hidden[f.key] !== 'none' ? row.kind : '';
    f.aiDur = row ? row.dur : undefined;
    f.aiWords = row && !(f.aiKind === '' && !music) ? rowWords(row, music) : '';
  }
  redraw.list();
}

// ---- background runs ----

let schedTimer = null;
let passing = false;
let passAgain = false;

function schedule(ms) {
  clearTimeout(schedTimer);
  const wait = Math.max(ms, startedAt + FIRST_PASS_MS - Date.now());
  schedTimer = setTimeout(pass, wait);
}

async function rhythmReady() {
  const s = await call('modules_state', {}, null);
  return !!s?.mods?.some?.((m) => m.id === 'rhythm' && m.status === 'ok');
}

async function pass() {
  if (passing) { passAgain = true; return; }
  passing = true;
  try {
    if (!(await checkAvailable())) return;
    for (const section of ['sfx', 'music']) {
      if (musicOf(section) && !(await rhythmReady())) continue;
      const paths = await call('get_sfx_paths', { section }, []);
      if (!Array.isArray(paths) || !paths.length) continue;
      let roots = ai.tables[section].ready ? ai.tables[section].roots : null;
      if (!roots) {
        try {
          roots = tableFrom(await invoke('sfx_ai_load', loadArgs(paths, section)), musicOf(section)).roots;
        } catch { continue; }
      }
      for (const folder of paths) {
        const r = roots.get(folderKey(folder));
        if (!r || !(r.total > r.done)) continue;
        while (ai.run.running || paused()) await sleep(LOOP_WAIT_MS);
        twUsage('auto_ai_run', section);
        await startRun(folder, section, true);
      }
    }
  } finally {
    passing = false;
    if (passAgain) { passAgain = false; schedule(0); }
  }
}

function resetRate() {
  ai.run.t0 = 0;
}

// A run of one folder: the user's (quiet false) or the scheduler's.
export async function startRun(folder, section, quiet) {
  const run = ai.run;
  if (paused()) {
    if (quiet) return;
    await setPaused(false);
  }
  if (run.running) {
    if (quiet || (folderKey(run.folder) === folderKey(folder) && run.section === section)) return;
    run.next = { folder, section };
    call('sfx_ai_cancel', {});
    return;
  }
  run.running = true;
  run.any = false;
  const ran = new Set();
  let next = { folder, section };
  while (next) {
    Object.assign(run, { folder: next.folder, section: next.section, last: next.section, next: null, done: 0, total: 0 });
    resetRate();
    ran.add(next.section);
    drawPill('prep');
    drawBadges();
    await invoke('sfx_ai_pause', { paused: paused() }).catch(() => {});
    try {
      await invoke('sfx_ai_index', musicOf(next.section) ? { roots: [next.folder], music: true } : { roots: [next.folder] });
      run.any = true;
    } catch (e) {
      if (e !== 'cancelled') {
        toast('error', tf('Анализ звуков: {0}', String(e)));
        break;
      }
    }
    next = run.next;
  }
  Object.assign(run, { running: false, folder: null, next: null });
  const ok = run.any;
  for (const s of ran) {
    ai.tables[s].ready = false;
    await loadTable(s);
  }
  drawPill(ok ? 'done' : 'hidden');
}

// One file analysed again.
async function analyseOne(f) {
  if (ai.run.running) {
    toast('info', 'Сейчас идёт анализ — дождитесь, пока он закончится');
    return;
  }
  const section = st.section;
  const music = musicOf(section);
  const dir = parentDir(f.path);
  Object.assign(ai.run, { running: true, section, last: section, folder: dir, done: 0, total: 0 });
  drawPill('prep');
  await invoke('sfx_ai_forget', { path: f.path, music }).catch(() => {});
  await invoke('sfx_ai_pause', { paused: paused() }).catch(() => {});
  try {
    await invoke('sfx_ai_index', { roots: [dir], music, only: [f.path] });
  } catch (e) {
    toast('error', tf('Анализ: {0}', String(e)));
  }
  Object.assign(ai.run, { running: false, folder: null });
  ai.tables[section].ready = false;
  await loadTable(section);
  drawPill('done');
  const row = ai.tables[section].items.get(pathKey(f.path));
  if (music) {
    const cap = (s) => s.charAt(0).toUpperCase() + s.slice(1);
    const tags = row ? [...row.moods.map(cap), ...row.genres] : [];
    if (!tags.length) toast('info', 'Анализ не дал тегов этому треку');
    else toast('success', tf('Теги: {0}', tags.join(', ') + (row.bpm ? ` · ${Math.round(row.bpm)} BPM` : '')));
  } else if (!row) {
    toast('info', 'Звуки длиннее 12 секунд ИИ не размечает');
  } else if (KIND_LABELS[row.kind]) {
    toast('success', tf('ИИ: {0}', KIND_LABELS[row.kind][0]));
  } else {
    toast('info', 'Проанализирован, но вид звука ИИ уверенно не определил');
  }
}

// ---- the progress pill ----

let pillState = 'hidden';
let pillTimer = null;

function pillHost() {
  if ($('sfxAiPill')) return $('sfxAiPill');
  const head = document.querySelector('#view-sfx .view-head');
  if (!head) return null;
  const pill = h('button.ai-pill', { id: 'sfxAiPill', type: 'button', hidden: true, onclick: () => { $('sfxAiPop').hidden = !$('sfxAiPop').hidden; } },
    h('span.ai-pill-ring'), h('span.ai-pill-text', { id: 'sfxAiPillText' }));
  const pop = h('div.ai-pop', { id: 'sfxAiPop', hidden: true },
    h('div.ai-pop-title', { id: 'sfxAiPopTitle' }),
    h('div.ai-pop-count', { id: 'sfxAiPopCount' }),
    h('div.ai-bar', {}, h('div.ai-bar-fill', { id: 'sfxAiPopBar' })),
    h('div.ai-pop-line', {}, h('span', { id: 'sfxAiPopPct' }), h('span.ai-pop-eta', { id: 'sfxAiPopEta' })),
    h('button.btn.btn-small', { id: 'sfxAiPopPause', onclick: () => setPaused(!paused()) }));
  head.append(h('div.ai-pill-box', {}, pill, pop));
  return pill;
}

function drawPill(state = null) {
  if (state) pillState = state;
  const pill = pillHost();
  if (!pill) return;
  clearTimeout(pillTimer);
  const run = ai.run;
  const mine = (run.last || 'sfx') === st.section;
  pill.hidden = pillState === 'hidden' || !mine;
  if (pill.hidden) { $('sfxAiPop').hidden = true; return; }
  $('sfxAiPopTitle').textContent = run.last === 'music' ? 'Анализ музыки' : 'Анализ звуков';
  const bar = $('sfxAiPopBar');
  const held = paused() || ai.busy;
  $('sfxAiPopPause').hidden = pillState === 'done';
  $('sfxAiPopPause').textContent = paused() ? 'Продолжить' : 'Пауза';
  pill.classList.toggle('ai-pill-done', pillState === 'done');
  if (pillState === 'done') {
    $('sfxAiPillText').textContent = 'Готово';
    $('sfxAiPopCount').textContent = 'поиск по смыслу включён';
    bar.style.width = '100%';
    $('sfxAiPopPct').textContent = '100%';
    $('sfxAiPopEta').textContent = '';
    pillTimer = setTimeout(() => drawPill('hidden'), DONE_PILL_MS);
    return;
  }
  if (pillState === 'prep' || !(run.total > 0)) {
    $('sfxAiPillText').textContent = 'Анализ …';
    $('sfxAiPopCount').textContent = '';
    bar.style.width = '0%';
    $('sfxAiPopPct').textContent = 'готовлюсь';
    $('sfxAiPopEta').textContent = held ? remainingText({ paused: paused(), busy: ai.busy }) : '';
    return;
  }
  const p = runningPercent();
  $('sfxAiPillText').textContent = held ? tf('Пауза {0}%', p) : tf('Анализ {0}%', p);
  const fmt = new Intl.NumberFormat('ru-RU');
  $('sfxAiPopCount').textContent = tf('{0} из {1}', fmt.format(run.done), fmt.format(run.total));
  bar.style.width = `${((run.done / run.total) * 100).toFixed(1)}%`;
  $('sfxAiPopPct').textContent = `${Math.floor((run.done / run.total) * 100)}%`;
  $('sfxAiPopEta').textContent = remainingText({ paused: paused(), busy: ai.busy, done: run.done, total: run.total, d0: run.d0, t0: run.t0, now: Date.now() });
}

// The running folder's percentage: its analysed count from the last load plus this run's.
function runningPercent() {
  const run = ai.run;
  const r = run.folder ? ai.tables[run.section]?.roots.get(folderKey(run.folder)) : null;
  if (!r || !(r.total > 0)) return folderPercent(run.total, run.done);
  return folderPercent(r.total, r.done, run.done);
}

function onProgress(p) {
  const run = ai.run;
  if (!run.running || !p || !(p.total > 0)) return;
  run.done = Number(p.done) || 0;
  run.total = Number(p.total) || 0;
  if (!run.t0 || run.done < run.d0) { run.t0 = Date.now(); run.d0 = run.done; }
  drawPill('progress');
  drawBadges();
}

function onBusy(p) {
  ai.busy = p?.busy === true;
  resetRate();
  drawPill();
  drawBadges();
}

// ---- the folder badges of the sources panel ----

function badgeFor(folder) {
  const el = h('span.src-ai', { dataset: { folder } });
  fillBadge(el);
  return el;
}

function fillBadge(el) {
  const folder = el.dataset.folder;
  const section = st.section;
  const table = ai.tables[section];
  const run = ai.run;
  const running = run.running && run.section === section && run.folder && folderKey(run.folder) === folderKey(folder);
  el.replaceChildren();
  el.hidden = !ai.available || !(table.ready || (run.running && run.section === section));
  if (el.hidden) return;
  const r = table.roots.get(folderKey(folder)) || { total: 0, done: 0 };
  const pct = folderPercent(r.total, r.done, running ? run.done : 0);
  const action = (label, act, fn) => h('button.btn.btn-small', { dataset: { act }, onclick: fn }, label);
  if (running && paused()) {
    el.append(h('span.src-ai-pct', {}, `${pct}%`), action('Продолжить', 'ai-resume', () => setPaused(false)));
  } else if (running) {
    el.append(h('span.ai-ring'), h('span.src-ai-pct', {}, `${pct}%`), action('Пауза', 'ai-pause', () => setPaused(true)));
  } else if (r.total > 0 && r.done >= r.total) {
    el.append(h('span.src-ai-ok', { title: tf(section === 'music' ? 'Проанализировано: {0} треков' : 'Проанализировано: {0} звуков', r.total) }, '✓'));
  } else if (r.total > 0) {
    if (r.done > 0) {
      el.title = tf('Проанализировано {0} из {1}', r.done, r.total);
      el.append(h('span.src-ai-pct', {}, `${pct}%`));
    }
    el.append(action(r.done > 0 ? 'Продолжить' : 'Анализировать', 'ai-go', () => startRun(folder, section, false)));
  }
}

function drawBadges() {
  document.querySelectorAll('.src-ai').forEach(fillBadge);
  fillCacheRow();
  drawModulesLine();
}

// ---- the line of the modules panel ----

function modulesLineBox() {
  if ($('modAiLine')) return $('modAiLine');
  const list = $('modList');
  if (!list) return null;
  const box = h('div.mod-ai', { id: 'modAiLine' },
    h('div.mod-ai-title', { id: 'modAiTitle' }),
    h('div.mod-ai-row', {},
      h('div.mod-ai-text', { id: 'modAiText' }),
      h('button.btn.btn-small', { id: 'modAiBtn', type: 'button', hidden: true, onclick: modulesLineAction })),
    h('div.mod-bar.mod-ai-bar', { id: 'modAiBar', hidden: true }, h('i')));
  list.after(box);
  return box;
}

let lineAction = null;

async function modulesLineAction() {
  if (lineAction === 'find') { openFind(); return; }
  const lift = paused();
  await setPaused(!lift);
  if (lift) schedule(0);
}

// The analysis as the modules panel tells it: waiting for the modules, running, paused, nothing to
// analyse, or done with its counts.
function drawModulesLine() {
  const box = modulesLineBox();
  if (!box) return;
  const run = ai.run;
  const music = run.running && run.section === 'music';
  $('modAiTitle').textContent = music ? 'Разбор вашей музыки' : 'Разбор ваших звуков';
  const text = $('modAiText');
  const btn = $('modAiBtn');
  const bar = $('modAiBar');
  bar.hidden = true;
  lineAction = null;
  const counted = (n, one, few, many) => `${n} ${plural(n, one, few, many)}`;
  const sounds = ai.tables.sfx.items.size;
  const tracks = ai.tables.music.items.size;
  if (!ai.available) {
    text.replaceChildren('Начнётся сам, когда встанут «Движок» и «Понимание звуков»');
  } else if (run.running) {
    const name = String(run.folder || '').replace(/[\\/]+$/, '').split(/[\\/]/).pop();
    const status = run.total > 0 ? tf('{0} из {1}', run.done, run.total) : 'готовлюсь';
    text.replaceChildren(...(paused() ? ['На паузе', ' · '] : []), plain('span', `«${name}»`), ' — ', status);
    bar.hidden = false;
    bar.firstChild.style.width = `${run.total > 0 ? Math.min(100, (run.done / run.total) * 100).toFixed(1) : 0}%`;
    lineAction = 'pause';
  } else if (paused()) {
    text.replaceChildren('На паузе — новые файлы разберутся, когда снимете паузу');
    lineAction = 'pause';
  } else if (!sounds && !tracks) {
    text.replaceChildren('Подключите папки со звуками — Corvel разберёт их сама');
    lineAction = 'find';
  } else {
    // Each part a text of its own, so that each is translated.
    const counts = [sounds ? counted(sounds, 'звук', 'звука', 'звуков') : null, tracks ? counted(tracks, 'трек', 'трека', 'треков') : null]
      .filter(Boolean).flatMap((c, i) => (i ? [' и ', c] : [c]));
    text.replaceChildren('Готово:', ' ', ...counts, ' ', '— поиск по смыслу работает. Новые файлы в папках разберутся сами');
  }
  btn.hidden = !lineAction;
  btn.textContent = lineAction === 'find' ? 'Найти на компьютере' : paused() ? 'Продолжить' : 'Пауза';
}

// ---- the modules' state: the waiting line, availability and the one-time ready notice ----

const modulesOk = (s) => allOk(split(s).list);

function onModules(s) {
  if (!s || !Array.isArray(s.mods)) return;
  modulesState = s;
  okAtStart ??= modulesOk(s);
  // An empty searched list shows how far the modules are, as each state arrives.
  if (!ai.available && st.query && !$('sndNone')?.hidden) redraw.list();
  if (passRunning(s)) return;
  if (!ai.available) {
    checkAvailable().then((on) => {
      drawModulesLine();
      if (!on) return;
      loadTable('sfx');
      loadTable('music');
    });
  }
  if (!okAtStart && !readyToastShown && modulesOk(s)) {
    readyToastShown = true;
    toast('success', 'Модули на месте — поиск по смыслу включён. Corvel разбирает ваши папки в фоне');
  }
}

// ---- the storage row of the index cache ----

function cacheRow() {
  const row = h('div.tws-row.tws-row-tall', { id: 'aiCacheRow', hidden: !ai.available },
    h('div', {}, h('div', {}, 'Анализ звуков'), h('div.tws-hint', { id: 'aiCacheText' })),
    h('button.btn.btn-small', { id: 'aiCacheDelete', onclick: clearCache }, 'Удалить'));
  setTimeout(fillCacheRow);
  return row;
}

async function fillCacheRow() {
  const row = $('aiCacheRow');
  if (!row) return;
  row.hidden = !ai.available;
  if (!ai.available) return;
  const size = await call('sfx_ai_cache_size', {}, 0);
  const text = $('aiCacheText');
  // The Russian line goes in whole: the dictionary pass gives it, size unit included, in English.
  if (text) text.textContent = format('Вид звука, поиск по смыслу и «Найти похожие». Занимает {0}', sizeText(size));
}

async function clearCache() {
  const yes = await twConfirm('Удалить анализ?\nЕго придётся делать заново. До этого не будут работать виды звуков, поиск по смыслу и «Найти похожие»', { yes: 'Удалить' });
  if (!yes) return;
  try {
    await invoke('sfx_ai_clear', {});
  } catch (e) {
    toast('error', String(e));
    return;
  }
  ai.tables = { sfx: emptyTable(), music: emptyTable() };
  ai.results.clear();
  toast('success', 'Анализ удалён');
  fillCacheRow();
  await loadTable('sfx');
  await loadTable('music');
}

// ---- the search by meaning ----

function indicator(on) {
  const el = $('sfxSearchAi');
  if (el) el.hidden = !on;
}

function goodRows(reply, min = MIN_SCORE) {
  return (Array.isArray(reply?.items) ? reply.items : []).filter((r) => Array.isArray(r) && typeof r[0] === 'string' && r[1] >= min);
}

function store(section, text, rows, qx, ids = null) {
  ai.results.set(resKey(section, text), {
    ids: ids || rows.map((r) => `p:${pathKey(r[0])}`),
    best: rows.length ? Math.max(...rows.map((r) => r[1])) : 0,
    rows,
    qx: qx || null,
  });
}

// The items of a held result that the list can show (in scope), in result order.
function resultItems(res) {
  const byId = new Map(st.files.filter((f) => inScope(f)).map((f) => [idOf(f), f]));
  const out = [];
  const seen = new Set();
  for (const id of res.ids) {
    const f = byId.get(id);
    if (f && !seen.has(f)) { seen.add(f); out.push(f); }
  }
  return out;
}

function mergeResult(section, text) {
  if (st.section !== section || norm(st.query) !== norm(text)) return;
  const res = ai.results.get(resKey(section, text));
  if (res) redraw.merge(resultItems(res));
}

function startSearch(text) {
  const key = norm(text);
  if (ai.pending && ai.pending.text === key && ai.pending.section === st.section) return;
  const section = st.section;
  if (!ai.tables[section].ready) return;
  clearTimeout(ai.pending?.timer);
  const req = ++ai.req;
  indicator(true);
  ai.pending = { text: key, section, req, timer: setTimeout(() => soundSearch(key, req), SEARCH_DELAY_MS) };
}

function searchEnded(req) {
  if (ai.pending?.req === req) ai.pending = null;
  if (req === ai.req) indicator(false);
  settleEmptyReport();
}

async function soundSearch(text, req) {
  const still = () => boxText() === text;
  try {
    let r = await invoke('sfx_ai_search', { text, limit: 300, fast: true });
    if (!still()) return;
    if (r?.qx === false) {
      const rows = goodRows(r);
      if (rows.length) {
        store('sfx', text, rows, null);
        mergeResult('sfx', text);
        indicator(true);
      }
      r = await invoke('sfx_ai_search', { text, limit: 300 });
      if (!still()) return;
    }
    store('sfx', text, goodRows(r), r?.qxd);
    indicator(false);
    mergeResult('sfx', text);
  } catch (e) {
    console.warn('Поиск по смыслу:', e);
    if (still()) {
      store('sfx', text, [], null);
      indicator(false);
      redraw.list();
    }
  } finally {
    searchEnded(req);
  }
}

// What the fused order knows of an item: its shown name, whether it is a favourite, whether
// and how much it was used.
function itemInfo() {
  const favName = (st.meta.folders || []).find((c) => ['favorite', 'favorites', 'избранное'].includes(String(c.name).toLowerCase()))?.name;
  return (f) => ({
    name: f.shown,
    fav: !!favName && (st.meta.folder_associations[f.key] || []).includes(favName),
    used: f.last_used > 0 || f.score > 0,
    use: f.score || 0,
  });
}

const nameScores = (named, query) => {
  const words = norm(query).split(/\s+/).filter(Boolean);
  return new Map(named.map((f) => [f, nameScore(searchText(f, f.shown), words)]));
};

// The searched list: names and meaning fused, or the chosen order.
function searchRows(list, named, query, mode) {
  ai.lastNamed = named.length;
  const info = itemInfo();
  if (st.section === 'music') {
    const smart = musicRows(list, named, query, mode, info);
    if (smart) return smart;
  }
  const res = ai.results.get(resKey(st.section, query));
  if (!res) return sortRows(named, mode, (f) => f.shown);
  const namedSet = new Set(named);
  const byId = new Map(list.map((f) => [idOf(f), f]));
  const aiRank = new Map();
  res.ids.forEach((id, r) => {
    const f = byId.get(id);
    if (f && !aiRank.has(f)) aiRank.set(f, r);
  });
  for (const f of list) f.aiFound = aiRank.has(f) && !namedSet.has(f);
  const union = list.filter((f) => namedSet.has(f) || aiRank.has(f));
  if (mode !== 'rec' && mode !== 'name') return sortRows(union, mode, (f) => f.shown);
  return fusedOrder(union, nameScores(named, query), aiRank, query, info);
}

// The music list with a result of the music search by meaning held for its text
// (music_smart.js): its entries in order, each item marked with the heading above its row and
// the reason of an AI pick; null while no result is held for the text.
function musicRows(list, named, query, mode, info) {
  const q = norm(query);
  for (const f of list) f.smart = null;
  const ordered = mode === 'rec' || mode === 'name' ? list : sortRows(list, mode, (f) => f.shown);
  const paths = (fn) => new Set(list.filter((f) => fn(info(f))).map((f) => f.path));
  const entries = musicEntries({
    text: q,
    sort: mode,
    tracks: ordered.map((f) => ({ path: f.path, name: f.shown })),
    nameRank: nameOrder(nameScores(named, q), (f) => f.score).map((f) => f.path),
    favs: paths((k) => k.fav),
    used: paths((k) => k.used),
  });
  if (!entries) return null;
  const byPath = new Map(list.map((f) => [f.path, f]));
  return entries.map((e) => Object.assign(byPath.get(e.path), { smart: { text: q, reason: e.reason, heading: e.heading } }));
}

const musicEntries = (opts) => window.twMusicSmart?.entries?.(opts) ?? null;

// An item's mark from the music search, while its list shows that search.
const smartMark = (f) => (f.smart && st.section === 'music' && f.smart.text === norm(st.query) ? f.smart : null);
const aiIcon = () => h('span.ai-icon', {}, '✦');

function smartHeading(f) {
  const head = smartMark(f)?.heading;
  if (!head) return null;
  return h('div.snd-heading', {}, head === 'Подбор ИИ' ? aiIcon() : null, head);
}

// After each drawing: the note above the list, and the search by meaning when it is due.
function onDrawn(rows) {
  drawSimilarBar();
  const note = $('sndAiNote');
  const q = norm(st.query);
  const res = q ? ai.results.get(resKey(st.section, q)) : null;
  const said = rows.length && q && !ai.similar ? searchNote({ text: q, section: st.section, nameMatches: ai.lastNamed, result: res }) : null;
  if (note) {
    note.hidden = !said;
    // Each part a text of its own, so that each is translated.
    const parts = (said?.parts || []).flatMap((p, i) => (i ? [' · ', h('span', {}, p)] : [h('span', {}, p)]));
    note.replaceChildren(...(said ? [h('span', {}, said.text), ' ', ...parts] : []));
  }
  // The music tab's search by meaning is the music feature's (music_smart.js).
  if (st.section === 'sfx' && q.length >= 3 && !res && !ai.similar && ai.tables.sfx.ready) startSearch(q);
  if (st.section === 'music') window.twMusicSmart?.rendering?.(q, rows.map((f) => ({ path: f.path, name: f.shown })));
}

function emptyNote() {
  const q = norm(st.query);
  if (!ai.available) return ['По названиям ничего не нашлось', waitingLine(modulesState)];
  if (st.section === 'music') return window.twMusicSmart?.emptyText?.(q, ai.available) || null;
  if (q.length >= 3 && !ai.results.has(resKey('sfx', q)) && ai.tables.sfx.ready) {
    return ['Ищу по смыслу…', 'По названиям не нашлось — понимаю запрос и сравниваю со звучанием'];
  }
  return null;
}

// Usage reports of a typed search, and the report of one that found nothing.
let usageTimer = null;
let emptyWait = null;

function onTyped() {
  clearTimeout(usageTimer);
  if (ai.similar) closeSimilar(false);
  const text = boxText().replace(/\s+/g, ' ').slice(0, 100);
  if (text.length < 3) return;
  const section = st.section;
  usageTimer = setTimeout(() => {
    twUsage(section === 'music' ? 'music_search' : 'sfx_search', text);
    if (!listEmpty()) return;
    const canChange = section === 'music' ? !window.twMusicSmart?.held : ai.tables.sfx.ready && !ai.results.has(resKey(section, text));
    if (!canChange) { twUsage('search_empty', text); return; }
    clearTimeout(emptyWait?.timer);
    emptyWait = { text, timer: setTimeout(settleEmptyReport, EMPTY_WAIT_MS) };
  }, USAGE_DELAY_MS);
}

function listEmpty() {
  return st.scope.k === 'all' && !ext.filters.some((x) => x.on()) && document.querySelectorAll('#sfxList .snd-row').length === 0;
}

function settleEmptyReport() {
  if (!emptyWait) return;
  const { text, timer } = emptyWait;
  clearTimeout(timer);
  emptyWait = null;
  if (boxText().replace(/\s+/g, ' ').slice(0, 100) === text && listEmpty()) twUsage('search_empty', text);
}

// ---- similar view ----

async function similar(f) {
  const section = st.section;
  let ids;
  try {
    if (!musicOf(section)) {
      const r = await invoke('sfx_ai_similar', { path: f.path, limit: 100 });
      ids = (r?.items || []).map((row) => `p:${pathKey(row[0])}`);
    } else if (f.cloud) {
      // Server tracks are compared by the server, through the music feature.
      window.musicFindSimilar?.(f.path);
      return;
    } else {
      const r = await invoke('music_ai_similar', { path: f.path, limit: 100 });
      if (!r?.items?.length) {
        toast('info', 'Похожие появятся, когда папка с этим треком разберётся');
        return;
      }
      ids = r.items.map((row) => `p:${pathKey(row[0])}`);
    }
  } catch (e) {
    toast('error', tf('Не удалось найти похожие: {0}', String(e)));
    return;
  }
  openSimilar(section, f, [idOf(f), ...ids]);
}

function openSimilar(section, f, ids) {
  ai.similar = { section, ids, name: f?.shown || '' };
  const box = $('sfxSearch');
  if (box) box.value = '';
  st.query = '';
  redraw.list();
}

function similarView(list) {
  if (!ai.similar || ai.similar.section !== st.section) return null;
  const byId = new Map(list.map((f) => [idOf(f), f]));
  const out = [];
  const seen = new Set();
  for (const id of ai.similar.ids) {
    const f = byId.get(id);
    if (f && !seen.has(f)) { seen.add(f); out.push(f); }
  }
  return out;
}

function closeSimilar(draw = true) {
  ai.similar = null;
  drawSimilarBar();
  if (draw) redraw.list();
}

function drawSimilarBar() {
  let bar = $('sndSimilarBar');
  const list = $('sfxList');
  if (!bar && list) {
    bar = h('div.ai-similar', { id: 'sndSimilarBar', hidden: true },
      h('span', { id: 'sndSimilarText' }),
      h('button.snd-icon', { title: 'Вернуть весь список', onclick: () => closeSimilar() }, '✕'));
    list.before(bar);
  }
  if (!bar) return;
  bar.hidden = !ai.similar || ai.similar.section !== st.section;
  if (!bar.hidden) {
    $('sndSimilarText').replaceChildren('Похожие по звучанию на ', plain('span', `«${ai.similar.name}»`));
  }
}

// ---- the row menu and badges ----

function menuItems(f) {
  const items = [];
  const section = st.section;
  const table = ai.tables[section];
  const known = !f.cloud && table.ready && table.items.has(pathKey(f.path));
  if ((!musicOf(section) && known) || (musicOf(section) && (f.cloud || known))) {
    items.push(['Найти похожие по звучанию', () => similar(f)]);
  }
  if (!f.cloud && ai.available) items.push([known ? 'Проанализировать заново' : 'Проанализировать', () => analyseOne(f)]);
  return items;
}

function rowBadge(f) {
  const hidden = Array.isArray(st.meta.kind_hidden) && st.meta.kind_hidden.includes(f.aiKind);
  const kind = !musicOf(st.section) && !hidden && KIND_LABELS[f.aiKind];
  const found = f.aiFound && st.query ? h('span.ai-found', { title: 'Найдено по смыслу' }, '≈') : null;
  // The reason of an AI pick is the server's own text: its tooltip, as it came.
  const reason = smartMark(f)?.reason;
  const pick = reason ? h('span.sfx-mini-tag.sfx-ai-tag', { title: reason, 'data-no-i18n': '' }, aiIcon(), 'AI') : null;
  if (!kind && !found && !pick) return null;
  return h('span.ai-badges', {}, kind ? plain('span.ai-kind', kind[0]) : null, found, pick);
}

// ---- the AI ranking switch ----

const SWITCH_TITLE = 'AI-сортировка: сверху — то, что вы берёте чаще';

function drawSwitch() {
  const b = $('sndAiSwitch');
  if (!b) return;
  b.classList.toggle('active', st.ai);
  b.title = st.ai ? SWITCH_TITLE : 'AI-сортировка';
  document.body.classList.toggle('ai-active', st.ai);
}

// Where each row stands, to slide it to its new place after a new order.
function rowPlaces() {
  const m = new Map();
  document.querySelectorAll('#sfxList .snd-row').forEach((r) => m.set(r.dataset.key, r.getBoundingClientRect().top));
  return m;
}

function slideRows(before) {
  document.querySelectorAll('#sfxList .snd-row').forEach((r) => {
    const was = before.get(r.dataset.key);
    if (was == null) return;
    const dy = was - r.getBoundingClientRect().top;
    if (!dy) return;
    r.animate([{ transform: `translateY(${dy}px)` }, { transform: 'translateY(0)' }], { duration: 600, easing: 'ease-out' });
  });
}

async function toggleSwitch() {
  const on = !st.ai;
  call('set_ai_enabled', { enabled: on });
  const b = $('sndAiSwitch');
  b?.classList.remove('ai-wave');
  void b?.offsetWidth;
  b?.classList.add('ai-wave');
  if (on) {
    for (const s of ['sfx', 'music']) {
      try { localStorage.setItem(`tw_sort_${s}`, JSON.stringify({ m: 'rec', d: 1 })); } catch { /* storage off */ }
    }
  }
  const before = rowPlaces();
  st.ai = on;
  drawSwitch();
  emit('tw-ai-changed', on);
  if (on) await window.twSfxReload?.();
  else redraw.list();
  slideRows(before);
  toast('success', on ? 'AI Ranking включен' : 'Сортировка по имени');
}

async function readSwitch() {
  try {
    const on = (await invoke('get_ai_enabled', {})) === true;
    if (on && !st.ai) {
      st.ai = true;
      drawSwitch();
      emit('tw-ai-changed', true);
      window.twSfxReload?.();
    }
  } catch (e) {
    console.warn('Не удалось загрузить настройки AI:', e);
  }
}

// ---- start ----

function build() {
  const tools = document.querySelector('#sndToolbar .snd-tools');
  if (tools && !$('sndAiSwitch')) {
    tools.prepend(h('button.snd-ai-switch', { id: 'sndAiSwitch', type: 'button', onclick: toggleSwitch }, 'AI'));
  }
  const search = $('sfxSearch');
  if (search && !$('sfxSearchAi')) {
    search.after(h('span.ai-searching.search-companion', { id: 'sfxSearchAi', hidden: true, title: 'Ищу по смыслу…' }, h('span.ai-ring'), 'AI'));
    search.addEventListener('input', onTyped);
  }
  const list = $('sfxList');
  if (list && !$('sndAiNote')) list.before(h('div.ai-note', { id: 'sndAiNote', hidden: true }));
  drawSwitch();
  pillHost();
}

function hook() {
  ext.view = similarView;
  ext.closeView = () => { if (ai.similar) closeSimilar(); };
  ext.search = searchRows;
  ext.drawn = onDrawn;
  ext.emptyNote = emptyNote;
  ext.rowBadge = rowBadge;
  ext.aiReady = () => ai.tables.sfx.ready;
  ext.headingOf = smartHeading;
  // What the music feature's searches ask of the index and the similar view.
  ext.musicReady = () => ai.tables.music.ready;
  ext.musicSimilar = similar;
  ext.openSimilar = (track, paths) => {
    const byPath = new Map(st.files.map((f) => [f.path, f]));
    openSimilar('music', byPath.get(track?.path) || track, paths.map((p) => byPath.get(p)).filter(Boolean).map(idOf));
  };
  ext.rowMenu.push(menuItems);
  ext.sourceBadge = badgeFor;
  ext.storageRows.push(cacheRow);
  ext.loaded = (section) => {
    ai.results.clear();
    window.twMusicSmart?.clear?.();
    if (ai.similar && ai.similar.section !== section) ai.similar = null;
    applyTable(section);
    loadTable(section);
    drawPill();
  };
  window.twAi = { state: ai, startRun, loadTable, setPaused };
}

function start() {
  if (!$('sfxList')) { setTimeout(start, 50); return; }
  hook();
  build();
  initNames(ai);
  listen('sfx-ai-progress', onProgress);
  listen('sfx-ai-busy', onBusy);
  listen('modules-progress', onModules);
  call('modules_state', {}, null).then((s) => { if (s && okAtStart == null) onModules(s); });
  modulesLineBox();
  drawModulesLine();
  readSwitch();
  schedule(FIRST_PASS_MS);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
