// The status page's only reach into the plugin: a summary of its state and minimising its window.
const { contextBridge, ipcRenderer } = require('electron');

contextBridge.exposeInMainWorld('tw', {
  info: () => ipcRenderer.invoke('tw:info'),
  minimize: () => ipcRenderer.invoke('tw:minimize'),
});
