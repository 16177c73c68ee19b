// The Emoji section against the running program, the vendor stand-in's packs and the helper
// engine stand-in: the side list and grid, pack titles as text, adding and removing packs by
// link, the search with the layout swap, render jobs with hover prefetch, the drag into the
// editor; screenshots in both languages.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { openFrame, waitCall, waitUntil, shootBoth } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
let vendor;
let vendorDir;
let prog;
let browser;
let home;

before(async () => {
  vendorDir = mkdtempSync(join(tmpdir(), 'tw-vendor-emoji-'));
  const portFile = join(vendorDir, 'port');
  writeFileSync(join(vendorDir, 'scenario.json'), '{}');
  vendor = spawn('python3', [join(repo, 'standins/vendor/server.py'), '--port-file', portFile, '--emoji',
    join(vendorDir, 'emoji'), '--scenario', join(vendorDir, 'scenario.json')], { stdio: 'ignore' });
  await waitUntil(() => existsSync(portFile), 'the vendor stand-in');
  home = freshHome();
  const cfhelper = join(resolve(process.env.TW_BINARY ?? join(repo, 'build/tarnwick-corvel'), '..'), 'standins/cfhelper/cfhelper');
  spawnSync('bash', [join(repo, 'standins/cfhelper/install.sh'), join(home.XDG_DATA_HOME, 'Tarnwick/Corvel'), cfhelper]);
  prog = await startProgram({ home, env: { TW_VENDOR_URL: `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}` } });
  // The intro is the frame's: done once for the whole run, so every context opens straight in.
  await prog.call('set_ui_flag', { key: 'intro_v2_seen', value: true });
  browser = await launchBrowser(prog);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
});

async function openEmoji(opts = {}) {
  const { context, main } = await openFrame(browser, prog, opts);
  const { page } = main;
  await page.click('.app-sec[data-tab="emoji"]');
  await page.waitForSelector('#emojiSide .emj-place[data-place="p:CorvelFire"]', { timeout: 120000 });
  return { context, main, page };
}

const tile = (page, key) => page.locator(`.emj-tile[data-key="${key}"]`);

test('packs in the side list, their items in the grid, and the screenshots', async () => {
  const { context, main, page } = await openEmoji();
  try {
    const heads = await page.locator('#emojiSide .emj-side-head').allTextContents();
    assert.deepEqual(heads, ['Популярное', 'Паки', 'Мои паки']);
    await page.waitForSelector('.emj-tile[data-key="CorvelMono:mono04no"]');
    // Every loaded pack under its heading; items of other kinds are not tiles.
    const packsShown = await page.locator('.emj-grid-head span:first-child').allTextContents();
    assert.deepEqual(packsShown, ['Огонь и сердца', 'Стикеры Corvel', 'Моно']);
    assert.equal(await tile(page, 'CorvelStickers:gifone01').count(), 0);
    // Animated tiles get their Lottie canvas, stickers their picture or video.
    await page.waitForSelector('.emj-tile[data-key="CorvelFire:fire01aa"] canvas');
    await page.waitForSelector('.emj-tile[data-key="CorvelStickers:pictr01a"] img.emj-live');
    await page.waitForSelector('.emj-tile[data-key="CorvelStickers:vidred01"] video.emj-live');
    await waitCall(main, 'emoji_state');
    // One pack: its reload button and the note of items Corvel does not take.
    await page.click('#emojiSide .emj-place[data-place="p:CorvelStickers"]');
    await page.waitForSelector('.emj-more');
    assert.match(await page.locator('.emj-more').textContent(), /Ещё 1 в этом паке/);
    await page.click('.emj-tile[data-key="CorvelStickers:vidred01"]');
    await page.waitForSelector('#emojiInfo .emj-status.ok');
    await page.click('#emojiSide .emj-place[data-place="all"]');
    await page.click('.emj-tile[data-key="CorvelFire:heart02b"]');
    await page.waitForSelector('#emojiInfo .emj-status.ok');
    assert.equal(await page.locator('#emojiInfo .emj-info-name').textContent(), 'Алое сердце');
    // Each tile carries its name, shown when the pointer rests on it.
    assert.equal(await tile(page, 'CorvelFire:heart02b').getAttribute('title'), 'Алое сердце');
    await shootBoth(page, 'emoji-tab');
    await page.evaluate(() => window.changeLanguage('en'));
    await waitUntil(async () => (await page.locator('#emojiInfo .emj-info-name').textContent()) === 'Red heart', 'the English name');
    await waitUntil(async () => (await tile(page, 'CorvelFire:heart02b').getAttribute('title')) === 'Red heart', 'the tile\'s English name');
    await page.evaluate(() => window.changeLanguage('ru'));
  } finally {
    await context.close();
  }
});

test('a catalogue title stays text, never markup', async () => {
  const evil = '<img src=x onerror="window.__owned=1">Злой пак';
  const { context, page } = await openEmoji({
    stubs: { emoji_catalog: () => ({ packs: [{ name: 'CorvelFire', title: evil, group: '<b>Г</b>', n: 8, cover: 'fire01aa', ck: 'tgs' }] }) },
  });
  try {
    const entry = page.locator('#emojiSide .emj-place[data-place="p:CorvelFire"] .emj-place-title');
    assert.equal(await entry.textContent(), evil);
    assert.equal(await page.locator('#emojiSide img[src="x"]').count(), 0);
    assert.equal(await page.locator('#emojiSide .emj-side-head').first().textContent(), '<b>Г</b>');
    assert.equal(await page.evaluate(() => window.__owned), undefined);
  } finally {
    await context.close();
  }
});

test('adding a pack by its link, once, and removing it with undo', async () => {
  const { context, main, page } = await openEmoji();
  try {
    await page.fill('#emojiLink', 'https://t.me/addemoji/a');
    await page.click('#emojiAdd');
    assert.match(await page.locator('#emojiHint').textContent(), /Это не похоже на ссылку на пак/);
    await page.fill('#emojiLink', 'https://t.me/addstickers/OnlyGifs');
    await page.click('#emojiAdd');
    await waitUntil(async () => /нет эмодзи, которые Corvel может взять/.test(await page.locator('#emojiHint').textContent()), 'empty');
    assert.equal(await page.locator('#emojiSide .emj-place[data-place="p:OnlyGifs"]').count(), 0);
    await page.fill('#emojiLink', 'https://t.me/addemoji/MyPack');
    await page.press('#emojiLink', 'Enter');
    await page.waitForSelector('#emojiSide .emj-place[data-place="p:MyPack"]');
    await waitCall(main, 'emoji_pack', (a) => a.name === 'MyPack' && a.fresh === true);
    await page.waitForSelector('.emj-tile[data-key="MyPack:myfire01"]');
    assert.equal(await page.locator('.emj-title').first().textContent().then((t) => t.startsWith('Мой пак')), true);
    const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('emoji_my')));
    assert.equal(saved[0].name, 'MyPack');
    // The same pack again: opened, not loaded again.
    const before = main.calls.filter((c) => c.cmd === 'emoji_pack' && c.args.fresh === true).length;
    await page.fill('#emojiLink', '@MyPack');
    await page.click('#emojiAdd');
    await page.waitForSelector('.toast-text:text("Этот пак уже есть — открыл его")');
    assert.equal(main.calls.filter((c) => c.cmd === 'emoji_pack' && c.args.fresh === true).length, before);
    // Removed, then put back first among the user's packs.
    await page.hover('#emojiSide .emj-place[data-place="p:MyPack"]');
    await page.click('#emojiSide .emj-place[data-place="p:MyPack"] .emj-rm');
    await page.waitForSelector('#emojiSide .emj-place[data-place="p:MyPack"]', { state: 'detached' });
    await page.click('.toast-action:text("Вернуть")');
    await page.waitForSelector('#emojiSide .emj-place[data-place="p:MyPack"]');
  } finally {
    await context.close();
  }
});

test('search by word and by the other keyboard layout', async () => {
  const { context, main, page } = await openEmoji();
  try {
    await page.waitForSelector('.emj-tile[data-key="CorvelMono:mono04no"]');
    await page.fill('#emojiSearch', 'огонь');
    await page.waitForSelector('.emj-title:has-text("Найдено")');
    let keys = await page.locator('.emj-tile').evaluateAll((els) => els.map((e) => e.dataset.key));
    assert.equal(keys[0], 'CorvelFire:fire01aa');
    await page.fill('#emojiSearch', 'jujym');
    await waitUntil(async () => (await page.locator('.emj-q').textContent()).includes('огонь'), 'the swapped query');
    keys = await page.locator('.emj-tile').evaluateAll((els) => els.map((e) => e.dataset.key));
    assert.equal(keys[0], 'CorvelFire:fire01aa');
    await page.fill('#emojiSearch', 'zzzqqq');
    await page.waitForSelector('.emj-empty:has-text("эмодзи нет")');
    await waitCall(main, 'log_usage', (a) => a.event === 'emoji_search' && a.payload === 'zzzqqq');
    await page.keyboard.press('Escape');
  } finally {
    await context.close();
  }
});

test('hover renders wait behind others; a click renders at once; a drag hands the file over', async () => {
  const slow = [];
  const { context, main, page } = await openEmoji({
    stubs: {
      // Renders the test holds open, so the queue can be seen.
      emoji_render: (a) => new Promise((res) => slow.push(() => res({ path: `/tmp/${a.id}.mov`, size: 512, cached: false }))),
      prepare_drag_sequence: () => null,
      confirm_drag: () => null,
      cancel_drag: () => null,
    },
  });
  try {
    await page.waitForSelector('.emj-tile[data-key="CorvelFire:full08hh"]');
    const renders = () => main.calls.filter((c) => c.cmd === 'emoji_render').map((c) => c.args.id);
    for (const id of ['fire01aa', 'heart02b', 'laugh03c', 'thumb04d']) {
      await page.hover(`.emj-tile[data-key="CorvelFire:${id}"]`);
      await page.waitForTimeout(800);
    }
    assert.deepEqual(renders(), ['fire01aa'], 'one hover render runs, later hovers only wait');
    await page.click('.emj-tile[data-key="CorvelFire:party05e"]');
    await waitCall(main, 'emoji_render', (a) => a.id === 'party05e');
    assert.deepEqual(renders(), ['fire01aa', 'party05e']);
    // The drag: press, the render finishes, the pointer moves away: the file goes to the editor.
    const box = await tile(page, 'CorvelFire:cool06ff').boundingBox();
    slow.splice(0).forEach((f) => f());
    await page.mouse.move(box.x + 40, box.y + 40);
    await page.mouse.down();
    await waitUntil(() => renders().includes('cool06ff') || slow.length > 0, 'the drag render');
    await waitUntil(() => { slow.splice(0).forEach((f) => f()); return renders().includes('cool06ff'); }, 'the drag render');
    await waitCall(main, 'prepare_drag_sequence', (a) => a.path === '/tmp/cool06ff.mov' && a.cropStart === null);
    await page.mouse.move(box.x + 140, box.y + 60, { steps: 4 });
    await waitCall(main, 'confirm_drag');
    await page.mouse.up();
    await waitCall(main, 'log_usage', (a) => a.event === 'emoji_drag' && a.payload === 'CorvelFire:512');
    const recent = JSON.parse(await page.evaluate(() => localStorage.getItem('emoji_recent')));
    assert.equal(recent[0].id, 'cool06ff');
  } finally {
    slow.splice(0).forEach((f) => f());
    await context.close();
  }
});
