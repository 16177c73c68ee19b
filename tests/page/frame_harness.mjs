// Helpers of the frame's page tests, over harness.mjs: both windows' pages in one browser
// context (they share local storage and page events, as the program's windows do), a record of
// every command a page sends, and answers for commands whose bodies are not built yet.
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { kPageWait } from './harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);

export function shotsDir() {
  const dir = process.env.TW_SHOTS ?? join(repo, 'build', 'page-shots');
  mkdirSync(dir, { recursive: true });
  return dir;
}

// Records the page's calls in `calls` ({cmd, args}) and every frame the program sends the page
// (replies and events, as text) in `received`; `stubs` maps a command name to a function (args)
// → reply value, answered without the program. The page's socket still reaches the program for
// everything else (other calls, page events, the native side's events). Every socket the page
// opens is kept in `sockets` (a test may close one, as a program that ends would).
async function watchCalls(page, calls, stubs, received, sockets) {
  await page.routeWebSocket((url) => url.pathname === '/ipc', (ws) => {
    sockets.push(ws);
    const server = ws.connectToServer();
    server.onMessage((text) => {
      received.push(String(text));
      ws.send(text);
    });
    ws.onMessage(async (text) => {
      let msg = {};
      try { msg = JSON.parse(text) || {}; } catch { /* not JSON */ }
      if (typeof msg.cmd !== 'string') return server.send(text);
      const { cmd, callback, error, ...args } = msg;
      calls.push({ cmd, args, at: Date.now() });
      const stub = stubs[cmd];
      if (!stub) return server.send(text);
      let reply;
      try {
        reply = { callback, ok: true, payload: (await stub(args)) ?? null };
      } catch (e) {
        reply = { callback: error, ok: false, payload: String(e) };
      }
      ws.send(JSON.stringify(reply));
    });
  });
}

// Opens one of the program's pages in the context, with its calls recorded.
export async function openWindowPage(context, prog, file, stubs = {}) {
  const page = await context.newPage();
  page.setDefaultTimeout(kPageWait);
  const calls = [];
  const received = [];
  const sockets = [];
  page.on('pageerror', (e) => console.error(`${file}: page error: ${e.message}`));
  await watchCalls(page, calls, stubs, received, sockets);
  await page.goto(prog.pageUrl(file));
  return { page, calls, stubs, received, sockets };
}

// The main page, started and with its intro closed.
export async function openFrame(browser, prog, { stubs = {}, viewport = { width: 1336, height: 829 }, storage = {} } = {}) {
  const context = await browser.newContext({ viewport });
  if (Object.keys(storage).length) {
    await context.addInitScript((s) => {
      for (const [k, v] of Object.entries(s)) if (localStorage.getItem(k) == null) localStorage.setItem(k, v);
    }, storage);
  }
  const main = await openWindowPage(context, prog, 'index.html', stubs);
  await main.page.waitForFunction(() => window.twReady === true);
  return { context, main };
}

// A fresh home has not seen the intro: it shows 650 ms after the start; Escape closes it.
export async function closeIntro(page) {
  await page.waitForSelector('#onboardingOverlay', { state: 'visible' });
  await page.keyboard.press('Escape');
  await page.waitForSelector('#onboardingOverlay', { state: 'hidden' });
}

// Waits until a page has sent a command that matches; returns that call.
export async function waitCall(rec, cmd, pred = () => true, timeout = kPageWait) {
  const end = Date.now() + timeout;
  for (;;) {
    const hit = rec.calls.find((c) => c.cmd === cmd && pred(c.args));
    if (hit) return hit;
    if (Date.now() > end) throw new Error(`no call of ${cmd}; calls: ${rec.calls.map((c) => c.cmd).join(', ')}`);
    await new Promise((r) => setTimeout(r, 40));
  }
}

// Every text node and translated attribute under the body, in document order; the user's own
// texts (file names, collections, tags: marked data-no-i18n) are left out.
export function snapshotTexts(page) {
  return page.evaluate(() => {
    const out = [];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (n.nodeType === 3) { if (n.nodeValue.trim() && !n.parentElement?.closest('[data-no-i18n]')) out.push(n.nodeValue); continue; }
      for (const a of ['title', 'placeholder', 'aria-label', 'data-tw-tip']) if (n.hasAttribute(a)) out.push(`${a}=${n.getAttribute(a)}`);
    }
    return out;
  });
}

export async function waitUntil(fn, what = 'condition', timeout = kPageWait) {
  const end = Date.now() + timeout;
  while (!(await fn())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 40));
  }
}

// Screenshots of the page in both languages, <stem>-ru.png and <stem>-en.png in the shots
// folder, the pointer out of the way; the page is left in Russian.
export async function shootBoth(page, stem) {
  await page.mouse.move(1, 1);
  for (const l of ['ru', 'en']) {
    await page.evaluate((x) => window.changeLanguage(x), l);
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(shotsDir(), `${stem}-${l}.png`) });
  }
  await page.evaluate(() => window.changeLanguage('ru'));
}
