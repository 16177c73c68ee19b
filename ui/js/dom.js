// A small element builder the page's parts share.

// h('div.a.b', {title: …, onclick: …}, child, 'text', …): children that are strings become text;
// `class` adds to the classes the tag names.
export function h(tag, attrs = {}, ...kids) {
  // A text, node or list in place of the attributes is the first child.
  if (attrs == null || typeof attrs !== 'object' || attrs instanceof Node || Array.isArray(attrs)) {
    kids.unshift(attrs);
    attrs = {};
  }
  const [name, ...classes] = tag.split('.');
  const el = document.createElement(name || 'div');
  if (classes.length) el.className = classes.join(' ');
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v == null || v === false) continue;
    if (k.startsWith('on')) el.addEventListener(k.slice(2), v);
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k === 'class') el.classList.add(...String(v).split(/\s+/).filter(Boolean));
    else if (k === 'style') el.style.cssText = v;
    else if (k in el && typeof v !== 'string') el[k] = v;
    else el.setAttribute(k, v === true ? '' : v);
  }
  for (const c of kids.flat()) if (c != null && c !== false) el.append(c instanceof Node ? c : String(c));
  return el;
}

// Outside text (file and effect names, server texts): shown as is, never translated.
export const plain = (tag, text, attrs = {}) => h(tag, { 'data-no-i18n': '', ...attrs }, text ?? '');

// Whether a modal dialog is open: an overlay (the settings, a viewer, a confirmation, a form)
// that is shown.
export function modalShown() {
  return [...document.querySelectorAll('.overlay')].some((o) => !o.hidden);
}

// The window's bottom-right corner, where cards that come by themselves (the vendor's messages,
// plugin hints) stack above the notices instead of covering them or one another. While a modal
// dialog is open the corner waits out of sight, so no card covers the dialog's controls; when
// the last one closes the window hears "tw-modals-closed".
export function cornerStack() {
  let el = document.getElementById('twCorner');
  if (!el) {
    el = h('div.tw-corner', { id: 'twCorner' });
    const notices = document.getElementById('toast-container');
    if (notices) notices.prepend(el);
    else document.body.append(el);
    let waiting = false;
    const follow = () => {
      const now = modalShown();
      if (now === waiting) return;
      waiting = now;
      el.classList.toggle('tw-corner-wait', now);
      if (!now) window.dispatchEvent(new Event('tw-modals-closed'));
    };
    // Overlays are children of the body: only their coming, going and showing matter.
    const isOverlay = (n) => n.nodeType === 1 && n.classList.contains('overlay');
    const watch = new MutationObserver((records) => {
      let changed = false;
      for (const r of records) {
        if (r.type === 'attributes') changed = true;
        for (const n of r.addedNodes) if (isOverlay(n)) { watch.observe(n, { attributes: true, attributeFilter: ['hidden'] }); changed = true; }
        if ([...r.removedNodes].some(isOverlay)) changed = true;
      }
      if (changed) follow();
    });
    watch.observe(document.body, { childList: true });
    for (const o of document.body.children) if (isOverlay(o)) watch.observe(o, { attributes: true, attributeFilter: ['hidden'] });
    follow();
    // How far up from the window's bottom the cards reach, so that lists can end above them
    // (--tw-corner-h).
    const corner = el;
    new ResizeObserver(() => {
      const top = corner.childElementCount ? corner.getBoundingClientRect().top : innerHeight;
      document.documentElement.style.setProperty('--tw-corner-h', `${Math.max(0, Math.ceil(innerHeight - top))}px`);
    }).observe(corner);
  }
  return el;
}

// Places a menu shown at a fixed position beside what opened it, inside the window: under the
// anchor's rectangle (its left edge, or its right edge with `right`), above it when there is no
// room below, else pushed up to fit; never past the window's edges, and never taller than the
// window (it scrolls then). `at` is a rectangle ({left, right, top, bottom}) or a point ({x, y}).
export function placeMenu(menu, at, { gap = 4, margin = 6, right = false } = {}) {
  const r = 'x' in at ? { left: at.x, right: at.x, top: at.y, bottom: at.y } : at;
  const own = parseFloat(getComputedStyle(menu).maxHeight);
  menu.style.maxHeight = `${Math.min(Number.isFinite(own) ? own : Infinity, innerHeight - 2 * margin)}px`;
  const w = menu.offsetWidth;
  const hgt = menu.offsetHeight;
  let top = r.bottom + gap;
  if (top + hgt > innerHeight - margin) top = r.top - gap - hgt >= margin ? r.top - gap - hgt : innerHeight - margin - hgt;
  const left = right ? r.right - w : r.left;
  menu.style.top = `${Math.max(margin, top)}px`;
  menu.style.left = `${Math.max(margin, Math.min(left, innerWidth - margin - w))}px`;
}

// A path shown as outside text that wraps only after its separators, never inside a name.
export function plainPath(tag, path, attrs = {}) {
  const el = h(tag, { 'data-no-i18n': '', ...attrs });
  String(path ?? '').split(/(?<=[\\/])/).forEach((part, i) => {
    if (i) el.append(document.createElement('wbr'));
    el.append(part);
  });
  return el;
}

// Starts a video again from start() (0 by default) whenever it ends, in place of the loop
// attribute: WebKitGTK's player with that attribute ends every pass after a seek (its own
// wrap-around included) seconds before the clip's end. The video is also kept from standing
// still (watchStill).
export function loopVideo(video, start = () => 0) {
  video.loop = false;
  video.addEventListener('ended', () => {
    video.currentTime = start();
    video.play().catch(() => {});
  });
  video.addEventListener('play', () => watchStill(video));
  return video;
}

// WebKitGTK's player now and then stays still after a seek made while it loads: not paused, its
// time never moves again until it is asked to play once more. A watched video that plays and has
// not moved for a while is asked again (pause, play), at growing intervals while it stays still.
const kStillMs = 2000;
const kStillMaxMs = 30000;
const still = new Map(); // video → { t, since, wait }
let stillTimer = 0;

function watchStill(video) {
  if (!still.has(video)) still.set(video, { t: video.currentTime, since: Date.now(), wait: kStillMs });
  if (!stillTimer) stillTimer = setInterval(checkStill, 500);
}

function checkStill() {
  const now = Date.now();
  for (const [v, st] of still) {
    // One that does not play is watched again from its next 'play'; nothing is checked at rest.
    if (v.paused || v.ended || v.error || v.networkState === HTMLMediaElement.NETWORK_NO_SOURCE) {
      still.delete(v);
      continue;
    }
    if (v.currentTime !== st.t) {
      st.t = v.currentTime;
      st.since = now;
      st.wait = kStillMs;
    } else if (now - st.since >= st.wait) {
      st.since = now;
      st.wait = Math.min(st.wait * 2, kStillMaxMs);
      v.pause();
      v.play().catch(() => {});
    }
  }
  if (!still.size) {
    clearInterval(stillTimer);
    stillTimer = 0;
  }
}
