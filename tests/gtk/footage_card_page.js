// The page side of footage_card.test.mjs, run inside the GTK window's page by the probe.
import { store } from './js/footage_store.js';
import { pause, until } from './probe_wait.js';

const cardOf = (name) => [...document.querySelectorAll('#footageView .fv-card')].find((c) => c.textContent.includes(name));

// The footage card `name` once its video rests on its frame (at 30 % of its length): the box of its
// picture in the page's pixels.
export async function footageCard(name) {
  document.querySelector('.app-sec[data-tab="footage"]').click();
  const card = await until(() => {
    const v = cardOf(name)?.querySelector('video');
    return v && v.readyState >= 2 && v.paused && !v.seeking && Math.abs(v.currentTime - v.duration * 0.3) < 0.06 && cardOf(name);
  }, `the card ${name} resting on its frame`);
  card.scrollIntoView({ block: 'center' });
  await pause(500);
  const r = card.querySelector('.fv-thumb').getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height, scale: devicePixelRatio };
}

// Once the card `name` has been drawn again with its item's scrub sheet, its video with frames.
export async function cardRedrawn(name) {
  await until(() => {
    const c = cardOf(name);
    return c && c.querySelector('video')?.readyState >= 2 && store.items.get(c.dataset.id)?.scrub;
  }, `the card ${name} drawn again`, 300000);
  await pause(500);
  return true;
}

export async function viewerOpen() {
  await until(() => document.querySelector('#footageViewer'), 'the viewer open');
  return true;
}

export async function viewerClosed() {
  await until(() => !document.querySelector('#footageViewer'), 'the viewer closed', 10000);
  return true;
}

export async function language(lang) {
  window.changeLanguage(lang);
  await pause(300);
  return true;
}
