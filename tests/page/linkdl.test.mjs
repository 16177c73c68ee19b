// The link tab against the running program and the tools stand-in: a pasted loopback link of an
// HLS playlist waits while the downloader is installed, then shows its card with the two
// qualities and the sound-only entry; the side panel offers the downloader's update; a text that
// is no link shows its message. Screenshots in both languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram, writeScenario } from './harness.mjs';
import { closeIntro, openFrame, shotsDir } from './frame_harness.mjs';
import { startTools } from './linkdl_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const tools = join(repo, 'standins', 'tools');

let prog;
let browser;
let main;
let server;
let base;
let scenario;
const p = () => main.page;

const setScenario = (obj) => writeScenario(scenario, obj);

before(async () => {
  const home = freshHome();
  const tmp = home.TMPDIR;
  const rel = join(tmp, 'release');
  const keys = join(tmp, 'keys');
  execFileSync('python3', [join(tools, 'make_release.py'), rel, '--gnupghome', keys, '--media'], { stdio: 'ignore' });
  scenario = join(tmp, 'scenario.json');
  // The sums answer late, so the installation can be seen on the waiting card.
  setScenario({ routes: { '/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS': { delay_ms: 1500 } } });
  ({ proc: server, url: base } = await startTools(tmp, rel, ['--scenario', scenario]));
  prog = await startProgram({ home, env: { TW_TOOLS_URL: base, TW_YTDLP_KEY: join(keys, 'publisher.gpg') } });
  browser = await launchBrowser(prog);
  // The tab's own introduction has its test in linkdl_list.test.mjs.
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1200, height: 760 }, storage: { linkdl_intro: '1' } }));
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  server?.kill();
});

async function shoot(name) {
  for (const lang of ['ru', 'en']) {
    await p().evaluate((l) => window.changeLanguage(l), lang);
    await p().waitForTimeout(150);
    await p().screenshot({ path: join(shotsDir(), `linkdl-${name}-${lang}.png`) });
  }
  await p().evaluate(() => window.changeLanguage('ru'));
}

const text = (sel) => p().textContent(sel);

test('the tab opens with its link box, welcome and side panel', async () => {
  await p().click('.app-sec[data-tab="linkdl"]');
  await p().waitForSelector('#linkdlInput');
  assert.equal(await text('#sfxViewTitle'), 'Скачать');
  await p().waitForSelector('#linkdlFolder');
  assert.match(await p().getAttribute('#linkdlFolder', 'title'), /Tarnwick_Exports\/Скачанное — открыть$/);
  assert.equal(await text('.ld-folder-name'), 'Скачанное');
  assert.equal(await p().isVisible('#linkdlWelcome'), true);
  assert.equal(await p().evaluate(() => window.twLinkDl.on), true);
});

test('a pasted loopback link waits for the installation, then shows its card', async () => {
  const link = `${base}/media/master.m3u8`;
  await p().evaluate((l) => {
    const input = document.getElementById('linkdlInput');
    input.value = l;
    input.dispatchEvent(new Event('paste'));
  }, link);
  await p().waitForFunction(() => /Готовлю загрузчик… \d+%/.test(document.querySelector('.ld-card-wait')?.textContent ?? ''));
  assert.equal(await p().getAttribute('.ld-card-wait .ld-wait', 'title'), 'Только в первый раз');
  assert.match(await text('#linkdlTools'), /Готовлю загрузчик… \d+%/);
  await shoot('installing');
  setScenario({});
  await p().waitForSelector('#linkdlProbeCard[data-phase="shown"]');
  assert.equal(await text('.ld-site'), '127.0.0.1');
  assert.equal(await text('.ld-title'), 'master');
  const rows = await p().$$eval('.ld-q', (qs) => qs.map((q) => q.querySelector('.ld-q-label').textContent));
  assert.deepEqual(rows, ['360p', '180p', 'Только звук']);
  assert.equal(await text('.ld-q-audio .ld-q-ext'), 'M4A');
  assert.equal(await p().getAttribute('.ld-q.on', 'data-key'), 'v360');
  assert.equal(await p().isVisible('#linkdlWelcome'), false);
  await p().click('.ld-q[data-key="v180"]');
  assert.equal(await p().getAttribute('.ld-q.on', 'data-key'), 'v180');
  await p().waitForFunction(() => document.querySelector('#linkdlToolsBtn')?.title === 'Загрузчик 2023.03.04 — проверить, нет ли новее');
  assert.equal(await text('#linkdlToolsBtn'), 'Обновить загрузчик');
  await shoot('card');
});

test('the downloader\'s update says it is current', async () => {
  await p().click('#linkdlToolsBtn');
  await p().waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === 'Загрузчик уже свежий'), null);
  assert.equal(await p().isDisabled('#linkdlToolsBtn'), false);
});

test('a text that is no link shows its message on the card', async () => {
  await p().fill('#linkdlInput', 'просто текст');
  await p().press('#linkdlInput', 'Enter');
  await p().waitForSelector('#linkdlProbeCard[data-phase="failed"]');
  assert.equal(await p().getAttribute('#linkdlProbeCard', 'data-code'), 'bad_url');
  assert.equal(await text('.ld-fail-text'), 'Это не похоже на ссылку на видео');
  await shoot('failed');
});
