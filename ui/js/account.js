// Sign-in and the account on the main page: the guest state, the sign-in screen with its five
// steps (sign-in, creating an account, its code, a forgotten password, the new one), the browser
// sign-in, the account chip with its window, the settings' account section and sign-out. Other
// parts ask for the account through twNeedLogin and hear of sign-ins and sign-outs through the
// window event "tw-auth" (with the reason of the ask that the sign-in answered, if any).
import { call, emit, invoke, listen, win } from './host.js';
import { h as make } from './dom.js';
import { twUsage } from './usage.js';
import { toast } from './toast.js';
import { twConfirm } from './confirm.js';
import { sfxsClose, sfxsOpen, onSectionOpen } from './settings.js';
import { setAudioSection } from './sections.js';
import {
  ACTIONS, DEFAULT_SUB, MODE_TEXTS, browserFailure, checkStep, codeDigits, codeMessage, coolText, displayName,
  firstField, isReady, isValidEmail, loginFailure, stepFields, suggestEmail,
} from './account_core.js';

const $ = (id) => document.getElementById(id);
// The page's element builder, with "tag#id.class" names.
function h(tag, ...rest) {
  const [, name, id, classes] = tag.match(/^([a-z0-9]*)(?:#([\w-]+))?(.*)$/i);
  const el = make(name + classes, ...rest);
  if (id) el.id = id;
  return el;
}
const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const st = {
  guest: false,
  mode: 'login',
  busy: false,
  until: 0,          // no new code before this time (ms), 0 when free
  coolTimer: null,
  attempt: 0,        // browser sign-in attempts; a reply of an older one is dropped
  suggestion: null,
  email: '',         // the signed-in account's e-mail
  asked: '',         // the reason of the part's ask the screen shows for, '' for none
};
window.accountNickname = '';

// ---- the screen ----

const row = (modes, ...kids) => h('div.auth-row', { dataset: { in: modes } }, ...kids);
const field = (id, label, attrs) => h('label.auth-field', { for: id }, h('span.auth-label', { id: `${id}Lbl` }, label),
  h('input.auth-input', { id, ...attrs }));
const link = (id, text, attrs = {}) => h('button.auth-link', { type: 'button', id, ...attrs }, text);

function buildScreen() {
  const card = h('form#authCard.auth-card', { dataset: { mode: 'login' }, novalidate: true, autocomplete: 'on' },
    h('h2#authTitle.auth-title', MODE_TEXTS.login.title),
    h('p#authSub.auth-sub', DEFAULT_SUB),
    row('login',
      h('div.auth-web',
        h('button#authWebBtn.btn.auth-web-btn', { type: 'button' }, h('span.auth-spin'), h('span', 'Войти через браузер')),
        h('div.auth-web-wait', h('span', 'Подтвердите вход в браузере'),
          link('authWebAgain', 'Открыть ещё раз'), link('authWebCancel', 'Отмена')),
        h('div#authWebOpen.auth-web-open', { hidden: true },
          h('span', 'Браузер не открылся. Откройте этот адрес в браузере сами:'),
          h('a#authWebUrl.auth-web-url', { target: '_blank', rel: 'noopener noreferrer', 'data-no-i18n': '' }),
          link('authWebCopy', 'Скопировать адрес'))),
      h('div.auth-or', h('span', 'или'))),
    row('reg', field('authNick', 'Ник', { autocomplete: 'nickname', maxlength: '15', spellcheck: 'false' })),
    row('login reg forgot', field('authEmail', 'Электронная почта', { type: 'email', autocomplete: 'email', placeholder: 'you@example.com', spellcheck: 'false' }),
      h('div#authFix.auth-fix', { hidden: true }, 'Может, вы имели в виду ', h('b#authFixTo', { 'data-no-i18n': '' }), '?',
        link('authFixBtn', 'Исправить'))),
    row('code reset', field('authCode', 'Код из письма', { inputmode: 'numeric', autocomplete: 'one-time-code', maxlength: '6' })),
    row('login reg reset',
      h('label.auth-field', { for: 'authPass' }, h('span#authPassLbl.auth-label', 'Пароль'),
        h('div.auth-pass', h('input#authPass.auth-input', { type: 'password', autocomplete: 'current-password', placeholder: 'Пароль' }),
          h('button#authEye.auth-eye', { type: 'button', title: 'Показать пароль', 'aria-label': 'Показать пароль' }, '◉'))),
      h('div.auth-caps', 'Включён Caps Lock')),
    h('div#authStatus.auth-status', { 'aria-live': 'polite' }),
    h('button#loginBtn.btn.btn-primary.auth-go', { type: 'submit' }, h('span.auth-spin'), h('span#authGoTxt', 'Войти')),
    h('div.auth-links',
      row('login', link('forgotPassBtn', 'Забыли пароль?')),
      row('code reset', link('authResend', 'Отправить код ещё раз'),
        h('span.auth-hint', 'Не та почта? ', link(null, 'Изменить', { class: 'auth-back' }))),
      row('login', h('span.auth-hint', 'Нет аккаунта? ', link('authRegBtn', 'Создать аккаунт'))),
      row('reg', h('span.auth-hint', 'Уже есть аккаунт? ', link(null, 'Войти', { dataset: { go: 'login' } }))),
      row('forgot', h('span.auth-hint', 'Вспомнили пароль? ', link(null, 'Войти', { dataset: { go: 'login' } })))),
    h('button#authLater.auth-later', { type: 'button' }, 'Продолжить без входа'));
  const left = h('div.auth-left', { 'aria-hidden': 'true' },
    h('div.auth-glow'),
    h('div.auth-left-text', h('h2', 'Звуки и музыка для монтажа'), h('p', 'Нужный звук — за пару секунд, прямо на таймлайн DaVinci')));
  const overlay = h('div#authOverlay.auth-overlay', { hidden: true },
    left,
    h('div.auth-right',
      h('div.auth-winbtns',
        h('button#authMin.win-btn', { type: 'button', title: 'Свернуть', 'aria-label': 'Свернуть' }, '–'),
        h('button#authClose.win-btn', { type: 'button', title: 'Закрыть', 'aria-label': 'Закрыть' }, '✕')),
      card));
  document.body.append(overlay);
}

function values() {
  return { nick: $('authNick').value, email: $('authEmail').value, code: $('authCode').value, pass: $('authPass').value };
}

function setStatus(text, kind = 'err') {
  const s = $('authStatus');
  s.textContent = text || '';
  s.className = `auth-status${text ? ` is-${kind}` : ''}`;
}

function clearMarks() {
  document.querySelectorAll('#authCard .auth-input.bad').forEach((el) => el.classList.remove('bad'));
  $('authCard').classList.remove('err');
}

function setBusy(on, btn = $('loginBtn')) {
  st.busy = on;
  btn.classList.toggle('busy', on);
  btn.disabled = on;
}

// The error effect: the field marked, the status popped, the card shaken.
function showError(text, fieldId) {
  setBusy(false);
  setStatus(text);
  if (fieldId) $(fieldId)?.classList.add('bad');
  const card = $('authCard');
  card.classList.add('err');
  $('authStatus').animate?.([{ transform: 'scale(.96)' }, { transform: 'scale(1)' }], { duration: 180 });
  if (!reducedMotion()) {
    card.animate?.([0, -7, 6, -3, 0].map((x) => ({ transform: `translateX(${x}px)` })), { duration: 340 });
  }
}

function readiness() {
  const v = values();
  const card = $('authCard');
  card.classList.toggle('mail-ok', isValidEmail(v.email));
  card.classList.toggle('ready', isReady(st.mode, v));
}

function endCoolDown() {
  clearInterval(st.coolTimer);
  st.coolTimer = null;
  st.until = 0;
  const r = $('authResend');
  r.disabled = false;
  r.textContent = 'Отправить код ещё раз';
}

function startCoolDown(seconds, first = null) {
  endCoolDown();
  st.until = Date.now() + seconds * 1000;
  const r = $('authResend');
  const tick = () => {
    const left = Math.max(0, Math.ceil((st.until - Date.now()) / 1000));
    r.textContent = coolText(left, seconds, first);
    r.disabled = left > 0;
    if (left <= 0) endCoolDown();
  };
  tick();
  st.coolTimer = setInterval(tick, 1000);
}

function subText(mode) {
  return MODE_TEXTS[mode].sub.replace('{0}', $('authEmail').value.trim());
}

function enterMode(mode) {
  const prev = st.mode;
  st.mode = mode;
  const card = $('authCard');
  card.dataset.mode = mode;
  const texts = MODE_TEXTS[mode];
  $('authTitle').textContent = texts.title;
  // A subtitle a feature gave stays while the screen is in its first step.
  if (mode !== 'login' || prev !== 'login') $('authSub').textContent = subText(mode);
  $('authGoTxt').textContent = texts.go;
  $('authPassLbl').textContent = mode === 'reset' ? 'Новый пароль' : 'Пароль';
  const pass = $('authPass');
  pass.autocomplete = mode === 'login' ? 'current-password' : 'new-password';
  pass.placeholder = mode === 'login' ? 'Пароль' : 'Минимум 6 символов';
  document.querySelectorAll('#authCard [data-in]').forEach((el) => { el.hidden = !el.dataset.in.split(' ').includes(mode); });
  if (mode === 'code' || mode === 'reset') $('authCode').value = '';
  if (mode === 'reset') pass.value = '';
  if (mode === 'login' || mode === 'forgot') endCoolDown();
  setStatus('');
  clearMarks();
  hideFix();
  readiness();
  if (!reducedMotion()) {
    card.animate?.([{ opacity: 0, transform: 'translateY(8px)' }, { opacity: 1, transform: 'none' }], { duration: 260, easing: 'ease-out' });
  }
  // The step's first field takes the focus once the card is in, unless a field of the card
  // already has it: what is typed there meanwhile stays where it was typed.
  setTimeout(() => {
    const at = document.activeElement;
    if (at?.matches?.('input') && card.contains(at) && at.offsetParent !== null) return;
    $(firstField(mode, $('authEmail').value.trim() !== ''))?.focus();
  }, 30);
}

function resetScreen() {
  for (const b of [$('loginBtn'), $('authWebBtn')]) {
    b.classList.remove('busy', 'ok');
    b.disabled = false;
  }
  st.busy = false;
  $('authCard').classList.remove('err', 'mail-ok', 'caps', 'ready', 'fix', 'web-wait');
  hideWebAddress();
  clearMarks();
  enterMode('login');
}

function hideFix() {
  st.suggestion = null;
  $('authFix').hidden = true;
  $('authCard').classList.remove('fix');
}

function typoCheck() {
  const s = suggestEmail($('authEmail').value);
  if (!s) return hideFix();
  st.suggestion = s;
  $('authFixTo').textContent = s;
  $('authFix').hidden = false;
  $('authCard').classList.add('fix');
}

// ---- showing and hiding ----

function screenShown() {
  return !$('authOverlay').hidden;
}

export function twShowLogin(text = '') {
  st.asked = '';
  resetScreen();
  $('authSub').textContent = text || DEFAULT_SUB;
  document.body.classList.add('auth-mode', 'auth-soft');
  const o = $('authOverlay');
  o.classList.remove('leaving');
  o.hidden = false;
  sfxsClose();
  closeAccountModal();
}

export function twHideLogin() {
  if (!document.body.classList.contains('auth-soft')) return;
  document.body.classList.remove('auth-mode', 'auth-soft');
  $('authOverlay').hidden = true;
  $('authSub').textContent = DEFAULT_SUB;
  st.asked = '';
}

export function twNeedLogin(text = '', reason = '') {
  if (!st.guest) return false;
  twUsage('login_prompt', reason);
  twShowLogin(text);
  st.asked = reason;
  return true;
}

// The screen fades out, then hides and resets.
async function leaveScreen() {
  const o = $('authOverlay');
  if (!reducedMotion()) {
    o.classList.add('leaving');
    await sleep(950);
    o.classList.remove('leaving');
  }
  o.hidden = true;
  resetScreen();
}

// ---- guest and signed-in ----

function fillChip() {
  const chip = $('accountChip');
  const guest = st.guest || !st.email;
  const name = guest ? 'Гость' : displayName(st.email, window.accountNickname);
  $('chipAvatar').textContent = guest ? 'Г' : (st.email[0] || '?').toUpperCase();
  $('chipName').textContent = name;
  $('chipName').toggleAttribute('data-no-i18n', !guest);
  $('chipLine').textContent = guest ? 'Войти в аккаунт' : 'Личный кабинет';
  chip.classList.toggle('is-guest', guest);
  chip.title = guest ? '' : st.email;
  $('displayEmail').textContent = guest ? '' : st.email;
  $('accName').textContent = name;
  $('accName').toggleAttribute('data-no-i18n', !guest);
  $('accAvatar').textContent = $('chipAvatar').textContent;
  fillSettings();
}

async function signedInChip(email) {
  st.email = email;
  fillChip();
  const nick = await call('get_nickname', {}, null);
  if (typeof nick === 'string' && nick.trim() && st.email === email) {
    window.accountNickname = nick.trim();
    fillChip();
  }
}

function enterGuest({ reason, keepView = false, noShow = false }) {
  st.guest = true;
  st.email = '';
  document.body.classList.add('tw-guest');
  document.body.classList.remove('auth-mode', 'auth-soft');
  $('authOverlay').hidden = true;
  $('mainArea').hidden = false;
  fillChip();
  if (!keepView) setAudioSection('sfx');
  if (!noShow) call('show_at_mouse', { center: true });
  twUsage('guest_open', reason);
}

function authEvent() {
  const reason = st.guest ? '' : st.asked;
  st.asked = '';
  window.dispatchEvent(new CustomEvent('tw-auth', { detail: { signedIn: !st.guest, reason } }));
}

export async function twLoginDone(email, answer, how) {
  const wasGuest = st.guest;
  emit('tw-signed-in');
  const btn = how === 'browser' ? $('authWebBtn') : $('loginBtn');
  btn.classList.remove('busy');
  btn.classList.add('ok');
  if (!reducedMotion()) await sleep(650);
  st.guest = false;
  document.body.classList.remove('tw-guest', 'auth-soft');
  $('authSub').textContent = DEFAULT_SUB;
  await signedInChip(email);
  authEvent();
  $('mainArea').hidden = false;
  await leaveScreen();
  // The password is not kept in the hidden screen once it has served.
  $('authPass').value = '';
  document.body.classList.remove('auth-mode');
  if (!wasGuest) {
    setAudioSection('sfx');
    call('show_at_mouse');
  }
  window.twAutostartOnce?.();
  twUsage('auth_login', how === 'browser' ? 'browser' : '');
}

// ---- the steps ----

async function passwordSignIn() {
  const email = $('authEmail').value.trim();
  const pass = $('authPass').value;
  if (!email || !pass) {
    setStatus('Введите почту и пароль');
    $(email ? 'authPass' : 'authEmail').classList.add('bad');
    return;
  }
  setBusy(true);
  setStatus('');
  clearMarks();
  try {
    const answer = await invoke('login_user', { email, pass });
    await twLoginDone(email, answer, 'password');
  } catch (err) {
    const f = loginFailure(err);
    showError(f.text, f.field);
  } finally {
    $('loginBtn').disabled = false;
    st.busy = false;
  }
}

async function accountCall(action, fields) {
  try {
    return await invoke('account_api', { action, fields });
  } catch (e) {
    console.warn('account_api error', e);
    return { ok: false, code: 'net' };
  }
}

const STEP_EVENTS = {
  reg: ['auth_register_start', ''],
  code: ['auth_register_done', ''],
  forgot: ['auth_forgot', 'start'],
  reset: ['auth_forgot', 'done'],
};

async function submitStep() {
  if (st.busy) return;
  const mode = st.mode;
  const v = values();
  clearMarks();
  const bad = checkStep(mode, v);
  if (bad) {
    const m = codeMessage(bad);
    return showError(m.text, m.field);
  }
  setBusy(true);
  setStatus('');
  const answer = await accountCall(ACTIONS[mode], stepFields(mode, v));
  if (st.mode !== mode) {
    setBusy(false);
    return;
  }
  if (!answer || answer.ok !== true) {
    const m = codeMessage(answer?.code, answer || {});
    showError(m.text, m.field);
    if (answer?.code === 'wait') startCoolDown(Number(answer.wait) || 60);
    return;
  }
  setBusy(false);
  twUsage(...STEP_EVENTS[mode]);
  if (mode === 'reg' || mode === 'forgot') {
    enterMode(mode === 'reg' ? 'code' : 'reset');
    startCoolDown(60);
    return;
  }
  // The account is made or its password set: signing in with what the fields hold.
  enterMode('login');
  $('loginBtn').click();
}

async function resend() {
  const r = $('authResend');
  if (st.busy || Date.now() < st.until) return;
  const mode = st.mode;
  const v = values();
  r.disabled = true;
  const answer = mode === 'code'
    ? await accountCall('register_start', stepFields('reg', v))
    : await accountCall('reset_start', stepFields('forgot', v));
  r.disabled = false;
  if (st.mode !== mode) return;
  if (!answer || answer.ok !== true) {
    const m = codeMessage(answer?.code, answer || {});
    showError(m.text, m.field);
    if (answer?.code === 'wait') startCoolDown(Number(answer.wait) || 60);
    return;
  }
  setStatus('');
  $('authCode').value = '';
  $('authCode').focus();
  startCoolDown(60, 'Отправили новый код');
}

// The desktop's opener could not open the connect page: its address, to open by hand in any
// browser (this page may already be in one) while the attempt waits on.
function showWebAddress(p) {
  const url = typeof p?.url === 'string' ? p.url : '';
  if (!$('authCard').classList.contains('web-wait') || !/^https?:\/\//.test(url)) return;
  const a = $('authWebUrl');
  a.href = url;
  a.textContent = url;
  a.title = typeof p.error === 'string' ? p.error : '';
  $('authWebOpen').hidden = false;
}

function hideWebAddress() {
  $('authWebOpen').hidden = true;
  $('authWebUrl').removeAttribute('href');
  $('authWebUrl').textContent = '';
}

function leaveWebWait() {
  hideWebAddress();
  $('authCard').classList.remove('web-wait');
  const b = $('authWebBtn');
  b.classList.remove('busy');
  b.disabled = false;
}

async function browserSignIn() {
  const mine = ++st.attempt;
  setStatus('');
  clearMarks();
  hideWebAddress();
  const b = $('authWebBtn');
  b.classList.add('busy');
  b.disabled = true;
  $('authCard').classList.add('web-wait');
  try {
    const answer = await invoke('browser_login');
    if (mine !== st.attempt) return;
    const email = await call('get_saved_email', {}, null);
    await twLoginDone(email || '', answer, 'browser');
  } catch (err) {
    if (mine !== st.attempt) return;
    const text = browserFailure(err);
    if (text == null) return;
    leaveWebWait();
    showError(text, null);
  }
}

function cancelBrowser() {
  st.attempt += 1;
  leaveWebWait();
  call('browser_login_cancel');
}

// ---- the account chip, its window, the settings' section, sign-out ----

function buildAccount() {
  const chip = h('button#accountChip.account-chip.is-guest', { type: 'button' },
    h('span#chipAvatar.chip-avatar', 'Г'),
    h('span.chip-text', h('span#chipName.chip-name', 'Гость'), h('span#chipLine.chip-line', 'Войти в аккаунт')));
  document.querySelector('.titlebar-tools')?.prepend(chip);
  chip.addEventListener('click', () => {
    if (st.guest) {
      twUsage('login_prompt', 'chip');
      twShowLogin('');
    } else {
      sfxsOpen('account');
    }
  });

  const modal = h('div#accountModal.overlay', { hidden: true },
    h('div.account-card', { role: 'dialog', 'aria-modal': 'true' },
      h('button#accClose.tws-close', { type: 'button', title: 'Закрыть', 'aria-label': 'Закрыть' }, '✕'),
      h('div#accAvatar.chip-avatar.big', 'Г'),
      h('div#accName.account-name', 'Гость'),
      h('div#displayEmail.account-email', { 'data-no-i18n': '' }),
      h('button#logoutBtn.btn', { type: 'button' }, 'Выйти')));
  document.body.append(modal);
  $('accClose').addEventListener('click', closeAccountModal);
  modal.addEventListener('mousedown', (e) => { if (e.target === modal) closeAccountModal(); });
  $('logoutBtn').addEventListener('click', signOut);

  // The settings' account section, first of the application's.
  const nav = h('button.tws-nav-btn', { dataset: { sec: 'account', k: 'аккаунт вход выход почта ник профиль' } }, 'Аккаунт');
  document.querySelector('.tws-group[data-group="app"] .tws-group-title')?.after(nav);
  const sec = h('section.tws-sec', { dataset: { sec: 'account' }, hidden: true },
    h('h3', 'Аккаунт'),
    h('div.tws-row.acc-row',
      h('div.acc-id', h('span#setAccAvatar.chip-avatar', 'Г'),
        h('div', h('div#setAccName.account-name', 'Гость'), h('div#setAccLine.tws-hint'))),
      h('button#setAccBtn.btn.btn-primary', { type: 'button' }, 'Войти')),
    h('div#setAccOut.tws-row', { hidden: true }, h('span', 'Выйти из аккаунта'),
      h('button#setAccLogout.btn.btn-ghost', { type: 'button' }, 'Выйти')));
  document.querySelector('.tws-sec[data-sec="general"]')?.before(sec);
  $('setAccBtn').addEventListener('click', () => {
    if (st.guest) {
      twUsage('login_prompt', 'settings');
      twShowLogin('');
    } else {
      openAccountModal();
    }
  });
  $('setAccLogout').addEventListener('click', async () => {
    const yes = await twConfirm('Corvel продолжит работать без аккаунта. Библиотека Tarnwick и подбор нейросетью — снова после входа',
      { title: 'Выйти из аккаунта?', yes: 'Выйти' });
    if (!yes) return;
    sfxsClose();
    $('logoutBtn').click();
  });
  onSectionOpen('account', fillSettings);
}

function fillSettings() {
  const guest = st.guest || !st.email;
  $('setAccBtn').textContent = guest ? 'Войти' : 'Открыть аккаунт';
  $('setAccName').textContent = guest ? 'Гость' : $('chipName').textContent;
  $('setAccName').toggleAttribute('data-no-i18n', !guest);
  $('setAccAvatar').textContent = $('chipAvatar').textContent;
  const line = $('setAccLine');
  line.textContent = guest ? 'Войдите — это бесплатно: откроются Библиотека Tarnwick и подбор музыки нейросетью'
    : (st.email.includes('@') ? st.email : '');
  line.toggleAttribute('data-no-i18n', !guest);
  $('setAccOut').hidden = guest;
}

function openAccountModal() {
  sfxsClose();
  $('accountModal').hidden = false;
}

function closeAccountModal() {
  const m = $('accountModal');
  if (m) m.hidden = true;
}

async function signOut() {
  closeAccountModal();
  twUsage('auth_logout');
  try {
    await invoke('logout');
  } catch (e) {
    console.warn('logout error', e);
    return;
  }
  // Nothing of the account signed out stays in the screen's fields.
  document.querySelectorAll('#authCard input').forEach((i) => { i.value = ''; });
  setStatus('');
  window.accountNickname = '';
  resetScreen();
  $('loginBtn').disabled = false;
  enterGuest({ reason: 'logout', keepView: true, noShow: true });
  authEvent();
  toast('info', 'Вы вышли из аккаунта — Corvel работает дальше');
}

// ---- wiring ----

function wire() {
  const card = $('authCard');
  card.addEventListener('submit', (e) => {
    e.preventDefault();
    if (st.mode === 'login') passwordSignIn();
    else submitStep();
  });
  card.addEventListener('input', (e) => {
    if (e.target.id === 'authCode') {
      const digits = codeDigits(e.target.value);
      if (digits !== e.target.value) e.target.value = digits;
      if (st.mode === 'code' && digits.length === 6) setTimeout(() => submitStep(), 0);
    }
    if (e.target.id === 'authEmail' && !e.target.value.includes('@')) hideFix();
    e.target.classList.remove('bad');
    readiness();
  });
  $('authEmail').addEventListener('blur', typoCheck);
  $('authFixBtn').addEventListener('click', () => {
    if (!st.suggestion) return;
    $('authEmail').value = st.suggestion;
    hideFix();
    readiness();
    $('authPass').focus();
  });
  const enterMoves = (id, emptyId, modes, to) => $(id).addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || !modes.includes(st.mode) || $(emptyId).value !== '') return;
    e.preventDefault();
    $(to).focus();
  });
  enterMoves('authEmail', 'authPass', ['login', 'reg'], 'authPass');
  enterMoves('authNick', 'authEmail', ['reg'], 'authEmail');
  enterMoves('authCode', 'authPass', ['reset'], 'authPass');
  const caps = (e) => card.classList.toggle('caps', e.getModifierState?.('CapsLock') === true);
  $('authPass').addEventListener('keydown', caps);
  $('authPass').addEventListener('keyup', caps);
  $('authPass').addEventListener('blur', () => card.classList.remove('caps'));
  $('authEye').addEventListener('click', () => {
    const p = $('authPass');
    const show = p.type === 'password';
    p.type = show ? 'text' : 'password';
    const label = show ? 'Скрыть пароль' : 'Показать пароль';
    $('authEye').title = label;
    $('authEye').setAttribute('aria-label', label);
    $('authEye').classList.toggle('on', show);
  });

  $('forgotPassBtn').addEventListener('click', () => enterMode('forgot'));
  $('authRegBtn').addEventListener('click', () => enterMode('reg'));
  card.querySelectorAll('[data-go="login"]').forEach((b) => b.addEventListener('click', () => enterMode('login')));
  card.querySelectorAll('.auth-back').forEach((b) => b.addEventListener('click', () => {
    endCoolDown();
    enterMode(st.mode === 'code' ? 'reg' : 'forgot');
  }));
  $('authResend').addEventListener('click', resend);
  $('authWebBtn').addEventListener('click', browserSignIn);
  $('authWebAgain').addEventListener('click', browserSignIn);
  $('authWebCancel').addEventListener('click', cancelBrowser);
  listen('browser-login-open', showWebAddress);
  $('authWebCopy').addEventListener('click', async () => {
    const url = $('authWebUrl').textContent;
    try {
      await navigator.clipboard.writeText(url);
      toast('success', 'Адрес скопирован');
    } catch {
      // Without the clipboard the address is selected, for the user's own copy.
      getSelection()?.selectAllChildren($('authWebUrl'));
    }
  });
  $('authLater').addEventListener('click', () => {
    twUsage('login_later');
    twHideLogin();
  });
  $('authMin').addEventListener('click', () => win.minimize());
  $('authClose').addEventListener('click', () => {
    if (document.body.classList.contains('auth-soft')) twHideLogin();
    else win.hide();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (!$('accountModal').hidden) {
      e.preventDefault();
      closeAccountModal();
    } else if (screenShown() && document.body.classList.contains('auth-soft')) {
      e.preventDefault();
      twHideLogin();
    }
  });
}

// The start's choice: signed in (true) or the guest state.
async function restore() {
  try {
    const email = await call('get_saved_email', {}, null);
    if (typeof email === 'string' && email) {
      st.guest = false;
      document.body.classList.remove('tw-guest');
      $('authOverlay').hidden = true;
      $('mainArea').hidden = false;
      signedInChip(email);
      return true;
    }
    enterGuest({ reason: 'start', noShow: true });
  } catch (e) {
    console.error('account restore', e);
    try { enterGuest({ reason: 'error', noShow: true }); } catch { /* the frame shows the window */ }
  }
  return false;
}

// The sound statistics' sync, a few seconds after a start with an account: its outcome goes to
// the console only.
async function cloudSync() {
  const email = await call('get_saved_email', {}, null);
  if (typeof email !== 'string' || !email) return;
  try {
    console.log('AI Cloud Sync:', await invoke('sync_sfx_cloud', { email }));
  } catch (e) {
    console.warn('AI Sync Offline:', e);
  }
}

buildScreen();
buildAccount();
wire();
enterMode('login');
Object.assign(window, {
  twIsGuest: () => st.guest,
  twShowLogin,
  twHideLogin,
  twNeedLogin,
  twLoginDone,
  twOpenAccount: openAccountModal,
  twAuthUi: { show: twShowLogin, hide: twHideLogin, reset: resetScreen, enterMode },
  twAuthFlow: { submit: submitStep, signIn: passwordSignIn, browser: browserSignIn, resend },
  twAccount: { restore, signOut },
  twCloudSync: cloudSync,
});
