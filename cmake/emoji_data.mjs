// Makes the emoji tab's data files and its Lottie player from the pinned npm packages, at build
// time, into a folder that the build embeds beside the page:
//   data/emoji_keywords.json  {emoji: [keywords and phrases, Russian then English, at most 30]}
//   data/emoji_names_ru.json  {character: its Russian name} (emoji, skin tones, punctuation…)
//   js/lottie.min.js          the Lottie player (lottie-web)
// usage: node cmake/emoji_data.mjs <node_modules> <out folder>
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [modules, out] = process.argv.slice(2);
if (!modules || !out) {
  console.error('usage: node emoji_data.mjs <node_modules> <out folder>');
  process.exit(2);
}

const annotations = (lang) => JSON.parse(readFileSync(
  join(modules, 'cldr-annotations-full', 'annotations', lang, 'annotations.json'), 'utf8')).annotations.annotations;
const ru = annotations('ru');
const en = annotations('en');

const strip = (s) => s.replace(/[\uFE0E\uFE0F]/g, '');
const isEmoji = (s) => /\p{Extended_Pictographic}|\p{Regional_Indicator}|\u20E3/u.test(s);

const keywords = {};
for (const key of new Set([...Object.keys(ru), ...Object.keys(en)])) {
  const k = strip(key);
  if (!k || !isEmoji(k) || /^\p{Emoji_Modifier}$/u.test(k)) continue;
  const phrases = [];
  for (const a of [ru[key], en[key]]) {
    for (const p of [...(a?.tts || []), ...(a?.default || [])]) {
      const t = String(p).trim();
      if (t && !phrases.includes(t)) phrases.push(t);
    }
  }
  if (phrases.length) keywords[k] = [...(keywords[k] || []), ...phrases].filter((p, i, all) => all.indexOf(p) === i).slice(0, 30);
}

const names = {};
for (const [key, a] of Object.entries(ru)) {
  const name = a?.tts?.[0] || a?.default?.[0];
  if (name) names[strip(key) || key] = name;
}

function put(rel, text) {
  const file = join(out, rel);
  mkdirSync(join(file, '..'), { recursive: true });
  writeFileSync(`${file}.tmp`, text);
  renameSync(`${file}.tmp`, file);
}

put('data/emoji_keywords.json', JSON.stringify(keywords));
put('data/emoji_names_ru.json', JSON.stringify(names));
put('js/lottie.min.js', readFileSync(join(modules, 'lottie-web', 'build', 'player', 'lottie.min.js')));
console.log(`emoji data: ${Object.keys(keywords).length} emoji with keywords, ${Object.keys(names).length} names`);
