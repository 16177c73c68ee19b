// The footage library as the page keeps it: the state JSON (newer numbered states only), the
// items by id, the page's order of items, and the folders of a source for its picker. Pure code:
// no DOM, so node's test runner can load it.

export const DEFAULT_STATE = {
  sources: [], total: 0, scanning: false, prep: { done: 0, total: 0, current: '' }, all: false,
  cache_bytes: 0, cache_limit: 0, cache_dir: '', available: true, stock_route: 'auto', stock_direct: null, seq: 0,
};

export function createStore() {
  return { state: structuredClone(DEFAULT_STATE), items: new Map() };
}

// Merges a state key by key; a state numbered lower than the one shown is older and dropped.
// Returns what changed for the views: {sources, view} or null when it was dropped.
export function applyState(store, next) {
  if (!next || typeof next !== 'object') return null;
  const old = store.state;
  if (Number.isFinite(next.seq) && next.seq < old.seq) return null;
  const merged = { ...old };
  for (const [k, v] of Object.entries(next)) {
    if ((k === 'prep' || k === 'sources') && v == null) continue;
    merged[k] = v;
  }
  store.state = merged;
  const key = (s) => `${s.path}\u0000${s.n}\u0000${s.scanning}`;
  const sourcesChanged = old.sources.length !== merged.sources.length
    || old.sources.some((s, i) => key(s) !== key(merged.sources[i])) || old.scanning !== merged.scanning;
  const view = (old.sources.length === 0) !== (merged.sources.length === 0) || old.available !== merged.available;
  return { sources: sourcesChanged, view };
}

export function applyItems(store, items) {
  for (const it of items || []) {
    if (!it || !it.id) continue;
    const had = store.items.get(it.id);
    store.items.set(it.id, had ? { ...had, ...it } : { ...it });
  }
}

export function applyRemoved(store, ids) {
  for (const id of ids || []) store.items.delete(id);
}

// The library's own items by its sources' counts (the inbox's items are not among them).
export const libraryCount = (state) => (state.sources || []).reduce((n, s) => n + (s.n || 0), 0);

export function dropSource(store, path) {
  for (const [id, it] of store.items) if (it.source === path) store.items.delete(id);
}

const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });

// By the source's place in the state's list (inbox items last), then folder, then name.
export function sortItems(items, sources) {
  const pos = new Map(sources.map((s, i) => [s.path, i]));
  const rank = (it) => (it.source === 'inbox' ? Infinity : (pos.has(it.source) ? pos.get(it.source) : sources.length));
  return [...items].sort((a, b) => rank(a) - rank(b)
    || collator.compare(a.dir || '', b.dir || '') || collator.compare(a.name || '', b.name || ''));
}

// The folders of a source that its picker shows: every folder holding items (with its parents)
// and every excluded path, each with the number of items below it. Paths are relative to the
// source, joined with "/".
export function sourceFolders(items, source, excluded) {
  const count = new Map();
  const add = (rel, n) => {
    const parts = rel.split('/').filter(Boolean);
    for (let i = 1; i <= parts.length; i++) {
      const k = parts.slice(0, i).join('/');
      count.set(k, (count.get(k) || 0) + n);
    }
  };
  let total = 0;
  for (const it of items) {
    if (it.source !== source) continue;
    total += 1;
    if (it.dir) add(it.dir, 1);
  }
  const base = source.endsWith('/') ? source : `${source}/`;
  for (const e of excluded) if (e.startsWith(base)) add(e.slice(base.length), 0);
  const rows = [...count.entries()].map(([rel, n]) => ({ rel, n, depth: rel.split('/').length - 1 }));
  rows.sort((a, b) => collator.compare(a.rel, b.rel));
  return { rows, total };
}

// What a picker saves: the unticked folders, the topmost of each run, as absolute paths.
export function excludedPaths(source, unticked) {
  const sorted = [...unticked].sort();
  const out = [];
  for (const rel of sorted) if (!out.some((o) => rel === o || rel.startsWith(`${o}/`))) out.push(rel);
  const base = source.endsWith('/') ? source : `${source}/`;
  return out.map((rel) => base + rel);
}

export function megabytes(bytes) {
  return Math.round((bytes || 0) / 1048576);
}

// A file's size for a row: kilobytes below a megabyte.
export function sizeText(bytes) {
  const b = bytes || 0;
  return b < 1048576 ? `${Math.max(1, Math.round(b / 1024))} КБ` : `${megabytes(b)} МБ`;
}
