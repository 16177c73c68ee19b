// The server library on the page: the downloads of its rows (one request per file, every row of
// that file marked while it runs), the switch and the count of the sources settings, and the
// row of the storage settings that moves the downloaded files to another folder and back.
import { call, invoke, openDialog } from './host.js';
import { h } from './dom.js';
import { t, tf } from './i18n.js';
import { plural } from './sounds_core.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import { ext } from './sounds_state.js';

const $ = (id) => document.getElementById(id);
const loading = new Map(); // "kind|file" → promise of the file's path

const slot = (f) => `${f.cloud.kind || ''}|${f.cloud.file}`;
const sameFile = (a, f) => a.cloud && a.cloud.file === f.cloud.file && (a.cloud.kind || '') === (f.cloud.kind || '');

// A server row that is not on disk yet.
export const isRemote = (f) => !!(f && f.cloud && !f.cloud.cached);

// The server library is the account's: a guest who plays one of its items or drags it is asked
// to sign in first, with the words of the music list, the sound files or the drag.
const ASK = {
  music: 'Войдите — и треки Библиотеки Tarnwick ваши. Бесплатно, за минуту',
  sfx: 'Войдите — и файлы Библиотеки Tarnwick ваши. Бесплатно, за минуту',
  drag: 'Войдите — и звуки и музыка Библиотеки Tarnwick ваши. Бесплатно, за минуту',
};
export const isGuest = () => window.twIsGuest?.() === true;
// True when the sign-in screen was shown instead (the action stops there).
export function askSignIn(f, how = 'use') {
  if (!f?.cloud || typeof window.twNeedLogin !== 'function') return false;
  return window.twNeedLogin(how === 'drag' ? ASK.drag : ASK[f.cloud.kind === 'sfx' ? 'sfx' : 'music'], 'library');
}

// A server item's menu carries the report of a claim against it (a video of the user's that the
// item's rights holder disputes): after sign-in, the feedback form for a fault, naming the item.
ext.rowMenu.push((f) => (f.cloud ? [[t('Сообщить о претензии'), () => {
  if (window.twNeedLogin?.('Войдите, чтобы сообщить о претензии', 'claim')) return;
  window.twFbOpen?.('bug', `претензия на «${f.shown || f.cloud.file}»`);
}]] : []));
export const isLoading = (f) => !!(f && f.cloud && loading.has(slot(f)));

// Marks a list row by its server file's state: "remote", "loading" or "cached".
export function markRow(row, f) {
  if (!f.cloud) return;
  row.dataset.cloud = isLoading(f) ? 'loading' : f.cloud.cached ? 'cached' : 'remote';
  row.classList.toggle('sfx-cloud-loading', isLoading(f));
}

function markRows(files, f) {
  for (const row of document.querySelectorAll('#sfxList .snd-row')) {
    const x = files.find((y) => y.key === row.dataset.key);
    if (x && sameFile(x, f)) markRow(row, x);
  }
}

// Downloads a server row's file once, however often it is asked for while the request runs;
// every row of the same file in `files` is on disk afterwards. Resolves to the file's path.
export function fetchCloud(f, files) {
  const k = slot(f);
  if (!loading.has(k)) {
    const p = invoke('cloud_lib_download', { file: f.cloud.file, kind: f.cloud.kind || null }).then((path) => {
      for (const x of files) if (sameFile(x, f)) { x.cloud.cached = true; if (typeof path === 'string' && path) x.path = path; }
      return path;
    }, (e) => {
      const text = typeof e === 'string' ? e : e?.message || String(e);
      toast('error', f.cloud.kind === 'sfx' ? tf('Не удалось скачать звук: {0}', text) : tf('Не удалось скачать трек: {0}', text));
      throw e;
    }).finally(() => {
      loading.delete(k);
      markRows(files, f);
    });
    loading.set(k, p);
    markRows(files, f);
  }
  return loading.get(k);
}

// ---- the switch of the sources settings ----

function countText(music, n) {
  if (n <= 0) return music ? 'Музыка из облака Tarnwick' : 'Звуки из облака Tarnwick';
  return music ? `${n} ${plural(n, 'трек из облака', 'трека из облака', 'треков из облака')}`
    : `${n} ${plural(n, 'звук из облака', 'звука из облака', 'звуков из облака')}`;
}

// The first row of the sources settings: the server library of the shown section, how many
// items it has and the switch that shows them in the list. `reload` draws the list again.
export function cloudLibRow(section, reload) {
  const music = section === 'music';
  const word = music ? 'music' : 'sfx';
  const count = h('div.tws-hint', { id: 'cloudLibCount' });
  const sw = h('input.switch', {
    id: 'cloudLibToggle', type: 'checkbox', checked: true,
    title: music ? 'Показывать треки библиотеки в Music' : 'Показывать звуки библиотеки в Sound FX',
  });
  const row = h('div.tws-row.snd-cloud-lib', {}, h('div', {}, h('div', {}, 'Библиотека Tarnwick'), count), sw);
  const fill = async () => {
    const st = await call('get_sfx_cloud_lib', { section: word }, null);
    const ok = st && typeof st === 'object';
    sw.checked = ok ? st.enabled !== false : true;
    count.textContent = countText(music, ok ? Number(st.count) || 0 : 0);
  };
  sw.addEventListener('change', async () => {
    const on = sw.checked;
    try {
      await invoke('set_sfx_cloud_lib', { enabled: on, section: word });
    } catch (e) {
      sw.checked = !on;
      toast('error', typeof e === 'string' ? e : String(e));
      return;
    }
    await reload?.();
    if (on) fill();
  });
  fill();
  return row;
}

// ---- where the downloads are kept ----

function sizeText(bytes) {
  if (bytes >= 1073741824) return `${(bytes / 1073741824).toFixed(1).replace('.', ',')} ГБ`;
  if (bytes >= 1048576) return `${Math.round(bytes / 1048576)} МБ`;
  return `${Math.max(1, Math.round(bytes / 1024))} КБ`;
}

let moving = false;

async function refreshStore() {
  let st;
  try {
    st = await invoke('get_lib_store');
  } catch {
    return;
  }
  const field = $('twLibStorePath');
  const info = $('twLibStoreInfo');
  if (!field || !info || !st || typeof st !== 'object') return;
  const path = typeof st.path === 'string' ? st.path : '';
  field.value = path;
  $('twLibStoreReset').hidden = !path;
  info.classList.toggle('tws-warn', !!st.missing);
  if (st.missing) info.replaceChildren('Диск с Библиотекой не подключён — подключите его или нажмите «Вернуть»');
  else {
    const bytes = Number(st.bytes) || 0;
    info.replaceChildren('Звуки и треки Библиотеки, которые вы уже слушали или брали',
      ...(bytes > 0 ? [' · ', h('span', {}, sizeText(bytes))] : []));
  }
}

async function move(button, folder) {
  if (moving) return;
  moving = true;
  const label = button.textContent;
  button.textContent = 'Переношу…';
  button.disabled = true;
  try {
    await invoke('set_lib_store', { path: folder });
    toast('success', folder ? 'Библиотека Tarnwick теперь хранится в выбранной папке' : 'Библиотека Tarnwick снова хранится внутри Corvel');
    twUsage('lib_store', folder ? 'custom' : 'default');
  } catch (e) {
    toast('error', e === 'busy' ? 'Часть файлов занята — закройте DaVinci и попробуйте ещё раз' : 'Не получилось перенести Библиотеку');
  } finally {
    button.textContent = label;
    button.disabled = false;
    moving = false;
    refreshStore();
  }
}

async function chooseStore(button) {
  if (moving) return;
  let chosen;
  try {
    chosen = await openDialog({ directory: true, multiple: false, title: t('Где хранить Библиотеку Tarnwick') });
  } catch (e) {
    toast('error', String(e));
    return;
  }
  const folder = Array.isArray(chosen) ? chosen[0] : chosen;
  if (typeof folder === 'string' && folder) move(button, folder);
}

// The storage settings' row "Где хранить скачанное", filled anew each time it is made.
export function libStoreRow() {
  const change = h('button.btn.btn-small', { id: 'twLibStoreChange', onclick: () => chooseStore(change) }, 'Изменить');
  const reset = h('button.btn.btn-small.btn-ghost', { id: 'twLibStoreReset', hidden: true, onclick: () => move(reset, null) }, 'Вернуть');
  const row = h('div.tws-row.tws-row-tall.snd-lib-store', {},
    h('div.snd-lib-store-text', {},
      h('div', {}, 'Где хранить скачанное'),
      h('div.tws-hint', { id: 'twLibStoreInfo' }),
      h('input.snd-lib-store-path', { id: 'twLibStorePath', readonly: true, placeholder: 'Внутри Corvel, на системном диске' })),
    h('div.snd-lib-store-tools', {}, reset, change));
  queueMicrotask(refreshStore);
  return row;
}
