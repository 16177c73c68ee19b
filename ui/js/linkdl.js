// The link tab ("Скачать"): its frame (opening and closing, the page hooks), the side panel with
// the filters, the save folder, the downloader tools and the engine's note, the arrival of a
// started download from the probe card into the list, the offer of a link in the clipboard, the
// introduction and help, and the demo rows. The link box and the probe card are
// linkdl_card.js; the download list is linkdl_list.js.
import { invoke, listen, openDialog } from './host.js';
import { registerPanel } from './sections.js';
import { sfxsOpen, sfxsClose } from './settings.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import { t } from './i18n.js';
import { h, plain } from './dom.js';
import { S, markSeen, redraw, stored, views, wasSeen } from './linkdl_state.js';
import { demoItems, demoStep, isActive, matchesQuery, passesPlace, readFailure, toolsView } from './linkdl_core.js';
import { card, mountCard, probeLink, redrawCard, resetCard, startOptions } from './linkdl_card.js';
import {
  closeMenu, drawList, filtersBlock, mergeSnapshot, rowOf, scheduleRender, searchBox, setListHooks, setPlace, updateItem,
} from './linkdl_list.js';
import { barStats } from './linkdl_bar.js';
import { clipDebug, clipVideo } from './linkdl_clip.js';
import { closeHelp, hideIntro, introHasFluid, showIntro, toggleHelp } from './linkdl_intro.js';

export { S, mergeSnapshot };

const $ = (id) => document.getElementById(id);
const reduced = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

S.place = ['all', 'video', 'audio', 'err'].includes(stored('place', 'all')) ? stored('place', 'all') : 'all';

const parts = { side: null, body: null, title: '', search: null, help: null };

export async function loadState() {
  try {
    mergeSnapshot(await invoke('linkdl_state'));
  } catch (e) {
    console.warn('linkdl_state error', e);
  }
  redraw();
}

listen('linkdl-tools', (tools) => {
  if (tools && typeof tools === 'object') S.tools = { ...S.tools, ...tools };
  views.get('side')?.();
  views.get('card')?.();
  if ([...S.items.values()].some((i) => i.state === 'tools')) scheduleRender();
});
listen('linkdl-item', (it) => updateItem(it));

// The page's own update waits while a download runs.
window.twLinkDlBusy = () => [...S.items.values()].some((i) => isActive(i) && !i.id.startsWith('demo-'));

// ---- the side panel ----

async function updateTools() {
  if (S.toolsBusy) return;
  S.toolsBusy = true;
  const before = S.tools.ytdlp;
  redraw();
  try {
    mergeSnapshot(await invoke('linkdl_tools_update'));
    if (S.tools.ytdlp && S.tools.ytdlp !== before) toast('success', 'Загрузчик обновлён');
    else toast('info', 'Загрузчик уже свежий');
  } catch (e) {
    toast('error', readFailure(e).text);
  } finally {
    S.toolsBusy = false;
    redraw();
  }
}

function toolsBlock() {
  const v = toolsView(S.tools);
  const box = h('div.ld-tools', { id: 'linkdlTools', dataset: { kind: v.kind } });
  if (v.kind === 'installing') {
    box.append(h('div.ld-tools-line', `Готовлю загрузчик… ${v.pct}%`),
      h('div.ld-bar', h('div.ld-bar-fill', { style: `width:${v.pct}%` })));
  } else if (v.kind === 'failed') {
    box.append(h('div.ld-tools-line.ld-bad', 'Загрузчик не скачался'),
      h('button.btn.btn-small', { type: 'button', id: 'linkdlToolsBtn', disabled: S.toolsBusy, onclick: updateTools },
        S.toolsBusy ? 'Обновляю загрузчик…' : 'Повторить'));
  } else if (v.kind === 'ready') {
    box.append(h('button.btn.btn-small.btn-ghost', {
      type: 'button', id: 'linkdlToolsBtn', disabled: S.toolsBusy, onclick: updateTools,
      title: `Загрузчик ${v.version} — проверить, нет ли новее`,
    }, S.toolsBusy ? 'Обновляю загрузчик…' : 'Обновить загрузчик'));
  }
  return box;
}

async function changeFolder() {
  let chosen = null;
  try {
    chosen = await openDialog({ directory: true, multiple: false, title: t('Куда сохранять скачанное'), defaultPath: S.dir || undefined });
  } catch (e) {
    console.warn('dialog error', e);
  }
  const path = Array.isArray(chosen) ? (chosen.length === 1 ? chosen[0] : null) : chosen;
  if (typeof path !== 'string' || !path) return;
  try {
    mergeSnapshot(await invoke('linkdl_set_dir', { path }));
    toast('success', 'Новое будет сохраняться сюда');
  } catch (e) {
    toast('error', readFailure(e).text);
  }
  redraw();
}

function folderBlock() {
  const name = S.dir.replace(/[\\/]+$/, '').split(/[\\/]/).pop() || '—';
  const open = async () => {
    try {
      await invoke('open_folder', { path: S.dir });
    } catch {
      toast('error', 'Папки пока нет — она появится с первой загрузкой');
    }
  };
  return h('div.ld-folder-box',
    h('div.ld-side-head', 'Папка'),
    h('button.ld-folder', { type: 'button', id: 'linkdlFolder', title: `${S.dir} — открыть`, onclick: open },
      plain('span.ld-folder-name', name), plain('span.ld-folder-path', S.dir)),
    h('button.btn.btn-small.btn-ghost.ld-folder-change', { type: 'button', id: 'linkdlFolderChange', onclick: changeFolder }, 'Изменить папку'));
}

function engineBlock() {
  if (!S.loaded || S.engine) return null;
  return h('div.ld-engine', { id: 'linkdlEngine' },
    h('div.ld-tools-line.ld-bad', 'Нужен свежий движок'),
    h('button.btn.btn-small', { type: 'button', onclick: () => sfxsOpen('modules') }, 'Обновить'));
}

function drawSide() {
  const side = parts.side;
  if (!side) return;
  const top = side.scrollTop;
  side.replaceChildren(...[
    h('div.ld-side-title', 'Загрузки'),
    filtersBlock(),
    S.loaded ? folderBlock() : null,
    h('div.ld-side-head', 'Загрузчик'),
    toolsBlock(),
    engineBlock(),
    h('div.ld-note', 'Права на ролики — у их авторов'),
  ].filter(Boolean));
  side.scrollTop = top;
}

function drawWelcome() {
  const w = $('linkdlWelcome');
  if (w) w.hidden = S.items.size > 0 || !!$('linkdlCard')?.firstChild;
}

// ---- the start and its arrival in the list ----

async function start() {
  if (card.starting || !card.probe) return;
  const { opts, row } = startOptions();
  card.starting = true;
  redrawCard();
  const cover = document.querySelector('#linkdlProbeCard .ld-thumb-img');
  const animate = S.open && !reduced() && cover && cover.complete && cover.naturalWidth > 0;
  const lift = animate
    ? cover.animate([{ transform: 'none', boxShadow: 'none' }, { transform: 'scale(1.045)', boxShadow: '0 14px 30px rgba(0,0,0,.45)' }],
      { duration: 300, easing: 'ease-out', fill: 'forwards' })
    : null;
  const pressed = performance.now();
  S.arriveNew = new Set(S.items.keys());
  try {
    const it = await invoke('linkdl_start', { key: card.probe.key, opts });
    twUsage('linkdl_start', `${opts.audio_only ? 'audio' : row?.label || String(opts.quality)}${opts.from != null ? ' cut' : ''}`);
    updateItem(it, { silent: true });
    if (!passesPlace(it, S.place) || !matchesQuery(it, S.query)) {
      S.query = '';
      if ($('linkdlSearch')) $('linkdlSearch').value = '';
      setPlace('all', { cascade: false });
    }
    await sleep(Math.max(0, 380 - (performance.now() - pressed)));
    if (animate && S.open) await arrive(cover, it);
    else {
      S.fresh = it.id;
      resetCard();
      redraw();
    }
  } catch (e) {
    lift?.reverse();
    card.starting = false;
    const f = readFailure(e);
    if (f.code === 'gone') {
      toast('info', 'Ссылку пришлось открыть заново — проверьте выбор и нажмите «Скачать» ещё раз');
      probeLink(card.link, opts);
    } else {
      toast('error', f.text);
      redrawCard();
    }
  } finally {
    S.arriveNew = null;
  }
}

// The lifted cover flies on an arc into the new row's picture while the list slides down. The
// card may have been drawn again while the start was answered: the flight leaves from the cover
// it shows now.
async function arrive(lifted, it) {
  const cover = lifted.isConnected ? lifted : document.querySelector('#linkdlProbeCard .ld-thumb-img') || lifted;
  const from = cover.getBoundingClientRect();
  const fly = cover.cloneNode();
  fly.className = 'ld-fly';
  Object.assign(fly.style, { left: `${from.left}px`, top: `${from.top}px`, width: `${from.width}px`, height: `${from.height}px` });
  document.body.append(fly);
  const cardEl = $('linkdlProbeCard');
  await cardEl?.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 170, fill: 'forwards' }).finished.catch(() => {});
  const list = $('linkdlList');
  const before = list?.getBoundingClientRect().top ?? 0;
  S.arrive = it.id;
  resetCard();
  redraw();
  const after = list?.getBoundingClientRect().top ?? 0;
  list?.animate([{ transform: `translateY(${before - after}px)` }, { transform: 'none' }], { duration: 620, easing: 'cubic-bezier(.2,.8,.2,1)' });
  const pic = rowOf(it.id)?.querySelector('.ld-pic');
  const to = pic?.getBoundingClientRect();
  // Nothing laid out to fly from or to: the row simply shows.
  if (!pic || !from.width || !from.height || !to.width || !to.height) {
    fly.remove();
    S.arrive = '';
    rowOf(it.id)?.classList.remove('ld-arriving');
    return;
  }
  pic.style.opacity = '0';
  const dx = to.left - from.left;
  const dy = to.top - from.top;
  const peak = Math.min(from.top, to.top) - Math.min(64, 28 + 0.18 * Math.abs(dy)) - from.top;
  const s = to.width / from.width;
  const anim = fly.animate([
    { transform: 'translate(0,0) scale(1.045)', offset: 0 },
    { transform: `translate(${dx * 0.34}px, ${peak}px) scale(${1.045 - (1.045 - s) * 0.34})`, offset: 0.34 },
    { transform: `translate(${dx}px, ${dy}px) scale(${s}, ${to.height / from.height})`, offset: 1 },
  ], { duration: 620, easing: 'ease-in-out', fill: 'forwards' });
  setTimeout(() => pic.animate([{ opacity: 0 }, { opacity: 1 }], { duration: 200, fill: 'forwards' }), 620 * 0.55);
  await anim.finished.catch(() => {});
  fly.remove();
  pic.style.opacity = '';
  pic.animate([{ transform: 'scale(1)' }, { transform: 'scale(1.12)' }, { transform: 'scale(1)' }], { duration: 340, easing: 'ease-out' });
  S.arrive = '';
  rowOf(it.id)?.classList.remove('ld-arriving');
}

// "Download again": the item's link is probed with its choices preselected.
function again(it) {
  probeLink(it.url, { audio_only: it.audio_only, quality: it.quality, from: it.from, to: it.to });
  $('linkdlInput')?.scrollIntoView({ block: 'nearest' });
}
setListHooks({ again });

// ---- the clipboard offer ----

async function offerClipboard() {
  if (!S.open || card.phase === 'waiting' || document.hidden) return;
  let text = '';
  try { text = String(await invoke('clip_text') ?? '').trim(); } catch { return; }
  if (!/^https?:\/\/\S+$/i.test(text) || text.length > 4096 || wasSeen(text) || text === card.link) return;
  if ([...S.items.values()].some((i) => i.url === text)) return;
  markSeen(text);
  const box = $('linkdlOffer');
  if (!box) return;
  box.replaceChildren(
    h('span.ld-offer-line', 'В буфере обмена ссылка'), plain('span.ld-offer-url', text),
    h('button.btn.btn-small.btn-primary', { type: 'button', id: 'linkdlOfferGo', onclick: () => { box.hidden = true; probeLink(text); } }, 'Открыть'),
    h('button.ld-act', { type: 'button', title: 'Закрыть', onclick: () => { box.hidden = true; } }, '✕'));
  box.hidden = false;
}
window.addEventListener('focus', () => { if (S.open) offerClipboard(); });

// ---- the demo ----

let demoTimer = 0;
function demo(n) {
  for (const id of [...S.items.keys()]) if (id.startsWith('demo-')) S.items.delete(id);
  clearInterval(demoTimer);
  demoTimer = 0;
  const count = Math.max(0, Math.min(50, Number(n) || 0));
  for (const it of demoItems(count)) updateItem(it, { silent: true });
  if (count) {
    demoTimer = setInterval(() => {
      const running = [...S.items.values()].filter((i) => i.id.startsWith('demo-') && isActive(i));
      if (!running.length) { clearInterval(demoTimer); demoTimer = 0; return; }
      for (const it of running) updateItem(demoStep(it));
    }, 200);
  }
  scheduleRender();
}

// ---- opening and closing ----

let clock = 0;
function open(slot) {
  if (S.open) return;
  S.open = true;
  document.body.classList.add('linkdl-on');
  sfxsClose?.();
  parts.title = $('sfxViewTitle').textContent;
  $('sfxViewTitle').textContent = 'Скачать';
  parts.help = h('button.ld-help-btn', { type: 'button', id: 'linkdlHelpBtn', title: 'Откуда можно скачать', onclick: (e) => toggleHelp(e.currentTarget) }, '?');
  $('sfxViewTitle').after(parts.help);
  $('sfxSearch').hidden = true;
  parts.search = searchBox();
  $('sfxSearch').after(parts.search);
  parts.side = h('div.ld-side', { id: 'linkdlSide' });
  $('sidebarSlot').append(parts.side);
  parts.body = h('div.ld-body', { id: 'linkdlView' },
    h('div.ld-welcome', { id: 'linkdlWelcome' },
      h('div.ld-welcome-title', 'Видео и звук по ссылке'),
      h('div.ld-welcome-line', 'YouTube, TikTok, Instagram, VK и ещё сотни сайтов — в формате, который открывает DaVinci')),
    h('div.ld-card-area', { id: 'linkdlCard' }),
    h('div.ld-offer', { id: 'linkdlOffer', hidden: true }),
    h('div.ld-list', { id: 'linkdlList' }));
  slot.replaceChildren(parts.body);
  mountCard(parts.body, { state: S, onChange: drawWelcome, onStart: start });
  views.set('side', drawSide);
  views.set('card', redrawCard);
  views.set('list', () => { drawList(); drawWelcome(); });
  twUsage('linkdl_open');
  S.cascade = true;
  redraw();
  clock = setInterval(() => {
    if (!document.hidden && [...S.items.values()].some((i) => i.state === 'done')) scheduleRender();
  }, 60000);
  loadState().then(() => {
    if (!S.open) return;
    if (card.phase !== 'waiting') $('linkdlInput')?.focus();
    if (!stored('intro', 0)) showIntro();
    else offerClipboard();
  });
}

function close() {
  if (!S.open) return;
  S.open = false;
  document.body.classList.remove('linkdl-on');
  clearInterval(clock);
  closeMenu();
  closeHelp();
  hideIntro();
  views.clear();
  for (const k of ['side', 'body', 'search', 'help']) { parts[k]?.remove(); parts[k] = null; }
  $('sfxSearch').hidden = false;
  $('sfxViewTitle').textContent = parts.title;
}

registerPanel('linkdl', { open, close });

// A click on the section while the tab is open shows everything again (seen before the frame
// handles the click, so the click that opens the tab keeps the stored filter).
document.addEventListener('click', (e) => {
  if (!S.open || !e.target.closest?.('.app-sec[data-tab="linkdl"]')) return;
  S.query = '';
  if ($('linkdlSearch')) $('linkdlSearch').value = '';
  setPlace('all');
}, true);

// The tab's hooks for the rest of the page.
window.twLinkDlHide = () => { if (S.open) window.switchView?.('sfx'); };
window.twLinkDl = {
  open: () => { if (!S.open) document.querySelector('.app-sec[data-tab="linkdl"]')?.click(); },
  close: () => window.twLinkDlHide(),
  demo,
  intro: () => showIntro(),
  perf: (reset) => barStats(!!reset),
  probe: (link) => probeLink(link),
  // The clip editor's one preview player.
  get vid() { return clipVideo(); },
  get dbg() {
    return {
      ...S, items: [...S.items.values()], finishing: [...S.finishing.keys()], justDone: [...S.justDone], card: { ...card },
      fluid: introHasFluid(), clip: clipDebug(),
    };
  },
  get on() { return S.open; },
};
