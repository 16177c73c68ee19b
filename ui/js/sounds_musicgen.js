// The Music list's part in creating music: it registers with the generation controller
// (musicgen.js), which then keeps no pane of its own. The list lists the created-music folder
// among its folder roots while generation is offered, shows the call-to-action card and the
// placeholder rows above its first row, marks and lists first the tracks that arrive, offers
// "Удалить трек" on the files of that folder, and gives the sidebar entry the tip stands beside.
import { h } from './dom.js';
import { registerMusicList, twMusicgen } from './musicgen.js';
import { st, ext, diskKey, redraw, setScope } from './sounds_state.js';
import { show, markFresh } from './sounds.js';
import { list as cuts } from './music_cuts.js';

const $ = (id) => document.getElementById(id);
const lib = () => window.twSfxLibrary || {};
const trim = (p) => String(p ?? '').replace(/[\\/]+$/, '');
const same = (a, b) => !!a && !!b && diskKey(trim(a)) === diskKey(trim(b));
const music = () => st.section === 'music';

// The placeholder rows' place: one box, put back above the rows at every drawing.
let pending = null;
const pendingBox = () => (pending ||= h('div.mg-pending-list.snd-pending', { id: 'sndPending' }));

// A plain list: the music section with no search text, no view of its own (similar tracks) and
// no other filter.
const plain = () => music() && !st.query && !ext.view?.([]) && ext.filters.every((x) => !x.on());
const onFolder = (dir) => st.scope.k === 'dir' && same(st.scope.id, dir);

function entryOf(dir) {
  return [...document.querySelectorAll('#sndSide .snd-side-row[data-scope="dir"]')].find((r) => same(r.dataset.id, dir)) || null;
}

const openFolder = (dir) => { if (dir) setScope({ k: 'dir', id: trim(dir) }); };

registerMusicList({
  // The folder in the list after its search field was emptied: the list follows the field.
  showFolder(dir) {
    const search = $('sfxSearch');
    const text = search ? search.value.trim() : '';
    if (text !== st.query) {
      st.query = text;
      search?.dispatchEvent(new Event('input'));
    }
    ext.closeView?.();
    openFolder(dir);
  },
  shownFolder: () => {
    if (st.scope.k !== 'dir') return null;
    return onFolder(twMusicgen.dir) ? twMusicgen.dir : st.scope.id;
  },
  isPlainOn: (dir) => plain() && (st.scope.k === 'all' || onFolder(dir)),
  pendingSlot: () => (music() ? pendingBox() : null),
  markFresh,
  reload: () => show(false, true),
  refreshFolders: () => { redraw.side(); redraw.list(); },
  folderView: () => entryOf(twMusicgen.dir)?.scrollIntoView({ block: 'nearest' }),
  folderEntry: entryOf,
  openFolder,
  find: (path) => cuts.find(path),
  row: (path) => {
    const f = music() ? st.files.find((x) => x.path === path) : null;
    return f ? lib().row?.(f) || null : null;
  },
  stop: (path) => lib().stop?.(path),
  scanning: (path, on) => cuts.scanning(path, on),
  playAt: (path, at) => cuts.play(path, at),
  select: (path, start, end, out) => cuts.select(path, start, end, out),
});

// Above the rows: the card while the list is plain on the created-music folder, then the
// placeholder rows (drawn by the controller, which leaves them out of a list that is not plain on
// that folder or on all music).
ext.top = () => {
  if (!music() || !twMusicgen.ok) return [];
  const out = [];
  if (twMusicgen.dir && plain() && onFolder(twMusicgen.dir)) out.push(twMusicgen.ctaCard());
  out.push(pendingBox());
  twMusicgen.renderPending();
  return out.filter(Boolean);
};

ext.roots.push((section) => {
  const root = section === 'music' ? twMusicgen.folderRoot() : null;
  return root ? [root] : [];
});

ext.rowMenu.push((f) => (music() ? twMusicgen.contextItems(f.path, f.shown).map((it) => [it.label, it.run, null, it.danger]) : []));
