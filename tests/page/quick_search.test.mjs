// The quick window's search against the running program and the vendor stand-in, side by side
// with the library list of the main page over one library: the user's own sounds and tracks in
// sub-folders, the server's sounds and tracks (two of them downloaded), searched by names,
// folders, a server item's description, English name, genres and moods. The list and the quick
// window find the same items; a server track not on disk, which the quick window does not list,
// is counted in its note. The server's search by meaning is down here, so both show what the
// text search finds. Screenshots in both languages.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram, startStandin, wavBytes, writeScenario } from './harness.mjs';
import { closeIntro, openFrame, openWindowPage, shotsDir, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
let vendor;
let vendorDir;
let prog;
let browser;
let main;
let quick;
const p = () => main.page;
const q = () => quick.page;

function sounds(dir, files) {
  for (const f of files) {
    mkdirSync(join(dir, f, '..'), { recursive: true });
    writeFileSync(join(dir, f), wavBytes(8000));
  }
}

before(async () => {
  vendorDir = mkdtempSync(join(tmpdir(), 'tw-vendor-'));
  const lib = join(vendorDir, 'library');
  spawnSync('python3', [join(repo, 'standins/vendor/library.py'), lib], { stdio: 'inherit' });
  const scenario = join(vendorDir, 'scenario.json');
  writeScenario(scenario, { routes: { '/api_cutfold_search.php': { status: 503, body: 'busy' } } });
  const served = await startStandin('vendor', ['--library', lib, '--scenario', scenario], join(vendorDir, 'port'));
  vendor = served.proc;
  const home = freshHome();
  prog = await startProgram({ home, env: { TW_VENDOR_URL: served.url } });
  const sfxDir = join(home.HOME, 'Мои звуки');
  sounds(sfxDir, ['Удары/Гром.wav', 'Природа/Ветер в поле.wav', 'click mine.wav']);
  const musicDir = join(home.HOME, 'Моя музыка');
  sounds(musicDir, ['Дождь и пианино.wav', 'Пробежка.wav']);
  await prog.call('add_sfx_path', { path: sfxDir, section: 'sfx' });
  await prog.call('add_sfx_path', { path: musicDir, section: 'music' });
  // The server's sounds are the account's; two of its tracks are on disk.
  await prog.call('login_user', { email: 'demo@tarnwick.test', pass: 'demo-pass' });
  for (const file of ['drive_city.wav', 'night_drive.wav']) await prog.call('cloud_lib_download', { file, kind: 'music' });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog));
  await closeIntro(p());
  await p().evaluate(() => { document.getElementById('firstStepHint').hidden = true; });
  quick = await openWindowPage(p().context(), prog, 'quick.html');
  await q().setViewportSize({ width: 460, height: 420 });
  await q().waitForFunction(() => window.twQuickReady === true);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
  if (vendorDir) rmSync(vendorDir, { recursive: true, force: true });
});

const sorted = (names) => [...names].sort();
const listNames = async () => sorted(await p().$$eval('#sfxList .snd-row .snd-name', (els) => els.map((e) => e.textContent)));
const quickNames = async () => sorted(await q().$$eval('#qList .q-row .q-name', (els) => els.map((e) => e.textContent)));
const quickNote = () => q().evaluate(() => (document.getElementById('qEmpty').hidden ? '' : document.getElementById('qEmptyText').textContent));

async function shows(read, want, what) {
  await waitUntil(async () => JSON.stringify(await read()) === JSON.stringify(want), what)
    .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await read())}`); });
}

let shown = null; // the section open in both windows: {rows, note} while nothing is searched

// Both searches emptied: the whole list, and the quick window's note of no search (nothing was
// used yet), so that what shows next answers the next query.
async function unsearched() {
  await p().fill('#sfxSearch', '');
  await q().fill('#qIn', '');
  await p().waitForFunction((n) => document.querySelectorAll('#sfxList .snd-row').length === n, shown.rows);
  await shows(quickNote, shown.note, 'the quick window without a search');
}

async function openSection(sec, rows, note) {
  shown = { rows, note };
  await p().click(`#appSections .app-sec[data-tab="${sec}"]`);
  await q().click(`#qSec [data-sec="${sec}"]`);
  await unsearched();
}

// Both searches of one query: the list's rows, and the quick window's rows or its note.
async function searchBoth(text, list, listed, note = '') {
  await unsearched();
  await p().fill('#sfxSearch', text);
  await shows(listNames, sorted(list), `the list for «${text}»`);
  await q().fill('#qIn', text);
  await shows(async () => [await quickNames(), await quickNote()], [sorted(listed), note], `the quick window for «${text}»`);
}

const NOTHING = 'Ничего не нашлось';

test('the quick window finds the sounds the library list finds', async () => {
  await openSection('sfx', 7, 'Здесь появятся звуки, которые вы уже брали');
  // query, what both find (the server's sounds are listed whether on disk or not)
  const table = [
    ['гром', ['Гром']],
    ['удар', ['Гром', 'Глубокий удар']], // a local folder; a server sound's name, folder, description
    ['природа', ['Ветер в поле', 'Тихий дождь']], // a local folder; a server sound's folder
    ['короткий', ['Свист ветра']], // a server sound's description
    ['whoosh', ['Свист ветра']], // a server sound's English name
    ['тихий дождь', ['Тихий дождь']],
    ['CLICK', ['click mine']], // letter case
    ['Щелчок кнопки', ['Щелчок']], // a server sound's description «щелчок кнопки»
    ['zzz', []],
  ];
  for (const [text, found] of table) await searchBoth(text, found, found, found.length ? '' : NOTHING);
});

test('the quick window finds the tracks the library list finds, by genre, mood and description', async () => {
  await openSection('music', 6, 'Здесь появятся треки, которые вы уже брали');
  // query, what the list finds, what the quick window lists (the server's tracks on disk), its note
  const table = [
    ['synthwave', ['Городской драйв', 'Огни трассы'], ['Городской драйв', 'Огни трассы']],
    ['dark', ['Городской драйв', 'Огни трассы'], ['Городской драйв', 'Огни трассы']],
    ['тёплые', ['Огни трассы'], ['Огни трассы']],
    ['электроника', ['Городской драйв', 'Огни трассы'], ['Городской драйв', 'Огни трассы']],
    ['calm', ['Спокойное утро', 'Капли на стекле', 'Огни трассы'], ['Огни трассы']],
    ['пианино', ['Дождь и пианино'], ['Дождь и пианино']],
    // Only a track not on disk: the quick window names the count.
    ['lofi', ['Капли на стекле'], [], 'В Библиотеке Tarnwick есть 1 трек — откройте Corvel, чтобы послушать и взять'],
    // Nothing: once the search by meaning has found nothing either, the quick window says so.
    ['zzz', [], [], NOTHING],
  ];
  for (const [text, list, listed, note = ''] of table) await searchBoth(text, list, listed, note);
  await q().fill('#qIn', 'synthwave');
  await shows(quickNames, sorted(['Городской драйв', 'Огни трассы']), 'the quick window for the screenshots');
  for (const lang of ['ru', 'en']) {
    await p().evaluate((l) => window.changeLanguage(l), lang);
    await waitUntil(() => q().evaluate((l) => document.documentElement.lang === l, lang), 'the language');
    await q().screenshot({ path: join(shotsDir(), `quick-search-synthwave-${lang}.png`) });
  }
  await p().evaluate(() => window.changeLanguage('ru'));
});
