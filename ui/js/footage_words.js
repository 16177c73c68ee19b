// The folder picker's search: the words a query drops, and the endings a longer word loses (the
// longest that fits first). Data of the search, not texts of the page.
export const STOP_WORDS = new Set(['на', 'в', 'во', 'с', 'со', 'и', 'для', 'по', 'из', 'от', 'к', 'под', 'над', 'без', 'а',
  'the', 'a', 'an', 'on', 'in', 'of', 'with', 'and', 'for']);
export const WORD_ENDINGS = ['ыми', 'ими', 'ого', 'его', 'ому', 'ему', 'ая', 'яя', 'ое', 'ее', 'ые', 'ие', 'ый', 'ий', 'ой',
  'ом', 'ем', 'ам', 'ям', 'ах', 'ях', 'ов', 'ев', 'ей', 'ую', 'юю', 'ы', 'и', 'а', 'я', 'о', 'е', 'у', 'ю', 's']
  .sort((x, y) => y.length - x.length);
