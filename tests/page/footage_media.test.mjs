// The footage media in the page against the running program, with the helper engine laid out and
// clips made by ffmpeg: the gallery's posters, files and card videos, hover scrubbing, autoplay and
// its loop sheets, the viewer with its view and scrub sheet, the progress line, the preview
// settings, the note while no preview can be made, the folder pickers with their posters, and the
// quick window's relay. Screenshots in both languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, openWindowPage, shotsDir, waitCall, waitUntil } from './frame_harness.mjs';

let prog;
let browser;
let main;
let pack;
let loose;
let root;
const p = () => main.page;
const ids = {};

function fixture(home) {
  root = join(home.XDG_DATA_HOME, 'Tarnwick', 'Corvel');
  installEngine(home);
  const ff = (out, ...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a, out]);
  pack = join(home.HOME, 'Videos', 'Pack');
  loose = join(home.HOME, 'Documents', 'Loose Pack');  // out of the inbox's places, which Downloads is
  mkdirSync(join(pack, 'Extra'), { recursive: true });
  mkdirSync(loose, { recursive: true });
  const clip = (src) => ['-f', 'lavfi', '-i', `${src}=size=320x180:rate=24`, '-t', '2'];
  ff(join(pack, 'dawn.mp4'), ...clip('testsrc2'), '-pix_fmt', 'yuv420p');
  ff(join(pack, 'smoke.avi'), ...clip('mandelbrot'), '-c:v', 'mpeg4');
  ff(join(pack, 'glow.mov'), ...clip('rgbtestsrc'), '-c:v', 'mjpeg');
  ff(join(pack, 'spark.png'), '-f', 'lavfi', '-i', 'smptehdbars=size=320x180', '-frames:v', '1');
  ff(join(pack, 'Extra', 'wave.mkv'), ...clip('cellauto'), '-c:v', 'libx264');
  // Eight files, as the search for footage wants of a pack.
  for (const [n, src] of [['one', 'testsrc'], ['two', 'smptebars'], ['three', 'yuvtestsrc']]) {
    ff(join(loose, `${n}.mp4`), ...clip(src), '-pix_fmt', 'yuv420p');
  }
  for (let n = 4; n <= 8; n++) copyFileSync(join(loose, 'one.mp4'), join(loose, `more_${n}.mp4`));
}

// The library's items by name (the fresh files in Downloads are inbox items as well).
async function items() {
  return Object.fromEntries((await prog.call('footage_items')).filter((it) => it.source !== 'inbox').map((it) => [it.name, it]));
}

before(async () => {
  const home = freshHome();
  fixture(home);
  prog = await startProgram({ home });
  await prog.call('footage_add_source', { path: pack });
  await waitUntil(async () => Object.values(await items()).filter((it) => it.ready).length === 5, 'the pack prepared', 300000);
  for (const [name, it] of Object.entries(await items())) ids[name] = it.id;
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1200, height: 760 } }));
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

async function shoot(name, page = p()) {
  for (const lang of ['ru', 'en']) {
    await p().evaluate((l) => window.changeLanguage(l), lang);
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(shotsDir(), `footage-${name}-${lang}.png`) });
  }
  await p().evaluate(() => window.changeLanguage('ru'));
}

const card = (name) => `#footageView .fv-card[data-id="${ids[name]}"]`;
const sent = (cmd, since = 0) => main.calls.slice(since).filter((c) => c.cmd === cmd);

test('the gallery shows posters, pictures as files, and plays an original it can', async () => {
  main.stubs.footage_view = () => { throw 'held'; };  // the animatable cards stay animations here
  await p().click('.app-sec[data-tab="footage"]');
  await p().waitForSelector(`${card('wave')} .fv-thumb`);
  const look = await p().evaluate((sel) => Object.fromEntries(Object.entries(sel).map(([k, s]) => {
    const t = document.querySelector(`${s} .fv-thumb`);
    return [k, { bg: t.style.backgroundImage, video: t.querySelector('video')?.poster || null,
      img: t.querySelector('img')?.src || null, layers: t.querySelectorAll('canvas.fv-anim').length }];
  })), { dawn: card('dawn'), smoke: card('smoke'), spark: card('spark'), wave: card('wave') });
  assert.match(look.dawn.video, /\/asset\/.*posters.*webp/, 'an H.264 MP4 is a card video with its poster');
  assert.match(look.spark.img, /\/asset\/.*spark\.png/, 'a picture shows itself');
  for (const k of ['smoke', 'wave']) {
    assert.match(look[k].bg, /posters/, `${k}: its poster`);
    assert.equal(look[k].layers, 2, `${k}: animatable from its sprite`);
  }
  await waitCall(main, 'footage_view', (a) => a.id === ids.smoke);
  assert.ok(!sent('footage_view').some((c) => c.args.id === ids.dawn), 'a card that plays its original asks no view');
  assert.equal(await p().textContent(`${card('smoke')} .fv-sub`), '0:02 · AVI · 320×180 · < 1 МБ');
  await shoot('gallery');
});

test('hovering scrubs the sprite; autoplay animates and asks for loop sheets once', async () => {
  const box = await p().locator(`${card('smoke')} .fv-thumb`).boundingBox();
  await p().mouse.move(box.x + box.width * 0.25, box.y + box.height / 2);
  await p().waitForFunction((s) => document.querySelector(s).dataset.progress !== undefined, card('smoke'));
  const hover = await p().evaluate((s) => {
    const el = document.querySelector(s);
    return { x: Number(el.dataset.progress), shown: [...el.querySelectorAll('canvas.fv-anim')].some((c) => c.style.opacity === '1') };
  }, card('smoke'));
  assert.ok(Math.abs(hover.x - 0.25) < 0.02 && hover.shown, `the sprite's cell under the pointer: ${JSON.stringify(hover)}`);
  await p().mouse.move(5, 5);

  const mark = main.calls.length;
  await p().click('#footageView .fv-auto');
  await waitCall(main, 'footage_data_set', (a) => a.data?.ui?.autoplay === true);
  const loop = await waitCall(main, 'footage_loop', () => true);
  assert.deepEqual(new Set(loop.args.ids), new Set([ids.smoke, ids.glow, ids.wave]), 'the animating cards without a loop sheet');
  await waitUntil(async () => { const it = await items(); return it.smoke.loop && it.glow.loop && it.wave.loop; }, 'loop sheets made');
  await p().waitForFunction((s) => [...document.querySelectorAll(`${s} canvas.fv-anim`)].some((c) => c.style.opacity === '1' && c.width > 1), card('glow'));
  const asked = sent('footage_loop', mark).flatMap((c) => c.args.ids);
  assert.equal(asked.length, new Set(asked).size, 'each card is asked for once');
  assert.equal((await prog.call('footage_data_get')).ui.autoplay, true, 'the switch is saved with the page data');
  await p().click('#footageView .fv-auto');
  await waitCall(main, 'footage_data_set', (a) => a.data?.ui?.autoplay === false);
});

test('the viewer plays the view and scrubs with the sheet', async () => {
  delete main.stubs.footage_view;
  const mark = main.calls.length;
  await p().click(card('smoke'));
  await p().waitForSelector('#footageViewer .fw-stage');
  await waitCall(main, 'footage_scrub', (a) => a.id === ids.smoke);
  await waitCall(main, 'footage_view', (a) => a.id === ids.smoke);
  await p().waitForFunction(() => /view/.test(decodeURIComponent(document.querySelector('#footageViewer video')?.src || '')), null, { timeout: 120000 });
  await p().waitForSelector('#footageViewer .fw-hint', { state: 'hidden', timeout: 120000 });
  await p().waitForFunction(() => document.querySelector('#footageViewer video').readyState >= 1);
  const strip = await p().locator('#footageViewer .fw-strip').boundingBox();
  await p().mouse.move(strip.x + strip.width * 0.3, strip.y + strip.height / 2);
  await p().mouse.down();
  await p().mouse.move(strip.x + strip.width * 0.6, strip.y + strip.height / 2, { steps: 4 });
  const during = await p().evaluate(() => ({
    frame: !document.querySelector('#footageViewer .fw-frame').hidden,
    video: document.querySelector('#footageViewer video').style.visibility,
  }));
  assert.deepEqual(during, { frame: true, video: 'hidden' }, 'the sheet\'s frame over the player');
  await shoot('viewer');
  await p().mouse.up();
  await p().waitForFunction(() => document.querySelector('#footageViewer video').style.visibility === '', null);
  const at = await p().evaluate(() => document.querySelector('#footageViewer video').currentTime);
  assert.ok(Math.abs(at - 1.2) < 0.25, `the video goes on from where the drag ended: ${at}`);
  assert.equal(sent('footage_view', mark).filter((c) => c.args.id === ids.smoke).length, 1, 'one view request');
  await p().keyboard.press('Escape');
  await p().waitForSelector('#footageViewer', { state: 'detached' });
});

test('the progress line shows the preparation', async () => {
  const emitState = async (extra) => {
    const s = await prog.call('footage_state');
    prog.send({ shell: 'emit', event: 'footage-state', payload: { ...s, ...extra }, window: 'main' });
  };
  await emitState({ prep: { done: 1, total: 4, current: 'smoke' }, all: false });
  await p().waitForFunction(() => document.querySelector('#footageView .fv-progress')?.textContent === 'Готовлю превью · 1 из 4');
  await emitState({ prep: { done: 1200, total: 4000, current: 'x' }, all: true });
  await p().waitForFunction(() => document.querySelector('#footageView .fv-progress')?.textContent === 'Готовлю всю библиотеку · 1\u00a0200 из 4\u00a0000');
  await p().evaluate(() => window.changeLanguage('en'));
  assert.equal(await p().textContent('#footageView .fv-progress'), 'Preparing the whole library · 1 200 of 4 000');
  await p().evaluate(() => window.changeLanguage('ru'));
  await emitState({});
  await p().waitForSelector('#footageView .fv-progress', { state: 'detached' });
});

test('the preview settings: the size, the limit, clearing and the whole library', async () => {
  await p().click('#settingsBtn');
  await p().click('.tws-nav-btn[data-sec="footage_media"]');
  await p().waitForSelector('#footageMediaSettings .fm-limit.on');
  const st = await prog.call('footage_state');
  assert.equal(await p().textContent('#footageMediaSettings .fm-limit.on'), '5 ГБ');
  assert.match(await p().textContent('#footageMediaSettings .fm-size'), /^(< 1|\d+) МБ$/);
  assert.equal(await p().inputValue('#footageMediaSettings .fm-dir'), st.cache_dir);
  assert.ok(await p().isHidden('#footageMediaSettings .fm-off'), 'no note while previews are made');
  assert.match(await p().textContent('#footageMediaSettings .fm-all-hint'), /для всех 5 файлов\. Займёт место/);
  await shoot('settings-media');

  await p().click('#footageMediaSettings .fm-limit[data-gb="2"]');
  await waitCall(main, 'footage_set_cache_limit', (a) => a.gb === 2);
  await waitUntil(async () => (await prog.call('footage_state')).cache_limit === 2147483648, 'the limit stored');
  await p().waitForFunction(() => document.querySelector('#footageMediaSettings .fm-limit.on')?.dataset.gb === '2');

  // A card that plays its original and has a scrub sheet to lose: its video stays loaded through
  // the clearing, not emptied and loaded again.
  await prog.call('footage_scrub', { id: ids.dawn });
  const dawnHas = (want) => p().waitForFunction(([id, w]) => import('./js/footage_store.js')
    .then((m) => !!m.store.items.get(id)?.scrub === w), [ids.dawn, want]);
  await dawnHas(true);
  await p().waitForFunction((s) => document.querySelector(`${s} video`)?.readyState >= 1, card('dawn'));
  await p().evaluate((s) => {
    window.emptied = 0;
    document.querySelector(`${s} video`).addEventListener('emptied', () => { window.emptied += 1; });
  }, card('dawn'));
  await p().click('#footageCacheClear');
  await p().waitForSelector('#twConfirmModal', { state: 'visible' });
  assert.equal(await p().textContent('#twConfirmTitle'), 'Очистить копии для просмотра?');
  await p().click('#twConfirmYes');
  await p().waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((e) => /^Освобождено (< 1|\d+) МБ$/.test(e.textContent)));
  assert.equal((await items()).smoke.view, '', 'the view is gone with the cache');
  await dawnHas(false);
  const dawn = await p().evaluate((s) => ({ emptied: window.emptied, src: !!document.querySelector(`${s} video`)?.getAttribute('src') }), card('dawn'));
  assert.deepEqual(dawn, { emptied: 0, src: true }, 'the card video of an original goes on as it was');
  // A card whose view went plays no file that is gone.
  const smokeSrc = await p().evaluate((s) => decodeURIComponent(document.querySelector(`${s} video`)?.getAttribute('src') || ''), card('smoke'));
  const gone = smokeSrc.match(/\/asset\/(.*?)\?cap=/)?.[1];
  assert.ok(!gone || existsSync(gone), `the smoke card plays ${smokeSrc}`);

  await p().click('#footageAllCheck');
  await waitCall(main, 'footage_prepare_all', (a) => a.on === true);
  await waitUntil(async () => (await prog.call('footage_state')).all === true, 'the whole library on');
  await p().click('#footageAllCheck');
  await waitCall(main, 'footage_prepare_all', (a) => a.on === false);
  await p().click('#footageMediaSettings .fm-limit[data-gb="5"]');
  await waitUntil(async () => (await prog.call('footage_state')).cache_limit === 5368709120, 'the limit back');
});

test('without the preview service: the note, the settings card, and previews again once the engine is in place', async () => {
  const marker = join(root, 'helper', 'cfhelper', '_internal', 'footage', 'fprev.py');
  renameSync(marker, `${marker}.off`);
  await p().click('.tws-nav-btn[data-sec="footage"]');
  await p().click('.tws-nav-btn[data-sec="footage_media"]');
  await p().waitForSelector('#footageMediaSettings .fm-off', { state: 'visible' });
  await p().keyboard.press('Escape');
  await p().waitForSelector('#footageView .fv-note');
  prog.send({ shell: 'emit', event: 'modules-progress', payload: { mods: [{ id: 'engine', status: 'load', done: 50, size: 200 }] }, window: 'main' });
  await p().waitForFunction(() => document.querySelector('#footageView .fv-note')?.textContent.startsWith('Превью делает движок Corvel — он скачивается: 25%. Превью появятся сами. Файлы уже видны'));
  assert.ok(await p().isVisible('#footageView .fv-note button'), 'a way to the modules');
  await shoot('unavailable');
  prog.send({ shell: 'emit', event: 'modules-progress', payload: { mods: [{ id: 'engine', status: 'unpack' }] }, window: 'main' });
  await p().waitForFunction(() => document.querySelector('#footageView .fv-note')?.textContent.startsWith('Движок Corvel ставится'));
  assert.ok(!(await p().isVisible('#footageView .fv-note button')), 'nothing to press while it installs');
  renameSync(`${marker}.off`, marker);
  prog.send({ shell: 'emit', event: 'modules-progress', payload: { mods: [{ id: 'engine', status: 'ok' }] }, window: 'main' });
  await p().waitForSelector('#footageView .fv-note', { state: 'detached' });
});

test('a source\'s picker chooses files and saves them as exclusions', async () => {
  await p().click('#footageView .fv-group-head .fv-more');
  await p().click('.snd-menu button:has-text("Выбрать, что брать…")');
  await p().waitForSelector('#footagePeekModal .fp-card');
  const groups = await p().$$eval('#footagePeekModal .fp-group', (gs) => gs.map((g) => g.textContent));
  assert.deepEqual(groups, ['Без подпапки4 файла', 'Extra1 файл']);
  const posters = await p().$$eval('#footagePeekModal .fp-card img', (is) => is.map((i) => decodeURIComponent(i.src)));
  assert.equal(posters.filter((s) => /posters/.test(s)).length, 5, 'every file with its poster');
  await p().click('#footagePeekModal .fp-group:has-text("Extra")');
  assert.equal(await p().textContent('#footagePeekModal .fp-group:has-text("Extra")'), 'Extra1 файлне берём');
  assert.match(await p().textContent('#footagePeekModal .fp-foot-text'), /^Выбрано 4 из 5 · /);
  await p().fill('#footagePeekModal .fp-search', 'the Dawns');
  await p().waitForFunction(() => document.querySelectorAll('#footagePeekModal .fp-card').length === 1);
  assert.match(await p().textContent('#footagePeekModal .fp-foot-text'), / · найдено 1$/);
  await p().fill('#footagePeekModal .fp-search', '');
  await p().waitForFunction(() => document.querySelectorAll('#footagePeekModal .fp-card').length === 5);
  await shoot('peek');
  await p().click('#footagePeekModal .btn-primary');
  const saved = await waitCall(main, 'footage_set_exclude');
  assert.deepEqual(saved.args, { path: pack, exclude: [join(pack, 'Extra')] });
  await p().waitForFunction(() => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === 'Из «Pack» Corvel берёт 4 из 5 — остальное ушло из Footage, файлы на диске на месте'));
  await waitUntil(async () => (await prog.call('footage_state')).total === 4, 'the folder left the library');
});

test('a found folder\'s picker asks for the posters of files the library does not know yet', async () => {
  await p().click('#footageView .fv-tools button:has-text("Найти исходники")');
  await p().click('#footageFindStart');
  await p().waitForSelector('#footageFindConnect');
  await p().click('#footageFindModal .ff-row[data-path$="Loose Pack"] .ff-peek');
  await p().waitForSelector('#footagePeekModal .fp-card');
  const thumbs = await waitCall(main, 'footage_thumbs');
  assert.equal(thumbs.args.paths.length, 8);
  await p().waitForFunction(() => document.querySelectorAll('#footagePeekModal .fp-card img').length === 8, null);
  assert.match(await p().textContent('#footagePeekModal .fp-card .fp-meta'), /^0:02 · /, 'the duration the poster came with');
  await shoot('peek-find');
  await p().click('#footagePeekModal .fp-card:has-text("Two")');
  await p().click('#footagePeekModal .btn-primary');
  await waitCall(main, 'footage_thumbs_cancel');
  assert.equal(await p().textContent('#footageFindModal .ff-row[data-path$="Loose Pack"] .ff-chosen'), 'Выбрано 7 из 8');
  for (const row of await p().$$('#footageFindModal .ff-row input:checked')) await row.uncheck();
  await p().check('#footageFindModal .ff-row[data-path$="Loose Pack"] input');
  await p().click('#footageFindConnect');
  const added = await waitCall(main, 'footage_add_source', (a) => a.path === loose);
  assert.deepEqual(added.args.exclude, [join(loose, 'two.mp4')]);
});

test('the quick window hears of the footage items it waits for', async () => {
  await waitUntil(async () => (await items()).one, 'the loose pack scanned', 120000);
  const quick = await openWindowPage(p().context(), prog, 'quick.html');
  await quick.page.waitForFunction(() => window.twQuickReady === true);
  await quick.page.evaluate(() => import('./js/host.js').then((m) => {
    window.heard = [];
    m.listen('quick-footage-item', (r) => window.heard.push(...r.items));
  }));
  const it = await items();
  // A search typed in the quick window. Its tile shows the poster of the footage cache: the one
  // the answer carried, or, without one yet, the one it asked the main page for and got back.
  await quick.page.click('#qSec [data-sec="footage"]');
  await quick.page.fill('#qIn', 'one');
  await quick.page.waitForFunction(() => [...document.querySelectorAll('#qList .q-tile .q-name')].map((e) => e.textContent).join() === 'one');
  const asked = !(await quick.page.evaluate(() => document.querySelector('#qList .q-tile img')));
  if (asked) await waitCall(main, 'footage_prepare', (a) => a.front === true && a.ids.includes(it.one.id));
  await quick.page.waitForFunction(() => decodeURIComponent(document.querySelector('#qList .q-tile img')?.src || '').includes('posters'),
    null);
  if (asked) {
    const heard = (await quick.page.evaluate(() => window.heard)).find((x) => x.key === it.one.id && x.thumb);
    assert.equal(heard.ft, 1);
    assert.equal(heard.ext, 'MP4');
    assert.equal(heard.vsrc, join(loose, 'one.mp4'), 'an H.264 MP4 plays as it is');
    assert.equal(heard.res, '320×180');
    assert.ok(existsSync(heard.thumb));
  }
  await quick.page.close();
});
