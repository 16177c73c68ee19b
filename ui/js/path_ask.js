// The page's own chooser for a host that has no file dialog (the page opened in a browser beside
// the headless program): a field for an absolute path, which the host checks to exist and to be
// a folder or a file as asked; the caller then goes on as the dialog would have.
import { h } from './dom.js';

const ERRORS = {
  empty: 'Впишите путь',
  not_absolute: 'Нужен полный путь — он начинается с «/»',
  missing: 'Такого пути на этом компьютере нет',
  not_folder: 'Это файл, а нужна папка',
  not_file: 'Это папка, а нужен файл',
};

// The text of a check's failure; any other failure is the check's own.
export const pathError = (word) => ERRORS[word] || 'Не получилось проверить путь';

let shown = null; // the chooser on screen: {close(value)}

// askPath({directory, multiple, title}, check(path, directory) → promise of the path) → the
// path, a list of it with `multiple`, or null when the user cancels. A second ask ends the first
// as cancelled.
export function askPath(options = {}, check) {
  shown?.close(null);
  const directory = !!options.directory;
  const field = h('input.path-ask-field', {
    type: 'text', spellcheck: false, autocomplete: 'off', 'aria-label': 'Путь',
    placeholder: directory ? 'Полный путь к папке' : 'Полный путь к файлу',
  });
  const error = h('div.path-ask-error', { role: 'alert', hidden: true });
  const cancel = h('button.btn.btn-ghost', { type: 'button', dataset: { act: 'cancel' } }, 'Отмена');
  const choose = h('button.btn.btn-primary', { type: 'button', dataset: { act: 'choose' } }, 'Выбрать');
  const title = options.title || (directory ? 'Выберите папку' : 'Выберите файл');
  const card = h('div.confirm-card.path-ask-card', { role: 'dialog', 'aria-modal': 'true' },
    h('p.confirm-title', title),
    h('p.path-ask-hint', directory
      ? 'Здесь нет окна выбора папок — впишите полный путь к папке на этом компьютере'
      : 'Здесь нет окна выбора файлов — впишите полный путь к файлу на этом компьютере'),
    field, error,
    h('div.confirm-buttons', cancel, choose));
  const overlay = h('div.overlay.path-ask', { id: 'twPathAsk' }, card);

  return new Promise((resolve) => {
    let busy = false;
    const keys = (e) => {
      if (e.key === 'Escape') { e.stopPropagation(); e.preventDefault(); close(null); }
      else if (e.key === 'Enter' && e.target === field) { e.stopPropagation(); e.preventDefault(); submit(); }
    };
    function close(value) {
      if (shown?.close !== close) return;
      shown = null;
      document.removeEventListener('keydown', keys, true);
      overlay.remove();
      resolve(value == null ? null : options.multiple ? [value] : value);
    }
    const fail = (word) => {
      error.textContent = pathError(word);
      error.hidden = false;
      field.focus();
    };
    async function submit() {
      if (busy) return;
      const typed = field.value.trim();
      if (!typed) return fail('empty');
      busy = true;
      choose.disabled = true;
      try {
        const path = await check(typed, directory);
        close(path);
      } catch (e) {
        fail(typeof e === 'string' ? e : '');
      } finally {
        busy = false;
        choose.disabled = false;
      }
    }
    shown = { close };
    cancel.addEventListener('click', () => close(null));
    choose.addEventListener('click', submit);
    field.addEventListener('input', () => { error.hidden = true; });
    overlay.addEventListener('mousedown', (e) => { if (e.target === overlay) close(null); });
    document.addEventListener('keydown', keys, true);
    document.body.append(overlay);
    field.focus();
  });
}
