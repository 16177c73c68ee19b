// AI search's page rules without a page: the index tables, the fused order of a search, the
// notes above a searched list, names that say nothing, the
// progress figures and the cache size text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  folderKey, folderPercent, fusedOrder, pathKey, remainingText, rowWords, saysNothing, searchNote, sizeText,
  tableFrom, understoodParts, waitingLine,
} from '../../ui/js/ai_core.js';

test('a load reply becomes a table keyed like the page compares paths', () => {
  const t = tableFrom({
    items: [['/S/Boom.wav', 1.5, 0.1, -12, 'hit', 0.8], ['/s/x.wav', null, 0, 0, 7, 0], 'junk'],
    roots: [['/S/', 3, 2], ['/m', 'x', null]],
  }, false);
  // Letter case stays: /S and /s are two folders here.
  assert.deepEqual(t.items.get('\\S\\Boom.wav'), { path: '/S/Boom.wav', dur: 1.5, kind: 'hit' });
  assert.equal(t.items.get('\\s\\boom.wav'), undefined);
  assert.deepEqual(t.items.get('\\s\\x.wav'), { path: '/s/x.wav', dur: 0, kind: '' });
  assert.deepEqual(t.roots.get(folderKey('/S')), { total: 3, done: 2 });
  assert.equal(t.roots.get(folderKey('/s')), undefined);
  assert.deepEqual(t.roots.get('\\m'), { total: 0, done: 0 });
  const m = tableFrom({ items: [['/m/a.mp3', 200, ['Calm'], ['ambient', 3], 96, 2]] }, true);
  assert.deepEqual(m.items.get(pathKey('/m/a.mp3')), { path: '/m/a.mp3', dur: 200, moods: ['Calm'], genres: ['ambient'], bpm: 96, energy: 2, instruments: [] });
  assert.equal(rowWords(m.items.get(pathKey('/m/a.mp3')), true), 'calm ambient');
  assert.equal(rowWords({ kind: 'whoosh' }, false), 'whoosh вуш');
  assert.equal(rowWords({ kind: 'none' }, false), '');
});

test('a search orders names and meaning fused, ties in library order', () => {
  const item = (name, extra = {}) => ({ name, ...extra });
  const [a, b, c, d, e] = [item('rain heavy'), item('rain'), item('thunder'), item('wind', { fav: true }), item('drops', { used: true })];
  const list = [a, b, c, d, e];
  const named = new Map([[a, 1.5], [b, 1.8]]);
  const ranks = new Map([[c, 0], [a, 1], [d, 2], [e, 2]]);
  const info = (f) => ({ name: f.name, fav: !!f.fav, used: !!f.used, use: 0 });
  // "rain" is the whole name of b and a whole word of a: both lead, a also found by meaning; then
  // the AI ranks, a favourite's and a used item's small extra included.
  assert.deepEqual(fusedOrder(list, named, ranks, 'rain', info).map((f) => f.name), ['rain heavy', 'rain', 'wind', 'drops', 'thunder']);
  const plain = (f) => ({ name: f.name, fav: false, used: false, use: 0 });
  // Equal AI ranks keep the library order.
  assert.deepEqual(fusedOrder(list, new Map(), ranks, 'zzz', plain).map((f) => f.name), ['thunder', 'rain heavy', 'wind', 'drops', 'rain']);
});

test('the notes above a searched list', () => {
  const qx = { en: ['x'], neg: [], len: 'short', kind: 'whoosh' };
  const rows = (best) => ({ rows: [['/a', best]], qx });
  assert.deepEqual(searchNote({ text: 'свист', section: 'sfx', nameMatches: 0, result: rows(0.25) }),
    { text: 'Точных совпадений нет — ниже самое похожее по звучанию', parts: [] });
  assert.deepEqual(searchNote({ text: 'свист', section: 'sfx', nameMatches: 0, result: rows(0.4) }),
    { text: 'Понял как:', parts: ['свуш', 'короткие'] });
  assert.equal(searchNote({ text: 'свист', section: 'music', nameMatches: 0, result: rows(0.25) }), null);
  assert.equal(searchNote({ text: 'св', section: 'sfx', nameMatches: 0, result: rows(0.25) }), null);
  assert.equal(searchNote({ text: 'свист', section: 'sfx', nameMatches: 2, result: { rows: [['/a', 0.25]], qx: null } }), null);
  assert.deepEqual(understoodParts('короткий свуш без ветра и без шума', { kind: 'whoosh', len: 'short' }), ['без ветра', 'без шума']);
  assert.deepEqual(understoodParts('гул', { kind: 'drop', len: 'long' }), ['дроп', 'длинные']);
  assert.deepEqual(understoodParts('гул', { kind: 'rumble', len: 'any' }), []);
});

test('names that say nothing', () => {
  for (const n of ['82', 'Audio_0034', 'new recording 2', 'Звук_01', 'DSC-0042', '']) assert.equal(saysNothing(n), true, n);
  for (const n of ['whoosh_01', 'Audio deep boom', 'Дождь', 'ab cd lux']) assert.equal(saysNothing(n), false, n);
});

test('progress figures, remaining time, waiting line and the cache size', () => {
  assert.equal(folderPercent(0, 0), 0);
  assert.equal(folderPercent(3, 1, 1), 66);
  assert.equal(folderPercent(3, 3, 5), 100);
  const run = { done: 120, total: 720, d0: 0, t0: 0 };
  assert.equal(remainingText({ ...run, paused: true }), 'на паузе');
  assert.equal(remainingText({ ...run, busy: true }), 'DaVinci занят — продолжу сам');
  assert.equal(remainingText({ ...run, now: 60000 }), 'осталось ~5 мин');
  assert.equal(remainingText({ ...run, total: 200, now: 60000 }), 'меньше минуты');
  assert.equal(remainingText({ ...run, total: 100000, now: 60000 }), 'осталось ~13 ч 53 мин');
  assert.equal(remainingText({ ...run, done: 19, now: 60000 }), '');
  assert.equal(waitingLine({ running: true, mods: [{ id: 'engine', status: 'load', size: 200, done: 50 }, { id: 'musicgen_s', status: 'wait', size: 9e9, done: 0 }] }),
    'Поиск по смыслу ещё готовится — Corvel докачивает модули (25%). Пока ищется только по названиям');
  assert.equal(waitingLine({ running: false, mods: [{ id: 'engine', status: 'err' }] }), 'Поиск по смыслу не включился: модули не скачались. Настройки → Модули — «Повторить»');
  assert.equal(waitingLine({ running: false, mods: [{ id: 'engine', status: 'ok' }] }), 'Поиск по смыслу включается — ещё несколько секунд');
  assert.equal(waitingLine(null), 'Поиск по смыслу ещё готовится — Corvel скачивает модули. Пока ищется только по названиям');
  assert.equal(sizeText(1048576), '1024 КБ');
  assert.equal(sizeText(1572864), '1.5 МБ');
  assert.equal(sizeText(0), '0 КБ');
});
