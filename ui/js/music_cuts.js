// The Music section's cuts of its tracks: "Лучший момент" and "Петля для продления" in the menu
// of every track, local or from the server library. While a cut runs the track's row shows the
// silence trim's sweep; then the track plays from the piece, and the piece stays fixed on its
// waveform, bound to the written file.
import { st, ext } from './sounds_state.js';
import { fetchCloud } from './library_sync.js';
import { fixPiece } from './sfx_drag.js';
import { cutAnimation } from './sfx_trim.js';
import { durationOf } from './sounds_core.js';
import { registerSegmentList, segmentMenu } from './music_segment.js';

const lib = () => window.twSfxLibrary || {};
const trackOf = (path) => (st.section === 'music' ? st.files.find((f) => f.path === path) || null : null);
const running = new Map(); // item → the sweep on its row (again on a row drawn while it runs)

// The list's look-ups for the cuts; the music list's part in creating music gives them too.
export const list = registerSegmentList({
  find(path) {
    const f = trackOf(path);
    // The tempo the server library gives, else the one the local index found.
    return f ? { name: f.shown, bpm: f.cloud ? f.cloud.bpm ?? null : f.aiRow?.bpm || null, cloud: f.cloud || null, dur: durationOf(f) || null } : null;
  },
  download(path) {
    const f = trackOf(path);
    return f ? fetchCloud(f, st.files) : Promise.reject(new Error('gone'));
  },
  scanning(path, on) {
    const f = trackOf(path);
    if (!f) return;
    running.get(f)?.stop();
    running.delete(f);
    if (on) running.set(f, cutAnimation(lib().row?.(f)));
  },
  play(path, at) {
    const f = trackOf(path);
    return f ? lib().playAt?.(f, at) : null;
  },
  select(path, start, end, out) {
    const f = trackOf(path);
    if (!f) return;
    const audio = document.getElementById('sndAudio');
    const total = durationOf(f) || (Number.isFinite(audio?.duration) ? audio.duration : end);
    fixPiece(f, { from: start, to: end, file: out, total });
  },
});

// The row menu's two submenus. Their groups say they are still checking (aria-busy) until the
// cut's own answer for the track comes, which then sets the entries of the menu if it is still
// open on that track (one row menu is open at a time: the one drawn last).
let menuTrack = null;
function menu(f) {
  if (st.section !== 'music') return [];
  menuTrack = f.path;
  const groups = segmentMenu(f.path, list, (fresh) => {
    const shown = document.getElementById('sndRowMenu');
    if (!shown || menuTrack !== f.path) return;
    for (const g of fresh) {
      const el = shown.querySelector(`.snd-menu-group[data-group="${CSS.escape(g.label)}"]`);
      el?.removeAttribute('aria-busy');
      el?.querySelectorAll('button.snd-menu-sub').forEach((b, i) => {
        const off = g.items[i]?.off || null;
        b.disabled = !!off;
        if (off) b.title = off;
        else b.removeAttribute('title');
      });
    }
  });
  return groups.map((g) => ({ head: g.label, busy: g.busy, items: g.items.map((it) => [it.label, it.run, it.off]) }));
}

function row(f, el) {
  if (!running.has(f)) return;
  running.get(f).stop();
  running.set(f, cutAnimation(el));
}

ext.rowMenu.push(menu);
ext.row.push(row);
