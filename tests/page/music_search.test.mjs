// The Music tab's search by meaning against the running program, our helper engine (the local
// music index) and the vendor stand-in (its library of tracks and its music search): a typed
// text that no name holds asks the server and the local index and shows the tracks they name,
// mixed; Enter asks at once; the AI pick asks a guest to sign in and, signed in, shows its
// reasons; an answer to a text the box no longer holds is dropped; tracks found while one plays
// join the list's end; "Найти похожие по звучанию" of a server track and of a local one.
// Screenshots in both languages.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, launchBrowser, startProgram, startStandin, writeScenario } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
let vendor;
let vendorDir;
let scenario;
let prog;
let browser;
let main;
let musicDir;
const p = () => main.page;

function tone(file, filter, secs = 20) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', filter, '-t', String(secs), '-ac', '1', '-ar', '8000', '-c:a', 'pcm_s16le', file]);
}

before(async () => {
  vendorDir = mkdtempSync(join(tmpdir(), 'tw-vendor-'));
  const lib = join(vendorDir, 'library');
  spawnSync('python3', [join(repo, 'standins/vendor/library.py'), lib], { stdio: 'inherit' });
  scenario = join(vendorDir, 'scenario.json');
  writeScenario(scenario, {});
  const served = await startStandin('vendor', ['--library', lib, '--scenario', scenario], join(vendorDir, 'port'));
  vendor = served.proc;
  const home = freshHome();
  installEngine(home);
  musicDir = join(home.HOME, 'Моя музыка');
  mkdirSync(musicDir, { recursive: true });
  tone(join(musicDir, 'Дождь и пианино.wav'), 'anoisesrc=c=pink:seed=4:a=0.3,highpass=f=900');
  // Long enough to be still playing while a search runs, however slow the machine.
  tone(join(musicDir, 'Пробежка.wav'), 'aevalsrc=sin(2*PI*110*t)*lt(mod(t\\,0.5)\\,0.1)', 600);
  tone(join(musicDir, 'Ливень.wav'), 'anoisesrc=c=pink:seed=9:a=0.3,highpass=f=900');
  // Loud kicks twice a second: the index finds them energetic; the first one's name says it is epic.
  tone(join(musicDir, 'Epic Trailer Build.wav'), 'aevalsrc=0.9*sin(2*PI*70*t)*exp(-12*mod(t\\,0.5))');
  tone(join(musicDir, 'Corporate Upbeat.wav'), 'aevalsrc=0.8*sin(2*PI*150*t)*exp(-16*mod(t\\,0.5))');
  prog = await startProgram({ home, env: { TW_VENDOR_URL: served.url, TS_THREADS: '1' } });
  await prog.call('add_sfx_path', { path: musicDir, section: 'music' });
  await prog.call('sfx_ai_index', { roots: [musicDir], music: true });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog));
  await closeIntro(p());
  await p().evaluate(() => { document.getElementById('firstStepHint').hidden = true; });
  await p().click('#appSections .app-sec[data-tab="music"]');
  await p().waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 9);
  await p().waitForFunction(() => window.twAi?.state.tables.music.ready === true && window.twAi.state.available === true);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
  if (vendorDir) rmSync(vendorDir, { recursive: true, force: true });
});

// The list as it reads: each row's name (with * for an AI chip) and each heading in brackets.
const list = () => p().$$eval('#sfxList > *', (els) => els.map((e) => (e.classList.contains('snd-heading')
  ? `[${e.textContent.replace('✦', '')}]` : `${e.querySelector('.snd-name').textContent}${e.querySelector('.sfx-ai-tag') ? '*' : ''}`)));
const listIs = async (want, what) => {
  await waitUntil(async () => JSON.stringify(await list()) === JSON.stringify(want), `${what}: ${want.join(' | ')}`)
    .catch(async (e) => { throw new Error(`${e.message}; the list: ${(await list()).join(' | ')}`); });
};
const searches = (pred = () => true) => main.calls.filter((c) => c.cmd === 'music_smart_search' && pred(c.args));
const rowOf = (name) => p().locator('#sfxList .snd-row', { has: p().locator(`.snd-name:text-is("${name}")`) });

async function clearBox() {
  await p().fill('#sfxSearch', '');
  await p().waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 9);
}

async function rowMenu(name, item) {
  await rowOf(name).locator('.snd-more').click();
  await p().click(`#sndRowMenu button:text-is("${item}")`);
}

test('a text no name holds asks the server and the local index; their tracks show, mixed', async () => {
  const text = 'дождь ночью';
  await p().fill('#sfxSearch', text);
  const server = await waitCall(main, 'music_smart_search', (a) => a.q === text);
  assert.deepEqual(server.args, { mode: 'text', q: text, deep: false });
  await waitCall(main, 'music_ai_search', (a) => a.text === text && a.limit === 40);
  // Server hit 1, local hit 1, server hit 2, local hit 2: the server's track that the library
  // lacks is not shown.
  await listIs(['Капли на стекле', 'Дождь и пианино', 'Огни трассы', 'Ливень'], 'the hits in turns');
  assert.equal(searches((a) => a.q !== text).length, 0, 'one search for the whole text');
  assert.equal(await p().isVisible('#sfxAiPick'), true);
  assert.equal(await p().getAttribute('#sfxAiPick', 'title'), 'Подбор нейросетью: лучшие треки под запрос');
  assert.equal(await p().isHidden('#sfxSearchAi'), true);
  await shootBoth(p(), 'music-search-typed');
  await clearBox();
  // Without a search text the AI pick goes.
  await p().waitForSelector('#sfxAiPick', { state: 'hidden' });
  assert.equal(await p().$eval('#sfxSearch', (e) => e.classList.contains('ai-pick-on')), false);
});

test('Enter asks at once where a name holds the text; the name match leads the fused order', async () => {
  const text = 'спокойное утро';
  // A track's name holds the words: the list asks nobody by itself.
  await p().fill('#sfxSearch', text);
  await listIs(['Спокойное утро'], 'the name match');
  const before = searches((a) => a.q === text).length;
  await p().press('#sfxSearch', 'Enter');
  await waitUntil(() => searches((a) => a.q === text).length === before + 1, 'the search of Enter');
  // The name match first, then the server's other hit and the calm track the local index finds.
  await listIs(['Спокойное утро', 'Капли на стекле', 'Ливень'], 'the name match first, then the hits by meaning');
  await clearBox();
});

test('the AI pick asks a guest to sign in; signed in, it shows its reasons under its heading', async () => {
  const text = 'спокойн';
  await p().fill('#sfxSearch', text);
  await waitCall(main, 'music_smart_search', (a) => a.q === text && a.deep === false);
  await p().click('#sfxAiPick');
  await p().waitForSelector('#authOverlay', { state: 'visible' });
  assert.equal(await p().textContent('#authSub'), 'Подбор музыки нейросетью работает после входа — это бесплатно');
  await waitCall(main, 'log_usage', (a) => a.event === 'login_prompt' && a.payload === 'ai_pick');
  assert.equal(searches((a) => a.deep === true).length, 0, 'a guest searches nothing');
  await p().fill('#authEmail', 'demo@tarnwick.test');
  await p().fill('#authPass', 'demo-pass');
  await p().click('#loginBtn');
  await p().waitForSelector('#authOverlay', { state: 'hidden' });
  await waitUntil(() => p().evaluate(() => window.twIsGuest() === false), 'signed in');
  await p().click('#sfxAiPick');
  const pick = await waitCall(main, 'music_smart_search', (a) => a.deep === true);
  assert.deepEqual(pick.args, { mode: 'text', q: text, deep: true });
  // The server's pick with its reason first, then the name match under its own heading.
  await listIs(['[Подбор ИИ]', 'Капли на стекле*', '[По названию]', 'Спокойное утро'], 'the pick');
  assert.equal(await rowOf('Капли на стекле').locator('.sfx-ai-tag').getAttribute('title'), 'мягкие клавиши и шум дождя');
  assert.equal(await p().$eval('#sfxList', (e) => e.classList.contains('sfx-list-fade')), true);
  await shootBoth(p(), 'music-search-pick');
  await clearBox();
});

test('an answer for a text the box no longer holds is dropped; the pick shows busy meanwhile', async () => {
  const text = 'шум моря';
  let release;
  const gate = new Promise((r) => { release = r; });
  // The server's answers wait until the test lets them go.
  main.stubs.music_smart_search = async (a) => {
    await gate;
    return a.q === text ? [['night_drive.wav', 0.9, 'волны и синтезаторы']] : [];
  };
  try {
    await p().fill('#sfxSearch', text);
    await p().waitForFunction(() => document.getElementById('sndNone').textContent.startsWith('Ищу по смыслу…'));
    await waitCall(main, 'music_smart_search', (a) => a.q === text && a.deep === false);
    // The plain search shows the busy ring in the search field; the pick shows busy in its place.
    await p().waitForSelector('#sfxSearchAi:not([hidden])');
    await shootBoth(p(), 'music-search-busy');
    await p().click('#sfxAiPick');
    await waitCall(main, 'music_smart_search', (a) => a.q === text && a.deep === true);
    await p().waitForSelector('#sfxAiPick.busy:disabled');
    await p().waitForSelector('#sfxSearchAi.deep[hidden]', { state: 'attached' });
    await p().fill('#sfxSearch', 'спокойное утро');
    await listIs(['Спокойное утро'], 'the new text\'s list');
    release();
    await p().waitForSelector('#sfxAiPick:not(.busy):not(:disabled)');
    await listIs(['Спокойное утро'], 'the list after the late answers');
    // Back to the first text: nothing was kept for it, so it is asked again.
    const asked = searches((a) => a.q === text).length;
    await p().fill('#sfxSearch', text);
    await waitUntil(() => searches((a) => a.q === text).length > asked, 'a new search for the first text');
    await listIs(['Огни трассы'], 'its answer');
  } finally {
    delete main.stubs.music_smart_search;
    release();
  }
  await clearBox();
});

test('a failed server search leaves what the local index found, else «Ничего не найдено»', async () => {
  writeScenario(scenario, { routes: { '/api_cutfold_search.php': { body: 'ERR|busy', content_type: 'text/plain' } } });
  try {
    const text = 'ночью дождь';
    await p().fill('#sfxSearch', text);
    await waitCall(main, 'music_smart_search', (a) => a.q === text);
    await listIs(['Дождь и пианино', 'Ливень'], 'the local hits alone');
    await p().fill('#sfxSearch', 'zzyzx qwpf');
    await waitCall(main, 'music_smart_search', (a) => a.q === 'zzyzx qwpf');
    await p().waitForFunction(() => document.getElementById('sndNone').textContent === 'Ничего не найдено');
    assert.equal(await p().isHidden('#sfxSearchAi'), true);
  } finally {
    writeScenario(scenario, {});
  }
  await clearBox();
});

test('a Russian text finds the local tracks whose English tags and names say it', async () => {
  // The words of the index's own moods and genres in the user's language, in any of their forms.
  for (const [text, track] of [['эпичный трейлер', 'Epic Trailer Build'], ['энергичный трек для спорта', 'Corporate Upbeat']]) {
    await p().fill('#sfxSearch', text);
    await waitCall(main, 'music_ai_search', (a) => a.text === text);
    await waitUntil(async () => (await list()).includes(track), `«${text}» finds ${track}`)
      .catch(async (e) => { throw new Error(`${e.message}; the list: ${(await list()).join(' | ')}`); });
    assert.equal(await p().isHidden('#sndNone'), true);
    if (track === 'Corporate Upbeat') await shootBoth(p(), 'music-search-russian');
  }
  await clearBox();
});

test('tracks found while one plays join the end of the list; nothing above them moves', async () => {
  await rowOf('Пробежка').locator('.snd-play').click();
  await p().waitForSelector('#sfxList .snd-row.playing');
  const text = 'спокойн';
  const asked = searches((a) => a.q === text && !a.deep).length;
  await p().fill('#sfxSearch', text);
  await waitUntil(() => searches((a) => a.q === text && !a.deep).length > asked, 'the search');
  await listIs(['Спокойное утро', '[Похожее по смыслу]', 'Капли на стекле', 'Ливень'], 'the hits after the name match');
  await clearBox();
  await rowOf('Пробежка').locator('.snd-play').click();
  await p().waitForSelector('#sfxList .snd-row.playing', { state: 'detached' });
});

test('"Найти похожие по звучанию" of a server track asks the server; of a local one, the index', async () => {
  await p().fill('#sfxSearch', 'огни');
  await listIs(['Огни трассы'], 'the track');
  await rowMenu('Огни трассы', 'Найти похожие по звучанию');
  const call = await waitCall(main, 'music_smart_search', (a) => a.mode === 'similar');
  assert.deepEqual(call.args, { mode: 'similar', file: 'night_drive.wav' });
  await p().waitForSelector('#sndSimilarBar:not([hidden])');
  await listIs(['Огни трассы', 'Капли на стекле', 'Городской драйв'], 'the track, then what sounds like it');
  assert.equal(await p().textContent('#sndSimilarText'), 'Похожие по звучанию на «Огни трассы»');
  assert.equal(await p().getAttribute('#sndSimilarBar button', 'title'), 'Вернуть весь список');
  assert.equal(await p().inputValue('#sfxSearch'), '');
  await p().waitForSelector('#sfxAiPick', { state: 'hidden' });
  await shootBoth(p(), 'music-search-similar');
  await p().click('#sndSimilarBar button');
  await p().waitForSelector('#sndSimilarBar', { state: 'hidden' });

  // The server refuses: the notice says why.
  writeScenario(scenario, { routes: { '/api_cutfold_search.php': { body: 'ERR|busy', content_type: 'text/plain' } } });
  try {
    await rowMenu('Капли на стекле', 'Найти похожие по звучанию');
    await p().waitForFunction(() => [...document.querySelectorAll('.toast')].some((e) => e.textContent.includes('Не удалось найти похожие: busy')));
  } finally {
    writeScenario(scenario, {});
  }
  assert.equal(await p().isHidden('#sndSimilarBar'), true);

  // A track of the user's own folder: the local index answers.
  await rowMenu('Дождь и пианино', 'Найти похожие по звучанию');
  await waitCall(main, 'music_ai_similar', (a) => a.path === join(musicDir, 'Дождь и пианино.wav') && a.limit === 100);
  await p().waitForSelector('#sndSimilarBar:not([hidden])');
  assert.deepEqual((await list()).slice(0, 2), ['Дождь и пианино', 'Ливень']);
  assert.equal(await p().textContent('#sndSimilarText'), 'Похожие по звучанию на «Дождь и пианино»');
  await p().click('#sndSimilarBar button');
});
