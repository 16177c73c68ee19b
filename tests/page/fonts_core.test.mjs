// The fonts tab's logic without the page: preparing a catalogue, filters, samples, the search
// with its fallbacks, similar and companion families, the surprise pick.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildIndex, companions, keepFilters, levenshtein, pickSurprise, plural, prepare, sampleText, search, similar,
  stem, styleRows, suggest, surprisePool, swapLayout, tokens,
} from '../../ui/js/fonts_core.js';

const fam = (id, name, more = {}) => ({ id, name, category: 'sans', cyrillic: true, popularity: 10, files: [{}, {}], ...more });
const CAT = {
  v: 't',
  occasions: [
    { id: 'wedding', name: 'Свадьба', desc: 'Нежно и красиво', families: ['vows', 'script', 'nope'] },
    { id: 'ghost', name: 'Пусто', desc: '', families: ['nope'] },
  ],
  families: [
    fam('montserrat', 'Montserrat', { popularity: 100 }),
    fam('creepster', 'Creepster', { category: 'display', tags: ['horror'], search: 'хоррор' }),
    fam('unifraktur', 'UnifrakturMaguntia', { category: 'display', tags: ['blackletter'], cyrillic: false }),
    fam('pixelify', 'Pixelify Sans', { category: 'display', tags: ['pixel'] }),
    fam('neon', 'Neonderthaw', { category: 'handwriting', tags: ['eighties'] }),
    fam('vows', 'Great Vows', { category: 'handwriting', tags: ['wedding'] }),
    fam('script', 'Script One', { category: 'handwriting', tags: ['wedding', 'calligraphy'] }),
    fam('roboto', 'Roboto', { popularity: 90 }),
    fam('roboto-slab', 'Roboto Slab', { category: 'serif', popularity: 80 }),
    fam('lora', 'Lora', { category: 'serif', popularity: 70 }),
    fam('pt-serif', 'PT Serif', { category: 'serif', popularity: 60 }),
    fam('inter', 'Inter', { popularity: 95 }),
    { id: 'noname' },
  ],
};
const model = prepare(CAT);
const index = buildIndex(model);
const top = (r) => [...r.scores].sort((a, b) => b[1] - a[1]).map(([id]) => id);

test('preparing: families with ids and names, occasions with known families, kind tags ordered', () => {
  assert.equal(model.fams.length, 12);
  assert.deepEqual(model.occs.map((o) => [o.id, o.fams]), [['wedding', ['vows', 'script']]]);
  assert.deepEqual(model.xtags.slice(0, 3).map((x) => x.tag), ['pixel', 'blackletter', 'eighties']);
  assert.deepEqual(keepFilters(model, ['cyrillic', 'installable', 't:pixel', 't:none']), ['cyrillic', 't:pixel']);
});

test('counting words and samples', () => {
  assert.deepEqual([1, 2, 5, 11, 21, 112].map((n) => plural(n, ['шрифт', 'шрифта', 'шрифтов'])),
    ['шрифт', 'шрифта', 'шрифтов', 'шрифтов', 'шрифт', 'шрифтов']);
  const latin = { cyrillic: false };
  assert.equal(sampleText({ text: 'Привет', mode: 'title' }, latin), 'Privet');
  assert.equal(sampleText({ text: '', mode: 'title' }, latin), 'The main idea of your video');
  assert.equal(sampleText({ text: '', mode: 'sub' }, { cyrillic: true }), 'Главная мысль ролика');
  assert.equal(sampleText({ text: 'x', mode: 'num' }, latin), '0123456789 · 14:30 · +250%');
});

test('search: typos, the wrong layout, transliteration, stop words, partial matches, occasions', () => {
  assert.deepEqual(tokens('ProFont12 Ёж'), ['pro', 'font', '12', 'еж']);
  assert.equal(stem('свадьбы'), 'свадьб');
  assert.equal(levenshtein('хорор', 'хоррор', 1), 1);
  assert.ok(top(search(index, model, 'хорор')).includes('creepster'));
  const sw = search(index, model, 'ujnbrf');
  assert.equal(swapLayout('ujnbrf'), 'готика');
  assert.equal(sw.swapped, 'готика');
  assert.equal(top(sw)[0], 'unifraktur');
  assert.equal(top(search(index, model, 'монтсеррат'))[0], 'montserrat');
  const wed = search(index, model, 'шрифт для свадьбы');
  assert.deepEqual(wed.occs, ['wedding']);
  assert.ok(wed.scores.get('vows') > wed.scores.get('script'));
  const part = search(index, model, 'неон пиксель');
  assert.equal(part.partial, true);
  assert.deepEqual(new Set(top(part)), new Set(['neon', 'pixelify']));
  assert.equal(top(search(index, model, 'Roboto'))[0], 'roboto');
});

test('suggestions', () => {
  const s = suggest(index, model, 'rob');
  assert.deepEqual(s.fams, ['roboto', 'roboto-slab']);
  assert.deepEqual(suggest(index, model, '').fams, []);
});

test('styles of a family and of a variable one', () => {
  assert.deepEqual(styleRows({ files: [{ weight: 400 }, { weight: 400, italic: true }, { weight: 700 }] }),
    [{ weight: 400, italic: false }, { weight: 700, italic: false }, { weight: 400, italic: true }]);
  assert.deepEqual(styleRows({ axes: { wght: [250, 650] }, files: [{ weight: 400 }] }).map((r) => r.weight), [300, 400, 500, 600]);
});

test('similar and companion families', () => {
  const sim = similar(model, model.byId.get('vows'));
  assert.equal(sim[0].id, 'script');
  const a = companions(model, model.byId.get('roboto-slab'));
  assert.deepEqual(a, companions(model, model.byId.get('roboto-slab')));
  // Sans companions for a serif title; when the sans run out, the serif pool stands in.
  assert.deepEqual(a.map((g) => g.category), ['sans', 'sans', 'serif']);
  assert.ok(!a.some((g) => g.id === 'roboto'));  // same first word
});

test('surprise: the pool, the weights and the first word of the reference', () => {
  const pool = surprisePool(model, { optionOn: false, list: [], commercial: false });
  assert.deepEqual(new Set(pool.map((f) => f.id)), new Set(['creepster', 'unifraktur', 'pixelify', 'neon', 'vows', 'script']));
  const few = model.fams.slice(0, 5);
  assert.equal(surprisePool(model, { optionOn: true, list: few, commercial: false }).length, 5);
  let cyr = 0;
  let lat = 0;
  const two = [model.byId.get('creepster'), model.byId.get('unifraktur')];
  for (let i = 0; i < 2600; i++) {
    const f = pickSurprise(two, { cyrillicFilter: true, rnd: () => (i + 0.5) / 2600 });
    if (f.id === 'creepster') cyr++; else lat++;
  }
  assert.equal(cyr / lat, 12);
  const r = [model.byId.get('roboto'), model.byId.get('roboto-slab'), model.byId.get('lora'), model.byId.get('inter')];
  for (let i = 0; i < 50; i++) assert.notEqual(pickSurprise(r, { current: 'roboto', rnd: () => i / 50 }).id, 'roboto-slab');
});
