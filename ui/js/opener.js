// Folders, files and addresses handed to the desktop's opener, and what the page says when the
// desktop cannot open them: a notice with the path or address and a button that copies it. The
// program tells a later failure of the opener as "open-failed" to the window that asked; a folder
// it cannot even try to open comes back in the reply of open_folder.
import { invoke, listen } from './host.js';
import { h } from './dom.js';
import { toast } from './toast.js';

// Puts a text on the clipboard; a page without the clipboard interface copies through a
// selection.
export async function writeClipboard(text) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const area = h('textarea', { style: 'position:fixed;opacity:0' });
    area.value = text;
    document.body.append(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    if (!ok) throw new Error('clipboard');
  }
}

const copyAction = (label, text) => ({
  label,
  run: () => writeClipboard(text).then(() => toast('success', 'Скопировано'), () => toast('error', 'Не удалось скопировать', false)),
});

// The notice for one target that could not be opened.
export function openFailed({ target, what, missing } = {}) {
  if (typeof target !== 'string' || !target) return;
  if (what === 'address') {
    toast('error', `Не получилось открыть браузер — скопируйте адрес: ${target}`, copyAction('Скопировать адрес', target));
  } else if (missing) {
    toast('error', `Файла нет на месте — его переместили или удалили: ${target}`, copyAction('Скопировать путь', target));
  } else if (what === 'file') {
    toast('error', `Не получилось показать файл в папке — вот его путь: ${target}`, copyAction('Скопировать путь', target));
  } else {
    toast('error', `Не получилось открыть папку — откройте её сами: ${target}`, copyAction('Скопировать путь', target));
  }
}

// Opens a folder; a folder that is not there, or an opener that cannot start, is said at once.
// Returns whether the desktop took it.
export async function openFolder(path) {
  try {
    await invoke('open_folder', { path });
    return true;
  } catch (e) {
    if (String(e) === 'Папка не найдена') {
      toast('error', `Папки нет на месте: ${path}`, copyAction('Скопировать путь', path));
    } else {
      openFailed({ target: path, what: 'folder' });
    }
    return false;
  }
}

// Files dropped on the page in a browser: the browser gives the page no paths, so nothing can
// take them; the program's own window takes drops before its page sees them.
function browserDrops() {
  const files = (e) => [...(e.dataTransfer?.types ?? [])].includes('Files');
  document.addEventListener('dragover', (e) => { if (files(e)) e.preventDefault(); });
  document.addEventListener('drop', (e) => {
    if (!files(e)) return;
    e.preventDefault();
    toast('info', 'В браузере файлы сюда не перетащить: он не даёт странице их пути. Добавьте их папку кнопкой «Добавить папку» или перетащите файлы в окно Corvel');
  });
}

export function initOpener() {
  listen('open-failed', openFailed);
  browserDrops();
}
