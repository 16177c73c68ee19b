// The program's windows, through the shell's window operations: the page's own, or another one
// by its label.

import { bootstrap, invoke } from './core.js';

export class AppWindow {
  constructor(label) {
    this.label = label;
  }
  op(name, args = {}) {
    const other = this.label !== bootstrap().window ? { label: this.label } : {};
    return invoke(`shell:window.${name}`, { ...args, ...other });
  }
  center() { return this.op('center'); }
  hide() { return this.op('hide'); }
  show() { return this.op('show'); }
  minimize() { return this.op('minimize'); }
  toggleMaximize() { return this.op('toggleMaximize'); }
  setFocus() { return this.op('setFocus'); }
  isMinimized() { return this.op('isMinimized'); }
  isVisible() { return this.op('isVisible'); }
  setAlwaysOnTop(alwaysOnTop) { return this.op('setAlwaysOnTop', { alwaysOnTop }); }
  // Logical pixels.
  setPosition(x, y) { return this.op('setPosition', { x, y }); }
  setSize(width, height) { return this.op('setSize', { width, height }); }
  // null removes the limit.
  setMinSize(width, height) {
    return this.op('setMinSize', width == null ? { width: null } : { width, height });
  }
}

// Another window of the program ("quick"); its operations fail when there is none.
export function getWindow(label) {
  return new AppWindow(label);
}

let current = null;
export function getCurrentWindow() {
  current ??= new AppWindow(bootstrap().window);
  return current;
}
