// The user's own presets in the Presets section: rows filed into folders, the preset dialog,
// moving, deleting, folders, and the cloud sync panel.
import { placeMenu } from './dom.js';
import { call, invoke } from './host.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import { appliedText, kindColor, kindLabel, presetsOf, wrapMacro } from './effects_core.js';
import { fx, h, plain, readKey, writeKey, failText, bridgeAlive, openBridgeBanner, markPendingChanges, confirmBox } from './effects_ui.js';
import { afterApply } from './clip_panel.js';
import { openOne } from './escape.js';

let folder = 'all';
let editing = null;

const rowsBox = () => document.getElementById('presetRows');
const nowSec = () => Date.now() / 1000;
const folders = async () => {
  const f = await call('get_preset_folders', {}, []);
  return Array.isArray(f) ? f : [];
};

export function folderSidebar() {
  const plus = h('button.efx-icon-btn', { id: 'presetAddBtn', title: 'Добавить', onclick: (e) => { e.stopPropagation(); plusMenu(plus); } }, '+');
  return h('nav.efx-folders', { id: 'presetFolders', hidden: true },
    h('div.efx-folders-head', {}, h('span', {}, 'Папки'), plus),
    h('div', { id: 'presetFolderList' }));
}

// The menus of the "+" button and of a row, and the move dialog: Escape closes them too.
const plusMenus = openOne(() => document.removeEventListener('mousedown', plusOutside, true));
const closePlus = () => plusMenus.close();
function plusOutside(e) { if (plusMenus.node && !plusMenus.node.contains(e.target) && e.target.id !== 'presetAddBtn') closePlus(); }
function plusMenu(btn) {
  if (plusMenus.node) { closePlus(); return; }
  const plusOpen = plusMenus.show(h('div.efx-menu', { id: 'presetPlusMenu' },
    h('button', { onclick: () => { closePlus(); openPresetDialog(null); } }, 'Новый пресет'),
    h('button', { onclick: () => { closePlus(); newFolderDialog(); } }, 'Новая папка')));
  document.body.append(plusOpen);
  placeMenu(plusOpen, btn.getBoundingClientRect());
  document.addEventListener('mousedown', plusOutside, true);
}

// Loads the view for a folder: the list from the native side, the sidebar, the rows.
export async function loadPresets(f = folder) {
  folder = f;
  const list = await call('get_my_presets', {}, []);
  fx.presets = Array.isArray(list) ? list : [];
  await drawFolders();
  drawRows();
}

async function drawFolders() {
  const names = await folders();
  const entry = (value, label, del) => h('div.efx-folder', { dataset: { folder: value }, onclick: () => chooseFolder(value) },
    h('span.efx-folder-icon', {}, value === 'all' ? '▤' : '▸'),
    value === 'all' ? h('span.efx-folder-name', {}, label) : plain('span.efx-folder-name', label, { title: label }),
    del && h('button.efx-icon-btn.efx-folder-del', { title: 'Удалить папку', onclick: (e) => { e.stopPropagation(); deleteFolder(value); } }, '✕'));
  document.getElementById('presetFolderList').replaceChildren(
    entry('all', 'Все пресеты', false), ...names.map((n) => entry(n, n, true)));
  markFolder();
}

function markFolder() {
  document.querySelectorAll('#presetFolderList .efx-folder').forEach((e) => e.classList.toggle('active', e.dataset.folder === folder));
}

function chooseFolder(f) {
  folder = f;
  markFolder();
  drawRows();
}

function drawRows() {
  const list = presetsOf(fx.presets, folder, fx.ai, nowSec());
  const box = rowsBox();
  if (!list.length) {
    box.replaceChildren(h('div.tw-empty.efx-box', {}, h('div.tw-empty-icon', {}, '▸'),
      h('div', {}, 'Нет пресетов в этой папке.'),
      // The button it names lives in the "+" menu: here it opens the new preset's dialog itself.
      h('div', {}, 'Нажми', ' ', h('button.efx-empty-new', { type: 'button', onclick: () => openPresetDialog(null) },
        h('b', {}, '+ Новый пресет')), ' ', 'чтобы добавить.')));
  } else box.replaceChildren(...list.map(row));
  filterRows();
}

function row(p) {
  const kind = p.preset_type || 'effects';
  const color = kindColor(kind);
  const apply = h('button.btn.btn-primary.efx-apply', { title: 'Применить на клип под плейхедом в DaVinci', onclick: () => applyPreset(p.id, apply) }, 'Применить');
  const more = h('button.efx-icon-btn.efx-more', { title: 'Действия', onclick: (e) => { e.stopPropagation(); rowMenu(p.id, more); } }, '⋯');
  const meta = h('div.efx-row-meta', {},
    h('span.efx-kind', { 'data-no-i18n': '', style: `color:${color};border-color:${color}` }, kindLabel(kind)),
    p.folder && h('span.efx-row-folder', {}, '▸ ', plain('span', p.folder)),
    p.created_at && plain('span.efx-row-date', p.created_at));
  return h('div.efx-row', { dataset: { id: p.id }, style: `--efx-kind:${color}` },
    h('div.efx-row-bar'),
    h('div.efx-row-main', {},
      h('div.efx-row-top', {}, plain('div.efx-row-name', p.name, { title: p.name }),
        h('div.efx-row-actions', {}, apply,
          h('button.efx-icon-btn.efx-copy', { title: 'Копировать код', onclick: () => copyPreset(p.id) }, '❐'), more)),
      meta,
      p.description && plain('div.efx-row-desc', p.description, { title: p.description })));
}

// Search over names and descriptions; the count shows the visible rows.
export function filterRows() {
  const q = (document.getElementById('efxSearch')?.value || '').toLowerCase().trim();
  let n = 0;
  for (const r of rowsBox().querySelectorAll('.efx-row')) {
    const p = fx.presets.find((x) => x.id === r.dataset.id) || {};
    const on = !q || String(p.name || '').toLowerCase().includes(q) || String(p.description || '').toLowerCase().includes(q);
    r.hidden = !on;
    if (on) n++;
  }
  const c = document.getElementById('efxCount');
  c.textContent = String(n);
  c.classList.toggle('efx-count-search', !!q);
}

export function zoomRows(v) {
  document.documentElement.style.setProperty('--efx-row-scale', (v / 200).toFixed(3));
}

async function applyPreset(id, btn) {
  if (!(await bridgeAlive())) { openBridgeBanner(); return; }
  btn.disabled = true;
  try {
    const reply = await invoke('davinci_apply_preset', { presetId: id });
    call('log_preset_use', { id });
    toast('success', appliedText(reply, 'Пресет применён на клип'));
    afterApply(id);
  } catch (e) {
    toast('error', failText(e, 'Ошибка применения'));
  } finally {
    btn.disabled = false;
  }
}

async function copyPreset(id) {
  const p = fx.presets.find((x) => x.id === id);
  try {
    await navigator.clipboard.writeText(p ? p.code : '');
  } catch {
    toast('error', 'Не удалось скопировать');
    return;
  }
  call('log_preset_use', { id });
  toast('success', 'Код скопирован');
}

const rowMenus = openOne(() => document.removeEventListener('mousedown', rowOutside, true));
const closeRowMenu = () => rowMenus.close();
function rowOutside(e) { if (rowMenus.node && !rowMenus.node.contains(e.target)) closeRowMenu(); }
function rowMenu(id, btn) {
  const act = (fn) => () => { closeRowMenu(); fn(id); };
  const menuEl = rowMenus.show(h('div.efx-menu.efx-row-menu', {},
    h('button', { onclick: act((x) => openPresetDialog(x)) }, 'Редактировать'),
    h('button', { onclick: act(moveDialog) }, 'Перенести в папку'),
    h('div.efx-menu-sep'),
    h('button.efx-danger', { onclick: act(deletePreset) }, 'Удалить пресет')));
  document.body.append(menuEl);
  const r = btn.getBoundingClientRect();
  let left = r.right - 180;
  if (left + 184 > innerWidth) left = innerWidth - 188;
  left = Math.max(4, left);
  let top = r.bottom + 4;
  if (top + 90 > innerHeight) top = r.top - 94;
  menuEl.style.left = `${left}px`;
  menuEl.style.top = `${top}px`;
  setTimeout(() => document.addEventListener('mousedown', rowOutside, true), 0);
}

function dialog(id, card, close) {
  const box = h('div.overlay.efx-dialog', { id, onmousedown: (e) => { if (e.target === box) close(); } }, card);
  document.body.append(box);
  return box;
}

// The dialog that creates a preset (id null) or edits one.
export async function openPresetDialog(id) {
  document.getElementById('presetDialog')?.remove();
  editing = id;
  const p = id ? fx.presets.find((x) => x.id === id) : null;
  const names = await folders();
  const close = () => box.remove();
  const esc = (e) => { if (e.key === 'Escape') { e.stopPropagation(); close(); } };
  const name = h('input.efx-field', { id: 'presetName', placeholder: 'Название пресета...', onkeydown: esc });
  const desc = h('input.efx-field', { id: 'presetDesc', placeholder: 'Описание (необязательно)...' });
  const kind = h('select.efx-field', { id: 'presetKind' },
    ['effects', 'titles', 'generators'].map((v) => h('option', { value: v }, kindLabel(v))));
  const fold = h('select.efx-field', { id: 'presetFolder' }, h('option', { value: '' }, 'Без папки'),
    names.map((n) => plain('option', n, { value: n })));
  const code = h('textarea.efx-field.efx-code', { id: 'presetCode', placeholder: 'Вставьте код эффекта (Lua/Fusion)...', onkeydown: esc });
  name.value = p ? p.name || '' : '';
  desc.value = p ? p.description || '' : '';
  kind.value = p ? p.preset_type || 'effects' : 'effects';
  fold.value = p && names.includes(p.folder) ? p.folder : '';
  code.value = p ? p.code || '' : '';
  const ok = h('button.btn.btn-primary', { id: 'presetDialogOk', onclick: () => confirmPreset(box, { name, desc, kind, fold, code }) }, p ? 'Сохранить' : 'Создать');
  const box = dialog('presetDialog', h('div.efx-dialog-card', { role: 'dialog' },
    h('h3', {}, p ? 'Редактировать пресет' : 'Новый пресет'), name, desc, kind, fold, code,
    h('div.efx-dialog-buttons', {}, h('button.btn.btn-ghost', { onclick: close }, 'Отмена'), ok)), close);
  name.focus();
}

async function confirmPreset(box, f) {
  const name = f.name.value.trim();
  const description = f.desc.value.trim();
  let code = f.code.value.trim();
  const kind = f.kind.value;
  const chosen = f.fold.value;
  if (!name) { f.name.focus(); return; }
  if (!code) { f.code.focus(); return; }
  if (kind === 'effects') code = wrapMacro(code);
  if (editing) {
    try {
      await invoke('update_my_preset', { id: editing, newName: name, newDescription: description, newFolder: chosen, newCode: code, newType: kind });
    } catch {
      toast('error', 'Ошибка сохранения');
      return;
    }
    markPendingChanges();
    box.remove();
    toast('success', 'Пресет обновлён');
    await loadPresets();
    return;
  }
  try {
    await invoke('save_my_preset', { name, description, folder: chosen, presetType: kind, code });
  } catch (e) {
    toast('error', 'Ошибка сохранения');
    call('report_error', { context: 'save_my_preset', message: failText(e, String(e)) });
    return;
  }
  if (chosen) await call('create_preset_folder', { name: chosen });
  markPendingChanges();
  box.remove();
  toast('success', 'Пресет создан');
  twUsage('preset_save', kind);
  await loadPresets();
}

function newFolderDialog() {
  document.getElementById('folderDialog')?.remove();
  const close = () => box.remove();
  const field = h('input.efx-field', { id: 'folderName', placeholder: 'Название папки...' });
  const ok = async () => {
    const name = field.value.trim();
    if (!name) return;
    try { await invoke('create_preset_folder', { name }); } catch { return; }
    close();
    await drawFolders();
  };
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') ok();
    if (e.key === 'Escape') { e.stopPropagation(); close(); }
  });
  const box = dialog('folderDialog', h('div.efx-dialog-card', { role: 'dialog' }, h('h3', {}, 'Новая папка'), field,
    h('div.efx-dialog-buttons', {}, h('button.btn.btn-ghost', { onclick: close }, 'Отмена'),
      h('button.btn.btn-primary', { id: 'folderDialogOk', onclick: ok }, 'Создать'))), close);
  field.focus();
}

async function deleteFolder(name) {
  if (!(await confirmBox('Удалить папку?', name, 'Пресеты внутри папки тоже будут удалены'))) return;
  try { await invoke('delete_preset_folder', { name }); } catch { return; }
  markPendingChanges();
  if (folder === name) folder = 'all';
  await loadPresets();
  toast('success', `Папка «${name}» удалена`);
}

const moveDialogs = openOne();
async function moveDialog(id) {
  const p = fx.presets.find((x) => x.id === id);
  if (!p) return;
  const names = await folders();
  const close = () => moveDialogs.close();
  const choose = async (to) => {
    close();
    if (to === (p.folder || '')) return;
    try {
      await invoke('rename_my_preset', { id: p.id, newName: p.name, newDescription: p.description || '', newFolder: to });
    } catch {
      toast('error', 'Ошибка переноса');
      return;
    }
    markPendingChanges();
    toast('success', to ? `Перенесён в «${to}»` : 'Убран из папки');
    await loadPresets();
  };
  const button = (value, label) => {
    const here = value === (p.folder || '');
    return h('button.efx-move', { dataset: { folder: value }, onclick: () => choose(value) },
      value ? plain('span', label) : h('span', {}, label), here && h('span.efx-move-here', {}, '✓ текущая'));
  };
  const box = moveDialogs.show(dialog('moveDialog', h('div.efx-dialog-card', { role: 'dialog' }, h('h3', {}, 'Перенести в папку'),
    button('', 'Без папки'), names.map((n) => button(n, n)),
    h('div.efx-dialog-buttons', {}, h('button.btn.btn-ghost', { onclick: close }, 'Отмена'))), close));
  box.querySelectorAll('.efx-move').forEach((b) => b.classList.toggle('active', !!b.querySelector('.efx-move-here')));
}

async function deletePreset(id) {
  const p = fx.presets.find((x) => x.id === id);
  if (!p || !(await confirmBox('Удалить пресет?', p.name, 'Это действие нельзя отменить'))) return;
  try { await invoke('delete_my_preset', { id }); } catch { return; }
  markPendingChanges();
  await loadPresets();
  toast('success', 'Пресет удалён');
}

// The cloud sync panel under the toolbar: its switch is on unless turned off ("presets_cloud_sync"
// is "false"); turning it on runs one exchange with the account's copy.
const syncOn = () => readKey('presets_cloud_sync') !== 'false';
function syncStatus(status, text, kind = '') {
  status.textContent = text;
  status.className = `efx-sync-status${kind ? ` ${kind}` : ''}`;
}
export function cloudPanel() {
  const sw = h('input.switch', { type: 'checkbox', id: 'cloudSyncToggle', checked: syncOn() });
  const status = h('div.efx-sync-status', { id: 'cloudSyncStatus' });
  if (syncOn()) syncStatus(status, '● Синхронизация активна — пресеты защищены', 'synced');
  sw.addEventListener('change', () => {
    writeKey('presets_cloud_sync', sw.checked ? 'true' : 'false');
    if (!sw.checked) {
      syncStatus(status, '');
      toast('info', 'Синхронизация отключена — пресеты хранятся локально');
    } else syncPresets(status);
  });
  return h('div.efx-cloud', { id: 'myPresetsSettingsPanel', hidden: true },
    h('div.efx-cloud-row', {},
      h('div', {}, h('b', {}, 'Синхронизация в облако'), h('div.efx-hint', {}, 'Пресеты сохраняются на сервере и не теряются при переустановке')),
      sw),
    status);
}

async function syncPresets(status) {
  const email = await call('get_saved_email', {}, null);
  if (!email) return;
  syncStatus(status, '↻ Синхронизация...');
  try {
    await invoke('sync_presets_cloud', { email });
  } catch {
    syncStatus(status, '✕ Ошибка синхронизации — нет сети', 'error');
    toast('error', 'Не удалось синхронизировать пресеты');
    return;
  }
  syncStatus(status, '● Синхронизировано — пресеты защищены', 'synced');
  toast('success', 'Пресеты синхронизированы с облаком');
  if (fx.source === 'mine') await loadPresets();
}
