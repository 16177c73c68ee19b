// The rules of the feedback dialog and of the vendor's messages without the page: the topic's
// cut, the context, the line of what goes along, the picture's size; taking messages into the
// queue, their times and their links; the vendor's site.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { autoParts, contextOf, osName, sectionOf, shotSize, topicOf } from '../../ui/js/feedback_core.js';
import { idOf, linkParts, localStamp, takeInto, timeText } from '../../ui/js/inbox_core.js';
import { vendorSite } from '../../ui/js/account_core.js';

test('the topic is the kind and the first line, cut after 80 characters', () => {
  const a80 = 'ё'.repeat(80);
  const cases = [
    ['idea', 'Больше звуков\nи музыки', 'Идея: Больше звуков'],
    ['bug', a80, `Ошибка: ${a80}`],
    ['small', `${a80}x`, `Мелочь: ${'ё'.repeat(79)}…`],
    ['other', '👍'.repeat(81), `Идея: ${'👍'.repeat(79)}…`],
  ];
  for (const [kind, text, want] of cases) assert.equal(topicOf(kind, text), want, text);
});

test('the context names the section, the settings and the error, untranslated', () => {
  assert.equal(contextOf({}), 'Sound FX');
  assert.equal(contextOf({ music: true, settings: true }), 'Music, настройки');
  assert.equal(contextOf({ settings: true }, 'Нет сети'), 'Sound FX, настройки · ошибка: «Нет сети»');
  assert.equal(sectionOf({ music: true }), 'Music');
  assert.equal(contextOf({ music: true, tab: 'plugins' }), 'Plugins');
  assert.equal(contextOf({ tab: 'footage', settings: true }), 'Footage, настройки');
});

test('the line of what goes along joins its parts and marks which are the page\'s own', () => {
  const text = (p) => p.map(([t]) => t).join('');
  assert.equal(text(autoParts({ version: '1.0.27', section: 'Sound FX', os: 'Linux' })),
    'Приложится само: версия 1.0.27 · Sound FX · Linux');
  const full = autoParts({ error: 'Сбой', version: '1.0.27', section: 'Music', os: 'Windows', email: 'a@b.c' });
  assert.equal(text(full), 'Приложится само: «Сбой» · версия 1.0.27 · Music · Windows · почта аккаунта a@b.c');
  assert.deepEqual(full.filter(([, ours]) => ours).map(([t]) => t), ['Приложится само:', 'версия', 'Music', 'почта аккаунта']);
  assert.deepEqual(['Mozilla/5.0 (X11; Linux x86_64)', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'Mozilla/5.0 (Windows NT 10.0)']
    .map(osName), ['Linux', 'macOS', 'Windows']);
});

test('a picture wider than 1280 pixels is scaled down to it, a narrower one kept', () => {
  assert.deepEqual(shotSize(2560, 1440), { width: 1280, height: 720 });
  assert.deepEqual(shotSize(1336, 829), { width: 1280, height: 794 });
  assert.deepEqual(shotSize(800, 600), { width: 800, height: 600 });
});

test('messages enter the queue once each, with a non-zero id and a text', () => {
  const queue = [];
  const seen = new Set();
  const n = takeInto(queue, seen, [
    { id: 7, text: 'Первое', at: '2025-05-20 09:30' },
    { id: 0, text: 'нулевой' },
    { id: '12', text: 'id текстом' },
    { id: 'x1', text: 'не число' },
    { id: 7, text: 'повтор' },
    { id: 8, text: 42 },
    { id: 9, text: '  \n ' },
    { text: 'без id' },
    null,
    { id: -3, text: 'ё'.repeat(2500) },
  ]);
  assert.equal(n, 3);
  assert.deepEqual(queue.map((m) => [m.id, m.at]), [[7, '2025-05-20 09:30'], [12, ''], [-3, '']]);
  assert.equal(queue[2].text.length, 2000);
  assert.equal(takeInto(queue, seen, [{ id: 7, text: 'снова' }, { id: 12, text: 'снова' }]), 0);
  assert.equal(takeInto(queue, seen, 'not a list'), 0);
  assert.ok(Number.isNaN(idOf('1.5')) && idOf('0012') === 12 && idOf(5) === 5);
});

test('the time of a message: hours today, the day and month otherwise, nothing when it does not parse', () => {
  const now = new Date(2025, 4, 20, 18, 0);
  assert.equal(timeText('2025-05-20 09:05', 'ru', now), '09:05');
  assert.equal(timeText('2025-05-20 09:05', 'en', now), '09:05');
  assert.equal(timeText('2025-03-02 10:00', 'ru', now), '2 мар.');
  assert.equal(timeText('2025-03-02 10:00', 'en', now), '2 Mar');
  for (const bad of ['', 'вчера', null, undefined]) assert.equal(timeText(bad, 'ru', now), '', String(bad));
  assert.match(localStamp(new Date(2025, 0, 5, 7, 3)), /^2025-01-05 07:03$/);
});

test('links to the vendor\'s site become links without their trailing marks; others stay text', () => {
  const parts = linkParts('См. https://quorbel.com/a/b. И (https://www.quorbel.com/x?y=1) и https://evil.com/p и https://quorbel.community/z', 'quorbel.com');
  assert.deepEqual(parts.filter((p) => p.url).map((p) => [p.text, p.url]), [
    ['https://quorbel.com/a/b.', 'https://quorbel.com/a/b'],
    ['https://www.quorbel.com/x?y=1)', 'https://www.quorbel.com/x?y=1'],
  ]);
  assert.equal(parts.map((p) => p.text).join(''), 'См. https://quorbel.com/a/b. И (https://www.quorbel.com/x?y=1) и https://evil.com/p и https://quorbel.community/z');
  assert.deepEqual(linkParts('<b>https://quorbel.com/"x</b>', 'quorbel.com').map((p) => p.url ?? null), [null, 'https://quorbel.com/', null]);
  assert.deepEqual(linkParts('http://quorbel.com/a https://quorbel.com', 'quorbel.com').filter((p) => p.url), []);
});

test('the vendor\'s site is the configured vendor address\'s, and its messages link only to it', () => {
  const cases = [
    ['https://api.quorbel.com', { scheme: 'https', host: 'quorbel.com' }],
    ['https://vendor.example/', { scheme: 'https', host: 'vendor.example' }],
    ['http://127.0.0.1:8123', { scheme: 'http', host: '127.0.0.1:8123' }],
    ['https://API.Vendor.Example:8443', { scheme: 'https', host: 'vendor.example:8443' }],
    [undefined, { scheme: 'https', host: 'quorbel.com' }], // no address: the built-in one
    ['not an address', { scheme: 'https', host: 'quorbel.com' }],
  ];
  for (const [origin, site] of cases) assert.deepEqual(vendorSite(origin), site, String(origin));
  const here = vendorSite('http://127.0.0.1:8123');
  const parts = linkParts('См. http://127.0.0.1:8123/help. И https://quorbel.com/a и http://127.0.0.1:9/x', here);
  assert.deepEqual(parts.filter((p) => p.url).map((p) => p.url), ['http://127.0.0.1:8123/help']);
});
