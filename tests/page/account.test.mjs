// Sign-in and the account against the running program, the vendor stand-in and the browser
// stand-in: the guest state and its chip, the sign-in screen's checks and messages, password
// sign-in with the demo account, sign-out from the settings, a new account with the code from its
// letter, a forgotten password, the typo fix, the browser sign-in with its cancel and its newer
// attempt, the browser sign-in where no browser opens (its address shown to open by hand), a
// feature asking for the account, the telemetry switch and the usage events; the sign-in texts
// name the site the program is set to, and the account's token reaches no reply or event of the
// page. Screenshots in both languages.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
let vendor;
let vendorDir;
let prog;
let browser;
let main;
let home;
let site;
const p = () => main.page;

function scenario(sc) {
  const f = join(vendorDir, 'scenario.json');
  writeFileSync(`${f}.tmp`, JSON.stringify(sc));
  renameSync(`${f}.tmp`, f);
}

const letters = () => (existsSync(join(vendorDir, 'mail.txt')) ? readFileSync(join(vendorDir, 'mail.txt'), 'utf8') : '')
  .split('\n').filter(Boolean).map((l) => JSON.parse(l));

before(async () => {
  vendorDir = mkdtempSync(join(tmpdir(), 'tw-vendor-'));
  const portFile = join(vendorDir, 'port');
  vendor = spawn('python3', [join(repo, 'standins/vendor/server.py'), '--port-file', portFile,
    '--scenario', join(vendorDir, 'scenario.json'), '--mail', join(vendorDir, 'mail.txt'), '--log', join(vendorDir, 'log')],
  { stdio: 'ignore' });
  await waitUntil(() => existsSync(portFile), 'the vendor stand-in');
  site = `127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`;
  home = freshHome();
  prog = await startProgram({
    home,
    env: {
      TW_VENDOR_URL: `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`,
      PATH: `${join(repo, 'standins', 'browser')}${delimiter}${process.env.PATH}`,
      TW_BROWSER_LOG: join(home.HOME, 'browser.log'),
    },
  });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1280, height: 800 } }));
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  vendor?.kill();
  if (vendorDir) rmSync(vendorDir, { recursive: true, force: true });
});

const text = (sel) => p().locator(sel).textContent();
const shown = (sel) => p().locator(sel).isVisible();
const usage = (event, payload) => waitCall(main, 'log_usage', (a) => a.event === event && (payload === undefined || a.payload === payload));

async function openScreenFromChip() {
  await p().click('#accountChip');
  await p().waitForSelector('#authOverlay', { state: 'visible' });
}

async function status() {
  await p().waitForFunction(() => document.getElementById('authStatus').textContent !== '');
  return text('#authStatus');
}

test('a new user starts as a guest and the chip opens the sign-in screen', async () => {
  await usage('guest_open', 'start');
  assert.equal(await text('#chipName'), 'Гость');
  assert.equal(await text('#chipLine'), 'Войти в аккаунт');
  assert.equal(await p().evaluate(() => window.twIsGuest()), true);
  await shootBoth(p(), 'account-guest');
  await openScreenFromChip();
  await usage('login_prompt', 'chip');
  assert.equal(await text('#authTitle'), 'Вход в Tarnwick');
  // The site is the one the program is set to: here the stand-in's own address.
  assert.equal(await text('#authSub'), `Тот же аккаунт, что на сайте ${site}`);
  assert.equal(await shown('#authNick'), false);
  assert.equal(await shown('#authCode'), false);
  await shootBoth(p(), 'account-signin');
  // "Продолжить без входа" leaves the guest where it was.
  await p().click('#authLater');
  await usage('login_later');
  await p().waitForSelector('#authOverlay', { state: 'hidden' });
});

test('password sign-in: its checks, a wrong password, the demo account, then sign-out', async () => {
  await openScreenFromChip();
  await p().click('#loginBtn');
  assert.equal(await status(), 'Введите почту и пароль');
  assert.equal(await p().locator('#authEmail').getAttribute('class'), 'auth-input bad');
  await p().fill('#authEmail', 'demo@tarnwick.test');
  await p().fill('#authPass', 'wrong-one');
  assert.equal(await p().locator('#authCard').evaluate((c) => c.classList.contains('ready')), true);
  await p().click('#loginBtn');
  await p().waitForFunction(() => document.getElementById('authStatus').textContent === 'Неверная почта или пароль');
  // The server's message speaks of the password first, so that field is marked.
  assert.match(await p().locator('#authPass').getAttribute('class'), /bad/);
  await shootBoth(p(), 'account-signin-error');
  await p().fill('#authPass', 'demo-pass');
  const authed = p().evaluate(() => new Promise((r) => window.addEventListener('tw-auth', (e) => r(e.detail), { once: true })));
  await p().press('#authPass', 'Enter');
  assert.deepEqual(await authed, { signedIn: true, reason: '' }); // from the chip: no part's ask
  await p().waitForSelector('#authOverlay', { state: 'hidden' });
  await usage('auth_login', '');
  await waitUntil(async () => (await text('#chipName')) === 'Demo', 'the nickname on the chip');
  assert.equal(await text('#chipLine'), 'Личный кабинет');
  assert.equal(await text('#chipAvatar'), 'D');
  assert.equal(await p().evaluate(() => window.accountNickname), 'Demo');
  await shootBoth(p(), 'account-signed-in');
  // The token never reaches the page: the one the program sends the vendor is in no reply or
  // event the page has had.
  await prog.call('inbox_fetch');
  const sentToken = () => (existsSync(join(vendorDir, 'log')) ? readFileSync(join(vendorDir, 'log'), 'utf8') : '')
    .split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => r.path === '/api_corvel_inbox.php')
    .map((r) => JSON.parse(r.body).token).find(Boolean);
  await waitUntil(() => sentToken(), 'a request with the token');
  const token = sentToken();
  assert.match(token, /^tok-[0-9a-f]{24}$/);
  assert.ok(main.received.some((f) => f.includes('demo@tarnwick.test')), 'the sign-in reply was seen');
  assert.deepEqual(main.received.filter((f) => f.includes(token) || /tok-[0-9a-f]{24}/.test(f)), []);
  // The chip opens the settings at the account, whose button opens the account window.
  await p().click('#accountChip');
  await p().waitForSelector('.tws-sec[data-sec="account"]', { state: 'visible' });
  assert.equal(await text('#setAccLine'), 'demo@tarnwick.test');
  await shootBoth(p(), 'account-settings');
  await p().click('#setAccBtn');
  await p().waitForSelector('#accountModal', { state: 'visible' });
  assert.equal(await text('#displayEmail'), 'demo@tarnwick.test');
  await shootBoth(p(), 'account-window');
  await p().keyboard.press('Escape');
  await p().waitForSelector('#accountModal', { state: 'hidden' });
  // Sign-out from the settings, confirmed.
  await p().evaluate(() => window.sfxsOpen('account'));
  await p().click('#setAccLogout');
  await p().waitForSelector('#twConfirmModal', { state: 'visible' });
  assert.equal(await text('#twConfirmTitle'), 'Выйти из аккаунта?');
  await p().click('#twConfirmYes');
  await usage('guest_open', 'logout');
  await usage('auth_logout');
  await waitUntil(async () => (await text('#chipName')) === 'Гость', 'the guest chip again');
  assert.equal(await prog.call('get_saved_email'), null);
  assert.equal(await shown('#authOverlay'), false);
  await p().waitForSelector('.toast-text:text-is("Вы вышли из аккаунта — Corvel работает дальше")');
});

test('a new account: the checks, the code from the letter, the cool-down, then signed in', async () => {
  await openScreenFromChip();
  // The last account's password is not left in the screen.
  assert.equal(await p().inputValue('#authPass'), '');
  // A field chosen before the new step's own focus moves keeps the focus, so what is typed there
  // stays there (the page's focus step runs before the later timer).
  await p().evaluate(() => new Promise((r) => {
    document.getElementById('authRegBtn').click();
    document.getElementById('authPass').focus();
    setTimeout(r, 60);
  }));
  assert.equal(await p().evaluate(() => document.activeElement.id), 'authPass');
  assert.equal(await p().locator('#authCard').getAttribute('data-mode'), 'reg');
  assert.equal(await text('#authGoTxt'), 'Получить код');
  await p().fill('#authNick', 'no');
  await p().fill('#authEmail', 'new@example.org');
  await p().fill('#authPass', 'secret1');
  await p().click('#loginBtn');
  assert.equal(await status(), 'Ник — от 3 до 15 символов: латинские буквы, цифры и _');
  await p().fill('#authNick', 'demo_taken');
  await p().fill('#authEmail', 'demo@tarnwick.test');
  await p().click('#loginBtn');
  await p().waitForFunction(() => document.getElementById('authStatus').textContent.startsWith('Эта почта уже'));
  await p().fill('#authNick', 'new_one');
  await p().fill('#authEmail', 'new@example.org');
  await shootBoth(p(), 'account-register');
  await p().click('#loginBtn');
  await p().waitForFunction(() => document.getElementById('authCard').dataset.mode === 'code');
  await usage('auth_register_start');
  assert.equal(await text('#authSub'), 'Отправили код на new@example.org');
  assert.match(await text('#authResend'), /^Отправить код ещё раз через \d+ с$/);
  assert.equal(await p().locator('#authResend').isDisabled(), true);
  await shootBoth(p(), 'account-code');
  const letter = letters().find((l) => l.to === 'new@example.org');
  assert.ok(letter, 'the letter with the code');
  // Letters vanish from the code field; the sixth digit sends the step by itself.
  await p().fill('#authCode', 'ab12');
  assert.equal(await p().inputValue('#authCode'), '12');
  await p().fill('#authCode', '');
  await p().type('#authCode', letter.code);
  await usage('auth_register_done');
  await p().waitForSelector('#authOverlay', { state: 'hidden' });
  await waitUntil(async () => (await text('#chipName')) === 'new_one', 'the new account on the chip');
  await p().click('#accountChip');
  await p().evaluate(() => window.sfxsClose());
  await p().evaluate(() => { window.twOpenAccount(); document.getElementById('logoutBtn').click(); });
  await waitUntil(async () => (await text('#chipName')) === 'Гость', 'signed out');
});

test('a forgotten password: a code, the new password, then signed in with it', async () => {
  await openScreenFromChip();
  // Nothing of the account signed out before is left in the fields.
  assert.deepEqual(await p().$$eval('#authCard input', (l) => l.map((i) => i.value).filter(Boolean)), []);
  await p().click('#forgotPassBtn');
  assert.equal(await text('#authTitle'), 'Восстановление пароля');
  await p().fill('#authEmail', 'nobody@example.org');
  await p().click('#loginBtn');
  await p().waitForFunction(() => document.getElementById('authStatus').textContent.startsWith('Аккаунта с этой почтой нет'));
  await p().fill('#authEmail', 'new@example.org');
  await p().click('#loginBtn');
  await p().waitForFunction(() => document.getElementById('authCard').dataset.mode === 'reset');
  await usage('auth_forgot', 'start');
  assert.equal(await text('#authPassLbl'), 'Новый пароль');
  assert.equal(await p().inputValue('#authPass'), '');
  const letter = letters().filter((l) => l.to === 'new@example.org' && l.kind === 'reset').pop();
  await p().fill('#authCode', letter.code === '000000' ? '111111' : '000000');
  await p().fill('#authPass', 'fresh-pass');
  await p().click('#loginBtn');
  await p().waitForFunction(() => document.getElementById('authStatus').textContent === 'Неверный код. Осталось попыток: 4');
  await p().fill('#authCode', letter.code);
  await p().click('#loginBtn');
  await usage('auth_forgot', 'done');
  await p().waitForSelector('#authOverlay', { state: 'hidden' });
  assert.equal(await prog.call('get_saved_email'), 'new@example.org');
  const login = main.calls.filter((c) => c.cmd === 'login_user').pop();
  assert.deepEqual(login.args, { email: 'new@example.org', pass: 'fresh-pass' });
  await p().evaluate(() => { window.twOpenAccount(); document.getElementById('logoutBtn').click(); });
  await waitUntil(async () => (await text('#chipName')) === 'Гость', 'signed out');
});

test('the typo fix offers the listed domain and a feature asks for the account with its text', async () => {
  assert.equal(await p().evaluate(() => window.twNeedLogin('Войдите — и треки Библиотеки Tarnwick ваши. Бесплатно, за минуту', 'library')), true);
  await usage('login_prompt', 'library');
  assert.equal(await text('#authSub'), 'Войдите — и треки Библиотеки Tarnwick ваши. Бесплатно, за минуту');
  await p().fill('#authEmail', 'me@gmial.com');
  await p().focus('#authPass');
  await p().waitForSelector('#authFix', { state: 'visible' });
  assert.equal(await text('#authFixTo'), 'me@gmail.com');
  await shootBoth(p(), 'account-typo');
  await p().click('#authFixBtn');
  assert.equal(await p().inputValue('#authEmail'), 'me@gmail.com');
  assert.equal(await shown('#authFix'), false);
  await p().keyboard.press('Escape');
  await p().waitForSelector('#authOverlay', { state: 'hidden' });
});

test('browser sign-in: a cancel says nothing, a newer attempt wins, the stand-in browser signs in', async () => {
  // The connect page answers late, so the attempts wait.
  scenario({ routes: { '/corvel_connect.php': { delay_ms: 60000 } } });
  await openScreenFromChip();
  await p().click('#authWebBtn');
  await p().waitForSelector('#authCard.web-wait');
  await shootBoth(p(), 'account-browser-wait');
  await p().click('#authWebCancel');
  await p().waitForSelector('#authCard.web-wait', { state: 'detached' });
  assert.equal(await text('#authStatus'), '');
  // "Открыть ещё раз" while waiting: the older attempt's "cancel" is silent.
  await p().click('#authWebBtn');
  await p().waitForSelector('#authCard.web-wait');
  scenario({});
  await p().click('#authWebAgain');
  await p().waitForSelector('#authOverlay', { state: 'hidden' });
  await usage('auth_login', 'browser');
  assert.equal(await prog.call('get_saved_email'), 'demo@tarnwick.test');
  await waitUntil(async () => (await text('#chipName')) === 'Demo', 'the browser account on the chip');
  assert.equal(main.calls.filter((c) => c.cmd === 'browser_login_cancel').length, 1);
});

test('browser sign-in where no browser opens: the address shows to open by hand, and the attempt still signs in', async () => {
  await p().evaluate(() => window.twAccount.signOut());
  await waitUntil(async () => (await text('#chipName')) === 'Гость', 'signed out');
  writeFileSync(join(home.HOME, 'browser.log.mode'), 'none');
  try {
    await openScreenFromChip();
    await p().click('#authWebBtn');
    await p().waitForSelector('#authWebOpen', { state: 'visible' });
    const url = await p().getAttribute('#authWebUrl', 'href');
    assert.ok(url.startsWith(`http://${site}/corvel_connect.php?`), url);
    assert.equal(await text('#authWebUrl'), url);
    // The wait and its cancel stay.
    assert.equal(await p().locator('#authCard').evaluate((c) => c.classList.contains('web-wait')), true);
    assert.equal(await shown('#authWebCancel'), true);
    assert.equal(await text('#authStatus'), '');
    await shootBoth(p(), 'account-browser-none');
    // Opened in the browser that shows the page: the connect page comes back to the program.
    const tab = await p().context().newPage();
    await tab.goto(url);
    await p().waitForSelector('#authOverlay', { state: 'hidden' });
    await tab.close();
    await usage('auth_login', 'browser');
    assert.equal(await prog.call('get_saved_email'), 'demo@tarnwick.test');
    assert.equal(await shown('#authWebOpen'), false);
  } finally {
    rmSync(join(home.HOME, 'browser.log.mode'), { force: true });
  }
});

test('the telemetry switch in "Помощь и данные" and the views the page reports', async () => {
  await p().click('#appSections .app-sec[data-tab="music"]');
  await usage('view_open', 'music');
  await p().evaluate(() => window.sfxsOpen('more'));
  await usage('view_open', 'settings_more');
  await waitUntil(() => p().isChecked('#telemetryCheck'), 'the switch as stored');
  await p().click('#telemetryCheck');
  await waitCall(main, 'set_telemetry_enabled', (a) => a.enabled === false);
  await waitUntil(async () => (await prog.call('get_telemetry_enabled')) === false, 'telemetry off');
  await shootBoth(p(), 'account-telemetry');
  await p().click('#telemetryCheck');
  await waitUntil(async () => (await prog.call('get_telemetry_enabled')) === true, 'telemetry on');
  await p().evaluate(() => window.sfxsClose());
  await waitCall(main, 'usage_touch');
});
