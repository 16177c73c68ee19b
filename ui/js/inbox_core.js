// The vendor's messages without the page: taking fetched messages into the queue, the time shown
// for one, and the links of its text.

export const MAX_TEXT = 2000;

// A message's id as a number: a number as it is, a text of digits as that number; NaN otherwise.
export function idOf(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && /^\d+$/.test(v)) return Number(v);
  return NaN;
}

// Appends the fetched messages not taken before, each id once in the page's life; a message
// needs a non-zero id and a text that is not blank. Returns how many were taken.
export function takeInto(queue, seen, items) {
  let n = 0;
  for (const m of Array.isArray(items) ? items : []) {
    if (!m || typeof m !== 'object') continue;
    const id = idOf(m.id);
    if (!Number.isFinite(id) || id === 0 || seen.has(id)) continue;
    if (typeof m.text !== 'string' || !m.text.trim()) continue;
    seen.add(id);
    queue.push({ id, text: [...m.text].slice(0, MAX_TEXT).join(''), at: m.at == null ? '' : String(m.at) });
    n++;
  }
  return n;
}

// "2025-05-20 09:30" (local time), or any text the Date parser reads; null otherwise.
export function parseAt(at) {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?$/.exec(String(at || '').trim());
  const d = m ? new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0)) : new Date(at);
  return at && !Number.isNaN(d.getTime()) ? d : null;
}

// Today: hours and minutes; another day: the day and the month's short name (British English
// or Russian forms); nothing for a time that does not parse.
export function timeText(at, lang, now = new Date()) {
  const d = parseAt(at);
  if (!d) return '';
  const loc = lang === 'en' ? 'en-GB' : 'ru-RU';
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? d.toLocaleTimeString(loc, { hour: '2-digit', minute: '2-digit' })
    : d.toLocaleDateString(loc, { day: 'numeric', month: 'short' });
}

const escapeRe = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The text in pieces: {text} as it is, and {text, url} for every run that starts with the
// vendor's site ("https://", an optional "www.", its host and "/"; `site` is the host, or
// {scheme, host} for a site of another scheme), up to the next blank, <, >, " or '; its address
// leaves out the run's trailing . , ! ? ; : ).
export function linkParts(text, site) {
  const { scheme = 'https', host } = typeof site === 'string' ? { host: site } : site;
  const re = new RegExp(`${escapeRe(scheme)}://(?:www\\.)?${escapeRe(host)}/[^\\s<>"']*`, 'g');
  const out = [];
  let at = 0;
  for (const m of String(text).matchAll(re)) {
    if (m.index > at) out.push({ text: text.slice(at, m.index) });
    out.push({ text: m[0], url: m[0].replace(/[.,!?;:)]+$/, '') });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

// The local time now as "YYYY-MM-DD HH:MM".
export function localStamp(d = new Date()) {
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}
