// Vocabulary of the font search: stop words, the kind tags' synonyms, the keyboard layouts and
// the transliteration. Words to match, not texts to show.

export const STOP = new Set(('и в во на с со по для из от до у о а к как под типа вроде стиль стиле шрифт шрифты шрифта '
  + 'шрифтов похожий похожие что то нибудь какой какие the a an of for with and in on like style font fonts typeface '
  + 'similar').split(' '));

export const SYNONYMS = {
  titles: 'заголовок заголовки заголовочный крупный обложка обложки titles title headline heading thumbnail',
  trend: 'тренд тренды трендовый трендовые модный модные популярный популярные рилс рилсы reels тикток tiktok shorts trend trendy popular',
  cyrillic: 'кириллица русский русские русскими cyrillic russian',
  sans: 'без засечек гротеск гротески sans sansserif grotesk',
  serif: 'засечки засечками антиква serif serifs roman',
  display: 'заголовочный заголовочные декоративный декоративные акцидентный display decorative',
  handwriting: 'рукописный рукописные рукопись почерк от руки написанный handwriting handwritten script hand',
  mono: 'моноширинный моноширинные код программист терминал mono monospace monospaced code coding terminal',
  condensed: 'узкий узкие сжатый сжатые высокий condensed narrow compressed tall',
  wide: 'широкий широкие растянутый растянутые wide extended expanded',
  rounded: 'скруглённый скругленный скругленные круглый круглые мягкий мягкие rounded round soft',
  pixel: 'пиксельный пиксельные пиксель пиксели 8 бит 8бит восьмибитный денди аркада ретроигры pixel pixels pixelated 8bit arcade bitmap',
  retro: 'ретро винтаж винтажный винтажные старый старинный ностальгия советский ссср 70 70е retro vintage old oldschool nostalgia',
  eighties: '80 80е 80х восьмидесятые синтвейв неон неоновый vhs вхс eighties 80s synthwave neon outrun',
  tech: 'кибер киберпанк техно технологии будущее футуристичный футуризм хайтек космос космический робот sci fi cyber cyberpunk tech techno future futuristic space robot digital',
  horror: 'хоррор хорроры ужасы ужастик ужастики страшный страшные страшилка жуткий жуткие мистика кровь кровавый зомби монстр horror scary creepy spooky blood bloody zombie monster',
  comic: 'комикс комиксы мультик мультики мультяшный мем мемы смешной смешные прикол comic comics cartoon meme memes funny',
  cute: 'милый милые детский детские дети детей ребенок мягкий няшный cute kids kid children child baby',
  elegant: 'изящный изящные элегантный элегантные утонченный тонкий нежный нежные elegant refined delicate',
  wedding: 'свадьба свадьбы свадебный свадебные приглашение приглашения лавстори love story wedding invitation romantic романтичный романтика',
  brutal: 'брутальный брутальные мощный мощные агрессивный грубый жесткий brutal heavy powerful aggressive',
  typewriter: 'печатная машинка машинописный документ документы досье typewriter typed document',
  graffiti: 'граффити улица уличный стрит рэп хипхоп хип хоп graffiti street urban rap hiphop tag',
  blackletter: 'готика готический готические готичный средневековье средневековый фрактура рыцарь blackletter gothic goth medieval fraktur',
  western: 'вестерн вестерны ковбой ковбойский дикий запад салун western cowboy wild west saloon',
  stencil: 'трафарет трафаретный армия армейский военный милитари stencil army military',
  marker: 'маркер маркером фломастер пометки стрелки marker felt sharpie doodle',
  calligraphy: 'каллиграфия каллиграфический каллиграфические пропись кисть calligraphy calligraphic brush lettering',
  outline: 'контур контурный контурные обводка outline outlined stroke',
  distressed: 'гранж потертый потертые рваный грязный грязные изношенный grunge distressed rough dirty worn',
  cinema: 'кино фильм фильмы нетфликс netflix голливуд трейлер трейлеры титры афиша постер кинематографичный cinema movie movies film hollywood trailer credits poster cinematic',
  business: 'деловой деловые бизнес корпоративный офис презентация business corporate office presentation',
  games: 'игры игровой игровые игра гейминг геймер геймерский стрим стримы летсплей киберспорт games game gaming gamer stream esports',
  christmas: 'новый год новогодний новогодние рождество рождественский зима праздник christmas xmas newyear winter holiday',
  halloween: 'хэллоуин хеллоуин тыква halloween pumpkin',
  minimal: 'минимализм минималистичный простой простые чистый чистые minimal minimalist clean simple',
  luxury: 'люкс роскошь роскошный дорого дорогой дорогие премиум бьюти мода luxury premium fashion beauty expensive',
  sport: 'спорт спортивный спортивные футбол фитнес sport sports football fitness',
};

export const LATIN_KEYS = "qwertyuiop[]asdfghjkl;'zxcvbnm,.`";
export const CYRILLIC_KEYS = 'йцукенгшщзхъфывапролджэячсмитьбюё';

// Cyrillic to Latin for the search (the sample text's own table differs: ё yo, х kh).
export const SEARCH_TRANSLIT = {
  а: 'a', б: 'b', в: 'v', г: 'g', д: 'd', е: 'e', ж: 'zh', з: 'z', и: 'i', й: 'y', к: 'k', л: 'l', м: 'm', н: 'n',
  о: 'o', п: 'p', р: 'r', с: 's', т: 't', у: 'u', ф: 'f', х: 'h', ц: 'ts', ч: 'ch', ш: 'sh', щ: 'sch', ъ: '', ы: 'y',
  ь: '', э: 'e', ю: 'yu', я: 'ya',
};
export const SAMPLE_TRANSLIT = { ...SEARCH_TRANSLIT, ё: 'yo', х: 'kh' };

export const STEM_ENDINGS = ['иями', 'ями', 'ами', 'ого', 'его', 'ому', 'ему', 'ыми', 'ими', 'ая', 'яя', 'ое', 'ее', 'ые',
  'ие', 'ый', 'ий', 'ой', 'ей', 'ую', 'юю', 'ов', 'ев', 'ам', 'ям', 'ах', 'ях', 'ом', 'ем', 'ы', 'и', 'а', 'я', 'о', 'е',
  'у', 'ю', 'ь'];

// Letters a card or the overlay shows in the family's own face (samples, not texts to translate).
export const COVER_CYR = 'Аа';
export const ALPHABET_CYR = 'Аа Бб Вв Гг Дд Жж Зз Ии Яя · 0123456789 · !?&';
export const YO = 'ё';
export const YE = 'е';
