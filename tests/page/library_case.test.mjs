// Letter case in the Sounds tab against the running program: "Boom Deep.wav" and "boom deep.wav"
// are two files here, two rows with their own lengths, favourite, collection, tag, trimmed copy
// and use count; a layout an earlier build wrote with its keys lower-cased is the row's it named.
// Screenshots in both languages.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { edgesWav, freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';

let prog;
let browser;
let main;
let page;
let lib;
let app;

const UPPER = 'Boom Deep.wav';
const LOWER = 'boom deep.wav';
const RAIN = 'Hits/Rain Heavy.wav';

before(async () => {
  const home = freshHome();
  lib = join(home.HOME, 'Звуки');
  app = join(home.XDG_DATA_HOME, 'com.quorbel.tarnwickcorvel');
  mkdirSync(join(lib, 'Hits'), { recursive: true });
  mkdirSync(app, { recursive: true });
  writeFileSync(join(lib, UPPER), edgesWav(0.5, 1.0, 0.5)); // 2 s, silent edges
  writeFileSync(join(lib, LOWER), edgesWav(0, 3.0, 0)); // 3 s, nothing to cut
  writeFileSync(join(lib, RAIN), edgesWav(0, 1.0, 0));
  writeFileSync(join(app, 'config.json'), JSON.stringify({ sfx_paths: [lib] }));
  // An earlier build's layout: every key lower-cased.
  writeFileSync(join(app, 'sfx_data_v2.json'), JSON.stringify({
    folders: [{ name: 'Избранное', color: '#ffffff', icon: '⭐' }, { name: 'Кино', color: '#4fd8ff', icon: '📁' }],
    tags: [{ name: 'Удары', color: '#ff4f4f', icon: '' }, { name: 'Дождь', color: '#4fffa3', icon: '' }],
    folder_associations: { 'hits/rain heavy.wav': ['Избранное'] },
    tag_associations: { 'hits/rain heavy.wav': ['Дождь'] },
  }));
  prog = await startProgram({ home });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog));
  page = main.page;
  await closeIntro(page);
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 3);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

const row = (key) => page.locator(`#sfxList .snd-row[data-key="${key}"]`);
const meta = () => prog.call('load_sfx_metadata', {});
const stats = () => JSON.parse(readFileSync(join(app, 'sfx_stats.json'), 'utf8')).stats;

async function menuCheck(key, name) {
  await row(key).locator('.snd-more').click();
  await page.click(`#sndRowMenu .snd-check[data-name="${name}"]`);
}

test('two names that differ only in letter case are two rows, each with its own length', async () => {
  await waitCall(main, 'sfx_durations', (a) => a.section === 'sfx');
  await waitUntil(async () => (await row(UPPER).locator('.snd-dur').textContent()) === '0:02', 'the first length');
  assert.equal(await row(LOWER).locator('.snd-dur').textContent(), '0:03');
  assert.equal(await row(UPPER).locator('.snd-name').textContent(), 'Boom Deep');
  assert.equal(await row(LOWER).locator('.snd-name').textContent(), 'boom deep');
  // The earlier build's favourite and tag are the row they named.
  assert.equal(await row(RAIN).locator('.snd-fav').textContent(), '♥');
  assert.deepEqual(await row(RAIN).locator('.snd-tag').allTextContents(), ['Дождь']);
  const m = await meta();
  assert.deepEqual(m.folder_associations, { [RAIN]: ['Избранное'] });
});

test('a favourite, a collection and a tag mark only their own row', async () => {
  await row(UPPER).locator('.snd-fav').click();
  await waitUntil(async () => (await row(UPPER).locator('.snd-fav').textContent()) === '♥', 'the heart');
  assert.equal(await row(LOWER).locator('.snd-fav').textContent(), '♡');
  await menuCheck(LOWER, 'Кино');
  await menuCheck(LOWER, 'Удары');
  await waitUntil(async () => (await row(LOWER).locator('.snd-tag').count()) === 1, 'the tag');
  assert.equal(await row(UPPER).locator('.snd-tag').count(), 0);
  await waitUntil(async () => (await meta()).folder_associations[LOWER]?.includes('Кино'), 'saved');
  const m = await meta();
  assert.deepEqual(m.folder_associations, { [RAIN]: ['Избранное'], [UPPER]: ['Избранное'], [LOWER]: ['Кино'] });
  assert.deepEqual(m.tag_associations, { [RAIN]: ['Дождь'], [LOWER]: ['Удары'] });
  await page.click('#sndSide .snd-side-row[data-scope="fav"]');
  await waitUntil(async () => (await page.locator('#sfxList .snd-row').count()) === 2, 'the favourites');
  assert.deepEqual(await page.$$eval('#sfxList .snd-row', (r) => r.map((x) => x.dataset.key).sort()), [UPPER, RAIN].sort());
  await page.click('#sndSide .snd-side-row[data-scope="all"]');
  await waitUntil(async () => (await page.locator('#sfxList .snd-row').count()) === 3, 'all rows');
});

test('a trim and a use count are one row\'s', async () => {
  await row(UPPER).locator('.snd-more').click();
  await page.click('#sndRowMenu button:text-is("Обрезать тишину")');
  await waitCall(main, 'sfx_trim_file', (a) => a.path === join(lib, UPPER));
  await page.waitForSelector(`#sfxList .snd-row[data-key="${UPPER}"] .snd-trim-mark`);
  assert.equal(await row(LOWER).locator('.snd-trim-mark').count(), 0);
  assert.equal(await row(LOWER).locator('.snd-dur').textContent(), '0:03');
  // Played: the use goes under the row's own key, and each row's figure is its own.
  await row(LOWER).locator('.snd-play').click();
  await waitUntil(() => stats()[LOWER]?.score > 0, 'the use recorded');
  await row(LOWER).locator('.snd-play').click();
  await page.mouse.move(1, 1);
  let byPath;
  await waitUntil(async () => {
    const files = await prog.call('get_sfx_files', { aiEnabled: false });
    byPath = Object.fromEntries(files.map((f) => [f.path, f]));
    const s = stats();
    return byPath[join(lib, LOWER)].score === s[LOWER].score && byPath[join(lib, UPPER)].score === (s[UPPER]?.score ?? 0);
  }, 'the list gives each file its own figure');
  assert.notEqual(byPath[join(lib, LOWER)].score, byPath[join(lib, UPPER)].score);
  assert.ok(byPath[join(lib, UPPER)].trim?.path);
  assert.equal(byPath[join(lib, LOWER)].trim, undefined);
  await page.mouse.move(1, 1);
  await shootBoth(page, 'library-letter-case');
});
