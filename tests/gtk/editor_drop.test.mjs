// The editor stand-in's window on a desktop (standins/editor/window): a footage card dragged out
// of the program's GTK window with the mouse (xdotool) and dropped on it arrives in the editor's
// state, imported into the current project's media pool and noted in its "drops". Screenshot of
// the two windows.
//   node --test tests/gtk/editor_drop.test.mjs   (on an X display; editor_drop.sh gives it one)
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { freshHome, programPath } from '../page/harness.mjs';
import { shotsDir } from '../page/frame_harness.mjs';
import { gtkMissing, shownWindow, startGtk, xdotool } from './gtk_page.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const windowProgram = join(programPath(), '..', 'standins', 'editor', 'editor-window');
const missing = gtkMissing() ?? (existsSync(windowProgram) ? null : 'the editor stand-in\'s window was not built');
let gtk;
let home;
let editorWindow;
let clip;
let statePath;
const said = [];

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(fn, what, ms = 60000) {
  const end = Date.now() + ms;
  while (!(await fn())) {
    assert.ok(Date.now() < end, `${what}: not in ${ms} ms`);
    await pause(100);
  }
}
const readState = () => { try { return JSON.parse(readFileSync(statePath, 'utf8')); } catch { return null; } };

before(async () => {
  if (missing) return;
  home = freshHome();
  const clips = join(home.HOME, 'Videos', 'Clips');
  mkdirSync(clips, { recursive: true });
  clip = join(clips, 'dawn take.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=24', '-t', '2',
    '-pix_fmt', 'yuv420p', clip]);
  statePath = join(home.HOME, 'editor-state.json');
  writeFileSync(statePath, JSON.stringify({
    current_project: 'Demo',
    projects: [{ name: 'Demo', timelines: [], media_pool: { root: { name: 'Master', clips: [], folders: [] } } }],
  }));
  execFileSync(programPath(), ['--headless', '--stdio'], {
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', ...home, TW_VENDOR_URL: 'http://127.0.0.1:9' },
    input: `${JSON.stringify({ id: 1, cmd: 'set_ui_flag', args: { key: 'intro_v2_seen', value: true } })}\n`,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  gtk = await startGtk({ home, pageModule: new URL('./editor_drop_page.js', import.meta.url) });
  await gtk.page('show');
  await gtk.waitTrace(/^shown main$/);
  await gtk.call('footage_add_source', { path: clips });

  editorWindow = spawn(windowProgram, [], {
    env: { PATH: process.env.PATH, HOME: home.HOME, DISPLAY: process.env.DISPLAY, TW_RESOLVE_DIR: join(repo, 'standins', 'editor'),
      TW_EDITOR_STATE: statePath, ...(process.env.XAUTHORITY ? { XAUTHORITY: process.env.XAUTHORITY } : {}) },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  createInterface({ input: editorWindow.stdout }).on('line', (l) => said.push(l));
  await until(() => said.includes('ready'), 'the editor\'s window');
}, { timeout: 600000 });

after(async () => {
  editorWindow?.kill();
  await gtk?.quit();
  if (home) rmSync(home.HOME, { recursive: true, force: true });
});

test('a footage card dragged onto the editor\'s window lands in its media pool', { skip: missing ?? false }, async () => {
  // The program's window on the left, the editor's on the right.
  const main = shownWindow();
  xdotool('windowmove', main.id, 0, 0);
  await until(() => shownWindow().x === 0 && shownWindow().y === 0, 'the window in place');
  const editor = shownWindow('^DaVinci Resolve$');
  assert.ok(editor, 'the editor\'s window is shown');
  xdotool('windowmove', editor.id, 1350, 500);
  xdotool('windowsize', editor.id, 240, 300);
  await until(() => { const e = shownWindow('^DaVinci Resolve$'); return e.x === 1350 && e.y === 500; }, 'the editor\'s window in place');

  const card = await gtk.page('footageCard', 'dawn take');
  const at = { x: Math.round(card.x * card.scale), y: Math.round(card.y * card.scale) };
  xdotool('mousemove', at.x, at.y);
  await pause(200);
  xdotool('mousedown', 1);
  await gtk.waitTrace(/^call main prepare_drag_sequence ok$/);
  // Past the page's 5 px, and the drag goes over to the desktop.
  for (let i = 1; i <= 4; i++) {
    xdotool('mousemove', at.x + i * 10, at.y + i * 4);
    await pause(60);
  }
  await gtk.waitTrace(/^call main confirm_drag ok$/);
  const target = { x: 1470, y: 650 };
  for (let i = 1; i <= 12; i++) {
    xdotool('mousemove', Math.round(at.x + ((target.x - at.x) * i) / 12), Math.round(at.y + ((target.y - at.y) * i) / 12));
    await pause(60);
  }
  // Over the editor's window until it says a drag of files came over it.
  for (let i = 0; !said.includes('over'); i++) {
    assert.ok(i < 300, 'the drag never came over the editor\'s window');
    xdotool('mousemove', target.x + (i % 2 ? 6 : -6), target.y);
    await pause(100);
  }
  xdotool('mousemove', target.x, target.y + 4);
  await pause(200);
  execFileSync('import', ['-window', 'root', join(shotsDir(), 'gtk-editor-drop.png')]);
  xdotool('mouseup', 1);

  await until(() => said.some((l) => /^dropped \d+$/.test(l)), 'the drop recorded');
  const st = readState();
  assert.deepEqual(st.drops, [{ paths: [clip], imported: 1 }]);
  assert.deepEqual(st.projects[0].media_pool.root.clips.map((c) => [c.name, c.props['File Path']]), [['dawn take.mp4', clip]]);
  await until(() => gtk.events.some((e) => e.event === 'tw-drag-done' && e.payload?.dropped === true), 'the page told the drop was taken');
});
