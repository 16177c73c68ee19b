// What the desktop cannot open shows in the page, with the path or address to copy: the program
// runs with an opener that gives up (xdg-open's exit 3, as on a machine where nothing can open
// the target), and the page's buttons that hand folders, files and addresses to it say so. Files
// dropped on the page in a browser, which gives the page no paths, are answered too. Both
// languages, with screenshots.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram, startStandin, writeScenario } from './harness.mjs';
import { closeIntro, openFrame, shootBoth } from './frame_harness.mjs';

let prog;
let browser;
let main;
let context;
let vendor;
let home;
const p = () => main.page;

before(async () => {
  home = freshHome();
  const bin = join(home.TMPDIR, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nexit 3\n');
  chmodSync(join(bin, 'xdg-open'), 0o755);
  const scenario = join(home.TMPDIR, 'scenario.json');
  writeScenario(scenario, { routes: { '/api_corvel_inbox.php': { body: '{"ok": true, "items": []}' } } });
  let url;
  ({ proc: vendor, url } = await startStandin('vendor', ['--scenario', scenario], join(home.TMPDIR, 'vendor.port')));
  prog = await startProgram({ home, env: { PATH: `${bin}:${process.env.PATH}`, TW_VENDOR_URL: url } });
  browser = await launchBrowser(prog);
  ({ main, context } = await openFrame(browser, prog, { viewport: { width: 1280, height: 800 } }));
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: prog.origin });
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
});

const toastTexts = () => p().$$eval('.toast:not(.toast-out) .toast-text', (ts) => ts.map((t) => t.textContent));
async function waitToast(start) {
  await p().waitForFunction((s) => [...document.querySelectorAll('.toast:not(.toast-out) .toast-text')]
    .some((t) => t.textContent.startsWith(s)), start);
  return (await toastTexts()).find((t) => t.startsWith(start));
}
const clearToasts = () => p().evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));

// Each button, what it hands over, and the notice that names it (a folder that is not made yet
// is named as missing).
const FOLDER = /^(Не получилось открыть папку — откройте её сами|Папки нет на месте): /;
const BUTTONS = [
  {
    name: 'the modules folder',
    open: async () => { await p().evaluate(() => window.sfxsOpen('modules')); await p().waitForFunction(() => document.getElementById('modDir')?.textContent); },
    target: () => p().textContent('#modDir'),
    press: () => p().click('#modDirBtn'),
    notice: FOLDER,
  },
  {
    name: 'the footage cache folder',
    open: async () => {
      await p().evaluate(() => window.sfxsOpen('footage_media'));
      await p().waitForFunction(() => document.querySelector('.fm-dir')?.value);
    },
    target: () => p().inputValue('.fm-dir'),
    press: () => p().click('.fm-dir + button'),
    notice: FOLDER,
  },
  {
    name: 'a plugin\'s «Купить»',
    open: async () => {
      await p().evaluate(() => window.sfxsClose());
      await p().click('.app-sec[data-tab="plugins"]');
      await p().waitForSelector('.pl-card .pl-buy');
    },
    target: () => null, // the vendor's address of the card's offer
    press: () => p().click('.pl-card .pl-buy'),
    notice: /^Не получилось открыть браузер — скопируйте адрес: /,
  },
];

test('a button whose opener gives up says so, and its notice copies the path or address', async () => {
  for (const b of BUTTONS) {
    await clearToasts();
    await b.open();
    const want = await b.target();
    await b.press();
    await p().waitForFunction((src) => [...document.querySelectorAll('.toast-text')].some((t) => new RegExp(src).test(t.textContent)),
      b.notice.source);
    const text = (await toastTexts()).find((t) => b.notice.test(t));
    const target = text.replace(b.notice, '');
    if (want) assert.equal(target, want, b.name);
    else assert.match(target, /^https?:\/\/[^/]+\/buy\//, b.name); // the vendor's address, its scheme and port kept
    if (b.name.startsWith('a plugin')) await shootBoth(p(), 'opener-gave-up');
    await p().click('.toast:not(.toast-out) .toast-action');
    await p().waitForFunction((t) => navigator.clipboard.readText().then((c) => c === t), target);
  }
});

test('a file that is not there, and one its folder cannot show, are named', async () => {
  await clearToasts();
  const file = join(home.HOME, 'clip.mp4');
  writeFileSync(file, 'x');
  for (const [path, notice] of [[join(home.HOME, 'gone.mp4'), 'Файла нет на месте — его переместили или удалили: '],
    [file, 'Не получилось показать файл в папке — вот его путь: ']]) {
    await p().evaluate((x) => import('/js/host.js').then((h) => h.invoke('reveal_in_explorer', { path: x })), path);
    assert.equal(await waitToast(notice), notice + path);
  }
});

test('files dropped on the page in a browser are answered, the page stays', async () => {
  await clearToasts();
  const before = p().url();
  await p().evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'boom.wav', { type: 'audio/wav' }));
    const target = document.getElementById('view-sfx') ?? document.body;
    for (const type of ['dragenter', 'dragover', 'drop']) target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await waitToast('В браузере файлы сюда не перетащить');
  assert.equal(p().url(), before);
  await shootBoth(p(), 'opener-browser-drop');
});
