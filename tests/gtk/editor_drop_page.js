// The page side of editor_drop.test.mjs, run inside the GTK window's page by the probe.
import { pause } from './probe_wait.js';

// The footage card `name` in the gallery, shown whole: its box in the page's pixels.
export async function footageCard(name) {
  document.querySelector('.app-sec[data-tab="footage"]').click();
  const end = Date.now() + 120000;
  for (;;) {
    const card = [...document.querySelectorAll('#footageView .fv-card')].find((c) => c.textContent.includes(name));
    if (card) {
      card.scrollIntoView({ block: 'center' });
      await pause(200);
      const r = card.querySelector('.fv-thumb').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, scale: devicePixelRatio };
    }
    if (Date.now() > end) throw new Error(`no card ${name}`);
    await pause(100);
  }
}
