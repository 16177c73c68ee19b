// The demo as a visitor meets it: scripts/run with TW_DEMO_PRESETS=1 and TW_DEMO_CUTFOLD=1 sets
// everything up (the editor stand-in installed and started, the account's effects with their
// previews in place),
// and a user who opens the printed address, opens Presets and presses "Применить" on an effect
// sees it land on the stand-in's clip under the playhead, with no hand work in between. Nothing
// the page loads is refused, and every card's preview plays. The subtitles tab (behind its
// development switch, which TW_DEMO_CUTFOLD=1 turns on) gets its engine and styles from the
// demo's own module feed and, once the guest has signed in with the demo's account, makes
// subtitles of the demo's timeline with one button.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, programPath } from './harness.mjs';
import { closeIntro, shootBoth, shotsDir, waitUntil } from './frame_harness.mjs';
import { editEditorState, editorTurn } from './editor_turn.mjs';
import { fmtSize } from '../../ui/js/modules_core.js';

const repo = resolve(new URL('../..', import.meta.url).pathname);

let demo;
let run;
let ended;
let url;
let browser;
let page;
let giveBack;
const output = [];
const refused = [];

const statePath = () => join(demo, 'editor-state.json');
const bridgeDir = () => join(demo, '.local', 'share', 'DaVinciResolve', 'Fusion', 'Scripts', 'Utility', 'Tarnwick');
function videoTracks() {
  try {
    return JSON.parse(readFileSync(statePath(), 'utf8')).projects[0].timelines[0].tracks.video;
  } catch {
    return null; // being replaced
  }
}
const clip = () => videoTracks()?.[0]?.items.find((i) => i.id === 'demo1');
const demoLog = (name) => { try { return readFileSync(join(demo, name), 'utf8'); } catch { return '(none)'; } };

// The whole demo in its own process group, so that it ends as one.
function stopDemo() {
  if (!run || run.exitCode !== null || run.signalCode !== null) return Promise.resolve();
  try { process.kill(-run.pid, 'SIGTERM'); } catch { /* gone */ }
  const timer = setTimeout(() => { try { process.kill(-run.pid, 'SIGKILL'); } catch { /* gone */ } }, 10000);
  return ended.finally(() => clearTimeout(timer));
}
process.on('exit', () => { if (run) try { process.kill(-run.pid, 'SIGKILL'); } catch { /* gone */ } });

before(async () => {
  giveBack = await editorTurn();
  demo = mkdtempSync(join(tmpdir(), 'tw-demo-'));
  run = spawn(join(repo, 'scripts', 'run'), ['--headless'], {
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', TW_BINARY: programPath(), TW_DEMO_HOME: demo, TW_DEMO_PRESETS: '1', TW_DEMO_CUTFOLD: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  ended = new Promise((res) => run.on('exit', res));
  url = await new Promise((res, rej) => {
    const take = (chunk) => {
      output.push(String(chunk));
      const m = output.join('').match(/http:\/\/127\.0\.0\.1:\d+\/index\.html[#?]token=[0-9a-f]+/);
      if (m) res(m[0]);
    };
    run.stdout.on('data', take);
    run.stderr.on('data', take);
    ended.then(() => rej(new Error(`the demo ended before serving its page:\n${output.join('')}`)));
  });
  browser = await launchBrowser({ home: { HOME: demo } });
  const context = await browser.newContext({ viewport: { width: 1336, height: 829 } });
  page = await context.newPage();
  page.on('response', (r) => { if (r.status() >= 400) refused.push(`${r.status()} ${r.url()}`); });
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await page.goto(url);
  await page.waitForFunction(() => window.twReady === true);
  await closeIntro(page);
}, { timeout: 180000 });

after(async () => {
  await browser?.close();
  await stopDemo();
  giveBack?.();
  if (demo) rmSync(demo, { recursive: true, force: true });
});

test('the demo shows Presets, plays every preview and applies an effect to the clip', async () => {
  await page.click('.app-sec[data-tab="presets"]');
  await page.waitForSelector('.efx-card[data-id="blur"]');
  const cards = await page.$$eval('.efx-card[data-id]', (cs) => cs.map((c) => c.dataset.id));
  assert.deepEqual(cards.sort(), ['blur', 'glow', 'gradient_bg', 'lower_third', 'shake', 'vhs']);
  // Moving previews: every card's video has frames and its time runs (the placeholder's too).
  await page.waitForFunction(() => [...document.querySelectorAll('.efx-card video')].every((v) => v.readyState >= 2 && v.currentTime > 0.2),
    null);
  assert.equal(await page.$$eval('.efx-preview.efx-broken', (b) => b.length), 0);
  assert.match(await page.$eval('.efx-card[data-id="gradient_bg"] video', (v) => v.currentSrc), /placeholder\.mov(\?cap=[0-9a-f]+)?$/);

  // The bridge runs in the editor without a hand: the plugin inside the editor started it.
  await waitUntil(() => existsSync(join(bridgeDir(), 'heartbeat.txt')), 'the bridge in the editor').catch((e) => {
    throw new Error(`${e.message}\nplugin host: ${demoLog('plugin.log')}\neditor: ${demoLog('editor.log')}\nprogram: ${output.join('')}`);
  });
  await page.click('.efx-card[data-id="blur"] .efx-apply');
  // A fresh clip: the notice names it.
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === 'Применено на клип «talk.mov» ✓'),
    null);
  await waitUntil(() => {
    const tools = clip()?.comps?.[0]?.tools ?? [];
    return tools.some((t) => t.name === 'Blur1' && t.data?.tw_id === 'blur' && t.inputs?.Input?.__conn === 'MediaIn1');
  }, 'the effect on the clip under the playhead', 20000);
  // The clip panel lists it from the editor.
  await page.waitForSelector('#dvParamPanel.dvpp-open .dvpp-group[data-node="Blur1"]');
  await page.screenshot({ path: join(shotsDir(), 'demo-presets-applied.png') });
  assert.deepEqual(refused, []);
});

test('the demo makes subtitles of its timeline with the engine and styles its feed installs', async () => {
  await page.click('.app-sec[data-tab="subs"]');
  await page.waitForSelector('#subsSide .subs-entry.on');
  // The page's own modules pass brings the whole engine and the style catalogue from the demo's
  // feed: the tab's note goes and the styles are listed, with no hand work.
  await page.waitForFunction(() => !document.querySelector('.subs-note') && document.querySelectorAll('.subs-g-row').length > 0,
    null, { timeout: 120000 }).catch(async (e) => {
    const note = await page.textContent('.subs-note').catch(() => '');
    throw new Error(`${e.message}\nnote: ${note}\nvendor: ${demoLog('vendor.log').slice(-2000)}`);
  });
  await shootBoth(page, 'demo-subs-ready');
  // Subtitles are recognised for an account: the guest is asked, and signs in with the demo's.
  await page.click('#subsAction [data-act="go"]');
  await page.waitForSelector('#authOverlay', { state: 'visible' });
  assert.equal(await page.textContent('#authSub'), 'Субтитры распознаются на нашем сервере — войдите, это бесплатно');
  await page.fill('#authEmail', 'demo@tarnwick.test');
  await page.fill('#authPass', 'demo-pass');
  await page.click('#loginBtn');
  await page.waitForSelector('#authOverlay', { state: 'hidden' });
  await page.click('#subsAction [data-act="go"]');
  await page.waitForFunction(() => /Субтитры на таймлайне — дорожка/.test(document.getElementById('subsJob')?.textContent),
    null, { timeout: 180000 }).catch(async (e) => {
    throw new Error(`${e.message}\njob: ${await page.textContent('#subsJob')}\nengine: ${demoLog('.local/share/Tarnwick/Corvel/subs.log').slice(-2000)}`);
  });
  assert.match(await page.textContent('#subsSide .subs-entry.on'), /На таймлайне/);
  // The titles of the recognised speech on their own track; the demo's clip stays as it was.
  await waitUntil(() => videoTracks()?.find((t) => t.name === 'Субтитры')?.items?.length >= 2, 'the titles on their track');
  const words = videoTracks().find((t) => t.name === 'Субтитры').items.map((i) => i.name.toLowerCase());
  assert.ok(words.some((w) => ['weather', 'river', 'children', 'garden', 'evening', 'window', 'morning'].includes(w)), words.join(' '));
  assert.deepEqual(videoTracks()[0].items.map((i) => i.id), ['demo1']);
  await shootBoth(page, 'demo-subs-done');
  assert.deepEqual(refused, []);
});

test('with subtitles above the picture, «Применить» puts the effect on the title under the playhead', async () => {
  // The playhead in the middle of the first title: the clip the editor takes as current.
  const title = videoTracks().find((t) => t.name === 'Субтитры').items[0];
  editEditorState(statePath(), `tl = st["projects"][0]["timelines"][0]; tl["playhead"] = ${title.start + Math.floor(title.duration / 2)}`);
  await page.evaluate(() => window.changeLanguage('en'));
  await page.click('.app-sec[data-tab="presets"]');
  await page.click('.efx-card[data-id="glow"] .efx-apply');
  // The notice names the title the effect went on.
  await page.waitForFunction((name) => [...document.querySelectorAll('.toast-text')].some((t) => t.textContent === `Applied to clip “${name}” ✓`),
    title.name).catch(async (e) => {
    throw new Error(`${e.message}\ntoasts: ${await page.$$eval('.toast-text', (ts) => ts.map((t) => t.textContent).join(' | '))}`);
  });
  await waitUntil(() => {
    const now = videoTracks()?.find((t) => t.name === 'Субтитры')?.items.find((i) => i.id === title.id);
    const tools = now?.comps?.[0]?.tools ?? [];
    const glow = tools.find((t) => t.data?.tw_id === 'glow');
    return glow && tools.find((t) => t.name === 'MediaOut1')?.inputs?.Input?.__conn === glow.name;
  }, 'the effect at the end of the title\'s chain', 20000);
  await page.mouse.move(1, 1);
  await page.screenshot({ path: join(shotsDir(), 'demo-apply-on-title-en.png') });
  await page.evaluate(() => window.changeLanguage('ru'));
  assert.deepEqual(refused, []);
});

test('Settings → Modules shows the sizes of the demo modules as they are', async () => {
  await page.evaluate(() => window.sfxsOpen('modules'));
  await page.waitForFunction(() => document.getElementById('modSummary')?.textContent.startsWith('Всё установлено · '),
    null);
  await page.waitForSelector('#modGen:not([hidden]) .mod-card[data-id="gen_best"] [data-action="want"]');
  // The generation tiers' files as the demo's manifest lists them: the two it made are on disk,
  // the best one is still to download.
  const rows = readFileSync(join(demo, 'musicgen', 'modules_gen.txt'), 'utf8').split('\n').map((l) => l.split('\t'))
    .filter((f) => f[0] === 'i');
  const sizeOf = (...ids) => rows.filter((f) => ids.includes(f[1])).reduce((s, f) => s + Number(f[4]), 0);
  assert.ok(sizeOf('gen_best') > 0);
  assert.equal(await page.textContent('.mod-card[data-id="gen_best"] [data-action="want"]'), `Скачать · ${fmtSize(sizeOf('gen_best'))}`);
  assert.match(await page.textContent('#modGenSummary'), new RegExp(` · на диске ${fmtSize(sizeOf('gen_fast', 'gen_normal'))}\\.`));
  const text = await page.textContent('.tws-sec[data-sec="modules"]');
  assert.doesNotMatch(text, /0,0 МБ/);
  for (const id of ['engine', 'sound', 'rhythm', 'subs']) {
    assert.equal(await page.textContent(`.mod-card[data-id="${id}"] .mod-status`), 'Установлен', id);
  }
  await shootBoth(page, 'demo-modules');
  await page.$eval('.mod-card[data-id="gen_best"]', (c) => c.scrollIntoView({ block: 'end' }));
  await shootBoth(page, 'demo-modules-music');
});

test('the demo\'s sounds folder holds all its sounds, and «Названия звуков» finds the two whose names say nothing', async () => {
  await page.evaluate(() => window.sfxsClose()); // the settings an earlier test left open
  await page.click('.app-sec[data-tab="sfx"]');
  // Its folders by what the sounds are, one inside another, and the files at its top.
  const folders = () => page.$$eval('#sndSide .snd-side-row[data-scope="dir"] .snd-side-name', (els) => els.map((e) => e.textContent));
  await page.waitForFunction(() => ['Swipes', 'Soft', 'UI', 'Hits'].every((n) => [...document.querySelectorAll('#sndSide .snd-side-row[data-scope="dir"] .snd-side-name')]
    .some((e) => e.textContent === n)), null).catch(async (e) => { throw new Error(`${e.message}\nfolders: ${(await folders()).join(', ')}`); });
  const local = readdirSync(join(demo, 'media', 'sounds'), { recursive: true }).filter((f) => f.endsWith('.wav')).sort();
  for (const f of ['82.wav', 'Audio_0034.wav', 'Boom Deep.wav', 'boom deep.wav', 'Swipes/Soft/swipe_soft_01.wav', 'UI/click_01.wav', 'Hits/Whoosh.wav']) {
    assert.ok(local.includes(f), `${f} is laid out: ${local.join(', ')}`);
  }
  await page.evaluate(() => window.sfxsOpen('sources'));
  await page.waitForSelector('#twsNamesInfo');
  assert.equal(await page.textContent('#twsNamesInfo'),
    'У 2 звуков названия вроде «82» или «Audio_0034» — Corvel послушает их и предложит варианты, вы выберете');
  await page.$eval('#twsNames', (el) => el.scrollIntoView({ block: 'center' }));
  await shootBoth(page, 'demo-sound-names');
  await page.evaluate(() => window.sfxsClose());
  await page.click('.app-sec[data-tab="sfx"]');
  await shootBoth(page, 'demo-sounds');
});
