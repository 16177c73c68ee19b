// The music list's search by meaning through the server (music_smart_search): the automatic
// search when no track name matches, the AI pick button, "Найти похожие по звучанию" for a
// server-library track, with the local meaning search mixed in. The list of the sound library
// drives it:
//
//   window.twMusicSmart.rendering(text, tracks)   // each render of the music list ({path, name})
//   window.twMusicSmart.enter(text)                // Enter in the search field
//   window.twMusicSmart.entries({...})             // the entries of a full render (see core)
//
// and gives what it needs through window.twSfxLibrary: section(), searchText(), musicTracks(),
// aiIndexReady(), render(), appendMeaning(paths), scrolledOrPlaying(), showSimilar(track, paths),
// localSimilar(path).
import { invoke } from './host.js';
import { t } from './i18n.js';
import { toast } from './toast.js';
import { h } from './dom.js';
import { state as sections } from './sections.js';
import * as core from './music_smart_core.js';

const lib = () => window.twSfxLibrary || {};
const $ = (id) => document.getElementById(id);
const WAIT_MS = 700;
const PICK_OUT_MS = 220;
const PICK_TEXT = 'Подбор музыки нейросетью работает после входа — это бесплатно';

let held = null;    // {text, music: true, deep, hits: [[path, score, reason], …]}
let counter = 0;    // the latest search: only it ends the busy ring
let timer = null;   // the automatic search waiting
let plain = null;   // {text, id} of the plain search on its way
let picking = false;
let pick = null;    // the AI pick button
let pickOut = null; // the timer that hides it

// ---- the busy ring and the AI pick button, inside the search field ----

function ring(on, deep) {
  const el = $('sfxSearchAi');
  if (!el) return;
  el.hidden = !on || deep;
  el.classList.toggle('deep', deep);
}

function pickBusy(on) {
  pick?.classList.toggle('busy', on);
  if (pick) pick.disabled = on;
}

// Shown in the music section while the search text has three characters or more; it fades out
// when it goes.
function syncPick() {
  const search = $('sfxSearch');
  if (!pick || !search) return;
  const want = sections.view === 'sfx' && !sections.panel && sections.audioSection === 'music' && !search.hidden
    && core.norm(search.value).length >= core.MIN_TEXT;
  if (want) {
    clearTimeout(pickOut);
    pickOut = null;
    pick.hidden = false;
    pick.classList.remove('out');
    search.classList.add('ai-pick-on');
  } else if (!pick.hidden && !pickOut) {
    pick.classList.add('out');
    pickOut = setTimeout(() => {
      pickOut = null;
      pick.hidden = true;
      pick.classList.remove('out');
      search.classList.remove('ai-pick-on');
    }, PICK_OUT_MS);
  }
}

function aiPick() {
  if (window.twNeedLogin?.(PICK_TEXT, 'ai_pick')) return;
  const q = core.norm($('sfxSearch')?.value);
  if (q.length < core.MIN_TEXT) return;
  clearTimeout(timer);
  search(q, true);
}

// ---- the search ----

const listEmpty = () => !document.querySelector('#sfxList .snd-row');

function failed(q, e) {
  console.warn('Умный поиск музыки:', e);
  // An empty list says it found nothing for the text.
  if (listEmpty() && core.keepAnswer({ searched: q, boxText: lib().searchText?.() ?? '', section: lib().section?.(), deep: false, held })) {
    held = { text: q, music: true, deep: false, hits: [] };
  }
  lib().render?.();
}

async function search(text, deep) {
  const q = core.norm(text);
  const id = ++counter;
  if (deep) {
    picking = true;
    pickBusy(true);
  } else {
    plain = { text: q, id };
  }
  ring(true, deep);
  try {
    const local = !deep && lib().aiIndexReady?.()
      ? invoke('music_ai_search', { text: q, limit: 40 }).then((r) => (Array.isArray(r?.items) ? r.items : []), () => [])
      : null;
    let hits = [];
    let failure = null;
    try {
      hits = await invoke('music_smart_search', { mode: 'text', q, deep });
    } catch (e) {
      failure = e ?? '';
    }
    // A failed server search stands only when no local search can answer in its place.
    if (failure !== null && (deep || !local)) { failed(q, failure); return; }
    const localItems = local ? await local : [];
    if (failure !== null && !localItems.length) { failed(q, failure); return; }
    if (!core.keepAnswer({ searched: q, boxText: lib().searchText?.() ?? q, section: lib().section?.(), deep, held })) return;
    held = { text: q, music: true, deep, hits: core.mixHits(core.mapHits(hits, lib().musicTracks?.() || []), localItems) };
    show(deep);
  } finally {
    if (deep) {
      picking = false;
      pickBusy(false);
    }
    if (plain?.id === id) plain = null;
    if (id === counter) ring(false, false);
  }
}

// A held answer on the list: an AI pick draws it anew with the list's fade; a plain search too,
// unless the user scrolled down or listens to a track: then its tracks go at the list's end.
function show(deep) {
  if (deep) {
    const list = $('sfxList');
    list?.classList.remove('sfx-list-fade');
    void list?.offsetWidth;
    list?.classList.add('sfx-list-fade');
    lib().render?.();
  } else if (lib().scrolledOrPlaying?.()) {
    lib().appendMeaning?.(held.hits.map((x) => x[0]));
  } else {
    lib().render?.();
  }
}

export const twMusicSmart = {
  get held() { return held; },
  clear() { held = null; },
  // Each render of the music list: with a search text no track name holds, the search by
  // meaning starts after a pause.
  rendering(text, tracks) {
    syncPick();
    clearTimeout(timer);
    const q = core.norm(text);
    if (plain?.text === q || !core.wantsSmart(q, tracks, held)) return;
    timer = setTimeout(() => search(q, false), WAIT_MS);
  },
  enter(text) {
    const q = core.norm(text);
    if (q.length < core.MIN_TEXT || (held && held.text === q && held.music)) return;
    clearTimeout(timer);
    search(q, false);
  },
  entries(opts) {
    if (!held || held.text !== core.norm(opts.text)) return null;
    const entries = core.orderEntries({ ...opts, held });
    const heads = core.headings(entries);
    return entries.map((e, i) => ({ ...e, heading: heads[i] }));
  },
  // The empty list's lines while a search by meaning may still come.
  emptyText(text, aiAvailable) {
    if (core.norm(text).length >= core.MIN_TEXT && aiAvailable && !(held && held.text === core.norm(text))) {
      return ['Ищу по смыслу…', 'По названиям не нашлось — понимаю запрос и ищу по описаниям треков'];
    }
    return ['Ничего не найдено'];
  },
};

// "Найти похожие по звучанию": server tracks through the server, others through the local index.
export async function musicFindSimilar(path) {
  const tracks = lib().musicTracks?.() || [];
  const track = tracks.find((x) => x.path === path);
  if (!track) return;
  if (!track.cloud?.file) {
    lib().localSimilar?.(path);
    return;
  }
  try {
    const hits = core.mapHits(await invoke('music_smart_search', { mode: 'similar', file: track.cloud.file }), lib().musicTracks?.() || []);
    lib().showSimilar?.(track, [path, ...hits.map((x) => x[0]).filter((p) => p !== path)]);
  } catch (e) {
    toast('error', `${t('Не удалось найти похожие: ')}${String(e ?? '')}`);
  }
}

function start() {
  const search = $('sfxSearch');
  if (!search) return;
  pick = h('button.ai-pick.search-companion', {
    id: 'sfxAiPick', type: 'button', hidden: true, title: 'Подбор нейросетью: лучшие треки под запрос', onclick: aiPick,
  }, h('span.ai-icon', {}, '✦'));
  search.after(pick);
  search.addEventListener('input', syncPick);
  search.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && lib().section?.() === 'music') twMusicSmart.enter(search.value);
  });
  window.addEventListener('tw-audio-section', syncPick);
  new MutationObserver(syncPick).observe(document.body, { attributes: true, attributeFilter: ['data-view', 'class'] });
}

window.twMusicSmart = twMusicSmart;
window.musicFindSimilar = musicFindSimilar;

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
