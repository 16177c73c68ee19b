// The update controller's rules without a page: the stored fields, progress, the check time, the
// texts of each state, when a quiet installation is due, and when the what-is-new window is.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  EVERY, IDLE, loadStored, pctOf, checkTime, statusText, cardSub, cardShown, barWidth, quietDue, newsDue,
} from '../../ui/js/update_core.js';
import { buildTranslator, format } from '../../ui/js/i18n_core.js';
import EN from '../../ui/js/i18n_en.js';

const ru = (text, ...v) => format(text, ...v);
const enT = buildTranslator(EN);
const en = (text, ...v) => format(enT.translate(text) ?? text, ...v);

test('the stored fields', () => {
  const cases = [
    [null, { auto: true, last: 0 }],
    ['{"auto":false,"last":1700000000000}', { auto: false, last: 1700000000000 }],
    ['{"auto":"no","last":"5"}', { auto: true, last: 0 }],
    ['{"last":7}', { auto: true, last: 7 }],
    ['not json', { auto: true, last: 0 }],
    ['[1,2]', { auto: true, last: 0 }],
    ['null', { auto: true, last: 0 }],
  ];
  for (const [text, want] of cases) assert.deepEqual(loadStored(text), want, text);
});

test('progress and bars', () => {
  assert.equal(pctOf({ done: 5, total: 0 }), -1);
  assert.equal(pctOf({ done: 25, total: 100 }), 0.25);
  assert.equal(pctOf({ done: 120, total: 100 }), 1);
  assert.equal(pctOf(null), -1);
  assert.equal(barWidth(-1), null);
  assert.equal(barWidth(0.4567), '45.7%');
  assert.equal(barWidth(1), '100.0%');
});

test('the check time and the status line', () => {
  const now = new Date(2026, 2, 5, 14, 30).getTime();
  assert.equal(checkTime(new Date(2026, 2, 5, 9, 5).getTime(), now, ru, 'ru'), 'сегодня в 9:05');
  assert.equal(checkTime(new Date(2026, 2, 4, 23, 59).getTime(), now, ru, 'ru'), 'вчера в 23:59');
  assert.equal(checkTime(new Date(2026, 1, 27, 8, 0).getTime(), now, ru, 'ru'), '27 февраля');
  assert.equal(checkTime(new Date(2026, 1, 27, 8, 0).getTime(), now, en, 'en'), '27 February');
  assert.equal(checkTime(new Date(2026, 2, 5, 9, 5).getTime(), now, en, 'en'), 'today at 9:05');
  const last = new Date(2026, 2, 4, 10, 0).getTime();
  const cases = [
    [{ state: 'idle', last: 0 }, 'Ещё не проверяли'],
    [{ state: 'idle', last }, 'Проверено вчера в 10:00'],
    [{ state: 'checking', last }, 'Проверяю…'],
    [{ state: 'latest', last: 0 }, 'У вас последняя версия'],
    [{ state: 'latest', last }, 'У вас последняя версия · проверено вчера в 10:00'],
    [{ state: 'available', info: { version: '1.0.28' } }, 'Есть новая версия 1.0.28'],
    [{ state: 'installing', pct: -1 }, 'Устанавливаю — Corvel перезапустится сама'],
    [{ state: 'installing', pct: 0 }, 'Скачиваю обновление… 0%'],
    [{ state: 'installing', pct: 0.996 }, 'Скачиваю обновление… 100%'],
    [{ state: 'installing', pct: 1 }, 'Устанавливаю — Corvel перезапустится сама'],
    [{ state: 'error', last }, 'Не удалось проверить: нет связи с сервером обновлений. Попробуйте позже'],
  ];
  for (const [s, want] of cases) assert.equal(statusText(s, now, ru, 'ru'), want, JSON.stringify(s));
  assert.equal(statusText({ state: 'latest', last }, now, en, 'en'), 'You have the latest version · checked yesterday at 10:00');
});

test('the card', () => {
  const info = { version: '1.0.28', body: '' };
  assert.equal(cardSub({ state: 'idle', info: null }, ru), 'Новая версия Corvel');
  assert.equal(cardSub({ state: 'available', info }, ru), 'Версия 1.0.28');
  assert.equal(cardSub({ state: 'installing', info, pct: 0.5 }, ru), 'Скачиваю… 50%');
  assert.equal(cardSub({ state: 'installing', info, pct: -1 }, ru), 'Устанавливаю…');
  assert.equal(cardShown({ state: 'available', info, hidden: '' }), true);
  assert.equal(cardShown({ state: 'available', info, hidden: '1.0.28' }), false);
  assert.equal(cardShown({ state: 'available', info, hidden: '1.0.27' }), true);
  assert.equal(cardShown({ state: 'installing', info, hidden: '1.0.28' }), true);
  assert.equal(cardShown({ state: 'latest', info: null, hidden: '' }), false);
});

test('when a quiet installation is due', () => {
  const now = 10 * EVERY;
  const base = {
    auto: true, state: 'available', info: { version: '1.0.28' }, ready: '1.0.28', lastAct: now - IDLE, failAt: 0, IDLE, EVERY,
  };
  assert.equal(quietDue(base, now, false), true);
  const not = [
    [{ auto: false }, 'the switch is off'],
    [{ state: 'latest' }, 'nothing offered'],
    [{ state: 'installing' }, 'already installing'],
    [{ info: null }, 'no offer'],
    [{ ready: '' }, 'no prefetched installer'],
    [{ ready: '1.0.27' }, 'another version prefetched'],
    [{ lastAct: now - IDLE + 1 }, 'seen less than 15 minutes ago'],
    [{ failAt: now - EVERY + 1 }, 'failed less than 6 hours ago'],
  ];
  for (const [change, what] of not) assert.equal(quietDue({ ...base, ...change }, now, false), false, what);
  assert.equal(quietDue(base, now, true), false, 'busy');
});

test('the what-is-new window comes after an update only: an older version seen, not a first start', () => {
  const cases = [
    ['1.0.26', '1.0.27', true],
    ['1.0.9', '1.0.10', true], // by number, not by text
    ['0.9', '1.0.27', true],
    ['1.0.27', '1.0.27', false],
    ['1.0.28', '1.0.27', false], // an older program started again
    [null, '1.0.27', false], // a first start only records the version
    ['', '1.0.27', false],
    ['1.0.26', '', false],
  ];
  for (const [seen, running, due] of cases) assert.equal(newsDue(seen, running), due, `${seen} → ${running}`);
});
