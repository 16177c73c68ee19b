// The link box and the probe card of the link tab: a pasted link is probed by the native side,
// the card waits (with the tools' installation when it runs first), then shows the video — site,
// title, channel, duration, thumbnail — and the qualities with their sizes and notes, the
// sound-only entry, a file name and the start button. The card keeps the chosen entry; the start
// itself (the request and its arrival in the list) is the tab's, given as `onStart`.
//
// The piece to download (`card.sel`: {cut, from, to} in seconds) is the clip editor's
// (linkdl_clip.js); "download again" and a re-probe after a stale key preselect it with the
// quality.
import { assetUrl, invoke } from './host.js';
import { h, plain } from './dom.js';
import { hostOf, qualityMenu, readFailure, timeText, toolsView } from './linkdl_core.js';
import { clipEditor, clipProbe, clipToggle, cutOf, setClipHooks, startSelection } from './linkdl_clip.js';

const $ = (id) => document.getElementById(id);

// The card's state: idle, waiting for a probe, showing its result or its failure.
export const card = { phase: 'idle', link: '', probe: null, failure: null, choice: null, sel: null, name: '', starting: false };

let ctx = { state: null, onChange: () => {}, onStart: null };
let seq = 0;  // a later probe wins over an earlier one still running

function storedChoice() {
  try { return JSON.parse(localStorage.getItem('linkdl_q') || 'null'); } catch { return null; }
}
function storeChoice(key) {
  try { localStorage.setItem('linkdl_q', JSON.stringify(key)); } catch { /* storage off */ }
}

// Probes a link; `prefer` ({audio_only, quality, from, to}) preselects the entry and the piece.
export async function probeLink(text, prefer = null) {
  const link = String(text ?? '').trim();
  if (!link) return;
  const mine = ++seq;
  Object.assign(card, { phase: 'waiting', link, probe: null, failure: null, sel: null, name: '' });
  clipProbe(null);
  const input = $('linkdlInput');
  if (input && input.value.trim() !== link) input.value = link;
  redrawCard();
  try {
    const p = await invoke('linkdl_probe', { url: link });
    if (mine !== seq) return;
    if (!p || typeof p.key !== 'string' || !p.key) throw new Error('unknown');
    const menu = qualityMenu(p);
    const want = prefer ? preferredKey(menu, prefer) : storedChoice();
    card.choice = menu.find((r) => r.key === want)?.key ?? menu[0]?.key ?? null;
    card.sel = startSelection(Number(p.duration) || 0, prefer);
    Object.assign(card, { phase: 'shown', probe: p });
    clipProbe(p);
  } catch (e) {
    if (mine !== seq) return;
    Object.assign(card, { phase: 'failed', failure: readFailure(e) });
  }
  redrawCard();
}

// The entry for an earlier choice: sound only, else the quality's row or the nearest below it.
function preferredKey(menu, prefer) {
  if (prefer.audio_only) return 'audio';
  const q = Number(prefer.quality) || 0;
  const rows = menu.filter((r) => !r.audio);
  if (!q) return rows[0]?.key;
  return (rows.find((r) => r.h === q) || rows.find((r) => r.h < q) || rows[rows.length - 1])?.key;
}

// What the start sends: the options of linkdl_start and the chosen row.
export function startOptions() {
  const row = qualityMenu(card.probe).find((r) => r.key === card.choice);
  const name = card.name.trim() || null;
  const opts = { quality: row && !row.audio ? row.h : 0, audio_only: !!row?.audio, name };
  const cut = cutOf(card.sel, Number(card.probe?.duration) || 0);
  Object.assign(opts, { from: cut ? cut.from : null, to: cut ? cut.to : null });
  return { opts, row };
}

export function resetCard() {
  seq++;
  Object.assign(card, { phase: 'idle', link: '', probe: null, failure: null, choice: null, sel: null, name: '', starting: false });
  clipProbe(null);
  const input = $('linkdlInput');
  if (input) input.value = '';
  redrawCard();
}

function waitingCard() {
  const tools = toolsView(ctx.state?.tools);
  const line = tools.kind === 'installing'
    ? h('div.ld-wait', { title: 'Только в первый раз' },
      h('div.ld-wait-line', `Готовлю загрузчик… ${tools.pct}%`),
      h('div.ld-bar', h('div.ld-bar-fill', { style: `width:${tools.pct}%` })))
    : h('div.ld-wait', h('div.ld-spin'), h('div.ld-wait-line', 'Разбираю ссылку…'));
  return h('div.ld-card.ld-card-wait', { id: 'linkdlProbeCard', dataset: { phase: 'waiting' } },
    line, plain('div.ld-card-link', card.link));
}

function failedCard() {
  return h('div.ld-card.ld-card-failed', { id: 'linkdlProbeCard', dataset: { phase: 'failed', code: card.failure.code } },
    h('div.ld-fail-mark', '!'),
    h('div.ld-fail-main', h('div.ld-fail-text', card.failure.text), plain('div.ld-card-link', card.link)));
}

// The native side's label of a video whose height the site does not give.
const VIDEO = 'Видео';

function qualityRow(row) {
  const on = row.key === card.choice;
  // The sound-only entry's label and the word for a video of unknown height are the program's
  // own texts, shown in the page's language; a quality's label is kept as it is.
  const own = row.audio || row.label === VIDEO;
  const bits = [own ? h('span.ld-q-label', row.label) : plain('span.ld-q-label', row.label)];
  if (row.audio) bits.push(plain('span.ld-q-ext', row.ext));
  if (row.fps) bits.push(h('span.ld-q-fps', `${row.fps} к/с`));
  if (row.size) bits.push(h('span.ld-q-size', row.size));
  return h(`button.ld-q${on ? '.on' : ''}${row.audio ? '.ld-q-audio' : ''}`, {
    type: 'button', dataset: { key: row.key }, 'aria-pressed': on ? 'true' : 'false',
    onclick: () => { card.choice = row.key; storeChoice(row.key); redrawCard(); },
  }, h('span.ld-q-main', ...bits), row.note ? h('span.ld-q-note', row.note) : null);
}

function shownCard() {
  const p = card.probe;
  const site = p.site || hostOf(p.webpage_url) || hostOf(p.url);
  const picture = p.thumb
    ? h('img.ld-thumb-img', { src: assetUrl(p.thumb), alt: '', onerror: (e) => e.target.remove() })
    : null;
  const menu = qualityMenu(p);
  return h('div.ld-card', { id: 'linkdlProbeCard', dataset: { phase: 'shown', key: p.key } },
    h('div.ld-thumb', h('div.ld-thumb-empty', '▶'), picture,
      p.duration > 0 ? h('span.ld-dur', timeText(p.duration)) : null),
    h('div.ld-card-main',
      plain('div.ld-site', site),
      plain('div.ld-title', p.title || p.webpage_url || p.url),
      p.channel ? plain('div.ld-channel', p.channel) : null,
      menu.length
        ? h('div.ld-qualities', { id: 'linkdlQualities' }, ...menu.map(qualityRow))
        : h('div.ld-q-none', 'Сайт не назвал качеств — скачаем лучшее'),
      clipToggle(),
      h('div.ld-start-row',
        h('input.search-field.ld-fname', {
          id: 'linkdlName', type: 'text', placeholder: 'Имя файла — как у ролика', spellcheck: false, autocomplete: 'off',
          value: card.name, oninput: (e) => { card.name = e.target.value; },
        }),
        h('button.btn.btn-primary.ld-start', {
          type: 'button', id: 'linkdlStart', disabled: card.starting || !ctx.onStart,
          onclick: () => ctx.onStart?.(),
        }, 'Скачать'))),
    clipEditor());
}

export function redrawCard() {
  const area = $('linkdlCard');
  if (!area) return;
  const node = card.phase === 'waiting' ? waitingCard()
    : card.phase === 'failed' ? failedCard()
      : card.phase === 'shown' ? shownCard() : null;
  area.replaceChildren(...(node ? [node] : []));
  ctx.onChange();
}

function looksLikeLink(s) {
  return /^(https?:\/\/)?[^\s/]+\.[^\s]+/i.test(s.trim()) || /^https?:\/\/localhost/i.test(s.trim());
}

// The link box, at the top of the tab's body.
export function mountCard(body, options) {
  ctx = { ...ctx, ...options };
  setClipHooks({ sel: () => (card.phase === 'shown' ? card.sel : null), probe: () => (card.phase === 'shown' ? card.probe : null), redraw: redrawCard });
  const input = h('input.search-field.ld-input', {
    id: 'linkdlInput', type: 'text', placeholder: 'Вставьте ссылку на видео', spellcheck: false, autocomplete: 'off',
  });
  if (card.link) input.value = card.link;
  const go = h('button.btn.btn-primary', { type: 'button', id: 'linkdlGo', onclick: () => probeLink(input.value) }, 'Найти');
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') probeLink(input.value); });
  // A pasted link is probed at once.
  input.addEventListener('paste', () => setTimeout(() => { if (looksLikeLink(input.value)) probeLink(input.value); }, 0));
  body.prepend(h('div.ld-box', input, go));
  redrawCard();
}
