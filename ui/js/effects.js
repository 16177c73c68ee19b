// The Presets section: its two sources ("Библиотека" and "Мои пресеты"), the shared toolbar
// (search, size slider, clip panel, cloud sync), the banners, and the side lists it puts into the
// frame's sidebar. The section's button stays off in this release; the view is whole all the same.
import { call, listen } from './host.js';
import { clampStored } from './effects_core.js';
import { fx, h, readKey, writeKey, bridgeBanner, pendingBar, markPendingChanges } from './effects_ui.js';
import { categoryList, drawGrid, readGridState, search, zoomCards } from './effects_grid.js';
import { folderSidebar, loadPresets, filterRows, zoomRows, cloudPanel } from './my_presets.js';
import { openPanel, hidePanel } from './clip_panel.js';
import { mountEditorBar } from './editor_bar.js';

const RANGES = {
  library: { min: 170, max: 280, key: 'zoom_library', apply: zoomCards },
  mine: { min: 160, max: 400, key: 'zoom_presets', apply: zoomRows },
};

const $ = (id) => document.getElementById(id);

function sizeValue(src) {
  const r = RANGES[src];
  return clampStored(readKey(r.key), r.min, r.max, 10, 200);
}

function setSlider(src) {
  const r = RANGES[src];
  const z = $('efxZoom');
  z.min = r.min;
  z.max = r.max;
  z.step = 10;
  z.value = sizeValue(src);
  $('efxZoomVal').textContent = `${Math.round((z.value / 200) * 100)}%`;
  r.apply(Number(z.value));
}

function onZoom(reset) {
  const z = $('efxZoom');
  if (reset) z.value = 200;
  const r = RANGES[fx.source];
  writeKey(r.key, z.value);
  $('efxZoomVal').textContent = `${Math.round((z.value / 200) * 100)}%`;
  r.apply(Number(z.value));
}

function onSearch() {
  $('efxSearchClear').hidden = !$('efxSearch').value;
  if (fx.source === 'mine') filterRows();
  else search();
}

// Chooses a source; each choice draws its side again from the native side.
export async function chooseSource(src) {
  fx.source = src;
  document.body.classList.toggle('efx-mine', src === 'mine');
  document.querySelectorAll('#efxTabs button').forEach((b) => b.classList.toggle('active', b.dataset.src === src));
  $('efxCategories').hidden = src === 'mine';
  $('presetFolders').hidden = src !== 'mine';
  $('efxGrid').hidden = src === 'mine';
  $('presetRows').hidden = src !== 'mine';
  $('myPresetsSettingsBtn').hidden = src !== 'mine';
  if (src !== 'mine') { $('myPresetsSettingsPanel').hidden = true; $('myPresetsSettingsBtn').classList.remove('active'); }
  setSlider(src);
  if (src === 'mine') await loadPresets();
  else await drawGrid();
}

function toggleCloud() {
  const p = $('myPresetsSettingsPanel');
  p.hidden = !p.hidden;
  $('myPresetsSettingsBtn').classList.toggle('active', !p.hidden);
  if (!p.hidden) p.animate([{ opacity: 0, transform: 'translateY(-6px)' }, { opacity: 1, transform: 'none' }], { duration: 180 });
}

const BAR_PERIOD_MS = 2000;
let editorBar = null;

function build() {
  const view = $('view-presets');
  editorBar = mountEditorBar(document.createDocumentFragment());
  const zoom = h('input', { type: 'range', id: 'efxZoom', oninput: () => onZoom(false), ondblclick: () => onZoom(true) });
  view.replaceChildren(
    h('div.view-head.efx-head', {},
      h('h1.view-title', {}, 'Presets', ' ', h('span.efx-count', { id: 'efxCount', 'data-no-i18n': '' }, '0')),
      h('div.efx-tabs', { id: 'efxTabs' },
        h('button.active', { dataset: { src: 'library' }, onclick: () => chooseSource('library') }, 'Библиотека'),
        h('button', { dataset: { src: 'mine' }, onclick: () => chooseSource('mine') }, 'Мои пресеты'))),
    h('div.efx-toolbar', {},
      h('div.efx-search', {},
        h('input.search-field', { id: 'efxSearch', type: 'text', placeholder: 'Поиск эффектов...', 'data-lang': 'search_effects', oninput: onSearch }),
        h('button.efx-icon-btn', { id: 'efxSearchClear', hidden: true, onclick: () => { $('efxSearch').value = ''; onSearch(); $('efxSearch').focus(); } }, '✕')),
      h('div.efx-zoom', {}, zoom, h('span', { id: 'efxZoomVal', 'data-no-i18n': '' }, '100%')),
      h('button.efx-icon-btn', { id: 'efxRefreshBtn', title: 'Обновить', onclick: () => chooseSource(fx.source) }, '↻'),
      h('button.efx-icon-btn', { id: 'dvParamBtn', title: 'Параметры эффектов на выбранном клипе', onclick: () => openPanel() }, '⚙'),
      h('button.efx-icon-btn', { id: 'myPresetsSettingsBtn', title: 'Настройки', hidden: true, onclick: toggleCloud }, '☁')),
    cloudPanel(),
    bridgeBanner(),
    editorBar.element,
    pendingBar(),
    h('div.efx-body.main-container', {}, h('div.efx-grid', { id: 'efxGrid' }), h('div.efx-rows', { id: 'presetRows', hidden: true })));
  $('mainSidebar').append(categoryList(), folderSidebar());
  $('presetFolders').hidden = true;
}

async function readState() {
  fx.ai = (await call('get_ai_enabled', {}, false)) === true;
  await readGridState();
}

function start() {
  if (!$('view-presets') || $('efxGrid')) return;
  build();
  window._markPendingChanges = markPendingChanges;
  setSlider('library');
  readState();
  // The section is drawn each time its view is shown; leaving it closes the clip panel. The
  // editor bar follows the editor while the section is shown.
  let shown = false;
  let barTimer = null;
  new MutationObserver(() => {
    const now = document.body.dataset.view === 'presets';
    if (now && !shown) {
      chooseSource(fx.source);
      editorBar.refresh();
      barTimer = setInterval(editorBar.refresh, BAR_PERIOD_MS);
    }
    if (!now && shown) {
      hidePanel();
      clearInterval(barTimer);
    }
    shown = now;
  }).observe(document.body, { attributes: true, attributeFilter: ['data-view'] });
  // The AI switch of the page and sign-ins reach the section as page events.
  listen('tw-ai-changed', (on) => {
    fx.ai = on === true;
    if (document.body.dataset.view === 'presets') chooseSource(fx.source);
  });
  listen('tw-signed-in', readGridState);
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
else start();
