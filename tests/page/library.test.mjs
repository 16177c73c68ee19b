// The Sounds and Music tabs against the running program: the empty state, a folder added
// through the sources panel, the rows with their lengths, the sort menu, the search, the row
// player, collections and tags with their colours, and screenshots of both tabs in both
// languages.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, startProgram, wavBytes } from './harness.mjs';
import { closeIntro, openFrame, waitCall, waitUntil, shootBoth } from './frame_harness.mjs';

let prog;
let browser;
let main;
let page;
let sfxDir;
let musicDir;

// The native folder dialog is the desktop host's; the headless host gives the answer a scenario
// sets, as a user's pick.
async function answerDialog(paths) {
  prog.send({ shell: 'dialog', answer: paths });
  await new Promise((r) => setTimeout(r, 100));
}

before(async () => {
  prog = await startProgram();
  sfxDir = join(prog.home.HOME, 'Звуки');
  musicDir = join(prog.home.HOME, 'Music');
  mkdirSync(join(sfxDir, 'Hits'), { recursive: true });
  mkdirSync(musicDir, { recursive: true });
  // 8,000 samples a second: 2 s, 1 s and 3 s.
  writeFileSync(join(sfxDir, 'Дождь.wav'), wavBytes(16000));
  writeFileSync(join(sfxDir, 'rain_heavy.wav'), wavBytes(8000));
  writeFileSync(join(sfxDir, 'Hits', 'boom.wav'), wavBytes(24000));
  writeFileSync(join(musicDir, 'Night drive.wav'), wavBytes(40000));
  writeFileSync(join(musicDir, 'Morning.wav'), wavBytes(32000));
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog));
  page = main.page;
  await closeIntro(page);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

const names = () => page.$$eval('#sfxList .snd-row .snd-name', (els) => els.map((e) => e.textContent));
const durs = () => page.$$eval('#sfxList .snd-row .snd-dur', (els) => els.map((e) => e.textContent));

const shoot = (name) => shootBoth(page, `library-${name}`);

async function section(tab) {
  await page.click(`.app-sec[data-tab="${tab}"]`);
  await waitCall(main, 'get_sfx_files', (a) => a.section === tab && a.aiEnabled === false);
}

test('an empty library shows its empty state in both tabs', async () => {
  await page.waitForSelector('#sndEmpty', { state: 'visible' });
  assert.equal(await page.textContent('#sndEmpty .snd-empty-title'), 'Здесь пока пусто');
  assert.equal(await page.textContent('#sndCount'), '0 звуков');
  await shoot('sfx-empty');
  await section('music');
  await page.waitForFunction(() => document.getElementById('sndEmptyHint').textContent.includes('Tarnwick'));
  await shoot('music-empty');
  await section('sfx');
});

test('a folder added through the sources panel lists its sounds with their lengths', async () => {
  await page.evaluate(() => window.sfxsOpen('sources'));
  await page.waitForSelector('.snd-src-empty');
  assert.equal(await page.textContent('.snd-src-empty'), 'Своих папок нет — нажмите «Добавить папку»');
  await answerDialog([sfxDir]);
  await page.click('#sndSrcAdd');
  await waitCall(main, 'add_sfx_path', (a) => a.path === sfxDir && a.section === 'sfx');
  await page.waitForSelector('.snd-src-path');
  assert.equal(await page.textContent('.snd-src .snd-src-path'), sfxDir);
  assert.deepEqual(await prog.call('get_sfx_paths', {}), [sfxDir]);
  await page.evaluate(() => window.sfxsClose());
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 3);
  assert.equal(await page.textContent('#sndCount'), '3 звука');
  // The lengths come with the durations scan after the list is shown.
  await waitCall(main, 'sfx_durations', (a) => a.section === 'sfx');
  await page.waitForFunction(() => [...document.querySelectorAll('#sfxList .snd-dur')].every((d) => d.textContent !== '--:--'));
  const byName = Object.fromEntries((await names()).map((n, i) => [n, i]));
  const d = await durs();
  assert.equal(d[byName['Дождь']], '0:02');
  assert.equal(d[byName['rain heavy']], '0:01');
  assert.equal(d[byName.boom], '0:03');
  assert.equal(await page.textContent(`#sfxList .snd-row:nth-child(${byName.boom + 1}) .snd-sub`), 'Hits');
  // The folders of the sidebar.
  const side = await page.$$eval('#sndSide .snd-side-row[data-scope="dir"] .snd-side-name', (e) => e.map((x) => x.textContent));
  assert.deepEqual(side, ['Звуки', 'Hits']);
});

test('the sort menu orders by name, length and popularity', async () => {
  const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });
  assert.deepEqual(await names(), ['Дождь', 'rain heavy', 'boom'].sort(collator.compare));
  const choose = async (label) => {
    await page.click('#sndSortBtn');
    await page.click(`#sndSortMenu button:text-is("${label}")`);
  };
  await choose('По длительности');
  assert.deepEqual(await names(), ['rain heavy', 'Дождь', 'boom']);
  assert.equal(await page.textContent('#sndSortName'), 'По длительности');
  // Uses recorded by the program raise a sound in the popular order.
  await prog.call('log_sfx_event', { filename: 'Hits/boom.wav', eventType: 'drag' });
  await prog.call('log_sfx_event', { filename: 'rain_heavy.wav', eventType: 'hover' });
  await page.click('#sndRefresh');
  await waitUntil(async () => (await page.textContent('#sfxList .snd-row .snd-name')) !== '' && (await names()).length === 3);
  await choose('Популярные');
  await waitUntil(async () => (await names())[0] === 'boom', 'the popular order');
  assert.deepEqual((await names()).slice(0, 2), ['boom', 'rain heavy']);
  await choose('По названию');
});

test('the search narrows the list', async () => {
  await page.fill('#sfxSearch', 'RAIN');
  await waitUntil(async () => (await names()).length === 1, 'one row');
  assert.deepEqual(await names(), ['rain heavy']);
  await page.fill('#sfxSearch', 'hits');
  await waitUntil(async () => (await names()).join() === 'boom', 'a search by folder');
  await page.fill('#sfxSearch', 'нет такого');
  await page.waitForSelector('#sndNone', { state: 'visible' });
  await page.fill('#sfxSearch', '');
  await waitUntil(async () => (await names()).length === 3, 'all rows');
});

test('a row plays from its asset address and records its plays', async () => {
  const row = page.locator('#sfxList .snd-row', { hasText: 'Дождь' });
  await row.locator('.snd-name').click();
  await page.waitForFunction(() => {
    const a = document.getElementById('sndAudio');
    return a && a.src.includes('/asset/') && !a.paused && a.currentTime > 0;
  });
  const src = new URL(await page.$eval('#sndAudio', (a) => a.src));
  assert.equal(decodeURIComponent(src.pathname), `/asset/${join(sfxDir, 'Дождь.wav')}`);
  assert.equal(await row.evaluate((r) => r.classList.contains('playing')), true);
  await waitCall(main, 'log_sfx_event', (a) => a.filename === 'Дождь.wav' && a.eventType === 'play_short' && a.legacy === 'Дождь');
  await waitCall(main, 'log_sfx_event', (a) => a.filename === 'Дождь.wav' && a.eventType === 'play_long');
  await page.waitForSelector('.toast:has-text("Рейтинг повышен")');
  const stats = await prog.call('get_sfx_files', { aiEnabled: false });
  assert.ok(stats.find((f) => f.rel === 'Дождь.wav').score > 0);
  await row.locator('.snd-play').click();
  await page.waitForFunction(() => document.getElementById('sndAudio').paused);
});

test('a collection and a tag are made, coloured and given to a sound', async () => {
  await page.click('#sndSide .snd-side-head:has-text("Подборки") .snd-side-plus');
  await page.fill('#sndAskInput', 'Взрывы');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#sndSide .snd-side-row[data-scope="coll"][data-id="Взрывы"]');
  await page.hover('#sndSide .snd-side-row[data-id="Взрывы"]');
  await page.click('#sndSide .snd-side-row[data-id="Взрывы"] .snd-side-more');
  await page.click('.snd-pop button:text-is("Цвет")');
  await page.click('#sndPalette [data-color="#ff4f4f"]');

  await page.click('#sndSide .snd-side-head:has-text("Теги") .snd-side-plus');
  await page.fill('#sndAskInput', 'Громкие');
  await page.click('#sndAskOk');
  await page.hover('#sndSide .snd-side-row[data-scope="tag"][data-id="Громкие"]');
  await page.click('#sndSide .snd-side-row[data-scope="tag"][data-id="Громкие"] .snd-side-more');
  await page.click('.snd-pop button:text-is("Цвет")');
  await page.click('#sndPalette [data-color="#4fd8ff"]');

  // The sound goes into both from its row's menu.
  const row = page.locator('#sfxList .snd-row', { hasText: 'boom' });
  await row.locator('.snd-more').click();
  await page.click('#sndRowMenu .snd-check[data-kind="coll"][data-name="Взрывы"]');
  await row.locator('.snd-more').click();
  await page.click('#sndRowMenu .snd-check[data-kind="tag"][data-name="Громкие"]');
  await page.waitForSelector('#sfxList .snd-row .snd-tag:text-is("Громкие")');

  await waitUntil(async () => {
    const m = await prog.call('load_sfx_metadata', { section: 'sfx' });
    const coll = m.folders.find((f) => f.name === 'Взрывы');
    const tag = m.tags.find((f) => f.name === 'Громкие');
    return coll?.color === '#ff4f4f' && coll.icon === '📁' && tag?.color === '#4fd8ff'
      && m.folder_associations['Hits/boom.wav']?.includes('Взрывы') && m.tag_associations['Hits/boom.wav']?.includes('Громкие');
  }, 'the metadata saved');
  // The collection narrows the list.
  await page.click('#sndSide .snd-side-row[data-id="Взрывы"]');
  await waitUntil(async () => (await names()).join() === 'boom', 'the collection');
  await page.click('#sndSide .snd-side-row[data-scope="all"]');
  await waitUntil(async () => (await names()).length === 3, 'all rows');
});

test('both tabs with their sounds, in both languages', async () => {
  await shoot('sfx-full');
  await section('music');
  await answerDialog([musicDir]);
  await page.click('#sndEmpty .btn-primary');
  await waitCall(main, 'add_sfx_path', (a) => a.path === musicDir && a.section === 'music');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 2);
  await page.waitForFunction(() => [...document.querySelectorAll('#sfxList .snd-dur')].every((d) => d.textContent !== '--:--'));
  assert.equal(await page.textContent('#sndCount'), '2 трека');
  await shoot('music-full');
  assert.deepEqual(await prog.call('get_sfx_paths', { section: 'music' }), [musicDir]);
});

test('a folder inside a folder stands under its parent in the side list; the heading names what is shown', async () => {
  await section('sfx');
  mkdirSync(join(sfxDir, 'Hits', 'Soft'), { recursive: true });
  writeFileSync(join(sfxDir, 'Hits', 'Soft', 'tap.wav'), wavBytes(4000));
  await page.click('#sndRefresh');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 4);
  const sideDirs = () => page.evaluate(() => [...document.querySelectorAll('#sndSide .snd-side-row[data-scope="dir"]')].map((r) => [
    r.querySelector('.snd-side-name').textContent, parseFloat(getComputedStyle(r).paddingLeft), r.querySelector('.snd-side-n').textContent]));
  await waitUntil(async () => (await sideDirs()).map((d) => `${d[0]} ${d[2]}`).join() === 'Звуки 4,Hits 2,Soft 1', 'the nested folder in the side list');
  const dirs = await sideDirs();
  assert.ok(dirs[0][1] < dirs[1][1] && dirs[1][1] < dirs[2][1], `each level further in: ${dirs.map((d) => d[1])}`);
  const title = () => page.textContent('#sfxViewTitle');
  const pick = async (sel, want, rows) => {
    await page.click(sel);
    await waitUntil(async () => (await title()) === want && (await names()).join() === rows, `${want}: ${rows}`);
  };
  await pick(`#sndSide .snd-side-row[data-scope="dir"][data-id="${join(sfxDir, 'Hits', 'Soft')}"]`, 'Soft', 'tap');
  await pick('#sndSide .snd-side-row[data-scope="coll"][data-id="Взрывы"]', 'Взрывы', 'boom');
  await pick('#sndSide .snd-side-row[data-scope="tag"][data-id="Громкие"]', 'Громкие', 'boom');
  await shoot('sfx-tag-heading');
  await pick('#sndSide .snd-side-row[data-scope="fav"]', 'Избранное', '');
  await page.click('#sndSide .snd-side-row[data-scope="all"]');
  await waitUntil(async () => (await title()) === 'Звуки' && (await names()).length === 4, 'the whole list');
  await page.evaluate(() => window.changeLanguage('en'));
  await waitUntil(async () => (await title()) === 'Sounds', 'the heading in English');
  await page.evaluate(() => window.changeLanguage('ru'));
  await section('music');
});

test('a source folder is removed after its question', async () => {
  await page.evaluate(() => window.sfxsOpen('sources'));
  await page.click('.snd-src button:text-is("Убрать")');
  await page.waitForSelector('#twConfirmModal', { state: 'visible' });
  assert.equal(await page.textContent('#twConfirmText'), 'Убрать папку «Music» из источников?\nФайлы на диске останутся, папка просто пропадёт из списка');
  await page.click('#twConfirmYes');
  await page.waitForSelector('.toast:has-text("Папка убрана")');
  await page.waitForSelector('.snd-src-empty');
  assert.deepEqual(await prog.call('get_sfx_paths', { section: 'music' }), []);
  await page.evaluate(() => window.sfxsClose());
  await page.waitForSelector('#sndEmpty', { state: 'visible' });
  await section('sfx');
});
