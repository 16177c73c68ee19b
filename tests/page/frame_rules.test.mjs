// Rules of the frame and the quick window that need no browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeZoom, zoomKey, defaultWindowSize, pageZoom } from '../../ui/js/zoom_core.js';
import { sidebarWidth } from '../../ui/js/sidebar_core.js';
import { clampSize, trackWord, waveLayout, levelsFromPeaks, levelsFromSamples, barHeights, formatDur, gridStep } from '../../ui/js/quick_core.js';

test('zoom values', () => {
  for (const [z, want] of [[1, 1], [2, 1.5], [0.5, 0.75], [1.12, 1.1], [1.13, 1.15], [NaN, 1], ['x', 1], [Infinity, 1]]) {
    assert.equal(normalizeZoom(z), want, String(z));
  }
});

test('zoom keys', () => {
  const k = (code, mods = {}) => zoomKey({ code, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  const cases = [
    [k('Equal', { ctrlKey: true }), { step: 0.1 }],
    [k('NumpadAdd', { metaKey: true }), { step: 0.1 }],
    [k('Minus', { ctrlKey: true }), { step: -0.1 }],
    [k('NumpadSubtract', { ctrlKey: true }), { step: -0.1 }],
    [k('Digit0', { ctrlKey: true }), { reset: true }],
    [k('Numpad0', { ctrlKey: true }), { reset: true }],
    [k('Equal', { ctrlKey: true, shiftKey: true }), { step: 0.1 }],
    [k('Minus', { ctrlKey: true, shiftKey: true }), null],
    [k('Equal', { ctrlKey: true, altKey: true }), null],
    [k('Equal'), null],
    [k('KeyA', { ctrlKey: true }), null],
  ];
  cases.forEach(([got, want], i) => assert.deepEqual(got, want, `case ${i}`));
});

test('the page zooms itself only where its view does not', () => {
  // wanted zoom, the view's own zoom, the zoom the page puts on its root
  const cases = [[1.2, 1, 1.2], [0.9, 1, 0.9], [1.2, 1.2, 1], [1.2, 1.21, 1], [1.5, 1.2, 1.5], [1, 1, 1], [1, 1.3, 1], [NaN, 1, 1], [1.1, NaN, 1.1]];
  for (const [z, own, want] of cases) assert.equal(pageZoom(z, own), want, `${z} in a view at ${own}`);
});

test('default window size is bounded by the screen', () => {
  assert.deepEqual(defaultWindowSize(1, 1920, 1080), [1336, 829]);
  assert.deepEqual(defaultWindowSize(1.5, 1920, 1080), [1880, 1040]);
});

test('sidebar widths', () => {
  const cases = [
    ['sp', null, 1400, 290],
    ['base', null, 1400, 185],
    ['sp', null, 600, 270], // 45 % of 600
    ['sp', 100, 1400, 72], // collapses to the rail
    ['sp', 150, 1400, 180], // the minimum
    ['base', 100, 1400, 170],
    ['base', 500, 1400, 420], // the maximum
    ['sp', 'x', 1400, 290],
  ];
  for (const [mode, want, w, got] of cases) assert.equal(sidebarWidth(mode, want, w), got, `${mode} ${want} ${w}`);
});

test('quick window size is clamped', () => {
  assert.deepEqual(clampSize(100, 2000), { w: 300, h: 1000 });
  assert.deepEqual(clampSize(500, 400), { w: 500, h: 400 });
  assert.deepEqual(clampSize(9999, 10), { w: 760, h: 256 });
});

test('the word for tracks', () => {
  const cases = [[1, 'трек'], [21, 'трек'], [11, 'треков'], [2, 'трека'], [3, 'трека'], [12, 'треков'], [14, 'треков'], [22, 'трека'], [5, 'треков'], [0, 'треков'], [111, 'треков']];
  for (const [n, w] of cases) assert.equal(trackWord(n, 'ru'), w, String(n));
  assert.equal(trackWord(1, 'en'), 'track');
  assert.equal(trackWord(21, 'en'), 'tracks');
});

test('waveform layout follows the window width', () => {
  assert.deepEqual(waveLayout(300), { area: 62, bars: 22 });
  assert.deepEqual(waveLayout(420), { area: 152, bars: 54 });
  assert.deepEqual(waveLayout(2000), { area: 480, bars: 160 });
});

test('levels from peaks and from samples', () => {
  assert.equal(levelsFromPeaks('abc'), null);
  const lv = levelsFromPeaks('0z0z0z0z');
  assert.equal(lv.length, 160);
  assert.equal(lv[0], 0);
  assert.equal(lv[20], 1); // character 1 of 8 is "z" = 35
  const s = new Float32Array(1600);
  s[800] = -0.5; s[0] = 0.25;
  const fs = levelsFromSamples(s);
  assert.equal(fs[80], 1);
  assert.equal(fs[0], Math.sqrt(0.5));
  assert.equal(fs[1], 0);
});

test('bar heights', () => {
  assert.deepEqual(barHeights(null, 3), [2, 2, 2]);
  assert.deepEqual(barHeights([0, 1, 0, 0.5], 2), [22, 13]);
});

test('durations', () => {
  assert.equal(formatDur(65.4), '1:05');
  assert.equal(formatDur(0.3), '0:01'); // as the library list writes it
  assert.equal(formatDur(0), '--:--');
  assert.equal(formatDur(null), '--:--');
  assert.equal(formatDur(undefined), '--:--');
});

test('moving up and down in the footage grid', () => {
  const tiles = [{ x: 50, y: 0 }, { x: 150, y: 0 }, { x: 250, y: 0 }, { x: 60, y: 100 }, { x: 160, y: 100 }];
  assert.equal(gridStep(tiles, 2, 1), 4); // nearest by horizontal distance
  assert.equal(gridStep(tiles, 3, -1), 0);
  assert.equal(gridStep(tiles, 4, 1), 4); // no row below
});
