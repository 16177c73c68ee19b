// The Emoji section: packs from the vendor's server (the catalogue and the user's own, added by a
// Telegram link), a lazy grid of tiles that play when hovered, the keyword search, favourites and
// recent items, and the drag of a tile into the editor, which renders it first (a transparent MOV
// or a PNG made by the helper engine's renderer).
import { assetUrl, call, invoke, listen } from './host.js';
import { h, loopVideo, plain } from './dom.js';
import { registerPanel, openPanel, state as sections } from './sections.js';
import { sfxsOpen, sfxsClose, isSettingsOpen } from './settings.js';
import { toast } from './toast.js';
import { t, tf, current as lang } from './i18n.js';
import { twUsage } from './usage.js';
import {
  packFromLink, packList, usableSheet, sheetCell, loadedPack, readList, readOwn, putFirst, itemOfEntry, jobKey,
  createSearch, messageOf, wordOf, validPackName,
} from './emoji_core.js';

const $ = (id) => document.getElementById(id);
const REDUCED = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
const VENDOR = globalThis.__TW__?.vendor || '';

const BATCH = 480;
const LOADS_AT_ONCE = 6;
const RESULTS_KEPT = 320;
const RENDERS_AT_ONCE = 2;
const RENDER_REUSE_MS = 5 * 60 * 1000;
const CATALOG_REUSE_MS = 30 * 60 * 1000;
const RECENT_MAX = 60;
const NEAR_PX = 160;
const FAR_PX = 900;

// ---- saved state ----

const store = {
  get(key, fallback) { try { return localStorage.getItem(key) ?? fallback; } catch { return fallback; } },
  set(key, v) { try { localStorage.setItem(key, JSON.stringify(v)); } catch { /* storage off */ } },
};
const readJson = (key, fallback) => { try { return JSON.parse(store.get(key, 'null')) ?? fallback; } catch { return fallback; } };

const S = {
  open: false,
  catalog: null, catalogAt: 0, catalogWord: null,
  mine: readOwn(store.get('emoji_my', '[]')),
  place: (() => { const p = readJson('emoji_place', 'all'); return typeof p === 'string' && /^(all|fav|recent|p:.+)$/.test(p) ? p : 'all'; })(),
  size: readJson('emoji_size', 512) === 1024 ? 1024 : 512,
  sec: [0, 5, 10].includes(readJson('emoji_sec', 0)) ? readJson('emoji_sec', 0) : 0,
  fav: readList(store.get('emoji_fav', '[]')),
  recent: readList(store.get('emoji_recent', '[]'), RECENT_MAX),
  packs: new Map(),      // lower-cased name -> loaded pack
  failures: new Map(),   // lower-cased name -> error word
  loading: new Map(),    // lower-cased name -> promise of a pack load
  complete: false, pass: null,
  engine: null,          // true, false, or null before the first answer
  query: '', res: null, searchTimer: 0, usageTimer: 0,
  selected: null, menu: null,
  data: null, dataLoad: null, search: createSearch({}, {}, false),
  offline: false, slow: false,
  items: new Map(),      // key -> item record
};
const listPacks = () => packList(S.catalog, S.mine);
const loaded = (name) => S.packs.get(String(name).toLowerCase());
const failure = (name) => S.failures.get(String(name).toLowerCase());

function saveOwn() { store.set('emoji_my', S.mine); }

// The title shown for a pack: the catalogue's or the user's, else the loaded one's.
function packTitle(name) {
  const l = listPacks().find((p) => p.name.toLowerCase() === String(name).toLowerCase());
  return l?.title || loaded(name)?.title || name;
}

// ---- data files and the Lottie player ----

function loadData() {
  S.dataLoad ??= Promise.all(['data/emoji_keywords.json', 'data/emoji_names_ru.json'].map((f) =>
    fetch(f).then((r) => (r.ok ? r.json() : {})).catch(() => ({}))))
    .then(([kw, names]) => { S.data = { kw, names }; S.search = createSearch(kw, names, true); });
  return S.dataLoad;
}

let lottieLoad = null;
function loadLottie() {
  if (window.lottie) return Promise.resolve(window.lottie);
  lottieLoad ??= new Promise((resolve, reject) => {
    const s = document.createElement('script');
    s.src = 'js/lottie.min.js';
    s.onload = () => resolve(window.lottie);
    s.onerror = () => { lottieLoad = null; s.remove(); reject(new Error('lottie')); };
    document.head.append(s);
  });
  return lottieLoad;
}

const itemName = (it) => S.search.itemName(it, lang(), packTitle(it.pack));

// ---- packs ----

async function loadCatalog(force = false) {
  if (!force && S.catalog && !S.catalogWord && Date.now() - S.catalogAt < CATALOG_REUSE_MS) return false;
  try {
    const c = await invoke('emoji_catalog');
    S.catalog = c && typeof c === 'object' ? c : { packs: [] };
    S.catalogWord = null;
  } catch (e) {
    S.catalogWord = wordOf(e);
    noteFailure(S.catalogWord);
  }
  S.catalogAt = Date.now();
  return true;
}

function remember(name, pack) {
  S.packs.set(name.toLowerCase(), pack);
  for (const it of pack.items) S.items.set(it.key, it);
  // The user's own entry follows the pack's title, count and cover.
  const own = S.mine.find((m) => m.name.toLowerCase() === name.toLowerCase());
  if (own) {
    const coverGone = !pack.items.some((i) => i.id === own.cover);
    const cover = coverGone ? pack.items[0] : pack.items.find((i) => i.id === own.cover);
    const next = { ...own, title: pack.title, n: pack.items.length, total: pack.total, cover: cover?.id || '', ck: cover?.kind || 'tgs' };
    if (JSON.stringify(next) !== JSON.stringify(own)) { Object.assign(own, next); saveOwn(); }
  }
}

// Loads a pack once (fresh asks the server again); loads of one name are shared.
function loadPack(name, fresh = false) {
  const key = name.toLowerCase();
  if (!fresh && S.packs.has(key)) return Promise.resolve(S.packs.get(key));
  if (S.loading.has(key)) return S.loading.get(key);
  const p = (async () => {
    try {
      const answer = await invoke('emoji_pack', { name, fresh });
      if (!answer || !validPackName(answer.name)) throw new Error('server');
      const listed = listPacks().find((l) => l.name.toLowerCase() === key);
      const pack = loadedPack(answer, listed);
      remember(name, pack);
      S.failures.delete(key);
      noteSuccess();
      return pack;
    } catch (e) {
      const w = wordOf(e);
      S.failures.set(key, w);
      noteFailure(w);
      throw w;
    } finally {
      S.loading.delete(key);
    }
  })();
  S.loading.set(key, p);
  return p;
}

// One pass over the pack list, one pack at a time.
function loadAll() {
  if (S.pass) return S.pass;
  S.pass = (async () => {
    for (const p of listPacks()) {
      if (!S.open) break;
      if (loaded(p.name) || failure(p.name) === 'no_pack') continue;
      try { await loadPack(p.name); } catch { /* remembered per pack */ }
      if (S.open) draw();
    }
    S.complete = S.open;
  })().finally(() => { S.pass = null; if (S.open) draw(); });
  return S.pass;
}

function noteFailure(w) {
  if (w === 'net' && !S.offline) { S.offline = true; drawNotes(); }
}
function noteSuccess() {
  if (!S.offline && !S.slow) return;
  S.offline = false;
  S.slow = false;
  drawNotes();
  retryNear();
}

// ---- item loads: six at once, in order; "slow" pauses them all ----

const results = new Map(); // key -> {kind, data|src}, least recently used first
const queue = [];           // waiting loads
let running = 0;
let pausedUntil = 0;
let pauseTimer = 0;

function keep(key, r) {
  results.delete(key);
  results.set(key, r);
  while (results.size > RESULTS_KEPT) results.delete(results.keys().next().value);
}

function requestLoad(it, tile, cover = false) {
  if (results.has(it.key)) { const r = results.get(it.key); keep(it.key, r); return Promise.resolve(r); }
  const waiting = queue.find((q) => q.it.key === it.key) || active.get(it.key);
  if (waiting) return waiting.promise;
  const job = { it, tile, cover, tries: 0, slowTries: 0 };
  job.promise = new Promise((res, rej) => { job.resolve = res; job.reject = rej; });
  job.promise.catch(() => {});
  queue.push(job);
  pumpLoads();
  return job.promise;
}
const active = new Map();

function cancelLoad(key) {
  const i = queue.findIndex((q) => q.it.key === key && !q.cover);
  if (i >= 0) { const [j] = queue.splice(i, 1); j.reject('cancel'); }
}

function pumpLoads() {
  const now = Date.now();
  if (now < pausedUntil) {
    clearTimeout(pauseTimer);
    pauseTimer = setTimeout(pumpLoads, pausedUntil - now);
    return;
  }
  while (running < LOADS_AT_ONCE && queue.length) {
    const job = queue.shift();
    running++;
    active.set(job.it.key, job);
    runLoad(job).finally(() => { running--; active.delete(job.it.key); pumpLoads(); });
  }
}

async function runLoad(job) {
  const { it } = job;
  try {
    let r;
    if (it.kind === 'tgs') {
      const text = await invoke('emoji_tgs', { pack: it.pack, id: it.id });
      if (typeof text !== 'string' || !text.startsWith('{')) throw new Error('server');
      r = { kind: 'tgs', data: JSON.parse(text) };
    } else {
      const path = await invoke('emoji_file', { pack: it.pack, id: it.id, kind: it.kind });
      r = { kind: it.kind, src: assetUrl(path) };
    }
    keep(it.key, r);
    noteSuccess();
    job.resolve(r);
  } catch (e) {
    const w = wordOf(e);
    if (w === 'slow' && job.slowTries < 3) {
      job.slowTries++;
      queue.unshift(job);
      pausedUntil = Date.now() + 8000;
      if (!S.slow) { S.slow = true; drawNotes(); }
      return;
    }
    if (!['cancel', 'no_pack', 'bad_name', 'slow'].includes(w) && job.tries < 2) {
      job.tries++;
      setTimeout(() => { queue.push(job); pumpLoads(); }, 1200 * job.tries);
      noteFailure(w);
      return;
    }
    noteFailure(w);
    job.reject(w);
  }
}

// ---- renders: two at once; a hover render waits behind every other ----

const jobs = new Map(); // job key -> job
let twBusyHover = 0;

function renderJob(it, { hover = false } = {}) {
  const key = jobKey(it, S.size, S.sec);
  const old = jobs.get(key);
  if (old) {
    if (old.state === 'done' && Date.now() - old.at < RENDER_REUSE_MS) return old;
    if (old.state === 'wait' || old.state === 'run') {
      if (!hover && old.hover) {
        old.hover = false;
        if (old.state === 'wait') { waitingJobs.splice(waitingJobs.indexOf(old), 1); waitingJobs.unshift(old); }
        pumpRenders();
      }
      return old;
    }
  }
  if (hover) {
    for (const j of [...waitingJobs]) if (j.hover) { waitingJobs.splice(waitingJobs.indexOf(j), 1); jobs.delete(j.key); j.reject('cancel'); }
  }
  const job = { key, it, size: S.size, sec: S.sec, hover, state: 'wait', p: 0, path: null, word: null, at: 0 };
  job.promise = new Promise((res, rej) => { job.resolve = res; job.reject = rej; });
  job.promise.catch(() => {});
  jobs.set(key, job);
  if (hover) waitingJobs.push(job);
  else waitingJobs.unshift(job);
  pumpRenders();
  paintTile(it.key);
  return job;
}
const waitingJobs = [];
let runningJobs = 0;

function pumpRenders() {
  while (runningJobs < RENDERS_AT_ONCE && waitingJobs.length) {
    const hoverRuns = [...jobs.values()].some((j) => j.state === 'run' && j.hover);
    const i = hoverRuns ? waitingJobs.findIndex((j) => !j.hover) : 0;
    if (i < 0) return;
    const [job] = waitingJobs.splice(i, 1);
    runningJobs++;
    job.state = 'run';
    startRender(job).finally(() => { runningJobs--; pumpRenders(); });
  }
}

async function startRender(job) {
  const { it } = job;
  try {
    const r = await invoke('emoji_render', {
      pack: it.pack, id: it.id, name: itemName(it), size: it.kind === 'webp' ? 512 : job.size,
      sec: it.kind === 'webp' ? 0 : job.sec, kind: it.kind,
    });
    job.state = 'done';
    job.path = r.path;
    job.at = Date.now();
    if (!r.cached) twUsage('emoji_render', it.kind === 'tgs' ? `${job.size}:${job.sec}` : `${it.kind}:${job.sec}`);
    job.resolve(job);
  } catch (e) {
    const w = wordOf(e);
    job.state = 'fail';
    job.word = w;
    if (w === 'no_engine') { S.engine = false; drawNotes(); pollEngine(); } else if (w !== 'cancel') twUsage('emoji_error', w);
    job.reject(w);
  }
  paintTile(it.key);
  if (S.selected === it.key) drawInfo();
}

listen('emoji-progress', (p) => {
  if (!p || typeof p.id !== 'string') return;
  for (const j of jobs.values()) {
    if (j.it.id === p.id && j.state === 'run' && typeof p.p === 'number') j.p = Math.min(1, Math.max(j.p, p.p));
  }
});

window.twEmojiBusy = () => [...jobs.values()].some((j) => j.state === 'run' || (j.state === 'wait' && !j.hover));

function jobOf(it) { return jobs.get(jobKey(it, S.size, S.sec)); }

// ---- the engine ----

let enginePoll = 0;
async function readEngine() {
  const st = await call('emoji_state', {}, null);
  const before = S.engine;
  S.engine = st ? st.engine !== false : before;
  if (before !== S.engine) drawNotes();
  return S.engine;
}
function pollEngine() {
  if (enginePoll || !S.open) return;
  enginePoll = setInterval(async () => {
    if (!S.open) { stopPoll(); return; }
    if (await readEngine()) stopPoll();
  }, 4000);
}
function stopPoll() { clearInterval(enginePoll); enginePoll = 0; }

// ---- elements ----

const E = {};

function build() {
  E.side = h('div.emj-side', { id: 'emojiSide' });
  E.notes = h('div.emj-notes', { id: 'emojiNotes' });
  E.head = h('div.emj-head', { id: 'emojiHead' });
  E.link = h('input.emj-link-field', { id: 'emojiLink', type: 'text', maxLength: 200, placeholder: 'Ссылка на пак из Telegram' });
  E.addBtn = h('button.btn.btn-primary.btn-small', { id: 'emojiAdd', type: 'button', onclick: () => addByLink() }, 'Добавить пак');
  E.hint = h('div.emj-hint', { id: 'emojiHint' }, 'Где взять ссылку: в Telegram нажмите на эмодзи → название пака → «Поделиться»');
  E.link.addEventListener('keydown', (e) => { if (e.key === 'Enter') addByLink(); });
  E.link.addEventListener('input', () => { E.hint.classList.remove('err'); E.hint.textContent = t('Где взять ссылку: в Telegram нажмите на эмодзи → название пака → «Поделиться»'); });
  E.linkRow = h('div.emj-linkrow', h('div.emj-linkline', E.link, E.addBtn), E.hint);
  E.grid = h('div.emj-grid', { id: 'emojiGrid' });
  E.body = h('div.emj-body', { id: 'emojiBody' }, E.notes, E.grid);
  E.info = h('div.emj-info', { id: 'emojiInfo', hidden: true });
  E.view = h('div.emj-view', { id: 'emojiView' }, E.head, E.linkRow, E.body, E.info);
  E.search = h('input.search-field.emj-search', { id: 'emojiSearch', type: 'search', placeholder: 'Огонь, сердце, смех, fire…' });
  E.clear = h('button.emj-clear', { type: 'button', title: 'Очистить', hidden: true, onclick: () => setQuery('', true) }, '✕');
  E.searchBox = h('div.emj-searchbox', E.search, E.clear);
  E.search.addEventListener('input', () => setQuery(E.search.value));
  E.search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') setQuery(E.search.value, true);
    if (e.key === 'Escape' && E.search.value) { e.preventDefault(); setQuery('', true); }
  });
  E.body.addEventListener('scroll', onScroll, { passive: true });
}

// ---- the side list ----

function sideEntry({ place, title, sub, cover, own, plainTitle }) {
  const on = S.place === place && !S.res;
  const el = h(`div.emj-place${on ? '.on' : ''}`, { dataset: { place }, onclick: () => choose(place) },
    cover || h('span.emj-place-icon', place === 'fav' ? '♥' : place === 'recent' ? '↺' : '☺'),
    h('div.emj-place-text', plainTitle ? plain('div.emj-place-title', title) : h('div.emj-place-title', title), h('div.emj-place-sub', sub)));
  if (own) {
    el.append(h('button.emj-rm', { type: 'button', title: 'Убрать пак', onclick: (e) => { e.stopPropagation(); removeOwn(own); } }, '✕'));
  }
  return el;
}

function packSub(p) {
  if (failure(p.name) === 'no_pack') return t('Не открывается');
  const l = loaded(p.name);
  return tf('{0} эмодзи', l ? l.items.length : p.n);
}

function coverOf(p) {
  const box = h('span.emj-cover');
  const l = loaded(p.name);
  const it = l ? (l.items.find((i) => i.id === p.cover) || l.items[0]) : (p.cover ? {
    key: `${p.name}:${p.cover}`, pack: p.name, id: p.cover, e: '', kind: p.ck, pos: 1, title: p.title, s: null,
  } : null);
  if (!it) return box;
  const sheet = l && usableSheet(l.sheet, VENDOR);
  if (sheet && Number.isInteger(it.s)) {
    const c = sheetCell(sheet, it.s, 30);
    box.style.backgroundImage = `url("${c.url}")`;
    box.style.backgroundPosition = `-${c.x}px -${c.y}px`;
    return box;
  }
  requestLoad(it, null, true).then((r) => showStill(box, r, 30)).catch(() => {});
  return box;
}

function drawSide() {
  if (!E.side) return;
  const top = E.side.scrollTop;
  const packs = listPacks();
  let total = 0;
  for (const p of packs) total += loaded(p.name)?.items.length ?? p.n;
  const kids = [h('div.emj-side-title', 'Эмодзи'),
    sideEntry({ place: 'all', title: 'Все эмодзи', sub: total ? tf('{0} · из Telegram', total) : t('Из Telegram') }),
    sideEntry({ place: 'fav', title: 'Избранное', sub: S.fav.length ? tf('{0} эмодзи', S.fav.length) : t('Нажмите ♥ у эмодзи') }),
    sideEntry({ place: 'recent', title: 'Недавние', sub: S.recent.length ? tf('{0} эмодзи', S.recent.length) : t('Что вы перетаскивали') })];
  let group = null;
  for (const p of packs.filter((x) => !x.own)) {
    const g = p.group || 'Паки';
    if (g !== group) { group = g; kids.push(p.group ? plain('div.emj-side-head', g) : h('div.emj-side-head', g)); }
    kids.push(sideEntry({ place: `p:${p.name}`, title: p.title, plainTitle: true, sub: packSub(p), cover: coverOf(p) }));
  }
  kids.push(h('div.emj-side-head', 'Мои паки'));
  const own = packs.filter((x) => x.own);
  if (!own.length) kids.push(h('div.emj-side-note', 'Любой пак из Telegram — вставьте ссылку на него в поле вверху'));
  for (const p of own) kids.push(sideEntry({ place: `p:${p.name}`, title: p.title, plainTitle: true, sub: packSub(p), cover: coverOf(p), own: p }));
  kids.push(h('div.emj-side-note', 'Эмодзи ложится на таймлайн видео с прозрачным фоном, картинка — PNG. Перетащите плитку прямо в DaVinci.'));
  E.side.replaceChildren(...kids);
  E.side.scrollTop = top;
}

// ---- the header and notes ----

function select(label, title, options, value, onchange) {
  const sel = h('select.emj-select', { title, onchange: (e) => onchange(Number(e.target.value)) },
    ...options.map(([v, text]) => h('option', { value: String(v), selected: v === value }, text)));
  return h('label.emj-choice', h('span', label), sel);
}

function drawHead(count) {
  if (!E.head) return;
  let title;
  let sub = null;
  if (S.res) { title = h('span', 'Найдено'); sub = h('span.emj-q', t('по запросу «'), plain('span', S.res.swapped || S.res.shown), '»'); }
  else if (S.place === 'fav') title = h('span', 'Избранное');
  else if (S.place === 'recent') title = h('span', 'Недавние');
  else if (S.place.startsWith('p:')) title = plain('span', packTitle(S.place.slice(2)));
  else title = h('span', 'Все эмодзи');
  const pack = !S.res && S.place.startsWith('p:') ? S.place.slice(2) : null;
  E.head.replaceChildren(...[
    h('div.emj-title', title, sub, h('span.emj-count', String(count))),
    pack ? h('button.btn.btn-ghost.btn-small.emj-reload', { type: 'button', title: 'Обновить состав пака', onclick: () => reloadPack(pack) }, '↻') : null,
    h('div.emj-choices',
      select('Размер', 'Сторона видео в пикселях — у анимированных эмодзи. Картинки и видео из Telegram — в своём размере',
        [[512, '512'], [1024, '1024']], S.size, (v) => setChoice('size', v)),
      select('Длина', 'Короткий эмодзи повторяется, пока клип не станет такой длины',
        [[0, 'Как есть'], [5, '5 с'], [10, '10 с']], S.sec, (v) => setChoice('sec', v)))].filter(Boolean));
}

function drawNotes() {
  if (!E.notes) return;
  const notes = [];
  if (S.engine === false) {
    notes.push(h('div.emj-note.emj-note-engine', h('span', 'Чтобы превращать эмодзи в видео, нужен свежий движок — он обновится сам в «Настройки → Модули». Смотреть эмодзи можно уже сейчас'),
      h('button.btn.btn-small', { type: 'button', onclick: () => sfxsOpen('modules') }, 'Открыть Модули')));
  }
  if (S.offline) {
    notes.push(h('div.emj-note.emj-note-offline', h('span', 'Нет связи с сайтом — показываю то, что уже скачано'),
      h('button.btn.btn-small', { type: 'button', onclick: retry }, 'Повторить')));
  } else if (S.slow) {
    notes.push(h('div.emj-note.emj-note-slow', 'Сайт просит не спешить — остальные эмодзи догрузятся через несколько секунд'));
  }
  E.notes.replaceChildren(...notes);
}

function setChoice(which, v) {
  S[which] = v;
  store.set(which === 'size' ? 'emoji_size' : 'emoji_sec', v);
  for (const key of tiles.keys()) paintTile(key);
  drawInfo();
  const sel = S.items.get(S.selected);
  if (sel) { clearTimeout(setChoice.timer); setChoice.timer = setTimeout(() => renderJob(sel).promise.catch(() => {}), 350); }
}

// ---- the grid ----

const tiles = new Map(); // key -> tile element (of the grid on screen)
let shownItems = [];      // the items of the grid, in order
let shownUpTo = 0;
let nearObs = null;
let farObs = null;

function gridItems() {
  if (S.res) return S.search.results(S.res, listPacks().filter((p) => loaded(p.name)).map((p) => ({ ...loaded(p.name), displayTitle: p.title }))).map((r) => r.item);
  if (S.place === 'fav') return S.fav.map((e) => S.items.get(`${e.p}:${e.id}`) || itemOfEntry(e));
  if (S.place === 'recent') return S.recent.map((e) => S.items.get(`${e.p}:${e.id}`) || itemOfEntry(e));
  if (S.place.startsWith('p:')) return loaded(S.place.slice(2))?.items || [];
  return listPacks().flatMap((p) => loaded(p.name)?.items || []);
}

function tileOf(it) {
  // A tile's name shows when the pointer rests on it.
  const el = h('div.emj-tile', { dataset: { key: it.key }, tabIndex: -1, title: itemName(it), 'aria-label': itemName(it) },
    plain('span.emj-glyph', it.e || '·'), h('span.emj-state'));
  el.twItem = it;
  el.addEventListener('mouseenter', () => hoverOn(el));
  el.addEventListener('mouseleave', () => hoverOff(el));
  el.addEventListener('mousedown', (e) => pressTile(e, el));
  el.addEventListener('contextmenu', (e) => { e.preventDefault(); openMenu(e, it); });
  const l = loaded(it.pack);
  const sheet = l && usableSheet(l.sheet, VENDOR);
  if (sheet && Number.isInteger(it.s)) {
    const c = sheetCell(sheet, it.s, 80);
    const img = new Image();
    img.onload = () => { el.style.backgroundImage = `url("${c.url}")`; el.style.backgroundPosition = `-${c.x}px -${c.y}px`; el.classList.add('still'); };
    img.onerror = () => { el.classList.remove('still'); el.twNoSheet = true; };
    img.src = c.url;
    el.twSheet = true;
  }
  return el;
}

function stopAnimations() {
  for (const el of tiles.values()) dropLive(el);
  tiles.clear();
  nearObs?.disconnect();
  farObs?.disconnect();
  for (const q of [...queue]) if (!q.cover) cancelLoad(q.it.key);
  mounts.length = 0;
}

function draw() {
  if (!S.open) return;
  drawSide();
  const items = gridItems();
  drawHead(items.length);
  const sig = items.map((i) => i.key).join(',') + `|${S.place}|${S.res?.shown ?? ''}`;
  if (sig === draw.sig && E.grid.childElementCount) { drawEmpty(items); return; }
  draw.sig = sig;
  stopAnimations();
  shownItems = items;
  shownUpTo = 0;
  E.grid.replaceChildren();
  nearObs = new IntersectionObserver(onNear, { root: E.body, rootMargin: `${NEAR_PX}px 0px` });
  farObs = new IntersectionObserver(onFar, { root: E.body, rootMargin: `${FAR_PX}px 0px` });
  addBatch();
  drawEmpty(items);
  drawInfo();
}

function addBatch() {
  const next = shownItems.slice(shownUpTo, shownUpTo + BATCH);
  if (!next.length) return;
  const frag = document.createDocumentFragment();
  const heads = !S.res && S.place === 'all' && listPacks().filter((p) => loaded(p.name)?.items.length).length > 1;
  let last = shownUpTo ? shownItems[shownUpTo - 1].pack : null;
  for (const it of next) {
    if (heads && it.pack !== last) {
      last = it.pack;
      const n = loaded(it.pack)?.items.length ?? 0;
      frag.append(h('div.emj-grid-head', plain('span', packTitle(it.pack)), h('span.emj-count', String(n))));
    }
    const el = tileOf(it);
    tiles.set(it.key, el);
    frag.append(el);
    nearObs.observe(el);
    farObs.observe(el);
    paintTile(it.key, el);
  }
  shownUpTo += next.length;
  E.grid.append(frag);
}

function onScroll() {
  if (E.body.scrollTop + E.body.clientHeight > E.body.scrollHeight - 700) addBatch();
  closeMenu();
}

function onNear(entries) {
  for (const e of entries) {
    const el = e.target;
    el.twNear = e.isIntersecting;
    if (e.isIntersecting) {
      clearTimeout(el.twNearTimer);
      el.twNearTimer = setTimeout(() => { if (el.twNear) wantLive(el); }, 90);
    } else {
      clearTimeout(el.twNearTimer);
      cancelLoad(el.twItem.key);
    }
  }
}

function onFar(entries) {
  for (const e of entries) if (!e.isIntersecting) dropLive(e.target);
}

function wantLive(el) {
  const it = el.twItem;
  if (el.twLive || el.twFailed) return;
  // A tile that shows its sheet still gets its live form only when hovered or selected.
  if (el.twSheet && !el.twNoSheet && !el.matches(':hover') && S.selected !== it.key) return;
  requestLoad(it, el).then((r) => { if (el.isConnected && el.twNear !== false) mount(el, r); })
    .catch((w) => { if (w !== 'cancel') { el.twFailed = true; el.classList.add('failed'); } });
}

// Live forms are made within a small budget of each animation frame.
const mounts = [];
let mountFrame = 0;
function mount(el, r) {
  mounts.push([el, r]);
  if (!mountFrame) mountFrame = requestAnimationFrame(runMounts);
}
function runMounts() {
  mountFrame = 0;
  const end = performance.now() + 7;
  while (mounts.length && performance.now() < end) {
    const [el, r] = mounts.shift();
    if (el.isConnected && !el.twLive) makeLive(el, r);
  }
  if (mounts.length) mountFrame = requestAnimationFrame(runMounts);
}

const dpr = () => Math.min(2, Math.max(1, window.devicePixelRatio || 1));

function makeLive(el, r) {
  if (r.kind === 'tgs') {
    if (!window.lottie) { loadLottie().then(() => mount(el, r)).catch(() => {}); return; }
    const box = h('div.emj-live');
    el.append(box);
    try {
      el.twAnim = window.lottie.loadAnimation({
        container: box, renderer: 'canvas', loop: true, autoplay: false, animationData: r.data,
        rendererSettings: { dpr: dpr(), clearCanvas: true },
      });
    } catch { box.remove(); return; }
    el.twLive = box;
  } else if (r.kind === 'webm') {
    const v = loopVideo(h('video.emj-live', { muted: true, playsInline: true, preload: 'auto', src: r.src }));
    v.muted = true;
    el.append(v);
    el.twLive = v;
  } else {
    const img = h('img.emj-live', { src: r.src, alt: '', draggable: false });
    el.append(img);
    el.twLive = img;
  }
  el.classList.add('live');
  playState(el);
}

function dropLive(el) {
  clearTimeout(el.twDropTimer);
  if (el.twAnim) { try { el.twAnim.destroy(); } catch { /* gone */ } el.twAnim = null; }
  el.twLive?.remove();
  el.twLive = null;
  el.classList.remove('live');
}

// Only the hovered and the selected tile play; the others rest on their first frame.
function playState(el) {
  const it = el.twItem;
  const on = (el.matches(':hover') && !REDUCED()) || S.selected === it.key;
  if (el.twAnim) { if (on) el.twAnim.play(); else el.twAnim.goToAndStop(0, true); }
  if (el.twLive?.tagName === 'VIDEO') {
    if (on) el.twLive.play().catch(() => {}); else { el.twLive.pause(); try { el.twLive.currentTime = 0; } catch { /* not yet */ } }
  }
  if (el.twSheet && !el.twNoSheet && !on && el.twLive) {
    clearTimeout(el.twDropTimer);
    el.twDropTimer = setTimeout(() => { if (!el.matches(':hover') && S.selected !== it.key) dropLive(el); }, 1000);
  }
}

function showStill(box, r, px) {
  if (!box.isConnected) return;
  if (r.kind === 'webp') box.append(h('img', { src: r.src, alt: '', width: px, height: px }));
  else if (r.kind === 'webm') box.append(h('video', { src: r.src, muted: true, preload: 'metadata', width: px, height: px }));
  else {
    loadLottie().then((lottie) => {
      const a = lottie.loadAnimation({ container: box, renderer: 'canvas', loop: false, autoplay: false, animationData: r.data,
        rendererSettings: { dpr: dpr() } });
      a.addEventListener('DOMLoaded', () => a.goToAndStop(0, true));
    }).catch(() => {});
  }
}

function paintTile(key, el = tiles.get(key)) {
  if (!el) return;
  const it = el.twItem;
  const j = jobOf(it);
  el.classList.toggle('sel', S.selected === key);
  el.classList.toggle('rendering', !!j && (j.state === 'run' || (j.state === 'wait' && !j.hover)));
  el.classList.toggle('ready', !!j && j.state === 'done');
  el.classList.toggle('fav', S.fav.some((f) => f.p === it.pack && f.id === it.id));
}

function drawEmpty(items) {
  E.grid.querySelector('.emj-empty')?.remove();
  E.grid.querySelector('.emj-more')?.remove();
  const box = (title, line, ...more) => h('div.tw-empty.emj-empty', h('div.emj-empty-title', title), line ? h('div', line) : null, ...more);
  if (!items.length) {
    let el = null;
    if (S.res) {
      el = S.complete ? box(h('span', t('По запросу «'), plain('span', S.res.shown), '» эмодзи нет'), 'Попробуйте другое слово — по-русски или по-английски: огонь, сердце, fire')
        : h('div.tw-empty.emj-empty', h('div.emj-spin'));
    } else if (S.place === 'fav') el = box('В избранном пока пусто', 'Нажмите на эмодзи, потом ♥ — он появится здесь');
    else if (S.place === 'recent') el = box('Здесь появятся эмодзи, которые вы брали', 'Перетащите любой эмодзи на таймлайн DaVinci');
    else if (S.place.startsWith('p:')) {
      const name = S.place.slice(2);
      const w = failure(name);
      const own = S.mine.find((m) => m.name.toLowerCase() === name.toLowerCase());
      const rm = own ? h('button.btn.btn-ghost', { type: 'button', onclick: () => removeOwn(own) }, 'Убрать пак') : null;
      if (w === 'no_pack') el = box('Этот пак больше не открывается', 'Похоже, его удалили из Telegram', rm);
      else if (w) el = box('Пак не загрузился', messageOf(w), h('button.btn', { type: 'button', onclick: retry }, 'Повторить'), rm);
      else if (loaded(name)) el = box('В этом паке нет эмодзи, которые Corvel может взять', 'Попробуйте другой пак');
      else el = h('div.tw-empty.emj-empty', h('div.emj-spin'));
    } else if (S.complete || S.catalogWord) {
      const w = S.catalogWord || [...S.failures.values()][0];
      el = w && !listPacks().some((p) => loaded(p.name))
        ? box('Не получилось загрузить эмодзи', messageOf(w), h('button.btn', { type: 'button', onclick: retry }, 'Повторить'))
        : box('Эмодзи пока нет', 'Добавьте пак по ссылке из Telegram — поле вверху');
    } else el = h('div.tw-empty.emj-empty', h('div.emj-spin'));
    E.grid.append(el);
    return;
  }
  if (S.place.startsWith('p:') && !S.res) {
    const l = loaded(S.place.slice(2));
    if (l?.others) E.grid.append(h('div.emj-more', tf('Ещё {0} в этом паке — в виде, который Corvel пока не берёт', l.others)));
  }
}

// ---- hover, selection, the info panel ----

let hoverTimer = 0;
function hoverOn(el) {
  const it = el.twItem;
  if (el.twSheet && !el.twLive) wantLive(el);
  playState(el);
  clearTimeout(hoverTimer);
  const slowKind = it.kind === 'tgs' && (S.size > 512 || S.sec > 0);
  hoverTimer = setTimeout(() => {
    if (!S.open || !el.matches(':hover') || S.engine !== true || drag) return;
    if (jobOf(it)) return;
    renderJob(it, { hover: true }).promise.catch(() => {});
  }, slowKind ? 1400 : 700);
}
function hoverOff(el) {
  clearTimeout(hoverTimer);
  playState(el);
}

function selectItem(key, { later = false } = {}) {
  const prev = S.selected;
  S.selected = key;
  for (const k of [prev, key]) { if (k) { paintTile(k); const el = tiles.get(k); if (el) playState(el); } }
  drawInfo();
  const it = S.items.get(key) || tiles.get(key)?.twItem;
  if (!it) return;
  clearTimeout(selectItem.timer);
  if (later) selectItem.timer = setTimeout(() => { if (S.selected === key) renderJob(it).promise.catch(() => {}); }, 350);
  else renderJob(it).promise.catch(() => {});
}

function drawInfo() {
  if (!E.info) return;
  const it = tiles.get(S.selected)?.twItem || S.items.get(S.selected);
  if (!S.selected || !it) { E.info.hidden = true; E.info.replaceChildren(); return; }
  const j = jobOf(it);
  const picture = it.kind === 'webp';
  const what = it.kind === 'tgs' ? `${S.size} px · ${S.sec ? tf('{0} с', S.sec) : t('Как есть')}`
    : picture ? t('картинка PNG') : `${t('видео, свой размер')} · ${S.sec ? tf('{0} с', S.sec) : t('Как есть')}`;
  let status;
  if (S.engine === false && !(j && j.state === 'done')) {
    status = h('div.emj-status', h('span', 'Нужен свежий движок'), h('button.btn.btn-small', { type: 'button', onclick: () => sfxsOpen('modules') }, 'Открыть Модули'));
  } else if (j?.state === 'fail' && j.word !== 'cancel') {
    status = h('div.emj-status.err', h('span', messageOf(j.word)), h('button.btn.btn-small', { type: 'button', onclick: () => { jobs.delete(j.key); selectItem(it.key); } }, 'Повторить'));
  } else if (j && (j.state === 'run' || j.state === 'wait') && !j.hover) {
    status = h('div.emj-status', picture ? 'Готовлю картинку…' : 'Собираю видео…');
  } else if (j?.state === 'done') {
    status = h('div.emj-status.ok', picture ? 'Картинка готова — перетащите её на таймлайн' : 'Видео готово — перетащите эмодзи на таймлайн');
  } else status = h('div.emj-status', 'Перетащите эмодзи на таймлайн DaVinci');
  const isFav = S.fav.some((f) => f.p === it.pack && f.id === it.id);
  E.info.hidden = false;
  E.info.replaceChildren(
    h('div.emj-info-main', plain('div.emj-info-name', itemName(it)), plain('div.emj-info-pack', packTitle(it.pack)), h('div.emj-info-what', what), status),
    h('div.emj-info-tools',
      h('button.btn.btn-small', { type: 'button', onclick: () => toggleFav(it) }, isFav ? 'В избранном' : 'В избранное'),
      h('button.btn.btn-small', { type: 'button', onclick: () => reveal(it) }, 'Показать в папке'),
      h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => selectNone() }, 'Закрыть')));
}

function selectNone() {
  const prev = S.selected;
  S.selected = null;
  if (prev) { paintTile(prev); const el = tiles.get(prev); if (el) playState(el); }
  drawInfo();
}

function toggleFav(it) {
  const on = S.fav.some((f) => f.p === it.pack && f.id === it.id);
  S.fav = on ? S.fav.filter((f) => !(f.p === it.pack && f.id === it.id)) : putFirst(S.fav, it);
  store.set('emoji_fav', S.fav);
  twUsage('emoji_fav', on ? 'off' : 'on');
  paintTile(it.key);
  drawInfo();
  drawSide();
  if (S.place === 'fav' && !S.res) draw();
}

function addRecent(it) {
  S.recent = putFirst(S.recent, it, RECENT_MAX);
  store.set('emoji_recent', S.recent);
  drawSide();
}

async function reveal(it) {
  try {
    const j = await renderJob(it).promise;
    addRecent(it);
    call('reveal_in_explorer', { path: j.path });
  } catch (w) { if (w !== 'cancel') showRenderFailure(w); }
}

function showRenderFailure(w) {
  if (w === 'no_engine') toast('error', messageOf(w), { label: 'Открыть Модули', run: () => sfxsOpen('modules') });
  else if (w === 'render') toast('error', messageOf(w));
  else toast('error', messageOf(w), false);
}

// ---- the context menu ----

function closeMenu() { S.menu?.remove(); S.menu = null; }
function openMenu(e, it) {
  closeMenu();
  const isFav = S.fav.some((f) => f.p === it.pack && f.id === it.id);
  const entry = (text, fn) => h('button.emj-menu-item', { type: 'button', onclick: () => { closeMenu(); fn(); } }, text);
  const inList = listPacks().some((p) => p.name.toLowerCase() === it.pack.toLowerCase());
  const shownPack = !S.res && S.place === `p:${it.pack}`;
  S.menu = h('div.emj-menu', { id: 'emojiMenu', style: `left:${e.clientX}px;top:${e.clientY}px` },
    entry('Показать в папке', () => reveal(it)),
    entry(isFav ? 'Убрать из избранного' : 'В избранное', () => toggleFav(it)),
    it.e ? entry('Скопировать значок', async () => {
      try { await navigator.clipboard.writeText(it.e); toast('success', 'Значок скопирован'); } catch { toast('error', 'Не удалось скопировать', false); }
    }) : null,
    inList && !shownPack ? entry('Открыть пак', () => choose(`p:${it.pack}`)) : null);
  document.body.append(S.menu);
}
document.addEventListener('mousedown', (e) => { if (S.menu && !S.menu.contains(e.target)) closeMenu(); }, true);

// ---- the drag into the editor ----

let drag = null; // {it, job, x, y, moved, up, prepared, at, began}

function pressTile(e, el) {
  if (e.button !== 0) return;
  e.preventDefault();
  const it = el.twItem;
  const job = renderJob(it);
  const d = { it, job, x: e.clientX, y: e.clientY, moved: false, up: false, prepared: false, at: 0, began: false, el };
  drag = d;
  job.promise.then(async () => {
    if (drag !== d) {
      if (d.moved && !d.began) toast('info', it.kind === 'webp' ? 'Картинка готова — перетащите её ещё раз' : 'Видео готово — перетащите эмодзи ещё раз');
      return;
    }
    if (d.up) {
      if (d.moved) toast('info', it.kind === 'webp' ? 'Картинка готова — перетащите её ещё раз' : 'Видео готово — перетащите эмодзи ещё раз');
      return;
    }
    await prepare(d);
    if (d.moved && !d.up) beginDrag(d);
  }, (w) => { if (drag === d && d.moved) showRenderFailure(w); });
  window.addEventListener('mousemove', onDragMove, true);
  window.addEventListener('mouseup', onDragUp, true);
}

async function prepare(d) {
  await call('prepare_drag_sequence', { path: d.job.path, cropStart: null, cropDuration: null });
  d.prepared = true;
  d.at = Date.now();
}

async function beginDrag(d) {
  if (d.began) return;
  d.began = true;
  window.DockMode?.beginExternalDrag?.();
  if (Date.now() - d.at > 9000) { await call('cancel_drag'); await prepare(d); }
  await call('confirm_drag');
  addRecent(d.it);
  twUsage('emoji_drag', d.it.kind === 'tgs' ? `${d.it.pack}:${S.size}` : `${d.it.pack}:${d.it.kind}`);
  document.body.classList.add('emj-dragging');
}

function onDragMove(e) {
  const d = drag;
  if (!d || d.moved) return;
  if ((e.buttons & 1) === 0) return;
  if (Math.hypot(e.clientX - d.x, e.clientY - d.y) < 5) return;
  d.moved = true;
  if (d.prepared) { beginDrag(d); return; }
  if (d.job.state === 'fail') { showRenderFailure(d.job.word); return; }
  if (S.engine === true) toast('info', d.it.kind === 'webp' ? 'Готовлю картинку… держите кнопку — она сама пойдёт в DaVinci' : 'Собираю видео… держите кнопку — клип сам пойдёт в DaVinci');
}

function onDragUp() {
  const d = drag;
  window.removeEventListener('mousemove', onDragMove, true);
  window.removeEventListener('mouseup', onDragUp, true);
  if (!d) return;
  d.up = true;
  if (!d.began) {
    drag = null;
    if (d.prepared) call('cancel_drag');
    if (!d.moved) { if (S.selected === d.it.key) selectNone(); else selectItem(d.it.key); }
  }
}

listen('tw-drag-done', () => {
  document.body.classList.remove('emj-dragging');
  if (drag?.began) drag = null;
});

// ---- choosing, searching, adding and removing packs ----

function choose(place) {
  closeMenu();
  if (S.res || E.search?.value) { S.query = ''; S.res = null; if (E.search) E.search.value = ''; E.clear.hidden = true; }
  S.place = place;
  store.set('emoji_place', place);
  if (place.startsWith('p:')) {
    const name = place.slice(2);
    twUsage('emoji_pack', name);
    if (!loaded(name)) loadPack(name).catch(() => {}).finally(() => { if (S.open) draw(); });
  }
  selectNone();
  draw();
  E.body.scrollTop = 0;
}

function setQuery(q, now = false) {
  S.query = q;
  if (E.search && E.search.value !== q) E.search.value = q;
  E.clear.hidden = !q;
  clearTimeout(S.searchTimer);
  const run = async () => {
    const asked = S.query;
    await loadData();
    if (S.query !== asked || !S.open) return;
    S.res = asked.trim() ? S.search.search(asked) : null;
    selectNone();
    draw();
    E.body.scrollTop = 0;
    if (S.res && !S.complete) loadAll();
    clearTimeout(S.usageTimer);
    if (S.res) S.usageTimer = setTimeout(() => { if (S.query === asked) twUsage('emoji_search', asked.slice(0, 40)); }, 900);
  };
  if (now) run(); else S.searchTimer = setTimeout(run, 140);
}

async function addByLink() {
  const raw = E.link.value;
  const name = packFromLink(raw);
  if (!name) {
    if (raw.trim()) { showHint('bad_link'); twUsage('emoji_add_link', 'bad_link'); }
    return;
  }
  const listed = listPacks().find((p) => p.name.toLowerCase() === name.toLowerCase());
  if (listed && failure(listed.name) !== 'no_pack') {
    E.link.value = '';
    choose(`p:${listed.name}`);
    toast('info', 'Этот пак уже есть — открыл его');
    return;
  }
  E.addBtn.disabled = true;
  E.addBtn.textContent = t('Добавляю…');
  try {
    const pack = await loadPack(name, true);
    if (!pack.items.length) throw 'empty';
    if (!listed) {
      const cover = pack.items[0];
      S.mine.unshift({ name: pack.name, title: pack.title, n: pack.items.length, total: pack.total, cover: cover.id, ck: cover.kind });
      saveOwn();
    }
    E.link.value = '';
    twUsage('emoji_add_link', `ok:${pack.name}`);
    choose(`p:${pack.name}`);
    toast('success', tf('Пак «{0}» добавлен', pack.title));
  } catch (e) {
    const w = e === 'empty' ? 'empty' : wordOf(e);
    if (!listed) S.failures.delete(name.toLowerCase());
    showHint(w);
    twUsage('emoji_add_link', `${w}:${name}`);
  } finally {
    E.addBtn.disabled = false;
    E.addBtn.textContent = t('Добавить пак');
  }
}

function showHint(w) {
  E.hint.classList.add('err');
  E.hint.textContent = messageOf(w);
}

function removeOwn(own) {
  const i = S.mine.findIndex((m) => m.name.toLowerCase() === own.name.toLowerCase());
  if (i < 0) return;
  const [gone] = S.mine.splice(i, 1);
  saveOwn();
  S.packs.delete(gone.name.toLowerCase());
  S.failures.delete(gone.name.toLowerCase());
  twUsage('emoji_pack_rm', gone.name);
  if (S.place.toLowerCase() === `p:${gone.name.toLowerCase()}`) { S.place = 'all'; store.set('emoji_place', 'all'); }
  draw();
  toast('info', tf('Пак «{0}» убран', gone.title || gone.name), {
    label: 'Вернуть',
    run: () => {
      if (!S.mine.some((m) => m.name.toLowerCase() === gone.name.toLowerCase())) S.mine.unshift(gone);
      saveOwn();
      S.complete = false;
      draw();
      loadAll();
    },
  });
}

async function reloadPack(name) {
  try { await loadPack(name, true); } catch (w) { toast('error', messageOf(w), false); }
  draw.sig = null;
  draw();
}

function retry() {
  S.offline = false;
  S.failures.clear();
  drawNotes();
  const jobsDone = [];
  if (S.catalogWord || !listPacks().length) jobsDone.push(loadCatalog(true));
  Promise.all(jobsDone).then(() => {
    if (S.place.startsWith('p:')) loadPack(S.place.slice(2), true).catch(() => {}).finally(() => draw());
    S.complete = false;
    loadAll();
    retryNear();
    draw();
  });
}

function retryNear() {
  for (const el of tiles.values()) {
    if (el.twFailed && el.twNear) { el.twFailed = false; el.classList.remove('failed'); wantLive(el); }
  }
}

// ---- the keyboard ----

document.addEventListener('keydown', (e) => {
  if (!S.open || e.ctrlKey || e.altKey || e.metaKey) return;
  if (isSettingsOpen() || !$('twConfirmModal')?.hidden || document.querySelector('.auth-overlay:not([hidden])')) return;
  const a = document.activeElement;
  if (a && (a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' || a.tagName === 'SELECT' || a.isContentEditable)) return;
  if (e.key === 'Escape') { if (S.menu) closeMenu(); else selectNone(); return; }
  const dirs = { ArrowLeft: 'l', ArrowRight: 'r', ArrowUp: 'u', ArrowDown: 'd' };
  const dir = dirs[e.key];
  if (!dir) return;
  e.preventDefault();
  const list = [...tiles.values()];
  if (!list.length) return;
  const cur = tiles.get(S.selected);
  let next;
  if (!cur) next = list[0];
  else {
    const i = list.indexOf(cur);
    if (dir === 'l') next = list[i - 1];
    else if (dir === 'r') next = list[i + 1];
    else {
      const r = cur.getBoundingClientRect();
      const cx = r.left + r.width / 2;
      const rows = list.map((el) => [el, el.getBoundingClientRect()]).filter(([, b]) => (dir === 'd' ? b.top > r.top + 4 : b.top < r.top - 4));
      if (rows.length) {
        const rowTop = dir === 'd' ? Math.min(...rows.map(([, b]) => b.top)) : Math.max(...rows.map(([, b]) => b.top));
        next = rows.filter(([, b]) => Math.abs(b.top - rowTop) < 4)
          .sort((x, y) => Math.abs(x[1].left + x[1].width / 2 - cx) - Math.abs(y[1].left + y[1].width / 2 - cx))[0][0];
      }
    }
  }
  if (!next) return;
  selectItem(next.dataset.key, { later: true });
  next.scrollIntoView({ block: 'nearest' });
});

// ---- opening and closing ----

let savedTitle = '';
function open(slot) {
  if (!E.view) build();
  for (const fn of ['twFontsHide', 'twLinkDlHide', 'twFootageHide', 'twPluginsHide']) window[fn]?.();
  if (store.get('emoji_new_seen', '0') !== '1') store.set('emoji_new_seen', 1);
  sfxsClose?.();
  S.open = true;
  savedTitle = $('sfxViewTitle').textContent;
  $('sfxViewTitle').textContent = t('Эмодзи');
  $('sidebarSlot').append(E.side);
  slot.replaceChildren(E.view);
  const sound = $('sfxSearch');
  if (sound) { sound.hidden = true; sound.after(E.searchBox); }
  twUsage('emoji_open');
  draw.sig = null;
  draw();
  drawNotes();
  loadLottie().catch(() => {});
  Promise.all([loadData(), loadCatalog(), readEngine()]).then(([, changed]) => {
    if (!S.open) return;
    if (S.place.startsWith('p:') && !listPacks().some((p) => `p:${p.name}` === S.place)) { S.place = 'all'; store.set('emoji_place', 'all'); }
    if (S.place.startsWith('p:') && !loaded(S.place.slice(2))) loadPack(S.place.slice(2)).catch(() => {}).finally(() => S.open && draw());
    if (changed) draw();
    if (S.engine !== true) pollEngine();
    if (!S.complete) loadAll(); else draw();
  });
}

function close() {
  if (!S.open) return;
  S.open = false;
  closeMenu();
  stopAnimations();
  clearTimeout(hoverTimer);
  stopPoll();
  E.grid.replaceChildren();
  draw.sig = null;
  E.side.remove();
  E.searchBox.remove();
  const sound = $('sfxSearch');
  if (sound) sound.hidden = false;
  $('sfxViewTitle').textContent = savedTitle;
}

registerPanel('emoji', { open, close });

// A second press of the section's button: back to all emoji, or to the top.
document.querySelector('.app-sec[data-tab="emoji"]')?.addEventListener('click', () => {
  if (!S.open || sections.panel !== 'emoji') return;
  if (S.place !== 'all' || S.res) choose('all');
  else E.body.scrollTo({ top: 0, behavior: REDUCED() ? 'auto' : 'smooth' });
}, true);

// The language switch redraws the tab: item names follow the language.
new MutationObserver(() => { if (S.open) { draw.sig = null; draw(); } })
  .observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

window.twEmoji = {
  open: () => openPanel('emoji'),
  close: () => { if (S.open) window.setAudioSection?.(sections.audioSection); },
  get on() { return S.open; },
};
// Closes the tab without giving the other sections back (another page takes the place).
window.twEmojiHide = () => { if (S.open) close(); };
export const emojiState = S;
