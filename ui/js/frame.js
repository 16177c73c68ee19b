// The main page's frame: start sequence, window chrome, keys, and the events it listens to.
import { call, listen, onStaleRun, win } from './host.js';
import { h } from './dom.js';
import { changeLanguage, storedLanguage, twI18n } from './i18n.js';
import { toast } from './toast.js';
import { twUsage, watchActivity } from './usage.js';
import { twConfirm, initConfirm } from './confirm.js';
import { initSections, setAudioSection, switchView, openPanel, registerPanel, state as sections, onStoreFirstOpen, cutfoldOn, setCutfoldDev } from './sections.js';
import { initSidebar, applySidebar } from './sidebar.js';
import { initSettings, sfxsOpen, sfxsClose, isSettingsOpen, onSectionOpen } from './settings.js';
import { buildThemeSection, onThemeOpen } from './theme_section.js';
import { twUiZoom, initZoom, applyMinSize } from './zoom.js';
import { DockMode, dockHooks } from './dock.js';
import { twIntro, initIntro, showIntroOnce } from './intro.js';
import { shortcutNotices, replayNotices } from './notices.js';
import { onDrop, initPaste, dropTakers } from './drops.js';
import { dragSequence } from './drag.js';
import { initQuickService } from './quick_service.js';
import { initOpener } from './opener.js';

const ALPHA = 4; // see-through level of the window, 0 … 70 %

Object.assign(window, {
  twI18n, changeLanguage, twTheme: window.twTheme, twUsage, twConfirm, DockMode, twUiZoom, twIntro,
  toast, twToast: toast, twPanels: { register: registerPanel, open: openPanel }, twDropTakers: dropTakers,
  twDragSequence: dragSequence,
});

function authOverlay() {
  return document.getElementById('authOverlay');
}

function chrome() {
  document.getElementById('winMin').addEventListener('click', () => win.minimize());
  document.getElementById('winMax').addEventListener('click', () => win.toggleMaximize());
  document.getElementById('winClose').addEventListener('click', () => win.hide());

  // Keys the web view would act on by itself. Ctrl+F, kept from the view's own find, goes to the
  // search of what is shown, as it does in the settings panel (which takes it there itself); so
  // does "/" outside a field, unless the tab took it first.
  const isField = (el) => el && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));
  document.addEventListener('keydown', (e) => {
    const mod = e.ctrlKey || e.metaKey;
    if (e.key === 'F5' || (mod && ['KeyR', 'KeyS', 'KeyF'].includes(e.code)) || (e.altKey && e.key === 'ArrowLeft')) e.preventDefault();
    const slash = e.key === '/' && !mod && !e.altKey && !isField(e.target) && !e.defaultPrevented;
    if ((slash || (mod && e.code === 'KeyF')) && !isSettingsOpen() && ![...document.querySelectorAll('.overlay')].some((o) => !o.hidden)) {
      const field = [...document.querySelectorAll('#topbarSearchSlot input')].find((i) => i.offsetParent !== null && !i.disabled);
      if (slash && field) e.preventDefault();
      field?.focus();
      field?.select();
    }
  });
  document.addEventListener('contextmenu', (e) => { if (!isField(e.target)) e.preventDefault(); });
  document.addEventListener('focusin', (e) => {
    const el = e.target;
    if (!isField(el) || el.closest('#authOverlay')) return;
    el.setAttribute('autocomplete', 'off');
    el.setAttribute('autocorrect', 'off');
    el.setAttribute('spellcheck', 'false');
  });

  // The glow that follows the pointer.
  const root = document.documentElement.style;
  window.addEventListener('pointermove', (e) => {
    root.setProperty('--mouse-x', `${e.clientX}px`);
    root.setProperty('--mouse-y', `${e.clientY}px`);
    root.setProperty('--cursor-opacity', '1');
  }, { passive: true });
  document.documentElement.addEventListener('pointerleave', () => root.setProperty('--cursor-opacity', '0'));

  // The window's size is remembered 700 ms after the last resize.
  let resizeTimer = null;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => call('remember_window_size'), 700);
  });

  // Pressing the title bar's sections or search closes the settings panel.
  document.getElementById('titleBar').addEventListener('mousedown', (e) => {
    if (isSettingsOpen() && e.target.closest('#appSections, #topbarSearchSlot')) sfxsClose();
  });
}

function showAnim(p) {
  const x = Number.isFinite(p?.x) ? p.x : innerWidth / 2;
  const y = Number.isFinite(p?.y) ? p.y : innerHeight / 2;
  const root = document.documentElement.style;
  root.setProperty('--mouse-x', `${x}px`);
  root.setProperty('--mouse-y', `${y}px`);
  root.setProperty('--cursor-opacity', '1');
  window.focus();
  const cx = innerWidth / 2; const cy = innerHeight / 2;
  const at = document.elementFromPoint(cx, cy) || document.body;
  for (const type of ['pointermove', 'pointerdown', 'pointerup']) {
    at.dispatchEvent(new PointerEvent(type, { clientX: cx, clientY: cy, bubbles: true }));
  }
  setTimeout(() => window.focus(), 50);
  replayNotices();
}

function wireEvents() {
  listen('show-anim', showAnim);
  listen('hotkey-failed', shortcutNotices);
  listen('tray-settings', () => {
    const a = authOverlay();
    if (!a || a.hidden) sfxsOpen('general');
  });
  listen('tw-drop', onDrop);
  initOpener();
}

async function initApp() {
  try {
    const account = window.twAccount;
    const signedIn = account && typeof account.restore === 'function' ? await account.restore() : false;
    if (signedIn) {
      document.body.classList.remove('tw-guest');
      setAudioSection('sfx');
      call('show_at_mouse');
      twIntro.check();
      setTimeout(() => window.twNews?.check?.(), 1000);
      setTimeout(() => window.twCloudSync?.(), 5000);
      return;
    }
  } catch (e) {
    console.error('Критическая ошибка initApp:', e);
  }
  document.body.classList.add('tw-guest');
  const a = authOverlay();
  if (a) a.hidden = true;
  setAudioSection('sfx');
  call('show_at_mouse', { center: true });
  twIntro.check();
  setTimeout(() => window.twNews?.check?.(), 1000);
}

// While the module loads.
twUiZoom.init().then(applyMinSize);
DockMode.init();
dockHooks.showSection = (tab) => (tab === 'sfx' || tab === 'music' ? setAudioSection(tab) : switchView(tab));
dockHooks.settingsOpen = isSettingsOpen;
dockHooks.openSettings = () => sfxsOpen('general');
buildThemeSection();
document.documentElement.style.setProperty('--app-alpha', (1 - ALPHA / 100).toFixed(3));
if (ALPHA > 0) call('set_window_transparent', { transparent: true });

// The Presets section is off in this release. The interface flag "presets_dev", which only the
// demo run sets, shows it again, with the editor's Templates folder that belongs to it.
async function presetsSwitch() {
  if ((await call('get_ui_flag', { key: 'presets_dev' }, false)) !== true) return;
  document.querySelectorAll('.app-sec[data-tab="presets"], #templatesRow').forEach((el) => el.classList.remove('tw-off'));
}

// The demo's interface flag "cutfold_demo" turns the Cutfold section's development switch on for
// this run, in any window (the GTK window has no way to set the page's local setting).
async function cutfoldSwitch(dev) {
  if (!dev && (await call('get_ui_flag', { key: 'cutfold_demo' }, false)) === true) setCutfoldDev(true);
  return call('set_ui_flag', { key: 'cutfold_dev', value: cutfoldOn() });
}

// A page left open while the program was started again holds the token of the earlier run, which
// the new one refuses: over everything it says so and how to go on.
function stalePage() {
  if (document.getElementById('twStale')) return;
  document.body.append(h('div.tw-ended', { id: 'twStale', role: 'alert' },
    h('div.tw-ended-card', {},
      h('h2', {}, 'Corvel запущена заново'),
      h('p', {}, 'Эта страница осталась от прошлого запуска и больше не работает. Откройте её из Corvel заново — по адресу, который программа показала при запуске.'))));
}

function start() {
  onStaleRun(stalePage);
  const dev = initSections({ beforeClick: () => { if (isSettingsOpen()) sfxsClose(); } });
  presetsSwitch();
  const flagsSet = cutfoldSwitch(dev);
  initSidebar();
  initConfirm();
  initSettings({ openIntroHelp: () => twIntro.help(), flagsSet });
  onSectionOpen('theme', onThemeOpen);
  initZoom();
  initIntro();
  onStoreFirstOpen(() => showIntroOnce('store'));
  initPaste();
  watchActivity();
  chrome();
  wireEvents();
  initQuickService();
  changeLanguage(storedLanguage());
  applySidebar('sp');
  document.body.classList.remove('tw-booting');

  call('hotkey_failures', {}, []).then((list) => setTimeout(() => shortcutNotices(list), 1500));
  initApp();
  window.twReady = true;
  window.dispatchEvent(new CustomEvent('tw-ready'));
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();

export { sections };
