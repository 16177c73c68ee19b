// The quick window's footage as pure rules over the page's items: the tiles of a query in a
// scope and their order, and the scope list with its counts. No DOM, so node's test runner can
// load it.
//
//   quickFootage({ items, sources, data, q: 'дым', scope: { k: 'all' } })
//   // -> { total, list: [{ it, grp }] }: the eight newest inbox items first without a search
import { sortItems } from './footage_core.js';
import { isInbox, ageBase } from './footage_inbox_core.js';
import { searchWords, itemMatches } from './footage_media_core.js';

export const QUICK_MAX = 300; // tiles in one answer
export const INBOX_FIRST = 8; // newest inbox items ahead of the rest under "all" without a search

const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });

// Newest first; equal ages by name (Russian collation, numbers by value, case ignored).
export const inboxOrder = (items) => [...items].sort((a, b) => ageBase(b) - ageBase(a) || collator.compare(a.name || '', b.name || ''));

const under = (path, dir) => path === dir || String(path).startsWith(`${dir}/`);
const favIds = (data) => new Set(Array.isArray(data?.fav) ? data.fav : []);
const collections = (data) => (Array.isArray(data?.collections) ? data.collections.filter((c) => c && c.id != null) : []);
const lastUse = (data, id) => Number(data?.used?.[id]?.[1]) || 0;

// The items of a scope; a scope whose collection or folder is gone is all of them.
function inScope(items, scope, data, sources) {
  const k = scope?.k;
  if (k === 'fav') {
    const fav = favIds(data);
    return items.filter((it) => fav.has(it.id));
  }
  if (k === 'coll') {
    const c = collections(data).find((x) => String(x.id) === String(scope.id));
    if (c) {
      const ids = new Set(Array.isArray(c.items) ? c.items : []);
      return items.filter((it) => ids.has(it.id));
    }
  }
  if (k === 'dir' && sources.some((s) => under(scope.id, s.path))) return items.filter((it) => !isInbox(it) && under(it.path, scope.id));
  if (k === 'inbox') return items.filter(isInbox);
  return items;
}

// The tiles of a query: [{it, grp}] with grp "inbox" or "all" for the groups of an unsearched
// "all", null otherwise; total is the number of items in the scope.
export function quickFootage({ items, sources = [], data = {}, q = '', scope = null }) {
  const pool = inScope(items.filter((it) => it && !it.src), scope, data, sources);
  const words = searchWords(q);
  const k = scope?.k || 'all';
  const inbox = inboxOrder(pool.filter(isInbox));
  const library = sortItems(pool.filter((it) => !isInbox(it)), sources);
  let list;
  if (words.length) {
    list = [...inbox, ...library].filter((it) => itemMatches(it, words)).map((it) => ({ it, grp: null }));
  } else if (k === 'inbox') {
    list = inbox.map((it) => ({ it, grp: null }));
  } else if (k === 'fav') {
    list = [...inbox, ...library].sort((a, b) => lastUse(data, b.id) - lastUse(data, a.id)).map((it) => ({ it, grp: null }));
  } else if (k === 'all') {
    const first = inbox.slice(0, INBOX_FIRST);
    list = [...first.map((it) => ({ it, grp: 'inbox' })),
      ...[...library, ...inbox.slice(INBOX_FIRST)].map((it) => ({ it, grp: first.length ? 'all' : null }))];
  } else {
    list = [...library, ...inbox].map((it) => ({ it, grp: null }));
  }
  return { total: pool.length, list: list.slice(0, QUICK_MAX) };
}

// The scope list: the favourites, the collections, each source with its first-level folders,
// and "Недавние" with the number of inbox items; total is the number of all items. With a query
// `q` every count is of the items it finds (the folders stay listed).
export function quickScopes({ items, sources = [], data = {}, q = '' }) {
  const all = items.filter((it) => it && !it.src);
  const words = searchWords(q);
  const found = words.length ? all.filter((it) => itemMatches(it, words)) : all;
  const hit = new Set(found);
  const count = (scope) => inScope(found, scope, data, sources).length;
  const out = [{ k: 'fav', id: '', name: 'Избранное', n: count({ k: 'fav' }), lvl: 0 }];
  for (const c of collections(data)) out.push({ k: 'coll', id: String(c.id), name: c.name || 'Подборка', n: count({ k: 'coll', id: c.id }), lvl: 0 });
  for (const s of [...sources].sort((a, b) => collator.compare(a.name || '', b.name || ''))) {
    const subs = new Map();
    for (const it of all) {
      if (isInbox(it) || it.source !== s.path || !it.dir) continue;
      const first = String(it.dir).split(/[\\/]/)[0];
      subs.set(first, (subs.get(first) || 0) + (hit.has(it) ? 1 : 0));
    }
    out.push({ k: 'dir', id: s.path, name: s.name, n: count({ k: 'dir', id: s.path }), title: s.path, lvl: 0 });
    for (const [sub, n] of [...subs.entries()].sort((a, b) => collator.compare(a[0], b[0]))) {
      const id = `${s.path.replace(/\/+$/, '')}/${sub}`;
      out.push({ k: 'dir', id, name: sub, n, title: id, lvl: 1 });
    }
  }
  out.push({ k: 'inbox', id: '', name: 'Недавние', n: found.filter(isInbox).length, lvl: 0 });
  return { total: found.length, scopes: out };
}
