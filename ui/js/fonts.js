// The fonts tab ("Шрифты"): the catalogue by place, occasion, filter and sort, samples in each
// family's own faces (loaded four at a time as cards come into view), install, remove and
// favourite with their messages; the search box with its suggestions; the detail view of one
// family; the "Удиви меня" overlay. The logic without the page is fonts_core.js.
import { assetUrl, invoke, listen } from './host.js';
import { registerPanel } from './sections.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import { twConfirm } from './confirm.js';
import { h, plain } from './dom.js';
import { current as lang, tf } from './i18n.js';
import {
  CAT_LABELS, FACE_WORDS, FAM_WORDS, FIXED, FIXED_KEYS, UNUSUAL, USE_LABELS, WEIGHT_NAMES, baseList, buildIndex,
  companions, faceName, isLink, keepFilters, ordered, passesAll, pickSurprise, plural, prepare,
  sampleText, search, similar, strength, styleRows, suggest, surprisePool, tagLabel, useTerms, weightRange,
} from './fonts_core.js';
import { ALPHABET_CYR, COVER_CYR } from './fonts_words.js';

const $ = (id) => document.getElementById(id);
const PAGE = 48;
const en = () => lang() === 'en';

// ---- settings ----

const DEFAULTS = { filters: ['cyrillic'], sort: 'pop', text: '', mode: 'title', light: false, recent: [], occ_n: {}, sup_flt: false };
function load(key) {
  try {
    const raw = localStorage.getItem(`fonts_${key}`);
    if (raw == null) return structuredClone(DEFAULTS[key]);
    const v = JSON.parse(raw);
    const d = DEFAULTS[key];
    if (Array.isArray(d) ? !Array.isArray(v) : typeof v !== typeof d || v === null) return structuredClone(d);
    return v;
  } catch {
    return structuredClone(DEFAULTS[key]);
  }
}
function store(key, v) {
  try { localStorage.setItem(`fonts_${key}`, JSON.stringify(v)); } catch { /* storage off */ }
}

// ---- state ----

const S = {
  on: false, cat: null, m: prepare(null), index: null,
  st: { installed: {}, system: [], favs: [] },
  place: 'all', occ: null,
  f: load('filters').filter((k) => typeof k === 'string'), q: '', res: null,
  sort: ['pop', 'new', 'az'].includes(load('sort')) ? load('sort') : 'pop', rel: true,
  text: String(load('text')).slice(0, 80), mode: ['title', 'sub', 'num'].includes(load('mode')) ? load('mode') : 'title',
  light: load('light') === true,
  busy: new Map(), det: null, back: null, list: [], shown: 0, xOpen: false,
  recent: load('recent').filter((x) => typeof x === 'string').slice(0, 6), occN: load('occ_n'),
  loaded: new Set(), failed: new Set(), detailDone: new Set(), detailReady: new Set(),
};
const faces = { queue: [], running: 0, pending: new Map(), visible: new Map(), observer: null };
const parts = { side: null, head: null, filters: null, body: null, search: null, sugg: null, prevActive: [] };
let catalogLoad = null;

const collator = () => new Intl.Collator(en() ? 'en' : 'ru');
const catLabel = (f) => CAT_LABELS[f.category] || f.category || '';
const installedByMe = (id) => Object.prototype.hasOwnProperty.call(S.st.installed || {}, id);
const inSystem = (id) => (S.st.system || []).includes(id);
const isFav = (id) => (S.st.favs || []).includes(id);
const occName = (o) => (en() && o.name_en ? o.name_en : o.name);
const occDesc = (o) => (en() && o.desc_en ? o.desc_en : o.desc || '');
const famCount = (n) => `${n} ${plural(n, FAM_WORDS)}`;
const sample = (f) => sampleText({ text: S.text, mode: S.mode, en: en() }, f);

// ---- the catalogue and the state ----

async function prepareCatalog() {
  let cat;
  try { cat = await invoke('fonts_catalog'); } catch { cat = { families: [] }; }
  S.cat = cat;
  S.m = prepare(cat);
  // A new catalogue may name other files: faces that failed with the last one are tried again.
  S.failed.clear();
  S.f = keepFilters(S.m, S.f);
  store('filters', S.f);
  if (!S.m.hasAdded && S.sort === 'new') S.sort = 'pop';
  if (S.occ && !S.m.occById.has(S.occ)) { S.occ = null; if (S.place === 'occ') S.place = 'all'; }
  S.index = buildIndex(S.m);
  if (S.q) S.res = search(S.index, S.m, S.q);
}

async function loadState() {
  try {
    const st = await invoke('fonts_state');
    if (st && typeof st === 'object') S.st = { installed: st.installed || {}, system: st.system || [], favs: st.favs || [] };
  } catch { /* the last state stays */ }
}

// ---- the current list ----

function currentList({ withFilters = true } = {}) {
  let list = baseList(S.m, { place: S.place, occ: S.occ, st: S.st });
  if (S.res) list = list.filter((f) => S.res.scores.has(f.id));
  if (withFilters) list = list.filter((f) => passesAll(f, S.f));
  return ordered(list, { sort: S.sort, rel: S.rel && (!!S.res || S.place === 'occ'), res: S.res, place: S.place, collator: collator() });
}

// ---- preview faces ----

function markFace(key, ok) {
  (ok ? S.loaded : S.failed).add(key);
  if (!ok) faces.pending.delete(key);
  document.querySelectorAll(`[data-face="${CSS.escape(key)}"]`).forEach((el) => {
    el.classList.toggle('fn-ready', ok);
    el.classList.toggle('fn-failed', !ok);
    faces.observer?.unobserve(el);
  });
}

async function addFace(name, entry, weight) {
  const italic = entry.italic === true ? 'italic' : 'normal';
  const face = new FontFace(name, `url("${assetUrl(entry.path)}")`, { weight: String(weight), style: italic });
  await face.load();
  document.fonts.add(face);
}

function loadKey(key) {
  if (faces.pending.has(key)) return faces.pending.get(key);
  const regular = key.startsWith('r:');
  const id = regular ? key.slice(2) : key;
  const p = (async () => {
    const f = S.m.byId.get(id);
    if (!f || isLink(f)) throw new Error('unknown');
    const list = await invoke('fonts_preview', { id, all: false, regular });
    const e = Array.isArray(list) ? list[0] : null;
    if (!e?.path) throw new Error('no file');
    const range = weightRange(f);
    await addFace(faceName(regular ? 'TWR_' : 'TWF_', id), e, range ? `${range[0]} ${range[1]}` : Number(e.weight) || 400);
  })().then(() => markFace(key, true), () => markFace(key, false));
  faces.pending.set(key, p);
  return p;
}

function pump() {
  while (faces.running < 4 && faces.queue.length) {
    const key = faces.queue.shift();
    faces.running++;
    loadKey(key).finally(() => { faces.running--; pump(); });
  }
}

function queueFace(key) {
  if (S.loaded.has(key) || S.failed.has(key) || faces.pending.has(key) || faces.queue.includes(key)) return;
  faces.queue.push(key);
  pump();
}

function observer() {
  if (faces.observer || !parts.body) return faces.observer;
  faces.observer = new IntersectionObserver((entries) => {
    for (const e of entries) {
      const key = e.target.dataset.face;
      if (!key) continue;
      const n = faces.visible.get(key) || 0;
      if (e.isIntersecting) {
        faces.visible.set(key, n + 1);
        queueFace(key);
      } else if (n > 0) {
        faces.visible.set(key, n - 1);
        if (n - 1 === 0) faces.queue = faces.queue.filter((k) => k !== key);
      }
    }
  }, { root: parts.body, rootMargin: '300px 0px' });
  return faces.observer;
}

// An element set in a family's face: its key noted, watched until the face is there.
function faced(el, key) {
  el.dataset.face = key;
  if (S.loaded.has(key)) el.classList.add('fn-ready');
  else if (S.failed.has(key)) el.classList.add('fn-failed');
  else observer()?.observe(el);
  return el;
}

const famFont = (f, prefix = 'TWF_') => `"${faceName(prefix, f.id)}", var(--fn-fallback)`;

// ---- cards ----

function metaLine(f) {
  if (isLink(f)) return `${catLabel(f)} · скачивается у автора`;
  const range = weightRange(f);
  const n = Array.isArray(f.files) ? f.files.length : 0;
  return range ? `${catLabel(f)} · вес ${range[0]}–${range[1]}` : `${catLabel(f)} · ${n} ${plural(n, FACE_WORDS)}`;
}

function tagsLine(f) {
  if (installedByMe(f.id) || inSystem(f.id)) return ['В DaVinci: Text+ → Font'];
  if (isLink(f)) {
    return [USE_LABELS[useTerms(f)], f.needs_signup ? 'нужна регистрация' : null, f.cyrillic ? 'Кириллица' : 'Только латиница'].filter(Boolean);
  }
  const out = [];
  if (f.cyrillic === true) out.push('Кириллица');
  const odd = (Array.isArray(f.tags) ? f.tags : []).filter((t) => UNUSUAL.has(t) && strength(f, t) >= 0.5 && tagLabel(S.cat, t))
    .sort((a, b) => strength(f, b) - strength(f, a)).slice(0, 2);
  out.push(...odd.map((t) => tagLabel(S.cat, t)));
  const has = (t) => Array.isArray(f.tags) && f.tags.includes(t);
  if (has('trend')) out.push('Тренд в рилсах');
  if (has('titles')) out.push('Для заголовков');
  if (has('condensed')) out.push('Узкий');
  if (f.cyrillic !== true) out.push('Только латиница');
  return out.slice(0, 4);
}

function openSite(f) {
  if (typeof f.page_url === 'string' && f.page_url.startsWith('https://')) {
    invoke('open_url', { url: f.page_url }).catch(() => {});
    twUsage('fonts_site', f.id);
  }
}

function actionArea(f, { detail = false } = {}) {
  const box = h('div.fn-act', { dataset: { act: f.id } });
  const busy = S.busy.get(f.id);
  if (isLink(f)) {
    if (detail && f.needs_signup) box.append(h('span.fn-badge', { title: 'Чтобы скачать, на сайте автора нужно зарегистрироваться' }, 'нужна регистрация'));
    box.append(h('button.btn.btn-small.fn-site', { type: 'button', title: 'Этот шрифт нельзя раздавать — скачайте его у автора', onclick: (e) => { e.stopPropagation(); openSite(f); } }, 'На сайте автора'));
  } else if (busy) {
    const text = busy.total > 1 && busy.done < busy.total ? tf('Скачиваю {0} из {1}', busy.done, busy.total) : 'Ставлю…';
    box.append(h('button.btn.btn-small.fn-busy', { type: 'button', disabled: true }, h('span.fn-spin'), h('span.fn-busy-text', text)));
  } else if (installedByMe(f.id)) {
    box.append(h('span.fn-done', 'Установлено'),
      h('button.fn-link.fn-remove', { type: 'button', onclick: (e) => { e.stopPropagation(); removeFamily(f); } }, 'Удалить'));
  } else if (inSystem(f.id)) {
    box.append(h('span.fn-done', 'Уже есть в системе'));
  } else {
    box.append(h('button.btn.btn-small.btn-primary.fn-install', { type: 'button', onclick: (e) => { e.stopPropagation(); installFamily(f); } }, 'Установить'));
  }
  return box;
}

function heart(f) {
  const on = isFav(f.id);
  return h('button.fn-heart', {
    type: 'button', class: on ? 'on' : '', title: on ? 'Убрать из избранного' : 'В избранное', 'aria-pressed': String(on),
    dataset: { heart: f.id }, onclick: (e) => { e.stopPropagation(); toggleFav(f); },
  }, on ? '♥' : '♡');
}

const PREVIEW_IMG = /^assets\/fonts_previews\/[A-Za-z0-9_-]+\.png$/;

function sampleEl(f, { faceKey = f.id, prefix = 'TWF_', weight = null, italic = false } = {}) {
  if (isLink(f)) {
    if (typeof f.preview_img === 'string' && PREVIEW_IMG.test(f.preview_img)) {
      const [w, hgt] = Array.isArray(f.preview_wh) && f.preview_wh.length === 2 ? f.preview_wh : [4, 1];
      return h('div.fn-sample.fn-img', { title: 'Образец с сайта автора — свой текст в нём не показать', style: `--mask:url("${f.preview_img}");aspect-ratio:${w}/${hgt}` },
        h('span.fn-img-mark', 'образец'));
    }
    return h('div.fn-sample.fn-nosample', 'образца нет');
  }
  const el = plain('div.fn-sample', sample(f), { dataset: { sample: f.id } });
  el.style.fontFamily = famFont(f, prefix);
  const range = weightRange(f);
  if (weight) el.style.fontWeight = String(weight);
  else if (range) el.style.fontWeight = { title: '700', sub: '500', num: '600' }[S.mode];
  if (italic) el.style.fontStyle = 'italic';
  return faced(el, faceKey);
}

function card(f) {
  const el = h('div.fn-card', { dataset: { id: f.id }, onclick: () => openDetail(f.id) },
    h('div.fn-card-top',
      h('div.fn-card-names', plain('div.fn-name', f.name), h('div.fn-meta', metaLine(f))),
      heart(f)),
    sampleEl(f),
    h('div.fn-tags', tagsLine(f).map((t) => h('span.fn-tag', t))),
    actionArea(f));
  el.classList.toggle('fn-installed', installedByMe(f.id));
  return el;
}

// Every shown card, the detail view's and the overlay's action areas of one family, anew.
function redrawFamily(id) {
  const f = S.m.byId.get(id);
  if (!f) return;
  document.querySelectorAll(`.fn-card[data-id="${CSS.escape(id)}"]`).forEach((c) => c.replaceWith(card(f)));
  document.querySelectorAll(`.fn-act[data-act="${CSS.escape(id)}"]:not(.fn-card .fn-act)`).forEach((a) => a.replaceWith(actionArea(f, { detail: !!a.closest('.fn-detail') })));
  document.querySelectorAll(`.fn-detail [data-heart="${CSS.escape(id)}"], .fn-sup [data-heart="${CSS.escape(id)}"]`).forEach((b) => b.replaceWith(heart(f)));
}

// ---- drawing ----

function drawSide() {
  const side = parts.side;
  if (!side) return;
  const top = side.scrollTop;
  const instN = new Set([...Object.keys(S.st.installed || {}), ...(S.st.system || [])].filter((id) => S.m.byId.has(id))).size;
  const favN = (S.st.favs || []).filter((id) => S.m.byId.has(id)).length;
  const active = (p, o = null) => !S.det && S.place === p && (p !== 'occ' || S.occ === o);
  const placeBtn = (p, title, line) => h('button.fn-place', { type: 'button', class: active(p) ? 'active' : '', dataset: { place: p }, onclick: () => goPlace(p) },
    h('span.fn-place-title', title), h('span.fn-place-line', line));
  const occBtn = (o) => {
    const first = o.fams.map((id) => S.m.byId.get(id)).find((f) => !isLink(f)) || S.m.byId.get(o.fams[0]);
    const cover = plain('span.fn-cover', first?.cyrillic === false ? 'Aa' : COVER_CYR);
    if (first && !isLink(first)) { cover.style.fontFamily = famFont(first); faced(cover, first.id); }
    return h('button.fn-place.fn-occ', { type: 'button', class: active('occ', o.id) ? 'active' : '', dataset: { occ: o.id }, onclick: () => openOccasion(o.id) },
      cover, h('span.fn-occ-names', plain('span.fn-place-title', occName(o)), h('span.fn-place-line', famCount(o.fams.length))));
  };
  side.replaceChildren(
    h('div.fn-side-title', 'Шрифты'),
    placeBtn('all', 'Все шрифты', tf('{0} · бесплатные', S.m.fams.length)),
    placeBtn('inst', 'Установлено', instN ? famCount(instN) : 'Пока ничего'),
    placeBtn('fav', 'Избранное', favN ? famCount(favN) : 'Нажмите ♥ у шрифта'),
    S.m.occs.length ? h('div.fn-side-head', 'Подборки') : null,
    ...S.m.occs.map(occBtn),
    h('div.fn-side-note', 'Шрифт ставится только для вас, без прав администратора. В DaVinci он — в ', h('b', 'Text+ → Font'), '.'));
  side.scrollTop = top;
}

function placeTitle() {
  if (S.place === 'occ') { const o = S.m.occById.get(S.occ); return o ? occName(o) : 'Шрифты'; }
  return { all: 'Шрифты', inst: 'Установлено', fav: 'Избранное' }[S.place] || 'Шрифты';
}

function modeButtons() {
  return h('div.fn-modes', [['title', 'Заголовок'], ['sub', 'Субтитр'], ['num', 'Цифры']].map(([m, label]) =>
    h('button.fn-mode', { type: 'button', class: S.mode === m ? 'on' : '', dataset: { mode: m }, onclick: () => setMode(m) }, label)));
}

function bgButton() {
  return h('button.fn-bg', { type: 'button', id: 'fontsBg', title: S.light ? 'Образцы на тёмном фоне' : 'Образцы на светлом фоне', onclick: toggleLight }, '◐');
}

function drawHead() {
  const head = parts.head;
  if (!head) return;
  $('sfxViewTitle').textContent = 'Шрифты';
  if (S.det) {
    head.replaceChildren(h('button.btn.btn-ghost.btn-small.fn-back', { type: 'button', id: 'fontsBack', onclick: leaveDetail }, '← Назад'),
      h('div.fn-title', S.res ? 'Поиск' : placeTitle()), h('div.fn-head-tools', bgButton()));
    return;
  }
  const title = S.res ? 'Найдено' : placeTitle();
  const desc = [];
  if (S.res) {
    desc.push(tf('по запросу «{0}»', S.res.query));
    if (S.place !== 'all') desc.push(` · ${placeTitle()}`);
  } else if (S.place === 'occ') {
    const o = S.m.occById.get(S.occ);
    if (o) desc.push(plain('span', occDesc(o)));
  }
  const n = S.list.length;
  const field = h('input.fn-text', {
    type: 'text', id: 'fontsText', maxLength: 80, placeholder: en() ? 'The main idea of your video' : 'Главная мысль ролика',
    'aria-label': 'Ваш текст', value: S.text, oninput: (e) => setText(e.target.value),
  });
  head.replaceChildren(
    h('div.fn-title-box',
      S.place === 'occ' && !S.res ? h('button.fn-link.fn-back', { type: 'button', onclick: () => goPlace('all') }, '← Ко всем шрифтам') : null,
      h('div.fn-title', { id: 'fontsTitle' }, title),
      desc.length ? h('div.fn-desc', desc) : null),
    (n || S.res) ? h('div.fn-count', { id: 'fontsCount' }, famCount(n)) : null,
    h('div.fn-head-tools', field, modeButtons(), bgButton()));
}

function chip(label, key, count, active, { remove = false, dim = false } = {}) {
  return h('button.fn-chip', {
    type: 'button', class: `${active ? 'on' : ''} ${dim ? 'dim' : ''}`, dataset: { chip: key },
    title: remove ? 'Снять' : null, onclick: () => toggleFilter(key),
  }, label, count != null ? h('span.fn-chip-n', String(count)) : null, remove ? h('span.fn-chip-x', '✕') : null);
}

function drawFilters() {
  const row = parts.filters;
  if (!row) return;
  row.hidden = !!S.det;
  if (S.det) return;
  const base = currentList({ withFilters: false });
  const countWith = (key) => base.filter((f) => passesAll(f, [...S.f, key])).length;
  const fixed = FIXED.filter((x) => S.m.hasLink || (x.key !== 'installable' && x.key !== 'commercial'))
    .map((x) => chip(x.label, x.key, S.f.includes(x.key) ? S.list.length : countWith(x.key), S.f.includes(x.key)));
  const kinds = S.f.filter((k) => k.startsWith('t:')).map((k) => chip(tagLabel(S.cat, k.slice(2)) || k.slice(2), k, null, true, { remove: true }));
  const more = S.m.xtags.length ? h('div.fn-more',
    h('button.fn-chip.fn-more-btn', { type: 'button', id: 'fontsMore', onclick: (e) => { e.stopPropagation(); S.xOpen = !S.xOpen; drawFilters(); } }, 'Ещё'),
    S.xOpen ? h('div.fn-pop', { id: 'fontsKinds', onclick: (e) => e.stopPropagation() }, h('div.fn-pop-title', 'Вид шрифта'),
      h('div.fn-pop-chips', S.m.xtags.map((x) => {
        const key = `t:${x.tag}`;
        const on = S.f.includes(key);
        const n = on ? S.list.length : countWith(key);
        return chip(x.label, key, n, on, { dim: !on && n === 0 });
      }))) : null) : null;
  const relevant = !!S.res || S.place === 'occ';
  const sortSel = h('select.fn-sort', { id: 'fontsSort', 'aria-label': 'Сортировка', onchange: (e) => setSort(e.target.value) },
    relevant ? h('option', { value: 'rel' }, 'Подходящие') : null,
    h('option', { value: 'pop' }, 'Популярные'),
    S.m.hasAdded ? h('option', { value: 'new' }, 'Новые') : null,
    h('option', { value: 'az' }, 'По алфавиту'));
  sortSel.value = relevant && S.rel ? 'rel' : S.sort;
  row.replaceChildren(h('div.fn-chips', fixed, kinds, more),
    h('button.btn.btn-small.fn-surprise-btn', { type: 'button', id: 'fontsSurprise', title: 'Случайные необычные шрифты — листайте пробелом', onmouseenter: () => rollDie($('fontsSurpriseDie')), onclick: openSurprise },
      dieEl('fontsSurpriseDie'), 'Удиви меня'),
    h('label.fn-sort-box', h('span', 'Сортировка'), sortSel));
}

function shelf(occs, title) {
  if (!occs.length) return null;
  const row = h('div.fn-shelf-row');
  const prev = h('button.fn-arrow', { type: 'button', title: 'Назад', onclick: () => row.scrollBy({ left: -row.clientWidth * 0.8, behavior: 'smooth' }) }, '‹');
  const next = h('button.fn-arrow', { type: 'button', title: 'Дальше', onclick: () => row.scrollBy({ left: row.clientWidth * 0.8, behavior: 'smooth' }) }, '›');
  const arrows = () => {
    const fits = row.scrollWidth <= row.clientWidth + 1;
    prev.hidden = next.hidden = fits;
    prev.disabled = row.scrollLeft <= 0;
    next.disabled = row.scrollLeft + row.clientWidth >= row.scrollWidth - 1;
  };
  row.addEventListener('scroll', arrows, { passive: true });
  for (const o of occs) {
    const lines = o.fams.map((id) => S.m.byId.get(id)).filter((f) => !isLink(f)).slice(0, 3).map((f) => {
      const name = occName(o);
      const word = name.length > 12 ? name.split(/\s+/)[0] : name;
      const text = f.cyrillic === true && !en() && word.length >= 3 ? word : f.name;
      const el = plain('div.fn-occ-line', text);
      el.style.fontFamily = famFont(f);
      return faced(el, f.id);
    });
    row.append(h('button.fn-occ-card', { type: 'button', dataset: { occ: o.id }, onclick: () => openOccasion(o.id) },
      plain('div.fn-occ-name', occName(o)), h('div.fn-occ-n', famCount(o.fams.length)), plain('div.fn-occ-desc', occDesc(o)), lines));
  }
  requestAnimationFrame(arrows);
  return h('div.fn-shelf', h('div.fn-shelf-head', h('div.fn-h', title), h('div.fn-arrows', prev, next)), row);
}

function emptyState() {
  let title;
  let line;
  let tries = null;
  const unfiltered = S.res ? currentList({ withFilters: false }).length : 0;
  if (S.place === 'fav' && !(S.st.favs || []).length && !S.res) [title, line] = ['В избранном пока пусто', 'Нажмите ♥ у шрифта — он появится здесь'];
  else if (S.place === 'inst' && !baseList(S.m, { place: 'inst', st: S.st }).length && !S.res) [title, line] = ['Пока ничего не установлено', 'Нажмите «Установить» у шрифта — он появится в DaVinci: Text+ → Font'];
  else if (S.res) {
    title = tf('По запросу «{0}» шрифтов нет', S.q);
    if (unfiltered) line = 'Их прячут фильтры — снимите их';
    else {
      line = 'Проверьте название или попробуйте:';
      const occs = topOccasions(5);
      tries = h('div.fn-tries', occs.length ? occs.map((o) => h('button.fn-link', { type: 'button', onclick: () => openOccasion(o.id) }, plain('span', occName(o))))
        : S.m.xtags.slice(0, 6).map((x) => h('button.fn-link', { type: 'button', onclick: () => addKind(x.tag) }, x.label)));
    }
  } else [title, line] = ['Таких шрифтов нет', 'Снимите часть фильтров'];
  const clear = S.f.length && S.place !== 'fav' && S.place !== 'inst' && !(S.res && !unfiltered)
    ? h('button.btn.btn-small', { type: 'button', id: 'fontsClearFilters', onclick: clearFilters }, 'Снять фильтры') : null;
  return h('div.fn-empty', { id: 'fontsEmpty' }, h('div.fn-empty-title', title), h('div.fn-empty-line', line), tries, clear);
}

function addCards(n) {
  const grid = $('fontsGrid');
  if (!grid) return;
  const next = S.list.slice(S.shown, S.shown + n);
  grid.append(...next.map(card));
  S.shown += next.length;
}

function drawBody({ keep = 0 } = {}) {
  const body = parts.body;
  if (!body) return;
  closeSurprise(true);
  faces.observer?.disconnect();
  faces.visible.clear();
  if (S.det) return drawDetail();
  S.list = currentList();
  S.shown = 0;
  const kids = [];
  if (S.place === 'all' && !S.res) kids.push(shelf(S.m.occs, 'Под случай'));
  if (S.res) {
    const found = S.res.occs.map((id) => S.m.occById.get(id)).filter(Boolean).slice(0, 6);
    kids.push(shelf(found, found.length === 1 ? 'Подборка' : 'Подходящие подборки'));
  }
  if (S.list.length) {
    if (S.res?.partial) kids.push(h('div.fn-note', 'Нет шрифтов со всеми словами — показаны похожие'));
    const hidden = currentList({ withFilters: false }).length - S.list.length;
    if (hidden > 0 && (S.res || S.place === 'occ')) {
      kids.push(h('div.fn-note', tf('Ещё {0} прячут фильтры', hidden), ' ', h('button.fn-link', { type: 'button', onclick: clearFilters }, 'Показать все')));
    }
    if (S.place === 'all' && !S.res && S.m.occs.length) kids.push(h('div.fn-h', 'Все шрифты'));
    else if (S.res && S.res.occs.length) kids.push(h('div.fn-h', 'Шрифты'));
    kids.push(h('div.fn-grid', { id: 'fontsGrid' }), h('div.fn-end', { id: 'fontsEnd' }));
  } else {
    kids.push(emptyState());
  }
  body.replaceChildren(...kids.filter(Boolean));
  addCards(Math.max(PAGE, keep));
  const end = $('fontsEnd');
  if (end) {
    const more = new IntersectionObserver((es) => {
      if (es.some((e) => e.isIntersecting) && S.shown < S.list.length) addCards(PAGE);
    }, { root: body, rootMargin: '300px 0px' });
    more.observe(end);
    faces.endObserver?.disconnect();
    faces.endObserver = more;
  }
}

function drawAll() {
  if (!S.on) return;
  drawSide();
  S.list = currentList();
  drawHead();
  drawFilters();
  drawBody();
  setTimeout(() => parts.side?.querySelectorAll('[data-face]').forEach((el) => {
    if (!S.loaded.has(el.dataset.face)) queueFace(el.dataset.face);
  }), 500);
}

function redrawList() {
  if (!S.on) return;
  S.list = currentList();
  drawHead();
  drawFilters();
  drawBody();
  parts.body.scrollTop = 0;
}

// Samples, detail rows and pairing lines follow the text and mode in place.
function updateSamples() {
  document.querySelectorAll('[data-sample]').forEach((el) => {
    const f = S.m.byId.get(el.dataset.sample);
    if (f) el.textContent = sample(f);
    if (f && weightRange(f) && !el.dataset.weight) el.style.fontWeight = { title: '700', sub: '500', num: '600' }[S.mode];
  });
  document.querySelectorAll('.fn-mode').forEach((b) => b.classList.toggle('on', b.dataset.mode === S.mode));
  if (sup.on) updateSupLine();
}

// ---- actions ----

function setText(v) {
  S.text = String(v).slice(0, 80);
  store('text', S.text);
  if (S.mode === 'num') { S.mode = 'title'; store('mode', S.mode); }
  updateSamples();
}

function setMode(m) {
  S.mode = m;
  store('mode', m);
  updateSamples();
}

function toggleLight() {
  S.light = !S.light;
  store('light', S.light);
  document.body.classList.toggle('fonts-light', S.light);
  twUsage('fonts_bg', S.light ? 'light' : 'dark');
  const b = $('fontsBg');
  if (b) b.title = S.light ? 'Образцы на тёмном фоне' : 'Образцы на светлом фоне';
}

function leaveSearch() {
  S.q = '';
  S.res = null;
  if (parts.search) parts.search.value = '';
  syncClear();
}

function goPlace(p) {
  leaveSearch();
  closeSurprise();
  S.det = null;
  S.back = null;
  S.xOpen = false;
  S.place = p;
  if (p !== 'occ') S.occ = null;
  drawAll();
  parts.body.scrollTop = 0;
}

function openOccasion(id) {
  if (!S.m.occById.has(id)) return;
  leaveSearch();
  S.occ = id;
  S.rel = true;
  S.occN[id] = (S.occN[id] || 0) + 1;
  store('occ_n', S.occN);
  twUsage('fonts_occasion', id);
  goPlace('occ');
}

function toggleFilter(key) {
  S.f = S.f.includes(key) ? S.f.filter((k) => k !== key) : [...S.f, key];
  store('filters', S.f);
  twUsage('fonts_filter', key);
  redrawList();
}

function addKind(tag) {
  const key = FIXED_KEYS.has(tag) ? tag : `t:${tag}`;
  leaveSearch();
  if (!S.f.includes(key)) S.f = [...S.f, key];
  store('filters', S.f);
  twUsage('fonts_filter', key);
  if (S.det || S.place === 'occ') { S.det = null; goPlace('all'); } else redrawList();
}

function clearFilters() {
  S.f = [];
  store('filters', S.f);
  redrawList();
}

function setSort(v) {
  if (v === 'rel') S.rel = true;
  else { S.rel = false; S.sort = v; store('sort', v); }
  twUsage('fonts_sort', v);
  redrawList();
}

function afterChange(f) {
  if (!S.on) return;
  drawSide();
  redrawFamily(f.id);
  if (S.det === f.id) drawDetail();
  else if (S.place === 'inst' && !S.det) redrawList();
}

async function installFamily(f) {
  if (!f || S.busy.has(f.id) || isLink(f)) return;
  const total = Array.isArray(f.files) ? f.files.length : 0;
  S.busy.set(f.id, { done: 0, total });
  redrawFamily(f.id);
  twUsage('fonts_install', f.id);
  try {
    const r = await invoke('fonts_install', { id: f.id });
    S.busy.delete(f.id);
    await loadState();
    const name = f.name;
    if (r?.resolve_live) toast('success', tf('«{0}» установлен и уже в DaVinci: Text+ → Font', name));
    else if (r?.resolve_running) toast('success', tf('«{0}» установлен. DaVinci открыт — перезапустите его, тогда шрифт появится в Text+ → Font', name));
    else toast('success', tf('«{0}» установлен. Уже в DaVinci: Text+ → Font', name));
    window.twPromo?.fontInstalled();
  } catch (e) {
    S.busy.delete(f.id);
    const code = String(e);
    if (code === 'net' || code.startsWith('http_')) toast('error', 'Не получилось скачать шрифт — проверьте интернет и попробуйте ещё раз');
    else if (code === 'bad_sha') toast('error', 'Файл шрифта пришёл повреждённым — попробуйте ещё раз');
    else toast('error', 'Шрифт не установился — попробуйте ещё раз');
    twUsage('fonts_install_error', code.slice(0, 24));
  }
  afterChange(f);
}

async function removeFamily(f) {
  if (window.twConfirm) {
    const yes = await twConfirm(tf('«{0}» уйдёт из системы и из DaVinci. Ролики, где он уже стоит, покажут другой шрифт.', f.name),
      { title: 'Удалить шрифт?', yes: 'Удалить' });
    if (!yes) return;
  }
  try {
    const r = await invoke('fonts_remove', { id: f.id });
    await loadState();
    twUsage('fonts_remove', f.id);
    toast('info', r?.locked > 0 ? tf('«{0}» удалён. Файл уйдёт с диска, когда его отпустит открытая программа', f.name) : tf('«{0}» удалён', f.name));
  } catch {
    toast('error', 'Не получилось удалить шрифт — попробуйте ещё раз');
  }
  afterChange(f);
}

async function toggleFav(f) {
  const on = !isFav(f.id);
  let favs;
  try { favs = await invoke('fonts_fav', { id: f.id, on }); } catch { return; }
  if (!Array.isArray(favs)) return;
  S.st.favs = favs;
  if (on) twUsage('fonts_fav', f.id);
  if (!S.on) return;
  drawSide();
  redrawFamily(f.id);
  if (S.place === 'fav' && !S.det) redrawList();
}

listen('fonts-progress', (p) => {
  if (!p || typeof p.id !== 'string' || p.end || !S.busy.has(p.id)) return;
  S.busy.set(p.id, { done: Number(p.done) || 0, total: Number(p.total) || 0 });
  if (S.on) redrawFamily(p.id);
});

// ---- search ----

function topOccasions(n) {
  return S.m.occs.map((o, i) => [o, 10 * (S.occN[o.id] || 0) - i]).sort((a, b) => b[1] - a[1]).slice(0, n).map(([o]) => o);
}

function remember(text) {
  const t = String(text).trim();
  if (t.length < 2) return;
  S.recent = [t, ...S.recent.filter((r) => r.toLowerCase() !== t.toLowerCase())].slice(0, 6);
  store('recent', S.recent);
}

function runSearch(text, force = false) {
  const t = String(text).trim();
  if (!force && t === S.q) return;
  S.q = t;
  S.res = t && S.index ? search(S.index, S.m, t) : null;
  S.rel = true;
  S.det = null;
  if (t) twUsage('fonts_search', t.slice(0, 40));
  closeSurprise();
  if (S.on) redrawList();
}

let debounce = null;
const sug = { items: [], at: -1 };

function syncClear() {
  const x = $('fontsSearchClear');
  if (x) x.hidden = !parts.search?.value;
}

function drawSuggestions() {
  const box = parts.sugg;
  if (!box) return;
  const text = parts.search.value.trim();
  const items = [];
  const group = (title) => items.push({ head: title });
  if (text) {
    items.push({ kind: 'q', label: tf('Искать «{0}»', text), run: () => { parts.search.value = text; runSearch(text, true); if (S.list.length) remember(text); } });
    const s = S.index ? suggest(S.index, S.m, text) : { occs: [], tags: [], fams: [] };
    if (s.occs.length) {
      group('Подборки');
      for (const id of s.occs) {
        const o = S.m.occById.get(id);
        items.push({ kind: 'occ', name: occName(o), line: famCount(o.fams.length), run: () => { parts.search.blur(); remember(occName(o)); openOccasion(id); } });
      }
    }
    if (s.tags.length) {
      group('Вид шрифта');
      for (const t of s.tags) {
        const label = FIXED.find((x) => x.key === t)?.label || tagLabel(S.cat, t) || t;
        items.push({ kind: 'kind', label, line: 'фильтр', run: () => addKind(t) });
      }
    }
    if (s.fams.length) {
      group('Шрифты');
      for (const id of s.fams) {
        const f = S.m.byId.get(id);
        items.push({ kind: 'fam', name: f.name, line: catLabel(f), run: () => { leaveSearch(); if (S.place === 'occ') S.place = 'all'; openDetail(id); } });
      }
    }
  } else {
    if (S.recent.length) {
      group('Недавние');
      for (const r of S.recent) items.push({ kind: 'q', name: r, run: () => { parts.search.value = r; runSearch(r, true); } });
    }
    if (S.m.occs.length) {
      group('Под случай');
      for (const o of topOccasions(6)) items.push({ kind: 'occ', name: occName(o), line: famCount(o.fams.length), run: () => { parts.search.blur(); openOccasion(o.id); } });
    } else if (S.m.xtags.length) {
      group('Попробуйте');
      for (const x of S.m.xtags.slice(0, 5)) items.push({ kind: 'kind', label: x.label, line: famCount(x.n), run: () => addKind(x.tag) });
    }
  }
  sug.items = items.filter((i) => !i.head);
  sug.at = -1;
  box.replaceChildren(...items.map((it) => {
    if (it.head) return h('div.fn-sug-head', it.head);
    const i = sug.items.indexOf(it);
    return h('div.fn-sug', { dataset: { i: String(i), kind: it.kind }, onmousedown: (e) => { e.preventDefault(); applySuggestion(i); } },
      it.name != null ? plain('span.fn-sug-name', it.name) : h('span.fn-sug-name', it.label), it.line ? h('span.fn-sug-line', it.line) : null);
  }));
  box.hidden = !S.on || document.activeElement !== parts.search || !items.length;
}

function highlight(i) {
  sug.at = i;
  parts.sugg?.querySelectorAll('.fn-sug').forEach((el) => el.classList.toggle('on', Number(el.dataset.i) === i));
}

function applySuggestion(i) {
  const it = sug.items[i];
  if (!it) return;
  if (parts.sugg) parts.sugg.hidden = true;
  it.run();
}

function searchBox() {
  const input = h('input.search-field.fn-search', {
    type: 'search', id: 'fontsSearch', placeholder: 'Хоррор, как у Netflix, рукописный, Montserrat…', autocomplete: 'off',
    oninput: () => {
      syncClear();
      drawSuggestions();
      clearTimeout(debounce);
      debounce = setTimeout(() => runSearch(input.value), 120);
    },
    onfocus: drawSuggestions,
    onblur: () => { if (parts.sugg) parts.sugg.hidden = true; if (S.res && S.list.length) remember(S.q); },
    onkeydown: (e) => {
      const open = parts.sugg && !parts.sugg.hidden;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        if (!sug.items.length) return;
        const d = e.key === 'ArrowDown' ? 1 : -1;
        highlight(((sug.at < 0 && d < 0 ? 0 : sug.at) + d + sug.items.length) % sug.items.length);
      } else if (e.key === 'Enter') {
        e.preventDefault();
        if (open && sug.at >= 0) return applySuggestion(sug.at);
        if (parts.sugg) parts.sugg.hidden = true;
        clearTimeout(debounce);
        runSearch(input.value, true);
        if (S.list.length) remember(input.value);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        if (open) parts.sugg.hidden = true;
        else { input.value = ''; syncClear(); runSearch('', true); }
      }
    },
  });
  parts.search = input;
  parts.sugg = h('div.fn-sugg', { id: 'fontsSuggest', hidden: true });
  const clear = h('button.fn-search-x', { type: 'button', id: 'fontsSearchClear', title: 'Очистить', hidden: true, onclick: () => { input.value = ''; syncClear(); runSearch('', true); input.focus(); } }, '✕');
  return h('div.fn-search-box', { id: 'fontsSearchBox' }, input, clear, parts.sugg);
}

// ---- the detail view ----

function openDetail(id) {
  if (!S.m.byId.has(id)) return;
  closeSurprise(true);
  if (!S.det) S.back = { top: parts.body.scrollTop, shown: S.shown };
  if (S.res) remember(S.q);
  S.det = id;
  twUsage('fonts_detail', id);
  drawSide();
  drawHead();
  drawFilters();
  drawBody();
  parts.body.scrollTop = 0;
}

function leaveDetail() {
  const back = S.back;
  S.det = null;
  S.back = null;
  drawSide();
  S.list = currentList();
  drawHead();
  drawFilters();
  drawBody({ keep: back?.shown || 0 });
  if (back) parts.body.scrollTop = back.top;
}

async function loadAllFaces(f) {
  if (S.detailDone.has(f.id)) return;
  S.detailDone.add(f.id);
  try {
    const list = await invoke('fonts_preview', { id: f.id, all: true });
    const range = weightRange(f);
    await Promise.all((Array.isArray(list) ? list : []).map((e) => addFace(faceName('TWD_', f.id), e,
      range ? `${range[0]} ${range[1]}` : Number(e.weight) || 400).catch(() => {})));
  } catch { /* rows stay in the fallback face */ }
  S.detailReady.add(f.id);
  if (S.det === f.id) parts.body?.querySelector('.fn-detail')?.classList.add('fn-all-ready');
}

function info(label, ...value) {
  return h('div.fn-info-row', h('div.fn-info-k', label), h('div.fn-info-v', ...value));
}

async function copyText(text, ok, usage) {
  try {
    await navigator.clipboard.writeText(text);
    toast('success', ok);
    if (usage) twUsage(...usage);
  } catch {
    toast('error', 'Не удалось скопировать');
  }
}

function drawDetail() {
  const f = S.m.byId.get(S.det);
  if (!f) { S.det = null; return drawBody(); }
  const link = isLink(f);
  const occs = S.m.occOf.get(f.id) || [];
  const occNames = new Set(occs.map((o) => occName(o).toLowerCase()));
  const kinds = [...new Set(Array.isArray(f.tags) ? f.tags : [])].filter((t) => t !== 'cyrillic' && t !== f.category
    && tagLabel(S.cat, t) && !occNames.has(tagLabel(S.cat, t).toLowerCase()) && !occs.some((o) => o.id === t || o.tag === t) && strength(f, t) >= 0.4);
  const name = plain('h2.fn-det-name', f.name);
  if (!link) { name.style.fontFamily = famFont(f); faced(name, f.id); } else name.classList.add('fn-ready');
  const famName = (typeof f.font_family === 'string' && f.font_family.trim()) || f.name;
  const lic = typeof f.license === 'string' && /ofl/i.test(f.license) ? 'OFL — можно в коммерческих роликах' : plain('span', f.license || '—');
  const rows = [
    info('Лицензия', lic, typeof f.license_url === 'string' && /^https?:\/\//.test(f.license_url)
      ? h('button.fn-link', { type: 'button', onclick: () => invoke('open_url', { url: f.license_url }).catch(() => {}) }, 'Текст лицензии') : null),
  ];
  if (link) {
    rows.push(info('Как получить', f.needs_signup ? 'Скачать у автора — нужна регистрация' : 'Скачать у автора'),
      info('Использование', USE_LABELS[useTerms(f)], f.license_note ? plain('span', f.license_note) : null,
        f.page_url ? h('span', 'Проверьте условия на сайте автора', ' ', h('button.fn-link', { type: 'button', onclick: () => openSite(f) }, 'Открыть')) : null));
  }
  if (typeof f.attribution === 'string' && f.attribution) {
    rows.push(info('Укажите автора', plain('span', f.attribution), h('button.fn-link', { type: 'button', title: 'Скопировать — вставить в описание ролика', onclick: () => copyText(f.attribution, 'Строка об авторе скопирована — вставьте её в описание ролика') }, 'Копировать')));
  }
  rows.push(info('Автор', plain('span', f.designer || '—')),
    info('Откуда', plain('span', f.source === 'google' ? 'Google Fonts' : f.source || '—')),
    info('Кириллица', f.cyrillic === true ? 'Есть' : 'Нет — только латиница'));
  if (occs.length || kinds.length) {
    const links = [...occs.map((o) => h('button.fn-link', { type: 'button', title: 'Подборка', onclick: () => openOccasion(o.id) }, plain('span', occName(o)))),
      ...kinds.map((t) => h('button.fn-link', { type: 'button', title: 'Фильтр по виду', onclick: () => addKind(t) }, tagLabel(S.cat, t)))];
    rows.push(info('Вид и подборки', links.flatMap((l, i) => (i ? [' · ', l] : [l]))));
  }
  const view = h('div.fn-detail', { id: 'fontsDetail', class: S.detailReady.has(f.id) ? 'fn-all-ready' : '', dataset: { id: f.id } },
    h('div.fn-det-top', name, h('div.fn-det-acts',
      h('button.fn-link', { type: 'button', title: 'Скопировать название — вставить в поиск шрифта в DaVinci', onclick: () => copyText(famName, tf('Название «{0}» скопировано', famName), ['fonts_copy', f.id]) }, 'Копировать название'),
      heart(f), actionArea(f, { detail: true }))),
    link ? h('div.fn-det-sample', sampleEl(f)) : null,
    h('div.fn-info', rows));
  const sims = similar(S.m, f);
  if (sims.length) view.append(h('div.fn-h', 'Похожие'), h('div.fn-grid.fn-grid-small', sims.map(card)));
  if (!link) {
    const comps = companions(S.m, f);
    if (comps.length) {
      view.append(h('div.fn-h', 'Подходит в пару', h('span.fn-h-note', 'заголовок — этим шрифтом, подзаголовок и текст — парным')),
        h('div.fn-pairs', comps.map((g) => {
          const top = plain('div.fn-pair-top', sample(f), { dataset: { sample: f.id } });
          top.style.fontFamily = `"${faceName('TWD_', f.id)}", ${famFont(f)}`;
          const low = plain('div.fn-pair-low', g.cyrillic === true ? 'Подзаголовок и текст ролика — так он читается рядом с заголовком' : 'Subtitle and body text — this is how it reads next to the title');
          low.style.fontFamily = famFont(g, 'TWR_');
          return h('button.fn-pair', { type: 'button', onclick: () => openDetail(g.id) }, faced(top, f.id), faced(low, `r:${g.id}`),
            h('div.fn-pair-name', plain('span', g.name), ' · ', catLabel(g)));
        })));
    }
    view.append(h('div.fn-h', 'Начертания'), h('div.fn-styles', styleRows(f).map((r) => {
      const line = plain('div.fn-style-sample', sample(f), { dataset: { sample: f.id, weight: String(r.weight) } });
      line.style.fontFamily = `"${faceName('TWD_', f.id)}", ${famFont(f)}`;
      line.style.fontWeight = String(r.weight);
      if (r.italic) line.style.fontStyle = 'italic';
      return h('div.fn-style', h('div.fn-style-name', `${WEIGHT_NAMES[r.weight] || r.weight}${r.italic ? ' Italic' : ''}`, h('small', String(r.weight))), line);
    })));
  }
  if (installedByMe(f.id) || inSystem(f.id)) view.append(h('div.fn-hint', 'В DaVinci: Text+ → Font → ', plain('b', famName)));
  parts.body.replaceChildren(view);
  if (!link) {
    queueFace(f.id);
    loadAllFaces(f);
  }
}

// ---- the surprise overlay ----

const sup = { on: false, hist: [], pos: -1, buf: [], tok: 0, wait: false, flt: load('sup_flt') === true, seen: [], el: null };
const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;

const DIE = '⚀⚁⚂⚃⚄⚅';
function dieEl(id) {
  return h('span.fn-die', { id, 'aria-hidden': 'true', dataset: { pips: '5' } }, DIE[4]);
}

function rollDie(d) {
  if (!d) return;
  const step = () => {
    const cur = Number(d.dataset.pips) || 5;
    const next = 1 + ((cur + 1 + Math.floor(Math.random() * 4)) % 6);
    d.dataset.pips = String(next);
    d.textContent = DIE[next - 1];
  };
  if (reducedMotion()) return step();
  for (let i = 0; i < 4; i++) setTimeout(step, i * 70);
}

function pool() {
  return surprisePool(S.m, { optionOn: sup.flt, list: S.list, commercial: S.f.includes('commercial') });
}

const regKey = (id) => `r:${id}`;

function preload() {
  const p = pool();
  const ids = new Set(p.map((f) => f.id));
  sup.buf = sup.buf.filter((id) => ids.has(id) && !S.failed.has(regKey(id)));
  for (let tries = 0; tries < 12 && sup.buf.length < 3; tries++) {
    const f = pickSurprise(p, { avoid: sup.buf, current: sup.hist[sup.pos], seen: sup.seen, cyrillicFilter: S.f.includes('cyrillic') });
    if (!f || sup.buf.includes(f.id)) break;
    sup.buf.push(f.id);
    queueFace(regKey(f.id));
  }
}

function supCount() {
  const c = sup.el?.querySelector('.fn-sup-n');
  if (!c) return;
  const n = S.list.filter((f) => !isLink(f)).length;
  c.textContent = sup.flt ? `· ${famCount(n)}` : '';
}

function fitLine(line) {
  const stage = sup.el?.querySelector('.fn-sup-stage');
  if (!stage || !line) return;
  const base = parseFloat(getComputedStyle(stage).getPropertyValue('--sup-size')) || 88;
  line.style.fontSize = `${base}px`;
  const w = line.scrollWidth;
  const sw = stage.clientWidth;
  if (w > sw && sw > 0) line.style.fontSize = `${Math.max(18, Math.floor(base * sw / w * 0.98))}px`;
}

function letters(text, delay0) {
  const chars = [...text];
  const visible = chars.filter((c) => !/\s/.test(c)).length || 1;
  const step = Math.min(30, 480 / visible);
  let k = 0;
  return chars.map((c) => {
    const s = h('span.fn-l', c);
    if (!/\s/.test(c)) s.style.animationDelay = `${delay0 + k++ * step}ms`;
    return s;
  });
}

function updateSupLine() {
  const f = S.m.byId.get(sup.hist[sup.pos]);
  if (f && sup.el) drawSupCard(f, { animate: false });
}

function drawSupCard(f, { animate = true } = {}) {
  const stage = sup.el.querySelector('.fn-sup-stage');
  const box = stage.querySelector('.fn-sup-lines');
  const text = sample(f);
  const olds = [...box.querySelectorAll('.fn-sup-line:not(.fn-leave)')];
  const moving = animate && !reducedMotion();
  const line = h('div.fn-sup-line', { 'data-no-i18n': '', dataset: { sample: f.id } }, ...(moving ? letters(text, olds.length ? 90 : 0) : [text]));
  line.style.fontFamily = famFont(f, 'TWR_');
  for (const old of olds) {
    if (!moving) { old.remove(); continue; }
    old.classList.add('fn-leave');
    setTimeout(() => old.remove(), 600);
  }
  box.append(line);
  requestAnimationFrame(() => fitLine(line));
  const kinds = (Array.isArray(f.tags) ? f.tags : []).filter((t) => !['cyrillic', 'titles', f.category].includes(t) && tagLabel(S.cat, t))
    .sort((a, b) => strength(f, b) - strength(f, a)).slice(0, 4).map((t) => tagLabel(S.cat, t));
  const abc = plain('div.fn-sup-abc', f.cyrillic === true ? ALPHABET_CYR : 'Aa Bb Cc Dd Ee Gg Kk Rr Ss · 0123456789 · !?&');
  abc.style.fontFamily = famFont(f, 'TWR_');
  const occs = (S.m.occOf.get(f.id) || []).slice(0, 2);
  stage.querySelector('.fn-sup-kind').replaceChildren(...[catLabel(f), ...kinds].flatMap((k, i) => (i ? [' · ', h('span', k)] : [h('span', k)])));
  stage.querySelector('.fn-sup-abc-slot').replaceChildren(abc);
  stage.querySelector('.fn-sup-name').replaceChildren(plain('span', f.name), ' · ', f.cyrillic === true ? 'Кириллица' : 'Только латиница',
    ...occs.flatMap((o) => [' · ', tf('Подборка «{0}»', occName(o))]));
  stage.querySelector('.fn-sup-acts').replaceChildren(heart(f),
    h('button.btn.btn-small.btn-ghost', { type: 'button', onclick: () => { closeSurprise(true); openDetail(f.id); } }, 'Подробнее'), actionArea(f));
  sup.el.querySelector('.fn-sup-prev').disabled = sup.pos <= 0;
  sup.el.dataset.id = f.id;
}

async function showSup(retry = 0) {
  const id = sup.hist[sup.pos];
  const f = S.m.byId.get(id);
  if (!sup.on || !f) return;
  const tok = ++sup.tok;
  const key = regKey(id);
  if (!S.loaded.has(key)) {
    sup.wait = true;
    const waitTimer = setTimeout(() => sup.el?.classList.add('fn-waiting'), 350);
    queueFace(key);
    await Promise.race([faces.pending.get(key) || loadKey(key), new Promise((r) => setTimeout(r, 6000))]);
    clearTimeout(waitTimer);
    sup.wait = false;
    sup.el?.classList.remove('fn-waiting');
    if (!sup.on || tok !== sup.tok) return;
    if (!S.loaded.has(key) && retry < 3) {
      const other = pickSurprise(pool(), { avoid: [id], current: id, seen: sup.seen, cyrillicFilter: S.f.includes('cyrillic') });
      if (other && other.id !== id) {
        sup.hist[sup.pos] = other.id;
        return showSup(retry + 1);
      }
    }
  }
  drawSupCard(f);
  if (!sup.seen.includes(id)) { sup.seen.push(id); if (sup.seen.length > 200) sup.seen.shift(); }
  preload();
  twUsage('fonts_surprise', id);
}

function supNext() {
  if (!sup.on || sup.wait) return;
  rollDie($('fontsSupDie'));
  if (sup.pos < sup.hist.length - 1) { sup.pos++; showSup(); return; }
  preload();
  let id = sup.buf.find((x) => S.loaded.has(regKey(x))) || sup.buf[0];
  if (!id) id = pickSurprise(pool(), { current: sup.hist[sup.pos], seen: sup.seen, cyrillicFilter: S.f.includes('cyrillic') })?.id;
  if (!id) return;
  sup.buf = sup.buf.filter((x) => x !== id);
  sup.hist.push(id);
  if (sup.hist.length > 80) sup.hist.shift();
  sup.pos = sup.hist.length - 1;
  showSup();
}

function supPrev() {
  if (!sup.on || sup.wait || sup.pos <= 0) return;
  sup.pos--;
  showSup();
}

function openSurprise() {
  if (!S.on) return;
  rollDie($('fontsSurpriseDie'));
  if (S.det) leaveDetail();
  S.xOpen = false;
  if (sup.el) sup.el.remove();
  const toggle = h('input.switch', { type: 'checkbox', id: 'fontsSupFlt', checked: sup.flt, onchange: (e) => {
    sup.flt = e.target.checked;
    store('sup_flt', sup.flt);
    supCount();
    sup.buf = [];
    preload();
  } });
  sup.el = h('div.fn-sup', { id: 'fontsSurpriseView', role: 'dialog', 'aria-label': 'Удиви меня' },
    h('div.fn-sup-bar', h('div.fn-sup-title', 'Удиви меня'),
      h('label.fn-sup-flt', toggle, h('span', 'Из текущего списка'), h('span.fn-sup-n')),
      h('button.fn-sup-close', { type: 'button', title: 'Закрыть (Esc)', onclick: () => closeSurprise() }, '✕')),
    h('div.fn-sup-stage', h('div.fn-sup-kind'), h('div.fn-sup-lines'), h('div.fn-sup-abc-slot'), h('div.fn-sup-name'), h('div.fn-sup-acts')),
    h('div.fn-sup-nav',
      h('button.fn-sup-prev', { type: 'button', title: 'Предыдущий (←)', onclick: supPrev }, '←'),
      h('button.btn.btn-primary.fn-sup-next', { type: 'button', id: 'fontsSupNext', title: 'Следующий (пробел или →)', onclick: supNext }, dieEl('fontsSupDie'), 'Ещё'),
      h('button.fn-sup-fwd', { type: 'button', title: 'Следующий (→)', onclick: supNext }, '→')),
    h('div.fn-sup-hint', h('span', h('kbd', 'Пробел'), ' или ', h('kbd', '→'), ' — ещё'), h('span', h('kbd', '←'), ' — назад'), h('span', h('kbd', 'Esc'), ' — закрыть')));
  parts.body.parentElement.append(sup.el);
  sup.on = true;
  supCount();
  rollDie($('fontsSupDie'));
  twUsage('fonts_surprise_open');
  if (sup.pos >= 0 && sup.hist[sup.pos]) showSup();
  else supNext();
}

function closeSurprise(now = false) {
  if (!sup.on && !sup.el) return;
  sup.on = false;
  sup.wait = false;
  sup.tok++;
  const el = sup.el;
  sup.el = null;
  if (!el) return;
  if (now || reducedMotion()) el.remove();
  else { el.classList.add('fn-out'); setTimeout(() => el.remove(), 200); }
}

document.addEventListener('keydown', (e) => {
  if (!S.on || !sup.on) return;
  const t = e.target;
  const field = t && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName));
  if (e.key === 'Escape') {
    e.preventDefault();
    e.stopPropagation();
    if (field) t.blur();
    closeSurprise();
    return;
  }
  if (field || e.ctrlKey || e.metaKey || e.altKey) return;
  if (e.key === ' ' || e.key === 'ArrowRight') { e.preventDefault(); e.stopPropagation(); supNext(); }
  else if (e.key === 'ArrowLeft') { e.preventDefault(); e.stopPropagation(); supPrev(); }
}, true);

window.addEventListener('resize', () => { if (sup.on) sup.el?.querySelectorAll('.fn-sup-line').forEach(fitLine); });

// ---- opening and closing ----

async function open(slot) {
  if (S.on) return;
  S.on = true;
  document.body.classList.add('fonts-on');
  document.body.classList.toggle('fonts-light', S.light);
  parts.side = h('div.fn-side', { id: 'fontsSide' });
  $('sidebarSlot').append(parts.side);
  parts.head = h('div.fn-head', { id: 'fontsHead' });
  parts.filters = h('div.fn-filters', { id: 'fontsFilters' });
  parts.body = h('div.fn-body', { id: 'fontsBody' });
  slot.replaceChildren(h('div.fn-view', { id: 'fontsView' }, parts.head, parts.filters, parts.body));
  const sound = $('sfxSearch');
  if (sound) sound.hidden = true;
  $('topbarSearchSlot').append(searchBox());
  if (S.q) parts.search.value = S.q;
  syncClear();
  twUsage('fonts_open');
  if (!S.cat) await (catalogLoad ??= prepareCatalog());
  await loadState();
  if (!S.on) return;
  drawAll();
  try {
    if (await invoke('fonts_catalog_refresh') === true) {
      catalogLoad = null;
      await (catalogLoad = prepareCatalog());
      if (S.on) drawAll();
    }
  } catch { /* the catalogue in hand stays */ }
}

function close() {
  if (!S.on) return;
  closeSurprise(true);
  S.on = false;
  faces.observer?.disconnect();
  faces.observer = null;
  faces.endObserver?.disconnect();
  faces.visible.clear();
  parts.side?.remove();
  $('fontsSearchBox')?.remove();
  const sound = $('sfxSearch');
  if (sound) sound.hidden = false;
  parts.side = parts.head = parts.filters = parts.body = parts.search = parts.sugg = null;
  document.body.classList.remove('fonts-on', 'fonts-light');
}

registerPanel('fonts', { open, close });

// The language switch sets the page's lang: texts built from the catalogue (occasion names, the
// default sample) are drawn again in it.
new MutationObserver(() => {
  if (!S.on) return;
  if (sup.on) {
    drawSide();
    drawHead();
    drawFilters();
    const f = S.m.byId.get(sup.hist[sup.pos]);
    if (f) drawSupCard(f, { animate: false });
  } else {
    drawAll();
  }
  drawSuggestions();
})
  .observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

document.addEventListener('click', (e) => {
  if (S.on && S.xOpen && !e.target.closest('.fn-more')) { S.xOpen = false; drawFilters(); }
  // The fonts section pressed again: back to all fonts.
  if (S.on && e.target.closest?.('.app-sec[data-tab="fonts"]') && (S.det || S.place !== 'all' || S.q)) goPlace('all');
});

window.twFontsHide = () => { if (S.on) window.switchView?.('sfx'); };
window.twFontsBusy = () => S.busy.size > 0;
window.twFonts = {
  open: () => { if (!S.on) document.querySelector('.app-sec[data-tab="fonts"]')?.click(); },
  close: () => window.twFontsHide(),
  get on() { return S.on; },
  dbg: () => ({
    families: S.m.fams.length, occasions: S.m.occs.length, kinds: S.m.xtags.length, list: S.list.length, shown: S.shown,
    loaded: S.loaded.size, failed: S.failed.size, queue: faces.queue.length, detail: S.det, place: S.place, occ: S.occ,
    search: S.q, filters: [...S.f], from: S.cat?.from ?? null, v: S.cat?.v ?? null, busy: [...S.busy.keys()],
    surprise: sup.on ? sup.hist[sup.pos] ?? null : null,
  }),
  search: (text) => {
    if (!S.index) return null;
    const r = search(S.index, S.m, text);
    const bestIds = [...r.scores].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([id, v]) => `${id}:${v.toFixed(1)}`);
    return { n: r.scores.size, query: r.query, swapped: r.swapped, partial: r.partial, occs: r.occs, tags: r.tags, best: bestIds };
  },
};
