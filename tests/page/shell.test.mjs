// The page against the running program: the page library's calls and events, the asset route
// and the server's refusals.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, renameSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { createServer as createTcpServer } from 'node:net';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage, startProgram, wavBytes } from './harness.mjs';
import { waitUntil } from './frame_harness.mjs';

let prog;
let browser;
let page;

// A promise of the page (an event, a reply) with a limit, so a step that waits for ever fails by
// itself and says what it waited for.
function within(promise, what, ms = 30000) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// The status of a WebSocket upgrade of `path` (101 when taken), with the headers given.
function upgrade(path, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = request({
      host: '127.0.0.1', port: prog.port, path,
      headers: {
        Host: `127.0.0.1:${prog.port}`, Connection: 'Upgrade', Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': randomBytes(16).toString('base64'), ...headers,
      },
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
}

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
  // The browser runs on the program's home, so the home goes only once the browser is closed.
  await browser?.close();
  await prog?.stop();
});

test('the page loses the token from its address and shows the version and dev_build', async () => {
  await page.waitForSelector('body[data-ready="1"]');
  assert.equal(new URL(page.url()).hash, '');
  assert.equal(await page.textContent('#version'), '1.0.27');
  assert.equal(await page.textContent('#dev-build'), 'false');
  // Kept for reloads in the page's own session storage.
  assert.equal(await page.evaluate(() => sessionStorage.getItem('tw_token')), prog.token);
  await page.reload();
  await page.waitForSelector('body[data-ready="1"]');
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
  const payload = await within(page.evaluate(() => globalThis.got), 'the event in the page');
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

test('the page files need the exact Host and no other origin; the socket needs the token as well', async () => {
  const host = `127.0.0.1:${prog.port}`;
  const files = [
    { name: 'no token', headers: { Host: host }, status: 200 },
    { name: 'localhost Host', headers: { Host: `localhost:${prog.port}` }, status: 403 },
    { name: 'other port Host', headers: { Host: '127.0.0.1:1' }, status: 403 },
    { name: 'rebinding Host', headers: { Host: 'evil.example' }, status: 403 },
    { name: 'other origin', headers: { Host: host, Origin: 'http://127.0.0.1:9' }, status: 403 },
    { name: 'same-site page', headers: { Host: host, 'Sec-Fetch-Site': 'same-site' }, status: 403 },
  ];
  for (const c of files) {
    const r = await raw('/stub.js', { headers: c.headers });
    assert.equal(r.status, c.status, c.name);
    assert.equal(r.headers['access-control-allow-origin'], undefined, c.name);
    assert.equal(r.headers['set-cookie'], undefined, c.name);
  }
  const tok = `token=${prog.token}`;
  const sockets = [
    { name: 'no token', path: '/ipc?window=main', status: 403 },
    { name: 'wrong token', path: `/ipc?window=main&token=${'0'.repeat(64)}`, status: 403 },
    { name: 'token', path: `/ipc?window=main&${tok}`, status: 101 },
    { name: 'token, own origin', path: `/ipc?window=quick&${tok}`, headers: { Origin: prog.origin }, status: 101 },
    { name: 'cookie only', path: '/ipc?window=main', headers: { Cookie: `tw_${prog.port}=${prog.token}` }, status: 403 },
    { name: 'localhost Host', path: `/ipc?${tok}`, headers: { Host: `localhost:${prog.port}` }, status: 403 },
    { name: 'other origin', path: `/ipc?${tok}`, headers: { Origin: 'http://127.0.0.1:9' }, status: 403 },
    { name: 'no such window', path: `/ipc?window=nowhere&${tok}`, status: 404 },
  ];
  for (const c of sockets) assert.equal(await upgrade(c.path, c.headers), c.status, c.name);
  // The old road of the calls is gone.
  const call = JSON.stringify({ cmd: 'dev_build', callback: 1, error: 2 });
  const post = await raw('/ipc', { method: 'POST', headers: { Host: host, 'Content-Type': 'application/json' }, body: call });
  assert.equal(post.status, 405);
});

test('an asset address works only with the capability of its own path', async () => {
  const dir = join(prog.home.HOME, 'caps');
  mkdirSync(dir);
  writeFileSync(join(dir, 'a.wav'), wavBytes(100));
  writeFileSync(join(dir, 'b.wav'), wavBytes(100));
  writeFileSync(join(dir, 'звук & 100%.wav'), wavBytes(100));
  const r = await page.evaluate(async (d) => {
    const { convertFileSrc } = await import('/lib/index.js');
    const a = convertFileSrc(`${d}/a.wav`);
    const named = convertFileSrc(`${d}/звук & 100%.wav`);
    const b = convertFileSrc(`${d}/b.wav`);
    const status = async (u) => (await fetch(u)).status;
    const capOf = (u) => new URL(u).searchParams.get('cap');
    const bare = a.split('?')[0];
    return {
      own: await status(a),
      named: await status(named),
      none: await status(bare),
      other: await status(`${bare}?cap=${capOf(b)}`),
      token: await status(`${bare}?cap=${sessionStorage.getItem('tw_token')}`),
      leaks: a.includes(sessionStorage.getItem('tw_token')),
    };
  }, dir);
  assert.deepEqual(r, { own: 200, named: 200, none: 403, other: 403, token: 403, leaks: false });
});

test('a second server on 127.0.0.1 receives no token from the page or the browser', async () => {
  const seen = [];
  const other = createServer((req, res) => {
    seen.push(JSON.stringify({ url: req.url, headers: req.headers }));
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<html><body>other</body></html>');
  });
  await new Promise((r) => other.listen(0, '127.0.0.1', r));
  const there = `http://127.0.0.1:${other.address().port}`;
  try {
    // Our page tries to load media, a picture and data from it (the policy stops what it can)…
    await within(page.evaluate(async (u) => {
      const settled = (el, ok) => new Promise((r) => { el.addEventListener(ok, r, { once: true }); el.addEventListener('error', r, { once: true }); });
      const audio = new Audio();
      const heard = settled(audio, 'loadedmetadata');
      audio.src = `${u}/a.wav`;
      const img = new Image();
      const seen = settled(img, 'load');
      img.src = `${u}/a.png`;
      await fetch(`${u}/data`).catch(() => {});
      await Promise.all([heard, seen]);
    }, there), 'the loads from the other server to end');
    // …and the user opens the other server's page in the same browser.
    const tab = await page.context().newPage();
    await tab.goto(`${there}/page`);
    await tab.evaluate(async (u) => { await fetch(`${u}/again`); }, there);
    await tab.close();
  } finally {
    // Connections the browser keeps open for later do not hold the server.
    const closed = new Promise((r) => other.close(r));
    other.closeAllConnections();
    await closed;
  }
  assert.ok(seen.length >= 2, `the other server saw ${seen.length} requests`);
  for (const line of seen) {
    assert.ok(!line.includes(prog.token), `the token reached the other server: ${line}`);
    assert.ok(!/"cookie"/.test(line), `a cookie reached the other server: ${line}`);
  }
});

test('a call made while ten long calls wait is answered at once', async () => {
  // A plugin that takes connections and never answers: each resolve_bridge waits for it. Every
  // connection it took is ended when the test is done, a late one too.
  const held = new Set();
  let done = false;
  const silent = createTcpServer((c) => { held.add(c); if (done) c.destroy(); });
  await new Promise((r) => silent.listen(0, '127.0.0.1', r));
  const data = join(prog.home.XDG_DATA_HOME, 'com.quorbel.tarnwickcorvel');
  mkdirSync(data, { recursive: true });
  // The plugin's file is kept fresh, as a live plugin keeps it, so that no call finds it stale
  // however late a loaded machine starts it; it is replaced whole, so no call reads half of it.
  const file = join(data, 'resolve_bridge.json');
  const announce = () => {
    writeFileSync(`${file}.tmp`, JSON.stringify({ port: silent.address().port, token: 't', at: Math.floor(Date.now() / 1000) }));
    renameSync(`${file}.tmp`, file);
  };
  announce();
  const fresh = setInterval(announce, 1000);
  try {
    await page.evaluate(async () => {
      const { invoke } = await import('/lib/index.js');
      globalThis.longCalls = Array.from({ length: 10 }, () => invoke('resolve_bridge', { path: '/now' }).catch((e) => e));
      globalThis.longEnded = 0;
      for (const c of globalThis.longCalls) c.then(() => { globalThis.longEnded += 1; });
    });
    // All ten wait at the plugin now, however long a loaded machine took to get them there.
    await waitUntil(() => held.size >= 10, 'the ten long calls at the plugin');
    const r = await page.evaluate(async () => {
      const { invoke } = await import('/lib/index.js');
      const t0 = performance.now();
      const dev = await invoke('dev_build');
      return { dev, ms: performance.now() - t0, ended: globalThis.longEnded };
    });
    assert.equal(r.dev, false);
    assert.equal(r.ended, 0, 'a long call ended before the short one was answered');
    assert.ok(r.ms < 1000, `dev_build took ${r.ms} ms`);
  } finally {
    clearInterval(fresh);
    done = true;
    for (const c of held) c.destroy();
    await new Promise((r) => silent.close(r));
  }
  // The plugin hung up: every long call ends with its own answer.
  const ends = await within(page.evaluate(() => Promise.all(globalThis.longCalls)), 'the ends of the ten long calls');
  assert.deepEqual(ends, Array(10).fill('offline'));
});

test('a thousand calls in flight from one page are all answered', async () => {
  const r = await within(page.evaluate(async () => {
    const { invoke } = await import('/lib/index.js');
    const all = await Promise.all(Array.from({ length: 1000 }, (_, i) =>
      (i % 2 ? invoke('dev_build') : invoke('shell:app.version'))));
    return { n: all.length, odd: all.filter((v, i) => i % 2 && v === false).length, even: all.filter((v, i) => !(i % 2) && v === '1.0.27').length };
  }), 'the thousand answers');
  assert.deepEqual(r, { n: 1000, odd: 500, even: 500 });
});

test('a page that loses its socket fails its waiting calls with an ipc error and comes back', async () => {
  const p = await page.context().newPage();
  let route = null;
  await p.routeWebSocket((u) => u.pathname === '/ipc', (ws) => {
    const server = ws.connectToServer();
    const mine = { ws, server };
    route = mine;
    ws.onMessage((text) => {
      // The first connection swallows calls of resolve_bridge: they wait until the socket goes.
      if (mine.hold && JSON.parse(text).cmd === 'resolve_bridge') { mine.swallowed = true; return; }
      server.send(text);
    });
  });
  await p.goto(prog.pageUrl('stub.html'));
  await p.waitForSelector('body[data-ready="1"]');
  route.hold = true;
  const first = route;
  await p.evaluate(async () => {
    const { invoke } = await import('/lib/index.js');
    globalThis.waitingCall = invoke('resolve_bridge', { path: '/now' }).then(() => 'answered', (e) => e);
  });
  // The call is on the socket and held there; then the socket goes.
  await waitUntil(() => first.swallowed, 'the call held on the first socket');
  await first.ws.close({ code: 1011, reason: 'gone' });
  assert.equal(await within(p.evaluate(() => globalThis.waitingCall), 'the held call to fail'), 'ipc: the connection to the program was lost');
  // The next call goes on a new socket.
  assert.equal(await p.evaluate(async () => (await import('/lib/index.js')).invoke('dev_build')), false);
  assert.notEqual(route, first);
  await p.close();
});

test('a page event reaches the pages of every window', async () => {
  const quick = await page.context().newPage();
  await quick.goto(prog.pageUrl('stub.html?window=quick'));
  await quick.waitForSelector('body[data-ready="1"]');
  const heard = (p) => p.evaluate(async () => {
    const { listen } = await import('/lib/index.js');
    globalThis.heard = new Promise((resolve) => { globalThis.heardReady = listen('tw-page', (e) => resolve(e.payload)); });
    await globalThis.heardReady;
  });
  await heard(page);
  await heard(quick);
  await quick.evaluate(async () => (await import('/lib/index.js')).emit('tw-page', { from: 'quick' }));
  assert.deepEqual(await within(page.evaluate(() => globalThis.heard), 'the page event in main'), { from: 'quick' });
  assert.deepEqual(await within(quick.evaluate(() => globalThis.heard), 'the page event in quick'), { from: 'quick' });
  await quick.close();
});

test('the page carries the security policy', async () => {
  const r = await raw(`/index.html`, { headers: { Host: `127.0.0.1:${prog.port}` } });
  const csp = r.headers['content-security-policy'];
  assert.match(csp, /^default-src 'self'; script-src 'self' 'unsafe-inline'; /);
  assert.match(csp, /; object-src 'none'; base-uri 'self'; frame-src 'none'$/);
  // Media only from the page's own server (and the vendor's), never any other local server.
  const media = csp.split('; ').find((d) => d.startsWith('media-src '));
  assert.ok(!media.includes('127.0.0.1:*'), media);
  assert.ok(r.body.toString().indexOf(prog.token) < 0);
});

test('the tray quit ends the program with 0 while the page is open', async () => {
  // Its home stays until the browser that runs on it is closed.
  const ended = await prog.quit();
  assert.deepEqual(ended, { code: 0, signal: null });
});
