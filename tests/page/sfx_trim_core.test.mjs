// The trims' and the drop window's page rules without a browser: folder states and the
// automatic re-trim's choice, the amounts and sizes as the page writes them, and what a drop
// would add and how its outcome reads.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bytesText, cutAmounts, cutPoints, folderNotice, folderState, nextRetrim, savedText } from '../../ui/js/sfx_trim_core.js';
import { dropCounts, hoverTexts, otherTabHint, resultTexts } from '../../ui/js/sfx_drop_core.js';

test('folders compare by the stored key rule: slashes and a trailing separator do not count, letter case does', () => {
  const trimmed = ['D:\\SFX', '/home/u/Lib/'];
  for (const [folder, state] of [
    ['D:/SFX/', 'trimmed'], ['D:\\SFX\\Hits', 'inside'], ['D:\\SFXtra', 'none'], ['D:\\', 'below'],
    ['/home/u/Lib', 'trimmed'], ['/home/u/Lib/a/b', 'inside'], ['/home', 'below'],
    ['/home/u/lib', 'none'], ['/home/u/lib/a', 'none'], // another folder here
  ]) assert.equal(folderState(folder, trimmed), state, folder);
});

test('the re-trim takes the first folder with untrimmed sounds, once for each count', () => {
  const status = { folders: ['/l/A', '/l/B'], off: ['\\l\\B\\off.wav'] };
  const files = [
    { path: '/l/A/x.wav', trim: { dur: 1 } },
    { path: '/l/B/off.wav' },
    { path: '/l/B/new.wav' },
    { path: '/l/C/elsewhere.wav' },
    { path: '/l/B/cloud.wav', cloud: {} },
  ];
  const tried = new Map();
  assert.equal(nextRetrim(status, files, tried), '/l/B');
  assert.equal(nextRetrim(status, files, tried), null, 'the same count is not tried again');
  assert.equal(nextRetrim(status, [...files, { path: '/l/B/newer.wav' }], tried), '/l/B', 'a new count is');
  assert.equal(nextRetrim(status, files.slice(0, 2), new Map()), null, 'switched-off sounds do not count');
});

test('amounts, saved seconds and sizes read as the page shows them', () => {
  for (const [lead, tail, text] of [[0.995, 0.94, '1,0 с в начале, 0,9 с в конце'], [0.049, 0.3, '0,3 с в конце'], [0.04, 0.04, '']]) {
    assert.equal(cutAmounts(lead, tail), text);
  }
  assert.deepEqual(cutPoints({ lead: 1, tail: 1, dur: 2 }), [0.25, 0.75]);
  for (const [s, text] of [[59.4, '59 с'], [59.6, '1 мин 0 с'], [125, '2 мин 5 с']]) assert.equal(savedText(s), text);
  assert.equal(folderNotice({ total: 5, cut: 0, failed: 2, saved: 0 }), 'Тишины по краям не нашлось · не прочитались: 2');
  for (const [b, text] of [[1048576, '1024 КБ'], [1048577, '1,0 МБ'], [300, '1 КБ'], [5 * 1048576 + 524288, '5,5 МБ']]) {
    assert.equal(bytesText(b), text);
  }
});

test('a drop counts the new folders\' sounds and the loose files; its outcome reads by what it added', () => {
  const scan = {
    folders: [{ path: '/a', n: 3, known: false }, { path: '/lib', n: 40, known: true }],
    files: ['/x.wav', '/y.mov'], videos: 1, known_files: 0, long: 1, short: 5,
  };
  assert.equal(dropCounts(scan).total, 5);
  assert.deepEqual(hoverTexts(scan).lines, ['Добавится звуков: 5 · новых папок: 1']);
  assert.equal(hoverTexts({ folders: [{ path: '/lib', n: 4, known: true }], files: [], known_files: 0 }).title, 'Уже в библиотеке');
  assert.equal(hoverTexts({ folders: [], files: [], known_files: 0 }).title, 'Здесь нет звуков');
  assert.equal(otherTabHint(scan, 'sfx'), null);
  assert.equal(otherTabHint(scan, 'music').tab, 'sfx');
  assert.equal(otherTabHint({ ...scan, long: 6 }, 'sfx').tab, 'music');
  const r = { same: 1, failed: 2 };
  assert.deepEqual(resultTexts(r, 3, false), { title: 'Добавлено 3', lines: ['Уже были: 1', 'Не удалось добавить: 2'], kind: 'success' });
  assert.equal(resultTexts(r, 0, true).title, 'Добавлено в подборку');
  assert.equal(resultTexts(r, 0, false).title, 'Не удалось добавить');
  assert.equal(resultTexts({ same: 2, failed: 0 }, 0, false).title, 'Уже в библиотеке');
});
