// The vendor stand-in as the demo runs it, restarted under a signed-in program: it keeps the
// tokens it handed out and the messages read, so after the restart the Plugins page still shows
// the account's plugins as owned («У вас есть») and a message read before it stays read; the
// marks are the account's, so a new sign-in finds them too.
// Screenshots in both languages.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitUntil } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
let home;
let vendor;
let port = 0;
let prog;
let browser;
let main;

// The stand-in with the demo's kept files, on the port of its last run.
async function startVendor() {
  const portFile = join(home.TMPDIR, 'vendor.port');
  rmSync(portFile, { force: true });
  vendor = spawn('python3', [join(repo, 'standins/vendor/server.py'), '--port-file', portFile, '--prefer-port', String(port),
    '--inbox-read', join(home.TMPDIR, 'vendor-inbox-read.json'), '--tokens', join(home.TMPDIR, 'vendor-tokens.json')], { stdio: 'ignore' });
  await waitUntil(() => existsSync(portFile) && statSync(portFile).size > 0, 'the vendor stand-in', 20000);
  const got = Number(readFileSync(portFile, 'utf8'));
  assert.ok(!port || got === port, 'the stand-in took its port again');
  port = got;
}

async function stopVendor() {
  const gone = new Promise((r) => vendor.once('exit', r));
  vendor.kill();
  await gone;
}

before(async () => {
  home = freshHome();
  await startVendor();
  prog = await startProgram({ home, env: { TW_VENDOR_URL: `http://127.0.0.1:${port}` } });
  await prog.call('login_user', { email: 'demo@tarnwick.test', pass: 'demo-pass' });
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1280, height: 800 } }));
  await closeIntro(main.page);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  if (vendor && vendor.exitCode === null) vendor.kill();
});

const ownedNames = (page) => page.$$eval('#pluginsScroll .pl-card-owned .pl-name', (els) => els.map((e) => e.textContent));
const messageIds = async () => (await prog.call('inbox_fetch')).map((m) => m.id);

async function openPlugins(page) {
  await page.click('.app-sec[data-tab="plugins"]');
  await page.waitForSelector('#pluginsScroll .pl-card');
}

test('a signed-in program keeps its plugins and read messages over a restart of the vendor', async () => {
  const page = main.page;
  await openPlugins(page);
  await page.waitForSelector('#pluginsScroll .pl-card-owned');
  const owned = await ownedNames(page);
  assert.ok(owned.length > 0, 'the account owns plugins');
  assert.deepEqual(await messageIds(), [4101, 4102]);
  assert.equal(await prog.call('inbox_read', { ids: [4101] }), true);
  assert.deepEqual(await messageIds(), [4102]);

  await stopVendor();
  await startVendor();
  // The page as a user finds it after the restart.
  await page.reload();
  await page.waitForFunction(() => window.twReady === true);
  await openPlugins(page);
  await page.waitForSelector('#pluginsScroll .pl-card-owned');
  assert.deepEqual(await ownedNames(page), owned, 'the same plugins are the account\'s');
  assert.equal(await page.textContent('#pluginsScroll .pl-card-owned .pl-owned'), 'У вас есть');
  assert.deepEqual(await messageIds(), [4102], 'the read message stays read');
  await shootBoth(page, 'plugins-after-vendor-restart');
});

test('a new sign-in of the account finds the messages it read still read', async () => {
  // The read marks are the account's, not the sign-in's: a token of a later sign-in finds them.
  const before = await messageIds();
  assert.ok(!before.includes(4101), 'read before');
  await prog.call('logout');
  await prog.call('login_user', { email: 'demo@tarnwick.test', pass: 'demo-pass' });
  const tokens = JSON.parse(readFileSync(join(home.TMPDIR, 'vendor-tokens.json'), 'utf8'));
  assert.ok(Object.keys(tokens).length >= 2, 'the second sign-in has a token of its own');
  assert.deepEqual(await messageIds(), before, 'the message read by the first sign-in stays read');
});
