// What the Sounds and Music tabs' parts share: the tab's state, the metadata record and its
// saving, the filter of the list (the scope the sidebar chose), and redraw hooks.
import { invoke } from './host.js';
import { current as currentLang } from './i18n.js';
import { caseKey, displayName, favFolder, inList, itemKey, markTwins, pathMatchKey, withDefaults } from './sounds_core.js';

export const st = {
  section: 'sfx',
  ai: false,           // the AI ranking switch; off until it exists
  files: [],           // the shown section's list, each entry with `key` and `shown`
  meta: withDefaults({}),
  metaSection: null,   // the section `meta` belongs to
  scope: { k: 'all' }, // all, fav, coll, tag, dir, cloud
  query: '',
  sources: [],
  splits: [],
  coversDir: null,     // the covers folder, asked once ('' when it cannot be told)
  badCovers: new Set(),
  used: new Set(),     // keys that got a usage event in this page's life
  vol: 0.3,
};

// Parts register what they redraw when the data changes.
export const redraw = { list: () => {}, side: () => {}, settings: () => {}, merge: () => {} };

// What other parts of the page add to the tabs (AI search, trims, drops). A single hook may
// stay unset; a list holds one function per part.
export const ext = {
  view: null,        // (scoped rows) → rows of a special view, or null
  closeView: null,   // () closes that view, so that the whole list shows
  search: null,      // (scoped rows, name matches, query, sort mode) → the searched rows in order
  drawn: null,       // (shown rows) after each drawing of the list
  top: null,         // () → elements above the first row of a drawn list (an empty one takes no room)
  emptyNote: null,   // () → [title, hint] for an empty searched list, or null
  rowBadge: null,    // (item) → an element beside the row's name, or null
  heading: 'Похожее по смыслу', // above rows added to a drawn list
  headingOf: null,   // (item) → the heading element above its row in a drawn list, or null
  loaded: null,      // (section, files) when a changed list was taken
  aiReady: () => false,
  musicReady: () => false, // whether the music section's index can be searched
  musicSimilar: null, // (item) runs the similarity search of a music item in the index
  openSimilar: null,  // (item, paths) shows the similar view of those items
  sourceBadge: null, // (folder) → an element for the folder's row in the sources panel
  row: [],           // (item, element) after a row is drawn
  rowMenu: [],       // (item) → [[label, run, off, danger], …] for the row menu
  folderMenu: [],    // (folder node) → [[label, run], …] for the folder menu
  roots: [],         // (section) → [{path, name}]: folders listed among the roots of the disk tree
  sourceRow: [],     // (folder, element) after a row of the sources settings is drawn
  sourceGroups: [],  // () → an element below the sources list
  storage: [],       // (body) after the storage settings are drawn
  storageRows: [],   // () → an element below the storage rows
  afterLoad: [],     // (files) after every arrival of the shown section's list
  filters: [],       // {pass(item), on()}: a filter of another part, and whether it is set
  afterDraw: [],     // () after each drawing of the list
};

export function decorate(files) {
  const lang = currentLang();
  for (const f of files) {
    f.key = itemKey(f);
    f.shown = displayName(f, st.meta, lang);
  }
  markTwins(files);
  return files;
}

// Saves the whole record of the shown section. A failed save goes to the console only.
export async function saveMeta(meta = st.meta, section = st.section) {
  try {
    await invoke('save_sfx_metadata', { data: meta, section });
  } catch (e) {
    console.warn('save_sfx_metadata error', e);
  }
}

// Saves and redraws what shows the record.
export async function changeMeta() {
  decorate(st.files);
  redraw.side();
  redraw.list();
  redraw.settings();
  await saveMeta();
}

const under = (path, dir) => {
  const p = pathMatchKey(path);
  const d = pathMatchKey(dir).replace(/\/+$/, '');
  return p.startsWith(`${d}/`);
};

// The rows the scope lets through.
export function inScope(f, scope = st.scope) {
  switch (scope.k) {
    case 'fav': {
      const fav = favFolder(st.meta);
      return !!fav && inList(st.meta.folder_associations, f.key, fav.name);
    }
    case 'coll': return inList(st.meta.folder_associations, f.key, scope.id);
    case 'tag': return inList(st.meta.tag_associations, f.key, scope.id);
    case 'dir': return !f.cloud && under(f.path, scope.id);
    case 'cloud': return !!f.cloud;
    default: return true;
  }
}

export function setScope(scope) {
  st.scope = scope;
  redraw.side();
  redraw.list();
}

// The key of a disk folder in `disk_covers`: "/" as "\"; the server library's node is "tarnwick".
export const diskKey = (dir) => (dir === 'tarnwick' ? dir : caseKey(String(dir).replace(/\//g, '\\')));
