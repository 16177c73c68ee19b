// Plugin hints (twPromo): after a whoosh sound is dragged into the editor, a font installed or a
// video downloaded from a short-video site, a small card offers the plugin that fits; the version
// notes window can carry a line offering the bundle. Hints come from the plugins feed, never for a
// plugin the account has, and are rationed by the memory in local storage "tw_promo" (warm-up,
// gaps, places, mutes and clicks: plugins_core.js).
import { call, invoke } from './host.js';
import { cornerStack, h, plain } from './dom.js';
import { current as lang, tf } from './i18n.js';
import { twUsage } from './usage.js';
import {
  MEMORY_KEY, PLACE_PLUGIN, PROMO, feedItems, isShortVideoSite, isWhooshFile, newsPrice, promoCheck, promoLink,
  promoMark, readMemory, usableFeed,
} from './plugins_core.js';

const VENDOR = globalThis.__TW__?.vendor || '';
const en = () => lang() === 'en';
const LINES = {
  drag: 'Переход под этот свуш — в один клик',
  font: 'Выделите слово маркером — в один клик',
  dl: 'Анимация без кейфреймов, как в таких роликах',
};

const P = { feed: null, feedAt: 0, fetching: null, card: null, timer: 0 };

// ---- the memory ----

function memory() {
  let text = null;
  try { text = localStorage.getItem(MEMORY_KEY); } catch { /* storage off */ }
  return readMemory(text);
}
function keep(mem) {
  try { localStorage.setItem(MEMORY_KEY, JSON.stringify(mem)); } catch { /* storage off */ }
}

function check(place, id, withGap) {
  const mem = memory();
  const r = promoCheck(mem, place, id, Date.now(), withGap);
  if (r.changed) keep(mem);
  return r.ok;
}

function mark(place, id, what) {
  keep(promoMark(memory(), place, id, what, Date.now()));
  twUsage(`promo_${what}`, `${place}:${id}`);
}

// ---- the feed ----

async function getFeed() {
  if (P.feed && Date.now() - P.feedAt < PROMO.feedAge) return P.feed;
  P.fetching ??= (async () => {
    try {
      const r = await invoke('plugins_feed', { lang: en() ? 'en' : 'ru' });
      if (usableFeed(r)) {
        P.feed = r;
        P.feedAt = Date.now();
      }
      return P.feed;
    } catch {
      return null;
    } finally {
      P.fetching = null;
    }
  })();
  return P.fetching;
}

window.addEventListener('tw-auth', () => { P.feed = null; });

const openLink = (place, id) => {
  const url = promoLink(VENDOR, id, place, en());
  if (url) call('open_url', { url });
};

// ---- the card ----

function closeCard() {
  const c = P.card;
  if (!c) return;
  P.card = null;
  clearTimeout(P.timer);
  c.el.classList.remove('tw-promo-on');
  setTimeout(() => c.el.remove(), 300);
}

// The card goes by itself once it has been seen for a while and is not under the pointer.
function startSeen() {
  const c = P.card;
  if (!c) return;
  clearTimeout(P.timer);
  P.timer = setTimeout(() => {
    if (P.card !== c) return;
    if (c.el.matches(':hover')) startSeen();
    else closeCard();
  }, PROMO.seen);
}

function showCard(place, item) {
  const id = PLACE_PLUGIN[place];
  const details = () => { mark(place, id, 'click'); openLink(place, id); closeCard(); };
  const el = h('div.tw-promo', { role: 'status' },
    h('img.tw-promo-poster', { src: typeof item.poster === 'string' ? item.poster : '', alt: '', onclick: details }),
    h('div.tw-promo-text', {},
      h('div.tw-promo-kicker', {}, 'Плагин Tarnwick'),
      plain('div.tw-promo-name', item.name),
      h('div.tw-promo-line', {}, LINES[place]),
      h('button.btn.btn-primary.btn-small.tw-promo-more', { type: 'button', onclick: details }, 'Подробнее')),
    h('button.tw-promo-close', {
      type: 'button', title: 'Больше не показывать здесь', 'aria-label': 'Больше не показывать здесь',
      onclick: () => { mark(place, id, 'hide'); closeCard(); },
    }, '✕'));
  el.addEventListener('pointerleave', () => startSeen());
  P.card = { el, place };
  cornerStack().append(el);
  mark(place, id, 'show');
  window.addEventListener('pointermove', () => startSeen(), { once: true, passive: true });
  requestAnimationFrame(() => el.classList.add('tw-promo-on'));
}

async function offer(place) {
  const id = PLACE_PLUGIN[place];
  if (!check(place, id, true) || document.visibilityState !== 'visible') return;
  const feed = await getFeed();
  const item = feed ? feedItems(feed).find((it) => it.id === id) : null;
  if (!item || item.owned === true) return;
  if (!check(place, id, true) || P.card) return;
  showCard(place, item);
}

// ---- the news line ----

async function newsLine(el) {
  const id = PLACE_PLUGIN.news;
  if (!el || !check('news', id, false)) return false;
  const feed = await getFeed();
  const b = feed?.bundle;
  if (!b || typeof b !== 'object' || feedItems(feed).some((it) => it.owned === true) || !el.isConnected) return false;
  const line = h('div.tw-promo-news', {},
    plain('span.tw-promo-news-text', tf('Плагины Tarnwick для DaVinci — все 4 за {0} вместо {1}',
      newsPrice(b.price, feed.currency), newsPrice(b.old_price, feed.currency))),
    h('button.btn.btn-ghost.btn-small.tw-promo-news-more', {
      type: 'button', onclick: () => { mark('news', id, 'click'); openLink('news', id); },
    }, 'Подробнее'),
    h('button.tw-promo-news-close', {
      type: 'button', title: 'Больше не показывать', 'aria-label': 'Больше не показывать',
      onclick: () => { mark('news', id, 'hide'); line.remove(); },
    }, '✕'));
  el.append(line);
  mark('news', id, 'show');
  return true;
}

window.twPromo = {
  dragged(path, event) {
    if (event !== 'sfx_drag' || !isWhooshFile(path)) return;
    setTimeout(() => offer('drag'), 1500);
  },
  fontInstalled() { setTimeout(() => offer('font'), 1200); },
  downloaded(site) {
    if (isShortVideoSite(site)) setTimeout(() => offer('dl'), 1500);
  },
  newsLine,
  dbg: () => ({ fetching: P.fetching != null, feed: P.feed != null, card: P.card?.place ?? null }),
};
