// The cuts a Music track's menu offers, against the running program and our helper engine: a
// track offers "Лучший момент" and "Петля для продления" of a length exactly when the cut would
// give it, for tracks about the boundaries of those lengths, with the tempo the local index found
// and without one, and for an MP3 whose header says a little more than its sound. Screenshots in
// both languages.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
let prog;
let browser;
let main;
let plain;  // the tracks the local index has not analysed: no tempo
let timed;  // the tracks it has: 120 BPM
const p = () => main.page;

// A track with a steady beat (drums, bass and chords at `bpm`) from its first bar, made by the
// music engine stand-in's renderer.
function beatTrack(path, bpm, seconds) {
  const code = 'import runpy, sys\n'
    + 'r = runpy.run_path(sys.argv[1])\n'
    + 'r["render"](sys.argv[2], seed=3, bpm=int(sys.argv[3]), seconds=float(sys.argv[4]))\n';
  execFileSync('python3', ['-c', code, join(repo, 'standins/musicgen/acestep/_render.py'), path, String(bpm), String(seconds)]);
}

// About the boundaries of the menu's lengths at 120 BPM (a bar is 2 s), and a 30 s MP3 whose
// header gives 30.04 s.
const LENGTHS = [29.9, 30, 31, 33, 36, 45];
const files = (stem) => [`${stem} 30.04 с.mp3`, ...LENGTHS.map((s) => `${stem} ${s} с.wav`)];

function lay(dir, stem) {
  mkdirSync(dir, { recursive: true });
  for (const s of LENGTHS) beatTrack(join(dir, `${stem} ${s} с.wav`), 120, s);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', join(dir, `${stem} 30 с.wav`), '-ar', '44100', '-c:a', 'libmp3lame',
    '-b:a', '192k', join(dir, `${stem} 30.04 с.mp3`)]);
}

before(async () => {
  const home = freshHome();
  installEngine(home);
  plain = join(home.HOME, 'Без темпа');
  timed = join(home.HOME, 'С темпом');
  lay(plain, 'Ровный');
  lay(timed, 'Бит');
  prog = await startProgram({ home, env: { TS_THREADS: '1' } });
  await prog.call('add_sfx_path', { path: plain, section: 'music' });
  await prog.call('add_sfx_path', { path: timed, section: 'music' });
  await prog.call('sfx_ai_index', { roots: [timed], music: true });
  browser = await launchBrowser(prog);
  // Paused: the page's own background runs leave the other folder unanalysed.
  ({ main } = await openFrame(browser, prog, { storage: { sfxAiPaused: '1' } }));
  await closeIntro(p());
  await p().evaluate(() => { document.getElementById('firstStepHint').hidden = true; });
  await p().click('#appSections .app-sec[data-tab="music"]');
  await p().waitForFunction(() => document.querySelectorAll('#sfxList .snd-row').length === 14);
  await p().waitForFunction(() => window.twAi?.state.tables.music.ready === true);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

// The tempo the local index found for a file, or null.
const tempoOf = (path) => p().evaluate((x) => [...window.twAi.state.tables.music.items.values()].find((r) => r.path === x)?.bpm || null, path);

// The menu's cut entries of a row, once the menu has its answer: [[label, offered, title], …].
async function offers(file) {
  const row = p().locator(`#sfxList .snd-row[data-key="${file}"]`);
  await row.locator('.snd-name').click({ button: 'right' });
  await p().waitForSelector('#sndRowMenu');
  await p().waitForFunction(() => !document.querySelector('#sndRowMenu .snd-menu-group[aria-busy]'));
  return p().$$eval('#sndRowMenu .snd-menu-sub', (bs) => bs.map((b) => [b.textContent, !b.disabled, b.title]));
}

const CUTS = [['best', 15], ['best', 30], ['best', 60], ['loop', 30], ['loop', 60]];
const LIMITS = ['трек короче нужной петли', 'трек короче нужного куска'];

test('a track offers a piece exactly when the cut gives it, with the local tempo and without one', async () => {
  const table = [];
  let given = 0;
  let refused = 0;
  for (const [dir, stem, tempo] of [[plain, 'Ровный', null], [timed, 'Бит', 120]]) {
    for (const file of files(stem)) {
      const path = join(dir, file);
      const bpm = await tempoOf(path);
      if (tempo) assert.ok(Math.abs(bpm - tempo) < 2, `${file}: the index's tempo ${bpm}`);
      else assert.equal(bpm, null, `${file} has no tempo`);
      const entries = await offers(file);
      await p().keyboard.press('Escape');
      assert.deepEqual(entries.map((e) => e[0]), ['15 секунд', '30 секунд', '1 минута', '~30 секунд', '~1 минута']);
      for (const [i, [mode, sec]] of CUTS.entries()) {
        let outcome;
        try {
          await prog.call('music_segment', { path, mode, sec, bpm, title: null });
          outcome = 'ok';
          given++;
        } catch (e) {
          outcome = String(e);
          refused++;
        }
        const [label, offered, title] = entries[i];
        table.push(`${dir === plain ? 'без темпа' : '120 BPM'} ${file} ${label}: ${offered ? 'offered' : 'greyed'}, ${outcome}`);
        if (offered) assert.equal(outcome, 'ok', table.at(-1));
        else {
          assert.ok(LIMITS.includes(outcome), table.at(-1));
          assert.equal(title, 'Трек короче — такой кусок из него не вырезать');
        }
      }
      // The menu asked the cut's own rule, with the tempo a cut is sent.
      assert.equal(main.calls.find((c) => c.cmd === 'music_segment_fits' && c.args.path === path)?.args.bpm, bpm, file);
    }
  }
  // The table holds both answers at each length's boundary.
  assert.ok(given > 20 && refused > 20, table.join('\n'));
  await offers('Бит 31 с.wav');
  await shootBoth(p(), 'music-cuts-menu');
  await p().keyboard.press('Escape');
});
