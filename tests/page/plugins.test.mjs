// The Plugins section and the plugin hints against the running program and the vendor stand-in's
// feed: the failed first fetch and its retry, the cards with their prices, the bundle with its
// discount, lazy videos, the buttons that open only the vendor's site, the side list, a second
// press, a sign-in that fetches again, and closing by another section; then the hints with the
// page's clock driven: the warm-up, the gap, places, mutes, clicks, the drag and download
// triggers, and the news line. Screenshots in both languages.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram, startStandin, writeScenario } from './harness.mjs';
import { closeIntro, openFrame, openWindowPage, shotsDir, waitCall, waitUntil } from './frame_harness.mjs';

const DAY = 86400000;

let prog;
let browser;
let main;
let vendor;
let vendorUrl;
let scenario;
let tmp;
const p = () => main.page;
const opened = [];

// The vendor's messages stay empty here: their card would sit over the hints in the same corner.
function setScenario(obj) {
  obj = { ...obj, routes: { '/api_corvel_inbox.php': { body: '{"ok": true, "items": []}' }, ...obj.routes } };
  writeScenario(scenario, obj);
}

// A feed of the test's own, served in place of the stand-in's fixture for both languages.
function serveFeed(doc) {
  const file = join(tmp, `feed-${Math.random().toString(36).slice(2)}.json`);
  writeFileSync(file, JSON.stringify({ ru: doc, en: doc }));
  setScenario({ routes: { '/api_corvel_plugins.php': { fixture: file } } });
}

const stubs = { open_url: (a) => { opened.push(a.url); return null; } };

before(async () => {
  const home = freshHome();
  tmp = home.TMPDIR;
  scenario = join(tmp, 'scenario.json');
  setScenario({});
  ({ proc: vendor, url: vendorUrl } = await startStandin('vendor', ['--scenario', scenario], join(tmp, 'vendor.port')));
  prog = await startProgram({ home, env: { TW_VENDOR_URL: vendorUrl } });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1280, height: 800 }, stubs }));
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
});

const feedCalls = (rec = main) => rec.calls.filter((c) => c.cmd === 'plugins_feed');
const usage = (rec, event) => rec.calls.filter((c) => c.cmd === 'log_usage' && c.args.event === event).map((c) => c.args.payload);
const texts = (sel) => p().$$eval(sel, (els) => els.map((e) => e.textContent));
const site = () => `${vendorUrl}/`;

async function shoot(page, stem, ready) {
  await page.mouse.move(1, 1);
  for (const l of ['ru', 'en']) {
    await page.evaluate((x) => window.changeLanguage(x), l);
    if (ready) await page.waitForFunction(ready, l);
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(shotsDir(), `${stem}-${l}.png`) });
  }
  await page.evaluate(() => window.changeLanguage('ru'));
}

test('a first fetch that fails shows the message and its retry', async () => {
  setScenario({ routes: { '/api_corvel_plugins.php': { status: 500, body: 'down' } } });
  await p().click('.app-sec[data-tab="plugins"]');
  await p().waitForSelector('#pluginsScroll .pl-error');
  assert.equal(await p().textContent('.pl-error div'), 'Не получилось загрузить плагины — проверьте интернет.');
  assert.deepEqual(usage(main, 'plugins_open'), [null]);
  setScenario({});
  await p().click('.pl-retry');
  await p().waitForSelector('#pluginsScroll .pl-card');
});

test('the cards, the bundle offer with its discount, the side list and the header', async () => {
  assert.deepEqual(await texts('.pl-card .pl-name'), ['Tarnwick Marker', 'Tarnwick Swoosh', 'Tarnwick Flow', 'Tarnwick Grain']);
  // ru-RU groups digits with a no-break space.
  assert.deepEqual(await texts('.pl-card .pl-actions .pl-price'), ['1\u00a0490 ₽', '1\u00a0990 ₽', '1\u00a0490 ₽', '990 ₽']);
  assert.deepEqual(await texts('.pl-card .pl-badge'), ['Хит продаж']);
  // The bundle comes first while it is not owned, its posters in its order.
  assert.equal(await p().evaluate(() => document.querySelector('#pluginsScroll').firstElementChild.id), 'plBundle');
  // Nothing but elements in the body: no stray "null" where the owned bundle's place is empty.
  assert.deepEqual(await p().evaluate(() => [...document.querySelector('#pluginsScroll').childNodes]
    .filter((n) => n.nodeType !== 1).map((n) => n.textContent)), []);
  assert.equal(await p().textContent('#plBundle .pl-old'), '5\u00a0960 ₽');
  assert.equal(await p().textContent('#plBundle .pl-off'), '\u221225%');
  assert.equal(await p().locator('#plBundle .pl-bundle-posters img').count(), 4);
  assert.match(await p().getAttribute('#plBundle .pl-bundle-posters img:nth-child(4)', 'src'), /poster\/2\.svg$/);
  assert.deepEqual(await texts('#pluginsSide .pl-entry-name'),
    ['Tarnwick Marker', 'Tarnwick Swoosh', 'Tarnwick Flow', 'Tarnwick Grain', 'Все плагины Tarnwick']);
  assert.equal(await p().textContent('.pl-title'), 'Плагины Tarnwick');
  assert.equal(await p().textContent('.pl-count'), 'для DaVinci Resolve');
  assert.equal(await p().isVisible('.pl-signin'), true);
  assert.equal(await p().textContent('.app-sec.active'), 'Плагины');
  assert.equal(await p().evaluate(() => document.body.classList.contains('plugins-page-on')), true);
  // The English page asks for the English feed: dollars, grouped.
  await shoot(p(), 'plugins', (l) => l === 'ru' ? window.twPlugins.dbg().lang === 'ru' : window.twPlugins.dbg().lang === 'en'
    && document.querySelector('#plBundle .pl-off')?.textContent === '\u221221%');
  assert.equal(feedCalls().at(-1).args.lang, 'ru');
  assert.ok(feedCalls().some((c) => c.args.lang === 'en'));
  await p().waitForFunction(() => window.twPlugins.dbg().lang === 'ru' && !window.twPlugins.dbg().loading);
});

test('videos load when a quarter of them shows, and pause out of sight', async () => {
  const items = Array.from({ length: 12 }, (_, i) => ({
    id: i + 1, name: `Plugin ${i + 1}`, tagline: 'x', price: 100, poster: `${vendorUrl}/plugins/media/poster/${i}.svg`,
    video: `${vendorUrl}/plugins/media/video/${i}.mp4`, page: `${site()}p/${i}`, buy: `${site()}b/${i}`,
  }));
  serveFeed({ currency: 'RUB', items });
  await p().click('.pl-refresh');
  await p().waitForFunction(() => document.querySelectorAll('.pl-card').length === 12);
  const state = () => p().$$eval('.pl-card video', (vs) => vs.map((v) => ({ src: v.getAttribute('src'), paused: v.paused, preload: v.preload })));
  await p().waitForFunction(() => !document.querySelector('.pl-card video').paused, null);
  let s = await state();
  assert.match(s[0].src, /video\/0\.mp4$/);
  assert.equal(s[0].preload, 'auto');
  assert.deepEqual(s[11], { src: null, paused: true, preload: 'none' });
  await p().evaluate(() => { const el = document.getElementById('pluginsScroll'); el.scrollTo({ top: el.scrollHeight }); });
  await p().waitForFunction(() => {
    const vs = document.querySelectorAll('.pl-card video');
    return vs[11].getAttribute('src') && vs[0].paused;
  }, null);
  s = await state();
  assert.match(s[11].src, /video\/11\.mp4$/);
  setScenario({});
  await p().click('.pl-refresh');
  await p().waitForFunction(() => document.querySelectorAll('.pl-card').length === 4);
});

test('the buttons open only the vendor site and send their usage events', async () => {
  opened.length = 0;
  await p().click('.pl-card:nth-child(1) .pl-more');
  await p().click('.pl-card:nth-child(2) .pl-buy');
  await p().click('.pl-card:nth-child(3) .pl-media');
  await p().click('#plBundle .pl-buy');
  await waitUntil(() => opened.length === 4, 'four addresses opened');
  assert.deepEqual(opened, [`${site()}plugins/marker`, `${site()}buy/swoosh`, `${site()}plugins/flow`, `${site()}buy/bundle`]);
  // The vendor's address keeps its scheme and port, so what they open is there.
  for (const url of opened) assert.equal((await fetch(url)).status, 200, url);
  assert.deepEqual(usage(main, 'plugins_more').slice(-2), ['1', '8']);
  assert.deepEqual(usage(main, 'plugins_buy').slice(-2), ['4', 'bundle']);
  // Another host, an empty address, a price that is no number, a bundle without a discount, a
  // badge on an owned item, an owned bundle after the grid.
  serveFeed({
    currency: 'RUB', cabinet: 'http://elsewhere.test/cab',
    items: [{ id: 'a', name: 'Elsewhere', price: 'abc', page: 'https://evil.test/x', buy: '' },
      { id: 'b', name: 'Owned', price: 10, badge: 'hit', owned: true }],
    bundle: { name: 'Both', ids: ['a', 'b', 3], price: 50, old_price: 50, owned: true },
  });
  await p().click('.pl-refresh');
  await p().waitForFunction(() => document.querySelectorAll('.pl-card').length === 2);
  assert.deepEqual(await texts('.pl-card .pl-actions .pl-price'), ['0 ₽']);
  assert.equal(await p().locator('.pl-badge').count(), 0);
  assert.equal(await p().evaluate(() => document.querySelector('#pluginsScroll').lastElementChild.previousElementSibling.id), 'plBundle');
  assert.equal(await p().locator('#plBundle .pl-old, #plBundle .pl-off').count(), 0);
  assert.equal(await p().locator('#plBundle .pl-bundle-posters img').count(), 2);
  assert.equal(await p().textContent('.pl-count'), 'У вас 1 из 2');
  await p().click('.pl-card:nth-child(1) .pl-more');
  await p().click('.pl-card:nth-child(1) .pl-buy');
  await p().click('.pl-card:nth-child(2) .pl-download');
  await waitCall(main, 'log_usage', (a) => a.event === 'plugins_download' && a.payload === 'b');
  assert.deepEqual(usage(main, 'plugins_more').at(-1), 'a');
  assert.equal(opened.length, 4, 'nothing opened off the vendor site');
  // A reply without items while a feed is held keeps the feed.
  setScenario({ routes: { '/api_corvel_plugins.php': { body: '{"nope": 1}' } } });
  const before = feedCalls().length;
  await p().click('.pl-refresh');
  await waitUntil(async () => feedCalls().length > before && !(await p().evaluate(() => window.twPlugins.dbg().loading)), 'the refresh');
  assert.equal(await p().locator('.pl-card').count(), 2);
  assert.equal(await p().locator('.pl-error').count(), 0);
  // An empty list is an empty grid, no error.
  serveFeed({ currency: 'RUB', items: [] });
  await p().click('.pl-refresh');
  await p().waitForFunction(() => document.querySelectorAll('.pl-card').length === 0 && document.querySelector('.pl-grid'));
  assert.equal(await p().locator('.pl-error').count(), 0);
  setScenario({});
  await p().click('.pl-refresh');
  await p().waitForFunction(() => document.querySelectorAll('.pl-card').length === 4);
});

test('the side list scrolls to a card; a second press scrolls up without fetching', async () => {
  await p().click('#pluginsSide .pl-entry:nth-of-type(4)');
  await p().waitForFunction(() => document.querySelector('.pl-card:nth-child(4)').classList.contains('pl-flash'));
  await p().waitForFunction(() => document.getElementById('pluginsScroll').scrollTop > 0);
  const before = feedCalls().length;
  await p().click('.app-sec[data-tab="plugins"]');
  await p().waitForFunction(() => document.getElementById('pluginsScroll').scrollTop === 0);
  assert.equal(feedCalls().length, before);
});

test('signing in fetches the feed again: the account\'s plugin shows as owned', async () => {
  const before = feedCalls().length;
  await p().click('.pl-signin');
  await waitCall(main, 'log_usage', (a) => a.event === 'login_prompt' && a.payload === 'plugins');
  await p().waitForSelector('#authOverlay', { state: 'visible' });
  await p().fill('#authEmail', 'demo@tarnwick.test');
  await p().fill('#authPass', 'demo-pass');
  await p().click('#loginBtn');
  await waitUntil(() => feedCalls().length > before, 'a new fetch after the sign-in');
  await p().waitForSelector('#authOverlay', { state: 'hidden' });
  await p().waitForFunction(() => document.querySelector('.pl-card:nth-child(4) .pl-download'));
  assert.equal(await p().getAttribute('.pl-card:nth-child(4) .pl-download', 'title'), 'Файлы — в личном кабинете на сайте');
  assert.equal(await p().locator('.pl-signin').count(), 0);
  assert.equal(await p().textContent('.pl-count'), 'У вас 1 из 4');
  await shoot(p(), 'plugins-signed-in', (l) => window.twPlugins.dbg().lang === l && !window.twPlugins.dbg().loading);
});

test('opening the fonts section closes the page, and so does its hide hook', async () => {
  await p().click('.app-sec[data-tab="fonts"]');
  await p().waitForSelector('#fontsView');
  assert.equal(await p().locator('#pluginsSide, #pluginsView').count(), 0);
  assert.equal(await p().evaluate(() => document.body.classList.contains('plugins-page-on')), false);
  assert.equal(await p().evaluate(() => window.twPlugins.on), false);
  // Closed, the held feed stays: the next opening shows it at once.
  await p().click('.app-sec[data-tab="plugins"]');
  await p().waitForSelector('.pl-card');
  // The hook the other pages call closes it too.
  await p().evaluate(() => window.twPluginsHide());
  await p().waitForFunction(() => !window.twPlugins.on && !document.getElementById('pluginsView'));
  assert.equal(await p().locator('#pluginsSide').count(), 0);
});

// ---- the hints ----

// A page of its own whose clock the test drives, the hints' memory as given.
async function hintsPage(storage = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.clock.install({ time: new Date('2026-05-01T10:00:00') });
  await context.addInitScript((s) => {
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  const rec = await openWindowPage(context, prog, 'index.html', stubs);
  await rec.page.waitForFunction(() => window.twReady === true && window.twPromo);
  return { context, page: rec.page, rec, clock: context.clock };
}
const memory = (h) => h.page.evaluate(() => JSON.parse(localStorage.getItem('tw_promo') || 'null'));
const card = (h) => h.page.evaluate(() => {
  const c = document.querySelector('.tw-promo');
  return c && { name: c.querySelector('.tw-promo-name').textContent, line: c.querySelector('.tw-promo-line').textContent };
});
async function later(h, ms) {
  await h.clock.fastForward(ms);
}
async function days(h, n) {
  const now = await h.page.evaluate(() => Date.now());
  await h.clock.setSystemTime(now + n * DAY);
}

test('hints: nothing in the first two days, then one per place with a gap between places', async () => {
  const h = await hintsPage();
  try {
    const now = await h.page.evaluate(() => Date.now());
    await h.page.evaluate(() => window.twPromo.fontInstalled());
    await later(h, 1300);
    await waitUntil(async () => (await memory(h))?.first >= now, 'the first check noted');
    assert.equal(await card(h), null, 'warm-up');
    await days(h, 2);
    // The feed fails: no hint, and the next trigger asks again.
    setScenario({ routes: { '/api_corvel_plugins.php': { status: 503, body: '' } } });
    await h.page.evaluate(() => window.twPromo.fontInstalled());
    await later(h, 1300);
    await waitUntil(() => feedCalls(h.rec).length === 1, 'the feed asked');
    await h.page.waitForFunction(() => !window.twPromo.dbg().fetching);
    assert.equal(await h.page.evaluate(() => window.twPromo.dbg().feed), false);
    setScenario({});
    await h.page.evaluate(() => window.twPromo.fontInstalled());
    await later(h, 1300);
    await h.page.waitForSelector('.tw-promo.tw-promo-on');
    assert.deepEqual(await card(h), { name: 'Tarnwick Marker', line: 'Выделите слово маркером — в один клик' });
    assert.equal(feedCalls(h.rec).length, 2);
    assert.equal(await h.page.getAttribute('.tw-promo', 'role'), 'status');
    await waitCall(h.rec, 'log_usage', (a) => a.event === 'promo_show' && a.payload === 'font:1');
    const shown = () => h.page.waitForFunction(() => getComputedStyle(document.querySelector('.tw-promo')).opacity === '1');
    await shown();
    await h.page.screenshot({ path: join(shotsDir(), 'plugins-hint-ru.png') });
    await h.page.evaluate(() => window.changeLanguage('en'));
    await h.page.waitForFunction(() => document.querySelector('.tw-promo-line').textContent === 'Highlight a word with a marker — in one click');
    await shown();
    await h.page.screenshot({ path: join(shotsDir(), 'plugins-hint-en.png') });
    await h.page.evaluate(() => window.changeLanguage('ru'));
    // Seen for 25 s after the pointer first moved, not under the pointer: it goes.
    await h.page.mouse.move(20, 20);
    await later(h, 24000);
    assert.notEqual(await card(h), null);
    await later(h, 1500);
    await later(h, 400);
    assert.equal(await card(h), null);
    // Another place within three days: nothing; after them, the download hint; the same place
    // within 14 days stays silent.
    await h.page.evaluate(() => window.twPromo.downloaded('TikTok'));
    await later(h, 1600);
    assert.equal(await card(h), null, 'the gap');
    await days(h, 3);
    await h.page.evaluate(() => window.twPromo.downloaded('youtube.com'));
    await later(h, 1600);
    assert.equal(await card(h), null, 'not a short-video site');
    await h.page.evaluate(() => window.twPromo.downloaded('www.instagram.com'));
    await later(h, 1600);
    await h.page.waitForSelector('.tw-promo.tw-promo-on');
    assert.equal((await card(h)).name, 'Tarnwick Flow');
    // Closing silences the place for 60 days.
    const t0 = await h.page.evaluate(() => Date.now());
    await h.page.click('.tw-promo-close');
    await waitCall(h.rec, 'log_usage', (a) => a.event === 'promo_hide' && a.payload === 'dl:8');
    const t1 = await h.page.evaluate(() => Date.now());
    const m = await memory(h);
    assert.ok(m.mute.dl >= t0 + 60 * DAY && m.mute.dl <= t1 + 60 * DAY, 'muted for 60 days from the close');
    await later(h, 400);
    assert.equal(await card(h), null);
    await days(h, 20);
    await h.page.evaluate(() => window.twPromo.downloaded('TikTok'));
    await later(h, 1600);
    assert.equal(await card(h), null, 'muted');
    // The drag hint: only sounds dragged as sound effects whose names sound like a whoosh.
    await h.page.evaluate(() => window.twPromo.dragged('/snd/Big SwOoSh 02.wav', 'music_drag'));
    await h.page.evaluate(() => window.twPromo.dragged('/snd/boom.wav', 'sfx_drag'));
    await later(h, 1600);
    assert.equal(await card(h), null);
    await h.page.evaluate(() => window.twPromo.dragged('C:\\snd\\Вжух_03.wav', 'sfx_drag'));
    await later(h, 1600);
    await h.page.waitForSelector('.tw-promo.tw-promo-on');
    assert.deepEqual(await card(h), { name: 'Tarnwick Swoosh', line: 'Переход под этот свуш — в один клик' });
    // Its click opens the hint's link and silences the plugin.
    opened.length = 0;
    const c0 = await h.page.evaluate(() => Date.now());
    await h.page.click('.tw-promo-more');
    await waitUntil(() => opened.length === 1, 'the link opened');
    assert.equal(opened[0], `${site()}go.php?a=more&p=4&src=corvel_promo_drag`);
    assert.equal((await fetch(opened[0])).status, 200, "the hint's page is there");
    const clicked = (await memory(h)).clicked['4'];
    assert.ok(clicked >= c0 && clicked <= await h.page.evaluate(() => Date.now()), 'the click noted');
  } finally {
    await h.context.close();
  }
});

test('hints: a plugin the account has is never offered; the news line and its own rules', async () => {
  const base = { first: Date.parse('2026-01-01T00:00:00') };
  const h = await hintsPage({ tw_promo: JSON.stringify(base) });
  try {
    serveFeed({ currency: 'RUB', items: [{ id: 4, name: 'Swoosh', owned: true }, { id: 1, name: 'Marker' }],
      bundle: { name: 'B', ids: [1, 4], price: 4490, old_price: 5960 } });
    await h.page.evaluate(() => window.twPromo.dragged('/a/whoosh.wav', 'sfx_drag'));
    await later(h, 1600);
    await waitUntil(() => feedCalls(h.rec).length === 1, 'the feed asked');
    await h.page.waitForFunction(() => !window.twPromo.dbg().fetching && window.twPromo.dbg().feed);
    assert.equal(await card(h), null, 'item 4 is owned');
    const holder = () => h.page.evaluate(() => {
      const el = document.createElement('div');
      el.id = `notes${Date.now()}`;
      document.body.append(el);
      return el.id;
    });
    // An owned item holds the news line back too (the feed is reused for six hours).
    let id = await holder();
    await h.page.evaluate((x) => window.twPromo.newsLine(document.getElementById(x)), id);
    assert.equal(await h.page.locator(`#${id} .tw-promo-news`).count(), 0);
    // Dollars without grouping in the news line.
    serveFeed({ currency: 'USD', items: [{ id: 1, name: 'Marker' }], bundle: { name: 'B', ids: [1], price: 4990, old_price: 5960 } });
    await h.page.evaluate(() => window.dispatchEvent(new CustomEvent('tw-auth', { detail: { signedIn: false } })));
    id = await holder();
    await h.page.evaluate(() => window.changeLanguage('en'));
    await h.page.evaluate((x) => window.twPromo.newsLine(document.getElementById(x)), id);
    await h.page.waitForSelector(`#${id} .tw-promo-news`);
    assert.equal(await h.page.textContent(`#${id} .tw-promo-news-text`), 'Tarnwick plugins for DaVinci — all 4 for $4990 instead of $5960');
    await h.page.evaluate(() => window.changeLanguage('ru'));
    await waitCall(h.rec, 'log_usage', (a) => a.event === 'promo_show' && a.payload === 'news:5');
    // A shown news line counts as the last hint: cards stay away for three days.
    await h.page.evaluate(() => window.twPromo.fontInstalled());
    await later(h, 1300);
    assert.equal(await card(h), null, 'the gap after the news line');
    // The news line has its own 14 days, not the gap.
    await days(h, 4);
    id = await holder();
    await h.page.evaluate((x) => window.twPromo.newsLine(document.getElementById(x)), id);
    assert.equal(await h.page.locator(`#${id} .tw-promo-news`).count(), 0);
    await days(h, 11);
    serveFeed({ currency: 'RUB', items: [{ id: 1, name: 'Marker' }], bundle: { name: 'B', ids: [1], price: 4490, old_price: 5960 } });
    await h.page.evaluate(() => window.dispatchEvent(new CustomEvent('tw-auth', { detail: { signedIn: false } })));
    await h.page.evaluate((x) => window.twPromo.newsLine(document.getElementById(x)), id);
    await h.page.waitForSelector(`#${id} .tw-promo-news`);
    assert.equal(await h.page.textContent(`#${id} .tw-promo-news-text`), 'Плагины Tarnwick для DaVinci — все 4 за 4\u00a0490 ₽ вместо 5\u00a0960 ₽');
    opened.length = 0;
    await h.page.click(`#${id} .tw-promo-news-more`);
    await waitUntil(() => opened.length === 1, 'the news link');
    assert.equal(opened[0], `${site()}go.php?a=more&p=5&src=corvel_promo_news`);
    await h.page.click(`#${id} .tw-promo-news-close`);
    assert.equal(await h.page.locator(`#${id} .tw-promo-news`).count(), 0);
    await waitCall(h.rec, 'log_usage', (a) => a.event === 'promo_hide' && a.payload === 'news:5');
    setScenario({});
  } finally {
    await h.context.close();
  }
});
