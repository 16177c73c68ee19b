// Interface language: the keyed table for elements marked with data-lang, and the dictionary pass
// that turns every Russian text of the page into English and back without a reload.
import { buildTranslator, format, formatEn } from './i18n_core.js';
import EN from './i18n_en.js';
import { call } from './host.js';

export const KEYED = {
  ru: {
    settings_language: 'Язык / Language',
    settings_hotkey: 'Быстрый вызов',
    settings_autostart: 'Запускать при входе в систему',
    settings_placebo: 'Меньше правок от заказчиков',
    settings_telemetry: 'Помогать улучшать Tarnwick Corvel',
    settings_telemetry_hint: 'Отправляет статистику использования (какие функции открывают, поисковые запросы) и отчёты об ошибках. Ваши файлы и их названия не передаются.',
    modal_settings_title: 'Настройки',
    sidebar_folders: 'Библиотека',
    nav_all: 'Все',
    search_effects: 'Поиск эффектов...',
    search_sfx_placeholder: 'Какой звук нужен?',
    ctx_cover: 'Обложка',
    ctx_open_folder: 'Открыть папку',
    ctx_rename: 'Переименовать',
    ctx_move_up: 'Переместить выше',
    ctx_move_down: 'Переместить ниже',
    ctx_delete_folder: 'Удалить подборку',
    toast_footage_soon: 'Раздел Footage в разработке (Coming Soon)',
  },
  en: {
    settings_language: 'Interface Language',
    settings_hotkey: 'Quick search shortcut',
    settings_autostart: 'Start at login',
    settings_placebo: 'Fewer client revisions',
    settings_telemetry: 'Help improve Tarnwick Corvel',
    settings_telemetry_hint: 'Sends usage statistics (which features are opened, search queries) and error reports. Your files and their names are never sent.',
    modal_settings_title: 'Settings',
    sidebar_folders: 'Library',
    nav_all: 'All',
    search_effects: 'Search effects...',
    search_sfx_placeholder: 'What sound do you need?',
    ctx_cover: 'Cover',
    ctx_open_folder: 'Open folder',
    ctx_rename: 'Rename',
    ctx_move_up: 'Move Up',
    ctx_move_down: 'Move Down',
    ctx_delete_folder: 'Delete folder',
    toast_footage_soon: 'Footage section coming soon',
  },
};

const ATTRS = ['title', 'placeholder', 'aria-label', 'data-tw-tip'];
const SKIP = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'NOSCRIPT']);

let lang = 'ru';
let translator = null;
let observer = null;
// Remembered originals: text node → {ru, en}; element → {attr: {ru, en}}.
let texts = new Map();
let attrs = new Map();
let sinceSweep = 0;

function dict() {
  translator ??= buildTranslator(EN);
  return translator;
}

export function current() {
  return lang;
}

// The English of a text while the language is English, else the text itself.
export function t(text) {
  if (lang !== 'en') return text;
  return dict().translate(text) ?? text;
}

// t() of a text with numbered placeholders filled in after translation.
export function tf(text, ...values) {
  return lang === 'en' ? formatEn(t(text), ...values) : format(t(text), ...values);
}

function excluded(el) {
  for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
    if (SKIP.has(e.tagName) || e.isContentEditable || e.hasAttribute('data-no-i18n')) return true;
  }
  return false;
}

function sweep() {
  if (++sinceSweep < 2000) return;
  sinceSweep = 0;
  for (const n of texts.keys()) if (!n.isConnected) texts.delete(n);
  for (const n of attrs.keys()) if (!n.isConnected) attrs.delete(n);
}

function doText(node) {
  const memo = texts.get(node);
  const v = node.nodeValue;
  if (memo && v === memo.en) return;
  if (!v || !/[А-Яа-яЁё]/.test(v) || excluded(node.parentElement)) return;
  const en = dict().translate(v);
  if (en == null) return;
  texts.set(node, { ru: v, en });
  node.nodeValue = en;
  sweep();
}

function doAttr(el, name) {
  const v = el.getAttribute(name);
  if (!v) return;
  const memo = attrs.get(el)?.[name];
  if (memo && v === memo.en) return;
  if (!/[А-Яа-яЁё]/.test(v) || excluded(el)) return;
  const en = dict().translate(v);
  if (en == null) return;
  if (!attrs.has(el)) attrs.set(el, {});
  attrs.get(el)[name] = { ru: v, en };
  el.setAttribute(name, en);
  sweep();
}

function doTree(root) {
  if (root.nodeType === 3) return doText(root);
  if (root.nodeType !== 1 && root.nodeType !== 11) return;
  if (root.nodeType === 1) {
    if (excluded(root)) return;
    for (const a of ATTRS) doAttr(root, a);
  }
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.nodeType === 1 && (SKIP.has(n.tagName) || n.hasAttribute('data-no-i18n') || n.isContentEditable)
      ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.nodeType === 3) doText(n);
    else for (const a of ATTRS) doAttr(n, a);
  }
  // Option texts of selects are text nodes too; input values are not translated.
}

function watch() {
  if (observer) return;
  observer = new MutationObserver((list) => {
    for (const m of list) {
      if (m.type === 'childList') m.addedNodes.forEach(doTree);
      else if (m.type === 'characterData') doText(m.target);
      else if (m.type === 'attributes') doAttr(m.target, m.attributeName);
    }
  });
  observer.observe(document.body, {
    subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ATTRS,
  });
}

function restore() {
  if (observer) { observer.disconnect(); observer = null; }
  for (const [node, m] of texts) if (node.nodeValue === m.en) node.nodeValue = m.ru;
  for (const [el, map] of attrs) {
    for (const [name, m] of Object.entries(map)) if (el.getAttribute(name) === m.en) el.setAttribute(name, m.ru);
  }
  texts = new Map();
  attrs = new Map();
}

// The dictionary pass alone.
export function set(next) {
  lang = next === 'en' ? 'en' : 'ru';
  document.documentElement.lang = lang;
  call('set_tray_lang', { lang });
  if (lang === 'en') {
    doTree(document.body);
    watch();
  } else {
    restore();
  }
}

function applyKeyed(next) {
  const table = KEYED[next] || KEYED.ru;
  document.querySelectorAll('[data-lang]').forEach((el) => {
    const key = el.getAttribute('data-lang');
    const text = table[key];
    if (text === undefined) {
      console.warn(`[i18n] Нет перевода для ключа: ${key} на языке ${next}`);
      return;
    }
    if ((el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.hasAttribute('placeholder')) el.placeholder = text;
    else el.textContent = text;
  });
}

export function storedLanguage() {
  try { return localStorage.getItem('app_lang') === 'en' ? 'en' : 'ru'; } catch { return 'ru'; }
}

// The language switch: store, keyed texts, then the dictionary pass.
export function changeLanguage(next) {
  const l = next === 'en' ? 'en' : 'ru';
  try { localStorage.setItem('app_lang', l); } catch { /* storage off */ }
  const sel = document.getElementById('languageSelect');
  if (sel) sel.value = l;
  // Leave English first, so the keyed Russian texts are not taken for edits made in English.
  if (lang === 'en' && l === 'ru') restore();
  applyKeyed(l);
  set(l);
}

export const twI18n = { t, tf, set, current, format };
