// The keys the page's tabs and windows list, pressed one by one against the running program and
// the stand-ins' content (Ctrl+F, which the page keeps from the view's own find, goes to the
// search of what is shown): each row says where it is pressed (what is open first), the key, and
// what it must do. The frame's own keys, the settings panel, the intro and the section cards,
// paste in the sound view, the sound and music lists, «/» to the search of the tabs, the emoji
// tab and its search, the fonts search and the surprise
// overlay, the feedback form and the quick window. (The footage tab and its viewer have their own
// table; the clip editor, the phrase editor and the naming dialog are pressed in their tabs'
// tests.) A new row is one line of ROWS.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startContentVendor, startProgram, wavBytes } from './harness.mjs';
import { openFrame, openWindowPage, waitCall } from './frame_harness.mjs';

let prog;
let browser;
let vendor;
let main;
let quick;
let context;
const p = () => main.page;
const q = () => quick.page;

before(async () => {
  const home = freshHome();
  const { proc, env } = await startContentVendor(home);
  vendor = proc;
  const sfx = join(home.HOME, 'Звуки');
  mkdirSync(sfx, { recursive: true });
  for (const name of ['alpha', 'beta', 'gamma']) writeFileSync(join(sfx, `${name}.wav`), wavBytes(4000));
  const music = join(home.HOME, 'Музыка');
  mkdirSync(music, { recursive: true });
  for (const name of ['morning', 'night']) writeFileSync(join(music, `${name}.wav`), wavBytes(8000));
  prog = await startProgram({
    home,
    env,
  });
  await prog.call('add_sfx_path', { path: sfx, section: 'sfx' });
  await prog.call('add_sfx_path', { path: music, section: 'music' });
  await prog.call('set_ui_flag', { key: 'intro_v2_seen', value: true });
  browser = await launchBrowser(prog);
  ({ context, main } = await openFrame(browser, prog, { viewport: { width: 1280, height: 800 }, stubs: { quick_hide: () => null } }));
  await p().waitForSelector('#sfxList .snd-row');
  await p().evaluate(() => { const h = document.getElementById('firstStepHint'); if (h) h.hidden = true; });
  // Every key the main page gets, and whether a handler took it from the browser.
  await p().evaluate(() => {
    window.twKeys = [];
    window.addEventListener('keydown', (e) => window.twKeys.push({ key: e.key, prevented: e.defaultPrevented }));
  });
  quick = await openWindowPage(context, prog, 'quick.html', { quick_hide: () => null });
  await q().setViewportSize({ width: 440, height: 520 });
  await q().waitForFunction(() => window.twQuickReady === true);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
});

// A tab's list, its first row shown, no field focused.
async function listOf(tab, first) {
  await p().click(`.app-sec[data-tab="${tab}"]`);
  if (await p().isVisible('#introModal')) await p().keyboard.press('Escape');
  await p().waitForFunction((n) => document.querySelector('#sfxList .snd-row .snd-name')?.textContent === n, first);
  await p().evaluate(() => document.activeElement?.blur());
}

// What each place needs before its keys: `open` runs once before its first row.
const PLACES = {
  frame: async () => { await p().click('.app-sec[data-tab="sfx"]'); await p().evaluate(() => document.activeElement?.blur()); },
  settings: async () => { await p().evaluate(() => window.sfxsOpen('general')); await p().waitForSelector('#sfxSettingsModal', { state: 'visible' }); },
  intro: async () => { await p().evaluate(() => window.twIntro.help()); await p().waitForSelector('#onboardingOverlay', { state: 'visible' }); },
  card: async () => { await p().evaluate(() => window.showIntroOnce('music', true)); await p().waitForSelector('#introModal', { state: 'visible' }); },
  sounds: () => listOf('sfx', 'alpha'),
  music: () => listOf('music', 'morning'),
  fonts: async () => {
    await p().click('.app-sec[data-tab="fonts"]');
    await p().waitForSelector('#fontsBody .fn-card');
    await p().evaluate(() => document.activeElement?.blur());
  },
  emoji: async () => {
    await p().click('.app-sec[data-tab="emoji"]');
    // Tiles in more than one row, for the arrows that go up and down.
    await p().waitForFunction(() => new Set([...document.querySelectorAll('#emojiBody .emj-tile')]
      .map((t) => Math.round(t.getBoundingClientRect().top))).size > 1, null);
    await p().evaluate(() => document.activeElement?.blur());
  },
  emojiSlash: async () => {
    await p().click('.app-sec[data-tab="emoji"]');
    await p().evaluate(() => { document.activeElement?.blur(); document.getElementById('emojiSearch').value = ''; });
  },
  emojiSearch: async () => { await p().click('.app-sec[data-tab="emoji"]'); await p().fill('#emojiSearch', 'огонь'); },
  fontsSearch: async () => {
    await p().click('.app-sec[data-tab="fonts"]');
    await p().waitForSelector('#fontsBody .fn-card');
    await p().click('#fontsSearch');
    await p().waitForSelector('#fontsSuggest:not([hidden]) .fn-sug');
  },
  surprise: async () => {
    await p().click('.app-sec[data-tab="fonts"]');
    await p().click('#fontsSurprise');
    await p().waitForSelector('#fontsSurpriseView[data-id]');
    mark = await surpriseAt();
    await p().evaluate(() => document.activeElement?.blur());
  },
  feedback: async () => {
    await p().click('.app-sec[data-tab="sfx"]');
    await p().evaluate(() => window.twFbOpen('idea'));
    await p().waitForSelector('#feedbackModal', { state: 'visible' });
    await p().fill('#twFbText', 'Клавиши работают');
  },
  quick: async () => {
    await q().bringToFront();
    await q().fill('#qIn', 'a');
    await q().waitForFunction(() => document.querySelectorAll('#qList .q-row').length >= 3, null);
  },
  scopes: async () => {
    await q().click('#qScope');
    await q().waitForSelector('#qDd .q-dd-item');
  },
};

const rowIs = (i, cls) => p().waitForFunction(([n, c]) => document.querySelectorAll('#sfxList .snd-row')[n]?.classList.contains(c), [i, cls]);
const nonePlaying = () => p().waitForFunction(() => !document.querySelector('#sfxList .snd-row.playing'));
// "/" goes to the tab's search and is not typed into it.
const slashTo = (id) => p().waitForFunction((x) => document.activeElement?.id === x && document.activeElement.value === '', id);
const lastKey = () => p().evaluate(() => window.twKeys.at(-1));
const surpriseAt = () => p().getAttribute('#fontsSurpriseView', 'data-id');
const surpriseIs = (want, same) => p().waitForFunction(([m, eq]) => (document.querySelector('#fontsSurpriseView')?.dataset.id === m) === eq,
  [want, same]);
const quickSel = () => q().evaluate(() => [...document.querySelectorAll('#qList .q-row')].findIndex((r) => r.classList.contains('sel')));
let mark = null;

// [place, key, what it does]: the check runs after the key and waits for its condition, with a
// bound.
const ROWS = [
  ['frame', 'F5', async () => assert.equal((await lastKey()).prevented, true)],
  ['frame', 'Control+KeyR', async () => assert.equal((await lastKey()).prevented, true)],
  ['frame', 'Control+KeyS', async () => assert.equal((await lastKey()).prevented, true)],
  ['frame', 'Control+KeyF', async () => {
    assert.equal((await lastKey()).prevented, true);
    await p().waitForFunction(() => document.activeElement?.closest('#topbarSearchSlot') && document.activeElement.id === 'sfxSearch');
    await p().evaluate(() => document.activeElement.blur());
  }],
  ['frame', 'Alt+ArrowLeft', async () => assert.equal((await lastKey()).prevented, true)],
  ['frame', 'Control+KeyV', () => waitCall(main, 'clipboard_files')],
  ['settings', 'Control+KeyF', () => p().waitForFunction(() => document.activeElement?.id === 'twsSearch')],
  ['settings', 'Escape', () => p().waitForSelector('#sfxSettingsModal', { state: 'hidden' })],
  ['intro', 'ArrowRight', () => p().waitForSelector('.intro-slide[data-slide="2"]:not([hidden])')],
  ['intro', 'ArrowLeft', () => p().waitForSelector('.intro-slide[data-slide="1"]:not([hidden])')],
  ['intro', 'Escape', () => p().waitForSelector('#onboardingOverlay', { state: 'hidden' })],
  ['card', 'Enter', () => p().waitForSelector('#introModal', { state: 'hidden' })],
  ['sounds', 'ArrowDown', () => rowIs(0, 'sel')],
  ['sounds', 'ArrowDown', () => rowIs(1, 'sel')],
  ['sounds', 'ArrowUp', () => rowIs(0, 'sel')],
  ['sounds', 'Enter', () => rowIs(0, 'playing')],
  ['sounds', 'Space', nonePlaying],
  ['sounds', 'ArrowDown', () => rowIs(1, 'sel')],
  ['sounds', 'Space', () => rowIs(1, 'playing')],
  ['sounds', 'Enter', nonePlaying],
  ['sounds', '/', () => slashTo('sfxSearch')],
  ['music', 'ArrowDown', () => rowIs(0, 'sel')],
  ['music', 'ArrowDown', () => rowIs(1, 'sel')],
  ['music', 'Enter', () => rowIs(1, 'playing')],
  ['music', 'Space', nonePlaying],
  ['music', '/', () => slashTo('sfxSearch')],
  ['fonts', '/', () => slashTo('fontsSearch')],
  ['emoji', 'ArrowRight', () => p().waitForFunction(() => document.querySelectorAll('#emojiBody .emj-tile')[0]?.classList.contains('sel'))],
  ['emoji', 'ArrowRight', () => p().waitForFunction(() => document.querySelectorAll('#emojiBody .emj-tile')[1]?.classList.contains('sel'))],
  ['emoji', 'ArrowDown', () => p().waitForFunction(() => {
    const tiles = [...document.querySelectorAll('#emojiBody .emj-tile')];
    const sel = tiles.find((t) => t.classList.contains('sel'));
    return sel && sel.getBoundingClientRect().top > tiles[1].getBoundingClientRect().top + 4;
  })],
  ['emoji', 'ArrowLeft', () => p().waitForFunction(() => !!document.querySelector('#emojiBody .emj-tile.sel'))],
  ['emoji', 'Escape', () => p().waitForFunction(() => !document.querySelector('#emojiBody .emj-tile.sel'))],
  ['emoji', 'Control+KeyF', () => p().waitForFunction(() => document.activeElement?.id === 'emojiSearch')],
  ['emojiSlash', '/', () => slashTo('emojiSearch')],
  ['emojiSearch', 'Escape', () => p().waitForFunction(() => document.getElementById('emojiSearch').value === '')],
  ['fontsSearch', 'ArrowDown', () => p().waitForSelector('#fontsSuggest .fn-sug.on')],
  ['fontsSearch', 'Escape', () => p().waitForSelector('#fontsSuggest', { state: 'hidden' })],
  ['surprise', 'Space', () => surpriseIs(mark, false)],
  ['surprise', 'ArrowLeft', () => surpriseIs(mark, true)],
  ['surprise', 'ArrowRight', () => surpriseIs(mark, false)],
  ['surprise', 'Escape', () => p().waitForSelector('#fontsSurpriseView', { state: 'detached' })],
  ['feedback', 'Escape', () => p().waitForSelector('#feedbackModal', { state: 'hidden' })],
  ['quick', 'ArrowDown', () => q().waitForFunction(() => document.querySelectorAll('#qList .q-row')[1]?.classList.contains('sel'))],
  ['quick', 'ArrowUp', () => q().waitForFunction(() => document.querySelectorAll('#qList .q-row')[0]?.classList.contains('sel'))],
  ['quick', 'Enter', () => q().waitForFunction(() => !!document.querySelector('#qList .q-row.playing'))],
  ['quick', 'Escape', () => waitCall(quick, 'quick_hide')],
  ['quick', 'Tab', () => q().waitForSelector('#qSec [data-sec="music"].active')],
  ['quick', 'Shift+Tab', () => q().waitForSelector('#qSec [data-sec="sfx"].active')],
  ['scopes', 'ArrowDown', () => q().waitForSelector('#qDd .q-dd-item.sel')],
  ['scopes', 'Escape', () => q().waitForSelector('#qDd', { state: 'hidden' })],
];

test('every listed key does what its tab or window says', async () => {
  let at = null;
  for (const [place, key, check] of ROWS) {
    if (place !== at) {
      await PLACES[place]();
      at = place;
    }
    const page = ['quick', 'scopes'].includes(place) ? q() : p();
    await page.keyboard.press(key);
    await check().catch((e) => { throw new Error(`${place} ${key}: ${e.message}`); });
  }
  assert.equal(await quickSel() >= 0, true);
});
