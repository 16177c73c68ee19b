// The frame's one door to the page library: commands, events, the window and the host's facts.
// Every part of the page goes through here, so a failed or unknown command never breaks a caller
// that asked for a fallback.
import * as lib from '../lib/index.js';
import { askPath } from './path_ask.js';

export const invoke = (name, args = {}) => lib.invoke(name, args);
// The program ends for good (its installer runs): the page seeks no socket once its own goes.
export const endConnection = () => lib.endConnection();
// fn() once the program was started again under this page: its token is refused, nothing on the
// page can work any more, and no socket is sought.
export const onStaleRun = (fn) => lib.onStaleRun(fn);

// Calls a command and gives `fallback` when it fails (an unknown command included); the failure
// goes to the console as "<command> error".
export async function call(name, args = {}, fallback = null) {
  try {
    const r = await lib.invoke(name, args);
    return r === undefined ? fallback : r;
  } catch (e) {
    console.warn(`${name} error`, e);
    return fallback;
  }
}

export const sep = lib.sep || '/';

// Joins path parts with the host's separator.
export function joinPath(...parts) {
  const out = [];
  parts.filter((p) => p != null && p !== '').forEach((p, i) => {
    let s = String(p);
    if (i > 0) s = s.replace(/^[\\/]+/, '');
    if (i < parts.length - 1) s = s.replace(/[\\/]+$/, '');
    out.push(s);
  });
  return out.join(sep);
}

export const assetUrl = (path) => (lib.convertFileSrc ? lib.convertFileSrc(path) : path);

export const windowLabel = () => (globalThis.__TW__ && globalThis.__TW__.window) || 'main';

export const appWindow = () => lib.getCurrentWindow();

// Another window of the program by its label ("quick").
export const windowByLabel = (label) => lib.getWindow(label);

// Window operations whose failures are ignored (the page carries on as it is).
export const win = new Proxy({}, {
  get(_t, op) {
    return (...args) => {
      try {
        const w = lib.getCurrentWindow();
        return Promise.resolve(w[op](...args)).catch((e) => { console.warn(`window.${String(op)} error`, e); });
      } catch (e) {
        console.warn(`window.${String(op)} error`, e);
        return Promise.resolve();
      }
    };
  },
});

// Native events and page events share one listener table here. A page event (sent by a page to
// every window) travels through the library when it offers it, else over a broadcast channel of
// the page's origin, which reaches every window of the program.
const local = new Map();
let channel = null;
function pageChannel() {
  if (!channel && typeof BroadcastChannel !== 'undefined') {
    channel = new BroadcastChannel('tw-page-events');
    channel.onmessage = (m) => deliver(m.data && m.data.event, m.data && m.data.payload);
  }
  return channel;
}
function deliver(event, payload) {
  const set = local.get(event);
  if (!set) return;
  for (const h of [...set]) {
    try { h(payload); } catch (e) { console.error(e); }
  }
}

// listen(name, handler(payload)) → promise of an unlisten function.
export async function listen(event, handler) {
  if (!local.has(event)) local.set(event, new Set());
  local.get(event).add(handler);
  pageChannel();
  let un = () => {};
  try {
    un = await lib.listen(event, (e) => {
      try { handler(e.payload); } catch (err) { console.error(err); }
    });
  } catch (e) {
    console.warn(`listen ${event} error`, e);
  }
  return () => { local.get(event)?.delete(handler); un(); };
}

// Sends a page event to every window that listens (this one included).
export function emit(event, payload = null) {
  if (typeof lib.emit === 'function') return Promise.resolve(lib.emit(event, payload)).catch(() => {});
  const ch = pageChannel();
  if (ch) ch.postMessage({ event, payload });
  deliver(event, payload);
  return Promise.resolve();
}

// The host's folder or file chooser: a path, a list of paths, or null when the user cancels. A
// host without one asks for the path in the page itself. Any other failure is a text of the page's
// own, for the caller to show.
export async function openDialog(options = {}) {
  // The chooser's title in the page's language, as the desktop's own texts are.
  const tr = globalThis.twI18n?.t;
  if (typeof options.title === 'string' && typeof tr === 'function') options = { ...options, title: tr(options.title) };
  try {
    return await lib.openDialog(options);
  } catch (e) {
    if (e === 'no_dialog') return askPath(options, (path, directory) => lib.checkPath(path, directory));
    console.warn('dialog.open error', e);
    throw 'Окно выбора не открылось';
  }
}

export const appVersion = () => call('shell:app.version', {}, (globalThis.__TW__ && globalThis.__TW__.version) || '');
