// The page against the native side's lists (read without a browser): every command the page calls by
// a literal name is in the command list (src/commands/commands.list, the one the table is built
// from), every literal argument key is one of that command's parameters and every required one
// is given; every event the page waits for is one the native side sends (src/core/events.list)
// or one a page sends itself; every window.tw… global a page reads is defined by one of that
// page's scripts, and, in the running page with every tab loaded, every member a page reads on
// one of them is defined on it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join, relative } from 'node:path';
import { freshHome, launchBrowser, programPath, startContentVendor, startProgram, wavBytes } from './harness.mjs';
import { openFrame, openWindowPage } from './frame_harness.mjs';
import { listFiles, regexEnd, templateExprEnd } from './ru_texts.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '../..');
const ui = join(root, 'ui');

// Page events whose sender is a part of the page not built yet; the entry goes once it sends.
const PAGE_EVENTS_WITHOUT_SENDER = new Map([
]);

// Native events whose listener is a part of the page not built yet; the entry goes once it listens.
const NATIVE_EVENTS_WITHOUT_LISTENER = new Map([
  ['footage-progress', 'none: the page shows no progress of single preview requests'],
]);

// ---- the tables ----

// The entry lines of one of the native side's lists, split into words; comments left out.
function listEntries(file) {
  return readFileSync(join(root, file), 'utf8').split('\n')
    .map((line) => line.trim())
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => line.split(/\s+/));
}

function commandTable() {
  const table = new Map();
  for (const [name, , , ...params] of listEntries('src/commands/commands.list')) {
    const keys = new Map();
    for (const p of params) {
      const [key, kind] = p.split(':');
      if (kind) keys.set(key, kind);
    }
    table.set(name, keys);
  }
  return table;
}

function nativeEvents() {
  return new Set(listEntries('src/core/events.list').map(([, name]) => name));
}

// The command names of the built program's own table, in order.
function programCommands() {
  return execFileSync(programPath(), ['--list-commands'], { encoding: 'utf8' })
    .split('\n').filter(Boolean).map((line) => line.split(' ')[0]);
}

// ---- a small tokenizer: names, strings, punctuation; comments and regular expressions skipped ----

const REGEX_BEFORE = new Set(['(', ',', '=', ':', '[', '!', '&', '|', '?', '{', '}', ';', '+', '-', '*', '%', '<', '>', '~', '^', '=>', '']);

function tokens(src) {
  const out = [];
  let i = 0;
  const prev = () => (out.length ? out[out.length - 1] : null);
  const lineAt = (at) => src.slice(0, at).split('\n').length;
  while (i < src.length) {
    const c = src[i];
    if (/\s/.test(c)) { i++; continue; }
    if (c === '/' && src[i + 1] === '/') { const e = src.indexOf('\n', i); i = e < 0 ? src.length : e; continue; }
    if (c === '/' && src[i + 1] === '*') { i = src.indexOf('*/', i + 2) + 2; continue; }
    const p = prev();
    const regexOk = !p || (p.t === 'p' && REGEX_BEFORE.has(p.v)) || (p.t === 'n' && /^(return|typeof|case|in|of|void|throw|else|do|await)$/.test(p.v));
    if (c === '/' && regexOk) {
      out.push({ t: 'r', v: '', line: lineAt(i) });
      i = regexEnd(src, i);
      continue;
    }
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < src.length && src[j] !== c) { if (src[j] === '\\') j++; j++; }
      out.push({ t: 's', v: src.slice(i + 1, j), line: lineAt(i) });
      i = j + 1;
      continue;
    }
    if (c === '`') {
      // A template is a literal only without ${…}; either way it is one token.
      let j = i + 1; let plain = true;
      while (j < src.length && src[j] !== '`') {
        if (src[j] === '\\') { j += 2; continue; }
        if (src[j] === '$' && src[j + 1] === '{') {
          plain = false;
          j = templateExprEnd(src, j + 2);
          continue;
        }
        j++;
      }
      out.push(plain ? { t: 's', v: src.slice(i + 1, j), line: lineAt(i) } : { t: 'tpl', v: '', line: lineAt(i) });
      i = j + 1;
      continue;
    }
    if (/[\w$]/.test(c)) {
      let j = i;
      while (/[\w$]/.test(src[j] || '')) j++;
      out.push({ t: 'n', v: src.slice(i, j), line: lineAt(i) });
      i = j;
      continue;
    }
    const three = src.slice(i, i + 3);
    const two = src.slice(i, i + 2);
    const op = three === '...' ? three : two === '=>' ? two : c;
    out.push({ t: 'p', v: op, line: lineAt(i) });
    i += op.length;
  }
  return out;
}

// The index just past the bracket that closes the one at `at`.
function closing(tk, at) {
  const open = tk[at].v;
  const close = { '(': ')', '[': ']', '{': '}' }[open];
  let depth = 0;
  for (let i = at; i < tk.length; i++) {
    if (tk[i].t !== 'p') continue;
    if (tk[i].v === open) depth++;
    else if (tk[i].v === close && --depth === 0) return i + 1;
  }
  return tk.length;
}

// The arguments of a call whose '(' is at `at`: arrays of tokens split at top-level commas.
function callArgs(tk, at) {
  const end = closing(tk, at) - 1;
  const args = [];
  let cur = [];
  for (let i = at + 1; i < end; i++) {
    const t = tk[i];
    if (t.t === 'p' && '([{'.includes(t.v)) {
      const e = closing(tk, i);
      cur.push(...tk.slice(i, e));
      i = e - 1;
      continue;
    }
    if (t.t === 'p' && t.v === ',') { args.push(cur); cur = []; continue; }
    cur.push(t);
  }
  if (cur.length) args.push(cur);
  return args;
}

// Keys of an object literal's tokens, and whether it spreads or computes keys the check cannot see.
function objectKeys(arg) {
  if (!arg.length || arg[0].v !== '{' || closing(arg, 0) !== arg.length) return null;
  const keys = [];
  let open = false;
  const props = callArgs([{ t: 'p', v: '(' }, ...arg.slice(1, -1), { t: 'p', v: ')' }], 0);
  for (const p of props) {
    if (!p.length) continue;
    if (p[0].v === '...' || p[0].v === '[') { open = true; continue; }
    if ((p[0].t === 'n' || p[0].t === 's') && (p.length === 1 || p[1].v === ':' || p[1].v === '(')) keys.push(p[0].v);
    else open = true;
  }
  return { keys, open };
}

// The argument object of a call: a literal, or a name declared just before as one
// (`const args = {…}`), with the keys later set on it (`args.track = …`) before the call.
function argumentObject(tk, at, arg) {
  if (!arg) return { keys: [], open: false };
  if (arg.length !== 1 || arg[0].t !== 'n') return objectKeys(arg);
  const name = arg[0].v;
  for (let i = at - 1; i >= 2; i--) {
    if (tk[i].v !== '=' || tk[i - 1].v !== name || !['const', 'let'].includes(tk[i - 2].v) || tk[i + 1]?.v !== '{') continue;
    const end = closing(tk, i + 1);
    const obj = objectKeys(tk.slice(i + 1, end));
    if (!obj) return null;
    for (let j = end; j + 3 < at; j++)
      if (tk[j].v === name && tk[j + 1].v === '.' && tk[j + 2].t === 'n' && tk[j + 3].v === '=') obj.keys.push(tk[j + 2].v);
    return obj;
  }
  return null;
}

// ---- the page's sources ----

function sources() {
  const out = [];
  for (const f of listFiles(ui, ['.js', '.html'])) {
    const src = readFileSync(f, 'utf8');
    const file = relative(ui, f);
    if (f.endsWith('.js')) out.push({ file, tk: tokens(src) });
    else for (const m of src.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/gi)) out.push({ file, tk: tokens(m[1]) });
  }
  return out;
}

const CALLERS = new Set(['invoke', 'call']);

// A call of `name(` that is not a member call (lib.invoke, Array.prototype.forEach.call) and not
// the function's own declaration.
function plainCallsOf(tk, names) {
  const out = [];
  for (let i = 0; i + 1 < tk.length; i++) {
    if (tk[i].t !== 'n' || !names.has(tk[i].v) || tk[i + 1].v !== '(') continue;
    const before = tk[i - 1];
    if (before && (before.v === '.' || before.v === 'function')) continue;
    out.push({ name: tk[i].v, at: i + 1, line: tk[i].line });
  }
  return out;
}

// Every command call with a literal name: {file, line, command, object}; object is null when
// the arguments cannot be seen. Calls through a helper
// of the page's own (a function that passes one of its parameters on as the command name) count
// too, with the helper's literal argument object.
function commandCalls(srcs) {
  const found = [];
  const helpers = new Map();  // function name -> [{index, object}]
  for (const { tk } of srcs) {
    for (let i = 0; i + 2 < tk.length; i++) {
      if (tk[i].v !== 'function' || tk[i + 1].t !== 'n' || tk[i + 2].v !== '(') continue;
      const params = callArgs(tk, i + 2).map((a) => (a.length === 1 && a[0].t === 'n' ? a[0].v : null));
      const paramEnd = closing(tk, i + 2);
      if (tk[paramEnd]?.v !== '{') continue;
      const body = tk.slice(paramEnd, closing(tk, paramEnd));
      for (const c of plainCallsOf(body, CALLERS)) {
        const args = callArgs(body, c.at);
        const first = args[0];
        if (first?.length !== 1 || first[0].t !== 'n' || !params.includes(first[0].v)) continue;
        const uses = helpers.get(tk[i + 1].v) || [];
        uses.push({ index: params.indexOf(first[0].v), object: args[1] ? objectKeys(args[1]) : { keys: [], open: false } });
        helpers.set(tk[i + 1].v, uses);
      }
    }
  }
  for (const { file, tk } of srcs) {
    for (const c of plainCallsOf(tk, CALLERS)) {
      const args = callArgs(tk, c.at);
      if (args[0]?.length !== 1 || args[0][0].t !== 's') continue;
      found.push({ file, line: c.line, command: args[0][0].v, object: argumentObject(tk, c.at, args[1]) });
    }
    for (const c of plainCallsOf(tk, new Set(helpers.keys()))) {
      const args = callArgs(tk, c.at);
      for (const h of helpers.get(c.name)) {
        const arg = args[h.index];
        if (arg?.length !== 1 || arg[0].t !== 's') continue;
        found.push({ file, line: c.line, command: arg[0].v, object: h.object, via: c.name });
      }
    }
  }
  return found;
}

function eventNames(srcs, fn) {
  const out = [];
  for (const { file, tk } of srcs)
    for (const c of plainCallsOf(tk, new Set([fn]))) {
      const first = callArgs(tk, c.at)[0];
      if (first?.length === 1 && first[0].t === 's') out.push({ file, line: c.line, event: first[0].v });
    }
  return out;
}

// ---- the checks ----

const srcs = sources();
const table = commandTable();
const calls = commandCalls(srcs).filter((c) => !c.command.startsWith('shell:'));

test('the sources and the tables are read', () => {
  assert.deepEqual([...table.keys()], programCommands());
  assert.ok(calls.length > 40, `found only ${calls.length} calls`);
  assert.ok(calls.some((c) => c.via), 'calls through the page\'s helpers are seen');
  assert.ok(nativeEvents().size >= 6);
});

test('every command the page calls is in the table', () => {
  const unknown = calls.filter((c) => !table.has(c.command)).map((c) => `${c.file}:${c.line} ${c.command}`);
  assert.deepEqual(unknown, []);
});

test('every literal argument key is a parameter of its command, and every required one is given', () => {
  const bad = [];
  for (const c of calls) {
    const params = table.get(c.command);
    if (!params || !c.object) continue;
    for (const k of c.object.keys)
      if (!params.has(k)) bad.push(`${c.file}:${c.line} ${c.command}: no parameter \`${k}\``);
    if (c.object.open) continue;
    for (const [k, kind] of params)
      if (!kind.startsWith('opt_') && !c.object.keys.includes(k)) bad.push(`${c.file}:${c.line} ${c.command}: \`${k}\` missing`);
  }
  assert.deepEqual(bad, []);
});

test('every event the page waits for is sent by the native side or by a page', () => {
  const native = nativeEvents();
  const sent = new Set(eventNames(srcs, 'emit').map((e) => e.event));
  const awaited = [...eventNames(srcs, 'listen'), ...eventNames(srcs, 'once')];
  const orphans = awaited
    .filter((e) => !native.has(e.event) && !sent.has(e.event) && !PAGE_EVENTS_WITHOUT_SENDER.has(e.event))
    .map((e) => `${e.file}:${e.line} ${e.event}`);
  assert.deepEqual(orphans, []);
  // Every native event has a listener, and the list of senders still to come is not stale.
  const names = new Set(awaited.map((e) => e.event));
  assert.deepEqual([...native].filter((n) => !names.has(n) && !NATIVE_EVENTS_WITHOUT_LISTENER.has(n)), []);
  for (const [name, listener] of NATIVE_EVENTS_WITHOUT_LISTENER) {
    assert.ok(native.has(name), `${name} is no longer sent: drop it from the list`);
    assert.ok(!names.has(name), `${name} now has a listener (${listener}): drop it from the list`);
  }
  for (const [name, sender] of PAGE_EVENTS_WITHOUT_SENDER) {
    assert.ok(names.has(name), `${name} is no longer awaited: drop it from the list`);
    assert.ok(!sent.has(name) && !native.has(name), `${name} now has a sender (${sender}): drop it from the list`);
  }
});

test('the native side names its events only through core/events.h', () => {
  const literal = [];
  for (const f of listFiles(join(root, 'src'), ['.cpp', '.h'])) {
    const src = readFileSync(f, 'utf8');
    for (const m of src.matchAll(/\bemit(?:_all)?\(\s*"([^"]*)"/g)) literal.push(`${relative(root, f)}: ${m[1]}`);
  }
  assert.deepEqual(literal, []);
});

// ---- the page globals ----

// Every script a page loads: the scripts of its HTML and, through them, every module they import.
function pageScripts(html) {
  const seen = new Set();
  const visit = (file) => {
    if (seen.has(file) || !file.startsWith(ui) || !file.endsWith('.js')) return;
    seen.add(file);
    const src = readFileSync(file, 'utf8');
    for (const m of src.matchAll(/\b(?:import|export)\s[^;]*?\bfrom\s*['"]([^'"]+)['"]|\bimport\s*\(?\s*['"]([^'"]+)['"]/g)) {
      visit(join(dirname(file), m[1] || m[2]));
    }
  };
  const page = readFileSync(join(ui, html), 'utf8');
  for (const m of page.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)) visit(join(ui, m[1]));
  return [...seen].map((f) => ({ file: relative(ui, f), tk: tokens(readFileSync(f, 'utf8')) }));
}

// The window.tw… names a page's scripts read (`window.twX`, `window.twX?.(…)`), and the ones they
// define: `window.twX = …` and the keys of `Object.assign(window, {…})`.
function pageGlobals(srcs) {
  const used = [];
  const defined = new Set();
  for (const { file, tk } of srcs) {
    for (let i = 0; i + 2 < tk.length; i++) {
      if (tk[i].v === 'Object' && tk[i + 1].v === '.' && tk[i + 2].v === 'assign' && tk[i + 3]?.v === '(' &&
          tk[i + 4]?.v === 'window' && tk[i + 5]?.v === ',') {
        const obj = objectKeys(callArgs(tk, i + 3)[1] || []);
        for (const k of obj?.keys || []) defined.add(k);
      }
      if (tk[i].v !== 'window' || tk[i - 1]?.v === '.' || tk[i + 1].v !== '.' || !/^tw[A-Z]/.test(tk[i + 2].v)) continue;
      if (tk[i + 3]?.v === '=' && tk[i + 4]?.v !== '=') defined.add(tk[i + 2].v);
      else used.push({ file, line: tk[i].line, name: tk[i + 2].v });
    }
  }
  return { used, defined };
}

test('every window.tw… name a page reads is defined by a script of that page', () => {
  const undefinedNames = [];
  for (const html of ['index.html', 'quick.html']) {
    const srcs = pageScripts(html);
    assert.ok(srcs.length > 1, `${html} loads its scripts`);
    const { used, defined } = pageGlobals(srcs);
    assert.ok(used.length > 0 || html === 'quick.html', `${html} reads its globals`);
    for (const u of used) if (!defined.has(u.name)) undefinedNames.push(`${html}: ${u.file}:${u.line} window.${u.name}`);
  }
  assert.deepEqual(undefinedNames, []);
});

// ---- the members read on the page globals, at run time ----

const GLOBAL = /^(tw[A-Z]\w*|DockMode)$/;

// The members a page's scripts read on its window globals: `window.twX.m`, `window.twX?.m`, and
// through a local alias of the global (`const lib = () => window.twX || {}` read as `lib().m`, or
// `const x = window.twX` read as `x.m`). Assignments (`window.twX.m = …`, `lib.m = …`) define and
// are not reads. A list of {file, line, name, member}.
function memberReads(srcs) {
  const out = [];
  const memberAt = (tk, i) => {
    // tk[i] is the token after the global or the alias call: `.m` or `?.m`.
    let j = i;
    if (tk[j]?.v === '?' && tk[j + 1]?.v === '.') j++;
    if (tk[j]?.v !== '.' || tk[j + 1]?.t !== 'n') return null;
    const assigned = tk[j + 2]?.v === '=' && tk[j + 3]?.v !== '=';
    return assigned ? null : { member: tk[j + 1].v, line: tk[j + 1].line };
  };
  for (const { file, tk } of srcs) {
    const aliases = new Map(); // local name → {name, call}
    for (let i = 0; i + 4 < tk.length; i++) {
      if (!['const', 'let', 'var'].includes(tk[i].v) || tk[i + 1].t !== 'n' || tk[i + 2].v !== '=') continue;
      let j = i + 3;
      const call = tk[j].v === '(' && tk[j + 1]?.v === ')' && tk[j + 2]?.v === '=>';
      if (call) j += 3;
      if (tk[j]?.v === '(') j++;
      // The global itself, not one of its members (`const rgb = window.twTheme?.rgb` is no alias).
      const member = tk[j + 3]?.v === '.' || (tk[j + 3]?.v === '?' && tk[j + 4]?.v === '.');
      if (tk[j]?.v === 'window' && tk[j + 1]?.v === '.' && GLOBAL.test(tk[j + 2]?.v || '') && !member) aliases.set(tk[i + 1].v, { name: tk[j + 2].v, call });
    }
    for (let i = 0; i + 3 < tk.length; i++) {
      if (tk[i].v === 'window' && tk[i - 1]?.v !== '.' && tk[i + 1].v === '.' && GLOBAL.test(tk[i + 2].v)) {
        const m = memberAt(tk, i + 3);
        if (m) out.push({ file, name: tk[i + 2].v, ...m });
        continue;
      }
      const alias = tk[i].t === 'n' && tk[i - 1]?.v !== '.' ? aliases.get(tk[i].v) : null;
      if (!alias) continue;
      const after = alias.call ? (tk[i + 1]?.v === '(' && tk[i + 2]?.v === ')' ? i + 3 : -1) : i + 1;
      const m = after > 0 ? memberAt(tk, after) : null;
      if (m) out.push({ file, name: alias.name, ...m });
    }
  }
  return out;
}

test('the reader of members sees reads through the globals and their aliases', () => {
  const reads = memberReads([{ file: 'x.js', tk: tokens(`
    const lib = () => window.twLib || {};
    const q = window.twQ;
    const rgb = window.twT?.rgb;
    lib().list?.(); lib()?.other; q.ready; q.made = 1; rgb.length; window.twW?.go(); window.twW.set = 2; window.DockMode?.drag?.();`) }]);
  assert.deepEqual(reads.map((r) => `${r.name}.${r.member}`), ['twT.rgb', 'twLib.list', 'twLib.other', 'twQ.ready', 'twW.go', 'DockMode.drag']);
});

test('every member a page script reads on a window global is defined on it once every tab has loaded', async () => {
  const home = freshHome();
  const vendor = await startContentVendor(home);
  const sfx = join(home.HOME, 'Звуки');
  mkdirSync(sfx, { recursive: true });
  writeFileSync(join(sfx, 'whoosh.wav'), wavBytes(4000));
  const prog = await startProgram({ home, env: vendor.env });
  let browser;
  try {
    await prog.call('add_sfx_path', { path: sfx, section: 'sfx' });
    for (const f of ['intro_v2_seen', 'presets_dev', 'cutfold_demo', ...['music', 'store', 'presets'].map((s) => `intro_seen_${s}`)]) {
      await prog.call('set_ui_flag', { key: f, value: true });
    }
    browser = await launchBrowser(prog);
    const { context, main } = await openFrame(browser, prog, { storage: { linkdl_intro: '1' } });
    const page = main.page;
    await page.waitForSelector('#sfxList .snd-row');
    const tabs = await page.$$eval('.app-sec:not(.tw-off)', (bs) => bs.map((b) => b.dataset.tab));
    assert.ok(tabs.length >= 6, `the tabs: ${tabs}`);
    for (const tab of tabs) {
      await page.click(`.app-sec[data-tab="${tab}"]`);
      if (await page.isVisible('#introModal')) await page.keyboard.press('Escape');
      await page.waitForFunction((t) => document.querySelector(`.app-sec[data-tab="${t}"]`)?.classList.contains('active'), tab);
    }
    await page.evaluate(() => window.sfxsOpen('general'));
    await page.evaluate(() => window.sfxsClose());
    const quick = await openWindowPage(context, prog, 'quick.html');
    await quick.page.waitForFunction(() => window.twQuickReady === true);
    const missing = [];
    for (const [html, p] of [['index.html', page], ['quick.html', quick.page]]) {
      const reads = memberReads(pageScripts(html));
      assert.ok(reads.length > 0 || html === 'quick.html', `${html}: members are read`);
      const pairs = [...new Set(reads.map((r) => `${r.name}.${r.member}`))];
      const absent = new Set(await p.evaluate((list) => list.filter((pair) => {
        const [name, member] = pair.split('.');
        const obj = window[name];
        return obj == null || !(member in Object(obj));
      }), pairs));
      for (const r of reads) if (absent.has(`${r.name}.${r.member}`)) missing.push(`${html}: ${r.file}:${r.line} window.${r.name}.${r.member}`);
    }
    assert.deepEqual(missing, []);
    await context.close();
  } finally {
    await browser?.close();
    await prog.stop();
    vendor.proc.kill();
  }
});
