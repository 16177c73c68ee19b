// A page left open while the program is started again: while nothing listens it keeps seeking its
// socket, as after any short drop; once the new run refuses the old run's token it stops and
// says, in the page's language, that the program was started again and the page must be opened
// from it. Screenshots in both languages.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, openPage, startProgram } from './harness.mjs';
import { closeIntro, shotsDir, waitUntil } from './frame_harness.mjs';

let home;
let prog;
let again;
let browser;
let page;
const sockets = []; // every socket the page sought, in order

before(async () => {
  home = freshHome();
  prog = await startProgram({ home });
  browser = await launchBrowser(prog);
  page = await openPage(browser, prog);
  page.on('websocket', (ws) => sockets.push(ws.url()));
  await page.waitForFunction(() => window.twReady === true);
  await closeIntro(page);
});

after(async () => {
  await browser?.close();
  await again?.quit();
  await prog?.stop();
});

test('a page left open over a restart stops seeking its socket and says it must be opened from the new run', async () => {
  const port = prog.port;
  await prog.quit();
  // Nothing listens: the page goes on trying, and says nothing of a restart.
  const down = sockets.length;
  await waitUntil(() => sockets.length >= down + 3, 'the page seeking its socket while nothing listens');
  assert.equal(await page.$('#twStale'), null);

  again = await startProgram({ home });
  assert.equal(again.port, port, 'the new run serves the page at the same address');
  assert.notEqual(again.token, prog.token);
  await page.waitForSelector('#twStale', { state: 'visible' });
  assert.equal(await page.textContent('#twStale h2'), 'Corvel запущена заново');
  assert.equal(await page.textContent('#twStale p'),
    'Эта страница осталась от прошлого запуска и больше не работает. Откройте её из Corvel заново — по адресу, который программа показала при запуске.');
  // What it covers cannot be used: a call fails at once instead of waiting for a socket.
  assert.match(await page.evaluate(() => import('/lib/index.js').then((l) => l.invoke('dev_build')).then(() => 'answered', (e) => String(e))), /^ipc: /);
  await page.screenshot({ path: join(shotsDir(), 'restart-stale-page-ru.png') });
  await page.evaluate(() => window.changeLanguage('en'));
  await page.waitForFunction(() => document.querySelector('#twStale h2')?.textContent === 'Corvel was started again');
  assert.equal(await page.textContent('#twStale p'),
    'This page is left from the previous run and no longer works. Open it from Corvel again — at the address the program showed when it started.');
  await page.screenshot({ path: join(shotsDir(), 'restart-stale-page-en.png') });
  await page.evaluate(() => window.changeLanguage('ru'));

  // No socket is sought any more: the page tried at least every 5 s before.
  const stopped = sockets.length;
  await new Promise((r) => setTimeout(r, 12000));
  assert.equal(sockets.length, stopped, 'the page went on seeking its socket');
  // The new run's own address still opens a working page.
  const fresh = await openPage(browser, again);
  await fresh.waitForFunction(() => window.twReady === true);
  assert.equal(await fresh.$('#twStale'), null);
  assert.equal(await fresh.evaluate(() => import('/lib/index.js').then((l) => l.invoke('dev_build'))), false);
  await fresh.close();
});
