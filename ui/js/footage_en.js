// English of the footage media: the gallery's cards and autoplay, the viewer, the preview
// settings, the folder picker's gallery. Merged into the page's dictionary (i18n_en.js).
export default {
  // The gallery.
  'Выбрать, что брать…': 'Choose what to take…',
  'не открывается': 'does not open',
  'Движение выключено в системе': 'Motion is off in the system',
  'Листать карточки': 'Animate cards',
  'В Windows выключена анимация — карточки не листаются сами. Включить: Параметры → Специальные возможности → Визуальные эффекты → Эффекты анимации':
    'Animation is turned off in the system, so the cards do not animate. Turn it on in the system settings: Accessibility → Visual effects → Animation effects',
  'Готовлю всю библиотеку · {0} из {1}': 'Preparing the whole library · {0} of {1}',
  'Готовлю превью · {0} из {1}': 'Preparing previews · {0} of {1}',
  'Превью делает движок Corvel — он скачивается: {0}%. Превью появятся сами.': 'Previews are made by the Corvel engine — it is downloading: {0}%. Previews will appear by themselves.',
  'Движок Corvel ставится — превью появятся сами через минуту.': 'The Corvel engine is being installed — previews will appear by themselves in a minute.',
  'Движок Corvel не скачался, а превью делает он.': 'The Corvel engine did not download, and it is what makes previews.',
  'Движок Corvel обновляется до версии с превью — это произойдёт само.': 'The Corvel engine is updating to a version with previews — it will happen by itself.',
  'Превью делает движок Corvel — он ещё не скачан.': 'Previews are made by the Corvel engine — it is not downloaded yet.',
  'Файлы уже видны — их можно смотреть и переносить в DaVinci.': 'The files are already shown — you can watch them and drag them into DaVinci.',
  '< 1 МБ': '< 1 MB',
  // The viewer.
  'Готовлю просмотр': 'Preparing playback',
  'Готовлю перемотку': 'Preparing scrubbing',
  'Готовлю плавную перемотку · {0}%': 'Preparing smooth scrubbing · {0}%',
  // Settings → Превью и перемотка.
  'Превью и перемотка': 'Previews and scrubbing',
  'Corvel один раз готовит картинки для сетки и копии для плавного просмотра — дальше всё открывается сразу, и на следующий день тоже':
    'Corvel prepares the grid pictures and smooth playback copies once — after that everything opens at once, the next day too',
  'Превью пока не делаются': 'Previews are not made yet',
  'Превью делает движок Corvel — он качается в «Настройки → Модули». Файлы видны в разделе, их можно смотреть и переносить в DaVinci':
    'Previews are made by the Corvel engine — it downloads in “Settings → Modules”. The files are shown in the section; you can watch them and drag them into DaVinci',
  'Место на диске': 'Disk space',
  'Превью и копии для просмотра': 'Previews and playback copies',
  'Обложки и кадры при наведении не удаляются — библиотека всегда листается быстро. Копии для большого просмотра и плавной перемотки — у клипов, которые открывали':
    'Covers and hover frames are never deleted — the library always scrolls fast. Copies for large playback and smooth scrubbing are kept for the clips you opened',
  'Очистить': 'Clear',
  'Не больше': 'At most',
  'Если места занято больше, первыми уходят копии, которыми давно не пользовались': 'When more space is taken, the copies not used for the longest go first',
  'Где хранится': 'Where it is kept',
  'Готовить заранее': 'Prepare ahead',
  'Вся библиотека': 'The whole library',
  'Кроме обложек — копии для плавного просмотра и кадры перемотки для всех файлов. Займёт место и несколько часов в фоне — удобно запустить на ночь':
    'Besides covers — smooth playback copies and scrub frames for every file. Takes space and a few hours in the background — good to run overnight',
  'Кроме обложек — копии для плавного просмотра и кадры перемотки для всех {0} файл. Займёт место и несколько часов в фоне — удобно запустить на ночь':
    'Besides covers — smooth playback copies and scrub frames for all {0} files. Takes space and a few hours in the background — good to run overnight',
  'Кроме обложек — копии для плавного просмотра и кадры перемотки для всех {0} файла. Займёт место и несколько часов в фоне — удобно запустить на ночь':
    'Besides covers — smooth playback copies and scrub frames for all {0} files. Takes space and a few hours in the background — good to run overnight',
  'Кроме обложек — копии для плавного просмотра и кадры перемотки для всех {0} файлов. Займёт место и несколько часов в фоне — удобно запустить на ночь':
    'Besides covers — smooth playback copies and scrub frames for all {0} files. Takes space and a few hours in the background — good to run overnight',
  '· сейчас: {0} из {1}': '· now: {0} of {1}',
  'Очистить копии для просмотра?': 'Clear the playback copies?',
  'Обложки и кадры при наведении останутся. Копии для большого просмотра и плавной перемотки удалятся — Corvel сделает их снова, когда вы откроете клип (1–12 секунд).':
    'Covers and hover frames stay. Copies for large playback and smooth scrubbing are deleted — Corvel makes them again when you open a clip (1–12 seconds).',
  'Освобождено {0}': 'Freed {0}',
  'Очищено': 'Cleared',
  // The folder picker.
  'Посмотреть': 'Look inside',
  'Посмотреть, что в папке': 'See what the folder holds',
  'Выбрано {0} из {1}': '{0} of {1} chosen',
  'Выбрано {0} из {1} · {2}': '{0} of {1} chosen · {2}',
  '· найдено {0}': '· {0} found',
  'Смотрю, что в папке': 'Looking into the folder',
  'Большие паки — несколько секунд': 'Big packs take a few seconds',
  'Папку не получилось открыть': 'The folder could not be opened',
  'Видео и картинок здесь нет': 'No videos or pictures here',
  'Возможно, файлы лежат в облаке и ещё не скачаны на компьютер': 'The files may be in the cloud and not downloaded to this computer yet',
  'Ничего не нашлось': 'Nothing found',
  'Попробуйте другое слово': 'Try another word',
  'Без подпапки': 'No subfolder',
  'не берём': 'not taken',
  'выбрано {0}': '{0} chosen',
  'Выбрать всё': 'Choose all',
  'Снять всё': 'Clear all',
  'Выбрать найденное': 'Choose found',
  'Снять найденное': 'Clear found',
  'Только видео': 'Only videos',
  'Только картинки': 'Only pictures',
  'Поиск по названию': 'Search by name',
  '{0} видео': '{0} videos',
  '{0} картинка': '{0} picture',
  '{0} картинки': '{0} pictures',
  '{0} картинок': '{0} pictures',
  'показаны первые 20 000': 'the first 20,000 shown',
  'Закрыть без сохранения?': 'Close without saving?',
  'Выбор в этой папке не сохранится.': 'The choice in this folder will not be saved.',
};
