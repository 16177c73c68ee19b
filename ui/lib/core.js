// The page's road to the native side: one WebSocket per page (/ipc) carries the page's calls,
// their replies (in any order, each matched by its callback number) and the native side's
// events. invoke(name, args) sends one call and returns a promise that the reply settles. Start
// values (the window's label, the version, the path separator) come from the bootstrap that the
// shell places at the top of every page; the run's token from boot.js.

import { hmacHex } from './sha256.js';

const boot = globalThis.__TW__ ?? { window: 'main', version: '', sep: '/' };

export function bootstrap() {
  return boot;
}

let token = null;
function runToken() {
  if (token === null) {
    try {
      token = sessionStorage.getItem('tw_token') ?? '';
    } catch {
      token = '';
    }
    if (!token) token = globalThis.__TW_TOKEN__ ?? '';
  }
  return token;
}

function randomId() {
  return globalThis.crypto.getRandomValues(new Uint32Array(1))[0];
}

// Defines a one-shot callback under a random number on the page's global object.
export function transformCallback(fn) {
  let id = randomId();
  while (Object.prototype.hasOwnProperty.call(globalThis, `_${id}`)) id = randomId();
  Object.defineProperty(globalThis, `_${id}`, {
    value: (result) => {
      Reflect.deleteProperty(globalThis, `_${id}`);
      fn(result);
    },
    writable: false,
    configurable: true,
  });
  return id;
}

function deliver(id, value) {
  const fn = globalThis[`_${id}`];
  if (typeof fn === 'function') fn(value);
  else console.warn(`[tw] no callback ${id}: the reply came for a page that has reloaded`);
}

// ---- the socket ----

let socket = null; // open
let opening = null; // promise of an open socket
let retryDelay = 0;
let retryTimer = null;
let ended = false; // the program has ended for good: no socket is sought any more
let asking = false; // the server is being asked whether this page's token still holds
let stale = false; // it does not: the program was started again under this page
const staleHandlers = new Set(); // the program was started again: this page's token is of no use
// Calls sent on the open socket, under both their numbers: number -> [callback, error].
const waiting = new Map();
const eventHandlers = new Set(); // ({event, payload}) from the native side

// event.js hears the native side's events through here.
export function onNativeEvent(fn) {
  eventHandlers.add(fn);
}

// fn() runs once the program refuses this page's token for good: it was started again (with a
// token of its own) under a page left open, and the page must be opened from it anew.
export function onStaleRun(fn) {
  staleHandlers.add(fn);
  if (stale) fn();
}

function ipcUrl() {
  const u = new URL('/ipc', location.href);
  u.search = new URLSearchParams({ window: boot.window, token: runToken() }).toString();
  return u;
}

function socketUrl() {
  const u = ipcUrl();
  u.protocol = u.protocol === 'https:' ? 'wss:' : 'ws:';
  return u.href;
}

function receive(text) {
  let msg;
  try {
    msg = JSON.parse(text);
  } catch {
    return;
  }
  if (msg === null || typeof msg !== 'object') return;
  if ('event' in msg) {
    for (const h of [...eventHandlers]) {
      try {
        h(msg);
      } catch (e) {
        console.error(e);
      }
    }
    return;
  }
  if (!('callback' in msg)) return;
  const call = waiting.get(msg.callback);
  if (call) {
    waiting.delete(call[0]);
    waiting.delete(call[1]);
  }
  deliver(msg.callback, msg.payload);
}

// A lost socket comes back by itself, sooner at first, then at most every 5 s.
function reconnectLater() {
  if (retryTimer || ended || asking) return;
  retryDelay = Math.min(retryDelay ? retryDelay * 2 : 100, 5000);
  retryTimer = setTimeout(() => {
    retryTimer = null;
    connect().catch(() => {});
  }, retryDelay);
}

// A socket that could not open: a browser does not tell why, so the server is asked over plain
// HTTP with the same token. Refused (403): the program was started again and this token is of an
// earlier run; no socket is sought any more and the page says so. Anything else (nothing
// listens yet, a busy server): the socket is sought again.
function afterRefusal() {
  if (asking || ended) return;
  asking = true;
  fetch(ipcUrl().href, { cache: 'no-store', credentials: 'omit' })
    .then((r) => r.status === 403, () => false)
    .then((refused) => {
      asking = false;
      if (!refused) return reconnectLater();
      ended = true;
      stale = true;
      clearTimeout(retryTimer);
      retryTimer = null;
      for (const fn of [...staleHandlers]) {
        try {
          fn();
        } catch (e) {
          console.error(e);
        }
      }
    });
}

// Resolves once the socket is open; rejects with an "ipc: …" text when it cannot open.
export function connect() {
  if (socket) return Promise.resolve(socket);
  if (ended) return Promise.reject('ipc: the program has ended');
  if (opening) return opening;
  let s;
  try {
    s = new WebSocket(socketUrl());
  } catch (e) {
    reconnectLater();
    return Promise.reject(`ipc: ${e?.message ?? e}`);
  }
  opening = new Promise((resolve, reject) => {
    let open = false;
    s.onopen = () => {
      open = true;
      socket = s;
      opening = null;
      retryDelay = 0;
      resolve(s);
    };
    s.onmessage = (m) => receive(m.data);
    s.onclose = () => {
      if (!open) {
        opening = null;
        reject('ipc: the program refused the connection or cannot be reached');
        afterRefusal();
        return;
      }
      if (socket === s) socket = null;
      // Replies of the calls sent on it will never come.
      const lost = new Set([...waiting.values()].map((c) => c[1]));
      waiting.clear();
      for (const err of lost) deliver(err, 'ipc: the connection to the program was lost');
      reconnectLater();
    };
  });
  return opening;
}

// The program is ending for good (its installer runs): once the socket goes, the page seeks no
// other.
export function endConnection() {
  ended = true;
  clearTimeout(retryTimer);
  retryTimer = null;
}

// Sends one message; resolves once it is on the socket.
async function send(message, waitFor) {
  const text = JSON.stringify(message);
  const s = await connect();
  if (waitFor) {
    const call = [waitFor.callback, waitFor.error];
    waiting.set(call[0], call);
    waiting.set(call[1], call);
  }
  s.send(text);
}

// Calls a command of the native side. The names cmd, callback and error belong to the message.
export function invoke(cmd, args = {}) {
  return new Promise((resolve, reject) => {
    const callback = transformCallback((r) => {
      resolve(r);
      Reflect.deleteProperty(globalThis, `_${error}`);
    });
    const error = transformCallback((e) => {
      reject(e);
      Reflect.deleteProperty(globalThis, `_${callback}`);
    });
    send({ ...args, cmd, callback, error }, { callback, error }).catch((e) =>
      deliver(error, typeof e === 'string' ? e : `ipc: ${e?.message ?? e}`));
  });
}

// Sends an event to the pages of every window (this one included).
export function emit(event, payload = null) {
  return send({ emit: event, payload });
}

// The address under which the page loads one of the user's files (sounds, pictures, fonts…):
// it carries a capability for that one path, made from the run's token.
export function convertFileSrc(path) {
  const p = String(path);
  return `${location.origin}/asset/${encodeURIComponent(p)}?cap=${hmacHex(runToken(), p)}`;
}
