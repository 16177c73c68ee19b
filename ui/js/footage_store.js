// The footage library as the page holds it, shared by the section's parts (the list and gallery,
// the viewer, the settings, the folder picker, the quick window's relay): the state and the items
// kept current by the native side's events, the page's own saved data, and the way each part
// hears of changes.
//
//   onFootage('items', (items) => …);   // items that came in (merged already)
//   onFootage('state', (what) => …);    // {sources, view} as applyState tells
//   onFootage('removed', (ids) => …);
import { call, invoke, listen } from './host.js';
import { createStore, applyState, applyItems, applyRemoved } from './footage_core.js';

export const store = createStore();
store.data = {};

const hub = new Map();
export function onFootage(kind, fn) {
  if (!hub.has(kind)) hub.set(kind, new Set());
  hub.get(kind).add(fn);
  return () => hub.get(kind).delete(fn);
}
function tell(kind, payload) {
  for (const fn of [...(hub.get(kind) || [])]) {
    try { fn(payload); } catch (e) { console.error(e); }
  }
}

export function setState(s) {
  const what = applyState(store, s);
  if (what) tell('state', what);
  return what;
}

export function mergeItems(items) {
  const list = (items || []).filter((it) => it && it.id);
  if (!list.length) return;
  applyItems(store, list);
  tell('items', list.map((it) => store.items.get(it.id)));
}

export function removeItems(ids) {
  if (!ids?.length) return;
  applyRemoved(store, ids);
  tell('removed', ids);
}

let loading = null; // the first load, once started
let held = [];      // events that came while it ran

// Events before the first load are dropped (the load reads the current state); during it they
// wait, in order.
function event(kind) {
  return (payload) => {
    if (!loading) return;
    if (held) { held.push([kind, payload]); return; }
    handle(kind, payload);
  };
}

// The items of a burst of "footage-items" events (a scan sends a hundred thousand in events of
// 400) are merged and told once, about a frame later, not event by event; any other event takes
// them in first, so every event still counts in the order it came.
let pending = null;
function queueItems(items) {
  if (!pending) {
    pending = [];
    setTimeout(flushItems, 16);
  }
  for (const it of items || []) pending.push(it);
}
function flushItems() {
  const list = pending;
  pending = null;
  if (list) mergeItems(list);
}

function handle(kind, p) {
  if (kind === 'items') return queueItems(p?.items);
  flushItems();
  if (kind === 'state') setState(p);
  if (kind === 'removed') removeItems(p?.ids);
}

export function loadFootage() {
  if (loading) return loading;
  loading = (async () => {
    const [state, data, items] = await Promise.all([
      invoke('footage_state').catch(() => ({ available: false })),
      call('footage_data_get', {}, null),
      call('footage_items', {}, []),
    ]);
    store.data = data && typeof data === 'object' ? data : {};
    setState(state);
    applyItems(store, items);
    const queued = held;
    held = null;
    for (const [k, p] of queued) handle(k, p);
    flushItems();
    store.loaded = true;
    tell('loaded', null);
  })();
  return loading;
}

// The page's own footage data (its view settings under "ui"): one key changed and saved.
export async function saveUi(key, value) {
  const data = { v: 1, ...store.data, ui: { ...(store.data.ui || {}), [key]: value } };
  store.data = data;
  return call('footage_data_set', { data }, null);
}

// A use of items (dragged into the editor): how often and when last, by id, in the page's data;
// the 3,000 used last are kept.
export async function noteUse(ids) {
  await loadFootage();
  const used = { ...(store.data.used && typeof store.data.used === 'object' ? store.data.used : {}) };
  const now = Date.now();
  for (const id of ids) used[id] = [(Number(Array.isArray(used[id]) ? used[id][0] : 0) || 0) + 1, now];
  const kept = Object.entries(used).sort((a, b) => (Number(b[1]?.[1]) || 0) - (Number(a[1]?.[1]) || 0)).slice(0, 3000);
  store.data = { v: 1, ...store.data, used: Object.fromEntries(kept) };
  return call('footage_data_set', { data: store.data }, null);
}

listen('footage-state', event('state'));
listen('footage-items', event('items'));
listen('footage-removed', event('removed'));
