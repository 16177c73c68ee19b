// The footage viewer: one item shown large. It asks for what the item lacks (its preparation,
// its view, its scrub sheet), plays the best copy there is, and under the player keeps a strip of
// frames with in and out handles and a play head; dragging along it shows the scrub sheet's frames
// over the player, or seeks the video itself when there is no sheet yet. Under it the play button
// and the time, then a panel: the drag into the editor, the item's folder and its facts. Keys:
// Space or Enter plays and pauses, the left and right arrows step a second back and on (five with
// Shift), up and down go to the card before and after, Escape closes. A press on the picture
// drags the file into the editor. A stock clip comes with options of its own: where its record
// is, what plays, what to ask for, the words while it waits, its drag and its panel.
import { call } from './host.js';
import { h, loopVideo, plain } from './dom.js';
import { store, onFootage } from './footage_store.js';
import {
  askPrepare, askView, askScrub, viewInFlight, scrubInFlight, mediaUrl, loadPicture, drawCell, setViewerOpen,
  shownIds, selectCard,
} from './footage_gallery.js';
import { dragIntoEditor } from './footage_drag.js';
import {
  viewerSource, gridCell, sheetFrame, stripCells, stripFrame, scrubEstimate, scrubBarPct, durText, joinedParts,
  itemFacts, timeText,
} from './footage_media_core.js';

let v = null; // the open viewer's state

const available = () => store.state.available !== false;

export function isViewerOpen() { return !!v; }

// A library item's ways.
const LIBRARY = {
  get: (id) => store.items.get(id),
  source: viewerSource,
  ask: askLibrary,
  wait: (it) => (!it.still && !it.err && available() ? 'Готовлю просмотр' : null),
  drag: (e, it, el) => dragIntoEditor(e, [it], { from: 'viewer', el }),
  panel: libraryPanel,
};

// The facts of a clip as the viewer's panel lists them: [label, value, note] rows.
export function factsEl(rows, own = []) {
  return h('div.fst-facts', ...rows.map(([k, val, note]) => h('div.fst-fact',
    h('span.fst-k', k), own.includes(k) ? plain('span.fst-v', val) : h('span.fst-v', val), note ? h('span.fst-note-v', note) : null)));
}

function libraryPanel(it) {
  const drag = h('div.fst-drag', { id: 'footageViewerDrag', title: 'Потяните на таймлайн или в медиапул DaVinci' }, 'Тяните в DaVinci');
  drag.addEventListener('mousedown', (e) => dragIntoEditor(e, [it], { from: 'viewer', el: drag }));
  const folder = String(it.path || '').replace(/[\\/][^\\/]*$/, '');
  return h('div.fst-panel.fw-panel', h('div.fst-acts',
    h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => call('reveal_in_explorer', { path: it.path }) }, 'Показать в папке'),
    drag),
  factsEl([...itemFacts(it), ['Папка', folder || '—']], ['Папка']));
}

// opts (a stock clip's): {get(id), source(it), ask(it), wait(it), drag(e, it, el), panel(it)}, each
// in place of the library's.
export function openViewer(id, opts = {}) {
  const o = { ...LIBRARY, ...opts };
  const it = o.get(id);
  if (!it) return;
  closeViewer();
  const modal = h('div.overlay.fw-overlay', { id: 'footageViewer' });
  modal.addEventListener('mousedown', (e) => { if (e.target === modal) closeViewer(); });
  document.body.append(modal);
  v = { id, o, modal, at: 0, playing: true, inT: 0, outT: null, drag: null, hint: null, sheetPath: null };
  document.addEventListener('keydown', onKey, true);
  v.unlisten = onFootage('items', onItems);
  setViewerOpen(true);
  build();
  ask();
}

export function closeViewer() {
  if (!v) return;
  clearInterval(v.hint?.timer);
  v.video?.pause();
  v.unlisten();
  document.removeEventListener('keydown', onKey, true);
  v.modal.remove();
  v = null;
  setViewerOpen(false);
}

function onKey(e) {
  if (!v) return;
  if (e.key === 'Escape') {
    e.stopPropagation();
    closeViewer();
    return;
  }
  const t = e.target;
  if (e.ctrlKey || e.metaKey || e.altKey || (t && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName)))) return;
  // A focused button takes its own Space and Enter.
  const onButton = t?.tagName === 'BUTTON' && v.modal.contains(t);
  if ((e.key === ' ' || e.key === 'Enter') && !onButton) togglePlay();
  else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') seekBy((e.key === 'ArrowLeft' ? -1 : 1) * (e.shiftKey ? 5 : 1));
  else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') step(e.key === 'ArrowUp' ? -1 : 1);
  else return;
  e.preventDefault();
  e.stopPropagation();
}

function togglePlay() {
  const video = v.video;
  if (!video) return;
  if (video.paused) video.play().catch(() => {});
  else video.pause();
}

// A step in time, between the handles.
function seekBy(sec) {
  const video = v.video;
  const d = duration();
  if (!video || !(d > 0)) return;
  const out = v.outT == null ? d : v.outT;
  const at = Math.min(out, Math.max(v.inT, (video.currentTime || 0) + sec));
  video.currentTime = at;
  v.at = at;
  drawHead();
  paintTime();
}

// The card before or after the open one, in the order the gallery shows them.
function step(dir) {
  const ids = shownIds();
  const next = ids[ids.indexOf(v.id) + dir];
  if (!next || !v.o.get(next)) return;
  const o = v.o;
  selectCard(next, true);
  openViewer(next, o);
}

function paintTime() {
  if (!v?.timeEl) return;
  const video = v.video;
  const it = v.o.get(v.id);
  v.timeEl.textContent = timeText(video?.currentTime || v.at || 0, duration() || it?.dur || 0);
  const playing = !!video && !video.paused;
  v.playEl.textContent = playing ? '❚❚' : '▶';
  v.playEl.title = playing ? 'Пауза' : 'Смотреть';
  v.playEl.setAttribute('aria-label', v.playEl.title);
}

// What the viewer asks for on opening and on every rebuild.
function ask() {
  const it = v.o.get(v.id);
  if (it) v.o.ask(it);
}

function askLibrary(it) {
  if (it.src) return;
  if (!it.ready && !it.err) {
    if (available()) askPrepare([it.id]);
    return;
  }
  if (it.still || it.err || !available()) return;
  if (!it.view && !it.play_original && !viewInFlight(it.id)) askView(it.id);
  if (!it.scrub && !scrubInFlight(it.id)) {
    askScrub(it.id).then((r) => {
      if (!r && v && v.id === it.id) hideHint();
    });
  }
}

function build() {
  const it = v.o.get(v.id);
  const source = v.o.source(it);
  v.source = source;
  v.poster = it.poster;
  const stage = h('div.fw-stage');
  v.canvas = h('canvas.fw-frame', { hidden: true });
  v.hintEl = h('div.fw-hint', { hidden: true }, h('span', 'Готовлю перемотку'), h('div.fw-hint-bar', h('i')));
  v.video = null;
  if (source) {
    const video = loopVideo(h('video.fw-video', { controls: false, playsInline: true, preload: 'auto' }), () => v?.inT ?? 0);
    if (it.poster) video.poster = mediaUrl(it.poster);
    video.src = mediaUrl(source);
    video.addEventListener('loadedmetadata', () => {
      if (v?.video !== video) return;
      if (v.at > 0) video.currentTime = Math.min(v.at, video.duration || v.at);
      if (v.outT == null) v.outT = video.duration || it.dur || 0;
      drawStrip();
      if (v.playing) video.play().catch(() => {});
    });
    video.addEventListener('timeupdate', () => {
      if (v?.video !== video || v.drag) return;
      v.at = video.currentTime;
      // Playback stays between the handles.
      if (v.outT && video.currentTime >= v.outT) video.currentTime = v.inT;
      drawHead();
      paintTime();
    });
    for (const ev of ['play', 'pause', 'loadedmetadata']) video.addEventListener(ev, () => { if (v?.video === video) paintTime(); });
    video.addEventListener('click', () => (video.paused ? video.play().catch(() => {}) : video.pause()));
    v.video = video;
    stage.append(video);
    showHint(it);
  } else {
    const pic = it.still && it.path ? it.path : it.poster;
    if (pic) stage.append(h('img.fw-pic', { src: mediaUrl(pic), alt: '', draggable: false }));
    const wait = v.o.wait(it);
    if (wait) stage.append(h('div.fw-wait', wait));
  }
  stage.append(v.canvas);
  stage.addEventListener('mousedown', (e) => v?.o.drag?.(e, v.o.get(v.id), stage));
  const sub = joinedParts([it.dur > 0 && !it.still ? durText(it.dur) : '', it.w && it.h ? `${it.w}×${it.h}` : '',
    String(it.ext || '').toUpperCase()], (t) => h('span', t));
  v.strip = h('canvas.fw-strip-canvas');
  v.head = h('div.fw-head-mark');
  v.inEl = h('div.fw-handle.fw-in');
  v.outEl = h('div.fw-handle.fw-out');
  const strip = h('div.fw-strip', v.strip, v.inEl, v.outEl, v.head);
  strip.addEventListener('pointerdown', (e) => startDrag(e, strip));
  v.playEl = h('button.fw-play', { type: 'button', onclick: togglePlay });
  v.timeEl = h('span.fw-time');
  const controls = source ? h('div.fw-controls', v.playEl, v.timeEl) : null;
  const card = h('div.fw-card', { role: 'dialog', 'aria-modal': 'true' },
    h('div.fw-top', h('div.fw-title', plain('div.fw-name', it.name, { title: it.path }), h('div.fw-sub', ...sub)),
      h('button.tws-close', { type: 'button', title: 'Закрыть', onclick: closeViewer }, '✕')),
    stage, v.hintEl, source ? strip : null, controls, v.o.panel(it));
  paintTime();
  v.modal.replaceChildren(card);
  if (it.scrub?.sheet) loadSheet(it);
  requestAnimationFrame(drawStrip);
}

// ---- the scrub hint ----

function showHint(it) {
  clearInterval(v.hint?.timer);
  v.hint = null;
  if (it.scrub?.sheet || !available()) return;
  const started = Date.now();
  const est = scrubEstimate(it.dur);
  v.hint = { started, est };
  v.hintEl.hidden = false;
  const paint = () => {
    if (!v?.hint) return;
    const pct = Math.round(scrubBarPct(Date.now() - started, est));
    v.hintEl.querySelector('i').style.width = `${pct}%`;
    v.hintEl.title = `Готовлю плавную перемотку · ${pct}%`;
  };
  paint();
  v.hint.timer = setInterval(paint, 80);
}

function completeHint() {
  if (!v?.hint) return;
  clearInterval(v.hint.timer);
  v.hint = null;
  v.hintEl.querySelector('i').style.width = '100%';
  v.hintEl.title = 'Готовлю плавную перемотку · 100%';
  const el = v.hintEl;
  setTimeout(() => { el.hidden = true; }, 260);
}

function hideHint() {
  clearInterval(v.hint?.timer);
  v.hint = null;
  v.hintEl.hidden = true;
}

// The sheet's picture, loaded and decoded ahead, once per path.
function loadSheet(it) {
  if (v.sheetPath === it.scrub.sheet) return;
  v.sheetPath = it.scrub.sheet;
  const p = loadPicture(it.scrub.sheet, () => p.img.decode?.().catch(() => {}));
  if (p.ok) p.img.decode?.().catch(() => {});
}

// ---- item updates ----

// A stock clip's record changed: the viewer shows it anew when it is open on it (`rebuild`: even
// when what plays is the same).
export function viewerChanged(it, rebuild = false) {
  if (v && v.id === it.id && v.o.get !== LIBRARY.get) update(it, rebuild);
}

function onItems(items) {
  const it = items.find((x) => x.id === v?.id);
  if (it && v.o.get === LIBRARY.get) update(it, false);
}

function update(it, rebuild) {
  const source = v.o.source(it);
  if (rebuild || source !== v.source || (!v.source && it.poster && it.poster !== v.poster)) {
    if (v.video) {
      v.at = v.video.currentTime || v.at;
      v.playing = !v.video.paused;
    }
    build();
    ask();
    return;
  }
  if (it.scrub?.sheet) {
    loadSheet(it);
    completeHint();
  }
}

// ---- the strip ----

function duration() {
  const it = v.o.get(v.id);
  return v.video?.duration || it?.dur || 0;
}

function drawStrip() {
  if (!v?.strip) return;
  const it = v.o.get(v.id);
  const c = v.strip;
  const dpr = window.devicePixelRatio || 1;
  const W = Math.max(1, Math.round(c.clientWidth * dpr));
  const H = Math.max(1, Math.round(c.clientHeight * dpr));
  c.width = W;
  c.height = H;
  const ctx = c.getContext('2d');
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, W, H);
  const aspect = it.w && it.h ? it.w / it.h : 16 / 9;
  const { p, cellW } = stripCells(W, H, aspect, 12);
  const useSprite = it.sprite && it.frames > 0 && it.fw > 0;
  const pic = loadPicture(useSprite ? it.sprite : (it.poster || ''), () => drawStrip());
  if ((useSprite || it.poster) && pic.ok) {
    const frames = useSprite ? it.frames : 1;
    const fw = pic.img.naturalWidth / frames;
    const fh = pic.img.naturalHeight;
    for (let g = 0; g < p; g++) {
      const k = useSprite ? stripFrame(g, p, frames) : 0;
      // Cropped to fill the cell.
      const s = Math.max(cellW / fw, H / fh);
      const sw = cellW / s;
      const sh = H / s;
      ctx.drawImage(pic.img, k * fw + (fw - sw) / 2, (fh - sh) / 2, sw, sh, g * cellW, 0, cellW, H);
    }
  }
  ctx.fillStyle = 'rgba(0,0,0,.6)';
  for (let g = 1; g < p; g++) ctx.fillRect(Math.round(g * cellW) - 1, 0, Math.max(1, dpr), H);
  drawHead();
}

function drawHead() {
  const d = duration();
  if (!v?.head || !(d > 0)) return;
  const out = v.outT == null ? d : v.outT;
  v.head.style.left = `${(v.at / d) * 100}%`;
  v.inEl.style.left = `${(v.inT / d) * 100}%`;
  v.outEl.style.left = `${(out / d) * 100}%`;
}

function timeAt(e, strip) {
  const r = strip.getBoundingClientRect();
  const x = Math.min(1, Math.max(0, (e.clientX - r.left) / Math.max(1, r.width)));
  return x * duration();
}

function startDrag(e, strip) {
  if (e.button !== 0 || !v.video) return;
  e.preventDefault();
  const d = duration();
  if (!(d > 0)) return;
  const video = v.video;
  const wasPlaying = !video.paused;
  video.pause();
  const r = strip.getBoundingClientRect();
  const near = (t) => Math.abs(((t / d) * r.width) - (e.clientX - r.left)) <= 8;
  const out = v.outT == null ? d : v.outT;
  const what = near(v.inT) ? 'in' : near(out) ? 'out' : 'head';
  v.drag = { what, wasPlaying, last: v.at };
  strip.setPointerCapture?.(e.pointerId);
  const move = (ev) => dragTo(timeAt(ev, strip));
  const up = () => {
    strip.removeEventListener('pointermove', move);
    strip.removeEventListener('pointerup', up);
    strip.removeEventListener('pointercancel', up);
    endDrag();
  };
  strip.addEventListener('pointermove', move);
  strip.addEventListener('pointerup', up);
  strip.addEventListener('pointercancel', up);
  dragTo(timeAt(e, strip));
}

function dragTo(t) {
  const d = duration();
  const out = v.outT == null ? d : v.outT;
  let at = t;
  if (v.drag.what === 'in') {
    v.inT = Math.max(0, Math.min(t, out - 0.1));
    at = v.inT;
  } else if (v.drag.what === 'out') {
    v.outT = Math.min(d, Math.max(t, v.inT + 0.1));
    at = v.outT;
  } else {
    at = Math.min(Math.max(t, v.inT), out);
  }
  v.drag.last = at;
  v.at = at;
  drawHead();
  const it = v.o.get(v.id);
  const sheet = it?.scrub?.sheet ? loadPicture(it.scrub.sheet) : null;
  if (sheet?.ok && it.scrub.n > 0) {
    const D = it.scrub.dur > 0 ? it.scrub.dur : d;
    const k = sheetFrame(at, D, it.scrub.n);
    const cols = Math.max(1, it.scrub.cols || 1);
    const { col, row } = gridCell(k, cols);
    v.canvas.hidden = false;
    v.video.style.visibility = 'hidden';
    drawCell(v.canvas, sheet.img, col, row, cols, Math.max(1, Math.ceil(it.scrub.n / cols)));
  } else {
    v.video.currentTime = at;
  }
}

function endDrag() {
  const { what, wasPlaying, last } = v.drag;
  v.drag = null;
  const video = v.video;
  const target = what === 'out' ? Math.max(v.inT, last - 0.4) : last;
  let shown = false;
  const show = () => {
    if (shown || !v || v.video !== video) return;
    shown = true;
    v.canvas.hidden = true;
    video.style.visibility = '';
    if (wasPlaying) video.play().catch(() => {});
  };
  video.addEventListener('seeked', show, { once: true });
  setTimeout(show, 400);
  v.at = target;
  video.currentTime = target;
}
