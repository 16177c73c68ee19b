// The program's version history, newest first: per version its date, a title and short lists of
// what is new, what got better and what was fixed. The what-is-new window shows a version's entry
// once after an update; Settings → Updates lists them all.
window.twChangelog = [
  {
    version: '1.0.27',
    date: '2025-05-20',
    title: 'Ссылки, эмодзи и плагины',
    new: [
      'Раздел «Скачать»: ролик по ссылке — в нужном качестве, отрезком или одним звуком',
      'Эмодзи и стикеры — прямо на таймлайн DaVinci',
      'Плагины Tarnwick — в своём разделе, с установкой в один клик',
    ],
    better: [
      'Поиск звуков по смыслу стал быстрее',
      'Обновление скачивается заранее и ставится, когда Corvel свёрнута',
    ],
    fixed: [
      'Перенос выделенного куска волны в DaVinci',
    ],
  },
];
