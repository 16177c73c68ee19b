// Tarnwick Corvel's workflow-integration plugin inside DaVinci Resolve. It keeps the program's
// bridge script running in the editor, and serves a small HTTP channel on 127.0.0.1 for the
// program, announced with a per-run token in resolve_bridge.json.
'use strict';
const { app, BrowserWindow, ipcMain } = require('electron');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const WorkflowIntegration = require('./WorkflowIntegration.node');

const PLUGIN_ID = 'com.tarnwick.corvel';
const VERSION = '1.2';
const PORT = 47320;
const PAGES = ['media', 'cut', 'edit', 'fusion', 'color', 'fairlight', 'deliver'];
const BODY_LIMIT = 1000000;
const WINDOWS = process.platform === 'win32';
const env = (k) => process.env[k] || '';
const home = os.homedir();

// The program's application data folder, the editor's bridge folder and the frame folder.
const dataHome = WINDOWS ? env('APPDATA')
  : (path.isAbsolute(env('XDG_DATA_HOME')) ? env('XDG_DATA_HOME') : path.join(home, '.local', 'share'));
const localHome = WINDOWS ? env('LOCALAPPDATA') : dataHome;
const PROGRAM_DIR = path.join(dataHome, 'com.quorbel.tarnwickcorvel');
const FUSION_DIR = WINDOWS
  ? path.join(env('APPDATA'), 'Blackmagic Design', 'DaVinci Resolve', 'Support', 'Fusion')
  : (path.isAbsolute(env('TW_RESOLVE_FUSION_DIR')) ? env('TW_RESOLVE_FUSION_DIR')
    : path.join(home, '.local', 'share', 'DaVinciResolve', 'Fusion'));
const BRIDGE_DIR = path.join(FUSION_DIR, 'Scripts', 'Utility', 'Tarnwick');
const BRIDGE_LUA = path.join(BRIDGE_DIR, 'bridge.lua');
const HEARTBEAT = path.join(BRIDGE_DIR, 'heartbeat.txt');
const FRAME_DIR = path.join(localHome, 'Tarnwick', 'Corvel', 'subs_frame');
const INFO_FILE = path.join(PROGRAM_DIR, 'resolve_bridge.json');

const TOKEN = crypto.randomBytes(16).toString('hex');
const TOKEN_HASH = crypto.createHash('sha256').update(TOKEN).digest();

const state = { resolve: false, lastContact: 0, lastKick: 0, kicks: 0, error: '', port: 0 };
let resolvePromise = null;
let resolveObj = null;
let win = null;

// The editor object, obtained once; a refused initialisation is tried again at the next need.
async function getResolve() {
  if (resolveObj) return resolveObj;
  if (!resolvePromise) resolvePromise = WorkflowIntegration.InitializePromise(PLUGIN_ID);
  const ok = await resolvePromise;
  if (!ok) {
    resolvePromise = null;
    return null;
  }
  if (!resolveObj) resolveObj = await WorkflowIntegration.GetResolvePromise();
  return resolveObj;
}

function heartbeatFresh() {
  try {
    const t = Number(fs.readFileSync(HEARTBEAT, 'utf8').trim());
    return Number.isFinite(t) && Date.now() / 1000 - t < 6;
  } catch {
    return false;
  }
}

async function keepBridgeAlive() {
  if (!fs.existsSync(BRIDGE_LUA) || heartbeatFresh()) return;
  if (Date.now() - state.lastKick < 15000) return;
  try {
    const r = await getResolve();
    const fu = r ? await r.Fusion() : null;
    if (!fu || typeof fu.IFusion_DoAction !== 'function') {
      state.error = 'Resolve не дал запустить связь со Corvel';
      return;
    }
    state.lastKick = Date.now();
    state.kicks += 1;
    await fu.IFusion_DoAction('RunScript', { filename: BRIDGE_LUA });
  } catch (e) {
    state.error = String(e && e.message || e);
  }
}

// Written through a temporary file and a rename; readable by this user only: it holds the token.
function writeInfo() {
  try {
    fs.mkdirSync(PROGRAM_DIR, { recursive: true });
    const tmp = INFO_FILE + '.tmp';
    const text = JSON.stringify({ port: state.port, token: TOKEN, pid: process.pid,
      at: Math.floor(Date.now() / 1000), version: VERSION });
    fs.writeFileSync(tmp, text, { mode: 0o600 });
    fs.chmodSync(tmp, 0o600);
    fs.renameSync(tmp, INFO_FILE);
  } catch (e) {
    state.error = 'не записать resolve_bridge.json: ' + (e && e.message || e);
  }
}

// Compares the header with the token in constant time (both hashed to the same length).
function tokenOk(header) {
  if (typeof header !== 'string') return false;
  const h = crypto.createHash('sha256').update(header).digest();
  return crypto.timingSafeEqual(h, TOKEN_HASH);
}

// Only requests addressed to the loopback port itself: no web page can reach the channel by a
// name that resolves to this machine.
function hostOk(host) {
  return host === `127.0.0.1:${state.port}` || host === `localhost:${state.port}`;
}

function send(res, status, value) {
  const body = Buffer.from(JSON.stringify(value), 'utf8');
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': body.length });
  res.end(body);
}

class RouteError extends Error {}

async function needResolve() {
  const r = await getResolve();
  if (!r) throw new RouteError('Нет связи с Resolve');
  state.resolve = true;
  return r;
}

async function currentTimeline(r) {
  const pm = await r.GetProjectManager();
  const project = pm ? await pm.GetCurrentProject() : null;
  const tl = project ? await project.GetCurrentTimeline() : null;
  return { pm, project, tl };
}

function numberOr(v, d) {
  const n = Number(v);
  return Number.isFinite(n) ? n : d;
}

async function fpsOf(tl) {
  const f = Number(await tl.GetSetting('timelineFrameRate'));
  return Number.isFinite(f) && f !== 0 ? f : 25;
}

const pad2 = (n) => String(n).padStart(2, '0');

const routes = {
  async '/now'() {
    const r = await needResolve();
    const out = { version: await r.GetVersionString(), product: await r.GetProductName(),
      page: await r.GetCurrentPage(), project: null, timeline: null };
    const pm = await r.GetProjectManager();
    const project = pm ? await pm.GetCurrentProject() : null;
    if (!project) return out;
    out.project = await project.GetName();
    const tl = await project.GetCurrentTimeline();
    if (!tl) return out;
    const fps = await fpsOf(tl);
    const start = numberOr(await tl.GetStartFrame(), 0);
    const end = numberOr(await tl.GetEndFrame(), 0);
    out.timeline = { name: await tl.GetName(), timecode: await tl.GetCurrentTimecode(), fps,
      dur: (end - start) / fps, w: Number(await tl.GetSetting('timelineResolutionWidth')),
      h: Number(await tl.GetSetting('timelineResolutionHeight')) };
    return out;
  },
  async '/page'(body) {
    const page = body.page === undefined || body.page === null ? '' : String(body.page);
    if (!PAGES.includes(page)) throw new RouteError('нет такой страницы');
    const r = await needResolve();
    return { ok: await r.OpenPage(page) };
  },
  async '/save'() {
    const r = await needResolve();
    const pm = await r.GetProjectManager();
    return { ok: await pm.SaveProject() };
  },
  async '/ping'() {
    return { ok: true, version: VERSION, lua: heartbeatFresh() };
  },
  async '/tc'() {
    const { tl } = await currentTimeline(await needResolve());
    return { tc: tl ? await tl.GetCurrentTimecode() : null };
  },
  async '/frame'(body) {
    const { project, tl } = await currentTimeline(await needResolve());
    if (!tl) throw new RouteError('no_timeline');
    fs.mkdirSync(FRAME_DIR, { recursive: true });
    const n = Number(body.n);
    const k = Number.isFinite(n) ? Math.abs(n | 0) % 3 : 0;
    const file = path.join(FRAME_DIR, `live${k}.jpg`);
    try { fs.unlinkSync(file); } catch { /* not there */ }
    const tc = await tl.GetCurrentTimecode();
    const ok = await project.ExportCurrentFrameAsStill(file);
    if (!ok || !fs.existsSync(file)) throw new RouteError('frame');
    return { path: file, tc };
  },
  async '/seek'(body) {
    const { tl } = await currentTimeline(await needResolve());
    if (!tl) throw new RouteError('no_timeline');
    const fps = await fpsOf(tl);
    const base = Math.round(fps) || 25;
    const sec = Number(body.sec);
    const off = Number.isFinite(sec) ? Math.floor(sec * fps + 0.5) : 0;
    const frame = numberOr(await tl.GetStartFrame(), 0) + Math.max(0, off);
    const tc = `${pad2(Math.floor(frame / base / 3600))}:${pad2(Math.floor(frame / base / 60) % 60)}:` +
      `${pad2(Math.floor(frame / base) % 60)}:${pad2(frame % base)}`;
    return { ok: await tl.SetCurrentTimecode(tc), tc };
  },
};
const POST_ONLY = new Set(['/page', '/save', '/frame', '/seek']);

function serve(req, res) {
  if (!hostOk(req.headers.host) || !tokenOk(req.headers['x-tw-token'])) return send(res, 403, { error: 'token' });
  state.lastContact = Date.now();
  let body = '';
  let dropped = false;
  req.setEncoding('utf8');
  req.on('data', (chunk) => {
    if (dropped) return;
    body += chunk;
    if (body.length > BODY_LIMIT) {
      dropped = true;
      req.destroy();
    }
  });
  req.on('end', async () => {
    if (dropped) return;
    let parsed = {};
    if (body.length > 0) {
      try {
        parsed = JSON.parse(body);
      } catch {
        return send(res, 400, { error: 'json' });
      }
    }
    if (parsed === null || typeof parsed !== 'object') parsed = {};
    const route = (req.url || '').split('?')[0];
    const fn = Object.prototype.hasOwnProperty.call(routes, route) ? routes[route] : null;
    if (!fn || (POST_ONLY.has(route) && req.method !== 'POST')) return send(res, 404, { error: 'нет такого' });
    try {
      send(res, 200, await fn(parsed));
    } catch (e) {
      send(res, 500, { error: String(e && e.message || e) });
    }
  });
}

function listen() {
  const server = http.createServer(serve);
  let bound = false;
  server.on('error', (e) => {
    if (e && e.code === 'EADDRINUSE' && !bound) {
      bound = true;
      server.removeAllListeners('listening');
      server.on('listening', onListening);
      server.listen(0, '127.0.0.1');
      return;
    }
    state.error = String(e && e.message || e);
  });
  function onListening() {
    bound = true;
    state.port = server.address().port;
    writeInfo();
  }
  server.once('listening', onListening);
  server.listen(PORT, '127.0.0.1');
  return server;
}

ipcMain.handle('tw:info', () => ({
  resolve: state.resolve, corvel: Date.now() - state.lastContact < 8000, lua: heartbeatFresh(),
  luaInstalled: fs.existsSync(BRIDGE_LUA), error: state.error, port: state.port, version: VERSION,
}));
ipcMain.handle('tw:minimize', () => { if (win) win.minimize(); });

app.whenReady().then(async () => {
  win = new BrowserWindow({
    show: false, skipTaskbar: true, width: 420, height: 300, useContentSize: true, resizable: false,
    maximizable: false, backgroundColor: '#121212', title: 'Tarnwick', autoHideMenuBar: true,
    webPreferences: { preload: path.join(__dirname, 'preload.js') },
  });
  win.loadFile(path.join(__dirname, 'index.html'));
  win.on('closed', () => WorkflowIntegration.CleanUp());
  listen();
  try {
    state.resolve = Boolean(await getResolve());
  } catch (e) {
    state.error = String(e && e.message || e);
  }
  await keepBridgeAlive();
  setInterval(() => {
    writeInfo();
    keepBridgeAlive();
  }, 2000);
});

app.on('window-all-closed', () => {
  try { fs.unlinkSync(INFO_FILE); } catch { /* gone already */ }
  WorkflowIntegration.CleanUp();
  app.quit();
});
