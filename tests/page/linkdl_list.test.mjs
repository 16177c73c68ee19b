// The link tab's download list against the running program, the tools stand-in's loopback media
// and the helper engine stand-in's mux engine: the first opening's introduction, a video page
// started from its card that flies into the list and lands in the save folder, a throttled
// download with its liquid bar cancelled and retried, the filters, the search and the row menu,
// the drag of a finished row, a file deleted from disk, a failure toast while the tab is closed,
// the help, the demo, the save folder's change and the history's clearing. Screenshots in both
// languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, unlinkSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { chromiumPath, freshHome, launchBrowser, startProgram, writeScenario } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall } from './frame_harness.mjs';
import { layDownloader, makeRelease, startTools } from './linkdl_harness.mjs';

let prog;
let browser;
const warnings = []; // the page's console warnings and errors
let main;
let server;
let base;
let scenario;
let save;
const p = () => main.page;
const text = (sel) => p().textContent(sel);
const stubs = { prepare_drag_sequence: () => null, confirm_drag: () => null, cancel_drag: () => null, reveal_in_explorer: () => null };

const setScenario = (obj) => writeScenario(scenario, obj);
const throttle = (on) => setScenario(on ? { routes: { '/media/big.mp4': { chunk_ms: 30 } } } : {});

before(async () => {
  const home = freshHome();
  const tmp = home.TMPDIR;
  const rel = join(tmp, 'release');
  // The media alone: the tools are laid out below, not fetched.
  makeRelease(`make_release.media(${JSON.stringify(rel)})`);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=25', '-t', '4', '-c:v', 'libx264',
    '-preset', 'ultrafast', '-qp', '0', join(rel, 'media', 'big.mp4')]);
  scenario = join(tmp, 'scenario.json');
  setScenario({});
  ({ proc: server, url: base } = await startTools(tmp, rel, ['--scenario', scenario]));
  save = join(home.HOME, 'Видео');
  layDownloader(home, save);
  prog = await startProgram({ home, env: { TW_TOOLS_URL: base } });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1280, height: 800 }, stubs }));
  p().on('console', (m) => { if (m.type() === 'warning' || m.type() === 'error') warnings.push(m.text()); });
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  server?.kill();
});

const row = (id) => `.ld-row[data-id="${id}"]`;
const rowIds = () => p().$$eval('.ld-row', (rs) => rs.map((r) => r.dataset.id));
async function itemOf(id) {
  return p().evaluate((i) => window.twLinkDl.dbg.items.find((x) => x.id === i), id);
}
async function toastSaid(t, timeout = 10000) {
  await p().waitForFunction((x) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === x), t, { timeout });
}
async function probe(link) {
  await p().fill('#linkdlInput', link);
  await p().press('#linkdlInput', 'Enter');
  await p().waitForSelector('#linkdlProbeCard[data-phase="shown"]');
}
async function startCard() {
  const before = await rowIds();
  await p().click('#linkdlStart');
  await p().waitForFunction((b) => [...document.querySelectorAll('.ld-row')].some((r) => !b.includes(r.dataset.id)), before);
  return (await rowIds()).find((id) => !before.includes(id));
}

let pageId;
let bigId;

test('the first opening shows the introduction; Escape closes it for good', async () => {
  await p().click('.app-sec[data-tab="linkdl"]');
  await p().waitForSelector('#linkdlIntro');
  assert.equal(await text('.ld-intro-title'), 'Видео и звук по ссылке');
  assert.equal(await text('.ld-intro-line'), 'YouTube, TikTok, Instagram, VK и ещё больше 1700 сайтов — прямо в DaVinci');
  assert.deepEqual(await p().$$eval('.ld-intro-steps li', (l) => l.map((e) => e.textContent)),
    ['Вставьте ссылку', 'Выберите качество, звук или отрезок', 'Перетащите готовое на таймлайн']);
  assert.equal(await p().$$eval('.ld-orbit', (l) => l.length), 20);
  await waitCall(main, 'log_usage', (a) => a.event === 'linkdl_intro');
  await p().waitForTimeout(1200); // the badges' entrance
  await shootBoth(p(), 'linkdl-intro');
  // The fluid needs WebGL 2; without it the badges show alone.
  const { fluid, canvas } = await p().evaluate(() => ({ fluid: window.twLinkDl.dbg.fluid, canvas: !!document.querySelector('.ld-intro-fluid') }));
  assert.equal(canvas, fluid);
  await p().keyboard.press('Escape');
  await p().waitForSelector('#linkdlIntro', { state: 'detached' });
  assert.equal(await p().evaluate(() => localStorage.getItem('linkdl_intro')), '1');
  assert.equal(await p().isVisible('#linkdlWelcome'), true);
});

test('a video page started from its card flies into the list and lands under its name', async () => {
  await probe(`${base}/media/clip.html`);
  assert.equal(await text('.ld-title'), 'Закат над морем');
  // A video of unknown height is offered under the program's own word, in the page's language.
  assert.equal(await text('.ld-q.on .ld-q-label'), 'Видео');
  await p().evaluate(() => window.changeLanguage('en'));
  await p().waitForFunction(() => document.querySelector('.ld-q.on .ld-q-label')?.textContent === 'Video');
  await p().evaluate(() => window.changeLanguage('ru'));
  await p().waitForFunction(() => document.querySelector('.ld-q.on .ld-q-label')?.textContent === 'Видео');
  await p().waitForFunction(() => document.querySelector('#linkdlProbeCard .ld-thumb-img')?.naturalWidth > 0);
  await p().fill('#linkdlName', '  Мой закат: вечер  ');
  pageId = await startCard();
  await waitCall(main, 'log_usage', (a) => a.event === 'linkdl_start');
  await waitCall(main, 'linkdl_start', (a) => a.opts.name === 'Мой закат: вечер' && a.opts.quality === 0 && !a.opts.audio_only);
  await p().waitForSelector(`${row(pageId)}.ld-st-done`);
  const it = await itemOf(pageId);
  assert.equal(it.path, join(save, 'Мой закат вечер.mp4'));
  assert.ok(existsSync(it.path));
  assert.equal(await p().textContent(`${row(pageId)} .ld-name`), 'Закат над морем');
  assert.equal(await p().textContent(`${row(pageId)} .ld-meta`), 'Студия Корвел•127.0.0.1');
  assert.match(await p().textContent(`${row(pageId)} .ld-size`), /\d КБ|МБ/);
  assert.equal(await p().getAttribute(row(pageId), 'title'), 'Перетащите в DaVinci');
  assert.equal(await p().isVisible('#linkdlProbeCard'), false, 'the card area is reset');
  await waitCall(main, 'log_usage', (a) => a.event === 'linkdl_done' && a.payload === '127.0.0.1');
  await shootBoth(p(), 'linkdl-list');
  assert.deepEqual(warnings.filter((w) => /keyframe/i.test(w)), [], 'the flight\'s frames are all valid');
});

test('a throttled download shows its bar and progress, is cancelled and retried under its id', async () => {
  throttle(true);
  await probe(`${base}/media/big.mp4`);
  bigId = await startCard();
  await p().waitForFunction((id) => {
    const r = document.querySelector(`.ld-row[data-id="${id}"].ld-st-download`);
    return r && /Скачиваю · \d+%/.test(r.querySelector('.ld-meta').textContent.replace(/·/g, ' · ').replace(/\s+/g, ' ')) && r.querySelector('canvas.ld-liquid');
  }, bigId);
  assert.equal(await p().isVisible(`${row(bigId)} .ld-spin`), true);
  await shootBoth(p(), 'linkdl-progress');
  assert.deepEqual(await rowIds(), [bigId, pageId], 'the running item first');
  await p().click(`${row(bigId)} [data-act="cancel"]`);
  await p().waitForSelector(`${row(bigId)}.ld-st-canceled`);
  assert.equal(await p().textContent(`${row(bigId)} .ld-meta`), 'Отменено');
  assert.equal(await p().isVisible(`${row(bigId)} [data-act="retry"]`), true);
  assert.equal(await p().$$eval('.toast-text', (t) => t.filter((e) => e.textContent === 'Отменено').length), 0, 'no toast');
});

test('a start whose probe went stale opens the link again with the same choices', async () => {
  await probe(`${base}/media/master.m3u8`);
  await p().click('.ld-q[data-key="v180"]');
  const key = await p().getAttribute('#linkdlProbeCard', 'data-key');
  const cache = join(prog.home.XDG_DATA_HOME, 'Tarnwick', 'Corvel', 'linkdl', 'cache', `${key}.json`);
  assert.ok(existsSync(cache));
  unlinkSync(cache);
  const runs = main.calls.filter((c) => c.cmd === 'linkdl_probe').length;
  await p().click('#linkdlStart');
  await toastSaid('Ссылку пришлось открыть заново — проверьте выбор и нажмите «Скачать» ещё раз');
  await p().waitForSelector('#linkdlProbeCard[data-phase="shown"]');
  assert.equal(main.calls.filter((c) => c.cmd === 'linkdl_probe').length, runs + 1);
  assert.equal(await p().getAttribute('.ld-q.on', 'data-key'), 'v180');
  assert.equal(await p().evaluate(() => localStorage.getItem('linkdl_q')), '"v180"');
  assert.deepEqual(await rowIds(), [bigId, pageId], 'nothing was queued');
});

test('the filters and the search', async () => {
  const counts = await p().$$eval('.ld-place', (ps) => ps.map((e) => [e.dataset.place, e.querySelector('.ld-place-count').textContent]));
  assert.deepEqual(counts, [['all', '2 загрузки'], ['video', '2 загрузки'], ['audio', 'Пока нет'], ['err', '1 загрузка']]);
  await p().click('.ld-place[data-place="err"]');
  assert.deepEqual(await rowIds(), [bigId]);
  assert.equal(await text('.ld-list-title'), 'Не скачалось');
  assert.equal(await p().evaluate(() => localStorage.getItem('linkdl_place')), '"err"');
  await p().click('.ld-place[data-place="all"]');
  await p().fill('#linkdlSearch', 'ЗАКАТ  студия');
  await p().waitForFunction(() => document.querySelectorAll('.ld-row').length === 1);
  assert.deepEqual(await rowIds(), [pageId]);
  await p().fill('#linkdlSearch', 'зелёный');
  await p().waitForSelector('.ld-empty');
  assert.equal(await text('.ld-empty'), 'Ничего не нашлось по «зелёный»');
  await p().press('#linkdlSearch', 'Escape');
  await p().waitForFunction(() => document.querySelectorAll('.ld-row').length === 2);
});

test('the row menu of a finished and of a cancelled item', async () => {
  await p().click(row(pageId), { button: 'right' });
  const labels = () => p().$$eval('#linkdlMenu .ld-menu-item', (l) => l.map((e) => e.textContent));
  assert.deepEqual(await labels(), ['Показать в папке', 'Скачать снова', 'Открыть страницу ролика', 'Скопировать ссылку',
    'Убрать из истории', 'Удалить файл с диска']);
  await shootBoth(p(), 'linkdl-menu');
  await p().keyboard.press('Escape');
  await p().waitForSelector('#linkdlMenu', { state: 'detached' });
  await p().click(`${row(bigId)} .ld-more`);
  assert.deepEqual(await labels(), ['Повторить', 'Скачать с другими настройками', 'Открыть страницу ролика', 'Скопировать ссылку',
    'Убрать из истории']);
  await p().mouse.click(5, 790);
  await p().waitForSelector('#linkdlMenu', { state: 'detached' });
  // Show in folder, from the row's button.
  await p().click(`${row(pageId)} [data-act="reveal"]`);
  await waitCall(main, 'reveal_in_explorer', (a) => a.path === join(save, 'Мой закат вечер.mp4'));
});

test('a retry runs the cancelled item again under its id', async () => {
  throttle(false);
  await p().click(`${row(bigId)} [data-act="retry"]`);
  await p().waitForSelector(`${row(bigId)}.ld-st-done`);
  assert.ok(existsSync((await itemOf(bigId)).path));
});

test('a finished row drags into the editor', async () => {
  const box = await p().locator(`${row(pageId)} .ld-name`).boundingBox();
  await p().mouse.move(box.x + 10, box.y + 5);
  await p().mouse.down();
  await waitCall(main, 'prepare_drag_sequence', (a) => a.path === join(save, 'Мой закат вечер.mp4') && a.cropStart === null && a.cropDuration === null);
  await p().mouse.move(box.x + 40, box.y + 30, { steps: 4 });
  await waitCall(main, 'confirm_drag');
  await p().mouse.up();
});

test('a file deleted from disk goes with its row', async () => {
  const path = (await itemOf(bigId)).path;
  await p().click(row(bigId), { button: 'right' });
  await p().click('#linkdlMenu .ld-danger');
  await p().waitForSelector('#twConfirmModal:not([hidden])');
  assert.equal(await text('#twConfirmTitle'), 'Удалить файл с диска?');
  assert.equal(await text('#twConfirmText'), 'Файл пропадёт из папки насовсем');
  await p().click('#twConfirmYes');
  await toastSaid('Файл удалён');
  await p().waitForSelector(row(bigId), { state: 'detached' });
  assert.equal(existsSync(path), false);
  assert.equal(existsSync(join(save, 'Мой закат вечер.mp4')), true);
});

test('an item that fails while the tab is closed shows its message', async () => {
  await p().click('.app-sec[data-tab="sfx"]');
  await p().waitForSelector('#linkdlView', { state: 'detached' });
  const it = { id: 'abc123', url: 'https://example.org/v', site: 'Vimeo', title: 'Чужой', state: 'download', err: '', err_text: '' };
  prog.send({ shell: 'emit', event: 'linkdl-item', payload: it, window: 'main' });
  await p().waitForFunction(() => window.twLinkDlBusy() === true);
  prog.send({ shell: 'emit', event: 'linkdl-item', payload: { ...it, state: 'error', err: 'slow' }, window: 'main' });
  await toastSaid('Похоже, ютуб замедлен — включите VPN');
  await waitCall(main, 'log_usage', (a) => a.event === 'linkdl_error' && a.payload === 'slow:Vimeo');
  assert.equal(await p().evaluate(() => window.twLinkDlBusy()), false);
  await p().click('.app-sec[data-tab="linkdl"]');
  await p().waitForSelector('#linkdlView');
  // The snapshot on opening holds no such item: it leaves the list.
  await p().waitForSelector(row('abc123'), { state: 'detached' });
});

test('a link in the clipboard is offered once when the tab opens', async () => {
  const link = `${base}/media/v1.m3u8`;
  stubs.clip_text = () => link;
  for (const round of [1, 2]) {
    await p().click('.app-sec[data-tab="sfx"]');
    await p().waitForSelector('#linkdlView', { state: 'detached' });
    await p().click('.app-sec[data-tab="linkdl"]');
    await waitCall(main, 'clip_text', () => true);
    if (round === 1) {
      await p().waitForSelector('#linkdlOffer:not([hidden])');
      assert.equal(await text('.ld-offer-url'), link);
      await p().click('#linkdlOfferGo');
      await p().waitForSelector('#linkdlProbeCard[data-phase="shown"]');
      assert.equal(await text('.ld-title'), 'v1');
    } else {
      await p().waitForTimeout(300);
      assert.equal(await p().isVisible('#linkdlOffer'), false, 'a link seen before is not offered again');
    }
    main.calls.length = 0;
  }
  delete stubs.clip_text;
});

test('the help names the sites', async () => {
  await p().click('#linkdlHelpBtn');
  await p().waitForSelector('#linkdlHelp');
  assert.equal(await text('.ld-help-title'), 'Откуда можно скачать');
  assert.equal(await p().$$eval('.ld-help-site', (l) => l.length), 21);
  assert.equal(await text('.ld-help-more'), 'и ещё больше 1700 сайтов');
  await shootBoth(p(), 'linkdl-help');
  await p().keyboard.press('Escape');
  await p().waitForSelector('#linkdlHelp', { state: 'detached' });
});

test('the introduction\'s fluid runs where WebGL 2 is', async () => {
  const gl = await chromium.launch({
    executablePath: chromiumPath(),
    args: ['--headless', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
  });
  try {
    const page = await (await gl.newContext()).newPage();
    await page.goto(prog.pageUrl());
    await page.waitForFunction(() => window.twReady === true);
    const webgl2 = await page.evaluate(() => !!document.createElement('canvas').getContext('webgl2')?.getExtension('EXT_color_buffer_float'));
    await page.evaluate(() => window.twLinkDl.intro());
    await page.waitForSelector('#linkdlIntro');
    assert.equal(await page.evaluate(() => window.twLinkDl.dbg.fluid), webgl2);
    assert.equal(await page.isVisible('.ld-intro-fluid'), webgl2);
  } finally {
    await gl.close();
  }
});

test('the English tab has no Russian left but outside names', async () => {
  await p().evaluate(() => window.changeLanguage('en'));
  await p().waitForTimeout(200);
  const left = await p().evaluate(() => {
    const out = [];
    for (const root of [document.getElementById('linkdlView'), document.getElementById('linkdlSide')]) {
      const walk = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        if (n.nodeType === 3) {
          if (/[А-Яа-яЁё]/.test(n.nodeValue) && !n.parentElement.closest('[data-no-i18n]')) out.push(n.nodeValue);
        } else {
          for (const a of ['title', 'placeholder']) if (/[А-Яа-яЁё]/.test(n.getAttribute(a) || '')) out.push(`${a}=${n.getAttribute(a)}`);
        }
      }
    }
    return out.filter((t) => !t.includes('Видео') && !t.includes('Скачанное'));
  });
  await p().evaluate(() => window.changeLanguage('ru'));
  assert.deepEqual(left, []);
});

test('the demo rows run to the end in the page alone', async () => {
  const before = main.calls.length;
  await p().evaluate(() => window.twLinkDl.demo(3));
  await p().waitForFunction(() => document.querySelectorAll('.ld-row[data-id^="demo-"]').length === 3);
  await p().waitForTimeout(1500);
  await shootBoth(p(), 'linkdl-demo');
  await p().waitForFunction(() => document.querySelectorAll('.ld-row[data-id^="demo-"].ld-st-done').length === 3, null);
  assert.ok(main.calls.slice(before).every((c) => !c.cmd.startsWith('linkdl_')), 'no command reached the program');
  const perf = await p().evaluate(() => window.twLinkDl.perf(true));
  assert.ok(perf.frames > 0, JSON.stringify(perf));
  await p().evaluate(() => window.twLinkDl.demo(0));
  await p().waitForFunction(() => !document.querySelector('.ld-row[data-id^="demo-"]'));
});

test('the save folder changes through the folder chooser', async () => {
  const dir = join(save, 'новая папка');
  prog.send({ shell: 'dialog', answer: dir });
  await p().click('#linkdlFolderChange');
  await toastSaid('Новое будет сохраняться сюда');
  assert.equal(await text('.ld-folder-name'), 'новая папка');
  assert.ok(existsSync(dir));
});

test('clearing the history empties the list', async () => {
  await p().click('#linkdlClear');
  await p().waitForSelector('#twConfirmModal:not([hidden])');
  assert.equal(await text('#twConfirmTitle'), 'Очистить историю загрузок?');
  await p().click('#twConfirmYes');
  await p().waitForFunction(() => !document.querySelector('.ld-row'), null);
  await waitCall(main, 'linkdl_clear_history');
  assert.equal(existsSync(join(save, 'Мой закат вечер.mp4')), true, 'files stay on disk');
  assert.equal(await p().textContent('#linkdlList'), '');
});
