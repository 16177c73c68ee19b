// The page library: one import for the pages.
export { invoke, emit, convertFileSrc, transformCallback, endConnection, onStaleRun } from './core.js';
export { listen, once } from './event.js';
export { getCurrentWindow, getWindow, AppWindow } from './window.js';
export { getVersion, sep, openDialog, checkPath } from './app.js';
