// Dragging sounds from the Sounds and Music rows into the editor: the whole sound from the row
// or its waveform, a piece marked on the waveform with the right button, which the native side
// cuts into a WAV of its own, or a piece already cut into a file (a music fragment or loop), which
// drags that file. The rows' waveforms come from the server's peaks or from the file they play.
import { assetUrl, invoke, listen } from './host.js';
import { h } from './dom.js';
import { dragSequence } from './drag.js';
import { levelsFromPeaks, levelsFromSamples, barHeights } from './quick_core.js';
import { durationOf, playPath } from './sounds_core.js';
import { askSignIn, isGuest, isRemote } from './library_sync.js';

const BARS = 60;
const MIN_MARK_PX = 3;
const PIECE_THRESHOLD = 10;
const DRAG_LIMIT_MS = 12000;

// ---- waveforms ----

// Keyed by the file the row plays, so a trimmed sound shows its copy and, reverted, its original.
const levels = new Map(); // played path → 160 levels (at most 400; the oldest goes first)
function remember(path, l) {
  levels.delete(path);
  levels.set(path, l);
  while (levels.size > 400) levels.delete(levels.keys().next().value);
}
const levelsOf = (f) => levels.get(playPath(f)) || levelsFromPeaks(f.cloud?.peaks) || null;

function drawBars(wave, f) {
  const bars = barHeights(levelsOf(f), BARS);
  const kids = wave.querySelectorAll('i');
  if (kids.length === bars.length) {
    kids.forEach((b, i) => { b.style.height = `${bars[i]}px`; });
    return;
  }
  kids.forEach((b) => b.remove());
  const mark = wave.querySelector('.snd-mark');
  for (const px of bars) {
    const b = document.createElement('i');
    b.style.height = `${px}px`;
    wave.insertBefore(b, mark);
  }
}

// Local files are decoded when their row comes near the visible part of the list, two at a time.
let decoding = 0;
const waiting = [];
const tried = new Set();
let actx = null;
const near = new IntersectionObserver((entries) => {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    near.unobserve(e.target);
    const job = e.target.twWave;
    if (job && !tried.has(job.path)) { tried.add(job.path); waiting.push(job); }
  }
  pump();
}, { rootMargin: '120px 0px' });

function pump() {
  while (decoding < 2 && waiting.length) {
    const job = waiting.shift();
    decoding++;
    decode(job).finally(() => { decoding--; pump(); });
  }
}

async function decode({ f, path }) {
  try {
    const res = await fetch(assetUrl(path));
    if (!res.ok) return;
    actx ??= new (window.AudioContext || window.webkitAudioContext)();
    const buf = await actx.decodeAudioData(await res.arrayBuffer());
    remember(path, levelsFromSamples(buf.getChannelData(0)));
    if (!(durationOf(f) > 0)) f.dur = buf.duration;
    // The list may have been drawn again meanwhile: every row that shows the file takes it.
    for (const w of document.querySelectorAll('.snd-wave')) if (w.twWave?.path === path) drawBars(w, w.twWave.f);
  } catch { /* flat bars stay */ }
}

// ---- the drag ----

let dragged = null; // the item whose drag the page confirmed last

function endDragDisplay() {
  document.body.classList.remove('snd-dragging');
  clearTimeout(endDragDisplay.timer);
}

function beginDragDisplay(f) {
  dragged = f;
  document.body.classList.add('snd-dragging');
  clearTimeout(endDragDisplay.timer);
  endDragDisplay.timer = setTimeout(endDragDisplay, DRAG_LIMIT_MS);
}

listen('tw-drag-done', (p) => {
  const f = dragged;
  dragged = null;
  endDragDisplay();
  if (!f || !(p && p.dropped === true)) return;
  const args = { filename: f.key, eventType: 'drag' };
  if (f.shown && f.shown !== f.key) args.legacy = f.shown;
  invoke('log_sfx_event', args).catch((e) => console.warn('Stats Failed:', e));
  window.twPromo?.dragged(f.path, window.audioSection === 'music' ? 'music_drag' : 'sfx_drag');
});

// The wished name of a piece: the shown name of a server sound, else the file's own name, with
// the last five digits of the time before its extension.
export function pieceName(f, now = Date.now()) {
  const file = String(f.path).split(/[\\/]/).pop() || '';
  const dot = file.lastIndexOf('.');
  const fileExt = dot > 0 ? file.slice(dot) : '';
  let base;
  let ext;
  if (f.cloud && f.shown) {
    base = String(f.shown).replace(/[\\/:*?"<>|]/g, '').trim();
    ext = fileExt || '.wav';
  } else {
    base = dot > 0 ? file.slice(0, dot) : file;
    ext = dot > 0 ? fileExt : '.wav';
  }
  return `${base}_${String(now).slice(-5)}${ext}`;
}

function seekTo(row, frac) {
  const audio = document.getElementById('sndAudio');
  if (!row.classList.contains('playing') || !audio || !Number.isFinite(audio.duration)) return false;
  audio.currentTime = Math.max(0, Math.min(1, frac)) * audio.duration;
  return true;
}

// The waveform of a row, with its marked piece.
export function waveOf(f) {
  const wave = h('div.snd-wave', { title: 'Перетащите в DaVinci; правой кнопкой выделите кусок' });
  wave.append(h('div.snd-mark', { hidden: true }));
  drawBars(wave, f);
  if (!levelsOf(f) && !f.cloud) {
    wave.twWave = { f, wave, path: playPath(f) };
    near.observe(wave);
  }
  return wave;
}

// The pieces already cut into files, fixed on the waveforms of their tracks: track path →
// {from, to, file, total} in seconds. They stay while the page lives, across list loads.
const cuts = new Map();
export function fixPiece(f, piece) {
  if (piece) cuts.set(f.path, piece);
  else cuts.delete(f.path);
  for (const row of document.querySelectorAll('#sfxList .snd-row')) if (row.dataset.key === f.key) row.twSetPiece?.(piece);
}

// A press that moves as far as a drag would (5 px, the drag road's own) asks for the account
// instead of dragging.
function askOnDrag(down, f) {
  const move = (e) => {
    if (Math.hypot(e.clientX - down.clientX, e.clientY - down.clientY) < 5) return;
    end();
    askSignIn(f, 'drag');
  };
  const end = () => {
    window.removeEventListener('mousemove', move, true);
    window.removeEventListener('mouseup', end, true);
  };
  window.addEventListener('mousemove', move, true);
  window.addEventListener('mouseup', end, true);
}

export function attachDrag(row, f) {
  const wave = row.querySelector('.snd-wave');
  const mark = wave?.querySelector('.snd-mark');
  let piece = null; // {from, to} in seconds, with `file` for a piece already cut

  row.addEventListener('mousedown', (e) => {
    if (e.button === 2 && wave?.contains(e.target)) return markPiece(e);
    if (e.button !== 0 || e.target.closest('.snd-fav, .snd-more, .snd-play')) return;
    // A server sound that is not on disk yet is fetched by the press instead (library_sync.js);
    // a guest who drags one of the server's is asked to sign in.
    if (f.cloud && isGuest()) return askOnDrag(e, f);
    if (isRemote(f)) return;
    const onWave = wave?.contains(e.target);
    const onPiece = piece && mark?.contains(e.target);
    if (onPiece && piece.file) {
      dragSequence(e, {
        path: piece.file, pathOnly: true, threshold: PIECE_THRESHOLD,
        onDragStart: () => beginDragDisplay(f),
        onFail: endDragDisplay,
      });
      return;
    }
    if (onPiece) {
      dragSequence(e, {
        path: playPath(f), cropStart: piece.from, cropDuration: piece.to - piece.from, targetName: pieceName(f),
        threshold: PIECE_THRESHOLD,
        onDragStart: () => { beginDragDisplay(f); setTimeout(() => setPiece(null), 50); },
        onFail: endDragDisplay,
      });
      return;
    }
    // A release on the waveform seeks when this row is the one playing, and does nothing else
    // (the row's own click leaves the waveform alone).
    const r = wave?.getBoundingClientRect();
    dragSequence(e, {
      path: playPath(f), pathOnly: !onWave,
      onDragStart: () => beginDragDisplay(f),
      onClick: () => { if (onWave && r) seekTo(row, (e.clientX - r.left) / r.width); },
      onFail: endDragDisplay,
    });
  });
  row.addEventListener('contextmenu', (e) => { if (wave?.contains(e.target)) e.preventDefault(); });

  function setPiece(p) {
    piece = p;
    if (!mark) return;
    mark.hidden = !p;
    mark.classList.toggle('snd-mark-cut', !!p?.file);
    const dur = durationOf(f) || p?.total || 0;
    if (p && dur > 0) {
      mark.style.left = `${(p.from / dur) * 100}%`;
      mark.style.width = `${((p.to - p.from) / dur) * 100}%`;
    }
  }
  row.twSetPiece = setPiece;
  if (cuts.has(f.path)) setPiece(cuts.get(f.path));

  function markPiece(down) {
    const dur = durationOf(f);
    const r = wave.getBoundingClientRect();
    if (!(dur > 0) || !r.width) return;
    down.preventDefault();
    const x0 = Math.max(0, Math.min(r.width, down.clientX - r.left));
    const at = (x) => Math.max(0, Math.min(r.width, x - r.left));
    const show = (x1) => {
      mark.hidden = false;
      mark.style.left = `${(Math.min(x0, x1) / r.width) * 100}%`;
      mark.style.width = `${(Math.abs(x1 - x0) / r.width) * 100}%`;
    };
    const move = (e) => show(at(e.clientX));
    const up = (e) => {
      window.removeEventListener('mousemove', move, true);
      window.removeEventListener('mouseup', up, true);
      const x1 = at(e.clientX);
      // A mark too narrow drops a piece of one's own but leaves a cut one; a wide one replaces it.
      if (Math.abs(x1 - x0) < MIN_MARK_PX) return setPiece(cuts.get(f.path) || null);
      cuts.delete(f.path);
      const a = Math.min(x0, x1) / r.width;
      const b = Math.max(x0, x1) / r.width;
      setPiece({ from: a * dur, to: b * dur });
    };
    window.addEventListener('mousemove', move, true);
    window.addEventListener('mouseup', up, true);
  }
}
