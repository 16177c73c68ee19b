// The Presets section against the running program: the effects grid over a catalogue file, the
// user's presets through the real store, and the clip effects panel. The section's button is off
// in this release, so the tests take its mark away and press it.
//
// The editor is not run here: the bridge's liveness is answered by the page-level stub where an
// apply must go through, and the clip listing is a faked bridge answer. Applying still goes to the
// program, which writes its command into the bridge folder; parameter changes likewise.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { freshHome, launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shotsDir, waitCall, waitUntil } from './frame_harness.mjs';

const CATALOGUE = [
  { id: 'glow', name_ui: 'Glow', category: 'style', description: 'Мягкое свечение краёв', lua_setting: '{ Tools = ordered() { Glow1 = Glow {} } }' },
  { id: 'shake', name_ui: 'Shake', category: 'distortion', is_new: true, effect_type: 'effects',
    controls: [
      { id: 'ShakeSize', label: 'Сила', min: 0, max: 10, step: 0.5, default: 2 },
      { id: 'Tint', label: 'Оттенок', type: 'color', r: 'TintR', g: 'TintG', b: 'TintB' },
      { id: 'fx', label: 'Режим', type: 'buttons', options: ['Мягко', 'Жёстко'] },
    ] },
  { id: 'plug', category: 'my_plugins' },
  { id: 'bigtitle', name_ui: 'Big Title', category: 'text', effect_type: 'titles' },
];

let prog;
let browser;
let main;
let ctx;
let app;
let bridge;

const p = () => main.page;
const ids = () => p().$$eval('.efx-card', (cs) => cs.filter((c) => !c.hidden && c.dataset.id).map((c) => c.dataset.id));
const count = () => p().textContent('#efxCount');
const toastSeen = (text) => p().waitForFunction((t) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === t), text);
const card = (id) => `.efx-card[data-id="${id}"]`;

before(async () => {
  const home = freshHome();
  app = join(home.XDG_DATA_HOME, 'com.quorbel.tarnwickcorvel');
  mkdirSync(join(app, 'effects'), { recursive: true });
  writeFileSync(join(app, 'effects_cache.json'), JSON.stringify(CATALOGUE));
  writeFileSync(join(app, 'effects', 'glow.setting'), '{ Tools = ordered() { Glow1 = Glow { } }, ActiveTool = "Glow1" }');
  writeFileSync(join(app, 'effects', 'shake.setting'), '{ Tools = ordered() { Shake1 = CameraShake { } }, ActiveTool = "Shake1" }');
  const fusion = join(home.HOME, 'Fusion');
  bridge = join(fusion, 'Scripts', 'Utility', 'Tarnwick');
  prog = await startProgram({ home, env: { TW_RESOLVE_FUSION_DIR: fusion, TW_APPLY_WAIT_MS: '0' } });
  browser = await launchBrowser(prog);
  ({ context: ctx, main } = await openFrame(browser, prog));
  await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: prog.origin });
  await closeIntro(p());
  await p().evaluate(() => {
    document.getElementById('firstStepHint').hidden = true;
    document.querySelector('.app-sec[data-tab="presets"]').classList.remove('tw-off');
  });
  await p().click('.app-sec[data-tab="presets"]');
  await p().waitForSelector(`${card('glow')}`);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

test('the grid shows the catalogue with its sidebar counts', async () => {
  assert.deepEqual(await ids(), ['bigtitle', 'glow', 'plug', 'shake']); // the native side's order
  assert.equal(await count(), '4');
  assert.equal(await p().textContent(`${card('plug')} .efx-title`), 'plug'); // no name_ui: the id
  assert.equal(await p().isVisible(`${card('plug')} .efx-badge`), true);
  assert.equal(await p().isVisible(`${card('glow')} .efx-info`), true);
  assert.equal(await p().isVisible(`${card('shake')} .efx-info`), false);
  const cats = await p().$$eval('#efxCategories .efx-cat', (bs) => bs.filter((b) => !b.hidden).map((b) => `${b.dataset.cat}:${b.querySelector('.efx-cat-n').textContent}`));
  assert.deepEqual(cats, ['all:', 'favorites:', 'recent:', 'new:1', 'my_plugins:1', 'distortion:1', 'style:1', 'text:1']);
  await waitCall(main, 'get_library', (a) => a.aiEnabled === false);
  await p().screenshot({ path: join(shotsDir(), 'effects-grid.png') });
});

test('categories, favourites and search filter the cards', async () => {
  await p().click('[data-cat="favorites"]');
  assert.deepEqual(await ids(), []);
  assert.equal(await p().isVisible('text=В избранном пока пусто'), true);
  await p().click('[data-cat="all"]');
  await p().click(`${card('glow')} .efx-star`);
  await toastSeen('Добавлено в избранное ⭐');
  await p().click('[data-cat="favorites"]');
  assert.deepEqual(await ids(), ['glow']);
  // Search looks past the category; the count turns white while a text is set.
  await p().fill('#efxSearch', 'SHA');
  assert.deepEqual(await ids(), ['shake']);
  assert.equal(await count(), '1');
  assert.equal(await p().$eval('#efxCount', (e) => e.classList.contains('efx-count-search')), true);
  await p().click('#efxSearchClear');
  assert.equal(await p().inputValue('#efxSearch'), '');
  assert.equal(await p().evaluate(() => document.activeElement.id), 'efxSearch');
  await p().click('[data-cat="distortion"]');
  assert.deepEqual(await ids(), ['shake']);
  // Choosing "Новинки" clears its number for good.
  await p().click('[data-cat="new"]');
  assert.deepEqual(await ids(), ['shake']);
  assert.equal(await p().textContent('[data-cat="new"] .efx-cat-n'), '');
  assert.deepEqual(await p().evaluate(() => JSON.parse(localStorage.getItem('seenNewEffects'))), ['shake']);
  await p().click('[data-cat="all"]');
  assert.equal((await ids()).length, 4);
});

test('an effect is switched off and back; a failed switch goes back by itself', async () => {
  await p().click(`${card('glow')} .efx-dv`);
  await waitCall(main, 'set_effect_enabled', (a) => a.effectId === 'glow' && a.enabled === false);
  await waitUntil(async () => JSON.stringify(await prog.call('get_disabled_effects')) === '["glow"]', 'glow disabled');
  // The grid may be drawn again meanwhile (a catalogue read); the card shows the stored state.
  await p().waitForFunction((sel) => document.querySelector(sel)?.classList.contains('efx-off'), card('glow'));
  // The bar comes once the switch's command has answered.
  await p().waitForSelector('#efxPendingBar', { state: 'visible' });
  await p().click(`${card('glow')} .efx-dv`);
  await waitUntil(async () => JSON.stringify(await prog.call('get_disabled_effects')) === '[]', 'glow enabled');
  await p().waitForFunction((sel) => !document.querySelector(sel)?.classList.contains('efx-off'), card('glow'));
  await p().waitForFunction(() => JSON.parse(localStorage.getItem('efx_recent') || '[]')[0] === 'glow');

  main.stubs.set_effect_enabled = () => { throw new Error('config.json: нет доступа'); };
  try {
    await p().click(`${card('plug')} .efx-dv`);
    await waitCall(main, 'report_error', (a) => a.context === 'set_effect_enabled');
    assert.equal(await p().$eval(`${card('plug')} .efx-switch`, (s) => s.checked), true);
    assert.equal(await p().$eval(card('plug'), (c) => c.classList.contains('efx-off')), false);
  } finally {
    delete main.stubs.set_effect_enabled;
  }
  // "Обновить" of the bar applies the pending changes.
  await p().click('#efxPendingApply');
  await toastSeen('Изменения применены в DaVinci');
  assert.equal(await p().isVisible('#efxPendingBar'), false);
});

test('applying without the bridge unfolds the banner and sends nothing', async () => {
  await p().click(`${card('glow')} .efx-apply`);
  await p().waitForSelector('#dvBridgeBanner', { state: 'visible' });
  await waitCall(main, 'davinci_bridge_alive');
  assert.equal(main.calls.some((c) => c.cmd === 'davinci_apply'), false);
  await p().click('#dvBridgeHelpBtn');
  await p().waitForSelector('#dvBridgeHelp', { state: 'visible' });
  await p().click('#dvBridgeHelp >> text=Понятно');
  assert.equal(await p().isVisible('#dvBridgeHelp'), false);
});

test('an effect is applied: the program writes its command for the bridge', async () => {
  main.stubs.davinci_bridge_alive = () => true;
  try {
    await p().click(`${card('glow')} .efx-apply`);
    const sent = await waitCall(main, 'davinci_apply');
    assert.deepEqual(sent.args, { effectId: 'glow', category: 'style', effectType: 'effects', effectName: 'Glow' });
    await toastSeen('Применено на клип ✓');
    assert.match(readFileSync(join(bridge, 'command.txt'), 'utf8'), /^EFFECT=glow$/m);
    assert.equal(await p().textContent(`${card('glow')} .efx-apply`), 'Применить');
    assert.equal(await p().$eval(`${card('glow')} .efx-apply`, (b) => b.disabled), false);
    // No controls: the clip panel stays closed.
    assert.equal(main.calls.some((c) => c.cmd === 'davinci_last_applied'), false);
    // A missing macro is the program's failure text.
    await p().click(`${card('plug')} .efx-apply`);
    await p().waitForFunction(() => [...document.querySelectorAll('.toast-error .toast-text')].some((e) => e.textContent.includes('Макрос эффекта не найден')));
  } finally {
    delete main.stubs.davinci_bridge_alive;
  }
});

test('copying an effect puts its code on the clipboard', async () => {
  await p().click(`${card('glow')} .efx-copy`);
  await toastSeen('Код скопирован в буфер!');
  assert.equal(await p().evaluate(() => navigator.clipboard.readText()), CATALOGUE[0].lua_setting);
  // The card's menu closes on Escape and opens again.
  await p().click(`${card('plug')} .efx-more`);
  await p().waitForSelector('.efx-menu');
  await p().keyboard.press('Escape');
  await p().waitForSelector('.efx-menu', { state: 'detached' });
  await p().click(`${card('plug')} .efx-more`);
  await p().click('.efx-menu >> text=Копировать код');
  await toastSeen('Ошибка копирования');
});

const LIST = {
  effects: [
    { node: 'Shake1', effectId: 'shake', track: 1, values: { ShakeSize: 4, TintR: 1, TintG: 0, TintB: 0, fx: 1 } },
    { node: 'Glow1', effectId: 'glow', track: 3, values: {} },
    { node: 'P1', effectId: 'preset_x', track: 3, values: {} },
    { node: 'Odd1', effectId: 'gone', track: 3, values: {} },
  ],
};

test('the clip panel lists the clip effects and sends a changed control', async () => {
  main.stubs.davinci_list_request = () => 'S1';
  main.stubs.davinci_list_result = (a) => (a.seq === 'S1' ? JSON.stringify(LIST) : null);
  main.stubs.davinci_bridge_alive = () => true;
  try {
    // Applying an effect with controls opens the panel once the editor has placed it.
    main.stubs.davinci_last_applied = () => 'Shake1';
    await p().click(`${card('shake')} .efx-apply`);
    await p().waitForSelector('#dvParamPanel.dvpp-open .dvpp-group');
    const map = await waitCall(main, 'davinci_write_controls_map');
    assert.equal(map.args.content, 'shake|ShakeSize,TintR,TintG,TintB,fx');
    assert.equal(await p().evaluate(() => document.documentElement.style.getPropertyValue('--card-scale-factor')), '0.65');
    // Tracks highest first; V3 selected, its effects nearest the output first.
    assert.deepEqual(await p().$$eval('.dvpp-tab', (ts) => ts.map((t) => `${t.textContent}|${t.classList.contains('active')}`)), ['V33|true', 'V11|false']);
    assert.deepEqual(await p().$$eval('.dvpp-name', (ns) => ns.map((n) => n.textContent)), ['gone', 'preset_x', 'Glow']);
    await p().click('.dvpp-tab[data-track="1"]');
    assert.deepEqual(await p().$$eval('.dvpp-name', (ns) => ns.map((n) => n.textContent)), ['Shake']);
    await p().click('.dvpp-group[data-node="Shake1"] .dvpp-title');
    assert.equal(await p().textContent('.dvpp-group[data-node="Shake1"] .dvpp-val'), '4.0');
    assert.equal(await p().inputValue('.dvpp-color'), '#ff0000');
    assert.equal(await p().isVisible('.dvpp-section >> text=Геометрия'), true);
    // A press at the slider's far end sends its maximum for the node on its track.
    const box = await p().$eval('.dvpp-group[data-node="Shake1"] .dvpp-track', (t) => { const r = t.getBoundingClientRect(); return { x: r.right - 1, y: r.top + r.height / 2 }; });
    await p().mouse.click(box.x, box.y);
    const set = await waitCall(main, 'davinci_set_params', (a) => a.node === 'Shake1');
    assert.deepEqual(set.args, { node: 'Shake1', track: 1, params: [{ id: 'ShakeSize', value: 10 }] });
    assert.equal(await p().textContent('.dvpp-group[data-node="Shake1"] .dvpp-val'), '10.0');
    await waitUntil(() => existsSync(join(bridge, 'param.txt')), 'param.txt');
    assert.match(readFileSync(join(bridge, 'param.txt'), 'utf8'), /Shake1/);
    // The selected track is kept across a refresh.
    await p().click('#dvParamPanel [title="Обновить"]');
    await p().waitForSelector('.dvpp-tab[data-track="1"].active');
    await p().click('#dvParamPanel [title="Закрыть"]');
    assert.equal(await p().isVisible('#dvParamPanel'), false);
    assert.equal(await p().evaluate(() => document.documentElement.style.getPropertyValue('--card-scale-factor')), '1');
    // No answer from the bridge: the help text after the polls.
    main.stubs.davinci_list_result = () => null;
    await p().click('#dvParamBtn');
    await p().waitForSelector('text=Мост не ответил — запущен ли Tarnwick в Resolve?');
    assert.equal(main.calls.filter((c) => c.cmd === 'davinci_list_result' && c.args.seq === 'S1').length >= 24, true);
    await p().click('#dvParamPanel [title="Закрыть"]');
  } finally {
    for (const k of ['davinci_list_request', 'davinci_list_result', 'davinci_bridge_alive', 'davinci_last_applied']) delete main.stubs[k];
  }
});

test('a preset is saved, edited, moved to a folder and deleted', async () => {
  await p().click('#efxTabs [data-src="mine"]');
  await p().waitForSelector('text=Нет пресетов в этой папке.');
  // A new folder from the "+" menu.
  await p().click('#presetAddBtn');
  await p().click('#presetPlusMenu >> text=Новая папка');
  await p().waitForSelector('#folderName');
  // The new folder's name field has the focus: typing goes there at once.
  assert.equal(await p().evaluate(() => document.activeElement.id), 'folderName');
  await p().fill('#folderName', '  Переходы ');
  await p().press('#folderName', 'Enter');
  await p().waitForSelector('#presetFolderList [data-folder="Переходы"]');
  assert.deepEqual(await prog.call('get_preset_folders'), ['Переходы']);
  // A new preset: the empty list's «+ Новый пресет» opens the dialog (the button it names lives
  // in the "+" menu); empty fields keep the dialog; effect code is wrapped as a macro.
  await p().click('.efx-empty-new');
  await p().fill('#presetName', '   ');
  await p().click('#presetDialogOk');
  assert.equal(await p().evaluate(() => document.activeElement.id), 'presetName');
  await p().fill('#presetName', 'Мягкий блюр');
  await p().click('#presetDialogOk');
  assert.equal(await p().evaluate(() => document.activeElement.id), 'presetCode');
  await p().fill('#presetDesc', 'для интервью');
  await p().fill('#presetCode', '{ Tools = ordered() { Blur1 = Blur { Inputs = { } } } }');
  await p().click('#presetDialogOk');
  await toastSeen('Пресет создан');
  let list = await prog.call('get_my_presets');
  assert.equal(list.length, 1);
  assert.match(list[0].code, /MacroTool1 = MacroOperator/);
  assert.match(list[0].code, /SourceOp = "Blur1",\n\t{5}Source = "Input"/);
  const id = list[0].id;
  await p().waitForSelector(`.efx-row[data-id="${id}"]`);
  assert.equal(await p().textContent('.efx-row-name'), 'Мягкий блюр');
  await waitCall(main, 'log_usage', (a) => a.event === 'preset_save' && a.payload === 'effects');
  await p().screenshot({ path: join(shotsDir(), 'my-presets.png') });

  // Edit: a new name, kind titles (code kept as typed).
  await p().click('.efx-row .efx-more');
  await p().click('.efx-row-menu >> text=Редактировать');
  assert.equal(await p().inputValue('#presetName'), 'Мягкий блюр');
  await p().fill('#presetName', 'Блюр');
  await p().selectOption('#presetKind', 'titles');
  await p().fill('#presetCode', 'T1 = TextPlus {}');
  await p().click('#presetDialogOk');
  await toastSeen('Пресет обновлён');
  list = await prog.call('get_my_presets');
  assert.deepEqual([list[0].name, list[0].preset_type, list[0].code, list[0].description], ['Блюр', 'titles', 'T1 = TextPlus {}', 'для интервью']);

  // Escape closes the row's menu and the move dialog.
  await p().click('.efx-row .efx-more');
  await p().waitForSelector('.efx-row-menu');
  await p().keyboard.press('Escape');
  await p().waitForSelector('.efx-row-menu', { state: 'detached' });
  await p().click('.efx-row .efx-more');
  await p().click('.efx-row-menu >> text=Перенести в папку');
  await p().waitForSelector('#moveDialog');
  await p().keyboard.press('Escape');
  await p().waitForSelector('#moveDialog', { state: 'detached' });

  // Move into the folder; the folder's entry shows it, "Все пресеты" too.
  await p().click('.efx-row .efx-more');
  await p().click('.efx-row-menu >> text=Перенести в папку');
  await p().waitForSelector('#moveDialog .efx-move.active >> text=Без папки');
  await p().click('#moveDialog [data-folder="Переходы"]');
  await toastSeen('Перенесён в «Переходы»');
  list = await prog.call('get_my_presets');
  assert.deepEqual([list[0].name, list[0].folder, list[0].description], ['Блюр', 'Переходы', 'для интервью']);
  await p().waitForSelector('.efx-row .efx-row-folder >> text=Переходы');
  await p().click('#presetFolderList [data-folder="Переходы"]');
  assert.equal(await p().$$eval('.efx-row', (r) => r.length), 1);
  // Search over name and description.
  await p().fill('#efxSearch', 'ИНТЕРВЬЮ');
  assert.equal(await count(), '1');
  await p().fill('#efxSearch', 'нет такого');
  assert.equal(await count(), '0');
  await p().fill('#efxSearch', '');

  // Delete, after the confirmation.
  await p().click('.efx-row .efx-more');
  await p().click('.efx-row-menu >> text=Удалить пресет');
  await p().click('.efx-confirm [data-act="yes"]');
  await toastSeen('Пресет удалён');
  assert.deepEqual(await prog.call('get_my_presets'), []);
  // Deleting the shown folder returns to "Все пресеты".
  await p().hover('#presetFolderList [data-folder="Переходы"]');
  await p().click('#presetFolderList [data-folder="Переходы"] .efx-folder-del');
  await p().click('.efx-confirm [data-act="yes"]');
  await toastSeen('Папка «Переходы» удалена');
  assert.deepEqual(await prog.call('get_preset_folders'), []);
  assert.equal(await p().getAttribute('#presetFolderList .efx-folder.active', 'data-folder'), 'all');
  await p().click('#efxTabs [data-src="library"]');
});

test('the failure and empty boxes show when the catalogue cannot be read or is empty', async () => {
  const file = join(app, 'effects_cache.json');
  rmSync(file);
  mkdirSync(file);
  await p().click('#efxRefreshBtn');
  await p().waitForSelector('text=Не удалось загрузить библиотеку');
  assert.equal(await p().$$eval('.efx-card', (c) => c.length), 0);
  rmSync(file, { recursive: true });
  writeFileSync(file, '[]');
  await p().click('text=↻ Повторить');
  await p().waitForSelector('text=Библиотека пуста');
  assert.equal(await count(), '0');
});
