// Silence trims in the Sounds tab against the running program: a sound's menu trims it with the
// cutting animation and the list then plays the copy, the scissors mark and its title, the
// original back from the same menu, a folder trimmed from the sources settings with its row
// text, the copies' size in the storage settings; screenshots in both languages.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { edgesWav, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, shotsDir, waitCall, waitUntil } from './frame_harness.mjs';

let prog;
let browser;
let main;
let page;
let lib;

before(async () => {
  prog = await startProgram();
  lib = join(prog.home.HOME, 'Звуки');
  mkdirSync(join(lib, 'Hits'), { recursive: true });
  writeFileSync(join(lib, 'whoosh.wav'), edgesWav(1.0, 1.0, 0.9));
  writeFileSync(join(lib, 'Hits', 'boom.wav'), edgesWav(0.5, 0.6, 0.6));
  writeFileSync(join(lib, 'Hits', 'tick.wav'), edgesWav(0, 0.5, 0.05));
  await prog.call('add_sfx_path', { path: lib });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog));
  page = main.page;
  await closeIntro(page);
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 3);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

const shoot = (name) => shootBoth(page, `sfx-trim-${name}`);
const row = (name) => page.locator('#sfxList .snd-row', { has: page.locator('.snd-name', { hasText: name }) });
const copies = () => join(prog.home.HOME, 'Documents', 'Tarnwick_Exports', 'Обрезанные звуки');

async function menuEntry(name, label) {
  await row(name).locator('.snd-more').click();
  await page.click(`#sndRowMenu button:text-is("${label}")`);
}

test('the menu trims a sound with the cutting animation, and the list then plays the copy', async () => {
  const asked = Date.now();
  await menuEntry('whoosh', 'Обрезать тишину');
  await page.waitForSelector('#sfxList .snd-row.snd-cutting .snd-cut-blade');
  await page.screenshot({ path: join(shotsDir(), 'sfx-trim-cutting.png') });
  const call = await waitCall(main, 'sfx_trim_file');
  assert.deepEqual(call.args, { path: join(lib, 'whoosh.wav') });
  await page.waitForSelector('.toast:has-text("Тишина обрезана: 1,0 с в начале, 0,8 с в конце")');
  // The animation lasts at least its 380 ms, then the row carries the mark.
  await page.waitForSelector('#sfxList .snd-row .snd-trim-mark');
  assert.ok(Date.now() - asked >= 380);
  assert.equal(await row('whoosh').locator('.snd-trim-mark').getAttribute('title'),
    'Тишина обрезана: 1,0 с в начале, 0,8 с в конце. Оригинал не тронут');
  assert.equal(await row('whoosh').locator('.snd-dur').textContent(), '0:01');
  await waitCall(main, 'sfx_trim_status', () => true);
  await page.mouse.move(1, 1);
  await shoot('row');

  await row('whoosh').locator('.snd-name').click();
  await page.waitForFunction(() => {
    const a = document.getElementById('sndAudio');
    return a && a.src.includes('/asset/') && !a.paused && a.currentTime > 0;
  });
  const src = new URL(await page.$eval('#sndAudio', (a) => a.src));
  assert.equal(decodeURIComponent(src.pathname), `/asset/${join(copies(), 'Звуки', 'whoosh.wav')}`);
  await row('whoosh').locator('.snd-play').click();

  // A fresh list load gives the copy too.
  await page.click('#sndRefresh');
  await waitUntil(async () => (await row('whoosh').locator('.snd-trim-mark').count()) === 1, 'the mark after a reload');
});

test('a sound without silent edges is left alone, and the original comes back from the menu', async () => {
  await menuEntry('tick', 'Обрезать тишину');
  await page.waitForSelector('.toast:has-text("Тишины по краям нет — звук и так начинается сразу")');
  assert.equal(await row('tick').locator('.snd-trim-mark').count(), 0);

  await menuEntry('whoosh', 'Вернуть оригинал');
  await waitCall(main, 'sfx_trim_revert_file', (a) => a.path === join(lib, 'whoosh.wav'));
  await page.waitForSelector('.toast:has-text("Вернул оригинал. Копия осталась в папке экспорта")');
  await waitUntil(async () => (await row('whoosh').locator('.snd-trim-mark').count()) === 0, 'the mark gone');
  const files = await prog.call('get_sfx_files', { aiEnabled: false });
  assert.equal(files.find((f) => f.name === 'whoosh').trim, undefined);
});

test('a source folder is trimmed from the settings, with its row text and the copies size', async () => {
  await page.evaluate(() => window.sfxsOpen('sources'));
  const cell = page.locator('.snd-src-trim');
  await cell.locator('button:text-is("Обрезать тишину")').click();
  await waitCall(main, 'sfx_trim_folder', (a) => a.folder === lib);
  await page.waitForSelector('.toast:has-text("Обрезано 2 из 3 · убрано")');
  await waitUntil(async () => (await cell.locator('.snd-src-trim-text').textContent()) === 'Обрезано 2 из 3', 'the row text');
  assert.equal(await cell.locator('button').textContent(), 'Вернуть оригиналы');
  await shoot('sources');

  await page.evaluate(() => window.sfxsOpen('storage'));
  await page.waitForSelector('#sndTrimShow:not([hidden])');
  assert.match(await page.textContent('.snd-trim-size'), /^\d+ КБ$/);
  await page.click('#sndTrimShow');
  await waitCall(main, 'reveal_in_explorer', (a) => a.path === copies());
  await shoot('storage');

  await page.evaluate(() => window.sfxsOpen('sources'));
  await cell.locator('button:text-is("Вернуть оригиналы")').click();
  await page.waitForSelector('.toast:has-text("Вернул оригиналы")');
  await waitUntil(async () => (await cell.locator('.snd-src-trim-text').textContent()) === '—', 'reverted');
  assert.deepEqual((await prog.call('sfx_trim_status')).folders, []);
  await page.evaluate(() => window.sfxsClose());
});
