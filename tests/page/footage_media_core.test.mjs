// The footage media's page rules without a browser: what plays, the frames at a time, the texts
// of sizes, counts and notes, and the folder picker's names, search words and exclusions.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  playableSource, isAnimatable, viewerSource, showsFile, cardOffset, loopFrame, spriteTiming, spriteFrame, hoverCell,
  sheetFrame, stripCells, stripFrame, cacheSizeText, limitButton, filesWord, progressText, unavailableNote, normPath,
  peekDisplayName, searchWords, peekCards, groupsOf, isExcluded, unmatchedExclusions, exclusionsOf, peekSizeText,
} from '../../ui/js/footage_media_core.js';

const video = (o = {}) => ({ id: 'v1', path: '/f/a.mp4', ext: 'mp4', ready: true, codec: 'h264', pix_fmt: 'yuv420p', ...o });

test('what a card and the viewer play', () => {
  assert.equal(playableSource(video()), '/f/a.mp4', 'an H.264 MP4 in yuv420p plays as it is');
  assert.equal(playableSource(video({ pix_fmt: 'YUVJ420P', codec: 'VP9', ext: 'webm' })), '/f/a.mp4');
  assert.equal(playableSource(video({ pix_fmt: 'yuv422p' })), null, 'nor a view: nothing plays');
  assert.equal(playableSource(video({ pix_fmt: 'yuv422p', view: '/c/view/v1.mp4' })), '/c/view/v1.mp4');
  assert.equal(playableSource(video({ ext: 'mkv', play_original: true })), '/f/a.mp4');
  assert.equal(playableSource(video({ ready: false })), null, 'not ready and no view');
  assert.equal(playableSource(video({ still: true })), null);
  assert.equal(playableSource(video({ src: 'https://x' })), null, 'a stock result');
  assert.ok(isAnimatable(video({ codec: 'mpeg4', sprite: '/s.webp', frames: 10 })));
  assert.ok(!isAnimatable(video({ sprite: '/s.webp', frames: 10 })), 'a card that plays does not animate');
  assert.ok(!isAnimatable(video({ codec: 'mpeg4', sprite: '/s.webp', frames: 1 })));
  assert.equal(viewerSource(video({ view: '/v.mp4', preview: '/p.mp4' })), '/v.mp4');
  assert.equal(viewerSource(video({ play_original: true, preview: '/p.mp4' })), '/f/a.mp4');
  assert.equal(viewerSource(video({ preview: '/p.mp4' })), '/p.mp4');
  const png = { path: '/f/b.png', ext: 'png', still: false };
  assert.ok(showsFile({ ...png, still: true }, true));
  assert.ok(!showsFile(png, true), 'a picture without a poster waits for it while previews are made');
  assert.ok(showsFile(png, false) && showsFile({ ...png, err: 'x' }, true));
  assert.ok(!showsFile({ ...png, ext: 'tif', still: true }, true), 'a TIFF is no picture the page shows');
});

test('frames at a time', () => {
  // s = s × 31 + unit, as an unsigned 32-bit number.
  assert.equal(cardOffset('ab', 1000), ((97 * 31 + 98) >>> 0) % 1000);
  const long = 'x'.repeat(40);
  let s = 0;
  for (const ch of long) s = (s * 31 + ch.charCodeAt(0)) >>> 0;
  assert.equal(cardOffset(long, 7), s % 7);
  assert.deepEqual(spriteTiming({ frames: 8, dur: 4 }), { a: 0.5, fade: 350 });
  assert.deepEqual(spriteTiming({ frames: 8, dur: 0 }), { a: 1 / 9, fade: 100 });
  const it = { id: 'k', frames: 8, dur: 4 };
  const h = cardOffset('k', 8);
  assert.equal(spriteFrame(0, it), h);
  assert.equal(spriteFrame(0.49, it), h);
  assert.equal(spriteFrame(0.5, it), (1 + h) % 8, 'a new frame every half second');
  assert.equal(loopFrame(1, { n: 24, fps: 0 }, 'k'), (10 + cardOffset('k', 24)) % 24, '10 frames a second without fps');
  assert.equal(hoverCell(0.999, 10), 9);
  assert.equal(hoverCell(1, 10), 9);
  assert.equal(sheetFrame(6.25, 12.5, 60), 30);
  assert.equal(sheetFrame(99, 12.5, 60), 59);
  const strip = stripCells(1200, 54, 16 / 9);
  assert.equal(strip.p, 12, 'cells at least 0.6 × width / 12 and the picture\'s shape');
  assert.equal(stripCells(1200, 200, 16 / 9).p, 3);
  assert.deepEqual([0, 1, 2].map((g) => stripFrame(g, 3, 10)), [0, 5, 9]);
});

test('texts of sizes, limits, counts and the progress line', () => {
  assert.equal(cacheSizeText(1610612736), '1,5 ГБ');
  assert.equal(cacheSizeText(524288), '< 1 МБ');
  assert.equal(cacheSizeText(0), '0 МБ');
  assert.equal(cacheSizeText(5 * 1048576 + 400000), '5 МБ');
  for (const [gib, lit] of [[3, 2], [7, 5], [15, 10], [0, 5], [20, 20], [100, 20]]) {
    assert.equal(limitButton(gib * 1073741824), lit, `${gib} GiB`);
  }
  assert.deepEqual([1, 2, 5, 11, 21, 22, 111, 112].map(filesWord), ['файл', 'файла', 'файлов', 'файлов', 'файл', 'файла', 'файлов', 'файлов']);
  assert.equal(progressText({ available: true, all: false, prep: { done: 1, total: 4 } }), 'Готовлю превью · 1 из 4');
  assert.equal(progressText({ available: true, all: true, prep: { done: 1200, total: 4000 } }), 'Готовлю всю библиотеку · 1\u00a0200 из 4\u00a0000');
  assert.equal(progressText({ available: false, prep: { done: 1, total: 4 } }), null);
  assert.equal(progressText({ available: true, prep: { done: 4, total: 4 } }), null);
  assert.equal(peekSizeText(5 * 1048576), '5,0 МБ');
  assert.equal(peekSizeText(12.6 * 1048576), '13 МБ');
  assert.equal(peekSizeText(1536 * 1048576), '1,5 ГБ');
});

test('the note while previews cannot be made', () => {
  const note = (engine) => unavailableNote({ mods: engine ? [{ id: 'sound' }, { id: 'engine', ...engine }] : [] });
  assert.deepEqual(note({ status: 'load', done: 199, size: 200 }), { text: 'Превью делает движок Corvel — он скачивается: 99%. Превью появятся сами.', button: true, key: 'load:99' });
  assert.equal(note({ status: 'wait', done: 5 }).text, 'Превью делает движок Corvel — он скачивается: 0%. Превью появятся сами.');
  assert.equal(note({ status: 'unpack' }).button, false);
  assert.equal(note({ status: 'err' }).text, 'Движок Corvel не скачался, а превью делает он.');
  assert.equal(note({ status: 'ok' }).text, 'Движок Corvel обновляется до версии с превью — это произойдёт само.');
  assert.equal(note({ status: 'need' }).text, 'Превью делает движок Corvel — он ещё не скачан.');
  assert.equal(note(null).text, 'Превью делает движок Corvel — он ещё не скачан.');
});

test('the folder picker: names, search words, groups', () => {
  assert.equal(peekDisplayName('light_leak__02-2024-05-01-10-20-30-UTC', '/p/x.mp4'), 'Light leak 02');
  assert.equal(peekDisplayName('___', '/p/___.mp4'), '___', 'nothing left: the name as it came');
  assert.equal(peekDisplayName('', '/p/q/'), 'q');
  assert.equal(normPath('/a//b\\c/'), '/a/b/c');
  assert.deepEqual(searchWords('Огненные ВСПЫШКИ для титров, the Fire; ёлка'), ['огненн', 'вспышк', 'титр', 'fire', 'елк']);
  assert.deepEqual(searchWords('а и'), []);
  const cards = peekCards([
    { path: '/pk/b/z_2.mp4', name: 'z_2', dir: 'b', ext: 'MP4', still: false },
    { path: '/pk/a.png', name: 'a', dir: '', ext: 'png', still: true },
    { path: '/pk/b/z_10.mp4', name: 'z_10', dir: 'b', ext: 'mp4' },
    { path: '/elsewhere/q.mov', name: 'q', dir: 'given', ext: 'mov' },
    { name: 'no path' },
  ], '/pk/');
  assert.deepEqual(cards.map((c) => [c.dir, c.display]), [['', 'A'], ['b', 'Z 2'], ['b', 'Z 10'], ['given', 'Q']],
    'by dir, then name with numbers by value; the dir from the path under the folder');
  assert.equal(cards[0].picture, true);
  assert.deepEqual(groupsOf(cards).map((g) => [g.dir, g.cards.length]), [['', 1], ['b', 2], ['given', 1]]);
});

test('the exclusions a choice stands for', () => {
  const folder = '/pk';
  const list = [
    { path: '/pk/a.mp4', name: 'a', dir: '' },
    { path: '/pk/s/b.mp4', name: 'b', dir: 's' },
    { path: '/pk/s/t/c.mp4', name: 'c', dir: 's/t' },
    { path: '/pk/s/t/d.mp4', name: 'd', dir: 's/t' },
    { path: '/pk/u/v/e.mp4', name: 'e', dir: 'u/v' },
  ];
  const cards = peekCards(list, folder);
  const ex = (chosen) => exclusionsOf(cards, new Set(chosen), folder, ['/pk/gone']);
  assert.deepEqual(ex(['/pk/a.mp4', '/pk/s/b.mp4', '/pk/s/t/c.mp4', '/pk/s/t/d.mp4', '/pk/u/v/e.mp4']), ['/pk/gone']);
  assert.deepEqual(ex(['/pk/a.mp4', '/pk/s/b.mp4']), ['/pk/gone', '/pk/s/t', '/pk/u'], 'the highest folder without a chosen file');
  assert.deepEqual(ex(['/pk/s/t/c.mp4']), ['/pk/gone', '/pk/a.mp4', '/pk/s/b.mp4', '/pk/s/t/d.mp4', '/pk/u']);
  const excluded = ['/pk/s/t', '/pk/a.mp4', '/pk/old/folder'];
  assert.deepEqual(cards.filter((c) => isExcluded(c, folder, excluded)).map((c) => c.name), ['a', 'c', 'd']);
  assert.deepEqual(unmatchedExclusions(cards, folder, excluded), ['/pk/old/folder']);
});
