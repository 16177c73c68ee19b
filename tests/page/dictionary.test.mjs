// Every Russian text of the page has its English: the main page's texts in the dictionary, the
// quick window's in its own table. Later tabs extend the dictionary as they land.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { listFiles, russianTexts, scriptStrings } from './ru_texts.mjs';
import { buildTranslator } from '../../ui/js/i18n_core.js';
import EN from '../../ui/js/i18n_en.js';
import QUICK_EN from '../../ui/js/quick_i18n.js';

const ui = join(dirname(fileURLToPath(import.meta.url)), '../../ui');
const TABLES = ['lib', 'js/i18n_en.js', 'js/music_en.js', 'js/subs_en.js', 'js/linkdl_en.js', 'js/quick_i18n.js',
  'js/emoji_en.js', 'js/emoji_words.js', 'js/footage_words.js', 'js/fonts_en.js', 'js/fonts_words.js', 'js/account_en.js',
  'js/update_en.js', 'js/plugins_en.js', 'js/footage_stock_en.js', 'js/footage_stock_words.js', 'js/frame_en.js'];
const QUICK_FILES = new Set(['quick.html', 'js/quick.js', 'js/quick_core.js']);

// A text as the page meets it: placeholders filled with a word or a number.
function translatable(tr, text) {
  if (!/\{\d+\}/.test(text)) return tr.translate(text) != null;
  return ['Abc', '7'].some((v) => {
    const out = tr.translate(text.replace(/\{\d+\}/g, v));
    return out != null && !/[А-Яа-яЁё]/.test(out);
  });
}

const files = listFiles(ui, ['.js', '.html'], TABLES);
const texts = russianTexts(ui, files);

test('the sources have Russian texts to check', () => {
  assert.ok(texts.length > 100, `found only ${texts.length}`);
  assert.ok(files.some((f) => f.endsWith('index.html')) && files.some((f) => f.endsWith('quick.html')));
});

test('every Russian text of the main page has an English entry', () => {
  const tr = buildTranslator(EN);
  const missing = texts.filter((t) => !QUICK_FILES.has(t.file) && !translatable(tr, t.text));
  assert.deepEqual(missing.map((m) => `${m.file}: ${m.text}`), []);
});

test('every Russian text of the quick window is in its own table', () => {
  const tr = buildTranslator(QUICK_EN);
  const missing = texts.filter((t) => QUICK_FILES.has(t.file) && !translatable(tr, t.text));
  assert.deepEqual(missing.map((m) => `${m.file}: ${m.text}`), []);
});

test('dictionary entries keep their placeholders', () => {
  for (const [ru, en] of Object.entries({ ...EN, ...QUICK_EN })) {
    if (en == null) continue;
    const ph = (s) => (s.match(/\{\d+\}/g) || []).sort().join();
    assert.equal(ph(en), ph(ru), ru);
    // The one Russian word an English text may hold: the name of the track the program makes
    // on the editor's timeline, «Субтитры», as the editor shows it.
    assert.ok(!/[А-Яа-яЁё]/.test(en.replace(/“Субтитры”/g, '')), `English of "${ru}" holds Cyrillic`);
  }
});

// The scanner itself: what it must find and what it must leave.
test('the scanner reads literals, templates and skips regular expressions and comments', () => {
  const src = [
    "const a = 'Привет'; // 'Комментарий'",
    'const re = /[А-Я]/g; /* "Ещё" */',
    'const t = `Папка «${name(`x`)}» удалена`;',
    'if (x) return /ё/.test(s) ? "Да" : "Нет";',
  ].join('\n');
  assert.deepEqual(scriptStrings(src).map((s) => s.text).filter((s) => /[А-Яа-яЁё]/.test(s)),
    ['Привет', 'Папка «{0}» удалена', 'Да', 'Нет']);
});
