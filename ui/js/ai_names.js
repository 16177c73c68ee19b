// Names for sounds whose names say nothing ("82", "Audio_0034"): the settings group of the
// sources tab, the naming dialog that plays each sound and offers the engine's suggestions, and
// taking chosen names back. Chosen names are display names in the section's metadata; files on
// disk keep theirs.
import { assetUrl, invoke } from './host.js';
import { toast } from './toast.js';
import { twConfirm } from './confirm.js';
import { h, plain } from './dom.js';
import { tf } from './i18n.js';
import { twUsage } from './usage.js';
import { st, redraw, ext, saveMeta } from './sounds_state.js';
import { cleanName, playPath, plural } from './sounds_core.js';
import { saysNothing } from './ai_core.js';

const $ = (id) => document.getElementById(id);
let ai = null;
// «у 1 звука», «у 2 звуков», «у 5 звуков».
const one = (n) => plural(n, true, false, false);

// Local sounds without a chosen name whose shown name says nothing.
export function candidates(files = st.files, meta = st.meta) {
  return files.filter((f) => !f.cloud && !(meta.names && meta.names[f.key]) && saysNothing(f.shown));
}

const namedCount = () => Object.keys(st.meta.names || {}).length;

async function afterChange() {
  await saveMeta();
  await window.twSfxReload?.();
  redraw.settings();
}

// ---- the settings group ----

function group() {
  const box = h('div.tws-group-box', { id: 'twsNames', hidden: st.section === 'music' });
  if (box.hidden) return box;
  const n = candidates().length;
  const named = namedCount();
  box.append(
    h('div.tws-sub', {}, 'Названия звуков'),
    h('div.tws-row', {},
      h('div.tws-hint', { id: 'twsNamesInfo' }, n
        ? (one(n) ? tf('У {0} звука названия вроде «82» или «Audio_0034» — Corvel послушает их и предложит варианты, вы выберете', n)
          : tf('У {0} звуков названия вроде «82» или «Audio_0034» — Corvel послушает их и предложит варианты, вы выберете', n))
        : 'Непонятных названий нет — у всех звуков названия со смыслом'),
      h('button.btn.btn-small', { id: 'twsNamesGo', disabled: n === 0, onclick: openDialog }, 'Разобрать')),
    h('div.tws-row', { id: 'twsNamesBackRow', hidden: named === 0 },
      h('div.tws-hint', {}, one(named) ? tf('Своё название у {0} звука — файлы на диске не менялись', named)
        : tf('Своё название у {0} звуков — файлы на диске не менялись', named)),
      h('button.btn.btn-small', { id: 'twsNamesBack', onclick: takeAllBack }, 'Вернуть исходные')));
  return box;
}

async function takeAllBack() {
  const n = namedCount();
  const line = one(n) ? tf('У {0} звука снова будут названия файлов. Файлы на диске не менялись.', n)
    : tf('У {0} звуков снова будут названия файлов. Файлы на диске не менялись.', n);
  const ok = await twConfirm(`${tf('Вернуть исходные названия?')}\n${line}`, { yes: tf('Вернуть') });
  if (!ok) return;
  st.meta.names = {};
  await afterChange();
  toast('success', 'Исходные названия возвращены');
}

function menuItems(f) {
  const own = !f.cloud && st.meta.names && st.meta.names[f.key];
  if (!own) return [];
  const former = cleanName(f.name);
  return [[tf('Вернуть название «{0}»', former), async () => {
    delete st.meta.names[f.key];
    await afterChange();
    toast('success', tf('Название «{0}» возвращено', former));
  }]];
}

// ---- the dialog ----

const dlg = { work: [], step: 0, changed: false, picked: new Map(), editing: false, audio: null };

function modal() {
  let m = $('twNameModal');
  if (m) return m;
  m = h('div.overlay.ai-name-modal', { id: 'twNameModal', hidden: true, onmousedown: (e) => { if (e.target === m) closeDialog(); } },
    h('div.ai-name-card', { id: 'twNameCard' }));
  document.body.append(m);
  document.addEventListener('keydown', onKey, true);
  return m;
}

async function openDialog() {
  if (st.section === 'music') {
    toast('info', 'Разбор названий — для звуков: у треков названия лучше не выдумывать');
    return;
  }
  if (!ai.tables.sfx.ready) {
    toast('info', 'Сначала дождитесь анализа звуков — по нему Corvel понимает, что звучит');
    return;
  }
  const list = candidates();
  if (!list.length) {
    toast('info', 'Непонятных названий нет');
    return;
  }
  const m = modal();
  m.hidden = false;
  $('twNameCard').replaceChildren(h('div.ai-name-wait', {}, h('span.ai-ring'), ' ', 'Слушаю звуки…'));
  let items = {};
  try {
    items = (await invoke('sfx_ai_names', { paths: list.map((f) => f.path) }))?.items || {};
  } catch (e) {
    console.warn('sfx_ai_names', e);
  }
  dlg.work = list
    .map((f) => ({ f, names: (Array.isArray(items[f.path]) ? items[f.path] : []).map((s) => (Array.isArray(s) ? s[0] : null)).filter((s) => typeof s === 'string' && s) }))
    .filter((w) => w.names.length);
  Object.assign(dlg, { step: 0, changed: false, picked: new Map(), editing: false });
  twUsage('name_review', String(dlg.work.length));
  if (!dlg.work.length) {
    $('twNameCard').replaceChildren(
      h('div.ai-name-done', {}, 'Эти звуки ещё не разобраны — запустите анализ звуков и попробуйте снова'),
      h('button.btn', { onclick: closeDialog }, 'Закрыть'));
    return;
  }
  drawStep();
}

function play(f) {
  stopSound();
  dlg.audio = new Audio(assetUrl(playPath(f)));
  dlg.audio.volume = Math.max(0, Math.min(1, Number.isFinite(st.vol) ? st.vol : 0.3));
  dlg.audio.play().catch(() => {});
}

function stopSound() {
  dlg.audio?.pause();
  dlg.audio = null;
}

function togglePlay() {
  const w = dlg.work[dlg.step];
  if (!w) return;
  if (dlg.audio && !dlg.audio.paused) dlg.audio.pause();
  else if (dlg.audio) dlg.audio.play().catch(() => {});
  else play(w.f);
}

function choose(name) {
  const w = dlg.work[dlg.step];
  st.meta.names ||= {};
  if (name == null) {
    delete st.meta.names[w.f.key];
    dlg.picked.delete(w.f.key);
  } else {
    st.meta.names[w.f.key] = name;
    dlg.picked.set(w.f.key, name);
  }
  dlg.changed = true;
  dlg.editing = false;
  dlg.step++;
  if (dlg.step >= dlg.work.length) drawDone();
  else drawStep();
}

function drawStep() {
  const w = dlg.work[dlg.step];
  const n = dlg.work.length;
  const chosen = dlg.picked.get(w.f.key);
  const own = dlg.editing
    ? h('input.ai-name-own', {
      id: 'twNameOwn', maxlength: 80, placeholder: 'Своё название и Enter',
      onkeydown: (e) => {
        if (e.key === 'Enter' && e.target.value.trim()) { e.preventDefault(); choose(e.target.value.trim()); }
        if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); dlg.editing = false; drawStep(); }
      },
    })
    : h('button.ai-name-link', { onclick: () => { dlg.editing = true; drawStep(); } }, 'Своё название…');
  $('twNameCard').replaceChildren(
    h('div.ai-bar', {}, h('div.ai-bar-fill', { style: `width:${(dlg.step / n) * 100}%` })),
    h('div.ai-name-count', {}, tf('{0} из {1}', dlg.step + 1, n)),
    h('div.ai-name-now', {},
      h('button.snd-play', { title: 'Послушать (пробел)', onclick: togglePlay }, '▶'),
      h('div', {}, h('div.tws-hint', {}, 'Сейчас называется'), plain('div.ai-name-cur', w.f.shown), plain('div.tws-hint', w.f.sub || ''))),
    h('div.ai-name-ideas', {},
      ...w.names.map((name, i) => h('button.ai-name-idea', { class: chosen === name ? 'picked' : null, onclick: () => choose(name) },
        h('span.ai-name-key', {}, String(i + 1)), plain('span', name))),
      h('button.ai-name-idea', { onclick: () => choose(null) }, h('span.ai-name-key', {}, '4'), 'Оставить как есть')),
    own,
    h('div.ai-name-nav', {},
      h('button.btn.btn-small', { disabled: dlg.step === 0, onclick: () => { dlg.step--; dlg.editing = false; drawStep(); } }, '← Назад'),
      h('button.btn.btn-small', { onclick: closeDialog }, 'Закончить')));
  if (dlg.editing) $('twNameOwn')?.focus();
  else play(w.f);
}

function drawDone() {
  stopSound();
  const n = dlg.picked.size;
  const head = !n ? 'Названия остались как были' : one(n) ? tf('Новое название у {0} звука', n) : tf('Новое название у {0} звуков', n);
  $('twNameCard').replaceChildren(
    h('div.ai-name-done', {}, h('h3', {}, 'Готово'),
      h('div', {}, head, '. ', 'Файлы на диске не менялись — вернуть исходное можно в меню звука')),
    h('button.btn', { onclick: closeDialog }, 'Закрыть'));
}

async function closeDialog() {
  stopSound();
  const m = $('twNameModal');
  if (!m || m.hidden) return;
  m.hidden = true;
  if (dlg.changed) {
    dlg.changed = false;
    await afterChange();
  }
}

function onKey(e) {
  const m = $('twNameModal');
  if (!m || m.hidden || dlg.editing) return;
  if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); closeDialog(); return; }
  const w = dlg.work[dlg.step];
  if (!w || dlg.step >= dlg.work.length) return;
  if (['1', '2', '3'].includes(e.key) && w.names[Number(e.key) - 1]) choose(w.names[Number(e.key) - 1]);
  else if (e.key === '4') choose(null);
  else if (e.key === ' ') { e.preventDefault(); togglePlay(); }
  else if (e.key === 'ArrowLeft' && dlg.step > 0) { dlg.step--; drawStep(); }
}

export function initNames(state) {
  ai = state;
  ext.sourceGroups.push(group);
  ext.rowMenu.push(menuItems);
}
