// The inbox ("Недавние") of the footage tab as pure rules: its state as the page keeps it, the kinds
// and their labels, ages, the kind chips, the order of its items, the paths shown shortened and the
// files a drop may bring. No DOM, so node's test runner can load it.

export const DEFAULT_INBOX = {
  project: '', guess: '', asked: true, order: '', clip: true, clip_to: '', own: '', shots: [], dl: '', desk: '',
  msg: [], dirs: [], off: [], days: 14,
};

// Merges a reply of footage_inbox_state key by key; anything that is no object changes nothing.
export function mergeInbox(state, reply) {
  if (!reply || typeof reply !== 'object' || Array.isArray(reply)) return state;
  const next = { ...state };
  for (const k of Object.keys(DEFAULT_INBOX)) if (k in reply) next[k] = reply[k];
  return next;
}

export const isOff = (state, kind) => Array.isArray(state.off) && state.off.includes(kind);

export const isInbox = (it) => !!it && it.source === 'inbox';
export const kindOf = (it) => it.inbox || 'screen';
// Seconds since 1970 the item arrived (its modification time when it has none).
export const ageBase = (it) => (it.at > 0 ? it.at : it.mtime || 0);

// The kinds in the order of their chips, with the chip's and the card's labels.
export const KINDS = [
  ['screen', 'Скриншоты', 'скриншот'],
  ['dl', 'Загрузки', 'загрузки'],
  ['clip', 'Скопированные', 'скопировано'],
  ['desk', 'Рабочий стол', 'рабочий стол'],
  ['order', 'Папка проекта', 'папка проекта'],
  ['drop', 'Перетащенные', 'перетащено'],
  ['link', 'Из интернета', 'из интернета'],
];
const CARD_LABEL = Object.fromEntries(KINDS.map(([k, , card]) => [k, card]));
export const kindLabel = (kind) => CARD_LABEL[kind] || CARD_LABEL.screen;

// "только что", "N мин назад", "N ч назад", "вчера", "N дн. назад" (whole units, rounded down).
export function ageText(nowSecs, at) {
  const age = Math.max(0, Math.floor(nowSecs - at));
  if (age < 60) return 'только что';
  if (age < 3600) return `${Math.floor(age / 60)} мин назад`;
  if (age < 86400) return `${Math.floor(age / 3600)} ч назад`;
  const days = Math.floor(age / 86400);
  return days === 1 ? 'вчера' : `${days} дн. назад`;
}

// Newest first by age; equal ages keep the list's order.
export function sortInbox(items) {
  return [...items].map((it, i) => [it, i]).sort((a, b) => ageBase(b[0]) - ageBase(a[0]) || a[1] - b[1]).map((p) => p[0]);
}

// Whether an item passes a chip: "all", a kind, "stills" or "videos".
export function chipTakes(chip, it) {
  if (chip === 'all') return true;
  if (chip === 'stills') return !!it.still;
  if (chip === 'videos') return !it.still;
  return kindOf(it) === chip;
}

// The chips to show over the items that match the search: [id, label, count]; "all" first, then
// each kind and the stills and videos when they have items or are the current chip.
export function inboxChips(items, current) {
  const count = (id) => items.filter((it) => chipTakes(id, it)).length;
  const out = [['all', 'Все', items.length]];
  for (const [id, label] of [...KINDS.map(([k, chip]) => [k, chip]), ['stills', 'Картинки'], ['videos', 'Видео']]) {
    const n = count(id);
    if (n > 0 || id === current) out.push([id, label, n]);
  }
  return out;
}

// Items younger than a day, for the source entry's second line.
export const freshCount = (items, nowSecs) => items.filter((it) => nowSecs - ageBase(it) < 86400).length;

// A folder shown short: with more than three parts "…", the separator and the last three.
export function shortPath(path) {
  const text = String(path || '');
  const sep = text.includes('\\') ? '\\' : '/';
  const parts = text.split(/[\\/]/).filter(Boolean);
  if (parts.length <= 3) return text;
  return `…${sep}${parts.slice(-3).join(sep)}`;
}

// The media files a drop brings (by name, letter case ignored).
const DROP_EXT = ['.png', '.jpg', '.jpeg', '.webp', '.gif', '.tif', '.tiff', '.bmp', '.mov', '.mp4', '.m4v', '.webm',
  '.mkv', '.avi', '.mxf', '.mts', '.m2ts', '.mpg', '.mpeg', '.3gp'];
export const droppable = (paths) => (paths || []).filter((p) => DROP_EXT.some((e) => String(p).toLowerCase().endsWith(e)));

// Whether "Копировать в папку проекта" applies: a kind other than the project's own and pasted
// pictures, a folder chosen for the project and the project's source switched on.
export const canCopy = (it, state) => isInbox(it) && !['order', 'clip'].includes(kindOf(it))
  && !!state.order && !isOff(state, 'order');

// Whether the project question is asked.
export const asksProject = (state) => !!state.project && !!state.guess && !state.asked && !isOff(state, 'order');

// The texts that name the system's own keys and settings, by the system the program runs on
// (osName of feedback_core): Windows' there, the Linux desktops' (GNOME, KDE) here.
export function systemTexts(os) {
  if (os === 'Windows') {
    return {
      shots: 'Win+PrtScn, «Ножницы», Lightshot, ShareX, Яндекс — из их папок',
      clipKey: 'Win+Shift+S',
      motion: 'В Windows выключена анимация — карточки не листаются сами. Включить: Параметры → Специальные возможности → Визуальные эффекты → Эффекты анимации',
    };
  }
  return {
    shots: 'PrtScn, Shift+PrtScn и программа снимков экрана вашего рабочего стола — из их папок',
    // GNOME 43 puts every screenshot on the clipboard too: the whole screen, a window, a part.
    clipKey: 'PrtScn, Shift+PrtScn или Alt+PrtScn в GNOME',
    motion: 'В системе выключена анимация — карточки не листаются сами. Включить: настройки рабочего стола → Специальные возможности → анимация',
  };
}
