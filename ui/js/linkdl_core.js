// What the link tab works out without the page: the reading of a command's failure, the tools
// status to show, the probe card's quality menu, and the texts of times and sizes.

// Messages by error code, for a failure or an item that carries no text of its own.
export const FALLBACK = {
  no_tools: 'Не скачался загрузчик — проверьте интернет и попробуйте ещё раз',
  no_engine: 'Нужен свежий движок — откройте «Настройки → Модули», он обновится сам',
  network: 'Нет связи с сайтом — проверьте интернет',
  slow: 'Похоже, ютуб замедлен — включите VPN',
  bot: 'YouTube просит войти в аккаунт — так он проверяет, что вы не робот. Войдите в YouTube в браузере Firefox (на Windows Chrome, Edge и Opera свой вход другим программам не отдают; на Mac подойдёт и Safari или Chrome) и нажмите «Повторить». Или попробуйте через час-другой',
  private: 'Это закрытое видео — скачать его нельзя',
  unavailable: 'Видео недоступно — его удалили или скрыли',
  age: 'Видео 18+ — сайт показывает его только после входа',
  geo: 'Видео недоступно в вашей стране — попробуйте с VPN',
  drm: 'Видео защищено от скачивания',
  live: 'Это прямой эфир — скачать можно, когда он закончится',
  playlist: 'Это плейлист или канал — вставьте ссылку на одно видео',
  unsupported: 'Этот сайт не поддерживается',
  disk: 'На диске не хватает места',
  interrupted: 'Загрузку прервало закрытие Corvel',
  canceled: 'Отменено',
  bad_url: 'Это не похоже на ссылку на видео',
  gone: 'Разбор ссылки устарел — вставьте ссылку ещё раз',
  login: 'Сайт отдаёт это видео только после входа в аккаунт — так Corvel пока не умеет',
  unknown: 'Не получилось — попробуйте ещё раз',
};

// A command's failure as {code, text, why}: the JSON error object of the link commands, a bare
// code, "code: text" or "code | text", or any other text (code "unknown").
export function readFailure(e) {
  const raw = typeof e === 'string' ? e : (e && typeof e.message === 'string' ? e.message : String(e ?? ''));
  const s = raw.trimStart();
  if (s.startsWith('{')) {
    try {
      const o = JSON.parse(s);
      if (o && typeof o === 'object') {
        const code = typeof o.err === 'string' && o.err ? o.err : 'unknown';
        const text = (typeof o.err_text === 'string' && o.err_text) || FALLBACK[code] || FALLBACK.unknown;
        return { code, text, why: typeof o.why === 'string' ? o.why : '' };
      }
    } catch { /* not JSON: read as text */ }
  }
  const t = raw.trim();
  if (Object.hasOwn(FALLBACK, t)) return { code: t, text: FALLBACK[t], why: '' };
  const m = t.match(/^([a-z_]+)\s*[:|]\s*([\s\S]*)$/);
  if (m && Object.hasOwn(FALLBACK, m[1])) return { code: m[1], text: m[2].trim() || FALLBACK[m[1]], why: '' };
  return { code: 'unknown', text: t || FALLBACK.unknown, why: '' };
}

// What the side bar shows of the tools: installing (with its percentage), failed, or ready.
export function toolsView(tools) {
  const t = tools || {};
  const pct = Math.round((Number(t.pct) || 0) * 100);
  if (t.installing) return { kind: 'installing', pct };
  if (t.err && !t.ready) return { kind: 'failed', pct };
  if (t.ready) return { kind: 'ready', pct, version: t.ytdlp || '' };
  return { kind: 'none', pct };
}

// h:mm:ss with hours, else m:ss.
export function timeText(sec) {
  const s = Math.max(0, Math.round(Number(sec) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = String(s % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${r}` : `${m}:${r}`;
}

const ru = (v, digits) => v.toLocaleString('ru-RU', { maximumFractionDigits: digits });

// Sizes in the Russian notation: ГБ from 10^9, МБ from 10^6 (one decimal below 100 МБ), else КБ.
export function sizeText(bytes) {
  const b = Math.max(0, Number(bytes) || 0);
  if (b >= 1e9) return `${ru(b / 1e9, 1)} ГБ`;
  if (b >= 1e6) return `${ru(b / 1e6, b < 1e8 ? 1 : 0)} МБ`;
  return `${ru(Math.max(1, Math.round(b / 1e3)), 0)} КБ`;
}

// The sound-only file's extension as the card shows it.
export function audioExt(codec) {
  return codec === 'MP3' ? 'MP3' : 'M4A';
}

// The card's menu: the qualities highest first (only those of 360 lines or more when there are
// two such), each with its size, its frame rate from 48 up and its conversion note; then the
// sound-only entry.
export function qualityMenu(probe) {
  const qs = [...(probe?.qualities || [])].sort((a, b) => b.h - a.h);
  const tall = qs.filter((q) => q.h >= 360);
  const shown = tall.length >= 2 ? tall : qs;
  const rows = shown.map((q) => ({
    key: `v${q.h}`,
    h: q.h,
    label: q.label || `${q.h}p`,
    size: q.size > 0 ? sizeText(q.size) : '',
    fps: q.fps >= 48 ? Math.round(q.fps) : 0,
    note: q.recode ? recodeNote(q.recode_sec) : '',
  }));
  if (probe?.audio) {
    rows.push({
      key: 'audio',
      audio: true,
      label: 'Только звук',
      size: probe.audio.size > 0 ? sizeText(probe.audio.size) : '',
      ext: audioExt(probe.audio.codec),
      fps: 0,
      note: '',
    });
  }
  return rows;
}

export function recodeNote(sec) {
  const s = Math.round(Number(sec) || 0);
  return s >= 60 ? `Переведу в H.264 для DaVinci — около ${Math.round(s / 60)} мин`
    : 'Переведу в H.264 для DaVinci';
}

// The host of a link, without "www.", for a card whose site is unknown.
export function hostOf(url) {
  try { return new URL(url).hostname.replace(/^(www\.)+/, ''); } catch { return ''; }
}

// ---- the download list ----

const ACTIVE = new Set(['queued', 'tools', 'download', 'mux']);
export const isActive = (it) => ACTIVE.has(it?.state);
export const isFailed = (it) => it?.state === 'error' || it?.state === 'canceled';
export const isDone = (it) => it?.state === 'done';

// A progress value as a fraction: one above 1 is taken as a percentage.
export function fraction(pct) {
  const p = Number(pct) || 0;
  return Math.max(0, Math.min(1, p > 1 ? p / 100 : p));
}

// Speeds: МБ/с from 10^6 bytes a second (one decimal at most), else whole КБ/с, at least 1.
export function speedText(bps) {
  const b = Math.max(0, Number(bps) || 0);
  if (b >= 1e6) return `${ru(b / 1e6, 1)} МБ/с`;
  return `${Math.max(1, Math.round(b / 1e3))} КБ/с`;
}

// The parts of an active item's progress line, joined with " · " on the page.
export function progressParts(it, tools) {
  if (it.state === 'queued') return ['В очереди'];
  if (it.state === 'tools') return [`Готовлю загрузчик… ${Math.round(fraction(tools?.pct) * 100)}%`];
  const parts = [it.stage || (it.state === 'mux' ? 'Собираю файл' : 'Скачиваю')];
  const pct = Math.round(fraction(it.pct) * 100);
  if (pct > 0) parts.push(`${pct}%`);
  if (it.state === 'download' && Number(it.speed) > 0) parts.push(speedText(it.speed));
  const eta = Number(it.eta) || 0;
  if (eta >= 1 && eta < 360000) parts.push(`осталось ${timeText(eta)}`);
  return parts;
}

// What a failed item shows (and its tooltip).
export function errorText(it) {
  if (it.state === 'canceled') return 'Отменено';
  return it.err_text || FALLBACK[it.err] || FALLBACK.unknown;
}

export const baseName = (path) => String(path || '').split(/[\\/]/).pop() || '';

export function titleOf(it) {
  return it.title || baseName(it.path) || it.url || '';
}

export function qualityText(it) {
  if (it.audio_only) return 'Звук';
  if (it.label) return it.label;
  return Number(it.quality) > 0 ? `${it.quality}p` : '';
}

const isCut = (it) => it.from != null || it.to != null;

// The cut mark: the rounded start (else 0) and end (else the length) as times.
export function cutText(it) {
  if (!isCut(it)) return '';
  return `${timeText(Math.round(it.from ?? 0))}–${timeText(Math.round(it.to ?? it.duration ?? 0))}`;
}

// The length shown on the picture: the cut's, else the video's.
export function lengthText(it) {
  const len = isCut(it) ? (it.to ?? it.duration ?? 0) - (it.from ?? 0) : Number(it.duration) || 0;
  return len > 0 ? timeText(len) : '';
}

// Relative time of a moment in unix seconds.
export function relTime(at, now = Date.now() / 1000) {
  const d = Math.max(0, now - (Number(at) || 0));
  if (d < 60) return 'только что';
  if (d < 3600) return `${Math.floor(d / 60)} мин назад`;
  if (d < 86400) return `${Math.floor(d / 3600)} ч назад`;
  const days = Math.floor(d / 86400);
  return days === 1 ? 'вчера' : `${days} дн. назад`;
}

// Russian plural forms: 1 загрузка, 2 загрузки, 5 загрузок.
export function plural(n, one, few, many) {
  const a = Math.abs(n) % 100;
  const b = a % 10;
  if (a > 10 && a < 20) return many;
  if (b === 1) return one;
  if (b >= 2 && b <= 4) return few;
  return many;
}

export const countText = (n) => `${n} ${plural(n, 'загрузка', 'загрузки', 'загрузок')}`;

const RUNNING = { tools: 0, download: 0, mux: 0, queued: 1 };

// The list's order: running items, then queued ones, each oldest first; then the others,
// newest first by their finish, else their start.
export function sortItems(items) {
  const active = items.filter(isActive).sort((a, b) => (RUNNING[a.state] ?? 0) - (RUNNING[b.state] ?? 0) || a.at - b.at);
  const rest = items.filter((i) => !isActive(i)).sort((a, b) => (b.done_at || b.at) - (a.done_at || a.at));
  return [...active, ...rest];
}

// Lower case with "ё" read as "е" (the diaeresis dropped).
const norm = (s) => String(s ?? '').toLowerCase().normalize('NFD').replace(/\u0308/g, '').normalize('NFC');

export function matchesQuery(it, query) {
  const words = norm(query).split(/\s+/).filter(Boolean);
  if (!words.length) return true;
  const hay = norm([it.title, it.channel, it.site, it.url, baseName(it.path)].join(' '));
  return words.every((w) => hay.includes(w));
}

export function passesPlace(it, place) {
  if (place === 'video') return !it.audio_only;
  if (place === 'audio') return !!it.audio_only;
  if (place === 'err') return isFailed(it);
  return true;
}

// The fill a liquid bar aims at: download up to 70 %, assembly the rest.
export function barTarget(it, tools) {
  if (it.state === 'tools') return 0.7 * fraction(tools?.pct);
  if (it.state === 'download') return 0.7 * fraction(it.pct);
  if (it.state === 'mux') return 0.7 + 0.3 * fraction(it.pct);
  return it.state === 'done' ? 1 : 0;
}

// The usage detail of an item: its site, else its link's host.
export const siteOf = (it) => it.site || hostOf(it.url);

// Links the page may open: http and https only.
export const isWebLink = (url) => /^https?:\/\//i.test(String(url || ''));

// ---- the demo ----

// Demo rows that run in the page alone: "Демо 1", "Демо 2"… from 15 % steps.
export function demoItems(n, now = Date.now() / 1000) {
  return Array.from({ length: n }, (_, i) => ({
    id: `demo-${i}`, key: '', url: '', site: 'YouTube', title: `Демо ${i + 1}`, channel: '', thumb: '',
    duration: 600, quality: 1080, label: '1080p', audio_only: false, from: null, to: null,
    state: 'download', stage: 'Скачиваю', pct: 0.15 * i, speed: 0, eta: 0, got: 0, total: 0, path: '', size: 0,
    err: '', err_text: '', at: now - n + i, done_at: 0, why: '', name: '',
  }));
}

// One 200 ms step of a demo row: 0.012 of progress, a spurt of 0.06 at double speed 8 % of the
// time; then the assembly, then done.
export function demoStep(it, rnd = Math.random()) {
  const next = { ...it };
  const spurt = rnd < 0.08;
  const step = spurt ? 0.06 : 0.012;
  if (it.state === 'download') {
    next.pct = Math.min(1, it.pct + step);
    next.speed = (spurt ? 2 : 1) * 4.2e6;
    next.eta = ((1 - next.pct) / step) * 0.2;
    if (next.pct >= 1) Object.assign(next, { state: 'mux', stage: 'Склеиваю картинку и звук', pct: 0, speed: 0, eta: 0 });
  } else if (it.state === 'mux') {
    next.pct = Math.min(1, it.pct + step * 3);
    if (next.pct >= 1) Object.assign(next, { state: 'done', stage: '', pct: 1, size: 48e6, done_at: Date.now() / 1000 });
  }
  return next;
}
