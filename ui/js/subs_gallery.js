// The subtitles tab's style gallery and its frame: the styles with their tiles and fonts, the
// frame of the editor's timeline (from subs_frame, or following the playhead through the editor
// plugin's channel) with the style under the pointer drawn over it, and picking a style.
import { assetUrl, call, invoke } from './host.js';
import { toast } from './toast.js';
import { t } from './i18n.js';
import { twUsage } from './usage.js';
import { h, plain } from './dom.js';
import { S, hooks, remember, remembered, viewedJob, connected, jobIsFx } from './subs_state.js';
import { errorInfo, doneWithOutput, aspectText, formatDuration, stageAspect } from './subs_core.js';
import {
  chosenStyle, findStyle, isFxStyle, usableRecipe, fontFace, cardFrames, previewLines, weightOf, isItalic, galleryHeight,
} from './subs_gallery_core.js';

const registered = new Set(); // font files with a page font face
let fontsPending = null;

// ---- styles and their fonts ----

export async function loadStyles(force = false) {
  if (S.styles.length && !force) return;
  const list = await call('subs_styles', {}, []);
  S.styles = Array.isArray(list) ? list : [];
  S.stylesLoaded = true;
  registerFonts();
}

function registerFonts() {
  if (typeof FontFace === 'undefined' || !document.fonts) return;
  const loads = [];
  for (const s of S.styles) {
    for (const f of Array.isArray(s.fonts) ? s.fonts : []) {
      if (!f || !f.file || !f.family || registered.has(f.file)) continue;
      registered.add(f.file);
      const face = fontFace(f);
      try {
        const ff = new FontFace(f.family, `url("${assetUrl(f.file)}")`, { weight: face.weight, style: face.style });
        document.fonts.add(ff);
        loads.push(ff.load().catch(() => null));
      } catch { /* a face the browser refuses */ }
    }
  }
  if (!loads.length) return;
  fontsPending = Promise.all(loads).then(() => { fontsPending = null; redrawPreview(); });
}

export const chosen = () => chosenStyle(S.styles, viewedJob()?.recipe, remembered());

// ---- the frame ----

const withVersion = (url, n) => `${url}${url.includes('?') ? '&' : '?'}v=${n}`;

// From subs_frame: one request at a time, with a connected timeline only.
export async function frameFromCommand() {
  const f = S.frame;
  if (f.inFlight || !connected()) return;
  f.inFlight = true;
  const job = S.current.id;
  try {
    const r = await invoke('subs_frame');
    if (S.channel.ok) return; // the playhead channel came up meanwhile
    f.url = withVersion(assetUrl(r.path), Date.now());
    f.tc = r.tc || f.prevTc;
    f.fromChannel = false;
    showFrame();
  } catch { /* the frame stays as it was */ } finally {
    f.job = job;
    f.inFlight = false;
  }
}

// What the timeline poll asks of the frame while the playhead channel is down.
export function onTimelinePoll(cur) {
  if (!cur || !cur.ok || S.channel.ok) return;
  const f = S.frame;
  const tc = cur.tl?.tc || '';
  const rested = tc && tc === f.prevTc && tc !== f.tc;
  if (cur.id !== f.job || rested) frameFromCommand();
  f.prevTc = tc;
}

function showFrame() {
  for (const img of document.querySelectorAll('img[data-subs-frame]')) {
    if (img.src !== S.frame.url) img.src = S.frame.url;
    img.hidden = !S.frame.url;
  }
  for (const c of document.querySelectorAll('[data-subs-caption]')) c.textContent = captionText();
}

function captionText() {
  if (!S.frame.url || S.selected) return 'Пример текста — на таймлайне будут ваши фразы';
  return S.channel.ok ? 'Кадр из DaVinci — следует за плейхедом' : 'Кадр из DaVinci · щёлкните — обновить';
}

// ---- the playhead channel ----

export function startChannel() {
  stopChannel();
  tick();
}
export function stopChannel() {
  clearTimeout(S.channel.timer);
  S.channel.timer = null;
  S.channel.ok = false;
}

function later(ms) {
  clearTimeout(S.channel.timer);
  S.channel.timer = setTimeout(tick, ms);
}

async function tick() {
  if (!S.shown) return;
  if (S.selected || !connected() || document.hidden) { later(500); return; }
  try {
    const r = await invoke('resolve_bridge', { path: '/tc' });
    if (!S.shown) return;
    const was = S.channel.ok;
    S.channel.ok = true;
    if (r && r.tc && r.tc !== S.channel.tc) {
      S.channel.tc = r.tc;
      channelFrame();
    }
    if (!was) showFrame();
    later(150);
  } catch {
    if (S.channel.ok) { S.channel.ok = false; showFrame(); }
    later(3000);
  }
}

// A frame through the channel: one at a time, one more remembered.
export async function channelFrame() {
  const c = S.channel;
  if (c.inFlight) { c.again = true; return; }
  c.inFlight = true;
  try {
    const n = ++c.n;
    const r = await invoke('resolve_bridge', { path: '/frame', body: { n } });
    const url = withVersion(assetUrl(r.path), n);
    await new Promise((res) => { const img = new Image(); img.onload = res; img.onerror = res; img.src = url; });
    S.frame.url = url;
    S.frame.tc = r.tc || S.frame.tc;
    S.frame.prevTc = S.frame.tc;
    S.frame.fromChannel = true;
    S.frame.job = S.current?.id ?? S.frame.job;
    showFrame();
  } catch { /* ignored: the next look tries again */ } finally {
    c.inFlight = false;
    if (c.again) { c.again = false; channelFrame(); }
  }
}

// A click on the frame of the current timeline.
export function clickFrame() {
  if (S.selected || !connected()) return;
  if (S.channel.ok) channelFrame();
  else { S.frame.job = null; frameFromCommand(); }
}

// ---- the preview over the frame ----

const num = (v, d) => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : d);
const colour = (v, d) => (typeof v === 'string' && v ? v : d);

function keyLineStyle(tp, u) {
  const top = colour(tp.cTop, '#ffffff');
  const bot = colour(tp.cBot, '#ffffff');
  const css = {
    fontFamily: `"${tp.accFont || tp.font || 'Montserrat'}"`,
    fontWeight: String(weightOf(tp.accStyle)),
    fontStyle: isItalic('', tp.accStyle) ? 'italic' : 'normal',
    fontSize: `${num(tp.accSize, 56) * u}px`,
    letterSpacing: `${num(tp.accTrack, 0)}em`,
    lineHeight: String(num(tp.accLeading, 1.02)),
  };
  if (top === bot) css.color = top;
  else {
    css.backgroundImage = `linear-gradient(${top}, ${bot})`;
    css.webkitBackgroundClip = 'text';
    css.backgroundClip = 'text';
    css.color = 'transparent';
  }
  if (num(tp.accStroke, 0) > 0) css.webkitTextStroke = `${num(tp.accStroke, 0) * 2 * u}px ${colour(tp.accStrokeCol, '#000000')}`;
  const shadows = [];
  const ext = Math.min(12, Math.max(0, Math.floor(num(tp.extrude, 0))));
  const ang = (num(tp.extrudeAng, 60) * Math.PI) / 180;
  for (let k = 1; k <= ext; k++) {
    shadows.push(`drop-shadow(${(Math.cos(ang) * k * u).toFixed(2)}px ${(Math.sin(ang) * k * u).toFixed(2)}px 0 ${colour(tp.extrudeCol, '#000000')})`);
  }
  if (num(tp.accShA, 0) > 0) {
    shadows.push(`drop-shadow(${num(tp.accShX, 0) * u}px ${num(tp.accShY, 0) * u}px ${num(tp.accShBlur, 0) * u}px rgba(0,0,0,${num(tp.accShA, 0)}))`);
  }
  if (num(tp.glowGain, 0) > 0 && tp.cGlow) shadows.push(`drop-shadow(0 0 ${14 * u}px ${tp.cGlow}66)`);
  if (shadows.length) css.filter = shadows.join(' ');
  return css;
}

function sideLineStyle(tp, u, size) {
  const css = {
    fontFamily: `"${tp.font || 'Montserrat'}"`,
    fontWeight: String(weightOf(tp.l1Style)),
    fontSize: `${size * u}px`,
  };
  if (num(tp.l1ShA, 0) > 0) {
    css.textShadow = `${num(tp.l1ShX, 0) * u}px ${num(tp.l1ShY, 0) * u}px ${num(tp.l1ShBlur, 0) * u}px rgba(0,0,0,${num(tp.l1ShA, 0)})`;
  }
  return css;
}

// The card strip of an effect style as a tile or preview: its first frame, the others on hover.
function cardStrip(style, cls) {
  const el = h(`div.${cls}`, { dataset: { card: style.card } });
  el.style.aspectRatio = '16 / 9';
  const img = new Image();
  img.onload = () => {
    const frames = cardFrames(img.naturalWidth, img.naturalHeight);
    el.style.backgroundImage = `url("${assetUrl(style.card)}")`;
    el.style.backgroundSize = `${frames * 100}% 100%`;
    el.dataset.frames = String(frames);
  };
  el._twLoad = () => { if (!img.src) img.src = assetUrl(style.card); };
  let timer = null;
  el.addEventListener('pointerenter', () => {
    const frames = Number(el.dataset.frames || 1);
    if (frames < 2) return;
    let k = 0;
    timer = setInterval(() => { k = (k + 1) % frames; el.style.backgroundPosition = `${(k / (frames - 1)) * 100}% 0`; }, 220);
  });
  el.addEventListener('pointerleave', () => { clearInterval(timer); el.style.backgroundPosition = '0 0'; });
  return el;
}

let lazy = null;
function lazyLoad(el) {
  if (typeof IntersectionObserver === 'undefined') { el._twLoad?.(); return; }
  lazy ??= new IntersectionObserver((entries) => {
    for (const e of entries) if (e.isIntersecting) { e.target._twLoad?.(); lazy.unobserve(e.target); }
  }, { rootMargin: '200px' });
  lazy.observe(el);
}

function firstFrame(style, cls) {
  const f = Array.isArray(style.frames) && style.frames[0];
  if (!f) return null;
  return h(`img.${cls}`, { src: assetUrl(f), alt: '', loading: 'lazy' });
}

function previewOf(style, u) {
  if (!style) return null;
  if (isFxStyle(style)) {
    if (style.card) { const el = cardStrip(style, 'subs-pv-card'); el._twLoad(); return el; }
    return firstFrame(style, 'subs-pv-card');
  }
  const tp = style.tp;
  if (!tp || typeof tp !== 'object') return null;
  const [l1, key, l3] = previewLines(tp, t);
  const block = h('div.subs-pv', { 'data-no-i18n': '' });
  block.style.top = `calc(${Math.min(0.9, Math.max(0.1, num(tp.yL1, 0.62))) * 100}% - ${num(tp.l1Size, 45) * 0.6 * u}px)`;
  if (tp.plate) block.classList.add('subs-pv-plate');
  const line1 = h('div.subs-pv-line', l1);
  Object.assign(line1.style, sideLineStyle(tp, u, num(tp.l1Size, 45)));
  const lineK = h('div.subs-pv-key', key);
  Object.assign(lineK.style, keyLineStyle(tp, u));
  const line3 = h('div.subs-pv-line', l3);
  Object.assign(line3.style, sideLineStyle(tp, u, num(tp.l3Size, 42)));
  block.append(line1, lineK, line3);
  return block;
}

// The preview's sample lines follow the page's language.
new MutationObserver(() => redrawPreview()).observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

// The style shown over the frame: the one under the pointer, else the chosen one.
const previewed = () => findStyle(S.styles, S.hovered) || chosen();

export function redrawPreview() {
  const layer = document.getElementById('subsPreview');
  if (!layer) return;
  const box = layer.parentElement;
  const u = (box.clientWidth || 270) / 1080;
  layer.replaceChildren(...[previewOf(previewed(), u)].filter(Boolean));
  const name = document.getElementById('subsPreviewName');
  if (name) name.textContent = previewed() ? previewed().name : '';
}

// ---- the centre: frame, caption ----

export function frameArea() {
  const job = viewedJob();
  const t = S.selected ? job : S.current?.ok ? S.current.tl : null;
  const box = h('div.subs-frame', {
    title: 'Кадр под плейхедом DaVinci — щёлкните, чтобы обновить', onclick: clickFrame,
  });
  box.style.aspectRatio = String(stageAspect(t));
  const img = h('img.subs-frame-img', { alt: '', dataset: { subsFrame: '' } });
  if (S.frame.url && !S.selected && connected()) img.src = S.frame.url;
  else img.hidden = true;
  const tag = [aspectText(t?.w, t?.h), t?.dur > 0 ? formatDuration(t.dur) : ''].filter(Boolean).join(' · ');
  box.append(img, h('div.subs-preview', { id: 'subsPreview' }));
  if (tag) box.append(plain('div.subs-frame-tag', tag));
  if (!connected() && !S.selected) box.append(h('div.subs-plug', { title: 'DaVinci не подключён' }, '⏻'));
  const caption = h('div.subs-caption', h('span', { dataset: { subsCaption: '' } }, captionText()), ' ',
    h('b', { id: 'subsPreviewName' }));
  return [box, caption];
}

// ---- the gallery ----

function tileOf(style) {
  if (isFxStyle(style)) {
    if (style.card) { const el = cardStrip(style, 'subs-tile'); lazyLoad(el); return el; }
    return firstFrame(style, 'subs-tile') || h('div.subs-tile');
  }
  const tp = style.tp;
  if (!tp || typeof tp !== 'object') return firstFrame(style, 'subs-tile') || h('div.subs-tile');
  const sample = h('div.subs-tile.subs-tile-live', { 'data-no-i18n': '' }, 'Аа');
  const top = colour(tp.cTop, '#ffffff');
  const bot = colour(tp.cBot, '#ffffff');
  Object.assign(sample.style, {
    fontFamily: `"${tp.accFont || tp.font || 'Montserrat'}"`,
    fontWeight: String(weightOf(tp.accStyle)),
    fontStyle: isItalic('', tp.accStyle) ? 'italic' : 'normal',
  });
  if (top === bot) sample.style.color = top;
  else Object.assign(sample.style, { backgroundImage: `linear-gradient(${top}, ${bot})`, webkitBackgroundClip: 'text', backgroundClip: 'text', color: 'transparent' });
  if (num(tp.accStroke, 0) > 0) sample.style.webkitTextStroke = `${Math.min(3, num(tp.accStroke, 0) * 0.9)}px ${colour(tp.accStrokeCol, '#000000')}`;
  if (num(tp.extrude, 0) > 0) {
    const c = colour(tp.extrudeCol, '#000000');
    sample.style.filter = `drop-shadow(1px 1.5px 0 ${c}) drop-shadow(1px 1.5px 0 ${c})`;
  }
  if (tp.plate) sample.classList.add('subs-tile-plate');
  return sample;
}

function heading(job) {
  if (doneWithOutput(job)) return ['Сменить стиль', 'Заменю за пару секунд, ваши правки сохранятся'];
  if (job && (job.running || S.progress.has(job.id))) return ['Стиль', 'Можно поменять, пока работаю'];
  return ['Стиль', 'Наведите — кадр покажет; щёлкните — выбрать'];
}

export function galleryColumn() {
  const col = h('div.subs-gallery', { id: 'subsGallery' });
  if (S.selected) return col;
  if (!S.stylesLoaded) {
    col.append(h('div.subs-g-title', 'Стиль'), h('div.subs-spinner'));
    return col;
  }
  if (!S.styles.length) {
    col.append(h('div.subs-g-title', 'Стиль'), h('div.subs-g-none', S.status?.styles ? 'Стилей не нашлось' : 'Скачиваю стили…'));
    return col;
  }
  const job = viewedJob();
  const pick = chosen();
  const live = S.styles.filter((s) => !isFxStyle(s));
  const fx = S.styles.filter(isFxStyle);
  let group = 'live';
  if (fx.length) group = S.galleryTab || (isFxStyle(pick) ? 'fx' : 'live');
  const [title, sub] = heading(job);
  col.append(h('div.subs-g-title', title), h('div.subs-g-sub', sub));
  if (fx.length) {
    const tab = (key, label) => h(`button.subs-g-tab${group === key ? '.on' : ''}`, {
      type: 'button', onclick: () => { S.galleryTab = key; hooks.render(); },
    }, label);
    col.append(h('div.subs-g-tabs', tab('live', `Живые ${live.length}`), tab('fx', `Эффектные ${fx.length} · видео`)),
      h('div.subs-g-note', group === 'fx' ? 'Видео с эффектами: дым, огонь, чернила — клипом на каждую фразу'
        : 'Титры DaVinci — текст правится прямо на таймлайне'));
  }
  const list = h('div.subs-g-list', { id: 'subsGalleryList' });
  for (const s of group === 'fx' ? fx : live) {
    const desc = s.desc || (s.exit && s.exit !== '-' ? s.exit : '');
    // The catalogue's names and descriptions read in the page's language where the page knows them.
    const row = h(`div.subs-g-row${pick && pick.id === s.id ? '.on' : ''}`, {
      title: s.desc || s.name, dataset: { style: s.id },
      onclick: () => pickStyle(s),
      onpointerenter: () => { S.hovered = s.id; redrawPreview(); },
      onpointerleave: () => { S.hovered = null; redrawPreview(); },
    }, tileOf(s), h('div.subs-g-text', h('div.subs-g-name', s.name), h('div.subs-g-desc', desc)),
    pick && pick.id === s.id ? h('span.subs-g-check', '✓') : null);
    list.append(row);
  }
  col.append(list);
  requestAnimationFrame(sizeGallery);
  return col;
}

export function sizeGallery() {
  const list = document.getElementById('subsGalleryList');
  const body = document.getElementById('subsBody');
  if (!list || !body) return;
  const offset = list.getBoundingClientRect().top - body.getBoundingClientRect().top;
  list.style.maxHeight = `${galleryHeight(body.clientHeight, offset)}px`;
}

// ---- picking a style ----

// The check moves to the picked style at once, before the native side has answered; a finished
// job redone in it says so when its new titles are in place (subs.js, at the job's end).
export async function pickStyle(style) {
  const recipe = usableRecipe(style.recipe) || style.id;
  remember(recipe);
  twUsage('subs_style', String(style.id).slice(0, 40));
  const job = viewedJob();
  const running = job && (job.running || S.progress.has(job.id));
  if (!job || job.state === 'new' || (!job.out && !running)) {
    if (job) pickFor(job, recipe);
    hooks.render();
    if (!job) return;
    try {
      await invoke('subs_restyle', { id: job.id, recipe });
    } catch {
      S.picks.delete(job.id); // the job keeps what it had; the failure is not shown
    }
    return;
  }
  if (doneWithOutput(job) && !running && job.recipe === recipe) return;
  if (running) toast('info', `Стиль «${style.name}» — титры встанут в нём`);
  else S.restyled.set(job.id, style.name);
  pickFor(job, recipe);
  job.running = true;
  hooks.render();
  try {
    await invoke('subs_restyle', { id: job.id, recipe });
  } catch (e) {
    S.picks.delete(job.id);
    S.restyled.delete(job.id);
    toast('error', errorInfo(String(e)).title);
  }
  await hooks.refreshRecord(job.id);
  const rec = S.byId.get(job.id) || job;
  rec.recipe = recipe;
  rec.running = true;
  hooks.render();
}

function pickFor(job, recipe) {
  job.recipe = recipe;
  S.picks.set(job.id, recipe);
}

export const fxJob = () => jobIsFx(viewedJob());
