// The emoji tab's rules without a page: links, the pack list, sheets, job keys, and the search
// with its stems, typos, keyboard layouts and emoji, over the data files the build makes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  packFromLink, packList, usableSheet, sheetCell, loadedPack, jobKey, createSearch, closeWords, swapLayout, stem,
  readList, putFirst, messageOf,
} from '../../ui/js/emoji_core.js';

const dir = mkdtempSync(join(tmpdir(), 'tw-emoji-data-'));
execFileSync('node', ['cmake/emoji_data.mjs', 'node_modules', dir]);
const keywords = JSON.parse(readFileSync(join(dir, 'data/emoji_keywords.json'), 'utf8'));
const names = JSON.parse(readFileSync(join(dir, 'data/emoji_names_ru.json'), 'utf8'));

test('pack links', () => {
  const cases = [
    ['https://t.me/addemoji/MyPack', 'MyPack'],
    ['  смотри HTTPS://T.ME/addstickers/My_Pack2?x=1 ', 'My_Pack2'],
    ['https://telegram.me/addemoji/MyPack', 'MyPack'],
    ['tg://addemoji?set=MyPack', 'MyPack'],
    ['tg://addstickers?foo=1&set=Other_1', 'Other_1'],
    ['@MyPack', 'MyPack'],
    ['MyPack', 'MyPack'],
    ['https://t.me/addemoji/a', ''],
    ['https://t.me/addemoji/1abc', ''],
    ['https://example.com/addemoji/MyPack', ''],
    ['my pack', ''],
    ['', ''],
  ];
  for (const [text, name] of cases) assert.equal(packFromLink(text), name, text);
  assert.match(messageOf('bad_name'), /t\.me\/addemoji\/название/);
  assert.equal(messageOf('whatever'), messageOf('server'));
});

test('the pack list, loaded packs, sheets and job keys', () => {
  const list = packList({ packs: [{ name: 'A_b', title: '', group: 'G', n: 3 }, { name: '1x' }, { name: 'Cc', title: 'C' }] },
    [{ name: 'a_B', title: 'dup' }, { name: 'Mine', title: 'M' }]);
  assert.deepEqual(list.map((p) => [p.name, p.title, p.group, p.own]),
    [['A_b', 'A_b', 'G', false], ['Cc', 'C', '', false], ['Mine', 'M', '', true]]);
  const p = loadedPack({ name: 'Cc', title: 'C', items: [{ id: 'abcdef', k: 'gif' }, { id: 'bcdefg', k: 'webp', e: '⭐', s: 4 }, { k: 'tgs' }] });
  assert.equal(p.items.length, 1);
  assert.equal(p.items[0].pos, 2);
  assert.equal(p.others, 2);
  const vendor = 'https://api.example.com';
  assert.equal(usableSheet({ url: 'https://evil.example.com/s?x', per: 10, cols: 5 }, vendor), null);
  assert.equal(usableSheet({ url: `${vendor}/s.php?p=1`, per: 0, cols: 5 }, vendor), null);
  const sh = usableSheet({ url: `${vendor}/s.php?p=1`, per: 10, cols: 4 }, vendor);
  assert.deepEqual(sheetCell(sh, 27), { url: `${vendor}/s.php?p=1&c=2`, x: 3 * 80, y: 80 });
  assert.deepEqual(sheetCell(sh, 5, 30), { url: `${vendor}/s.php?p=1&c=0`, x: 30, y: 30 });
  assert.equal(jobKey({ key: 'P:abcdef', kind: 'tgs' }, 1024, 5), 'P:abcdef|1024|5');
  assert.equal(jobKey({ key: 'P:abcdef', kind: 'webm' }, 1024, 5), 'P:abcdef|0|5');
  assert.equal(jobKey({ key: 'P:abcdef', kind: 'webp' }, 1024, 5), 'P:abcdef|0|0');
  assert.deepEqual(readList('[{"p":"Ok","id":"abcdef"},{"p":"1x","id":"abcdef"},{"p":"Ok","id":"a/b"}]'), [{ p: 'Ok', id: 'abcdef' }]);
  const it = { pack: 'Ok', id: 'abcdef', e: '🔥', mono: false, pos: 1, title: 'T', kind: 'tgs' };
  const many = Array.from({ length: 70 }, (_, i) => ({ p: 'Ok', id: `item${String(i).padStart(4, '0')}` }));
  const r = putFirst(many, it, 60);
  assert.equal(r.length, 60);
  assert.equal(r[0].id, 'abcdef');
});

test('words, stems, typos and layouts', () => {
  assert.equal(stem('огнями'), 'огн');
  assert.equal(stem('сердца'), 'сердц');
  assert.equal(stem('hearts'), 'heart');
  assert.equal(stem('ok'), 'ok');
  assert.ok(closeWords('огонь', 'огон'));
  assert.ok(closeWords('сердце', 'сердцу'));
  assert.ok(closeWords('серцде', 'сердце'));   // a swapped pair is one typo
  assert.ok(!closeWords('сердце', 'седрцу'));
  assert.ok(closeWords('празднование', 'празднавоние'));
  assert.ok(!closeWords('праздник', 'пра'));
  assert.equal(swapLayout('jujym'), 'огонь');
  assert.equal(swapLayout('огонь'), 'jujym');
});

test('search by meaning, layout, typos and emoji', () => {
  const s = createSearch(keywords, names);
  const top = (q) => [...s.search(q).scores].sort((a, b) => b[1] - a[1]).map(([e]) => e);
  assert.ok(top('огонь').includes('🔥'));
  assert.ok(top('fire').includes('🔥'));
  const sw = s.search('jujym');
  assert.equal(sw.swapped, 'огонь');
  assert.ok(sw.scores.has('🔥'));
  assert.deepEqual(s.search('смайлик огонь').words, ['огонь']);
  assert.deepEqual(s.search('смайлик').words, ['смайлик']);
  assert.ok(s.search('сердцо').scores.size > 0);       // one letter wrong
  assert.ok(s.search('огрнь').scores.has('🔥'));                // a typo found by the second pass
  assert.ok(s.search('пламяя').scores.size > 0);
  const fire = s.search('🔥');
  assert.equal(fire.scores.get('🔥'), 6);
  const thumb = s.search('👍🏽');
  assert.equal(thumb.scores.get('👍🏽'), 6);
  assert.equal(thumb.scores.get('👍'), 5);
  // Listing: fire items first; an item with a skin tone is found by its base form's score.
  const pack = { name: 'P', title: 'Огненный', displayTitle: 'Огненный', items: [
    { key: 'P:1', e: '😀', pos: 1 }, { key: 'P:2', e: '🔥', pos: 2 }, { key: 'P:3', e: '👍', pos: 3 }] };
  const res = s.results(s.search('🔥'), [pack]);
  assert.equal(res[0].item.key, 'P:2');
  assert.equal(s.results(thumb, [pack])[0].item.key, 'P:3');
  assert.equal(s.results(s.search('огненный'), [pack]).length, 3);  // the pack's title matches all of it
  assert.equal(s.search('   '), null);
});

test('item names', () => {
  const s = createSearch(keywords, names);
  assert.equal(s.itemName({ e: '🔥', pos: 1 }, 'ru'), 'Огонь');
  assert.equal(s.itemName({ e: '😀', pos: 1 }, 'en'), 'Grinning face');
  assert.equal(s.itemName({ e: '👍🏽', pos: 1 }, 'ru'), names['👍'][0].toUpperCase() + names['👍'].slice(1));
  assert.equal(s.itemName({ e: '', pos: 7, title: 'Мой пак' }, 'ru'), 'Мой пак 007');
  const early = createSearch({}, {}, false);
  assert.equal(early.itemName({ e: '🔥', pos: 12, pack: 'P' }, 'ru', 'Пак'), 'Пак 012');
});
