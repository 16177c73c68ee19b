// The fonts tab against the running program, the vendor stand-in in its TLS mode (the newer
// catalogue and the font files) and a fontconfig configuration of the test's own: the catalogue
// refreshed while the tab is open, cards with their faces, filters, an installation with its
// progress and messages, favourites, the search, the detail view and the surprise overlay.
// Screenshots in both languages.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const vendorDir = join(repo, 'standins', 'vendor');

let prog;
let browser;
let main;
let vendor;
let scenario;
const p = () => main.page;

function setScenario(obj) {
  writeFileSync(`${scenario}.tmp`, JSON.stringify(obj));
  renameSync(`${scenario}.tmp`, scenario);
}

before(async () => {
  const home = freshHome();
  const tmp = home.TMPDIR;
  const conf = join(tmp, 'fonts.conf');
  const made = spawn('python3', [join(vendorDir, 'fonts.py'), 'fontconfig', conf, '--user', join(home.XDG_DATA_HOME, 'fonts'),
    '--cache', join(home.XDG_CACHE_HOME, 'fontconfig')], { stdio: 'ignore' });
  await new Promise((r) => made.on('exit', r));
  scenario = join(tmp, 'scenario.json');
  setScenario({});
  const portFile = join(tmp, 'vendor.port');
  vendor = spawn('python3', [join(vendorDir, 'server.py'), '--port-file', portFile, '--tls', join(tmp, 'tls'),
    '--scenario', scenario], { stdio: 'ignore' });
  await waitUntil(async () => existsSync(portFile), 'the vendor stand-in');
  prog = await startProgram({
    home,
    env: {
      TW_VENDOR_URL: `http://127.0.0.1:${readFileSync(portFile, 'utf8')}`,
      TW_CA_FILE: join(tmp, 'tls', 'ca.pem'),
      FONTCONFIG_FILE: conf,
    },
  });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1280, height: 800 } }));
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
});

const dbg = () => p().evaluate(() => window.twFonts.dbg());
const text = (sel) => p().textContent(sel);
// Screenshots without the messages of earlier steps over them.
async function shoot(stem) {
  await p().evaluate(() => document.getElementById('toast-container')?.replaceChildren());
  await shootBoth(p(), stem);
}
const toastSeen = (t) => p().waitForFunction((x) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === x), t);

test('the tab opens with the refreshed catalogue, its places, occasions and cards in their faces', async () => {
  await p().click('.app-sec[data-tab="fonts"]');
  await p().waitForSelector('#fontsGrid .fn-card');
  await waitUntil(async () => (await dbg()).from === 'site', 'the site catalogue');
  const d = await dbg();
  assert.equal(d.v, '2026-12-01');
  assert.equal(d.families, 5);
  assert.deepEqual(d.filters, ['cyrillic']);
  assert.equal(await text('.app-sec.active'), 'Шрифты');
  assert.equal(await p().getAttribute('#fontsSearch', 'placeholder'), 'Хоррор, как у Netflix, рукописный, Montserrat…');
  assert.equal(await p().isVisible('#sfxSearch'), false);
  assert.equal(await p().locator('.fn-chip[data-chip="cyrillic"]').evaluate((e) => e.classList.contains('on')), true);
  assert.equal(await p().isVisible('.fn-chip[data-chip="installable"]'), false);
  assert.match(await text('.fn-place[data-place="all"]'), /Все шрифты5 · бесплатные/);
  assert.equal(await p().locator('.fn-occ-card').count(), 3);
  // DejaVu is the test's system font: no install button.
  assert.equal(await text('.fn-card[data-id="dejavu-sans"] .fn-act'), 'Уже есть в системе');
  await waitUntil(async () => (await dbg()).loaded >= 4, 'faces loaded');
  await p().waitForSelector('.fn-card[data-id="comfortaa"] .fn-sample.fn-ready');
  assert.equal(await p().evaluate(() => document.fonts.check('20px TWF_comfortaa')), true);
  await shoot('fonts-list');
});

test('the sample text, its modes and a Latin-only transliteration', async () => {
  await p().fill('#fontsText', 'Привет');
  assert.equal(await text('.fn-card[data-id="comfortaa"] .fn-sample'), 'Привет');
  await p().click('.fn-mode[data-mode="num"]');
  assert.equal(await text('.fn-card[data-id="comfortaa"] .fn-sample'), '0123456789 · 14:30 · +250%');
  await p().fill('#fontsText', 'Мысль 2');
  assert.equal(await p().getAttribute('.fn-mode.on', 'data-mode'), 'title');
  await p().fill('#fontsText', '');
});

test('installing a three-file family shows its progress, then the installed state; removing asks first', async () => {
  // The third file answers late, so the busy button can be read between the files.
  setScenario({ routes: { '/corvel/fonts/files/Comfortaa-Bold.ttf': { delay_ms: 1500 } } });
  await p().click('.fn-card[data-id="comfortaa"] .fn-install');
  await p().waitForFunction(() => document.querySelector('.fn-card[data-id="comfortaa"] .fn-busy-text')?.textContent === 'Скачиваю 2 из 3', null);
  assert.equal(await p().evaluate(() => window.twFontsBusy()), true);
  // Which of the three texts depends on an editor running (any process named resolve).
  await p().waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent.startsWith('«Comfortaa» установлен')), null);
  setScenario({});
  await p().waitForSelector('.fn-card[data-id="comfortaa"] .fn-done');
  assert.equal(await text('.fn-card[data-id="comfortaa"] .fn-done'), 'Установлено');
  assert.match(await text('.fn-place[data-place="inst"]'), /Установлено4 шрифта/);
  await p().click('.fn-card[data-id="comfortaa"] .fn-remove');
  await p().waitForSelector('#twConfirmModal', { state: 'visible' });
  assert.equal(await text('#twConfirmTitle'), 'Удалить шрифт?');
  await p().click('#twConfirmYes');
  await toastSeen('«Comfortaa» удалён');
  await p().waitForSelector('.fn-card[data-id="comfortaa"] .fn-install');
});

test('an installation that cannot download says so and clears its busy mark', async () => {
  // Lobster Two has no Cyrillic: the stored filter hides it until the chip is switched off.
  assert.equal(await p().locator('.fn-card[data-id="lobster-two"]').count(), 0);
  await p().click('.fn-chip[data-chip="cyrillic"]');
  await p().waitForSelector('.fn-card[data-id="lobster-two"]');
  assert.equal(await text('.fn-card[data-id="lobster-two"] .fn-sample'), 'The main idea of your video');
  setScenario({ routes: { '/corvel/fonts/files/lobster.otf': { status: 404, body: 'gone' } } });
  await prog.call('fonts_cache_clear');  // the preview's copy would stand in for the download
  await p().click('.fn-card[data-id="lobster-two"] .fn-install');
  await toastSeen('Не получилось скачать шрифт — проверьте интернет и попробуйте ещё раз');
  setScenario({});
  await p().waitForSelector('.fn-card[data-id="lobster-two"] .fn-install');
});

test('favourites: the heart, the place and its empty state', async () => {
  await p().click('.fn-card[data-id="lobster-two"] .fn-heart');
  await p().waitForSelector('.fn-card[data-id="lobster-two"] .fn-heart.on');
  assert.equal(await p().getAttribute('.fn-card[data-id="lobster-two"] .fn-heart', 'title'), 'Убрать из избранного');
  await p().click('.fn-place[data-place="fav"]');
  await p().waitForSelector('#fontsGrid .fn-card[data-id="lobster-two"]');
  await p().click('.fn-card[data-id="lobster-two"] .fn-heart');
  await p().waitForSelector('#fontsEmpty');
  assert.equal(await text('.fn-empty-title'), 'В избранном пока пусто');
  await p().click('.fn-place[data-place="all"]');
});

test('the search: a typo, the wrong layout, suggestions, nothing found', async () => {
  await p().click('#fontsSearch');
  await p().waitForSelector('#fontsSuggest:not([hidden]) .fn-sug');
  assert.match(await text('#fontsSuggest'), /Под случай/);
  await p().fill('#fontsSearch', 'круглй');
  await p().waitForFunction(() => window.twFonts.dbg().search === 'круглй');
  assert.equal(await p().locator('#fontsGrid .fn-card').first().getAttribute('data-id'), 'comfortaa');
  assert.equal(await text('#fontsTitle'), 'Найдено');
  // "дежавю" typed in the Latin layout.
  const sw = await p().evaluate(() => window.twFonts.search('lt;fd.'));
  assert.equal(sw.swapped, 'дежавю');
  assert.equal(sw.best.length, 3);
  await p().fill('#fontsSearch', 'dej');
  await p().waitForSelector('.fn-sug[data-kind="fam"]');
  assert.deepEqual(await p().$$eval('.fn-sug[data-kind="fam"] .fn-sug-name', (els) => els.map((e) => e.textContent)),
    ['DejaVu Sans', 'DejaVu Sans Mono', 'DejaVu Serif']);
  await shoot('fonts-search');
  await p().fill('#fontsSearch', 'zzqqxx');
  await p().press('#fontsSearch', 'Enter');
  await p().waitForSelector('#fontsEmpty');
  assert.equal(await text('.fn-empty-title'), 'По запросу «zzqqxx» шрифтов нет');
  await p().press('#fontsSearch', 'Escape');
  await p().press('#fontsSearch', 'Escape');
  await p().waitForFunction(() => window.twFonts.dbg().search === '');
});

test('the detail view: styles, companions, the way back to the same list', async () => {
  await p().locator('#fontsBody').evaluate((b) => { b.scrollTop = 0; });
  await p().click('.fn-card[data-id="comfortaa"] .fn-name');
  await p().waitForSelector('#fontsDetail');
  assert.equal(await text('.fn-det-name'), 'Comfortaa');
  assert.deepEqual(await p().$$eval('.fn-style-name', (els) => els.map((e) => e.firstChild.textContent)), ['Light', 'Regular', 'Bold']);
  assert.match(await text('#fontsDetail'), /OFL — можно в коммерческих роликах/);
  assert.match(await text('#fontsDetail'), /Подходит в пару/);
  await p().waitForSelector('#fontsDetail.fn-all-ready');
  assert.equal(await p().isVisible('#fontsFilters'), false);
  await shoot('fonts-detail');
  await p().click('#fontsBack');
  await p().waitForSelector('#fontsGrid');
  assert.equal((await dbg()).detail, null);
});

test('the surprise overlay: a font at a time, back and forth, closed by Escape', async () => {
  await p().click('#fontsSurprise');
  await p().waitForSelector('#fontsSurpriseView[data-id]');
  const first = await p().getAttribute('#fontsSurpriseView', 'data-id');
  assert.ok(['comfortaa', 'lobster-two'].includes(first), first);
  await p().keyboard.press('Space');
  await p().waitForFunction((f) => document.querySelector('#fontsSurpriseView')?.dataset.id !== f, first);
  const second = await p().getAttribute('#fontsSurpriseView', 'data-id');
  await p().waitForTimeout(700);
  await shoot('fonts-surprise');
  await p().keyboard.press('ArrowLeft');
  await p().waitForFunction((f) => document.querySelector('#fontsSurpriseView')?.dataset.id === f, first);
  await p().keyboard.press('ArrowRight');
  await p().waitForFunction((f) => document.querySelector('#fontsSurpriseView')?.dataset.id === f, second);
  await p().keyboard.press('Escape');
  await p().waitForSelector('#fontsSurpriseView', { state: 'detached' });
  // Opened again, it shows the same font.
  await p().click('#fontsSurprise');
  await p().waitForFunction((f) => document.querySelector('#fontsSurpriseView')?.dataset.id === f, second);
  await p().keyboard.press('Escape');
});

test('another section closes the tab and gives the frame back', async () => {
  await p().click('.app-sec[data-tab="sfx"]');
  await p().waitForFunction(() => !window.twFonts.on);
  assert.equal(await p().isVisible('#fontsSearch'), false);
  assert.equal(await p().isVisible('#sfxSearch'), true);
});
