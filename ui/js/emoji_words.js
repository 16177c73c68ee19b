// The word lists of the emoji search (data, not page texts): the stop words dropped from a query,
// the Russian endings a stem loses (longest first), and the two keyboard layouts key by key.
export const STOP = new Set(['и', 'в', 'на', 'с', 'для', 'эмодзи', 'эмоджи', 'смайл', 'смайлик', 'смайлики', 'стикер',
  'emoji', 'emojis', 'the', 'a', 'of']);
export const RU_ENDINGS = ['иями', 'ями', 'ами', 'ого', 'его', 'ому', 'ему', 'ыми', 'ими', 'ая', 'яя', 'ое', 'ее', 'ые', 'ие',
  'ый', 'ий', 'ой', 'ей', 'ую', 'юю', 'ов', 'ев', 'ам', 'ям', 'ах', 'ях', 'ом', 'ем', 'ы', 'и', 'а', 'я', 'о', 'е',
  'у', 'ю', 'ь'].sort((a, b) => b.length - a.length);
export const LAT = "qwertyuiop[]asdfghjkl;'zxcvbnm,.`";
export const CYR = 'йцукенгшщзхъфывапролджэячсмитьбюё';
// Words are compared with ё read as е.
export const YO = /ё/g;
export const YE = 'е';
