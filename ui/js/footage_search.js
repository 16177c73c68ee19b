// The footage tab's search box, in the title bar while the tab is open. In the tab's own views it
// filters the library and "Недавние" by the folder picker's word rules (lower case, "ё" as "е",
// the stop words and endings dropped), 160 ms after the last key; in the stock mode it is the
// stock search's box, which hands it its query, its hints and its own typing (footage_stock.js).
import { h } from './dom.js';
import { searchWords as wordsOf } from './footage_media_core.js';

const TYPE_WAIT = 160;
let field = null;
let local = '';     // the query of the tab's own views
let words = [];
let stock = null;   // {active(), value(), placeholder(), onInput(text), onEnter(text), list}
let redraw = () => {};
let timer = null;

// The words the library and the inbox view are filtered by; none while nothing is typed.
export const searchWords = () => words;

export function setStockSearch(adapter) { stock = adapter; }
export const searchField = () => field;

const stockMode = () => !!stock?.active();

function onInput() {
  if (stockMode()) { stock.onInput(field.value); return; }
  clearTimeout(timer);
  timer = setTimeout(() => setLocal(field.value), TYPE_WAIT);
}

function setLocal(text) {
  clearTimeout(timer);
  const next = wordsOf(text);
  local = text;
  if (next.join(' ') === words.join(' ')) return;
  words = next;
  redraw();
}

// Puts the box into the title bar's slot; `onChange` redraws the view when the words change.
export function mountSearch(slot, onChange) {
  redraw = onChange;
  field = h('input.search-field.fv-search', { id: 'footageSearch', type: 'search', autocomplete: 'off' });
  field.addEventListener('input', onInput);
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      if (stockMode()) { clearTimeout(timer); stock.onEnter(field.value); } else setLocal(field.value);
    } else if (e.key === 'Escape' && field.value) {
      e.preventDefault();
      e.stopPropagation();
      field.value = '';
      if (!stockMode()) setLocal('');
    }
  });
  slot.append(field);
  paintSearch();
}

export function unmountSearch() {
  clearTimeout(timer);
  field?.remove();
  field = null;
}

// The box as the mode stands: the stock query and its hints, or the tab's own query.
export function paintSearch() {
  if (!field) return;
  if (stockMode()) {
    field.value = stock.value();
    field.placeholder = stock.placeholder();
    field.setAttribute('list', stock.list);
  } else {
    field.value = local;
    field.placeholder = 'Поиск по футажам';
    field.removeAttribute('list');
  }
}

export function focusSearch() {
  if (!field) return false;
  field.focus();
  field.select();
  return true;
}
