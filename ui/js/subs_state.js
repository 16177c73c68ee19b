// The subtitles tab's memory, shared by the tab, its style gallery and frame, and the phrase
// editor; and what they ask of each other (render hooks filled by the tab).
import { findStyle, isFxStyle } from './subs_gallery_core.js';

export const S = {
  shown: false,
  status: null,        // last subs_status reply
  jobs: [],            // job records of kind "timeline", in list order
  byId: new Map(),     // id → record
  selected: null,      // id of a past job being viewed
  current: undefined,  // last subs_timeline reply; undefined before the first
  styles: [],          // the style catalogue, loaded once while non-empty
  stylesLoaded: false,
  progress: new Map(), // id → {stage, pct}
  busy: false,         // a start is under way
  modules: {},         // module id → {status, done, size}
  frame: { url: '', tc: '', job: null, prevTc: '', inFlight: false, fromChannel: false },
  galleryTab: null,    // "live" | "fx", as the user chose it
  hovered: null,       // id of the style under the pointer
  channel: { ok: false, tc: '', inFlight: false, again: false, n: 0, timer: null },
  picks: new Map(),    // id → the recipe just picked, until a record read back carries it
  restyled: new Map(), // id → the name of the style a finished job is being redone in
};

// What the parts ask of the tab: set by subs.js.
export const hooks = {
  render: () => {},
  renderProgress: () => {},
  refreshRecord: async () => {},
  openEditor: () => {},
};

export const remembered = () => {
  try { return localStorage.getItem('subs_recipe') || ''; } catch { return ''; }
};
export const remember = (recipe) => {
  try { localStorage.setItem('subs_recipe', recipe || ''); } catch { /* storage off */ }
};

// The current timeline's job: from the map, else from the timeline reply.
export function currentJob() {
  const c = S.current;
  if (!c || !c.ok || !c.id) return null;
  return S.byId.get(c.id) || c.proj || null;
}

// The job in view: the selected past one, else the current timeline's.
export function viewedJob() {
  if (S.selected) return S.byId.get(S.selected) || null;
  return currentJob();
}

export const connected = () => !!(S.current && S.current.ok);

// A job's style kind: its look_kind, else the kind of the style its recipe names.
export function jobIsFx(job) {
  if (!job) return false;
  if (job.look_kind) return job.look_kind === 'fx';
  return isFxStyle(findStyle(S.styles, job.recipe));
}

// Puts a record into the map and the list (first when it is new).
export function storeRecord(rec) {
  if (!rec || !rec.id || rec.kind !== 'timeline') return;
  // A record read before the pick was saved does not take the pick back.
  const picked = S.picks.get(rec.id);
  if (picked && rec.recipe === picked) S.picks.delete(rec.id);
  else if (picked) rec.recipe = picked;
  const had = S.byId.has(rec.id);
  S.byId.set(rec.id, rec);
  if (had) S.jobs = S.jobs.map((j) => (j.id === rec.id ? rec : j));
  else S.jobs.unshift(rec);
}
