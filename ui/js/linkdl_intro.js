// The link tab's introduction (its first opening, until closed once) and its help on the sites
// it downloads from. Twenty site badges circle a download badge, float, and give way to the
// pointer; behind them a fluid stirred by the pointer takes their colours (WebGL 2; without it
// the badges alone).
import { h } from './dom.js';
import { twUsage } from './usage.js';
import { store } from './linkdl_state.js';
import { startFluid } from './linkdl_fluid.js';

const reduced = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;

// The badges: a colour and a short mark each (not the sites' own artwork).
export const SITES = {
  youtube: { name: 'YouTube', color: '#ff2d2d', mark: '▶' },
  tiktok: { name: 'TikTok', color: '#25f4ee', mark: '♪' },
  instagram: { name: 'Instagram', color: '#e1306c', mark: '◎' },
  vk: { name: 'VK', color: '#2787f5', mark: 'VK' },
  twitch: { name: 'Twitch', color: '#9146ff', mark: 'T' },
  x: { name: 'X', color: '#3a3a3a', mark: 'X' },
  soundcloud: { name: 'SoundCloud', color: '#ff7700', mark: '☁' },
  vimeo: { name: 'Vimeo', color: '#1ab7ea', mark: 'V' },
  reddit: { name: 'Reddit', color: '#ff4500', mark: 'R' },
  pinterest: { name: 'Pinterest', color: '#e60023', mark: 'P' },
  facebook: { name: 'Facebook', color: '#1877f2', mark: 'f' },
  odnoklassniki: { name: 'OK', color: '#ee8208', mark: 'OK' },
  bilibili: { name: 'Bilibili', color: '#00a1d6', mark: 'B' },
  kick: { name: 'Kick', color: '#53fc18', mark: 'K' },
  bluesky: { name: 'Bluesky', color: '#1185fe', mark: '✦' },
  dailymotion: { name: 'Dailymotion', color: '#0a0a0a', mark: 'D' },
  bandcamp: { name: 'Bandcamp', color: '#1da0c3', mark: '◗' },
  tumblr: { name: 'Tumblr', color: '#36465d', mark: 't' },
  mixcloud: { name: 'Mixcloud', color: '#5000ff', mark: 'M' },
  youtubeshorts: { name: 'Shorts', color: '#ff0033', mark: 'S' },
};

export function siteBadge(id, size, letter = '') {
  const s = SITES[id];
  const b = h('span.ld-badge', { style: `width:${size}px;height:${size}px;font-size:${Math.round(size * 0.42)}px;background:${s ? s.color : '#555'}` },
    s ? s.mark : letter);
  b.dataset.site = id || '';
  b.setAttribute('data-no-i18n', '');
  return b;
}

// ---- the introduction ----

let intro = null;

function closeIntro() {
  if (!intro) return;
  intro.stop();
  intro.el.remove();
  intro = null;
  store('intro', 1);
}
export const introOpen = () => !!intro;

export function showIntro() {
  if (intro) return;
  twUsage('linkdl_intro');
  const stage = h('div.ld-intro-stage');
  const canvas = h('canvas.ld-intro-fluid');
  const hub = h('div.ld-intro-hub', '⬇');
  stage.append(canvas, hub);
  const icons = Object.keys(SITES).map((id, i) => {
    const inner = i < 8;
    const k = inner ? i / 8 : (i - 8) / 12;
    const [rx, ry, size] = inner ? [150, 84, 42] : [262, 118, 32];
    const a = k * Math.PI * 2 + (inner ? 0 : Math.PI / 12);
    const el = siteBadge(id, size);
    el.classList.add('ld-orbit');
    el.style.animationDelay = `${120 + 45 * i}ms`;
    stage.append(el);
    return { el, id, size, x: Math.cos(a) * rx, y: Math.sin(a) * ry, ox: 0, oy: 0, vx: 0, vy: 0, phase: i * 0.7 };
  });
  const box = h('div.ld-intro', { role: 'dialog', 'aria-modal': 'true' },
    h('button.ld-intro-x', { type: 'button', title: 'Закрыть', onclick: closeIntro }, '✕'),
    stage,
    h('div.ld-intro-title', 'Видео и звук по ссылке'),
    h('div.ld-intro-line', 'YouTube, TikTok, Instagram, VK и ещё больше 1700 сайтов — прямо в DaVinci'),
    h('ol.ld-intro-steps', h('li', 'Вставьте ссылку'), h('li', 'Выберите качество, звук или отрезок'), h('li', 'Перетащите готовое на таймлайн')),
    h('button.btn.btn-primary.ld-intro-go', { type: 'button', id: 'linkdlIntroGo', onclick: closeIntro }, 'Начать'));
  const el = h('div.overlay.ld-intro-back', { id: 'linkdlIntro' }, box);
  el.addEventListener('mousedown', (e) => { if (e.target === el) closeIntro(); });
  document.body.append(el);

  let pointer = null;
  const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16) / 255);
  const fluid = reduced() ? null : startFluid(canvas, {
    colorAt: (x, y) => {
      let best = null;
      let d = Infinity;
      for (const ic of icons) {
        const r = ic.el.getBoundingClientRect();
        const dd = Math.hypot(r.left + r.width / 2 - x, r.top + r.height / 2 - y);
        if (dd < d) { d = dd; best = ic; }
      }
      return best ? hex(SITES[best.id].color) : null;
    },
  });
  if (!fluid) canvas.remove();
  stage.addEventListener('pointermove', (e) => {
    const r = stage.getBoundingClientRect();
    pointer = { x: e.clientX - r.left - r.width / 2, y: e.clientY - r.top - r.height / 2 };
    fluid?.stir(e.clientX, e.clientY);
  });
  stage.addEventListener('pointerleave', () => { pointer = null; });

  let frameId = 0;
  let prev = 0;
  const place = (t) => {
    for (const ic of icons) {
      const fy = reduced() ? 0 : Math.sin(t / 900 + ic.phase) * 4;
      ic.el.style.transform = `translate(${ic.x + ic.ox - ic.size / 2}px, ${ic.y + ic.oy + fy - ic.size / 2}px)`;
    }
  };
  const tick = (t) => {
    const dt = Math.min(0.05, prev ? (t - prev) / 1000 : 0.016);
    prev = t;
    for (const ic of icons) {
      let ax = -40 * ic.ox - 9 * ic.vx;
      let ay = -40 * ic.oy - 9 * ic.vy;
      if (pointer) {
        const dx = ic.x + ic.ox - pointer.x;
        const dy = ic.y + ic.oy - pointer.y;
        const dist = Math.hypot(dx, dy) || 1;
        const reach = 120 + ic.size;
        if (dist < reach) {
          const push = (1 - dist / reach) * 2600;
          ax += (dx / dist) * push;
          ay += (dy / dist) * push;
        }
      }
      ic.vx += ax * dt;
      ic.vy += ay * dt;
      ic.ox += ic.vx * dt;
      ic.oy += ic.vy * dt;
      const off = Math.hypot(ic.ox, ic.oy);
      if (off > 70) { ic.ox *= 70 / off; ic.oy *= 70 / off; }
    }
    place(t);
    frameId = requestAnimationFrame(tick);
  };
  place(0);
  if (!reduced()) frameId = requestAnimationFrame(tick);
  const onKey = (e) => { if (e.key === 'Escape') { e.stopPropagation(); closeIntro(); } };
  document.addEventListener('keydown', onKey, true);
  intro = {
    el,
    fluid: !!fluid,
    stop() { cancelAnimationFrame(frameId); fluid?.stop(); document.removeEventListener('keydown', onKey, true); },
  };
}

export const introHasFluid = () => !!intro?.fluid;
export function hideIntro() {
  if (!intro) return;
  intro.stop();
  intro.el.remove();
  intro = null;
}

// ---- the help ----

const HELP = [
  ['youtube', 'YouTube', 'ролики и Shorts'], ['tiktok', 'TikTok', ''], ['instagram', 'Instagram', 'Reels и посты'],
  ['vk', 'VK Видео', 'видео и клипы'], ['', 'Rutube', ''], ['x', 'X (Twitter)', ''], ['twitch', 'Twitch', 'клипы и записи'],
  ['vimeo', 'Vimeo', ''], ['facebook', 'Facebook', 'видео и Reels'], ['reddit', 'Reddit', ''], ['pinterest', 'Pinterest', ''],
  ['', 'Дзен', ''], ['odnoklassniki', 'Одноклассники', ''], ['soundcloud', 'SoundCloud', 'музыка'], ['bilibili', 'Bilibili', ''],
  ['dailymotion', 'Dailymotion', ''], ['kick', 'Kick', 'клипы и записи'], ['bluesky', 'Bluesky', ''], ['tumblr', 'Tumblr', ''],
  ['', 'Coub', ''], ['bandcamp', 'Bandcamp', 'музыка'],
];

let help = null;
export function closeHelp() {
  if (!help) return;
  help.remove();
  help = null;
  document.removeEventListener('keydown', onHelpKey, true);
  document.removeEventListener('mousedown', onHelpPress, true);
}
const onHelpKey = (e) => { if (e.key === 'Escape') { e.stopPropagation(); closeHelp(); } };
const onHelpPress = (e) => { if (help && !help.contains(e.target) && !e.target.closest('#linkdlHelpBtn')) closeHelp(); };

export function toggleHelp(anchor) {
  if (help) return closeHelp();
  help = h('div.ld-help', { id: 'linkdlHelp' },
    h('div.ld-help-head', h('div.ld-help-title', 'Откуда можно скачать'),
      h('button.ld-intro-x', { type: 'button', title: 'Закрыть', onclick: closeHelp }, '✕')),
    h('div.ld-help-grid', ...HELP.map(([id, name, note]) => h('div.ld-help-site',
      siteBadge(id, 26, name[0]), h('span.ld-help-name', name), note ? h('span.ld-help-note', note) : null))),
    h('div.ld-help-more', 'и ещё больше 1700 сайтов'),
    h('ul.ld-help-tips', h('li', 'Ютуб качает медленно — включите VPN'), h('li', 'Закрытые и 18+ ролики не скачать'),
      h('li', 'Права на ролики — у их авторов')));
  document.body.append(help);
  const r = anchor.getBoundingClientRect();
  help.style.left = `${Math.max(8, Math.min(window.innerWidth - help.offsetWidth - 8, r.left))}px`;
  help.style.top = `${Math.min(window.innerHeight - help.offsetHeight - 8, r.bottom + 6)}px`;
  document.addEventListener('keydown', onHelpKey, true);
  document.addEventListener('mousedown', onHelpPress, true);
}
