// The page's own window, through the shell's window operations.

import { bootstrap, invoke } from './core.js';

function op(name, args = {}) {
  return invoke(`shell:window.${name}`, args);
}

export class AppWindow {
  constructor(label) {
    this.label = label;
  }
  center() { return op('center'); }
  hide() { return op('hide'); }
  show() { return op('show'); }
  minimize() { return op('minimize'); }
  toggleMaximize() { return op('toggleMaximize'); }
  setFocus() { return op('setFocus'); }
  isMinimized() { return op('isMinimized'); }
  isVisible() { return op('isVisible'); }
  setAlwaysOnTop(alwaysOnTop) { return op('setAlwaysOnTop', { alwaysOnTop }); }
  // Logical pixels.
  setPosition(x, y) { return op('setPosition', { x, y }); }
  setSize(width, height) { return op('setSize', { width, height }); }
  // null removes the limit.
  setMinSize(width, height) {
    return op('setMinSize', width == null ? { width: null } : { width, height });
  }
}

let current = null;
export function getCurrentWindow() {
  current ??= new AppWindow(bootstrap().window);
  return current;
}
