// The liquid progress bars of the download list: a small canvas per active row whose fill
// follows the item like a damped spring (34 × distance − 7.5 × speed a second), with a wavy
// front, bubbles, and drops that splash when the item turns to assembly, jumps ahead or speeds
// up. One frame loop draws the bars that are on screen and stops when none is.

const MARK = 0.7; // download below, assembly above
const reduced = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;

const bars = new Set();
const stats = { frames: 0, work: 0, longest: 0, since: performance.now() };
let loop = 0;
let last = 0;

const seen = new IntersectionObserver((entries) => {
  for (const e of entries) {
    const bar = e.target.twBar;
    if (bar) bar.visible = e.isIntersecting;
  }
  wake();
});

function accent() {
  const rgb = window.twTheme?.rgb;
  if (Array.isArray(rgb) && rgb.length === 3) return rgb;
  const v = getComputedStyle(document.documentElement).getPropertyValue('--accent-rgb').trim().split(/[\s,]+/).map(Number);
  return v.length === 3 && v.every((n) => Number.isFinite(n)) ? v : [124, 92, 255];
}

class Bar {
  constructor() {
    this.canvas = document.createElement('canvas');
    this.canvas.className = 'ld-liquid';
    this.canvas.twBar = this;
    this.level = 0;
    this.vel = 0;
    this.target = 0;
    this.state = '';
    this.speed = 0;
    this.drops = [];
    this.bubbles = [];
    this.t = Math.random() * 10;
    this.visible = false;
    this.label = '';
  }

  // The item's new numbers: the target never goes back; drops splash when the assembly begins, the
  // fill jumps ahead or the download speeds up.
  set(target, state, speed, label = '') {
    const t = Math.max(this.target, Math.min(1, target));
    if (this.state === 'download' && state === 'mux') this.splash(11);
    else if (t - this.target > 0.03) this.splash(4);
    else if (this.speed > 0 && speed > this.speed * 1.6) this.splash(3);
    this.target = t;
    this.state = state;
    this.speed = speed;
    this.label = label;
    if (reduced()) this.level = t;
    wake();
  }

  splash(n) {
    for (let i = 0; i < n; i++) {
      this.drops.push({ x: this.level, y: 0.5, vx: 0.15 + Math.random() * 0.35, vy: -(0.8 + Math.random() * 1.4), life: 1 });
    }
  }

  step(dt) {
    this.t += dt;
    const a = 34 * (this.target - this.level) - 7.5 * this.vel;
    this.vel += a * dt;
    const next = this.level + this.vel * dt;
    // The shown level never goes back either.
    if (next < this.level) this.vel = 0;
    else this.level = Math.min(1, next);
    for (const d of this.drops) {
      d.vy += 4.5 * dt;
      d.x += d.vx * dt * 0.25;
      d.y += d.vy * dt * 0.5;
      d.life -= dt * 1.4;
    }
    this.drops = this.drops.filter((d) => d.life > 0);
    if (this.level > 0.02 && Math.random() < dt * 3) this.bubbles.push({ x: Math.random() * this.level, y: 1.1, r: 0.6 + Math.random() * 1.2 });
    for (const b of this.bubbles) b.y -= dt * 0.9;
    this.bubbles = this.bubbles.filter((b) => b.y > -0.2);
  }

  // Moving bars keep the loop going; with reduced motion a bar is drawn once per change.
  busy() {
    return !reduced();
  }

  draw() {
    const c = this.canvas;
    const w = c.clientWidth;
    const h = c.clientHeight;
    if (!w || !h) return;
    const dpr = window.devicePixelRatio || 1;
    if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {
      c.width = Math.round(w * dpr);
      c.height = Math.round(h * dpr);
    }
    const g = c.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    const [r, gr, b] = accent();
    g.fillStyle = 'rgba(255,255,255,0.06)';
    g.fillRect(0, 0, w, h);
    const x = this.level * w;
    if (x > 0.5) {
      g.beginPath();
      g.moveTo(0, 0);
      // The front is a wave; the surface breathes a little.
      const still = reduced();
      for (let y = 0; y <= h; y += 1) {
        const wave = still ? 0 : Math.sin(this.t * 6 + y * 0.9) * Math.min(2.2, 1 + Math.abs(this.vel) * 20);
        g.lineTo(Math.max(0, x + wave), y);
      }
      g.lineTo(0, h);
      g.closePath();
      const grad = g.createLinearGradient(0, 0, 0, h);
      grad.addColorStop(0, `rgba(${r},${gr},${b},0.95)`);
      grad.addColorStop(1, `rgba(${r},${gr},${b},0.65)`);
      g.fillStyle = grad;
      g.fill();
      g.fillStyle = 'rgba(255,255,255,0.35)';
      for (const bu of this.bubbles) {
        g.beginPath();
        g.arc(bu.x * w, bu.y * h, bu.r, 0, Math.PI * 2);
        g.fill();
      }
    }
    if ((this.state === 'queued' || this.level < 0.005) && !reduced()) {
      const pulse = 0.25 + 0.25 * Math.sin(this.t * 4);
      g.fillStyle = `rgba(${r},${gr},${b},${pulse})`;
      g.fillRect(0, 0, 3, h);
    }
    g.fillStyle = `rgba(${r},${gr},${b},0.9)`;
    for (const d of this.drops) {
      g.globalAlpha = Math.max(0, d.life);
      g.beginPath();
      g.arc(d.x * w + 2, d.y * h, 1.3, 0, Math.PI * 2);
      g.fill();
    }
    g.globalAlpha = 1;
    g.fillStyle = 'rgba(255,255,255,0.35)';
    g.fillRect(Math.round(MARK * w), 0, 1, h);
  }
}

function frame(now) {
  loop = 0;
  const dt = Math.min(0.05, last ? (now - last) / 1000 : 0.016);
  last = now;
  const t0 = performance.now();
  let any = false;
  for (const bar of bars) {
    if (!bar.canvas.isConnected) { bars.delete(bar); seen.unobserve(bar.canvas); continue; }
    if (!bar.visible) continue;
    bar.step(dt);
    bar.draw();
    any = any || bar.busy();
  }
  const work = performance.now() - t0;
  stats.frames++;
  stats.work += work;
  stats.longest = Math.max(stats.longest, work);
  if (any && !document.hidden) loop = requestAnimationFrame(frame);
  else last = 0;
}

function wake() {
  if (!loop && [...bars].some((b) => b.visible)) loop = requestAnimationFrame(frame);
}

// A bar for a row; its canvas goes into the row.
export function liquidBar() {
  const bar = new Bar();
  bars.add(bar);
  seen.observe(bar.canvas);
  return bar;
}

// Frame statistics of the bars since the last reset.
export function barStats(reset = false) {
  const secs = (performance.now() - stats.since) / 1000;
  const out = {
    frames: stats.frames,
    avg_ms: stats.frames ? stats.work / stats.frames : 0,
    max_ms: stats.longest,
    seconds: secs,
    bars: [...bars].filter((b) => b.canvas.isConnected).length,
  };
  if (reset) Object.assign(stats, { frames: 0, work: 0, longest: 0, since: performance.now() });
  return out;
}
