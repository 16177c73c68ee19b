// Settings → Modules: the add-on modules (engine, models, subtitle styles) and the music
// generation tiers, from the native side's modules state and its `modules-progress` events;
// the passes the page starts by itself, and the actions of the tier cards.
import { call, invoke, listen } from './host.js';
import { toast } from './toast.js';
import { openFolder } from './opener.js';
import { twUsage } from './usage.js';
import { twConfirm } from './confirm.js';
import { onSectionOpen } from './settings.js';
import { t, tf, current } from './i18n.js';
import MUSIC_EN from './music_en.js';
import {
  MODULE_CARDS, TIERS, TIER_ORDER, fmtSize, percent, statusText, cardLine, split, passRunning, summary,
  allOk, firstError, tierButtons, cancelNames, deleteParts, failText, failWord,
} from './modules_core.js';

const AUTO_START_MS = 4000;
const QUIET_CHECK_MS = 30000;
const NET_RETRY_MS = 120000;

let state = null;
let gpu; // undefined: not asked yet; null: no card
let genPossible = null;
let retryTimer = null;
let tracked = null; // {kind, seen} of the pass this page started
const $ = (id) => document.getElementById(id);

// A tier's name as the music dialog gives it: the page's dictionary knows "Обычная" as the
// default theme's name, which is not what the tier is called in English.
const tierText = (name) => (current() === 'en' && MUSIC_EN[name]) || name;

// ---- drawing ----

function setParts(el, parts) {
  const text = parts.join('');
  if (el._twText === text) return;
  el._twText = text;
  el.replaceChildren(...parts.map((p) => document.createTextNode(p)));
}

function setText(el, text) {
  if (el._twText === text) return;
  el._twText = text;
  el.textContent = text;
}

function card(box, id, gen) {
  let el = box.querySelector(`.mod-card[data-id="${id}"]`);
  if (el) return el;
  el = document.createElement('div');
  el.className = 'mod-card';
  el.dataset.id = id;
  const head = document.createElement('div');
  head.className = 'mod-card-head';
  const name = document.createElement('span');
  name.className = 'mod-name';
  const status = document.createElement('span');
  status.className = 'mod-status';
  head.append(name, status);
  const about = document.createElement('div');
  about.className = 'mod-about';
  const bar = document.createElement('div');
  bar.className = 'mod-bar';
  bar.append(document.createElement('i'));
  const line = document.createElement('div');
  line.className = 'mod-line';
  el.append(head, about, bar, line);
  if (gen) {
    const est = document.createElement('div');
    est.className = 'mod-est';
    const actions = document.createElement('div');
    actions.className = 'mod-actions';
    el.append(est, actions);
    name.setAttribute('data-no-i18n', '');
    about.textContent = TIERS[id].about;
  } else {
    name.textContent = MODULE_CARDS[id][0];
    about.textContent = MODULE_CARDS[id][1];
  }
  box.append(el);
  return el;
}

function paintCard(el, m, gen) {
  el.dataset.status = m.status;
  if (gen) setText(el.querySelector('.mod-name'), tierText(TIERS[m.id].name));
  setText(el.querySelector('.mod-status'), statusText(m, gen));
  el.querySelector('.mod-bar i').style.width = `${m.status === 'ok' ? 100 : percent(m.done, m.size)}%`;
  setParts(el.querySelector('.mod-line'), cardLine(m, gen));
}

// Keeps the cards of `mods` in `box`, in their order; others go.
function keepCards(box, mods, gen) {
  const ids = new Set(mods.map((m) => m.id));
  box.querySelectorAll('.mod-card').forEach((c) => { if (!ids.has(c.dataset.id)) c.remove(); });
  for (const m of mods) box.append(card(box, m.id, gen));
}

function drawList() {
  const { list } = split(state);
  const shown = list.filter((m) => MODULE_CARDS[m.id]);
  keepCards($('modList'), shown, false);
  for (const m of shown) paintCard(card($('modList'), m.id, false), m, false);
  const s = summary(state);
  setParts($('modSummary'), s.parts);
  const btn = $('modInstallBtn');
  btn.hidden = !s.button;
  if (s.button) setText(btn, s.button);
  setText($('modDir'), state.dir || '');
  const mark = $('modNavMark');
  mark.hidden = s.percent == null && !s.failed;
  mark.classList.toggle('mod-nav-err', s.failed);
  setText(mark, s.percent != null ? `${s.percent}%` : s.failed ? '!' : '');
}

// The music page's estimate for a tier ("fast", "normal", "best" there).
function tierEstimate(id) {
  return window.twMusicgen?.tierLine?.(id.slice('gen_'.length), 60, gpu || null) || '';
}

function drawGen() {
  const { gen } = split(state);
  const box = $('modGen');
  box.hidden = !gen.length || !(genPossible || window.twMusicgen?.ok === true);
  if (box.hidden) return;
  const tiers = TIER_ORDER.map((id) => gen.find((m) => m.id === id)).filter(Boolean);
  keepCards($('modGenList'), tiers, true);
  for (const m of tiers) {
    const el = card($('modGenList'), m.id, true);
    paintCard(el, m, true);
    setText(el.querySelector('.mod-est'), tierEstimate(m.id));
    const actions = el.querySelector('.mod-actions');
    const buttons = tierButtons(m, gen);
    const key = buttons.map((b) => `${b.action}:${b.label}`).join('|');
    if (actions._twKey !== key) {
      actions._twKey = key;
      actions.replaceChildren(...buttons.map((b) => {
        const btn = document.createElement('button');
        btn.className = b.action === 'delete' ? 'btn btn-ghost mod-delete' : b.action === 'want' ? 'btn btn-primary' : 'btn btn-ghost';
        btn.dataset.action = b.action;
        if (b.action === 'delete') {
          btn.title = 'Удалить модель';
          btn.setAttribute('aria-label', 'Удалить модель');
          btn.textContent = '🗑';
        } else {
          btn.textContent = b.label;
        }
        btn.addEventListener('click', () => act(b.action, m.id));
        return btn;
      }));
    }
  }
  const loading = tiers.find((m) => m.status === 'load');
  const okSize = tiers.filter((m) => m.status === 'ok').reduce((s, m) => s + m.size, 0);
  const parts = [];
  if (loading) parts.push(tf('Скачиваю «{0}» с Hugging Face.', tierText(TIERS[loading.id].name)), ' ');
  parts.push('Открытые модели ACE-Step, качаются прямо с Hugging Face');
  if (okSize > 0) parts.push(' · на диске ', fmtSize(okSize), '.');
  else parts.push('.');
  if (gpu && gpu.gpu) {
    const vram = Number.isFinite(gpu.vram) ? String(gpu.vram).replace('.', ',') : '?';
    parts.push(` Время — на вашей ${gpu.gpu} (${vram} ГБ); первый трек после запуска Corvel — на полминуты-минуту дольше: модель загружается в память.`);
  }
  setParts($('modGenSummary'), parts);
}

function draw() {
  if (!state) return;
  drawList();
  drawGen();
}

// ---- the state and the passes ----

function onState(s) {
  if (!s || !Array.isArray(s.mods)) return;
  state = s;
  track(s);
  if (s.mods.some((m) => m.status === 'err' && m.error === 'net')) {
    clearTimeout(retryTimer);
    retryTimer = setTimeout(() => install('retry'), NET_RETRY_MS);
  }
  draw();
}

// Usage events of the passes this page started: the 4 s start and the button report their start
// and their end, the retry only a success, the quiet check nothing.
function track(s) {
  if (!tracked) return;
  if (s.running) {
    if (!tracked.seen && (tracked.kind === 'auto' || tracked.kind === 'button')) twUsage('modules_install_start');
    tracked.seen = true;
    return;
  }
  if (!tracked.seen) return;
  const { kind } = tracked;
  tracked = null;
  const { list } = split(s);
  if (kind === 'quiet') return;
  if (allOk(list)) twUsage('modules_install_done');
  else if (kind !== 'retry') twUsage('modules_install_fail', failWord(firstError(list) || 'other'));
}

async function install(kind) {
  clearTimeout(retryTimer);
  retryTimer = null;
  tracked = { kind, seen: false };
  await call('modules_install', {}, false);
}

export async function refreshModules() {
  const s = await call('modules_state', {}, null);
  if (s) onState(s);
  return s;
}

// Whether the music page offers generation: its own answer, asked here as well so that this
// page need not wait for the music page's start.
async function possible() {
  return (await call('musicgen_available', {}, false)) === true;
}

// ---- the tiers' actions ----

async function act(action, id) {
  const { gen } = split(state);
  const name = tierText(TIERS[id].name);
  try {
    if (action === 'want') await invoke('modules_want', { id });
    else if (action === 'pause') await invoke('modules_pause', { id });
    else if (action === 'cancel') {
      const names = cancelNames(gen, id);
      const text = names.length
        ? tf('Недокачанное удалится с диска, вместе с ним отменится и «{0}».', names.map(tierText).join('», «'))
        : t('Недокачанное удалится с диска.');
      const yes = await twConfirm(text, { title: tf('Отменить скачивание «{0}»?', name), yes: t('Отменить скачивание'), no: t('Отмена') });
      if (!yes) return;
      await invoke('modules_cancel', { id });
    } else if (action === 'delete') {
      const { size, names } = deleteParts(gen, id);
      let text = tf('Освободится {0}.', t(fmtSize(size)));
      if (names.length) text += tf(' Без неё не работает «{0}» — удалится тоже.', names.map(tierText).join('», «'));
      text += t(' Скачать снова можно здесь же.');
      const yes = await twConfirm(text, { title: tf('Удалить модель «{0}»?', name), yes: t('Удалить'), no: t('Отмена') });
      if (!yes) return;
      const freed = await invoke('modules_delete', { id });
      toast('success', tf('Модель удалена — освободилось {0}', t(fmtSize(freed))));
      twUsage('musicgen_model_delete', id);
    }
  } catch (e) {
    toast('error', failText(e));
  } finally {
    await refreshModules();
  }
}

// ---- start ----

let started = false;
export function initModules() {
  if (started) return;
  started = true;
  listen('modules-progress', onState);
  // The lines this page makes in the interface's language follow its switch.
  new MutationObserver(draw).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
  $('modInstallBtn').addEventListener('click', () => install('button'));
  $('modDirBtn').addEventListener('click', () => state?.dir && openFolder(state.dir));
  $('modGenDirBtn').addEventListener('click', () => state?.gen_dir && openFolder(state.gen_dir));
  onSectionOpen('modules', async () => {
    refreshModules();
    if (gpu === undefined) {
      gpu = null;
      gpu = await call('gpu_info', {}, null);
      draw();
    }
  });
  possible().then((ok) => { genPossible = ok; draw(); });
  refreshModules();
  setTimeout(async () => {
    const s = state || (await refreshModules());
    if (s && !allOk(split(s).list)) install('auto');
    else {
      setTimeout(() => {
        if (state && allOk(split(state).list) && !passRunning(state)) install('quiet');
      }, QUIET_CHECK_MS - AUTO_START_MS);
    }
  }, AUTO_START_MS);
}

// For the updates: whether modules are being downloaded or installed.
window.twModules = {
  get running() { return state?.running === true; },
};

if (window.twReady) initModules();
else window.addEventListener('tw-ready', initModules, { once: true });
