// The drop window's texts without a page: what a scanned drop would add, the hint towards the
// other tab, the import's progress line and the outcome of an import. Pure code: no DOM, so
// node's test runner can load it.

// The folders a drop adds and the number of sounds it brings (those folders' files and the
// loose files).
export function dropCounts(scan) {
  const folders = (scan?.folders || []).filter((f) => !f.known);
  const inFolders = folders.reduce((s, f) => s + (Number(f.n) || 0), 0);
  const files = (scan?.files || []).length;
  return { folders, inFolders, files, total: inFolders + files };
}

// The window's texts while files are held over it: {title, lines, hints}.
export function hoverTexts(scan) {
  if (!scan) return { title: 'Отпустите, чтобы добавить', lines: [], hints: [] };
  const c = dropCounts(scan);
  if (!c.total) {
    if (scan.known_files > 0 || (scan.folders || []).length) return { title: 'Уже в библиотеке', lines: ['Добавлять нечего'], hints: [] };
    return { title: 'Здесь нет звуков', lines: ['Подойдут wav, mp3, ogg, flac, m4a, видео mp4 и mov — или папки с ними'], hints: [] };
  }
  const lines = [c.folders.length ? `Добавится звуков: ${c.total} · новых папок: ${c.folders.length}` : `Добавится звуков: ${c.total}`];
  const hints = [];
  if (c.folders.length) hints.push('Папки останутся на месте и станут источниками');
  if (c.files) hints.push('Файлы скопируются в библиотеку');
  if (scan.videos > 0) hints.push('Из видео возьмём только звук');
  return { title: 'Отпустите, чтобы добавить', lines, hints };
}

// The hint towards the other tab, by the section the drop would go to: {text, tab} or null.
export function otherTabHint(scan, section) {
  if (!scan) return null;
  if (section === 'sfx' && scan.long > scan.short) return { text: 'Похоже на музыку — бросьте на вкладку Music сверху', tab: 'music' };
  if (section === 'music' && scan.short > scan.long) return { text: 'Похоже на звуки — бросьте на вкладку Sound FX сверху', tab: 'sfx' };
  return null;
}

export function progressText(done, total, videos) {
  return videos ? `Добавляю ${done} из ${total}` : `Копирую ${done} из ${total}`;
}

// The outcome of a drop: {title, lines, kind} with `added` counting the new folders' sounds too.
export function resultTexts(r, added, intoCollection) {
  const lines = [];
  if (r.same > 0) lines.push(`Уже были: ${r.same}`);
  if (r.failed > 0) lines.push(`Не удалось добавить: ${r.failed}`);
  if (added > 0) return { title: `Добавлено ${added}`, lines, kind: 'success' };
  if (intoCollection) return { title: 'Добавлено в подборку', lines, kind: 'success' };
  if (r.failed > 0) return { title: 'Не удалось добавить', lines, kind: 'error' };
  return { title: 'Уже в библиотеке', lines, kind: 'info' };
}
