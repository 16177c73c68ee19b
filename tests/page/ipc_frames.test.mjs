// A call the program cannot read fails in the page instead of waiting for ever: a string cut in
// the middle of a character pair makes JSON text the program's strict reader refuses, the program
// closes the socket with 1007, the page fails the calls sent on it, and its next call is answered.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startProgram } from './harness.mjs';

let prog;
let browser;

before(async () => {
  prog = await startProgram();
  browser = await launchBrowser(prog);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

test('a call the program cannot read fails, and the next one is answered', async () => {
  const page = await openPage(browser, prog, 'stub.html');
  await page.waitForSelector('body[data-ready="1"]');
  const got = await page.evaluate(async () => {
    const { invoke } = await import('/lib/index.js');
    const cut = 'кот 🐈'.slice(0, -1); // half of the pair that writes the cat
    const bad = invoke('dev_build', { name: cut }).then(() => 'answered', (e) => e);
    const bound = new Promise((resolve) => setTimeout(() => resolve('still waiting after 20 s'), 20000));
    return Promise.race([bad, bound]);
  });
  assert.equal(got, 'ipc: the connection to the program was lost');
  assert.equal(await page.evaluate(async () => (await import('/lib/index.js')).invoke('dev_build')), false);
  assert.ok(prog.output.some((l) => l.includes('is not JSON; its socket is closed')), 'no log line');
  await page.close();
});
