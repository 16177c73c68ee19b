// The stock tab's rules without a browser: a server item as a clip record, its names and id, the
// links of preparation and downloads, the recent queries, the route's note and the search errors.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  cleanName, clipId, clipRecord, prepLink, dlRequest, applyPrepared, recentWith, directNote, replyError, filterCounts, totalText,
  clipFacts,
} from '../../ui/js/footage_stock_core.js';
import { buildTranslator } from '../../ui/js/i18n_core.js';
import STOCK_EN from '../../ui/js/footage_stock_en.js';
import I18N_EN from '../../ui/js/i18n_en.js';

test('names: the stamp, underscores and blanks go, the first letter is upper case', () => {
  for (const [given, want] of [
    ['explosion_fire_burst-2024-05-01-12-30-45-utc', 'Explosion fire burst'],
    ['smoke__rising-2024-05-01-12-30-45-UTC', 'Smoke rising'],
    ['  дым   над  водой ', 'Дым над водой'],
    ['clip-2024-05-01-12-30-utc', 'Clip-2024-05-01-12-30-utc'],   // five groups: no stamp
    ['', ''],
  ]) assert.equal(cleanName(given), want, given);
});

test('a clip record: id, name from tags, size, the vertical mark; an existing one is kept', () => {
  assert.equal(clipId({ pxid: 'a/1 2' }), 'pxa12');
  assert.equal(clipId({ id: 77 }), 'px77', 'the id when there is no pxid');
  const rec = clipRecord({ pxid: 5, tags: ['fire', 'on', 'black', 'night'], w: 720, h: 1280, thumb: 't.jpg',
    dl: { url: 'https://x/a.mp4', size: 3145728, w: 720, h: 1280 } });
  assert.deepEqual([rec.id, rec.name, rec.size_mb, rec.vert, rec.poster, rec.src, rec.path], ['px5', 'Fire on black', 3, true, 't.jpg', 'pixabay', null]);
  assert.equal(clipRecord({ pxid: 6 }).name, 'Видео с Pixabay');
  assert.equal(clipRecord({ pxid: 7, w: 100, h: 105 }).vert, false, 'up to 1.05 × the width is not vertical');
  const old = { id: 'px5', path: '/done.mp4' };
  assert.equal(clipRecord({ pxid: 5 }, old), old);
});

test('links: the smallest variant of 540 lines or more, else the largest, else the standard file', () => {
  const v = (w, h, size) => ({ url: `https://x/${w}.mp4`, w, h, size });
  const dl = { url: 'https://x/dl.mp4', size: 9 };
  assert.equal(prepLink({ dl, v: { a: v(1920, 1080, 30), b: v(640, 360, 5), c: v(1280, 720, 12) } }), 'https://x/1280.mp4');
  assert.equal(prepLink({ dl, v: { a: v(640, 360, 5), b: v(960, 540, 8) } }), 'https://x/960.mp4', '540 is enough');
  assert.equal(prepLink({ dl, v: { a: v(426, 240, 2), b: v(640, 360, 5) } }), 'https://x/640.mp4', 'the largest');
  assert.equal(prepLink({ dl }), 'https://x/dl.mp4', 'no variants');
  const clip = { id: 'px9', name: 'Nine', tags: ['big', 'red fire', 'smoke', 'x'], dl: { url: 'https://x/dl.mp4', size: 1000.4 },
    v: { s: v(640, 360, 5), k: v(3840, 2160, 90), m: v(1920, 1080, 30) } };
  assert.deepEqual(dlRequest(clip), { id: 'px9', url: 'https://x/dl.mp4', name: 'Big Red Fire Smoke', size: 1000 });
  assert.deepEqual(dlRequest(clip, true), { id: 'px9_4k', url: 'https://x/3840.mp4', name: 'Big Red Fire Smoke 4K', size: 90 });
  assert.deepEqual(dlRequest({ id: 'px1', name: 'Own', dl: {} }), { id: 'px1', url: '', name: 'Own', size: 0 });
});

test('a preparation fills what it has and plays its preview', () => {
  const out = applyPrepared({ id: 'px1', dur: 4, black_bg: false, sprite: 'old' },
    { sprite: 's.webp', frames: 20, scrub: '', fps: 0, dur: 3.5, black_bg: true, preview: '', path: '/c/px1.mp4' });
  assert.deepEqual([out.sprite, out.frames, out.scrub, out.dur, out.fps, out.black_bg, out.lite], ['s.webp', 20, undefined, 3.5, undefined, true, '/c/px1.mp4']);
});

test('recent queries: newest first, no case twins, an extension typed soon replaces, eight at most', () => {
  assert.deepEqual(recentWith(['Дым', 'огонь'], 'дым', 100000, 0), ['дым', 'огонь']);
  assert.deepEqual(recentWith(['взр'], 'взрыв', 10000, 0), ['взрыв'], 'within 30 s');
  assert.deepEqual(recentWith(['взр'], 'взрыв', 40000, 0), ['взрыв', 'взр'], 'later it is a new entry');
  assert.equal(recentWith(['a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8'], 'new', 1e6, 0).length, 8);
});

test('the route note and the search errors', () => {
  assert.equal(directNote('auto', null), '');
  assert.equal(directNote('direct', true), 'Pixabay у вас открывается напрямую');
  assert.equal(directNote('direct', false), 'Pixabay напрямую не открывается — включите VPN или выберите «Авто»');
  assert.equal(directNote('tarnwick', false), 'Pixabay напрямую не открывается — качаю через Tarnwick');
  assert.equal(replyError({ ok: false }, false), 'Стоки не отвечают — попробуйте позже');
  assert.equal(replyError({ ok: false, err: 'Лимит' }, false), 'Лимит');
  assert.equal(replyError(null, true), 'Нет связи с Tarnwick — проверьте интернет');
  assert.equal(replyError({ ok: true, items: [] }, false), null);
  assert.deepEqual(filterCounts([{ black_bg: true, has4k: true }, { vert: true, ai: true }]), { all: 2, black: 1, '4k': 1, vert: 1, noai: 1 });
  assert.deepEqual([totalText(499), totalText(500), totalText(undefined)], ['499', '500+', '0']);
});

test('the viewer\'s size of a clip: a decimal comma in Russian, a point in English', () => {
  const size = (mb) => clipFacts({ size_mb: mb }, String).find((r) => r[0] === 'Вес')[1];
  assert.deepEqual([2.14, 12.6, 0].map(size), ['2,1 МБ', '13 МБ', '—']);
  const tr = buildTranslator({ ...I18N_EN, ...STOCK_EN });
  assert.equal(tr.translate(size(2.14)), '2.1 MB');
});
