// The editor stand-in's Workflow Integration module: the editor's scripting objects for a plugin,
// every call asynchronous. The objects live in a luajit process running the stand-in's object
// channel (lib/rpc.lua) over the same editor state as the editor's Lua scripts.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');
const readline = require('readline');

const LIB = path.join(__dirname, '..', 'lib');
let child = null;
let seq = 0;
const pending = new Map();

function channel() {
  if (child) return child;
  child = spawn(process.env.TW_LUAJIT || 'luajit', [path.join(LIB, 'rpc.lua')], { stdio: ['pipe', 'pipe', 'inherit'] });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let m;
    try { m = JSON.parse(line); } catch { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.error !== undefined) p.reject(new Error(m.error));
    else p.resolve(wrap(m.result));
  });
  child.on('exit', () => {
    for (const p of pending.values()) p.reject(new Error('editor gone'));
    pending.clear();
    child = null;
  });
  return child;
}

function call(handle, method, args) {
  return new Promise((resolve, reject) => {
    const id = ++seq;
    pending.set(id, { resolve, reject });
    const enc = args.map((a) => (a && a.__handle !== undefined ? { __h: a.__handle } : a));
    channel().stdin.write(JSON.stringify({ id, obj: handle, method, args: enc }) + '\n');
  });
}

// An editor object: every method is an asynchronous call; the Fusion object's IFusion_ calls are
// its own methods without the prefix.
function wrap(v) {
  if (!v || typeof v !== 'object' || v.__h === undefined) return v;
  const handle = v.__h;
  return new Proxy({ __handle: handle }, {
    get(target, prop) {
      if (prop === '__handle') return handle;
      if (prop === 'then' || typeof prop !== 'string') return undefined;
      const method = prop.startsWith('IFusion_') ? prop.slice('IFusion_'.length) : prop;
      return (...args) => call(handle, method, args);
    },
  });
}

// The editor is there while its main process runs (its pid file names a process called resolve).
function editorRunning() {
  const state = process.env.TW_EDITOR_STATE;
  if (!state) return false;
  try {
    const pid = fs.readFileSync(state + '.pid', 'utf8').trim();
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'resolve';
  } catch {
    return false;
  }
}

module.exports = {
  async InitializePromise(pluginId) {
    return typeof pluginId === 'string' && pluginId !== '' && editorRunning();
  },
  async GetResolvePromise() {
    return wrap({ __h: 0 });
  },
  CleanUp() {
    if (child) child.stdin.end();
  },
};
