// The style gallery's rules, without the page: which style is chosen, style recipes, font weights
// and faces, card strips, and the sample lines of a live style's preview. Pure code for node's tests.

export const usableRecipe = (r) => (typeof r === 'string' && /^[A-Za-z0-9_-]+$/.test(r) ? r : '');
export const isFxStyle = (s) => !!s && s.kind === 'fx';

// A style by its id or its usable recipe.
export function findStyle(styles, key) {
  if (!key) return null;
  return (styles || []).find((s) => s.id === key || (usableRecipe(s.recipe) && s.recipe === key)) || null;
}

// The job's style, else the remembered one, else the first live one, else the first.
export function chosenStyle(styles, jobRecipe, remembered) {
  const list = styles || [];
  return findStyle(list, usableRecipe(jobRecipe)) || findStyle(list, usableRecipe(remembered))
    || list.find((s) => !isFxStyle(s)) || list[0] || null;
}

const WEIGHTS = {
  thin: 100, extralight: 200, light: 300, regular: 400, medium: 500, semibold: 600, bold: 700, extrabold: 800, black: 900,
};
export function weightOf(styleText) {
  const k = String(styleText || '').toLowerCase().replace(/italic/g, '').replace(/[\s-]/g, '');
  return WEIGHTS[k] ?? 400;
}

export const isItalic = (file, style) => /italic/i.test(String(file || '')) || /italic/i.test(String(style || ''));

// A variable font covers every weight: its file says so, or its style text names no weight.
export function isVariableFont(file, style) {
  const f = String(file || '').toLowerCase();
  if (f.includes('[wght]') || f.includes('variable')) return true;
  return !/thin|light|medium|semibold|bold|black/i.test(String(style || ''));
}

// The page's font face for a style font: {family, weight, style}.
export function fontFace(font) {
  return {
    family: font.family,
    weight: isVariableFont(font.file, font.style) ? '100 900' : String(weightOf(font.style)),
    style: isItalic(font.file, font.style) ? 'italic' : 'normal',
  };
}

// Frames of a card strip: 16:9 pictures side by side.
export function cardFrames(width, height) {
  if (!(width > 0 && height > 0)) return 1;
  return Math.max(1, Math.round(width / ((height * 16) / 9)));
}

const capitalise = (s) => s.replace(/(^|\s)(\S)/g, (m, sp, c) => sp + c.toUpperCase());

// The three sample lines of a live style's preview, in the page's language (`tr` translates a
// Russian text), cased as the style asks.
export function previewLines(tp = {}, tr = (s) => s) {
  const light = /light/i.test(String(tp.l1Style || ''));
  const side = (s) => (light ? s : s.toUpperCase());
  const word = tr('ключевое слово');
  let key = light || tp.accCase === 'title' ? word : word.toUpperCase();
  if (tp.accCase === 'upper') key = key.toUpperCase();
  if (tp.accCase === 'title') key = capitalise(key);
  return [side(tr('Главная мысль ролика')), key, side(tr('и пояснение к ней'))];
}

// The height the gallery's list may take: the body's, less its offset and a margin; at least 220.
export function galleryHeight(bodyHeight, offset) {
  return Math.max(220, Math.round(bodyHeight - offset - 42));
}
