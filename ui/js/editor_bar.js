// The now-in-the-editor bar of the Presets tab and the settings toggle for the automatic
// connection, both over the editor plugin's channel: the Presets section mounts the bar under its
// editor-connection banner, the settings mount the toggle in their general section.
import { invoke } from '../lib/index.js';
import { toast } from './toast.js';
import { failureText } from './setting_save.js';
import { tf } from './i18n.js';

const PAGES = [['cut', 'Cut'], ['edit', 'Edit'], ['fusion', 'Fusion'], ['color', 'Color'],
  ['fairlight', 'Fairlight'], ['deliver', 'Deliver']];
const HIDE_AFTER_MS = 4000;

// "m:ss" under an hour, "h ч m мин" from an hour on.
export function formatDuration(dur) {
  const s = Math.max(0, Math.round(Number(dur) || 0));
  if (s < 3600) return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  return tf('{0} ч {1} мин', Math.floor(s / 3600), Math.floor((s % 3600) / 60));
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function mountEditorBar(host, { call = invoke, visible = () => !document.hidden } = {}) {
  const bar = el('div', 'tw-editor-bar');
  bar.hidden = true;
  const title = el('div', 'tw-eb-title');
  const project = el('span', 'tw-eb-project');
  const sep = el('span', 'tw-eb-sep', ' / ');
  const timeline = el('span', 'tw-eb-timeline');
  title.append(project, sep, timeline);
  const second = el('div', 'tw-eb-second');
  const tc = el('span', 'tw-eb-tc');
  const info = el('span', 'tw-eb-info');
  second.append(tc, info);
  const pages = el('div', 'tw-eb-pages');
  const buttons = new Map();
  for (const [page, label] of PAGES) {
    const b = el('button', 'tw-eb-page', label);
    b.addEventListener('click', async () => {
      try { await call('resolve_bridge', { path: '/page', body: { page } }); } catch (e) { console.warn('resolve_bridge /page', e); }
      refresh();
    });
    buttons.set(page, b);
    pages.append(b);
  }
  const save = el('button', 'tw-eb-save', 'Сохранить');
  save.title = 'Сохранить проект в Resolve';
  save.addEventListener('click', async () => {
    let ok = false;
    try { ok = (await call('resolve_bridge', { path: '/save', body: {} }))?.ok === true; } catch { ok = false; }
    save.textContent = ok ? 'Сохранено' : 'Не сохранилось';
    setTimeout(() => { save.textContent = 'Сохранить'; }, 1600);
  });
  bar.append(title, second, pages, save);
  host.append(bar);

  let busy = false;
  let lastOk = 0;
  function fill(now) {
    project.textContent = now.project ?? 'Проект не открыт';
    const tl = now.timeline;
    sep.hidden = !tl;
    timeline.textContent = tl ? tl.name : '';
    tc.textContent = tl ? tl.timecode : '';
    // Made in the interface's language here: the duration's own numbers keep the dictionary's
    // numbered form of this line from matching it.
    info.textContent = tl ? ` ${tf('{0}×{1} · {2} к/с · {3}', tl.w, tl.h, Math.round(tl.fps * 100) / 100, formatDuration(tl.dur))}`
      : now.project ? ' нет открытого таймлайна' : '';
    for (const [page, b] of buttons) b.classList.toggle('active', page === now.page);
    save.hidden = !now.project;
  }
  async function refresh() {
    if (busy || !visible()) return;
    busy = true;
    try {
      fill(await call('resolve_bridge', { path: '/now' }));
      bar.hidden = false;
      lastOk = Date.now();
    } catch {
      if (!lastOk || Date.now() - lastOk > HIDE_AFTER_MS) bar.hidden = true;
    } finally {
      busy = false;
    }
  }
  return { element: bar, refresh };
}

export async function mountAutoconnect(host, { call = invoke } = {}) {
  const group = el('div', 'tw-wi-auto');
  group.hidden = true;
  const row = el('div', 'tws-row tws-row-tall');
  const text = el('div');
  const label = el('label', '', 'Подключаться к DaVinci автоматически');
  label.htmlFor = 'wiAutoCheck';
  text.append(label, el('div', 'tws-hint',
    'Corvel тихо подключается при каждом запуске DaVinci Resolve Studio — ничего открывать не нужно. Подхватит со следующего запуска DaVinci'));
  const box = el('input', 'switch');
  box.type = 'checkbox';
  box.id = 'wiAutoCheck';
  row.append(text, box);
  group.append(el('div', 'tws-sub', 'DaVinci'), row);
  host.append(group);
  let state;
  try { state = await call('wi_autoconnect_state'); } catch { return group; }
  if (!state?.available) return group;
  group.hidden = false;
  box.checked = Boolean(state.on);
  box.addEventListener('change', async () => {
    const on = box.checked;
    try {
      await call('set_ui_flag', { key: 'wi_autoconnect_off', value: !on });
    } catch (err) {
      box.checked = !on;
      toast('error', failureText(err));
      return;
    }
    call('log_usage', { event: 'setting_change', payload: `wi_autoconnect_${on ? 'on' : 'off'}` }).catch(() => {});
  });
  return group;
}
