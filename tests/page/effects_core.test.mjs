// The Presets section's page rules without a page: macro wrapping, preset order, the controls
// map, the recent list and the clip panel's value forms.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  wrapMacro, presetsOf, controlsMap, pushRecent, clampStored, buttonsIndex, sliderAt, sliderText, pointValue, rgbHex, pickStyle,
} from '../../ui/js/effects_core.js';

const firstLast = (out) => [...out.matchAll(/SourceOp = "([^"]*)"/g)].slice(0, 2).map((m) => m[1]);

test('macro wrapping: what stays, and the first and last tools', () => {
  const cases = [
    ['a macro already', '{ Tools = ordered() { M = MacroOperator { } } }', null],
    ['no tools block', 'Blur1 = Blur { }', null],
    ['a block without tools', '{ Tools = ordered() { } }', null],
    ['one tool', '{ Tools = ordered() { Blur1 = Blur { Inputs = { } } }, ActiveTool = "Blur1" }', ['Blur1', 'Blur1']],
    ['a chain with a modifier', `{ Tools = ordered() {
      Blur1 = Blur { Inputs = { } },
      Path1 = BezierSpline { },
      Transform1 = Transform { Inputs = { Input = Input { SourceOp = "Blur1", Source = "Output", }, } },
    } }`, ['Blur1', 'Transform1']],
    ['only modifiers', '{ Tools = ordered() { S1 = BezierSpline { }, S2 = Polyline { } } }', ['S1', 'S1']],
    ['fed first tool: the unfed one leads', `{ Tools = ordered() {
      T2 = Transform { Inputs = { Input = Input { SourceOp = "B1", Source = "Output" } } },
      B1 = Blur { } } }`, ['B1', 'T2']],
    ['unclosed block', '{ Tools = ordered() { Blur1 = Blur { } ', ['Blur1', 'Blur1']],
  ];
  for (const [name, code, want] of cases) {
    const out = wrapMacro(code);
    if (!want) { assert.equal(out, code, name); continue; }
    assert.deepEqual(firstLast(out), want, name);
  }
});

test('macro wrapping: the exact text of one tool', () => {
  const out = wrapMacro('x { Tools = ordered() { B = Blur {} } } y');
  const lines = out.split('\n');
  assert.equal(lines.length, 21);
  assert.equal(lines[0], '{');
  assert.equal(lines[2], '\t\tMacroTool1 = MacroOperator {');
  assert.equal(lines[5], '\t\t\t\t\tSourceOp = "B",');
  assert.equal(lines[16], '\t\t\tTools = ordered() { B = Blur {} },');
  assert.equal(lines[19], '\tActiveTool = "MacroTool1"');
  assert.equal(lines[20], '}');
  assert.ok(!out.startsWith('x') && !out.endsWith('y')); // text outside the block is dropped
});

test('presets by use: recent use beats old, unused last in list order', () => {
  const now = 1_800_000_000;
  const list = [
    { id: 'never1', use_count: 9, last_used_ts: 0, folder: '' },
    { id: 'old3', use_count: 3, last_used_ts: now - 60 * 86400, folder: 'A' },
    { id: 'today1', use_count: 1, last_used_ts: now, folder: 'A' },
    { id: 'never2', use_count: 0, last_used_ts: 0, folder: 'a' },
  ];
  assert.deepEqual(presetsOf(list, 'all', true, now).map((p) => p.id), ['today1', 'old3', 'never1', 'never2']);
  assert.deepEqual(presetsOf(list, 'all', false, now).map((p) => p.id), ['never1', 'old3', 'today1', 'never2']);
  assert.deepEqual(presetsOf(list, 'A', false, now).map((p) => p.id), ['old3', 'today1']); // exact folder name
});

test('the controls map names each input once, colours and writes by their ids', () => {
  const cat = [
    { id: 'a', controls: [{ id: 'Size' }, { id: 'C', type: 'color', r: 'R', g: 'G', b: 'B' }, { id: 'Size' }] },
    { id: 'b', controls: [{ id: 'mode', type: 'buttons', writes: [[{ id: 'X', value: 1 }, { id: 'Y', value: 0 }], [{ id: 'X', value: 0 }]] }] },
    { id: 'c', controls: [{ id: 'Font', type: 'font', styleId: 'Style' }] },
    { id: 'd', controls: [] },
    { id: 'e', controls: [{ id: 'C', type: 'color' }] },
  ];
  assert.equal(controlsMap(cat), 'a|Size,R,G,B\nb|X,Y\nc|Font,Style');
});

test('recent list, stored sizes and the clip panel value forms', () => {
  let r = [];
  for (let i = 0; i < 14; i++) r = pushRecent(r, `e${i}`);
  assert.equal(r.length, 12);
  assert.deepEqual(pushRecent(r, 'e5').slice(0, 2), ['e5', 'e13']);
  assert.equal(pushRecent(r, 'e5').filter((x) => x === 'e5').length, 1);
  for (const [raw, want] of [[null, 200], ['abc', 200], ['500', 400], ['100', 160], ['233', 230]]) assert.equal(clampStored(raw, 160, 400, 10, 200), want, String(raw));
  const toggle = { id: 'm', type: 'buttons', default: 0, writes: [[{ id: 'X', value: 0 }], [{ id: 'X', value: 1 }, { id: 'Y', value: 2 }]] };
  assert.equal(buttonsIndex(toggle, { X: 1, Y: 2 }), 1);
  assert.equal(buttonsIndex(toggle, { X: 1, Y: 3 }), 0);
  assert.equal(buttonsIndex({ id: 'm', default: null }, { m: 2.6 }), 3);
  assert.equal(sliderAt({ min: 0, max: 10, step: 0.5 }, 0.33), 3.5);
  assert.equal(sliderAt({ min: 0, max: 1, step: 0 }, 2), 1);
  assert.equal(sliderText({ id: 'Angle', step: 1 }, 12.4), '12°');
  assert.equal(sliderText({ id: 'SCALE', step: 0.1 }, 1.25), '1.3×');
  assert.equal(sliderText({ id: 'x', label: 'Угол поворота', step: 0.01 }, 1), '1.00°');
  assert.deepEqual(pointValue({ default: null }, '0.2,abc'), [0.2, 0.5]);
  assert.equal(rgbHex(1, 0, undefined), '#ff00ff');
  assert.equal(pickStyle(['Bold', 'Book'], 'Italic'), 'Book');
  assert.equal(pickStyle([], 'Italic'), 'Regular');
});
