// The main page's frame and the quick window against the running program.
import assert from 'node:assert/strict';
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, startProgram, wavBytes } from './harness.mjs';
import { closeIntro, openFrame, openWindowPage, shotsDir, snapshotTexts, waitCall, waitUntil } from './frame_harness.mjs';

let prog;
let browser;
let ctx;
let main;

before(async () => {
  prog = await startProgram();
  browser = await launchBrowser(prog);
  // The modules page starts no pass of its own here: the frame's texts hold still while they
  // are compared across the language switch.
  ({ context: ctx, main } = await openFrame(browser, prog, { stubs: { modules_install: () => false } }));
  await closeIntro(main.page);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

const cssVar = (page, name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);

test('the frame starts: sections, the sound view and the calls of its start', async () => {
  const p = main.page;
  assert.equal(await p.getAttribute('body', 'class').then((c) => c.includes('tw-booting')), false);
  const shown = await p.$$eval('#appSections .app-sec', (bs) => bs.filter((b) => b.offsetParent).map((b) => b.dataset.tab));
  assert.deepEqual(shown, ['sfx', 'music', 'footage', 'linkdl', 'fonts', 'emoji', 'plugins']);
  assert.equal(await p.textContent('.app-sec.active'), 'Sound FX');
  assert.equal(await p.isVisible('#view-sfx'), true);
  // The sound search sits in the title bar while the sound view shows.
  assert.equal(await p.$eval('#sfxSearch', (e) => e.parentElement.id), 'topbarSearchSlot');
  for (const cmd of ['get_ui_zoom', 'hotkey_failures', 'show_at_mouse', 'get_dock_mode', 'set_tray_lang']) await waitCall(main, cmd);
  await waitCall(main, 'show_at_mouse', (a) => a.center === true); // guest start
  assert.equal(await cssVar(p, '--app-alpha'), '0.960');
});

test('the sections switch', async () => {
  const p = main.page;
  await p.click('.app-sec[data-tab="music"]');
  assert.equal(await p.textContent('#sfxViewTitle'), 'Музыка');
  assert.equal(await p.evaluate(() => window.audioSection), 'music');
  await p.click('.app-sec[data-tab="plugins"]');
  assert.equal(await p.textContent('.app-sec.active'), 'Плагины');
  assert.equal(await p.isVisible('#sectionPanelSlot #pluginsView'), true);
  assert.equal(await p.isVisible('#sfxContent'), false);
  await p.click('.app-sec[data-tab="emoji"]');
  assert.equal(await p.$('.app-sec[data-tab="emoji"] .sec-badge'), null); // the "New" badge goes once opened
  await p.click('.app-sec[data-tab="sfx"]');
  assert.equal(await p.textContent('#sfxViewTitle'), 'Звуки');
  assert.equal(await p.isVisible('#sectionPanelSlot'), false);
  // From a panel opened over the music section, each audio section shows its own title.
  for (const [panel, back, title] of [['footage', 'sfx', 'Звуки'], ['fonts', 'sfx', 'Звуки'], ['footage', 'music', 'Музыка']]) {
    await p.click(`.app-sec[data-tab="${back === 'sfx' ? 'music' : 'sfx'}"]`);
    await p.click(`.app-sec[data-tab="${panel}"]`);
    await p.click(`.app-sec[data-tab="${back}"]`);
    assert.equal(await p.textContent('#sfxViewTitle'), title, `${panel} → ${back}`);
  }
  await p.click('.app-sec[data-tab="sfx"]');
  assert.equal(await p.evaluate(() => document.body.className.includes('panel-')), false);
  await waitCall(main, 'log_usage', (a) => a.event === 'view_open' && a.payload === 'fonts');
});

test('a section shows only its own search and side list, and the sounds get theirs back', async () => {
  const p = main.page;
  const shown = (sel) => p.$$eval(sel, (es) => es.filter((e) => e.offsetParent).length);
  await p.click('.app-sec[data-tab="sfx"]');
  assert.equal(await shown('#sfxSearch'), 1);
  assert.equal(await shown('.sidebar-head'), 1);
  // Footage has no search of its own: typing into the sound search there would filter the
  // hidden sound list.
  for (const tab of ['footage', 'fonts', 'plugins', 'footage']) {
    await p.click(`.app-sec[data-tab="${tab}"]`);
    assert.equal(await shown('#sfxSearch'), 0, tab);
    assert.equal(await shown('.sidebar-head'), 0, `the sound library's heading in ${tab}`);
  }
  await p.click('.app-sec[data-tab="music"]');
  assert.equal(await shown('#sfxSearch'), 1);
  assert.equal(await shown('.sidebar-head'), 1);
  await p.click('.app-sec[data-tab="sfx"]');
});

test('the settings panel opens and its search finds a setting', async () => {
  const p = main.page;
  await p.click('#settingsBtn');
  await p.waitForSelector('#sfxSettingsModal', { state: 'visible' });
  assert.equal(await p.isVisible('.tws-sec[data-sec="general"]'), true);
  await p.fill('#twsSearch', 'центру');
  const visible = () => p.$$eval('.tws-nav-btn', (bs) => bs.filter((b) => !b.hidden).map((b) => b.dataset.sec));
  assert.deepEqual(await visible(), ['general']);
  assert.equal(await p.$eval('.tws-hit', (r) => r.textContent.includes('Открывать по центру экрана')), true);
  // A word only the keyword list holds keeps its section.
  await p.fill('#twsSearch', 'масштаб');
  assert.deepEqual(await visible(), ['window']);
  await p.fill('#twsSearch', 'ъъъ');
  assert.equal(await p.isVisible('#twsNothing'), true);
  await p.fill('#twsSearch', '');
  await p.click('.tws-nav-btn[data-sec="window"]');
  assert.equal(await p.isVisible('#uiZoomInput'), true);
  assert.equal(await p.isVisible('#dockGroup'), false); // the dock stays off in this build
  await p.keyboard.press('Escape');
  await p.waitForSelector('#sfxSettingsModal', { state: 'hidden' });
  assert.equal(await p.evaluate(() => document.body.classList.contains('tws-open')), false);
});

test('toasts show, replace the same text and keep at most three', async () => {
  const p = main.page;
  await p.evaluate(() => window.sfxsOpen('general'));
  await p.click('#placeboCheck');
  await p.waitForSelector('.toast-success .toast-text');
  assert.equal(await p.textContent('.toast-success .toast-text'), 'Магический запрос отправлен ✨');
  await p.evaluate(() => window.sfxsClose());
  const texts = await p.evaluate(() => {
    document.querySelectorAll('.toast').forEach((t) => t.remove());
    window.toast('error', 'Одна');
    window.toast('error', 'Одна');
    window.toast('info', 'Две');
    window.toast('info', 'Три');
    window.toast('info', 'Четыре');
    return [...document.querySelectorAll('.toast:not(.toast-out) .toast-text')].map((t) => t.textContent);
  });
  assert.deepEqual(texts, ['Две', 'Три', 'Четыре']);
  // An error toast without an action offers "Сообщить".
  const action = await p.evaluate(() => window.toast('error', 'Сбой').querySelector('.toast-action').textContent);
  assert.equal(action, 'Сообщить');
});

test('the language switch turns the frame into English and back into the exact Russian', async () => {
  const p = main.page;
  await p.evaluate(() => { document.querySelectorAll('.toast').forEach((t) => t.remove()); window.sfxsOpen('general'); });
  const ru = await snapshotTexts(p);
  await p.selectOption('#languageSelect', 'en');
  await waitCall(main, 'set_tray_lang', (a) => a.lang === 'en');
  assert.equal(await p.getAttribute('html', 'lang'), 'en');
  assert.equal(await p.textContent('.tws-head h2'), 'Settings');
  assert.equal(await p.textContent('.app-sec[data-tab="fonts"]'), 'Fonts');
  assert.equal(await p.getAttribute('#settingsBtn', 'title'), 'Settings');
  assert.equal(await p.getAttribute('#sfxSearch', 'placeholder'), 'What sound do you need?');
  // The language list names each language in its own name.
  assert.deepEqual(await p.$$eval('#languageSelect option', (os) => os.map((o) => o.textContent)), ['Русский', 'English']);
  // Nothing Russian is left in the frame's texts.
  const en = await snapshotTexts(p);
  assert.deepEqual(en.filter((t) => /[А-Яа-яЁё]/.test(t)), []);
  // Texts added while in English are translated as they come, and come back in Russian.
  await p.evaluate(() => {
    const d = document.createElement('div');
    d.id = 'lateText';
    d.textContent = 'Обновить до v2.5';
    document.body.append(d);
  });
  await p.waitForFunction(() => document.getElementById('lateText').textContent === 'Update to v2.5');
  // A text the page changed after its translation is its own and stays.
  await p.evaluate(() => {
    const d = document.createElement('div');
    d.id = 'editedText';
    d.textContent = 'Настройки';
    document.body.append(d);
  });
  await p.waitForFunction(() => document.getElementById('editedText').textContent === 'Settings');
  await p.evaluate(() => { document.getElementById('editedText').firstChild.nodeValue = 'Preferences'; });
  await p.screenshot({ path: join(shotsDir(), 'settings-en-dark.png') });
  assert.equal(await p.evaluate(() => localStorage.getItem('app_lang')), 'en');
  await p.selectOption('#languageSelect', 'ru');
  assert.equal(await p.textContent('#lateText'), 'Обновить до v2.5');
  assert.equal(await p.textContent('#editedText'), 'Preferences');
  await p.evaluate(() => { document.getElementById('lateText').remove(); document.getElementById('editedText').remove(); });
  assert.deepEqual(await snapshotTexts(p), ru);
  assert.equal(await p.getAttribute('html', 'lang'), 'ru');
  await p.evaluate(() => window.sfxsClose());
});

let quick;

test('the quick window takes its stored size within its limits and drops late answers', async () => {
  const q = await openWindowPage(ctx, prog, 'quick.html');
  await q.page.evaluate(() => localStorage.setItem('tw_quick_size', JSON.stringify({ w: 100, h: 2000 })));
  await q.page.reload();
  await waitCall(q, 'shell:window.setSize', (a) => a.width === 300 && a.height === 1000);
  await q.page.waitForFunction(() => window.twQuickReady === true);
  await q.page.fill('#qIn', 'стекло');
  await waitCall(main, 'get_sfx_files');
  await q.page.waitForFunction(() => document.getElementById('qEmptyText').textContent === 'Ничего не нашлось');
  // An answer to an earlier request is ignored.
  await main.page.evaluate(() => new BroadcastChannel('tw-page-events').postMessage({
    event: 'quick-results', payload: { id: 1, q: '', total: 1, section: 'sfx', items: [{ key: 'k', path: '/x.wav', name: 'Старый' }] },
  }));
  await q.page.waitForTimeout(300);
  assert.equal(await q.page.$('.q-row'), null);
  await q.page.evaluate(() => localStorage.removeItem('tw_quick_size'));
  await q.page.close();
});

test('the quick window asks the main page and shows its answer', async () => {
  quick = await openWindowPage(ctx, prog, 'quick.html');
  const q = quick.page;
  await q.setViewportSize({ width: 440, height: 520 });
  await q.waitForFunction(() => window.twQuickReady === true);
  await q.fill('#qIn', 'дождь');
  // The main page's answering service loads the section's files (none: no folder is connected yet).
  await waitCall(main, 'get_sfx_files', (a) => a.section === 'sfx' && a.aiEnabled === false);
  await q.waitForFunction(() => document.getElementById('qEmptyText').textContent === 'Ничего не нашлось');
  await q.fill('#qIn', '');
  await q.waitForFunction(() => document.getElementById('qEmptyText').textContent === 'Звуков пока нет — подключите папку в Corvel');
  assert.equal(await q.textContent('#qEmptyBtn'), 'Открыть Corvel');
});

test('the theme switch changes the colour variables and reaches the quick window', async () => {
  const p = main.page;
  assert.equal(await cssVar(p, '--sp-accent'), '');
  await p.evaluate(() => window.sfxsOpen('theme'));
  await p.click('#themePresets .swatch[data-id="pink"]');
  assert.equal(await cssVar(p, '--sp-accent'), '#ff5fa2');
  assert.equal(await cssVar(p, '--sp-accent-rgb'), '255 95 162');
  assert.notEqual(await cssVar(p, '--g-1b1b1e'), '');
  assert.equal(await p.evaluate(() => document.documentElement.classList.contains('tw-th-on')), true);
  await quick.page.waitForFunction(() => document.documentElement.style.getPropertyValue('--sp-accent') === '#ff5fa2');
  await p.click('#themeResetBtn');
  assert.equal(await cssVar(p, '--sp-accent'), '');
  await quick.page.waitForFunction(() => document.documentElement.style.getPropertyValue('--sp-accent') === '');
  await p.evaluate(() => window.sfxsClose());
});

test('the quick window searches, plays and starts a drag through its commands', async () => {
  // A library of two sounds in a source folder of the program.
  const dir = join(prog.home.HOME, 'sfx');
  mkdirSync(join(dir, 'Ветер'), { recursive: true });
  const wav = join(dir, 'Дождь по крыше.wav');
  writeFileSync(wav, wavBytes());
  writeFileSync(join(dir, 'Ветер', 'Ветер в поле.wav'), wavBytes());
  assert.deepEqual(await prog.call('add_sfx_path', { path: dir }), [dir]);
  await main.page.evaluate(() => window.twSfxReload());
  const q = quick.page;
  await q.click('#qSec [data-sec="sfx"]');
  await q.fill('#qIn', 'дождь');
  await q.waitForSelector('.q-row');
  assert.equal(await q.textContent('.q-row .q-name'), 'Дождь по крыше');
  assert.equal(await q.$$eval('.q-wave i', (b) => b.length > 0), true);

  // A press and a release without a move: the prepared drag is cancelled and the row plays.
  const row = await q.$('.q-row .q-name');
  const box = await row.boundingBox();
  await q.mouse.move(box.x + 5, box.y + 5);
  await q.mouse.down();
  await q.mouse.up();
  await waitCall(quick, 'prepare_drag_sequence', (a) => a.path === wav && a.cropStart === null && a.cropDuration === null);
  await waitCall(quick, 'cancel_drag');
  await q.waitForSelector('.q-row.playing');

  // A press and a move: the drag is confirmed through the program.
  const before = quick.calls.length;
  await q.mouse.move(box.x + 5, box.y + 5);
  await q.mouse.down();
  await q.mouse.move(box.x + 30, box.y + 5, { steps: 4 });
  await waitUntil(() => quick.calls.slice(before).some((c) => c.cmd === 'confirm_drag'), 'confirm_drag');
  assert.equal(await q.$('.q-row.playing'), null); // the drag stopped playback
  await q.mouse.up();
  // The drop ends it: the use is recorded and the quick window hides.
  prog.send({ shell: 'emit', event: 'tw-drag-done', payload: { dropped: true }, window: 'quick' });
  await waitCall(quick, 'log_sfx_event', (a) => a.filename === 'Дождь по крыше.wav' && a.legacy === 'Дождь по крыше' && a.eventType === 'drag');
  await waitCall(quick, 'quick_hide');
});

test('the scope list offers the folders and narrows the search', async () => {
  const q = quick.page;
  await q.click('#qScope');
  await q.waitForFunction(() => [...document.querySelectorAll('.q-dd-item.lvl1')].some((b) => b.textContent.startsWith('Ветер')));
  const entries = await q.$$eval('#qDd > *', (els) => els.map((e) => e.firstChild.textContent));
  assert.deepEqual(entries, ['Везде', 'Избранное', 'Недавние', 'Папки', 'sfx', 'Ветер']);
  // The counts are of what «дождь» finds.
  assert.deepEqual(await q.$$eval('#qDd .q-dd-item', (els) => els.map((e) => e.textContent)), ['Везде1', 'Избранное0', 'Недавние', 'sfx1', 'Ветер0']);
  await q.click('.q-dd-item.lvl1');
  assert.equal(await q.isVisible('#qDd'), false);
  assert.equal(await q.textContent('#qScopeName'), 'Ветер');
  await waitCall(quick, 'log_usage', (a) => a.event === 'quick_folder' && a.payload === 'source:sfx');
  // "дождь" is not in that folder: the note offers to search everywhere.
  await q.waitForFunction(() => document.getElementById('qEmptyText').textContent === 'Ничего не нашлось');
  await q.click('#qEmptyBtn');
  await q.waitForSelector('.q-row');
  assert.equal(await q.textContent('#qScopeName'), 'Везде');
});

test('the zoom keys call set_ui_zoom, and a plain browser shows the zoom on the page', async () => {
  const p = main.page;
  await p.bringToFront();
  await p.click('#view-sfx .view-title');
  const zooms = () => main.calls.filter((c) => c.cmd === 'set_ui_zoom').map((c) => Math.round(c.args.zoom * 100));
  // Each press waits for the stored reply before the next one counts from it.
  const steps = [['Control+Equal', 110], ['Control+Minus', 100], ['NumpadAdd', null], ['Control+NumpadAdd', 110], ['Control+0', 100],
    ['Control+Shift+Minus', null], ['Control+Minus', 90]];
  const want = [];
  for (const [key, z] of steps) {
    await p.keyboard.press(key);
    if (z == null) { await p.waitForTimeout(150); continue; }
    want.push(z);
    await waitUntil(() => zooms().length === want.length, `set_ui_zoom after ${key}`);
    await p.waitForFunction((v) => document.getElementById('uiZoomVal').textContent === `${v}%`, z);
    // This browser does not zoom its view by itself: the page takes the zoom on its root.
    assert.equal(await p.evaluate(() => document.documentElement.style.zoom), z === 100 ? '' : String(z / 100));
  }
  assert.deepEqual(zooms(), want);
  // The real command stored it.
  assert.equal(await prog.call('get_ui_zoom'), 0.9);
  await p.keyboard.press('Control+0');
  await p.waitForFunction(() => document.documentElement.style.zoom === '');
});

test('screenshots of the frame in both languages and both looks', async () => {
  const p = main.page;
  const dir = shotsDir();
  const looks = { dark: {}, light: { accent: '#ffd166', text: '#fff6e0', bg: '#ffd166', preset: 'yellow', glow: 0.5 } };
  for (const lang of ['ru', 'en']) {
    await p.evaluate((l) => window.changeLanguage(l), lang);
    for (const [look, rec] of Object.entries(looks)) {
      await p.evaluate((r) => window.twTheme.set(r), rec);
      await p.evaluate(() => { window.sfxsClose(); document.querySelectorAll('.toast').forEach((t) => t.remove()); });
      await p.waitForTimeout(250);
      await p.screenshot({ path: join(dir, `frame-${lang}-${look}.png`) });
      await p.evaluate(() => window.sfxsOpen('theme'));
      await p.waitForTimeout(250);
      await p.screenshot({ path: join(dir, `settings-${lang}-${look}.png`) });
      await quick.page.waitForTimeout(100);
      await quick.page.screenshot({ path: join(dir, `quick-${lang}-${look}.png`) });
    }
  }
  await p.evaluate(() => { window.twTheme.set({}); window.changeLanguage('ru'); });
});

