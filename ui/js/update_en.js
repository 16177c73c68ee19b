// English for the texts of the updates: Settings → Updates, the update card and their notices.
export default {
  'Новая версия скачивается и ставится по кнопке — настройки и библиотека остаются':
    'A new version downloads and installs at the press of a button — your settings and library stay',
  'Ещё не проверяли': 'Not checked yet',
  'Проверено {0}': 'Checked {0}',
  'сегодня в {0}': 'today at {0}',
  'вчера в {0}': 'yesterday at {0}',
  'Проверяю…': 'Checking…',
  'У вас последняя версия': 'You have the latest version',
  'У вас последняя версия · проверено {0}': 'You have the latest version · checked {0}',
  'Есть новая версия {0}': 'A new version is out: {0}',
  'Скачиваю обновление… {0}': 'Downloading the update… {0}',
  'Устанавливаю — Corvel перезапустится сама': 'Installing — Corvel will restart by itself',
  'Не удалось проверить: нет связи с сервером обновлений. Попробуйте позже':
    'Could not check: the update server cannot be reached. Try again later',
  'Проверить обновления': 'Check for updates',
  'Версия {0}': 'Version {0}',
  'Исправления и улучшения': 'Fixes and improvements',
  'Обновить и перезапустить': 'Update and restart',
  'Обновляю…': 'Updating…',
  'Обновлять автоматически': 'Update automatically',
  'Новая версия скачивается в фоне и ставится сама, когда Corvel свёрнута и ничем не занята, — окно при этом не появится. Выключено — только карточка над аккаунтом':
    'A new version downloads in the background and installs by itself while Corvel is minimized and not busy — no window appears. Off — only the card above the account',
  'Доступно обновление': 'Update available',
  'Новая версия Corvel': 'A new version of Corvel',
  'Скачиваю… {0}': 'Downloading… {0}',
  'Устанавливаю…': 'Installing…',
  'Что нового': 'What’s new',
  'Обновление не прошло проверку подписи — не ставим. Попробуйте позже':
    'The update failed its signature check — not installing it. Try again later',
  'Файл обновления больше 512 МБ — не ставим. Попробуйте позже':
    'The update file is larger than 512 MB — not installing it. Try again later',
  'Не получилось обновить. Проверьте интернет и попробуйте ещё раз':
    'The update did not work. Check your internet connection and try again',
  'Обновление не установилось: {0}': 'The update did not install: {0}',
  // The what-is-new window and the version history.
  'Новое': 'New',
  'Исправлено': 'Fixed',
  'Все версии': 'All versions',
  // The page once the program has ended for its installer.
  'Corvel закрылась, чтобы установить обновление': 'Corvel closed to install the update',
  'Эту страницу можно закрыть.': 'You can close this page.',
  // The version history (changelog.js).
  'Ссылки, эмодзи и плагины': 'Links, emoji and plugins',
  'Раздел «Скачать»: ролик по ссылке — в нужном качестве, отрезком или одним звуком':
    'The Download section: a video from a link — in the quality you need, as a piece or as sound only',
  'Эмодзи и стикеры — прямо на таймлайн DaVinci': 'Emoji and stickers — straight onto the DaVinci timeline',
  'Плагины Tarnwick — в своём разделе, с установкой в один клик': 'Tarnwick plugins — in their own section, installed in one click',
  'Поиск звуков по смыслу стал быстрее': 'Searching sounds by meaning got faster',
  'Обновление скачивается заранее и ставится, когда Corvel свёрнута': 'An update downloads ahead of time and installs while Corvel is minimized',
  'Перенос выделенного куска волны в DaVinci': 'Dragging a marked piece of the waveform into DaVinci',
};
