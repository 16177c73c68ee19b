// The what-is-new window (twNews): a version's notes, shown once after the program was updated
// (the running version's entry of the version history). It carries the plugin bundle's line of
// the plugin hints.
// Settings → Updates lists the whole history below the update controls.
import { appVersion } from './host.js';
import { h } from './dom.js';
import { closeOnEscape } from './escape.js';
import { newsDue } from './update_core.js';
import { twUsage } from './usage.js';

// The page's memory of the version whose notes were last shown (or that it first ran as).
const SEEN_KEY = 'tw_news_seen';
const GROUPS = [['new', 'Новое'], ['better', 'Лучше'], ['fixed', 'Исправлено']];

const $ = (id) => document.getElementById(id);
const history = () => (Array.isArray(window.twChangelog) ? window.twChangelog : []);
const entryOf = (version) => history().find((e) => e && e.version === version) || null;
let offEscape = null;
// "Версия 1.0.27 · 2025-05-20" (the page's table translates it).
const verLine = (version, date) => [`Версия ${version}`, date].filter(Boolean).join(' · ');

// A history entry's notes: its title and its lists (the page's own texts, translated by its
// table like any other).
function entryNotes(e) {
  return [
    e.title ? h('div.news-title', {}, e.title) : null,
    ...GROUPS.filter(([k]) => Array.isArray(e[k]) && e[k].length).map(([k, head]) => h('div.news-group', {},
      h('div.news-head', {}, head),
      h('ul.news-list', {}, e[k].map((line) => h('li', {}, line))))),
  ];
}

function build() {
  const modal = h('div.overlay.news-overlay', { id: 'twNewsModal', hidden: true },
    h('div.news-card', { role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'twNewsTitle' },
      h('button.tws-close', { type: 'button', id: 'twNewsClose', title: 'Закрыть', 'aria-label': 'Закрыть', onclick: close }, '✕'),
      h('h2.news-kicker', { id: 'twNewsTitle' }, 'Что нового'),
      h('div.news-ver', { id: 'twNewsVer' }),
      h('div.news-notes', { id: 'twNewsNotes' }),
      h('div.news-foot', {},
        h('button.btn.btn-primary', { type: 'button', id: 'twNewsOk', onclick: close }, 'Понятно'))));
  modal.addEventListener('mousedown', (e) => { if (e.target === modal) close(); });
  document.body.append(modal);
}

// Shows the notes of `version`'s entry of the history.
function open(version) {
  const modal = $('twNewsModal');
  const e = entryOf(version);
  $('twNewsVer').textContent = verLine(version, e?.date);
  const box = $('twNewsNotes');
  box.replaceChildren(...(e ? entryNotes(e) : [h('div.news-text', {}, 'Исправления и улучшения')]));
  if (modal.hidden) {
    modal.hidden = false;
    offEscape = closeOnEscape(close);
  }
  // The bundle's line, when the hints show it, is counted as this window's showing.
  Promise.resolve(window.twPromo?.newsLine?.(box)).then((shown) => { if (shown === true) twUsage('news_show', version); }, () => {});
  $('twNewsOk').focus();
}

function close() {
  const modal = $('twNewsModal');
  if (!modal || modal.hidden) return false;
  modal.hidden = true;
  offEscape?.();
  offEscape = null;
  return true;
}

// After a start: the running version's notes once, when the version last seen is older.
async function check() {
  const running = String((await appVersion()) || '');
  if (!running) return;
  let seen = null;
  try { seen = localStorage.getItem(SEEN_KEY); } catch { /* storage off: nothing is shown */ return; }
  if (seen === running) return;
  try { localStorage.setItem(SEEN_KEY, running); } catch { return; }
  if (newsDue(seen, running) && entryOf(running)) open(running);
}

// Settings → Updates: every version's entry, newest first (the history is the page's own).
function fillHistory() {
  const list = $('updHistory');
  if (!list) return;
  list.replaceChildren(...history().map((e) => h('div.news-entry', {},
    h('div.news-ver', {}, verLine(e.version, e.date)),
    ...entryNotes(e))));
}

build();
fillHistory();
window.twNews = { check, open, close };
