// The stock tab's words by language: the first query, the query chips' queries and the hints
// the search box rotates through. Queries and hints, not texts of the page's dictionary.
export const FIRST_QUERY = { ru: 'взрыв', en: 'explosion' };

// The chips that set the query: the Russian query, its label (a text of the page) and the query
// in English.
export const QUERY_CHIPS = [
  { q: 'взрыв', label: 'Взрывы', en: 'explosion' },
  { q: 'огонь', label: 'Огонь', en: 'fire' },
  { q: 'дым', label: 'Дым', en: 'smoke' },
  { q: 'искры', label: 'Искры', en: 'sparks' },
  { q: 'блики', label: 'Блики', en: 'flares' },
  { q: 'частицы', label: 'Частицы', en: 'particles' },
  { q: 'глитч', label: 'Глитч', en: 'glitch' },
  { q: 'конфетти', label: 'Конфетти', en: 'confetti' },
  { q: 'молния', label: 'Молнии', en: 'lightning' },
  { q: 'переход', label: 'Переходы', en: 'transition' },
  { q: 'пыль', label: 'Пыль', en: 'dust' },
  { q: 'вода', label: 'Вода', en: 'water' },
];

export const HINTS = {
  ru: ['взрыв', 'огонь на чёрном фоне', 'дым', 'искры', 'молния', 'дождь', 'частицы', 'пыль', 'конфетти', 'облака', 'вода', 'глитч'],
  en: ['explosion', 'fire on black', 'smoke', 'sparks', 'lightning', 'rain', 'particles', 'dust', 'confetti', 'clouds', 'water', 'glitch'],
};
