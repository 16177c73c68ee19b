// Translation engine of the page: an exact dictionary from Russian interface texts to English,
// numbered forms for texts with numbers, and patterns for keys with placeholders.
// Pure code: no DOM, so node's test runner can load it.

const CYR = /[А-Яа-яЁё]/;
const CYR_G = /[А-Яа-яЁё]/g;
const NUM = /\d+(?:[.,]\d+)?/g;
const PH = /\{(\d+)\}/g;
// A word that agrees with a number in English: "{0:sound|sounds}" is the first form when value
// {0} is 1, else the second. The Russian keys pick their form by the Russian rule, under which
// 21 takes the form of 1, so the English value chooses again.
const FORM = /\{(\d+):([^|{}]*)\|([^{}]*)\}/g;

export function hasCyrillic(s) {
  return CYR.test(s);
}

export function collapse(s) {
  return String(s).replace(/\s+/g, ' ').trim();
}

function escapeRe(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Whether a key with placeholders is worth a pattern: enough fixed Russian text to be safe,
// and not just "{0} word" (a number with a unit is left to the numbered lookup).
function patternWorthy(key) {
  const fixed = key.replace(PH, '');
  if ((fixed.match(CYR_G) || []).length < 3) return false;
  if (/^\{\d+\} \S+$/.test(key)) return false;
  return true;
}

function makePattern(key, en) {
  const order = [];
  let src = '^';
  let last = 0;
  for (const m of key.matchAll(PH)) {
    src += escapeRe(key.slice(last, m.index)) + '(.+?)';
    order.push(m[1]);
    last = m.index + m[0].length;
  }
  src += escapeRe(key.slice(last)) + '$';
  return { re: new RegExp(src, 's'), order, en, fixed: key.replace(PH, '').length };
}

function fill(en, values) {
  return en
    .replace(FORM, (all, n, one, other) => (values[n] !== undefined ? (String(values[n]) === '1' ? one : other) : all))
    .replace(PH, (all, n) => (values[n] !== undefined ? values[n] : all));
}

// A number as the English page writes it: a decimal comma becomes a point ("1,5" → "1.5", a
// time "0:10,6" → "0:10.6"). Anything else stays as it is.
export function enNumber(v) {
  return typeof v === 'string' && /^\d+(?::\d+)*,\d+$/.test(v) ? v.replace(',', '.') : v;
}

// Builds a translator from a table { russian: english | null }.
export function buildTranslator(table) {
  const exact = new Map();
  const patterns = [];
  for (const [ru, en] of Object.entries(table)) {
    if (en == null || en === '' || en === ru) continue;
    const key = collapse(ru);
    exact.set(key, en);
    if (/\{\d+\}/.test(key) && patternWorthy(key)) patterns.push(makePattern(key, en));
  }
  patterns.sort((a, b) => b.fixed - a.fixed);

  // The English of a collapsed text, or null.
  function core(text) {
    const hit = exact.get(text);
    if (hit !== undefined) return hit;
    const nums = [];
    const numbered = text.replace(NUM, (n) => `{${nums.push(n) - 1}}`);
    if (nums.length) {
      const en = exact.get(numbered);
      if (en !== undefined) return fill(en, nums.map(enNumber));
    }
    for (const p of patterns) {
      const m = p.re.exec(text);
      if (!m) continue;
      const values = {};
      p.order.forEach((n, i) => {
        const part = m[i + 1];
        values[n] = (hasCyrillic(part) && core(collapse(part))) || enNumber(part);
      });
      return fill(p.en, values);
    }
    return null;
  }

  // The English of a text with its outer whitespace kept, or null when there is none.
  function translate(text) {
    if (text == null) return null;
    const s = String(text);
    const body = collapse(s);
    if (!body || !hasCyrillic(body)) return null;
    const en = core(body);
    if (en == null) return null;
    const lead = s.match(/^\s*/)[0];
    const trail = s.slice(lead.length).match(/\s*$/)[0];
    return lead + en + trail;
  }

  return { translate, size: exact.size, patternCount: patterns.length };
}

// Fills numbered placeholders: format('Папка «{0}» удалена', name).
export function format(text, ...values) {
  return fill(String(text), values);
}

// format() for an English text: numbers among the values take the English form.
export function formatEn(text, ...values) {
  return fill(String(text), values.map(enNumber));
}
