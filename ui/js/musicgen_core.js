// The music generation dialog's rules, without the page: chips and their prompt words, which
// model tier fits the card and the downloaded modules, how long a track will take (and what real
// timings teach), the texts of the card line, the track's title and prompt, and the placeholder
// wave. Pure code, so node's test runner loads it.

import { caseKey } from './sounds_core.js';

export const MOODS = [
  { key: 'calm', label: 'Спокойное', words: 'calm, relaxed' },
  { key: 'happy', label: 'Весёлое', words: 'happy, uplifting' },
  { key: 'energy', label: 'Энергичное', words: 'energetic, driving' },
  { key: 'epic', label: 'Эпичное', words: 'epic, cinematic, powerful' },
  { key: 'tense', label: 'Тревожное', words: 'tense, suspenseful, dark' },
  { key: 'sad', label: 'Грустное', words: 'sad, melancholic, emotional' },
  { key: 'love', label: 'Романтичное', words: 'romantic, warm, tender' },
  { key: 'myst', label: 'Загадочное', words: 'mysterious, dreamy, ethereal' },
];

export const STYLES = [
  { key: 'lofi', label: 'Лоу-фай', words: 'lo-fi hip hop' },
  { key: 'phonk', label: 'Фонк', words: 'phonk, drift phonk' },
  { key: 'hiphop', label: 'Хип-хоп', words: 'hip hop beat' },
  { key: 'edm', label: 'Электроника', words: 'electronic, EDM' },
  { key: 'synth', label: 'Синтвейв', words: 'synthwave, retro 80s' },
  { key: 'orch', label: 'Оркестр', words: 'orchestral, cinematic score' },
  { key: 'amb', label: 'Эмбиент', words: 'ambient, atmospheric pads' },
  { key: 'pop', label: 'Поп', words: 'pop' },
  { key: 'rock', label: 'Рок', words: 'rock, electric guitars' },
  { key: 'acou', label: 'Акустика', words: 'acoustic guitar' },
  { key: 'piano', label: 'Пианино', words: 'solo piano' },
  { key: 'corp', label: 'Для рекламы', words: 'corporate, upbeat, motivational' },
];

export const LENGTHS = [
  { sec: 15, label: '15 с' },
  { sec: 30, label: '30 с' },
  { sec: 60, label: '1 мин' },
  { sec: 120, label: '2 мин' },
];

export const VARIANTS = [1, 2, 3];
export const TIERS = ['fast', 'normal', 'best'];
export const MODELS = [
  { key: '', label: 'Авто' },
  { key: 'fast', label: 'Быстрая' },
  { key: 'normal', label: 'Обычная' },
  { key: 'best', label: 'Лучшая' },
];
export const TIER_LABEL = { fast: 'Быстрая', normal: 'Обычная', best: 'Лучшая' };
export const ROW_LABEL = { fast: 'Быстро', normal: 'Обычно', best: 'Лучше' };
export const NEED = { fast: 4, normal: 8, best: 12 };
export const TIER_MODULE = { fast: 'gen_fast', normal: 'gen_normal', best: 'gen_best' };
export const TIER_NEEDS = { fast: ['gen_fast'], normal: ['gen_fast', 'gen_normal'], best: ['gen_fast', 'gen_normal', 'gen_best'] };

export const NOTES = {
  fast: 'Самая быстрая, без «размышлений» — проще по музыке',
  normal: 'Сначала продумывает трек — заметно музыкальнее',
  best: 'Большая модель — лучше звук, но дольше. В первый раз скачается ~19 ГБ',
};

export const PLACEHOLDERS = [
  'Опишите музыку. Например: мягкие клавиши и лёгкий бит для утреннего влога',
  'Опишите музыку. Например: тёмный фонк с тяжёлым басом и колокольчиком',
  'Опишите музыку. Например: эпичные барабаны и струнные, как в трейлере',
  'Опишите музыку. Например: тихое пианино под закадровый голос',
];

const BASE = { fast: [1.5, 0.02], normal: [18, 0.7], best: [30, 1.5] };
const BASE_OTHER = [10, 0.3];
const LOAD = { fast: 25, normal: 55, best: 90 };
const LOAD_OTHER = 40;

const base = (t) => BASE[t] || BASE_OTHER;
export const loadCost = (t) => LOAD[t] ?? LOAD_OTHER;

// A chip choice: a key chosen again goes; a third choice drops the oldest.
export function toggleChip(chosen, key, max = 2) {
  if (chosen.includes(key)) return chosen.filter((k) => k !== key);
  const next = [...chosen, key];
  return next.length > max ? next.slice(next.length - max) : next;
}

// The card record from gpu_info's and gpu_free's answers (either may be null).
export function makeProbe(info, free) {
  const vram = Number.isFinite(info?.vram) ? info.vram : 0;
  return {
    gpu: typeof info?.gpu === 'string' ? info.gpu : '',
    vram,
    free: Number.isFinite(free) ? free : vram,
    need: { ...NEED },
    tier: vram >= 11.5 ? 'best' : vram >= 7.5 ? 'normal' : vram >= 3.5 ? 'fast' : '',
  };
}

// ---- tiers ----
// `s` holds probe, mods (the modules list, or null), loadedQ and qUser.

export function fits(s, t) {
  const vram = s.probe?.vram || 0;
  return vram > 0 ? vram >= NEED[t] - 0.5 : t === 'fast';
}

const genMods = (s) => (Array.isArray(s.mods) ? s.mods.filter((m) => /^gen_/.test(m?.id || '')) : []);

// True while no generation module is known at all.
export function has(s, t) {
  const mods = genMods(s);
  if (!mods.length) return true;
  return TIER_NEEDS[t].every((id) => mods.some((m) => m.id === id && m.status === 'ok'));
}

export const noneDownloaded = (s) => genMods(s).length > 0 && !TIERS.some((t) => has(s, t));

// The card's own choice between normal and fast, with a busy card stepping down.
function cardChoice(s) {
  const p = s.probe || {};
  let t = p.tier === 'best' || p.tier === 'normal' ? 'normal' : 'fast';
  if (t === 'normal' && s.loadedQ !== 'normal' && (p.vram || 0) > 0 && (p.free ?? 0) < NEED.normal - 1) t = 'fast';
  return t;
}

export function pick(s) {
  if ((s.probe?.vram || 0) >= 15.5 && has(s, 'best')) return 'best';
  const t = cardChoice(s);
  if (has(s, t)) return t;
  return ['normal', 'fast', 'best'].find((x) => fits(s, x) && has(s, x)) || null;
}

export function auto(s) {
  if (s.qUser && fits(s, s.qUser) && has(s, s.qUser)) return s.qUser;
  return pick(s) || cardChoice(s);
}

// ---- texts ----
// Texts go through a translator: tr(text, ...values) fills {0}, {1}… after translating. The page
// sets the interface's; by default the Russian texts are only filled in.

const fill = (text, ...values) => String(text).replace(/\{(\d+)\}/g, (all, n) => (values[n] !== undefined ? values[n] : all));
let tr = fill;
export function setTranslator(fn) { tr = fn || fill; }

// ---- timing ----

const work = (t, len, n) => base(t)[0] + base(t)[1] * len * (1 + 0.35 * ((n || 1) - 1));

export function pure(speed, t, len, n) {
  return (speed?.[t] ?? 1) * work(t, len, n);
}

export function estimate(speed, loadedQ, t, len, n) {
  return (t === loadedQ ? 0 : loadCost(t)) + pure(speed, t, len, n);
}

// The speed table after a real generation took `secs`.
export function learn(speed, t, len, n, secs, wasLoaded) {
  const a = Math.max(1, secs - (wasLoaded ? 0 : loadCost(t)));
  const ratio = a / work(t, len, n);
  const old = speed?.[t];
  return { ...speed, [t]: Number.isFinite(old) ? 0.6 * old + 0.4 * ratio : ratio };
}

const comma = (x) => String(x).replace('.', ',');
const halves = (secs) => Math.max(1, Math.round((secs / 60) * 2) / 2);

export function timeText(secs) {
  const s = Math.round(secs);
  if (s < 10) return tr('{0} с', Math.max(2, s));
  if (s < 60) return tr('{0} с', Math.round(s / 5) * 5);
  return tr('{0} мин', comma(halves(s)));
}

// The create button's estimate.
export function buttonEstimate(secs) {
  const s = Math.round(secs);
  if (s < 60) return `≈ ${tr('{0} с', Math.max(2, s))}`;
  return `≈ ${tr('{0} мин', comma(halves(s)))}`;
}

const lengthText = (len) => (len < 60 ? tr('{0} с', len) : tr('{0} мин', comma(len / 60)));

// The line the modules settings page shows for a tier.
export function tierLine(s, t, len, speed) {
  const vram = s.probe?.vram || 0;
  if (!s.probe || vram <= 0) return tr(t === 'fast' ? 'Без видеокарты NVIDIA — очень долго, минуты на трек' : 'Нужна видеокарта NVIDIA');
  if (!fits(s, t)) return tr('Не запустится: нужно от {0} ГБ видеопамяти, у вас {1} ГБ', NEED[t], comma(vram));
  return tr('Трек {0} — примерно за {1}', lengthText(len), timeText(pure(speed, t, len, 1)));
}

// ---- texts of the dialog ----

export const gbText = (x) => comma(Math.round((Number(x) || 0) * 10) / 10);

export function sizeText(bytes) {
  const b = Number(bytes) || 0;
  if (b >= 1024 ** 3) return tr('{0} ГБ', comma(Math.round((b / 1024 ** 3) * 10) / 10));
  return tr('{0} МБ', Math.max(1, Math.round(b / 1024 ** 2)));
}

// The card line: {text, warn}; `q` is the tier in use.
export function cardLine(s, q, variants) {
  if (!s.probe) return { text: tr('Проверяю видеокарту…'), warn: false };
  if (noneDownloaded(s)) {
    const m = genMods(s).find((x) => x.id === 'gen_fast');
    const left = m && Number.isFinite(m.size) ? Math.max(0, m.size - (m.done || 0)) : null;
    return { text: tr(left ? 'Сначала скачайте модель — «Быстрая», {0}' : 'Сначала скачайте модель — «Быстрая»', left ? sizeText(left) : ''), warn: false };
  }
  if ((s.probe.vram || 0) <= 0) return { text: tr('Видеокарта NVIDIA не найдена — будет медленно'), warn: true };
  if (q === 'fast' && s.probe.tier !== 'fast' && s.loadedQ !== 'normal' && has(s, 'normal') && !s.qUser) {
    return { text: tr('Видеопамять занята другой программой — создам попроще'), warn: true };
  }
  const texts = { 1: 'Будет один вариант', 2: 'Будет два варианта — оставите лучший', 3: 'Будет три варианта — оставите лучший' };
  return { text: tr(texts[variants] || texts[1]), warn: false };
}

export function cardTip(probe) {
  if (!probe) return '';
  return tr('{0} · {1} ГБ, свободно {2} ГБ', probe.gpu, gbText(probe.vram), gbText(probe.free));
}

export function noteLine(s, q) {
  const card = (s.probe?.vram || 0) > 0 ? tr(' · {0}, {1} ГБ', s.probe.gpu, gbText(s.probe.vram)) : '';
  if (noneDownloaded(s)) return tr('Модели ещё не скачаны — «Настройки → Модули»') + card;
  const lead = s.qUser ? '' : tr('Сейчас: {0}. ', tr(TIER_LABEL[q] || ''));
  const more = TIERS.some((t) => fits(s, t) && !has(s, t)) ? tr(' · другие модели — «Настройки → Модули»') : '';
  return lead + (NOTES[q] ? tr(NOTES[q]) : '') + card + more;
}

// ---- the track ----

const BAD_NAME = /[\\/:*?"<>|]/g;
const TITLE_MAX = 40;

// The track's name: at most 40 characters of the description (or the chips' labels). A longer
// one ends with its last whole word, without the punctuation before the cut; a single word
// longer than that is cut.
export function buildTitle(desc, labels) {
  let t = (desc || labels.join(' ').toLowerCase()).replace(BAD_NAME, ' ').replace(/\s+/g, ' ').trim();
  t = t.charAt(0).toUpperCase() + t.slice(1);
  const chars = [...t];
  if (chars.length <= TITLE_MAX) return t;
  let cut = chars.slice(0, TITLE_MAX).join('');
  // Mid-word when a word's characters (hyphenated words whole) stand on both sides of the cut.
  const word = /[\p{L}\p{N}'’-]/u;
  if (word.test(chars[TITLE_MAX]) && word.test(chars[TITLE_MAX - 1])) {
    const gap = cut.lastIndexOf(' ');
    if (gap > 0) cut = cut.slice(0, gap);
  }
  return cut.replace(/[\s.,;:!?…—–-]+$/u, '') || cut;
}

// The English prompt: the description, the styles' and the moods' words, and the fixed tail.
export function buildPrompt(desc, styles, moods) {
  const words = (table, keys) => table.filter((x) => keys.includes(x.key)).map((x) => x.words);
  return [desc, ...words(STYLES, styles), ...words(MOODS, moods), 'instrumental, no vocals', 'with a clear ending']
    .filter((x) => x).join(', ');
}

// Labels of the chosen chips in table order, moods first.
export function chosenLabels(moods, styles) {
  return [...MOODS.filter((m) => moods.includes(m.key)), ...STYLES.filter((g) => styles.includes(g.key))].map((x) => x.label);
}

// The failure notice for a generation's error text.
export const memoryError = (e) => /vram|out of memory|cuda error: out of memory/i.test(String(e));

export function errorNotice(e) {
  const text = String(e ?? '');
  if (text.includes('model_missing')) return tr('Модель не скачана — «Настройки → Модули»');
  if (memoryError(text)) {
    return tr('Не хватило видеопамяти — её заняла другая программа (DaVinci или игра). Закройте лишнее или выберите «Быструю» в тонкой настройке');
  }
  return tr('Трек не создался: {0}', text.slice(0, 140));
}

// The stage text of a placeholder row.
export const STAGE_TEXT = { queue: 'В очереди', load: 'Готовлю нейросеть', gen: 'Сочиняю', done: 'Готово' };

// ---- the placeholder wave ----

function seedOf(text) {
  let s = 0;
  for (const ch of text) s = (Math.imul(s, 31) + ch.charCodeAt(0)) >>> 0;
  return s;
}

// `count` bar heights in 0.12 … 1 for a job: the same text always gives the same wave.
export function waveBars(text, count) {
  let s = seedOf(text);
  const rnd = (a) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return ((s >>> 8) / 2 ** 24) * a;
  };
  const p1 = rnd(6.28); const p2 = rnd(6.28); const p3 = rnd(6.28);
  const f1 = 1 + rnd(2); const f2 = 4 + rnd(5); const f3 = 13 + rnd(9);
  const out = [];
  for (let r = 0; r < count; r++) {
    const x = r / count;
    const c = 0.55 + 0.25 * Math.sin(Math.PI * x * f1 + p1) + 0.12 * Math.sin(Math.PI * x * f2 + p2);
    const h = c * (0.75 + 0.25 * Math.abs(Math.sin(Math.PI * x * f3 + p3))) + rnd(0.12);
    out.push(Math.min(1, Math.max(0.12, h)));
  }
  return out;
}

// Progress of a started job: r = 92 × (1 − e^(−elapsed / estimate × 1.6)), kept below 40 % while
// loading and 96 % while generating.
export function runningPct(pct, elapsedSecs, est, stage) {
  const r = 92 * (1 - Math.exp((-elapsedSecs / Math.max(1, est)) * 1.6));
  return Math.max(pct, Math.min(r, stage === 'load' ? 40 : 96));
}

// Whether a file lies in the created-music folder: the normalized path (backslashes) is longer
// than the folder's, starts with it and goes on with a separator.
export function inCreatedFolder(path, dir) {
  if (!path || !dir) return false;
  const norm = (p) => caseKey(String(p).replace(/\//g, '\\'));
  const p = norm(path);
  const d = norm(dir).replace(/\\+$/, '');
  return p.length > d.length && p.startsWith(d) && p[d.length] === '\\';
}

export const mmss = (secs) => {
  const s = Math.max(0, Math.floor(secs));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};
