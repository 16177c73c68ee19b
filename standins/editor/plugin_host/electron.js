// The stand-in host's Electron module: an app whose ready promise resolves at once, windows that
// only keep their state, and ipcMain handlers a test can call through the host.
'use strict';
const { EventEmitter } = require('events');

const handlers = new Map();
const windows = new Set();
const app = new EventEmitter();
app.whenReady = () => Promise.resolve();
app.quit = () => process.exit(0);

class BrowserWindow extends EventEmitter {
  constructor(options) {
    super();
    this.options = options;
    this.minimized = false;
    windows.add(this);
  }
  loadFile(file) { this.file = file; return Promise.resolve(); }
  minimize() { this.minimized = true; }
  close() {
    windows.delete(this);
    this.emit('closed');
    if (windows.size === 0) app.emit('window-all-closed');
  }
  static getAllWindows() { return [...windows]; }
}

const ipcMain = { handle(name, fn) { handlers.set(name, fn); } };
const contextBridge = { exposeInMainWorld() {} };
const ipcRenderer = { invoke(name) { return Promise.resolve(handlers.get(name)?.()); } };

module.exports = { app, BrowserWindow, ipcMain, contextBridge, ipcRenderer, _handlers: handlers };
