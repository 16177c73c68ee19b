// Usage events and the activity ping.
import { call } from './host.js';

export function twUsage(event, payload = null) {
  const p = payload == null ? null : String(payload).slice(0, 255);
  return call('log_usage', { event, payload: p });
}

let lastTouch = 0;
// Marks the user active, at most once per 15 s.
export function touch() {
  const now = Date.now();
  if (now - lastTouch < 15000) return;
  lastTouch = now;
  call('usage_touch');
}

export function watchActivity() {
  for (const ev of ['pointermove', 'pointerdown', 'keydown', 'wheel']) {
    window.addEventListener(ev, touch, { passive: true, capture: true });
  }
}

// Screen names as the usage events know them: lower case letters, digits, underscores, ≤ 20.
export function screenName(s) {
  return String(s).toLowerCase().replace(/[^a-z0-9_]/g, '').slice(0, 20);
}

let lastScreen = null;
// A tab's view counts only while the sign-in screen is not over it; the settings' sections do.
export function recordScreen(name) {
  if (!String(name).startsWith('settings_') && document.body.classList.contains('auth-mode')) return;
  const s = screenName(name);
  if (!s || s === lastScreen) return;
  lastScreen = s;
  twUsage('view_open', s);
}
