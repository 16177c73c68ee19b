// English of the section "Плагины" and of the plugin hints. Merged into the page's dictionary
// (i18n_en.js).
export default {
  'Плагины Tarnwick': 'Tarnwick plugins',
  'для DaVinci Resolve': 'for DaVinci Resolve',
  'У вас {0} из {1}': 'You have {0} of {1}',
  'Войти — покажем ваши плагины': 'Sign in to see your plugins',
  'У вас есть': 'Yours',
  'Покупка и файлы — на сайте Tarnwick, в вашем личном кабинете': 'Purchases and files are on the Tarnwick site, in your account',
  'Не получилось загрузить плагины — проверьте интернет.': 'Could not load plugins — check your internet connection.',
  'Загрузка': 'Loading',
  'Хит продаж': 'Bestseller',
  'Файлы — в личном кабинете на сайте': 'Downloads are in your account on the site',
  'Купить': 'Buy',
  'Купить набор': 'Buy the bundle',
  'Кнопки открывают сайт Tarnwick в браузере': 'The buttons open the Tarnwick site in your browser',
  // The hints.
  'Плагин Tarnwick': 'Tarnwick plugin',
  'Переход под этот свуш — в один клик': 'A transition for this whoosh — in one click',
  'Выделите слово маркером — в один клик': 'Highlight a word with a marker — in one click',
  'Анимация без кейфреймов, как в таких роликах': 'Keyframe-free animation, like in these videos',
  'Больше не показывать здесь': 'Don’t show here',
  'Больше не показывать': 'Don’t show',
  'Плагины Tarnwick для DaVinci — все 4 за {0} вместо {1}': 'Tarnwick plugins for DaVinci — all 4 for {0} instead of {1}',
};
