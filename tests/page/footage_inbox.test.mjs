// The footage inbox ("Недавние") in the page against the running program and the editor stand-in,
// whose project "Shoot" has its clips in <home>/shoot/A and <home>/shoot/B: the source entry, the
// strip with its project question and the panel of places, the cards with their kinds and ages,
// copying into the project's folder, hiding with undo, clearing by chip, dropped files, a picture
// from the clipboard, and the native refresh held to one per 800 ms. Screenshots in both languages.
// The stand-in runs only in its turn (editor_turn.mjs).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, installEngine, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shootBoth, waitCall, waitUntil } from './frame_harness.mjs';
import { editorTurn, startChild, stopChild } from './editor_turn.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const editorDir = join(repo, 'standins', 'editor');

let home;
let shoot;
let prog;
let browser;
let main;
let editor;
let giveBack;
const f = {};
const p = () => main.page;
// A folder as the strip shows it: its last three parts when it has more.
const shown = (path) => { const parts = path.split('/').filter(Boolean); return parts.length > 3 ? `…/${parts.slice(-3).join('/')}` : path; };

function editorState() {
  const clip = (id, name, path) => ({ id, name, props: { 'File Path': path, FPS: '24' } });
  return {
    current_project: 'Shoot',
    projects: [{
      name: 'Shoot', settings: { timelineFrameRate: '24' }, current_timeline: 'tl-1',
      timelines: [{
        uid: 'tl-1', name: 'Cut', start: 86400, end: 86640, playhead: 86400,
        settings: { timelineFrameRate: '24', timelineResolutionWidth: '1920', timelineResolutionHeight: '1080' },
        tracks: { video: [{ name: 'Video 1', items: [
          { id: 's1', name: 'a.mov', start: 86400, duration: 120, mp: 'ma' },
          { id: 's2', name: 'b.mov', start: 86520, duration: 120, mp: 'mb' }] }],
        audio: [{ name: 'Audio 1', items: [
          { id: 's1a', start: 86400, duration: 120, mp: 'ma', source_start: 0 },
          { id: 's2a', start: 86520, duration: 120, mp: 'mb', source_start: 0 }] }] },
      }],
      media_pool: { root: { name: 'Master', folders: [], clips: [
        clip('ma', 'a.mov', join(shoot, 'A', 'a.mov')), clip('mb', 'b.mov', join(shoot, 'B', 'b.mov'))] } },
    }],
  };
}

function fixture() {
  const ff = (out, ...a) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...a, out]);
  const still = (out, colour) => ff(out, '-f', 'lavfi', '-i', `color=${colour}:size=320x180`, '-frames:v', '1');
  shoot = join(home.HOME, 'shoot');
  for (const d of ['A', 'B']) mkdirSync(join(shoot, d), { recursive: true });
  writeFileSync(join(shoot, 'A', 'a.mov'), 'clip a');
  writeFileSync(join(shoot, 'B', 'b.mov'), 'clip b');
  const dl = join(home.HOME, 'Downloads');
  const shots = join(home.HOME, 'Pictures', 'Screenshots');
  const away = join(home.HOME, 'elsewhere');
  for (const d of [dl, shots, away]) mkdirSync(d, { recursive: true });
  f.pic = join(dl, 'poster.png');
  f.clip = join(dl, 'intro.mp4');
  f.shot = join(shots, 'shot.png');
  f.drop = join(away, 'dropped.png');
  f.text = join(away, 'notes.txt');
  f.paste = join(away, 'paste.png');
  still(f.pic, 'orange');
  still(f.shot, 'teal');
  still(f.drop, 'purple');
  still(f.paste, 'navy');
  writeFileSync(f.text, 'text');
  ff(f.clip, '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=24', '-t', '2', '-pix_fmt', 'yuv420p');
  installEngine(home);
}

process.on('exit', () => editor?.kill('SIGKILL'));

async function inboxItems() {
  return Object.fromEntries((await prog.call('footage_items')).filter((it) => it.source === 'inbox').map((it) => [it.path, it]));
}

before(async () => {
  home = freshHome();
  fixture();
  const statePath = join(home.HOME, 'editor_state.json');
  writeFileSync(statePath, JSON.stringify(editorState()));
  const editorEnv = { TW_RESOLVE_DIR: editorDir, TW_EDITOR_STATE: statePath };
  const fusion = join(home.HOME, '.local', 'share', 'DaVinciResolve', 'Fusion');
  mkdirSync(fusion, { recursive: true });
  prog = await startProgram({ home, env: editorEnv });
  // The editor runs the installed start-up hook as it starts: the bridge comes up with it.
  await waitUntil(() => existsSync(join(fusion, 'Scripts', 'Utility', 'Tarnwick', 'bridge.lua'))
    && existsSync(join(fusion, 'Tarnwick', 'autostart.lua')) && existsSync(join(fusion, 'Config', 'Tarnwick.fu')),
  'the editor integration installed', 10000);
  giveBack = await editorTurn();
  editor = startChild(join(editorDir, 'bin', 'resolve'), [], { HOME: home.HOME, ...editorEnv });
  await waitUntil(async () => (await prog.call('footage_inbox_state')).project === 'Shoot', "the editor's project");
  await waitUntil(async () => {
    const it = await inboxItems();
    return [f.pic, f.clip, f.shot].every((x) => it[x]?.ready);
  }, 'the fresh files in the inbox, prepared', 60000);
  browser = await launchBrowser(prog);
  ({ main } = await openFrame(browser, prog, { viewport: { width: 1200, height: 820 } }));
  await closeIntro(p());
  await p().click('.app-sec[data-tab="footage"]');
  await p().waitForSelector('#footageSources');
});

after(async () => {
  await browser?.close();
  await stopChild(editor);
  giveBack?.();
  await prog?.stop();
});

const cardOf = async (path) => `#footageView .fv-card[data-id="${(await inboxItems())[path].id}"]`;
const toastSeen = (text, timeout = 10000) => p().waitForFunction(
  (t) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === t), text, { timeout });
const names = () => p().$$eval('#footageView .fv-card .fv-name', (els) => els.map((e) => e.textContent));
const sent = (cmd, since = 0) => main.calls.slice(since).filter((c) => c.cmd === cmd);

test('the entry Недавние shows the fresh files with their kinds, the strip and the project question', async () => {
  const entry = '#footageSources .fi-entry[data-source="inbox"]';
  await p().waitForFunction((s) => document.querySelector(s)?.textContent.includes('3 за сутки'), entry);
  assert.match(await p().getAttribute(entry, 'title'), /^Свежие картинки и видео с компьютера/);
  assert.ok(!(await names()).includes('poster'), 'the library leaves inbox items out');
  await p().click(entry);
  await waitCall(main, 'footage_data_set', (a) => a.data?.ui?.source === 'inbox');
  await p().waitForSelector('#footageInboxStrip .fi-ask');
  assert.deepEqual((await names()).sort(), ['intro', 'poster', 'shot']);
  assert.equal(await p().textContent('#footageInboxStrip .fi-desc'),
    'Свежие картинки и видео с компьютера за 14 дней — появляются здесь сами. Тяните прямо на таймлайн DaVinci. Файлы остаются на своих местах.');
  assert.equal(await p().textContent('#footageInboxStrip .fi-ask-text'),
    `Клипы проекта «Shoot» лежат в ${shown(shoot)}. Показывать здесь новое из этой папки?`);
  // The files were made when the suite began: on a busy machine that may be minutes ago.
  const age = '(только что|\\d+ мин назад)';
  assert.match(await p().textContent(`${await cardOf(f.pic)} .fv-sub`), new RegExp(`^${age} · загрузки · 320×180$`));
  assert.match(await p().textContent(`${await cardOf(f.shot)} .fv-sub`), new RegExp(`^${age} · скриншот · 320×180$`));
  assert.match(await p().textContent(`${await cardOf(f.clip)} .fv-sub`), new RegExp(`^${age} · загрузки · 0:02$`));
  const chips = await p().$$eval('#footageView .fi-chip', (els) => els.map((e) => [e.dataset.chip, e.textContent]));
  assert.deepEqual(chips, [['all', 'Все3'], ['screen', 'Скриншоты1'], ['dl', 'Загрузки2'], ['stills', 'Картинки2'], ['videos', 'Видео1']]);
  assert.equal(await p().textContent('#footageView .fi-order'), 'Сначала новые');
  await shootBoth(p(), 'footage-inbox-ask');
});

test('the panel switches a source off and on; "Да" takes the guessed folder for the project', async () => {
  await p().click('#footageInboxWhere');
  await p().waitForSelector('#footageInboxPanel');
  await waitCall(main, 'log_usage', (a) => a.event === 'footage_inbox_where');
  const kinds = await p().$$eval('#footageInboxPanel .fi-src', (els) => els.map((e) => e.dataset.kind));
  const desk = (await prog.call('footage_inbox_state')).desk;
  assert.deepEqual(kinds, desk ? ['screen', 'dl', 'desk', 'clip', 'order'] : ['screen', 'dl', 'clip', 'order']);
  assert.match(await p().textContent('#footageInboxPanel .fi-src[data-kind="order"] .fi-src-desc'), /^Откройте проект|^Проект «Shoot»: папка не выбрана/);
  await shootBoth(p(), 'footage-inbox-panel');

  const mark = main.calls.length;
  const sw = '#footageInboxPanel .fi-src[data-kind="dl"] .fi-switch';
  await p().click(sw);
  await waitCall(main, 'footage_inbox_source', (a) => a.kind === 'dl' && a.on === false);
  await waitUntil(async () => (await prog.call('footage_inbox_state')).off.includes('dl'), 'dl off');
  await p().waitForFunction(() => !document.querySelector('#footageView .fi-chip[data-chip="dl"]'));
  await p().click(sw);
  await waitCall(main, 'footage_inbox_source', (a) => a.kind === 'dl' && a.on === true);
  await waitUntil(async () => !(await prog.call('footage_inbox_state')).off.includes('dl'), 'dl on again');
  assert.deepEqual(sent('footage_inbox_source', mark).map((c) => c.args.on), [false, true]);
  await p().waitForSelector('#footageView .fi-chip[data-chip="dl"]');

  await p().click('#footageInboxStrip .fi-ask .btn-primary');
  await waitCall(main, 'footage_inbox_order', (a) => a.project === 'Shoot' && a.path === shoot);
  await toastSeen('Готово: новое из папки проекта — здесь, скопированные картинки — в её «Вставки»');
  await p().waitForFunction(() => !document.querySelector('#footageInboxStrip .fi-ask'));
  await waitCall(main, 'log_usage', (a) => a.event === 'footage_inbox_order' && a.payload === 'yes');
  assert.equal(await p().textContent('#footageInboxPanel .fi-src[data-kind="order"] .fi-src-desc'),
    `Проект «Shoot»: ${shown(shoot)}. Новое из неё — здесь, скопированные картинки — в её подпапку «Вставки»`);
  await p().click('#footageInboxPanel .fi-close');
  await p().waitForFunction(() => !document.getElementById('footageInboxPanel'));
});

test('a folder of its own is added through the chooser and removed; a cancelled chooser changes nothing', async () => {
  const extra = join(home.HOME, 'Captures');
  mkdirSync(extra, { recursive: true });
  await p().click('#footageInboxWhere');
  await p().waitForSelector('#footageInboxPanel');
  const mark = main.calls.length;
  main.stubs['shell:dialog.open'] = () => null;
  try {
    await p().click('#footageInboxPanel .fi-src[data-kind="order"] button:text-is("Сменить")');
    await waitCall(main, 'shell:dialog.open', (a) => a.title === 'Папка проекта «Shoot»' && a.defaultPath === shoot);
    main.stubs['shell:dialog.open'] = () => extra;
    await p().click('#footageInboxPanel .fi-own button:text-is("Добавить папку")');
    await waitCall(main, 'footage_inbox_add_dir', (a) => a.path === extra);
  } finally {
    delete main.stubs['shell:dialog.open'];
  }
  assert.equal(sent('footage_inbox_order', mark).length, 0, 'the cancelled chooser stored nothing');
  await toastSeen('Папка добавлена — новое из неё появится здесь');
  await waitCall(main, 'log_usage', (a) => a.event === 'footage_inbox_adddir');
  await p().waitForSelector(`#footageInboxPanel .fi-dir[data-path="${extra}"]`);
  await p().click(`#footageInboxPanel .fi-dir[data-path="${extra}"] button`);
  await waitCall(main, 'footage_inbox_rm_dir', (a) => a.path === extra);
  await p().waitForSelector('#footageInboxPanel .fi-dir', { state: 'detached' });
  assert.deepEqual((await prog.call('footage_inbox_state')).dirs, []);
  await p().click('#footageInboxPanel .fi-close');
});

test('copying into the project never overwrites; hiding takes a card off with undo, Delete too', async () => {
  const pastes = join(shoot, 'Вставки');
  mkdirSync(pastes, { recursive: true });
  writeFileSync(join(pastes, 'poster.png'), 'mine');
  const card = await cardOf(f.pic);
  await p().click(card, { button: 'right' });
  await p().waitForSelector('.snd-menu button:text-is("Копировать в папку проекта")');
  await p().click('.snd-menu button:text-is("Копировать в папку проекта")');
  await toastSeen('Скопировано в папку проекта — в «Вставки»');
  assert.equal(readFileSync(join(pastes, 'poster.png'), 'utf8'), 'mine', 'the file already there is untouched');
  assert.deepEqual(readFileSync(join(pastes, 'poster 2.png')), readFileSync(f.pic));

  await p().click(await cardOf(f.shot), { button: 'right' });
  await p().click('.snd-menu button:text-is("Убрать из «Недавних»")');
  await waitCall(main, 'footage_inbox_hide', (a) => a.ids.length === 1);
  await toastSeen('Убрано из «Недавних» — файл остался на месте');
  await p().waitForFunction(() => ![...document.querySelectorAll('#footageView .fv-name')].some((e) => e.textContent === 'shot'));
  assert.ok(existsSync(f.shot), 'the file stays');
  await waitCall(main, 'log_usage', (a) => a.event === 'footage_inbox_hide' && a.payload === 'screen');
  await p().click('.toast:not(.toast-out):has-text("Убрано из «Недавних»") .toast-action');
  await waitCall(main, 'footage_inbox_unhide', (a) => a.ids.length === 1);
  await p().waitForFunction(() => [...document.querySelectorAll('#footageView .fv-name')].some((e) => e.textContent === 'shot'));

  // Delete hides the selected card while the viewer is closed.
  const clipId = (await inboxItems())[f.clip].id;
  await p().click(await cardOf(f.clip));
  await p().waitForSelector('#footageViewer');
  const before = sent('footage_inbox_hide').length;
  await p().keyboard.press('Delete');
  await p().keyboard.press('Escape');
  await p().waitForSelector('#footageViewer', { state: 'detached' });
  assert.equal(sent('footage_inbox_hide').length, before, 'Delete in the viewer hides nothing');
  await p().keyboard.press('Delete');
  await waitCall(main, 'footage_inbox_hide', (a) => a.ids.length === 1 && a.ids[0] === clipId);
  await p().waitForFunction(() => ![...document.querySelectorAll('#footageView .fv-name')].some((e) => e.textContent === 'intro'));
  await p().click('.toast:not(.toast-out):has-text("Убрано из «Недавних»") .toast-action');
  await p().waitForFunction(() => [...document.querySelectorAll('#footageView .fv-name')].some((e) => e.textContent === 'intro'));
});

test('a drop takes only media files and joins the inbox; a picture from the clipboard arrives as "скопировано"', async () => {
  await p().click('#footageSources .fi-entry[data-source="all"]');
  await p().waitForSelector('#footageView .fv-total');
  const tw = (event, paths) => prog.send({ shell: 'window', window: 'main', event, paths });
  // Only text: the footage tab leaves it to the sound library's drop window.
  tw('hover', [f.text]);
  await p().waitForSelector('#sndDrop:not([hidden])');
  tw('cancel', []);
  await p().waitForSelector('#sndDrop', { state: 'hidden' });

  tw('drop', [f.text, f.drop]);
  const call = await waitCall(main, 'footage_inbox_drop');
  assert.deepEqual(call.args.paths, [f.drop]);
  await toastSeen('Файл добавлен в «Недавние» — без копии, с того же места');
  await p().waitForSelector('#footageSources .fi-entry.active[data-source="inbox"]');
  await p().waitForFunction(() => [...document.querySelectorAll('#footageView .fv-name')].some((e) => e.textContent === 'dropped'));
  assert.match(await p().textContent(`${await cardOf(f.drop)} .fv-sub`), /^только что · перетащено/);

  prog.send({ shell: 'scenario', clipboard_image: f.paste });
  await toastSeen('Скопированная картинка сохранена — она в «Недавних»', 20000);
  await waitUntil(async () => Object.values(await inboxItems()).some((it) => it.inbox === 'clip'), 'the pasted picture in the inbox');
  await p().waitForSelector('#footageView .fi-chip[data-chip="clip"]');
  const clip = Object.values(await inboxItems()).find((it) => it.inbox === 'clip');
  await p().click(`#footageView .fv-card[data-id="${clip.id}"]`, { button: 'right' });
  const entries = await p().$$eval('.snd-menu button', (els) => els.map((e) => e.textContent));
  assert.deepEqual(entries, ['Убрать из «Недавних»'], 'a pasted picture is not copied into the project');
  await p().keyboard.press('Escape');
  await p().mouse.click(5, 5);
  await shootBoth(p(), 'footage-inbox-cards');
});

test('"Очистить список" hides what a chip shows, then all; an empty view says so and sends nothing', async () => {
  await p().click('#footageView .fi-chip[data-chip="screen"]');
  await p().waitForFunction(() => document.querySelectorAll('#footageView .fv-card').length === 1);
  await p().click('#footageInboxClear');
  await toastSeen('Убрано из списка: 1 — файлы остались на своих местах');
  await waitCall(main, 'log_usage', (a) => a.event === 'footage_inbox_clear' && a.payload === '1');
  // The chip stays while it is the current one, with nothing left in it.
  await p().waitForFunction(() => document.querySelector('#footageView .fi-chip.active[data-chip="screen"]')?.textContent === 'Скриншоты0');
  assert.equal(await p().$('#footageView .fi-empty'), null, 'the empty view is for the chip "Все" only');
  await p().click('#footageView .fi-chip[data-chip="all"]');
  await p().click('#footageInboxClear');
  await toastSeen('Список очищен — файлы остались на своих местах');
  await p().waitForSelector('#footageView .fi-empty');
  assert.match(await p().textContent('#footageView .fi-empty'), /^Здесь пока пусто/);
  assert.ok(!(await p().textContent('#footageView')).includes('null'), 'nothing stray in the view');
  const n = sent('footage_inbox_hide').length;
  await p().click('#footageInboxClear');
  await toastSeen('Список и так пуст');
  assert.equal(sent('footage_inbox_hide').length, n, 'nothing sent for an empty list');
  await shootBoth(p(), 'footage-inbox-empty');
  for (const x of [f.pic, f.clip, f.shot, f.drop]) assert.ok(existsSync(x), `${x} stays on disk`);
  const pastes = readdirSync(join(shoot, 'Вставки'));
  assert.ok(pastes.includes('poster.png') && pastes.includes('poster 2.png') && pastes.some((n) => /^Скрин \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.png$/.test(n)),
    `the copies and the pasted picture stay: ${pastes}`);
});

test('returning to the window twice within 800 ms sends one native refresh', async () => {
  const passes = () => sent('footage_inbox_state').filter((c) => c.args.pass === true);
  await waitUntil(() => { const l = passes().at(-1); return !l || Date.now() - l.at > 900; }, 'a quiet 800 ms');
  const n = passes().length;
  await p().evaluate(() => { window.dispatchEvent(new Event('focus')); window.dispatchEvent(new Event('focus')); });
  await waitUntil(() => passes().length === n + 1, 'one refresh');
  await p().evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(passes().length, n + 1);
});
