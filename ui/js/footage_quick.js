// The main page's side of the quick window's footage: its searches and scope lists answered from
// the items the page holds (the footage library starts with the first of them), the ids the
// quick window wants prepared or playable, the items sent back to it as they change, and the
// uses of the tiles it dragged into the editor.
import { emit, listen } from './host.js';
import { current as currentLang } from './i18n.js';
import { store, onFootage, loadFootage, noteUse } from './footage_store.js';
import { askPrepare, askView, wantsView } from './footage_gallery.js';
import { playableSource, PICTURE_EXT } from './footage_media_core.js';
import { quickFootage, quickScopes } from './footage_quick_core.js';

const wanted = new Set(); // ids the quick window waits for

export function quickItem(it) {
  const ext = String(it.ext || '').toLowerCase();
  return {
    ft: 1, key: it.id, path: it.path, name: it.name, still: !!it.still, ext: ext.toUpperCase(),
    dur: it.still ? 0 : it.dur || 0, w: it.w || 0, h: it.h || 0, alpha: !!it.alpha, err: !!it.err,
    thumb: it.poster || '', pic: it.still && PICTURE_EXT.has(ext) ? it.path : '', vsrc: playableSource(it) || '',
    res: it.w && it.h ? `${it.w}×${it.h}` : '', sprite: it.sprite || '', frames: it.frames || 0, sub: it.dir || '',
    fav: Array.isArray(store.data?.fav) && store.data.fav.includes(it.id),
  };
}

// Asks for what a quick tile lacks: its preparation, or a view that plays.
function want(it) {
  wanted.add(it.id);
  if (!it.ready) askPrepare([it.id]);
  else if (wantsView(it)) askView(it.id);
}

// The wanted items among `items` go to the quick window; an id is no longer wanted once its item
// is whole.
function forward(items) {
  const out = items.filter((it) => wanted.has(it.id));
  if (!out.length) return;
  emit('quick-footage-item', { items: out.map(quickItem) });
  for (const it of out) if (it.err || (it.poster && (it.still || playableSource(it)))) wanted.delete(it.id);
}

listen('quick-footage-want', async (r) => {
  await loadFootage();
  const ids = (Array.isArray(r?.ids) ? r.ids : []).filter((id) => store.items.has(id)).slice(0, 80);
  for (const id of ids) wanted.add(id);
  // What was made before the quick window asked comes with no later change: it goes at once.
  forward(ids.map((id) => store.items.get(id)));
  askPrepare(ids);
});

listen('quick-footage-view', async (r) => {
  await loadFootage();
  const it = store.items.get(r?.id);
  if (!it || it.still || playableSource(it)) return;
  want(it);
});

onFootage('items', forward);

// ---- searches and scopes ----

let latest = 0;
const held = () => ({ items: [...store.items.values()], sources: store.state.sources || [], data: store.data || {} });

listen('quick-query', async (r) => {
  if (r?.section !== 'footage') return;
  const id = r.id;
  latest = id;
  await loadFootage();
  if (id !== latest) return;
  const scope = r.scopes?.footage || null;
  const q = String(r.q || '').trim();
  const { total, list } = quickFootage({ ...held(), q, scope });
  const used = (it) => !!q && Array.isArray(store.data?.used?.[it.id]);
  emit('quick-results', {
    id, q, total, section: 'footage', scope, lang: currentLang(), lib: 0, sem: false, scanning: !!store.state.scanning,
    items: list.map(({ it, grp }) => ({ ...quickItem(it), grp, used: used(it) })),
  });
});

listen('quick-scopes', async (r) => {
  if (r?.section !== 'footage') return;
  await loadFootage();
  const q = String(r.q || '').trim();
  emit('quick-scopes-res', { section: 'footage', q, ...quickScopes({ ...held(), q }) });
});

listen('quick-footage-used', (r) => { if (r?.id && store.items.has(r.id)) noteUse([r.id]); });
