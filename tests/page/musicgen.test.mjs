// Creating music from the page against the running program and the stand-in music engine (the
// generator's developer override): the dialog from a description to three variants that play in
// the music section, a fragment cut from the list of created tracks, deleting one, the failure
// notices and the hint; screenshots in both languages.
//
// The sound library's music list is not on the page yet: the created tracks are listed in the
// generation module's own pane of the music section. The graphics-card commands of the engine
// host are answered by stubs here.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shotsDir, waitCall, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const NIGHT = 'Ночной город';

let prog;
let browser;
let main;
let home;
let scenario;
let created;

const p = () => main.page;
const toastSeen = (text, timeout = 30000) => p().waitForFunction(
  (t) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent.startsWith(t)), text, { timeout });
const trackRows = () => p().$$eval('#mgTracks .mg-track', (rs) => rs.map((r) => r.querySelector('.mg-track-name').textContent));
const setScenario = (sc) => writeFileSync(scenario, JSON.stringify(sc));

async function describeAndCreate({ text = '', moods = [], styles = [], variants = null, model = null }) {
  await p().click('#mgOpenBtn');
  await p().waitForSelector('#mgOverlay', { state: 'visible' });
  await p().waitForFunction(() => document.getElementById('mgCard').textContent !== 'Проверяю видеокарту…');
  await p().fill('#mgText', text);
  // Chips chosen before stay chosen; these start from none.
  await p().evaluate(() => document.querySelectorAll('#mgMoods .on, #mgStyles .on').forEach((c) => c.click()));
  for (const k of moods) await p().click(`#mgMoods [data-key="${k}"]`);
  for (const k of styles) await p().click(`#mgStyles [data-key="${k}"]`);
  if (variants || model != null) {
    await p().evaluate(() => { document.getElementById('mgFine').open = true; });
    if (variants) await p().click(`#mgVariants [data-n="${variants}"]`);
    if (model != null) await p().click(`#mgModels [data-q="${model}"]`);
  }
}

before(async () => {
  home = freshHome();
  const ace = join(home.HOME, 'musicgen');
  execFileSync('python3', [join(repo, 'standins/musicgen/install.py'), ace, '--tiers', 'fast,normal']);
  // The modules manager counts "Лучшая" as downloaded while the engine lacks its checkpoints: a
  // stand-in file takes their rows' place, so the engine's own "model missing" is what a request
  // for the best tier meets.
  const manifest = join(ace, 'modules_gen.txt');
  const stray = 'checkpoints/acestep-v15-xl-turbo/placeholder.txt';
  mkdirSync(join(ace, 'checkpoints', 'acestep-v15-xl-turbo'), { recursive: true });
  writeFileSync(join(ace, stray), 'placeholder\n');
  const kept = readFileSync(manifest, 'utf8').split('\n').filter((l) => l && !l.startsWith('i\tgen_best\t'));
  writeFileSync(manifest, [...kept, `i\tgen_best\tmusicgen/${stray}\tx\t12\t${'0'.repeat(64)}\t-`, ''].join('\n'));
  scenario = join(home.HOME, 'musicgen-scenario.json');
  setScenario({ step_ms: 500 });
  created = join(home.HOME, 'Documents', 'Tarnwick_Exports', 'Созданная музыка');
  prog = await startProgram({
    home,
    env: { TW_GEN_PY: '/usr/bin/python3', TW_ACE_ROOT: ace, MUSICGEN_STANDIN: scenario,
      // The modules manager judges the tiers by the stand-in's own generation manifest.
      TW_MODULES_GEN_MANIFEST: join(ace, 'modules_gen.txt') },
  });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, {
    stubs: {
      gpu_info: () => ({ gpu: 'RTX 3060', vram: 12 }),
      gpu_free: () => 8.1,
    },
  }));
  await closeIntro(p());
  await p().evaluate(() => { document.getElementById('firstStepHint').hidden = true; });
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

test('the hint introduces the feature once in the music section', async () => {
  assert.equal(await p().isVisible('#mgOpenBtn'), false); // the sound effects section shows
  await p().click('.app-sec[data-tab="music"]');
  await p().waitForSelector('#mgOpenBtn', { state: 'visible' });
  await p().waitForSelector('#mgHint', { state: 'visible' });
  assert.match(await p().textContent('#mgHint'), /Новое: создайте свой трек/);
  await waitCall(main, 'log_usage', (a) => a.event === 'musicgen_hint_show');
  await p().click('#mgHint .mg-hint-close');
  await p().waitForSelector('#mgHint', { state: 'detached' });
  await waitUntil(async () => (await prog.call('get_ui_flag', { key: 'mg_hint_v1' })) === true, 'the hint flag');
  // Shown again (its flag taken back, the page loaded anew), it goes for good once the dialog opens.
  await prog.call('set_ui_flag', { key: 'mg_hint_v1', value: false });
  await p().reload();
  await p().waitForFunction(() => window.twReady === true);
  await p().evaluate(() => { document.getElementById('firstStepHint').hidden = true; });
  await p().click('.app-sec[data-tab="music"]');
  await p().waitForSelector('#mgHint', { state: 'visible' });
  await p().click('#mgOpenBtn');
  await p().waitForSelector('#mgOverlay', { state: 'visible' });
  await p().waitForSelector('#mgHint', { state: 'detached' });
  await waitUntil(async () => (await prog.call('get_ui_flag', { key: 'mg_hint_v1' })) === true, 'the hint flag, after the dialog');
  await p().keyboard.press('Escape');
  await p().waitForSelector('#mgOverlay', { state: 'hidden' });
  // A section panel over the sound view takes the button away; the music section brings it back.
  for (const [tab, shown] of [['footage', false], ['music', true], ['fonts', false], ['music', true]]) {
    await p().click(`.app-sec[data-tab="${tab}"]`);
    await p().waitForSelector('#mgOpenBtn', { state: shown ? 'visible' : 'hidden' });
  }
});

test('from a description to three variants playing in the music section', async () => {
  // Nothing described and no chip: nothing starts.
  await describeAndCreate({});
  await p().click('#mgCreate');
  assert.equal(main.calls.some((c) => c.cmd === 'musicgen_generate'), false);
  assert.equal(await p().isVisible('#mgOverlay'), true);

  await p().fill('#mgText', `${NIGHT}.`);
  await p().click('#mgMoods [data-key="calm"]');
  await p().click('#mgStyles [data-key="lofi"]');
  await p().evaluate(() => { document.getElementById('mgFine').open = true; });
  await p().click('#mgVariants [data-n="3"]');
  // A 12 GB card: every tier fits; the card line counts the variants.
  assert.equal(await p().textContent('#mgCard'), 'Будет три варианта — оставите лучший');
  assert.equal(await p().getAttribute('#mgCard', 'title'), 'RTX 3060 · 12 ГБ, свободно 8,1 ГБ');
  assert.match(await p().textContent('#mgNote'), /^Сейчас: Обычная\. Сначала продумывает трек/);
  assert.match(await p().textContent('#mgCreate'), /^Создать ≈ /);
  assert.equal(await p().$eval('#mgModels [data-q=""]', (b) => b.classList.contains('on')), true);
  await p().screenshot({ path: join(shotsDir(), 'musicgen-dialog-ru.png') });

  await p().click('#mgCreate');
  const call = await waitCall(main, 'musicgen_generate', () => true);
  assert.deepEqual({ ...call.args, tag: 'x' }, {
    caption: `${NIGHT}., lo-fi hip hop, calm, relaxed, instrumental, no vocals, with a clear ending`,
    duration: 30, quality: 'normal', name: `${NIGHT}.`, tag: 'x', variants: 3, bpm: null, fadeOut: 2,
  });
  assert.match(call.args.tag, /^g\d+$/);
  // Placeholder rows while the service works: one a variant, with its letter and live progress.
  await p().waitForSelector('#mgOverlay', { state: 'hidden' });
  await p().waitForFunction(() => document.querySelectorAll('#mgPending .mg-pending').length === 3);
  assert.deepEqual(await p().$$eval('#mgPending .mg-pending-letter', (ls) => ls.map((l) => l.textContent)), ['A', 'B', 'C']);
  await p().waitForFunction(() => /^Сочиняю · \d+%$/.test(document.querySelector('#mgPending .mg-pending-stage')?.textContent || ''), null);
  await p().screenshot({ path: join(shotsDir(), 'musicgen-progress-ru.png') });

  // The tracks arrive as files with their sidecars and are listed, newest first and highlighted.
  // The name ends in a dot, so the native side named them "Tarnwick".
  await p().waitForFunction(() => document.querySelectorAll('#mgTracks .mg-track').length === 3, null);
  assert.deepEqual(await trackRows(), ['Tarnwick', 'Tarnwick 2', 'Tarnwick 3']);
  assert.equal(await p().$$eval('#mgPending .mg-pending', (r) => r.length), 0);
  assert.equal(await p().$$eval('#mgTracks .mg-track.fresh', (r) => r.length), 3);
  for (const f of ['Tarnwick.flac', 'Tarnwick 2.flac.json', 'Tarnwick 3.flac']) assert.ok(existsSync(join(created, f)), f);
  await waitCall(main, 'add_sfx_path', (a) => a.path === created && a.section === 'music');
  // The music list under them reads its folders again: the created tracks and their folder show there too.
  await p().waitForFunction((names) => {
    const listed = [...document.querySelectorAll('#sfxList .snd-name')].map((e) => e.textContent);
    return names.every((n) => listed.includes(n)) && document.getElementById('sndSide').textContent.includes('Созданная музыка');
  }, ['Tarnwick', 'Tarnwick 2', 'Tarnwick 3']);
  // The folder's cover letter follows the name the page shows: «С» of «Созданная музыка», "C" of
  // "Created music", beside the folder and on its tracks' rows.
  const letters = (want) => p().waitForFunction((w) => {
    const side = [...document.querySelectorAll('#sndSide .snd-side-row')].find((r) => /Созданная музыка|Created music/.test(r.textContent));
    const rows = [...document.querySelectorAll('#sfxList .snd-row')].filter((r) => r.querySelector('.snd-name').textContent.startsWith('Tarnwick'));
    return [side, ...rows].every((e) => e?.querySelector('.snd-cover-letter')?.textContent === w);
  }, want);
  await letters('С');
  await p().evaluate(() => window.changeLanguage('en'));
  await letters('C');
  await p().screenshot({ path: join(shotsDir(), 'musicgen-folder-en.png') });
  await p().evaluate(() => window.changeLanguage('ru'));
  await letters('С');
  await waitCall(main, 'log_usage', (a) => a.event === 'musicgen_done' && /^normal:\d+$/.test(a.payload));
  assert.ok(prog.events.some((e) => e.event === 'musicgen-progress' && e.payload.tag === call.args.tag));

  // Each variant plays from the program's asset route.
  for (const n of [0, 2]) {
    await p().click(`#mgTracks .mg-track:nth-child(${n + 1}) .mg-play`);
    await p().waitForFunction((i) => {
      const rows = document.querySelectorAll('#mgTracks .mg-track');
      return rows[i].classList.contains('playing') && parseFloat(rows[i].querySelector('.mg-wave-fill').style.width) > 0;
    }, n);
  }
  await p().screenshot({ path: join(shotsDir(), 'musicgen-tracks-ru.png') });
  await p().click('#mgTracks .mg-track:nth-child(3) .mg-play'); // pause
});

test('a fragment and a loop cut from the list of created tracks', async () => {
  // Escape closes the menu.
  await p().click('#mgTracks .mg-track:nth-child(2) .mg-wave', { button: 'right' });
  await p().waitForSelector('.mg-menu');
  await p().keyboard.press('Escape');
  await p().waitForSelector('.mg-menu', { state: 'detached' });
  await p().click('#mgTracks .mg-track:nth-child(2) .mg-wave', { button: 'right' });
  await p().waitForSelector('.mg-menu');
  assert.deepEqual(await p().$$eval('.mg-menu .mg-menu-head', (hs) => hs.map((h) => h.textContent)), ['Лучший момент', 'Петля для продления']);
  await p().click('.mg-menu >> text=15 секунд');
  const cut = await waitCall(main, 'music_segment');
  assert.deepEqual(cut.args, { path: join(created, 'Tarnwick 2.flac'), mode: 'best', sec: 15, bpm: null, title: null });
  await toastSeen('Лучший момент 0:');
  await p().waitForSelector('#mgTracks .mg-track:nth-child(2) .mg-sel');
  const out = await p().getAttribute('#mgTracks .mg-track:nth-child(2) .mg-sel', 'data-out');
  assert.match(out, /Музыка — фрагменты\/Tarnwick 2 — лучшее 15 с\.wav$/);
  assert.ok(existsSync(out));
  assert.equal(await p().$eval('#mgTracks .mg-track:nth-child(2)', (r) => r.classList.contains('playing')), true);
  await p().screenshot({ path: join(shotsDir(), 'musicgen-fragment-ru.png') });

  // A 30-second track holds no loop of about a minute, nor one as long as itself: the entries are
  // greyed and say why.
  await p().click('#mgTracks .mg-track:nth-child(1) .mg-wave', { button: 'right' });
  for (const length of ['~30 секунд', '~1 минута']) {
    const loop = p().locator('.mg-menu button', { hasText: length });
    assert.equal(await loop.isDisabled(), true, length);
    assert.equal(await loop.getAttribute('title'), 'Трек короче — такой кусок из него не вырезать');
  }
  assert.equal(await p().locator('.mg-menu button', { hasText: /^30 секунд$/ }).isDisabled(), false);
  await p().keyboard.press('Escape');
  await p().waitForSelector('.mg-menu', { state: 'detached' });
});

test('a created track is deleted into the trash after a question', async () => {
  await p().click('#mgTracks .mg-track:nth-child(3) .mg-wave', { button: 'right' });
  await p().click('.mg-menu >> text=Удалить трек');
  await p().waitForSelector('#twConfirmModal', { state: 'visible' });
  assert.match(await p().textContent('#twConfirmText'), /^Удалить «Tarnwick 3»\?/);
  await p().click('#twConfirmYes');
  await waitCall(main, 'musicgen_delete', (a) => a.path === join(created, 'Tarnwick 3.flac'));
  await p().waitForFunction(() => document.querySelectorAll('#mgTracks .mg-track').length === 2);
  await p().waitForFunction(() => {
    const listed = [...document.querySelectorAll('#sfxList .snd-name')].map((e) => e.textContent);
    return listed.includes('Tarnwick 2') && !listed.includes('Tarnwick 3');
  }, null);
  assert.equal(existsSync(join(created, 'Tarnwick 3.flac')), false);
  assert.equal(existsSync(join(created, 'Tarnwick 3.flac.json')), false);
  assert.ok(readdirSync(join(home.XDG_DATA_HOME, 'Trash', 'files')).includes('Tarnwick 3.flac'));
});

test('a created track is deleted from the music list\'s menu too', async () => {
  const menuOf = async (name) => {
    await p().locator('#sfxList .snd-row', { hasText: name }).first().locator('.snd-more').click();
    await p().waitForSelector('#sndRowMenu');
    return p().$$eval('#sndRowMenu .snd-menu-act', (bs) => bs.map((b) => b.textContent));
  };
  await p().keyboard.press('Escape');
  assert.ok((await menuOf('Tarnwick 2')).includes('Удалить трек'));
  await p().click('#sndRowMenu .snd-menu-act:text-is("Удалить трек")');
  await p().waitForSelector('#twConfirmModal', { state: 'visible' });
  assert.match(await p().textContent('#twConfirmText'), /^Удалить «Tarnwick 2»\?/);
  await p().click('#twConfirmYes');
  await waitCall(main, 'musicgen_delete', (a) => a.path === join(created, 'Tarnwick 2.flac'));
  await p().waitForFunction(() => {
    const listed = [...document.querySelectorAll('#sfxList .snd-name')].map((e) => e.textContent);
    return listed.includes('Tarnwick') && !listed.includes('Tarnwick 2');
  }, null);
  assert.equal(existsSync(join(created, 'Tarnwick 2.flac')), false);
  await p().waitForFunction(() => document.querySelectorAll('#mgTracks .mg-track').length === 1);
});

test('failures become notices and the queue goes on', async () => {
  // Chips alone are enough; the model the user picks is remembered.
  setScenario({ raise: 'CUDA error: out of memory' });
  await describeAndCreate({ moods: ['epic'], styles: ['orch'], variants: 1 });
  await p().click('#mgCreate');
  await toastSeen('Не хватило видеопамяти — её заняла другая программа');
  const call = main.calls.filter((c) => c.cmd === 'musicgen_generate').at(-1);
  assert.equal(call.args.name, 'Эпичное оркестр');
  assert.equal(call.args.variants, 1);
  assert.equal(await p().$$eval('#mgPending .mg-pending', (r) => r.length), 0);

  setScenario({ step_ms: 100 });
  await describeAndCreate({ text: 'тёмный фонк', model: 'best' });
  assert.deepEqual(await p().evaluate(() => JSON.parse(localStorage.getItem('tw_mg_opts'))), { n: 1, q: 'best' });
  await p().click('#mgCreate');
  await toastSeen('Модель не скачана — «Настройки → Модули»');
  await waitCall(main, 'log_usage', (a) => a.event === 'musicgen_error' && a.payload === 'model_missing:best');
});

test('the dialog in English', async () => {
  await p().evaluate(() => window.changeLanguage('en'));
  await p().click('#mgOpenBtn');
  await p().waitForSelector('#mgOverlay', { state: 'visible' });
  await p().click('#mgModels [data-q=""]');
  await p().click('#mgMoods [data-key="happy"]');
  await p().fill('#mgText', 'soft keys for a morning vlog');
  await p().waitForFunction(() => document.getElementById('mgCard').textContent === 'One variant');
  assert.equal(await p().textContent('#mgTitle'), 'Create a track');
  assert.equal(await p().textContent('#mgMoods [data-key="happy"]'), 'Happy');
  assert.match(await p().textContent('#mgCreate'), /^Create ≈ \d+ s$/);
  assert.match(await p().getAttribute('#mgText', 'placeholder'), /^Describe the music\. For example/);
  assert.match(await p().textContent('#mgNote'), /^Now: Normal\. Plans the track first/);
  await p().screenshot({ path: join(shotsDir(), 'musicgen-dialog-en.png') });
  await p().keyboard.press('Escape');
  await p().waitForSelector('#mgOverlay', { state: 'hidden' });
  assert.equal(await p().textContent('#mgOpenBtn'), 'Create a track');
  // The program's own folder of created music reads in English among the folders.
  await p().waitForFunction(() => [...document.querySelectorAll('.snd-side-row[data-scope="dir"] .snd-side-name')]
    .some((n) => n.textContent === 'Created music'));
  await p().screenshot({ path: join(shotsDir(), 'musicgen-tracks-en.png') });
  await p().evaluate(() => window.changeLanguage('ru'));
});
