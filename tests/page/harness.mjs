// Page-test harness: starts the program with a fresh HOME and its own runtime folder, reads the
// page's address from its output, opens pages in Debian's chromium through playwright-core, and
// stops everything again.
//
//   const prog = await startProgram();          // --stdio, fresh HOME
//   const browser = await launchBrowser(prog);
//   const page = await openPage(browser, prog);  // index.html, or openPage(browser, prog, 'quick.html')
//   prog.send({ shell: 'emit', event: 'x', payload: 1, window: 'main' });
//   await prog.call('dev_build');                // a command through the stdio transport
//   await browser.close(); await prog.stop();

import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const repo = resolve(new URL('../..', import.meta.url).pathname);

export function programPath() {
  return process.env.TW_BINARY ?? join(repo, 'build', 'tarnwick-corvel');
}

export function chromiumPath() {
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      if (dir && existsSync(p)) return p;
    }
  }
  throw new Error('chromium is not on PATH (scripts/deps installs it)');
}

// A fresh home with the XDG folders inside it.
export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'tw-page-'));
  const dirs = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: join(home, 'run'),
    TMPDIR: join(home, 'tmp'),
  };
  for (const [k, d] of Object.entries(dirs)) if (k !== 'HOME') mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

// The helper engine stand-in with its model files in a fresh home's data root, where the program
// looks for them (the footage previews, the subtitle and emoji engines).
export function installEngine(home) {
  const engine = join(programPath(), '..', 'standins', 'cfhelper', 'cfhelper');
  execFileSync('bash', [join(repo, 'standins', 'cfhelper', 'install.sh'), join(home.XDG_DATA_HOME, 'Tarnwick', 'Corvel'), engine],
    { stdio: 'ignore' });
}

// Starts a python stand-in server (standins/<name>/server.py) with its arguments and waits, with
// a bound, for the port it writes into portFile; { proc, url } with the plain loopback address.
export async function startStandin(name, args, portFile, timeout = 15000) {
  const proc = spawn('python3', [join(repo, 'standins', name, 'server.py'), '--port-file', portFile, ...args], { stdio: 'ignore' });
  const end = Date.now() + timeout;
  while (!(existsSync(portFile) && statSync(portFile).size > 0)) {
    if (Date.now() > end || proc.exitCode !== null) {
      proc.kill();
      throw new Error(`the ${name} stand-in did not start`);
    }
    await new Promise((r) => setTimeout(r, 40));
  }
  return { proc, url: `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}` };
}

// The vendor stand-in with what every tab shows (the font catalogue over https with fontconfig
// laid out for it, emoji packs, plugins; no vendor messages, whose card would cover the corner):
// { proc, env }, env for startProgram.
export async function startContentVendor(home) {
  const tmp = home.TMPDIR;
  const conf = join(tmp, 'fonts.conf');
  execFileSync('python3', [join(repo, 'standins/vendor/fonts.py'), 'fontconfig', conf, '--user', join(home.XDG_DATA_HOME, 'fonts'),
    '--cache', join(home.XDG_CACHE_HOME, 'fontconfig')], { stdio: 'ignore' });
  const scenario = join(tmp, 'content-scenario.json');
  writeScenario(scenario, { routes: { '/api_corvel_inbox.php': { body: '{"ok": true, "items": []}' } } });
  const { proc, url } = await startStandin('vendor', ['--tls', join(tmp, 'tls'), '--emoji', join(tmp, 'emoji'), '--scenario', scenario],
    join(tmp, 'content-vendor.port'), 20000);
  return { proc, env: { TW_VENDOR_URL: url, TW_CA_FILE: join(tmp, 'tls', 'ca.pem'), FONTCONFIG_FILE: conf } };
}

// Rewrites a stand-in's scenario file whole: written aside, then renamed over it.
export function writeScenario(path, obj) {
  writeFileSync(`${path}.tmp`, JSON.stringify(obj));
  renameSync(`${path}.tmp`, path);
}

// Nothing the program asks of the vendor's server leaves this machine: a port where nothing
// listens, unless a test names its stand-in.
const NO_VENDOR = 'http://127.0.0.1:9';

// Starts the program with --stdio. `env` adds variables; `home` reuses a home from freshHome().
export async function startProgram({ env = {}, args = [], home = freshHome() } = {}) {
  const proc = spawn(programPath(), ['--stdio', ...args], {
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', TW_VENDOR_URL: NO_VENDOR, ...home, ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const pending = new Map();
  const events = [];
  const output = [];
  let nextId = 1;
  let exited = null;
  const exit = new Promise((res) => proc.on('exit', (code, signal) => res((exited = { code, signal }))));

  createInterface({ input: proc.stdout }).on('line', (line) => {
    output.push(line);
    let msg;
    try {
      msg = JSON.parse(line);
    } catch {
      return;
    }
    if ('event' in msg) events.push(msg);
    else if (pending.has(msg.id)) {
      const { resolve, reject } = pending.get(msg.id);
      pending.delete(msg.id);
      if ('ok' in msg) resolve(msg.ok);
      else reject(msg.err);
    }
  });

  const url = await new Promise((res, rej) => {
    const errLines = createInterface({ input: proc.stderr });
    errLines.on('line', (line) => {
      output.push(line);
      const m = line.match(/(http:\/\/127\.0\.0\.1:\d+\/index\.html#token=[0-9a-f]+)/);
      if (m) res(m[1]);
    });
    exit.then((e) => rej(new Error(`the program ended before serving its page: ${JSON.stringify(e)}\n${output.join('\n')}`)));
  });
  const u = new URL(url);

  return {
    proc,
    home,
    url,
    origin: u.origin,
    port: Number(u.port),
    token: u.hash.slice('#token='.length),
    // The address of one of the program's pages, the token in its fragment.
    pageUrl(file = 'index.html') {
      return `${u.origin}/${file}${u.hash}`;
    },
    events,
    output,
    exit,
    send(obj) {
      proc.stdin.write(`${JSON.stringify(obj)}\n`);
    },
    call(cmd, args = {}, window = 'main') {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        proc.stdin.write(`${JSON.stringify({ id, cmd, args, window })}\n`);
      });
    },
    // The tray's quit; the program is killed when it does not end by itself. Its home stays (for a
    // start after it, or a browser launched on it that may still run); stop() removes it.
    async quit() {
      if (!exited) {
        this.send({ shell: 'tray', item: 'quit' });
        const timer = setTimeout(() => proc.kill('SIGKILL'), 10000);
        await exit;
        clearTimeout(timer);
      }
      return exited;
    },
    // quit(), then the home goes: call it once the browser on this home is closed.
    async stop() {
      await this.quit();
      rmSync(home.HOME, { recursive: true, force: true });
      return exited;
    },
  };
}

function browserArgs() {
  const args = [
    '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

export async function launchBrowser(prog) {
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: browserArgs(),
    env: { PATH: process.env.PATH, ...(prog ? prog.home : freshHome()) },
  });
  // Every page of every context waits as long as a busy machine needs.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...a) => {
    const context = await newContext(...a);
    context.setDefaultTimeout(kPageWait);
    return context;
  };
  return browser;
}

// A browser whose profile (local storage included) lives in `dir` and outlasts it: launched
// again on the same folder, it finds what its pages kept.
export async function launchKeptBrowser(home, dir, options = {}) {
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: chromiumPath(),
    args: browserArgs(),
    env: { PATH: process.env.PATH, ...home },
    ...options,
  });
  context.setDefaultTimeout(kPageWait);
  return context;
}

// How long an action or a wait of a page may take unless the test says otherwise: a limit that
// only catches a hang, long enough for a machine whose every core is busy.
export const kPageWait = 120000;

// Opens a page of the program in a new browser context; waits until its load event.
export async function openPage(browser, prog, file = 'index.html') {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.setDefaultTimeout(kPageWait);
  page.on('pageerror', (e) => console.error(`page error: ${e.message}`));
  await page.goto(prog.pageUrl(file));
  return page;
}

// A mono 16-bit WAV file of `n` samples at `rate`; sample(i) gives each as a 16-bit integer.
export function wavOf(rate, n, sample) {
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + n * 2, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 2, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(sample(i), 44 + i * 2);
  return b;
}

// A short mono 16-bit WAV file: a sine that swells, so its waveform is not flat.
export function wavBytes(samples = 4000) {
  return wavOf(8000, samples, (i) => Math.round(8000 * Math.sin(i / 5) * (i / samples)));
}

// A mono 16-bit WAV at 8,000 Hz: `lead` s of silence, `tone` s of a 440 Hz sine, `tail` s of silence.
export function edgesWav(lead, tone, tail) {
  const rate = 8000;
  return wavOf(rate, Math.round((lead + tone + tail) * rate), (i) => {
    const t = i / rate;
    return t >= lead && t < lead + tone ? Math.round(12000 * Math.sin(2 * Math.PI * 440 * t)) : 0;
  });
}
