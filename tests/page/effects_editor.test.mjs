// The Presets section against the editor stand-in: no command of the editor road is answered by
// the page here. The program installs its integration into the stand-in at its start, the editor
// starts the bridge through the installed start-up hook, an effect applied from the grid lands in the
// composition of the clip under the playhead, the clip panel lists it and changes its control,
// and the editor bar follows the editor through the workflow-integration plugin under its host.
//
// The editor's presence is any process named "resolve", so the stand-in runs only in its turn
// (editor_turn.mjs), and this file stops it (and the plugin host) in its after hook.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shotsDir, waitCall, waitUntil } from './frame_harness.mjs';
import { editEditorState, editorTurn, startChild, stopChild } from './editor_turn.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const editorDir = join(repo, 'standins', 'editor');

const CATALOGUE = [
  { id: 'blur', name_ui: 'Blur', category: 'blur', effect_type: 'effects',
    controls: [{ id: 'XBlurSize', label: 'Размер', min: 0, max: 50, step: 1, default: 5 }] },
  { id: 'glow', name_ui: 'Glow', category: 'style', effect_type: 'effects' },
];
const setting = (tool, type, input, value) =>
  `{\n\tTools = ordered() {\n\t\t${tool} = ${type} {\n\t\t\tInputs = {\n\t\t\t\t${input} = Input { Value = ${value}, },\n\t\t\t},\n\t\t},\n\t},\n\tActiveTool = "${tool}"\n}\n`;

// One project, one timeline of 100 s at 24 fps, the playhead 2 s into the user's clip.
const STATE = {
  current_project: 'Demo',
  projects: [{
    name: 'Demo', settings: { timelineFrameRate: '24' }, current_timeline: 'tl-1',
    timelines: [{
      uid: 'tl-1', name: 'Main', start: 86400, end: 88800, playhead: 86448,
      settings: { timelineFrameRate: '24', timelineResolutionWidth: '1920', timelineResolutionHeight: '1080' },
      tracks: { video: [{ name: 'Video 1', items: [{ id: 'user1', name: 'user clip', start: 86400, duration: 2400, mp: 'm900' }] }] },
    }],
    media_pool: { root: { name: 'Master', clips: [{ id: 'm900', name: 'shot.mov', props: { 'File Path': '/work/shot.mov', FPS: '24' } }], folders: [] } },
  }],
};

let home;
let statePath;
let bridge;
let pluginDir;
let prog;
let browser;
let main;
let editor;
let plugin;
let giveBack;

const p = () => main.page;
const card = (id) => `.efx-card[data-id="${id}"]`;
const toastSeen = (text, timeout = 15000) => p().waitForFunction(
  (t) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === t), text, { timeout });

// The stand-in's state as last written; null while it is being replaced.
function readState() {
  try {
    return JSON.parse(readFileSync(statePath, 'utf8'));
  } catch {
    return null;
  }
}
// The tools of the user's clip by name.
function clipTools(st) {
  const clip = st?.projects?.[0]?.timelines?.[0]?.tracks?.video?.[0]?.items?.find((i) => i.id === 'user1');
  return Object.fromEntries((clip?.comps?.[0]?.tools ?? []).map((t) => [t.name, t]));
}
const conn = (tool) => tool?.inputs?.Input?.__conn;
async function waitState(what, pred, timeout = 15000) {
  try {
    await waitUntil(() => pred(readState()), what, timeout);
  } catch (e) {
    const log = join(bridge, 'bridge_log.txt');
    throw new Error(`${e.message}\nstate: ${JSON.stringify(readState()?.projects?.[0]?.timelines?.[0]?.tracks)}\n` +
      `bridge log: ${existsSync(log) ? readFileSync(log, 'utf8').slice(-3000) : '(none)'}`);
  }
}

// A screenshot once the toasts stand still (none coming in or fading out).
async function settledShot(name) {
  await p().waitForFunction(() => document.getAnimations().every((a) => !a.effect?.target?.closest?.('.toast') || a.playState !== 'running'));
  await p().screenshot({ path: join(shotsDir(), name) });
}

process.on('exit', () => { for (const c of [plugin, editor]) c?.kill('SIGKILL'); });

before(async () => {
  home = freshHome();
  const app = join(home.XDG_DATA_HOME, 'com.quorbel.tarnwickcorvel');
  mkdirSync(join(app, 'effects'), { recursive: true });
  writeFileSync(join(app, 'effects_cache.json'), JSON.stringify(CATALOGUE));
  writeFileSync(join(app, 'effects', 'blur.setting'), setting('Blur1', 'Blur', 'XBlurSize', 5));
  writeFileSync(join(app, 'effects', 'glow.setting'), setting('Glow1', 'Glow', 'Glow', 0.5));
  const editorHome = join(home.HOME, '.local', 'share', 'DaVinciResolve');
  const fusion = join(editorHome, 'Fusion');
  mkdirSync(fusion, { recursive: true });
  bridge = join(fusion, 'Scripts', 'Utility', 'Tarnwick');
  pluginDir = join(editorHome, 'Workflow Integration Plugins', 'com.tarnwick.corvel');
  statePath = join(home.HOME, 'editor_state.json');
  writeFileSync(statePath, JSON.stringify(STATE));
  const editorEnv = { TW_RESOLVE_DIR: editorDir, TW_EDITOR_STATE: statePath };

  prog = await startProgram({ home, env: editorEnv });
  // The start installs the bridge, its autostart hook and the plugin.
  await waitUntil(() => existsSync(join(bridge, 'bridge.lua')) && existsSync(join(fusion, 'Tarnwick', 'autostart.lua')) &&
    existsSync(join(pluginDir, 'main.js')), 'the editor integration installed', 10000);

  giveBack = await editorTurn();
  editor = startChild(join(editorDir, 'bin', 'resolve'), [], { HOME: home.HOME, ...editorEnv });
  // The editor runs the installed start-up hook as it starts; the first editor task finds the bridge.
  const ping = await prog.call('davinci_cmd', { op: 'ping' });
  assert.equal(ping.project, 'Demo');
  assert.equal(await prog.call('davinci_bridge_alive'), true);

  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { storage: { tw_dev_cutfold: '1' } }));
  await closeIntro(p());
  await p().evaluate(() => {
    document.getElementById('firstStepHint').hidden = true;
    document.querySelector('.app-sec[data-tab="presets"]').classList.remove('tw-off');
  });
  await p().click('.app-sec[data-tab="presets"]');
  await p().waitForSelector(card('blur'));
});

after(async () => {
  await browser?.close();
  await stopChild(plugin);
  await stopChild(editor);
  giveBack?.();
  await prog?.stop();
});

test('an effect applied from the grid lands in the composition of the clip under the playhead', async () => {
  await p().click(`${card('blur')} .efx-apply`);
  await toastSeen('Применено на клип «user clip» ✓');
  const sent = await waitCall(main, 'davinci_apply');
  assert.deepEqual(sent.args, { effectId: 'blur', category: 'blur', effectType: 'effects', effectName: 'Blur' });
  await waitState('Blur1 on the clip', (st) => {
    const t = clipTools(st);
    return t.Blur1?.data?.tw_id === 'blur' && conn(t.MediaOut1) === 'Blur1' && conn(t.Blur1) === 'MediaIn1';
  });
  assert.equal(clipTools(readState()).Blur1.inputs.XBlurSize, 5);
});

test('the clip panel lists the clip effects from the bridge and a slider change reaches the clip', async () => {
  // The applied effect has a control: the panel opens by itself once the editor placed it.
  const group = '#dvParamPanel.dvpp-open .dvpp-group[data-node="Blur1"]';
  await p().waitForSelector(group);
  assert.equal((await waitCall(main, 'davinci_write_controls_map')).args.content, 'blur|XBlurSize');
  assert.deepEqual(await p().$$eval('.dvpp-name', (ns) => ns.map((n) => n.textContent)), ['Blur']);
  await p().click(`${group} .dvpp-title`);
  assert.equal(await p().textContent(`${group} .dvpp-val`), '5');

  // A press at the slider's far end sends its maximum; the editor's clip takes it.
  const box = await p().$eval(`${group} .dvpp-track`, (t) => { const r = t.getBoundingClientRect(); return { x: r.right - 1, y: r.top + r.height / 2 }; });
  await p().mouse.click(box.x, box.y);
  const set = await waitCall(main, 'davinci_set_params', (a) => a.node === 'Blur1');
  assert.deepEqual(set.args, { node: 'Blur1', track: 1, params: [{ id: 'XBlurSize', value: 50 }] });
  await waitState('XBlurSize set to 50', (st) => clipTools(st).Blur1?.inputs?.XBlurSize === 50);

  // A new listing reads the clip's new value back.
  await p().click('#dvParamPanel [title="Обновить"]');
  await p().waitForFunction((g) => document.querySelector(`${g} .dvpp-val`)?.textContent === '50', group);
  await p().screenshot({ path: join(shotsDir(), 'effects-editor-panel.png') });
  await p().click('#dvParamPanel [title="Закрыть"]');
});

test('the editor bar shows the open project through the plugin and switches the editor page', async () => {
  const bar = '.tw-editor-bar';
  assert.equal(await p().isVisible(bar), false);
  plugin = startChild(process.execPath, [join(editorDir, 'plugin_host', 'host.js'), pluginDir],
    { HOME: home.HOME, XDG_DATA_HOME: home.XDG_DATA_HOME, TW_EDITOR_STATE: statePath });
  await p().waitForSelector(bar, { state: 'visible' });
  await waitCall(main, 'resolve_bridge', (a) => a.path === '/now');
  // Under the editor-connection banner, above the grid.
  assert.deepEqual(await p().$eval(bar, (b) => [b.previousElementSibling.id, b.nextElementSibling.id]), ['dvBridgeBanner', 'efxPendingBar']);
  assert.equal(await p().textContent(`${bar} .tw-eb-title`), 'Demo / Main');
  assert.match(await p().textContent(`${bar} .tw-eb-tc`), /^01:00:02:00$/);
  assert.equal(await p().textContent(`${bar} .tw-eb-info`), ' 1920×1080 · 24 к/с · 1:40');
  // The line follows the interface's language at the bar's next look at the editor.
  for (const [lang, text] of [['en', ' 1920×1080 · 24 fps · 1:40'], ['ru', ' 1920×1080 · 24 к/с · 1:40']]) {
    await p().evaluate((l) => window.changeLanguage(l), lang);
    await p().waitForFunction(([b, t]) => document.querySelector(`${b} .tw-eb-info`).textContent === t, [bar, text]);
    await p().screenshot({ path: join(shotsDir(), `effects-editor-bar-${lang}.png`) });
  }
  assert.deepEqual(await p().$$eval(`${bar} .tw-eb-page.active`, (bs) => bs.map((b) => b.textContent)), ['Edit']);
  assert.equal(await p().isVisible(`${bar} .tw-eb-save`), true);

  await p().click(`${bar} .tw-eb-page >> text=Color`);
  await waitState('the editor on its Color page', (st) => st?.page === 'color');
  await p().waitForFunction((b) => [...document.querySelectorAll(`${b} .tw-eb-page.active`)].map((x) => x.textContent).join() === 'Color', bar);

  await p().click(`${bar} .tw-eb-save`);
  await p().waitForFunction((b) => document.querySelector(`${b} .tw-eb-save`).textContent === 'Сохранено', bar);
  await p().screenshot({ path: join(shotsDir(), 'effects-editor-bar.png') });
});

test('the automatic-connection switch of the general settings sets the wi_autoconnect_off flag', async () => {
  await p().click('#settingsBtn');
  const group = '.tws-sec[data-sec="general"] .tw-wi-auto';
  await p().waitForSelector(group, { state: 'visible' });
  assert.equal(await p().textContent(`${group} .tws-sub`), 'DaVinci');
  assert.equal(await p().isChecked('#wiAutoCheck'), true);
  await p().screenshot({ path: join(shotsDir(), 'settings-autoconnect.png') });
  await p().click('#wiAutoCheck');
  await waitUntil(async () => (await prog.call('get_ui_flag', { key: 'wi_autoconnect_off' })) === true, 'the flag set');
  await waitCall(main, 'log_usage', (a) => a.event === 'setting_change' && a.payload === 'wi_autoconnect_off');
  assert.deepEqual(await prog.call('wi_autoconnect_state'), { available: true, on: false });
  await p().click('#wiAutoCheck');
  await waitUntil(async () => (await prog.call('get_ui_flag', { key: 'wi_autoconnect_off' })) === false, 'the flag cleared');
  await waitCall(main, 'log_usage', (a) => a.event === 'setting_change' && a.payload === 'wi_autoconnect_on');
  await p().keyboard.press('Escape');
});

test('a title above the picture that cannot take an effect: the bridge\'s words, in English on the English page', async () => {
  // Lines of text with no output, on the track above the user's clip under the playhead: the clip
  // the editor takes as current.
  editEditorState(statePath, 'tl = st["projects"][0]["timelines"][0]\n'
    + 'tl["tracks"]["video"].append({"name": "Субтитры", "items": [{"id": "t1", "name": "weather", "start": 86400, "duration": 240, "mp": "m900",'
    + ' "comps": [{"tools": [{"name": "L1", "regid": "TextPlus", "inputs": {}, "data": {}}]}]}]})');
  await p().evaluate(() => window.changeLanguage('en'));
  await p().click(`${card('glow')} .efx-apply`);
  await p().waitForFunction(() => [...document.querySelectorAll('.toast-error .toast-text')]
    .some((t) => t.textContent === 'the clip’s composition has no input to its Saver'), null);
  await p().screenshot({ path: join(shotsDir(), 'effects-editor-no-saver-en.png') });
  await p().evaluate(() => window.changeLanguage('ru'));
  await p().waitForFunction(() => [...document.querySelectorAll('.toast-error .toast-text')].some((t) => t.textContent === 'не нашёл вход Saver'));
  assert.equal(clipTools(readState()).Glow1, undefined, 'the user\'s clip below is left alone');
});

test('a title above the picture takes the effect, and the notice names that title', async () => {
  // The title's lines now feed its output: the effect goes at the end of its chain.
  editEditorState(statePath, 'it = st["projects"][0]["timelines"][0]["tracks"]["video"][1]["items"][0]\n'
    + 'it["name"] = "Погода сегодня"\n'
    + 'it["comps"] = [{"tools": [{"name": "L1", "regid": "TextPlus", "inputs": {}, "data": {}},'
    + ' {"name": "MediaOut1", "regid": "MediaOut", "inputs": {"Input": {"__conn": "L1"}}, "data": {}}]}]');
  await p().evaluate(() => window.changeLanguage('en'));
  await p().click(`${card('glow')} .efx-apply`);
  await toastSeen('Applied to clip “Погода сегодня” ✓');
  await settledShot('effects-editor-on-title-en.png');
  await waitState('Glow1 at the end of the title\'s chain', (st) => {
    const title = st?.projects?.[0]?.timelines?.[0]?.tracks?.video?.[1]?.items?.[0];
    const tools = Object.fromEntries((title?.comps?.[0]?.tools ?? []).map((t) => [t.name, t]));
    return tools.Glow1?.data?.tw_id === 'glow' && conn(tools.MediaOut1) === 'Glow1' && conn(tools.Glow1) === 'L1';
  });
  await p().evaluate(() => window.changeLanguage('ru'));
  await toastSeen('Применено на клип «Погода сегодня» ✓');
  await settledShot('effects-editor-on-title-ru.png');
  assert.equal(clipTools(readState()).Glow1, undefined, 'the user\'s clip below is left alone');
});

