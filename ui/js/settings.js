// The settings panel: open and close, its sections, its search, and the settings of the frame.
import { call, invoke, openDialog } from './host.js';
import { toast, openFeedback } from './toast.js';
import { twUsage, recordScreen } from './usage.js';
import { setAudioSection, state as sections } from './sections.js';
import { changeLanguage, t } from './i18n.js';
import { DockMode } from './dock.js';
import { isOpen as confirmOpen } from './confirm.js';
import { mountAutoconnect } from './editor_bar.js';
import { saveSetting } from './setting_save.js';

const modal = () => document.getElementById('sfxSettingsModal');
let lastSection = 'general';
let lastAudio = null;
let closing = null;
const openers = new Map(); // section → refresh on opening

export function onSectionOpen(sec, fn) { openers.set(sec, fn); }

export function isSettingsOpen() {
  return !modal().hidden;
}

function navButtons() {
  return [...document.querySelectorAll('.tws-nav-btn')];
}

export function showSection(sec, audio = null) {
  const secs = [...document.querySelectorAll('.tws-sec')];
  if (!secs.some((s) => s.dataset.sec === sec)) sec = 'general';
  lastSection = sec;
  if (audio) { lastAudio = audio; if (audio !== sections.audioSection) setAudioSection(audio); }
  const aud = document.querySelector(`.tws-sec[data-sec="${sec}"]`) && ['sources', 'folders', 'tags'].includes(sec)
    ? (audio || lastAudio || sections.audioSection) : null;
  navButtons().forEach((b) => b.classList.toggle('active', b.dataset.sec === sec && (b.dataset.audio || null) === aud));
  secs.forEach((s) => { s.hidden = s.dataset.sec !== sec; });
  document.getElementById('twsBody').scrollTop = 0;
  recordScreen(`settings_${sec}`);
  openers.get(sec)?.();
  markHits();
}

export function sfxsOpen(sec) {
  const m = modal();
  clearTimeout(closing);
  closing = null;
  m.hidden = false;
  m.classList.remove('closing');
  document.body.classList.add('tws-open');
  twsSyncSettings();
  const s = document.getElementById('twsSearch');
  s.value = '';
  runSearch();
  showSection(sec || lastSection);
}

export function sfxsClose() {
  const m = modal();
  if (m.hidden || closing) return;
  document.body.classList.remove('tws-open');
  recordScreen(sections.panel || (sections.view === 'sfx' ? sections.audioSection : sections.view));
  m.classList.add('closing');
  closing = setTimeout(() => {
    closing = null;
    m.classList.remove('closing');
    m.hidden = true;
    DockMode.afterSettingsClose();
  }, 180);
}

// ---- search ----

function query() {
  return document.getElementById('twsSearch').value.trim().toLowerCase();
}

function secText(sec) {
  const el = document.querySelector(`.tws-sec[data-sec="${sec}"]`);
  return el ? el.textContent.toLowerCase() : '';
}

export function runSearch() {
  const q = query();
  let any = false;
  navButtons().forEach((b) => {
    const hay = `${b.textContent} ${b.dataset.k || ''}`.toLowerCase();
    const show = !q || hay.includes(q) || secText(b.dataset.sec).includes(q);
    b.hidden = !show;
    any ||= show;
  });
  document.querySelectorAll('.tws-group').forEach((g) => {
    g.hidden = ![...g.querySelectorAll('.tws-nav-btn')].some((b) => !b.hidden);
  });
  document.getElementById('twsNothing').hidden = any;
  markHits();
}

function markHits() {
  const q = query();
  document.querySelectorAll('.tws-hit').forEach((r) => r.classList.remove('tws-hit'));
  if (!q) return;
  const sec = document.querySelector(`.tws-sec[data-sec="${lastSection}"]`);
  if (!sec) return;
  const hits = [...sec.querySelectorAll('.tws-row')].filter((r) => r.textContent.toLowerCase().includes(q));
  hits.forEach((r) => r.classList.add('tws-hit'));
  hits[0]?.scrollIntoView?.({ block: 'nearest' });
}

// ---- values from the native side ----

export async function twsSyncSettings() {
  const box = (id, v) => { const el = document.getElementById(id); if (el && typeof v === 'boolean') el.checked = v; };
  const tries = [
    async () => box('autostartCheck', await invoke('get_autostart')),
    async () => box('centerOnScreenCheck', await invoke('get_center_on_screen')),
    async () => {
      const on = await invoke('get_dock_mode');
      box('dockModeCheck', on);
      document.getElementById('dockModeRow').hidden = !on;
    },
    async () => { document.getElementById('dockEdgeSelect').value = (await invoke('get_dock_edge')) === 'bottom' ? 'bottom' : 'left'; },
    async () => box('dockAutohideCheck', await invoke('get_dock_autohide')),
    async () => box('telemetryCheck', await invoke('get_telemetry_enabled')),
    async () => {
      const field = document.getElementById('templatesPathField');
      field.value = (await invoke('get_resolve_templates_path_config')) || '';
      field.title = field.value;
    },
  ];
  await Promise.all(tries.map((f) => f().catch((e) => console.warn('settings sync error', e))));
}

// ---- shortcuts ----

const CODE_KEYS = { Space: 'Space', Backquote: '`', Minus: '-', Equal: '=', Comma: ',', Period: '.', Slash: '/' };

// "Ctrl+Alt+K" from a key press, or null while only modifiers are held.
export function comboOf(e) {
  let key = null;
  if (/^Key[A-Z]$/.test(e.code)) key = e.code.slice(3);
  else if (/^Digit\d$/.test(e.code)) key = e.code.slice(5);
  else if (/^F\d{1,2}$/.test(e.code)) key = e.code;
  else if (CODE_KEYS[e.code]) key = CODE_KEYS[e.code];
  if (!key) return null;
  const mods = [];
  if (e.ctrlKey) mods.push('Ctrl');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  if (e.metaKey) mods.push('Win');
  if (!mods.length && !/^F\d/.test(key)) return null;
  return [...mods, key].join('+');
}

function wireShortcut(id, getter, setter) {
  const input = document.getElementById(id);
  call(getter, {}, '').then((v) => { input.value = v || ''; });
  input.addEventListener('keydown', async (e) => {
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape') { input.blur(); return; }
    const combo = comboOf(e);
    if (!combo) return;
    const before = input.value;
    input.value = combo;
    try {
      await invoke(setter, { shortcutStr: combo });
    } catch (err) {
      input.value = before;
      toast('error', String(err));
    }
    input.blur();
  });
}

// ---- the editor's Templates folder ----

// Failures of these calls show nothing: the field keeps what it showed.
function wireTemplates() {
  const field = document.getElementById('templatesPathField');
  const show = (p) => { field.value = p || ''; field.title = field.value; };
  document.getElementById('templatesChangeBtn').addEventListener('click', async () => {
    let chosen;
    try {
      chosen = await openDialog({ directory: true, multiple: false, title: t('Выберите папку Templates DaVinci Resolve') });
    } catch { return; }
    if (Array.isArray(chosen)) [chosen] = chosen;
    if (!chosen) return;
    try { await invoke('set_resolve_templates_path', { path: chosen }); } catch { return; }
    show(chosen);
    toast('success', 'Путь обновлён — нажмите «Обновить» для переустановки эффектов');
  });
  document.getElementById('templatesResetBtn').addEventListener('click', async () => {
    try {
      await invoke('set_resolve_templates_path', { path: '' });
      show(await invoke('get_resolve_templates_path_config'));
    } catch { return; }
    toast('success', 'Путь сброшен к стандартному');
  });
}

// ---- boxes ----

function changed(e, name) {
  if (e.isTrusted && name) twUsage('setting_change', name);
}

function wireBox(id, cmd, name) {
  const el = document.getElementById(id);
  el.addEventListener('change', async (e) => {
    changed(e, name);
    const want = el.checked;
    await saveSetting(cmd, { enabled: want }, () => { el.checked = !want; });
  });
}

function wirePlacebo() {
  const el = document.getElementById('placeboCheck');
  try { el.checked = localStorage.getItem('lessEdits') === '1'; } catch { /* storage off */ }
  el.addEventListener('change', (e) => {
    changed(e, 'placebo');
    try { localStorage.setItem('lessEdits', el.checked ? '1' : '0'); } catch { /* storage off */ }
    if (el.checked) {
      el.classList.add('placebo-pop');
      setTimeout(() => el.classList.remove('placebo-pop'), 700);
      toast('success', 'Магический запрос отправлен ✨');
    } else {
      toast('info', 'Режим "Терпила" активирован 🗿');
    }
  });
}

function wireDock() {
  const mode = document.getElementById('dockModeCheck');
  mode.addEventListener('change', async (e) => {
    changed(e, 'dock_mode');
    const want = mode.checked;
    document.getElementById('dockModeRow').hidden = !want;
    const r = await saveSetting('set_dock_mode', { enabled: want }, () => {
      mode.checked = !want;
      document.getElementById('dockModeRow').hidden = want;
    });
    if (!r.ok) return;
    if (want) DockMode.enter(); else DockMode.exit();
  });
  const edge = document.getElementById('dockEdgeSelect');
  let edgeWas = edge.value;
  edge.addEventListener('focus', () => { edgeWas = edge.value; });
  edge.addEventListener('change', async (e) => {
    changed(e, 'dock_edge');
    const v = edge.value === 'bottom' ? 'bottom' : 'left';
    const r = await saveSetting('set_dock_edge', { edge: v }, () => { edge.value = edgeWas; });
    if (!r.ok) return;
    edgeWas = v;
    DockMode.setEdge(v);
  });
  const ah = document.getElementById('dockAutohideCheck');
  ah.addEventListener('change', async (e) => {
    changed(e, 'dock_autohide');
    const want = ah.checked;
    const r = await saveSetting('set_dock_autohide', { enabled: want }, () => { ah.checked = !want; });
    if (r.ok) DockMode.setAutohide(want);
  });
}

// After the first successful sign-in autostart is switched on once; a user who turns it off
// later is never switched back on.
export async function twAutostartOnce() {
  if ((await call('get_ui_flag', { key: 'autostart_auto' }, true)) !== false) return;
  await call('set_ui_flag', { key: 'autostart_auto', value: true });
  try {
    await invoke('set_autostart', { enabled: true });
    document.getElementById('autostartCheck').checked = true;
  } catch (e) {
    console.warn('Запуск при входе в систему не включился:', e);
  }
}

// `flagsSet`: the frame's setting of the interface flags that the DaVinci group depends on.
export function initSettings({ openIntroHelp, flagsSet = Promise.resolve() }) {
  window.twAutostartOnce = twAutostartOnce;
  window.sfxsOpen = sfxsOpen;
  window.sfxsClose = sfxsClose;
  window.twsSyncSettings = twsSyncSettings;

  navButtons().forEach((b) => b.addEventListener('click', () => showSection(b.dataset.sec, b.dataset.audio || null)));
  document.getElementById('twsSearch').addEventListener('input', runSearch);
  document.getElementById('twsClose').addEventListener('click', sfxsClose);
  modal().addEventListener('mousedown', (e) => { if (e.target === modal()) sfxsClose(); });
  document.getElementById('settingsBtn').addEventListener('click', () => (isSettingsOpen() ? sfxsClose() : sfxsOpen('general')));
  document.addEventListener('keydown', (e) => {
    if (!isSettingsOpen()) return;
    if (e.key === 'Escape' && !confirmOpen()) { e.preventDefault(); sfxsClose(); }
    if ((e.ctrlKey || e.metaKey) && e.code === 'KeyF') { e.preventDefault(); document.getElementById('twsSearch').focus(); }
  });

  // General.
  const lang = document.getElementById('languageSelect');
  lang.addEventListener('change', (e) => { changed(e, 'language'); changeLanguage(lang.value); });
  wireShortcut('shortcutInput', 'get_current_shortcut', 'update_shortcut');
  wireShortcut('quickShortcutInput', 'get_quick_shortcut', 'update_quick_shortcut');
  const auto = document.getElementById('autostartCheck');
  auto.addEventListener('change', async (e) => {
    changed(e, 'autostart');
    const want = auto.checked;
    await saveSetting('set_autostart', { enabled: want }, () => { auto.checked = !want; });
  });
  wireBox('centerOnScreenCheck', 'set_center_on_screen', 'center');
  wirePlacebo();
  flagsSet.finally(() => mountAutoconnect(document.querySelector('.tws-sec[data-sec="general"]')));
  wireDock();

  // Help and data.
  document.getElementById('openHelpBtn').addEventListener('click', () => { sfxsClose(); openIntroHelp(); });
  document.getElementById('openFeedbackBtn').addEventListener('click', () => openFeedback('idea', ''));
  document.getElementById('feedbackBtn').addEventListener('click', () => openFeedback('idea', ''));
  wireBox('telemetryCheck', 'set_telemetry_enabled', null);
  wireTemplates();
  document.getElementById('openLogsBtn').addEventListener('click', async () => {
    try { await invoke('open_logs'); } catch (err) { toast('error', String(err)); }
  });
}
