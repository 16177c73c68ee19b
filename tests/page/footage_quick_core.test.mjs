// The quick window's footage rules without a page: the order of the tiles by scope and query,
// and the scope list with its counts.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { quickFootage, quickScopes, inboxOrder } from '../../ui/js/footage_quick_core.js';

const sources = [{ path: '/v/Pack', name: 'Pack' }];
const lib = (name, dir = '') => ({ id: `l-${name}`, name, path: `/v/Pack/${dir ? `${dir}/` : ''}${name}.mp4`, source: '/v/Pack', dir, ext: 'mp4' });
const box = (name, at) => ({ id: `i-${name}`, name, path: `/dl/${name}.png`, source: 'inbox', dir: '', ext: 'png', still: true, at });
const names = (r) => r.list.map(({ it, grp }) => `${grp ? `${grp}:` : ''}${it.name}`);

test('the inbox newest first; equal ages by name, numbers by value, case ignored', () => {
  const list = inboxOrder([box('кадр 10', 5), box('Кадр 2', 5), box('аист', 5), box('новый', 9)]);
  assert.deepEqual(list.map((it) => it.name), ['новый', 'аист', 'Кадр 2', 'кадр 10']);
});

test('tiles by scope and query', () => {
  const inbox = Array.from({ length: 10 }, (_, i) => box(`снимок ${i + 1}`, 100 + i));
  const items = [lib('Взрыв'), lib('дым', 'Smoke_Light'), ...inbox, { id: 'px1', name: 'сток', src: 'pixabay' }];
  const data = { fav: ['l-дым', 'i-снимок 1'], used: { 'i-снимок 1': [1, 50], 'l-дым': [3, 10] },
    collections: [{ id: 'c1', name: 'Мои', items: ['l-Взрыв'] }] };
  const cases = [
    // Everywhere without a search: the eight newest inbox items first, then the rest.
    [{ q: '', scope: null }, 12, ['inbox:снимок 10', 'inbox:снимок 9', 'inbox:снимок 8', 'inbox:снимок 7', 'inbox:снимок 6',
      'inbox:снимок 5', 'inbox:снимок 4', 'inbox:снимок 3', 'all:Взрыв', 'all:дым', 'all:снимок 2', 'all:снимок 1']],
    // A search: the word rules, the inbox first.
    [{ q: 'снимок 1', scope: null }, 12, ['снимок 10', 'снимок 1']],
    [{ q: 'smoke light', scope: { k: 'all' } }, 12, ['дым']],
    [{ q: '', scope: { k: 'fav' } }, 2, ['снимок 1', 'дым']],
    [{ q: '', scope: { k: 'coll', id: 'c1' } }, 1, ['Взрыв']],
    [{ q: '', scope: { k: 'coll', id: 'gone' } }, 12, null],
    [{ q: '', scope: { k: 'dir', id: '/v/Pack/Smoke_Light' } }, 1, ['дым']],
    [{ q: '', scope: { k: 'inbox' } }, 10, inbox.map((it) => it.name).reverse()],
  ];
  for (const [{ q, scope }, total, want] of cases) {
    const r = quickFootage({ items, sources, data, q, scope });
    assert.equal(r.total, total, `${q} ${JSON.stringify(scope)}: total`);
    if (want) assert.deepEqual(names(r), want, `${q} ${JSON.stringify(scope)}`);
  }
});

test('the scope list counts each scope', () => {
  const items = [lib('a'), lib('b', 'Sub'), lib('c', 'Sub/Deep'), box('x', 1)];
  const { total, scopes } = quickScopes({ items, sources, data: { fav: ['l-a'], collections: [{ id: 7, items: ['l-b', 'l-c'] }] } });
  assert.equal(total, 4);
  assert.deepEqual(scopes.map((s) => [s.k, s.id, s.name, s.n, s.lvl]), [
    ['fav', '', 'Избранное', 1, 0], ['coll', '7', 'Подборка', 2, 0], ['dir', '/v/Pack', 'Pack', 3, 0],
    ['dir', '/v/Pack/Sub', 'Sub', 2, 1], ['inbox', '', 'Недавние', 1, 0]]);
});

test('with a query the scope list counts what it finds, and keeps every folder', () => {
  const items = [lib('дым густой'), lib('дым', 'Sub'), lib('огонь', 'Sub'), lib('искры', 'Other'), box('дым на кухне', 1)];
  const { total, scopes } = quickScopes({ items, sources, data: { fav: ['l-огонь'] }, q: 'дымы' });
  assert.equal(total, 3);
  assert.deepEqual(scopes.map((s) => [s.name, s.n]), [['Избранное', 0], ['Pack', 2], ['Other', 0], ['Sub', 1], ['Недавние', 1]]);
});
