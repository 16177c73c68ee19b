// The clip editor of the probe card: the "Отрезок" toggle, the strip of storyboard frames with
// the range's two handles, the ruler and the zoom bar, and — when the preview route can serve the
// video — one player with play, scrub, volume and keys. Its result is the card's selection
// {cut, from, to}; the card sends `from` and `to` only while the range counts as a cut.
//
// The card renders the editor anew on each redraw; the video element, the view, the storyboards
// and the preview's state live here and move into the new nodes.
import { assetUrl, invoke } from './host.js';
import { h } from './dom.js';
import { isOpen as confirmOpen } from './confirm.js';
import { S, store, stored } from './linkdl_state.js';
import { readFailure } from './linkdl_core.js';
import {
  TOGGLE_FROM, cellBackground, clipTime, endAt, endHere, frameAt, isCut, lastSeek, minLength, panView, parseTime,
  previewOf, ruler, setRange, setView, startAt, startHere, stripFrames, usableStoryboard, viewOf, volumeLevel,
  zoomThumb, zoomView,
} from './linkdl_clip_core.js';

const $ = (id) => document.getElementById(id);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

let hooks = { sel: () => null, probe: () => null, redraw: () => {} };
export function setClipHooks(next) { hooks = { ...hooks, ...next }; }

const E = {
  key: '',             // the probe the editor's state belongs to
  view: null,          // null: the whole video
  sb: new Map(),       // probe key → 'loading' | a usable storyboard | null
  natural: new Map(),  // sheet address → {w, h}, or null when it failed to load
  pv: null,            // the current probe's preview: {state: 'waiting' | 'ready' | 'failed', …}
  video: null,
  loaded: false,       // the first frame of the source is in
  want: null,          // the newest seek waiting for the one running
  shown: null,         // the position the play head shows until a seek is done
  segEnd: null,        // the end where a played segment stops
  drag: null,
  drawn: '',           // what the strip's frames were last drawn for
  frame: 0,
  hover: null,
};
let vol = volumeLevel(stored('vol', 0.8));
let muted = !!stored('muted', false);

const d = () => Number(hooks.probe()?.duration) || 0;
const ready = () => E.pv?.state === 'ready';
const fine = () => ready();
const storyboard = () => { const s = E.sb.get(E.key); return s && s !== 'loading' ? s : null; };

// ---- the card's side ----

// A new probe (or none): the view, the player's source, pending seeks and the preview drop; a
// reported storyboard is asked for at once.
export function clipProbe(p) {
  E.key = p?.key || '';
  E.view = null;
  E.pv = null;
  E.want = E.shown = E.segEnd = null;
  E.drag = null;
  E.drawn = '';
  detach();
  if (!p) return;
  if (p.has_storyboard && !E.sb.has(p.key)) loadStoryboard(p.key);
  if (hooks.sel()?.cut) loadPreview();
}

// The selection a probe starts with: the whole video, or an earlier item's range.
export function startSelection(dur, prefer) {
  if (!prefer || (prefer.from == null && prefer.to == null)) return { cut: false, from: 0, to: dur };
  let from = clamp(Number(prefer.from) || 0, 0, dur);
  let to = clamp(prefer.to == null ? dur : Number(prefer.to), 0, dur);
  if (to - from < 1) { from = 0; to = dur; }
  return { cut: dur > TOGGLE_FROM, from, to };
}

// The range as the card shows and sends it.
export function cutOf(sel, dur) {
  return isCut(sel, dur) ? { from: sel.from, to: sel.to } : null;
}

async function loadStoryboard(key) {
  E.sb.set(key, 'loading');
  let sb = null;
  try { sb = usableStoryboard(await invoke('linkdl_storyboard', { key })); } catch { sb = null; }
  E.sb.set(key, sb);
  if (key === E.key) { E.drawn = ''; hooks.redraw(); }
}

async function loadPreview() {
  if (E.pv || !E.key) return;
  const key = E.key;
  E.pv = { state: 'waiting' };
  let next;
  try {
    const r = previewOf(await invoke('linkdl_preview', { key }));
    next = r ? { state: 'ready', ...r } : { state: 'failed', code: 'no_preview' };
  } catch (e) {
    next = { state: 'failed', code: readFailure(e).code || 'no_preview' };
  }
  if (key !== E.key || E.pv?.state !== 'waiting') return;
  E.pv = next;
  hooks.redraw();
}

// The toggle: on opens the editor (storyboard, preview, the card scrolled into sight); off pauses
// and detaches the player.
function toggle() {
  const sel = hooks.sel();
  const dur = d();
  if (!sel) return;
  if (sel.to - sel.from < 0.5 || sel.to > dur) Object.assign(sel, { from: 0, to: dur });
  sel.cut = !sel.cut;
  if (sel.cut) {
    if (hooks.probe()?.has_storyboard && !E.sb.has(E.key)) loadStoryboard(E.key);
    loadPreview();
  } else {
    E.video?.pause();
    detach();
  }
  hooks.redraw();
  if (sel.cut) requestAnimationFrame(scrollIntoSight);
}

function scrollIntoSight() {
  const cardEl = $('linkdlProbeCard');
  let area = cardEl?.parentElement;
  while (area && area !== document.body && !/(auto|scroll)/.test(getComputedStyle(area).overflowY)) area = area.parentElement;
  if (!cardEl || !area || area === document.body) return;
  const c = cardEl.getBoundingClientRect();
  const a = area.getBoundingClientRect();
  if (c.bottom > a.bottom - 8) area.scrollBy({ top: Math.min(c.bottom - a.bottom + 16, c.top - a.top - 8), behavior: 'smooth' });
}

// The row under the qualities: the toggle and what will be downloaded.
export function clipToggle() {
  const sel = hooks.sel();
  const dur = d();
  if (!sel || !(dur > TOGGLE_FROM)) return null;
  const cut = isCut(sel, dur);
  return h('div.ld-cut-row',
    h(`button.ld-cut-toggle${sel.cut ? '.on' : ''}`, { type: 'button', id: 'linkdlCutToggle', 'aria-pressed': sel.cut ? 'true' : 'false', onclick: toggle },
      h('span.ld-cut-mark', '✂'), 'Отрезок'),
    h('span.ld-cut-sum', { id: 'linkdlCutSum' }, cut ? `Отрезок ${clipTime(sel.to - sel.from, dur, true)}` : 'Весь ролик'));
}

// ---- the range ----

function setSel(from, to) {
  const sel = hooks.sel();
  Object.assign(sel, setRange(from, to, d(), fine()));
  paint();
}
function apply(r) { Object.assign(hooks.sel(), r); paint(); }

// ---- the player ----

function video() {
  if (E.video) return E.video;
  const v = document.createElement('video');
  v.className = 'ld-clip-video';
  v.preload = 'auto';
  v.playsInline = true;
  v.disablePictureInPicture = true;
  v.addEventListener('loadedmetadata', pump);
  v.addEventListener('loadeddata', () => {
    if (E.loaded) return;
    E.loaded = true;
    document.querySelector('.ld-clip-player')?.classList.remove('waiting');
    scrollIntoSight();
  });
  v.addEventListener('seeked', () => { if (E.want == null) E.shown = null; pump(); paint(); });
  v.addEventListener('play', () => { paint(); follow(); });
  v.addEventListener('pause', paint);
  v.addEventListener('error', () => {
    if (!v.getAttribute('src')) return;
    E.pv = { state: 'failed', code: 'no_preview' };
    detach();
    hooks.redraw();
  });
  applyVolume(v);
  E.video = v;
  return v;
}

// The element out of the page, without a source.
function detach() {
  const v = E.video;
  if (!v) return;
  v.pause();
  v.removeAttribute('src');
  v.load();
  v.remove();
  E.loaded = false;
  E.want = E.shown = null;
}

function attach(box) {
  const v = video();
  const url = E.pv.url;
  if (v.getAttribute('src') !== url) {
    v.src = url;
    E.loaded = false;
    seek(hooks.sel().from);
  }
  box.append(v);
  if (!E.loaded) box.classList.add('waiting');
}

const position = () => E.shown ?? E.video?.currentTime ?? 0;

function seek(t) {
  E.want = clamp(t, 0, lastSeek(d()));
  E.shown = E.want;
  pump();
  paint();
}
// The newest seek starts once the metadata is in and no other seek runs.
function pump() {
  const v = E.video;
  if (!v || E.want == null || v.readyState < 1 || v.seeking) return;
  const t = E.want;
  E.want = null;
  v.currentTime = t;
}

function play() { E.video?.play().catch(() => {}); }
function pause() { E.video?.pause(); }

function togglePlay() {
  const v = E.video;
  if (!ready() || !v) return;
  if (v.paused) {
    E.segEnd = null;
    if (v.currentTime >= lastSeek(d()) - 0.01) seek(0);
    play();
  } else pause();
}

function playSegment() {
  const sel = hooks.sel();
  seek(sel.from);
  E.segEnd = sel.to;
  play();
}

// While it plays (one loop on animation frames): the play head, the segment's end, and a
// zoomed view that follows.
let following = false;
function follow() {
  if (following) return;
  following = true;
  const step = () => {
    const v = E.video;
    if (!v || v.paused) { following = false; paint(); return; }
    if (E.segEnd != null && v.currentTime >= E.segEnd - 0.02) {
      const end = E.segEnd;
      E.segEnd = null;
      following = false;
      pause();
      seek(end);
      return;
    }
    if (E.view && !E.drag && (v.currentTime < E.view.start || v.currentTime > E.view.end)) {
      const span = E.view.end - E.view.start;
      E.view = setView(v.currentTime - 0.05 * span, span, d());
    }
    paint();
    requestAnimationFrame(step);
  };
  step();
}

// ---- volume ----

function applyVolume(v = E.video) {
  if (v) { v.volume = vol; v.muted = muted; }
  for (const s of document.querySelectorAll('.ld-clip-vol')) s.value = String(muted ? 0 : vol);
  for (const b of document.querySelectorAll('.ld-clip-mute')) b.textContent = muted ? '🔇' : '🔊';
}
function setVolume(level, mute) {
  const l = volumeLevel(level);
  if (l > 0 && !mute) vol = l;
  muted = !!mute || l === 0;
  store('vol', vol);
  store('muted', muted);
  applyVolume();
}
const toggleMute = () => (muted ? setVolume(vol || 0.6, false) : setVolume(vol, true));
const nudgeVolume = (by) => setVolume((muted ? 0 : vol) + by, false);

// ---- drawing ----

function stripTime(x, strip) {
  const v = viewOf(E.view, d());
  const w = strip.clientWidth || 1;
  return clamp(v.start + (x / w) * (v.end - v.start), Math.max(0, v.start), Math.min(d(), v.end));
}
const xOf = (t, w) => { const v = viewOf(E.view, d()); return ((t - v.start) / (v.end - v.start)) * w; };

// Handles, band, shades, play head, fields and texts now; frames and ruler on the next frame.
function paint() {
  const root = $('linkdlClip');
  const sel = hooks.sel();
  if (!root || !sel) return;
  const dur = d();
  const strip = root.querySelector('.ld-clip-strip');
  const w = strip.clientWidth;
  const pct = (t) => `${(xOf(t, 1) * 100).toFixed(3)}%`;
  const q = (s) => root.querySelector(s);
  q('.ld-clip-shade.l').style.width = `${clamp(xOf(sel.from, 1), 0, 1) * 100}%`;
  q('.ld-clip-shade.r').style.left = `${clamp(xOf(sel.to, 1), 0, 1) * 100}%`;
  const band = q('.ld-clip-band');
  band.style.left = `${clamp(xOf(sel.from, 1), 0, 1) * 100}%`;
  band.style.width = `${Math.max(0, (clamp(xOf(sel.to, 1), 0, 1) - clamp(xOf(sel.from, 1), 0, 1)) * 100)}%`;
  const hs = q('.ld-clip-handle.s');
  const he = q('.ld-clip-handle.e');
  hs.style.left = pct(sel.from);
  he.style.left = pct(sel.to);
  hs.hidden = xOf(sel.from, 1) < -0.001 || xOf(sel.from, 1) > 1.001;
  he.hidden = xOf(sel.to, 1) < -0.001 || xOf(sel.to, 1) > 1.001;
  const head = q('.ld-clip-head');
  if (head) {
    const x = xOf(position(), 1);
    head.hidden = !ready() || x < 0 || x > 1;
    head.style.left = `${x * 100}%`;
  }
  for (const [cls, value] of [['.ld-clip-from', sel.from], ['.ld-clip-to', sel.to]]) {
    const f = q(cls);
    if (f && document.activeElement !== f) f.value = clipTime(value, dur, true);
  }
  const pos = q('.ld-clip-pos');
  if (pos) pos.textContent = `${clipTime(position(), dur)} / ${clipTime(dur, dur)}`;
  const playBtn = q('.ld-clip-play');
  if (playBtn) playBtn.textContent = E.video && !E.video.paused ? '❚❚' : '▶';
  const cut = isCut(sel, dur);
  const sum = $('linkdlCutSum');
  if (sum) sum.textContent = cut ? `Отрезок ${clipTime(sel.to - sel.from, dur, true)}` : 'Весь ролик';
  const reset = q('.ld-clip-reset');
  if (reset) reset.hidden = !cut;
  root.dataset.from = String(sel.from);
  root.dataset.to = String(sel.to);
  const zoom = q('.ld-clip-zoom');
  zoom.hidden = !E.view;
  if (E.view) {
    const z = zoomThumb(E.view, dur);
    const thumb = q('.ld-clip-zoom-thumb');
    thumb.style.left = `${z.left * 100}%`;
    thumb.style.width = `${z.width * 100}%`;
  }
  if (w) schedule();
}

function schedule() {
  if (E.frame) return;
  E.frame = requestAnimationFrame(() => { E.frame = 0; drawFrames(); drawRuler(); });
}

function sheetUrl(sb, i) {
  const s = sb.sheets[i];
  return typeof s === 'string' && s ? assetUrl(s) : '';
}

// The natural size of each sheet, taken once it has loaded; a failed sheet stays at null.
function measureSheets(sb) {
  sb.sheets.forEach((_, i) => {
    const url = sheetUrl(sb, i);
    if (!url || E.natural.has(url)) return;
    E.natural.set(url, undefined);
    const img = new Image();
    img.onload = () => { E.natural.set(url, { w: img.naturalWidth, h: img.naturalHeight }); E.drawn = ''; schedule(); };
    img.onerror = () => { E.natural.set(url, null); };
    img.src = url;
  });
}

function drawFrames() {
  const root = $('linkdlClip');
  if (!root) return;
  const strip = root.querySelector('.ld-clip-strip');
  const box = root.querySelector('.ld-clip-frames');
  const dur = d();
  const sb = storyboard();
  const w = strip.clientWidth;
  const hgt = strip.clientHeight;
  const known = sb ? sb.sheets.map((_, i) => (E.natural.get(sheetUrl(sb, i)) ? 1 : 0)).join('') : '';
  const sign = `${w}x${hgt}|${E.view?.start ?? ''}-${E.view?.end ?? ''}|${E.key}|${sb ? 'sb' : E.sb.get(E.key) ?? ''}|${known}`;
  if (sign === E.drawn && box.isConnected && box.childElementCount) return;
  E.drawn = sign;
  strip.classList.toggle('waiting', E.sb.get(E.key) === 'loading');
  if (!sb || !w || !hgt) { box.replaceChildren(); return; }
  measureSheets(sb);
  const times = stripFrames(E.view, dur, w, hgt, sb.fw / sb.fh);
  const fw = w / times.length;
  box.replaceChildren(...times.map((t) => {
    const cell = frameAt(t, sb, dur);
    const url = sheetUrl(sb, cell.sheet);
    const el = h('div.ld-clip-frame', { style: `width:${fw}px` });
    if (url) {
      const bg = cellBackground(cell, sb, fw, hgt, E.natural.get(url));
      Object.assign(el.style, { backgroundImage: `url("${url}")`, backgroundSize: bg.size, backgroundPosition: bg.position });
    }
    return el;
  }));
}

function drawRuler() {
  const root = $('linkdlClip');
  const rule = root?.querySelector('.ld-clip-ruler');
  if (!rule) return;
  const w = rule.clientWidth;
  const sign = `${w}|${E.view?.start ?? ''}-${E.view?.end ?? ''}`;
  if (rule.dataset.sign === sign) return;
  rule.dataset.sign = sign;
  rule.replaceChildren(...ruler(E.view, d(), w).map((m) => h(`span.ld-clip-tick${m.right ? '.right' : ''}`,
    { style: m.right ? `right:${(1 - m.x) * 100}%` : `left:${m.x * 100}%` }, m.text)));
}

// ---- pointer and wheel ----

function onStripDown(e) {
  if (e.button !== 0 || !hooks.sel()?.cut) return;
  const strip = e.currentTarget;
  const sel = hooks.sel();
  const r = strip.getBoundingClientRect();
  const x = e.clientX - r.left;
  const t = stripTime(x, strip);
  const near = (which) => Math.abs(x - xOf(which === 's' ? sel.from : sel.to, r.width));
  let grab = e.target.closest('.ld-clip-handle')?.dataset.h || null;
  if (!grab && Math.min(near('s'), near('e')) <= 8) grab = near('s') <= near('e') ? 's' : 'e';
  if (!grab && !ready()) grab = Math.abs(t - sel.from) <= Math.abs(t - sel.to) ? 's' : 'e';
  strip.setPointerCapture(e.pointerId);
  e.preventDefault();
  E.drag = grab ? { kind: grab } : { kind: 'scrub', x0: e.clientX, moved: false, t };
  if (grab) dragHandle(t);
  else { pause(); E.segEnd = null; seek(t); }
}

function dragHandle(t) {
  const sel = hooks.sel();
  E.segEnd = null;
  if (E.drag.kind === 's') {
    setSel(Math.min(t, sel.to - 0.5), sel.to);
    if (ready()) { pause(); seek(hooks.sel().from); }
  } else {
    setSel(sel.from, Math.max(t, sel.from + 0.5));
    if (ready()) { pause(); seek(hooks.sel().to); }
  }
}

function onStripMove(e) {
  const strip = e.currentTarget;
  const x = e.clientX - strip.getBoundingClientRect().left;
  const t = stripTime(x, strip);
  hoverAt(strip, x, t);
  if (!E.drag || E.drag.kind === 'zoom') return;
  if (E.drag.kind === 'scrub') {
    if (Math.abs(e.clientX - E.drag.x0) > 3) E.drag.moved = true;
    E.drag.t = t;
    seek(t);
  } else dragHandle(t);
}

function onStripUp(e) {
  const g = E.drag;
  if (!g || g.kind === 'zoom') return;
  E.drag = null;
  e.currentTarget.releasePointerCapture?.(e.pointerId);
  if (g.kind === 'scrub') {
    if (!g.moved) play();
    return;
  }
  hooks.redraw();
  // The handle let go keeps the focus for the arrow keys.
  document.querySelector(`#linkdlClip .ld-clip-handle.${g.kind}`)?.focus({ preventScroll: true });
}

function hoverAt(strip, x, t) {
  const box = strip.querySelector('.ld-clip-hover');
  const dur = d();
  const v = viewOf(E.view, dur);
  const sb = storyboard();
  const text = box.querySelector('.ld-clip-hover-time');
  text.textContent = clipTime(t, dur, v.end - v.start < 30);
  const pic = box.querySelector('.ld-clip-hover-pic');
  pic.hidden = !(sb && !ready());
  if (!pic.hidden) {
    const wide = sb.fw >= sb.fh;
    const pw = wide ? 160 : (120 * sb.fw) / sb.fh;
    const ph = wide ? (160 * sb.fh) / sb.fw : 120;
    const cell = frameAt(t, sb, dur);
    const url = sheetUrl(sb, cell.sheet);
    const bg = cellBackground(cell, sb, pw, ph, E.natural.get(url));
    Object.assign(pic.style, { width: `${pw}px`, height: `${ph}px`, backgroundImage: url ? `url("${url}")` : 'none', backgroundSize: bg.size, backgroundPosition: bg.position });
  }
  box.hidden = false;
  const bw = box.offsetWidth;
  box.style.left = `${clamp(x - bw / 2, -8, strip.clientWidth + 8 - bw)}px`;
}

function onWheel(e) {
  const dur = d();
  if (!hooks.sel()?.cut || !(dur > 0)) return;
  e.preventDefault();
  const strip = $('linkdlClip')?.querySelector('.ld-clip-strip');
  if (!strip) return;
  const r = strip.getBoundingClientRect();
  const horizontal = Math.abs(e.deltaX) > Math.abs(e.deltaY);
  if (horizontal || e.shiftKey) E.view = panView(E.view, dur, horizontal ? e.deltaX : e.deltaY, r.width);
  else {
    const frac = clamp((e.clientX - r.left) / r.width, 0, 1);
    const v = viewOf(E.view, dur);
    E.view = zoomView(E.view, dur, e.deltaY, v.start + frac * (v.end - v.start), frac);
  }
  paint();
}

function onZoomDown(e) {
  if (e.button !== 0 || !E.view) return;
  const bar = e.currentTarget;
  const r = bar.getBoundingClientRect();
  const dur = d();
  const span = E.view.end - E.view.start;
  const at = ((e.clientX - r.left) / r.width) * dur;
  const offset = e.target.closest('.ld-clip-zoom-thumb') ? at - E.view.start : span / 2;
  E.view = setView(at - offset, span, dur);
  E.drag = { kind: 'zoom', offset, span };
  bar.setPointerCapture(e.pointerId);
  e.preventDefault();
  paint();
}
function onZoomMove(e) {
  if (E.drag?.kind !== 'zoom') return;
  const r = e.currentTarget.getBoundingClientRect();
  const at = ((e.clientX - r.left) / r.width) * d();
  E.view = setView(at - E.drag.offset, E.drag.span, d());
  paint();
}
function onZoomUp() { if (E.drag?.kind === 'zoom') E.drag = null; }

// ---- fields ----

function readField(e, which) {
  const f = e.target;
  const sel = hooks.sel();
  const dur = d();
  // A field left as it shows the range (or one already replaced) changes nothing: its text
  // carries only tenths.
  if (!f.isConnected || !sel || f.value === clipTime(sel[which], dur, true)) return;
  const s = parseTime(f.value);
  if (s == null) {
    f.classList.add('bad');
    setTimeout(() => f.classList.remove('bad'), 600);
    f.value = clipTime(which === 'from' ? sel.from : sel.to, dur, true);
    return;
  }
  E.segEnd = null;
  apply(which === 'from' ? startAt(s, sel, dur, fine()) : endAt(s, sel, dur, fine()));
  f.value = clipTime(hooks.sel()[which], dur, true);
  if (ready()) { pause(); seek(hooks.sel()[which]); }
  hooks.redraw();
}

function field(which, title) {
  return h(`input.search-field.ld-clip-field.ld-clip-${which}`, {
    type: 'text', title, spellcheck: false, autocomplete: 'off', value: clipTime(hooks.sel()[which], d(), true),
    onchange: (e) => readField(e, which),
    onkeydown: (e) => {
      if (e.key !== 'Enter') return;
      readField(e, which);
      const f = document.querySelector(`.ld-clip-${which}`);
      f?.focus();
      f?.select();
    },
  });
}

// ---- keys ----

function typing(el) {
  if (!el) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
  return el.tagName === 'INPUT' && !['range', 'button', 'checkbox', 'radio'].includes(el.type);
}

function moveHandle(which, by) {
  const sel = hooks.sel();
  const min = minLength(d());
  if (which === 's') setSel(Math.min(sel.from + by, sel.to - min), sel.to);
  else setSel(sel.from, Math.max(sel.to + by, sel.from + min));
  E.segEnd = null;
  if (ready()) { pause(); seek(which === 's' ? hooks.sel().from : hooks.sel().to); }
}

function onKey(e) {
  const sel = hooks.sel();
  if (!S.open || !hooks.probe() || !sel?.cut || !$('linkdlClip')) return;
  if (e.ctrlKey || e.metaKey || e.altKey || typing(document.activeElement)) return;
  if (confirmOpen() || document.body.classList.contains('tws-open')) return;
  const player = ready();
  const audio = player && E.pv.audio;
  const handle = document.activeElement?.closest?.('.ld-clip-handle')?.dataset.h;
  const step = (dir) => dir * (e.shiftKey ? 10 : player ? 0.1 : 1);
  const key = e.code;
  let done = true;
  if ((key === 'ArrowLeft' || key === 'ArrowRight') && handle) moveHandle(handle, step(key === 'ArrowLeft' ? -1 : 1));
  else if ((key === 'ArrowLeft' || key === 'ArrowRight') && player) seek(position() + (key === 'ArrowLeft' ? -1 : 1) * (e.shiftKey ? 1 : 1 / 30));
  else if (key === 'KeyJ' && player) seek(position() - 5);
  else if (key === 'KeyK' && player) pause();
  else if (key === 'KeyL' && player) { E.segEnd = null; play(); }
  else if (key === 'Space' && player) togglePlay();
  else if (key === 'KeyI' && player) { E.segEnd = null; apply(startHere(position(), sel, d(), true)); hooks.redraw(); }
  else if (key === 'KeyO' && player) { E.segEnd = null; apply(endHere(position(), sel, d(), true)); hooks.redraw(); }
  else if ((key === 'ArrowUp' || key === 'ArrowDown') && audio) nudgeVolume(key === 'ArrowUp' ? 0.05 : -0.05);
  else if (key === 'KeyM' && audio) toggleMute();
  else done = false;
  if (done) { e.preventDefault(); e.stopPropagation(); }
}
document.addEventListener('keydown', onKey, true);

// ---- the editor ----

function playerBox() {
  const pv = E.pv;
  if (!pv || pv.state === 'failed') return null;
  const ratio = pv.state === 'ready' ? `${pv.w}/${pv.h}` : '16/9';
  const box = h('div.ld-clip-player', { style: `aspect-ratio:${ratio}`, title: 'Пауза / пуск (пробел)', onclick: togglePlay },
    h('div.ld-clip-wait', h('div.ld-spin')));
  if (pv.state === 'ready') attach(box);
  else box.classList.add('waiting');
  return box;
}

function controls() {
  const dur = d();
  const sel = hooks.sel();
  const player = ready();
  const row = [];
  if (player) {
    row.push(h('button.btn.btn-small.ld-clip-play', { type: 'button', title: 'Пуск / пауза (пробел)', onclick: togglePlay }, '▶'),
      h('span.ld-clip-pos', `${clipTime(position(), dur)} / ${clipTime(dur, dur)}`));
    if (E.pv.audio) {
      row.push(h('span.ld-clip-volume', { onwheel: (e) => { e.preventDefault(); nudgeVolume(e.deltaY < 0 ? 0.05 : -0.05); } },
        h('button.ld-act.ld-clip-mute', { type: 'button', title: 'Звук (M)', onclick: toggleMute }, muted ? '🔇' : '🔊'),
        h('input.ld-clip-vol', {
          type: 'range', min: '0', max: '1', step: '0.01', value: String(muted ? 0 : vol), 'aria-label': 'Громкость', title: 'Громкость (↑ ↓, колесо)',
          oninput: (e) => setVolume(Number(e.target.value), false),
        })));
    }
    row.push(
      h('button.btn.btn-small.ld-clip-in', { type: 'button', title: 'Начало отрезка — там, где сейчас видео (I)', onclick: () => { E.segEnd = null; apply(startHere(position(), hooks.sel(), dur, true)); hooks.redraw(); } }, 'Начало здесь'),
      h('button.btn.btn-small.ld-clip-out', { type: 'button', title: 'Конец отрезка — там, где сейчас видео (O)', onclick: () => { E.segEnd = null; apply(endHere(position(), hooks.sel(), dur, true)); hooks.redraw(); } }, 'Конец здесь'),
      h('button.btn.btn-small.ld-clip-seg', { type: 'button', title: 'Проиграть отрезок от начала до конца', onclick: playSegment }, 'Проиграть отрезок'));
  }
  // The reset goes with the time fields, so that a row too narrow for all moves them on together.
  row.push(h('span.ld-clip-fields', field('from', 'Начало: мм:сс'), h('span.ld-clip-dash', '—'), field('to', 'Конец: мм:сс'),
    h('button.btn.btn-small.btn-ghost.ld-clip-reset', {
      type: 'button', title: 'Отрезок — весь ролик', hidden: !isCut(sel, dur),
      onclick: () => { apply({ from: 0, to: dur }); hooks.redraw(); },
    }, 'Сбросить')));
  return h('div.ld-clip-controls', ...row);
}

// The editor's node for the card, or null while it is off.
export function clipEditor() {
  const sel = hooks.sel();
  if (!sel?.cut || !(d() > TOGGLE_FROM)) return null;
  const strip = h('div.ld-clip-strip', {
    title: ready() ? 'Тяните — перемотка, щелчок — играть отсюда. Колесо — масштаб' : 'Колесо — масштаб',
    onpointerdown: onStripDown, onpointermove: onStripMove, onpointerup: onStripUp, onpointercancel: onStripUp,
    onpointerleave: (e) => { if (!E.drag) e.currentTarget.querySelector('.ld-clip-hover').hidden = true; },
    onwheel: onWheel,
  },
  h('div.ld-clip-frames'),
  h('div.ld-clip-shade.l'), h('div.ld-clip-shade.r'), h('div.ld-clip-band'),
  h('div.ld-clip-head', { hidden: true }),
  h('div.ld-clip-handle.s', { tabindex: '0', title: 'Начало отрезка', dataset: { h: 's' } }),
  h('div.ld-clip-handle.e', { tabindex: '0', title: 'Конец отрезка', dataset: { h: 'e' } }),
  h('div.ld-clip-hover', { hidden: true }, h('div.ld-clip-hover-pic', { hidden: true }), h('div.ld-clip-hover-time')));
  const zoom = h('div.ld-clip-zoom', { hidden: true, onpointerdown: onZoomDown, onpointermove: onZoomMove, onpointerup: onZoomUp, onwheel: onWheel },
    h('div.ld-clip-zoom-thumb'));
  const root = h('div.ld-clip', { id: 'linkdlClip' },
    playerBox(), strip, h('div.ld-clip-ruler', { onwheel: onWheel }), zoom, controls());
  // Drawn once the card is in the page, and again whenever the strip's size changes.
  requestAnimationFrame(paint);
  observer.disconnect();
  observer.observe(strip);
  return root;
}
const observer = new ResizeObserver(() => paint());

// What the page's checks read.
export const clipDebug = () => ({
  view: E.view, pv: E.pv, segEnd: E.segEnd, sb: E.sb.get(E.key) ?? null, vol, muted,
  time: E.video?.currentTime ?? null, paused: E.video?.paused ?? true, loaded: E.loaded,
});
export const clipVideo = () => E.video;
