// AI sound search in the Sounds tab against the running program, our helper engine and the
// vendor's stand-in: typing finds rows by meaning after the search's delay (the server's
// expansion included), "Найти похожие по звучанию" lists the near copy first, a folder's run from
// its badge with the progress pill, naming sounds whose names say nothing, the AI switch and the
// index cache row; screenshots in both languages.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, programPath, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';
import { KIND_LABELS } from '../../ui/js/ai_core.js';

const repo = resolve(new URL('../..', import.meta.url).pathname);
let prog;
let vendor;
let browser;
let main;
let page;
let sfxDir;
let moreDir;

function gen(filter, file) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', filter, '-ac', '1', '-ar', '22050', '-c:a', 'pcm_s16le', file]);
}

async function startVendor(home) {
  const portFile = join(home.TMPDIR, 'vendor.port');
  vendor = spawn('python3', [join(repo, 'standins/vendor/server.py'), '--port-file', portFile], { stdio: 'ignore' });
  await waitUntil(() => existsSync(portFile), 'the vendor stand-in');
  return `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`;
}

before(async () => {
  const home = freshHome();
  const root = join(home.XDG_DATA_HOME, 'Tarnwick', 'Corvel');
  execFileSync('bash', [join(repo, 'standins/cfhelper/install.sh'), root, join(dirname(programPath()), 'standins/cfhelper/cfhelper')], { stdio: 'ignore' });
  sfxDir = join(home.HOME, 'Звуки');
  moreDir = join(home.HOME, 'Ещё');
  mkdirSync(sfxDir, { recursive: true });
  mkdirSync(moreDir, { recursive: true });
  gen('anoisesrc=c=brown:seed=3:d=3:a=0.6,lowpass=f=180', join(sfxDir, 'thunder_rumble.wav'));
  gen('aevalsrc=sin(2*PI*520*t)*lt(mod(t\\,0.5)\\,0.12):d=2', join(sfxDir, 'dog_bark.wav'));
  gen('anoisesrc=c=pink:seed=7:d=2:a=0.5,highpass=f=1500', join(sfxDir, 'rain_loop.wav'));
  gen('anoisesrc=c=pink:seed=7:d=2:a=0.4,highpass=f=1500', join(sfxDir, 'Audio_0034.wav'));
  gen('aevalsrc=sin(2*PI*1200*t)*exp(-4*t):d=1.5', join(sfxDir, 'bell_ding.wav'));
  gen('aevalsrc=sin(2*PI*(200+600*t)*t):d=1.2', join(sfxDir, '82.wav'));
  for (let i = 1; i <= 6; i++) gen(`sine=f=${300 + i * 50}:d=0.5`, join(moreDir, `tone_${i}.wav`));
  writeFileSync(join(home.TMPDIR, 'machine-id'), 'page-test-machine\n');
  writeFileSync(join(home.TMPDIR, 'engine.sc'), 'file_ms=150');
  const url = await startVendor(home);
  prog = await startProgram({
    home,
    env: { TW_VENDOR_URL: url, TW_MACHINE_ID_FILE: join(home.TMPDIR, 'machine-id'), CFHELPER_SCENARIO: `@${join(home.TMPDIR, 'engine.sc')}`, TS_THREADS: '1' },
  });
  await prog.call('add_sfx_path', { path: sfxDir, section: 'sfx' });
  writeFileSync(join(home.TMPDIR, 'engine.sc'), '');
  await prog.call('sfx_ai_index', { roots: [sfxDir] });
  writeFileSync(join(home.TMPDIR, 'engine.sc'), 'file_ms=500');
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog));
  page = main.page;
  await closeIntro(page);
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 6);
  await waitCall(main, 'sfx_ai_load', (a) => a.roots?.[0] === sfxDir);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
});

const names = () => page.$$eval('#sfxList .snd-row .snd-name', (els) => els.map((e) => e.textContent));
const shoot = (name) => shootBoth(page, `aisearch-${name}`);

async function search(text) {
  await page.fill('#sfxSearch', '');
  await page.type('#sfxSearch', text);
}

test('the index loads with the list: kinds and lengths join the rows', async () => {
  await page.waitForFunction(() => window.twAi?.state.tables.sfx.ready === true);
  assert.equal(await page.evaluate(() => window.twSfxLibrary.aiReady()), true);
  // The warm-up search loads the model without asking the server.
  await waitCall(main, 'sfx_ai_search', (a) => a.text === 'whoosh' && a.limit === 1 && a.fast === true);
  // A row's kind reads by its English label ("Whoosh") on the Russian page and on the English.
  await page.waitForSelector('#sfxList .ai-kind');
  const kinds = () => page.$$eval('#sfxList .ai-kind', (ks) => ks.map((k) => k.textContent));
  const labels = Object.values(KIND_LABELS);
  assert.ok((await kinds()).every((k) => labels.some((l) => l[0] === k)), (await kinds()).join());
  await page.evaluate(() => window.changeLanguage('en'));
  assert.ok((await kinds()).every((k) => labels.some((l) => l[0] === k)), (await kinds()).join());
  await page.evaluate(() => window.changeLanguage('ru'));
});

test('typing in the search shows rows by meaning after its delay', async () => {
  const before = main.calls.length;
  // The page notes when the last key came in: the search goes only after the pause that
  // follows it, however long the keys took to arrive.
  await page.evaluate(() => document.getElementById('sfxSearch').addEventListener('input', () => { window.__lastKeyAt = Date.now(); }));
  await search('раскаты');
  // Nothing is named so: the list waits for the search by meaning.
  await page.waitForFunction(() => document.getElementById('sndNone').textContent.includes('Ищу по смыслу'));
  const fast = await waitCall(main, 'sfx_ai_search', (a) => a.text === 'раскаты' && a.fast === true);
  const typed = main.calls.slice(before).filter((c) => c.cmd === 'sfx_ai_search' && c.args.fast === true && c.args.text !== 'whoosh');
  assert.equal(typed.length, 1, 'one search for the whole word, after the typing stopped');
  const typedAt = await page.evaluate(() => window.__lastKeyAt);
  assert.ok(fast.at - typedAt >= 300, `the search waits for the typing to stop (${fast.at - typedAt} ms)`);
  await waitCall(main, 'sfx_ai_search', (a) => a.text === 'раскаты' && a.fast === undefined && a.limit === 300);
  await page.waitForFunction(() => document.querySelector('#sfxList .snd-row .snd-name')?.textContent === 'thunder rumble', null);
  assert.ok(await page.$('#sfxList .snd-row .ai-found'), 'the row is marked as found by meaning');
  assert.equal(await page.textContent('#sndAiNote'), 'Понял как: удар · длинные');
  assert.equal(await page.isHidden('#sfxSearchAi'), true);
  await shoot('search');
  // The remembered expansion answers a repeat at once.
  await search('раскат');
  await search('раскаты');
  await page.waitForFunction(() => document.querySelector('#sfxList .snd-row .snd-name')?.textContent === 'thunder rumble');
});

test('"похожие" on a row lists the near copy first', async () => {
  await page.fill('#sfxSearch', '');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 6);
  const row = page.locator('#sfxList .snd-row', { hasText: 'rain loop' });
  await row.locator('.snd-more').click();
  await page.click('#sndRowMenu button:text-is("Найти похожие по звучанию")');
  await waitCall(main, 'sfx_ai_similar', (a) => a.path === join(sfxDir, 'rain_loop.wav') && a.limit === 100);
  await page.waitForSelector('#sndSimilarBar:not([hidden])');
  const list = await names();
  assert.deepEqual(list.slice(0, 2), ['rain loop', 'Audio 0034']);
  assert.equal(await page.textContent('#sndSimilarText'), 'Похожие по звучанию на «rain loop»');
  await shoot('similar');
  await page.click('#sndSimilarBar button');
  await page.waitForSelector('#sndSimilarBar', { state: 'hidden' });
  assert.equal((await names()).length, 6);
});

test('a sound added while the similar view is open shows, the view closed', async () => {
  const row = page.locator('#sfxList .snd-row', { hasText: 'rain loop' });
  await row.locator('.snd-more').click();
  await page.click('#sndRowMenu button:text-is("Найти похожие по звучанию")');
  await page.waitForSelector('#sndSimilarBar:not([hidden])');
  const file = join(moreDir, '..', 'hiss.wav');
  gen('anoisesrc=c=white:seed=5:d=1:a=0.3', file);
  await page.click('#sndAddFiles');
  await page.fill('#twPathAsk .path-ask-field', file);
  await page.press('#twPathAsk .path-ask-field', 'Enter');
  await waitCall(main, 'sfx_import_files');
  await page.waitForFunction(() => [...document.querySelectorAll('#sfxList .snd-row .snd-name')].some((e) => e.textContent === 'hiss'), null);
  assert.equal(await page.isHidden('#sndSimilarBar'), true);
  // Undone, the list is the folder's six sounds again.
  await page.click('.toast:has-text("Добавлено 1") .toast-action');
  await page.click('#sndSide .snd-side-row >> nth=0');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 6, null);
});

test('a folder analysed from its badge shows its progress and its end', async () => {
  await prog.call('add_sfx_path', { path: moreDir, section: 'sfx' });
  await page.click('#sndRefresh');
  await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 12);
  await page.evaluate(() => window.sfxsOpen('sources'));
  const badge = page.locator('.snd-src', { hasText: moreDir }).locator('.src-ai');
  // The badge shows once the folder's table is read again, which a busy machine may take long over.
  await badge.locator('button[data-act="ai-go"]').click({ timeout: 120000 });
  await waitCall(main, 'sfx_ai_index', (a) => a.roots?.[0] === moreDir && !a.music);
  await waitCall(main, 'sfx_ai_pause', (a) => a.paused === false);
  await page.waitForFunction(() => /^Анализ \d+%$/.test(document.getElementById('sfxAiPillText')?.textContent || ''), null);
  await page.waitForSelector('.src-ai button[data-act="ai-pause"]');
  await page.evaluate(() => window.sfxsClose());
  await page.click('#sfxAiPill');
  await page.waitForSelector('#sfxAiPop:not([hidden])');
  await page.waitForFunction(() => /^\d из 6$/.test(document.getElementById('sfxAiPopCount').textContent));
  await shoot('progress');
  await page.waitForFunction(() => document.getElementById('sfxAiPillText').textContent === 'Готово', null);
  await page.evaluate(() => window.sfxsOpen('sources'));
  await page.waitForSelector('.src-ai .src-ai-ok');
  assert.equal(await page.locator('.snd-src', { hasText: moreDir }).locator('.src-ai-ok').getAttribute('title'), 'Проанализировано: 6 звуков');
  await page.evaluate(() => window.sfxsClose());
});

test('sounds whose names say nothing get names chosen in the naming dialog', async () => {
  await page.evaluate(() => window.sfxsOpen('sources'));
  await page.waitForSelector('#twsNamesInfo');
  assert.equal(await page.textContent('#twsNamesInfo'),
    'У 2 звуков названия вроде «82» или «Audio_0034» — Corvel послушает их и предложит варианты, вы выберете');
  await page.click('#twsNamesGo');
  await waitCall(main, 'sfx_ai_names', (a) => a.paths.length === 2);
  await page.waitForSelector('.ai-name-idea');
  await shoot('names');
  const current = await page.textContent('.ai-name-cur');
  const idea = await page.textContent('.ai-name-idea >> nth=0 >> span >> nth=1');
  await page.keyboard.press('1');
  // The second sound (if it got suggestions) keeps its name.
  if (await page.isVisible('.ai-name-idea')) await page.keyboard.press('4');
  await page.waitForSelector('.ai-name-done');
  await page.click('.ai-name-card button:text-is("Закрыть")');
  await waitCall(main, 'save_sfx_metadata', (a) => a.data?.names && Object.values(a.data.names).includes(idea));
  await page.evaluate(() => window.sfxsClose());
  await page.waitForFunction((n) => [...document.querySelectorAll('#sfxList .snd-name')].some((e) => e.textContent === n), idea);
  assert.ok(!(await names()).includes(current), `${current} is shown by its new name ${idea}`);
});

test('the AI switch orders by use and the cache row shows the index size', async () => {
  await page.click('#sndAiSwitch');
  await waitCall(main, 'set_ai_enabled', (a) => a.enabled === true);
  await waitCall(main, 'get_sfx_files', (a) => a.aiEnabled === true);
  assert.equal(await page.evaluate(() => document.body.classList.contains('ai-active')), true);
  assert.equal(await page.getAttribute('#sndAiSwitch', 'title'), 'AI-сортировка: сверху — то, что вы берёте чаще');
  assert.equal(await page.evaluate(() => localStorage.getItem('tw_sort_music')), '{"m":"rec","d":1}');
  assert.equal(await prog.call('get_ai_enabled'), true);
  await page.evaluate(() => window.sfxsOpen('storage'));
  await page.waitForFunction(() => /Занимает \d+ КБ$/.test(document.getElementById('aiCacheText')?.textContent || ''));
  // In English the size's unit too.
  await page.evaluate(() => window.changeLanguage('en'));
  assert.match(await page.textContent('#aiCacheText'), /^Kinds of sounds, search by meaning and “Find similar”\. Takes \d+ KB$/);
  await page.evaluate(() => window.changeLanguage('ru'));
  assert.match(await page.textContent('#aiCacheText'), /Занимает \d+ КБ$/);
  await shoot('storage');
  await page.evaluate(() => window.sfxsClose());
  await page.click('#sndAiSwitch');
  await waitCall(main, 'set_ai_enabled', (a) => a.enabled === false);
  assert.equal(await page.evaluate(() => document.body.classList.contains('ai-active')), false);
});
