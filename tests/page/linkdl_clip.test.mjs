// The clip editor of the link tab against the running program, the tools stand-in's watch page
// (a one-minute H.264 film with two 5 × 5 storyboard sheets made by ffmpeg) and the helper
// engine stand-in's mux engine: the "Отрезок" toggle opens the strip of storyboard frames and the
// player, which plays through the preview route of the page's own server; the keys, the time
// fields, the handles, the wheel's zoom and the volume; a range that is no cut is sent as null,
// and a cut chosen in the editor lands in the list with its range and length. Screenshots in
// both languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall } from './frame_harness.mjs';
import { layDownloader, makeRelease, startTools } from './linkdl_harness.mjs';

let prog;
let browser;
let main;
let server;
let base;
const p = () => main.page;
const text = (sel) => p().textContent(sel);
const dbg = () => p().evaluate(() => window.twLinkDl.dbg.clip);
const range = () => p().evaluate(() => { const s = window.twLinkDl.dbg.card.sel; return [s.from, s.to]; });
const close = (a, b, eps = 0.011) => Math.abs(a - b) <= eps;

before(async () => {
  const home = freshHome();
  const tmp = home.TMPDIR;
  const rel = join(tmp, 'release');
  makeRelease(`make_release.watch(${JSON.stringify(join(rel, 'media', 'watch'))})`);
  ({ proc: server, url: base } = await startTools(tmp, rel));
  // The downloader in place, with the stand-in's extractor behind Debian's yt-dlp.
  layDownloader(home, join(home.HOME, 'Видео'));
  prog = await startProgram({ home, env: { TW_TOOLS_URL: base } });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1280, height: 900 }, storage: { linkdl_intro: '1' } }));
  await closeIntro(p());
  await p().click('.app-sec[data-tab="linkdl"]');
  await p().waitForSelector('#linkdlInput');
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  server?.kill();
});

async function typeField(which, value) {
  await p().fill(`.ld-clip-${which}`, value);
  await p().press(`.ld-clip-${which}`, 'Enter');
}
// Keys go to the page with the focus out of the fields.
async function key(k) {
  await p().evaluate(() => document.activeElement?.blur());
  await p().keyboard.press(k);
}

test('the toggle opens the strip of storyboard frames and a player that plays through the preview route', async () => {
  await p().fill('#linkdlInput', `${base}/media/watch/film.html`);
  await p().press('#linkdlInput', 'Enter');
  await p().waitForSelector('#linkdlProbeCard[data-phase="shown"]');
  assert.equal(await text('.ld-title'), 'Испытательная таблица');
  // The storyboard is asked for at once, the preview only when the editor opens.
  await waitCall(main, 'linkdl_storyboard', () => true);
  assert.equal(await text('#linkdlCutSum'), 'Весь ролик');
  assert.equal(await p().$('#linkdlClip'), null);
  await p().click('#linkdlCutToggle');
  await waitCall(main, 'linkdl_preview', () => true);
  await p().waitForFunction(() => window.twLinkDl.dbg.clip.loaded, null);
  const clip = await dbg();
  assert.equal(clip.sb.n, 30);
  assert.equal(clip.sb.sheets.length, 2);
  assert.match(clip.pv.url, /^http:\/\/127\.0\.0\.1:\d+\/p\/[0-9a-f]{32}\/[0-9a-f]{16}$/);
  assert.equal(new URL(clip.pv.url).origin, new URL(p().url()).origin, 'the preview comes from the page\'s own server');
  assert.deepEqual([clip.pv.w, clip.pv.h, clip.pv.audio], [640, 360, true]);
  // The strip's frames show the sheets, each frame one cell.
  const frames = await p().$$eval('.ld-clip-frame', (fs) => fs.map((f) => f.style.backgroundImage));
  assert.ok(frames.length >= 3);
  assert.ok(frames.every((b) => /url\(/.test(b)), 'every frame shows a sheet');
  // The ruler's labels start at 0 and stand at least 80 px apart.
  const ticks = await p().$$eval('.ld-clip-tick', (ts) => ts.map((t) => [t.textContent, t.getBoundingClientRect().left]));
  assert.equal(ticks[0][0], '0:00');
  assert.ok(ticks.length >= 3 && ticks.slice(1, -1).every(([, x], i) => x - ticks[i][1] >= 79), JSON.stringify(ticks));
  assert.equal(await p().getAttribute('.ld-clip-strip', 'title'), 'Тяните — перемотка, щелчок — играть отсюда. Колесо — масштаб');
  // Space plays from the range's start; K pauses.
  await key('Space');
  await p().waitForFunction(() => !window.twLinkDl.dbg.clip.paused && window.twLinkDl.dbg.clip.time > 0.5, null);
  await key('KeyK');
  await p().waitForFunction(() => window.twLinkDl.dbg.clip.paused);
  assert.match(await text('.ld-clip-pos'), /^0:0\d \/ 1:00$/);
  await shootBoth(p(), 'linkdl-clip');
});

test('typed times: a start past the end, an end with a comma, an unreadable text', async () => {
  await typeField('from', '1:30');
  let [from, to] = await range();
  assert.deepEqual([from, to], [59.5, 60]);
  assert.equal(await p().inputValue('.ld-clip-from'), '0:59,5');
  assert.equal(await text('#linkdlCutSum'), 'Отрезок 0:00,5');
  await typeField('to', '1,5');
  [from, to] = await range();
  assert.deepEqual([from, to], [0, 1.5]);
  await p().waitForFunction(() => Math.abs(window.twLinkDl.dbg.clip.time - 1.5) < 0.05 && window.twLinkDl.dbg.clip.paused);
  await typeField('to', 'полторы');
  assert.equal(await p().getAttribute('.ld-clip-to', 'class').then((c) => c.includes('bad')), true);
  assert.equal(await p().inputValue('.ld-clip-to'), '0:01,5');
  await p().waitForFunction(() => !document.querySelector('.ld-clip-to').classList.contains('bad'), null);
  await typeField('from', '10');
  await typeField('to', '10.3');
  assert.deepEqual(await range(), [0, 10.3]);
});

test('a segment played and paused keeps its end for J and the arrows; Space plays past it', async () => {
  await typeField('from', '2');
  await typeField('to', '4');
  await p().click('.ld-clip-seg');
  await p().waitForFunction(() => window.twLinkDl.dbg.clip.segEnd === 4 && !window.twLinkDl.dbg.clip.paused && window.twLinkDl.dbg.clip.time > 2.2,
    null);
  await key('KeyK');
  await key('KeyJ');
  await key('ArrowRight');
  let c = await dbg();
  assert.equal(c.segEnd, 4);
  assert.equal(c.paused, true);
  // The segment stops at its end when left to play.
  await p().click('.ld-clip-seg');
  await p().waitForFunction(() => window.twLinkDl.dbg.clip.paused && window.twLinkDl.dbg.clip.segEnd === null && Math.abs(window.twLinkDl.dbg.clip.time - 4) < 0.05,
    null);
  await key('Space');
  await p().waitForFunction(() => window.twLinkDl.dbg.clip.time > 4.3, null);
  c = await dbg();
  assert.equal(c.segEnd, null);
  await key('KeyK');
});

test('the end handle dragged before the start stops 0.5 s after it; the wheel zooms the strip', async () => {
  await typeField('from', '20');
  await typeField('to', '40');
  const strip = await p().$('.ld-clip-strip');
  const box = await strip.boundingBox();
  const he = await (await p().$('.ld-clip-handle.e')).boundingBox();
  await p().mouse.move(he.x + he.width / 2, box.y + box.height / 2);
  await p().mouse.down();
  await p().mouse.move(box.x + box.width * 0.1, box.y + box.height / 2, { steps: 5 });
  await p().mouse.up();
  assert.deepEqual(await range(), [20, 20.5]);
  // The handle let go has the focus: the arrows move it by 0.1 s with a player, 10 s with Shift.
  assert.equal(await p().evaluate(() => document.activeElement?.dataset.h), 'e');
  await p().keyboard.press('ArrowRight');
  assert.deepEqual(await range(), [20, 20.6]);
  await p().keyboard.press('Shift+ArrowRight');
  assert.deepEqual(await range(), [20, 30.6]);
  // Zooming in around the pointer narrows the view and shows the zoom bar.
  await p().mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await p().mouse.wheel(0, -600);
  await p().waitForFunction(() => window.twLinkDl.dbg.clip.view !== null);
  const { view } = await dbg();
  const span = 60 * Math.exp(0.0018 * -600);
  assert.ok(close(view.end - view.start, span, 0.01), JSON.stringify(view));
  assert.ok(close((view.start + view.end) / 2, 30, 0.5), JSON.stringify(view));
  assert.equal(await p().isVisible('.ld-clip-zoom'), true);
  // A horizontal wheel pans.
  await p().mouse.wheel(box.width / 4, 0);
  await p().waitForFunction((s) => window.twLinkDl.dbg.clip.view.start > s + 1, view.start);
  await shootBoth(p(), 'linkdl-clip-zoom');
  // Zooming out ends at the whole video.
  const now = await (await p().$(".ld-clip-strip")).boundingBox();
  await p().mouse.move(now.x + now.width / 2, now.y + now.height / 2);
  for (let i = 0; i < 8; i++) await p().mouse.wheel(0, 400);
  await p().waitForFunction(() => window.twLinkDl.dbg.clip.view === null, null).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify([now, box, await dbg()])}`);
  });
  assert.equal(await p().isVisible('.ld-clip-zoom'), false);
});

test('the volume keys, the mute key and the slider are kept in the page storage', async () => {
  await key('ArrowDown');
  await key('ArrowDown');
  assert.equal(await p().evaluate(() => localStorage.getItem('linkdl_vol')), '0.7');
  assert.equal(await p().evaluate(() => window.twLinkDl.vid.volume), 0.7);
  await key('KeyM');
  assert.equal(await p().evaluate(() => [localStorage.getItem('linkdl_muted'), window.twLinkDl.vid.muted]).then(JSON.stringify), '["true",true]');
  assert.equal(await p().inputValue('.ld-clip-vol'), '0');
  await key('KeyM');
  assert.equal(await p().evaluate(() => window.twLinkDl.vid.muted), false);
  assert.equal(await p().inputValue('.ld-clip-vol'), '0.7');
});

test('a range a hair inside the whole video is no cut: from and to go as null', async () => {
  await typeField('from', '0,03');
  await typeField('to', '59,97');
  assert.deepEqual(await range(), [0.03, 59.97]);
  assert.equal(await text('#linkdlCutSum'), 'Весь ролик');
  assert.equal(await p().isVisible('.ld-clip-reset'), false);
  const args = await p().evaluate(async () => {
    const { startOptions } = await import('./js/linkdl_card.js');
    return startOptions().opts;
  });
  assert.equal(args.from, null);
  assert.equal(args.to, null);
});

test('a cut chosen in the editor is downloaded and lands in the list with its range and length', async () => {
  await typeField('from', '0:10');
  await typeField('to', '0:30');
  assert.equal(await text('#linkdlCutSum'), 'Отрезок 0:20');
  assert.equal(await p().isVisible('.ld-clip-reset'), true);
  // «Сбросить» keeps beside the time fields, inside the card and the window, in both languages.
  for (const l of ['ru', 'en']) {
    await p().evaluate((x) => window.changeLanguage(x), l);
    const at = await p().evaluate(() => {
      const box = (sel) => document.querySelector(sel).getBoundingClientRect();
      const clip = document.getElementById('linkdlClip');
      const [reset, to, card] = [box('.ld-clip-reset'), box('.ld-clip-to'), (clip.closest('.ld-card') ?? clip).getBoundingClientRect()];
      return { row: Math.abs((reset.top + reset.bottom) / 2 - (to.top + to.bottom) / 2) < 4,
        inside: reset.right <= Math.min(card.right, innerWidth) && reset.bottom <= innerHeight };
    });
    assert.deepEqual(at, { row: true, inside: true }, l);
  }
  await p().evaluate(() => window.changeLanguage('ru'));
  await p().click('#linkdlStart');
  await waitCall(main, 'linkdl_start', (a) => a.opts.from === 10 && a.opts.to === 30);
  await p().waitForSelector('.ld-row.ld-st-done', { timeout: 300000 });
  const it = await p().evaluate(() => window.twLinkDl.dbg.items[0]);
  assert.deepEqual([it.from, it.to, it.title], [10, 30, 'Испытательная таблица']);
  assert.equal(await text('.ld-row .ld-name'), 'Испытательная таблица');
  assert.equal(await text('.ld-row .ld-cut'), '✂ 0:10–0:30');
  assert.equal(await text('.ld-row .ld-pic-len'), '0:20');
  const len = Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', it.path]).toString());
  assert.ok(Math.abs(len - 20) < 1.5, `the file runs ${len} s`);
  assert.equal(await p().$('#linkdlClip'), null, 'the card is reset');
  assert.equal(await p().evaluate(() => window.twLinkDl.vid?.getAttribute('src') ?? null), null, 'the player lets go of its source');
  await shootBoth(p(), 'linkdl-clip-list');
});

test('"Скачать снова" of the cut opens the link again with the editor on and the cut\'s range', async () => {
  await p().click('.ld-row', { button: 'right' });
  await p().click('#linkdlMenu .ld-menu-item:has-text("Скачать снова")');
  await p().waitForSelector('#linkdlProbeCard[data-phase="shown"]');
  await p().waitForSelector('#linkdlClip');
  assert.deepEqual(await range(), [10, 30]);
  assert.equal(await p().getAttribute('#linkdlCutToggle', 'aria-pressed'), 'true');
  assert.equal(await text('#linkdlCutSum'), 'Отрезок 0:20');
  // The preview is asked for again for the new probe, and plays from the cut's start.
  await p().waitForFunction(() => window.twLinkDl.dbg.clip.loaded && Math.abs(window.twLinkDl.dbg.clip.time - 10) < 0.05, null);
  // Off pauses the player and lets go of its source.
  await p().click('#linkdlCutToggle');
  assert.equal(await p().$('#linkdlClip'), null);
  assert.equal(await text('#linkdlCutSum'), 'Весь ролик');
  assert.equal(await p().evaluate(() => window.twLinkDl.vid.getAttribute('src')), null);
});
