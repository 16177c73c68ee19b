import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildTranslator, format, formatEn } from '../../ui/js/i18n_core.js';

const tr = buildTranslator({
  'Нажми': 'Click',
  'Ничего не нашлось': 'Nothing found',
  'Обновить до v{0}': 'Update to v{0}',
  'Папка «{0}» удалена': 'Folder “{0}” deleted',
  '{0}×{1} · {2} к/с · {3}': '{0}×{1} · {2} fps · {3}',
  'Найдено {0} из {1}': '{0} of {1} found',
  'Подборка': 'Collection',
  '{0} мс': '{0} ms',
  'Файл {0}': 'File {0}',
  'Ой {0}': 'Oops {0}',
  '{0} и {1}': '{1} and {0}',
  'Шейдер': null,
  'Одинаково': 'Одинаково',
  'Сначала {0} потом': 'First {0} then',
  'Сначала {0} потом {1} конец': 'First {0} then {1} end',
});

test('translating texts', () => {
  const cases = [
    ['Нажми', 'Click'],
    ['  Нажми\n', '  Click\n'], // outer whitespace kept
    ['Ничего   не\tнашлось', 'Nothing found'], // inner whitespace collapsed
    ['Обновить до v1.0.27', 'Update to v1.0.27'], // numbered form
    ['Найдено 3 из 12', '3 of 12 found'], // two numbers back in their places
    ['1920×1080 · 25 к/с · 3', '1920×1080 · 25 fps · 3'],
    ['1920×1080 · 25 к/с · MP4', null], // too little fixed Cyrillic for a pattern
    ['Папка «Удары» удалена', 'Folder “Удары” deleted'], // pattern; the captured part has no entry
    ['Папка «Подборка» удалена', 'Folder “Collection” deleted'], // captured part translated
    ['12 мс', '12 ms'], // numbered lookup of "{0} word"
    ['1,5 мс', '1.5 ms'], // a decimal comma turns into a point on the English page
    ['Найдено 2,5 из 3', '2.5 of 3 found'],
    ['Папка «1,5» удалена', 'Folder “1.5” deleted'], // a captured number too
    ['Сначала а потом б конец', 'First а then б end'], // the longer fixed text is tried first
    ['Hello', null], // no Cyrillic: left alone
    ['Шейдер', null], // null entries are never used
    ['Одинаково', null], // English equal to Russian is dropped
    ['Неизвестно', null],
  ];
  for (const [ru, en] of cases) assert.equal(tr.translate(ru), en, ru);
});

test('patterns are made only where they are safe', () => {
  // "{0} мс" is a placeholder with one word; "Ой {0}" has too few fixed Cyrillic letters.
  assert.equal(tr.translate('мало мс'), null);
  assert.equal(tr.translate('Ой звук'), null);
  assert.equal(tr.translate('Ой 5'), 'Oops 5'); // the numbered form still works
  assert.equal(tr.translate('Файл звук'), 'File звук');
  // Placeholders may change order in English.
  assert.equal(tr.translate('кошка и собака'), null); // fewer than three fixed Cyrillic letters
});

test('format fills numbered placeholders', () => {
  assert.equal(format('{1}-{0}-{2}', 'a', 'b'), 'b-a-{2}');
  // The English form: decimal commas of numbers become points, other values stay.
  assert.equal(format('{0} min', '1,5'), '1,5 min');
  assert.equal(formatEn('{0} min · {1} · {2} · {3}', '1,5', 'a,b', 3, '0:10,6'), '1.5 min · a,b · 3 · 0:10.6');
});

test('an English word agrees with its number again', () => {
  // The Russian rule gives 21 the form of 1; the English value picks its own form.
  const t = buildTranslator({
    '{0} звук': '{0} {0:sound|sounds}',
    'Новое название у {0} звука': '{0} {0:sound has a new name|sounds have new names}',
  });
  const cases = [
    ['1 звук', '1 sound'],
    ['21 звук', '21 sounds'],
    ['101 звук', '101 sounds'],
    ['Новое название у 1 звука', '1 sound has a new name'],
    ['Новое название у 31 звука', '31 sounds have new names'],
  ];
  for (const [ru, en] of cases) assert.equal(t.translate(ru), en, ru);
  assert.equal(formatEn('{0} {0:file|files}', 1), '1 file');
  assert.equal(formatEn('{0} {0:file|files}', 21), '21 files');
  assert.equal(formatEn('{1} {1:style|styles}', 3), '{1} {1:style|styles}'); // no value: left as it is
});
