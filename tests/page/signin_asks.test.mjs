// Every place that needs the account asks a guest through the sign-in screen, with its own
// subtitle and reason, against the running program and the vendor stand-in's server library:
// a track of the library played in Music, a sound file of it played in Sound FX, a drag of one,
// the report of a claim, the AI music pick, the free stock and the subtitles. As a guest each
// shows the screen (the "login_prompt" usage event carries the reason), and "Продолжить без
// входа" hides it again with "login_later"; signed in, the same action goes on and no screen
// shows. Screenshots in both languages.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram, startStandin } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
let vendor;
let vendorDir;
let prog;
let browser;
let main;
const p = () => main.page;

before(async () => {
  vendorDir = mkdtempSync(join(tmpdir(), 'tw-vendor-'));
  const lib = join(vendorDir, 'library');
  spawnSync('python3', [join(repo, 'standins/vendor/library.py'), lib], { stdio: 'inherit' });
  const served = await startStandin('vendor', ['--library', lib], join(vendorDir, 'port'));
  vendor = served.proc;
  prog = await startProgram({ home: freshHome(), env: { TW_VENDOR_URL: served.url } });
  browser = await launchBrowser(prog);
  // The subtitles tab shows with its development switch; its readiness and the editor's timeline
  // are answered here, and a start that gets past the ask ends at once.
  ({ main } = await openFrame(browser, prog, {
    viewport: { width: 1280, height: 800 },
    storage: { tw_dev_cutfold: '1' },
    stubs: {
      subs_status: () => ({ engine: 'ok', styles: true }),
      subs_projects: () => [],
      subs_timeline: () => ({ ok: true, tl: { name: 'Main', dur: 12 } }),
      subs_attach: () => { throw new Error('stub'); },
      music_smart_search: () => [],
    },
  }));
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
  if (vendorDir) rmSync(vendorDir, { recursive: true, force: true });
});

const rowOf = (name) => p().locator('#sfxList .snd-row', { has: p().locator(`.snd-name:text-is("${name}")`) });
const since = (at, cmd, pred = () => true) => main.calls.filter((c) => c.at >= at && c.cmd === cmd && pred(c.args));

async function section(tab) {
  await p().click(`#appSections .app-sec[data-tab="${tab}"]`);
  if (tab === 'sfx' || tab === 'music') {
    await p().fill('#sfxSearch', '');
    await rowOf(tab === 'music' ? 'Спокойное утро' : 'Свист ветра').waitFor();
  }
}

async function dragRow(name) {
  const box = await rowOf(name).locator('.snd-name').boundingBox();
  await p().mouse.move(box.x + 5, box.y + 5);
  await p().mouse.down();
  await p().mouse.move(box.x + 60, box.y + 40, { steps: 4 });
  await p().mouse.up();
}

// Each ask: where it lives, how it is reached, and what the action does when nobody has to ask.
const ASKS = [
  {
    name: 'music', reason: 'library', text: 'Войдите — и треки Библиотеки Tarnwick ваши. Бесплатно, за минуту',
    go: async () => { await section('music'); await rowOf('Спокойное утро').locator('.snd-name').click(); },
    done: (at) => since(at, 'cloud_lib_download', (a) => a.file === 'calm_morning.wav').length > 0,
  },
  {
    name: 'files', reason: 'library', text: 'Войдите — и файлы Библиотеки Tarnwick ваши. Бесплатно, за минуту',
    go: async () => { await section('sfx'); await rowOf('Свист ветра').locator('.snd-play').click(); },
    done: (at) => since(at, 'cloud_lib_download', (a) => a.file === 'whoosh_01.wav').length > 0,
  },
  {
    name: 'drag', reason: 'library', text: 'Войдите — и звуки и музыка Библиотеки Tarnwick ваши. Бесплатно, за минуту',
    go: async () => { await section('sfx'); await dragRow('Глубокий удар'); },
    // Signed in, the press fetches the server's file instead of dragging it.
    done: (at) => since(at, 'cloud_lib_download', (a) => a.file === 'hit_deep.wav').length > 0,
  },
  {
    name: 'claim', reason: 'claim', text: 'Войдите, чтобы сообщить о претензии',
    go: async () => {
      await section('music');
      await rowOf('Городской драйв').locator('.snd-more').click();
      await p().click('#sndRowMenu button:text-is("Сообщить о претензии")');
    },
    done: async () => {
      // The feedback form for a fault, naming the track.
      if (!(await p().isVisible('#feedbackModal'))) return false;
      if (!(await p().textContent('#twFbAuto')).includes('«претензия на «Городской драйв»»')) return false;
      assert.equal(await p().$eval('.fb-kind.active', (b) => b.dataset.kind), 'bug');
      await p().click('#twFbCancel');
      return true;
    },
  },
  {
    // The AI pick of the music search: its button in the search field, beside a typed text.
    name: 'ai_pick', reason: 'ai_pick', text: 'Подбор музыки нейросетью работает после входа — это бесплатно',
    go: async () => { await section('music'); await p().fill('#sfxSearch', 'Спокойный фон '); await p().click('#sfxAiPick'); },
    done: (at) => since(at, 'music_smart_search', (a) => a.deep === true && a.q === 'спокойный фон').length > 0,
  },
  {
    name: 'stock', reason: 'stock', text: 'Стоки — взрывы, огонь, дым и другое — открываются после входа. Это бесплатно',
    go: async () => { await p().click('.app-sec[data-tab="footage"]'); await p().click('.fst-place[data-place="stock"]'); },
    done: async (at) => {
      if (!since(at, 'footage_stock_search').length) return false;
      await p().click('#footageSide .fv-side-entry[data-source="all"]');
      return true;
    },
  },
  {
    name: 'subs', reason: 'subs', text: 'Субтитры распознаются на нашем сервере — войдите, это бесплатно',
    go: async () => { await p().click('.app-sec[data-tab="subs"]'); await p().click('#subsAction [data-act="go"]'); },
    done: (at) => since(at, 'subs_attach').length > 0,
  },
];

test('a guest is asked to sign in at each place that needs the account, with its words and reason', async () => {
  assert.equal(await p().evaluate(() => window.twIsGuest()), true);
  for (const ask of ASKS) {
    const at = Date.now();
    await ask.go();
    await p().waitForSelector('#authOverlay', { state: 'visible' });
    assert.equal(await p().textContent('#authSub'), ask.text, ask.name);
    await waitUntil(() => since(at, 'log_usage', (a) => a.event === 'login_prompt').length > 0, `${ask.name}: login_prompt`);
    assert.deepEqual(since(at, 'log_usage', (a) => a.event === 'login_prompt').map((c) => c.args.payload), [ask.reason], ask.name);
    // Nothing of the action itself ran.
    assert.equal(await ask.done(at), false, `${ask.name}: nothing happens for a guest`);
    if (ask.name === 'music' || ask.name === 'stock') await shootBoth(p(), `signin-ask-${ask.name}`);
    await p().click('#authLater');
    await p().waitForSelector('#authOverlay', { state: 'hidden' });
    await waitUntil(() => since(at, 'log_usage', (a) => a.event === 'login_later').length === 1, `${ask.name}: login_later`);
  }
});

test('signed in, the same actions go on without a sign-in screen', async () => {
  await p().evaluate(() => window.twShowLogin(''));
  await p().fill('#authEmail', 'demo@tarnwick.test');
  await p().fill('#authPass', 'demo-pass');
  await p().click('#loginBtn');
  await p().waitForSelector('#authOverlay', { state: 'hidden' });
  await waitUntil(() => p().evaluate(() => window.twIsGuest() === false), 'signed in');
  for (const ask of ASKS) {
    const at = Date.now();
    await ask.go();
    await waitUntil(() => ask.done(at), `${ask.name}: the action itself`);
    assert.equal(await p().isVisible('#authOverlay'), false, ask.name);
    assert.deepEqual(since(at, 'log_usage', (a) => a.event === 'login_prompt'), [], ask.name);
  }
});
