// The music list's search by meaning through the server (music_smart_search): the automatic
// search when no track name matches, the AI pick, "Найти похожие по звучанию" for a server-library
// track, with the local meaning search mixed in. The list of the sound library drives it:
//
//   window.twMusicSmart.rendering(text, tracks)   // each render with a search text
//   window.twMusicSmart.enter(text)                // Enter in the search field
//   window.twMusicSmart.entries({...})             // the entries of a full render (see core)
//
// and gives what it needs through window.twSfxLibrary: section(), searchText(), musicTracks(),
// aiIndexReady(), render(), appendMeaning(paths), scrolledOrPlaying(), showSimilar(track, paths),
// localSimilar(path).
import { invoke } from './host.js';
import { t } from './i18n.js';
import { toast } from './toast.js';
import * as core from './music_smart_core.js';

const lib = () => window.twSfxLibrary || {};
const $ = (id) => document.getElementById(id);

let held = null; // {text, music: true, deep, hits: [[path, score, reason], …]}
let counter = 0;
let timer = null;
let aiBusy = false;

function busy(on, deep) {
  const ring = $('sfxSearchAi');
  if (ring) {
    ring.hidden = !on || deep;
    ring.classList.toggle('deep', deep);
  }
  const clear = $('sfxClearSearch');
  if (clear) clear.hidden = on || aiBusy;
  const pick = $('sfxAiPick');
  if (pick && deep) {
    pick.classList.toggle('busy', on);
    pick.disabled = on;
  }
}

async function search(text, deep) {
  const q = core.norm(text);
  const id = ++counter;
  if (deep) aiBusy = true;
  busy(true, deep);
  const tracks = lib().musicTracks?.() || [];
  const local = !deep && lib().aiIndexReady?.()
    ? invoke('music_ai_search', { text: q, limit: 40 }).then((r) => r?.items || [], () => [])
    : null;
  let hits = [];
  let failure = null;
  try {
    hits = core.mapHits(await invoke('music_smart_search', { mode: 'text', q, deep }), tracks);
  } catch (e) {
    failure = e;
  }
  const localItems = local ? await local : [];
  if (deep) aiBusy = false;
  if (id === counter) busy(false, deep);
  if (failure != null && (deep || !local || !localItems.length)) {
    console.warn('Умный поиск музыки:', failure);
    if (!(lib().musicTracks?.() || []).length && !deep) held = { text: q, music: true, deep: false, hits: [] };
    lib().render?.();
    return;
  }
  if (!core.keepAnswer({ searched: q, boxText: lib().searchText?.() ?? q, section: lib().section?.(), deep, held })) return;
  held = { text: q, music: true, deep, hits: core.mixHits(hits, localItems) };
  const list = $('sfxList');
  if (deep) {
    list?.classList.remove('sfx-list-fade');
    void list?.offsetWidth;
    list?.classList.add('sfx-list-fade');
    lib().render?.();
  } else if (lib().scrolledOrPlaying?.()) {
    lib().appendMeaning?.(held.hits.map((h) => h[0]));
  } else {
    lib().render?.();
  }
}

export const twMusicSmart = {
  get held() { return held; },
  clear() { held = null; },
  // Each render of the music list with a search text.
  rendering(text, tracks) {
    clearTimeout(timer);
    if (!core.wantsSmart(text, tracks, held)) return;
    timer = setTimeout(() => search(text, false), 700);
  },
  enter(text) {
    const q = core.norm(text);
    if (q.length < core.MIN_TEXT || (held && held.text === q && held.music)) return;
    clearTimeout(timer);
    search(q, false);
  },
  aiPick(text) {
    if (window.twNeedLogin?.('Подбор музыки нейросетью работает после входа — это бесплатно', 'ai_pick')) return;
    const q = core.norm(text);
    if (q.length >= core.MIN_TEXT) { clearTimeout(timer); search(q, true); }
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
    const hits = core.mapHits(await invoke('music_smart_search', { mode: 'similar', file: track.cloud.file }), tracks);
    lib().showSimilar?.(track, [path, ...hits.map((h) => h[0]).filter((p) => p !== path)]);
  } catch (e) {
    toast('error', `${t('Не удалось найти похожие: ')}${String(e ?? '')}`);
  }
}

window.twMusicSmart = twMusicSmart;
window.musicFindSimilar = musicFindSimilar;
