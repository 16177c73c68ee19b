// English of the frame's own notices: what the desktop could not open, drops in a browser.
export default {
  'Не получилось открыть браузер — скопируйте адрес: {0}': 'Could not open the browser — copy the address: {0}',
  'Файла нет на месте — его переместили или удалили: {0}': 'The file is not there — it was moved or deleted: {0}',
  'Не получилось показать файл в папке — вот его путь: {0}': 'Could not show the file in its folder — here is its path: {0}',
  'Не получилось открыть папку — откройте её сами: {0}': 'Could not open the folder — open it yourself: {0}',
  'Папки нет на месте: {0}': 'The folder is not there: {0}',
  'Скопировать адрес': 'Copy address',
  'Скопировать путь': 'Copy path',
  'Скопировано': 'Copied',
  'В браузере файлы сюда не перетащить: он не даёт странице их пути. Добавьте их папку кнопкой «Добавить папку» или перетащите файлы в окно Corvel':
    'Files cannot be dropped here in a browser: it does not give the page their paths. Add their folder with “Add folder” or drop the files on the Corvel window',
};
