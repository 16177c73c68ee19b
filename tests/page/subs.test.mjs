// The section "Cutfold" against the editor stand-in and the helper engine stand-in: nothing of the
// subtitle road is answered by the page here. The tab follows the stand-in's timeline, makes a
// job of it with the style picked in the gallery, shows its steps until its titles are on the
// timeline, takes them off and puts them back, copies the SRT, changes to an effect style, and
// the phrase editor re-times a corrected phrase through the engine's edit server. Screenshots in
// both languages.
//
// The editor's presence is any process named "resolve", so the stand-in runs only in its turn
// (editor_turn.mjs), and this file stops it in its after hook.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, programPath, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';
import { editorTurn } from './editor_turn.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const editorDir = join(repo, 'standins', 'editor');
const JOB = 'Reels — Timeline 1';

let home;
let root;
let jobDir;
let statePath;
let prog;
let browser;
let main;
let context;
let editor;
let giveBack;

const p = () => main.page;
const toastSeen = (text, timeout = 30000) => p().waitForFunction(
  (t) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent.startsWith(t)), text, { timeout });
const readJson = (f) => { try { return JSON.parse(readFileSync(f, 'utf8')); } catch { return null; } };
const subsTrack = () => readJson(statePath)?.projects?.[0]?.timelines?.[0]?.tracks?.video?.find((t) => t.name === 'Субтитры');
const userTrack = () => readJson(statePath)?.projects?.[0]?.timelines?.[0]?.tracks?.video?.find((t) => t.name === 'Video 1');
const project = () => readJson(join(jobDir, 'project.json')) || {};
const shots = (name) => shootBoth(p(), `subs-${name}`);
const jobText = () => p().textContent('#subsJob');
// What the tab shows in Russian letters, texts and tooltips, but for outside names (marked as
// such) and the name of the track the program makes on the timeline, «Субтитры».
const cyrillicShown = () => p().evaluate(() => {
  const root = document.getElementById('view-sfx');
  const shown = (el) => el.offsetParent !== null && !el.closest('[data-no-i18n], .subs-track');
  const russian = (t) => /[А-Яа-яЁё]/.test(t.replace(/[«“]Субтитры[»”]/g, ''));
  const out = [];
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) if (russian(n.nodeValue) && shown(n.parentElement)) out.push(n.nodeValue.trim());
  for (const el of root.querySelectorAll('[title]')) if (russian(el.title) && shown(el)) out.push(`tooltip: ${el.title}`);
  return out;
});

function startChild(cmd, args, env) {
  const child = spawn(cmd, args, { env: { PATH: process.env.PATH, ...env }, stdio: ['ignore', 'ignore', 'inherit'] });
  child.ended = new Promise((res) => child.on('exit', res));
  return child;
}
process.on('exit', () => editor?.kill('SIGKILL'));

// A style folder: two live styles and an effect style with its card strip, the title template
// bin and one font.
function layStyles(styles) {
  mkdirSync(join(styles, 'cards', 'fx'), { recursive: true });
  mkdirSync(join(styles, 'fonts'), { recursive: true });
  writeFileSync(join(styles, 'styles.json'), JSON.stringify({
    bin: 'Tarnwick Субтитры',
    styles: {
      base: { template: 'Tarnwick Base', font: 'DejaVu Sans', l1Style: 'Bold', accStyle: 'Black', accSize: 64, cTop: '#ffffff', cBot: '#ffd54a', accStroke: 2, accStrokeCol: '#000000', extrude: 4 },
      soft: { template: 'Tarnwick Base', font: 'DejaVu Sans', l1Style: 'Light', accCase: 'title', plate: true },
    },
  }));
  writeFileSync(join(styles, 'catalog.tsv'),
    'base\t\tclean\tЧистый\t-\t\tКрупное главное слово, белые строки\tm\n' +
    'soft\t\tsoft\tМягкий\t-\t\tТонкие строки на тёмной плашке\tm\n' +
    'neon\tpop\tneon\tНеон\tout\tpop\tСвечение и хлопок на главном слове\tl\n');
  writeFileSync(join(styles, 'Tarnwick Субтитры.drb'), JSON.stringify({
    name: 'Tarnwick Субтитры',
    clips: [{ name: 'Tarnwick Base', kind: 'title', props: { FPS: '25' }, comp: { tools: ['L1', 'ACC', 'L3'].map((n) => ({ name: n, regid: 'TextPlus', inputs: { StyledText: '' }, data: {} })) } }],
  }));
  const font = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';
  writeFileSync(join(styles, 'fonts', 'CorvelSans.ttf'), existsSync(font) ? readFileSync(font) : 'font');
  writeFileSync(join(styles, 'fonts.tsv'), 'CorvelSans.ttf\tCorvel Sans\tCorvel Sans Bold\n');
  // Three 16:9 pictures side by side.
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=960x180:d=1', '-frames:v', '1', join(styles, 'cards', 'fx', 'neon.webp')]);
}

before(async () => {
  home = freshHome();
  root = join(home.XDG_DATA_HOME, 'Tarnwick', 'Corvel');
  jobDir = join(home.HOME, 'Documents', 'Tarnwick_Exports', 'Cutfold', JOB);
  execFileSync(join(repo, 'standins', 'cfhelper', 'install.sh'), [root, join(dirname(programPath()), 'standins', 'cfhelper', 'cfhelper')], { stdio: 'ignore' });
  layStyles(join(root, 'subs'));

  const media = join(home.HOME, 'media');
  mkdirSync(media, { recursive: true });
  const voice = join(media, 'voice.wav');
  execFileSync('python3', [join(repo, 'tests', 'subs', 'speech.py'), 'words', voice, 'water', 'yesterday', 'children', 'three']);
  const wav = readFileSync(voice);
  const frames = Math.floor((wav.readUInt32LE(40) / 2 / wav.readUInt32LE(24)) * 25);
  statePath = join(home.HOME, 'editor_state.json');
  writeFileSync(statePath, JSON.stringify({
    current_project: 'Reels',
    projects: [{
      name: 'Reels', settings: { timelineFrameRate: '25' }, current_timeline: 'tl-1',
      timelines: [{
        uid: 'tl-1', name: 'Timeline 1', start: 90000, end: 90000 + frames, playhead: 90025,
        settings: { timelineFrameRate: '25', timelineResolutionWidth: '1080', timelineResolutionHeight: '1920' },
        tracks: {
          video: [{ name: 'Video 1', items: [{ id: 'user1', name: 'user clip', start: 90000, duration: frames, mp: 'm2' }] }],
          audio: [{ name: 'Audio 1', items: [{ start: 90000, duration: frames, mp: 'm2', source_start: 0 }] }],
        },
      }],
      media_pool: { root: { name: 'Master', folders: [], clips: [{ id: 'm2', name: 'voice.wav', props: { 'File Path': voice, FPS: '25' } }] } },
    }],
  }));
  const editorEnv = { TW_RESOLVE_DIR: editorDir, TW_EDITOR_STATE: statePath };
  // The editor's folders are there, so the program's start installs its bridge into them.
  const fusion = join(home.HOME, '.local', 'share', 'DaVinciResolve', 'Fusion');
  mkdirSync(fusion, { recursive: true });
  // Subtitles are recognised for an account: signed in already (a token in the old plain form,
  // sealed by the program at start).
  const app = join(home.XDG_DATA_HOME, 'com.quorbel.tarnwickcorvel');
  mkdirSync(app, { recursive: true });
  writeFileSync(join(app, 'config.json'), JSON.stringify({ license_token: 'tok-subs-1', user_email: 'demo@tarnwick.test' }));
  prog = await startProgram({ home, env: editorEnv });
  const bridge = join(fusion, 'Scripts', 'Utility', 'Tarnwick');
  await waitUntil(() => existsSync(join(bridge, 'bridge.lua')), 'the bridge installed');

  giveBack = await editorTurn();
  editor = startChild(join(editorDir, 'bin', 'resolve'), [], { HOME: home.HOME, ...editorEnv });
  assert.equal((await prog.call('davinci_cmd', { op: 'ping' })).project, 'Reels');

  browser = await launchBrowser(prog);
  ({ main, context } = await openFrame(browser, prog, { storage: { tw_dev_cutfold: '1' } }));
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: prog.origin });
  await closeIntro(p());
  await p().evaluate(() => { document.getElementById('firstStepHint').hidden = true; });
});

after(async () => {
  await browser?.close();
  if (editor && editor.exitCode === null) {
    editor.kill('SIGTERM');
    await editor.ended;
  }
  giveBack?.();
  await prog?.stop();
});

test('the section shows only with its development switch', async () => {
  assert.equal(await p().isVisible('.app-sec[data-tab="subs"]'), true);
  await waitCall(main, 'set_ui_flag', (a) => a.key === 'cutfold_dev' && a.value === true);
  const other = await context.newPage();
  await other.addInitScript(() => localStorage.setItem('tw_dev_cutfold', '0'));
  await other.goto(prog.pageUrl());
  await other.waitForFunction(() => window.twReady === true);
  assert.equal(await other.isVisible('.app-sec[data-tab="subs"]'), false);
  await other.evaluate(() => localStorage.setItem('tw_dev_cutfold', '1'));
  await other.close();
});

test('the tab follows the timeline and shows how the job will go', async () => {
  await p().click('.app-sec[data-tab="subs"]');
  await p().waitForSelector('#subsSide');
  await waitCall(main, 'log_usage', (a) => a.event === 'cutfold_open');
  await p().waitForFunction(() => document.querySelector('#subsSide .subs-entry.on')?.textContent.includes('Timeline 1'), null);
  await p().waitForSelector('.subs-g-row[data-style="base"]');
  assert.match(await jobText(), /Как это будет/);
  assert.equal(await p().$$eval('#subsJob .subs-step', (s) => s.length), 3);
  assert.match(await p().textContent('#subsSide'), /Что сделать с ним/);
  // The timeline's frame rate in the page's language.
  const fps = async () => (await p().textContent('#subsSide .subs-entry.on')).match(/\d+(?:[.,]\d+)? (?:к\/с|fps)/g);
  assert.ok((await fps())?.length > 0 && (await fps()).every((f) => f.endsWith(' к/с')), 'the timeline names its frame rate');
  await p().evaluate(() => window.changeLanguage('en'));
  assert.ok((await fps())?.length > 0 && (await fps()).every((f) => f.endsWith(' fps')), String(await fps()));
  // The whole tab in English: the modes' tooltips, the styles, how long it takes for how long a video.
  await p().waitForFunction(() => /^About \d+ seconds · video 0:\d\d$/.test(document.querySelector('#subsAction .subs-small')?.textContent ?? ''));
  assert.equal(await p().getAttribute('.subs-mode[data-mode="zoom"]', 'title'), 'Zooms at cuts — A change of framing, a push in on the face');
  assert.deepEqual(await p().$$eval('.subs-g-row .subs-g-name', (els) => els.map((e) => e.textContent)), ['Clean', 'Soft']);
  assert.deepEqual(await cyrillicShown(), []);
  await p().evaluate(() => window.changeLanguage('ru'));
  assert.equal(await p().textContent('#sfxViewTitle'), 'Субтитры');
  // 9:16 and its duration on the frame; the frame itself from the editor.
  assert.match(await p().textContent('.subs-frame-tag'), /^9:16 · 0:\d\d$/);
  await p().waitForFunction(() => !!document.querySelector('.subs-frame-img')?.src, null);
  await waitCall(main, 'subs_frame');
  // A mode that is not built yet says so.
  await p().click('.subs-mode[data-mode="zoom"]');
  await toastSeen('«Зумы на склейках» — скоро в Cutfold.');
  // A video dropped on the window is not imported: the tab says where it takes the video from.
  const drop = (kind) => prog.send({ shell: 'emit', event: 'tw-drop', payload: { kind, paths: ['/videos/take.mp4'] }, window: 'main' });
  drop('hover');
  await p().waitForSelector('.subs-drop', { state: 'visible' });
  drop('drop');
  await toastSeen('Cutfold берёт ролик прямо с таймлайна DaVinci — откройте нужный таймлайн');
  await p().waitForSelector('.subs-drop', { state: 'hidden' });
  assert.equal(main.calls.some((c) => /import|add_sfx/.test(c.cmd)), false);
  // Progress of a job the tab does not know: it asks for that job's record.
  prog.send({ shell: 'emit', event: 'subs-progress', payload: { id: 'Other — Cut', stage: 'words', pct: 0.5, text: '' }, window: 'main' });
  await waitCall(main, 'subs_project', (a) => a.id === 'Other — Cut');
});

test('the style gallery chooses a style', async () => {
  // Two live styles listed, the effect one behind its tab; the first live one chosen.
  assert.deepEqual(await p().$$eval('.subs-g-row', (rs) => rs.map((r) => r.dataset.style)), ['base', 'soft']);
  assert.equal(await p().$eval('.subs-g-row.on', (r) => r.dataset.style), 'base');
  // Under the pointer, the preview shows the style over the frame.
  await p().hover('.subs-g-row[data-style="soft"]');
  await p().waitForFunction(() => document.querySelector('#subsPreview .subs-pv-plate'));
  assert.equal(await p().textContent('#subsPreviewName'), 'Мягкий');
  await p().click('.subs-g-row[data-style="soft"]');
  await p().waitForSelector('.subs-g-row.on[data-style="soft"]');
  assert.equal(await p().evaluate(() => localStorage.getItem('subs_recipe')), 'soft');
  await waitCall(main, 'log_usage', (a) => a.event === 'subs_style' && a.payload === 'soft');
  await p().click('.subs-g-row[data-style="base"]');
  await p().mouse.move(5, 5);
  await p().waitForSelector('.subs-g-row.on[data-style="base"]');
  await shots('new');
});

test('a job runs through its steps and its titles land on the timeline', async () => {
  await p().click('#subsAction [data-act="go"]');
  await p().waitForFunction(() => /Делаю субтитры|В очереди/.test(document.getElementById('subsJob')?.textContent), null);
  await waitCall(main, 'subs_attach');
  await waitCall(main, 'subs_restyle', (a) => a.recipe === 'base');
  await waitCall(main, 'subs_resume', (a) => a.id === JOB);
  await p().waitForSelector('#subsJob .subs-step.active');
  await shots('running');
  await p().waitForFunction(() => /Субтитры на таймлайне — дорожка/.test(document.getElementById('subsJob')?.textContent), null, { timeout: 180000 });
  const pj = project();
  assert.equal(pj.state, 'done');
  assert.equal(pj.placed, 'Субтитры');
  assert.equal(pj.recipe, 'base');
  const titles = readJson(join(jobDir, 'titles.json')).clips.length;
  assert.ok(titles >= 2, `${titles} titles`);
  await waitUntil(() => subsTrack()?.items?.length === titles, 'the titles on their track');
  assert.deepEqual(userTrack().items.map((i) => i.id), ['user1']);
  assert.match(await p().textContent('#subsSide .subs-entry.on'), /На таймлайне/);
  assert.match(await p().textContent('#subsAction'), /Стиль — справа/);
  await shots('done');
});

test('titles come off the timeline and go back; the SRT is copied', async () => {
  const titles = subsTrack().items.length;
  await p().click('#subsJob [data-act="unplace"]');
  await toastSeen('Субтитры убраны с таймлайна');
  await waitUntil(() => subsTrack()?.items?.length === 0, 'the titles removed');
  assert.deepEqual(userTrack().items.map((i) => i.id), ['user1']);
  await p().waitForSelector('#subsAction [data-act="place"]');
  assert.match(await jobText(), /Убраны с таймлайна/);
  await p().click('#subsAction [data-act="place"]');
  await toastSeen('Субтитры на таймлайне — дорожка «Субтитры»');
  await waitUntil(() => subsTrack()?.items?.length === titles, 'the titles back');

  await p().click('#subsJob [data-act="srt"]');
  await toastSeen('Субтитры .srt скопированы');
  const copied = await p().evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, readFileSync(join(jobDir, 'subs.srt'), 'utf8'));
  assert.match(copied, /00:00:0\d,\d{3} --> /);
});

test('an effect style is rendered as clips, and the phrase editor re-times a phrase', async () => {
  await p().click('.subs-g-tab >> nth=1');
  // The check moves with the click, before the native side has answered.
  assert.equal(await p().evaluate(() => {
    document.querySelector('.subs-g-row[data-style="neon"]').click();
    return document.querySelector('.subs-g-row.on')?.dataset.style;
  }), 'neon');
  await waitCall(main, 'subs_restyle', (a) => a.recipe === 'neon');
  await p().waitForFunction(() => /видео-клип на каждую фразу/.test(document.getElementById('subsJob')?.textContent), null, { timeout: 180000 });
  // The job was done before: the page says the new style is in place.
  await toastSeen('Стиль «Неон» применён — титры на таймлайне заменены');
  assert.equal(await p().$eval('.subs-g-row.on', (r) => r.dataset.style), 'neon');
  assert.equal(project().look_kind, 'fx');
  await waitUntil(() => subsTrack()?.items?.every((i) => /\.mov$/.test(i.name)), 'clips in place of titles');

  await p().click('#subsJob [data-act="edit"]');
  await p().waitForSelector('#subsEditor .spe-row');
  await waitCall(main, 'subs_edit_open', (a) => a.id === JOB);
  const before = readJson(join(jobDir, 'job', 'job.json'));
  const rows = await p().$$('#subsEditor .spe-row');
  assert.equal(rows.length, before.events.length);
  // The second phrase gets one more word.
  const second = before.events[1];
  const first = second.l1 ? second.l1[0] : second.acc[0];
  const last = second.l3 ? second.l3[1] : second.acc[1];
  await rows[1].click();
  await p().waitForSelector('#subsEditor .spe-field');
  await waitCall(main, 'resolve_bridge', (a) => a.path === '/seek');
  const typed = `clear ${before.words.slice(first, last + 1).map((w) => w.w).join(' ')}`;
  await p().fill('#subsEditor .spe-field', typed);
  await p().keyboard.press('Enter');
  await p().waitForSelector('#subsEditor .spe-row[data-index="1"] .spe-dot');
  assert.equal(await p().textContent('#subsEditor .spe-apply'), 'Применить · 1');
  await shots('editor');
  await p().click('#subsEditor .spe-apply');
  await p().waitForFunction(() => document.querySelector('#subsEditor .spe-status')?.textContent === 'Готово — заменил на таймлайне', null, { timeout: 120000 });

  const after = readJson(join(jobDir, 'job', 'job.json'));
  const n = last - first + 1;
  assert.equal(after.words.length, before.words.length + 1);
  const made = after.words.slice(first, first + n + 1);
  assert.equal(made.map((w) => w.w).join(' '), typed);
  // Re-timed from the phrase's first word, each word by its length.
  assert.equal(made[0].t, before.words[first].t);
  assert.ok(made.every((w, k) => k === 0 || w.t > made[k - 1].t), JSON.stringify(made));
  // Later phrases moved with their words.
  assert.deepEqual(after.events[2].acc, before.events[2].acc.map((i) => i + 1));
  assert.equal(project().state, 'done');
  await toastSeen('Правки применены');
  assert.match(readFileSync(join(jobDir, 'subs.srt'), 'utf8'), /clear /);
  await p().click('#subsEditor .spe-close');
  await waitCall(main, 'subs_edit_close', (a) => a.id === JOB);
  await p().waitForSelector('#subsEditor', { state: 'detached' });
});

test('the tab in English', async () => {
  await p().evaluate(() => window.changeLanguage('en'));
  await p().waitForFunction(() => document.getElementById('sfxViewTitle').textContent === 'Subtitles');
  // The style preview's sample lines read in English.
  await p().click('.subs-g-tab >> nth=0');
  await p().hover('.subs-g-row[data-style="soft"]');
  await p().waitForFunction(() => /the main idea/i.test(document.getElementById('subsPreview')?.textContent));
  assert.doesNotMatch(await p().textContent('#subsPreview'), /[А-Яа-яЁё]/);
  await p().mouse.move(5, 5);
  // The track's name is the one the program gave it on the timeline.
  assert.match(await jobText(), /Subtitles on the timeline — track «Субтитры», one video clip per phrase/);
  assert.deepEqual(await cyrillicShown(), []);
  assert.equal(subsTrack().name, 'Субтитры');
  assert.match(await p().textContent('#subsSide'), /On the timeline/);
  await p().click('#subsJob [data-act="edit"]');
  await p().waitForSelector('#subsEditor .spe-row');
  await p().waitForFunction(() => /Click a phrase/.test(document.querySelector('#subsEditor .spe-hint')?.textContent));
  await p().keyboard.press('Escape');
  await p().waitForSelector('#subsEditor', { state: 'detached' });
  await p().evaluate(() => window.changeLanguage('ru'));
  await p().click('.subs-g-tab >> nth=0');
  await p().waitForSelector('.subs-g-row[data-style="base"]');
  await shots('gallery');
});

test('a timeline with no clip on its audio tracks says there is no sound', async () => {
  // The editor opens another timeline of the project: a picture only.
  const st = readJson(statePath);
  const tl = st.projects[0].timelines[0];
  st.projects[0].timelines.push({
    uid: 'tl-2', name: 'Timeline 2', start: tl.start, end: tl.end, playhead: tl.start + 25, settings: tl.settings,
    tracks: { video: [{ name: 'Video 1', items: [{ id: 'pic1', name: 'user clip', start: tl.start, duration: tl.end - tl.start, mp: 'm2' }] }], audio: [{ name: 'Audio 1', items: [] }] },
  });
  st.projects[0].current_timeline = 'tl-2';
  writeFileSync(statePath, JSON.stringify(st));
  await p().waitForFunction(() => document.querySelector('#subsSide .subs-entry.on')?.textContent.includes('Timeline 2'), null);
  await p().click('#subsAction [data-act="go"]');
  await p().waitForSelector('#subsAction [data-act="retry"]');
  const text = await jobText();
  assert.match(text, /На таймлайне нет звука/);
  assert.match(text, /положите на таймлайн клип со звуком/);
  assert.doesNotMatch(text, /Media Offline/);
  await shots('no-audio');
  await p().evaluate(() => window.changeLanguage('en'));
  await p().waitForFunction(() => /The timeline has no sound/.test(document.getElementById('subsJob')?.textContent));
  await p().evaluate(() => window.changeLanguage('ru'));
});
