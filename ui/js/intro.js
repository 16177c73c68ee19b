// The intro slides, the section intro cards and the first-step hint.
import { call, invoke } from './host.js';
import { t } from './i18n.js';
import { twUsage } from './usage.js';
import { state as sections } from './sections.js';
import { isSettingsOpen } from './settings.js';

const overlay = () => document.getElementById('onboardingOverlay');
const reduced = () => matchMedia('(prefers-reduced-motion: reduce)').matches;
const authUp = () => { const a = document.getElementById('authOverlay'); return !!a && !a.hidden; };

// Hooks of the sound library: its find-on-computer and add-source dialogs, its item count.
// `canFind` is false until the sound library is on the page: nothing then offers to find or add
// sound folders.
export const introHooks = {
  openFind: () => window.twSfxFind?.(),
  addSource: () => window.twSfxAddSource?.(),
  canFind: () => typeof window.twSfxFind === 'function',
  libraryCount: () => (typeof window.twSfxCount === 'function' ? window.twSfxCount() : 0),
};

// The user's sound folders: a list, or null when the library cannot tell (its command failed).
async function soundFolders() {
  const paths = await call('get_sfx_paths', {}, null);
  return Array.isArray(paths) ? paths : null;
}

// Decorative waveform heights from a fixed sequence, so every start draws the same bars.
export function introBars(index, count) {
  let n = 7 + 131 * index;
  const out = [];
  for (let i = 0; i < count; i++) {
    n = (n * 9301 + 49297) % 233280;
    out.push(n / 233280);
  }
  return out;
}

function drawWaves() {
  document.querySelectorAll('[data-waves]').forEach((box, i) => {
    if (box.childElementCount) return;
    for (const v of introBars(i, 48)) {
      const b = document.createElement('i');
      b.style.height = `${Math.round(12 + v * 60)}%`;
      box.append(b);
    }
  });
}

let slide = 1;
let asHelp = false;
let hasSources = true;
let timers = [];
const later = (fn, ms) => timers.push(setTimeout(fn, ms));
const clearTimers = () => { timers.forEach(clearTimeout); timers = []; };

function animateSlide(n) {
  clearTimers();
  if (n === 1) {
    const el = document.getElementById('introCount');
    if (reduced()) { el.textContent = '1248'; return; }
    el.textContent = '0';
    later(() => {
      const t0 = performance.now();
      const step = (now) => {
        const k = Math.min(1, (now - t0) / 900);
        el.textContent = String(Math.round(1248 * (1 - (1 - k) ** 3)));
        if (k < 1 && overlay().hidden === false && slide === 1) requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    }, 380);
  } else if (n === 2) {
    const q = document.getElementById('introQuery');
    const res = document.getElementById('introResult');
    const text = t('удар по стеклу');
    res.classList.remove('found');
    q.setAttribute('data-no-i18n', '');
    if (reduced()) { q.textContent = text; res.classList.add('found'); return; }
    q.textContent = '';
    let at = 420;
    [...text].forEach((ch, i) => {
      later(() => { q.textContent = text.slice(0, i + 1); }, at);
      at += 70 + (ch === ' ' ? 40 : 0);
    });
    later(() => res.classList.add('found'), at + 260);
  }
}

function paintButtons() {
  const back = document.getElementById('introBack');
  const next = document.getElementById('introNext');
  const alt = document.getElementById('introAlt');
  back.textContent = slide === 1 ? (asHelp ? 'Закрыть' : 'Пропустить') : 'Назад';
  const last = slide === 3;
  next.textContent = !last ? 'Далее' : (asHelp ? 'Готово' : (hasSources ? 'Начать' : 'Найти на компьютере'));
  alt.hidden = !(last && !asHelp && !hasSources);
  document.querySelectorAll('#introDots [data-dot]').forEach((d) => d.classList.toggle('active', Number(d.dataset.dot) === slide));
}

function go(n) {
  slide = Math.max(1, Math.min(3, n));
  document.querySelectorAll('.intro-slide').forEach((s) => { s.hidden = Number(s.dataset.slide) !== slide; });
  if (slide > 1) twUsage('intro_step', String(slide));
  paintButtons();
  animateSlide(slide);
}

async function show(help) {
  asHelp = help;
  const paths = await soundFolders();
  // Without a library to search, the last slide offers no search.
  hasSources = !introHooks.canFind() || paths === null || paths.length > 0;
  document.getElementById('introKeyMain').textContent = (await call('get_current_shortcut', {}, null)) || 'Alt+Q';
  document.getElementById('introKeyQuick').textContent = (await call('get_quick_shortcut', {}, null)) || 'Alt+W';
  document.getElementById('introAutostartLine').hidden = (await call('get_autostart', {}, false)) !== true;
  drawWaves();
  twUsage('intro_shown', help ? 'help' : 'first');
  overlay().hidden = false;
  overlay().classList.remove('fading');
  slide = 1;
  go(1);
}

function close(then) {
  twUsage(slide === 3 ? 'intro_done' : 'intro_skip', String(slide));
  clearTimers();
  if (!asHelp) {
    call('set_ui_flag', { key: 'intro_v2_seen', value: true });
    showFirstStepHint();
  }
  overlay().classList.add('fading');
  setTimeout(() => { overlay().hidden = true; overlay().classList.remove('fading'); then?.(); }, 200);
}

export const twIntro = {
  show: () => show(false),
  help: () => show(true),
  close: () => close(),
  get open() { return !overlay().hidden; },
  async check() {
    let seen = true;
    try { seen = (await invoke('get_ui_flag', { key: 'intro_v2_seen' })) === true; } catch { seen = true; }
    if (seen) setTimeout(showFirstStepHint, 900);
    else setTimeout(() => { if (!authUp()) show(false); }, 650);
  },
};

export function initIntro() {
  window.twIntro = twIntro;
  window.showIntroOnce = showIntroOnce;
  document.getElementById('introBack').addEventListener('click', () => {
    if (slide === 1 || (slide === 3 && !asHelp)) close(); else go(slide - 1);
  });
  document.getElementById('introNext').addEventListener('click', () => {
    if (slide < 3) return go(slide + 1);
    if (!asHelp && !hasSources) close(introHooks.openFind);
    else close();
  });
  document.getElementById('introAlt').addEventListener('click', () => close(introHooks.addSource));
  document.querySelectorAll('#introDots [data-dot]').forEach((d) => d.addEventListener('click', () => go(Number(d.dataset.dot))));
  document.addEventListener('keydown', (e) => {
    if (overlay().hidden) return;
    if (e.key === 'Escape') close();
    else if (e.key === 'ArrowRight') go(slide + 1);
    else if (e.key === 'ArrowLeft') go(slide - 1);
  });
  initCards();
  document.getElementById('firstStepHint').addEventListener('click', (e) => {
    if (e.target.id === 'firstStepClose') { hideHint(); return; }
    hideHint();
    introHooks.openFind();
  });
}

// ---- section intro cards ----

const CARDS = {
  music: { title: 'Музыка для роликов', line: '' },
  presets: { title: 'Presets — эффекты для DaVinci', line: '' },
  store: { title: 'Магазин плагинов', line: '' },
};
// Sections fill their cards' lines and feature rows here: name → {line, rows: [[title, text]]}.
export const cardContent = {};
let cardSection = null;

export async function showIntroOnce(section, force = false) {
  if (!force && (await call('get_ui_flag', { key: `intro_seen_${section}` }, false)) === true) return;
  const c = { ...(CARDS[section] || { title: section, line: '' }), ...(cardContent[section] || {}) };
  document.getElementById('introModalTitle').textContent = c.title;
  document.getElementById('introModalLine').textContent = c.line || '';
  const rows = document.getElementById('introModalRows');
  rows.replaceChildren(...(c.rows || []).slice(0, 2).map(([title, text]) => {
    const r = document.createElement('div');
    r.className = 'intro-row';
    const b = document.createElement('b');
    b.textContent = title;
    const s = document.createElement('span');
    s.textContent = text;
    r.append(b, s);
    return r;
  }));
  cardSection = section;
  document.getElementById('introModal').hidden = false;
  twUsage('section_intro_shown', section);
}

function closeCard() {
  const m = document.getElementById('introModal');
  if (m.hidden) return;
  m.hidden = true;
  if (cardSection) call('set_ui_flag', { key: `intro_seen_${cardSection}`, value: true });
  cardSection = null;
}

function initCards() {
  const m = document.getElementById('introModal');
  document.getElementById('introModalBtn').addEventListener('click', closeCard);
  m.addEventListener('mousedown', (e) => { if (e.target === m) closeCard(); });
  document.addEventListener('keydown', (e) => {
    if (!m.hidden && (e.key === 'Escape' || e.key === 'Enter')) { e.preventDefault(); closeCard(); }
  });
}

// ---- first-step hint ----

let hintTimer = null;
function hideHint() {
  clearInterval(hintTimer);
  hintTimer = null;
  document.getElementById('firstStepHint').hidden = true;
}

export async function showFirstStepHint() {
  if (authUp() || sections.audioSection !== 'sfx' || !introHooks.canFind()) return;
  const paths = await soundFolders();
  if (paths === null || paths.length || introHooks.libraryCount() > 0) return;
  const hint = document.getElementById('firstStepHint');
  const place = () => {
    const target = document.querySelector('[data-sfx-find]') || document.getElementById('mainSidebar');
    // The tip points at the sound-effects list: it shows only while that list does.
    const away = sections.view !== 'sfx' || sections.audioSection !== 'sfx' || !!sections.panel;
    const blocked = away || isSettingsOpen() || !document.getElementById('twConfirmModal').hidden || !overlay().hidden
      || !!document.getElementById('twFindModal');
    hint.hidden = blocked;
    const r = target.getBoundingClientRect();
    hint.style.left = `${Math.round(r.left + 16)}px`;
    hint.style.top = `${Math.round(r.top + 56)}px`;
  };
  place();
  clearInterval(hintTimer);
  hintTimer = setInterval(place, 250);
}
