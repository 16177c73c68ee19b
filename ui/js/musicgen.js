// Creating music on the user's computer: the "Создать трек" button of the music section, its
// dialog (description, moods, styles, length, variants, model), the queue of jobs with their
// placeholder rows and live progress, the idle unload of the service, the delete of created
// tracks, and the one-time hint. Exposed to the rest of the page as window.twMusicgen.
//
// The music list of the sound library shows the created tracks when it is on the page: it
// registers itself with registerMusicList(adapter) (see LIST below). Until then the created
// tracks of this session are listed in a small pane of this module in the music section, where
// they play and take the context menu's cuts.
import { placeMenu } from './dom.js';
import { call, invoke, listen, assetUrl } from './host.js';
import { t, tf, current as currentLang } from './i18n.js';
import { formatEn } from './i18n_core.js';
import MUSIC_EN from './music_en.js';
import { toast } from './toast.js';
import { twConfirm } from './confirm.js';
import { twUsage } from './usage.js';
import { setAudioSection, state as sections } from './sections.js';
import { sfxsOpen, isSettingsOpen } from './settings.js';
import * as core from './musicgen_core.js';
import { segmentMenu, registerSegmentList } from './music_segment.js';
import { caseKey } from './sounds_core.js';
import { openOne } from './escape.js';

const IDLE_MS = 60000;
// This part's own texts come from its own table first: a few of its words mean something else
// elsewhere on the page ("Обычная" is a model here, a theme in the settings).
const tr = (text, ...values) => (currentLang() === 'en' && MUSIC_EN[text] != null
  ? formatEn(MUSIC_EN[text], ...values) : tf(text, ...values));
const FRESH_MS = 60000;
const REDUCED = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

const state = {
  ok: false,
  dir: '',
  probe: null,
  len: 30,
  q: null,
  variants: 2,
  qUser: null,
  moods: [],
  genres: [],
  loadedQ: null,
  jobs: [],
  busy: false,
  running: false,
  mods: null,
  speed: {},
  open: false,
};

// ---- what the music list gives, or this module's own pane ----
// LIST = {showFolder(dir), shownFolder(), isPlainOn(dir), pendingSlot(), markFresh(paths),
//         reload(), refreshFolders(), folderView(), folderEntry(dir), openFolder(dir), find(path),
//         row(path), stop(path), scanning(path, on), playAt(path, at), select(path, start, end,
//         out)}; each may be missing. The list adds contextItems(path) to a file's menu and
// folderRoot() to its roots.
let list = null;
export function registerMusicList(adapter) {
  list = adapter || null;
  pane.sync();
  if (state.ok && state.dir) list?.refreshFolders?.();
}

const $ = (id) => document.getElementById(id);
const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
};

function loadStored() {
  try {
    const o = JSON.parse(localStorage.getItem('tw_mg_opts') || 'null');
    if (o && [1, 2, 3].includes(o.n)) state.variants = o.n;
    if (o && (o.q === null || core.TIERS.includes(o.q))) state.qUser = o.q;
  } catch { /* defaults */ }
  try {
    const s = JSON.parse(localStorage.getItem('tw_mg_speed') || 'null');
    if (s && typeof s === 'object') state.speed = s;
  } catch { /* defaults */ }
}

function store(key, value) {
  try { localStorage.setItem(key, JSON.stringify(value)); } catch { /* storage off */ }
}

// ---- the dialog ----

let dlg = null;

function chipRow(id) {
  const row = el('div', 'mg-chips');
  row.id = id;
  return row;
}

function buildDialog() {
  const overlay = el('div', 'overlay mg-overlay');
  overlay.id = 'mgOverlay';
  overlay.hidden = true;
  const win = el('div', 'mg-window');
  win.setAttribute('role', 'dialog');
  win.setAttribute('aria-modal', 'true');
  win.setAttribute('aria-labelledby', 'mgTitle');

  const hero = el('div', 'mg-hero');
  const canvas = el('canvas', 'mg-hero-canvas');
  const close = el('button', 'mg-close', '✕');
  close.id = 'mgClose';
  close.title = 'Закрыть';
  close.setAttribute('aria-label', 'Закрыть');
  const kicker = el('div', 'mg-kicker', 'Нейросеть на вашем компьютере');
  const title = el('h2', 'mg-title', 'Создать трек');
  title.id = 'mgTitle';
  hero.append(canvas, close, kicker, title);

  const body = el('div', 'mg-body');
  const label = el('label', 'mg-label', 'Опишите музыку');
  label.htmlFor = 'mgText';
  const text = el('textarea', 'mg-text');
  text.id = 'mgText';
  text.rows = 3;
  text.maxLength = 300;
  text.spellcheck = false;
  body.append(label, text);
  for (const [head, id] of [['Настроение', 'mgMoods'], ['Стиль', 'mgStyles'], ['Длина', 'mgLengths']]) {
    body.append(el('div', 'mg-sec-title', head), chipRow(id));
  }
  const fine = el('details', 'mg-fine');
  fine.id = 'mgFine';
  fine.append(el('summary', 'mg-fine-sum', 'Тонкая настройка'));
  const fineBody = el('div', 'mg-fine-body');
  fineBody.append(el('div', 'mg-sec-title', 'Сколько вариантов'), chipRow('mgVariants'),
    el('div', 'mg-sec-title', 'Модель'), chipRow('mgModels'));
  const note = el('div', 'mg-note');
  note.id = 'mgNote';
  fineBody.append(note);
  fine.append(fineBody);
  body.append(fine);

  const foot = el('div', 'mg-foot');
  const card = el('div', 'mg-card');
  card.id = 'mgCard';
  const create = el('button', 'btn btn-primary mg-create', 'Создать');
  create.id = 'mgCreate';
  foot.append(card, create);
  win.append(hero, body, foot);
  overlay.append(win);
  document.body.append(overlay);
  return { overlay, win, canvas, text, card, note, create, fine };
}

function moodChip(m) {
  const b = el('button', 'mg-chip mg-mood');
  b.dataset.key = m.key;
  const wave = el('span', 'mg-chip-wave');
  wave.setAttribute('aria-hidden', 'true');
  for (let i = 0; i < 5; i++) wave.append(el('i'));
  b.append(wave, el('span', '', m.label));
  return b;
}

function fillChips() {
  $('mgMoods').replaceChildren(...core.MOODS.map(moodChip));
  $('mgStyles').replaceChildren(...core.STYLES.map((g) => {
    const b = el('button', 'mg-chip', g.label);
    b.dataset.key = g.key;
    return b;
  }));
  $('mgLengths').replaceChildren(...core.LENGTHS.map((l) => {
    const b = el('button', 'mg-chip', l.label);
    b.dataset.len = String(l.sec);
    return b;
  }));
  $('mgVariants').replaceChildren(...core.VARIANTS.map((n) => {
    const b = el('button', 'mg-chip', String(n));
    b.dataset.n = String(n);
    return b;
  }));
  $('mgModels').replaceChildren(...core.MODELS.map((m) => {
    const b = el('button', 'mg-chip mg-model');
    b.dataset.q = m.key;
    const name = el('span', 'mg-model-name', m.label);
    name.setAttribute('data-no-i18n', '');
    b.append(name, el('span', 'mg-model-time'));
    return b;
  }));
}

function wireDialog() {
  dlg.overlay.addEventListener('mousedown', (e) => { if (e.target === dlg.overlay) closeDialog(); });
  $('mgClose').addEventListener('click', closeDialog);
  dlg.create.addEventListener('click', create);
  dlg.text.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); create(); }
  });
  document.addEventListener('keydown', (e) => {
    if (!state.open) return;
    if (e.key === 'Escape') { e.preventDefault(); closeDialog(); }
    if (e.key === 'Enter' && !e.shiftKey && e.target !== dlg.text && !e.target.closest?.('button, summary')) { e.preventDefault(); create(); }
  });
  $('mgMoods').addEventListener('click', (e) => {
    const b = e.target.closest('[data-key]');
    if (b) { state.moods = core.toggleChip(state.moods, b.dataset.key); repaint(); }
  });
  $('mgStyles').addEventListener('click', (e) => {
    const b = e.target.closest('[data-key]');
    if (b) { state.genres = core.toggleChip(state.genres, b.dataset.key); repaint(); }
  });
  $('mgLengths').addEventListener('click', (e) => {
    const b = e.target.closest('[data-len]');
    if (b) { state.len = Number(b.dataset.len); repaint(); }
  });
  $('mgVariants').addEventListener('click', (e) => {
    const b = e.target.closest('[data-n]');
    if (!b) return;
    state.variants = Number(b.dataset.n);
    store('tw_mg_opts', { n: state.variants, q: state.qUser });
    repaint();
  });
  $('mgModels').addEventListener('click', (e) => {
    const b = e.target.closest('[data-q]');
    if (!b || b.disabled) return;
    const q = b.dataset.q || null;
    if (q && state.probe && core.fits(state, q) && !core.has(state, q)) {
      closeDialog();
      sfxsOpen('modules');
      return;
    }
    state.qUser = q;
    store('tw_mg_opts', { n: state.variants, q: state.qUser });
    repaint();
  });
}

function repaint() {
  if (!dlg) return;
  const mark = (row, attr, pred) => row.querySelectorAll(`[${attr}]`).forEach((b) => b.classList.toggle('on', pred(b)));
  mark($('mgMoods'), 'data-key', (b) => state.moods.includes(b.dataset.key));
  mark($('mgStyles'), 'data-key', (b) => state.genres.includes(b.dataset.key));
  mark($('mgLengths'), 'data-len', (b) => Number(b.dataset.len) === state.len);
  mark($('mgVariants'), 'data-n', (b) => Number(b.dataset.n) === state.variants);
  const userOk = state.qUser && core.fits(state, state.qUser) && core.has(state, state.qUser);
  for (const b of $('mgModels').querySelectorAll('[data-q]')) {
    const q = b.dataset.q;
    const time = b.querySelector('.mg-model-time');
    b.querySelector('.mg-model-name').textContent = tr(core.MODELS.find((m) => m.key === q).label);
    b.disabled = false;
    b.classList.remove('missing');
    b.removeAttribute('title');
    time.textContent = '';
    if (q && state.probe) {
      if (!core.fits(state, q)) {
        b.disabled = true;
        b.title = tr('Не запустится: нужно от {0} ГБ видеопамяти', core.NEED[q]);
      } else {
        time.textContent = core.timeText(core.pure(state.speed, q, state.len, 1));
        if (!core.has(state, q)) {
          b.classList.add('missing');
          b.title = tr('Не скачана — скачать в «Настройки → Модули»');
        }
      }
    }
    b.classList.toggle('on', q ? userOk && q === state.qUser : !userOk);
  }
  if (state.probe) state.q = core.auto(state);
  const line = core.cardLine(state, state.q, state.variants);
  dlg.card.textContent = line.text;
  dlg.card.classList.toggle('warn', line.warn);
  dlg.card.title = core.cardTip(state.probe);
  dlg.note.textContent = state.probe ? core.noteLine(state, state.q) : '';
  if (state.busy) return;
  if (state.probe && core.noneDownloaded(state)) dlg.create.textContent = 'Скачать модель';
  else if (state.probe && state.q) dlg.create.textContent = tr('Создать {0}', core.buttonEstimate(core.estimate(state.speed, state.loadedQ, state.q, state.len, state.variants)));
  else dlg.create.textContent = 'Создать';
}

// The hero's drifting wave while the dialog is open.
let heroFrame = 0;
function animateHero() {
  const c = dlg.canvas;
  const draw = (now) => {
    if (!state.open) return;
    const w = (c.width = c.clientWidth || 480);
    const h = (c.height = c.clientHeight || 120);
    const g = c.getContext('2d');
    if (g) {
      g.clearRect(0, 0, w, h);
      const bars = 48;
      for (let i = 0; i < bars; i++) {
        const x = (i + 0.5) * (w / bars);
        const v = 0.35 + 0.3 * Math.sin(now / 700 + i * 0.45) + 0.2 * Math.sin(now / 260 + i * 1.3);
        const bh = Math.max(4, v * h * 0.7);
        g.fillStyle = `hsla(${200 + i * 3}, 80%, 65%, 0.55)`;
        g.fillRect(x - 2, (h - bh) / 2, 4, bh);
      }
    }
    if (!REDUCED()) heroFrame = requestAnimationFrame(draw);
  };
  cancelAnimationFrame(heroFrame);
  heroFrame = requestAnimationFrame(draw);
}

async function openDialog() {
  clearTimeout(idleTimer);
  if (state.busy || !state.ok) return;
  // The tip has done its work once the dialog opens.
  hint.close(true);
  if (!dlg) {
    dlg = buildDialog();
    fillChips();
    wireDialog();
  }
  state.open = true;
  dlg.overlay.hidden = false;
  dlg.overlay.classList.remove('mg-leave');
  dlg.overlay.classList.add('mg-enter');
  dlg.text.placeholder = t(core.PLACEHOLDERS[Math.floor(Math.random() * core.PLACEHOLDERS.length)]);
  twUsage('musicgen_open');
  if (!state.probe) state.q = 'fast';
  repaint();
  animateHero();
  dlg.text.focus();
  const [info, free, mods] = await Promise.all([
    call('gpu_info', {}, null), call('gpu_free', {}, null), call('modules_state', {}, null),
  ]);
  state.probe = core.makeProbe(info, free);
  if (Array.isArray(mods?.mods)) state.mods = mods.mods;
  repaint();
  if (state.open) dlg.text.focus();
}

function closeDialog() {
  if (!state.open || state.busy) return;
  state.open = false;
  dlg.overlay.classList.remove('mg-enter');
  dlg.overlay.hidden = true;
  cancelAnimationFrame(heroFrame);
  armIdle();
}

function flash(node) {
  node.classList.remove('mg-flash');
  void node.offsetWidth;
  node.classList.add('mg-flash');
  setTimeout(() => node.classList.remove('mg-flash'), 600);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function create() {
  if (!dlg || !state.open) return;
  if (state.probe && core.noneDownloaded(state)) {
    closeDialog();
    sfxsOpen('modules');
    return;
  }
  const desc = dlg.text.value.trim();
  const labels = core.chosenLabels(state.moods, state.genres);
  if (!desc && !labels.length) {
    dlg.text.focus();
    flash(dlg.text);
    return;
  }
  if (state.busy) return;
  const n = state.variants || 1;
  const tag = `g${Date.now()}`;
  const q = state.q || 'fast';
  const text = core.buildPrompt(desc, state.genres, state.moods);
  const title = core.buildTitle(desc, labels);
  const meta = labels.slice(0, 3).join(' · ');
  const jobs = [];
  for (let k = 0; k < n; k++) {
    jobs.push({
      tag, k, n, title, text, meta, opts: { cap: text, bpm: null }, dur: state.len, q,
      t0: 0, pct: 0, shown: 0, stage: 'queue', bars: core.waveBars(`${tag}${k}`, 72), est: 0,
    });
  }
  twUsage('musicgen_start', `${q}:${state.len}:${n}`);
  state.busy = true;
  dlg.create.textContent = 'Сочиняю…';
  dlg.create.disabled = true;
  dlg.win.classList.add('mg-charge');
  const charge = REDUCED() ? Promise.resolve() : sleep(1600);
  const place = (async () => {
    state.dir = state.dir || (await call('musicgen_dir', {}, ''));
    const paths = await call('get_sfx_paths', { section: 'music' }, []);
    const norm = (p) => caseKey(String(p).replace(/\//g, '\\').replace(/\\+$/, ''));
    const added = state.dir && !(Array.isArray(paths) ? paths : []).some((p) => norm(p) === norm(state.dir));
    if (added) await call('add_sfx_path', { path: state.dir, section: 'music' });
    state.jobs.push(...jobs);
    setAudioSection('music');
    if (added) reloadLibrary();
    const search = $('sfxSearch');
    if (search) search.value = '';
    list?.showFolder?.(state.dir);
    rows.render();
    rows.animate();
    runQueue();
  })();
  await Promise.all([charge, place]);
  dlg.win.classList.remove('mg-charge');
  if (!REDUCED()) {
    dlg.overlay.classList.add('mg-leave');
    await sleep(350);
  }
  state.busy = false;
  dlg.create.disabled = false;
  closeDialog();
  dlg.overlay.classList.remove('mg-leave');
}

// ---- the queue ----

async function runQueue() {
  if (state.running) return;
  state.running = true;
  while (state.jobs.length) {
    const tag = state.jobs[0].tag;
    const batch = state.jobs.filter((j) => j.tag === tag);
    const first = batch[0];
    const wasLoaded = state.loadedQ === first.q;
    for (const j of batch) {
      j.t0 = Date.now();
      j.stage = 'load';
      j.pct = 3;
      j.est = core.estimate(state.speed, state.loadedQ, j.q, j.dur, j.n);
    }
    rows.render();
    try {
      const r = await invoke('musicgen_generate', {
        caption: first.text, duration: first.dur, quality: first.q, name: first.title, tag,
        variants: first.n, bpm: null, fadeOut: Math.min(3, Math.max(1, first.dur / 15)),
      });
      state.speed = core.learn(state.speed, first.q, first.dur, first.n, Number(r?.secs) || 0, wasLoaded);
      store('tw_mg_speed', state.speed);
      state.loadedQ = first.q;
      for (const j of batch) { j.pct = 100; j.shown = 100; j.stage = 'done'; }
      rows.render();
      await sleep(450);
      const paths = Array.isArray(r?.paths) ? r.paths : (r?.path ? [r.path] : []);
      state.jobs = state.jobs.filter((j) => j.tag !== tag);
      arrived(paths);
      twUsage('musicgen_done', `${first.q}:${Math.round(Number(r?.secs) || 0)}`);
    } catch (e) {
      const err = String(e ?? '');
      state.jobs = state.jobs.filter((j) => j.tag !== tag);
      rows.render();
      if (core.memoryError(err)) state.loadedQ = null;
      toast('error', core.errorNotice(err));
      twUsage('musicgen_error', err.slice(0, 80));
    }
  }
  state.running = false;
  armIdle();
}

function arrived(paths) {
  const now = Date.now();
  for (const p of paths) fresh.set(p, now);
  if (list) {
    list.markFresh?.(paths);
  } else {
    pane.add(paths);
    setTimeout(() => pane.render(), FRESH_MS + 50); // the arrival highlight goes
  }
  reloadLibrary();
  rows.render();
}

// The music list reads its folders and files again, so that created and deleted tracks and the
// created-music folder show in it: the registered list, else the sound library's own.
function reloadLibrary() {
  if (sections.audioSection !== 'music') return;
  if (list) list.reload?.();
  else window.twSfxReload?.();
}

const fresh = new Map(); // path → when it arrived, for the arrival highlight

function onProgress(p) {
  if (!p || typeof p !== 'object') return;
  let changed = false;
  for (const j of state.jobs) {
    if (j.tag !== p.tag) continue;
    j.stage = p.stage === 'gen' ? 'gen' : 'load';
    j.pct = Math.max(j.pct, Math.min(99, Number(p.pct) || 0));
    changed = true;
  }
  if (changed) rows.render();
}

// ---- idle unload ----

let idleTimer = null;
function armIdle() {
  clearTimeout(idleTimer);
  idleTimer = setTimeout(async () => {
    if (state.jobs.length || state.open) return armIdle();
    await call('musicgen_unload');
    state.loadedQ = null;
  }, IDLE_MS);
}

// ---- placeholder rows ----

const rows = {
  frame: 0,
  slot() {
    if (list) return list.pendingSlot?.() || null;
    return pane.pendingSlot();
  },
  render() {
    const slot = this.slot();
    if (!slot) return;
    const shown = list ? list.isPlainOn?.(state.dir) !== false : true;
    slot.replaceChildren(...(shown ? state.jobs.map((j) => this.row(j)) : []));
    this.paint();
  },
  row(j) {
    const r = el('div', 'mg-pending');
    r.dataset.tag = j.tag;
    r.dataset.k = String(j.k);
    r.title = j.meta;
    const head = el('div', 'mg-pending-head');
    head.append(el('span', 'mg-pending-title', j.title));
    if (j.n > 1) head.append(el('span', 'mg-pending-letter', 'ABC'[j.k]));
    head.append(el('span', 'mg-pending-stage'), el('span', 'mg-pending-len', core.mmss(j.dur)));
    const wave = el('div', 'mg-pending-wave');
    for (const h of j.bars) {
      const bar = el('i');
      bar.style.height = `${Math.round(h * 100)}%`;
      wave.append(bar);
    }
    r.append(head, wave);
    return r;
  },
  paint() {
    const slot = this.slot();
    if (!slot) return;
    for (const r of slot.querySelectorAll('.mg-pending')) {
      const j = state.jobs.find((x) => x.tag === r.dataset.tag && String(x.k) === r.dataset.k);
      if (!j) continue;
      const stage = r.querySelector('.mg-pending-stage');
      const live = j.stage === 'load' || j.stage === 'gen';
      stage.textContent = live ? `${t(core.STAGE_TEXT[j.stage])} · ${Math.round(j.shown)}%` : t(core.STAGE_TEXT[j.stage]);
      r.dataset.stage = j.stage;
      const bars = r.querySelectorAll('.mg-pending-wave i');
      const upto = Math.round((j.shown / 100) * bars.length);
      bars.forEach((b, i) => {
        b.classList.toggle('fill', i < upto);
        b.classList.toggle('front', i >= upto - 2 && i < upto && j.stage !== 'done');
      });
    }
  },
  animate() {
    cancelAnimationFrame(this.frame);
    const step = () => {
      const now = Date.now();
      for (const j of state.jobs) {
        if (j.stage === 'load' || j.stage === 'gen') {
          j.pct = core.runningPct(j.pct, (now - j.t0) / 1000, j.est, j.stage);
        }
        j.shown += (j.pct - j.shown) * 0.08;
      }
      this.paint();
      if (state.jobs.length) this.frame = requestAnimationFrame(step);
    };
    this.frame = requestAnimationFrame(step);
  },
};

// The call-to-action card above a plain list of the created-music folder.
function ctaCard() {
  const cta = el('div', 'mg-cta');
  cta.tabIndex = 0;
  cta.setAttribute('role', 'button');
  const words = el('div', 'mg-cta-words');
  words.append(el('div', 'mg-cta-title', 'Создать трек'), el('div', 'mg-cta-text', 'Опишите музыку — нейросеть сочинит её прямо на вашем компьютере'));
  cta.append(words, el('button', 'btn btn-primary mg-cta-btn', 'Создать'));
  const open = (e) => { e.preventDefault(); openDialog(); };
  cta.addEventListener('click', open);
  cta.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') open(e); });
  return cta;
}

// ---- this module's own pane of created tracks (while the music list is not on the page) ----

const pane = {
  node: null,
  tracks: [], // {path, name, dur}
  audio: null,
  playing: null,
  build() {
    const box = el('section', 'mg-pane');
    box.id = 'mgPane';
    box.hidden = true;
    const cta = ctaCard();
    cta.id = 'mgCta';
    const pending = el('div', 'mg-pending-list');
    pending.id = 'mgPending';
    const tracks = el('div', 'mg-tracks');
    tracks.id = 'mgTracks';
    box.append(cta, pending, tracks);
    const content = $('sfxContent');
    content?.parentNode?.insertBefore(box, content);
    this.node = box;
    tracks.addEventListener('click', (e) => {
      const row = e.target.closest('.mg-track');
      if (row && e.target.closest('.mg-play')) this.toggle(row.dataset.path);
      else if (row && e.target.closest('.mg-wave') && this.playing === row.dataset.path) this.seekTo(row, e);
    });
    tracks.addEventListener('contextmenu', (e) => {
      const row = e.target.closest('.mg-track');
      if (!row) return;
      e.preventDefault();
      contextMenu(e.clientX, e.clientY, row.dataset.path);
    });
    window.addEventListener('tw-audio-section', () => this.sync());
  },
  sync() {
    if (!this.node) return;
    this.node.hidden = !(state.ok && !list && sections.audioSection === 'music' && sections.view === 'sfx' && !sections.panel);
  },
  pendingSlot() { return this.node ? $('mgPending') : null; },
  add(paths) {
    for (const p of [...paths].reverse()) {
      if (this.tracks.some((x) => x.path === p)) continue;
      const name = String(p).split(/[\\/]/).pop().replace(/\.[^.]+$/, '');
      this.tracks.unshift({ path: p, name, dur: null });
    }
    this.render();
  },
  remove(path) {
    if (this.playing === path) this.stop();
    this.tracks = this.tracks.filter((x) => x.path !== path);
    this.render();
  },
  find(path) { return this.tracks.find((x) => x.path === path) || null; },
  row(path) {
    return [...document.querySelectorAll('#mgTracks .mg-track')].find((r) => r.dataset.path === path) || null;
  },
  render() {
    const box = $('mgTracks');
    if (!box) return;
    const now = Date.now();
    box.replaceChildren(...this.tracks.map((tr) => {
      const r = el('div', 'mg-track');
      r.dataset.path = tr.path;
      if (now - (fresh.get(tr.path) || 0) < FRESH_MS) r.classList.add('fresh');
      const play = el('button', 'mg-play', this.playing === tr.path && !this.audio?.paused ? '❚❚' : '▶');
      play.title = 'Слушать';
      play.setAttribute('aria-label', 'Слушать');
      const name = el('span', 'mg-track-name', tr.name);
      name.dataset.noI18n = '';
      name.setAttribute('data-no-i18n', '');
      const wave = el('div', 'mg-wave');
      wave.append(el('div', 'mg-wave-fill'));
      const len = el('span', 'mg-track-len', tr.dur ? core.mmss(tr.dur) : '');
      r.append(play, name, wave, len);
      return r;
    }));
    this.paintProgress();
  },
  toggle(path) {
    if (this.playing === path && this.audio && !this.audio.paused) { this.audio.pause(); this.render(); return; }
    this.play(path);
  },
  play(path, at = null) {
    if (!this.audio) {
      this.audio = new Audio();
      this.audio.addEventListener('timeupdate', () => this.paintProgress());
      this.audio.addEventListener('ended', () => this.render());
      this.audio.addEventListener('loadedmetadata', () => {
        const tr = this.find(this.playing);
        if (tr && Number.isFinite(this.audio.duration)) { tr.dur = this.audio.duration; this.render(); }
      });
    }
    if (this.playing !== path) {
      this.playing = path;
      this.audio.src = assetUrl(path);
    }
    if (at != null) this.seekWhenReady(at);
    const started = this.audio.play();
    this.render();
    return started?.catch?.((e) => console.warn('musicgen: play', e));
  },
  seekWhenReady(at) {
    const a = this.audio;
    const go = () => { try { a.currentTime = at; } catch { /* not seekable yet */ } };
    if (a.readyState >= 1) go();
    else a.addEventListener('loadedmetadata', go, { once: true });
  },
  stop() {
    if (this.audio) { this.audio.pause(); this.audio.removeAttribute('src'); this.audio.load(); }
    this.playing = null;
  },
  seekTo(row, e) {
    const wave = row.querySelector('.mg-wave');
    const box = wave.getBoundingClientRect();
    if (this.audio && Number.isFinite(this.audio.duration)) this.audio.currentTime = ((e.clientX - box.left) / box.width) * this.audio.duration;
  },
  paintProgress() {
    for (const r of document.querySelectorAll('#mgTracks .mg-track')) {
      const fill = r.querySelector('.mg-wave-fill');
      const on = r.dataset.path === this.playing && this.audio && Number.isFinite(this.audio.duration);
      fill.style.width = on ? `${(this.audio.currentTime / this.audio.duration) * 100}%` : '0%';
      r.classList.toggle('playing', r.dataset.path === this.playing && this.audio && !this.audio.paused);
    }
  },
};

// ---- the context menu of a created track (in this module's pane) ----

const menus = openOne();
const closeMenu = () => menus.close();

function menuItem(label, run, cls = '', off = null) {
  const b = el('button', `mg-menu-item ${cls}`.trim(), label);
  // A reason not to run (a length the track cannot give) greys the entry and says why.
  if (off) { b.disabled = true; b.title = off; }
  b.addEventListener('click', (e) => { e.stopPropagation(); closeMenu(); run(); });
  return b;
}

function contextMenu(x, y, path) {
  const m = menus.show(el('div', 'mg-menu'));
  m.setAttribute('role', 'menu');
  // The cut's own answer for the track, when it comes, sets the entries of the menu still open.
  const subs = [];
  const groups = segmentMenu(path, null, (fresh) => fresh.forEach((g, i) => {
    subs[i]?.removeAttribute('aria-busy');
    subs[i]?.querySelectorAll('.mg-menu-item').forEach((b, j) => {
      const off = g.items[j]?.off || null;
      b.disabled = !!off;
      if (off) b.title = off;
      else b.removeAttribute('title');
    });
  }));
  for (const group of groups) {
    const sub = el('div', 'mg-menu-sub');
    if (group.busy) sub.setAttribute('aria-busy', 'true');
    sub.append(el('div', 'mg-menu-head', group.label));
    const items = el('div', 'mg-menu-items');
    for (const it of group.items) items.append(menuItem(it.label, it.run, '', it.off));
    sub.append(items);
    m.append(sub);
    subs.push(sub);
  }
  for (const it of contextItems(path)) m.append(menuItem(it.label, it.run, it.danger ? 'danger' : ''));
  document.body.append(m);
  placeMenu(m, { x, y }, { gap: 0, margin: 8 });
  setTimeout(() => document.addEventListener('mousedown', (e) => { if (!m.contains(e.target) && menus.node === m) closeMenu(); }, { once: true }), 0);
}

// The items this module adds to a library file's context menu: "Удалить трек" for files of the
// created-music folder. `name` is the name its row shows.
export function contextItems(path, name = null) {
  if (!state.ok || !core.inCreatedFolder(path, state.dir)) return [];
  return [{ label: 'Удалить трек', danger: true, run: () => deleteTrack(path, name) }];
}

async function deleteTrack(path, shownName = null) {
  const name = shownName || (list ? list.find?.(path) : pane.find(path))?.name || String(path).split(/[\\/]/).pop();
  const yes = await twConfirm(`${tf('Удалить «{0}»?', name)}\n${t('Трек уйдёт в Корзину — оттуда его можно вернуть.')}`, { yes: 'Удалить' });
  if (!yes) return;
  if (pane.playing === path) pane.stop();
  list?.stop?.(path);
  try {
    await invoke('musicgen_delete', { path });
  } catch (e) {
    toast('error', `${t('Не удалось удалить: ')}${String(e ?? '').slice(0, 100)}`);
    return;
  }
  (list ? list.row?.(path) : pane.row(path))?.classList.add('mg-out');
  twUsage('musicgen_delete');
  setTimeout(() => {
    if (!list) pane.remove(path);
    reloadLibrary();
  }, 260);
}

// ---- the hint ----

const hint = {
  node: null,
  timer: null,
  placer: null,
  spaced: null,  // the sidebar entry that makes room for the tip under it
  watcher: null, // places the tip again as soon as the sidebar is drawn anew
  done: false, // closed for good in this page
  async maybe() {
    if (this.done || this.node || this.timer || !state.ok || !state.dir) return;
    this.timer = setTimeout(async () => {
      this.timer = null;
      if (sections.audioSection !== 'music' || this.node) return;
      const auth = $('authOverlay');
      if (auth && !auth.hidden) return;
      const seen = await call('get_ui_flag', { key: 'mg_hint_v1' }, true);
      if (seen !== null && seen !== false) return;
      this.show();
    }, 1400);
  },
  // Beside the created-music folder's entry in the list's sidebar; without it, beside the
  // section's "Создать трек" button, where it covers none of the list.
  anchor() {
    return list?.folderEntry?.(state.dir) || (!list ? button : null);
  },
  show() {
    const n = el('div', 'mg-hint');
    n.id = 'mgHint';
    n.setAttribute('role', 'note');
    n.append(el('div', 'mg-hint-title', 'Новое: создайте свой трек'), el('div', 'mg-hint-line', 'Опишите музыку — нейросеть сочинит её прямо на компьютере'));
    const x = el('button', 'mg-hint-close', '✕');
    x.title = 'Закрыть';
    x.setAttribute('aria-label', 'Закрыть');
    n.append(x);
    x.addEventListener('click', (e) => { e.stopPropagation(); twUsage('musicgen_hint_close'); this.close(true); });
    n.addEventListener('click', () => {
      twUsage('musicgen_hint_open');
      this.close(true);
      list?.openFolder?.(state.dir);
      openDialog();
    });
    list?.folderView?.();
    document.body.append(n);
    this.node = n;
    twUsage('musicgen_hint_show');
    this.placer = setInterval(() => this.place(), 250);
    const side = $('sndSide');
    if (side) {
      this.watcher = new MutationObserver(() => this.place());
      this.watcher.observe(side, { childList: true });
    }
    this.place();
  },
  // Under the entry it stands below, the tip takes room of its own, so the entries after it (the
  // Tarnwick Library's) move down instead of being covered.
  room(entry) {
    if (this.spaced && this.spaced !== entry) this.spaced.style.marginBottom = '';
    this.spaced = entry;
    if (entry) entry.style.marginBottom = `${this.node.offsetHeight + 16}px`;
  },
  place() {
    const n = this.node;
    if (!n) return;
    const a = this.anchor();
    const blocked = sections.audioSection !== 'music' || isSettingsOpen() || state.open
      || [...document.querySelectorAll('.overlay')].some((o) => !o.hidden);
    if (!a || blocked || !a.isConnected || a.offsetParent === null) { n.hidden = true; this.room(null); return; }
    if (list && list.shownFolder?.() === state.dir) { this.close(true); return; }
    n.hidden = false;
    const box = a.getBoundingClientRect();
    const side = a === button;
    n.classList.toggle('mg-hint-side', side);
    const left = side ? box.right + 12 : box.left;
    // Beside the button it wraps rather than run over it.
    n.style.maxWidth = side ? `min(480px, ${Math.max(220, innerWidth - left - 8)}px)` : '';
    this.room(side ? null : a);
    const top = side ? box.top + (box.height - n.offsetHeight) / 2 : box.bottom + 8;
    n.style.left = `${Math.max(8, Math.min(left, innerWidth - n.offsetWidth - 8))}px`;
    n.style.top = `${Math.max(8, Math.min(top, innerHeight - n.offsetHeight - 8))}px`;
  },
  close(forGood) {
    clearTimeout(this.timer);
    this.timer = null;
    if (this.node) {
      clearInterval(this.placer);
      this.watcher?.disconnect();
      this.watcher = null;
      this.room(null);
      this.node.remove();
      this.node = null;
    }
    if (forGood && !this.done) {
      this.done = true;
      call('set_ui_flag', { key: 'mg_hint_v1', value: true });
    }
  },
};

// ---- the toolbar button and the start ----

let button = null;
function syncButton() {
  if (!button) return;
  // The music section only: a section panel over the sound view hides it.
  button.hidden = !(state.ok && sections.audioSection === 'music' && !sections.panel);
  pane.sync();
  if (state.ok && sections.audioSection === 'music') hint.maybe();
}

async function start() {
  core.setTranslator(tr);
  new MutationObserver(() => { repaint(); rows.render(); }).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
  loadStored();
  state.ok = (await call('musicgen_available', {}, false)) === true;
  const head = document.querySelector('#view-sfx .view-head');
  button = el('button', 'btn mg-open-btn', 'Создать трек');
  button.id = 'mgOpenBtn';
  button.title = 'Создать трек нейросетью на этом компьютере';
  button.hidden = true;
  head?.querySelector('#sfxViewTitle')?.after(button);
  if (!state.ok) return;
  button.addEventListener('click', openDialog);
  pane.build();
  window.addEventListener('tw-audio-section', syncButton);
  new MutationObserver(syncButton).observe(document.body, { attributes: true, attributeFilter: ['class', 'data-view'] });
  listen('musicgen-progress', onProgress);
  state.dir = await call('musicgen_dir', {}, '');
  rows.render();
  // The folder is among the list's roots from now on.
  list?.refreshFolders?.();
  syncButton();
}

registerSegmentList({
  find: (path) => list?.find?.(path) || pane.find(path),
  scanning: (path, on) => (list?.scanning ? list.scanning(path, on) : pane.row(path)?.classList.toggle('mg-scanning', on)),
  play: (path, at) => (list?.playAt ? list.playAt(path, at) : pane.play(path, at)),
  select: (path, start, end, out) => (list?.select ? list.select(path, start, end, out) : paneSelection(path, start, end, out)),
});

// A fixed selection on the pane's wave, bound to the written piece: dragging it drags the file.
function paneSelection(path, start, end, out) {
  const row = pane.row(path);
  const tr = pane.find(path);
  if (!row || !tr) return;
  const total = tr.dur || pane.audio?.duration || end;
  const wave = row.querySelector('.mg-wave');
  wave.querySelector('.mg-sel')?.remove();
  const sel = el('div', 'mg-sel');
  sel.dataset.out = out;
  sel.title = 'Перетащите на таймлайн';
  sel.style.left = `${(start / total) * 100}%`;
  sel.style.width = `${((end - start) / total) * 100}%`;
  sel.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    window.twDragSequence?.(e, { path: out });
  });
  wave.append(sel);
}

export const twMusicgen = {
  get ok() { return state.ok; },
  get dir() { return state.dir; },
  // For the updates: generation jobs under way, and a generation being started.
  get running() { return state.running; },
  get busy() { return state.busy; },
  open: openDialog,
  contextItems,
  // For the modules settings page: the per-tier line of a track of `len` seconds. `gpu` is the
  // card that page asked gpu_info for; it stands in until this dialog has probed the card itself.
  tierLine: (tier, len = 60, gpu = null) => core.tierLine(
    state.probe || !gpu ? state : { ...state, probe: core.makeProbe(gpu, null) }, tier, len, state.speed),
  // For the music list: the folder root of created music, {path, name}, while generation is offered.
  folderRoot: () => (state.ok && state.dir ? { path: state.dir, name: String(state.dir).split(/[\\/]/).filter(Boolean).pop() } : null),
  // For the music list: the card above a plain list of the created-music folder (null when
  // generation is not offered).
  ctaCard: () => (state.ok ? ctaCard() : null),
  // For the music list: renders the placeholder rows into its slot again.
  renderPending: () => rows.render(),
  isFresh: (path) => Date.now() - (fresh.get(path) || 0) < FRESH_MS,
  register: registerMusicList,
};
window.twMusicgen = twMusicgen;

start();
