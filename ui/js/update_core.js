// The update controller's rules without the page: the stored fields, the texts of each state,
// the progress of a download, when a quiet installation may start, and the error notices.

export const EVERY = 6 * 3600 * 1000; // between automatic checks; the pause after a failed quiet installation
export const IDLE = 15 * 60 * 1000; // out of the user's sight before a quiet installation
export const START_CHECK = 20 * 1000;
export const CHECK_TICK = 30 * 60 * 1000;
export const IDLE_TICK = 60 * 1000;
export const IDLE_TICK_TEST = 5 * 1000;
export const STORE_KEY = 'tw_upd';

// {auto, last} from the stored text; what cannot be read keeps the start values.
export function loadStored(text) {
  const out = { auto: true, last: 0 };
  if (text == null) return out;
  let v;
  try { v = JSON.parse(text); } catch { return out; }
  if (!v || typeof v !== 'object') return out;
  if (typeof v.auto === 'boolean') out.auto = v.auto;
  out.last = typeof v.last === 'number' && Number.isFinite(v.last) ? v.last : 0;
  return out;
}

// Download progress from 0 to 1, or -1 when the length is not known.
export function pctOf(p) {
  const done = Number(p?.done) || 0;
  const total = Number(p?.total) || 0;
  return total ? Math.min(1, done / total) : -1;
}

const downloading = (pct) => pct >= 0 && pct < 1;
const percent = (pct) => `${Math.round(pct * 100)}%`;

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// When the last check was: today and yesterday with the time of day, older dates as day and month.
// `tr(text, ...values)` gives a text in the interface's language.
export function checkTime(last, now, tr, lang) {
  const d = new Date(last);
  const clock = `${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`;
  const today = new Date(now);
  const yesterday = new Date(now);
  yesterday.setDate(yesterday.getDate() - 1);
  if (sameDay(d, today)) return tr('сегодня в {0}', clock);
  if (sameDay(d, yesterday)) return tr('вчера в {0}', clock);
  return new Intl.DateTimeFormat(lang === 'en' ? 'en-GB' : 'ru-RU', { day: 'numeric', month: 'long' }).format(d);
}

// The status line of the settings section.
export function statusText(s, now, tr, lang) {
  const when = () => checkTime(s.last, now, tr, lang);
  switch (s.state) {
    case 'checking': return tr('Проверяю…');
    case 'latest': return s.last ? tr('У вас последняя версия · проверено {0}', when()) : tr('У вас последняя версия');
    case 'available': return tr('Есть новая версия {0}', s.info?.version ?? '');
    case 'installing': return downloading(s.pct) ? tr('Скачиваю обновление… {0}', percent(s.pct)) : tr('Устанавливаю — Corvel перезапустится сама');
    case 'error': return tr('Не удалось проверить: нет связи с сервером обновлений. Попробуйте позже');
    default: return s.last ? tr('Проверено {0}', when()) : tr('Ещё не проверяли');
  }
}

// The card's line under its heading.
export function cardSub(s, tr) {
  if (s.state === 'installing') return downloading(s.pct) ? tr('Скачиваю… {0}', percent(s.pct)) : tr('Устанавливаю…');
  return s.info ? tr('Версия {0}', s.info.version) : tr('Новая версия Corvel');
}

// The card shows while installing, and while a version is offered that the user did not close.
export function cardShown(s) {
  return s.state === 'installing' || (s.state === 'available' && !!s.info && s.hidden !== s.info.version);
}

// The width of a bar's inner part, or null for the indefinite bar.
export function barWidth(pct) {
  return pct < 0 ? null : `${(pct * 100).toFixed(1)}%`;
}

// Whether the idle test may install quietly now (`busy` already worked out).
export function quietDue(s, now, busy) {
  return s.auto && s.state === 'available' && !!s.info && s.ready === s.info.version
    && now - s.lastAct >= s.IDLE && now - s.failAt >= s.EVERY && !busy;
}

// The notice of an installation on request that failed.
export function installFailText(err) {
  if (String(err) === 'bad_sig') return 'Обновление не прошло проверку подписи — не ставим. Попробуйте позже';
  if (String(err) === 'too_large') return 'Файл обновления больше 512 МБ — не ставим. Попробуйте позже';
  return 'Не получилось обновить. Проверьте интернет и попробуйте ещё раз';
}

// Whether version text `a` (dotted numbers, "1.0.28") is newer than `b`; a part that is not a
// number counts as 0.
export function newerThan(a, b) {
  const pa = String(a).split('.').map((x) => Number.parseInt(x, 10) || 0);
  const pb = String(b).split('.').map((x) => Number.parseInt(x, 10) || 0);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] || 0) - (pb[i] || 0);
    if (d) return d > 0;
  }
  return false;
}

// The what-is-new window after a start: shown when the version last seen is an older one (a
// first start, with nothing seen, only records the version).
export function newsDue(seen, running) {
  return typeof seen === 'string' && seen !== '' && !!running && newerThan(running, seen);
}
