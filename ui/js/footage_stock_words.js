// The stock tab's words by language: the first query, the query chips' queries and the hints
// the search box rotates through. Queries and hints, not texts of the page's dictionary.
export const FIRST_QUERY = { ru: 'взрыв', en: 'explosion' };

// The chips that set the query: the query and its label (a text of the page).
export const QUERY_CHIPS = [
  { q: 'взрыв', label: 'Взрывы' },
  { q: 'огонь', label: 'Огонь' },
  { q: 'дым', label: 'Дым' },
  { q: 'искры', label: 'Искры' },
  { q: 'блики', label: 'Блики' },
  { q: 'частицы', label: 'Частицы' },
  { q: 'глитч', label: 'Глитч' },
  { q: 'конфетти', label: 'Конфетти' },
  { q: 'молния', label: 'Молнии' },
  { q: 'переход', label: 'Переходы' },
  { q: 'пыль', label: 'Пыль' },
  { q: 'вода', label: 'Вода' },
];

export const HINTS = {
  ru: ['взрыв', 'огонь на чёрном фоне', 'дым', 'искры', 'молния', 'дождь', 'частицы', 'пыль', 'конфетти', 'облака', 'вода', 'глитч'],
  en: ['explosion', 'fire on black', 'smoke', 'sparks', 'lightning', 'rain', 'particles', 'dust', 'confetti', 'clouds', 'water', 'glitch'],
};
