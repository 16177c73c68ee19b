// Finds the Russian texts of the page's sources: string literals of scripts (template literals
// with their ${…} parts as {0}, {1}, …) and the shown texts and attributes of HTML files.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';

const CYR = /[А-Яа-яЁё]/;
const collapse = (s) => s.replace(/\s+/g, ' ').trim();

export function listFiles(dir, exts, skip = []) {
  const out = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (skip.some((s) => relative(dir, p) === s)) continue;
      if (statSync(p).isDirectory()) walk(p);
      else if (exts.some((e) => name.endsWith(e))) out.push(p);
    }
  };
  walk(dir);
  return out.sort();
}

const REGEX_BEFORE = new Set(['(', ',', '=', ':', '[', '!', '&', '|', '?', '{', '}', ';', '+', '-', '*', '%', '<', '>', '~', '^', '']);

function unescape(s) {
  return s.replace(/\\(u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|.)/gs, (_, e) => {
    if (e[0] === 'u') return String.fromCodePoint(parseInt(e.replace(/[u{}]/g, ''), 16));
    if (e[0] === 'x') return String.fromCharCode(parseInt(e.slice(1), 16));
    return { n: '\n', t: '\t', r: '\r' }[e] ?? e;
  });
}

// The index just past a regular expression literal that starts at `i`, its flags included.
export function regexEnd(src, i) {
  let j = i + 1; let cls = false;
  while (j < src.length && (src[j] !== '/' || cls)) {
    if (src[j] === '\\') j++;
    else if (src[j] === '[') cls = true;
    else if (src[j] === ']') cls = false;
    j++;
  }
  j++;
  while (/[a-z]/i.test(src[j] || '')) j++;
  return j;
}

// The index just past the "}" that closes a template's "${" whose "{" is at `j - 1`.
export function templateExprEnd(src, j) {
  let depth = 1;
  while (j < src.length && depth) {
    if (src[j] === '{') depth++;
    else if (src[j] === '}') depth--;
    else if (src[j] === '`' || src[j] === '"' || src[j] === "'") {
      // A string inside the expression: skip it whole.
      const q = src[j]; j++;
      while (j < src.length && src[j] !== q) { if (src[j] === '\\') j++; j++; }
    }
    j++;
  }
  return j;
}

// String literals of a script: [{text, line}], regular expressions and comments skipped.
export function scriptStrings(src) {
  const out = [];
  let i = 0;
  let last = '';
  const line = (at) => src.slice(0, at).split('\n').length;
  while (i < src.length) {
    const c = src[i];
    if (c === '/' && src[i + 1] === '/') { i = src.indexOf('\n', i); if (i < 0) break; continue; }
    if (c === '/' && src[i + 1] === '*') { i = src.indexOf('*/', i + 2) + 2; continue; }
    if (c === '/' && REGEX_BEFORE.has(last)) {
      i = regexEnd(src, i);
      last = 'r';
      continue;
    }
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < src.length && src[j] !== c) { if (src[j] === '\\') j++; j++; }
      out.push({ text: unescape(src.slice(i + 1, j)), line: line(i) });
      i = j + 1; last = 's';
      continue;
    }
    if (c === '`') {
      let j = i + 1; let text = ''; let n = 0;
      while (j < src.length && src[j] !== '`') {
        if (src[j] === '\\') { text += src.slice(j, j + 2); j += 2; continue; }
        if (src[j] === '$' && src[j + 1] === '{') {
          j = templateExprEnd(src, j + 2);
          text += `{${n++}}`;
          continue;
        }
        text += src[j++];
      }
      out.push({ text: unescape(text), line: line(i) });
      i = j + 1; last = 's';
      continue;
    }
    if (/[\w$]/.test(c)) {
      let j = i;
      while (/[\w$]/.test(src[j] || '')) j++;
      // After these words a slash starts a regular expression.
      last = /^(return|typeof|case|in|of|void|throw|else|do)$/.test(src.slice(i, j)) ? '' : 'w';
      i = j;
      continue;
    }
    if (!/\s/.test(c)) last = c;
    i++;
  }
  return out;
}

const SHOWN_ATTRS = ['title', 'placeholder', 'aria-label', 'data-tw-tip'];

// Shown texts of an HTML file: text between tags and the attributes that are translated.
export function htmlTexts(src) {
  const out = [];
  const body = src.replace(/<script[\s\S]*?<\/script>/gi, '').replace(/<style[\s\S]*?<\/style>/gi, '').replace(/<!--[\s\S]*?-->/g, '');
  for (const m of body.matchAll(/>([^<]+)</g)) out.push({ text: m[1] });
  for (const m of body.matchAll(/\s([\w-]+)="([^"]*)"/g)) if (SHOWN_ATTRS.includes(m[1])) out.push({ text: m[2] });
  return out;
}

// The Russian texts of the files: [{file, text, line}].
export function russianTexts(root, files) {
  const out = [];
  for (const f of files) {
    const src = readFileSync(f, 'utf8');
    const found = f.endsWith('.html') ? htmlTexts(src) : scriptStrings(src);
    for (const { text, line } of found) {
      const t = collapse(text);
      if (CYR.test(t)) out.push({ file: relative(root, f), text: t, line });
    }
  }
  return out;
}
