// Every tab and every settings section laid out at 1280×800 and 1440×900, in Russian and in
// English, with the stand-ins' content (sounds, music, footage, fonts, emoji packs, plugins): no
// element runs past the window or its panel, a section panel's body keeps the view's side margin
// (it starts under its heading and stays clear of the right edge), no button's label breaks onto
// a second line nor a settings row's buttons onto a second row, and no stray "null" or
// "undefined" is printed. Screenshots of each tab, and of each settings section at 1440×900.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, launchBrowser, startContentVendor, startProgram, startStandin, wavBytes } from './harness.mjs';
import { openFrame, shotsDir, waitUntil } from './frame_harness.mjs';

const SIZES = [[1280, 800], [1440, 900]];
const LANGS = ['ru', 'en'];

let prog;
let browser;
let vendor;
let sfxRoot;

before(async () => {
  const home = freshHome();
  const { proc, env } = await startContentVendor(home);
  vendor = proc;
  // The user's material: sounds, a track and footage, with names long enough to test the rows.
  const folder = (...p) => { const d = join(home.HOME, ...p); mkdirSync(d, { recursive: true }); return d; };
  const sfx = folder('Звуки', 'Библиотека для длинных роликов о путешествиях');
  sfxRoot = join(home.HOME, 'Звуки');
  writeFileSync(join(sfx, 'Удар по стеклу с долгим звонким хвостом.wav'), wavBytes(12000));
  writeFileSync(join(sfx, 'whoosh.wav'), wavBytes(6000));
  const music = folder('Музыка');
  writeFileSync(join(music, 'Утренний трек.wav'), wavBytes(24000));
  const footage = folder('Видео', 'Исходники');
  for (const [name, src] of [['Рассвет над городом.png', 'gradients=size=320x180:seed=2'], ['noise.png', 'cellauto=size=320x180']]) {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', src, '-frames:v', '1', join(footage, name)]);
  }
  // The subtitle styles as the demo's module installs them (their descriptions are the longest).
  const root = join(home.XDG_DATA_HOME, 'Tarnwick', 'Corvel');
  mkdirSync(root, { recursive: true });
  execFileSync('python3', ['-c', 'import sys; sys.path.insert(0, sys.argv[1]); import make_modules; make_modules.styles_tree(sys.argv[2])',
    new URL('../../standins/vendor', import.meta.url).pathname, root]);
  mkdirSync(join(home.XDG_DATA_HOME, 'com.quorbel.tarnwickcorvel'), { recursive: true });
  writeFileSync(join(home.XDG_DATA_HOME, 'com.quorbel.tarnwickcorvel', 'footage.json'), JSON.stringify({ sources: [footage] }));
  prog = await startProgram({
    home,
    env,
  });
  await prog.call('add_sfx_path', { path: join(home.HOME, 'Звуки'), section: 'sfx' });
  await prog.call('add_sfx_path', { path: music, section: 'music' });
  // The sections that are off in this release show too, as the demo's switches show them.
  for (const f of ['intro_v2_seen', 'presets_dev', 'cutfold_demo', ...['music', 'store', 'presets'].map((s) => `intro_seen_${s}`)]) {
    await prog.call('set_ui_flag', { key: f, value: true });
  }
  browser = await launchBrowser(prog);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
});

// The faults of what is shown now, inside `root` (the view of the open tab, or the settings
// panel): each as "<what>: <element> <numbers>".
function faults(page, { root, margins }) {
  return page.evaluate(({ root, margins }) => {
    const out = [];
    const box = document.querySelector(root);
    if (!box) return [`no ${root}`];
    const panel = box.getBoundingClientRect();
    const name = (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${[...el.classList].slice(0, 2).map((c) => `.${c}`).join('')}`
      + (el.textContent.trim() ? ` «${el.textContent.trim().slice(0, 30)}»` : '');
    const shown = (el) => {
      if (el.closest('[hidden], .tw-off')) return false;
      const cs = getComputedStyle(el);
      if (cs.visibility === 'hidden' || cs.display === 'none' || Number(cs.opacity) === 0) return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };
    // The part of an element that shows: its box cut by every ancestor that clips, and by a
    // horizontal scroller (whose rows run past its edge on purpose: none of their overflow counts).
    const visible = (el) => {
      let r = el.getBoundingClientRect();
      let { left, right, top, bottom } = r;
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const cs = getComputedStyle(a);
        if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
        const c = a.getBoundingClientRect();
        if ((cs.overflowX === 'auto' || cs.overflowX === 'scroll') && a.scrollWidth > a.clientWidth + 1) return null;
        left = Math.max(left, c.left); right = Math.min(right, c.right);
        top = Math.max(top, c.top); bottom = Math.min(bottom, c.bottom);
      }
      return right > left && bottom > top ? { left, right, top, bottom } : null;
    };
    // Inside something that scrolls up and down: what is below its edge is there to scroll to.
    const scrolled = (el) => {
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const y = getComputedStyle(a).overflowY;
        if (y === 'auto' || y === 'scroll') return true;
      }
      return false;
    };
    const leaves = [...box.querySelectorAll('*')].filter((el) => shown(el) && !el.closest('.toast-container, #toast-container'));
    for (const el of leaves) {
      const v = visible(el);
      if (!v) continue;
      const r = el.getBoundingClientRect();
      // Past the window, or past the panel, with nothing that clips it first.
      if (r.right > innerWidth + 1 && v.right >= innerWidth - 1) out.push(`past the window's right edge: ${name(el)} ${Math.round(r.right)} > ${innerWidth}`);
      if (r.bottom > innerHeight + 1 && !scrolled(el)) {
        out.push(`past the window's bottom: ${name(el)} ${Math.round(r.bottom)} > ${innerHeight}`);
      }
      if (v.right > panel.right + 1 || v.left < panel.left - 1) out.push(`out of its panel: ${name(el)} ${Math.round(v.left)}..${Math.round(v.right)} in ${Math.round(panel.left)}..${Math.round(panel.right)}`);
      // What a reader sees (text, a control, a picture) keeps the view's side margin.
      const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.nodeValue.trim());
      const content = own || ['INPUT', 'SELECT', 'BUTTON', 'IMG', 'VIDEO', 'CANVAS', 'TEXTAREA'].includes(el.tagName);
      if (margins && content && !el.closest('.tw-corner')) {
        if (r.left < panel.left + margins.left - 1) out.push(`inside the left margin: ${name(el)} ${Math.round(r.left)} < ${Math.round(panel.left + margins.left)}`);
        if (v.right > panel.right - margins.right + 1) out.push(`inside the right margin: ${name(el)} ${Math.round(v.right)} > ${Math.round(panel.right - margins.right)}`);
      }
      // A button's label on one line.
      if (el.matches('.btn') && !el.querySelector('div, p, br')) {
        const tops = [];
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode()) {
          if (!n.nodeValue.trim()) continue;
          const range = document.createRange();
          range.selectNodeContents(n);
          for (const q of range.getClientRects()) if (q.width > 0) tops.push(q.top);
        }
        if (tops.length && Math.max(...tops) - Math.min(...tops) > 6) out.push(`a label that breaks: ${name(el)}`);
      }
      // A settings row's buttons side by side, not broken into two rows.
      if (el.matches('.tws-row .btn') && el.previousElementSibling?.matches('.btn') && shown(el.previousElementSibling)
        && Math.abs(el.getBoundingClientRect().top - el.previousElementSibling.getBoundingClientRect().top) > 6) {
        out.push(`a row's buttons on two lines: ${name(el)}`);
      }
      // A text of the program's own reads whole: none ends in an "…" of the browser's (outside
      // texts, such as file names, may).
      if (own && !el.closest('[data-no-i18n]') && getComputedStyle(el).textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1) {
        out.push(`a text cut short: ${name(el)}`);
      }
      if (own && [...el.childNodes].some((n) => n.nodeType === 3 && /^(null|undefined|NaN)$/.test(n.nodeValue.trim()))) {
        out.push(`a stray value: ${name(el)}`);
      }
    }
    return [...new Set(out)];
  }, { root, margins });
}

// The view's side margin (its head's padding); the right one a little narrower, for scrollbars.
const VIEW = { root: '#view-sfx', margins: { left: 20, right: 12 } };
const SETTINGS = { root: '#sfxSettingsModal .settings-panel', margins: null };

async function openTab(page, tab) {
  await page.click(`.app-sec[data-tab="${tab}"]`);
  // A section's intro card (its first visit) closes; the tab stays.
  if (await page.isVisible('#introModal')) await page.keyboard.press('Escape');
}

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// What a tab waits for before it is looked at: its content, laid out.
const READY = {
  sfx: '#sfxList .snd-row',
  music: '#sfxList .snd-row',
  footage: '#footageView .fv-list *',
  linkdl: '#linkdlView .ld-box',
  fonts: '#fontsBody .fn-card',
  emoji: '#emojiBody .emj-tile, #emojiBody .emj-grid *',
  plugins: '#pluginsScroll .pl-card',
};

// The main page at a size, every section shown: {context, page, tabs}.
async function openWindow(w, hgt) {
  const { context, main } = await openFrame(browser, prog, { viewport: { width: w, height: hgt }, storage: { linkdl_intro: '1' } });
  const page = main.page;
  await page.evaluate(() => { const h = document.getElementById('firstStepHint'); if (h) h.hidden = true; });
  await page.waitForFunction(() => document.querySelectorAll('.app-sec[data-tab="presets"].tw-off, .app-sec[data-tab="subs"].tw-off').length === 0);
  return { context, page, tabs: await page.$$eval('.app-sec:not(.tw-off)', (bs) => bs.map((b) => b.dataset.tab)) };
}

test('every tab and settings section fits its panel and the window, in both languages and both sizes', async () => {
  const found = [];
  for (const [w, hgt] of SIZES) {
    const { context, page, tabs } = await openWindow(w, hgt);
    for (const lang of LANGS) {
      await page.evaluate((l) => window.changeLanguage(l), lang);
      for (const tab of tabs) {
        await openTab(page, tab);
        if (READY[tab]) await page.waitForSelector(READY[tab], { timeout: 30000 }).catch(() => found.push(`${tab}: never ready (${READY[tab]})`));
        await frames(page);
        for (const f of await faults(page, VIEW)) found.push(`${w}×${hgt} ${lang} ${tab}: ${f}`);
        await page.mouse.move(1, 1);
        await page.screenshot({ path: join(shotsDir(), `layout-${tab}-${w}-${lang}.png`) });
      }
      await page.evaluate(() => window.sfxsOpen('general'));
      await page.waitForSelector('#sfxSettingsModal', { state: 'visible' });
      const sections = await page.$$eval('.tws-nav-btn[data-sec]:not(.tw-off)', (bs) => [...new Set(bs.filter((b) => !b.closest('[hidden]')).map((b) => b.dataset.sec))]);
      for (const sec of sections) {
        await page.evaluate((s) => window.sfxsOpen(s), sec);
        await page.waitForFunction((s) => document.querySelector(`.tws-sec[data-sec="${s}"]`)?.hidden === false, sec);
        await frames(page);
        for (const f of await faults(page, SETTINGS)) found.push(`${w}×${hgt} ${lang} settings ${sec}: ${f}`);
        if (w === 1440) await page.screenshot({ path: join(shotsDir(), `layout-settings-${sec}-${w}-${lang}.png`) });
      }
      await page.evaluate(() => window.sfxsClose());
      await page.waitForSelector('#sfxSettingsModal', { state: 'hidden' });
    }
    await context.close();
  }
  assert.equal(found.length, 0, `${found.length} faults:\n${found.join('\n')}`);
});

test('a card in the window\'s corner covers none of the sound list\'s rows, wherever the list is scrolled', async () => {
  // Rows enough to scroll, and a message of the vendor's in the corner.
  const more = join(sfxRoot, 'Ещё');
  mkdirSync(more, { recursive: true });
  for (let i = 1; i <= 24; i++) writeFileSync(join(more, `тон ${String(i).padStart(2, '0')}.wav`), wavBytes(3000));
  const text = 'Здравствуйте! В Библиотеке Tarnwick появились новые звуки: шаги, двери и городской шум. Загляните в раздел Sound FX.';
  const found = [];
  for (const [w, hgt] of SIZES) {
    const { context, main } = await openFrame(browser, prog, { viewport: { width: w, height: hgt }, stubs: { inbox_fetch: () => [{ id: 7, text, at: '2025-05-20 09:30' }] } });
    const page = main.page;
    await page.evaluate(() => { const h = document.getElementById('firstStepHint'); if (h) h.hidden = true; });
    await openTab(page, 'sfx');
    await page.waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length >= 26);
    await page.evaluate(() => window.twInbox.fetch(true));
    await page.waitForSelector('#twInboxCard');
    for (const lang of LANGS) {
      await page.evaluate((l) => window.changeLanguage(l), lang);
      for (const at of ['top', 'middle', 'end']) {
        await page.evaluate((where) => {
          const l = document.getElementById('sfxList');
          const most = l.scrollHeight - l.clientHeight;
          l.scrollTop = where === 'top' ? 0 : where === 'middle' ? Math.round(most / 2) : most;
        }, at);
        await frames(page);
        // Each row's length and buttons where the list shows them: what the pointer meets there is
        // the control itself.
        const covered = await page.evaluate(() => {
          const list = document.getElementById('sfxList').getBoundingClientRect();
          const out = [];
          for (const row of document.querySelectorAll('#sfxList .snd-row')) {
            for (const c of row.querySelectorAll('button, .snd-dur')) {
              const r = c.getBoundingClientRect();
              const x = r.left + r.width / 2;
              const y = r.top + r.height / 2;
              if (r.width === 0 || y < list.top || y > list.bottom || y > innerHeight) continue;
              const hit = document.elementFromPoint(x, y);
              if (!hit || !c.contains(hit)) out.push(`«${row.querySelector('.snd-name')?.textContent}» ${c.title || c.textContent.trim()} under ${hit?.closest('[id]')?.id ?? hit?.className}`);
            }
          }
          return out;
        });
        for (const c of covered) found.push(`${w}×${hgt} ${lang} ${at}: ${c}`);
      }
      await page.evaluate(() => { document.getElementById('sfxList').scrollTop = 0; });
      await frames(page);
      await page.screenshot({ path: join(shotsDir(), `layout-sfx-corner-card-${w}-${lang}.png`) });
    }
    await context.close();
  }
  assert.deepEqual(found, [], 'rows\' controls under the card');
});

test('the tip of music creation stays beside the created-music folder in the sidebar, over none of the list', async () => {
  // A program of its own with the music engine, whose tip shows in the music section, and the
  // vendor's library, whose entry comes after the created music's in the sidebar.
  const home = freshHome();
  const lib = join(home.TMPDIR, 'vendor-library');
  execFileSync('python3', [new URL('../../standins/vendor/library.py', import.meta.url).pathname, lib], { stdio: 'ignore' });
  const library = await startStandin('vendor', ['--library', lib], join(home.TMPDIR, 'library-vendor.port'));
  const ace = join(home.HOME, 'musicgen');
  execFileSync('python3', [new URL('../../standins/musicgen/install.py', import.meta.url).pathname, ace, '--tiers', 'fast']);
  const music = join(home.HOME, 'Музыка');
  mkdirSync(music, { recursive: true });
  for (const name of ['Утренний трек.wav', 'Вечерний трек.wav']) writeFileSync(join(music, name), wavBytes(24000));
  const own = await startProgram({
    home, env: { TW_GEN_PY: '/usr/bin/python3', TW_ACE_ROOT: ace, TW_MODULES_GEN_MANIFEST: join(ace, 'modules_gen.txt'), TW_VENDOR_URL: library.url },
  });
  const found = [];
  try {
    await own.call('add_sfx_path', { path: music, section: 'music' });
    await own.call('set_ui_flag', { key: 'intro_v2_seen', value: true });
    await own.call('set_ui_flag', { key: 'intro_seen_music', value: true });
    const ownBrowser = await launchBrowser(own);
    try {
      for (const [w, hgt] of [[1024, 700], ...SIZES]) {
        const { context, main } = await openFrame(ownBrowser, own, { viewport: { width: w, height: hgt } });
        const page = main.page;
        await page.evaluate(() => { const h = document.getElementById('firstStepHint'); if (h) h.hidden = true; });
        await openTab(page, 'music');
        await page.waitForSelector('#sfxList .snd-row');
        await page.waitForSelector('#sndSide .snd-side-row[data-scope="cloud"]');
        await page.waitForSelector('#mgHint', { state: 'visible' });
        for (const lang of LANGS) {
          await page.evaluate((l) => window.changeLanguage(l), lang);
          await frames(page);
          // Placed again for its new size: under the folder's entry, from its left edge.
          await page.waitForFunction(() => {
            const tip = document.getElementById('mgHint').getBoundingClientRect();
            const entry = [...document.querySelectorAll('#sndSide .snd-side-row[data-scope="dir"]')]
              .find((r) => r.dataset.id === window.twMusicgen.dir)?.getBoundingClientRect();
            return !!entry && Math.abs(tip.top - entry.bottom - 8) < 3 && Math.abs(tip.left - entry.left) < 3;
          });
          const over = await page.evaluate(() => {
            const tip = document.getElementById('mgHint').getBoundingClientRect();
            const meets = (el) => {
              const r = el.getBoundingClientRect();
              return r.width > 0 && r.left < tip.right && r.right > tip.left && r.top < tip.bottom && r.bottom > tip.top;
            };
            // The sidebar's entries too, the Tarnwick Library's after the created music's among them.
            const entry = [...document.querySelectorAll('#sndSide .snd-side-row[data-scope="dir"]')].find((r) => r.dataset.id === window.twMusicgen.dir);
            const under = [...document.querySelectorAll('#sfxList .snd-row, #sndToolbar button, #sndToolbar input, #mgOpenBtn, #titleBar *, #sndSide > *')]
              .filter((el) => el !== entry && meets(el))
              .map((el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}.${el.className} «${el.textContent.trim().slice(0, 30)}»`);
            if (tip.left < 0 || tip.top < 0 || tip.right > innerWidth || tip.bottom > innerHeight) under.push('past the window');
            return under;
          });
          for (const o of over) found.push(`${w}×${hgt} ${lang}: the tip covers ${o}`);
          await page.screenshot({ path: join(shotsDir(), `layout-music-tip-${w}-${lang}.png`) });
        }
        await context.close();
      }
    } finally {
      await ownBrowser.close();
    }
  } finally {
    await own.stop();
    library.proc.kill();
  }
  assert.equal(found.length, 0, found.join('\n'));
});

// The title bar, every section shown, at both sizes and at 1344 px: no section's button is cut,
// nothing runs past the window, and the search field of each section shows its whole hint (a hint
// that trails off with "…", a list of examples, may be cut).
test('the title bar shows every section button and a whole search hint', async () => {
  const found = [];
  for (const [w, hgt] of [...SIZES, [1344, 900]]) {
    const { context, page, tabs } = await openWindow(w, hgt);
    for (const lang of LANGS) {
      await page.evaluate((l) => window.changeLanguage(l), lang);
      for (const tab of tabs) {
        await openTab(page, tab);
        await frames(page);
        const faults = await page.evaluate(() => {
          const out = [];
          const nav = document.getElementById('appSections');
          const box = nav.getBoundingClientRect();
          if (nav.scrollWidth > nav.clientWidth + 1) out.push(`the section buttons overflow: ${nav.scrollWidth} > ${nav.clientWidth}`);
          for (const b of nav.querySelectorAll('.app-sec:not(.tw-off)')) {
            const r = b.getBoundingClientRect();
            if (r.right > box.right + 1 || r.left < box.left - 1) out.push(`a cut section button: «${b.textContent.trim()}»`);
          }
          for (const el of document.querySelectorAll('#titleBar *')) {
            if (el.getBoundingClientRect().right > innerWidth + 1) out.push(`past the window: ${el.id || el.className}`);
          }
          const field = [...document.querySelectorAll('#topbarSearchSlot input')].find((i) => i.offsetParent !== null);
          if (field && field.placeholder && !field.placeholder.endsWith('…')) {
            const cs = getComputedStyle(field);
            const ctx = document.createElement('canvas').getContext('2d');
            ctx.font = cs.font;
            const need = ctx.measureText(field.placeholder).width + ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth']
              .reduce((s, k) => s + parseFloat(cs[k]), 0);
            const have = field.getBoundingClientRect().width;
            if (have + 0.5 < need) out.push(`the search hint is cut: «${field.placeholder}» needs ${Math.ceil(need)} px, has ${Math.floor(have)}`);
          }
          return out;
        });
        for (const f of faults) found.push(`${w} ${lang} ${tab}: ${f}`);
      }
      if (w === 1344) {
        await openTab(page, 'sfx');
        await page.screenshot({ path: join(shotsDir(), `layout-titlebar-${w}-${lang}.png`), clip: { x: 0, y: 0, width: w, height: 60 } });
      }
    }
    await context.close();
  }
  assert.equal(found.length, 0, `${found.length} faults:\n${found.join('\n')}`);
});

// Footage cards' fact lines are whole at both sizes, in the library and in «Недавние» (the longest
// lines: an age, a kind and a picture's size): a program of its own, with the previews made.
test('footage cards show their facts whole at both sizes', async () => {
  const home = freshHome();
  installEngine(home);
  const ff = (out, ...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a, out]);
  const lib = join(home.HOME, 'Видео', 'Пак');
  const dl = join(home.HOME, 'Downloads');
  for (const d of [lib, dl]) mkdirSync(d, { recursive: true });
  ff(join(lib, 'Дым на чёрном.mov'), '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=24', '-t', '1', '-c:v', 'mpeg4');
  ff(join(dl, 'Снимок экрана.png'), '-f', 'lavfi', '-i', 'gradients=size=1920x1080', '-frames:v', '1');
  ff(join(dl, 'Запись экрана.mp4'), '-f', 'lavfi', '-i', 'testsrc=size=1920x1080:rate=24', '-t', '1', '-pix_fmt', 'yuv420p');
  const own = await startProgram({ home });
  const ownBrowser = await launchBrowser(own);
  try {
    await own.call('set_ui_flag', { key: 'intro_v2_seen', value: true });
    await own.call('footage_add_source', { path: lib });
    await waitUntil(async () => { const it = await own.call('footage_items'); return it.length === 3 && it.every((i) => i.ready); }, 'the previews made', 120000);
    const found = [];
    for (const [w, hgt] of SIZES) {
      const { context, main } = await openFrame(ownBrowser, own, { viewport: { width: w, height: hgt } });
      const page = main.page;
      await openTab(page, 'footage');
      for (const lang of LANGS) {
        await page.evaluate((l) => window.changeLanguage(l), lang);
        for (const view of ['all', 'inbox']) {
          await page.click(`#footageSide .fi-entry[data-source="${view}"]`);
          await page.waitForFunction((n) => document.querySelectorAll('#footageView .fv-card .fv-sub').length === n, view === 'all' ? 1 : 2);
          await frames(page);
          const cut = await page.$$eval('#footageView .fv-sub', (els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1
            || [...e.children].some((c) => c.getBoundingClientRect().right > e.getBoundingClientRect().right + 1)).map((e) => e.textContent));
          for (const c of cut) found.push(`${w}×${hgt} ${lang} ${view}: a card's facts cut: «${c}»`);
          if (view === 'inbox') await page.screenshot({ path: join(shotsDir(), `layout-footage-inbox-${w}-${lang}.png`) });
        }
      }
      await context.close();
    }
    assert.equal(found.length, 0, found.join('\n'));
  } finally {
    await ownBrowser.close();
    await own.stop();
  }
});
