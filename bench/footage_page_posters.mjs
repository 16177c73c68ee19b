// The posters of a newly added footage folder as the user sees them: the program's own page in
// chromium adds a folder of 13 clips (8 H.264 MP4s of 1920x1080, 5 MPEG-4 MOVs of 1280x720 that
// get a preview copy; 10 s each) and the time runs until every one of its cards shows its poster,
// against ffmpegthumbnailer over the same files one after another, in turns, with the ratio.
//
//   node bench/footage_page_posters.mjs [rounds]     (TW_BINARY names the program)
//
// The peer runs at the program's service priority (a nice value of 10). Each round adds a folder
// of its own (new files, nothing in the cache yet); the service is started before the first.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { basename, join } from 'node:path';
import { freshHome, installEngine, launchBrowser, startProgram } from '../tests/page/harness.mjs';
import { closeIntro, openFrame } from '../tests/page/frame_harness.mjs';

const rounds = Number(process.argv[2] || 3);
const ff = (...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a]);

function makeBases(dir) {
  mkdirSync(dir, { recursive: true });
  const out = [];
  ['testsrc2', 'smptehdbars', 'mandelbrot', 'rgbtestsrc', 'cellauto', 'life', 'testsrc', 'yuvtestsrc'].forEach((src, i) => {
    const p = join(dir, `h264_${i}.mp4`);
    ff('-f', 'lavfi', '-i', `${src}=size=1920x1080:rate=30`, '-t', '10', '-c:v', 'libx264', '-preset', 'veryfast', '-g', '60',
      '-pix_fmt', 'yuv420p', p);
    out.push(p);
  });
  ['testsrc2', 'smptebars', 'mandelbrot', 'rgbtestsrc', 'cellauto'].forEach((src, i) => {
    const p = join(dir, `mpeg4_${i}.mov`);
    ff('-f', 'lavfi', '-i', `${src}=size=1280x720:rate=25`, '-t', '10', '-c:v', 'mpeg4', '-q:v', '4', p);
    out.push(p);
  });
  return out;
}

function newFolder(root, bases, r) {
  const dir = join(root, `Shoot ${r}`);
  mkdirSync(dir, { recursive: true });
  return { dir, clips: bases.map((b) => { const p = join(dir, `r${r}_${basename(b)}`); copyFileSync(b, p); return p; }) };
}

function thumbnailer(clips, out) {
  const start = performance.now();
  clips.forEach((c, i) => execFileSync('nice', ['-n', '10', 'ffmpegthumbnailer', '-i', c, '-o', join(out, `${i}.jpg`), '-s', '480',
    '-c', 'jpeg'], { stdio: 'ignore' }));
  return (performance.now() - start) / 1000;
}

// Seconds from the page's adding of the folder until each of its `n` cards shows a poster.
async function pagePosters(page, dir, n) {
  return page.evaluate(async ({ dir, n }) => {
    const shown = () => [...document.querySelectorAll('#footageView .fv-card')].filter((c) => {
      const name = c.querySelector('.fv-name')?.title || '';
      if (!name.startsWith(`${dir}/`)) return false;
      const t = c.querySelector('.fv-thumb');
      return /posters/.test(t.style.backgroundImage) || /posters/.test(t.querySelector('video')?.poster || '');
    }).length;
    const start = performance.now();
    const m = await import('./js/footage.js');
    await m.addSource(dir);
    await new Promise((res, rej) => {
      const limit = setTimeout(() => rej(new Error(`${shown()} of ${n} posters after 300 s`)), 300000);
      const look = () => { if (shown() >= n) { clearTimeout(limit); res(); } else requestAnimationFrame(look); };
      look();
    });
    return (performance.now() - start) / 1000;
  }, { dir, n });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const home = freshHome();
installEngine(home);
const bases = makeBases(join(home.TMPDIR, 'bases'));
const peerOut = join(home.TMPDIR, 'peer');
mkdirSync(peerOut);
const prog = await startProgram({ home });
const browser = await launchBrowser(prog);
try {
  const { main } = await openFrame(browser, prog, { viewport: { width: 1440, height: 900 } });
  const page = main.page;
  await closeIntro(page);
  await page.click('.app-sec[data-tab="footage"]');
  await page.waitForSelector('#footageView');
  const warm = newFolder(join(home.HOME, 'warm'), bases.slice(0, 1), 0);
  await pagePosters(page, warm.dir, 1);
  const ours = [];
  const peer = [];
  for (let r = 1; r <= rounds; r++) {
    const { dir, clips } = newFolder(join(home.HOME, 'Footage'), bases, r);
    peer.push(thumbnailer(clips, peerOut));
    ours.push(await pagePosters(page, dir, clips.length));
    console.log(`round ${r}: the page ${ours.at(-1).toFixed(2)} s, ffmpegthumbnailer ${peer.at(-1).toFixed(2)} s`);
    // The next round starts once this folder's preparation has ended.
    while ((await prog.call('footage_state')).prep.total) await new Promise((res) => setTimeout(res, 100));
  }
  const mo = median(ours);
  const mp = median(peer);
  console.log(`medians of ${rounds} rounds: posters of a new folder of 13 clips in the page ${mo.toFixed(2)} s, `
    + `ffmpegthumbnailer ${mp.toFixed(2)} s, ratio page/peer ${(mo / mp).toFixed(2)}x`);
} finally {
  await browser.close();
  await prog.stop();
}
