// The feedback dialog's rules without the page: the kinds, the topic, the context sent, the line
// of what goes along, and the size of the picture.

export const KINDS = [
  { id: 'idea', label: 'Идея', hint: 'Чего не хватает? Что бы вы добавили или сделали по-другому?' },
  { id: 'bug', label: 'Ошибка', hint: 'Что случилось и что вы делали перед этим?' },
  { id: 'small', label: 'Мелочь', hint: 'Что поправить? Например: «подпись не влезает», «кнопка не на месте»' },
];

export const kindOf = (id) => KINDS.find((k) => k.id === id) || KINDS[0];

export const MAX_TEXT = 2000;
export const MAX_TOPIC_LINE = 80;
// The widest picture sent, and its JPEG quality.
export const SHOT_WIDTH = 1280;
export const SHOT_QUALITY = 0.72;

// The kind's Russian label, ": " and the text's first line, cut to 79 characters and "…" when
// it is longer than 80.
export function topicOf(kind, text) {
  const first = [...String(text).split('\n')[0]];
  const line = first.length > MAX_TOPIC_LINE ? `${first.slice(0, MAX_TOPIC_LINE - 1).join('')}…` : first.join('');
  return `${kindOf(kind).label}: ${line}`;
}

// The section the user was in, as the vendor reads it (never translated).
// The section shown: an open tab of its own (footage, plugins, …) by its name, else the sound
// view's section.
export const TAB_NAMES = {
  presets: 'Presets', store: 'Store', footage: 'Footage', linkdl: 'Downloads', subs: 'Cutfold', fonts: 'Fonts',
  emoji: 'Emoji', plugins: 'Plugins',
};
export function sectionOf({ music = false, settings = false, tab = null } = {}) {
  return `${TAB_NAMES[tab] || (music ? 'Music' : 'Sound FX')}${settings ? ', настройки' : ''}`;
}

export function contextOf(where, error = '') {
  return error ? `${sectionOf(where)} · ошибка: «${error}»` : sectionOf(where);
}

// The system the page runs on, as the line names it.
export function osName(userAgent = '') {
  if (/Mac OS X|Macintosh/.test(userAgent)) return 'macOS';
  if (/Linux|X11/.test(userAgent)) return 'Linux';
  return 'Windows';
}

// The pieces of the line "Приложится само: …": [text, translated] pairs, joined as they stand.
// Texts of the page are translated; the error, the version, the system and the e-mail are not.
export function autoParts({ error = '', version = '', section = 'Sound FX', os = 'Windows', email = '' }) {
  const parts = [['Приложится само:', true], [' ', false]];
  const items = [];
  if (error) items.push([[`«${error}»`, false]]);
  items.push([['версия', true], [` ${version}`, false]]);
  items.push([[section, true]]);
  items.push([[os, false]]);
  items.forEach((item, i) => {
    if (i) parts.push([' · ', false]);
    parts.push(...item);
  });
  if (email) parts.push([' · ', false], ['почта аккаунта', true], [` ${email}`, false]);
  return parts;
}

// The size a picture of `width` × `height` is drawn at before it becomes a JPEG.
export function shotSize(width, height) {
  const k = Math.min(1, SHOT_WIDTH / width);
  return { width: Math.round(width * k), height: Math.round(height * k) };
}
