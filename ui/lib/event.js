// Events from the native side: they come on the page's socket; handlers by event name.

import { bootstrap, connect, onNativeEvent } from './core.js';

const handlers = new Map(); // name -> Set of handlers

onNativeEvent((msg) => {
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
});

// Calls handler({event, payload, windowLabel}) for every event of that name sent to this
// window or to all. Resolves, once the socket is open (or its first try has failed), to a
// function that removes the handler; the handler stays through a lost socket and hears the
// events again once it is back.
export async function listen(event, handler) {
  if (!handlers.has(event)) handlers.set(event, new Set());
  handlers.get(event).add(handler);
  await connect().catch(() => {});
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
