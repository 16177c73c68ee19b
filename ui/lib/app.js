// The application itself: its version, and the host's path separator.

import { bootstrap, invoke } from './core.js';

export function getVersion() {
  return invoke('shell:app.version');
}

// "/" on this host; pages join paths with it.
export const sep = bootstrap().sep ?? '/';

// The native open-file dialog; fails where the host has no display.
export function openDialog(options = {}) {
  return invoke('shell:dialog.open', options);
}
