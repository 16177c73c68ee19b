// Events from the native side: one stream per page, handlers by event name.

import { bootstrap } from './core.js';

const handlers = new Map(); // name -> Set of handlers
let source = null;
let opened = null;

function connect() {
  if (opened) return opened;
  opened = new Promise((resolve) => {
    source = new EventSource(`/events?window=${encodeURIComponent(bootstrap().window)}`);
    source.onopen = () => resolve();
    source.onmessage = (m) => {
      let msg;
      try {
        msg = JSON.parse(m.data);
      } catch {
        return;
      }
      const set = handlers.get(msg.event);
      if (!set) return;
      const ev = { event: msg.event, payload: msg.payload, windowLabel: bootstrap().window };
      for (const h of [...set]) {
        try {
          h(ev);
        } catch (e) {
          console.error(e);
        }
      }
    };
  });
  return opened;
}

// Calls handler({event, payload, windowLabel}) for every event of that name sent to this
// window or to all. Resolves, once the stream is open, to a function that removes the handler.
export async function listen(event, handler) {
  if (!handlers.has(event)) handlers.set(event, new Set());
  handlers.get(event).add(handler);
  await connect();
  return () => handlers.get(event)?.delete(handler);
}

// Like listen, for the first event only.
export async function once(event, handler) {
  const unlisten = await listen(event, (e) => {
    unlisten();
    handler(e);
  });
  return unlisten;
}
