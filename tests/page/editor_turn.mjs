// One page test at a time runs the editor stand-in on this machine: the editor's presence is any
// process named "resolve", so two stand-ins at once would each count as the other's editor. A
// test takes its turn with a lock folder in the temporary folder (one left by a test process
// that died is taken over), then waits, bounded, until no other "resolve" runs (one from a
// checkout without the lock).
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const LOCK = join(tmpdir(), 'tw-editor-standin.lock');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function resolveRunning() {
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'resolve') return true;
    } catch { /* gone */ }
  }
  return false;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// A lock whose holder is gone, or that has no holder written well after it was made.
function stale() {
  try {
    const pid = Number(readFileSync(join(LOCK, 'pid'), 'utf8'));
    return !alive(pid);
  } catch {
    try { return Date.now() - statSync(LOCK).mtimeMs > 10000; } catch { return false; }
  }
}

// Waits for the turn; resolves to the function that gives it back.
export async function editorTurn(timeoutMs = 300000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      mkdirSync(LOCK);
      writeFileSync(join(LOCK, 'pid'), String(process.pid));
      break;
    } catch (e) {
      if (e.code !== 'EEXIST') throw e;
    }
    if (stale()) {
      // Moved aside first, so that two waiters never both take it over.
      const aside = `${LOCK}.${process.pid}.${Date.now()}`;
      try { renameSync(LOCK, aside); rmSync(aside, { recursive: true, force: true }); } catch { /* taken by another */ }
      continue;
    }
    if (Date.now() > end) throw new Error('another test kept the editor stand-in');
    await sleep(200);
  }
  for (let i = 0; i < 600 && resolveRunning(); i++) await sleep(100);
  return () => rmSync(LOCK, { recursive: true, force: true });
}

// A stand-in's process (the editor, its plugin host), its output but errors dropped; `ended`
// settles when it exits.
export function startChild(cmd, args, env) {
  const child = spawn(cmd, args, { env: { PATH: process.env.PATH, ...env }, stdio: ['ignore', 'ignore', 'inherit'] });
  child.ended = new Promise((res) => child.on('exit', res));
  return child;
}
// Ends a stand-in's process: TERM, then KILL after 3 s.
export async function stopChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
  await child.ended;
  clearTimeout(timer);
}

// Changes the stand-in editor's state file under its lock, as the editor itself does: `change`
// is python run with the state as `st` (st["projects"][0]["timelines"][0]["playhead"] = 86500).
export function editEditorState(path, change) {
  const code = 'import fcntl, json, os, sys\n'
    + 'p = sys.argv[1]\n'
    + 'with open(p + ".lock", "a") as lock:\n'
    + '    fcntl.flock(lock, fcntl.LOCK_EX)\n'
    + '    st = json.load(open(p))\n'
    + '    exec(sys.argv[2], {"st": st})\n'
    + '    json.dump(st, open(p + ".tmp", "w"))\n'
    + '    os.replace(p + ".tmp", p)\n';
  execFileSync('python3', ['-c', code, path, change]);
}

