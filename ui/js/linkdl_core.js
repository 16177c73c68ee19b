// What the link tab works out without the page: the reading of a command's failure, the tools
// status to show, the probe card's quality menu, and the texts of times and sizes.

// Messages by error code, for a failure or an item that carries no text of its own.
export const FALLBACK = {
  no_tools: 'Не скачался загрузчик — проверьте интернет и попробуйте ещё раз',
  no_engine: 'Нужен свежий движок — откройте «Настройки → Модули», он обновится сам',
  network: 'Нет связи с сайтом — проверьте интернет',
  slow: 'Похоже, ютуб замедлен — включите VPN',
  bot: 'YouTube просит войти в аккаунт — так он проверяет, что вы не робот. Войдите в YouTube в браузере Firefox (на Windows Chrome, Edge и Opera свой вход другим программам не отдают; на Mac подойдёт и Safari или Chrome) и нажмите «Повторить». Или попробуйте через час-другой',
  private: 'Это закрытое видео — скачать его нельзя',
  unavailable: 'Видео недоступно — его удалили или скрыли',
  age: 'Видео 18+ — сайт показывает его только после входа',
  geo: 'Видео недоступно в вашей стране — попробуйте с VPN',
  drm: 'Видео защищено от скачивания',
  live: 'Это прямой эфир — скачать можно, когда он закончится',
  playlist: 'Это плейлист или канал — вставьте ссылку на одно видео',
  unsupported: 'Этот сайт не поддерживается',
  disk: 'На диске не хватает места',
  interrupted: 'Загрузку прервало закрытие Corvel',
  canceled: 'Отменено',
  bad_url: 'Это не похоже на ссылку на видео',
  gone: 'Разбор ссылки устарел — вставьте ссылку ещё раз',
  login: 'Сайт отдаёт это видео только после входа в аккаунт — так Corvel пока не умеет',
  unknown: 'Не получилось — попробуйте ещё раз',
};

// A command's failure as {code, text, why}: the JSON error object of the link commands, a bare
// code, "code: text" or "code | text", or any other text (code "unknown").
export function readFailure(e) {
  const raw = typeof e === 'string' ? e : (e && typeof e.message === 'string' ? e.message : String(e ?? ''));
  const s = raw.trimStart();
  if (s.startsWith('{')) {
    try {
      const o = JSON.parse(s);
      if (o && typeof o === 'object') {
        const code = typeof o.err === 'string' && o.err ? o.err : 'unknown';
        const text = (typeof o.err_text === 'string' && o.err_text) || FALLBACK[code] || FALLBACK.unknown;
        return { code, text, why: typeof o.why === 'string' ? o.why : '' };
      }
    } catch { /* not JSON: read as text */ }
  }
  const t = raw.trim();
  if (Object.hasOwn(FALLBACK, t)) return { code: t, text: FALLBACK[t], why: '' };
  const m = t.match(/^([a-z_]+)\s*[:|]\s*([\s\S]*)$/);
  if (m && Object.hasOwn(FALLBACK, m[1])) return { code: m[1], text: m[2].trim() || FALLBACK[m[1]], why: '' };
  return { code: 'unknown', text: t || FALLBACK.unknown, why: '' };
}

// What the side bar shows of the tools: installing (with its percentage), failed, or ready.
export function toolsView(tools) {
  const t = tools || {};
  const pct = Math.round((Number(t.pct) || 0) * 100);
  if (t.installing) return { kind: 'installing', pct };
  if (t.err && !t.ready) return { kind: 'failed', pct };
  if (t.ready) return { kind: 'ready', pct, version: t.ytdlp || '' };
  return { kind: 'none', pct };
}

// h:mm:ss with hours, else m:ss.
export function timeText(sec) {
  const s = Math.max(0, Math.round(Number(sec) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = String(s % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${r}` : `${m}:${r}`;
}

const ru = (v, digits) => v.toLocaleString('ru-RU', { maximumFractionDigits: digits });

// Sizes in the Russian notation: ГБ from 10^9, МБ from 10^6 (one decimal below 100 МБ), else КБ.
export function sizeText(bytes) {
  const b = Math.max(0, Number(bytes) || 0);
  if (b >= 1e9) return `${ru(b / 1e9, 1)} ГБ`;
  if (b >= 1e6) return `${ru(b / 1e6, b < 1e8 ? 1 : 0)} МБ`;
  return `${ru(Math.max(1, Math.round(b / 1e3)), 0)} КБ`;
}

// The sound-only file's extension as the card shows it.
export function audioExt(codec) {
  return codec === 'MP3' ? 'MP3' : 'M4A';
}

// The card's menu: the qualities highest first (only those of 360 lines or more when there are
// two such), each with its size, its frame rate from 48 up and its conversion note; then the
// sound-only entry.
export function qualityMenu(probe) {
  const qs = [...(probe?.qualities || [])].sort((a, b) => b.h - a.h);
  const tall = qs.filter((q) => q.h >= 360);
  const shown = tall.length >= 2 ? tall : qs;
  const rows = shown.map((q) => ({
    key: `v${q.h}`,
    h: q.h,
    label: q.label || `${q.h}p`,
    size: q.size > 0 ? sizeText(q.size) : '',
    fps: q.fps >= 48 ? Math.round(q.fps) : 0,
    note: q.recode ? recodeNote(q.recode_sec) : '',
  }));
  if (probe?.audio) {
    rows.push({
      key: 'audio',
      audio: true,
      label: 'Только звук',
      size: probe.audio.size > 0 ? sizeText(probe.audio.size) : '',
      ext: audioExt(probe.audio.codec),
      fps: 0,
      note: '',
    });
  }
  return rows;
}

export function recodeNote(sec) {
  const s = Math.round(Number(sec) || 0);
  return s >= 60 ? `Переведу в H.264 для DaVinci — около ${Math.round(s / 60)} мин`
    : 'Переведу в H.264 для DaVinci';
}

// The host of a link, without "www.", for a card whose site is unknown.
export function hostOf(url) {
  try { return new URL(url).hostname.replace(/^(www\.)+/, ''); } catch { return ''; }
}
