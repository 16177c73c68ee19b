// The footage tab's free stock against the running program and the vendor stand-in in its TLS mode
// (its https listener is the stock CDN and the vendor's relay): the sign-in gate, the search with
// its paging, typing, chips, order and recent queries, the error views, hover preparation, the
// viewer with its download and bar, the drag into the editor, and the route selector. Screenshots
// in both languages.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
let prog;
let browser;
let main;
let vendor;
let tmp;
let home;
const p = () => main.page;

function scenario(sc) {
  const f = join(tmp, 'scenario.json');
  writeFileSync(`${f}.tmp`, JSON.stringify(sc));
  renameSync(`${f}.tmp`, f);
}

const vendorLog = () => (existsSync(join(tmp, 'vendor.log')) ? readFileSync(join(tmp, 'vendor.log'), 'utf8') : '')
  .split('\n').filter(Boolean).map((l) => JSON.parse(l));

before(async () => {
  home = freshHome();
  tmp = home.TMPDIR;
  installEngine(home);
  scenario({});
  const portFile = join(tmp, 'vendor.port');
  const tlsFile = join(tmp, 'vendor-tls.port');
  vendor = spawn('python3', [join(repo, 'standins/vendor/server.py'), '--port-file', portFile, '--tls', join(tmp, 'tls'),
    '--tls-port-file', tlsFile, '--stock', join(tmp, 'stock'), '--scenario', join(tmp, 'scenario.json'),
    '--log', join(tmp, 'vendor.log')], { stdio: 'ignore' });
  await waitUntil(async () => existsSync(portFile), 'the vendor stand-in', 120000);
  prog = await startProgram({
    home,
    env: {
      TW_VENDOR_URL: `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`,
      TW_CA_FILE: join(tmp, 'tls', 'ca.pem'),
      ...(process.env.TW_UI_DIR ? { TW_UI_DIR: process.env.TW_UI_DIR } : {}),
      TW_STOCK_CDN_URL: `https://localhost:${readFileSync(tlsFile, 'utf8').trim()}`,
    },
  });
  browser = await launchBrowser(prog);
  // The vendor's messages would cover the cards.
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1200, height: 800 }, stubs: { inbox_fetch: () => [] } }));
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
});

const text = (sel) => p().locator(sel).textContent();
const dbg = () => p().evaluate(() => window.twFootageStock.dbg());
const sent = (cmd, since = 0) => main.calls.slice(since).filter((c) => c.cmd === cmd);
const card = (id) => `#footageView .fv-card[data-id="${id}"]`;
const cards = () => p().locator('#footageView .fst-grid .fv-card').count();
const toastSeen = (t) => p().waitForFunction((x) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === x), t,
  { timeout: 60000 });
const stockDir = () => join(home.HOME, 'Documents', 'Tarnwick_Exports', 'Footage', 'Со стоков');

test('a guest is asked to sign in; signed in, the stock opens with the first search', async () => {
  await p().click('.app-sec[data-tab="footage"]');
  await p().waitForSelector('.fst-place[data-place="stock"]');
  assert.equal(await text('.fst-place[data-place="stock"] .fst-place-line'), 'Pixabay · для роликов');
  await p().click('.fst-place[data-place="stock"]');
  await p().waitForSelector('#authOverlay', { state: 'visible' });
  assert.equal((await dbg()).open, false, 'the mode stays closed');
  assert.equal(sent('footage_stock_search').length, 0);
  await p().fill('#authEmail', 'demo@tarnwick.test');
  await p().fill('#authPass', 'demo-pass');
  await p().press('#authPass', 'Enter');
  await p().waitForSelector('#authOverlay', { state: 'hidden' });

  // The sign-in done, the stock the guest asked for opens by itself.
  const first = await waitCall(main, 'footage_stock_search');
  assert.equal((await dbg()).open, true);
  await p().waitForSelector('.app-sec.active[data-tab="footage"]');
  await p().waitForSelector('.fst-place.active[data-place="stock"]');
  assert.deepEqual(first.args, { q: 'взрыв', page: 1, order: 'popular' });
  await p().waitForFunction(() => document.querySelectorAll('#footageView .fst-grid .fv-card').length === 12);
  assert.equal(await text('#footageView .fst-total'), '16');
  assert.equal(await p().inputValue('#footageSearch'), 'взрыв');
  assert.equal(await p().getAttribute('#footageSearch', 'placeholder'), 'Поиск на Pixabay: взрыв, огонь, дым…');
  const chips = await p().$$eval('#footageView .fst-filter', (els) => els.map((e) => e.textContent));
  assert.deepEqual(chips, ['Все12', 'На чёрном фоне4', '4K12', 'Вертикальные0', 'Без нейросети10']);
  assert.equal(await text('#footageView .fst-query.on'), 'Взрывы');
  assert.equal(await text(`${card('px101')} .fv-name`), 'Explosion fire burst', 'the stamp gone from the name');
  const req = vendorLog().filter((r) => r.path === '/api_corvel_stock.php').at(-1);
  assert.equal(req.method, 'POST');
  assert.match(req.body, /token=tok-/, 'the token in the body');
  await waitCall(main, 'log_usage', (a) => a.event === 'footage_stock_search' && a.payload === 'взрыв');
  await p().waitForFunction(() => [...document.querySelectorAll('#footageView .fst-grid .fv-thumb')]
    .every((t) => /thumbs/.test(t.style.backgroundImage + (t.querySelector('video')?.poster || ''))), null);
  await shootBoth(p(), 'footage-stock');
});

test('scrolling to the end asks for the next page once, then the list says it is all', async () => {
  const mark = main.calls.length;
  await p().evaluate(() => { const s = document.querySelector('#footageView').closest('.panel-slot'); s.scrollTop = s.scrollHeight; });
  await p().waitForFunction(() => document.querySelectorAll('#footageView .fst-grid .fv-card').length === 16);
  const asked = sent('footage_stock_search', mark);
  assert.deepEqual(asked.map((c) => c.args), [{ q: 'взрыв', page: 2, order: 'popular' }]);
  await p().waitForFunction(() => document.querySelector('#footageView .fst-end')?.textContent === 'Это всё, что нашлось по «взрыв».');
  await p().evaluate(() => { const s = document.querySelector('#footageView').closest('.panel-slot'); s.scrollTop = 0; s.scrollTop = s.scrollHeight; });
  assert.equal(sent('footage_stock_search', mark).length, 1, 'no more pages');
});

test('typing searches once after the last key; the query becomes a recent one', async () => {
  const mark = main.calls.length;
  await p().fill('#footageSearch', '');
  // The page notes when the last key came in: the search may go only after the pause that
  // follows it, however long the keys took to arrive.
  await p().evaluate(() => document.getElementById('footageSearch').addEventListener('input', () => { window.__lastKeyAt = Date.now(); }));
  await p().type('#footageSearch', 'огонь');
  const call = await waitCall(main, 'footage_stock_search', (a) => a.q === 'огонь');
  const typed = await p().evaluate(() => window.__lastKeyAt);
  assert.ok(call.at - typed >= 400, `450 ms after the last key: ${call.at - typed}`);
  await p().waitForFunction(() => document.querySelector('#footageView .fst-total')?.textContent === '22');
  assert.deepEqual(sent('footage_stock_search', mark).map((c) => c.args.q), ['огонь'], 'one search');
  assert.equal(await text('#footageView .fst-query.on'), 'Огонь');
  await p().waitForFunction(() => JSON.parse(localStorage.getItem('tw_recent_footage_stock') || '[]')[0] === 'огонь');
  // The black chip filters what is loaded, asking nothing.
  const before = main.calls.length;
  await p().click('#footageView .fst-filter[data-chip="black"]');
  const shown = await cards();
  const black = await p().evaluate(() => window.twFootageStock.dbg().ids.filter((id) => window.twFootageStock.clip(id).black_bg).length);
  assert.equal(shown, black);
  assert.equal(sent('footage_stock_search', before).length, 0);
  await p().click('#footageView .fst-filter[data-chip="vert"]');
  assert.equal(await text('#footageView .fst-empty-title'), 'Среди найденного таких нет');
  await p().click('#footageView .fst-filter[data-chip="all"]');
});

test('a reply that comes after a newer search is dropped; the sort asks anew', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  main.stubs.footage_stock_search = async (a) => {
    if (a.q === 'дым') {
      await held;
      return { ok: true, total: 1, items: [{ pxid: 999, name: 'late', tags: ['late'], w: 10, h: 10, dl: {} }] };
    }
    return prog.call('footage_stock_search', a);
  };
  try {
    await p().click('#footageView .fst-query[data-q="дым"]');
    await waitCall(main, 'footage_stock_search', (a) => a.q === 'дым');
    await p().click('#footageView .fst-query[data-q="глитч"]');
    await p().waitForFunction(() => document.querySelector('#footageView .fst-total')?.textContent === '4');
    release();
    await waitUntil(async () => !(await dbg()).loading, 'the search settled');
    assert.equal(await cards(), 4);
    assert.equal(await p().evaluate(() => window.twFootageStock.clip('px999')), null, 'the late reply is not used');
  } finally {
    delete main.stubs.footage_stock_search;
  }
  const mark = main.calls.length;
  await p().click('#footageView .fst-sort');
  const again = await waitCall(main, 'footage_stock_search', (a) => a.order === 'latest');
  assert.deepEqual(again.args, { q: 'глитч', page: 1, order: 'latest' });
  assert.equal(main.calls.indexOf(again) >= mark, true);
  await p().waitForFunction(() => document.querySelector('#footageView .fst-sort')?.textContent === 'Новые');
  await p().click('#footageView .fst-sort');
  await waitUntil(async () => (await dbg()).order === 'popular' && !(await dbg()).loading, 'popular again');
});

test('the error views: a reply without ok, and no answer at all', async () => {
  scenario({ routes: { '/api_corvel_stock.php': { status: 200, body: '{"ok":false}', content_type: 'application/json' } } });
  await p().click('#footageView .fst-query[data-q="искры"]');
  await p().waitForFunction(() => document.querySelector('#footageView .fst-center .tws-hint')?.textContent === 'Стоки не отвечают — попробуйте позже');
  assert.equal(await text('#footageView .fst-empty-title'), 'Стоки не отвечают');
  scenario({ down: true });
  await p().click('#footageView .fst-query[data-q="пыль"]');
  await p().waitForFunction(() => document.querySelector('#footageView .fst-center .tws-hint')?.textContent === 'Нет связи с Tarnwick — проверьте интернет',
    null);
  await shootBoth(p(), 'footage-stock-error');
  scenario({});
  await p().click('#footageView .fst-query[data-q="частицы"]');
  await p().waitForFunction(() => document.querySelector('#footageView .fst-empty-title')?.textContent === 'По «частицы» ничего');
  await p().click('#footageView .fst-query[data-q="взрыв"]');
  await p().waitForFunction(() => document.querySelectorAll('#footageView .fst-grid .fv-card').length === 12);
});

test('hovering a card prepares it once, with the smallest variant of 540 lines', async () => {
  const mark = main.calls.length;
  const box = await p().locator(`${card('px102')} .fv-thumb`).boundingBox();
  const inside = [box.x + box.width * 0.3, box.y + box.height / 2];
  await p().mouse.move(...inside);
  await p().mouse.move(5, 5);
  await p().mouse.move(...inside);
  await p().mouse.move(inside[0] + 4, inside[1]);
  const prep = await waitCall(main, 'footage_stock_prep', (a) => a.id === 'px102');
  assert.match(prep.args.url, /blast\.mp4/, `the 1280×720 variant, not the 640×360 one: ${prep.args.url}`);
  await p().waitForSelector(`${card('px102')}.fst-wait`, { timeout: 2000 }).catch(() => {});
  await waitUntil(async () => (await p().evaluate(() => window.twFootageStock.clip('px102'))).sprite, 'the sprite', 120000);
  assert.equal(sent('footage_stock_prep', mark).length, 1, 'one preparation');
  await p().waitForFunction((s) => document.querySelector(s).dataset.progress !== undefined, card('px102'));
  assert.equal(await p().locator(`${card('px102')}.fst-wait`).count(), 0, 'the waiting mark gone');
  await p().mouse.move(5, 5);
});

test('the viewer prepares, downloads with its bar, and then offers the folder', async () => {
  const slow = { chunk_ms: 15 };   // the bar has time to move, on either road
  scenario({ routes: { '/video/blast.mp4': slow, '/corvel_stock_file.php': slow } });
  await p().click(card('px104'));
  await p().waitForSelector('#footageViewer .fst-panel');
  await waitCall(main, 'footage_stock_prep', (a) => a.id === 'px104');
  const facts = await p().$$eval('#footageViewer .fst-fact', (els) => els.map((e) => e.textContent));
  assert.ok(facts.includes('ФорматMP4 · H.264') && facts.includes('АвторStand-in Studio') && facts.includes('ОткудаPixabayбесплатно'),
    JSON.stringify(facts));
  await p().waitForFunction(() => /stock/.test(decodeURIComponent(document.querySelector('#footageViewer video')?.src || '')), null,
    { timeout: 120000 });
  await p().waitForFunction(() => document.querySelector('#footageViewer video').readyState >= 2, null);
  assert.equal(await text('#footageViewer .fw-name'), 'Большой взрыв');
  assert.ok(await p().isVisible('#footageViewer .fst-dl4k'), 'a 4K clip offers its 4K file');
  await shootBoth(p(), 'footage-stock-viewer');

  const mark = main.calls.length;
  await p().click('#footageViewer .fst-dl');
  const dl = await waitCall(main, 'footage_stock_dl', (a) => a.id === 'px104');
  assert.equal(dl.args.name, 'Взрыв Explosion Огонь');
  assert.ok(dl.args.size > 0 && /blast\.mp4/.test(dl.args.url));
  await p().waitForFunction(() => /^Скачиваю с Pixabay · [1-9]\d*%$/.test(document.getElementById('footageStockDrag')?.textContent || ''),
    null);
  await toastSeen('Скачано — тяните в DaVinci');
  const clip = await p().evaluate(() => window.twFootageStock.clip('px104'));
  assert.equal(clip.path, join(stockDir(), 'Взрыв Explosion Огонь.mp4'));
  assert.ok(existsSync(clip.path));
  await p().waitForSelector('#footageViewer .fst-dl', { state: 'detached' });
  const acts = await p().$$eval('#footageViewer .fst-acts button', (els) => els.map((e) => e.textContent));
  assert.ok(acts.includes('Показать в папке'), JSON.stringify(acts));
  assert.equal(await text('.fst-place[data-place="stock"] .fst-place-line'), 'Pixabay · скачано 1');
  assert.equal(sent('footage_stock_dl', mark).length, 1);
  await waitCall(main, 'log_usage', (a) => a.event === 'footage_stock_dl' && a.payload === '');
  scenario({});
  await p().keyboard.press('Escape');
  await p().waitForSelector('#footageViewer', { state: 'detached' });

  await p().click(card('px104'), { button: 'right' });
  const menu = await p().$$eval('.snd-menu button', (els) => els.map((e) => e.textContent));
  assert.deepEqual(menu, ['Просмотр', 'Показать в папке', 'Открыть на Pixabay']);
  await p().click('#footageView .fst-title');
  await p().waitForSelector('.snd-menu', { state: 'detached' });
});

test('dragging a clip not yet downloaded downloads it and hands it to the editor', async () => {
  // Slow enough to see it busy, on either road.
  scenario({ routes: { '/video/blast.mp4': { chunk_ms: 15 }, '/corvel_stock_file.php': { chunk_ms: 15 } } });
  const got = (await dbg()).got;
  const mark = main.calls.length;
  // The cards in the middle, clear of the toasts at the bottom.
  // A scroll may ask for the next page, which draws the cards anew: the box is taken after it.
  const centre = async (id) => {
    await p().evaluate(async (sel) => {
      document.querySelector(sel).scrollIntoView({ block: 'center' });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));  // its scroll event has run
    }, card(id));
    await waitUntil(async () => !(await dbg()).loading, 'the page asked for');
  };
  await centre('px105');
  const box = await p().locator(`${card('px105')} .fv-thumb`).boundingBox();
  await p().mouse.move(box.x + 20, box.y + 20);
  await p().mouse.down();
  await p().mouse.move(box.x + 40, box.y + 30, { steps: 3 });
  await p().waitForFunction(() => window.twFootageBusy(), null);
  assert.match(await p().locator('.toast-text').last().textContent(), /^Скачиваю с Pixabay · \d+ МБ\. Держите — как скачается, клип пойдёт в DaVinci$/);
  const prep = await waitCall(main, 'prepare_drag_sequence', () => true);
  assert.equal(main.calls.indexOf(prep) >= mark, true);
  const clip = await p().evaluate(() => window.twFootageStock.clip('px105'));
  assert.deepEqual(prep.args, { path: clip.path, cropStart: null, cropDuration: null });
  assert.ok(clip.path.startsWith(stockDir()) && existsSync(clip.path), clip.path);
  await waitCall(main, 'confirm_drag', () => true);
  await waitCall(main, 'log_usage', (a) => a.event === 'footage_drag' && a.payload === 'stock');
  await p().mouse.up();
  await waitUntil(async () => !(await p().evaluate(() => window.twFootageBusy())), 'not busy');
  assert.equal(await p().locator('#footageViewer').count(), 0, 'the release that ends a drag opens nothing');
  assert.equal(await text('.fst-place[data-place="stock"] .fst-place-line'), `Pixabay · скачано ${got + 1}`);

  // Let go before the file is down: it is downloaded, and the user is told to drag it now. The
  // clip has the same name and size as the one before, which would be taken as there already.
  rmSync(clip.path);
  await centre('px107');
  const from = await p().locator(`${card('px107')} .fv-thumb`).boundingBox();
  await p().mouse.move(from.x + 20, from.y + 20);
  await p().mouse.down();
  await p().mouse.move(from.x + 40, from.y + 30, { steps: 3 });
  await p().waitForFunction(() => window.twFootageBusy(), null);
  await p().mouse.up();
  await toastSeen('Скачано — теперь тяните в DaVinci');
  assert.equal(sent('prepare_drag_sequence', mark).length, 1, 'no drag of its own');
  assert.equal(await p().locator('#footageViewer').count(), 0);
  scenario({});
});

test('the route selector: the hint, the note of the direct road, and the setting stored', async () => {
  await p().click('#settingsBtn');
  await p().click('.tws-nav-btn[data-sec="footage"]');
  await p().waitForSelector('#footageStockRoute .fst-route.on');
  assert.equal(await text('#footageStockRoute .fst-route.on'), 'Авто');
  assert.equal(await text('#footageStockRoute .fst-route-hint'), 'Напрямую с Pixabay, если он открывается у вас, иначе через Tarnwick');
  assert.equal(await text('#footageStockRoute .fst-direct'), 'Pixabay у вас открывается напрямую', 'the downloads went direct');
  await p().click('#footageStockRoute .fst-route[data-route="direct"]');
  await waitCall(main, 'footage_set_stock_route', (a) => a.route === 'direct');
  await p().waitForFunction(() => document.querySelector('#footageStockRoute .fst-route-hint')?.textContent === 'Быстрее; нужен VPN, если вы в России');
  assert.equal((await prog.call('footage_state')).stock_route, 'direct');
  await p().click('#footageStockRoute .fst-route[data-route="auto"]');
  await waitUntil(async () => (await prog.call('footage_state')).stock_route === 'auto', 'auto stored');

  // The CDN down in auto: the relay takes the file and the page hears the direct road is shut.
  scenario({ routes: { '/video/blast.mp4': { drop: true } } });
  const relayed = (await p().evaluate(() => window.twFootageStock.clip('px106'))).dl.url;
  assert.match(relayed, /corvel_stock_file\.php\?p=/);
  await prog.call('footage_stock_dl', { id: 'px106', url: relayed, name: 'relayed', size: 0 });
  await p().waitForFunction(() => document.querySelector('#footageStockRoute .fst-direct')?.textContent
    === 'Pixabay напрямую не открывается — качаю через Tarnwick', null);
  scenario({});
  await p().click('#footageStockRoute .fst-route[data-route="direct"]');
  await p().waitForFunction(() => document.querySelector('#footageStockRoute .fst-direct')?.textContent
    === 'Pixabay напрямую не открывается — включите VPN или выберите «Авто»');
  await p().locator('#footageStockRoute').scrollIntoViewIfNeeded();
  await shootBoth(p(), 'footage-stock-route');
  await p().click('#footageStockRoute .fst-route[data-route="tarnwick"]');
  await waitUntil(async () => (await prog.call('footage_state')).stock_route === 'tarnwick', 'tarnwick stored');
  await p().waitForFunction(() => document.querySelector('#footageStockRoute .fst-route.on')?.dataset.route === 'tarnwick'
    && document.querySelector('#footageStockRoute .fst-direct').textContent === 'Pixabay напрямую не открывается — качаю через Tarnwick');
  await p().keyboard.press('Escape');
});
