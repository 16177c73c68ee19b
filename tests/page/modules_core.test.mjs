// The modules page's sizes without a page: a size with bytes never reads as none, and the units
// follow the size (bytes, KB, MB, GB; the module list keeps MB).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fmtSize, fmtSpeed, loadLine } from '../../ui/js/modules_core.js';
import { buildTranslator } from '../../ui/js/i18n_core.js';
import EN from '../../ui/js/i18n_en.js';

const MIB = 1048576;

test('sizes and speeds in the unit that shows them', () => {
  const cases = [
    [0, false, '0,0 МБ'],
    [1, false, '1 Б'],
    [351, false, '351 Б'],
    [1023, false, '1023 Б'],
    [1024, false, '1 КБ'],
    [47436, false, '46 КБ'],
    [MIB / 20 - 1, false, '51 КБ'],
    [MIB / 20, false, '0,1 МБ'],
    [5.5 * MIB, false, '5,5 МБ'],
    [67417307, false, '64 МБ'],
    [1.5 * 1024 * MIB, false, '1,5 ГБ'],
    [2 * 1024 * MIB, true, '2048 МБ'],
    [351, true, '351 Б'],
    [-5, false, '0,0 МБ'],
    ['x', false, '0,0 МБ'],
  ];
  for (const [bytes, mbOnly, want] of cases) {
    assert.equal(fmtSize(bytes, mbOnly), want, `${bytes}`);
    assert.equal(fmtSpeed(bytes, mbOnly), `${want}/с`, `${bytes}/s`);
  }
});

test('a small download line reads its bytes, in both languages', () => {
  const parts = loadLine({ done: 351, size: 4096, speed: 2000 });
  assert.deepEqual(parts.slice(0, 5), ['8%', ' · ', '351 Б', ' из ', '4 КБ']);
  assert.equal(parts[6], '2 КБ/с');
  const tr = buildTranslator(EN);
  assert.deepEqual(['351 Б', '4 КБ', '2 КБ/с', '7 Б/с'].map((p) => tr.translate(p)), ['351 B', '4 KB', '2 KB/s', '7 B/s']);
});
