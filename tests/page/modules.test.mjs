// Settings → Modules against the running program and the vendor stand-in serving module files
// built at test time: the page's own first pass, a generation tier that downloads with its
// percent, pauses, resumes and completes, the delete and cancel dialogs with their texts, and
// the section in both languages (screenshots in $TW_SHOTS).
//
// The music page that tells whether generation is offered is not part of this build, so its
// answer (and the graphics card's) is given by the page-level stub.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, programPath, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shotsDir, waitCall } from './frame_harness.mjs';

const repo = resolve(new URL('../..', import.meta.url).pathname);
const vendorDir = join(repo, 'standins', 'vendor');

let tmp;
let server;
let prog;
let browser;
let ctx;
let main;
let rows;
const p = () => main.page;

function scenario(obj) {
  writeFileSync(join(tmp, 'scenario.json.tmp'), JSON.stringify(obj));
  renameSync(join(tmp, 'scenario.json.tmp'), join(tmp, 'scenario.json'));
}
const route = (path) => `/corvel/modules/${rows.find((r) => r.path === path).url}`;
const tierCard = (id) => `.mod-card[data-id="${id}"]`;
const line = (id) => p().textContent(`${tierCard(id)} .mod-line`);
const statusOf = (id) => p().textContent(`${tierCard(id)} .mod-status`);
const waitStatus = (id, text, timeout = 30000) => p().waitForFunction(
  ([sel, t]) => document.querySelector(sel)?.textContent === t, [`${tierCard(id)} .mod-status`, text], { timeout });
const toastSeen = (text) => p().waitForFunction(
  (t) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === t), text);

before(async () => {
  tmp = mkdtempSync(join(tmpdir(), 'tw-modules-page-'));
  const out = join(tmp, 'vendor');
  const made = spawnSync('python3', [join(vendorDir, 'make_modules.py'), out, '--cfhelper',
    join(dirname(programPath()), 'standins', 'cfhelper', 'cfhelper'), '--model-kb', '1024'], { stdio: 'inherit' });
  assert.equal(made.status, 0);
  rows = JSON.parse(readFileSync(join(out, 'rows.json'), 'utf8'));
  scenario({});
  server = spawn('python3', [join(vendorDir, 'server.py'), '--port-file', join(tmp, 'port'), '--modules',
    join(out, 'modules'), '--scenario', join(tmp, 'scenario.json')], { stdio: 'ignore' });
  for (let i = 0; i < 200 && !existsSync(join(tmp, 'port')); i++) await new Promise((r) => setTimeout(r, 25));
  const base = `http://127.0.0.1:${readFileSync(join(tmp, 'port'), 'utf8')}`;
  prog = await startProgram({
    env: { TW_VENDOR_URL: base, TW_MODULES_RETRY_WAIT_MS: '100', TW_MODULES_GEN_MANIFEST: join(out, 'gen.txt') },
  });
  browser = await launchBrowser(prog);
  ({ context: ctx, main } = await openFrame(browser, prog, {
    stubs: { musicgen_available: () => true, gpu_info: () => ({ gpu: 'RTX 3060', vram: 12 }) },
  }));
  await closeIntro(p());
});

after(async () => {
  await browser?.close();
  await prog?.stop();
  server?.kill();
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

test('the page installs the missing modules by itself and lists them', async () => {
  // Four seconds after the start, with modules missing, the page starts a pass.
  await waitCall(main, 'modules_install', () => true);
  await p().evaluate(() => window.sfxsOpen('modules'));
  await p().waitForFunction(() => document.getElementById('modSummary').textContent.startsWith('Всё установлено · '),
    null);
  for (const id of ['engine', 'sound', 'rhythm']) assert.equal(await statusOf(id), 'Установлен');
  assert.equal(await p().textContent(`${tierCard('engine')} .mod-name`), 'Движок');
  assert.equal(await p().isVisible('#modInstallBtn'), false);
  assert.match(await p().textContent('#modDir'), /Tarnwick\/Corvel$/);
  assert.equal(await p().isVisible('#modGen'), true);
  assert.equal(await statusOf('gen_fast'), 'Не скачана');
  assert.match(await p().textContent(`${tierCard('gen_fast')} [data-action="want"]`), /^Скачать · \d+,\d МБ$/);
  assert.match(await p().textContent('#modGenSummary'),
    /^Открытые модели ACE-Step, качаются прямо с Hugging Face\. Время — на вашей RTX 3060 \(12 ГБ\);/);
  // Each tier's estimate is for that card, before the music dialog has looked at it itself.
  for (const id of ['gen_fast', 'gen_normal', 'gen_best']) {
    assert.match(await p().textContent(`${tierCard(id)} .mod-est`), /^Трек 1 мин — примерно за \d+(,\d)? (с|мин)$/, id);
  }
  await waitCall(main, 'log_usage', (a) => a.event === 'modules_install_done');
});

test('a tier downloads with its percent, pauses, resumes and completes', async () => {
  const slow = route('musicgen/checkpoints/acestep-v15-turbo/model.safetensors');
  scenario({ routes: { [slow]: { rate: 250000 } } });
  await p().click(`${tierCard('gen_fast')} [data-action="want"]`);
  await waitCall(main, 'modules_want', (a) => a.id === 'gen_fast');
  await p().waitForFunction((sel) => / · \d+(,\d)? МБ\/с · ещё ~\d+ с$/.test(document.querySelector(sel)?.textContent || ''),
    `${tierCard('gen_fast')} .mod-line`);
  assert.equal(await statusOf('gen_fast'), 'Скачивается');
  const loading = await line('gen_fast');
  assert.match(loading, /^\d+% · \d+(,\d)? МБ из \d+(,\d)? МБ · /);
  assert.match(await p().textContent('#modGenSummary'), /^Скачиваю «Быстрая» с Hugging Face\. /);
  await p().screenshot({ path: join(shotsDir(), 'modules-ru-downloading.png') });

  await p().click(`${tierCard('gen_fast')} [data-action="pause"]`);
  await waitStatus('gen_fast', 'На паузе');
  const paused = await line('gen_fast');
  assert.match(paused, /^\d+% · \d+(,\d)? МБ из \d+(,\d)? МБ — скачанное сохранено, продолжится с этого места$/);
  const pct = Number(paused.split('%')[0]);
  assert.ok(pct > 0 && pct < 100, paused);
  assert.deepEqual(await p().$$eval(`${tierCard('gen_fast')} .mod-actions button`, (bs) => bs.map((b) => b.textContent)),
    ['Продолжить', 'Отмена']);

  scenario({});
  await p().click(`${tierCard('gen_fast')} [data-action="want"]`);
  await waitStatus('gen_fast', 'Скачана');
  assert.equal(await p().isVisible(`${tierCard('gen_fast')} .mod-delete`), true);
  assert.equal(await p().getAttribute(`${tierCard('gen_fast')} .mod-delete`, 'title'), 'Удалить модель');
  assert.match(await p().textContent('#modGenSummary'), /· на диске \d+(,\d)? МБ\./);
});

test('cancel asks first and drops what came; delete asks with what it frees', async () => {
  // A slow tier to cancel while it downloads.
  scenario({ routes: { [route('musicgen/checkpoints/acestep-v15-xl-turbo/model-00001-of-00004.safetensors')]: { rate: 100000 } } });
  await p().click(`${tierCard('gen_best')} [data-action="want"]`);
  await waitStatus('gen_best', 'Скачивается');
  await p().click(`${tierCard('gen_best')} [data-action="cancel"]`);
  await p().waitForSelector('#twConfirmModal', { state: 'visible' });
  assert.equal(await p().textContent('#twConfirmTitle'), 'Отменить скачивание «Лучшая»?');
  assert.equal(await p().textContent('#twConfirmText'), 'Недокачанное удалится с диска.');
  assert.equal(await p().textContent('#twConfirmYes'), 'Отменить скачивание');
  await p().screenshot({ path: join(shotsDir(), 'modules-ru-cancel.png') });
  await p().click('#twConfirmYes');
  await waitCall(main, 'modules_cancel', (a) => a.id === 'gen_best');
  await waitStatus('gen_best', 'Не скачана');
  scenario({});

  // gen_normal was wanted along with gen_best and is in place now: deleting gen_fast takes it too.
  await waitStatus('gen_normal', 'Скачана');
  const sizes = Object.fromEntries(['gen_fast', 'gen_normal'].map((t) => [t, rows.filter((r) => r.id === t).reduce((s, r) => s + r.size, 0)]));
  const mb = (b) => { const v = b / 1048576; return v < 10 ? `${(Math.round(v * 10) / 10).toFixed(1).replace('.', ',')} МБ` : `${Math.round(v)} МБ`; };
  await p().click(`${tierCard('gen_fast')} .mod-delete`);
  await p().waitForSelector('#twConfirmModal', { state: 'visible' });
  assert.equal(await p().textContent('#twConfirmTitle'), 'Удалить модель «Быстрая»?');
  assert.equal(await p().textContent('#twConfirmText'),
    `Освободится ${mb(sizes.gen_fast + sizes.gen_normal)}. Без неё не работает «Обычная» — удалится тоже. Скачать снова можно здесь же.`);
  await p().click('#twConfirmNo');
  await p().waitForSelector('#twConfirmModal', { state: 'hidden' });
  assert.equal(main.calls.some((c) => c.cmd === 'modules_delete'), false);

  await p().click(`${tierCard('gen_normal')} .mod-delete`);
  assert.equal(await p().textContent('#twConfirmText'), `Освободится ${mb(sizes.gen_normal)}. Скачать снова можно здесь же.`);
  await p().click('#twConfirmYes');
  await toastSeen(`Модель удалена — освободилось ${mb(sizes.gen_normal)}`);
  await waitCall(main, 'log_usage', (a) => a.event === 'musicgen_model_delete' && a.payload === 'gen_normal');
  await waitStatus('gen_normal', 'Не скачана');
  assert.equal(await statusOf('gen_fast'), 'Скачана');

  // A failed action shows its error.
  main.stubs.modules_delete = () => { throw 'busy'; };
  await p().click(`${tierCard('gen_fast')} .mod-delete`);
  await p().click('#twConfirmYes');
  await toastSeen('Не вышло: busy');
  delete main.stubs.modules_delete;
});

test('the section in both languages', async () => {
  await p().evaluate(() => window.sfxsOpen('modules'));
  await p().mouse.move(10, 10);
  await p().screenshot({ path: join(shotsDir(), 'modules-ru.png') });
  await p().evaluate(() => window.changeLanguage('en'));
  await p().waitForFunction(() => document.getElementById('modSummary').textContent.startsWith('All installed · '));
  assert.equal(await statusOf('engine'), 'Installed');
  assert.equal(await p().textContent(`${tierCard('engine')} .mod-name`), 'Engine');
  assert.equal(await statusOf('gen_fast'), 'Downloaded');
  // The tiers are called in English as the music dialog calls them.
  assert.deepEqual(await p().$$eval('#modGenList .mod-name', (ns) => ns.map((n) => n.textContent)), ['Fast', 'Normal', 'Best']);
  assert.match(await p().textContent(`${tierCard('gen_fast')} .mod-est`), /^A 1 min track — in about /);
  assert.match(await p().textContent(`${tierCard('gen_normal')} [data-action="want"]`), /^Download · \d+(\.\d|,\d)? MB$/);
  const texts = await p().$$eval('.tws-sec[data-sec="modules"] *', (els) => els.filter((e) => e.children.length === 0 && e.getClientRects().length)
    .map((e) => e.textContent));
  assert.deepEqual(texts.filter((t) => /[А-Яа-яЁё]/.test(t)), []);
  await p().screenshot({ path: join(shotsDir(), 'modules-en.png') });
  await p().evaluate(() => window.changeLanguage('ru'));
});
