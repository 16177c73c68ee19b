// The footage gallery's cards and their media: the picture each card shows (the file, a card video,
// the poster or a tile), the requests for posters, views and loop sheets as cards come into view,
// card videos loaded only near the view, the autoplay of sprites and loop sheets, and scrubbing by
// hovering, the selected card and the chosen ones, and their drag into the editor. The section
// (footage.js) lays the cards out; the viewer asks through askView/askScrub.
import { call, assetUrl } from './host.js';
import { h, loopVideo, plain } from './dom.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import { store, mergeItems, saveUi } from './footage_store.js';
import { dragIntoEditor } from './footage_drag.js';
import { systemTexts } from './footage_inbox_core.js';
import { osName } from './feedback_core.js';
import { gridStep } from './quick_core.js';
import {
  playableSource, isAnimatable, showsFile, gridCell, loopFrame, spriteFrame, spriteTiming, hoverCell, seekTarget,
  durText, cacheSizeText, joinedParts,
} from './footage_media_core.js';

export const mediaUrl = (p) => (/^(https?:|data:|blob:)/.test(String(p)) ? p : assetUrl(p));
const available = () => store.state.available !== false;

// ---- requests ----

const stamps = new Map();   // id → when its preparation was last asked
const inFlight = { footage_view: new Map(), footage_scrub: new Map() };
const loopAsked = new Set(); // never emptied while the page lives

// One request per item and command at a time; a reply's item is merged as an event's would be.
function askMedia(cmd, id) {
  const flying = inFlight[cmd];
  if (flying.has(id)) return flying.get(id);
  const p = call(cmd, { id }, null).then((it) => {
    if (it && it.id) mergeItems([it]);
    return it;
  }).finally(() => flying.delete(id));
  flying.set(id, p);
  return p;
}
export const askView = (id) => askMedia('footage_view', id);
export const askScrub = (id) => askMedia('footage_scrub', id);
export const viewInFlight = (id) => inFlight.footage_view.has(id);
export const scrubInFlight = (id) => inFlight.footage_scrub.has(id);

export function askPrepare(ids) {
  if (!available() || !ids.length) return null;
  const now = Date.now();
  for (const id of ids) stamps.set(id, now);
  return call('footage_prepare', { ids, front: true }, null);
}

let pendingPrep = new Set();
let prepTimer = null;
function wantPoster(id) {
  const it = store.items.get(id);
  if (!it || it.poster || it.err || it.src) return;
  if (Date.now() - (stamps.get(id) || 0) < 15000) return;
  pendingPrep.add(id);
  clearTimeout(prepTimer);
  prepTimer = setTimeout(() => {
    const ids = [...pendingPrep];
    pendingPrep = new Set();
    askPrepare(ids);
  }, 120);
}

// A view for an animatable card: it then plays as a video.
export function wantsView(it) {
  return !!it && !it.still && !it.src && !it.err && it.ready && !it.view && !it.play_original
    && !playableSource(it) && !viewInFlight(it.id) && available();
}

let loopBatch = null;
function wantLoop(it) {
  // A stock clip's sheets are its preparation's; the library knows no loop of it.
  if (loopAsked.has(it.id) || it.loop?.sheet || it.src) return;
  loopAsked.add(it.id);
  if (!loopBatch) {
    loopBatch = [];
    // The batch goes 400 ms after its first card; later cards join it without moving the time.
    setTimeout(() => {
      const ids = loopBatch.filter((id) => !store.items.get(id)?.loop?.sheet).slice(-40);
      loopBatch = null;
      if (ids.length) call('footage_loop', { ids }, null);
    }, 400);
  }
  loopBatch.push(it.id);
}

// ---- pictures loaded once per path ----

const pictures = new Map(); // path → {img, ok}
function picture(path, onload) {
  let p = pictures.get(path);
  if (!p) {
    const img = new Image();
    p = { img, ok: false, waiting: new Set() };
    img.onload = () => { p.ok = true; for (const fn of p.waiting) fn(); p.waiting.clear(); };
    img.src = mediaUrl(path);
    pictures.set(path, p);
  }
  if (!p.ok && onload) p.waiting.add(onload);
  return p;
}
export { picture as loadPicture };

// Draws one cell of a grid picture (cols × rows of equal cells) over a canvas, fitted inside.
export function drawCell(canvas, img, col, row, cols, rows) {
  const ctx = canvas.getContext('2d');
  const dpr = window.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
  const hgt = Math.max(1, Math.round(canvas.clientHeight * dpr));
  if (canvas.width !== w || canvas.height !== hgt) { canvas.width = w; canvas.height = hgt; }
  const cw = img.naturalWidth / cols;
  const ch = img.naturalHeight / rows;
  const s = Math.min(w / cw, hgt / ch);
  const dw = cw * s;
  const dh = ch * s;
  ctx.clearRect(0, 0, w, hgt);
  ctx.drawImage(img, col * cw, row * ch, cw, ch, (w - dw) / 2, (hgt - dh) / 2, dw, dh);
}

// ---- cards ----

const cards = new Map(); // id → card
let root = null;         // the scroll box the cards live in
let observers = null;
let hovered = null;      // the card under the pointer

function subText(it) {
  const parts = [];
  if (it.dur > 0 && !it.still) parts.push(durText(it.dur));
  parts.push(String(it.ext || '').toUpperCase());
  if (it.w && it.h) parts.push(`${it.w}×${it.h}`);
  if (it.size) parts.push(cacheSizeText(it.size));
  return joinedParts(parts, (t) => h('span', t));
}

function placeholder(it) {
  return h('div.fv-tile', plain('span.fv-tile-ext', String(it.ext || '').toUpperCase() || '?'),
    it.err ? h('span.fv-tile-err', 'не открывается') : null);
}

// The card's picture by the item as it stands. A card video whose source did not change is
// kept instead of being loaded again, and stays where it is: WebKitGTK shows a video element
// that was taken out and put back black until its next frame, and a paused one has none to come.
function paint(card, old = null) {
  const it = card.item;
  const { thumb } = card;
  const source = playableSource(it);
  const kept = old && old.source === source && !showsFile(it, store.state.available) && old.video?.parentNode === thumb
    ? old.video : null;
  for (const n of [...thumb.childNodes]) if (n !== kept) n.remove();
  thumb.style.backgroundImage = '';
  card.video = null;
  card.source = source;
  if (showsFile(it, store.state.available)) {
    thumb.append(h('img.fv-pic', { src: mediaUrl(it.path), alt: '', loading: 'lazy', draggable: false }));
  } else if (card.source) {
    let v = kept || (old && old.source === card.source ? old.video : null);
    if (!v) {
      v = loopVideo(h('video.fv-video', { muted: true, preload: 'none', playsInline: true }));
      v.muted = true;
      if (it.poster) v.poster = mediaUrl(it.poster);
      v.dataset.src = mediaUrl(card.source);
    }
    card.video = v;
    if (v !== kept) thumb.append(v);
  } else if (it.poster) {
    thumb.style.backgroundImage = `url("${mediaUrl(it.poster)}")`;
  } else {
    thumb.append(placeholder(it));
  }
  // Two layers for sprite frames, so that one fades in over the other.
  card.layers = isAnimatable(it) ? [h('canvas.fv-anim'), h('canvas.fv-anim')] : null;
  if (card.layers) thumb.append(...card.layers);
  card.frame = -1;
  card.top = 0;
  thumb.append(card.mark = h('div.fv-mark'));
  card.el.classList.toggle('fv-err', !!it.err);
}

function buildCard(it, onOpen, subOf, from) {
  const thumb = h('div.fv-thumb');
  const el = h('div.fv-item.fv-card', { dataset: { id: it.id } }, thumb,
    h('div.fv-cap', plain('span.fv-name', it.name, { title: it.path }), h('span.fv-sub', ...subOf(it))));
  const card = { el, thumb, item: it, subOf, onOpen };
  paint(card);
  el.classList.toggle('fv-sel', selected === it.id);
  el.classList.toggle('fv-chosen', chosen.has(it.id));
  el.addEventListener('click', (e) => clickCard(card, e));
  // A stock clip not yet downloaded has a drag of its own (it downloads first).
  if (!it.src) el.addEventListener('mousedown', (e) => dragIntoEditor(e, dragItems(card.item), { from, el }));
  thumb.addEventListener('pointermove', (e) => hover(card, e));
  thumb.addEventListener('pointerleave', () => unhover(card));
  return card;
}

function observe(card) {
  if (!observers) return;
  const it = card.item;
  observers.prep.observe(card.thumb);
  observers.view.observe(card.thumb);
  if (card.video) observers.band.observe(card.thumb);
  if (!it.poster && !it.err && !it.src) wantPoster(it.id);
}

function unobserve(card) {
  if (!observers) return;
  for (const o of Object.values(observers)) o.unobserve(card.thumb);
  visible.delete(card);
  releaseVideo(card);
}

// The cards of the items given, for the section to lay out; `subOf(item)` gives the parts of a
// card's line of details (the file's own facts unless a view has its own); `from` names the
// view in the usage event of a drag.
export function makeCards(items, onOpen, subOf = subText, from = 'library') {
  for (const c of cards.values()) unobserve(c);
  cards.clear();
  const out = [];
  for (const it of items) {
    const c = buildCard(it, onOpen, subOf, from);
    cards.set(it.id, c);
    out.push(c.el);
  }
  // What is no longer shown is no longer chosen.
  for (const id of [...chosen]) if (!cards.has(id)) chosen.delete(id);
  return out;
}

// ---- the selected card and the chosen ones ----

let selected = null;       // the card the keys move and Enter opens
const chosen = new Set();  // cards chosen with Ctrl or Shift, dragged together
let anchor = null;         // where a Shift range starts

export const shownIds = () => [...cards.keys()];
export const selectedId = () => (cards.has(selected) ? selected : null);
export const chosenIds = () => shownIds().filter((id) => chosen.has(id));

function paintChoice() {
  for (const c of cards.values()) {
    c.el.classList.toggle('fv-sel', c.item.id === selected);
    c.el.classList.toggle('fv-chosen', chosen.has(c.item.id));
  }
}

export function selectCard(id, scroll = false) {
  selected = id;
  paintChoice();
  if (scroll) cards.get(id)?.el.scrollIntoView?.({ block: 'nearest' });
}

// The files a press on a card drags: all the chosen ones when it is one of them, else its own.
function dragItems(it) {
  if (chosen.size > 1 && chosen.has(it.id)) return chosenIds().map((id) => cards.get(id).item);
  return [it];
}

// A click opens the card; with Ctrl it is chosen or let go, with Shift the cards from the last
// clicked one to it are chosen.
function clickCard(card, e) {
  const id = card.item.id;
  if (e.ctrlKey || e.metaKey) {
    if (chosen.has(id)) chosen.delete(id); else chosen.add(id);
    anchor = id;
    selectCard(id);
    return;
  }
  if (e.shiftKey) {
    const ids = shownIds();
    const a = ids.indexOf(anchor ?? selected ?? id);
    const b = ids.indexOf(id);
    for (const x of ids.slice(Math.min(a, b), Math.max(a, b) + 1)) chosen.add(x);
    selectCard(id);
    return;
  }
  chosen.clear();
  anchor = id;
  selectCard(id);
  card.onOpen(id);
}

// Keys of the tab: the selection moves by the arrows (up and down to the nearest card of the next
// row), Enter opens it, Ctrl+A chooses every card shown, Escape lets the choice go.
export function moveSelection(key) {
  const ids = shownIds();
  if (!ids.length) return false;
  let i = ids.indexOf(selectedId());
  if (i < 0) i = 0;
  else if (key === 'ArrowLeft') i = Math.max(0, i - 1);
  else if (key === 'ArrowRight') i = Math.min(ids.length - 1, i + 1);
  else {
    const tiles = ids.map((x) => {
      const r = cards.get(x).el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: Math.round(r.top) };
    });
    i = gridStep(tiles, i, key === 'ArrowUp' ? -1 : 1);
  }
  selectCard(ids[i], true);
  return true;
}

export function openSelected() {
  const c = cards.get(selectedId());
  if (!c) return false;
  c.onOpen(c.item.id);
  return true;
}

export function chooseAll() {
  for (const id of cards.keys()) chosen.add(id);
  paintChoice();
  return cards.size > 0;
}

export function dropChoice() {
  if (!chosen.size) return false;
  chosen.clear();
  paintChoice();
  return true;
}

// After the cards are in place: watches them within `box` (the gallery's scroll box).
export function watchCards(box) {
  stopWatching();
  root = box;
  const byEl = (el) => cards.get(el.closest('.fv-card')?.dataset.id);
  observers = {
    prep: new IntersectionObserver((es) => {
      for (const e of es) if (e.isIntersecting) { const c = byEl(e.target); if (c) wantPoster(c.item.id); }
    }, { root: box, rootMargin: '300px 0px' }),
    view: new IntersectionObserver((es) => {
      for (const e of es) {
        const c = byEl(e.target);
        if (!c) continue;
        if (e.isIntersecting) {
          visible.add(c);
          if (isAnimatable(c.item) && wantsView(c.item)) askView(c.item.id);
        } else {
          visible.delete(c);
        }
      }
      kick();
    }, { root: box }),
    band: new IntersectionObserver((es) => {
      for (const e of es) { const c = byEl(e.target); if (c) (e.isIntersecting ? loadVideo : releaseVideo)(c); }
    }, { root: box, rootMargin: '300px 0px' }),
  };
  for (const c of cards.values()) observe(c);
}

export function stopWatching() {
  if (observers) for (const o of Object.values(observers)) o.disconnect();
  observers = null;
  visible.clear();
  for (const c of cards.values()) releaseVideo(c);
}

// An item changed: its card is drawn again in place. False when it has no card.
export function updateCard(it) {
  const c = cards.get(it.id);
  if (!c) return false;
  const old = { source: c.source, video: c.video };
  // A card video that goes on playing the same source stays as it is, loaded; only the
  // observers watch the card afresh.
  if (old.video && playableSource(it) === old.source && !showsFile(it, store.state.available)) {
    if (observers) for (const o of Object.values(observers)) o.unobserve(c.thumb);
    visible.delete(c);
  } else {
    unobserve(c);
  }
  c.item = it;
  c.el.querySelector('.fv-sub').replaceChildren(...c.subOf(it));
  paint(c, old);
  if (old.video && old.video !== c.video) resetVideo(old.video);
  observe(c);
  if (c.video && c.video === old.video && c.video.src) settleVideo(c);
  return true;
}

// ---- card videos near the view ----

function loadVideo(card) {
  const v = card.video;
  if (!v || v.getAttribute('src')) return;
  v.preload = 'auto';
  v.src = v.dataset.src;
  v.addEventListener('loadedmetadata', () => settleVideo(card), { once: true });
}

function resetVideo(v) {
  v.pause();
  v.removeAttribute('src');
  v.load();
}

function releaseVideo(card) {
  if (card.video?.getAttribute('src')) resetVideo(card.video);
}

// Plays while animation is allowed; else rests at 30 % of its length.
function settleVideo(card) {
  const v = card.video;
  if (!v || !v.getAttribute('src') || hovered === card) return;
  if (animationAllowed()) {
    v.play().catch(() => {});
    return;
  }
  v.pause();
  const at = (v.duration || 0) * 0.3;
  if (Number.isFinite(at) && Math.abs(v.currentTime - at) > 0.05) v.currentTime = at;
}

// ---- hover scrubbing ----

function hover(card, e) {
  const r = card.thumb.getBoundingClientRect();
  const x = Math.min(1, Math.max(0, (e.clientX - r.left) / Math.max(1, r.width)));
  hovered = card;
  card.mark.style.width = `${x * 100}%`;
  card.el.dataset.progress = x.toFixed(3);
  const it = card.item;
  const v = card.video;
  if (v && v.getAttribute('src') && v.duration > 0) {
    v.pause();
    const want = seekTarget(x, v.duration);
    card.seekTo = want;
    if (!card.seekBound) {
      card.seekBound = true;
      v.addEventListener('seeked', () => {
        if (hovered === card && Math.abs(v.currentTime - card.seekTo) > 0.04) v.currentTime = card.seekTo;
      });
    }
    v.currentTime = want;
  } else if (card.layers && it.sprite) {
    const p = picture(it.sprite, () => hover(card, e));
    if (p.ok) {
      showLayer(card, 0);
      drawCell(card.layers[card.top], p.img, hoverCell(x, it.frames), 0, it.frames, 1);
      card.frame = -1;
    }
  }
}

function unhover(card) {
  if (hovered === card) hovered = null;
  card.mark.style.width = '0';
  delete card.el.dataset.progress;
  if (card.video) settleVideo(card);
  else if (card.layers) {
    card.frame = -1;
    if (!animationAllowed()) hideLayers(card);
    kick();
  }
}

function showLayer(card, fadeMs) {
  const [a, b] = card.layers;
  const front = card.layers[card.top];
  const back = front === a ? b : a;
  front.style.transition = fadeMs ? `opacity ${fadeMs}ms linear` : 'none';
  back.style.transition = fadeMs ? `opacity ${fadeMs}ms linear` : 'none';
  front.style.opacity = '1';
  back.style.opacity = '0';
}

function hideLayers(card) {
  for (const l of card.layers || []) { l.style.transition = 'none'; l.style.opacity = '0'; }
}

// ---- autoplay ----

const visible = new Set(); // cards in view
let autoplay = false;
let viewerOpen = false;
let shown = false;         // the footage tab is on screen
const motion = window.matchMedia('(prefers-reduced-motion: reduce)');

export function reducedMotion() { return motion.matches; }
export function setShown(on) { shown = on; kick(); }
export function setViewerOpen(on) { viewerOpen = on; kick(); }

function overlayOpen() {
  return !!document.querySelector('#footagePeekModal, #footageFindModal');
}

export function animationAllowed() {
  return autoplay && !motion.matches && shown && !viewerOpen && !overlayOpen() && !document.hidden && document.hasFocus();
}

let raf = 0;
function kick() {
  const on = animationAllowed();
  for (const c of cards.values()) if (c.video?.getAttribute('src')) settleVideo(c);
  if (!on) {
    cancelAnimationFrame(raf);
    raf = 0;
    for (const c of visible) if (c.layers && c !== hovered) { hideLayers(c); c.frame = -1; }
    return;
  }
  if (!raf) raf = requestAnimationFrame(step);
}

// One tick of 30 a second: each visible animatable card drawn from its loop sheet, or its sprite.
function step(now) {
  raf = 0;
  if (!animationAllowed()) return;
  const t = now / 1000;
  let any = false;
  for (const c of visible) {
    const it = c.item;
    if (!c.layers || c === hovered) continue;
    any = true;
    const loop = it.loop?.sheet && it.loop.n > 1 ? picture(it.loop.sheet) : null;
    if (loop?.ok) {
      const k = loopFrame(Math.floor(t * 30) / 30, it.loop, it.id);
      if (k === c.frame) continue;
      c.frame = k;
      const cols = Math.max(1, it.loop.cols || 1);
      const { col, row } = gridCell(k, cols);
      drawCell(c.layers[c.top], loop.img, col, row, cols, Math.max(1, Math.ceil(it.loop.n / cols)));
      showLayer(c, 0);
      continue;
    }
    const sprite = picture(it.sprite);
    if (!it.loop?.sheet) wantLoop(it);
    if (!sprite.ok) continue;
    const k = spriteFrame(Math.floor(t * 30) / 30, it);
    if (k === c.frame) continue;
    const first = c.frame < 0;
    c.frame = k;
    c.top = 1 - c.top;
    drawCell(c.layers[c.top], sprite.img, k, 0, it.frames, 1);
    showLayer(c, first ? 0 : spriteTiming(it).fade);
  }
  if (any) raf = requestAnimationFrame(step);
}

for (const ev of ['visibilitychange']) document.addEventListener(ev, kick);
window.addEventListener('focus', kick);
window.addEventListener('blur', kick);
motion.addEventListener?.('change', () => { kick(); paintSwitch(); });

// ---- the autoplay switch ----

let switchEl = null;
function paintSwitch() {
  if (!switchEl) return;
  const off = motion.matches;
  switchEl.classList.toggle('on', autoplay && !off);
  switchEl.setAttribute('aria-pressed', String(autoplay && !off));
  switchEl.querySelector('.fv-auto-text').textContent = off ? 'Движение выключено в системе' : 'Листать карточки';
}

export function autoplaySwitch() {
  autoplay = store.data?.ui?.autoplay === true;
  switchEl = h('button.fv-auto', {
    type: 'button',
    onclick: () => {
      if (motion.matches) {
        toast('info', systemTexts(osName(navigator.userAgent)).motion);
        return;
      }
      autoplay = !autoplay;
      paintSwitch();
      kick();
      saveUi('autoplay', autoplay);
      twUsage('footage_autoplay', autoplay ? 'on' : 'off');
    },
  }, h('span.fv-auto-dot'), h('span.fv-auto-text'));
  paintSwitch();
  return switchEl;
}
