// The link tab ("Скачать"): its frame (opening and closing, the page hooks), its state record
// kept current by the native side's events, and the side panel with the save folder and the
// downloader tools' status. The link box and the probe card are linkdl_card.js; the download
// list renders into the list area that the frame gives it.
import { invoke, listen } from './host.js';
import { registerPanel } from './sections.js';
import { toast } from './toast.js';
import { twUsage } from './usage.js';
import { h, plain } from './dom.js';
import { readFailure, toolsView } from './linkdl_core.js';
import { mountCard, probeLink, redrawCard } from './linkdl_card.js';

const $ = (id) => document.getElementById(id);

// The tab's state: it outlives closing, so events keep it current while the tab is hidden.
export const S = {
  open: false,
  loaded: false,
  dir: '',
  tools: { ready: false, installing: false, pct: 0, ytdlp: '', err: '' },
  engine: false,
  items: new Map(),
  toolsBusy: false,
};

const parts = { side: null, body: null, title: '' };

// Parts of the tab that redraw on a change of the state: name → function.
export const views = new Map();
function redraw() { for (const v of views.values()) v(); }

// ---- the state ----

// A snapshot of linkdl_state, linkdl_tools_update or linkdl_set_dir replaces the page's view.
export function mergeSnapshot(snap) {
  if (!snap || typeof snap !== 'object') return;
  if (typeof snap.dir === 'string') S.dir = snap.dir;
  if (snap.tools) S.tools = { ...S.tools, ...snap.tools };
  S.engine = snap.engine === true;
  if (Array.isArray(snap.items)) {
    const keep = new Set();
    for (const it of snap.items) {
      if (!it?.id) continue;
      keep.add(it.id);
      S.items.set(it.id, it);
    }
    for (const id of [...S.items.keys()]) if (!keep.has(id)) S.items.delete(id);
  }
  S.loaded = true;
}

export async function loadState() {
  try {
    mergeSnapshot(await invoke('linkdl_state'));
  } catch (e) {
    console.warn('linkdl_state error', e);
  }
  redraw();
}

listen('linkdl-tools', (t) => {
  if (t && typeof t === 'object') S.tools = { ...S.tools, ...t };
  redraw();
});
listen('linkdl-item', (it) => {
  if (!it?.id) return;
  S.items.set(it.id, it);
  views.get('list')?.();
});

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
      plain('span.ld-folder-name', name), plain('span.ld-folder-path', S.dir)));
}

function drawSide() {
  const side = parts.side;
  if (!side) return;
  const top = side.scrollTop;
  side.replaceChildren(
    h('div.ld-side-title', 'Загрузки'),
    S.loaded ? folderBlock() : null,
    h('div.ld-side-head', 'Загрузчик'),
    toolsBlock(),
    h('div.ld-note', 'Права на ролики — у их авторов'));
  side.scrollTop = top;
}

// ---- the body: the link box, the card area, the list area ----

function drawList() {
  const list = $('linkdlList');
  if (!list) return;
  list.replaceChildren();
}

function drawWelcome() {
  const w = $('linkdlWelcome');
  if (w) w.hidden = S.items.size > 0 || !!$('linkdlCard')?.firstChild;
}

// ---- opening and closing ----

function open(slot) {
  if (S.open) return;
  S.open = true;
  document.body.classList.add('linkdl-on');
  parts.title = $('sfxViewTitle').textContent;
  $('sfxViewTitle').textContent = 'Скачать';
  $('sfxSearch').hidden = true;
  parts.side = h('div.ld-side', { id: 'linkdlSide' });
  $('sidebarSlot').append(parts.side);
  parts.body = h('div.ld-body', { id: 'linkdlView' },
    h('div.ld-welcome', { id: 'linkdlWelcome' },
      h('div.ld-welcome-title', 'Видео и звук по ссылке'),
      h('div.ld-welcome-line', 'YouTube, TikTok, Instagram, VK и ещё сотни сайтов — в формате, который открывает DaVinci')),
    h('div.ld-card-area', { id: 'linkdlCard' }),
    h('div.ld-list', { id: 'linkdlList' }));
  slot.replaceChildren(parts.body);
  mountCard(parts.body, { state: S, onChange: drawWelcome });
  views.set('side', drawSide);
  views.set('card', redrawCard);
  views.set('list', () => { drawList(); drawWelcome(); });
  twUsage('linkdl_open');
  redraw();
  loadState().then(() => { if (S.open) $('linkdlInput')?.focus(); });
}

function close() {
  if (!S.open) return;
  S.open = false;
  document.body.classList.remove('linkdl-on');
  views.clear();
  parts.side?.remove();
  parts.body?.remove();
  parts.side = parts.body = null;
  $('sfxSearch').hidden = false;
  $('sfxViewTitle').textContent = parts.title;
}

registerPanel('linkdl', { open, close });

// The tab's hooks for the rest of the page.
window.twLinkDlHide = () => { if (S.open) window.switchView?.('sfx'); };
window.twLinkDl = {
  open: () => { if (!S.open) document.querySelector('.app-sec[data-tab="linkdl"]')?.click(); },
  close: () => window.twLinkDlHide(),
  probe: (link) => probeLink(link),
  get on() { return S.open; },
};
