// Settings → Updates and the update card against the running program and the vendor stand-in
// serving an update signed at test time, with the page's timers driven by the browser's clock:
// the check 20 s after the start and the prefetch, the card, the quiet installation once the
// program has been out of sight for 15 minutes with nothing busy (and its pause after a failure),
// an installation on request with its progress and notices, the manual check's texts, a switch
// that is off, and the installer's message at start. The installation itself is answered by the
// page-level stub here (the real one ends the program: the --stdio scenario covers it).
// Screenshots in both languages.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openWindowPage, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const vendor = join(repo, 'standins', 'vendor');
const MIN = 60 * 1000;

let tmp;
let updates;
let server;
let prog;
let browser;
let scenario;
let introSeen = false;

function setScenario(obj) {
  writeFileSync(`${scenario}.tmp`, JSON.stringify(obj));
  renameSync(`${scenario}.tmp`, scenario);
}

function release(version) {
  execFileSync('python3', [join(vendor, 'make_update.py'), updates, '--version', version, '--keys', join(tmp, 'keys')],
    { stdio: 'ignore' });
  return readFileSync(join(updates, 'pubkey.b64'), 'utf8');
}

before(async () => {
  const home = freshHome();
  tmp = home.TMPDIR;
  updates = join(tmp, 'updates');
  scenario = join(tmp, 'scenario.json');
  setScenario({});
  const key = release('1.0.28');
  const portFile = join(tmp, 'vendor.port');
  server = spawn('python3', [join(vendor, 'server.py'), '--updates', updates, '--port-file', portFile, '--scenario', scenario],
    { stdio: 'ignore' });
  await waitUntil(async () => existsSync(portFile), 'the vendor stand-in');
  const base = `http://127.0.0.1:${readFileSync(portFile, 'utf8')}`;
  prog = await startProgram({ home, env: { TW_VENDOR_URL: base, TW_UPDATE_PUBKEY: key } });
  browser = await launchBrowser(prog);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  server?.kill();
});

// The main page in a context of its own whose clock the test drives; `win` holds the window states
// the page is told (the main window shown, not minimized, the quick window hidden), `install` the
// answers of upd_install.
async function openUpdates({ storage = {}, win = {}, install = () => null } = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.clock.install({ time: new Date('2026-03-05T10:00:00') });
  await context.addInitScript((s) => {
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  const states = { visible: true, minimized: false, quick: false, ...win };
  const rec = await openWindowPage(context, prog, 'index.html', {
    'shell:window.isVisible': (a) => (a.label === 'quick' ? states.quick : states.visible),
    'shell:window.isMinimized': () => states.minimized,
    upd_install: (a) => install(a),
  });
  const page = rec.page;
  await page.waitForFunction(() => window.twReady === true && window.twUpd);
  // The program shows its intro once.
  if (!introSeen) await closeIntro(page);
  introSeen = true;
  return { context, page, rec, states, clock: context.clock };
}

const upd = (page) => page.evaluate(() => ({
  state: window.twUpd.state, info: window.twUpd.info, ready: window.twUpd.ready, pct: window.twUpd.pct,
}));
const calls = (rec, cmd) => rec.calls.filter((c) => c.cmd === cmd);
const text = (page, id) => page.evaluate((x) => document.getElementById(x).textContent, id);
const shown = (page, id) => page.evaluate((x) => !document.getElementById(x).hidden, id);
const toastSeen = (page, t) => page.waitForFunction(
  (x) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === x), t);

// Moves the clock on in steps until the condition holds (work of other tabs may hold a quiet
// installation back for a tick).
async function advanceUntil(u, pred, step, what, steps = 10) {
  for (let i = 0; i < steps; i++) {
    await u.clock.fastForward(step);
    try {
      await waitUntil(pred, what);
      return;
    } catch { /* one more step */ }
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('the start check offers the update, the prefetch readies it, and the idle test installs it quietly', async () => {
  release('1.0.28');
  const answers = ['net'];
  const u = await openUpdates({ install: () => { const a = answers.shift(); if (a) throw a; return new Promise(() => {}); } });
  const { page, rec } = u;
  // Nothing before the 20 s.
  assert.equal(calls(rec, 'upd_check').length, 0);
  assert.equal(calls(rec, 'upd_last_error').length, 1);
  assert.equal(calls(rec, 'upd_test_idle').length, 1);
  await u.clock.fastForward(20000);
  await waitCall(rec, 'upd_check', () => true);
  await page.waitForFunction(() => window.twUpd.state === 'available', null);
  assert.deepEqual((await upd(page)).info, { version: '1.0.28', body: 'Быстрее поиск звуков\nИсправлен перенос в DaVinci' });
  await waitCall(rec, 'upd_prefetch', () => true);
  await page.waitForFunction(() => window.twUpd.ready === '1.0.28', null);
  assert.ok(await shown(page, 'twUpdCard'));
  assert.equal(await text(page, 'twUpdCardSub'), 'Версия 1.0.28');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tw_upd')));
  assert.deepEqual(stored, { auto: true, last: await page.evaluate(() => window.twUpd.last) });
  await shootBoth(page, 'update-card');

  // In sight: the idle test finds the user there, nothing is installed.
  await u.clock.fastForward(20 * MIN);
  await page.waitForTimeout(300);
  assert.equal(calls(rec, 'upd_install').length, 0);

  // Minimized, but a search in the quick window: still no installation.
  u.states.minimized = true;
  await u.clock.fastForward(10 * MIN);
  const before = await page.evaluate(() => window.twUpd.lastAct);
  await page.evaluate(async () => (await import('/js/host.js')).emit('quick-query', { id: 1, q: 'дверь' }));
  await page.waitForFunction((t) => window.twUpd.lastAct > t, before);
  await u.clock.fastForward(10 * MIN);
  await page.waitForTimeout(300);
  assert.equal(calls(rec, 'upd_install').length, 0, 'a search in the quick window is activity');

  // A visible quick window keeps it from installing while the main one is minimized.
  u.states.quick = true;
  for (let i = 0; i < 3; i++) await u.clock.fastForward(10 * MIN);
  await page.waitForTimeout(300);
  assert.equal(calls(rec, 'upd_install').length, 0, 'the quick window in sight');

  // Out of sight but busy in another tab: nothing; once free, the quiet installation.
  u.states.quick = false;
  await page.evaluate(() => { window.twLinkDlBusy = () => true; });
  await u.clock.fastForward(MIN);
  for (let i = 0; i < 3; i++) await u.clock.fastForward(10 * MIN);
  await page.waitForTimeout(300);
  assert.equal(calls(rec, 'upd_install').length, 0, 'a busy tab holds it back');
  await page.evaluate(() => { window.twLinkDlBusy = () => false; });
  await advanceUntil(u, async () => calls(rec, 'upd_install').length === 1, MIN, 'the quiet installation');
  assert.deepEqual(calls(rec, 'upd_install')[0].args, { quiet: true });
  await waitCall(rec, 'log_usage', (a) => a.event === 'upd_auto' && a.payload === '1.0.28');

  // It failed: no notice, back to offered, and no new attempt within 6 hours.
  await page.waitForFunction(() => window.twUpd.state === 'available' && window.twUpd.failAt > 0, null);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.toast-error').length), 0);
  for (let i = 0; i < 5; i++) await u.clock.fastForward(60 * MIN);
  await page.waitForTimeout(300);
  assert.equal(calls(rec, 'upd_install').length, 1, 'a failed quiet installation pauses for 6 hours');
  await advanceUntil(u, async () => calls(rec, 'upd_install').length === 2, 30 * MIN, 'the next quiet installation');
  await page.waitForFunction(() => window.twUpd.state === 'installing' && window.twUpd.quiet, null);
  assert.equal(await text(page, 'twUpdCardSub'), 'Устанавливаю…');
  // Meanwhile the checks every 30 minutes after 6 hours have asked again.
  assert.ok(calls(rec, 'upd_check').length >= 2, `${calls(rec, 'upd_check').length} checks`);
  await u.context.close();
});

test('an installation on request shows its progress, and a failed one its notice', async () => {
  release('1.0.28');
  let settle = null;
  const u = await openUpdates({
    storage: { tw_upd: JSON.stringify({ auto: false, last: 0 }) },
    install: () => new Promise((res, rej) => { settle = { res, rej }; }),
  });
  const { page, rec } = u;
  // With the switch off the page never checks on its own.
  await u.clock.fastForward(20000);
  await u.clock.fastForward(7 * 60 * MIN);
  await page.waitForTimeout(300);
  assert.equal(calls(rec, 'upd_check').length, 0);
  await page.evaluate(() => window.sfxsOpen('updates'));
  assert.equal(await page.isChecked('#updAutoCheck'), false);
  assert.equal(await text(page, 'updStatus'), 'Ещё не проверяли');
  assert.match(await text(page, 'updVer'), /^Tarnwick Corvel 1\.0\.27$/);
  await page.click('#updCheckBtn');
  await page.waitForFunction(() => window.twUpd.state === 'available', null);
  assert.equal(calls(rec, 'upd_prefetch').length, 0, 'no prefetch with the switch off');
  assert.equal(await text(page, 'updStatus'), 'Есть новая версия 1.0.28');
  assert.equal(await text(page, 'updNewTitle'), 'Версия 1.0.28');
  assert.equal(await text(page, 'updNotes'), 'Быстрее поиск звуков\nИсправлен перенос в DaVinci');
  assert.ok(await shown(page, 'twUpdCard'), 'the card shows after a manual check');
  await shootBoth(page, 'update-settings');

  await page.click('#updInstallBtn');
  await waitCall(rec, 'upd_install', (a) => a.quiet === undefined);
  assert.equal(await text(page, 'updInstallBtn'), 'Обновляю…');
  assert.ok(await page.isDisabled('#updCheckBtn'));
  assert.ok(await page.evaluate(() => document.getElementById('updBar').classList.contains('upd-bar-wait')));
  const emit = (payload) => prog.send({ shell: 'emit', event: 'upd-progress', payload, window: 'main' });
  emit({ done: 100, total: 0 });
  await page.waitForFunction(() => window.twUpd.pct === -1 && document.getElementById('updBar').classList.contains('upd-bar-wait'));
  emit({ done: 45, total: 100 });
  await page.waitForFunction(() => window.twUpd.pct === 0.45);
  assert.equal(await text(page, 'updStatus'), 'Скачиваю обновление… 45%');
  assert.equal(await text(page, 'twUpdCardSub'), 'Скачиваю… 45%');
  assert.equal(await page.evaluate(() => document.querySelector('#updBar i').style.width), '45%');
  assert.equal(await page.evaluate(() => document.getElementById('updBar').classList.contains('upd-bar-wait')), false);
  await shootBoth(page, 'update-downloading');
  // The check button does nothing while installing.
  await page.evaluate(() => window.twUpd.check());
  assert.equal(calls(rec, 'upd_check').length, 1);
  emit({ done: 100, total: 100 });
  await page.waitForFunction(() => window.twUpd.pct === 1);
  assert.equal(await text(page, 'updStatus'), 'Устанавливаю — Corvel перезапустится сама');
  assert.equal(await page.evaluate(() => document.querySelector('#twUpdCardBar i').style.width), '100%');

  settle.rej('bad_sig');
  await toastSeen(page, 'Обновление не прошло проверку подписи — не ставим. Попробуйте позже');
  assert.equal((await upd(page)).state, 'available');
  // The card's button installs as well.
  await page.evaluate(() => window.sfxsClose());
  await page.waitForSelector('#sfxSettingsModal', { state: 'hidden' });
  await page.click('#twUpdGo');
  await page.waitForFunction(() => window.twUpd.state === 'installing');
  settle.rej('bad_url');
  await toastSeen(page, 'Не получилось обновить. Проверьте интернет и попробуйте ещё раз');
  await page.click('#twUpdGo');
  await page.waitForFunction(() => window.twUpd.state === 'installing');
  settle.rej('too_large');
  await toastSeen(page, 'Файл обновления больше 512 МБ — не ставим. Попробуйте позже');

  // "Что нового" opens the section with the offered version's notes; the switch is stored and
  // recorded as a setting change.
  await page.click('#twUpdMore');
  await page.waitForSelector('.tws-sec[data-sec="updates"]', { state: 'visible' });
  assert.equal(await shown(page, 'twNewsModal'), false);
  await page.click('#updAutoCheck');
  await waitCall(rec, 'log_usage', (a) => a.event === 'setting_change' && a.payload === 'auto_update');
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tw_upd')).auto), true);
  await page.evaluate(() => window.sfxsClose());
  await page.waitForSelector('#sfxSettingsModal', { state: 'hidden' });

  // The card closed stays closed for this version.
  await page.click('#twUpdHide');
  assert.equal(await shown(page, 'twUpdCard'), false);
  await page.evaluate(() => window.twUpd.check());
  await page.waitForFunction(() => window.twUpd.state === 'available');
  assert.equal(calls(rec, 'upd_check').length, 2);
  assert.equal(await shown(page, 'twUpdCard'), false);
  await u.context.close();
});

test('a manual check that finds nothing newer, and one without the server', async () => {
  release('1.0.27');
  const u = await openUpdates({ storage: { tw_upd: JSON.stringify({ auto: false, last: 0 }) } });
  const { page, rec } = u;
  await page.evaluate(() => window.sfxsOpen('updates'));
  await page.click('#updCheckBtn');
  await toastSeen(page, 'У вас последняя версия');
  assert.equal(await text(page, 'updStatus'), 'У вас последняя версия · проверено сегодня в 10:00');
  assert.equal(await shown(page, 'updNew'), false);
  assert.equal(await shown(page, 'twUpdCard'), false);
  await shootBoth(page, 'update-latest');
  await u.clock.fastForward(24 * 60 * MIN);
  await page.evaluate(() => window.sfxsOpen('updates'));
  await page.waitForFunction(() => document.getElementById('updStatus').textContent === 'У вас последняя версия · проверено вчера в 10:00');

  setScenario({ down: true });
  const lastBefore = await page.evaluate(() => window.twUpd.last);
  await page.click('#updCheckBtn');
  await page.waitForFunction(() => window.twUpd.state === 'error', null);
  assert.equal(await text(page, 'updStatus'), 'Не удалось проверить: нет связи с сервером обновлений. Попробуйте позже');
  assert.equal(await page.evaluate(() => window.twUpd.last), lastBefore, 'a failed check keeps the last time');
  await page.evaluate(() => window.changeLanguage('en'));
  assert.equal(await text(page, 'updStatus'), 'Could not check: the update server cannot be reached. Try again later');
  await page.evaluate(() => window.changeLanguage('ru'));
  setScenario({});
  assert.equal(calls(rec, 'upd_install').length, 0);
  await u.context.close();
});

test('after an update the what-is-new window shows once with its notes and the bundle line; «Что нового» opens the offered version\'s notes in the settings', async () => {
  release('1.0.28');
  // The version last seen is an older one; the plugin hints are past their first two days.
  const promo = JSON.stringify({ first: new Date('2026-03-01T10:00:00').getTime() });
  const u = await openUpdates({ storage: { tw_promo: promo, tw_news_seen: '1.0.26' } });
  await u.page.waitForSelector('#twNewsModal', { state: 'visible' });
  assert.equal(await text(u.page, 'twNewsVer'), 'Версия 1.0.27 · 2025-05-20');
  const notes = u.page.locator('#twNewsNotes');
  assert.equal(await notes.locator('.news-title').textContent(), 'Ссылки, эмодзи и плагины');
  assert.deepEqual(await notes.locator('.news-head').allTextContents(), ['Новое', 'Лучше', 'Исправлено']);
  // The bundle's line of the plugin hints, inside the notes.
  await notes.locator('.tw-promo-news').waitFor({ timeout: 10000 });
  assert.match(await notes.locator('.tw-promo-news-text').textContent(), /^Плагины Tarnwick для DaVinci — все 4 за /);
  await waitCall(u.rec, 'log_usage', (a) => a.event === 'promo_show' && a.payload === 'news:5');
  // The window counts its showing with the bundle's line, with the version it tells of.
  await waitCall(u.rec, 'log_usage', (a) => a.event === 'news_show' && a.payload === '1.0.27');
  assert.equal(await u.page.evaluate(() => localStorage.getItem('tw_news_seen')), '1.0.27');
  await shootBoth(u.page, 'news-after-update');
  await u.page.click('#twNewsOk');
  await u.page.waitForSelector('#twNewsModal', { state: 'hidden' });

  // Once only: a later check of the same version shows nothing.
  await u.page.evaluate(() => window.twNews.check());
  assert.equal(await shown(u.page, 'twNewsModal'), false);
  const again = u;
  // The whole history is in Settings → Updates.
  await again.page.evaluate(() => window.sfxsOpen('updates'));
  assert.equal(await again.page.locator('#updHistory .news-entry .news-ver').first().textContent(), 'Версия 1.0.27 · 2025-05-20');
  // An offered version: «Что нового» on its card opens the section with its own notes.
  await again.page.evaluate(() => window.sfxsClose());
  await again.page.evaluate(() => window.twUpd.check());
  await waitUntil(() => shown(again.page, 'twUpdCard'), 'the update card');
  await again.page.click('#twUpdMore');
  await again.page.waitForSelector('.tws-sec[data-sec="updates"]', { state: 'visible' });
  assert.equal(await text(again.page, 'updNewTitle'), 'Версия 1.0.28');
  assert.equal(await text(again.page, 'updNotes').then((t) => t.startsWith('Быстрее поиск звуков\nИсправлен перенос в DaVinci')), true);
  await shootBoth(again.page, 'news-offered');
  await again.context.close();
});

test('once the program ends for its installer the page says so and offers nothing more', async () => {
  release('1.0.28');
  const u = await openUpdates({ install: () => null });
  await u.page.evaluate(() => window.twUpd.check());
  await waitUntil(() => shown(u.page, 'twUpdCard'), 'the update card');
  await u.page.click('#twUpdGo');
  await u.page.waitForSelector('#twEnded', { state: 'visible' });
  assert.equal(await u.page.textContent('#twEnded h2'), 'Corvel закрылась, чтобы установить обновление');
  assert.equal(await u.page.textContent('#twEnded p'), 'Эту страницу можно закрыть.');
  assert.equal(await u.page.locator('#twEnded button, #twEnded a').count(), 0);
  // What fails once the program is gone no longer shows.
  await u.page.evaluate(() => window.toast('error', 'Не удалось загрузить папки'));
  assert.equal(await u.page.isVisible('.toast-text:text-is("Не удалось загрузить папки")'), false);
  await shootBoth(u.page, 'update-ended');
  // The program goes, and with it the page's socket: the page does not seek it again.
  // (A page that still sought one would try within a few seconds of its clock: every step lets
  // the page hear of the close first.)
  const opened = u.rec.sockets.length;
  await u.rec.sockets.at(-1).close();
  for (let i = 0; i < 30 && u.rec.sockets.length === opened; i++) await u.clock.runFor(2000);
  assert.equal(u.rec.sockets.length, opened, 'no socket sought after the end');
  await u.context.close();
});

test('the installer\'s message shows once at the next start', async () => {
  const folder = join(prog.home.XDG_RUNTIME_DIR, 'tarnwick-corvel', 'TarnwickCorvelUpdate');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  writeFileSync(join(folder, 'error.txt'), '  Не удалось заменить файлы  \n');
  const u = await openUpdates();
  await toastSeen(u.page, 'Обновление не установилось: Не удалось заменить файлы');
  assert.equal(existsSync(join(folder, 'error.txt')), false);
  await u.context.close();
  const again = await openUpdates();
  await waitCall(again.rec, 'upd_last_error');
  await again.page.waitForTimeout(500);
  assert.equal(await again.page.evaluate(() => document.querySelectorAll('.toast-error').length), 0);
  await again.context.close();
});

test('the program answers window questions about another window by its label', async () => {
  const context = await browser.newContext();
  const rec = await openWindowPage(context, prog, 'index.html', {});
  await rec.page.waitForFunction(() => window.twReady === true);
  const got = await rec.page.evaluate(async () => {
    const lib = await import('/lib/index.js');
    const quick = await lib.getWindow('quick').isVisible();
    let none = 'answered';
    try { await lib.getWindow('nope').isVisible(); } catch (e) { none = String(e); }
    // The page's own window, as the host keeps it: shown, then hidden, then shown again.
    const own = lib.getCurrentWindow();
    const seen = [await own.isVisible()];
    await own.hide();
    seen.push(await own.isVisible());
    await own.show();
    seen.push(await own.isVisible());
    return { quick, none, own: seen };
  });
  assert.equal(got.quick, false);
  assert.match(got.none, /no such call/);
  assert.deepEqual(got.own, [true, false, true]);
  await context.close();
});
