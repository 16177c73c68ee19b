// The program's resident size stays put while the page is loaded again and again: nothing of an
// old page (its socket, its subscriptions, the threads that served it) is kept.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, test } from 'node:test';
import { launchBrowser, startProgram } from './harness.mjs';

let prog;
let browser;

after(async () => {
  await browser?.close();
  await prog?.stop();
});

function residentMb(pid) {
  const kb = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  return kb / 1024;
}

test('200 loads of the page leave the resident size within 10 MB of its size after the 20th', async () => {
  prog = await startProgram();
  browser = await launchBrowser(prog);
  const page = await (await browser.newContext()).newPage();
  await page.goto(prog.pageUrl('index.html'));
  await page.waitForFunction(() => window.twReady === true);
  let at20 = 0;
  for (let i = 2; i <= 200; i++) {
    // The token comes from the page's session storage on every reload.
    await page.reload();
    await page.waitForFunction(() => window.twReady === true);
    if (i === 20) at20 = residentMb(prog.proc.pid);
  }
  const at200 = residentMb(prog.proc.pid);
  assert.ok(at200 - at20 < 10, `resident size ${at20.toFixed(1)} MB after 20 loads, ${at200.toFixed(1)} MB after 200`);
});
