// The subtitles tab's own rules, without the page: the four steps of a job and their progress,
// the status line of a job, the error words, the timeline's facts, estimates and the readiness
// note. Pure code, so node's test runner can load it.

// The four steps; the stages that belong to each ("queue" stands before the first).
export const STEP_STAGES = [
  ['decode', 'asr', 'words'],
  ['phrases'],
  ['job', 'titles', 'render', 'edit_render', 'x'],
  ['place'],
];
export const STEP_NAMES = ['Распознаю речь', 'Нейросеть делит на фразы', 'Готовлю титры', 'Ставлю на таймлайн'];
export const QUEUE_NAME = 'В очереди';

export function stepTitle(i, fx) {
  return ['Распознаю речь', 'Делю на фразы', fx ? 'Рисую эффекты' : 'Готовлю титры', 'Ставлю на таймлайн'][i];
}

export function stepNote(i, fx) {
  return [
    'С вашего таймлайна',
    'Нейросеть находит в каждой главное слово — оно будет крупным',
    fx ? 'Видео-стиль рисуется клипом на каждую фразу' : 'Родные титры DaVinci — правятся в Инспекторе',
    'Своей дорожкой «Субтитры». Видео и звук не трогаю',
  ][i];
}

// {index 0..3, queue}: any stage outside the table counts as the first step.
export function stepOf(stage) {
  if (stage === 'queue') return { index: 0, queue: true };
  const i = STEP_STAGES.findIndex((s) => s.includes(stage));
  return { index: i < 0 ? 0 : i, queue: false };
}

// The part of its step a stage's pct stands for.
export function stepFraction(stage, pct) {
  const p = Number.isFinite(pct) ? pct : 0;
  if (stage === 'decode') return p * 0.2;
  if (stage === 'asr') return 0.2 + p * 0.8;
  return p;
}

// Whether the step's own fraction counts: steps 1 to 3 with a pct of 0 or more.
function fractionCounts(stage, pct) {
  const s = stepOf(stage);
  return !s.queue && s.index <= 2 && Number.isFinite(pct) && pct >= 0;
}

// The whole job's percentage: at most 99 until the job is done.
export function overallPercent(stage, pct) {
  const s = stepOf(stage);
  const frac = fractionCounts(stage, pct) ? stepFraction(stage, pct) : 0;
  return Math.min(99, Math.floor(((s.index + frac) / 4) * 100));
}

// "шаг <n> из 4 · <p>%".
export function stepLine(stage, pct) {
  return `шаг ${stepOf(stage).index + 1} из 4 · ${overallPercent(stage, pct)}%`;
}

export const ERRORS = {
  no_speech: ['На таймлайне не нашлось речи', 'Субтитрам нужен голос — проверьте, что у клипов есть звук'],
  no_audio: ['На таймлайне нет звука', 'Субтитры делаются по голосу — положите на таймлайн клип со звуком и нажмите «Повторить»'],
  no_media: ['Не нашлись файлы таймлайна', 'Клипы таймлайна переместили или они не на диске — проверьте в DaVinci, что нет Media Offline'],
  no_account: ['Нужен вход в аккаунт', 'Субтитры распознаются на нашем сервере — войдите (это бесплатно) и нажмите «Повторить»'],
  busy: ['Сервер сейчас занят', 'Подождите минуту и нажмите «Повторить»'],
  server: ['Сервер не ответил', 'Проверьте интернет и нажмите «Повторить»'],
  net: ['Нет связи с сервером', 'Проверьте интернет и нажмите «Повторить»'],
  no_chrome: ['Нужен браузер Edge или Chrome', 'Субтитры рисуются через браузер — установите Edge или Chrome и нажмите «Повторить»'],
  render: ['Не получилось нарисовать видео', 'Нажмите «Повторить». Не выйдет — напишите нам, разберёмся'],
  no_engine: ['Движок Corvel ещё не готов', 'Он скачивается в «Настройки → Модули» — потом нажмите «Повторить»'],
  no_styles: ['Стили ещё скачиваются', 'Как скачаются — нажмите «Повторить»'],
  no_style: ['Такого стиля больше нет', 'Выберите стиль в галерее ниже'],
  no_template: ['DaVinci не принял шаблоны титров', 'Нажмите «Повторить». Не выйдет — перезапустите DaVinci'],
  engine: ['Движок остановился', 'Нажмите «Повторить». Не выйдет — напишите нам, разберёмся'],
  offline: ['DaVinci не подключён', 'Откройте DaVinci Resolve с этим таймлайном и нажмите «Повторить»'],
  other_timeline: ['В DaVinci открыт другой таймлайн', 'Откройте таймлайн этого проекта и нажмите «Повторить»'],
  bridge: ['DaVinci не ответил', 'Нажмите «Повторить». Не выйдет — перезапустите DaVinci'],
};
const UNKNOWN = ['Что-то пошло не так', 'Нажмите «Повторить». Не выйдет — напишите нам, разберёмся'];

// {title, hint} of an error word; any other word gives the general one.
export function errorInfo(word) {
  const [title, hint] = Object.hasOwn(ERRORS, word) ? ERRORS[word] : UNKNOWN;
  return { title, hint };
}
export const errorLine = (word) => { const e = errorInfo(word); return `${e.title}. ${e.hint}`; };

// ---- a job as the tab sees it ----

export const doneWithOutput = (job) => !!job && job.state === 'done' && !!job.out;

// 'none' | 'new' | 'running' | 'done' | 'error' | 'stopped'.
export function jobCase(job, progress) {
  if (!job) return 'none';
  if (job.running || progress) return 'running';
  if (doneWithOutput(job)) return 'done';
  if (job.state === 'error') return 'error';
  if (job.state === 'stopped') return 'stopped';
  return 'new';
}

// The stage a running job is at: its progress event's, else its state.
export const stageOf = (job, progress) => (progress ? progress.stage : job?.state);

// {text, tone} of the job's status line; tone: plain, running, ok, error.
export function jobStatus(job, progress) {
  const c = jobCase(job, progress);
  if (c === 'running') {
    if (!progress && job.state === 'queue') return { text: QUEUE_NAME, tone: 'running' };
    const stage = stageOf(job, progress);
    const s = stepOf(stage);
    let text = s.queue ? QUEUE_NAME : STEP_NAMES[s.index];
    const pct = progress ? progress.pct : NaN;
    if (fractionCounts(stage, pct)) text += ` · ${Math.floor(stepFraction(stage, pct) * 100)}%`;
    return { text, tone: 'running' };
  }
  if (c === 'done') {
    if (job.placed) return { text: 'На таймлайне', tone: 'ok' };
    if (job.place_err) return { text: 'Не поставились на таймлайн', tone: 'error' };
    return { text: 'Готово, убраны с таймлайна', tone: 'plain' };
  }
  if (c === 'error') return { text: errorInfo(job.err).title, tone: 'error' };
  if (c === 'stopped') return { text: 'Остановлено', tone: 'plain' };
  return { text: 'Субтитров ещё нет', tone: 'plain' };
}

// ---- the timeline's facts ----

export function formatDuration(sec) {
  const s = Math.max(0, Math.round(Number(sec) || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

const ASPECTS = [['9:16', 9 / 16], ['16:9', 16 / 9], ['1:1', 1], ['4:5', 4 / 5], ['4:3', 4 / 3], ['21:9', 21 / 9]];
export function aspectText(w, h) {
  if (!(w > 0 && h > 0)) return '';
  const r = w / h;
  const hit = ASPECTS.find(([, v]) => Math.abs(r - v) <= 0.02);
  return hit ? hit[0] : `${w}×${h}`;
}

export function fpsText(fps) {
  if (!(fps > 0)) return '';
  return `${String(Math.round(fps * 100) / 100).replace('.', ',')} к/с`;
}

// Duration, aspect and frame rate, the known ones (each its own text, which the English page
// translates alone), and the three joined with " · ".
export function metaParts(t) {
  if (!t) return [];
  return [t.dur > 0 ? formatDuration(t.dur) : '', aspectText(t.w, t.h), fpsText(t.fps)].filter(Boolean);
}
export const metaLine = (t) => metaParts(t).join(' · ');

// The stage's aspect ratio (width over height) for a job or timeline; 9:16 without one.
export const stageAspect = (t) => (t && t.w > 0 && t.h > 0 ? t.w / t.h : 9 / 16);

// What tells one timeline-poll reply from the next.
export function pollSignature(cur) {
  if (!cur || !cur.ok) return `off:${cur ? cur.err : ''}`;
  const tl = cur.tl || {};
  const p = cur.proj || {};
  return [cur.id, tl.dur, tl.fps, tl.w, tl.h, p.state, p.placed, p.out_mtime].join('|');
}

// "Около <n> секунд", "Около минуты", "Около <n> мин"; '' without a duration.
export function estimate(dur, fx) {
  if (!(dur > 0)) return '';
  const a = Math.max(15, Math.round(dur * (fx ? 3 : 0.8) + 12));
  if (a < 50) return `Около ${Math.round(a / 5) * 5} секунд`;
  if (a < 90) return 'Около минуты';
  return `Около ${Math.round(a / 60)} мин`;
}

// The first step's note with its time: "С вашего таймлайна, около <n> с".
export function recognitionNote(dur) {
  if (!(dur > 0)) return 'С вашего таймлайна';
  return `С вашего таймлайна, около ${Math.max(5, Math.round(dur * 0.6))} с`;
}

// "Правки текста в <n> фразе/фразах не перенеслись …".
export function lostEditsLine(n) {
  return n === 1 ? `Правки текста в ${n} фразе не перенеслись в новый стиль — фразы сдвинули в DaVinci`
    : `Правки текста в ${n} фразах не перенеслись в новый стиль — фразы сдвинули в DaVinci`;
}

// ---- readiness ----

export const isReady = (status) => !!status && status.engine === 'ok' && status.styles === true;

export function modulePercent(m) {
  if (!m || !(m.size > 0)) return 0;
  return Math.min(99, Math.floor((m.done / m.size) * 100));
}

// {text, button} above the stage while the engine or the styles are missing; null when ready.
export function readinessNote(status, modules = {}) {
  if (isReady(status)) return null;
  const engine = modules.engine;
  const styles = modules.subs;
  const loading = (m) => m && (m.status === 'load' || m.status === 'wait');
  if (!status || status.engine !== 'ok') {
    if (loading(engine)) {
      return { text: `Субтитры рисует движок Corvel — он скачивается: ${modulePercent(engine)}%. Раздел заработает сам.`, button: true };
    }
    if (engine && engine.status === 'unpack') return { text: 'Движок Corvel ставится — раздел заработает сам через минуту.', button: false };
    if (engine && engine.status === 'err') return { text: 'Движок Corvel не скачался, а субтитры рисует он.', button: true };
    if (status && status.engine === 'old') return { text: 'Движок Corvel обновляется до версии с субтитрами — это произойдёт само.', button: true };
    return { text: 'Субтитры рисует движок Corvel — он ещё не скачан.', button: true };
  }
  if (loading(styles)) return { text: `Скачиваю стили… ${modulePercent(styles)}%`, button: true };
  if (styles && styles.status === 'err') return { text: 'Стили субтитров не скачались.', button: true };
  return { text: 'Скачиваю стили…', button: true };
}

// What of the engine and styles modules the note depends on.
export function modulesSignature(modules = {}) {
  return ['engine', 'subs'].map((id) => {
    const m = modules[id];
    return m ? `${id}:${m.status}:${modulePercent(m)}` : `${id}:-`;
  }).join('|');
}

// The modules state's list as a map by id.
export function modulesById(state) {
  const list = Array.isArray(state) ? state : state && Array.isArray(state.mods) ? state.mods : [];
  const out = {};
  for (const m of list) if (m && typeof m.id === 'string') out[m.id] = m;
  return out;
}

// The editing modes of the section; only "subs" works.
export const MODES = [
  ['cut', 'Нарезка по смыслу', 'Соберёт рилс из лучших дублей, уберёт паузы и запинки'],
  ['zoom', 'Зумы на склейках', 'Смена крупности, наезд на лицо'],
  ['subs', 'Субтитры', 'Фразы с главным словом — титрами DaVinci'],
  ['music', 'Музыка по смыслу', 'Подберёт трек, громкость уйдёт под голос'],
  ['sfx', 'Звуки под графику', 'Звук на каждое появление графики'],
  ['acc', 'Акценты по смыслу', 'Удары и свуши на главных словах'],
];
