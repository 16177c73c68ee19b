// "Лучший момент" and "Петля для продления" of a music track: the context menu's two submenus
// call musicSegment(path, mode, sec), which cuts the piece on the native side, plays it in the
// track and shows it as a fixed selection on the track's waveform that drags the written file.
//
// Each list that shows tracks gives its look-ups through registerSegmentList({find(path) →
// {name, bpm, cloud, dur} | null, download(path) → the file's path (optional; it shows its own
// failure), scanning(path, on), play(path, at), select(path, start, end, out)}); a track is
// taken from the list whose menu asked for it, else from the first list that knows its path.
import { invoke } from './host.js';
import { t } from './i18n.js';
import { toast } from './toast.js';
import { SEGMENT_MENUS, segmentNotice, failurePrefix, segmentFits, trackLimit, TOO_SHORT } from './music_segment_core.js';

const lists = [];
export function registerSegmentList(adapter) {
  lists.push(adapter);
  return adapter;
}

const closeMenus = () => document.querySelectorAll('.mg-menu, .tw-ctx-menu').forEach((m) => m.remove());

export async function musicSegment(path, mode, sec, from = null) {
  closeMenus();
  const owner = [from, ...lists].find((l) => l?.find?.(path));
  const track = owner?.find(path);
  if (!track) return null;
  if (track.cloud) {
    if (typeof window.twNeedLogin === 'function' && window.twNeedLogin('Войдите — и треки Библиотеки Tarnwick ваши. Бесплатно, за минуту', 'library')) return null;
    if (!track.cloud.cached) {
      try {
        const got = owner.download
          ? await owner.download(path)
          : await invoke('cloud_lib_download', { file: track.cloud.file, kind: track.cloud.kind ?? null });
        if (typeof got === 'string' && got) path = got;
      } catch {
        return null; // the download shows its own notice
      }
    }
  }
  owner.scanning?.(path, true);
  let r;
  try {
    r = await invoke('music_segment', {
      path, mode, sec, bpm: bpmOf(track), title: track.cloud ? track.name : null,
    });
  } catch (e) {
    owner.scanning?.(path, false);
    toast('error', t(`${failurePrefix(mode)}${String(e ?? '')}`), trackLimit(e) ? false : null);
    return null;
  }
  owner.scanning?.(path, false);
  await owner.play?.(path, r.start);
  owner.select?.(path, r.start, r.end, r.out);
  toast('success', t(segmentNotice(mode, r)));
  return r;
}

// What a track on this computer can give, answered by the cut's own rule (music_segment_fits:
// the file decoded and analysed as the cut does, with the same tempo): path, tempo and length →
// {fits: [bool, …] in menu order, or null when the check could not say, waiting: [callbacks]}.
const OFFERS = SEGMENT_MENUS.flatMap((m) => m.items.map((it) => [it.mode, it.sec]));
const plans = new Map();
const bpmOf = (track) => (Number.isFinite(track?.bpm) && track.bpm > 0 ? track.bpm : null);

function planOf(path, track, onPlan) {
  if (track.cloud && !track.cloud.cached) return { known: false, asked: false }; // not here yet
  const bpm = bpmOf(track);
  const key = `${path}\n${bpm ?? ''}\n${track.dur ?? ''}`;
  let plan = plans.get(key);
  if (!plan) {
    plan = { fits: undefined, waiting: [] };
    plans.set(key, plan);
    invoke('music_segment_fits', { path, bpm, cuts: OFFERS }).then(
      (r) => (Array.isArray(r?.fits) && r.fits.length === OFFERS.length ? r.fits.map((x) => x === true) : null),
      // A track too short to analyse, or without a beat, gives no piece at all.
      (e) => (trackLimit(e) ? OFFERS.map(() => false) : null),
    ).then((fits) => {
      plan.fits = fits;
      for (const fn of plan.waiting.splice(0)) fn();
    });
  }
  if (plan.fits === undefined) {
    if (onPlan) plan.waiting.push(onPlan);
    return { known: false, asked: true };
  }
  return { known: plan.fits !== null, asked: false, fits: plan.fits };
}

// The two submenus for a track of `list` (the list whose menu shows them):
// [{label, busy, items: [{label, run, off}]}]; `off` says why a length the track cannot give is
// not offered. Until the cut's own answer for the track has come (`busy`), the length and the
// tempo the list knows decide; when it comes, `onPlan` gets the submenus again.
export function segmentMenu(path, list = null, onPlan = null) {
  const track = [list, ...lists].find((l) => l?.find?.(path))?.find(path);
  const bpm = bpmOf(track);
  const plan = track ? planOf(path, track, onPlan && (() => onPlan(segmentMenu(path, list)))) : { known: false, asked: false };
  let k = 0;
  return SEGMENT_MENUS.map((m) => ({
    label: m.label,
    busy: plan.asked,
    items: m.items.map((it) => {
      const fits = plan.known ? plan.fits[k++] : segmentFits(it.mode, it.sec, Number(track?.dur), bpm);
      return { label: it.label, run: () => musicSegment(path, it.mode, it.sec, list), off: fits ? null : TOO_SHORT };
    }),
  }));
}

window.musicSegment = musicSegment;
