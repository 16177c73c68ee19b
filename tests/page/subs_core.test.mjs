// The subtitles tab's rules without a page: steps and percentages, status lines, estimates, the
// phrase editor's edits, and the style gallery's choices.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  overallPercent, stepOf, jobStatus, estimate, recognitionNote, lostEditsLine, errorInfo, aspectText, fpsText, metaLine,
  readinessNote,
} from '../../ui/js/subs_core.js';
import {
  clickWord, commitText, changedCount, signatures, loadState, phraseText, toggleHide,
} from '../../ui/js/subs_phrases_core.js';
import { chosenStyle, weightOf, isVariableFont, cardFrames, previewLines, fontFace } from '../../ui/js/subs_gallery_core.js';

test('steps and their percentages', () => {
  assert.equal(overallPercent('decode', 1), 5); // step 1 at 20 %
  assert.equal(jobStatus({ running: true }, { stage: 'decode', pct: 1 }).text, 'Распознаю речь · 20%');
  assert.equal(jobStatus({ running: true }, { stage: 'asr', pct: 0.5 }).text, 'Распознаю речь · 60%');
  assert.equal(overallPercent('place', 1), 75);
  assert.equal(overallPercent('render', 5), 99);
  assert.equal(overallPercent('queue', 0.7), 0);
  assert.deepEqual(stepOf('whatever'), { index: 0, queue: false });
  assert.equal(jobStatus({ running: true }, { stage: 'queue', pct: 0 }).text, 'В очереди');
  assert.equal(jobStatus({ state: 'queue', running: true }, null).text, 'В очереди');
  assert.equal(jobStatus({ running: true }, { stage: 'place', pct: 0.5 }).text, 'Ставлю на таймлайн');
});

test('status lines of jobs', () => {
  const cases = [
    [null, 'Субтитров ещё нет', 'plain'],
    [{ state: 'done', out: '/t.json', placed: 'V2' }, 'На таймлайне', 'ok'],
    [{ state: 'done', out: '/t.json', placed: '', place_err: 'offline' }, 'Не поставились на таймлайн', 'error'],
    [{ state: 'done', out: '/t.json' }, 'Готово, убраны с таймлайна', 'plain'],
    [{ state: 'done', out: '' }, 'Субтитров ещё нет', 'plain'],
    [{ state: 'error', err: 'no_speech' }, 'На таймлайне не нашлось речи', 'error'],
    [{ state: 'error', err: 'weird' }, 'Что-то пошло не так', 'error'],
    [{ state: 'stopped' }, 'Остановлено', 'plain'],
  ];
  for (const [job, text, tone] of cases) assert.deepEqual(jobStatus(job, null), { text, tone }, JSON.stringify(job));
  assert.equal(errorInfo('nope').hint, 'Нажмите «Повторить». Не выйдет — напишите нам, разберёмся');
});

test('estimates and timeline facts', () => {
  assert.equal(estimate(10, false), 'Около 20 секунд');
  assert.equal(estimate(60, false), 'Около минуты');
  assert.equal(estimate(60, true), 'Около 3 мин');
  assert.equal(estimate(0, true), '');
  assert.equal(recognitionNote(5), 'С вашего таймлайна, около 5 с');
  assert.equal(recognitionNote(0), 'С вашего таймлайна');
  assert.equal(lostEditsLine(1), 'Правки текста в 1 фразе не перенеслись в новый стиль — фразы сдвинули в DaVinci');
  assert.match(lostEditsLine(2), /в 2 фразах/);
  assert.equal(aspectText(1080, 1920), '9:16');
  assert.equal(aspectText(1000, 1000), '1:1');
  assert.equal(aspectText(1000, 700), '1000×700');
  assert.equal(fpsText(29.97), '29,97 к/с');
  assert.equal(metaLine({ dur: 75.4, w: 1920, h: 1080, fps: 25 }), '1:15 · 16:9 · 25 к/с');
});

test('the readiness note follows the modules', () => {
  assert.equal(readinessNote({ engine: 'ok', styles: true }), null);
  assert.deepEqual(readinessNote({ engine: 'none' }, { engine: { status: 'load', done: 50, size: 200 } }),
    { text: 'Субтитры рисует движок Corvel — он скачивается: 25%. Раздел заработает сам.', button: true });
  assert.equal(readinessNote({ engine: 'none' }, { engine: { status: 'unpack' } }).button, false);
  assert.equal(readinessNote({ engine: 'old' }).text, 'Движок Corvel обновляется до версии с субтитрами — это произойдёт само.');
  assert.equal(readinessNote({ engine: 'ok', styles: false }, { subs: { status: 'wait', done: 1, size: 0 } }).text, 'Скачиваю стили… 0%');
});

// "one two three | four five" with key words "two" and "five".
function sample() {
  return {
    words: ['one', 'two', 'three', 'four', 'five'].map((w, i) => ({ w, t: i, o: { e: i + 0.5 } })),
    phrases: [{ l1: [0, 0], acc: [1, 1], l3: [2, 2] }, { l1: [3, 3], acc: [4, 4], l3: null, tx: { acc: [4, 4, 'FIVE'], l1: [2, 3, 'x y'] } }],
  };
}

test('key words picked by clicks', () => {
  const cases = [
    // [acc before, clicked word, acc after]
    [[1, 1], 1, [1, 1]], // the only key word stays
    [[1, 2], 1, [2, 2]], // the first of two leaves the second
    [[1, 2], 2, [1, 1]],
    [[1, 1], 0, [0, 1]], // the word before extends them backwards
    [[1, 1], 2, [1, 2]],
    [[2, 2], 0, [0, 0]], // two places away: the only key word
  ];
  for (const [acc, i, want] of cases) {
    const p = { l1: acc[0] > 0 ? [0, acc[0] - 1] : null, acc: [...acc], l3: acc[1] < 2 ? [acc[1] + 1, 2] : null };
    clickWord(p, i);
    assert.deepEqual(p.acc, want, `${acc} click ${i}`);
    assert.deepEqual([p.l1, p.l3], [want[0] > 0 ? [0, want[0] - 1] : null, want[1] < 2 ? [want[1] + 1, 2] : null]);
  }
});

test('a typed text goes back into the words', () => {
  const s = sample();
  const base = signatures(s.words, s.phrases);
  // Extra spaces are no change.
  assert.equal(commitText(s, 0, '  one   two three ', 5), false);
  // Two words for three: re-timed between the first word's start and the computed end
  // (max(0 + 0.2 × 2, min(3 − 0.05, 2 + 0.35)) = 2.35, shared by length + 1).
  assert.equal(commitText(s, 0, 'uno dos', 5), true);
  assert.deepEqual(s.words.slice(0, 2).map((w) => [w.w, w.t, 'o' in w]), [['uno', 0, false], ['dos', 1.175, false]]);
  assert.deepEqual([s.phrases[0].l1, s.phrases[0].acc, s.phrases[0].l3], [[0, 0], [1, 1], null]);
  // Later phrases and their text overrides move down by one.
  assert.deepEqual([s.phrases[1].l1, s.phrases[1].acc], [[2, 2], [3, 3]]);
  assert.deepEqual(s.phrases[1].tx, { acc: [3, 3, 'FIVE'], l1: [1, 2, 'x y'] });
  assert.equal(phraseText(s.words, s.phrases[1]), 'four five');
  assert.equal(changedCount(s.words, s.phrases, base), 1);
  // Typed back to its loaded text: the change count drops back.
  commitText(s, 0, 'one two three', 5);
  assert.equal(phraseText(s.words, s.phrases[0]), 'one two three');
  // An empty text hides the phrase and keeps its words.
  commitText(s, 1, '   ', 5);
  assert.equal(s.phrases[1].hide, 1);
  assert.equal(phraseText(s.words, s.phrases[1]), 'four five');
  toggleHide(s.phrases[1]);
  assert.equal(s.phrases[1].hide, undefined);
});

test('text overrides on load', () => {
  const s = sample();
  const st = loadState({ dur: 5, words: s.words, events: s.phrases, job: {} });
  // Its part's own range and as many words: folded into the words.
  assert.equal(st.words[4].w, 'FIVE');
  // Another range: kept and sent back unchanged.
  assert.deepEqual(st.phrases[1].tx, { l1: [2, 3, 'x y'] });
  assert.equal(st.dur, 5);
  assert.equal(st.base.length, 2);
});

test('the style gallery chooses and draws', () => {
  const styles = [
    { id: 'neon', kind: 'fx', recipe: 'neon' },
    { id: 'base', kind: 'live', recipe: 'base' },
    { id: 'bold', kind: 'live', recipe: 'bold' },
  ];
  assert.equal(chosenStyle(styles, 'bold', 'neon').id, 'bold');
  assert.equal(chosenStyle(styles, '', 'neon').id, 'neon');
  assert.equal(chosenStyle(styles, '', 'gone').id, 'base');
  assert.equal(chosenStyle(styles, '', 'ne on').id, 'base');
  assert.equal(chosenStyle([], '', ''), null);
  assert.equal(weightOf('SemiBold Italic'), 600);
  assert.equal(weightOf('Semi-Bold'), 600);
  assert.equal(weightOf('Heavy'), 400);
  assert.equal(isVariableFont('Inter-Variable.ttf', 'Bold'), true);
  assert.equal(fontFace({ family: 'X', file: 'X[wght].ttf', style: 'Bold' }).weight, '100 900');
  assert.deepEqual(fontFace({ family: 'X', file: 'X-BoldItalic.ttf', style: 'Bold Italic' }), { family: 'X', weight: '700', style: 'italic' });
  assert.equal(cardFrames(3200, 360), 5);
  assert.deepEqual(previewLines({ l1Style: 'Light' }), ['Главная мысль ролика', 'ключевое слово', 'и пояснение к ней']);
  assert.deepEqual(previewLines({ accCase: 'title' }), ['ГЛАВНАЯ МЫСЛЬ РОЛИКА', 'Ключевое Слово', 'И ПОЯСНЕНИЕ К НЕЙ']);
  // The English page's lines, cased the same way.
  const en = { 'Главная мысль ролика': 'The main idea', 'ключевое слово': 'key word', 'и пояснение к ней': 'and a note' };
  assert.deepEqual(previewLines({ accCase: 'title' }, (x) => en[x]), ['THE MAIN IDEA', 'Key Word', 'AND A NOTE']);
});
