// Settings → "Превью и перемотка": the cache's size with its clearing, the limit buttons, where
// the cache lies, and the switch that prepares the whole library.
import { invoke } from './host.js';
import { h } from './dom.js';
import { toast } from './toast.js';
import { openFolder } from './opener.js';
import { twConfirm } from './confirm.js';
import { onSectionOpen, sfxsOpen } from './settings.js';
import { store, setState, onFootage, loadFootage } from './footage_store.js';
import { cacheSizeText, limitButton, LIMITS, ruNumber, filesWord } from './footage_media_core.js';
import { libraryCount } from './footage_core.js';

const el = {};

async function reload() {
  try {
    setState(await invoke('footage_state'));
  } catch {
    setState({ available: false });
  }
  draw();
}

function allHint(s) {
  const n = libraryCount(s);
  const num = ruNumber(n);
  const w = filesWord(n);
  let text;
  if (n === 0) text = 'Кроме обложек — копии для плавного просмотра и кадры перемотки для всех файлов. Займёт место и несколько часов в фоне — удобно запустить на ночь';
  else if (w === 'файл') text = `Кроме обложек — копии для плавного просмотра и кадры перемотки для всех ${num} файл. Займёт место и несколько часов в фоне — удобно запустить на ночь`;
  else if (w === 'файла') text = `Кроме обложек — копии для плавного просмотра и кадры перемотки для всех ${num} файла. Займёт место и несколько часов в фоне — удобно запустить на ночь`;
  else text = `Кроме обложек — копии для плавного просмотра и кадры перемотки для всех ${num} файлов. Займёт место и несколько часов в фоне — удобно запустить на ночь`;
  const p = s.prep || {};
  const now = s.all && p.total > p.done ? ` · сейчас: ${ruNumber(p.done)} из ${ruNumber(p.total)}` : '';
  return [text, now ? h('span.fm-now', now) : null];
}

function draw() {
  if (!el.box) return;
  const s = store.state;
  el.off.hidden = s.available !== false;
  el.size.textContent = cacheSizeText(s.cache_bytes);
  const lit = limitButton(s.cache_limit);
  for (const b of el.limits) b.classList.toggle('on', Number(b.dataset.gb) === lit);
  el.where.hidden = !s.cache_dir;
  el.dir.value = s.cache_dir || '';
  el.all.checked = !!s.all;
  el.allHint.replaceChildren(...allHint(s).filter(Boolean));
}

async function clearCache() {
  const ok = await twConfirm('Обложки и кадры при наведении останутся. Копии для большого просмотра и плавной перемотки удалятся — Corvel сделает их снова, когда вы откроете клип (1–12 секунд).',
    { title: 'Очистить копии для просмотра?', yes: 'Очистить' });
  if (!ok) return;
  try {
    const freed = await invoke('footage_cache_clear');
    toast('success', freed > 0 ? `Освобождено ${cacheSizeText(freed)}` : 'Очищено');
  } catch (e) {
    toast('error', `Не получилось: ${e}`);
  }
  reload();
}

async function setLimit(gb) {
  for (const b of el.limits) b.classList.toggle('on', Number(b.dataset.gb) === gb);
  try {
    await invoke('footage_set_cache_limit', { gb });
  } catch (e) {
    toast('error', `Не получилось: ${e}`);
  }
  reload();
}

async function setAll(on) {
  try {
    await invoke('footage_prepare_all', { on });
  } catch (e) {
    el.all.checked = !on;
    toast('error', `Не получилось: ${e}`);
  }
  reload();
}

function row(label, hint, ...right) {
  return h('div.tws-row', h('div', h('label', label), hint ? h('div.tws-hint', hint) : null), h('div.fm-right', ...right));
}

function mount() {
  const box = document.getElementById('footageMediaSettings');
  if (!box || box.dataset.built) return;
  box.dataset.built = '1';
  el.box = box;
  el.off = h('div.fm-off', h('div.fm-off-title', 'Превью пока не делаются'),
    h('div.tws-hint', 'Превью делает движок Corvel — он качается в «Настройки → Модули». Файлы видны в разделе, их можно смотреть и переносить в DaVinci'),
    h('button.btn.btn-small', { type: 'button', onclick: () => sfxsOpen('modules') }, 'Открыть Модули'));
  el.size = h('span.fm-size');
  el.limits = LIMITS.map((gb) => h('button.btn.btn-small.btn-ghost.fm-limit', { type: 'button', dataset: { gb: String(gb) },
    onclick: () => setLimit(gb) }, `${gb} ГБ`));
  el.dir = h('input.tpl-field.fm-dir', { readonly: true, 'data-no-i18n': '' });
  el.where = row('Где хранится', null, el.dir,
    h('button.btn.btn-ghost', { type: 'button', onclick: () => openFolder(store.state.cache_dir) }, 'Открыть'));
  el.all = h('input.switch', { type: 'checkbox', id: 'footageAllCheck', onchange: () => setAll(el.all.checked) });
  el.allHint = h('div.tws-hint.fm-all-hint');
  box.append(
    h('div.tws-hint', 'Corvel один раз готовит картинки для сетки и копии для плавного просмотра — дальше всё открывается сразу, и на следующий день тоже'),
    el.off,
    h('div.tws-sub', 'Место на диске'),
    row('Превью и копии для просмотра', 'Обложки и кадры при наведении не удаляются — библиотека всегда листается быстро. Копии для большого просмотра и плавной перемотки — у клипов, которые открывали',
      el.size, h('button.btn.btn-ghost', { type: 'button', id: 'footageCacheClear', onclick: clearCache }, 'Очистить')),
    row('Не больше', 'Если места занято больше, первыми уходят копии, которыми давно не пользовались', ...el.limits),
    el.where,
    h('div.tws-sub', 'Готовить заранее'),
    h('div.tws-row', h('div', h('label', { for: 'footageAllCheck' }, 'Вся библиотека'), el.allHint), el.all));
  onFootage('state', draw);
  draw();
}

onSectionOpen('footage_media', () => {
  mount();
  loadFootage().then(reload);
});
