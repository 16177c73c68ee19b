// Messages from the vendor ("Администратор Tarnwick"): the signed-in account's unread messages,
// fetched 15 s after the start, every 10 minutes, and when the window shows or the sign-in
// screen closes (at most once a minute then), shown one at a time in a card at the bottom right;
// "Понятно" marks the message read on the server. window.twInbox is the controller.
import { appWindow, call, listen } from './host.js';
import { cornerStack, h, modalShown } from './dom.js';
import { current, t } from './i18n.js';
import { twUsage } from './usage.js';
import { vendorSite } from './account_core.js';
import { linkParts, localStamp, takeInto, timeText } from './inbox_core.js';

const FIRST_FETCH_MS = 15000;
const FETCH_EVERY_MS = 10 * 60 * 1000;
const UNFORCED_GAP_MS = 60000;
const SITE = vendorSite(globalThis.__TW__?.vendor);

const st = {
  queue: [],
  seen: new Set(), // ids taken during this page's life
  card: null,
  deciding: false,
  lastFetch: 0,
};

function authShown() {
  const a = document.getElementById('authOverlay');
  return !!a && !a.hidden && getComputedStyle(a).display !== 'none';
}

async function fetchMessages(force = false) {
  if (!force && Date.now() - st.lastFetch < UNFORCED_GAP_MS) return;
  st.lastFetch = Date.now();
  const items = await call('inbox_fetch', {}, []);
  takeInto(st.queue, st.seen, items);
  await showNext();
}

function body(text) {
  return h('div.tw-msg-body', { 'data-no-i18n': '' }, linkParts(text, SITE).map((p) => (p.url
    ? h('a.tw-msg-link', { href: '#', title: p.url, dataset: { url: p.url }, onclick: (e) => { e.preventDefault(); call('open_url', { url: p.url }); } }, p.text)
    : p.text)));
}

function head(m) {
  const more = st.queue.length - 1;
  const when = [timeText(m.at, current()), more > 0 && `${t('ещё')} ${more}`].filter(Boolean).join(' · ');
  return h('div.tw-msg-head', {}, h('b', {}, 'Администратор Tarnwick'), when && h('span.tw-msg-time', { 'data-no-i18n': '' }, when));
}

async function showNext() {
  if (st.card || st.deciding || !st.queue.length) return;
  st.deciding = true;
  try {
    // A card waits while the sign-in screen or a modal dialog is up, and shows when it closes.
    if (authShown() || modalShown()) return;
    let visible = true;
    try {
      visible = (await appWindow().isVisible()) !== false;
    } catch { /* visibility unknown: counts as shown */ }
    if (!visible || st.card || !st.queue.length || authShown() || modalShown()) return;
    const m = st.queue[0];
    st.card = h('div.tw-msg-card', { role: 'status', id: 'twInboxCard' },
      head(m), body(m.text),
      h('div.tw-msg-foot', {}, h('button.btn.btn-primary.btn-small', { type: 'button', onclick: acknowledge }, 'Понятно')));
    cornerStack().append(st.card);
    twUsage('admin_msg_seen', String(m.id));
  } finally {
    st.deciding = false;
  }
}

function acknowledge() {
  const m = st.queue.shift();
  if (m && m.id > 0) call('inbox_read', { ids: [m.id] });
  const card = st.card;
  if (!card) return;
  card.classList.add('leaving');
  setTimeout(() => {
    card.remove();
    if (st.card === card) st.card = null;
    showNext();
  }, 220);
}

// A local message announcing a new version, never marked read.
function test(text = 'Вышла новая версия Corvel — обновление уже ждёт в Настройках → Обновления') {
  takeInto(st.queue, st.seen, [{ id: -Date.now(), text, at: localStamp() }]);
  return showNext();
}

function start() {
  setTimeout(() => fetchMessages(true), FIRST_FETCH_MS);
  setInterval(() => fetchMessages(true), FETCH_EVERY_MS);
  const again = () => { fetchMessages(false); showNext(); };
  listen('show-anim', again);
  cornerStack();
  window.addEventListener('tw-modals-closed', () => showNext());
  const watchAuth = () => {
    const a = document.getElementById('authOverlay');
    if (!a) return false;
    new MutationObserver(() => { if (!authShown()) again(); }).observe(a, { attributes: true, attributeFilter: ['style', 'hidden', 'class'] });
    return true;
  };
  if (!watchAuth()) window.addEventListener('tw-ready', watchAuth, { once: true });
  // The message's time is written in the page's language: drawn again when it changes.
  new MutationObserver(() => {
    const old = st.card?.querySelector('.tw-msg-head');
    if (old && st.queue.length) old.replaceWith(head(st.queue[0]));
  }).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
}

start();
window.twInbox = { fetch: fetchMessages, showNext, test, state: st };
