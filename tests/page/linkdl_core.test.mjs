// The download list's rules without a browser: the progress line of an active row, the error
// text of a failed one, the order, filter and search of the list, the texts of sizes, speeds,
// times and counts, the bars' fill, and the demo's steps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as c from '../../ui/js/linkdl_core.js';

test('the progress line of an active item', () => {
  const cases = [
    [{ state: 'queued', pct: 0.5 }, {}, ['В очереди']],
    [{ state: 'tools' }, { pct: 0.426 }, ['Готовлю загрузчик… 43%']],
    [{ state: 'download', stage: 'Скачиваю', pct: 0.55, speed: 1_234_567, eta: 75 }, {}, ['Скачиваю', '55%', '1,2 МБ/с', 'осталось 1:15']],
    // A percentage given above 1 is read as one; a long wait shows no time left.
    [{ state: 'download', stage: '', pct: 55, speed: 900, eta: 400_000 }, {}, ['Скачиваю', '55%', '1 КБ/с']],
    [{ state: 'mux', stage: '', pct: 0.004, speed: 5e6, eta: 3725 }, {}, ['Собираю файл', 'осталось 1:02:05']],
    [{ state: 'download', stage: 'Разбираю ссылку', pct: 0, speed: 0, eta: 0.5 }, {}, ['Разбираю ссылку']],
  ];
  for (const [it, tools, parts] of cases) assert.deepEqual(c.progressParts(it, tools), parts, JSON.stringify(it));
});

test('the error text of a failed item', () => {
  assert.equal(c.errorText({ state: 'canceled', err: 'canceled', err_text: 'x' }), 'Отменено');
  assert.equal(c.errorText({ state: 'error', err: 'slow', err_text: '' }), 'Похоже, ютуб замедлен — включите VPN');
  assert.equal(c.errorText({ state: 'error', err: 'disk', err_text: 'Своё' }), 'Своё');
  assert.equal(c.errorText({ state: 'error', err: 'нечто', err_text: '' }), 'Не получилось — попробуйте ещё раз');
});

test('the order of the list: running, then queued, oldest first; then the rest, newest first', () => {
  const items = [
    { id: 'd1', state: 'done', at: 1, done_at: 50 }, { id: 'q2', state: 'queued', at: 20 }, { id: 'e1', state: 'error', at: 60 },
    { id: 'q1', state: 'queued', at: 10 }, { id: 'm', state: 'mux', at: 30 }, { id: 'dl', state: 'download', at: 25 },
    { id: 'd2', state: 'done', at: 2, done_at: 40 },
  ];
  assert.deepEqual(c.sortItems(items).map((i) => i.id), ['dl', 'm', 'q1', 'q2', 'e1', 'd1', 'd2']);
});

test('filters and the search', () => {
  const it = { title: 'ЁЛКА на площади', channel: 'Зелёный канал', site: 'VK', url: 'https://vk.com/v1', path: '/x/Праздник.mp4' };
  const cases = [['елка зеленый', true], ['ёлка ЗЕЛЁНЫЙ', true], ['праздник vk', true], ['ёлка синий', false], ['', true], ['  ', true]];
  for (const [q, ok] of cases) assert.equal(c.matchesQuery(it, q), ok, q);
  assert.equal(c.passesPlace({ audio_only: true }, 'audio'), true);
  assert.equal(c.passesPlace({ audio_only: true }, 'video'), false);
  assert.equal(c.passesPlace({ state: 'canceled' }, 'err'), true);
  assert.equal(c.passesPlace({ state: 'done' }, 'err'), false);
});

test('texts of sizes, speeds, times, lengths and counts', () => {
  assert.deepEqual([999, 1_234_567, 123_456_789, 2_500_000_000].map(c.sizeText), ['1 КБ', '1,2 МБ', '123 МБ', '2,5 ГБ']);
  assert.deepEqual([0, 999_999, 1_000_000, 12_345_678].map(c.speedText), ['1 КБ/с', '1000 КБ/с', '1 МБ/с', '12,3 МБ/с']);
  const now = 1_000_000;
  assert.deepEqual([now - 5, now - 120, now - 7300, now - 90_000, now - 3 * 86_400].map((t) => c.relTime(t, now)),
    ['только что', '2 мин назад', '2 ч назад', 'вчера', '3 дн. назад']);
  assert.deepEqual([1, 2, 5, 11, 21, 22, 112].map(c.countText),
    ['1 загрузка', '2 загрузки', '5 загрузок', '11 загрузок', '21 загрузка', '22 загрузки', '112 загрузок']);
  assert.equal(c.lengthText({ duration: 600, from: 10, to: 70 }), '1:00');
  assert.equal(c.lengthText({ duration: 3725 }), '1:02:05');
  assert.equal(c.cutText({ duration: 600, from: 9.6, to: null }), '0:10–10:00');
  assert.equal(c.cutText({ duration: 600, from: null, to: null }), '');
  assert.deepEqual([{ audio_only: true, label: '1080p' }, { label: '4K' }, { quality: 720 }, { quality: 0 }].map(c.qualityText),
    ['Звук', '4K', '720p', '']);
});

test('the bars fill: download up to 70 %, assembly the rest', () => {
  assert.equal(c.barTarget({ state: 'tools' }, { pct: 0.5 }), 0.35);
  assert.equal(c.barTarget({ state: 'download', pct: 0.5 }), 0.35);
  assert.equal(c.barTarget({ state: 'mux', pct: 0.5 }), 0.85);
  assert.equal(c.barTarget({ state: 'done' }), 1);
  assert.equal(c.barTarget({ state: 'queued' }), 0);
});

test('the demo rows step through the download and the assembly to the end', () => {
  const rows = c.demoItems(3, 100);
  assert.deepEqual(rows.map((r) => [r.id, r.title, r.pct, r.state]), [['demo-0', 'Демо 1', 0, 'download'],
    ['demo-1', 'Демо 2', 0.15, 'download'], ['demo-2', 'Демо 3', 0.3, 'download']]);
  assert.equal(Object.keys(rows[0]).length, 28);
  let it = rows[0];
  const seen = new Set();
  for (let i = 0; i < 400 && it.state !== 'done'; i++) {
    it = c.demoStep(it, i % 13 === 0 ? 0.01 : 0.5);
    seen.add(`${it.state}:${it.stage}`);
  }
  assert.equal(it.state, 'done');
  assert.ok(seen.has('mux:Склеиваю картинку и звук'), [...seen].join());
  assert.equal(c.demoStep({ ...rows[1] }, 0.5).pct, 0.162);
  assert.equal(c.demoStep({ ...rows[1] }, 0.01).pct.toFixed(2), '0.21');
});

test('only http and https links open', () => {
  assert.deepEqual(['https://a.b', 'HTTP://a.b', 'javascript:alert(1)', 'file:///etc', ''].map(c.isWebLink), [true, true, false, false, false]);
});
