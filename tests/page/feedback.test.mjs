// Feedback, the vendor's messages and the presets' cloud switch against the running program and
// the vendor stand-in, signed in as the demo account: the dialog without a picture where the
// window cannot be pictured (the page in a browser), then with the headless desktop's test
// picture as a small JPEG, its failures and the error notices' "Сообщить"; the message card one
// message at a time with its links to the vendor's own site and "Понятно", waiting below open
// dialogs; the switch's exchange. Screenshots in both languages.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const EMAIL = 'demo@tarnwick.test';
let vendor;
let vendorDir;
let prog;
let browser;
let main;
let app;
let vendorUrl;
const p = () => main.page;

function scenario(sc) {
  const f = join(vendorDir, 'scenario.json');
  writeFileSync(`${f}.tmp`, JSON.stringify(sc));
  renameSync(`${f}.tmp`, f);
}

const requests = (path) => (existsSync(join(vendorDir, 'log')) ? readFileSync(join(vendorDir, 'log'), 'utf8') : '')
  .split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => r.path === path);
// The vendor's copy of a feedback post, waited for: its log line may follow the page's answer.
async function feedbackPost(pred) {
  let body;
  await waitUntil(() => (body = requests('/api_main_feedback.php').map((r) => JSON.parse(r.body)).find(pred)) !== undefined, 'the feedback at the vendor');
  return body;
}
const usage = (event, payload) => waitCall(main, 'log_usage', (a) => a.event === event && (payload === undefined || a.payload === payload));
const calls = (cmd) => main.calls.filter((c) => c.cmd === cmd);
const toastSeen = (text) => p().waitForFunction((t) => [...document.querySelectorAll('.toast:not(.toast-out) .toast-text')].some((e) => e.textContent === t), text);

before(async () => {
  vendorDir = mkdtempSync(join(tmpdir(), 'tw-vendor-'));
  const portFile = join(vendorDir, 'port');
  vendor = spawn('python3', [join(repo, 'standins/vendor/server.py'), '--port-file', portFile,
    '--scenario', join(vendorDir, 'scenario.json'), '--log', join(vendorDir, 'log')], { stdio: 'ignore' });
  await waitUntil(() => existsSync(portFile), 'the vendor stand-in');
  const home = freshHome();
  app = join(home.XDG_DATA_HOME, 'com.quorbel.tarnwickcorvel');
  mkdirSync(app, { recursive: true });
  // Signed in already: a token in the old plain form, sealed by the program at start.
  writeFileSync(join(app, 'config.json'), JSON.stringify({ license_token: 'tok-page-1', user_email: EMAIL, nickname: 'Demo' }));
  vendorUrl = `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`;
  prog = await startProgram({ home, env: { TW_VENDOR_URL: vendorUrl } });
  browser = await launchBrowser(prog);
  // The first fetch of messages (15 s after the start) finds none here: the message test asks.
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1280, height: 800 }, stubs: { inbox_fetch: () => [] } }));
  await closeIntro(p());
  await p().evaluate(() => { document.getElementById('firstStepHint').hidden = true; });
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
  if (vendorDir) rmSync(vendorDir, { recursive: true, force: true });
});

test('a start with an account sends the sound statistics a few seconds after the window shows', async () => {
  await waitCall(main, 'sync_sfx_cloud', (a) => a.email === EMAIL);
  await waitUntil(() => requests('/api_sync_sfx.php').length > 0, 'the statistics at the server');
  await waitUntil(() => existsSync(join(app, 'sfx_stats.json')), 'the answer saved');
});

test('where the window cannot be pictured the dialog says so and the message goes without a picture', async () => {
  await p().click('#feedbackBtn');
  await p().waitForSelector('#twFbShotNote', { state: 'visible' });
  assert.equal(await p().textContent('#twFbShotNote'), 'Снимок окна не приложится: окно открыто в браузере — снять его нельзя');
  assert.equal(await p().isChecked('#twFbShot'), false);
  assert.equal(await p().isDisabled('#twFbShot'), true);
  assert.equal(await p().isVisible('#twFbThumb'), false);
  await p().fill('#twFbText', 'Звуки грузятся медленно');
  await shootBoth(p(), 'feedback-no-picture');
  await p().click('#twFbSend');
  const sent = await waitCall(main, 'send_feedback', (a) => a.message === 'Звуки грузятся медленно');
  assert.equal(sent.args.screenshot, null);
  await p().waitForSelector('#twFbThanks', { state: 'visible' });
  const body = await feedbackPost((b) => b.message.includes('Звуки грузятся медленно'));
  assert.equal(body.screenshot, '');
  assert.ok(!body.message.includes('снимок'), body.message);
  await p().click('#twFbDone');
  await p().waitForSelector('#feedbackModal', { state: 'hidden' });
});

test('the dialog takes a picture first, sends the message with a small JPEG of it and thanks', async () => {
  // The headless desktop's test picture, 1600 × 900; the scenario reaches it beside the calls.
  prog.send({ shell: 'scenario', test_picture: [1600, 900] });
  await waitUntil(async () => typeof (await prog.call('capture_window').catch(() => null)) === 'string', 'the test picture');
  const before = calls('capture_window').length;
  await p().click('#feedbackBtn');
  await p().waitForSelector('#feedbackModal', { state: 'visible' });
  assert.equal(calls('capture_window').length, before + 1);
  await usage('feedback_open', 'idea');
  await p().waitForSelector('#twFbThumb', { state: 'visible' });
  const thumb = await p().$eval('#twFbThumb', (i) => ({ src: i.src.slice(0, 23), w: i.naturalWidth, h: i.naturalHeight }));
  // Drawn at 1280 pixels wide.
  assert.deepEqual(thumb, { src: 'data:image/jpeg;base64,', w: 1280, h: 720 });
  assert.equal(await p().isVisible('#twFbShotNote'), false);
  assert.equal(await p().isChecked('#twFbShot'), true);
  assert.equal(await p().$eval('.fb-kind.active', (b) => b.dataset.kind), 'idea');
  assert.equal(await p().getAttribute('#twFbText', 'placeholder'), 'Чего не хватает? Что бы вы добавили или сделали по-другому?');
  await p().waitForFunction(() => document.getElementById('twFbAuto').textContent.includes('почта аккаунта'));
  assert.equal(await p().textContent('#twFbAuto'), `Приложится само: версия 1.0.27 · Sound FX · Linux · почта аккаунта ${EMAIL}`);
  assert.equal(await p().evaluate(() => document.activeElement.id), 'twFbText');

  assert.equal(await p().isDisabled('#twFbSend'), true);
  await p().fill('#twFbText', '  \n ');
  assert.equal(await p().isDisabled('#twFbSend'), true);
  const first = 'Хочу больше звуков шагов по снегу и по гравию, и ещё чтобы их было удобно искать!'; // 81
  assert.equal([...first].length, 81);
  await p().fill('#twFbText', `${first}\nИ тишину комнаты.`);
  await shootBoth(p(), 'feedback-form');
  await p().click('#twFbSend');
  const sent = await waitCall(main, 'send_feedback', (a) => a.message.startsWith(first));
  assert.equal(sent.args.topic, `Идея: ${[...first].slice(0, 79).join('')}…`);
  assert.equal(sent.args.message, `${first}\nИ тишину комнаты.`);
  assert.deepEqual([sent.args.email, sent.args.kind, sent.args.context], [EMAIL, 'idea', 'Sound FX']);
  assert.match(sent.args.screenshot, /^data:image\/jpeg;base64,/);
  await p().waitForSelector('#twFbThanks', { state: 'visible' });
  await usage('feedback_sent', 'idea');
  assert.equal(await p().evaluate(() => document.activeElement.id), 'twFbDone');
  const body = await feedbackPost((b) => b.message.startsWith(first));
  assert.ok(body.message.endsWith(' · снимок окна приложен'), body.message);
  assert.ok(body.message.includes('\n\n— Corvel 1.0.27 · '), body.message);
  assert.equal(body.screenshot, sent.args.screenshot);
  await shootBoth(p(), 'feedback-thanks');
  await p().click('#twFbDone');
  await p().waitForSelector('#feedbackModal', { state: 'hidden' });
});

test('a second opening while shown changes nothing; a refused message keeps the dialog with its notice', async () => {
  const before = calls('capture_window').length;
  await p().evaluate(() => { window.twFbOpen('small'); window.twFbOpen('bug'); });
  await p().waitForSelector('#feedbackModal', { state: 'visible' });
  await p().evaluate(() => window.twFbOpen('idea'));
  assert.equal(calls('capture_window').length, before + 1);
  assert.equal(await p().$eval('.fb-kind.active', (b) => b.dataset.kind), 'small');
  await p().click('.fb-kind[data-kind="bug"]');
  assert.equal(await p().getAttribute('#twFbText', 'placeholder'), 'Что случилось и что вы делали перед этим?');
  scenario({ routes: { '/api_main_feedback.php': { body: JSON.stringify({ success: false, error: 'Слишком часто — подождите минуту' }) } } });
  await p().fill('#twFbText', 'Не работает поиск');
  await p().press('#twFbText', 'Control+Enter');
  await toastSeen('Слишком часто — подождите минуту');
  assert.equal(await p().$$eval('.toast-error .toast-action', (b) => b.length), 0);
  assert.equal(await p().isVisible('#twFbForm'), true);
  assert.equal(await p().inputValue('#twFbText'), 'Не работает поиск');
  assert.equal(await p().textContent('#twFbSend'), 'Отправить');
  assert.equal(await p().isDisabled('#twFbSend'), false);
  scenario({ down: true });
  await p().click('#twFbSend');
  await toastSeen('Нет связи с сервером. Проверьте интернет.');
  scenario({});
  await p().keyboard.press('Escape');
  await p().waitForSelector('#feedbackModal', { state: 'hidden' });
});

test('an error notice offers "Сообщить", which opens the dialog for a bug with the notice\'s text', async () => {
  await p().evaluate(() => window.toast('error', 'Папка недоступна'));
  await p().click('.toast-error .toast-action');
  await p().waitForSelector('#feedbackModal', { state: 'visible' });
  await usage('feedback_open', 'error');
  assert.equal(await p().$eval('.fb-kind.active', (b) => b.dataset.kind), 'bug');
  await p().waitForFunction(() => document.getElementById('twFbAuto').textContent.includes('«Папка недоступна»'));
  await p().uncheck('#twFbShot');
  await p().fill('#twFbText', 'Открываю папку — ошибка');
  await p().click('#twFbSend');
  const sent = await waitCall(main, 'send_feedback', (a) => a.message === 'Открываю папку — ошибка');
  assert.equal(sent.args.context, 'Sound FX · ошибка: «Папка недоступна»');
  assert.equal(sent.args.screenshot, null);
  // The post reaches the vendor after the page's call: wait for it before reading it.
  assert.ok(!(await feedbackPost((b) => b.message.includes('Открываю папку — ошибка'))).message.includes('снимок'));
  await p().waitForSelector('#twFbThanks', { state: 'visible' });
  await p().click('#twFbDone');
  // The settings' own button opens it for an idea.
  await p().click('#settingsBtn');
  await p().click('.tws-nav-btn[data-sec="more"]');
  await p().click('#openFeedbackBtn');
  await p().waitForSelector('#feedbackModal', { state: 'visible' });
  assert.equal(await p().$eval('.fb-kind.active', (b) => b.dataset.kind), 'idea');
  await p().waitForFunction(() => document.getElementById('twFbAuto').textContent.includes('Sound FX, настройки'));
  await p().click('#twFbCancel');
  await p().waitForSelector('#feedbackModal', { state: 'hidden' });
  await p().click('#twsClose');
  // A tab of its own is named while it is open, and the sound view's section once it is back.
  for (const [tab, name] of [['plugins', 'Plugins'], ['footage', 'Footage'], ['sfx', 'Sound FX']]) {
    await p().click(`.app-sec[data-tab="${tab}"]`);
    if (await p().isVisible('#introModal')) await p().keyboard.press('Escape');
    await p().click('#feedbackBtn');
    await p().waitForSelector('#feedbackModal', { state: 'visible' });
    await p().waitForFunction((n) => document.getElementById('twFbAuto').textContent.includes(` · ${n} · `), name);
    await p().click('#twFbCancel');
    await p().waitForSelector('#feedbackModal', { state: 'hidden' });
  }
});

test('the vendor\'s messages show one at a time; links open on the vendor\'s site; "Понятно" marks them read', async () => {
  // The page's own first fetch, 15 s after its start, has found nothing (stubbed).
  await waitCall(main, 'inbox_fetch', () => true);
  delete main.stubs.inbox_fetch;
  await p().evaluate(() => window.twInbox.fetch(true));
  await p().waitForSelector('#twInboxCard');
  const head = await p().textContent('#twInboxCard .tw-msg-head');
  assert.equal(head, 'Администратор Tarnwick20 мая · ещё 1');
  await usage('admin_msg_seen', '4101');
  // The links of the site the program is set to (the stand-in's own address) are links.
  const link = p().locator('#twInboxCard .tw-msg-link');
  assert.equal(await link.textContent(), `${vendorUrl}/library/new.`);
  await link.click();
  const opened = await waitCall(main, 'open_url');
  assert.equal(opened.args.url, `${vendorUrl}/library/new`);
  assert.equal((await fetch(opened.args.url)).status, 200, 'the stand-in serves the page');
  assert.ok((await p().textContent('#twInboxCard .tw-msg-body')).startsWith('Здравствуйте! В Библиотеке Tarnwick'));
  await shootBoth(p(), 'inbox-card');
  await p().click('#twInboxCard >> text=Понятно');
  const read = await waitCall(main, 'inbox_read');
  assert.deepEqual(read.args.ids, [4101]);
  await waitUntil(() => requests('/api_corvel_inbox.php').some((r) => JSON.parse(r.body).action === 'read'), 'the read at the server');
  // The next one, written just now: its time is today's hours and minutes.
  await p().waitForFunction(() => document.querySelector('#twInboxCard .tw-msg-body')?.textContent.startsWith('Спасибо, что пишете'));
  assert.match(await p().textContent('#twInboxCard .tw-msg-time'), /^\d\d:\d\d$/);
  assert.equal(await p().textContent('#twInboxCard .tw-msg-link'), `${vendorUrl}/help`);
  await p().click('#twInboxCard >> text=Понятно');
  await p().waitForSelector('#twInboxCard', { state: 'detached' });
  // Fetched again: the server holds nothing unread now.
  await p().evaluate(() => window.twInbox.fetch(true));
  assert.equal(await p().$('#twInboxCard'), null);
  // A fetch of its own accord within a minute of the last one is skipped; a forced one is not.
  const fetches = calls('inbox_fetch').length;
  await p().evaluate(() => window.twInbox.fetch(false));
  assert.equal(calls('inbox_fetch').length, fetches);
  await p().evaluate(() => window.twInbox.fetch(true));
  await waitCall(main, 'inbox_fetch', () => calls('inbox_fetch').length > fetches);

  // While the sign-in screen is shown no card comes; it comes when the screen closes.
  const reads = calls('inbox_read').length;
  await p().evaluate(() => window.twShowLogin(''));
  await p().waitForSelector('#authOverlay', { state: 'visible' });
  await p().evaluate(() => window.twInbox.test());
  assert.equal(await p().$('#twInboxCard'), null);
  await p().evaluate(() => window.twHideLogin());
  await p().waitForSelector('#twInboxCard');
  assert.ok((await p().textContent('#twInboxCard .tw-msg-body')).startsWith('Вышла новая версия Corvel'));
  await p().click('#twInboxCard >> text=Понятно');
  await p().waitForSelector('#twInboxCard', { state: 'detached' });
  assert.equal(calls('inbox_read').length, reads, 'a local message is never marked read');
});

test('a message card waits below open dialogs: none comes over the settings, one shown hides under a dialog', async () => {
  // Under the settings no card comes; it comes when they close.
  await p().evaluate(() => window.sfxsOpen('general'));
  await p().waitForSelector('#sfxSettingsModal', { state: 'visible' });
  await p().evaluate(() => window.twInbox.test());
  assert.equal(await p().$('#twInboxCard'), null);
  await p().evaluate(() => window.sfxsClose());
  await p().waitForSelector('#twInboxCard', { state: 'visible' });
  // A card already shown goes out of sight under the sign-out confirmation, and back after it.
  const ask = p().evaluate(() => window.twConfirm('Проверка', { title: 'Вопрос', yes: 'Да' }));
  await p().waitForSelector('#twConfirmModal', { state: 'visible' });
  await p().waitForSelector('#twInboxCard', { state: 'hidden' });
  await shootBoth(p(), 'inbox-under-dialog');
  await p().click('#twConfirmNo');
  assert.equal(await ask, false);
  await p().waitForSelector('#twInboxCard', { state: 'visible' });
  await p().click('#twInboxCard >> text=Понятно');
  await p().waitForSelector('#twInboxCard', { state: 'detached' });
});

test('the presets\' cloud switch runs one exchange when turned on and says how it went', async () => {
  await p().evaluate(() => document.querySelector('.app-sec[data-tab="presets"]').classList.remove('tw-off'));
  await p().click('.app-sec[data-tab="presets"]');
  await p().click('#efxTabs [data-src="mine"]');
  await p().click('#myPresetsSettingsBtn');
  await p().waitForSelector('#myPresetsSettingsPanel', { state: 'visible' });
  assert.equal(await p().isChecked('#cloudSyncToggle'), true);
  assert.equal(await p().textContent('#cloudSyncStatus'), '● Синхронизация активна — пресеты защищены');
  assert.equal(await p().getAttribute('#cloudSyncStatus', 'class'), 'efx-sync-status synced');
  assert.equal(calls('sync_presets_cloud').length, 0, 'an exchange without the switch');

  await p().click('#cloudSyncToggle');
  await toastSeen('Синхронизация отключена — пресеты хранятся локально');
  assert.equal(await p().textContent('#cloudSyncStatus'), '');
  assert.equal(await p().evaluate(() => localStorage.getItem('presets_cloud_sync')), 'false');
  await p().click('#cloudSyncToggle');
  const sync = await waitCall(main, 'sync_presets_cloud');
  assert.deepEqual(sync.args, { email: EMAIL });
  await toastSeen('Пресеты синхронизированы с облаком');
  assert.equal(await p().textContent('#cloudSyncStatus'), '● Синхронизировано — пресеты защищены');
  // No presets here before: the account's copy came down and is listed.
  await p().waitForSelector('.efx-row >> text=Мягкое появление');
  assert.equal(new URLSearchParams(requests('/api_sync_presets.php').at(-1).body).get('action'), 'sync');
  await shootBoth(p(), 'presets-cloud');

  scenario({ down: true });
  await p().click('#cloudSyncToggle');
  await p().click('#cloudSyncToggle');
  await toastSeen('Не удалось синхронизировать пресеты');
  assert.equal(await p().textContent('#cloudSyncStatus'), '✕ Ошибка синхронизации — нет сети');
  assert.equal(await p().getAttribute('#cloudSyncStatus', 'class'), 'efx-sync-status error');
  scenario({});
});
