// The theme script's record reading and its style variables, run outside a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const src = readFileSync(new URL('../../ui/theme.js', import.meta.url), 'utf8');
const ctx = { window: {} };
vm.runInNewContext(src, ctx);
const T = ctx.window.twTheme;
const plain = (o) => JSON.parse(JSON.stringify(o));

test('reading a stored record keeps only valid values', () => {
  const cases = [
    ['{"accent":"#FF00AA","text":"red","bg":"#12345","icon":"#abcdef"}', { accent: '#ff00aa', icon: '#abcdef' }],
    ['{"glow":true,"noise":0.3,"noiseK":1.5,"glowK":0}', { glow: 0.5, noise: 0.3 }],
    ['{"ink":"p-rose","preset":"pink"}', { ink: 'p-rose', preset: 'pink' }],
    ['{"ink":"nope"}', {}],
    ['not json', {}],
    ['[1,2]', {}],
    ['null', {}],
  ];
  for (const [text, want] of cases) assert.deepEqual(plain(T.parse(text)), want, text);
});

test('the empty theme sets no variable', () => {
  assert.deepEqual(plain(T.vars({})), {});
});

test('accent, text and icon variables', () => {
  const v = T.vars({ accent: '#ff5fa2', text: '#80c0ff', icon: '#00ff00' });
  assert.equal(v['--sp-accent'], '#ff5fa2');
  assert.equal(v['--tw-accent'], '#ff5fa2');
  assert.equal(v['--sp-accent-rgb'], '255 95 162');
  assert.equal(v['--sp-hi'], '128 192 255');
  assert.equal(v['--sp-icon'], '#00ff00');
  assert.equal(v['--g-ffffff'], 'rgb(128, 192, 255)'); // white becomes the colour itself
  assert.equal(v['--g-8e8e97'], `rgb(${Math.round(128 * 142 / 255)}, ${Math.round(192 * 142 / 255)}, ${Math.round(255 * 142 / 255)})`);
  assert.equal(v['--g-111113'], undefined); // dark levels are not text
});

test('background tints the dark levels and keeps their darkness', () => {
  const v = T.vars({ bg: '#ff0000' });
  // hue 0, saturation 1 → 0.75 × 0.6 = 45 %; lightness from the level 0x1b = 27.
  assert.equal(v['--g-1b1b1e'], `hsl(0.0, 45.0%, ${((27 / 255) * 1.06 + 0.012) * 100 >= 0 ? (((27 / 255) * 1.06 + 0.012) * 100).toFixed(2) : ''}%)`);
  assert.equal(v['--g-ffffff'], undefined);
});

test('a solid ink colours the text; a gradient ink without background undoes its layer', () => {
  assert.equal(T.vars({ ink: 'mint' })['--sp-hi'], '138 255 200');
  const v = T.vars({ ink: 'g-candy' });
  const avg = [(0xff + 0xc7) / 2 / 255, (0x8c + 0x9b) / 2 / 255, (0xc6 + 0xff) / 2 / 255];
  assert.equal(v['--g-28282d'], `rgb(${avg.map((a) => Math.min(255, Math.round(40 / a))).join(', ')})`);
  assert.equal(v['--sp-hi'], undefined);
});

test('accent as three numbers, purple by default', () => {
  assert.deepEqual([...T.accentRgb({})], [187, 134, 252]);
  assert.deepEqual([...T.accentRgb({ accent: '#102030' })], [16, 32, 48]);
});
