// The main page answers the quick window's searches from the library data it has.
// Footage is answered by the footage part with the same events.
import { call, invoke, emit, listen, joinPath } from './host.js';
import { current as currentLang } from './i18n.js';
import { touch, twUsage } from './usage.js';
import { state as sections } from './sections.js';
import { displayName, durationOf, itemKey, queryWords, textScore } from './sounds_core.js';

const CACHE_MS = 120000;
const FAV_NAMES = ['favorite', 'favorites', 'избранное'];
const cache = new Map(); // section → {at, files, meta}
const CLOUD_ROOT = 'cloud:';

// What the sound library part of the page offers: its current section's data, its saving, its
// player volume and whether its meaning index is ready. A search in the quick window is the
// user's activity, which the telemetry ping reports.
export const libraryHooks = {
  current: () => window.twSfxLibrary?.current?.() ?? null, // {section, files, meta}
  saveMeta: (meta) => window.twSfxLibrary?.saveMeta?.(meta),
  volume: () => window.twSfxLibrary?.volume?.() ?? 0.5,
  aiReady: () => window.twSfxLibrary?.aiReady?.() === true,
  onActivity: () => touch(),
};

const keyOf = (f) => f.key || itemKey(f);

function favFolder(meta) {
  return (meta.folders || []).find((f) => FAV_NAMES.includes(String(f.name || '').toLowerCase()));
}

function inFolder(meta, key, name) {
  const list = meta.folder_associations?.[key];
  return Array.isArray(list) && list.includes(name);
}

async function loadSection(sec) {
  const cur = libraryHooks.current();
  if (cur && cur.section === sec) return { files: cur.files || [], meta: cur.meta || {} };
  // Another section's data is kept a while; the current one's is read afresh when the sound
  // library part does not hold it.
  const hit = cache.get(sec);
  if (hit && sec !== sections.audioSection && Date.now() - hit.at < CACHE_MS) return hit;
  const ai = (await call('get_ai_enabled', {}, false)) === true;
  const [files, meta] = await Promise.all([
    call('get_sfx_files', { aiEnabled: ai, section: sec }, []),
    call('load_sfx_metadata', { section: sec }, {}),
  ]);
  const entry = { at: Date.now(), files: Array.isArray(files) ? files : [], meta: meta && typeof meta === 'object' ? meta : {} };
  // Named as the library list names them, which its text search reads.
  for (const f of entry.files) f.shown = displayName(f, entry.meta, currentLang());
  cache.set(sec, entry);
  return entry;
}

function candidates(files, sec) {
  return files.filter((f) => !f.cloud || f.cloud.cached || (sec === 'sfx' && f.cloud.kind !== 'music'));
}

function under(path, dir) {
  if (!path || !dir) return false;
  const p = String(path); const d = String(dir).replace(/[\\/]+$/, '');
  return p === d || p.startsWith(`${d}/`) || p.startsWith(`${d}\\`);
}

function folderExists(files, dir) {
  return files.some((f) => under(f.path, dir));
}

function applyScope(list, meta, scope, files) {
  if (!scope || scope.k === 'all') return list;
  if (scope.k === 'fav') {
    const fav = favFolder(meta);
    return fav ? list.filter((f) => inFolder(meta, keyOf(f), fav.name)) : [];
  }
  if (scope.k === 'coll' && (meta.folders || []).some((c) => c.name === scope.id)) return list.filter((f) => inFolder(meta, keyOf(f), scope.id));
  if (scope.k === 'dir' && scope.id === CLOUD_ROOT) return list.filter((f) => f.cloud);
  if (scope.k === 'dir' && folderExists(files, scope.id)) return list.filter((f) => under(f.path, scope.id));
  return list;
}

const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });

function toItem(f, meta, fav, grp, searched) {
  const key = keyOf(f);
  const item = {
    path: f.trim?.path || f.path,
    key,
    name: f.shown || f.name,
    sub: f.sub || '',
    // The length the library list shows: the server's, the trimmed copy's (its path is the one
    // given above), the index's, the file's own; none yet when none is known.
    dur: durationOf(f) || null,
    fav: !!(fav && inFolder(meta, key, fav.name)),
    used: searched && (f.last_used > 0 || f.score > 0),
    grp,
  };
  if (f.cloud) {
    if (typeof f.cloud.peaks === 'string') item.pk = f.cloud.peaks;
    if (!f.cloud.cached) item.cloud = { file: f.cloud.file, kind: f.cloud.kind, url: f.cloud.url };
  }
  return item;
}

let latest = 0;
let semTimer = null;

async function answer(req) {
  if (!req || req.section === 'footage') return;
  libraryHooks.onActivity();
  const id = req.id;
  latest = id;
  clearTimeout(semTimer);
  const sec = req.section === 'sfx' || req.section === 'music' ? req.section : sections.audioSection;
  const { files, meta } = await loadSection(sec);
  if (id !== latest) return;
  const scope = req.scopes?.[sec] || null;
  const fav = favFolder(meta);
  const pool = applyScope(candidates(files, sec), meta, scope, files);
  const q = String(req.q || '').trim();
  const words = queryWords(q);
  let items;
  let lib = 0;
  if (words.length) {
    const scored = pool.map((f, i) => {
      let s = textScore(f, words);
      if (s > 0) {
        if (fav && inFolder(meta, keyOf(f), fav.name)) s += 0.2;
        if (f.last_used > 0 || f.score > 0) s += 0.1;
      }
      return { f, s, i };
    }).filter((x) => x.s > 0).sort((a, b) => b.s - a.s || a.i - b.i);
    items = scored.map((x) => toItem(x.f, meta, fav, null, true));
    if (!items.length) lib = files.filter((f) => f.cloud && !pool.includes(f) && textScore(f, words) > 0).length;
  } else if (scope && scope.k !== 'all') {
    const sorted = [...pool].sort((a, b) => collator.compare(a.sub || '', b.sub || '') || collator.compare(a.name || '', b.name || ''));
    if (scope.k === 'fav') sorted.sort((a, b) => (b.last_used || 0) - (a.last_used || 0));
    items = sorted.map((f) => toItem(f, meta, fav, null, false));
  } else {
    const favs = fav ? pool.filter((f) => inFolder(meta, keyOf(f), fav.name)).sort((a, b) => (b.last_used || 0) - (a.last_used || 0)) : [];
    const rest = pool.filter((f) => !favs.includes(f));
    const recent = rest.filter((f) => f.last_used > 0).sort((a, b) => b.last_used - a.last_used);
    const top = rest.filter((f) => !(f.last_used > 0) && f.score > 0).sort((a, b) => b.score - a.score);
    const tail = [...recent.map((f) => ['recent', f]), ...top.map((f) => ['top', f])].slice(0, 100);
    items = [...favs.map((f) => toItem(f, meta, fav, 'fav', false)), ...tail.map(([g, f]) => toItem(f, meta, fav, g, false))];
  }
  const sem = q.length >= 3 && (sec === 'music' || libraryHooks.aiReady());
  emit('quick-results', {
    id, q, total: pool.length, section: sec, scope, lang: currentLang(), vol: libraryHooks.volume(),
    lib, sem, scanning: false, items,
  });
  if (sem) semTimer = setTimeout(() => meaning(id, q, sec, pool, files, meta, fav, items), 350);
}

async function meaning(id, q, sec, pool, files, meta, fav, shown) {
  const listed = new Set(shown.map((i) => i.key));
  const byName = new Map(pool.map((f) => [f.cloud?.file || f.name, f]));
  const byPath = new Map(pool.map((f) => [f.path, f]));
  let found = [];
  let lib = 0;
  if (sec === 'music') {
    const hits = await invoke('music_smart_search', { mode: 'text', q: q.toLowerCase(), deep: false }).catch((e) => {
      console.warn('Меню, поиск по смыслу:', e);
      return [];
    });
    for (const h of Array.isArray(hits) ? hits : []) {
      const name = Array.isArray(h) ? h[0] : h;
      const f = byName.get(name);
      if (f) found.push(f);
      else if (files.some((x) => (x.cloud?.file || x.name) === name)) lib++;
    }
  } else {
    let r = null;
    try {
      r = await invoke('sfx_ai_search', { text: q, limit: 200 });
    } catch (e) {
      console.warn('Меню, поиск по смыслу:', e);
    }
    for (const [path, score] of Array.isArray(r?.items) ? r.items : []) {
      if (score >= 0.2 && byPath.has(path)) found.push(byPath.get(path));
    }
  }
  if (id !== latest) return;
  found = found.filter((f) => !listed.has(keyOf(f)));
  // Sent even when it found nothing more, so the quick window stops waiting for it; a count of
  // server tracks goes only when there is one, over the text search's.
  const items = found.map((f) => toItem(f, meta, fav, null, true));
  emit('quick-results', { id, q, section: sec, append: true, ...(lib ? { lib } : {}), items });
}

async function scopes(req) {
  const sec = req?.section === 'music' ? 'music' : (req?.section === 'sfx' ? 'sfx' : null);
  if (!sec) return;
  const { files, meta } = await loadSection(sec);
  const all = candidates(files, sec);
  // With a query every count is of the files it finds; the folders stay listed.
  const q = String(req.q || '').trim();
  const words = queryWords(q);
  const pool = words.length ? all.filter((f) => textScore(f, words) > 0) : all;
  const fav = favFolder(meta);
  const count = (name) => pool.filter((f) => inFolder(meta, keyOf(f), name)).length;
  const out = [{ k: 'fav', id: '', name: 'Избранное', n: fav ? count(fav.name) : 0, lvl: 0 }];
  for (const c of meta.folders || []) {
    if (fav && c.name === fav.name) continue;
    out.push({ k: 'coll', id: c.name, name: c.name, n: count(c.name), lvl: 0 });
  }
  // Folder tree: each source folder, then its first-level sub-folders; the server library after
  // the local folders.
  const sources = await call('get_sfx_paths', { section: sec }, []);
  const base = (p) => String(p).replace(/[\\/]+$/, '').split(/[\\/]/).pop();
  const found = new Set(pool);
  const roots = (Array.isArray(sources) ? sources : []).map((r) => {
    const root = String(r).replace(/[\\/]+$/, '');
    const inside = all.filter((f) => !f.cloud && under(f.path, root));
    const subs = new Map();
    for (const f of inside) {
      const parts = String(f.path).slice(root.length + 1).split(/[\\/]/);
      if (parts.length > 1) subs.set(parts[0], (subs.get(parts[0]) || 0) + (found.has(f) ? 1 : 0));
    }
    return { id: root, name: base(root), n: inside.filter((f) => found.has(f)).length, subs };
  }).sort((a, b) => collator.compare(a.name, b.name));
  if (all.some((f) => f.cloud)) roots.push({ id: CLOUD_ROOT, name: 'Библиотека Tarnwick', n: pool.filter((f) => f.cloud).length, subs: new Map() });
  for (const r of roots) {
    out.push({ k: 'dir', id: r.id, name: r.name, n: r.n, title: r.id === CLOUD_ROOT ? r.name : r.id, lvl: 0 });
    for (const [sub, n] of [...r.subs.entries()].sort((a, b) => collator.compare(a[0], b[0]))) {
      const id = joinPath(r.id, sub);
      out.push({ k: 'dir', id, name: sub, n, title: id, lvl: 1 });
    }
  }
  emit('quick-scopes-res', { section: sec, q, total: pool.length, scopes: out });
}

async function favourite(req) {
  if (!req || (req.section !== 'sfx' && req.section !== 'music')) return;
  const sec = req.section;
  const { meta } = await loadSection(sec);
  const m = meta;
  m.folders ||= [];
  m.folder_associations ||= {};
  let fav = favFolder(m);
  if (!fav) {
    fav = { name: 'Избранное', color: '#ffffff', icon: '⭐', cover: '' };
    m.folders.unshift(fav);
  }
  const list = m.folder_associations[req.key] || [];
  const next = req.on ? [...new Set([...list, fav.name])] : list.filter((n) => n !== fav.name);
  if (next.length) m.folder_associations[req.key] = next;
  else delete m.folder_associations[req.key];
  const cur = libraryHooks.current();
  if (cur && cur.section === sec && window.twSfxLibrary?.saveMeta) libraryHooks.saveMeta(m);
  else await call('save_sfx_metadata', { data: m, section: sec });
  twUsage(req.on ? 'favorite_add' : 'favorite_remove', 'quick');
}

export function initQuickService() {
  listen('quick-query', answer);
  listen('quick-scopes', scopes);
  listen('quick-fav', favourite);
}
