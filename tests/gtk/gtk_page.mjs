// The program's own page in its GTK window, driven from node on the caller's X display (the .sh
// beside a test gives it one through tests/support/gtk_page_test). The page is served from a copy
// of ui/ whose index.html also loads a probe: on the test's asking (a page event sent through the
// stdio transport) the probe runs one named function of the test's own page module inside the
// page and answers with a page event, which the stdio transport prints. The page keeps its
// security policy: no text is evaluated, only the module's functions run.
//
//   const gtk = await startGtk({ home, pageModule: new URL('./x_page.js', import.meta.url) });
//   await gtk.page('show');                 // a function of the module, with an argument
//   const r = await gtk.page('videosPlaying', { selector: '.efx-card video' });
//   await gtk.call('dev_build');            // a command through the stdio transport
//   await gtk.quit();
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { programPath } from '../page/harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);

// The probe: a page event "tw-probe" {id, name, arg} runs the module's function `name`; its result
// (or its failure's text) goes back in "tw-probe-answer" {id, ok} or {id, err}.
const PROBE = `import { listen, emit, getCurrentWindow } from './lib/index.js';
import * as actions from './probe_actions.js';
const builtin = {
  // Shows and focuses the page's own window.
  async show() { await getCurrentWindow().show(); await getCurrentWindow().setFocus(); return true; },
  ready: () => window.twReady === true,
};
listen('tw-probe', async ({ payload }) => {
  const { id, name, arg } = payload ?? {};
  const fn = actions[name] ?? builtin[name];
  try {
    if (typeof fn !== 'function') throw new Error('no page function ' + name);
    emit('tw-probe-answer', { id, ok: (await fn(arg)) ?? null });
  } catch (e) {
    emit('tw-probe-answer', { id, err: String(e?.stack ?? e) });
  }
});
`;

// Whether this build carries the GTK host and the tools the tests use are there.
export function gtkMissing() {
  if (!existsSync(join(programPath(), '..', 'tarnwick-corvel-gtk.so'))) return 'the program was built without the GTK host';
  if (!process.env.DISPLAY) return 'no X display';
  for (const tool of ['xdotool']) {
    try { execFileSync('which', [tool], { stdio: 'ignore' }); } catch { return `${tool} is not installed (scripts/deps installs it)`; }
  }
  return null;
}

// Starts the program with --stdio --desktop. `home` from freshHome(), `env` adds variables,
// `pageModule` is the URL of the page-side module whose functions page() runs.
export async function startGtk({ home, env = {}, pageModule }) {
  const ui = join(home.TMPDIR, 'ui');
  cpSync(join(repo, 'ui'), ui, { recursive: true });
  writeFileSync(join(ui, 'probe.js'), PROBE);
  cpSync(pageModule instanceof URL ? pageModule.pathname : pageModule, join(ui, 'probe_actions.js'));
  cpSync(join(repo, 'tests', 'gtk', 'probe_wait.js'), join(ui, 'probe_wait.js'));
  const index = join(ui, 'index.html');
  writeFileSync(index, readFileSync(index, 'utf8').replace('</head>', '<script type="module" src="probe.js"></script>\n</head>'));
  const trace = join(home.TMPDIR, 'gtk-trace');

  const proc = spawn(programPath(), ['--stdio', '--desktop'], {
    env: {
      PATH: process.env.PATH, LANG: 'C.UTF-8', DISPLAY: process.env.DISPLAY,
      ...(process.env.XAUTHORITY ? { XAUTHORITY: process.env.XAUTHORITY } : {}), TW_VENDOR_URL: 'http://127.0.0.1:9', ...home,
      TW_UI_DIR: ui, TW_GTK_TRACE: trace,
      // The web view's own processes on a virtual server: no GPU, and no sandbox for root.
      LIBGL_ALWAYS_SOFTWARE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      ...(process.getuid?.() === 0 ? { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' } : {}),
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const pending = new Map();
  const answers = new Map();
  const events = [];
  const output = [];
  let nextId = 1;
  let exited = null;
  const exit = new Promise((res) => proc.on('exit', (code, signal) => res((exited = { code, signal }))));
  createInterface({ input: proc.stderr }).on('line', (l) => output.push(l));
  createInterface({ input: proc.stdout }).on('line', (line) => {
    output.push(line);
    let msg;
    try { msg = JSON.parse(line); } catch { return; }
    if (msg?.event === 'tw-probe-answer') {
      const waiter = answers.get(msg.payload?.id);
      if (waiter) { answers.delete(msg.payload.id); waiter(msg.payload); }
    } else if (msg && 'event' in msg) {
      events.push(msg);
    } else if (pending.has(msg?.id)) {
      const { resolve: ok, reject } = pending.get(msg.id);
      pending.delete(msg.id);
      if ('ok' in msg) ok(msg.ok); else reject(msg.err);
    }
  });
  const traceText = () => { try { return readFileSync(trace, 'utf8'); } catch { return ''; } };
  const send = (obj) => proc.stdin.write(`${JSON.stringify(obj)}\n`);

  const gtk = {
    proc, home, events, output, exit,
    trace: traceText,
    send,
    call(cmd, args = {}, window = 'main') {
      const id = nextId++;
      return new Promise((ok, reject) => {
        pending.set(id, { resolve: ok, reject });
        send({ id, cmd, args, window });
      });
    },
    // Runs the page module's function `name` with `arg` in the window's page; its result. Fails
    // with the page's own error, or after `timeout` ms without an answer.
    page(name, arg = null, { timeout = 600000, window = 'main' } = {}) {
      const id = nextId++;
      return new Promise((ok, reject) => {
        const timer = setTimeout(() => {
          answers.delete(id);
          reject(new Error(`the page did not answer ${name} in ${timeout} ms\n${output.slice(-20).join('\n')}`));
        }, timeout);
        answers.set(id, (a) => {
          clearTimeout(timer);
          if ('err' in a) reject(new Error(`${name}: ${a.err}`)); else ok(a.ok);
        });
        send({ shell: 'emit', event: 'tw-probe', payload: { id, name, arg }, window });
      });
    },
    // Waits, with a bound, until the trace has a line that matches.
    async waitTrace(re, timeout = 120000) {
      const end = Date.now() + timeout;
      while (!traceText().split('\n').some((l) => re.test(l))) {
        if (exited) throw new Error(`the program ended: ${JSON.stringify(exited)}\n${output.slice(-30).join('\n')}`);
        if (Date.now() > end) throw new Error(`no trace line ${re} in ${timeout} ms\n${traceText()}\n${output.slice(-30).join('\n')}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    async quit() {
      if (!exited) {
        send({ shell: 'tray', item: 'quit' });
        const timer = setTimeout(() => proc.kill('SIGKILL'), 10000);
        await exit;
        clearTimeout(timer);
      }
      return exited;
    },
  };
  // The page has loaded with its probe once it answers.
  await gtk.waitTrace(/^loaded main /);
  const end = Date.now() + 120000;
  for (;;) {
    try {
      if (await gtk.page('ready', null, { timeout: 3000 })) break;
    } catch { /* not listening yet */ }
    if (exited || Date.now() > end) throw new Error(`the page in the window never got ready\n${output.slice(-30).join('\n')}`);
    await new Promise((r) => setTimeout(r, 200));
  }
  return gtk;
}

// The X window of the program's window titled `title` that is shown: {id, x, y, width, height}.
export function shownWindow(title = '^Tarnwick Corvel$') {
  let ids = '';
  try { ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', title], { encoding: 'utf8' }); } catch { return null; }
  const id = ids.split('\n').find(Boolean);
  if (!id) return null;
  const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' });
  const v = Object.fromEntries(g.split('\n').filter(Boolean).map((l) => l.split('=')));
  return { id, x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
}

export const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' });
