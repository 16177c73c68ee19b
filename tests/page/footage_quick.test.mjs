// The quick window's footage tiles against the running program, with the helper engine laid out
// and held back by its scenario until the window shows 120 tiles without pictures: scrolled to
// the end, every tile gets its poster as it comes into view; a list scrolled to its end stays
// there while the posters arrive; a hovered MPEG-4 tile shows the sprite's cell under the
// pointer, asks for a view and seeks the view once it comes. Screenshots in both languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, openWindowPage, shotsDir, waitCall, waitUntil } from './frame_harness.mjs';

const TILES = 120;
let prog;
let browser;
let main;
let gate;
let folder;
let home;

before(async () => {
  home = freshHome();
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

// A folder of the library laid out for a test, its files listed; the quick window opens on its
// footage, the scope set to that folder (the pages share local storage).
async function addFolder(name, make) {
  const dir = join(home.HOME, 'Videos', name);
  mkdirSync(dir, { recursive: true });
  const n = make(dir);
  const before = (await prog.call('footage_items')).length;
  await prog.call('footage_add_source', { path: dir });
  await waitUntil(async () => (await prog.call('footage_items')).length === before + n, `${name} listed`);
  await main.page.evaluate(([id, nm]) => {
    localStorage.setItem('tw_quick_sec', 'footage');
    localStorage.setItem('tw_quick_scope', JSON.stringify({ footage: { k: 'dir', id, name: nm } }));
  }, [dir, name]);
  return dir;
}

// The quick window with the answer to its one request: its tiles.
async function openQuick(tiles) {
  const quick = await openWindowPage(main.page.context(), prog, 'quick.html');
  const q = quick.page;
  await q.setViewportSize({ width: 460, height: 560 });
  await q.waitForFunction(() => window.twQuickReady === true);
  await q.waitForFunction((n) => document.querySelectorAll('#qList .q-tile').length === n, tiles);
  return quick;
}

async function shoot(q, stem) {
  for (const lang of ['ru', 'en']) {
    await main.page.evaluate((l) => window.changeLanguage(l), lang);
    await waitUntil(() => q.evaluate((l) => document.documentElement.lang === l, lang), 'the language');
    await q.screenshot({ path: join(shotsDir(), `${stem}-${lang}.png`) });
  }
  await main.page.evaluate(() => window.changeLanguage('ru'));
}

test('a list scrolled to its end stays there while the posters arrive', async () => {
  writeFileSync(gate, '');
  await addFolder('More', (d) => {
    for (let n = 1; n <= TILES; n++) copyFileSync(join(folder, 'take 001.mp4'), join(d, `shot ${String(n).padStart(3, '0')}.mp4`));
    return TILES;
  });
  const quick = await openQuick(TILES);
  const q = quick.page;
  assert.equal(await q.$$eval('#qList .q-tile img', (els) => els.length), 0, 'no poster made yet');
  const end = await q.evaluate(() => {
    const l = document.getElementById('qList');
    l.scrollTop = l.scrollHeight;
    window.lowest = l.scrollTop;
    l.addEventListener('scroll', () => { window.lowest = Math.min(window.lowest, l.scrollTop); });
    return l.scrollTop;
  });
  assert.ok(end > 2000, `scrolled far down (${end})`);
  const last = `shot ${TILES}`;
  const lastId = (await prog.call('footage_items')).find((x) => x.name === last).id;
  await waitCall(main, 'footage_prepare', (a) => a.front === true && a.ids.includes(lastId));
  rmSync(gate);
  // The tiles in view get their posters, one answer after another, each one a redraw.
  await q.waitForFunction(() => {
    const box = document.getElementById('qList').getBoundingClientRect();
    const seen = [...document.querySelectorAll('#qList .q-tile')].filter((t) => {
      const r = t.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    });
    return seen.length > 0 && seen.every((t) => /posters/.test(decodeURIComponent(t.querySelector('img')?.src || '')));
  });
  const at = await q.evaluate(() => ({ top: document.getElementById('qList').scrollTop, lowest: window.lowest }));
  assert.deepEqual(at, { top: end, lowest: end }, 'the list never moved');
  const shown = await q.$eval('#qList .q-tile:last-child', (t) => [t.querySelector('.q-name').textContent, !!t.querySelector('img')]);
  assert.deepEqual(shown, [last, true], 'the last tile, with its poster');
  // Another language draws the list again, where it was.
  await shoot(q, 'footage-quick-scrolled');
  assert.equal(await q.evaluate(() => document.getElementById('qList').scrollTop), end);
  // Keys move the selection, and it comes into view.
  await q.locator('#qIn').focus();
  await q.keyboard.press('ArrowDown');
  await q.waitForFunction(() => document.getElementById('qList').scrollTop < 200);
  await q.close();
});

test('a hovered MPEG-4 tile shows the sprite under the pointer, asks for a view and seeks it', async () => {
  rmSync(gate, { force: true });
  await addFolder('Hover', (d) => {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25', '-t', '4', '-c:v', 'mpeg4',
      '-pix_fmt', 'yuv420p', join(d, 'hover clip.mp4')]);
    return 1;
  });
  const quick = await openQuick(1);
  const q = quick.page;
  await q.waitForFunction(() => /posters/.test(decodeURIComponent(document.querySelector('#qList .q-tile img')?.src || '')));
  // The poster may come first, the facts and the sprite with the next job.
  let it;
  await waitUntil(async () => {
    it = (await prog.call('footage_items')).find((x) => x.name === 'hover clip');
    return it.ready && it.sprite;
  }, 'the clip prepared');
  assert.equal(it.codec, 'mpeg4');
  assert.equal(it.frames, 10, 'a sprite of ten frames');
  assert.ok(!it.view && !it.play_original, 'nothing plays yet');
  // The main page's ask for the view waits until the sprite has been seen, then goes on to the
  // program.
  let release;
  const held = new Promise((r) => { release = r; });
  main.stubs.footage_view = async (a) => { await held; return prog.call('footage_view', a); };
  // The picture as it stands now (a tile is drawn again whenever its item changes).
  const point = async (x) => {
    const box = await q.evaluate(() => {
      const r = document.querySelector('#qList .q-tile .q-pic').getBoundingClientRect();
      return { x: r.left, y: r.top, width: r.width, height: r.height };
    });
    await q.mouse.move(box.x + x * box.width, box.y + box.height / 2);
  };
  const cell = () => q.evaluate(() => document.querySelector('#qList .q-pic .q-sprite')?.dataset.cell ?? null);
  // The sprite's cell follows the pointer: min(frames - 1, floor(x × frames)), the pointer in
  // the middle of each cell (its place is whole pixels).
  for (const [x, want] of [[0.05, '0'], [0.25, '2'], [0.75, '7'], [0.95, '9'], [0.55, '5']]) {
    await point(x);
    await waitUntil(async () => (await cell()) === want, `cell ${want} at ${x}`);
  }
  // 150 ms on the tile without a video ask the main page for one, which asks the program.
  await waitCall(main, 'footage_view', (a) => a.id === it.id);
  assert.equal(await cell(), '5', 'the sprite shows while the view is made');
  release();
  // The view comes: the hover video takes the sprite's place and stands at the pointer.
  const hover = () => q.evaluate(() => {
    const v = document.querySelector('#qList .q-pic video.q-hover');
    // The pointer's fraction as the page took it: the progress bar under the picture.
    const x = parseFloat(document.querySelector('#qList .q-progress').style.width) / 100;
    return v && { shown: !v.classList.contains('q-wait') && v.readyState >= 2, t: v.currentTime, d: v.duration, x, src: decodeURIComponent(v.src),
      cell: !!document.querySelector('.q-sprite') };
  });
  for (const x of [0.5, 0.8, 0.2]) {
    await point(x);
    await waitUntil(async () => {
      const v = await hover();
      return v?.shown && v.d > 3 && Math.abs(v.x - x) < 0.02 && Math.abs(v.t - Math.min(v.d - 0.05, v.x * v.d)) <= 0.04 && !v.cell;
    }, `the hover video at ${x}`);
  }
  const v = await hover();
  assert.match(v.src, /footage_cache\/view\/[0-9a-f]+\.mp4/, 'the view the program made');
  await shoot(q, 'footage-quick-hover');
  delete main.stubs.footage_view;
  await q.close();
});
