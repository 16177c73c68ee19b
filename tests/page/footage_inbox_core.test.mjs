// The inbox's page rules without a page: ages, short folders, chips, order, drops, the copy entry
// and the project question.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  DEFAULT_INBOX, mergeInbox, ageText, shortPath, inboxChips, sortInbox, droppable, canCopy, asksProject,
} from '../../ui/js/footage_inbox_core.js';

test('ages in whole units', () => {
  const now = 1_000_000;
  for (const [ago, text] of [[0, 'только что'], [59, 'только что'], [60, '1 мин назад'], [90 * 60, '1 ч назад'],
    [23 * 3600 + 3599, '23 ч назад'], [30 * 3600, 'вчера'], [50 * 3600, '2 дн. назад'], [-30, 'только что']]) {
    assert.equal(ageText(now, now - ago), text, `${ago} s`);
  }
});

test('folders are shortened to their last three parts', () => {
  for (const [path, text] of [['D:\\a\\b\\c', '…\\a\\b\\c'], ['/home/u/Pictures/Screenshots', '…/u/Pictures/Screenshots'],
    ['/home/u/x', '/home/u/x'], ['', '']]) assert.equal(shortPath(path), text);
});

test('chips count the kinds shown, the current chip stays with none', () => {
  const items = [{ inbox: 'dl', still: true }, { inbox: 'dl' }, { still: true }];
  assert.deepEqual(inboxChips(items, 'all'), [['all', 'Все', 3], ['screen', 'Скриншоты', 1], ['dl', 'Загрузки', 2],
    ['stills', 'Картинки', 2], ['videos', 'Видео', 1]]);
  assert.deepEqual(inboxChips([], 'link'), [['all', 'Все', 0], ['link', 'Из интернета', 0]]);
});

test('newest first by arrival, else modification time; equal ages keep their order', () => {
  const items = [{ id: 'a', at: 5 }, { id: 'b', at: 0, mtime: 9 }, { id: 'c', at: 5 }, { id: 'd', at: 7 }];
  assert.deepEqual(sortInbox(items).map((it) => it.id), ['b', 'd', 'a', 'c']);
});

test('a drop keeps media files only, whatever the letter case', () => {
  assert.deepEqual(droppable(['/x/notes.txt', '/x/A.PNG', '/x/clip.m2ts', '/x/dir', '/x/pic.png.txt']), ['/x/A.PNG', '/x/clip.m2ts']);
});

test('the copy entry and the project question follow the state', () => {
  const st = { ...DEFAULT_INBOX, order: '/p', project: 'P', guess: '/g', asked: false };
  const item = (inbox) => ({ source: 'inbox', inbox });
  assert.deepEqual(['dl', 'screen', 'drop', 'link', 'order', 'clip'].map((k) => canCopy(item(k), st)), [true, true, true, true, false, false]);
  assert.equal(canCopy(item('dl'), { ...st, off: ['order'] }), false);
  assert.equal(canCopy(item('dl'), { ...st, order: '' }), false);
  assert.equal(asksProject(st), true);
  assert.equal(asksProject({ ...st, asked: true }), false);
  assert.equal(asksProject({ ...st, off: ['order'] }), false);
  assert.equal(asksProject({ ...st, guess: '' }), false);
  assert.deepEqual(mergeInbox(st, { days: 7, extra: 1 }).days, 7);
  assert.equal(mergeInbox(st, 'fail'), st);
});
