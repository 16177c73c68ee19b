// The application itself: its version, and the host's path separator.

import { bootstrap, invoke } from './core.js';

export function getVersion() {
  return invoke('shell:app.version');
}

// "/" on this host; pages join paths with it.
export const sep = bootstrap().sep ?? '/';

// The native open-file dialog; fails with "no_dialog" where the host has none (no display).
export function openDialog(options = {}) {
  return invoke('shell:dialog.open', options);
}

// A path typed in place of that dialog, as the host checks it: the path, or fails with
// "not_absolute", "missing", "not_folder" or "not_file".
export function checkPath(path, directory = false) {
  return invoke('shell:dialog.check', { path, directory });
}
