// Keys of the Sounds and Music lists, as in the footage tab: the arrows move the selected row,
// Enter and Space play it or stop it. They act while the list is shown, no field has the focus and
// nothing lies over it.
import { state as sections } from './sections.js';
import { ext } from './sounds_state.js';

let selected = null; // the key of the selected row

const rowsShown = () => [...document.querySelectorAll('#sfxList .snd-row')];
const isField = (el) => !!el && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));
const covered = () => document.body.classList.contains('tws-open')
  || [...document.querySelectorAll('.overlay, #authOverlay, .snd-pop, .snd-menu')].some((el) => !el.hidden && el.getClientRects().length > 0);
const listShown = () => document.body.dataset.view === 'sfx' && !sections.panel && !!document.getElementById('sfxList')?.offsetParent;

function mark(row, on) {
  row.classList.toggle('sel', on);
  row.setAttribute('aria-selected', on ? 'true' : 'false');
}

function select(row) {
  for (const r of rowsShown()) if (r.classList.contains('sel')) mark(r, false);
  selected = row.dataset.key;
  mark(row, true);
}

function move(by) {
  const rows = rowsShown();
  if (!rows.length) return false;
  const at = rows.findIndex((r) => r.dataset.key === selected);
  const next = rows[at < 0 ? (by > 0 ? 0 : rows.length - 1) : Math.max(0, Math.min(rows.length - 1, at + by))];
  select(next);
  // Scrolling brings the list's next rows in when it nears its end.
  next.scrollIntoView({ block: 'nearest' });
  document.getElementById('sfxList').dispatchEvent(new Event('scroll'));
  return true;
}

function play() {
  const row = rowsShown().find((r) => r.dataset.key === selected);
  if (!row) return false;
  row.querySelector('.snd-play')?.click();
  return true;
}

document.addEventListener('keydown', (e) => {
  if (!listShown() || covered() || e.altKey || e.ctrlKey || e.metaKey || isField(e.target)) return;
  let done = false;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') done = move(e.key === 'ArrowDown' ? 1 : -1);
  else if ((e.key === 'Enter' || e.key === ' ') && e.target?.tagName !== 'BUTTON') done = play();
  if (!done) return;
  e.preventDefault();
  e.stopPropagation();
});

// A row pressed is the selected one.
document.addEventListener('click', (e) => {
  const row = e.target.closest?.('#sfxList .snd-row');
  if (row) select(row);
}, true);

// A redrawn list keeps the selected row marked; another section starts without one.
ext.row.push((f, row) => { if (f.key === selected) mark(row, true); });
window.addEventListener('tw-audio-section', () => { selected = null; });
