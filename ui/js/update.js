// Updates of the program: the controller `twUpd` behind Settings → Updates and the update card
// of the side column. It checks the vendor's manifest (on request, 20 s after the start and
// every 6 hours), fetches a newer installer ahead of time, installs on request and, when the
// program has been out of the user's sight for 15 minutes with nothing busy, quietly.
import { appVersion, appWindow, endConnection, invoke, listen, windowByLabel } from './host.js';
import { toast } from './toast.js';
import { h } from './dom.js';
import { twUsage } from './usage.js';
import { onSectionOpen } from './settings.js';
import { current, tf } from './i18n.js';
import {
  EVERY, IDLE, START_CHECK, CHECK_TICK, IDLE_TICK, IDLE_TICK_TEST, STORE_KEY,
  loadStored, pctOf, statusText, cardSub, cardShown, barWidth, quietDue, installFailText,
} from './update_core.js';

const $ = (id) => document.getElementById(id);

const S = {
  auto: true,
  last: 0,
  EVERY,
  IDLE,
  ver: '',
  state: 'idle',
  info: null,
  pct: -1,
  hidden: '',
  lastAct: Date.now(),
  ready: '',
  failAt: 0,
  quiet: false,
};

function load() {
  let text = null;
  try { text = localStorage.getItem(STORE_KEY); } catch { /* storage off */ }
  Object.assign(S, loadStored(text));
}

function save() {
  try { localStorage.setItem(STORE_KEY, JSON.stringify({ auto: S.auto, last: S.last })); } catch { /* storage off */ }
}

// ---- painting ----

function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

function paintBar(el) {
  if (!el) return;
  el.hidden = S.state !== 'installing';
  const w = barWidth(S.pct);
  el.classList.toggle('upd-bar-wait', w == null);
  el.firstElementChild.style.width = w ?? '';
}

function paint() {
  const now = Date.now();
  const installing = S.state === 'installing';
  const offered = S.state === 'available' || installing;
  setText($('updVerNum'), S.ver);
  setText($('updStatus'), statusText(S, now, tf, current()));
  const check = $('updCheckBtn');
  check.disabled = S.state === 'checking' || installing;
  setText(check, S.state === 'checking' ? tf('Проверяю…') : tf('Проверить обновления'));
  $('updNew').hidden = !offered;
  if (S.info) {
    setText($('updNewTitle'), tf('Версия {0}', S.info.version));
    const notes = String(S.info.body ?? '').trim();
    setText($('updNotes'), notes || tf('Исправления и улучшения'));
  }
  const go = $('updInstallBtn');
  go.disabled = installing;
  setText(go, installing ? tf('Обновляю…') : tf('Обновить и перезапустить'));
  paintBar($('updBar'));
  paintBar($('twUpdCardBar'));
  $('updAutoCheck').checked = S.auto;
  $('twUpdCard').hidden = !cardShown(S);
  setText($('twUpdCardSub'), cardSub(S, tf));
  $('twUpdGo').disabled = installing;
}

// ---- checking ----

async function check(manual = false) {
  if (S.state === 'checking' || S.state === 'installing') return;
  S.state = 'checking';
  paint();
  try {
    const info = await invoke('upd_check');
    S.info = info || null;
    S.last = Date.now();
    save();
    S.state = S.info ? 'available' : 'latest';
    if (S.info && S.auto && S.ready !== S.info.version) prefetch();
  } catch (e) {
    console.warn('upd_check error', e);
    S.state = 'error';
  }
  paint();
  if (manual && S.state === 'latest') toast('success', 'У вас последняя версия');
}

function prefetch() {
  invoke('upd_prefetch')
    .then((v) => { S.ready = v || ''; })
    .catch((e) => console.warn('upd_prefetch error', e));
}

// ---- installing ----

async function install() {
  if (S.state !== 'available') return;
  S.state = 'installing';
  S.pct = -1;
  paint();
  try {
    // The program ends once its installer runs; the state stays until then.
    await invoke('upd_install');
    ended();
  } catch (e) {
    console.warn('upd_install error', e);
    S.state = 'available';
    paint();
    toast('error', installFailText(e));
  }
}

async function installQuietly() {
  S.state = 'installing';
  S.quiet = true;
  paint();
  twUsage('upd_auto', S.info.version);
  try {
    await invoke('upd_install', { quiet: true });
    ended();
  } catch (e) {
    console.warn('upd_install error', e);
    S.failAt = Date.now();
    S.state = 'available';
    S.quiet = false;
    paint();
  }
}

// The program is ending for its installer: a page that outlives it (in a browser) says so and
// offers nothing more, since nothing on it can work without the program.
function ended() {
  endConnection();
  if (document.getElementById('twEnded')) return;
  document.body.append(h('div.tw-ended', { id: 'twEnded', role: 'alert' },
    h('div.tw-ended-card', {},
      h('h2', {}, 'Corvel закрылась, чтобы установить обновление'),
      h('p', {}, 'Эту страницу можно закрыть.'))));
}

// ---- the idle test ----

// Work of other tabs that a quiet installation must not cut short. The music generator's and the
// modules' states must be readable; a tab without its busy test has nothing running.
function busy() {
  try {
    const music = window.twMusicgen;
    const modules = window.twModules;
    if (!music || !modules) return true;
    if (music.running || music.busy || modules.running) return true;
    for (const name of ['twLinkDlBusy', 'twFontsBusy', 'twFootageBusy', 'twEmojiBusy']) {
      const f = window[name];
      if (typeof f === 'function' && f()) return true;
    }
  } catch {
    return true;
  }
  return false;
}

async function inSight() {
  const main = appWindow();
  const [visible, minimized, quick] = await Promise.all([
    main.isVisible(), main.isMinimized(), windowByLabel('quick').isVisible(),
  ]);
  return (visible && !minimized) || quick === true;
}

async function idleTest() {
  try {
    if (await inSight()) S.lastAct = Date.now();
  } catch {
    S.lastAct = Date.now();
    return;
  }
  if (quietDue(S, Date.now(), busy())) await installQuietly();
}

// ---- start ----

let started = false;
function start() {
  if (started) return;
  started = true;
  load();
  appVersion().then((v) => { S.ver = String(v || ''); paint(); });
  listen('upd-progress', (p) => { S.pct = pctOf(p); paint(); });
  invoke('upd_last_error')
    .then((text) => { if (text) toast('error', tf('Обновление не установилось: {0}', text)); })
    .catch(() => {});

  $('updCheckBtn').addEventListener('click', () => check(true));
  $('updInstallBtn').addEventListener('click', install);
  $('twUpdGo').addEventListener('click', install);
  $('updAutoCheck').addEventListener('change', (e) => {
    S.auto = e.target.checked;
    save();
    if (e.isTrusted) twUsage('setting_change', 'auto_update');
    paint();
  });
  // The offered version's notes are in the settings' section, above every version's list.
  $('twUpdMore').addEventListener('click', () => window.sfxsOpen?.('updates'));
  $('twUpdHide').addEventListener('click', () => { S.hidden = S.info?.version ?? ''; paint(); });

  setTimeout(() => { if (S.auto) check(); }, START_CHECK);
  setInterval(() => { if (S.auto && Date.now() - S.last > S.EVERY) check(); }, CHECK_TICK);
  invoke('upd_test_idle').then((n) => {
    if (typeof n === 'number' && n !== 0) {
      S.IDLE = n * 1000;
      setInterval(idleTest, IDLE_TICK_TEST);
    }
  }).catch(() => {});
  setInterval(idleTest, IDLE_TICK);
  listen('quick-query', () => { S.lastAct = Date.now(); });

  // The texts this part makes follow the interface's language.
  new MutationObserver(paint).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
  onSectionOpen('updates', paint);
  paint();
}

export const twUpd = {
  get state() { return S.state; },
  get info() { return S.info; },
  get ready() { return S.ready; },
  get pct() { return S.pct; },
  get auto() { return S.auto; },
  get last() { return S.last; },
  get lastAct() { return S.lastAct; },
  get failAt() { return S.failAt; },
  get quiet() { return S.quiet; },
  check: () => check(true),
  install,
  ended,
};
window.twUpd = twUpd;

if (window.twReady) start();
else window.addEventListener('tw-ready', start, { once: true });
