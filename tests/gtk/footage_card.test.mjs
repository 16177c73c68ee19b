// The footage card whose viewer was just closed shows its picture again at once in the GTK
// window, as WebKit draws it for a user (compositing on). A card that plays its H.264 file is
// clicked with the pointer, its scrub sheet is made while the viewer is open (so the card is drawn
// again under the viewer), Escape closes the viewer, and with the pointer still over the card its
// pixels on the screen are its picture's, not black. Screenshots in Russian and English.
//   node --test tests/gtk/footage_card.test.mjs   (on an X display; footage_card.sh gives it one)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, programPath } from '../page/harness.mjs';
import { shotsDir } from '../page/frame_harness.mjs';
import { gtkMissing, shownWindow, startGtk, xdotool } from './gtk_page.mjs';

const missing = gtkMissing();
let gtk;
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// How bright a part of the screen is on average (0 black … 1 white).
function brightness({ x, y, width, height }) {
  return Number(execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '-colorspace', 'gray',
    '-format', '%[fx:mean]', 'info:'], { encoding: 'utf8' }));
}

// Waits, with a bound that only catches a card that does not show, until the box is brighter than
// `floor`; its last brightness.
async function brighter(box, floor, ms = 60000) {
  const end = Date.now() + ms;
  let b = brightness(box);
  while (b <= floor && Date.now() < end) {
    await pause(200);
    b = brightness(box);
  }
  return b;
}

async function until(fn, what, ms = 300000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    assert.ok(Date.now() < end, `${what}: not in ${ms} ms`);
    await pause(200);
  }
}

before(async () => {
  if (missing) return;
  const home = freshHome();
  installEngine(home);
  const clips = join(home.HOME, 'Videos', 'Clips');
  mkdirSync(clips, { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=24', '-t', '4',
    '-pix_fmt', 'yuv420p', join(clips, 'dawn.mp4')]);
  execFileSync(programPath(), ['--headless', '--stdio'], {
    env: { PATH: process.env.PATH, LANG: 'C.UTF-8', ...home, TW_VENDOR_URL: 'http://127.0.0.1:9' },
    input: `${JSON.stringify({ id: 1, cmd: 'set_ui_flag', args: { key: 'intro_v2_seen', value: true } })}\n`,
    stdio: ['pipe', 'ignore', 'ignore'],
  });
  // WebKit composites the page as it does on a user's desktop: the fault shows only then.
  gtk = await startGtk({ home, env: { WEBKIT_DISABLE_COMPOSITING_MODE: undefined, MESA_SHADER_CACHE_DISABLE: 'true' }, pageModule: new URL('./footage_card_page.js', import.meta.url) });
  await gtk.page('show');
  await gtk.waitTrace(/^shown main$/);
  xdotool('windowmove', shownWindow().id, 0, 0);
  await until(() => shownWindow().x === 0 && shownWindow().y === 0, 'the window in place', 60000);
  await gtk.call('footage_add_source', { path: clips });
}, { timeout: 600000 });

after(async () => {
  await gtk?.quit();
  // The web view's processes may still write their shader cache for a moment.
  if (gtk) rmSync(gtk.home.HOME, { recursive: true, force: true, maxRetries: 10 });
});

test('a card shows its picture again once its viewer closes, with the pointer still over it', { skip: missing ?? false }, async () => {
  const r = await gtk.page('footageCard', 'dawn');
  const win = shownWindow();
  // The inner part of the picture, clear of its rounded corners and its marks.
  const box = {
    x: Math.round(win.x + (r.left + r.width * 0.2) * r.scale), y: Math.round(win.y + (r.top + r.height * 0.2) * r.scale),
    width: Math.round(r.width * 0.6 * r.scale), height: Math.round(r.height * 0.6 * r.scale),
  };
  const shown = await brighter(box, 0.08);
  assert.ok(shown > 0.08, `the card's picture shows before: ${shown}`);
  assert.ok(!(await gtk.call('footage_items')).find((it) => it.name.startsWith('dawn')).scrub, 'no scrub sheet yet');
  xdotool('mousemove', box.x + Math.round(box.width / 2), box.y + Math.round(box.height / 2));
  await pause(300);
  xdotool('click', 1);
  await gtk.page('viewerOpen');
  // The viewer asks for the scrub sheet; once it is in, the card has been drawn again.
  await gtk.page('cardRedrawn', 'dawn');
  xdotool('key', 'Escape');
  await gtk.page('viewerClosed');
  // The pointer stays where it was, over the card. WebKit turns a card it lost black a moment
  // after the viewer goes, and it stays black: the card is watched for a while, then it must show
  // (a frame that flashes dark while the viewer's layers go is not the fault).
  const seen = [];
  for (const end = Date.now() + 6000; Date.now() < end || seen.length < 10;) {
    seen.push(brightness(box));
    await pause(100);
  }
  const closed = await brighter(box, shown * 0.5, 30000);
  for (const lang of ['ru', 'en']) {
    await gtk.page('language', lang);
    execFileSync('import', ['-window', 'root', join(shotsDir(), `gtk-footage-card-closed-${lang}.png`)]);
  }
  await gtk.page('language', 'ru');
  assert.ok(closed > shown * 0.5, `the card went dark after its viewer closed: ${seen.map((b) => b.toFixed(2)).join(' ')} (before ${shown})`);
});
