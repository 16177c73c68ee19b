// The rows of the Sounds and Music lists against the running program: the waveform column that
// lines up whatever a row carries, the extension of two files one name apart, the trimmed copy's
// waveform right after a trim, a click on a waveform (a seek while the row plays, else nothing),
// Escape on the list's menus and windows, the starting tags in English, and a fragment cut from
// the menu of a track of the Music list. Screenshots in both languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { edgesWav, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, openWindowPage, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);

let prog;
let browser;
let main;
let context;
let page;
let sfx;
let music;

// A track with a steady beat (drums, bass and chords at `bpm`), made by the music engine
// stand-in's renderer.
function beatTrack(path, bpm, seconds) {
  const code = 'import runpy, sys\n'
    + 'r = runpy.run_path(sys.argv[1])\n'
    + 'r["render"](sys.argv[2], seed=3, bpm=int(sys.argv[3]), seconds=float(sys.argv[4]))\n';
  execFileSync('python3', ['-c', code, join(repo, 'standins/musicgen/acestep/_render.py'), path, String(bpm), String(seconds)]);
}

before(async () => {
  prog = await startProgram();
  sfx = join(prog.home.HOME, 'Звуки');
  music = join(prog.home.HOME, 'Музыка');
  mkdirSync(sfx, { recursive: true });
  mkdirSync(music, { recursive: true });
  writeFileSync(join(sfx, 'whoosh.wav'), edgesWav(1.0, 1.0, 0.9));
  writeFileSync(join(sfx, 'rain.wav'), edgesWav(0, 1.5, 0));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', join(sfx, 'rain.wav'), join(sfx, 'rain.mp3')]);
  writeFileSync(join(sfx, 'tick.wav'), edgesWav(0, 0.4, 0));
  beatTrack(join(music, 'Drive.flac'), 120, 48);
  beatTrack(join(music, 'Calm.flac'), 90, 20);
  await prog.call('add_sfx_path', { path: sfx, section: 'sfx' });
  await prog.call('add_sfx_path', { path: music, section: 'music' });
  browser = await launchBrowser(prog);
  ({ main, context } = await openFrame(browser, prog));
  page = main.page;
  await closeIntro(page);
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 4);
  await page.evaluate(() => { document.getElementById('firstStepHint').hidden = true; });
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

const row = (name) => page.locator('#sfxList .snd-row', { has: page.locator('.snd-name', { hasText: name }) });
const toastSeen = (text, timeout = 30000) => page.waitForFunction(
  (t) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent.startsWith(t)), text, { timeout });
const waveLefts = () => page.$$eval('#sfxList .snd-row .snd-wave', (ws) => ws.map((w) => Math.round(w.getBoundingClientRect().left)));
// The heights of a row's bars, in pixels.
const bars = (name) => row(name).locator('.snd-wave i').evaluateAll((is) => is.map((i) => parseFloat(i.style.height)));
const callAfter = (n, cmd, pred = () => true) => waitUntil(() => main.calls.slice(n).some((c) => c.cmd === cmd && pred(c.args)), cmd);

async function section(tab) {
  await page.click(`.app-sec[data-tab="${tab}"]`);
  await waitCall(main, 'get_sfx_files', (a) => a.section === tab);
}

async function menuEntry(name, label) {
  await row(name).locator('.snd-more').click();
  await page.click(`#sndRowMenu button:text-is("${label}")`);
}

test('two files of one name in two formats each show their extension, in the list and in the quick window', async () => {
  const rain = page.locator('#sfxList .snd-row', { has: page.locator('.snd-name', { hasText: /^rain$/ }) });
  assert.equal(await rain.count(), 2);
  assert.deepEqual((await rain.locator('.snd-ext').allTextContents()).sort(), ['MP3', 'WAV']);
  assert.equal(await page.locator('#sfxList .snd-ext').count(), 2);

  // The quick window's list too.
  const quick = await openWindowPage(context, prog, 'quick.html');
  await quick.page.setViewportSize({ width: 440, height: 520 });
  await quick.page.waitForFunction(() => window.twQuickReady === true);
  await quick.page.fill('#qIn', 'rain');
  await quick.page.waitForFunction(() => document.querySelectorAll('#qList .q-row').length === 2);
  assert.deepEqual((await quick.page.$$eval('#qList .q-row .q-subline', (ls) => ls.map((l) => l.textContent))).sort(), ['MP3', 'WAV']);
  await quick.page.fill('#qIn', 'tick');
  await quick.page.waitForFunction(() => document.querySelectorAll('#qList .q-row').length === 1);
  assert.equal(await quick.page.textContent('#qList .q-row .q-subline'), '');
  await quick.page.close();
});

test('a trim shows the copy\'s waveform at once, and the waveforms line up whatever the rows carry', async () => {
  // The untrimmed sound: a second of silence, a second of tone, 0.9 s of silence.
  await waitUntil(async () => (await bars('whoosh')).some((px) => px > 12), 'the decoded waveform');
  const quiet = (px) => px.filter((x) => x <= 4).length / px.length;
  assert.ok(quiet(await bars('whoosh')) > 0.5, `${await bars('whoosh')}`);
  await menuEntry('whoosh', 'Обрезать тишину');
  await page.waitForSelector('#sfxList .snd-row .snd-trim-mark');
  await waitUntil(async () => quiet(await bars('whoosh')) < 0.2, 'the waveform of the trimmed copy');

  // A tag on another row: the scissors, the tag, the extension and a bare row keep one column.
  await row('tick').locator('.snd-more').click();
  await page.click('#sndRowMenu .snd-check[data-kind="tag"][data-name="Удары"]');
  await page.waitForSelector('#sfxList .snd-row .snd-tag');
  const lefts = await waveLefts();
  assert.equal(lefts.length, 4);
  assert.deepEqual(new Set(lefts).size, 1, `${lefts}`);
  await shootBoth(page, 'lists-sfx');
});

test('the list and the quick window write a length by one rule: a sound under a second, the trimmed copy', async () => {
  const listDur = (name) => row(name).locator('.snd-dur').textContent();
  await waitUntil(async () => (await listDur('tick')) !== '--:--', 'the list\'s lengths');
  assert.equal(await listDur('tick'), '0:01'); // 0.4 s: at least a second once there is a length
  assert.notEqual(await listDur('whoosh'), '0:03'); // the copy trimmed above, not the 2.9 s original
  const quick = await openWindowPage(context, prog, 'quick.html');
  await quick.page.waitForFunction(() => window.twQuickReady === true);
  for (const name of ['tick', 'whoosh']) {
    await quick.page.fill('#qIn', name);
    await quick.page.waitForFunction((n) => [...document.querySelectorAll('#qList .q-row')].length === 1
      && document.querySelector('#qList .q-row .q-name')?.textContent === n
      && document.querySelector('#qList .q-row .q-dur')?.textContent !== '--:--', name);
    assert.equal(await quick.page.textContent('#qList .q-row .q-dur'), await listDur(name), name);
  }
  await quick.page.close();
});

test('the starting tags read in English on the English page', async () => {
  await page.evaluate(() => window.changeLanguage('en'));
  const side = await page.$$eval('#sndSide .snd-side-row[data-scope="tag"] .snd-side-name', (els) => els.map((e) => e.textContent));
  assert.deepEqual(side, ['Hits', 'Whooshes']);
  assert.equal(await row('tick').locator('.snd-tag').textContent(), 'Hits');
  await page.evaluate(() => window.changeLanguage('ru'));
  assert.equal(await row('tick').locator('.snd-tag').textContent(), 'Удары');
  // The stored names stay as they are.
  assert.deepEqual((await prog.call('load_sfx_metadata', { section: 'sfx' })).tags.map((t) => t.name), ['Удары', 'Свуши']);
});

test('Escape closes the sort menu, the row menu, the colours and the cover window', async () => {
  // Each opens, and Escape takes it away.
  const closes = async (open, selector) => {
    await open();
    await page.waitForSelector(selector);
    await page.keyboard.press('Escape');
    await page.waitForSelector(selector, { state: 'detached' });
  };
  const sideEntry = async (scope, label) => {
    const side = page.locator(`#sndSide .snd-side-row[data-scope="${scope}"]`).first();
    await side.hover();
    await side.locator('.snd-side-more').click();
    await page.click(`.snd-pop button:text-is("${label}")`);
  };
  await closes(() => page.click('#sndSortBtn'), '#sndSortMenu');
  await closes(() => row('rain').first().click({ button: 'right' }), '#sndRowMenu');
  await closes(() => sideEntry('tag', 'Цвет'), '#sndPalette');
  await closes(() => sideEntry('dir', 'Обложка'), '#sndCoverModal');

  // Over the settings panel Escape takes the colours first, then the panel.
  await page.evaluate(() => window.sfxsOpen('tags'));
  await closes(() => page.click('.snd-cat .swatch'), '#sndPalette');
  assert.equal(await page.evaluate(() => document.body.classList.contains('tws-open')), true);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.body.classList.contains('tws-open'));
});

test('a click on a waveform seeks the playing track and leaves a silent one silent', async () => {
  await section('music');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 2);
  await page.waitForFunction(() => [...document.querySelectorAll('#sfxList .snd-dur')].every((d) => d.textContent !== '--:--'));
  // The list is drawn again when the lengths come: the rows drawn then show the decoded files too.
  for (const name of ['Drive', 'Calm']) await waitUntil(async () => (await bars(name)).some((px) => px > 6), `the waveform of ${name}`);
  await row('Drive').locator('.snd-name').click();
  await page.waitForFunction(() => { const a = document.getElementById('sndAudio'); return !a.paused && a.currentTime > 0; });
  const wave = await row('Drive').locator('.snd-wave').boundingBox();
  await page.mouse.click(wave.x + wave.width * 0.75, wave.y + wave.height / 2);
  await page.waitForFunction(() => document.getElementById('sndAudio').currentTime > 30, null);
  // Still playing, from there on: no pause, no start from the top.
  await page.waitForTimeout(400);
  const at = await page.$eval('#sndAudio', (a) => ({ paused: a.paused, t: a.currentTime, src: decodeURIComponent(new URL(a.src).pathname) }));
  assert.equal(at.paused, false);
  assert.ok(at.t > 34 && at.t < 40, `at ${at.t}`);
  assert.ok(at.src.endsWith('/Drive.flac'));
  assert.equal(await row('Drive').evaluate((r) => r.classList.contains('playing')), true);

  // A waveform of a row that is not playing: nothing happens to the player.
  const calm = await row('Calm').locator('.snd-wave').boundingBox();
  await page.mouse.click(calm.x + calm.width * 0.5, calm.y + calm.height / 2);
  await page.waitForTimeout(400);
  assert.ok((await page.$eval('#sndAudio', (a) => decodeURIComponent(new URL(a.src).pathname))).endsWith('/Drive.flac'));
  assert.equal(await row('Calm').evaluate((r) => r.classList.contains('playing')), false);
  await row('Drive').locator('.snd-play').click();
  await page.waitForFunction(() => document.getElementById('sndAudio').paused);
});

test('the menu of a track in the Music list cuts its best moment, plays it and drags the piece\'s file', async () => {
  // The sweep of the silence trim shows on the row while the cut runs.
  await page.evaluate(() => {
    window.sawSweep = false;
    new MutationObserver(() => { if (document.querySelector('#sfxList .snd-row .snd-cut')) window.sawSweep = true; })
      .observe(document.getElementById('sfxList'), { subtree: true, childList: true });
  });
  await row('Drive').locator('.snd-name').click({ button: 'right' });
  await page.waitForSelector('#sndRowMenu');
  const groups = await page.$$eval('#sndRowMenu .snd-menu-group', (gs) => gs.map((g) => [...g.children].map((c) => c.textContent)));
  assert.deepEqual(groups, [['Лучший момент', '15 секунд', '30 секунд', '1 минута'], ['Петля для продления', '~30 секунд', '~1 минута']]);
  await page.mouse.move(1, 1);
  await shootBoth(page, 'lists-music-menu');
  await page.click('#sndRowMenu [data-group="Лучший момент"] button:text-is("15 секунд")');
  const cut = await waitCall(main, 'music_segment');
  assert.deepEqual(cut.args, { path: join(music, 'Drive.flac'), mode: 'best', sec: 15, bpm: null, title: null });
  await toastSeen('Лучший момент ');
  assert.equal(await page.evaluate(() => window.sawSweep), true);
  await page.waitForSelector('#sfxList .snd-row .snd-cut', { state: 'detached' });

  // The track plays from the piece, which stays marked on its waveform.
  const mark = row('Drive').locator('.snd-mark.snd-mark-cut');
  await mark.waitFor({ state: 'visible' });
  const audio = await page.$eval('#sndAudio', (a) => ({ paused: a.paused, t: a.currentTime, src: decodeURIComponent(new URL(a.src).pathname) }));
  assert.equal(audio.paused, false);
  assert.ok(audio.src.endsWith('/Drive.flac'));
  const left = parseFloat(await mark.evaluate((m) => m.style.left));
  const width = parseFloat(await mark.evaluate((m) => m.style.width));
  assert.ok(Math.abs((left / 100) * 48 - audio.t) < 2, `mark at ${left}% and the player at ${audio.t} s`);
  assert.ok(Math.abs((width / 100) * 48 - 15) < 3, `a piece of ${width}%`);
  await page.mouse.move(1, 1);
  await shootBoth(page, 'lists-music-piece');

  // Dragging the piece drags the written file, by its path alone.
  const box = await mark.boundingBox();
  const n = main.calls.length;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 30, box.y + 20, { steps: 5 });
  await callAfter(n, 'confirm_drag');
  await page.mouse.up();
  const prep = main.calls.slice(n).find((c) => c.cmd === 'prepare_drag_sequence');
  assert.deepEqual(Object.keys(prep.args), ['path']);
  assert.match(prep.args.path, /Drive — лучшее 15 с\.wav$/);
  assert.ok(existsSync(prep.args.path));
  // A redraw of the list keeps the piece.
  await page.click('#sndRefresh');
  await waitCall(main, 'get_sfx_files', (a) => a.section === 'music');
  await row('Drive').locator('.snd-mark.snd-mark-cut').waitFor({ state: 'visible' });
});

test('a track\'s menu greys the lengths it cannot give, stays inside a low window, and a cut it cannot make asks for no report', async () => {
  // The 20 s track gives its 15 s fragment alone.
  await page.setViewportSize({ width: 1336, height: 420 });
  await row('Calm').locator('.snd-name').click({ button: 'right' });
  await page.waitForSelector('#sndRowMenu');
  // Once the cut's own answer for the track has come.
  await page.waitForFunction(() => !document.querySelector('#sndRowMenu .snd-menu-group[aria-busy]'));
  const entries = await page.$$eval('#sndRowMenu .snd-menu-sub', (bs) => bs.map((b) => [b.textContent, b.disabled, b.title]));
  const off = 'Трек короче — такой кусок из него не вырезать';
  assert.deepEqual(entries, [['15 секунд', false, ''], ['30 секунд', true, off], ['1 минута', true, off],
    ['~30 секунд', true, off], ['~1 минута', true, off]]);
  await page.click('#sndRowMenu button:text-is("1 минута")', { force: true });
  assert.equal(await page.isVisible('#sndRowMenu'), true, 'a greyed entry does nothing');
  // The menu fits the window: shifted up from the row, scrolling within, its entries whole.
  const fit = await page.$eval('#sndRowMenu', (m) => {
    const r = m.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, scrolls: m.scrollHeight > m.clientHeight,
      squashed: [...m.querySelectorAll('button')].filter((b) => b.scrollHeight > b.clientHeight + 1).map((b) => b.textContent) };
  });
  assert.ok(fit.top >= 0 && fit.bottom <= 420, JSON.stringify(fit));
  assert.deepEqual(fit.squashed, []);
  await shootBoth(page, 'lists-music-menu-low');
  await page.keyboard.press('Escape');
  await page.setViewportSize({ width: 1336, height: 829 });
  // Asked anyway (another window's menu), the cut says the track is too short, with no report.
  const calm = join(music, 'Calm.flac');
  await page.evaluate((path) => window.musicSegment(path, 'loop', 60), calm);
  await toastSeen('Петля: трек короче нужной петли');
  const toast = page.locator('.toast', { has: page.locator('.toast-text', { hasText: 'Петля: трек короче нужной петли' }) });
  assert.equal(await toast.locator('.toast-action').count(), 0);
});

