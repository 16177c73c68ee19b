// The find-sounds dialog against the running program, from "Найти на компьютере" to the added
// folders: what it searches, its progress and its stop, the found folders with their kinds,
// files and a listen, the likely library ticked, the connect; then a piece marked on a row's
// waveform dragged out as a crop of its own. Screenshots of each stage in both languages.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, startProgram, wavBytes } from './harness.mjs';
import { closeIntro, openFrame, shotsDir, waitCall, waitUntil } from './frame_harness.mjs';

let prog;
let browser;
let main;
let page;
let home;
const stubs = {};

before(async () => {
  // No disks: the search walks the known folders of this home only.
  prog = await startProgram({ env: { TW_DRIVE_ROOTS: '' } });
  home = prog.home.HOME;
  const put = (dir, n, samples, name = (i) => `s${String(i).padStart(2, '0')}.wav`) => {
    mkdirSync(join(home, dir), { recursive: true });
    for (let i = 0; i < n; i++) writeFileSync(join(home, dir, name(i)), wavBytes(samples));
  };
  put('Downloads/Pack SFX', 25, 4000);      // 0.5 s each; its name says it is a library
  put('Music', 12, 8000);                   // 1 s each, too few to be likely
  put('Documents/Tracks', 10, 8000 * 35);   // 35 s each: music
  put('Documents/app', 20, 4000);           // a software project
  writeFileSync(join(home, 'Documents/app/package.json'), '{}');
  put('Desktop', 9, 4000);
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { stubs }));
  page = main.page;
  await closeIntro(page);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

const language = (l) => page.evaluate((x) => window.changeLanguage(x), l);
async function shoot(name) {
  await page.mouse.move(1, 1);
  for (const l of ['ru', 'en']) {
    await language(l);
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(shotsDir(), `find-${name}-${l}.png`) });
  }
  await language('ru');
}
// Waits for a call made after the first `from` calls of the page.
const callAfter = (from, cmd, pred) => waitCall({ get calls() { return main.calls.slice(from); } }, cmd, pred);
const text = (sel) => page.$eval(sel, (e) => e.textContent.replace(/\s+/g, ' ').trim());

test('the first-step hint and the sidebar open the dialog at its first stage', async () => {
  await page.waitForSelector('#firstStepHint', { state: 'visible' });
  await page.click('#firstStepHint .first-hint-title');
  await page.waitForSelector('#twFindModal');
  assert.equal(await text('#twFindModal .sf-kicker'), 'Источники');
  assert.equal(await text('#twFindModal .sf-title'), 'Найти звуки и музыку');
  assert.deepEqual(await page.$$eval('.sf-box', (b) => b.map((x) => x.textContent)), [
    'Ваши папкиЗагрузки, Рабочий стол, Документы', 'Музыка и видеоСтандартные папки', 'Другие дискиПодключённые диски и флешки']);
  await page.keyboard.press('Escape');
  await page.waitForSelector('#twFindModal', { state: 'detached' });
  await page.click('#sndSide [data-sfx-find]');
  await page.waitForSelector('#twFindModal');
  await shoot('intro');
});

test('the search shows its progress, and a stop or a close ends it', async () => {
  // The program's search is held back here, so its progress can be seen.
  let release;
  stubs.audio_find = () => new Promise((r) => { release = r; });
  await page.click('#twFindStart');
  await waitCall(main, 'audio_find');
  assert.equal(await text('#twFindModal .sf-title'), 'Ищу…');
  assert.equal(await text('#twFindModal .sf-text'), 'Смотрю папки');
  prog.send({ shell: 'emit', event: 'audio-find-progress', payload: { dirs: 1200, files: 3401, at: join(home, 'Downloads', 'Pack SFX') }, window: 'main' });
  await page.waitForFunction(() => document.querySelector('#twFindModal .sf-title').textContent.includes('3'));
  assert.equal(await text('#twFindModal .sf-title'), '3 401 файл');
  assert.equal(await text('#twFindModal .sf-text'), 'Просмотрено 1 200 папок');
  assert.equal(await text('#twFindModal .sf-at'), join(home, 'Downloads', 'Pack SFX'));
  await shoot('running');
  await page.click('#twFindStop');
  await waitCall(main, 'audio_find_stop');
  assert.ok(await page.$('#twFindModal'), 'the stop keeps waiting for the reply');
  release([]);
  await page.waitForFunction(() => document.querySelector('#twFindModal .sf-title').textContent === 'Ничего не нашлось');
  assert.equal(await text('#twFindModal .sf-text'), 'Папок со звуками не нашлось — возможно, они на диске, который сейчас не подключён.');
  assert.equal(await page.$eval('#twFindConnect', (b) => b.disabled), true);
  await waitCall(main, 'log_usage', (a) => a.event === 'audio_find' && a.payload === '0');

  // Closing while it searches stops it too, and the late reply is dropped.
  await page.click('#twFindModal .tws-close');
  await page.click('#sndSide [data-sfx-find]');
  await page.click('#twFindStart');
  const stops = main.calls.filter((c) => c.cmd === 'audio_find_stop').length;
  await page.click('#twFindModal .btn-ghost');
  await waitUntil(() => main.calls.filter((c) => c.cmd === 'audio_find_stop').length > stops, 'a stop on close');
  release([{ path: '/x', name: 'x', parent: '/', count: 10, sample: null, likely: true }]);
  await page.waitForTimeout(200);
  assert.equal(await page.$('#twFindModal'), null);
  delete stubs.audio_find;
});

test('the found folders are judged, listed, heard and connected', async () => {
  await page.click('#sndSide [data-sfx-find]');
  await page.click('#twFindStart');
  await page.waitForSelector('#twFindModal .sf-row');
  const rows = await page.$$eval('.sf-row', (r) => r.map((x) => x.dataset.path));
  const pack = join(home, 'Downloads', 'Pack SFX');
  const music = join(home, 'Music');
  const tracks = join(home, 'Documents', 'Tracks');
  assert.deepEqual(rows, [pack, music, tracks]);
  assert.equal(await text('#twFindModal .sf-kicker'), 'Нашли на компьютере');
  assert.equal(await text('#twFindModal .sf-title'), '3 папки');
  assert.deepEqual(await page.$$eval('.sf-row .sf-count', (c) => c.map((x) => x.textContent)), ['25 файлов', '12 файлов', '10 файлов']);
  assert.equal(await page.$eval('.sf-row .sf-parent', (e) => e.textContent), join(home, 'Downloads'));
  // Each folder's kind, three at a time; the likely library is ticked when its kind is known.
  await page.waitForFunction(() => !document.querySelector('.sf-spin'));
  assert.deepEqual(await page.$$eval('.sf-kind', (k) => k.map((x) => x.textContent)), ['Sound FX', 'Sound FX', 'Music']);
  assert.equal(await text('#twFindModal .sf-text'), 'Sound FX: 2 · Music: 1');
  assert.deepEqual(await page.$$eval('.sf-mark input', (c) => c.map((x) => x.checked)), [true, false, false]);
  assert.equal(await text('#twFindConnect'), 'Подключить 1');
  await waitCall(main, 'log_usage', (a) => a.event === 'audio_find' && a.payload === '3');

  // The files of a folder, ten, then the rest, each with where it would go.
  await page.click(`.sf-row[data-path="${pack}"] .sf-main`);
  await page.waitForFunction(() => document.querySelectorAll('.sf-item').length === 10);
  await waitCall(main, 'audio_find_files', (a) => a.path === pack && a.offset === 0 && a.limit === 10);
  assert.equal(await text('.sf-more'), 'Показать ещё 15 · всего 25');
  await page.click('.sf-more');
  await page.waitForFunction(() => document.querySelectorAll('.sf-item').length === 25 && !document.querySelector('.sf-more'));
  await waitCall(main, 'audio_find_files', (a) => a.offset === 10 && a.limit === 20);
  await page.waitForFunction(() => [...document.querySelectorAll('.sf-dest')].every((d) => d.textContent === 'Попадёт в Sound FX'));
  assert.equal(await text('.sf-item .sf-item-name'), 's00');

  // A listen at the library's volume; a second press stops it.
  const play = `.sf-row[data-path="${pack}"] .sf-line .sf-play`;
  await page.click(play);
  await page.waitForFunction(() => {
    const a = document.getElementById('twFindAudio');
    return a && a.src.includes('/asset/') && !a.paused;
  });
  assert.equal(await page.$eval('#twFindAudio', (a) => a.volume.toFixed(2)), '0.30');
  await page.click(play);
  await page.waitForFunction(() => document.getElementById('twFindAudio').paused);
  await shoot('results');

  // The Music folder is taken as mixed, the tracks as music.
  const kind = `.sf-row[data-path="${music}"] .sf-kind`;
  await page.click(kind);
  assert.equal(await text(kind), 'Music');
  await page.click(kind);
  assert.equal(await text(kind), 'Звуки и музыка');
  await page.click(`.sf-row[data-path="${music}"] .sf-mark input`);
  await page.click(`.sf-row[data-path="${tracks}"] .sf-mark input`);
  assert.equal(await text('#twFindConnect'), 'Подключить 3');
  await page.click('#twFindConnect');
  await page.waitForSelector('#twFindModal', { state: 'detached' });
  await waitCall(main, 'add_sfx_path', (a) => a.path === pack && a.section === 'sfx');
  await waitCall(main, 'add_split_path', (a) => a.path === music);
  await waitCall(main, 'add_sfx_path', (a) => a.path === tracks && a.section === 'music');
  await page.waitForSelector('.toast:has-text("Подключено: 3 папки")');
  await waitCall(main, 'log_usage', (a) => a.event === 'audio_find_add' && a.payload === '3');
  assert.deepEqual(await prog.call('get_sfx_paths', { section: 'sfx' }), [pack, music]);
  assert.deepEqual(await prog.call('get_sfx_paths', { section: 'music' }), [music, tracks]);
  assert.deepEqual(await prog.call('get_split_paths', {}), [music]);
  // The sounds of the connected folders are listed.
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 37);
});

test('a piece marked on a waveform is dragged out as a crop of its own', async () => {
  await page.fill('#sfxSearch', 's03');
  await waitUntil(async () => (await page.$$('#sfxList .snd-row')).length === 2, 'two rows named s03');
  const row = page.locator('#sfxList .snd-row').first();
  await page.waitForFunction(() => [...document.querySelectorAll('#sfxList .snd-dur')].every((d) => d.textContent !== '--:--'));
  const wave = await row.locator('.snd-wave').boundingBox();
  // The right button marks the middle half.
  await page.mouse.move(wave.x + wave.width * 0.25, wave.y + wave.height / 2);
  await page.mouse.down({ button: 'right' });
  await page.mouse.move(wave.x + wave.width * 0.75, wave.y + wave.height / 2, { steps: 5 });
  await page.mouse.up({ button: 'right' });
  await row.locator('.snd-mark').waitFor({ state: 'visible' });
  await shoot('piece');
  const exports = join(home, 'Documents', 'Tarnwick_Exports');
  // A press on the piece and a move of more than 10 px: the piece is cut and the drag confirmed.
  const before = main.calls.length;
  await page.mouse.move(wave.x + wave.width * 0.5, wave.y + wave.height / 2);
  await page.mouse.down();
  await page.mouse.move(wave.x + wave.width * 0.5 + 30, wave.y + wave.height / 2 + 15, { steps: 5 });
  await waitUntil(() => main.calls.slice(before).some((c) => c.cmd === 'confirm_drag'), 'confirm_drag');
  await page.mouse.up();
  const prep = main.calls.slice(before).find((c) => c.cmd === 'prepare_drag_sequence');
  // Half a second in the pack, a second in the Music folder.
  const dur = prep.args.path.includes('Pack SFX') ? 0.5 : 1;
  assert.ok(Math.abs(prep.args.cropStart - dur / 4) < dur * 0.06, `start ${prep.args.cropStart} of ${dur}`);
  assert.ok(Math.abs(prep.args.cropDuration - dur / 2) < dur * 0.06, `length ${prep.args.cropDuration} of ${dur}`);
  assert.match(prep.args.targetName, /^s03_\d{5}\.wav$/);
  const crop = join(exports, prep.args.targetName);
  await waitUntil(() => existsSync(crop), `the crop ${crop}`);
  // The desktop takes the drop; the use is recorded and the mark is gone.
  await waitCall(main, 'log_sfx_event', (a) => a.eventType === 'drag' && a.filename.endsWith('s03.wav'));
  await row.locator('.snd-mark').waitFor({ state: 'hidden' });
  assert.ok(readdirSync(exports).includes(prep.args.targetName));

  // A press on the waveform outside a piece drags the whole sound; a release cancels it.
  const n = main.calls.length;
  await page.mouse.move(wave.x + 5, wave.y + wave.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  await callAfter(n, 'prepare_drag_sequence', (a) => a.cropStart === null && a.cropDuration === null && !('targetName' in a));
  await callAfter(n, 'cancel_drag');
  // A press on the row itself names the path alone.
  const m = main.calls.length;
  await row.locator('.snd-name').click();
  await callAfter(m, 'prepare_drag_sequence', (a) => Object.keys(a).join() === 'path');
  await page.fill('#sfxSearch', '');
});
