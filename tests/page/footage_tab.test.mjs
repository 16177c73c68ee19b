// The footage tab as a user works it, against the running program with the helper engine laid
// out and clips made by ffmpeg: its side list; cards, the chosen cards, an inbox card and the
// viewer dragged into the editor (the desktop's record shows each drag arrive; a release without
// a move leaves nothing); the search over the library and "Недавние" by the picker's word rules;
// the Linux texts; the tab's and the viewer's keys; and the quick window's footage answered from
// the program. Screenshots in both languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, openWindowPage, shootBoth, shotsDir, waitCall, waitUntil } from './frame_harness.mjs';

let prog;
let browser;
let main;
let home;
let record;
const f = {};
const p = () => main.page;
const ids = {};

function fixture() {
  installEngine(home);
  const ff = (out, ...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a, out]);
  const clip = (out, src) => ff(out, '-f', 'lavfi', '-i', `${src}=size=320x180:rate=24`, '-t', '3', '-pix_fmt', 'yuv420p');
  const still = (out, colour) => ff(out, '-f', 'lavfi', '-i', `color=${colour}:size=320x180`, '-frames:v', '1');
  f.pack = join(home.HOME, 'Videos', 'Pack');
  mkdirSync(join(f.pack, 'Smoke_Light'), { recursive: true });
  clip(join(f.pack, 'Взрыв большой.mp4'), 'testsrc2');
  clip(join(f.pack, 'Fire_on_black.mp4'), 'rgbtestsrc');
  clip(join(f.pack, 'Smoke_Light', 'puff.mp4'), 'smptebars');
  still(join(f.pack, 'ёлка.png'), 'green');
  // Enough cards for two rows, so that the up and down keys have somewhere to go.
  for (let n = 1; n <= 8; n++) copyFileSync(join(f.pack, 'Fire_on_black.mp4'), join(f.pack, `take ${n}.mp4`));
  const dl = join(home.HOME, 'Downloads');
  mkdirSync(dl, { recursive: true });
  f.shot = join(dl, 'Скрин экрана.png');
  f.cat = join(dl, 'cat.png');
  f.dacha = join(dl, 'Видео с дачи.mp4');
  still(f.shot, 'orange');
  still(f.cat, 'navy');
  clip(f.dacha, 'yuvtestsrc');
}

const library = async () => Object.fromEntries((await prog.call('footage_items')).filter((it) => it.source !== 'inbox').map((it) => [it.name, it]));
const inbox = async () => Object.fromEntries((await prog.call('footage_items')).filter((it) => it.source === 'inbox').map((it) => [it.path, it]));
const drags = () => (existsSync(record) ? JSON.parse(readFileSync(record, 'utf8')).drags : []);
const sent = (cmd, since = 0) => main.calls.slice(since).filter((c) => c.cmd === cmd);
const card = (id) => `#footageView .fv-card[data-id="${id}"]`;
const names = () => p().$$eval('#footageView .fv-card .fv-name', (els) => els.map((e) => e.textContent));

before(async () => {
  home = freshHome();
  fixture();
  record = join(home.HOME, 'desktop.json');
  prog = await startProgram({ home, env: { TW_DESKTOP_RECORD: record } });
  await prog.call('footage_add_source', { path: f.pack });
  await waitUntil(async () => Object.values(await library()).filter((it) => it.ready).length === 12, 'the pack prepared', 120000);
  await waitUntil(async () => Object.keys(await inbox()).length === 3, 'the fresh files in the inbox');
  for (const [name, it] of Object.entries(await library())) ids[name] = it.id;
  for (const [path, it] of Object.entries(await inbox())) ids[path] = it.id;
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1280, height: 800 } }));
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

test('the page starts no footage until the tab opens; its side list holds the library, its folder, Недавние and the stock', async () => {
  // Copied pictures are kept from the footage library's start on: the page's own start asks it
  // nothing (here the fixture started it; in a user's run it starts with the tab or the quick
  // window's footage).
  assert.deepEqual(main.calls.filter((c) => c.cmd.startsWith('footage_')).map((c) => c.cmd), []);
  await p().click('.app-sec[data-tab="footage"]');
  await waitCall(main, 'footage_items');
  await p().waitForSelector(card(ids['Взрыв большой']));
  const side = await p().$$eval('#footageSide .fi-entry, #footageSide .fst-place', (els) => els.map((e) => [e.dataset.source || e.dataset.place,
    e.querySelector('.fi-entry-name, .fst-place-title').textContent, e.classList.contains('active')]));
  assert.deepEqual(side, [['all', 'Библиотека', true], [f.pack, 'Pack', false], ['inbox', 'Недавние', false], ['stock', 'Бесплатные стоки', false]]);
  assert.equal(await p().textContent(`#footageSide .fi-entry[data-source="${f.pack}"] .fi-entry-n`), '12');
  assert.equal(await p().textContent('#footageSide .fi-entry[data-source="inbox"] .fi-entry-sub'), '3 за сутки');
  await p().click(`#footageSide .fi-entry[data-source="${f.pack}"]`);
  await p().waitForSelector(`#footageSide .fi-entry.active[data-source="${f.pack}"]`);
  assert.equal((await names()).length, 12, 'the folder shows its own cards');
  await shootBoth(p(), 'footage-tab-side');
  await p().click('#footageSide .fi-entry[data-source="all"]');
});

// A press on an element, a move of the pointer when asked, and the release.
// The element's box. It may be drawn anew meanwhile (an item's update): its place is taken once
// it stands.
async function boxOf(sel) {
  let box = null;
  await waitUntil(async () => (box = await p().locator(sel).boundingBox().catch(() => null)), sel);
  return box;
}

async function press(sel, move = true) {
  const box = await boxOf(sel);
  await p().mouse.move(box.x + 20, box.y + 20);
  await p().mouse.down();
  if (move) await p().mouse.move(box.x + 70, box.y + 60, { steps: 4 });
  await p().mouse.up();
}

async function dragged(sel, from) {
  const n = drags().length;
  const mark = main.calls.length;
  await press(sel);
  await waitUntil(() => drags().length === n + 1, `the drag from ${sel} arrives`);
  await waitCall(main, 'log_usage', (a) => a.event === 'footage_drag' && a.payload === from);
  assert.ok(main.calls.slice(mark).some((c) => c.cmd === 'confirm_drag'));
  await p().waitForFunction(() => !document.body.classList.contains('fv-dragging'));
  return drags().at(-1);
}

test('cards, the chosen cards, an inbox card and the viewer drag into the editor', async () => {
  const big = join(f.pack, 'Взрыв большой.mp4');
  let d = await dragged(card(ids['Взрыв большой']), 'library');
  assert.deepEqual([d.paths, d.dropped], [[big], true]);
  assert.equal(await p().locator('#footageViewer').count(), 0, 'the release that ends a drag opens nothing');
  await waitUntil(async () => (await prog.call('footage_data_get')).used?.[ids['Взрыв большой']]?.[0] === 1, 'the use kept');

  // Two cards chosen with Ctrl go together, in the order shown, whichever of them is pressed.
  await p().click(card(ids['take 2']), { modifiers: ['Control'] });
  await p().click(card(ids['take 5']), { modifiers: ['Control'] });
  assert.equal(await p().locator('#footageView .fv-card.fv-chosen').count(), 2);
  await shootBoth(p(), 'footage-tab-chosen');
  d = await dragged(card(ids['take 5']), 'library');
  assert.deepEqual(d.paths, [join(f.pack, 'take 2.mp4'), join(f.pack, 'take 5.mp4')]);
  await p().click(card(ids['take 3']));  // a plain click lets the choice go and opens the card
  await p().waitForSelector('#footageViewer');
  assert.equal(await p().locator('#footageView .fv-card.fv-chosen').count(), 0);

  // The viewer: its picture and its drag label; its time and facts.
  await p().waitForFunction(() => document.querySelector('#footageViewer video')?.readyState >= 1, null);
  assert.match(await p().textContent('#footageViewer .fw-time'), /^0:0\d \/ 0:03$/);
  const facts = await p().$$eval('#footageViewer .fst-fact', (els) => els.map((e) => e.querySelector('.fst-k').textContent));
  assert.deepEqual(facts, ['Длина', 'Кадр', 'Частота', 'Формат', 'Вес', 'Папка']);
  await shootBoth(p(), 'footage-tab-viewer');
  d = await dragged('#footageViewer .fw-stage', 'viewer');
  assert.deepEqual(d.paths, [join(f.pack, 'take 3.mp4')]);
  d = await dragged('#footageViewerDrag', 'viewer');
  assert.deepEqual(d.paths, [join(f.pack, 'take 3.mp4')]);
  assert.equal(await p().locator('#footageViewer').count(), 1, 'the viewer stays');
  await p().keyboard.press('Escape');

  await p().click('#footageSide .fi-entry[data-source="inbox"]');
  await p().waitForSelector(card(ids[f.cat]));
  d = await dragged(card(ids[f.cat]), 'inbox');
  assert.deepEqual(d.paths, [f.cat]);

  // A release without a move is a click: the prepared drag is cancelled and nothing arrives.
  // The view drawn again while the button is held keeps the card pressed until the release (the
  // page's redraw, due 120 ms after the chip's click, comes before the 300 ms timer).
  const n = drags().length;
  const mark = main.calls.length;
  const at = await boxOf(card(ids[f.shot]));
  await p().mouse.move(at.x + 20, at.y + 20);
  await p().mouse.down();
  const kept = await p().evaluate((sel) => new Promise((r) => {
    const el = document.querySelector(sel);
    document.querySelector('#footageView .fi-chip.active').click();
    setTimeout(() => r(el.isConnected), 300);
  }), card(ids[f.shot]));
  await p().mouse.up();
  assert.equal(kept, true, 'the pressed card stays until the release');
  await waitUntil(() => sent('cancel_drag', mark).length === 1, 'the prepared drag cancelled');
  await p().waitForSelector('#footageViewer');
  await p().keyboard.press('Escape');
  // A drop the target refuses counts no use.
  prog.send({ shell: 'scenario', drag: 'refused' });
  const before = (await prog.call('footage_data_get')).used?.[ids[f.shot]];
  await press(card(ids[f.shot]));
  await waitUntil(() => drags().length === n + 1 && drags().at(-1).dropped === false, 'the refused drag');
  await p().waitForFunction(() => !document.body.classList.contains('fv-dragging') && !window.twFootageDragging());
  prog.send({ shell: 'scenario', drag: 'dropped' });
  assert.ok(!sent('log_usage', mark).some((c) => c.args.event === 'footage_drag'), 'no use of a cancelled or refused drag');
  assert.deepEqual((await prog.call('footage_data_get')).used?.[ids[f.shot]], before);
  await p().click('#footageSide .fi-entry[data-source="all"]');
});

test('the search filters the library and Недавние by the word rules', async () => {
  const cases = [
    ['взрывы', ['Взрыв большой']],            // an ending dropped
    ['большие взрывы', ['Взрыв большой']],    // every word must occur
    ['елка', ['ёлка']],                       // "ё" read as "е"
    ['ёлки', ['ёлка']],
    ['fire on black', ['Fire_on_black']],     // a stop word dropped, underscores as spaces
    ['smoke light', ['puff']],                // the folder, underscores as spaces
    ['pack взрыв', ['Взрыв большой']],        // the source folder's own name
    ['png', ['ёлка']],                        // the extension
    ['дым', []],
  ];
  for (const [q, want] of cases) {
    await p().fill('#footageSearch', q);
    await p().waitForFunction(([w]) => {
      const shown = [...document.querySelectorAll('#footageView .fv-card .fv-name')].map((e) => e.textContent);
      return JSON.stringify(shown) === JSON.stringify(w) && (w.length > 0) === !document.querySelector('#footageView .fv-nothing');
    }, [want]).catch(async () => assert.fail(`«${q}»: ${JSON.stringify(await names())}, not ${JSON.stringify(want)}`));
  }
  assert.equal(await p().textContent('#footageView .fv-nothing .fi-empty-title'), 'Ничего не нашлось');
  await shootBoth(p(), 'footage-tab-nothing');

  // Недавние: the chips count what matches; clearing hides only what is shown, and says how many.
  await p().fill('#footageSearch', 'скрины');
  await p().click('#footageSide .fi-entry[data-source="inbox"]');
  await p().waitForFunction(() => document.querySelectorAll('#footageView .fv-card').length === 1);
  assert.equal(await p().inputValue('#footageSearch'), 'скрины', 'the query stays with the tab');
  const chips = await p().$$eval('#footageView .fi-chip', (els) => els.map((e) => e.textContent));
  assert.deepEqual(chips, ['Все1', 'Загрузки1', 'Картинки1']);
  await shootBoth(p(), 'footage-tab-inbox-search');
  const mark = main.calls.length;
  await p().click('#footageInboxClear');
  const hide = await waitCall(main, 'footage_inbox_hide', () => true);
  assert.ok(main.calls.indexOf(hide) >= mark);
  assert.deepEqual(hide.args.ids, [ids[f.shot]]);
  await p().waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === 'Убрано из списка: 1 — файлы остались на своих местах'));
  await prog.call('footage_inbox_unhide', { ids: [ids[f.shot]] });
  await p().fill('#footageSearch', '');
  await p().waitForFunction(() => document.querySelectorAll('#footageView .fv-card').length === 3, null);
  await p().click('#footageSide .fi-entry[data-source="all"]');
});

test('the tab and the viewer answer their keys', async () => {
  await p().waitForFunction(() => document.querySelectorAll('#footageView .fv-card').length === 12);
  const noField = () => p().locator('#footageView .fv-total').click();  // the focus on the page, on no field
  await noField();
  const sel = () => p().evaluate(() => document.querySelector('#footageView .fv-card.fv-sel')?.dataset.id || null);
  const order = await p().$$eval('#footageView .fv-card', (els) => els.map((e) => e.dataset.id));
  const top = (id) => p().evaluate((x) => document.querySelector(`#footageView .fv-card[data-id="${x}"]`).getBoundingClientRect().top, id);
  const video = (fn) => p().evaluate(fn);
  const nameOf = (id) => p().evaluate((x) => document.querySelector(`#footageView .fv-card[data-id="${x}"] .fv-name`).textContent, id);
  const chosen = () => p().locator('#footageView .fv-card.fv-chosen').count();
  // Each step: its key, what is done before it, and what must hold after it.
  const steps = [
    { key: 'ArrowRight', check: async () => assert.equal(await sel(), order[0], 'the first card') },
    { key: 'ArrowRight', check: async () => assert.equal(await sel(), order[1]) },
    { key: 'ArrowLeft', check: async () => assert.equal(await sel(), order[0]) },
    { key: 'ArrowDown', check: async () => assert.ok((await top(await sel())) > (await top(order[0])), 'a card of the next row') },
    { key: 'ArrowUp', check: async () => assert.equal(await sel(), order[0]) },
    { key: 'Control+a', check: async () => assert.equal(await chosen(), 12) },
    { key: 'Escape', check: async () => assert.equal(await chosen(), 0) },
    { key: 'Enter', check: () => p().waitForFunction(() => document.querySelector('#footageViewer video')?.readyState >= 1, null) },
    { key: 'Space', before: () => video(() => { const v = document.querySelector('#footageViewer video'); v.pause(); }),
      check: () => p().waitForFunction(() => !document.querySelector('#footageViewer video').paused) },
    { key: 'Space', check: () => p().waitForFunction(() => document.querySelector('#footageViewer video').paused) },
    { key: 'ArrowRight', before: () => video(() => { document.querySelector('#footageViewer video').currentTime = 0.5; }),
      check: () => p().waitForFunction(() => Math.abs(document.querySelector('#footageViewer video').currentTime - 1.5) < 0.3) },
    { key: 'ArrowLeft', check: () => p().waitForFunction(() => document.querySelector('#footageViewer video').currentTime < 0.6) },
    { key: 'ArrowDown', check: async () => p().waitForFunction((n) => document.querySelector('#footageViewer .fw-name')?.textContent === n, await nameOf(order[1])) },
    { key: 'ArrowUp', check: async () => p().waitForFunction((n) => document.querySelector('#footageViewer .fw-name')?.textContent === n, await nameOf(order[0])) },
    { key: 'Escape', check: async () => assert.equal(await p().locator('#footageViewer').count(), 0) },
    { key: '/', check: async () => assert.equal(await p().evaluate(() => document.activeElement?.id), 'footageSearch') },
    { key: 'Control+f', before: noField, check: async () => assert.equal(await p().evaluate(() => document.activeElement?.id), 'footageSearch') },
  ];
  for (const { key, before, check } of steps) {
    await before?.();
    await p().keyboard.press(key);
    await check();
  }
  // Delete takes the selected card of Недавние off the list.
  await noField();
  await p().click('#footageSide .fi-entry[data-source="inbox"]');
  await p().waitForFunction(() => document.querySelectorAll('#footageView .fv-card').length === 3);
  await p().locator('#footageInboxStrip .fi-desc').click();
  await p().keyboard.press('ArrowRight');
  const id = await sel();
  await p().keyboard.press('Delete');
  await waitCall(main, 'footage_inbox_hide', (a) => a.ids.length === 1 && a.ids[0] === id);
  await waitUntil(async () => !Object.values(await inbox()).some((it) => it.id === id), 'the card hidden');
  await prog.call('footage_inbox_unhide', { ids: [id] });
});

test('no Windows keys on the Linux page: the screenshot and clipboard hints and the motion note', async () => {
  await p().click('#footageSide .fi-entry[data-source="inbox"]');
  await p().waitForFunction(() => document.querySelectorAll('#footageView .fv-card').length === 3, null);
  await p().click('#footageInboxWhere');
  await p().waitForSelector('#footageInboxPanel');
  // Everything shown, the empty view of Недавние too (all hidden, then brought back).
  await p().click('#footageInboxClear');
  await p().waitForSelector('#footageView .fi-empty');
  const texts = {};
  for (const lang of ['ru', 'en']) {
    await p().evaluate((l) => window.changeLanguage(l), lang);
    texts[lang] = await p().evaluate(() => document.body.innerText
      + [...document.querySelectorAll('[title]')].map((e) => e.title).join('\n'));
  }
  await shootBoth(p(), 'footage-tab-linux-texts');
  await prog.call('footage_inbox_unhide', { ids: [f.shot, f.cat, f.dacha].map((x) => ids[x]) });
  await p().click('#footageSide .fi-entry[data-source="all"]');
  await p().emulateMedia({ reducedMotion: 'reduce' });
  for (const lang of ['ru', 'en']) {
    await p().evaluate((l) => window.changeLanguage(l), lang);
    await p().click('#footageView .fv-auto');
    await p().waitForFunction(() => document.querySelector('.toast-text')?.textContent.length > 0);
    texts[lang] += await p().evaluate(() => [...document.querySelectorAll('.toast-text')].map((e) => e.textContent).join('\n'));
  }
  await p().emulateMedia({ reducedMotion: 'no-preference' });
  await p().evaluate(() => window.changeLanguage('ru'));
  for (const lang of ['ru', 'en']) assert.ok(!texts[lang].includes('Win+'), `${lang}: a Windows key shown`);
  assert.match(texts.ru, /PrtScn, Shift\+PrtScn и программа снимков экрана/);
  assert.match(texts.ru, /PrtScn, Shift\+PrtScn или Alt\+PrtScn в GNOME/);
  assert.match(texts.ru, /В системе выключена анимация/);
  assert.match(texts.en, /PrtScn, Shift\+PrtScn or Alt\+PrtScn in GNOME/);
  for (const lang of ['ru', 'en']) assert.ok(!texts[lang].includes('Ctrl+PrtScn'), `${lang}: a key GNOME does not have`);
  assert.match(texts.en, /Turn it on in the desktop settings/);
});

test('the quick window answers a typed footage search from the program', async () => {
  const quick = await openWindowPage(p().context(), prog, 'quick.html');
  const q = quick.page;
  await q.waitForFunction(() => window.twQuickReady === true);
  await q.click('#qSec [data-sec="footage"]');
  // No search, everywhere: the newest inbox items first, then the rest.
  await q.waitForFunction(() => document.querySelectorAll('#qList .q-tile').length === 15, null);
  const heads = await q.$$eval('#qList .q-group', (els) => els.map((e) => e.textContent));
  assert.deepEqual(heads, ['Недавние', 'Все футажи']);
  const first = await q.$$eval('#qList .q-tile .q-name', (els) => els.slice(0, 3).map((e) => e.textContent));
  assert.deepEqual(new Set(first), new Set(['Скрин экрана', 'cat', 'Видео с дачи']));
  // A typed search, by the same word rules.
  await q.fill('#qIn', 'большие взрывы');
  await q.waitForFunction(() => [...document.querySelectorAll('#qList .q-tile .q-name')].map((e) => e.textContent).join() === 'Взрыв большой',
    null);
  // Its picture is the poster the footage cache holds.
  await q.waitForFunction(() => decodeURIComponent(document.querySelector('#qList .q-tile img')?.src || '').includes('footage_cache/posters'),
    null);
  // The scopes with their counts; Недавние lists the inbox newest first.
  await q.fill('#qIn', '');
  await q.click('#qScope');
  await q.waitForFunction(() => [...document.querySelectorAll('#qDd .q-dd-item')].some((b) => b.textContent === 'Pack12'));
  const scopes = await q.$$eval('#qDd .q-dd-item', (els) => els.map((e) => e.textContent));
  assert.deepEqual(scopes, ['Везде15', 'Избранное0', 'Недавние3', 'Pack12', 'Smoke_Light1']);
  await q.screenshot({ path: join(shotsDir(), 'footage-tab-quick-scopes.png') });
  // Typed with the list open, its counts follow the query.
  const counts = (want) => q.waitForFunction((w) => [...document.querySelectorAll('#qDd .q-dd-item')].map((b) => b.textContent).join() === w, want)
    .catch(async () => assert.fail(`${await q.$$eval('#qDd .q-dd-item', (els) => els.map((e) => e.textContent).join())}, not ${want}`));
  await q.fill('#qIn', 'take');
  await counts('Везде8,Избранное0,Недавние0,Pack8,Smoke_Light0');
  await q.screenshot({ path: join(shotsDir(), 'footage-tab-quick-scopes-query.png') });
  await q.fill('#qIn', '');
  await counts('Везде15,Избранное0,Недавние3,Pack12,Smoke_Light1');
  await q.locator('#qDd .q-dd-item', { hasText: 'Недавние' }).click();
  await q.waitForFunction(() => document.querySelectorAll('#qList .q-tile').length === 3);
  await q.close();
});
