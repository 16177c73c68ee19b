// The music section's page rules without a browser: the generation dialog's tiers, timings,
// titles and prompts; the texts of cut fragments and loops; the search by meaning's mapping,
// mixing, order and headings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as mg from '../../ui/js/musicgen_core.js';
import { formatEn } from '../../ui/js/i18n_core.js';
import MUSIC_EN from '../../ui/js/music_en.js';
import { barsWord, clock, segmentFits, segmentNotice, trackLimit } from '../../ui/js/music_segment_core.js';
import * as smart from '../../ui/js/music_smart_core.js';

const mods = (...ok) => ['gen_fast', 'gen_normal', 'gen_best'].map((id) => ({ id, status: ok.includes(id) ? 'ok' : 'wait', size: 4.9e9, done: 0 }));
const stateOf = (vram, free, extra = {}) => ({ probe: mg.makeProbe(vram == null ? null : { gpu: 'RTX', vram }, free), mods: null, loadedQ: null, qUser: null, ...extra });

test('chips: at most two of each, a third drops the oldest', () => {
  let c = [];
  for (const k of ['calm', 'epic', 'sad']) c = mg.toggleChip(c, k);
  assert.deepEqual(c, ['epic', 'sad']);
  assert.deepEqual(mg.toggleChip(c, 'epic'), ['sad']);
});

test('titles and prompts', () => {
  const cases = [
    ['', ['Спокойное', 'Лоу-фай'], 'Спокойное лоу-фай'],
    ['ночной город.', [], 'Ночной город.'],
    ['  Trailer: intro / "cut"  ', [], 'Trailer intro cut'],
    ['я'.repeat(50), [], 'Я' + 'я'.repeat(39)],
    // A long description keeps its whole words: the name ends before the word the cut would split.
    ['спокойная музыка для видео о путешествиях по горам', [], 'Спокойная музыка для видео о'],
    ['дождь за окном, тихое пианино, старая пластинка', [], 'Дождь за окном, тихое пианино, старая'],
    ['лёгкий утренний эмбиент с колокольчиками, — и всё', [], 'Лёгкий утренний эмбиент с колокольчиками'],
    ['медленный джаз для вечернего кафе и лоу-фай биты', [], 'Медленный джаз для вечернего кафе и'],
  ];
  for (const [desc, labels, title] of cases) assert.equal(mg.buildTitle(desc, labels), title);
  assert.deepEqual(mg.chosenLabels(['epic', 'calm'], ['piano']), ['Спокойное', 'Эпичное', 'Пианино']);
  assert.equal(mg.buildPrompt('rain at night', ['piano', 'lofi'], ['calm']),
    'rain at night, lo-fi hip hop, solo piano, calm, relaxed, instrumental, no vocals, with a clear ending');
  assert.equal(mg.buildPrompt('', [], []), 'instrumental, no vocals, with a clear ending');
});

test('the card record and which tiers fit', () => {
  assert.deepEqual(mg.makeProbe({ gpu: 'RTX 3060', vram: 12 }, null), { gpu: 'RTX 3060', vram: 12, free: 12, need: { fast: 4, normal: 8, best: 12 }, tier: 'best' });
  assert.equal(mg.makeProbe(null, null).tier, '');
  const small = stateOf(3);
  assert.deepEqual(mg.TIERS.map((t) => mg.fits(small, t)), [false, false, false]);
  assert.deepEqual(mg.TIERS.map((t) => mg.fits(stateOf(3.5), t)), [true, false, false]);
  assert.deepEqual(mg.TIERS.map((t) => mg.fits(stateOf(null), t)), [true, false, false]); // no card: only fast
});

test('the tier in use', () => {
  const cases = [
    // [state, auto, why]
    [stateOf(6, 3), 'fast', 'a 6 GB card'],
    [stateOf(8, 3), 'fast', 'a busy 8 GB card with nothing loaded'],
    [stateOf(16, 15, { mods: mods('gen_fast', 'gen_normal', 'gen_best') }), 'best', '16 GB with every module'],
    [stateOf(16, 15, { mods: mods('gen_fast', 'gen_normal') }), 'normal', '16 GB without gen_best'],
    [stateOf(12, 8), 'normal', '12 GB, nothing known of the modules'],
    [stateOf(12, 5, { loadedQ: 'normal' }), 'normal', 'busy, but normal is loaded already'],
    [stateOf(12, 8, { mods: mods('gen_fast') }), 'fast', 'normal not downloaded'],
    [stateOf(12, 8, { qUser: 'best', mods: mods('gen_fast', 'gen_normal') }), 'normal', 'the user\'s tier is not downloaded'],
    [stateOf(12, 8, { qUser: 'fast' }), 'fast', 'the user\'s tier'],
    [stateOf(12, 8, { mods: mods() }), 'normal', 'nothing downloaded: the card\'s choice still'],
  ];
  for (const [s, want, why] of cases) assert.equal(mg.auto(s), want, why);
});

test('the card line and the note', () => {
  // An 8 GB card with 3 GB free steps down to fast and says why; a 6 GB card is a fast card.
  const busy = stateOf(8, 3);
  assert.equal(mg.auto(busy), 'fast');
  assert.deepEqual(mg.cardLine(busy, mg.auto(busy), 2), { text: 'Видеопамять занята другой программой — создам попроще', warn: true });
  assert.equal(mg.cardLine(stateOf(6, 3), 'fast', 2).text, 'Будет два варианта — оставите лучший');
  const chose = stateOf(8, 3, { qUser: 'fast' });
  assert.equal(mg.cardLine(chose, mg.auto(chose), 2).text, 'Будет два варианта — оставите лучший');
  assert.deepEqual(mg.cardLine(stateOf(null), 'fast', 1), { text: 'Видеокарта NVIDIA не найдена — будет медленно', warn: true });
  assert.equal(mg.cardLine({ probe: null }, 'fast', 1).text, 'Проверяю видеокарту…');
  const none = stateOf(12, 8, { mods: mods() });
  assert.equal(mg.cardLine(none, 'normal', 1).text, 'Сначала скачайте модель — «Быстрая», 4,6 ГБ');
  assert.equal(mg.noteLine(none, 'normal'), 'Модели ещё не скачаны — «Настройки → Модули» · RTX, 12 ГБ');
  const part = stateOf(12, 8, { mods: mods('gen_fast') });
  assert.equal(mg.noteLine(part, 'fast'), 'Сейчас: Быстрая. Самая быстрая, без «размышлений» — проще по музыке · RTX, 12 ГБ · другие модели — «Настройки → Модули»');
  assert.equal(mg.cardTip(mg.makeProbe({ gpu: 'RTX 3060', vram: 12 }, 8.1)), 'RTX 3060 · 12 ГБ, свободно 8,1 ГБ');
});

test('timing: estimates, what real timings teach, and the texts', () => {
  assert.equal(mg.pure({}, 'normal', 30, 1), 18 + 0.7 * 30);
  assert.equal(mg.pure({}, 'fast', 60, 3), 1.5 + 0.02 * 60 * 1.7);
  assert.equal(mg.estimate({}, null, 'normal', 30, 1), 55 + 39);
  assert.equal(mg.estimate({}, 'normal', 'normal', 30, 1), 39); // loaded: no load cost
  let speed = mg.learn({}, 'normal', 30, 1, 55 + 78, false); // twice as slow, load included
  assert.equal(speed.normal, 2);
  speed = mg.learn(speed, 'normal', 30, 1, 39, true);
  assert.equal(speed.normal, 0.6 * 2 + 0.4 * 1);
  assert.equal(mg.learn({}, 'fast', 30, 1, 3, false).fast, 1 / 2.1); // at least a second of work
  const texts = [[1, '2 с'], [7.4, '7 с'], [12, '10 с'], [58, '60 с'], [60, '1 мин'], [100, '1,5 мин'], [150, '2,5 мин']];
  for (const [s, want] of texts) assert.equal(mg.timeText(s), want, String(s));
  assert.equal(mg.buttonEstimate(1), '≈ 2 с');
  assert.equal(mg.buttonEstimate(44.4), '≈ 44 с');
  assert.equal(mg.buttonEstimate(95), '≈ 1,5 мин');
  assert.equal(mg.tierLine(stateOf(12, 8), 'normal', 60, {}), 'Трек 1 мин — примерно за 1 мин');
  assert.equal(mg.tierLine(stateOf(6, 6), 'best', 60, {}), 'Не запустится: нужно от 12 ГБ видеопамяти, у вас 6 ГБ');
  assert.equal(mg.tierLine(stateOf(null), 'fast', 60, {}), 'Без видеокарты NVIDIA — очень долго, минуты на трек');
  assert.equal(mg.tierLine({ probe: null }, 'best', 60, {}), 'Нужна видеокарта NVIDIA');
  // Through the English page's translator the numbers take the English form.
  mg.setTranslator((text, ...v) => formatEn(MUSIC_EN[text] ?? text, ...v));
  try {
    assert.equal(mg.buttonEstimate(95), '≈ 1.5 min');
    assert.equal(mg.tierLine(stateOf(5.5, 6), 'best', 60, {}), 'Will not run: needs 12 GB of video memory or more, you have 5.5 GB');
  } finally {
    mg.setTranslator(null);
  }
});

test('failure notices', () => {
  assert.equal(mg.errorNotice('model_missing:best'), 'Модель не скачана — «Настройки → Модули»');
  for (const e of ['CUDA error: out of memory', 'Not enough VRAM', 'OUT OF MEMORY']) assert.match(mg.errorNotice(e), /^Не хватило видеопамяти/);
  assert.equal(mg.errorNotice(`x${'y'.repeat(200)}`), `Трек не создался: x${'y'.repeat(139)}`);
});

test('the placeholder wave is the same for the same job', () => {
  const a = mg.waveBars('g1700000000000' + '0', 72);
  assert.equal(a.length, 72);
  assert.deepEqual(a, mg.waveBars('g17000000000000', 72));
  assert.notDeepEqual(a, mg.waveBars('g17000000000001', 72));
  assert.ok(a.every((h) => h >= 0.12 && h <= 1));
  assert.equal(mg.runningPct(3, 0, 40, 'load'), 3);
  assert.equal(mg.runningPct(3, 1e6, 40, 'load'), 40);
  assert.equal(mg.runningPct(50, 1e6, 40, 'gen'), 92);
});

test('files of the created-music folder', () => {
  const dir = '/home/u/Documents/Tarnwick_Exports/Созданная музыка';
  assert.equal(mg.inCreatedFolder(`${dir}/Трек.flac`, dir), true);
  assert.equal(mg.inCreatedFolder(`${dir}/a/b.flac`, `${dir}/`), true);
  assert.equal(mg.inCreatedFolder(`${dir.toUpperCase()}/a/b.flac`, dir), false); // another folder here
  assert.equal(mg.inCreatedFolder(dir, dir), false);
  assert.equal(mg.inCreatedFolder(`${dir} 2/x.flac`, dir), false);
});

test('notices of cut fragments and loops', () => {
  const words = [[1, 'такт'], [2, 'такта'], [4, 'такта'], [5, 'тактов'], [11, 'тактов'], [12, 'тактов'], [16, 'тактов'], [21, 'такт'], [24, 'такта'], [112, 'тактов']];
  for (const [n, w] of words) assert.equal(barsWord(n), w, String(n));
  assert.equal(clock(75), '1:15');
  assert.equal(clock(59.9), '0:59');
  assert.equal(segmentNotice('loop', { start: 2.5, end: 34.5, bpm: 120, bars: 16 }),
    'Петля 16 тактов (0:32, 120 BPM) — перетащите выделение на таймлайн и вставьте подряд сколько нужно: стык не слышен');
  assert.equal(segmentNotice('loop', { start: 1, end: 1.2, bpm: 99.5, bars: 4 }).slice(0, 26), 'Петля 4 такта (0:01, 99.5 ');
  assert.equal(segmentNotice('best', { start: 75.9, end: 105.2, bpm: 120, bars: 15 }), 'Лучший момент 1:15–1:45 — перетащите выделение на таймлайн');
});

test('search by meaning: when to ask, mapping and mixing', () => {
  const tracks = [
    { path: '/c/rain.mp3', name: 'Lofi Rain', cloud: { file: 'lofi_rain.mp3' } },
    { path: '/c/night.mp3', name: 'Night drive', cloud: { file: 'night_drive.mp3' } },
    { path: '/m/own.wav', name: 'Calm piano' },
  ];
  assert.equal(smart.wantsSmart('ca', tracks, null), false);
  assert.equal(smart.wantsSmart('calm piano', tracks, null), false); // a name holds the phrase
  assert.equal(smart.wantsSmart('piano calm', tracks, null), true);
  assert.equal(smart.wantsSmart(' Rainy ', tracks, null), true);
  assert.equal(smart.wantsSmart('rainy', tracks, { text: 'rainy' }), false);
  assert.deepEqual(smart.mapHits([['night_drive.mp3', 0.9, 'synths'], ['gone.mp3', 0.8, ''], ['lofi_rain.mp3', null, '']], tracks),
    [['/c/night.mp3', 0.9, 'synths'], ['/c/rain.mp3', null, '']]);
  const local = [['/m/own.wav', 0.5], ['/m/low.wav', 0.1], ['/m/b.wav', 0.2], ['/m/c.wav', 0.3]];
  assert.deepEqual(smart.mixHits([['/c/night.mp3', 0.9, 'x']], local),
    [['/c/night.mp3', 0.9, 'x'], ['/m/own.wav', 0.5, ''], ['/m/b.wav', 0.2, ''], ['/m/c.wav', 0.3, '']]);
  assert.equal(smart.mixHits([], Array.from({ length: 40 }, (_, i) => [`/m/${i}`, 0.9])).length, 30);
  const held = { text: 'calm', deep: true };
  assert.equal(smart.keepAnswer({ searched: 'calm', boxText: 'Calm ', section: 'music', deep: false, held: null }), true);
  assert.equal(smart.keepAnswer({ searched: 'calm', boxText: 'calmer', section: 'music', deep: false, held: null }), false);
  assert.equal(smart.keepAnswer({ searched: 'calm', boxText: 'calm', section: 'sfx', deep: false, held: null }), false);
  assert.equal(smart.keepAnswer({ searched: 'calm', boxText: 'calm', section: 'music', deep: false, held }), false);
  assert.equal(smart.keepAnswer({ searched: 'calm', boxText: 'calm', section: 'music', deep: true, held }), true);
});

test('search by meaning: the entries of a full render and their headings', () => {
  const tracks = ['/a', '/b', '/c', '/d'].map((path, i) => ({ path, name: ['Calm sea', 'Drive', 'Rain', 'Calm'][i] }));
  const held = { text: 'calm', deep: true, hits: [['/c', 0.9, 'rain and keys'], ['/b', 0.8, ''], ['/c', 0.7, 'again']] };
  const entries = smart.orderEntries({ held, tracks, text: 'calm', sort: 'rec', nameRank: ['/a', '/d'] });
  // The reasoned hit first; then the fused rank: the phrase matches, then the plain hit.
  assert.deepEqual(entries.map((e) => e.path), ['/c', '/a', '/d', '/b']);
  assert.deepEqual(smart.headings(entries), ['Подбор ИИ', 'По названию', null, null]);
  const byList = smart.orderEntries({ held, tracks, text: 'calm', sort: 'dur', nameRank: ['/d', '/a'] });
  assert.deepEqual(byList.map((e) => e.path), ['/c', '/a', '/b', '/d']);
  assert.deepEqual(smart.headings([{ reason: '' }, { meaning: true }, { meaning: true }]), [null, 'Похожее по смыслу', null]);
});

test('which cut lengths a track can give', () => {
  // [mode, sec, track length, tempo, fits]: at 120 BPM a ~30 s loop is 16 bars (32 s) from a
  // downbeat as late as the fourth beat, and eight beats after it; without a tempo only the
  // length is known, and a loop as long as the track does not fit in it.
  const cases = [
    ['loop', 30, 37.5, 120, true], ['loop', 30, 37.4, 120, false], ['loop', 30, 36, 120, false],
    ['loop', 60, 48, null, false], ['loop', 30, 48, null, true], ['loop', 30, 30, null, false], ['loop', 60, 60, null, false],
    ['best', 30, 30, null, true],
    ['best', 15, 20, 90, true], ['best', 30, 20, null, false], ['best', 60, 0, null, true], ['loop', 60, null, 120, true],
  ];
  for (const [mode, sec, dur, bpm, fits] of cases) assert.equal(segmentFits(mode, sec, dur, bpm), fits, `${mode} ${sec} in ${dur} s`);
  assert.equal(trackLimit('трек короче нужной петли'), true);
  assert.equal(trackLimit('пустой файл'), false);
});

