// The page's own settings outlast the program: a language chosen in one run is the page's
// language in the next, in a browser that keeps its profile (the page is served at the same
// origin again).
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { freshHome, launchKeptBrowser, startProgram } from './harness.mjs';
import { shotsDir } from './frame_harness.mjs';

async function openMain(context, prog) {
  const page = context.pages()[0] ?? await context.newPage();
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await page.goto(prog.pageUrl());
  await page.waitForFunction(() => window.twReady === true);
  return page;
}

test('a language chosen survives a restart of the program and the browser', async () => {
  const home = freshHome();
  const profile = join(home.HOME, 'browser');
  const viewport = { width: 1336, height: 829 };
  let prog = await startProgram({ home });
  let context = await launchKeptBrowser(home, profile, { viewport });
  try {
    let page = await openMain(context, prog);
    assert.equal(await page.getAttribute('html', 'lang'), 'ru');
    await page.evaluate(() => window.sfxsOpen('general'));
    await page.screenshot({ path: join(shotsDir(), 'settings-last-ru.png') });
    await page.selectOption('#languageSelect', 'en');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    const port = prog.port;
    await context.close();
    await prog.quit();

    prog = await startProgram({ home });
    assert.equal(prog.port, port, 'the page is served at another port');
    context = await launchKeptBrowser(home, profile, { viewport });
    page = await openMain(context, prog);
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    await page.evaluate(() => window.sfxsOpen('general'));
    assert.equal(await page.textContent('.tws-head h2'), 'Settings');
    assert.equal(await page.inputValue('#languageSelect'), 'en');
    await page.screenshot({ path: join(shotsDir(), 'settings-last-en.png') });
  } finally {
    await context.close().catch(() => {});
    await prog.stop();
  }
});

test('a page left open over a restart goes on with the new run once its address is pasted', async () => {
  const home = freshHome();
  const profile = join(home.HOME, 'browser');
  let prog = await startProgram({ home });
  const context = await launchKeptBrowser(home, profile);
  try {
    const page = await openMain(context, prog);
    const ask = () => page.evaluate(async () => (await import('/lib/index.js')).invoke('dev_build').then(() => 'ok', (e) => `failed: ${e}`));
    assert.equal(await ask(), 'ok');
    const port = prog.port;
    await prog.quit();

    prog = await startProgram({ home });
    assert.equal(prog.port, port, 'the page is served at another port');
    // Same origin and path: only the fragment changes, as when the new address is pasted.
    await page.goto(prog.pageUrl());
    await page.waitForFunction(() => window.twReady === true && !location.hash);
    assert.equal(await ask(), 'ok');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('tw_token')), prog.token);
  } finally {
    await context.close().catch(() => {});
    await prog.stop();
  }
});
