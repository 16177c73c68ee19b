// The drag of a list item into the editor: prepare on press, confirm once the pointer has moved,
// cancel on a release without a move. The native side waits 10 s for the confirmation; a
// preparation older than 9 s is made again first.
import { invoke } from './host.js';

const STALE_MS = 9000;

// Starts the sequence on a mouse-down. opts: {path (a text, or a promise of one, e.g. after a
// download), paths (several whole files dragged at once, path the first of them), cropStart,
// cropDuration, targetName (the wished name of a cut piece), pathOnly (the preparation names the
// path alone), threshold,
// onDragStart, onClick, beginExternalDrag}. Returns a handle with `prepared` (a promise of true
// or false) and `cancel()`.
export function dragSequence(down, opts) {
  const threshold = opts.threshold ?? 5;
  let path = null;
  const prepare = () => invoke('prepare_drag_sequence', opts.pathOnly ? { path } : {
    path, cropStart: opts.cropStart ?? null, cropDuration: opts.cropDuration ?? null,
    ...(opts.targetName ? { targetName: opts.targetName } : {}),
    ...(opts.paths?.length > 1 ? { paths: opts.paths } : {}),
  }).then(() => true, (e) => {
    console.warn('prepare_drag_sequence error', e);
    return false;
  });
  let at = Date.now();
  let moved = false;
  let done = false;
  let prepared = Promise.resolve(opts.path).then((p) => {
    path = p;
    return p ? prepare() : false;
  }, () => false);

  const finish = () => {
    done = true;
    window.removeEventListener('mousemove', onMove, true);
    window.removeEventListener('mouseup', onUp, true);
  };

  async function confirm() {
    opts.beginExternalDrag?.();
    opts.onDragStart?.();
    try {
      if (Date.now() - at > STALE_MS) {
        await invoke('cancel_drag');
        at = Date.now();
        prepared = prepare();
      }
      if (await prepared) await invoke('confirm_drag');
      else opts.onFail?.();
    } catch (e) {
      console.warn('confirm_drag error', e);
      opts.onFail?.();
    }
  }

  function onMove(e) {
    if (done || moved) return;
    if ((e.buttons & 1) === 0) return;
    if (Math.hypot(e.clientX - down.clientX, e.clientY - down.clientY) < threshold) return;
    moved = true;
    finish();
    confirm();
  }

  async function onUp() {
    if (done) return;
    finish();
    if (await prepared) {
      try { await invoke('cancel_drag'); } catch (e) { console.warn('cancel_drag error', e); }
    }
    opts.onClick?.();
  }

  window.addEventListener('mousemove', onMove, true);
  window.addEventListener('mouseup', onUp, true);
  return {
    get prepared() { return prepared; },
    cancel() { if (!done) { finish(); invoke('cancel_drag').catch(() => {}); } },
  };
}
