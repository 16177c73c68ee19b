// The quick window's footage tiles against the running program, with the helper engine laid out
// and held back by its scenario until the window shows 120 tiles without pictures: scrolled to
// the end, every tile gets its poster as it comes into view. Screenshots in both languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, openWindowPage, shotsDir, waitUntil } from './frame_harness.mjs';

const TILES = 120;
let prog;
let browser;
let main;
let gate;
let folder;

before(async () => {
  const home = freshHome();
  installEngine(home);
  folder = join(home.HOME, 'Videos', 'Many');
  mkdirSync(folder, { recursive: true });
  const first = join(folder, 'take 001.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=96x54:rate=10', '-t', '1', '-pix_fmt', 'yuv420p', first]);
  for (let n = 2; n <= TILES; n++) copyFileSync(first, join(folder, `take ${String(n).padStart(3, '0')}.mp4`));
  // The preview service takes requests but makes nothing while the gate file is there.
  gate = join(home.TMPDIR, 'gate');
  writeFileSync(gate, '');
  const scenario = join(home.TMPDIR, 'fprev-scenario.txt');
  writeFileSync(scenario, `hold=${gate}\n`);
  prog = await startProgram({ home, env: { CFHELPER_SCENARIO: `@${scenario}` } });
  await prog.call('footage_add_source', { path: folder });
  await waitUntil(async () => (await prog.call('footage_items')).length === TILES, 'the folder listed');
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog));
  await closeIntro(main.page);
});

after(async () => {
  rmSync(gate, { force: true });
  await browser?.close();
  await prog?.stop();
});

test('every quick-window tile gets its poster as it scrolls into view', async () => {
  const quick = await openWindowPage(main.page.context(), prog, 'quick.html');
  const q = quick.page;
  await q.setViewportSize({ width: 460, height: 560 });
  await q.waitForFunction(() => window.twQuickReady === true);
  await q.click('#qSec [data-sec="footage"]');
  await q.waitForFunction((n) => document.querySelectorAll('#qList .q-tile').length === n, TILES);
  assert.equal(await q.$$eval('#qList .q-tile img', (els) => els.length), 0, 'no poster made yet');
  rmSync(gate);
  // Down the list one screen at a time: the tiles in view get their posters, then the next screen.
  for (;;) {
    await q.waitForFunction(() => {
      const box = document.getElementById('qList').getBoundingClientRect();
      return [...document.querySelectorAll('#qList .q-tile')].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom;
      }).every((t) => /posters/.test(decodeURIComponent(t.querySelector('img')?.src || '')));
    });
    const end = await q.evaluate(() => {
      const l = document.getElementById('qList');
      if (l.scrollTop + l.clientHeight >= l.scrollHeight - 1) return true;
      l.scrollTop += l.clientHeight;
      return false;
    });
    if (end) break;
  }
  const pics = await q.$$eval('#qList .q-tile', (els) => els.map((t) => decodeURIComponent(t.querySelector('img')?.src || '')));
  assert.equal(pics.length, TILES);
  assert.ok(pics.every((s) => /footage_cache\/posters\/.*\.webp/.test(s)), 'every tile shows its poster');
  for (const lang of ['ru', 'en']) {
    await main.page.evaluate((l) => window.changeLanguage(l), lang);
    await waitUntil(() => q.evaluate((l) => document.documentElement.lang === l || localStorage.getItem('app_lang') === l, lang), 'the language');
    await q.screenshot({ path: join(shotsDir(), `footage-quick-posters-${lang}.png`) });
  }
  await main.page.evaluate(() => window.changeLanguage('ru'));
  await q.close();
});
