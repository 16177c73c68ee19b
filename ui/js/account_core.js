// The sign-in screen's rules without the page: e-mail checks and the typo fix, the checks of each
// step, the fields it sends, the messages of the server's codes and the cool-down's texts.
// Pure code: node's test runner loads it.

// The vendor's site, from the vendor's address the program is set to (the page's start values
// carry its origin): its scheme and its host with the port, the "api." of the server's own host
// left out. The screen names it; the vendor's messages link to it.
export function vendorSite(origin) {
  let u;
  try { u = new URL(origin); } catch { u = new URL('https://api.quorbel.com'); }
  const name = u.hostname.replace(/^api\./i, '');
  return { scheme: u.protocol.replace(/:$/, ''), host: u.port ? `${name}:${u.port}` : name };
}
export const SITE = vendorSite(globalThis.__TW__?.vendor).host;

export const MODES = ['login', 'reg', 'code', 'forgot', 'reset'];

// Title, subtitle and main button per mode; {0} is the e-mail as typed, trimmed.
export const MODE_TEXTS = {
  login: { title: 'Вход в Tarnwick', sub: `Тот же аккаунт, что на сайте ${SITE}`, go: 'Войти' },
  reg: { title: 'Создать аккаунт', sub: `С ним же можно входить на сайт ${SITE}`, go: 'Получить код' },
  code: { title: 'Подтвердите почту', sub: 'Отправили код на {0}', go: 'Создать аккаунт' },
  forgot: { title: 'Восстановление пароля', sub: 'Пришлём код на почту вашего аккаунта', go: 'Получить код' },
  reset: { title: 'Новый пароль', sub: 'Отправили код на {0}', go: 'Сохранить и войти' },
};
export const DEFAULT_SUB = MODE_TEXTS.login.sub;

// The field each mode focuses first.
export function firstField(mode, emailTyped) {
  return { login: emailTyped ? 'authPass' : 'authEmail', reg: 'authNick', code: 'authCode', forgot: 'authEmail', reset: 'authCode' }[mode];
}

// The account endpoint's action per mode.
export const ACTIONS = { reg: 'register_start', code: 'register_confirm', forgot: 'reset_start', reset: 'reset_confirm' };

// The 13 public mail domains the typo fix knows, in the order a tie is decided.
export const DOMAINS = ['gmail.com', 'yandex.ru', 'mail.ru', 'yahoo.com', 'outlook.com', 'hotmail.com', 'icloud.com',
  'rambler.ru', 'bk.ru', 'list.ru', 'inbox.ru', 'ya.ru', 'proton.me'];

export function isValidEmail(s) {
  return /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/u.test(String(s).trim());
}

export function editDistance(a, b) {
  const m = a.length; const n = b.length;
  let prev = Array.from({ length: n + 1 }, (_, j) => j);
  for (let i = 1; i <= m; i++) {
    const cur = [i];
    for (let j = 1; j <= n; j++) {
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    prev = cur;
  }
  return prev[n];
}

// The corrected address for a mistyped public domain, or null.
export function suggestEmail(address) {
  const s = String(address).trim();
  const parts = s.split('@');
  if (parts.length !== 2 || !parts[0] || !parts[1]) return null;
  const domain = parts[1].toLowerCase();
  if (DOMAINS.includes(domain)) return null;
  let best = null; let bestD = Infinity;
  for (const d of DOMAINS) {
    const dist = editDistance(domain, d);
    if (dist < bestD) { best = d; bestD = dist; }
  }
  return bestD <= 2 ? `${parts[0]}@${best}` : null;
}

// The code field keeps digits only, six at most.
export const codeDigits = (s) => String(s).replace(/\D/g, '').slice(0, 6);

const NICK = /^[A-Za-z0-9_]{3,15}$/;

// The check that fails first for a step, as its code; null when it may be sent.
export function checkStep(mode, v) {
  if (mode === 'reg' && !NICK.test(v.nick.trim())) return 'bad_nick';
  if ((mode === 'reg' || mode === 'forgot') && !isValidEmail(v.email)) return 'bad_email';
  if ((mode === 'code' || mode === 'reset') && !/^\d{6}$/.test(v.code.trim())) return 'bad_code_fmt';
  if ((mode === 'reg' || mode === 'reset') && v.pass.length < 6) return 'short_pass';
  return null;
}

// Whether the step could be sent as the fields stand (the card's "ready").
export function isReady(mode, v) {
  const six = /^\d{6}$/.test(v.code.trim());
  switch (mode) {
    case 'login': return isValidEmail(v.email) && v.pass.length > 0;
    case 'reg': return v.nick.trim().length > 0 && isValidEmail(v.email) && v.pass.length >= 6;
    case 'code': return six;
    case 'forgot': return isValidEmail(v.email);
    case 'reset': return six && v.pass.length >= 6;
    default: return false;
  }
}

// The fields a step sends.
export function stepFields(mode, v) {
  const f = { email: v.email.trim() };
  if (mode === 'reg') Object.assign(f, { nickname: v.nick.trim(), password: v.pass });
  if (mode === 'code' || mode === 'reset') f.code = v.code.trim();
  if (mode === 'reset') f.password = v.pass;
  return f;
}

// The message of a code and the field it marks (none: null).
export function codeMessage(code, answer = {}) {
  const m = {
    bad_email: ['В почте ошибка — проверьте адрес', 'authEmail'],
    bad_nick: ['Ник — от 3 до 15 символов: латинские буквы, цифры и _', 'authNick'],
    short_pass: ['Пароль — минимум 6 символов', 'authPass'],
    bad_code_fmt: ['Введите 6 цифр из письма', 'authCode'],
    bad_code: [`Неверный код. Осталось попыток: ${answer.left ?? 0}`, 'authCode'],
    wait: [`Новый код можно отправить через ${answer.wait ?? 60} с`, null],
    taken: ['Эта почта уже зарегистрирована. Войдите или восстановите пароль', 'authEmail'],
    no_user: ['Аккаунта с этой почтой нет. Проверьте адрес или создайте аккаунт', 'authEmail'],
    expired: ['Код устарел — отправьте новый', 'authCode'],
    too_many: ['Слишком много попыток подряд. Попробуйте через час', null],
    mail: ['Не получилось отправить письмо. Попробуйте чуть позже', null],
    net: [`Нет связи с ${SITE}. Проверьте интернет`, null],
  }[code];
  const [text, field] = m || ['Что-то пошло не так на сайте. Попробуйте ещё раз', null];
  return { text, field };
}

// A password sign-in's failure: the server's message after its first bar and the field it is
// about; any other failure is the connection's.
export function loginFailure(err) {
  if (typeof err === 'string' && err.includes('|')) {
    const text = err.slice(err.indexOf('|') + 1);
    const field = /парол/iu.test(text) ? 'authPass' : /почт|пользовател|аккаунт|email/iu.test(text) ? 'authEmail' : null;
    return { text, field };
  }
  return { text: 'Нет связи с сервером. Проверьте интернет и попробуйте снова.', field: null };
}

// A browser sign-in's failure; null for "cancel", which says nothing.
export function browserFailure(err) {
  if (err === 'cancel') return null;
  if (err === 'timeout') return 'Вход в браузере не подтвердили. Нажмите кнопку ещё раз';
  if (typeof err === 'string' && err.includes('|')) return err.slice(err.indexOf('|') + 1) || codeMessage('server').text;
  return codeMessage('net').text;
}

// The resend link's text `left` seconds into a cool-down of `total`: the first text for the
// first 4 s when there is one, then the count, then the plain link.
export function coolText(left, total, first) {
  if (left <= 0) return 'Отправить код ещё раз';
  if (first && left > total - 4) return first;
  return `Отправить код ещё раз через ${left} с`;
}

// The name the chip shows: the nickname, else the e-mail's local part.
export function displayName(email, nick) {
  const n = String(nick || '').trim();
  if (n) return n;
  return String(email || '').split('@')[0];
}
