// Creating music from the page against the running program and the stand-in music engine (the
// generator's developer override): the created-music folder among the music folders before its
// first track, with its card; the dialog from a description to three variants whose placeholder
// rows show their progress in the music list and become the tracks' rows, listed first and
// marked; a fragment cut from a created track; deleting one, offered only inside that folder;
// the failure notices and the hint beside the folder; screenshots in both languages.
//
// The music list of the sound library lists the created tracks: the generation module's own pane
// stays hidden. The graphics-card commands of the engine host are answered by stubs here.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, shotsDir, waitCall, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const NIGHT = 'Ночной город';

let prog;
let browser;
let main;
let home;
let scenario;
let created;
let exportsDir;

const p = () => main.page;
const toastSeen = (text, timeout = 30000) => p().waitForFunction(
  (t) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent.startsWith(t)), text, { timeout });
const trackRows = () => p().$$eval('#sfxList .snd-row', (rs) => rs.map((r) => r.querySelector('.snd-name').textContent));
const row = (name) => p().locator('#sfxList .snd-row', { has: p().locator('.snd-name', { hasText: new RegExp(`^${name}$`) }) });
// The sidebar's entry of a folder on disk.
const folderEntry = (dir) => p().locator(`#sndSide .snd-side-row[data-scope="dir"][data-id="${dir}"]`);
// The entries of a list row's menu, opened by a right click on its name.
async function rowMenu(name) {
  await row(name).locator('.snd-name').click({ button: 'right' });
  await p().waitForSelector('#sndRowMenu');
  return p().$$eval('#sndRowMenu button', (bs) => bs.map((b) => b.textContent));
}
// The generation module's own pane of created tracks does not show beside the list.
const paneHidden = () => p().$eval('#mgPane', (e) => e.hidden && !e.querySelector('.mg-track, .mg-pending'));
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
  exportsDir = join(home.HOME, 'Documents', 'Tarnwick_Exports');
  created = join(exportsDir, 'Созданная музыка');
  prog = await startProgram({
    home,
    env: { TW_GEN_PY: '/usr/bin/python3', TW_ACE_ROOT: ace, MUSICGEN_STANDIN: scenario,
      // The modules manager judges the tiers by the stand-in's own generation manifest.
      TW_MODULES_GEN_MANIFEST: join(ace, 'modules_gen.txt') },
  });
  // The user's own music: a folder of theirs, and one whose name differs from the created-music
  // folder's in letter case only (another folder on this system).
  for (const [dir, name] of [[join(home.HOME, 'Музыка'), 'Вечер'], [join(exportsDir, 'созданная музыка'), 'Эхо']]) {
    mkdirSync(dir, { recursive: true });
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=220:d=40', join(dir, `${name}.flac`)]);
    await prog.call('add_sfx_path', { path: dir, section: 'music' });
  }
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
  // It stands under the created-music folder's entry in the sidebar.
  const entry = await folderEntry(created).boundingBox();
  const tip = await p().locator('#mgHint').boundingBox();
  assert.ok(Math.abs(tip.y - (entry.y + entry.height + 8)) < 2 && Math.abs(tip.x - entry.x) < 2, JSON.stringify({ entry, tip }));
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

test('the created-music folder is among the music folders before its first track, with the card over it', async () => {
  assert.equal((await prog.call('get_sfx_paths', { section: 'music' })).includes(created), false);
  await p().locator('#sndSide .snd-side-row[data-scope="all"]').click();
  const entry = folderEntry(created);
  assert.equal(await entry.locator('.snd-side-name').textContent(), 'Созданная музыка');
  assert.equal(await entry.locator('.snd-side-n').textContent(), '0');
  // The folder whose name differs in letter case is a folder of its own.
  assert.equal(await folderEntry(join(exportsDir, 'созданная музыка')).locator('.snd-side-name').textContent(), 'созданная музыка');
  assert.equal(await paneHidden(), true);
  // The card heads the plain list of that folder only.
  assert.equal(await p().locator('#sfxList .mg-cta').count(), 0);
  await entry.click();
  await p().waitForSelector('#sfxList > .mg-cta:first-child', { state: 'visible' });
  assert.equal(await p().textContent('#sfxList .mg-cta-title'), 'Создать трек');
  assert.equal(await p().isVisible('#sndNone'), false);
  await shootBoth(p(), 'musicgen-folder-card');
  await p().fill('#sfxSearch', 'вечер');
  await p().waitForSelector('#sfxList .mg-cta', { state: 'detached' });
  await p().fill('#sfxSearch', '');
  await p().waitForSelector('#sfxList .mg-cta', { state: 'visible' });
  await p().press('#sfxList .mg-cta', 'Enter');
  await p().waitForSelector('#mgOverlay', { state: 'visible' });
  await p().keyboard.press('Escape');
  await p().waitForSelector('#mgOverlay', { state: 'hidden' });
  await p().locator('#sndSide .snd-side-row[data-scope="all"]').click();
  await p().waitForSelector('#sfxList .mg-cta', { state: 'detached' });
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
  // Placeholder rows while the service works, in the music list under the card of the created-music
  // folder it shows: one a variant, with its letter and live progress.
  await p().waitForSelector('#mgOverlay', { state: 'hidden' });
  await p().waitForFunction(() => document.querySelectorAll('#sfxList > #sndPending .mg-pending').length === 3);
  assert.deepEqual(await p().$$eval('#sfxList > *', (es) => es.slice(0, 2).map((e) => e.id || e.className)), ['mg-cta', 'sndPending']);
  assert.equal(await folderEntry(created).evaluate((e) => e.classList.contains('active')), true);
  assert.deepEqual(await p().$$eval('#sndPending .mg-pending-letter', (ls) => ls.map((l) => l.textContent)), ['A', 'B', 'C']);
  await p().waitForFunction(() => /^Сочиняю · \d+%$/.test(document.querySelector('#sndPending .mg-pending-stage')?.textContent || ''), null);
  assert.equal(await paneHidden(), true);
  await shootBoth(p(), 'musicgen-progress');

  // The placeholder rows become the tracks' rows, files with their sidecars, listed first and
  // highlighted. The name ends in a dot, so the native side named them "Tarnwick".
  await p().waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 3, null);
  assert.deepEqual(await trackRows(), ['Tarnwick', 'Tarnwick 2', 'Tarnwick 3']);
  assert.equal(await p().$$eval('#sfxList .mg-pending', (r) => r.length), 0);
  assert.equal(await p().$$eval('#sfxList .snd-row.snd-fresh', (r) => r.length), 3);
  // In all music too they come first, before the tracks that sort before them by name.
  await p().locator('#sndSide .snd-side-row[data-scope="all"]').click();
  await p().waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 5);
  assert.deepEqual(await trackRows(), ['Tarnwick', 'Tarnwick 2', 'Tarnwick 3', 'Вечер', 'Эхо']);
  assert.deepEqual(await p().$$eval('#sfxList .snd-row', (rs) => rs.map((r) => r.classList.contains('snd-fresh'))), [true, true, true, false, false]);
  assert.equal(await paneHidden(), true);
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
  for (const name of ['Tarnwick', 'Tarnwick 3']) {
    await row(name).locator('.snd-play').click();
    await p().waitForFunction((file) => {
      const a = document.getElementById('sndAudio');
      const r = [...document.querySelectorAll('#sfxList .snd-row')].find((x) => x.querySelector('.snd-name').textContent === file.replace(/\.flac$/, ''));
      return r?.classList.contains('playing') && decodeURIComponent(new URL(a.src).pathname).endsWith(`/${file}`)
        && parseFloat(r.style.getPropertyValue('--p')) > 0;
    }, `${name}.flac`);
  }
  await p().mouse.move(1, 1);
  await p().screenshot({ path: join(shotsDir(), 'musicgen-tracks-ru.png') });
  await row('Tarnwick 3').locator('.snd-play').click(); // stop
  await p().waitForFunction(() => document.getElementById('sndAudio').paused);
});

test('a fragment and a loop cut from the list of created tracks', async () => {
  // Escape closes the menu.
  await rowMenu('Tarnwick 2');
  await p().keyboard.press('Escape');
  await p().waitForSelector('#sndRowMenu', { state: 'detached' });
  await rowMenu('Tarnwick 2');
  assert.deepEqual(await p().$$eval('#sndRowMenu .snd-menu-group > .snd-menu-head', (hs) => hs.map((h) => h.textContent)), ['Лучший момент', 'Петля для продления']);
  await p().click('#sndRowMenu [data-group="Лучший момент"] button:text-is("15 секунд")');
  const cut = await waitCall(main, 'music_segment');
  assert.deepEqual(cut.args, { path: join(created, 'Tarnwick 2.flac'), mode: 'best', sec: 15, bpm: null, title: null });
  await toastSeen('Лучший момент 0:');
  await row('Tarnwick 2').locator('.snd-mark.snd-mark-cut').waitFor({ state: 'visible' });
  assert.ok(existsSync(join(exportsDir, 'Музыка — фрагменты', 'Tarnwick 2 — лучшее 15 с.wav')));
  assert.equal(await row('Tarnwick 2').evaluate((r) => r.classList.contains('playing')), true);
  await p().mouse.move(1, 1);
  await p().screenshot({ path: join(shotsDir(), 'musicgen-fragment-ru.png') });

  // A 30-second track holds no loop of about a minute, nor one as long as itself: the entries are
  // greyed and say why.
  await rowMenu('Tarnwick');
  for (const length of ['~30 секунд', '~1 минута']) {
    const loop = p().locator('#sndRowMenu button', { hasText: length });
    assert.equal(await loop.isDisabled(), true, length);
    assert.equal(await loop.getAttribute('title'), 'Трек короче — такой кусок из него не вырезать');
  }
  assert.equal(await p().locator('#sndRowMenu button', { hasText: /^30 секунд$/ }).isDisabled(), false);
  await p().keyboard.press('Escape');
  await p().waitForSelector('#sndRowMenu', { state: 'detached' });
  await row('Tarnwick 2').locator('.snd-play').click(); // stop
  await p().waitForFunction(() => document.getElementById('sndAudio').paused);
});

test('a created track is deleted into the trash after a question', async () => {
  // Offered on the files of the created-music folder only, in the danger colour.
  for (const [name, offered] of [['Вечер', false], ['Эхо', false], ['Tarnwick 3', true]]) {
    const entries = await rowMenu(name);
    assert.equal(entries.includes('Удалить трек'), offered, name);
    if (!offered) {
      await p().keyboard.press('Escape');
      await p().waitForSelector('#sndRowMenu', { state: 'detached' });
    }
  }
  assert.equal(await p().locator('#sndRowMenu button:text-is("Удалить трек")').evaluate((b) => b.classList.contains('danger')), true);
  await p().evaluate(() => {
    window.sawFade = false;
    new MutationObserver(() => { if (document.querySelector('#sfxList .snd-row.mg-out')) window.sawFade = true; })
      .observe(document.getElementById('sfxList'), { subtree: true, attributes: true, attributeFilter: ['class'] });
  });
  await p().click('#sndRowMenu button:text-is("Удалить трек")');
  await p().waitForSelector('#twConfirmModal', { state: 'visible' });
  assert.match(await p().textContent('#twConfirmText'), /^Удалить «Tarnwick 3»\?/);
  await p().click('#twConfirmYes');
  await waitCall(main, 'musicgen_delete', (a) => a.path === join(created, 'Tarnwick 3.flac'));
  // Its row fades out and goes.
  await p().waitForFunction(() => window.sawFade === true);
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
  assert.equal(await paneHidden(), true);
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
  assert.equal(await p().$$eval('#sfxList .mg-pending', (r) => r.length), 0);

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
