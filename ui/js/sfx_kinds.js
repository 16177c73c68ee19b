// The row of detected kinds above the sound list (moods above the music list): one chip per kind
// with its count, which filters the list; each chip's menu hides the kind or makes a tag of it.
// A row's menu marks a sound as not of its detected kind. The corrections live in the section's
// metadata (`kind_hidden`, `kind_overrides`) and can be reset at once.
import { h, plain } from './dom.js';
import { t, tf } from './i18n.js';
import { toast } from './toast.js';
import { twConfirm } from './confirm.js';
import { st, ext, redraw, changeMeta, inScope } from './sounds_state.js';
import { toggleIn } from './sounds_core.js';
import { openPop, menuOf } from './sounds_side.js';
import { KIND_LABELS } from './ai_core.js';
import { applyTable } from './ai.js';

const $ = (id) => document.getElementById(id);
// Tags made from a detected kind or a mood.
export const KIND_TAG = { icon: '', color: '#9a9a9a' };

let chosen = null; // {section, id}: the kind or mood the list is filtered by

const music = () => st.section === 'music';
const hiddenKinds = () => (Array.isArray(st.meta.kind_hidden) ? st.meta.kind_hidden : []);
const overrides = () => (st.meta.kind_overrides && typeof st.meta.kind_overrides === 'object' ? st.meta.kind_overrides : {});
export const kindShown = (kind) => !!KIND_LABELS[kind] && !hiddenKinds().includes(kind);

// The moods of a track: the server's (words, or "word:weight") and the local analysis's.
function moodsOf(f) {
  const out = new Set();
  for (const m of (f.cloud && Array.isArray(f.cloud.moods) ? f.cloud.moods : [])) {
    const w = String(m).split(':')[0].trim().toLowerCase();
    if (w) out.add(w);
  }
  for (const m of (f.aiRow && Array.isArray(f.aiRow.moods) ? f.aiRow.moods : [])) {
    const w = String(m).trim().toLowerCase();
    if (w) out.add(w);
  }
  return [...out];
}

// The ids an item has in the row: its shown kind (sounds) or its moods (music).
function idsOf(f) {
  if (music()) return moodsOf(f);
  return !f.cloud && kindShown(f.aiKind) ? [f.aiKind] : [];
}

// The English label of a kind (in both languages), a mood's word capitalised.
const labelOf = (id) => (music() ? id.charAt(0).toUpperCase() + id.slice(1) : KIND_LABELS[id][0]);

function passes(f) {
  if (!chosen || chosen.section !== st.section) return true;
  return idsOf(f).includes(chosen.id);
}

function corrections() {
  return hiddenKinds().length + Object.values(overrides()).filter((v) => v === 'none').length;
}

// ---- the row ----

function rowBox() {
  if ($('sndKinds')) return $('sndKinds');
  const list = $('sfxList');
  if (!list) return null;
  const box = h('div.snd-kinds', { id: 'sndKinds', hidden: true });
  list.before(box);
  return box;
}

function drawRow() {
  const box = rowBox();
  if (!box) return;
  const counts = new Map();
  for (const f of st.files) {
    if (!inScope(f)) continue;
    for (const id of idsOf(f)) counts.set(id, (counts.get(id) || 0) + 1);
  }
  if (chosen && (chosen.section !== st.section || !counts.has(chosen.id))) chosen = null;
  const ids = [...counts.keys()].sort((a, b) => counts.get(b) - counts.get(a) || a.localeCompare(b));
  const fixes = music() ? 0 : corrections();
  box.hidden = !ids.length && !fixes;
  box.replaceChildren(
    ...ids.map((id) => {
      const on = chosen?.id === id;
      const label = plain('span', labelOf(id));
      return h('span.snd-kind', { class: on ? 'active' : null, dataset: { kind: id } },
        h('button.snd-kind-pick', { type: 'button', onclick: () => pick(id) }, label, h('span.snd-kind-n', {}, String(counts.get(id)))),
        h('button.snd-kind-more', { type: 'button', title: 'Ещё', onclick: (e) => chipMenu(id, e.currentTarget) }, '⋯'));
    }),
    ...(fixes ? [h('button.btn.btn-ghost.btn-small.snd-kind-reset', { id: 'sndKindsReset', type: 'button', onclick: reset }, 'Сбросить исправления')] : []));
}

function pick(id) {
  chosen = chosen?.id === id ? null : { section: st.section, id };
  redraw.list();
}

function chipMenu(id, anchor) {
  const items = [[tf('Сделать тегом «{0}»', labelOf(id)), () => makeTag(id)]];
  if (!music()) items.push([t('Скрыть этот вид'), () => hideKind(id)]);
  openPop(anchor, menuOf(items));
}

// ---- the corrections ----

async function hideKind(kind) {
  st.meta.kind_hidden = [...new Set([...hiddenKinds(), kind])];
  if (chosen?.id === kind) chosen = null;
  await changeMeta();
}

async function notOfKind(f) {
  const label = KIND_LABELS[f.aiKind][0];
  st.meta.kind_overrides = { ...overrides(), [f.key]: 'none' };
  f.aiKind = '';
  f.aiWords = '';
  await changeMeta();
  toast('success', tf('Вид «{0}» убран с этого звука', label));
}

async function reset() {
  const yes = await twConfirm(t('Вернуть виды звуков, как их определил ИИ?\nСкрытые виды снова покажутся, а убранные со звуков — вернутся'), { yes: t('Вернуть') });
  if (!yes) return;
  st.meta.kind_hidden = [];
  st.meta.kind_overrides = {};
  applyTable(st.section);
  await changeMeta();
  toast('success', 'Виды звуков возвращены');
}

// A tag of the kind's or mood's name, given to every item of the section that has it now.
async function makeTag(id) {
  const name = labelOf(id);
  st.meta.tags ||= [];
  if (!st.meta.tags.some((c) => c.name === name)) st.meta.tags.push({ name, ...KIND_TAG, cover: '' });
  let n = 0;
  for (const f of st.files) {
    if (!idsOf(f).includes(id)) continue;
    toggleIn(st.meta.tag_associations, f.key, name, true);
    n++;
  }
  await changeMeta();
  toast('success', tf('Тег «{0}»: {1}', name, n));
}

function rowMenu(f) {
  if (music() || f.cloud || !kindShown(f.aiKind)) return [];
  return [[tf('Это не «{0}»', KIND_LABELS[f.aiKind][0]), () => notOfKind(f)]];
}

ext.filters.push({ pass: passes, on: () => !!chosen && chosen.section === st.section });
ext.afterDraw.push(drawRow);
ext.rowMenu.push(rowMenu);
