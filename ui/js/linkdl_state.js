// The link tab's state record, shared by its parts: it outlives closing, so events keep it
// current while the tab is hidden. Also the tab's own page storage (keys "linkdl_…").

export const S = {
  open: false,
  loaded: false,
  dir: '',
  tools: { ready: false, installing: false, pct: 0, ytdlp: '', err: '' },
  engine: false,
  items: new Map(),          // id → the latest item
  place: 'all',              // the filter: all, video, audio, err
  query: '',
  fresh: '',                 // an id highlighted once
  finishing: new Map(),      // id → the copy shown while its finishing animation runs
  justDone: new Set(),       // ids that show a check mark for 3 s
  cascade: false,            // the next render staggers the rows in
  arrive: '',                // the id the arrival animation flies to
  arriveNew: null,           // ids that stood before a start
  toolsBusy: false,
};

// The pieces of the tab that draw again on a change: name → function.
export const views = new Map();
export function redraw() { for (const v of views.values()) v(); }

export function stored(key, fallback) {
  try {
    const v = localStorage.getItem(`linkdl_${key}`);
    return v == null ? fallback : JSON.parse(v);
  } catch { return fallback; }
}
export function store(key, value) {
  try { localStorage.setItem(`linkdl_${key}`, JSON.stringify(value)); } catch { /* storage off */ }
}

// The links already offered from the clipboard or copied: the last 40.
export function markSeen(url) {
  if (!url) return;
  const seen = stored('seen', []).filter((u) => u !== url);
  seen.push(url);
  store('seen', seen.slice(-40));
}
export const wasSeen = (url) => stored('seen', []).includes(url);
