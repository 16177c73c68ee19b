// The main page's side of the quick window's footage tiles: the ids the quick window wants
// prepared or playable, and the items sent back to it as they change.
import { emit, listen } from './host.js';
import { store, onFootage, loadFootage } from './footage_store.js';
import { askPrepare, askView, wantsView } from './footage_gallery.js';
import { playableSource, PICTURE_EXT } from './footage_media_core.js';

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
