#!/usr/bin/env node
// The editor stand-in's Workflow Integration host: runs a plugin folder's main script under node
// with the stand-in's Electron module and Workflow Integration module in place of the editor's.
// Usage: node host.js <plugin folder>. SIGTERM closes the plugin's windows, as quitting the editor does.
'use strict';
const Module = require('module');
const path = require('path');

const folder = process.argv[2];
if (!folder) {
  process.stderr.write('usage: host.js <plugin folder>\n');
  process.exit(2);
}
const electron = require('./electron.js');
const wi = require('./WorkflowIntegration.js');

const resolveFilename = Module._resolveFilename;
Module._resolveFilename = function (request, ...rest) {
  if (request === 'electron') return require.resolve('./electron.js');
  return resolveFilename.call(this, request, ...rest);
};
Module._extensions['.node'] = function (mod, filename) {
  if (path.basename(filename) !== 'WorkflowIntegration.node') throw new Error('no native modules here: ' + filename);
  mod.exports = wi;
};

process.on('SIGTERM', () => {
  for (const w of electron.BrowserWindow.getAllWindows()) w.close();
  setTimeout(() => process.exit(0), 100);
});

require(path.resolve(folder, 'main.js'));
