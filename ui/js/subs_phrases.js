// The phrase editor: a view over the subtitles tab in which the words of an effect-style job are
// corrected, each phrase's key words picked and phrases hidden; "Применить" sends them to the
// job's edit server, which re-renders the changed phrases and replaces them on the timeline.
import { call, invoke } from './host.js';
import { toast } from './toast.js';
import { twConfirm } from './confirm.js';
import { twUsage } from './usage.js';
import { h, plain } from './dom.js';
import { S } from './subs_state.js';
import { stageAspect } from './subs_core.js';
import { channelFrame } from './subs_gallery.js';
import {
  changedCount, clickWord, clock, clone, commitText, firstOf, lastOf, loadState, phraseSpan, phraseText, seekPoint,
  signature, toggleHide,
} from './subs_phrases_core.js';

const E = { id: null, job: null, words: [], phrases: [], base: [], dur: 0, selected: -1, undo: [], busy: false, root: null };

export const editorOpen = () => !!E.id;
export const editorJob = () => E.id;

function setStatus(text, tone = '') {
  const el = E.root?.querySelector('.spe-status');
  if (!el) return;
  el.textContent = text;
  el.dataset.tone = tone;
}

async function loadFromServer() {
  const st = loadState(await invoke('subs_edit_api', { id: E.id, path: '/api/state' }));
  E.words = st.words;
  E.phrases = st.phrases;
  E.dur = st.dur;
  E.base = st.base;
  E.undo = [];
}

function summaryLine() {
  return `${E.phrases.length} фраз · ${clock(E.dur)}`;
}

export async function openEditor(job) {
  if (E.id || !job) return;
  E.id = job.id;
  E.job = job;
  E.selected = -1;
  E.busy = false;
  E.words = [];
  E.phrases = [];
  build();
  twUsage('subs_editor');
  document.addEventListener('keydown', onKey, true);
  try {
    await invoke('subs_edit_open', { id: job.id });
    if (E.id !== job.id) return;
    await loadFromServer();
    if (E.id !== job.id) return;
    drawList();
    setStatus(summaryLine());
  } catch (e) {
    if (E.id !== job.id) return;
    closeEditor(false);
    toast('error', String(e) === 'no_job' ? 'Исправить текст можно, когда субтитры готовы' : `Не открылось (${e})`);
  }
}

export async function closeEditor(ask = true) {
  if (!E.id) return;
  if (ask && !E.busy && changedCount(E.words, E.phrases, E.base) > 0) {
    const yes = await twConfirm('Закрыть без «Применить»? Исправления не попадут на таймлайн', { yes: 'Закрыть' });
    if (!yes) return;
  }
  const id = E.id;
  E.id = null;
  E.root?.remove();
  E.root = null;
  document.removeEventListener('keydown', onKey, true);
  call('subs_edit_close', { id });
}

// ---- the view ----

function build() {
  const host = document.getElementById('view-sfx');
  const t = E.job;
  const frame = h('div.spe-frame');
  frame.style.aspectRatio = String(stageAspect(t));
  const img = h('img.subs-frame-img', { alt: '', dataset: { subsFrame: '' } });
  if (S.frame.url) img.src = S.frame.url;
  else img.hidden = true;
  frame.append(img);
  E.root = h('div.spe', { id: 'subsEditor' },
    h('div.spe-top',
      h('div.spe-title', h('b', 'Исправить текст'), ' ', plain('span.spe-job', t.timeline || t.name || '')),
      h('div.spe-status'),
      h('button.btn.btn-small.spe-undo', { type: 'button', disabled: true, title: 'Отменить последнюю правку (Ctrl+Z)', onclick: undo }, 'Отменить'),
      h('button.btn.btn-small.btn-primary.spe-apply', { type: 'button', disabled: true, onclick: apply }, 'Применить'),
      h('button.spe-close', { type: 'button', title: 'Закрыть (Esc)', onclick: () => closeEditor(true) }, '✕')),
    h('div.spe-body',
      h('div.spe-left', frame, h('div.spe-caption', 'Кадр из DaVinci — нажмите на фразу, и DaVinci перейдёт к ней')),
      h('div.spe-right',
        h('div.spe-hint', 'Нажмите на фразу, чтобы исправить слова. Изменённые отмечены точкой — «Применить» перерисует только их и заменит на таймлайне'),
        h('div.spe-list', h('div.subs-spinner')))));
  host.append(E.root);
}

function buttons() {
  const n = changedCount(E.words, E.phrases, E.base);
  const applyBtn = E.root.querySelector('.spe-apply');
  applyBtn.disabled = E.busy || n === 0;
  applyBtn.textContent = E.busy ? 'Применяю…' : n > 0 ? `Применить · ${n}` : 'Применить';
  E.root.querySelector('.spe-undo').disabled = E.busy || E.undo.length === 0;
}

function wordsView(p) {
  const out = [];
  if (p.hide) out.push(h('i.spe-hidden', 'скрыта'), ' ');
  for (let i = firstOf(p); i <= lastOf(p); i++) {
    const w = E.words[i];
    if (!w) continue;
    if (i > firstOf(p)) out.push(' ');
    out.push(i >= p.acc[0] && i <= p.acc[1] ? plain('b', w.w) : plain('span', w.w));
  }
  return out;
}

function selectedView(p, index) {
  const field = h('input.spe-field', { type: 'text', spellcheck: true, value: phraseText(E.words, p) });
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      select(Math.min(index + 1, E.phrases.length - 1));
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      field.dataset.dropped = '1';
      drawList();
    }
  });
  field.addEventListener('blur', () => { if (!field.dataset.dropped && field.isConnected) commit(index, field.value, false); });
  const words = h('div.spe-words');
  for (let i = firstOf(p); i <= lastOf(p); i++) {
    const on = i >= p.acc[0] && i <= p.acc[1];
    words.append(plain(`button.spe-word${on ? '.on' : ''}`, E.words[i]?.w ?? '', {
      type: 'button',
      onmousedown: (e) => e.preventDefault(),
      onclick: () => change(() => clickWord(E.phrases[index], i)),
    }));
  }
  return [field, h('div.spe-keyhint', 'Главное слово — нажмите на слово, оно будет крупным'), words,
    h('button.btn.btn-small.btn-ghost.spe-hide', {
      type: 'button', onmousedown: (e) => e.preventDefault(), onclick: () => change(() => { toggleHide(E.phrases[index]); return true; }),
    }, p.hide ? 'Показать фразу' : 'Скрыть фразу')];
}

function drawList() {
  if (!E.root) return;
  const list = E.root.querySelector('.spe-list');
  const scroll = list.scrollTop;
  const hadFocus = document.activeElement?.classList.contains('spe-field');
  const rows = E.phrases.map((p, i) => {
    const [start] = phraseSpan(E.words, E.phrases, i, E.dur);
    const changed = E.base[i] !== signature(E.words, p);
    const row = h(`div.spe-row${i === E.selected ? '.on' : ''}${p.hide ? '.hidden' : ''}`, { dataset: { index: String(i) } },
      h('span.spe-time', clock(start)),
      changed ? h('span.spe-dot', { title: 'Изменена' }) : null,
      h('div.spe-main', ...(i === E.selected ? selectedView(p, i) : [h('div.spe-text', ...wordsView(p))])));
    // On press, so the text field keeps its focus until its text is taken.
    if (i !== E.selected) row.addEventListener('mousedown', (e) => { e.preventDefault(); select(i); });
    return row;
  });
  list.replaceChildren(...rows);
  list.scrollTop = scroll;
  if (hadFocus || E.selected >= 0) list.querySelector('.spe-field')?.focus();
  buttons();
}

// Every change: a snapshot onto the undo stack first, then the change, then a redraw.
function change(fn) {
  const snap = { words: clone(E.words), phrases: clone(E.phrases) };
  if (fn() === false) return;
  E.undo.push(snap);
  drawList();
}

function commit(index, text, enter) {
  const snap = { words: clone(E.words), phrases: clone(E.phrases) };
  if (!commitText(E, index, text, E.dur)) return;
  E.undo.push(snap);
  if (!enter) drawList();
}

function undo() {
  if (E.busy || !E.undo.length) return;
  const s = E.undo.pop();
  E.words = s.words;
  E.phrases = s.phrases;
  drawList();
}

function select(i) {
  if (i < 0 || i >= E.phrases.length) return;
  // The text being typed is taken before the row it belongs to goes.
  const field = E.root.querySelector('.spe-field');
  if (field && E.selected >= 0 && !field.dataset.dropped) {
    field.dataset.dropped = '1';
    commit(E.selected, field.value, true);
  }
  E.selected = i;
  drawList();
  E.root.querySelector(`.spe-row[data-index="${i}"]`)?.scrollIntoView({ block: 'nearest' });
  const [start, end] = phraseSpan(E.words, E.phrases, i, E.dur);
  invoke('resolve_bridge', { path: '/seek', body: { sec: seekPoint(start, end) } }).then(() => channelFrame()).catch(() => {});
}

async function apply() {
  if (E.busy || changedCount(E.words, E.phrases, E.base) === 0) return;
  E.busy = true;
  buttons();
  setStatus('Перерисовываю изменённые фразы…');
  const body = { words: E.words, events: E.phrases };
  try {
    try {
      await invoke('subs_edit_api', { id: E.id, path: '/api/apply', body });
    } catch (e) {
      // The session ended under the editor (its engine stopped): a new one, and once more.
      if (String(e) !== 'closed') throw e;
      await invoke('subs_edit_open', { id: E.id });
      await invoke('subs_edit_api', { id: E.id, path: '/api/apply', body });
    }
  } catch (e) {
    E.busy = false;
    buttons();
    setStatus(`Не получилось: ${e}`, 'error');
  }
}

// The job's subs-progress events, handed over by the tab.
export async function onEditorProgress(ev) {
  if (!E.id || ev.id !== E.id) return;
  if (ev.stage === 'edit_render') {
    setStatus(`Перерисовываю изменённые фразы… ${Math.round((Number(ev.pct) || 0) * 100)}%`);
  } else if (ev.stage === 'done' && ev.text === 'edit') {
    E.busy = false;
    try { await invoke('subs_edit_api', { id: E.id, path: '/api/status' }); } catch { /* not used */ }
    try { await loadFromServer(); } catch { /* the list stays */ }
    drawList();
    setStatus('Готово — заменил на таймлайне', 'ok');
    channelFrame();
  } else if (ev.stage === 'edit_error') {
    E.busy = false;
    drawList();
    setStatus('Не применилось — попробуйте ещё раз', 'error');
  }
}

function onKey(e) {
  if (!E.id || document.getElementById('twConfirmModal')?.hidden === false) return;
  const inField = e.target?.classList?.contains('spe-field');
  if (e.key === 'Escape' && !inField) {
    e.preventDefault();
    e.stopPropagation();
    closeEditor(true);
  } else if ((e.ctrlKey || e.metaKey) && e.code === 'KeyZ' && !inField) {
    e.preventDefault();
    e.stopPropagation();
    undo();
  } else if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && !inField) {
    e.preventDefault();
    e.stopPropagation();
    select(E.selected + (e.key === 'ArrowDown' ? 1 : -1));
  }
}
