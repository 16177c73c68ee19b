// The feedback dialog "Напишите нам": an idea, a fault or a small correction, with a picture of
// the window taken before the dialog covers it (a JPEG of at most 1280 pixels), sent through
// send_feedback. Opened by the title bar's button, the settings' "Написать" and the "Сообщить"
// of error notices (window.twFbOpen).
import { appVersion, call, invoke } from './host.js';
import { h } from './dom.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import { t } from './i18n.js';
import { closeOnEscape } from './escape.js';
import { state as sections } from './sections.js';
import { isSettingsOpen } from './settings.js';
import {
  KINDS, MAX_TEXT, SHOT_QUALITY, autoParts, contextOf, kindOf, osName, sectionOf, shotSize, topicOf,
} from './feedback_core.js';

// The vendor's support contact in the messaging service.
export const SUPPORT = { name: 'tarnwick_support', url: 'https://t.me/tarnwick_support' };
// How long the dialog waits for the picture before it opens over the window.
const SHOT_WAIT_MS = 150;

const $ = (id) => document.getElementById(id);
const st = {
  shown: false,
  kind: 'idea',
  error: '',
  context: '',
  shot: Promise.resolve(null), // the JPEG data address of this opening, or null
  version: '',
  email: '',
  busy: false,
  offEscape: null,
};

const support = () => h('button.fb-support', { type: 'button', 'data-no-i18n': '', onclick: () => call('open_url', { url: SUPPORT.url }) },
  `@${SUPPORT.name}`);

function build() {
  const kinds = h('div.fb-kinds', {}, KINDS.map((k) => h('button.fb-kind', { type: 'button', dataset: { kind: k.id }, onclick: () => chooseKind(k.id) }, k.label)));
  const form = h('div.fb-panel', { id: 'twFbForm' },
    h('h2.fb-title', {}, 'Напишите нам'),
    h('p.fb-line', {}, 'Идея, ошибка или мелочь — прочитаю всё сам. Нужен ответ — пишите в Telegram: ', support()),
    kinds,
    h('textarea.fb-text', { id: 'twFbText', maxlength: String(MAX_TEXT), rows: '6' }),
    h('label.fb-shot', {},
      h('input', { type: 'checkbox', id: 'twFbShot', checked: true }),
      h('span', {}, 'Приложить снимок окна'),
      h('img.fb-thumb', { id: 'twFbThumb', alt: '', hidden: true })),
    h('div.fb-shot-note', { id: 'twFbShotNote', hidden: true }),
    h('div.fb-auto', { id: 'twFbAuto' }),
    h('div.fb-buttons', {},
      h('button.btn.btn-ghost', { type: 'button', id: 'twFbCancel', onclick: close }, 'Отмена'),
      h('button.btn.btn-primary', { type: 'button', id: 'twFbSend', disabled: true, onclick: send }, 'Отправить')));
  const thanks = h('div.fb-panel.fb-thanks', { id: 'twFbThanks', hidden: true },
    h('div.fb-thanks-mark', { 'aria-hidden': 'true' }, '✓'),
    h('h2.fb-title', {}, 'Спасибо!'),
    h('p.fb-line', {}, 'Прочитаю всё сам. Если нужен ответ — напишите в Telegram: ', support()),
    h('div.fb-buttons', {},
      h('button.btn.btn-ghost', { type: 'button', onclick: () => call('open_url', { url: SUPPORT.url }) }, 'Открыть Telegram'),
      h('button.btn.btn-primary', { type: 'button', id: 'twFbDone', onclick: close }, 'Готово')));
  const modal = h('div.overlay.fb-overlay', { id: 'feedbackModal', hidden: true },
    h('div.fb-card', { role: 'dialog', 'aria-modal': 'true' }, form, thanks));
  modal.addEventListener('mousedown', (e) => { if (e.target === modal) close(); });
  document.body.append(modal);

  const text = $('twFbText');
  text.addEventListener('input', sendable);
  text.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      send();
    }
  });
  // A text field's placeholder is not translated by the page's dictionary pass: set here, and
  // again when the language changes.
  new MutationObserver(placeholder).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
}

function placeholder() {
  const text = $('twFbText');
  if (text && st.shown) text.placeholder = t(kindOf(st.kind).hint);
}

function chooseKind(kind) {
  st.kind = kindOf(kind).id;
  document.querySelectorAll('#feedbackModal .fb-kind').forEach((b) => b.classList.toggle('active', b.dataset.kind === st.kind));
  placeholder();
}

function sendable() {
  $('twFbSend').disabled = st.busy || !$('twFbText').value.trim();
}

// The window's picture: {url} of a JPEG data address, or {why} it could not be taken.
async function takeShot() {
  let bmp;
  try {
    bmp = await invoke('capture_window');
  } catch (e) {
    return { why: typeof e === 'string' && e ? e : 'не удалось снять окно' };
  }
  if (typeof bmp !== 'string' || !bmp) return { why: 'не удалось снять окно' };
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      if (!img.naturalWidth || !img.naturalHeight) return resolve({ why: 'снимок не читается' });
      const size = shotSize(img.naturalWidth, img.naturalHeight);
      const canvas = document.createElement('canvas');
      canvas.width = size.width;
      canvas.height = size.height;
      canvas.getContext('2d').drawImage(img, 0, 0, size.width, size.height);
      resolve({ url: canvas.toDataURL('image/jpeg', SHOT_QUALITY) });
    };
    img.onerror = () => resolve({ why: 'снимок не читается' });
    img.src = `data:image/bmp;base64,${bmp}`;
  });
}

// Where the page is: the open tab or the sound view's section, and whether the settings show.
const where = () => ({
  music: sections.audioSection === 'music', settings: isSettingsOpen(), tab: sections.panel || (sections.view !== 'sfx' ? sections.view : null),
});

async function fillAuto() {
  if (!st.version) st.version = String((await appVersion()) || '');
  if (!st.email) {
    const email = await call('get_saved_email', {}, '');
    st.email = typeof email === 'string' ? email : '';
  }
  if (!st.shown) return;
  const parts = autoParts({ error: st.error, version: st.version, section: sectionOf(where()), os: osName(navigator.userAgent), email: st.email });
  $('twFbAuto').replaceChildren(...parts.map(([text, ours]) => (ours ? h('span', {}, text) : h('span', { 'data-no-i18n': '' }, text))));
}

export async function open(kind = 'idea', error = '') {
  if (st.shown) return;
  st.shown = true;
  const taken = takeShot();
  const shot = taken.then((r) => r.url || null);
  st.shot = shot;
  // The picture shows the window before the dialog covers it, unless it takes longer.
  await Promise.race([shot, new Promise((r) => setTimeout(r, SHOT_WAIT_MS))]);
  if (!st.shown || st.shot !== shot) return;
  st.error = error ? String(error) : '';
  st.context = contextOf(where(), st.error);
  const text = $('twFbText');
  text.value = '';
  const thumb = $('twFbThumb');
  thumb.hidden = true;
  thumb.removeAttribute('src');
  $('twFbShot').checked = true;
  $('twFbShot').disabled = false;
  $('twFbShotNote').hidden = true;
  $('twFbForm').hidden = false;
  $('twFbThanks').hidden = true;
  chooseKind(kind);
  sendable();
  $('feedbackModal').hidden = false;
  st.offEscape = closeOnEscape(close);
  twUsage('feedback_open', st.error ? 'error' : st.kind);
  text.focus();
  taken.then(({ url, why }) => {
    if (st.shot !== shot || !st.shown) return;
    if (url) {
      thumb.src = url;
      thumb.hidden = false;
    } else {
      // Nothing to attach: the message goes without a picture, and the dialog says why.
      $('twFbShot').checked = false;
      $('twFbShot').disabled = true;
      const note = $('twFbShotNote');
      note.textContent = `Снимок окна не приложится: ${why}`;
      note.hidden = false;
    }
  });
  fillAuto();
}

function close() {
  if (!st.shown) return false;
  st.shown = false;
  st.shot = Promise.resolve(null);
  st.offEscape?.();
  st.offEscape = null;
  $('feedbackModal').hidden = true;
  return true;
}

async function send() {
  const text = $('twFbText').value.trim();
  if (!text || st.busy) return;
  const btn = $('twFbSend');
  st.busy = true;
  btn.disabled = true;
  btn.textContent = 'Отправляю…';
  try {
    const screenshot = $('twFbShot').checked ? await st.shot : null;
    await invoke('send_feedback', {
      topic: topicOf(st.kind, text), message: text, email: st.email, kind: st.kind, context: st.context, screenshot,
    });
    twUsage('feedback_sent', st.kind);
    $('twFbForm').hidden = true;
    $('twFbThanks').hidden = false;
    $('twFbDone').focus();
  } catch (e) {
    toast('error', typeof e === 'string' && e ? e : 'Не удалось отправить', false);
  } finally {
    st.busy = false;
    btn.textContent = 'Отправить';
    sendable();
  }
}

build();
window.twFbOpen = open;
