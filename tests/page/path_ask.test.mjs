// The page opened in a browser beside the headless program, whose host has no file dialog: every
// chooser asks for the path in the page itself, the host checks that it exists and is a folder or a
// file as asked, and the page goes on as the dialog would have. Its texts and errors follow the
// page's language; nothing shows the host's own words.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, startProgram, wavBytes } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';

let prog;
let browser;
let main;
let page;
let lib;
let sounds;
let wav;
const toasts = [];

const ask = '#twPathAsk';
const errorText = () => page.textContent(`${ask} .path-ask-error`);
async function typePath(text) {
  await page.fill(`${ask} .path-ask-field`, text);
  await page.keyboard.press('Enter');
}
async function expectError(text, want) {
  await typePath(text);
  await page.waitForFunction(([sel, w]) => {
    const e = document.querySelector(`${sel} .path-ask-error`);
    return e && !e.hidden && e.textContent === w;
  }, [ask, want]).catch(async () => assert.equal(await errorText(), want, text));
}

before(async () => {
  prog = await startProgram();
  lib = join(prog.home.HOME, 'Footage', 'Library');
  sounds = join(prog.home.HOME, 'Звуки');
  mkdirSync(lib, { recursive: true });
  mkdirSync(sounds, { recursive: true });
  writeFileSync(join(lib, 'notes.txt'), 'x');
  writeFileSync(join(sounds, 'rain.wav'), wavBytes(8000));
  wav = join(prog.home.HOME, 'thunder.wav');
  writeFileSync(wav, wavBytes(8000));
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog));
  page = main.page;
  await page.exposeFunction('twSawToast', (t) => toasts.push(t));
  await page.evaluate(() => new MutationObserver(() => {
    for (const t of document.querySelectorAll('.toast-text')) if (!t._seen) { t._seen = true; window.twSawToast(t.textContent); }
  }).observe(document.body, { childList: true, subtree: true }));
  await closeIntro(page);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

test('a footage folder is asked for in the page, checked, and connected', async () => {
  await page.click('#settingsBtn');
  await page.click('.tws-nav-btn[data-sec="footage"]');
  await page.click('#footageAddBtn');
  await page.waitForSelector(ask, { state: 'visible' });
  assert.equal(await page.textContent(`${ask} .confirm-title`), 'Папка с исходниками');
  assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(`${s} .path-ask-field`), ask), true);
  const cases = [
    ['   ', 'Впишите путь'],
    ['Footage/Library', 'Нужен полный путь — он начинается с «/»'],
    ['~/Footage', 'Нужен полный путь — он начинается с «/»'],
    [join(prog.home.HOME, 'nowhere'), 'Такого пути на этом компьютере нет'],
    [join(lib, 'notes.txt'), 'Это файл, а нужна папка'],
  ];
  for (const [typed, want] of cases) await expectError(typed, want);
  await shootBoth(page, 'path-ask-folder');
  await page.evaluate(() => window.changeLanguage('en'));
  await page.waitForFunction((s) => document.querySelector(`${s} .path-ask-error`)?.textContent === 'This is a file, a folder is needed', ask);
  assert.equal(await page.textContent(`${ask} .path-ask-hint`), 'There is no folder picker here — type the full path of a folder on this computer');
  assert.equal(await page.textContent(`${ask} [data-act="choose"]`), 'Choose');
  await page.evaluate(() => window.changeLanguage('ru'));

  await page.fill(`${ask} .path-ask-field`, `  ${lib}/ `);
  await page.click(`${ask} [data-act="choose"]`);
  await page.waitForSelector(ask, { state: 'detached' });
  await waitCall(main, 'footage_add_source', (a) => a.path === lib);
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === 'Папка «Library» подключена — ищу видео и картинки'));
  assert.equal(await page.isVisible('#sfxSettingsModal'), true);
});

test('Escape and Cancel leave the chooser and change nothing', async () => {
  const before = main.calls.length;
  await page.click('#footageAddBtn');
  await page.waitForSelector(ask, { state: 'visible' });
  await page.keyboard.press('Escape');
  await page.waitForSelector(ask, { state: 'detached' });
  assert.equal(await page.isVisible('#sfxSettingsModal'), true, 'the settings stay open under it');
  await page.click('#footageAddBtn');
  await page.click(`${ask} [data-act="cancel"]`);
  await page.waitForSelector(ask, { state: 'detached' });
  assert.equal(main.calls.slice(before).some((c) => c.cmd === 'footage_add_source'), false);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#sfxSettingsModal', { state: 'hidden' });
});

test('a sound folder and a sound file are asked for as the choosers ask: folders, then a file', async () => {
  await page.click('.app-sec[data-tab="sfx"]');
  await page.click('#sndEmpty .btn-primary');
  await page.waitForSelector(ask, { state: 'visible' });
  await typePath(sounds);
  await page.waitForSelector(ask, { state: 'detached' });
  await waitCall(main, 'add_sfx_path', (a) => a.path === sounds);
  await waitUntil(async () => (await page.$$eval('#sfxList .snd-row .snd-name', (e) => e.map((x) => x.textContent))).includes('rain'),
    'the folder\'s sound in the list', 10000);

  await page.click('#sndAddFiles');
  await page.waitForSelector(ask, { state: 'visible' });
  assert.equal(await page.textContent(`${ask} .path-ask-hint`), 'Здесь нет окна выбора файлов — впишите полный путь к файлу на этом компьютере');
  await expectError(sounds, 'Это папка, а нужен файл');
  await shootBoth(page, 'path-ask-file');
  await typePath(wav);
  await page.waitForSelector(ask, { state: 'detached' });
  await waitCall(main, 'sfx_drop_scan', (a) => Array.isArray(a.paths) && a.paths.length === 1 && a.paths[0] === wav);
});

test('no chooser ended in a text of the host', () => {
  assert.deepEqual(toasts.filter((t) => /dialog|display|[a-z]{4,} [a-z]{4,}/.test(t) && !/[А-Яа-яЁё]/.test(t)), []);
  assert.ok(toasts.every((t) => !/no file dialog/.test(t)), toasts.join('\n'));
});
