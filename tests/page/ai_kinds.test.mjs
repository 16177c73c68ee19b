// The Sounds tab's detected kinds and the AI modules' messages, against the running program and
// our helper engine: the row of kinds filters the list; hiding a kind, taking a kind off a sound,
// a tag made from a kind and resetting the corrections each reach the section's metadata file and
// survive a reload; the waiting line of an empty search follows every modules state as it comes,
// the ready notice shows once, and the modules panel tells how the analysis goes. Screenshots in
// both languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';

let prog;
let browser;
let context;
let main;
let page;
let home;
let sfxDir;
let moreDir;
let musicDir;

// What the page is told of the modules and of AI search; the tests change them as they go.
const mods = { state: null, available: false };
const pass = (engine, sound, running = true) => ({
  running, mods: [{ id: 'engine', status: engine[0], size: 100, done: engine[1] }, { id: 'sound', status: sound[0], size: 100, done: sound[1] }],
});

function gen(filter, file) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', filter, '-ac', '1', '-ar', '22050', '-c:a', 'pcm_s16le', file]);
}

// The sound section's metadata file as it stands; before its first save there is none.
function metaFile(file = 'sfx_data_v2.json') {
  try {
    return JSON.parse(readFileSync(join(home.XDG_DATA_HOME, 'com.quorbel.tarnwickcorvel', file), 'utf8'));
  } catch (e) {
    if (e.code === 'ENOENT') return {};
    throw e;
  }
}

async function openPage() {
  ({ context, main } = await openFrame(browser, prog, {
    viewport: { width: 1280, height: 800 },
    stubs: {
      modules_state: () => mods.state,
      modules_install: () => false,
      sfx_ai_available: () => mods.available,
    },
  }));
  page = main.page;
}

before(async () => {
  home = freshHome();
  installEngine(home);
  sfxDir = join(home.HOME, 'Звуки');
  moreDir = join(home.HOME, 'Ещё');
  mkdirSync(sfxDir, { recursive: true });
  mkdirSync(moreDir, { recursive: true });
  for (const n of [1, 2, 3]) gen(`sine=f=${1500 + n * 200}:d=0.15`, join(sfxDir, `click_0${n}.wav`));
  gen('aevalsrc=sin(2*PI*(200+600*t)*t):d=1.2', join(sfxDir, 'whoosh_01.wav'));
  gen('aevalsrc=sin(2*PI*(300+500*t)*t):d=1.0', join(sfxDir, 'whoosh_02.wav'));
  gen('anoisesrc=c=brown:seed=3:d=0.8:a=0.6,lowpass=f=180', join(sfxDir, 'hit_deep.wav'));
  for (let i = 1; i <= 6; i++) gen(`sine=f=${300 + i * 50}:d=0.5`, join(moreDir, `tone_${i}.wav`));
  musicDir = join(home.HOME, 'Музыка');
  mkdirSync(musicDir, { recursive: true });
  for (const [name, f] of [['calm_piano', 220], ['calm_strings', 260], ['epic_drums', 90]]) gen(`sine=f=${f}:d=4`, join(musicDir, `${name}.wav`));
  writeFileSync(join(home.TMPDIR, 'engine.sc'), '');
  prog = await startProgram({ home, env: { CFHELPER_SCENARIO: `@${join(home.TMPDIR, 'engine.sc')}`, TS_THREADS: '1' } });
  await prog.call('add_sfx_path', { path: sfxDir, section: 'sfx' });
  await prog.call('sfx_ai_index', { roots: [sfxDir] });
  await prog.call('add_sfx_path', { path: musicDir, section: 'music' });
  await prog.call('sfx_ai_index', { roots: [musicDir], music: true });
  // The other folder's files take a while each, so its run can be watched.
  writeFileSync(join(home.TMPDIR, 'engine.sc'), 'file_ms=800');
  browser = await launchBrowser(prog);
  mods.state = pass(['load', 30], ['wait', 0]);
  await openPage();
  await closeIntro(page);
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 6);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

const emit = (payload) => prog.send({ shell: 'emit', event: 'modules-progress', payload, window: 'main' });
const hint = () => page.textContent('#sndNone .snd-none-hint');
// The notices shown since the test began, read from a record the page keeps (a notice goes away by
// itself after a while).
const toasts = (text) => page.evaluate((x) => window.__toasts.filter((t) => t === x).length, text);
const READY = 'Модули на месте — поиск по смыслу включён. Corvel разбирает ваши папки в фоне';
const line = () => page.textContent('#modAiText');

test('the waiting line follows each modules state; the ready notice shows once; the modules panel says how the analysis goes', async () => {
  await page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 1) n.querySelectorAll?.('.toast-text').forEach((t) => window.__toasts.push(t.textContent));
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page.fill('#sfxSearch', 'кукареку');
  await page.waitForFunction(() => document.querySelector('#sndNone .snd-none-hint')?.textContent.includes('докачивает модули (15%)'));
  assert.equal(await page.textContent('#sndNone > div'), 'По названиям ничего не нашлось');
  // Each state as it arrives.
  emit(pass(['load', 100], ['load', 0]));
  await waitUntil(async () => (await hint()).includes('докачивает модули (50%)'), 'the line at 50%');
  emit(pass(['ok', 100], ['load', 60]));
  await waitUntil(async () => (await hint()).includes('докачивает модули (80%)'), 'the line at 80%');
  emit(pass(['ok', 100], ['err', 60], false));
  await waitUntil(async () => (await hint()) === 'Поиск по смыслу не включился: модули не скачались. Настройки → Модули — «Повторить»', 'the failure');
  // A state without a pass asks whether AI search is there now.
  const asked = main.calls.filter((c) => c.cmd === 'sfx_ai_available').length;
  emit(pass(['ok', 100], ['wait', 60], false));
  await waitUntil(() => main.calls.filter((c) => c.cmd === 'sfx_ai_available').length > asked, 'the availability asked again');
  assert.equal(await toasts(READY), 0);
  // The modules panel while AI search is not there.
  await page.evaluate(() => window.sfxsOpen('modules'));
  await page.waitForSelector('#modAiLine', { state: 'visible' });
  assert.equal(await page.textContent('#modAiTitle'), 'Разбор ваших звуков');
  assert.equal(await line(), 'Начнётся сам, когда встанут «Движок» и «Понимание звуков»');
  assert.equal(await page.isHidden('#modAiBtn'), true);
  await shootBoth(page, 'ai-modules-waiting');
  // Every module in place: the notice once, the tables load, the panel counts what is analysed.
  mods.available = true;
  mods.state = pass(['ok', 100], ['ok', 100], false);
  emit(mods.state);
  await waitUntil(async () => (await toasts(READY)) === 1, 'the ready notice');
  await waitCall(main, 'sfx_ai_load', (a) => a.roots?.[0] === sfxDir);
  await waitUntil(async () => (await line()) === 'Готово: 6 звуков и 3 трека — поиск по смыслу работает. Новые файлы в папках разберутся сами', 'the done line');
  emit(mods.state);
  await page.waitForFunction(() => window.twAi.state.available === true);
  assert.equal(await toasts(READY), 1, 'the notice shows once');
  await shootBoth(page, 'ai-modules-done');
  // Paused while idle, and the button lifts the pause.
  await page.evaluate(() => window.twAi.setPaused(true));
  await waitUntil(async () => (await line()) === 'На паузе — новые файлы разберутся, когда снимете паузу', 'the paused line');
  assert.equal(await page.textContent('#modAiBtn'), 'Продолжить');
  await page.click('#modAiBtn');
  await waitCall(main, 'sfx_ai_pause', (a) => a.paused === false);
  await waitUntil(async () => (await line()).startsWith('Готово:'), 'the pause lifted');
  // A run: the folder, its progress and the pause button.
  await prog.call('add_sfx_path', { path: moreDir, section: 'sfx' });
  page.evaluate((d) => window.twAi.startRun(d, 'sfx', false), moreDir);
  await waitUntil(async () => /^«Ещё» — (готовлюсь|\d из 6)$/.test(await line()), 'the running line');
  await waitUntil(async () => /^«Ещё» — [1-5] из 6$/.test(await line()), 'the run\'s progress');
  assert.equal(await page.textContent('#modAiBtn'), 'Пауза');
  assert.equal(await page.isVisible('#modAiBar'), true);
  await shootBoth(page, 'ai-modules-running');
  await page.waitForFunction(() => !window.twAi.state.run.running, null, { timeout: 60000 });
  await waitUntil(async () => (await line()).startsWith('Готово: 12 звуков и 3 трека'), 'the counts after the run');
  await page.evaluate(() => window.sfxsClose());
  await page.fill('#sfxSearch', '');
});

// ---- the kinds ----

const chips = () => page.$$eval('#sndKinds .snd-kind', (els) => els.map((e) => `${e.dataset.kind}:${e.querySelector('.snd-kind-n').textContent}`));
const shownNames = () => page.$$eval('#sfxList .snd-row .snd-name', (els) => els.map((e) => e.textContent));
const badges = () => page.$$eval('#sfxList .snd-row', (rows) => rows.filter((r) => r.querySelector('.ai-kind')).map((r) => r.querySelector('.snd-name').textContent));

async function chipMenu(kind, item) {
  await page.click(`#sndKinds .snd-kind[data-kind="${kind}"] .snd-kind-more`);
  await page.click(`.snd-pop button:text-is("${item}")`);
}

async function reload() {
  await context.close();
  await openPage();
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 12);
  await page.waitForFunction(() => window.twAi?.state.tables.sfx.ready === true);
}

test('the row of kinds filters the list; each correction reaches the metadata file and survives a reload', async () => {
  // The list takes the folder added in the run above.
  await page.evaluate(() => window.twSfxReload());
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 12);
  await page.waitForSelector('#sndKinds .snd-kind[data-kind="click"]');
  assert.deepEqual(await chips(), ['click:3', 'whoosh:2', 'hit:1']);
  // The English label in both languages, on the chips and on the rows; either label finds the kind.
  const labels = async () => [await page.textContent('#sndKinds .snd-kind[data-kind="whoosh"] .snd-kind-pick span'),
    await page.textContent('#sfxList .snd-row[data-key="click_01.wav"] .ai-kind')];
  assert.deepEqual(await labels(), ['Whoosh', 'Click']);
  await page.evaluate(() => window.changeLanguage('en'));
  await page.waitForFunction(() => document.getElementById('sfxSearch').placeholder === 'What sound do you need?');
  assert.deepEqual(await labels(), ['Whoosh', 'Click']);
  await page.evaluate(() => window.changeLanguage('ru'));
  await page.waitForFunction(() => document.getElementById('sfxSearch').placeholder === 'Какой звук нужен?');
  for (const [text, first] of [['клик', ['click 01', 'click 02', 'click 03']], ['удар', ['hit deep']], ['вуш', ['whoosh 01', 'whoosh 02']]]) {
    await page.fill('#sfxSearch', text);
    await waitUntil(async () => JSON.stringify((await shownNames()).slice(0, first.length).sort()) === JSON.stringify(first), `«${text}» finds ${first.join(', ')}`);
  }
  await page.fill('#sfxSearch', '');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 12);
  // One file analysed again says what it is, by the same label.
  await page.click('#sfxList .snd-row[data-key="whoosh_01.wav"] .snd-more');
  await page.click('#sndRowMenu button:text-is("Проанализировать заново")');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === 'ИИ: Whoosh'));
  // A chip lets only its kind through; a second press lets everything through again.
  await page.click('#sndKinds .snd-kind[data-kind="click"] .snd-kind-pick');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 3);
  assert.deepEqual(await shownNames(), ['click 01', 'click 02', 'click 03']);
  await shootBoth(page, 'ai-kinds-filter');
  // A sound that is not of its kind: off the filtered list at once, in the file as "none".
  await page.click('#sfxList .snd-row[data-key="click_02.wav"] .snd-more');
  await page.click('#sndRowMenu button:text-is("Это не «Click»")');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 2);
  await waitUntil(() => metaFile().kind_overrides?.['click_02.wav'] === 'none', 'the override saved');
  assert.deepEqual(await chips(), ['click:2', 'whoosh:2', 'hit:1']);
  await page.click('#sndKinds .snd-kind[data-kind="click"] .snd-kind-pick');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 12);
  // A hidden kind leaves the row and the items.
  await chipMenu('whoosh', 'Скрыть этот вид');
  await waitUntil(async () => !(await chips()).some((c) => c.startsWith('whoosh')), 'the chip gone');
  assert.ok(!(await badges()).includes('whoosh 01'));
  await waitUntil(() => JSON.stringify(metaFile().kind_hidden) === '["whoosh"]', 'the hidden kind saved');
  // A tag made from a kind: grey, without an icon, on every sound of the kind.
  await chipMenu('hit', 'Сделать тегом «Hit»');
  await waitUntil(() => metaFile().tags?.some((tg) => tg.name === 'Hit'), 'the tag saved');
  const meta = metaFile();
  assert.deepEqual(meta.tags.find((tg) => tg.name === 'Hit'), { name: 'Hit', color: '#9a9a9a', icon: '' });
  assert.deepEqual(meta.tag_associations['hit_deep.wav'], ['Hit']);
  await page.waitForSelector('#sfxList .snd-row[data-key="hit_deep.wav"] .snd-tag');
  await shootBoth(page, 'ai-kinds-corrected');

  // After a reload the list follows the file.
  await reload();
  await page.waitForSelector('#sndKinds .snd-kind[data-kind="click"]');
  assert.deepEqual(await chips(), ['click:2', 'hit:1']);
  const rowsWithKind = await badges();
  assert.ok(!rowsWithKind.includes('click 02') && rowsWithKind.includes('click 01') && !rowsWithKind.includes('whoosh 02'), rowsWithKind.join());
  await page.click('#sndSide .snd-side-row[data-scope="tag"][data-id="Hit"]');
  await page.waitForFunction(() => [...document.querySelectorAll('#sfxList .snd-row .snd-name')].map((e) => e.textContent).join() === 'hit deep');

  // Resetting the corrections brings the kinds back, in the page and in the file.
  await page.click('#sndSide .snd-side-row[data-scope="all"]');
  await page.click('#sndKindsReset');
  await page.click('#twConfirmYes');
  await waitUntil(async () => JSON.stringify(await chips()) === JSON.stringify(['click:3', 'whoosh:2', 'hit:1']), 'the kinds back');
  await waitUntil(() => { const m = metaFile(); return m.kind_hidden?.length === 0 && Object.keys(m.kind_overrides || { x: 1 }).length === 0; }, 'the corrections cleared');
  assert.equal(await page.isHidden('#sndKindsReset'), true);
  await reload();
  await page.waitForSelector('#sndKinds .snd-kind[data-kind="whoosh"]');
  assert.deepEqual(await chips(), ['click:3', 'whoosh:2', 'hit:1']);
});

test('the music list\'s row of moods: a tag made from a mood goes to every track of it', async () => {
  await page.click('.app-sec[data-tab="music"]');
  if (await page.isVisible('#introModal')) await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 3);
  await waitUntil(async () => (await chips()).join() === 'calm:2,epic:1', 'the moods');
  await page.click('#sndKinds .snd-kind[data-kind="calm"] .snd-kind-pick');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 2);
  await page.click('#sndKinds .snd-kind[data-kind="calm"] .snd-kind-more');
  assert.deepEqual(await page.$$eval('.snd-pop button', (bs) => bs.map((b) => b.textContent)), ['Сделать тегом «Calm»'], 'a mood is not hidden');
  await page.click('.snd-pop button:text-is("Сделать тегом «Calm»")');
  await waitUntil(() => metaFile('music_data.json').tags?.some((tg) => tg.name === 'Calm'), 'the mood tag saved');
  const meta = metaFile('music_data.json');
  assert.deepEqual(meta.tags.find((tg) => tg.name === 'Calm'), { name: 'Calm', color: '#9a9a9a', icon: '' });
  assert.deepEqual(Object.keys(meta.tag_associations).sort(), ['calm_piano.wav', 'calm_strings.wav']);
  await shootBoth(page, 'ai-moods-tag');
  await page.click('.app-sec[data-tab="sfx"]');
});
