// The drop window of the Sounds tab against the running program, through the page's drop path:
// "tw-drop" events with paths as the headless host sends them, the cursor placed by its
// scenario. Files held over the window show what a drop would add; dropped, a new folder becomes
// a source and loose files (a video among them) are imported with "Добавлено" and an undo that
// deletes what the import made; a drop on a collection puts the sounds into it; a drop of
// nothing new says so. Screenshots in both languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, startProgram, wavBytes } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';

let prog;
let browser;
let main;
let page;
let lib;
let drop;
let offset;

before(async () => {
  prog = await startProgram();
  lib = join(prog.home.HOME, 'Звуки');
  drop = join(prog.home.HOME, 'Загрузки');
  mkdirSync(lib, { recursive: true });
  mkdirSync(join(drop, 'Pack'), { recursive: true });
  writeFileSync(join(lib, 'rain.wav'), wavBytes(8000));
  writeFileSync(join(drop, 'Pack', 'p1.wav'), wavBytes(6000));
  writeFileSync(join(drop, 'Pack', 'p2.wav'), wavBytes(7000));
  writeFileSync(join(drop, 'loose.wav'), wavBytes(9000));
  writeFileSync(join(drop, 'notes.txt'), 'text');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=s=64x48:r=10:d=1', '-f', 'lavfi', '-i',
    'sine=f=500:r=44100:d=1', '-shortest', '-c:v', 'mpeg4', '-c:a', 'aac', join(drop, 'clip.mov')]);
  await prog.call('add_sfx_path', { path: lib });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog));
  page = main.page;
  await closeIntro(page);
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 1);
  // Where the window lies on the scenario's desktop: the cursor is placed in page pixels.
  prog.send({ shell: 'scenario', cursor: [700, 500] });
  await new Promise((r) => setTimeout(r, 100));
  const at = await prog.call('cursor_in_window', {}, 'main');
  offset = [700 - at[0], 500 - at[1]];
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

const shoot = (name) => shootBoth(page, `sfx-drop-${name}`);

async function cursorOver(selector) {
  const box = await page.locator(selector).first().boundingBox();
  const x = Math.round(box.x + box.width / 2);
  const y = Math.round(box.y + box.height / 2);
  prog.send({ shell: 'scenario', cursor: [x + offset[0], y + offset[1]] });
}
const cursorAway = () => prog.send({ shell: 'scenario', cursor: [offset[0] + 650, offset[1] + 420] });
const tw = (event, paths) => prog.send({ shell: 'window', window: 'main', event, paths });
const title = () => page.textContent('#sndDropTitle');
const lines = () => page.$$eval('#sndDrop .snd-drop-line, #sndDrop .snd-drop-hint', (els) => els.map((e) => e.textContent));

test('held over the window, a drop is described; dropped, a folder joins the sources and files are imported', async () => {
  cursorAway();
  const paths = [join(drop, 'Pack'), join(drop, 'loose.wav'), join(drop, 'clip.mov'), join(drop, 'notes.txt')];
  tw('hover', paths);
  await page.waitForSelector('#sndDrop:not([hidden])');
  await waitCall(main, 'sfx_drop_scan', (a) => a.section === 'sfx' && a.paths.length === 4);
  await waitUntil(async () => (await lines()).includes('Добавится звуков: 4 · новых папок: 1'), 'the hover texts');
  assert.equal(await title(), 'Отпустите, чтобы добавить');
  assert.deepEqual(await lines(), ['Добавится звуков: 4 · новых папок: 1', 'Папки останутся на месте и станут источниками',
    'Файлы скопируются в библиотеку', 'Из видео возьмём только звук']);
  // The cursor over the Music tab lights it.
  await cursorOver('.app-sec[data-tab="music"]');
  await page.waitForSelector('.app-sec[data-tab="music"].snd-drop-hot');
  await shoot('hover');
  cursorAway();
  await page.waitForFunction(() => !document.querySelector('.snd-drop-hot'));

  tw('drop', paths);
  await waitCall(main, 'add_sfx_path', (a) => a.path === join(drop, 'Pack') && a.section === 'sfx');
  const imp = await waitCall(main, 'sfx_import_files');
  assert.deepEqual(imp.args, { files: [join(drop, 'loose.wav'), join(drop, 'clip.mov')], section: 'sfx', dest: null });
  await page.waitForFunction(() => document.getElementById('sndDropTitle').textContent === 'Добавлено 4');
  await page.waitForSelector('.toast:has-text("Добавлено 4") .toast-action:text-is("Отменить")');
  const imports = join(prog.home.HOME, 'Documents', 'Tarnwick_Exports', 'Добавленные звуки');
  assert.deepEqual(readdirSync(imports).sort(), ['clip.wav', 'loose.wav']);
  assert.deepEqual(await prog.call('get_sfx_paths', {}), [lib, join(drop, 'Pack'), imports]);
  // The view narrows to the one new folder; the imported sounds are marked as new.
  await page.waitForSelector('#sndSide .snd-side-row.active[data-scope="dir"][data-id="' + join(drop, 'Pack') + '"]');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 2);
  await shoot('added');
  await page.click('#sndSide .snd-side-row[data-scope="all"]');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row.snd-new').length === 2);

  await page.click('.toast:has-text("Добавлено 4") .toast-action');
  await waitCall(main, 'sfx_import_undo', (a) => a.paths.length === 2 && a.section === 'sfx');
  await page.waitForSelector('.toast:has-text("Отменено")');
  assert.deepEqual(readdirSync(imports), []);
  assert.ok(existsSync(join(drop, 'loose.wav')) && existsSync(join(drop, 'Pack', 'p1.wav')), 'the sources stay');
  await waitUntil(async () => (await prog.call('get_sfx_paths', {})).length === 1, 'the sources as before');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 1);
});

test('a drop of nothing new says so, and a cancel hides the window', async () => {
  cursorAway();
  tw('hover', [join(lib, 'rain.wav'), join(drop, 'notes.txt')]);
  await page.waitForFunction(() => document.getElementById('sndDropTitle').textContent === 'Уже в библиотеке');
  assert.deepEqual(await lines(), ['Добавлять нечего']);
  tw('cancel', []);
  await page.waitForSelector('#sndDrop', { state: 'hidden' });
  tw('hover', [join(drop, 'notes.txt')]);
  await page.waitForFunction(() => document.getElementById('sndDropTitle').textContent === 'Здесь нет звуков');
  assert.deepEqual(await lines(), ['Подойдут wav, mp3, ogg, flac, m4a, видео mp4 и mov — или папки с ними']);
  await shoot('nothing');
  tw('cancel', []);
  await page.waitForSelector('#sndDrop', { state: 'hidden' });
});

test('a drop on a collection puts the imported sound into it', async () => {
  await page.click('#sndSide .snd-side-head:has-text("Подборки") .snd-side-plus');
  await page.fill('#sndAskInput', 'Входящие');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#sndSide .snd-side-row[data-scope="coll"][data-id="Входящие"]');
  tw('hover', [join(drop, 'loose.wav')]);
  await cursorOver('#sndSide .snd-side-row[data-id="Входящие"]');
  await page.waitForSelector('#sndSide .snd-side-row[data-id="Входящие"].snd-drop-hot');
  tw('drop', [join(drop, 'loose.wav')]);
  await waitCall(main, 'save_sfx_metadata', (a) => (a.data.folder_associations['loose.wav'] || []).includes('Входящие'));
  await page.waitForFunction(() => document.getElementById('sndDropTitle').textContent === 'Добавлено 1');
  const meta = await prog.call('load_sfx_metadata', {});
  assert.deepEqual(meta.folder_associations['loose.wav'], ['Входящие']);
});
