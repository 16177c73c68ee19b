// The page against the running program: the page library's calls and events, the asset route
// and the server's refusals.
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startProgram, wavBytes } from './harness.mjs';

let prog;
let browser;
let page;


// A raw request, so the test sets Host and the other headers itself.
function raw(path, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: prog.port, path, method, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

before(async () => {
  prog = await startProgram();
  browser = await launchBrowser(prog);
  page = await openPage(browser, prog, 'stub.html');
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

test('the page loses the token from its address and shows the version and dev_build', async () => {
  await page.waitForSelector('body[data-ready="1"]');
  assert.equal(new URL(page.url()).search, '');
  assert.equal(await page.textContent('#version'), '1.0.27');
  assert.equal(await page.textContent('#dev-build'), 'false');
});

test('invoke answers through the page library', async () => {
  const r = await page.evaluate(async () => {
    const { invoke } = await import('/lib/index.js');
    const dev = await invoke('dev_build', { ignored: 1 });
    let missing;
    try {
      await invoke('Get_Library');
    } catch (e) {
      missing = e;
    }
    return { dev, missing };
  });
  assert.equal(r.dev, false);
  assert.equal(r.missing, 'command Get_Library not found');
});

test('window operations change the headless window', async () => {
  const r = await page.evaluate(async () => {
    const { getCurrentWindow } = await import('/lib/index.js');
    const w = getCurrentWindow();
    const before = await w.isVisible();
    await w.show();
    await w.setSize(100, 100); // held at the minimum size
    return { label: w.label, before, after: await w.isVisible() };
  });
  assert.deepEqual(r, { label: 'main', before: false, after: true });
});

test('an event from the native side reaches the listening page', async () => {
  await page.evaluate(async () => {
    const { listen } = await import('/lib/index.js');
    globalThis.got = new Promise((resolve) => {
      globalThis.ready = listen('tw-test', (e) => resolve(e.payload));
    });
    await globalThis.ready;
  });
  prog.send({ shell: 'emit', event: 'tw-test', payload: { n: 7, text: 'звук' }, window: 'main' });
  const payload = await page.evaluate(() => globalThis.got);
  assert.deepEqual(payload, { n: 7, text: 'звук' });
});

test('the asset route serves a .wav with ranges and refuses a .txt and a link to one', async () => {
  const dir = join(prog.home.HOME, 'media');
  mkdirSync(dir);
  const wav = wavBytes(800);
  writeFileSync(join(dir, 'tone.WAV'), wav);
  writeFileSync(join(dir, 'notes.txt'), 'secret');
  symlinkSync(join(dir, 'notes.txt'), join(dir, 'notes.wav'));
  const r = await page.evaluate(async (d) => {
    const { convertFileSrc } = await import('/lib/index.js');
    const whole = await fetch(convertFileSrc(`${d}/tone.WAV`));
    const part = await fetch(convertFileSrc(`${d}/tone.WAV`), { headers: { Range: 'bytes=0-3' } });
    const txt = await fetch(convertFileSrc(`${d}/notes.txt`));
    const link = await fetch(convertFileSrc(`${d}/notes.wav`));
    const audio = new Audio(convertFileSrc(`${d}/tone.WAV`));
    const duration = await new Promise((res, rej) => {
      audio.onloadedmetadata = () => res(audio.duration);
      audio.onerror = () => rej(new Error('audio did not load'));
    });
    return {
      whole: whole.status, size: (await whole.arrayBuffer()).byteLength,
      part: part.status, partText: await part.text(),
      txt: txt.status, link: link.status, duration,
    };
  }, dir);
  assert.equal(r.whole, 200);
  assert.equal(r.size, wav.length);
  assert.equal(r.part, 206);
  assert.equal(r.partText, 'RIFF');
  assert.equal(r.txt, 403);
  assert.equal(r.link, 403);
  assert.ok(Math.abs(r.duration - 0.1) < 0.01, `duration ${r.duration}`);
});

test('requests without the token, with another Host or from another origin are refused', async () => {
  const host = `127.0.0.1:${prog.port}`;
  const tok = `token=${prog.token}`;
  const cases = [
    { name: 'no token', path: '/stub.js', headers: { Host: host }, status: 403 },
    { name: 'wrong token', path: `/stub.js?token=${'0'.repeat(64)}`, headers: { Host: host }, status: 403 },
    { name: 'token', path: `/stub.js?${tok}`, headers: { Host: host }, status: 200 },
    { name: 'token header', path: '/stub.js', headers: { Host: host, 'X-TW-Token': prog.token }, status: 200 },
    { name: 'cookie', path: '/stub.js', headers: { Host: host, Cookie: `tw_${prog.port}=${prog.token}` }, status: 200 },
    { name: 'localhost Host', path: `/stub.js?${tok}`, headers: { Host: `localhost:${prog.port}` }, status: 403 },
    { name: 'other port Host', path: `/stub.js?${tok}`, headers: { Host: '127.0.0.1:1' }, status: 403 },
    { name: 'rebinding Host', path: `/stub.js?${tok}`, headers: { Host: 'evil.example' }, status: 403 },
    { name: 'other origin', path: `/stub.js?${tok}`, headers: { Host: host, Origin: 'http://127.0.0.1:9' }, status: 403 },
    { name: 'same-site page', path: `/stub.js?${tok}`, headers: { Host: host, 'Sec-Fetch-Site': 'same-site' }, status: 403 },
  ];
  for (const c of cases) {
    const r = await raw(c.path, { headers: c.headers });
    assert.equal(r.status, c.status, c.name);
    assert.equal(r.headers['access-control-allow-origin'], undefined, c.name);
  }
  const call = JSON.stringify({ cmd: 'dev_build', callback: 1, error: 2 });
  const refused = await raw('/ipc', { method: 'POST', headers: { Host: host, 'Content-Type': 'application/json' }, body: call });
  assert.equal(refused.status, 403);
  const ok = await raw('/ipc', {
    method: 'POST', headers: { Host: host, 'X-TW-Token': prog.token, 'Content-Type': 'application/json' }, body: call,
  });
  assert.deepEqual(JSON.parse(ok.body.toString()), { callback: 1, ok: true, payload: false });
});

test('the page carries the security policy', async () => {
  const r = await raw(`/index.html`, { headers: { Host: `127.0.0.1:${prog.port}`, 'X-TW-Token': prog.token } });
  const csp = r.headers['content-security-policy'];
  assert.match(csp, /^default-src 'self'; script-src 'self' 'unsafe-inline'; /);
  assert.match(csp, /; object-src 'none'; base-uri 'self'; frame-src 'none'$/);
});

test('the tray quit ends the program with 0 while the page is open', async () => {
  const ended = await prog.stop();
  prog = null;
  assert.deepEqual(ended, { code: 0, signal: null });
});
