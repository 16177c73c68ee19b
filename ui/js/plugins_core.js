// The rules of the plugins page and the plugin hints without the page: which feed is usable, the
// price and discount texts, which addresses may be opened, and the hints' memory (warm-up, gaps,
// places, mutes and clicks). Pure code: node's test runner loads it.

export const DAY = 86400000;
export const PROMO = {
  warm: 2 * DAY, gap: 3 * DAY, place: 14 * DAY, mute: 60 * DAY, clicked: 30 * DAY,
  seen: 25000, feedAge: 6 * 3600 * 1000,
};
// The plugin each place offers; "news" names the bundle's link.
export const PLACE_PLUGIN = { drag: 4, font: 1, dl: 8, news: 5 };
export const MEMORY_KEY = 'tw_promo';

// A reply the page can show: an object with an items array.
export const usableFeed = (r) => r != null && typeof r === 'object' && !Array.isArray(r) && Array.isArray(r.items);

const amount = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// The page's price: "$1,234" for dollars, else "1 234 ₽" (ru-RU grouping).
export function priceText(value, currency) {
  const n = amount(value);
  return currency === 'USD' ? `$${n.toLocaleString('en-US')}` : `${n.toLocaleString('ru-RU')} ₽`;
}

// The news line's price: dollars without grouping.
export function newsPrice(value, currency) {
  const n = amount(value);
  return currency === 'USD' ? `$${n}` : `${n.toLocaleString('ru-RU')} ₽`;
}

// "−25%" when the old price is higher and the rounded discount is not 0; else null.
export function discountText(price, oldPrice) {
  const p = amount(price);
  const o = amount(oldPrice);
  if (!(o > p)) return null;
  const n = Math.round((1 - p / o) * 100);
  return n === 0 ? null : `\u2212${n}%`;
}

// The vendor site's base: the scheme, host and port of the vendor's address, and a slash; null
// without one. Plain http only on a loopback host (the stand-ins), as the program talks to it.
export function siteBase(vendor) {
  try {
    const u = new URL(String(vendor));
    if (!u.host) return null;
    const loopback = ['127.0.0.1', 'localhost', '[::1]'].includes(u.hostname);
    return `${u.protocol === 'http:' && loopback ? 'http' : 'https'}://${u.host}/`;
  } catch {
    return null;
  }
}

// Only addresses on the vendor's site are opened.
export const openable = (url, vendor) => {
  const base = siteBase(vendor);
  return base != null && typeof url === 'string' && url.startsWith(base);
};

// The feed's items that are objects (a stray value in the list is passed over).
export const feedItems = (feed) => feed.items.filter((it) => it != null && typeof it === 'object' && !Array.isArray(it));

// The items a bundle names, in its order; an id matches only an item whose id is the same value
// of the same type.
export const bundleItems = (feed) => (Array.isArray(feed?.bundle?.ids) ? feed.bundle.ids : [])
  .map((id) => feedItems(feed).find((it) => it.id === id))
  .filter(Boolean);

export const ownedCount = (feed) => feedItems(feed).filter((it) => it.owned === true).length;

// ---- the hints ----

// The hint's link on the vendor's site.
export function promoLink(vendor, id, place, en) {
  const base = siteBase(vendor);
  if (!base) return null;
  return `${base}go.php?a=more&p=${id}&src=corvel_promo_${place}${en ? '&lang=en' : ''}`;
}

const WHOOSH = /whoosh|swoosh|swish|woosh|swoop|swipe|transition|свуш|вжух|переход|свиш/i;
// A dragged sound whose file name sounds like a whoosh.
export function isWhooshFile(path) {
  const name = String(path ?? '').split(/[\\/]/).pop();
  return WHOOSH.test(name);
}
// A download from one of the short-video sites.
export const isShortVideoSite = (site) => /tiktok|instagram/i.test(String(site ?? ''));

const objectOr = (v) => (v != null && typeof v === 'object' && !Array.isArray(v) ? v : {});
// The memory from its stored text; anything unreadable is an empty one.
export function readMemory(text) {
  let m;
  try { m = JSON.parse(text); } catch { m = null; }
  m = objectOr(m);
  return { ...m, place: objectOr(m.place), mute: objectOr(m.mute), clicked: objectOr(m.clicked) };
}

const at = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Whether a hint may show now. The first check notes its time in `mem` (changed: true then).
export function promoCheck(mem, place, id, now, withGap) {
  let changed = false;
  if (typeof mem.first !== 'number') {
    mem.first = now;
    changed = true;
  }
  const ok = !(now - mem.first < PROMO.warm
    || now < at(mem.mute[place])
    || now - at(mem.clicked[id]) < PROMO.clicked
    || (withGap && now - at(mem.last) < PROMO.gap)
    || now - at(mem.place[place]) < PROMO.place);
  return { ok, changed };
}

// What a shown, closed or clicked hint leaves in the memory.
export function promoMark(mem, place, id, what, now) {
  if (what === 'show') {
    mem.last = now;
    mem.place[place] = now;
  } else if (what === 'hide') {
    mem.mute[place] = now + PROMO.mute;
  } else if (what === 'click') {
    mem.clicked[id] = now;
  }
  return mem;
}
