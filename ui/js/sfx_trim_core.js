// The silence trims' rules without a page: folder keys and the inside test the trim state is
// matched with, the texts of a trimmed sound and of a folder run, the copies' size, and which
// trimmed folder the automatic re-trim takes next. Pure code: no DOM, so node's test runner
// can load it.

import { caseKey } from './sounds_core.js';

// The key of a path as the native side stores it: "/" as "\", no trailing "\".
export const trimKey = (p) => caseKey(String(p || '').replace(/\//g, '\\').replace(/\\+$/, ''));

// A key strictly inside a folder key.
export const insideKey = (key, folder) => key.length > folder.length && key.startsWith(folder) && key[folder.length] === '\\';

// Seconds with one decimal and a decimal comma.
const secs1 = (s) => (Math.round(s * 10) / 10).toFixed(1).replace('.', ',');

// "1,0 с в начале, 0,9 с в конце": the amounts of 0.05 s and more.
export function cutAmounts(lead, tail) {
  const parts = [];
  if (lead >= 0.05) parts.push(`${secs1(lead)} с в начале`);
  if (tail >= 0.05) parts.push(`${secs1(tail)} с в конце`);
  return parts.join(', ');
}

// The scissors mark's title and the notice after a trim.
export function trimmedTitle(trim) {
  const a = cutAmounts(trim.lead, trim.tail);
  return a ? `Тишина обрезана: ${a}. Оригинал не тронут` : 'Тишина обрезана. Оригинал не тронут';
}
export function trimmedNotice(trim) {
  const a = cutAmounts(trim.lead, trim.tail);
  return a ? `Тишина обрезана: ${a}` : 'Тишина обрезана: совсем немного';
}

// Where the animation cuts, as parts of the source's length.
export function cutPoints(r) {
  const whole = r.dur + r.lead + r.tail;
  if (!(whole > 0)) return [0, 1];
  return [r.lead / whole, 1 - r.tail / whole];
}

// "убрано 42 с", "убрано 2 мин 5 с".
export function savedText(saved) {
  const s = Math.round(Number(saved) || 0);
  return s < 60 ? `${s} с` : `${Math.floor(s / 60)} мин ${s % 60} с`;
}

// The notice after a folder run the user started.
export function folderNotice(sum) {
  const saved = savedText(sum.saved);
  if (sum.failed) {
    return sum.cut ? `Обрезано ${sum.cut} из ${sum.total} · убрано ${saved} тишины · не прочитались: ${sum.failed}`
      : `Тишины по краям не нашлось · не прочитались: ${sum.failed}`;
  }
  return sum.cut ? `Обрезано ${sum.cut} из ${sum.total} · убрано ${saved} тишины` : 'Тишины по краям не нашлось';
}

// The copies' size in the settings: megabytes with one decimal above 1,048,576 bytes.
export function bytesText(bytes) {
  const b = Number(bytes) || 0;
  if (b > 1048576) return `${(b / 1048576).toFixed(1).replace('.', ',')} МБ`;
  return `${Math.max(1, Math.round(b / 1024))} КБ`;
}

// How a folder stands: 'trimmed' (in the list), 'inside' (inside a trimmed one), 'below' (only
// folders inside it are trimmed) or 'none'.
export function folderState(folder, trimmedFolders) {
  const k = trimKey(folder);
  const keys = trimmedFolders.map(trimKey);
  if (keys.includes(k)) return 'trimmed';
  if (keys.some((t) => insideKey(k, t))) return 'inside';
  if (keys.some((t) => insideKey(t, k))) return 'below';
  return 'none';
}

// The library files under a folder, and those of them that play a copy.
export function folderCounts(folder, files) {
  const k = trimKey(folder);
  let all = 0;
  let cut = 0;
  for (const f of files) {
    if (f.cloud || !insideKey(trimKey(f.path), k)) continue;
    all++;
    if (f.trim && f.trim.path) cut++;
  }
  return { all, cut };
}

// The trimmed folder the automatic re-trim takes after a list load: the first whose count of
// files without a current trim (and not switched off) is above 0 and was not tried with that
// count yet. `tried` (folder key → count) remembers the tries.
export function nextRetrim(status, files, tried) {
  const off = new Set(status.off || []);
  for (const folder of status.folders || []) {
    const k = trimKey(folder);
    let n = 0;
    for (const f of files) {
      if (f.cloud || f.trim) continue;
      const fk = trimKey(f.path);
      if (insideKey(fk, k) && !off.has(fk)) n++;
    }
    if (n && tried.get(k) !== n) {
      tried.set(k, n);
      return folder;
    }
  }
  return null;
}
