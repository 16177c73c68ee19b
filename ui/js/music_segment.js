// "Лучший момент" and "Петля для продления" of a music track: the context menu's two submenus
// call musicSegment(path, mode, sec), which cuts the piece on the native side, plays it in the
// track and shows it as a fixed selection on the track's waveform that drags the written file.
//
// The list that shows the track gives the look-ups through registerSegmentList({find(path) →
// {name, bpm, cloud} | null, scanning(path, on), play(path, at), select(path, start, end, out)}).
import { invoke } from './host.js';
import { t } from './i18n.js';
import { toast } from './toast.js';
import { SEGMENT_MENUS, segmentNotice, failurePrefix } from './music_segment_core.js';

let tracks = null;
export function registerSegmentList(adapter) {
  tracks = adapter;
}

const closeMenus = () => document.querySelectorAll('.mg-menu, .tw-ctx-menu').forEach((m) => m.remove());

export async function musicSegment(path, mode, sec) {
  closeMenus();
  const track = tracks?.find?.(path);
  if (!track) return null;
  if (track.cloud) {
    if (typeof window.twNeedLogin === 'function' && window.twNeedLogin('Войдите — и треки Библиотеки Tarnwick ваши. Бесплатно, за минуту', 'music_segment')) return null;
    if (!track.cloud.cached) {
      try {
        await invoke('cloud_lib_download', { file: track.cloud.file, kind: track.cloud.kind ?? null });
      } catch {
        return null; // the download shows its own notice
      }
    }
  }
  tracks.scanning?.(path, true);
  let r;
  try {
    r = await invoke('music_segment', {
      path, mode, sec, bpm: Number.isFinite(track.bpm) ? track.bpm : null, title: track.cloud ? track.name : null,
    });
  } catch (e) {
    tracks.scanning?.(path, false);
    toast('error', t(`${failurePrefix(mode)}${String(e ?? '')}`));
    return null;
  }
  tracks.scanning?.(path, false);
  await tracks.play?.(path, r.start);
  tracks.select?.(path, r.start, r.end, r.out);
  toast('success', t(segmentNotice(mode, r)));
  return r;
}

// The two submenus for a track: [{label, items: [{label, run}]}].
export function segmentMenu(path) {
  return SEGMENT_MENUS.map((m) => ({
    label: m.label,
    items: m.items.map((it) => ({ label: it.label, run: () => musicSegment(path, it.mode, it.sec) })),
  }));
}

window.musicSegment = musicSegment;
