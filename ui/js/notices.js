// Notices for shortcuts that another program holds. They wait while the window is hidden and
// while the sign-in screen is up; each one shows once per run.
import { toast } from './toast.js';

const reported = new Set();
let waiting = null;
let retry = null;

const authUp = () => { const a = document.getElementById('authOverlay'); return !!a && !a.hidden; };

export function noticeText(kind, combo) {
  const what = Number(kind) === 1 ? 'Corvel по нему не открывается' : 'быстрое меню по нему не открывается';
  return `Сочетание ${combo} занято другой программой — ${what}. Выберите другое в настройках`;
}

function take(list) {
  if (authUp()) {
    clearTimeout(retry);
    retry = setTimeout(() => take(list), 2000);
    return;
  }
  for (const pair of list) {
    if (!Array.isArray(pair) || pair.length < 2) continue;
    const [kind, combo] = pair;
    const key = `${kind}|${combo}`;
    if (reported.has(key)) continue;
    reported.add(key);
    toast('error', noticeText(kind, combo), { label: 'Настройки', run: () => window.sfxsOpen('general') });
  }
}

export function shortcutNotices(list) {
  if (!Array.isArray(list) || !list.length) return;
  if (document.visibilityState === 'hidden') { waiting = list; return; }
  take(list);
}

// "show-anim" arrived: the waiting list is taken up 600 ms later.
export function replayNotices() {
  if (!waiting) return;
  const list = waiting;
  waiting = null;
  setTimeout(() => take(list), 600);
}
