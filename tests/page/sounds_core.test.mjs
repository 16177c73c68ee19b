// The Sounds and Music tabs' rules without a page: keys, names, lengths, orders, search,
// favourites, older association keys and cover texts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  itemKey, displayName, durationOf, formatDuration, sortRows, sortModes, searchText, matches, setFavourite, favFolder,
  toggleIn, repairKeys, parseCover, plural, markTwins, queryWords, textScore,
} from '../../ui/js/sounds_core.js';

test('item keys, shown names and lengths', () => {
  // Letter case stays in a local file's key (Boom.wav and boom.wav are two files); a server
  // row's key is lower case.
  assert.equal(itemKey({ rel: ' Hits\\\\Big//Boom.WAV ', path: '/x' }), 'Hits/Big/Boom.WAV');
  assert.notEqual(itemKey({ rel: 'Boom Deep.wav' }), itemKey({ rel: 'boom deep.wav' }));
  assert.equal(itemKey({ rel: '', path: 'C:\\Sounds\\A.wav' }), 'C:/Sounds/A.wav');
  assert.equal(itemKey({ rel: 'tarnwick/Dog_Bark.mp3', cloud: { file: 'Dog_Bark.mp3' } }), 'tarnwick/dog_bark.mp3');
  const meta = { names: { 'Hits/boom.wav': 'Большой бум' } };
  assert.equal(displayName({ rel: 'Hits/boom.wav', name: 'boom' }, meta), 'Большой бум');
  assert.equal(displayName({ rel: 'a_b.wav', name: 'a_b' }, meta), 'a b');
  assert.equal(displayName({ name: 'Лай', cloud: { en: 'Bark' } }, meta, 'en'), 'Bark');
  assert.equal(displayName({ name: 'Лай', cloud: { en: '' } }, meta, 'en'), 'Лай');
  assert.equal(durationOf({ dur: 3, trim: { dur: 2 } }), 2);
  assert.equal(durationOf({ dur: 3, cloud: { dur: 0 }, trim: { dur: 0 } }), 3);
  const cases = [[0, '--:--'], [NaN, '--:--'], [0.2, '0:01'], [59.5, '1:00'], [61, '1:01'], [605.4, '10:05']];
  for (const [s, want] of cases) assert.equal(formatDuration(s), want, String(s));
});

test('rows that would read the same show their extensions', () => {
  const cases = [
    // [shown, sub, ext] per row → which rows show their extension
    [[['Rain', '', 'wav'], ['rain', '', 'mp3'], ['Wind', '', 'wav']], [true, true, false]],
    [[['Rain', 'A', 'wav'], ['Rain', 'B', 'mp3']], [false, false]], // other folders read apart
    [[['Rain', '', 'wav'], ['Rain', '', 'wav']], [false, false]], // one format: the extension tells nothing
    [[['Rain', '', 'wav'], ['Rain', '', 'WAV'], ['Rain', '', 'flac']], [true, true, true]],
    [[['Rain', '', ''], ['Rain', '', 'wav']], [false, true]], // a file without one shows none
  ];
  for (const [rows, want] of cases) {
    const files = markTwins(rows.map(([shown, sub, ext]) => ({ shown, sub, ext })));
    assert.deepEqual(files.map((f) => f.twin), want, JSON.stringify(rows));
  }
});

test('the sort menu and its stable orders', () => {
  assert.deepEqual(sortModes('sfx', false), ['name', 'added', 'pop', 'dur']);
  assert.deepEqual(sortModes('music', true), ['rec', 'name', 'added', 'pop', 'dur', 'bpm']);
  const rows = [
    { name: 'b', added: 5, score: 1, last_used: 9, dur: 2 },
    { name: 'A', added: 7, score: 1, last_used: 10, dur: 0, cloud: { dur: 1, bpm: 90 } },
    { name: 'c', added: 5, score: 0, last_used: 0, dur: 2 },
  ];
  const names = (l) => l.map((r) => r.name);
  assert.deepEqual(names(sortRows(rows, 'name')), ['A', 'b', 'c']);
  assert.deepEqual(names(sortRows(rows, 'added')), ['A', 'b', 'c']);
  assert.deepEqual(names(sortRows(rows, 'pop')), ['A', 'b', 'c']);
  assert.deepEqual(names(sortRows(rows, 'dur')), ['A', 'b', 'c']); // equal lengths keep their order
  assert.deepEqual(names(sortRows(rows, 'rec')), ['b', 'A', 'c']);
  assert.deepEqual(names(sortRows([{ name: 'file10' }, { name: 'file9' }], 'name')), ['file9', 'file10']);
});

test('the search looks through names, folders and the server texts', () => {
  const f = { name: 'dog_bark', sub: 'Animals', cloud: { genres: 'foley', descr: 'лай · Dog', moods: ['calm'], en: 'Bark' } };
  const hay = searchText(f, 'Собака');
  for (const q of ['собака', 'ANIMALS foley', 'лай', 'calm bark']) assert.equal(matches(hay, q), true, q);
  assert.equal(matches(hay, 'cat'), false);
  assert.equal(matches(hay, ''), true);
});

test('the text search scores the words the AI tables give, and earlier and whole words higher', () => {
  const items = [
    { shown: 'Audio_0034', name: 'Audio_0034', sub: '', aiWords: 'вуш whoosh' },
    { shown: 'Long whooshes', name: 'long_whooshes', sub: 'Переходы' },
    { shown: 'Whoosh', name: 'whoosh', sub: '' },
    { shown: 'Ночь', name: 'ночь', sub: '', aiWords: 'dark calm synthwave' },
  ];
  const found = (q) => items.map((f) => [f.shown, textScore(f, queryWords(q))]).filter(([, s]) => s > 0);
  assert.deepEqual(found('вуш').map(([n]) => n), ['Audio_0034'], 'a kind in Russian');
  // The whole word first, then a whole word later on, then a part of a word.
  const ranked = found('WHOOSH').sort((a, b) => b[1] - a[1]).map(([n]) => n);
  assert.deepEqual(ranked, ['Whoosh', 'Audio_0034', 'Long whooshes']);
  assert.deepEqual(found('dark synthwave').map(([n]) => n), ['Ночь'], 'a local track\'s moods and genres');
  assert.deepEqual(found('переходы long').map(([n]) => n), ['Long whooshes']);
  assert.deepEqual(found('whoosh cat'), []);
});

test('favourites: the collection is made once and an item left in none loses its key', () => {
  const m = { folders: [], folder_associations: {} };
  setFavourite(m, 'a.wav', true);
  assert.deepEqual(m.folders, [{ name: 'Избранное', color: '#ffffff', icon: '⭐' }]);
  assert.deepEqual(m.folder_associations, { 'a.wav': ['Избранное'] });
  setFavourite(m, 'a.wav', false);
  assert.deepEqual(m.folder_associations, {});
  // Another collection keeps the key; other removals leave an empty list.
  m.folders.push({ name: 'Кино', color: '#fff', icon: '📁' });
  toggleIn(m.folder_associations, 'b.wav', 'Кино', true);
  setFavourite(m, 'b.wav', true);
  setFavourite(m, 'b.wav', false);
  assert.deepEqual(m.folder_associations, { 'b.wav': ['Кино'] });
  toggleIn(m.folder_associations, 'b.wav', 'Кино', false);
  assert.deepEqual(m.folder_associations, { 'b.wav': [] });
  assert.equal(favFolder({ folders: [{ name: 'FAVORITES' }] }).name, 'FAVORITES');
});

test('older association keys are given to the items they name', () => {
  const meta = {
    folder_associations: {
      'C:/Sounds/Hits/Boom.wav': ['Взрывы'],
      'hits/boom.wav': ['Кино'],
      'D:\\Lib\\Rain.wav': ['Дождь'],
      'C:\\Users\\u\\cloud_lib\\files\\dog.mp3': ['Собаки'],
      'gone.wav': ['Старое'],
      'empty.wav': [],
    },
    tag_associations: {},
  };
  const grew = repairKeys(meta, ['hits/boom.wav', 'rain.wav', 'tarnwick/dog.mp3', 'other/gone.wav']);
  assert.equal(grew, true);
  assert.deepEqual(meta.folder_associations['hits/boom.wav'], ['Кино', 'Взрывы']);
  assert.deepEqual(meta.folder_associations['rain.wav'], ['Дождь']);
  assert.deepEqual(meta.folder_associations['tarnwick/dog.mp3'], ['Собаки']);
  assert.equal(meta.folder_associations['other/gone.wav'], undefined); // a current key: nothing to repair
  assert.ok('C:/Sounds/Hits/Boom.wav' in meta.folder_associations); // old keys stay
  assert.equal(repairKeys(meta, ['hits/boom.wav', 'rain.wav', 'tarnwick/dog.mp3']), false);
});

test('names that differ only in letter case keep their own lists', () => {
  const meta = {
    folder_associations: { 'Boom Deep.wav': ['Избранное'], 'boom deep.wav': ['Кино'], '/home/u/Sounds/Hits/Boom.wav': ['Взрывы'] },
    tag_associations: { 'boom deep.wav': ['Удары'] },
  };
  assert.equal(repairKeys(meta, ['Boom Deep.wav', 'boom deep.wav', 'Hits/Boom.wav', 'hits/boom.wav']), true);
  assert.deepEqual(meta.folder_associations['Boom Deep.wav'], ['Избранное']);
  assert.deepEqual(meta.folder_associations['boom deep.wav'], ['Кино']);
  assert.equal(meta.tag_associations['Boom Deep.wav'], undefined);
  // An old absolute key goes to the item of its own letter case.
  assert.deepEqual(meta.folder_associations['Hits/Boom.wav'], ['Взрывы']);
  assert.equal(meta.folder_associations['hits/boom.wav'], undefined);
});

test('cover texts', () => {
  assert.deepEqual(parseCover(''), { kind: 'auto', variant: 0 });
  assert.deepEqual(parseCover('a:12'), { kind: 'auto', variant: 12 });
  assert.deepEqual(parseCover('ic:bolt:#ff8800'), { kind: 'icon', icon: 'bolt', color: '#ff8800' });
  assert.deepEqual(parseCover('img:1718000000000.jpg'), { kind: 'img', file: '1718000000000.jpg' });
  for (const other of ['a:12345', 'ic:bolt:#fff', 'ic:nothing:#ff8800', 'img:../x.jpg', 'img:x.png']) assert.equal(parseCover(other).kind, 'auto', other);
});

test('Russian plurals', () => {
  const p = (n) => plural(n, 'звук', 'звука', 'звуков');
  assert.deepEqual([1, 2, 5, 11, 12, 21, 22, 25, 111, 104].map(p), ['звук', 'звука', 'звуков', 'звуков', 'звуков', 'звук', 'звука', 'звуков', 'звуков', 'звука']);
});
