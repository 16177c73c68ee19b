// The page's players in the GTK window (WebKitGTK decodes through GStreamer): the Presets cards'
// H.264 previews play, and the footage viewer plays an H.264 original and the view the helper
// engine made of an MPEG-4 clip, each with its time running. Screenshots of both in Russian and
// English.
//   node --test tests/gtk/players.test.mjs   (on an X display; players.sh gives it one)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, programPath } from '../page/harness.mjs';
import { shotsDir } from '../page/frame_harness.mjs';
import { gtkMissing, shownWindow, startGtk } from './gtk_page.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const missing = gtkMissing();
let gtk;

const shoot = async (name) => {
  for (const lang of ['ru', 'en']) {
    await gtk.page('language', lang);
    execFileSync('import', ['-window', 'root', join(shotsDir(), `gtk-${name}-${lang}.png`)]);
  }
  await gtk.page('language', 'ru');
};

before(async () => {
  if (missing) return;
  const home = freshHome();
  const app = join(home.XDG_DATA_HOME, 'com.quorbel.tarnwickcorvel');
  mkdirSync(app, { recursive: true });
  // The account's effects with their previews (H.264 MP4s and a QuickTime placeholder).
  execFileSync('python3', [join(repo, 'standins/vendor/effects.py'), app], { stdio: 'ignore' });
  installEngine(home);
  const clips = join(home.HOME, 'Videos', 'Clips');
  mkdirSync(clips, { recursive: true });
  const ff = (out, ...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=24', '-t', '4', ...a, join(clips, out)]);
  ff('dawn.mp4', '-c:v', 'libx264', '-pix_fmt', 'yuv420p');
  ff('smoke.avi', '-c:v', 'mpeg4');
  // The Presets section shows, and no intro card covers the page: set by a short headless start.
  execFileSync(programPath(), ['--headless', '--stdio'], {
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', ...home, TW_VENDOR_URL: 'http://127.0.0.1:9' },
    input: ['presets_dev', 'intro_v2_seen', 'intro_seen_presets']
      .map((key, i) => JSON.stringify({ id: i + 1, cmd: 'set_ui_flag', args: { key, value: true } })).join('\n') + '\n',
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  gtk = await startGtk({ home, pageModule: new URL('./players_page.js', import.meta.url) });
  await gtk.page('show');
  await gtk.waitTrace(/^shown main$/);
  await gtk.call('footage_add_source', { path: clips });
  const end = Date.now() + 300000;
  while ((await gtk.call('footage_items')).filter((it) => it.source !== 'inbox' && it.ready).length < 2) {
    assert.ok(Date.now() < end, 'the clips were never prepared');
    await new Promise((r) => setTimeout(r, 300));
  }
}, { timeout: 600000 });

after(async () => {
  await gtk?.quit();
  if (gtk) rmSync(gtk.home.HOME, { recursive: true, force: true });
});

test('the preset cards play their previews on and on in the window', { skip: missing ?? false }, async () => {
  const videos = await gtk.page('presetPreviews');
  assert.ok(videos.length >= 6, `the cards: ${JSON.stringify(videos)}`);
  assert.deepEqual(videos.filter((v) => !v.ok), [], 'every preview plays, starts again and plays its second pass through');
  await shoot('presets');
});

test('the footage viewer plays an H.264 clip and the view made of an MPEG-4 clip in the window', { skip: missing ?? false }, async () => {
  assert.ok(shownWindow(), 'the window is shown');
  const dawn = await gtk.page('footageViewer', { name: 'dawn', source: 'dawn\\.mp4|footage_cache/(view|proxies)/' });
  assert.ok(dawn.ok, `dawn: the viewer plays on and on: ${JSON.stringify(dawn)}`);
  await gtk.page('closeViewer');
  const smoke = await gtk.page('footageViewer', { name: 'smoke', source: 'footage_cache/view/' });
  assert.ok(smoke.ok, `smoke: the viewer plays its view on and on: ${JSON.stringify(smoke)}`);
  await shoot('footage-viewer');
  await gtk.page('closeViewer');
});
