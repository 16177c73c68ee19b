// The plugins page's and the hints' rules without the page: prices and discounts, which addresses
// open, the bundle's items, the trigger matches, and the hints' memory with its time rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DAY, bundleItems, discountText, isShortVideoSite, isWhooshFile, newsPrice, openable, priceText, promoCheck, promoLink,
  promoMark, readMemory, usableFeed,
} from '../../ui/js/plugins_core.js';

test('prices: grouped dollars or roubles on the page, ungrouped dollars in the news line', () => {
  const cases = [
    [4990, 'USD', '$4,990', '$4990'],
    [4990, 'RUB', '4\u00a0990 ₽', '4\u00a0990 ₽'],
    ['abc', 'USD', '$0', '$0'],
    [NaN, undefined, '0 ₽', '0 ₽'],
    [990, 'usd', '990 ₽', '990 ₽'],
  ];
  for (const [v, cur, page, news] of cases) {
    assert.equal(priceText(v, cur), page, `${v} ${cur}`);
    assert.equal(newsPrice(v, cur), news, `${v} ${cur}`);
  }
});

test('the discount label: shown only when the old price is higher and the rounded share is not 0', () => {
  const cases = [[4490, 5960, '\u221225%'], [59, 75, '\u221221%'], [50, 50, null], [60, 50, null],
    [999, 1000, null], [10, 'x', null], [0, 100, '\u2212100%']];
  for (const [p, o, want] of cases) assert.equal(discountText(p, o), want, `${p} of ${o}`);
});

test('only addresses on the vendor site open, with the vendor address\'s scheme and port', () => {
  const table = [
    ['http://127.0.0.1:8123', [
      ['http://127.0.0.1:8123/plugins/a', true],
      ['https://127.0.0.1:8123/plugins/a', false],
      ['http://127.0.0.1:8123', false],
      ['http://127.0.0.1:81234/x', false],
      ['http://127.0.0.1:8123.evil.test/x', false],
      ['', false],
      [null, false],
    ], 'http://127.0.0.1:8123/'],
    ['https://api.vendor.test', [
      ['https://api.vendor.test/buy/a', true],
      ['http://api.vendor.test/buy/a', false],
      ['https://api.vendor.test:8443/buy/a', false],
    ], 'https://api.vendor.test/'],
    ['https://localhost:9443/', [['https://localhost:9443/cabinet/x', true], ['http://localhost:9443/cabinet/x', false]], 'https://localhost:9443/'],
    // Plain http elsewhere than on this machine is never the site.
    ['http://vendor.test', [['http://vendor.test/x', false], ['https://vendor.test/x', true]], 'https://vendor.test/'],
  ];
  for (const [vendor, cases, base] of table) {
    for (const [url, want] of cases) assert.equal(openable(url, vendor), want, `${url} on ${vendor}`);
    assert.equal(promoLink(vendor, 4, 'drag', false), `${base}go.php?a=more&p=4&src=corvel_promo_drag`);
  }
  assert.equal(openable('https://x/', ''), false);
  assert.equal(promoLink('http://127.0.0.1:8123', 5, 'news', true), 'http://127.0.0.1:8123/go.php?a=more&p=5&src=corvel_promo_news&lang=en');
});

test('feeds, bundle items and triggers', () => {
  assert.equal(usableFeed({ items: [] }), true);
  for (const r of [null, [], { items: {} }, 'x', { nope: 1 }]) assert.equal(usableFeed(r), false, JSON.stringify(r));
  const feed = { items: [{ id: 1 }, { id: '2' }, 7, { id: 3 }], bundle: { ids: [3, 2, 1, 9] } };
  assert.deepEqual(bundleItems(feed).map((it) => it.id), [3, 1], 'an id matches in value and type');
  for (const [path, want] of [['/a/Big SwOoSh 02.wav', true], ['C:\\s\\Вжух.wav', true], ['/whoosh/boom.wav', false],
    ['ПЕРЕХОД.mp3', true], ['', false]]) assert.equal(isWhooshFile(path), want, path);
  for (const [site, want] of [['TikTok', true], ['www.instagram.com', true], ['youtube.com', false], [undefined, false]]) {
    assert.equal(isShortVideoSite(site), want, String(site));
  }
});

test('the memory: unreadable text is empty; warm-up, mute, click, gap and place rules', () => {
  for (const t of [null, '', '{', '[]', '5', '{"place": 3}']) {
    const m = readMemory(t);
    assert.deepEqual([m.place, m.mute, m.clicked], [{}, {}, {}], String(t));
  }
  const t0 = Date.parse('2026-05-01T00:00:00Z');
  const mem = readMemory(null);
  assert.deepEqual(promoCheck(mem, 'font', 1, t0, true), { ok: false, changed: true });
  assert.equal(mem.first, t0);
  assert.deepEqual(promoCheck(mem, 'font', 1, t0 + 2 * DAY - 1, true), { ok: false, changed: false });
  assert.equal(promoCheck(mem, 'font', 1, t0 + 2 * DAY, true).ok, true);
  promoMark(mem, 'font', 1, 'show', t0 + 2 * DAY);
  const at = (d) => t0 + 2 * DAY + d;
  assert.equal(promoCheck(mem, 'dl', 8, at(3 * DAY - 1), true).ok, false, 'the gap');
  assert.equal(promoCheck(mem, 'news', 5, at(1), false).ok, true, 'no gap for the news line');
  assert.equal(promoCheck(mem, 'dl', 8, at(3 * DAY), true).ok, true);
  assert.equal(promoCheck(mem, 'font', 1, at(14 * DAY - 1), false).ok, false, 'the same place');
  assert.equal(promoCheck(mem, 'font', 1, at(14 * DAY), true).ok, true);
  promoMark(mem, 'dl', 8, 'hide', at(0));
  assert.equal(promoCheck(mem, 'dl', 8, at(60 * DAY - 1), true).ok, false, 'muted');
  assert.equal(promoCheck(mem, 'dl', 8, at(60 * DAY), true).ok, true);
  promoMark(mem, 'drag', 4, 'click', at(0));
  assert.equal(promoCheck(mem, 'drag', 4, at(30 * DAY - 1), true).ok, false, 'clicked');
  assert.equal(promoCheck(mem, 'drag', 4, at(30 * DAY), true).ok, true);
});
