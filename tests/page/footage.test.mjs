// The Footage section against the running program over clips made by ffmpeg: a source added in
// the settings scans with its progress and shows in the list of sources, the items show in the
// section, a folder left out in the source's picker leaves the list, and the search for footage
// proposes the pack. Screenshots in both languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shotsDir, waitUntil } from './frame_harness.mjs';

let prog;
let browser;
let main;
let lib;
const p = () => main.page;

function fixture(home) {
  const tmp = join(home, 'tmp');
  const clip = join(tmp, 'clip.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=64x36:rate=5', '-t', '0.4',
    '-pix_fmt', 'yuv420p', clip]);
  const put = (...parts) => {
    const path = join(home, ...parts);
    mkdirSync(join(path, '..'), { recursive: true });
    copyFileSync(clip, path);
  };
  lib = join(home, 'Videos', 'Library');
  put('Videos', 'Library', 'intro.mp4');
  for (const n of [1, 2, 3, 4, 5]) put('Videos', 'Library', 'Smoke', `smoke_${n}.mp4`);
  for (const n of [1, 2]) put('Videos', 'Library', 'Private', `p${n}.mp4`);
  for (let n = 1; n <= 8; n++) put('Downloads', 'Light Leaks Pack', `leak_${n}.mp4`);
  // A folder whose name is also a word of the page's dictionary, of videos and one picture.
  for (let n = 1; n <= 8; n++) put('Documents', 'Фоны', `bg_${n}.mp4`);
  put('Documents', 'Фоны', 'bg.png');
}

before(async () => {
  const home = freshHome();
  fixture(home.HOME);
  prog = await startProgram({ home });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1200, height: 760 } }));
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

async function shoot(name) {
  for (const lang of ['ru', 'en']) {
    await p().evaluate((l) => window.changeLanguage(l), lang);
    await p().waitForTimeout(150);
    await p().screenshot({ path: join(shotsDir(), `footage-${name}-${lang}.png`) });
  }
  await p().evaluate(() => window.changeLanguage('ru'));
}

const countOf = (path) => p().evaluate((x) => {
  const row = [...document.querySelectorAll('#footageSourceList .fs-src')].find((r) => r.dataset.path === x);
  return row ? row.querySelector('.fs-src-count').textContent : null;
}, path);

test('a source added in the settings scans with its progress and shows in the list', async () => {
  await p().click('#settingsBtn');
  await p().click('.tws-nav-btn[data-sec="footage"]');
  await p().waitForSelector('#footageAddBtn', { state: 'visible' });
  assert.equal(await p().textContent('#footageSourceList'), 'Папок пока нет');
  // Every text the source's count shows, as the scan goes.
  await p().evaluate(() => {
    window.seenCounts = [];
    new MutationObserver(() => {
      for (const c of document.querySelectorAll('#footageSourceList .fs-src-count')) window.seenCounts.push(c.textContent);
    }).observe(document.getElementById('footageSourceList'), { childList: true, subtree: true, characterData: true });
  });
  // The folder chooser's answer, as the user would pick it.
  prog.send({ shell: 'dialog', answer: lib });
  await p().click('#footageAddBtn');
  await waitUntil(async () => (await countOf(lib)) === 'Файлов: 8', 'the scanned count');
  const seen = await p().evaluate(() => window.seenCounts);
  assert.ok(seen.some((t) => t.startsWith('Ищу видео и картинки…')), `the scan showed its progress: ${seen}`);
  assert.equal(await p().textContent('#footageSourceList .fs-src-name'), 'Library');
  await p().waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === 'Папка «Library» подключена — ищу видео и картинки'));
  await shoot('settings-sources');
});

test('the source\'s picker leaves a folder out', async () => {
  await p().click('#footageSourceList .fs-pick');
  await p().waitForSelector('.fs-picker .fs-folder');
  const folders = await p().$$eval('.fs-picker .fs-folder', (ls) => ls.map((l) => l.textContent.trim()));
  assert.deepEqual(folders, ['Private (2)', 'Smoke (5)']);
  assert.equal(await p().isDisabled('.fs-picker .btn-primary'), true, 'nothing changed yet');
  await p().click('.fs-picker input[data-rel="Private"]');
  await shoot('settings-picker');
  await p().click('.fs-picker .btn-primary');
  await waitUntil(async () => (await countOf(lib)) === 'Файлов: 6', 'the count without the folder');
  assert.deepEqual(await prog.call('footage_get_exclude', { path: lib }), [join(lib, 'Private')]);
  await p().keyboard.press('Escape');
});

test('the section lists the items plainly', async () => {
  await p().click('.app-sec[data-tab="footage"]');
  await p().waitForSelector('#footageView .fv-item');
  const names = await p().$$eval('#footageView .fv-item .fv-name', (els) => els.map((e) => e.textContent));
  assert.deepEqual(names, ['intro', 'smoke_1', 'smoke_2', 'smoke_3', 'smoke_4', 'smoke_5']);
  assert.equal(await p().textContent('#footageView .fv-total'), 'Всего: 6');
  await p().evaluate(() => window.changeLanguage('en'));
  assert.equal(await p().textContent('#footageView .fv-group-head'), 'Library — Files: 6');
  await p().evaluate(() => window.changeLanguage('ru'));
  await shoot('section');
});

test('a new card shows while changes of its item keep coming', async () => {
  // A preparation's burst: the item, then its changes sooner than the view's 120 ms one after
  // another, until its card is drawn.
  const intro = (await prog.call('footage_items')).find((it) => it.name === 'intro');
  const fresh = { ...intro, id: 'fresh0001', name: 'fresh', path: join(lib, 'fresh.mp4') };
  let drawn = false;
  const burst = (async () => {
    for (let n = 0; !drawn; n++) {
      prog.send({ shell: 'emit', event: 'footage-items', payload: { items: [{ ...fresh, size: fresh.size + n }] }, window: 'main' });
      await new Promise((r) => setTimeout(r, 40));
    }
  })();
  try {
    await p().waitForSelector('#footageView .fv-card[data-id="fresh0001"]');
  } finally {
    drawn = true;
    await burst;
  }
  prog.send({ shell: 'emit', event: 'footage-removed', payload: { ids: ['fresh0001'] }, window: 'main' });
  await p().waitForSelector('#footageView .fv-card[data-id="fresh0001"]', { state: 'detached' });
});

test('the search for footage proposes the pack', async () => {
  // Its intro names the places as the sound finder does; Escape closes it.
  await p().click('#footageView .fv-tools button:nth-child(2)');
  assert.deepEqual(await p().$$eval('#footageFindModal .ff-line', (ls) => ls.map((l) => l.textContent)),
    ['Загрузки, Видео, Рабочий стол, Документы', 'Подключённые диски и флешки']);
  await p().keyboard.press('Escape');
  await p().waitForSelector('#footageFindModal', { state: 'detached' });
  await p().click('#footageView .fv-tools button:nth-child(2)');
  await p().click('#footageFindStart');
  await p().waitForSelector('#footageFindConnect');
  const rows = await p().$$eval('#footageFindModal .ff-row', (rs) => rs.map((r) => ({
    name: r.querySelector('.ff-name').textContent,
    ticked: r.querySelector('input').checked,
    label: r.querySelector('.ff-label').textContent,
  })));
  const pack = rows.find((r) => r.name === 'Light Leaks Pack');
  assert.deepEqual(pack, { name: 'Light Leaks Pack', ticked: true, label: '✦ Блики' });
  const known = rows.find((r) => r.name === 'Library');
  assert.deepEqual(known, { name: 'Library', ticked: false, label: 'Уже в Footage' });
  // In English the folder keeps its own name; its label and counts are the page's texts.
  await p().evaluate(() => window.changeLanguage('en'));
  const bg = await p().$eval('#footageFindModal .ff-row[data-path$="Фоны"]', (r) => [
    r.querySelector('.ff-name').textContent, r.querySelector('.ff-label').textContent, r.querySelector('.ff-counts').textContent]);
  assert.deepEqual(bg, ['Фоны', '▤ Backgrounds', 'Videos: 8 · Pictures: 1']);
  await p().evaluate(() => window.changeLanguage('ru'));
  await shoot('find');
  await p().click('#footageFindConnect');
  await p().waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === 'Подключено: 2'));
  await waitUntil(async () => (await prog.call('footage_state')).sources.length === 3, 'the pack and the folder as sources');
});
