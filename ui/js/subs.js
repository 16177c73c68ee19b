// The section "Cutfold" and its subtitles tab: it follows the timeline open in the editor, makes
// a job of it with the chosen style, shows the job's four steps from its subs-progress events,
// and offers what a finished job can do (place, remove, copy the SRT, open its folder, change the
// style, correct the text). It takes over the sound view's left column, header and body while it
// is shown. The style gallery and frame are in subs_gallery.js, the phrase editor in subs_phrases.js.
import { call, invoke, listen } from './host.js';
import { toast } from './toast.js';
import { tf } from './i18n.js';
import { twConfirm } from './confirm.js';
import { twUsage } from './usage.js';
import { h, plain } from './dom.js';
import { registerPanel, cutfoldOn } from './sections.js';
import { sfxsOpen } from './settings.js';
import { dropTakers } from './drops.js';
import { writeClipboard } from './opener.js';
import { S, hooks, currentJob, viewedJob, connected, jobIsFx, storeRecord, remembered } from './subs_state.js';
import {
  MODES, STEP_STAGES, errorInfo, errorLine, doneWithOutput, jobCase, jobStatus, stageOf, stepOf, stepTitle, stepNote,
  stepFraction, overallPercent, stepLine, metaLine, metaParts, formatDuration, estimate, recognitionNote, lostEditsLine, isReady,
  readinessNote, modulesById, modulesSignature, pollSignature, stageAspect, QUEUE_NAME,
} from './subs_core.js';
import { usableRecipe, isFxStyle } from './subs_gallery_core.js';
import {
  loadStyles, frameArea, galleryColumn, redrawPreview, sizeGallery, startChannel, stopChannel, onTimelinePoll, chosen,
} from './subs_gallery.js';
import { openEditor, closeEditor, editorOpen, editorJob, onEditorProgress } from './subs_phrases.js';

const $ = (id) => document.getElementById(id);
const END_STAGES = new Set(['done', 'error', 'stopped', 'editor_closed', 'edit_error']);
const ORDER = new Set(['queue', ...STEP_STAGES.flat()]);

let slot = null;
let pollTimer = null;
let signature = null;
let progressFrame = 0;
let modulesSig = null;
const ended = new Map(); // id → the end stage last handled (a stage's end comes twice)
const parts = { side: null, head: null, overlay: null, title: '' };

// The section's button shows only with the development switch on.
export const sectionVisible = () => cutfoldOn();

// ---- loading ----

async function loadStatusAndJobs() {
  const [status, list] = await Promise.all([call('subs_status', {}, null), call('subs_projects', {}, [])]);
  if (status) S.status = status;
  S.jobs = (Array.isArray(list) ? list : []).filter((j) => j && j.kind === 'timeline');
  S.byId = new Map(S.jobs.map((j) => [j.id, j]));
}

async function refreshRecord(id) {
  try {
    const rec = await invoke('subs_project', { id });
    storeRecord(rec);
    return rec;
  } catch {
    await loadStatusAndJobs();
    return S.byId.get(id) || null;
  }
}

async function loadStylesAndDraw(force = false) {
  await loadStyles(force);
  if (S.shown) render();
}

// ---- the timeline poll ----

let pollRun = 0; // the latest poll; an earlier one still answering drops its reply

async function poll(force = false) {
  clearTimeout(pollTimer);
  pollTimer = null;
  if (!S.shown) return;
  const run = ++pollRun;
  let cur;
  try { cur = await invoke('subs_timeline'); } catch { cur = { ok: false, err: 'bridge' }; }
  if (!S.shown || run !== pollRun) return;
  if (!cur || typeof cur !== 'object') cur = { ok: false, err: 'bridge' };
  S.current = cur;
  if (cur.ok && cur.proj) storeRecord(cur.proj);
  const sig = pollSignature(cur);
  if (sig !== signature || force) {
    signature = sig;
    if (S.selected) renderSide();
    else render();
  }
  onTimelinePoll(cur);
  clearTimeout(pollTimer);
  pollTimer = setTimeout(() => poll(false), cur.ok ? 2500 : 4000);
}

// ---- small parts ----

const tone = (st) => h(`div.subs-status.tone-${st.tone}`, st.text);

function btn(label, onclick, opts = {}) {
  return h(`button.btn.btn-small${opts.primary ? '.btn-primary' : ''}${opts.ghost ? '.btn-ghost' : ''}`, {
    type: 'button', disabled: !!opts.disabled, title: opts.title, onclick, dataset: opts.data,
  }, label);
}

function stepsList(items) {
  return h('ol.subs-steps', ...items.map((it) => h(`li.subs-step.${it.state}`,
    h('span.subs-step-mark', it.state === 'done' ? '✓' : ''),
    h('div.subs-step-text', h('div.subs-step-title', it.title), h('div.subs-step-note', it.note),
      it.bar != null ? h('div.subs-bar', h('div.subs-bar-fill', { style: `width:${Math.round(it.bar * 100)}%` })) : null))));
}

function modulesButton() { return btn('Открыть Модули', () => sfxsOpen('modules')); }

// ---- the left column ----

function currentEntry() {
  const cur = S.current;
  const tl = cur?.ok ? cur.tl : null;
  const job = currentJob();
  let second;
  if (cur === undefined) second = h('div.subs-status', 'Подключаюсь к DaVinci…');
  else if (!cur.ok) second = h('div.subs-status', cur.err === 'no_timeline' ? 'Не открыт таймлайн' : 'DaVinci не подключён');
  else if (job && jobCase(job, S.progress.get(job.id)) !== 'new') second = tone(jobStatus(job, S.progress.get(job.id)));
  else {
    second = metaLine(tl) ? h('div.subs-status', h('span.subs-dot'), ' ', metaEl(tl)) : h('div.subs-status', 'из DaVinci');
  }
  return h(`div.subs-entry${S.selected ? '' : '.on'}`, {
    title: 'Таймлайн, открытый в DaVinci', dataset: { entry: 'current' },
    onclick: () => { S.selected = null; render(); },
  }, tl?.name ? plain('div.subs-entry-name', tl.name) : h('div.subs-entry-name', 'Текущий таймлайн'), second);
}

function renderSide() {
  if (!parts.side) return;
  const curId = S.current?.ok ? S.current.id : null;
  const modes = MODES.map(([key, title, desc]) => h(`button.subs-mode${key === 'subs' ? '.on' : ''}`, {
    type: 'button', title: `${title} — ${desc}`, dataset: { mode: key }, onclick: () => onMode(key, title, desc),
  }, h('span', title), key === 'subs' ? null : h('span.subs-soon', 'скоро')));
  const reel = h('button.subs-mode.subs-reel', {
    type: 'button', title: 'Скоро: все включённые режимы по порядку одной кнопкой', onclick: () => onMode('all'),
  }, h('span', 'Собрать рилс'), h('span.subs-soon', 'скоро'), h('div.subs-mode-line', 'Всё по порядку одной кнопкой'));
  const others = S.jobs.filter((j) => j.id !== curId);
  const past = others.map((j) => h(`div.subs-entry${S.selected === j.id ? '.on' : ''}`, {
    title: j.project ? `${j.project} — ${j.timeline}` : j.name, dataset: { entry: j.id },
    onclick: () => { S.selected = j.id; render(); $('subsBody')?.scrollTo(0, 0); },
  }, plain('div.subs-entry-name', j.timeline || j.name || j.id), tone(jobStatus(j, S.progress.get(j.id)))));
  parts.side.replaceChildren(h('div.subs-side-title', 'Cutfold'), currentEntry(),
    h('div.subs-side-head', 'Что сделать с ним'), ...modes, reel,
    ...(others.length ? [h('div.subs-side-head', 'Были раньше'), ...past] : []));
}

function onMode(key, title, desc) {
  if (key === 'subs') { S.selected = null; render(); return; }
  if (key === 'all') {
    toast('info', '«Собрать рилс» — скоро: все включённые режимы по порядку одной кнопкой');
    twUsage('cutfold_soon', 'all');
    return;
  }
  toast('info', `«${title}» — скоро в Cutfold. ${desc}`);
  twUsage('cutfold_soon', key);
}

// ---- the header ----

function galleryShowsFx() {
  const fx = S.styles.filter(isFxStyle);
  if (!fx.length || S.selected) return false;
  return (S.galleryTab || (isFxStyle(chosen()) ? 'fx' : 'live')) === 'fx';
}

function renderHead() {
  if (!parts.head) return;
  const back = S.selected ? h('button.subs-back', { type: 'button', title: 'К текущему таймлайну', onclick: () => { S.selected = null; render(); } }, '←') : null;
  $('sfxViewTitle').textContent = 'Субтитры';
  parts.head.replaceChildren(...[back, h('div.subs-head-line', galleryShowsFx()
    ? 'Фразы с главным словом — видео с эффектами, клипом на каждую фразу, своей дорожкой'
    : 'Фразы с главным словом — родными титрами DaVinci, своей дорожкой')].filter(Boolean));
}

// ---- the job view ----

function runningView(job, fx) {
  const p = S.progress.get(job.id);
  const stage = stageOf(job, p);
  const queued = !p && job.state === 'queue' || stage === 'queue';
  const at = stepOf(stage).index;
  const items = [0, 1, 2, 3].map((i) => {
    if (queued) return { state: 'wait', title: stepTitle(i, fx), note: stepNote(i, fx) };
    if (i < at) return { state: 'done', title: stepTitle(i, fx), note: 'Готово' };
    if (i > at) return { state: 'wait', title: stepTitle(i, fx), note: stepNote(i, fx) };
    const bar = i <= 2 && p && Number.isFinite(p.pct) && p.pct >= 0 ? stepFraction(stage, p.pct) : i <= 2 ? 0 : null;
    return { state: 'active', title: stepTitle(i, fx), note: stepNote(i, fx), bar };
  });
  return [
    h('div.subs-h', queued && !p ? QUEUE_NAME : 'Делаю субтитры'),
    h('div.subs-small', queued && !p ? 'Ждёт, пока доделается другой таймлайн' : 'Можно монтировать дальше или уйти в другой раздел — работа продолжится'),
    stepsList(items),
  ];
}

// The track's name as the editor has it (the program's own, «Субтитры», too): the name to look
// for on the timeline, in either language.
const trackName = (name) => plain('span.subs-track', name);

function doneView(job, fx, past) {
  const out = [];
  if (job.placed) {
    out.push(h('div.subs-box.ok', h('div.subs-box-title', '✓ Готово'),
      h('div.subs-box-text', 'Субтитры на таймлайне — дорожка ', '«', trackName(job.placed), '»',
        fx ? ', видео-клип на каждую фразу' : ', титр DaVinci на каждую фразу')));
    out.push(fx
      ? h('div.subs-small', 'Слово распозналось не так? ', h('b', 'Исправить текст'), ' — поправьте фразы, и Corvel перерисует только их и сама заменит на таймлайне.')
      : h('div.subs-small', 'Правьте текст ', h('b', 'прямо в DaVinci'), ': щёлкните по фразе — текст, цвет главного слова и шрифт в Инспекторе. Потяните край клипа — уход переедет сам.'));
  } else if (job.place_err) {
    out.push(h('div.subs-box.error', h('div.subs-box-title', 'Не поставились на таймлайн'),
      h('div.subs-box-text', 'Фразы готовы. Нажмите «Поставить снова»; .srt лежит в папке проекта')));
  } else {
    out.push(h('div.subs-box', h('div.subs-box-title', 'Убраны с таймлайна'),
      h('div.subs-box-text', 'Фразы и .srt остались в папке проекта — можно поставить снова')));
  }
  if (job.lost_edits > 0) out.push(h('div.subs-small.subs-warn', lostEditsLine(job.lost_edits)));
  if (job.heuristic) out.push(h('div.subs-small', 'Нейросеть не ответила — фразы разбиты автоматически. Поправить можно прямо в DaVinci'));
  if (!past) out.push(jobButtons(job, fx, { unplace: !!job.placed }));
  return out;
}

function jobButtons(job, fx, { unplace = false, past = false } = {}) {
  return h('div.subs-buttons',
    fx && job.state === 'done' ? btn('Исправить текст', () => openEditor(job), { data: { act: 'edit' } }) : null,
    unplace ? btn('Убрать с таймлайна', () => placeOrRemove(job, false), { data: { act: 'unplace' } }) : null,
    btn('Скопировать .srt', () => copySrt(job), { disabled: !job.srt, data: { act: 'srt' } }),
    btn('Папка проекта', () => call('reveal_in_explorer', { path: job.srt || job.mov || job.dir }), { ghost: true }),
    past ? btn('Удалить проект', () => deleteJob(job), { ghost: true, data: { act: 'delete' } }) : null);
}

function howView(fx, dur) {
  const steps = stepsList([
    { state: 'wait', title: 'Распознаю речь', note: recognitionNote(dur) },
    { state: 'wait', title: 'Делю на фразы', note: stepNote(1, fx) },
    { state: 'wait', title: 'Ставлю на таймлайн', note: stepNote(3, fx) },
  ]);
  const note = fx
    ? h('div.subs-small', 'Эффектный стиль — это ', h('b', 'видео'), ': каждая фраза рисуется клипом, на это уходит несколько минут. Текст в DaVinci у такого клипа не правится — выберите живой стиль, если нужна правка.')
    : h('div.subs-small', 'Потом текст правится ', h('b', 'прямо в DaVinci'), ', как обычные титры. Стиль можно сменить за пару секунд');
  return [h('div.subs-h', 'Как это будет'), h('div.subs-small', 'Одна кнопка — дальше Corvel сама'), steps, note];
}

function jobView() {
  const box = h('div.subs-job', { id: 'subsJob' });
  const job = viewedJob();
  const fx = job ? jobIsFx(job) : isFxStyle(chosen());
  if (S.selected && job) {
    box.append(plain('div.subs-h', job.timeline || job.name),
      h('div.subs-small', job.project ? plain('span', job.project) : null, job.project && metaLine(job) ? ' · ' : null, metaEl(job)),
      tone(jobStatus(job, S.progress.get(job.id))),
      h('div.subs-small', 'Чтобы менять субтитры, откройте этот таймлайн в DaVinci.'),
      jobButtons(job, fx, { past: true }));
    return box;
  }
  const cur = S.current;
  if (cur === undefined) {
    box.append(h('div.subs-h', 'Подключаюсь к DaVinci…'), h('div.subs-spinner'));
    return box;
  }
  if (!cur.ok && cur.err === 'no_timeline') {
    box.append(h('div.subs-h', 'В DaVinci не открыт таймлайн'),
      h('div.subs-small', 'Откройте проект и таймлайн с роликом — Corvel увидит его сама'), btn('Проверить снова', checkAgain));
    return box;
  }
  if (!cur.ok) {
    box.append(h('div.subs-h', 'DaVinci не подключён'),
      h('div.subs-small', 'Субтитры встают прямо на таймлайн — нужна связь с DaVinci'),
      stepsList([
        { state: 'wait', title: 'Откройте DaVinci Resolve', note: 'И проект с роликом' },
        { state: 'wait', title: 'Откройте нужный таймлайн', note: 'Тот, к которому нужны субтитры' },
        { state: 'wait', title: 'Corvel подключится сама', note: 'Не вышло — перезапустите DaVinci: при запуске он подхватывает связь с Corvel' },
      ]), btn('Проверить снова', checkAgain));
    return box;
  }
  const c = jobCase(job, job && S.progress.get(job.id));
  if (c === 'running') box.append(...runningView(job, fx));
  else if (c === 'done') box.append(...doneView(job, fx, false));
  else if (c === 'error') {
    const e = errorInfo(job.err);
    box.append(h('div.subs-box.error', h('div.subs-box-title', e.title), h('div.subs-box-text', e.hint)));
    if (job.err === 'no_engine' || job.err === 'no_styles') box.append(modulesButton());
    box.append(h('div.subs-small', 'Что уже готово — сохранено: «Повторить» продолжит с того же места.'));
  } else if (c === 'stopped') {
    box.append(h('div.subs-box', h('div.subs-box-title', 'Остановлено'), h('div.subs-box-text', 'Что уже готово, сохранено — продолжу с того же места')));
  } else box.append(...howView(fx, cur.tl?.dur));
  return box;
}

// ---- the action area ----

function actionArea() {
  const box = h('div.subs-action', { id: 'subsAction' });
  if (S.selected) return box;
  const job = currentJob();
  if (!connected()) {
    box.append(btn('Сделать субтитры', null, { primary: true, disabled: true }), h('div.subs-small', 'Сначала подключите DaVinci'));
    return box;
  }
  const fx = job ? jobIsFx(job) : isFxStyle(chosen());
  const c = jobCase(job, job && S.progress.get(job.id));
  if (c === 'running') {
    const p = S.progress.get(job.id);
    const stage = stageOf(job, p);
    const queued = (!p && job.state === 'queue') || stage === 'queue';
    const pct = overallPercent(stage, p ? p.pct : NaN);
    box.append(h('div.subs-a-title', queued && !p ? QUEUE_NAME : stepTitle(stepOf(stage).index, fx)),
      h('div.subs-small', stepLine(stage, p ? p.pct : NaN)),
      h('div.subs-bar', h('div.subs-bar-fill', { style: `width:${pct}%` })),
      h('div.subs-small', 'Пока работаю, стиль можно поменять справа'),
      btn('Остановить', () => call('subs_cancel', { id: job.id }), { data: { act: 'stop' } }));
  } else if (c === 'done') {
    if (job.placed) box.append(h('div.subs-small', 'Стиль — справа: заменю титры за пару секунд, ваши правки сохранятся'));
    else {
      box.append(btn(job.place_err ? 'Поставить снова' : 'Поставить на таймлайн', () => placeOrRemove(job, true), { primary: true, data: { act: 'place' } }),
        h('div.subs-small', 'Фразы уже готовы'));
    }
  } else if (c === 'error') {
    box.append(btn('Повторить', () => start(true), { primary: true, data: { act: 'retry' } }), h('div.subs-small', 'Продолжу с того же места'));
  } else if (c === 'stopped') {
    box.append(btn('Продолжить', () => start(true), { primary: true, data: { act: 'continue' } }), h('div.subs-small', 'Продолжу с того же места'));
  } else {
    const ready = isReady(S.status);
    box.append(btn('Сделать субтитры', () => start(false), { primary: true, disabled: !ready || S.busy, data: { act: 'go' } }));
    const dur = S.current.tl?.dur;
    if (ready) {
      // Each part a text of its own, so that each reads in the page's language.
      const line = [estimate(dur, fx), dur > 0 ? `ролик ${formatDuration(dur)}` : ''].filter(Boolean);
      if (line.length) box.append(h('div.subs-small', line.flatMap((t, i) => (i ? [' · ', h('span', t)] : [h('span', t)]))));
    } else {
      box.append(h('div.subs-small', readinessNote(S.status, S.modules) ? 'Заработает само, когда Corvel докачает нужное' : 'Раздел готовится'));
    }
  }
  return box;
}

// ---- the body ----

function renderBody() {
  if (!slot || !S.shown) return;
  const old = $('subsBody');
  const scroll = old ? old.scrollTop : 0;
  const note = readinessNote(S.status, S.modules);
  const job = viewedJob();
  const aspect = stageAspect(S.selected ? job : S.current?.ok ? S.current.tl : null);
  const noteEl = note ? h('div.subs-note', h('span', note.text), note.button ? modulesButton() : null) : null;
  const stage = h(`div.subs-stage${aspect > 1.05 ? '.subs-wide' : ''}`,
    h('div.subs-col.subs-col-job', jobView()),
    h('div.subs-col.subs-col-frame', ...frameArea(), actionArea()),
    h('div.subs-col.subs-col-gallery', galleryColumn()));
  const body = h('div.subs-body', { id: 'subsBody' }, noteEl, stage);
  slot.replaceChildren(body);
  body.scrollTop = scroll;
  redrawPreview();
}

export function render() {
  if (!S.shown) return;
  renderSide();
  renderHead();
  renderBody();
}

// Progress redraws only what shows progress, once a display frame.
function renderProgress() {
  if (progressFrame) return;
  progressFrame = requestAnimationFrame(() => {
    progressFrame = 0;
    if (!S.shown) return;
    renderSide();
    $('subsJob')?.replaceWith(jobView());
    $('subsAction')?.replaceWith(actionArea());
  });
}

hooks.render = render;
hooks.renderProgress = renderProgress;
hooks.refreshRecord = refreshRecord;
hooks.openEditor = openEditor;

// ---- actions ----

function signInAsked() {
  return window.twNeedLogin?.('Субтитры распознаются на нашем сервере — войдите, это бесплатно', 'subs') === true;
}

async function start(retry) {
  if (S.busy) return;
  if (signInAsked()) return;
  if (!isReady(S.status)) {
    toast('info', readinessNote(S.status, S.modules)?.text || 'Раздел ещё готовится');
    return;
  }
  S.busy = true;
  renderProgress();
  try {
    const rec = await invoke('subs_attach');
    const recipe = usableRecipe(remembered());
    if (recipe && !rec.recipe) await invoke('subs_restyle', { id: rec.id, recipe });
    await invoke('subs_resume', { id: rec.id });
    twUsage(retry ? 'subs_retry' : 'subs_go');
    const fresh = (await refreshRecord(rec.id)) || rec;
    fresh.running = true;
    storeRecord(fresh);
    if (S.current?.ok) S.current.proj = fresh;
  } catch (e) {
    toast('error', errorLine(String(e)));
  }
  S.busy = false;
  render();
}

async function placeOrRemove(job, place) {
  try {
    const rec = await invoke(place ? 'subs_place' : 'subs_unplace', { id: job.id });
    storeRecord(rec);
    if (!place) toast('success', 'Субтитры убраны с таймлайна — фразы и .srt остались в папке проекта');
    else if (rec.placed) toast('success', tf('Субтитры на таймлайне — дорожка «{0}»', rec.placed));
    else toast('error', 'Не получилось поставить на таймлайн — нажмите «Поставить снова»');
    twUsage(place ? 'subs_place' : 'subs_unplace');
  } catch (e) {
    toast('error', errorLine(String(e)));
  }
  render();
}

async function copySrt(job) {
  try {
    await writeClipboard(await invoke('subs_srt', { id: job.id }));
    toast('success', 'Субтитры .srt скопированы — вставьте, например, на YouTube');
    twUsage('subs_srt');
  } catch {
    toast('error', 'Не удалось скопировать');
  }
}

async function deleteJob(job) {
  const name = job.timeline || job.name || job.id;
  const yes = await twConfirm(`Удалить проект? Папка проекта «${name}» уйдёт в Корзину вместе с фразами и .srt (титры на таймлайне останутся)`, { yes: 'Удалить' });
  if (!yes) return;
  try {
    await invoke('subs_delete', { id: job.id });
  } catch {
    toast('error', 'Не удалось удалить');
    return;
  }
  S.progress.delete(job.id);
  if (S.selected === job.id) S.selected = null;
  if (S.current?.ok && S.current.id === job.id) S.current.proj = null;
  S.byId.delete(job.id);
  await loadStatusAndJobs();
  render();
}

function checkAgain() {
  S.current = undefined;
  signature = null;
  render();
  poll(true);
}

// ---- events ----

async function onProgress(ev) {
  if (!ev || !ev.id || ev.stage === 'info') return;
  if (editorOpen() && editorJob() === ev.id) onEditorProgress(ev);
  if (END_STAGES.has(ev.stage)) {
    const key = `${ev.stage}|${ev.text || ''}`;
    S.progress.delete(ev.id);
    if (ended.get(ev.id) === key) return;
    ended.set(ev.id, key);
    const rec = await refreshRecord(ev.id);
    const name = rec ? rec.timeline || rec.name : ev.id;
    const restyled = S.restyled.get(ev.id);
    S.restyled.delete(ev.id);
    if (ev.stage === 'done' && restyled != null && ev.text !== 'edit') {
      toast('success', rec?.placed ? `Стиль «${restyled}» применён — титры на таймлайне заменены` : `Стиль «${restyled}» применён`);
    }
    if (ev.stage === 'done' && ev.text === 'edit') {
      toast('success', rec?.placed ? 'Правки применены — субтитры на таймлайне обновлены' : 'Правки применены — видео перерисовано');
    } else if (ev.stage === 'done') {
      const inView = S.shown && viewedJob()?.id === ev.id;
      if (!inView) toast('success', rec?.placed ? `Субтитры на таймлайне «${name}»` : `Субтитры готовы: «${name}»`);
      twUsage('subs_done', rec?.placed ? 'placed' : 'not_placed');
    } else if (ev.stage === 'error') {
      twUsage('subs_error', String(rec?.err || ev.text || '').slice(0, 24));
    } else if (ev.stage === 'edit_error') {
      toast('error', 'Правки не применились — попробуйте ещё раз');
    }
    render();
    return;
  }
  ended.delete(ev.id);
  S.progress.set(ev.id, { stage: ev.stage, pct: ev.pct });
  const job = S.byId.get(ev.id);
  if (!job) {
    await refreshRecord(ev.id);
    render();
    return;
  }
  if (!job.running) {
    job.running = true;
    if (ORDER.has(ev.stage)) job.state = ev.stage;
  }
  renderProgress();
}

async function onModules(state) {
  if (!S.shown || isReady(S.status)) return;
  S.modules = modulesById(state);
  const sig = modulesSignature(S.modules);
  if (sig === modulesSig) return;
  modulesSig = sig;
  const status = await call('subs_status', {}, null);
  if (status) S.status = status;
  if (isReady(S.status)) {
    S.styles = [];
    await loadStylesAndDraw(true);
  } else render();
}

listen('subs-progress', onProgress);
listen('modules-progress', onModules);

// ---- the file-drop notice ----

function onDropNotice(ev) {
  if (!S.shown) return false;
  const ov = parts.overlay;
  if (ev.kind === 'hover' || ev.kind === 'enter' || ev.kind === 'over') {
    ov.hidden = false;
    ov.classList.remove('out');
    return true;
  }
  ov.classList.add('out');
  setTimeout(() => { if (ov.classList.contains('out')) ov.hidden = true; }, 180);
  if (ev.kind === 'drop') toast('info', 'Cutfold берёт ролик прямо с таймлайна DaVinci — откройте нужный таймлайн');
  return true;
}
dropTakers.subs = onDropNotice;

// The metadata line, one text node a part, so that the English page translates "25 к/с" alone.
const metaEl = (t) => h('span', {}, metaParts(t).flatMap((part, i) => (i ? [' · ', part] : [part])));

// ---- opening and closing ----

const onResize = () => sizeGallery();

function open(into) {
  slot = into;
  if (!sectionVisible()) return;
  S.shown = true;
  parts.title = $('sfxViewTitle').textContent;
  parts.side = h('div.subs-side', { id: 'subsSide' });
  $('sidebarSlot').append(parts.side);
  parts.head = h('div.subs-head', { id: 'subsHead' });
  $('sfxViewTitle').after(parts.head);
  parts.overlay = h('div.subs-drop', { hidden: true },
    h('div.subs-drop-card', h('div.subs-drop-mark', '▤'), h('div.subs-drop-title', 'Ролик бросать не нужно'),
      h('div.subs-drop-text', 'Cutfold берёт ролик прямо с таймлайна DaVinci')));
  $('view-sfx').append(parts.overlay);
  twUsage('cutfold_open');
  signature = null;
  render();
  Promise.all([loadStatusAndJobs(), call('modules_state', {}, null).then((m) => { if (m) S.modules = modulesById(m); })])
    .then(() => { if (S.shown) render(); });
  loadStylesAndDraw();
  poll(true);
  startChannel();
  window.addEventListener('resize', onResize);
}

function close() {
  if (!S.shown) return;
  S.shown = false;
  closeEditor(false);
  clearTimeout(pollTimer);
  pollTimer = null;
  stopChannel();
  window.removeEventListener('resize', onResize);
  parts.side?.remove();
  parts.head?.remove();
  parts.overlay?.remove();
  parts.side = parts.head = parts.overlay = null;
  $('sfxViewTitle').textContent = parts.title;
  slot = null;
}

registerPanel('subs', { open, close });

// What the page frame may ask of the tab besides opening and closing it.
export const subsShown = () => S.shown;
export const takeDropNotice = onDropNotice;
export async function refreshSubs() {
  await loadStatusAndJobs();
  render();
}
