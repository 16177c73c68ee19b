// The page's road to the native side: invoke(name, args) sends one call and returns a promise
// that the reply settles. Start values (the window's label, the version, the path separator)
// come from the bootstrap that the shell places at the top of every page.

const boot = globalThis.__TW__ ?? { window: 'main', version: '', sep: '/' };

export function bootstrap() {
  return boot;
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

async function post(message) {
  let res;
  try {
    res = await fetch('/ipc', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-TW-Window': boot.window },
      body: JSON.stringify(message),
    });
  } catch (e) {
    deliver(message.error, `ipc: ${e?.message ?? e}`);
    return;
  }
  if (!res.ok) {
    deliver(message.error, `ipc: ${res.status} ${await res.text().catch(() => '')}`.trim());
    return;
  }
  let reply;
  try {
    reply = await res.json();
  } catch (e) {
    deliver(message.error, `ipc: ${e?.message ?? e}`);
    return;
  }
  deliver(reply.callback, reply.payload);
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
    post({ ...args, cmd, callback, error });
  });
}

// The address under which the page loads one of the user's files (sounds, pictures, fonts…).
export function convertFileSrc(path) {
  return `${location.origin}/asset/${encodeURIComponent(path)}`;
}
