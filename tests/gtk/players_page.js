// The page side of players.test.mjs, run inside the GTK window's page by the probe.
import { pause, until } from './probe_wait.js';

const state = (v, seen = {}) => ({
  src: decodeURIComponent(v.currentSrc || v.src || '').replace(/\?cap=.*/, '').split('/').slice(-2).join('/'),
  readyState: v.readyState, time: Math.round(v.currentTime * 100) / 100, duration: v.duration, paused: v.paused,
  error: v.error ? v.error.code : null, ...seen,
});

// Whether a video plays on and on: its time runs, it starts again at its end, and its second pass
// runs to near the end too (a player that ends a pass early, after the seek back, fails here).
// Its bound only catches a player that stopped: a machine whose every core is busy decodes
// several previews at once many times slower than they play.
const kLoopWait = 300000;
async function loops(v, ms = kLoopWait) {
  const end = Date.now() + ms;
  const seen = { ran: false, wrapped: false, second: 0 };
  let first = null;
  let last = 0;
  while (Date.now() < end) {
    const t = v.currentTime;
    if (v.readyState >= 2 && !v.paused && first === null) first = t;
    if (first !== null && t > first + 0.3) seen.ran = true;
    if (seen.ran && t < last - 0.5) seen.wrapped = true;
    if (seen.wrapped) seen.second = Math.max(seen.second, t);
    if (seen.wrapped && v.duration > 0 && seen.second >= v.duration * 0.8) return { ok: true, ...seen };
    last = t;
    await pause(40);
  }
  return { ok: false, ...seen };
}

// Opens a section by its title-bar button.
export async function openTab(tab) {
  const b = await until(() => document.querySelector(`.app-sec[data-tab="${tab}"]:not(.tw-off)`), `the ${tab} button`);
  b.click();
  return true;
}

// The preset cards' previews: whether each plays on and on, and their states.
export async function presetPreviews() {
  await openTab('presets');
  const videos = await until(() => {
    const v = [...document.querySelectorAll('.efx-card video')];
    return v.length > 0 && v;
  }, 'the preset cards');
  const seen = await Promise.all(videos.map((v) => loops(v)));
  return videos.map((v, i) => state(v, seen[i]));
}

// The footage card `name` opened in the viewer, once the viewer plays a source whose path matches
// `source`: whether it plays on and on, and its state. The viewer stays open.
export async function footageViewer({ name, source }) {
  await openTab('footage');
  const card = await until(() => [...document.querySelectorAll('#footageView .fv-card')]
    .find((c) => c.textContent.includes(name)), `the card ${name}`);
  card.click();
  const re = new RegExp(source);
  const video = await until(() => {
    const v = document.querySelector('#footageViewer video');
    return v && re.test(decodeURIComponent(v.currentSrc || v.src || '')) && v;
  }, `the viewer playing ${source}`, 180000);
  return state(video, await loops(video));
}

export async function closeViewer() {
  document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await until(() => !document.querySelector('#footageViewer'), 'the viewer closed', 10000);
  return true;
}

export async function language(lang) {
  window.changeLanguage(lang);
  await pause(300);
  return true;
}
