// Sections of the title bar and the views they show.
import { applySidebar } from './sidebar.js';
import { recordScreen } from './usage.js';

export const state = { view: 'sfx', audioSection: 'sfx', panel: null };

const PANEL_TABS = ['footage', 'linkdl', 'subs', 'fonts', 'emoji', 'plugins'];
const VIEWS = ['presets', 'sfx', 'store'];
const TITLES = { sfx: 'Звуки', music: 'Музыка' };

// A section whose own part is not on the page yet still shows its own title over the sound view
// and its own search text in the title bar (a field that cannot be typed into, since nothing
// would search); sections without a search of their own show none.
const PANEL_HEADS = {
  footage: { title: 'Footage', search: 'Поиск по футажам' },
  linkdl: { title: 'Скачать', search: 'Поиск по загрузкам' },
  subs: { title: 'Cutfold', search: null },
  fonts: { title: 'Шрифты', search: 'Хоррор, как у Netflix, рукописный, Montserrat…' },
  emoji: { title: 'Эмодзи', search: 'Огонь, сердце, смех, fire…' },
  plugins: { title: 'Плагины', search: null },
};

// Section panels put themselves here: name → {open(slot), close()}. A tab without one shows the
// frame's own empty state.
const panels = new Map();
export function registerPanel(name, panel) {
  panels.set(name, panel);
  paintBadges();
}

// A "New" badge shows only on a section that is there to open and was not opened yet.
function paintBadges() {
  document.querySelectorAll('#appSections [data-badge]').forEach((b) => { b.hidden = !panels.has(b.dataset.badge); });
}

let onFirstStore = null;
export function onStoreFirstOpen(fn) { onFirstStore = fn; }

function buttons() {
  return [...document.querySelectorAll('#appSections .app-sec')];
}

function markActive(tab) {
  buttons().forEach((b) => b.classList.toggle('active', b.dataset.tab === tab));
}

// Whether the frame hid the sound search for the open panel.
let soundSearchHidden = false;

function closePanel() {
  if (!state.panel) return;
  const name = state.panel;
  state.panel = null;
  document.body.classList.remove(`panel-${name}`);
  document.body.classList.remove('tw-panel');
  const p = panels.get(name);
  if (p) p.close?.();
  if (soundSearchHidden) {
    soundSearchHidden = false;
    document.getElementById('sfxSearch').hidden = false;
  }
  const slot = document.getElementById('sectionPanelSlot');
  slot.replaceChildren();
  slot.hidden = true;
  document.getElementById('sfxContent').hidden = false;
  // The sound view takes its own title back, whichever panel had it.
  document.getElementById('sfxViewTitle').textContent = TITLES[state.audioSection];
  if (document.body.classList.contains('panel-empty')) {
    document.querySelector('[data-panel-search]')?.remove();
    document.getElementById('sfxSearch').hidden = false;
    document.body.classList.remove('panel-empty');
  }
}

// The frame's stand-in for a section panel: the section's title, its search text, an empty state.
function showEmptyPanel(name, slot) {
  const head = PANEL_HEADS[name] || { title: name, search: null };
  document.getElementById('sfxViewTitle').textContent = head.title;
  // The sound search stays in its slot, hidden, beside the section's own.
  const sound = document.getElementById('sfxSearch');
  sound.hidden = true;
  if (head.search) {
    const field = document.createElement('input');
    field.className = 'search-field';
    field.type = 'search';
    field.disabled = true;
    field.dataset.panelSearch = name;
    field.placeholder = head.search;
    sound.after(field);
  }
  document.body.classList.add('panel-empty'); // hides the sound library's side heading
  slot.replaceChildren(emptyPanel());
}

let storeSeen = false;
export function switchView(view) {
  if (!VIEWS.includes(view)) return;
  closePanel();
  state.view = view;
  markActive(view === 'sfx' ? state.audioSection : view);
  for (const v of VIEWS) document.getElementById(`view-${v}`).hidden = v !== view;
  document.body.dataset.view = view;
  // The sound search sits in the title bar while the sound view shows, with what shows inside
  // its field (the search's busy ring, the AI pick).
  const search = document.getElementById('sfxSearch');
  const slot = document.getElementById('topbarSearchSlot');
  const companions = [...document.querySelectorAll('.search-companion')];
  if (view === 'sfx') slot.replaceChildren(search, ...companions);
  else document.querySelector('#view-sfx .view-head').append(search, ...companions);
  if (view !== 'presets' && typeof window.dvParamHide === 'function') window.dvParamHide();
  applySidebar(view === 'sfx' ? 'sp' : 'base');
  recordScreen(view === 'sfx' ? state.audioSection : view);
  if (view === 'store' && !storeSeen) { storeSeen = true; onFirstStore?.(); }
}

export function setAudioSection(sec) {
  const next = sec === 'music' ? 'music' : 'sfx';
  const changed = next !== state.audioSection;
  state.audioSection = next;
  window.audioSection = next;
  if (changed) window.dispatchEvent(new CustomEvent('tw-audio-section', { detail: next }));
  document.getElementById('sfxViewTitle').textContent = TITLES[next];
  switchView('sfx');
}

function emptyPanel() {
  const box = document.createElement('div');
  box.className = 'tw-empty tw-empty-panel';
  const icon = document.createElement('div');
  icon.className = 'tw-empty-icon';
  icon.textContent = '◌';
  const line = document.createElement('div');
  line.textContent = 'Этот раздел пока недоступен';
  box.append(icon, line);
  return box;
}

export function openPanel(name) {
  closePanel();
  if (state.view !== 'sfx') switchView('sfx');
  state.panel = name;
  markActive(name);
  document.body.classList.add(`panel-${name}`);
  const badge = document.querySelector(`[data-badge="${name}"]`);
  if (badge) {
    badge.remove();
    try { localStorage.setItem(`tw_seen_${name}`, '1'); } catch { /* storage off */ }
  }
  const slot = document.getElementById('sectionPanelSlot');
  slot.hidden = false;
  document.getElementById('sfxContent').hidden = true;
  const p = panels.get(name);
  // The panel's own side list takes the sidebar: the sound library's heading is not its.
  document.body.classList.add('tw-panel');
  if (p) p.open(slot);
  else showEmptyPanel(name, slot);
  // A panel without a search of its own shows none: the sound search would filter the hidden
  // sound list.
  const sound = document.getElementById('sfxSearch');
  if (p && !sound.hidden) {
    sound.hidden = true;
    soundSearchHidden = true;
  }
  recordScreen(name);
}

// The development switch of the Cutfold section: the page's local setting "tw_dev_cutfold", read
// at load; the demo's interface flag turns it on for one run (setCutfoldDev).
let cutfoldDev = false;
export const cutfoldOn = () => cutfoldDev;
export function setCutfoldDev(on) {
  cutfoldDev = !!on;
  document.querySelector('.app-sec[data-tab="subs"]')?.classList.toggle('tw-off', !cutfoldDev);
}

export function initSections({ beforeClick } = {}) {
  window.switchView = switchView;
  window.setAudioSection = setAudioSection;
  window.audioSection = state.audioSection;
  // Sections already opened once lose their "New" badge.
  document.querySelectorAll('[data-badge]').forEach((b) => {
    try { if (localStorage.getItem(`tw_seen_${b.dataset.badge}`) === '1') b.remove(); } catch { /* storage off */ }
  });
  paintBadges();
  let dev = false;
  try { dev = localStorage.getItem('tw_dev_cutfold') === '1'; } catch { /* storage off */ }
  setCutfoldDev(dev);
  document.getElementById('appSections').addEventListener('click', (e) => {
    const b = e.target.closest('.app-sec');
    if (!b) return;
    beforeClick?.();
    const tab = b.dataset.tab;
    if (PANEL_TABS.includes(tab)) {
      if (state.panel !== tab) openPanel(tab);
      return;
    }
    if (b.classList.contains('active') && !state.panel) return;
    if (tab === 'sfx' || tab === 'music') setAudioSection(tab);
    else switchView(tab);
  });
  document.getElementById('topbarSearchSlot').addEventListener('mousedown', () => beforeClick?.());
  return dev;
}
