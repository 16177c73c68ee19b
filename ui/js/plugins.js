// The Plugins section ("Плагины"): the vendor's plugins for the editor from the feed of
// plugins_feed — a side list, a header, a scrolling body of cards with lazy videos, the bundle
// offer with its discount, and a footer line. Every button opens a page of the vendor's site in
// the browser; nothing is installed from here. The rules without the page are plugins_core.js.
import { call, invoke } from './host.js';
import { h, loopVideo, plain } from './dom.js';
import { registerPanel, state as sections } from './sections.js';
import { sfxsClose } from './settings.js';
import { current as lang, tf } from './i18n.js';
import { twUsage } from './usage.js';
import { bundleItems, discountText, feedItems, openable, ownedCount, priceText, usableFeed } from './plugins_core.js';

const $ = (id) => document.getElementById(id);
const REDUCED = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;
const VENDOR = globalThis.__TW__?.vendor || '';
const feedLang = () => (lang() === 'en' ? 'en' : 'ru');

const S = { on: false, feed: null, feedLang: null, err: '', loading: false };
const parts = { side: null, head: null, body: null, scroll: null };
let watcher = null;

// ---- icons ----

const SVG = 'http://www.w3.org/2000/svg';
function icon(name) {
  const paths = {
    check: 'M4 10.5l4 4 8-9',
    cart: 'M3 4h2l2 9h9l2-6H6.5M9 17.5a1 1 0 1 0 0 .01M15 17.5a1 1 0 1 0 0 .01',
    stack: 'M10 3l7 4-7 4-7-4 7-4zM3 11l7 4 7-4M3 14.5l7 4 7-4',
    refresh: 'M16 6.5A7 7 0 1 0 17 12M16 2.5v4h-4',
  };
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 20 20');
  svg.setAttribute('class', `pl-ico pl-ico-${name}`);
  svg.setAttribute('aria-hidden', 'true');
  const p = document.createElementNS(SVG, 'path');
  p.setAttribute('d', paths[name]);
  svg.append(p);
  return svg;
}

// ---- actions ----

// The usage event goes out whether or not the address may be opened.
function go(url, event, payload) {
  twUsage(event, payload);
  if (openable(url, VENDOR)) call('open_url', { url });
}

const ownedMark = () => h('span.pl-owned', {}, icon('check'), h('span', {}, 'У вас есть'));
const price = (v) => plain('span.pl-price', priceText(v, S.feed?.currency));

function scrollTo(el) {
  if (!el || !parts.scroll) return;
  parts.scroll.scrollTo({ top: el.offsetTop - parts.scroll.offsetTop, behavior: REDUCED() ? 'auto' : 'smooth' });
  el.classList.remove('pl-flash');
  void el.offsetWidth; // the highlight plays again
  el.classList.add('pl-flash');
}
const cardOf = (id) => [...(parts.scroll?.querySelectorAll('.pl-card') ?? [])].find((c) => c.twId === id);

// ---- rendering ----

function drawSide() {
  const feed = S.feed;
  const entries = (feed ? feedItems(feed) : []).map((it) => h('button.pl-entry', { type: 'button', onclick: () => scrollTo(cardOf(it.id)) },
    h('img.pl-entry-poster', { src: typeof it.poster === 'string' ? it.poster : '', alt: '', loading: 'lazy' }),
    h('span.pl-entry-text', {}, plain('span.pl-entry-name', it.name), it.owned === true ? ownedMark() : price(it.price))));
  const b = feed?.bundle;
  if (b && typeof b === 'object') {
    entries.push(h('button.pl-entry.pl-entry-bundle', { type: 'button', onclick: () => scrollTo($('plBundle')) },
      h('span.pl-entry-stack', {}, icon('stack')),
      h('span.pl-entry-text', {}, plain('span.pl-entry-name', b.name), b.owned === true ? ownedMark() : price(b.price))));
  }
  parts.side.replaceChildren(h('div.pl-side-title', {}, 'Плагины'), ...entries,
    feed ? h('div.pl-side-note', {}, 'Покупка и файлы — на сайте Tarnwick, в вашем личном кабинете') : null);
}

function drawHead() {
  const feed = S.feed;
  let count = null;
  if (feed) {
    const n = ownedCount(feed);
    count = n > 0 ? h('div.pl-count', {}, tf('У вас {0} из {1}', n, feedItems(feed).length)) : h('div.pl-count', {}, 'для DaVinci Resolve');
  }
  const signIn = feed && feed.logged !== true
    ? h('button.btn.btn-primary.btn-small.pl-signin', {
      type: 'button',
      onclick: () => { twUsage('login_prompt', 'plugins'); window.twShowLogin?.(); },
    }, 'Войти — покажем ваши плагины')
    : null;
  parts.head.replaceChildren(
    h('div.pl-title-box', {}, h('div.pl-title', {}, 'Плагины Tarnwick'), count),
    h('div.pl-head-tools', {}, signIn,
      h('button.pl-refresh', { type: 'button', title: 'Обновить', 'aria-label': 'Обновить', onclick: () => fetchFeed() }, icon('refresh'))),
  );
}

function card(it) {
  const owned = it.owned === true;
  const video = loopVideo(h('video.pl-video', { muted: true, playsInline: true, preload: 'none' }));
  video.setAttribute('muted', '');
  video.setAttribute('playsinline', '');
  if (typeof it.poster === 'string' && it.poster) video.poster = it.poster;
  if (typeof it.video === 'string' && it.video) video.twSrc = it.video;
  const more = () => go(it.page, 'plugins_more', String(it.id));
  const actions = owned
    ? [ownedMark(), h('button.btn.btn-primary.btn-small.pl-download', {
      type: 'button', title: 'Файлы — в личном кабинете на сайте', onclick: () => go(S.feed?.cabinet, 'plugins_download', String(it.id)),
    }, 'Скачать')]
    : [price(it.price),
      h('button.btn.btn-ghost.btn-small.pl-more', { type: 'button', onclick: more }, 'Подробнее'),
      h('button.btn.btn-primary.btn-small.pl-buy', { type: 'button', onclick: () => go(it.buy, 'plugins_buy', String(it.id)) },
        icon('cart'), h('span', {}, 'Купить'))];
  const el = h(`article.pl-card${owned ? '.pl-card-owned' : ''}`, {},
    h('div.pl-media', { onclick: more }, video),
    h('div.pl-card-body', {},
      h('div.pl-name-row', {}, plain('h3.pl-name', it.name, { onclick: more }),
        it.badge === 'hit' && !owned ? h('span.pl-badge', {}, 'Хит продаж') : null),
      plain('div.pl-tagline', it.tagline),
      Array.isArray(it.features) && it.features.length
        ? h('ul.pl-features', {}, it.features.map((f) => h('li', {}, icon('check'), plain('span', f))))
        : null,
      h('div.pl-actions', {}, actions)));
  el.twId = it.id;
  el.dataset.id = String(it.id);
  return el;
}

function bundleSection(b, items) {
  const owned = b.owned === true;
  const off = discountText(b.price, b.old_price);
  const old = typeof b.old_price === 'number' && typeof b.price === 'number' && b.old_price > b.price;
  const offer = owned
    ? [ownedMark()]
    : [old ? plain('s.pl-old', priceText(b.old_price, S.feed?.currency)) : null, price(b.price),
      off ? plain('span.pl-off', off) : null,
      h('button.btn.btn-ghost.btn-small.pl-more', { type: 'button', onclick: () => go(b.page, 'plugins_more', 'bundle') }, 'Подробнее'),
      h('button.btn.btn-primary.btn-small.pl-buy', { type: 'button', onclick: () => go(b.buy, 'plugins_buy', 'bundle') },
        icon('cart'), h('span', {}, 'Купить набор'))];
  return h(`section.pl-bundle${owned ? '.pl-bundle-owned' : ''}`, { id: 'plBundle' },
    h('div.pl-bundle-posters', {}, items.map((it) => h('img', { src: typeof it.poster === 'string' ? it.poster : '', alt: '', loading: 'lazy' }))),
    h('div.pl-bundle-text', {}, plain('div.pl-bundle-name', b.name), plain('div.pl-tagline', b.tagline),
      typeof b.note === 'string' && b.note ? plain('div.pl-bundle-note', b.note) : null),
    h('div.pl-actions', {}, offer));
}

function drawBody() {
  const feed = S.feed;
  if (!feed) {
    parts.scroll.replaceChildren(S.err && !S.loading
      ? h('div.pl-error', {}, h('div', {}, 'Не получилось загрузить плагины — проверьте интернет.'),
        // The page's own wording in English (the shared dictionary says "Retry").
        plain('button.btn.btn-ghost.btn-small.pl-retry', lang() === 'en' ? 'Try again' : 'Повторить',
          { type: 'button', onclick: () => fetchFeed() }))
      : h('div.pl-spinner', { role: 'status', 'aria-label': 'Загрузка' }));
    return;
  }
  const b = feed.bundle && typeof feed.bundle === 'object' ? feed.bundle : null;
  const bundle = b ? bundleSection(b, bundleItems(feed)) : null;
  // The bundle comes first while it is not owned, after the grid once it is; replaceChildren
  // would print a null it is given, so only the parts there are go in.
  const owned = b?.owned === true;
  parts.scroll.replaceChildren(...[
    owned ? null : bundle,
    h('div.pl-grid', {}, feedItems(feed).map(card)),
    owned ? bundle : null,
    h('div.pl-foot', {}, 'Кнопки открывают сайт Tarnwick в браузере'),
  ].filter(Boolean));
}

// One watcher for the body's videos: a video plays while a quarter of it shows.
function watchVideos() {
  watcher?.disconnect();
  watcher = null;
  if (!S.on || typeof IntersectionObserver !== 'function') return;
  watcher = new IntersectionObserver((entries) => {
    for (const e of entries) {
      const v = e.target;
      if (e.isIntersecting && !REDUCED()) {
        if (v.twSrc) {
          v.preload = 'auto';
          v.src = v.twSrc;
          v.twSrc = null;
        }
        v.play?.()?.catch?.(() => {});
      } else {
        v.pause?.();
      }
    }
  }, { root: parts.scroll, threshold: 0.25 });
  parts.scroll.querySelectorAll('video').forEach((v) => { if (v.twSrc) watcher.observe(v); });
}

function render() {
  if (!S.on) return;
  watcher?.disconnect();
  drawSide();
  drawHead();
  drawBody();
  watchVideos();
}

// ---- the feed ----

async function fetchFeed() {
  const l = feedLang();
  if (S.loading) return;
  S.loading = true;
  S.err = '';
  if (!S.feed) render();
  try {
    const r = await invoke('plugins_feed', { lang: l });
    if (!usableFeed(r)) throw new Error('bad');
    S.feed = r;
    S.feedLang = l;
  } catch (e) {
    S.err = String(e?.message ?? e);
    console.warn('[plugins] feed', e);
  }
  S.loading = false;
  if (S.on) render();
}

// ---- opening and closing ----

function open(slot) {
  if (S.on) return;
  for (const fn of ['twFontsHide', 'twLinkDlHide', 'twFootageHide', 'twEmojiHide']) window[fn]?.();
  S.on = true;
  sfxsClose?.();
  document.body.classList.add('plugins-page-on');
  parts.side = h('div.pl-side', { id: 'pluginsSide' });
  $('sidebarSlot').append(parts.side);
  parts.head = h('div.pl-head', { id: 'pluginsHead' });
  parts.scroll = h('div.pl-scroll', { id: 'pluginsScroll' });
  parts.body = h('div.pl-body', { id: 'pluginsBody' }, parts.scroll);
  slot.replaceChildren(h('div.pl-view', { id: 'pluginsView' }, parts.head, parts.body));
  twUsage('plugins_open');
  render();
  fetchFeed();
}

function close() {
  if (!S.on) return;
  S.on = false;
  watcher?.disconnect();
  watcher = null;
  parts.scroll?.querySelectorAll('video').forEach((v) => v.pause?.());
  parts.side?.remove();
  parts.side = parts.head = parts.body = parts.scroll = null;
  document.body.classList.remove('plugins-page-on');
}

registerPanel('plugins', { open, close });

// The section pressed while it is open: back to the top, nothing fetched.
document.querySelector('.app-sec[data-tab="plugins"]')?.addEventListener('click', () => {
  if (!S.on || sections.panel !== 'plugins') return;
  parts.scroll?.scrollTo({ top: 0, behavior: REDUCED() ? 'auto' : 'smooth' });
}, true);

// A sign-in or sign-out: the account's feed is another one.
window.addEventListener('tw-auth', () => {
  if (!S.feed) return;
  S.feed = null;
  if (S.on) fetchFeed();
});

// The feed is composed in the interface language: another language asks again.
new MutationObserver(() => {
  if (!S.on) return;
  render();
  if (S.feed && S.feedLang !== feedLang()) fetchFeed();
}).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

// Closes the section without giving the other sections back (another page takes the place).
window.twPluginsHide = () => { if (S.on) window.switchView?.('sfx'); };
window.twPlugins = {
  get on() { return S.on; },
  dbg: () => ({ on: S.on, loading: S.loading, err: S.err, items: S.feed?.items?.length ?? null, lang: S.feedLang }),
};
