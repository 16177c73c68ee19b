// The clip editor's rules without a browser: when a range is a cut, the range rule, typed times
// and the starts and ends they give, the texts of times, the view and its wheel, the ruler, the
// storyboard frame of a time and the replies as the editor reads them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as c from '../../ui/js/linkdl_clip_core.js';

test('a range counts as a cut only with the editor on and an end moved inward', () => {
  const cases = [
    [{ cut: true, from: 0.03, to: 79.97 }, 80, false],
    [{ cut: true, from: 0.06, to: 80 }, 80, true],
    [{ cut: true, from: 0, to: 79.9 }, 80, true],
    [{ cut: false, from: 10, to: 20 }, 80, false],
    [{ cut: true, from: 10, to: 20 }, 0, false],
  ];
  for (const [sel, d, want] of cases) assert.equal(c.isCut(sel, d), want, JSON.stringify([sel, d]));
});

test('the range rule rounds, clamps and keeps the minimum length', () => {
  const cases = [
    // from, to, d, player → range
    [[12.345, 40.678, 80, true], { from: 12.35, to: 40.68 }],
    [[12.345, 40.678, 80, false], { from: 12.3, to: 40.7 }],
    [[-3, 90, 80, true], { from: 0, to: 80 }],
    [[10, 79.99, 80, true], { from: 10, to: 80 }],
    [[79.9, 80, 80, true], { from: 79.5, to: 80 }],
    [[20, 20.1, 80, true], { from: 20, to: 20.5 }],
    [[0, 0.2, 0.3, true], { from: 0, to: 0.3 }],
  ];
  for (const [args, want] of cases) assert.deepEqual(c.setRange(...args), want, JSON.stringify(args));
});

test('typed times and what they set', () => {
  const read = [['90', 90], ['1:30', 90], ['1,5', 1.5], [' 1:02:03.5 ', 3723.5], ['0:5', 5], ['1:234', null], ['abc', null], ['', null], ['-4', null]];
  for (const [text, want] of read) assert.equal(c.parseTime(text), want, text);
  const sel = { cut: true, from: 10, to: 60 };
  // A start past the end less the minimum runs the range to the end.
  assert.deepEqual(c.startAt(c.parseTime('1:30'), sel, 80, true), { from: 79.5, to: 80 });
  assert.deepEqual(c.startAt(5, sel, 80, true), { from: 5, to: 60 });
  // An end before the start plus the minimum starts the range at 0.
  assert.deepEqual(c.endAt(10.3, sel, 80, true), { from: 0, to: 10.3 });
  assert.deepEqual(c.endAt(c.parseTime('1,5'), { from: 0, to: 80 }, 80, true), { from: 0, to: 1.5 });
  assert.deepEqual(c.startHere(79.9, sel, 80, true), { from: 79.5, to: 80 });
  assert.deepEqual(c.endHere(0.1, sel, 80, true), { from: 0, to: 0.5 });
});

test('times as the editor writes them', () => {
  const cases = [[90, 80, false, '1:30'], [90.46, 80, true, '1:30,5'], [90.02, 80, true, '1:30'], [59.96, 80, true, '1:00'],
    [3725, 4000, false, '1:02:05'], [65, 4000, true, '0:01:05'], [4000, 80, false, '66:40']];
  for (const [t, d, tenths, want] of cases) assert.equal(c.clipTime(t, d, tenths), want, String(t));
});

test('the view keeps its shortest span and its bounds; the wheel zooms around the pointer', () => {
  assert.equal(c.setView(0, 1, 3), null, 'a 3 s video cannot be zoomed');
  assert.deepEqual(c.setView(78, 2, 80), { start: 76, end: 80 });
  assert.equal(c.setView(10, 80, 80), null);
  const v = c.zoomView(null, 80, -500, 40, 0.5);
  const span = 80 * Math.exp(0.0018 * -500);
  assert.ok(Math.abs(v.end - v.start - span) < 1e-9);
  assert.ok(Math.abs((v.start + v.end) / 2 - 40) < 1e-9, 'the time under the pointer stays');
  assert.deepEqual(c.panView({ start: 10, end: 20 }, 80, 50, 100), { start: 15, end: 25 });
  assert.deepEqual(c.zoomThumb({ start: 20, end: 20.5 }, 80), { left: 0.25, width: 0.015 });
});

test('the ruler takes the first step with 80 px between labels', () => {
  const marks = c.ruler(null, 60, 800);
  assert.deepEqual(marks.map((m) => m.text), ['0:00', '0:10', '0:20', '0:30', '0:40', '0:50', '1:00']);
  assert.equal(marks.at(-1).right, true);
  assert.equal(marks[0].right, false);
  assert.deepEqual(c.ruler({ start: 10, end: 12 }, 60, 400).map((m) => m.text), ['0:10,0', '0:10,5', '0:11,0', '0:11,5', '0:12,0']);
});

test('the storyboard frame of a time, and the replies as the editor reads them', () => {
  const sb = c.usableStoryboard({ sheets: ['a.jpg', 'b.jpg'], cols: 5, rows: 5, n: 31, interval: 2 });
  assert.deepEqual([sb.fw, sb.fh], [160, 90]);
  assert.deepEqual(c.frameAt(0, sb, 61), { sheet: 0, col: 0, row: 0 });
  assert.deepEqual(c.frameAt(13.9, sb, 61), { sheet: 0, col: 1, row: 1 });
  assert.deepEqual(c.frameAt(52, sb, 61), { sheet: 1, col: 1, row: 0 });
  assert.deepEqual(c.frameAt(600, sb, 61), { sheet: 1, col: 0, row: 1 });
  // Without an interval the frames share the length.
  assert.deepEqual(c.frameAt(30, { ...sb, interval: 0, n: 10 }, 60), { sheet: 0, col: 0, row: 1 });
  for (const bad of [null, { sheets: [], cols: 5, rows: 5, n: 3 }, { sheets: ['a'], cols: 0, rows: 5, n: 3 }, { sheets: ['a'], cols: 5, rows: 5 }]) {
    assert.equal(c.usableStoryboard(bad), null, JSON.stringify(bad));
  }
  assert.deepEqual(c.cellBackground({ col: 2, row: 1 }, sb, 100, 50, null), { size: '500px 250px', position: '-200px -50px' });
  assert.deepEqual(c.cellBackground({ col: 0, row: 0 }, sb, 100, 50, { w: 800, h: 270 }), { size: '500px 150px', position: '0px 0px' });
  assert.equal(c.stripFrames(null, 60, 100, 50, 16 / 9).length, 3);
  assert.deepEqual(c.previewOf({ url: 'http://x/p', w: 0, audio: false }), { url: 'http://x/p', w: 16, h: 9, audio: false });
  assert.equal(c.previewOf({ url: 'http://x/p', w: 640, h: 360 }).audio, true);
  assert.equal(c.previewOf({}), null);
  assert.deepEqual([c.volumeLevel(1.234), c.volumeLevel(-1), c.volumeLevel(0.456)], [1, 0, 0.46]);
});
