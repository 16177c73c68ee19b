// The first run as a new user meets it, against the real program: the intro, every section's
// empty state and the settings in both languages (screenshots in $TW_SHOTS), with each section's
// own title and search text, no "New" badge on a section that is not there, no wording of another
// platform, and settings that never look saved when their command fails.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, startProgram } from './harness.mjs';
import { closeIntro, openFrame, shotsDir, snapshotTexts, waitCall } from './frame_harness.mjs';

// Section → its title over the view and its search text in the title bar (null: none). Footage,
// Download, Emoji, Fonts and Plugins have views of their own (footage.test.mjs, linkdl.test.mjs,
// emoji.test.mjs, fonts.test.mjs, plugins.test.mjs).
const SECTIONS = {
  ru: {
    sfx: ['Звуки', 'Какой звук нужен?'],
    music: ['Музыка', 'Какой звук нужен?'],
  },
  en: {
    sfx: ['Sounds', 'What sound do you need?'],
    music: ['Music', 'What sound do you need?'],
  },
};
const TEXTS = {
  ru: {
    autostart: 'Запускать при входе в систему',
    quick: 'Быстрый вызов',
    introLine: 'Corvel запускается при входе в систему и ждёт сочетания. Выключить можно в Настройках',
    lastButton: 'Найти на компьютере',
  },
  en: {
    autostart: 'Start at login',
    quick: 'Quick search shortcut',
    introLine: 'Corvel starts when you log in and waits for the shortcut. You can turn this off in Settings',
    lastButton: 'Find on this computer',
  },
};

let prog;
let browser;

before(async () => {
  prog = await startProgram();
  // Autostart on, so the intro's last slide shows its line about it.
  await prog.call('set_autostart', { enabled: true });
  browser = await launchBrowser(prog);
});

after(async () => {
  await browser?.close();
  await prog?.stop();
});

// What the section shows: its title, the search texts visible in the title bar, the visible
// badges, and where the middle of its empty state sits against the free space it has.
async function sectionView(p) {
  // Measured once the section shows an empty state (a sound tab's comes with its list).
  const handle = await p.waitForFunction(() => {
    const visible = (el) => !!el && el.getClientRects().length > 0;
    const box = [...document.querySelectorAll('#sfxContent .tw-empty-panel, #sectionPanelSlot .tw-empty-panel')].find(visible);
    if (!box) return null;
    const area = box.parentElement.getBoundingClientRect();
    // The middle of what the empty state shows.
    const rects = [...box.children].filter(visible).map((c) => c.getBoundingClientRect());
    const middle = (Math.min(...rects.map((r) => r.top)) + Math.max(...rects.map((r) => r.bottom))) / 2;
    return {
      title: document.getElementById('sfxViewTitle').textContent,
      search: [...document.querySelectorAll('#topbarSearchSlot input')].filter(visible).map((i) => i.placeholder),
      badges: [...document.querySelectorAll('#appSections .sec-badge')].filter(visible).map((b) => b.dataset.badge),
      emptyY: Math.round(middle - area.top),
      areaH: Math.round(area.height),
    };
  });
  return handle.jsonValue();
}

test('the first run in both languages: intro, each section and the settings', async () => {
  const dir = shotsDir();
  for (const lang of ['ru', 'en']) {
    await prog.call('set_ui_flag', { key: 'intro_v2_seen', value: false });
    const { context, main } = await openFrame(browser, prog, { storage: lang === 'en' ? { app_lang: 'en' } : {} });
    const p = main.page;
    const T = TEXTS[lang];

    await p.waitForSelector('#onboardingOverlay', { state: 'visible' });
    await p.waitForTimeout(1400); // the count has run up
    await p.screenshot({ path: join(dir, `first-run-${lang}-intro.png`) });
    await p.keyboard.press('ArrowRight');
    await p.keyboard.press('ArrowRight');
    await p.waitForSelector('#introAutostartLine', { state: 'visible' });
    assert.equal(await p.textContent('#introAutostartLine'), T.introLine);
    // No sound folders yet: the last slide offers the search of the computer, or a folder.
    assert.equal(await p.textContent('#introNext'), T.lastButton);
    assert.equal(await p.isVisible('#introAlt'), true);
    await p.screenshot({ path: join(dir, `first-run-${lang}-intro-last.png`) });
    if (lang === 'ru') {
      // Its button closes the intro and opens the find-sounds dialog.
      await p.click('#introNext');
      await p.waitForSelector('#twFindModal .sf-title:text-is("Найти звуки и музыку")');
      await p.keyboard.press('Escape');
      await p.waitForSelector('#twFindModal', { state: 'detached' });
    } else {
      await closeIntro(p);
    }
    // The first-step hint points at the find button; its cross only hides it.
    await p.waitForSelector('#firstStepHint', { state: 'visible' });
    // It shows only over the sound-effects list: not in Music, nor over a section panel.
    for (const tab of ['music', 'footage']) {
      await p.click(`.app-sec[data-tab="${tab}"]`);
      await p.waitForSelector('#firstStepHint', { state: 'hidden' });
    }
    await p.click('.app-sec[data-tab="sfx"]');
    await p.waitForSelector('#firstStepHint', { state: 'visible' });
    await p.click('#firstStepClose');
    assert.equal(await p.isVisible('#firstStepHint'), false);
    assert.equal(await p.$('#twFindModal'), null);

    // The Presets section stays hidden in a normal start.
    assert.equal(await p.isVisible('.app-sec[data-tab="presets"]'), false);

    // The sound tabs have an empty state of their own (with its add button); the other sections
    // share the frame's.
    let first = null;
    for (const [tab, [title, search]] of Object.entries(SECTIONS[lang])) {
      await p.click(`.app-sec[data-tab="${tab}"]`);
      const v = await sectionView(p);
      assert.equal(v.title, title, tab);
      assert.deepEqual(v.search, search ? [search] : [], tab);
      // Only a section that is there and was not opened yet has its "New" badge.
      assert.deepEqual(v.badges, ['linkdl', 'emoji'], `${tab}: no "New" badge on a section that is not there`);
      // The empty state sits in the middle of its free space, in every section at the same place.
      if (tab !== 'sfx' && tab !== 'music') {
        first ??= v;
        assert.ok(Math.abs(v.emptyY - first.emptyY) <= 2, `${tab}: empty state at ${v.emptyY}, first section ${first.emptyY}`);
      }
      assert.ok(Math.abs(v.emptyY - v.areaH / 2) < 60, `${tab}: empty state at ${v.emptyY} of ${v.areaH}`);
      await p.mouse.move(660, 420);
      await p.screenshot({ path: join(dir, `first-run-${lang}-${tab}.png`) });
    }
    await p.click('.app-sec[data-tab="sfx"]');

    await p.click('#settingsBtn');
    await p.waitForSelector('.tws-sec[data-sec="general"]', { state: 'visible' });
    assert.equal(await p.textContent('label[for="autostartCheck"]'), T.autostart);
    assert.equal(await p.textContent('label[for="quickShortcutInput"]'), T.quick);
    // The switches take their values from the program as the panel opens.
    await p.waitForFunction(() => document.getElementById('autostartCheck').checked);
    await p.waitForTimeout(300); // the panel and its switches have settled
    await p.screenshot({ path: join(dir, `first-run-${lang}-settings.png`) });
    await p.click('.tws-nav-btn[data-sec="more"]');
    await p.waitForTimeout(200);
    await p.screenshot({ path: join(dir, `first-run-${lang}-settings-more.png`) });
    await p.keyboard.press('Escape');

    // No text of the page, shown or not, speaks of another platform.
    assert.deepEqual((await snapshotTexts(p)).filter((t) => /Windows/.test(t)), []);
    await context.close();
  }
});

test('the page has its icon', async () => {
  const { context, main } = await openFrame(browser, prog);
  const href = await main.page.$eval('link[rel="icon"]', (l) => l.href);
  const res = await main.page.request.get(href);
  assert.equal(res.status(), 200);
  assert.match(res.headers()['content-type'], /^image\/svg\+xml/);
  await context.close();
});

test('a setting whose command fails springs back with an error notice', async () => {
  await prog.call('set_ui_flag', { key: 'intro_v2_seen', value: true });
  const { context, main } = await openFrame(browser, prog);
  const p = main.page;
  const toastSeen = (text) => p.waitForFunction(
    (t) => [...document.querySelectorAll('.toast-error .toast-text')].some((e) => e.textContent === t), text);
  // Switch, its command, the failure the command gives, the notice.
  const cases = [
    ['#telemetryCheck', 'more', 'set_telemetry_enabled', 'command set_telemetry_enabled not found', 'Эта настройка пока недоступна'],
    ['#centerOnScreenCheck', 'general', 'set_center_on_screen', 'config.json: нет места на диске', 'Настройка не сохранилась: config.json: нет места на диске'],
    ['#autostartCheck', 'general', 'set_autostart', 'autostart: нет доступа', 'Настройка не сохранилась: autostart: нет доступа'],
  ];
  for (const [box, sec, cmd, failure, notice] of cases) {
    main.stubs[cmd] = () => { throw failure; };
    await p.evaluate((s) => window.sfxsOpen(s), sec);
    await p.waitForSelector(box, { state: 'visible' });
    // The panel reads the stored value as it opens; the switch is pressed once it shows it.
    const stored = await prog.call(cmd.replace(/^set_/, 'get_'), {});
    await p.waitForFunction(([b, v]) => document.querySelector(b).checked === v, [box, stored]);
    const was = await p.isChecked(box);
    await p.click(box);
    await toastSeen(notice);
    assert.equal(await p.isChecked(box), was, `${cmd}: the switch springs back`);
    await waitCall(main, cmd, (a) => a.enabled === !was);
    delete main.stubs[cmd];
  }
  await p.evaluate(() => window.sfxsClose());

  // The interface size: the slider and the zoom stay where they were.
  main.stubs.set_ui_zoom = () => { throw 'command set_ui_zoom not found'; };
  await p.click('#view-sfx .view-title');
  await p.keyboard.press('Control+Equal');
  await toastSeen('Эта настройка пока недоступна');
  assert.equal(await p.textContent('#uiZoomVal'), '100%');
  assert.equal(await p.evaluate(() => document.documentElement.style.zoom), '');
  await context.close();
});

test('the Presets section shows with the demo run\'s flag only', async () => {
  await prog.call('set_ui_flag', { key: 'presets_dev', value: true });
  try {
    const { context, main } = await openFrame(browser, prog);
    const p = main.page;
    await p.waitForSelector('.app-sec[data-tab="presets"]', { state: 'visible' });
    await p.evaluate(() => window.sfxsOpen('more'));
    assert.equal(await p.isVisible('#templatesRow'), true);
    // The editor's Templates folder: chosen in the folder picker, then reset to the default.
    const toastSeen = (text) => p.waitForFunction(
      (t) => [...document.querySelectorAll('.toast-text')].some((e) => e.textContent === t), text);
    const standard = await prog.call('get_resolve_templates_path_config');
    await p.waitForFunction((v) => document.getElementById('templatesPathField').value === v, standard);
    const chosen = join(prog.home.HOME, 'Templates');
    prog.send({ shell: 'dialog', answer: chosen });
    await p.click('#templatesChangeBtn');
    await toastSeen('Путь обновлён — нажмите «Обновить» для переустановки эффектов');
    assert.equal(await p.inputValue('#templatesPathField'), chosen);
    assert.equal(await prog.call('get_resolve_templates_path_config'), chosen);
    for (const lang of ['en', 'ru']) {
      await p.evaluate((l) => window.changeLanguage(l), lang);
      await (await p.$('#templatesRow')).screenshot({ path: join(shotsDir(), `settings-templates-${lang}.png`) });
    }
    await p.click('#templatesResetBtn');
    await toastSeen('Путь сброшен к стандартному');
    assert.equal(await p.inputValue('#templatesPathField'), standard);
    assert.equal(await prog.call('get_resolve_templates_path_config'), standard);
    await context.close();
  } finally {
    await prog.call('set_ui_flag', { key: 'presets_dev', value: false });
  }
});
