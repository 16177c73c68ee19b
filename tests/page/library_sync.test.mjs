// The server library in the Sounds tab against the running program and the vendor stand-in, for
// a signed-in user: server sounds beside the user's own, a play that downloads (the row turns cached), a press
// that downloads instead of dragging, the quick window's drag of a server sound, the server
// library's switch and count in the sources settings, and the store of the downloads moved to a
// folder and back; screenshots in both languages.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram, wavBytes } from './harness.mjs';
import { closeIntro, openFrame, openWindowPage, waitCall, waitUntil, shootBoth } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
let vendor;
let vendorDir;
let vendorUrl;
let prog;
let browser;
let ctx;
let main;
let page;
let sfxDir;
let files; // the sound section's files folder

async function startVendor() {
  vendorDir = mkdtempSync(join(tmpdir(), 'tw-vendor-'));
  const lib = join(vendorDir, 'library');
  spawnSync('python3', [join(repo, 'standins/vendor/library.py'), lib], { stdio: 'inherit' });
  const portFile = join(vendorDir, 'port');
  vendor = spawn('python3', [join(repo, 'standins/vendor/server.py'), '--port-file', portFile, '--library', lib,
    '--scenario', join(vendorDir, 'scenario.json'), '--log', join(vendorDir, 'requests.log')], { stdio: 'ignore' });
  await waitUntil(() => existsSync(portFile), 'the vendor stand-in');
  vendorUrl = `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`;
}

const scenario = (sc) => writeFileSync(join(vendorDir, 'scenario.json'), JSON.stringify(sc));
const fileRequests = (name) => (existsSync(join(vendorDir, 'requests.log')) ? readFileSync(join(vendorDir, 'requests.log'), 'utf8') : '')
  .split('\n').filter((l) => l.includes(`"/cutfold_lib/sfx/${name}"`)).length;

before(async () => {
  await startVendor();
  const home = freshHome();
  prog = await startProgram({ home, env: { TW_VENDOR_URL: vendorUrl } });
  sfxDir = join(home.HOME, 'Мои звуки');
  mkdirSync(sfxDir, { recursive: true });
  writeFileSync(join(sfxDir, 'Гром.wav'), wavBytes(16000));
  writeFileSync(join(sfxDir, 'click mine.wav'), wavBytes(8000));
  await prog.call('add_sfx_path', { path: sfxDir });
  // The server library is the account's: the user is signed in.
  await prog.call('login_user', { email: 'demo@tarnwick.test', pass: 'demo-pass' });
  files = join(home.XDG_DATA_HOME, 'Tarnwick', 'Corvel', 'cloud', 'sfx', 'files');
  browser = await launchBrowser(prog);
  ({ context: ctx, main } = await openFrame(browser, prog));
  page = main.page;
  await closeIntro(page);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
  if (vendorDir) rmSync(vendorDir, { recursive: true, force: true });
});

const rowOf = (name) => page.locator('#sfxList .snd-row', { has: page.locator(`.snd-name:text-is("${name}")`) });
const names = () => page.$$eval('#sfxList .snd-row .snd-name', (els) => els.map((e) => e.textContent));

const shoot = (name) => shootBoth(page, `library-sync-${name}`);

test('server sounds show beside the local ones, in one name order', async () => {
  await waitUntil(async () => (await names()).length === 6, 'six rows');
  // The page's own name order (the sort menu's "По названию").
  const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });
  assert.deepEqual(await names(), ['click mine', 'Глубокий удар', 'Гром', 'Свист ветра', 'Тихий дождь', 'Щелчок'].sort(collator.compare));
  assert.equal(await rowOf('Свист ветра').getAttribute('data-cloud'), 'remote');
  assert.equal(await rowOf('Гром').getAttribute('data-cloud'), null);
  assert.equal(await rowOf('Свист ветра').locator('.snd-sub').textContent(), 'Переходы');
  // The library's own folder entry wears its rows' cover, the letter of "Tarnwick", in both
  // languages (its name is translated, its letter is not that of «Библиотека»).
  const letters = () => Promise.all(['.snd-side-row[data-scope="cloud"]', '#sfxList .snd-row[data-cloud="remote"]']
    .map((sel) => page.textContent(`${sel} .snd-cover-letter`)));
  assert.deepEqual(await letters(), ['T', 'T']);
  await page.evaluate(() => window.changeLanguage('en'));
  assert.equal(await page.textContent('.snd-side-row[data-scope="cloud"] .snd-side-name'), 'Tarnwick Library');
  assert.deepEqual(await letters(), ['T', 'T']);
  await page.evaluate(() => window.changeLanguage('ru'));
  await shoot('list');
});

test('playing a server sound downloads it and its row turns cached', async () => {
  scenario({ routes: { '/cutfold_lib/sfx/whoosh_01.wav': { chunk_ms: 60 } } });
  const row = rowOf('Свист ветра');
  await row.locator('.snd-play').click();
  await waitCall(main, 'cloud_lib_download', (a) => a.file === 'whoosh_01.wav' && a.kind === 'sfx');
  // Heard from the server while the file is fetched; the row shows the download under way.
  assert.equal(await page.$eval('#sndAudio', (a) => a.src), `${vendorUrl}/cutfold_lib/sfx/whoosh_01.wav`);
  await page.waitForSelector('#sfxList .snd-row.sfx-cloud-loading');
  await waitUntil(async () => (await row.getAttribute('data-cloud')) === 'cached', 'the row cached');
  assert.equal(await row.evaluate((r) => r.classList.contains('sfx-cloud-loading')), false);
  assert.ok(existsSync(join(files, 'whoosh_01.wav')));
  assert.ok(existsSync(join(files, 'named', 'Wind whoosh.wav')));
  await row.locator('.snd-play').click();
  scenario({});
  // The next listing says so too, and playing it again fetches nothing.
  await page.click('#sndRefresh');
  await waitUntil(async () => (await rowOf('Свист ветра').getAttribute('data-cloud')) === 'cached', 'cached after a refresh');
  const before = main.calls.filter((c) => c.cmd === 'cloud_lib_download').length;
  await rowOf('Свист ветра').locator('.snd-play').click();
  await page.waitForFunction(() => document.getElementById('sndAudio').src.includes('/asset/'));
  assert.equal(main.calls.filter((c) => c.cmd === 'cloud_lib_download').length, before);
  await rowOf('Свист ветра').locator('.snd-play').click();
});

test('a press on a server sound not on disk downloads it, once', async () => {
  const row = rowOf('Глубокий удар');
  const box = await row.locator('.snd-name').boundingBox();
  await page.mouse.move(box.x + 4, box.y + 4);
  await page.mouse.down();
  await page.mouse.up();
  await page.mouse.down();
  await page.mouse.up();
  await waitUntil(async () => (await row.getAttribute('data-cloud')) === 'cached', 'the pressed row cached');
  assert.equal(main.calls.filter((c) => c.cmd === 'cloud_lib_download' && c.args.file === 'hit_deep.wav').length, 1);
  // The program fetched it once (the page itself may stream it from the server while it plays).
  assert.ok(fileRequests('hit_deep.wav') >= 1);
  await page.click('#sfxList .snd-row.playing .snd-play', { timeout: 30000 }).catch(() => {});
});

test('a failed download says so and the row stays on the server', async () => {
  scenario({ routes: { '/cutfold_lib/sfx/click_ui.wav': { status: 503, body: 'busy' } } });
  await rowOf('Щелчок').locator('.snd-play').click();
  await page.waitForSelector('.toast:has-text("Не удалось скачать звук: HTTP 503")');
  assert.equal(await rowOf('Щелчок').getAttribute('data-cloud'), 'remote');
  await rowOf('Щелчок').locator('.snd-play').click();
  scenario({});
});

test('the quick window downloads a server sound before it drags it', async () => {
  const quick = await openWindowPage(ctx, prog, 'quick.html');
  const q = quick.page;
  await q.setViewportSize({ width: 440, height: 520 });
  await q.waitForFunction(() => window.twQuickReady === true);
  await q.click('#qSec [data-sec="sfx"]');
  await q.fill('#qIn', 'дождь');
  const name = q.locator('.q-row .q-name', { hasText: 'Тихий дождь' });
  await name.waitFor();
  const box = await name.boundingBox();
  await q.mouse.move(box.x + 5, box.y + 5);
  await q.mouse.down();
  await q.mouse.move(box.x + 40, box.y + 5, { steps: 4 });
  const want = join(files, 'rain_soft.wav');
  await waitCall(quick, 'cloud_lib_download', (a) => a.file === 'rain_soft.wav' && a.kind === 'sfx');
  await waitCall(quick, 'prepare_drag_sequence', (a) => a.path === want);
  await waitCall(quick, 'confirm_drag');
  await q.mouse.up();
  assert.ok(existsSync(want));
  assert.ok(existsSync(join(files, 'named', 'Soft rain.wav')));
  await q.close();
});

test('the sources settings show the server library with its switch and count', async () => {
  await page.evaluate(() => window.sfxsOpen('sources'));
  await page.waitForSelector('#cloudLibToggle');
  assert.equal(await page.textContent('.snd-cloud-lib > div > div'), 'Библиотека Tarnwick');
  await waitUntil(async () => (await page.textContent('#cloudLibCount')) === '4 звука из облака', 'the count');
  assert.equal(await page.getAttribute('#cloudLibToggle', 'title'), 'Показывать звуки библиотеки в Sound FX');
  assert.equal(await page.isChecked('#cloudLibToggle'), true);
  await shoot('sources');
  await page.click('#cloudLibToggle');
  await waitCall(main, 'set_sfx_cloud_lib', (a) => a.enabled === false && a.section === 'sfx');
  await page.evaluate(() => window.sfxsClose());
  await waitUntil(async () => (await names()).sort().join() === 'click mine,Гром', 'only the local sounds');
  await page.evaluate(() => window.sfxsOpen('sources'));
  await page.waitForSelector('#cloudLibToggle');
  await waitUntil(async () => !(await page.isChecked('#cloudLibToggle')), 'the switch off');
  await page.click('#cloudLibToggle');
  await waitCall(main, 'set_sfx_cloud_lib', (a) => a.enabled === true && a.section === 'sfx');
  await page.evaluate(() => window.sfxsClose());
  await waitUntil(async () => (await names()).length === 6, 'the server sounds back');
});

test('the downloads move to a chosen folder and back', async () => {
  await page.evaluate(() => window.sfxsOpen('storage'));
  await page.waitForSelector('#twLibStoreChange');
  await waitUntil(async () => /· \d+ КБ$/.test(await page.textContent('#twLibStoreInfo')), 'the size of the downloads');
  assert.match(await page.textContent('#twLibStoreInfo'), /^Звуки и треки Библиотеки, которые вы уже слушали или брали · /);
  assert.equal(await page.inputValue('#twLibStorePath'), '');
  assert.equal(await page.getAttribute('#twLibStorePath', 'placeholder'), 'Внутри Corvel, на системном диске');
  assert.equal(await page.isHidden('#twLibStoreReset'), true);

  const target = join(prog.home.HOME, 'Внешний диск');
  mkdirSync(target);
  prog.send({ shell: 'dialog', answer: [target] });
  await new Promise((r) => setTimeout(r, 100));
  await page.click('#twLibStoreChange');
  await waitCall(main, 'set_lib_store', (a) => a.path === target);
  await page.waitForSelector('.toast:has-text("Библиотека Tarnwick теперь хранится в выбранной папке")');
  await waitCall(main, 'log_usage', (a) => a.event === 'lib_store' && a.payload === 'custom');
  const store = join(target, 'Tarnwick Library');
  await waitUntil(async () => (await page.inputValue('#twLibStorePath')) === store, 'the store shown');
  assert.equal(await page.isVisible('#twLibStoreReset'), true);
  assert.ok(existsSync(join(store, 'Sound FX', 'whoosh_01.wav')));
  await shoot('storage');
  await page.click('#twLibStoreReset');
  await waitCall(main, 'set_lib_store', (a) => a.path === null);
  await page.waitForSelector('.toast:has-text("Библиотека Tarnwick снова хранится внутри Corvel")');
  await waitUntil(async () => (await page.inputValue('#twLibStorePath')) === '', 'back inside');
  assert.ok(existsSync(join(files, 'whoosh_01.wav')));
  await page.evaluate(() => window.sfxsClose());
});
