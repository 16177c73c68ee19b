// "Лучший момент" and "Петля для продления" of a music track: the context menu's two submenus
// call musicSegment(path, mode, sec), which cuts the piece on the native side, plays it in the
// track and shows it as a fixed selection on the track's waveform that drags the written file.
//
// Each list that shows tracks gives its look-ups through registerSegmentList({find(path) →
// {name, bpm, cloud} | null, download(path) → the file's path (optional; it shows its own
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
      path, mode, sec, bpm: Number.isFinite(track.bpm) ? track.bpm : null, title: track.cloud ? track.name : null,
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

// The two submenus for a track of `list` (the list whose menu shows them):
// [{label, items: [{label, run, off}]}]; `off` says why a length the track cannot give is not
// offered.
export function segmentMenu(path, list = null) {
  const track = [list, ...lists].find((l) => l?.find?.(path))?.find(path);
  const bpm = Number.isFinite(track?.bpm) ? track.bpm : null;
  return SEGMENT_MENUS.map((m) => ({
    label: m.label,
    items: m.items.map((it) => ({
      label: it.label,
      run: () => musicSegment(path, it.mode, it.sec, list),
      off: segmentFits(it.mode, it.sec, Number(track?.dur), bpm) ? null : TOO_SHORT,
    })),
  }));
}

window.musicSegment = musicSegment;
