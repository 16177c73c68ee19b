// Saving a setting through its command. A failure (a command that is not there yet included)
// puts the control back as it was and says so in an error notice: a setting never looks saved
// when it was not.
import { invoke } from './host.js';
import { toast } from './toast.js';

const UNKNOWN = /^command \S+ not found$/;

export function failureText(err) {
  const text = typeof err === 'string' ? err : (err && err.message) || String(err);
  return UNKNOWN.test(text) ? 'Эта настройка пока недоступна' : `Настройка не сохранилась: ${text}`;
}

// Calls `cmd` with `args`; on failure runs `undo` and shows the notice. Resolves to
// {ok: true, value} or {ok: false}.
export async function saveSetting(cmd, args, undo) {
  try {
    return { ok: true, value: await invoke(cmd, args) };
  } catch (err) {
    console.warn(`${cmd} error`, err);
    try { undo?.(); } finally { toast('error', failureText(err)); }
    return { ok: false };
  }
}
