// The modules page's texts and sums from a modules state, without the DOM (node's test runner
// loads it). Lines are lists of parts, each shown as a text node of its own, so the dictionary
// pass translates them one by one.

export const MODULE_CARDS = {
  engine: ['Движок', 'Запускает умные функции прямо на этом компьютере — без интернета и без отправки звуков'],
  sound: ['Понимание звуков', 'Поиск по смыслу и «Найти похожие», виды звуков и варианты названий, настроение и жанр музыки'],
  rhythm: ['Ритм', 'Темп и сильные доли треков — для разбора музыки и петель ровно по тактам'],
  subs: ['Стили субтитров', 'Шрифты и оформление для раздела «Субтитры» — те же стили, что в Tarnwick Quillet'],
};

export const TIERS = {
  gen_fast: { name: 'Быстрая', about: 'Основа: среда для создания музыки и базовая модель' },
  gen_normal: { name: 'Обычная', about: 'Точнее следует описанию и настроению' },
  gen_best: { name: 'Лучшая', about: 'Самый богатый звук — для мощных видеокарт' },
};
export const TIER_ORDER = ['gen_fast', 'gen_normal', 'gen_best'];

const STATUS = {
  ok: 'Установлен', need: 'Не установлен', wait: 'В очереди', load: 'Скачивается',
  unpack: 'Устанавливается', err: 'Не вышло', pause: 'На паузе',
};
const GEN_STATUS = { ...STATUS, ok: 'Скачана', need: 'Не скачана' };

const MIB = 1048576;
const GIB = 1073741824;

function oneDecimal(v) {
  if (v < 10) return (Math.round(v * 10) / 10).toFixed(1).replace('.', ',');
  return String(Math.round(v));
}

// Too small for a tenth of a MB: shown in whole KB, below a KB in bytes, so that nothing that has
// bytes reads "0,0 МБ".
const tiny = (b) => b > 0 && b < MIB / 20;

// MB below 1 GiB, GB from there; `mbOnly` keeps MB (the module list).
export function fmtSize(bytes, mbOnly = false) {
  const b = Math.max(0, Number(bytes) || 0);
  if (!mbOnly && b >= GIB) return `${oneDecimal(b / GIB)} ГБ`;
  if (tiny(b)) return b < 1024 ? `${Math.round(b)} Б` : `${Math.round(b / 1024)} КБ`;
  return `${oneDecimal(b / MIB)} МБ`;
}

// A speed in bytes a second, in the same units.
export function fmtSpeed(bytes, mbOnly = false) {
  const b = Math.max(0, Number(bytes) || 0);
  if (!mbOnly && b >= GIB) return `${oneDecimal(b / GIB)} ГБ/с`;
  if (tiny(b)) return b < 1024 ? `${Math.round(b)} Б/с` : `${Math.round(b / 1024)} КБ/с`;
  return `${oneDecimal(b / MIB)} МБ/с`;
}

export function percent(done, size) {
  if (!size) return 0;
  return Math.max(0, Math.min(100, Math.floor((done / size) * 100)));
}

// The time still to go: seconds rounded up to 5 below a minute, else minutes rounded up; hours
// with one decimal above an hour where `hours` allows it.
export function timeLeft(secs, hours = false) {
  if (secs < 60) return `ещё ~${Math.max(5, Math.ceil(secs / 5) * 5)} с`;
  if (hours && secs > 3600) return `ещё ~${(Math.round((secs / 3600) * 10) / 10).toFixed(1).replace('.', ',')} ч`;
  return `ещё ~${Math.ceil(secs / 60)} мин`;
}

export function statusText(m, gen = false) {
  return (gen ? GEN_STATUS : STATUS)[m.status] || m.status;
}

// "<percent>% · <done> из <size>", then the speed and the time left when the speed is known.
export function loadLine(m, { gen = false } = {}) {
  const mbOnly = !gen;
  const parts = [`${percent(m.done, m.size)}%`, ' · ', fmtSize(m.done, mbOnly), ' из ', fmtSize(m.size, mbOnly)];
  if (m.speed > 0) {
    const left = Math.max(0, m.size - m.done) / m.speed;
    parts.push(' · ', fmtSpeed(m.speed, mbOnly), ' · ', timeLeft(left, gen));
  }
  return parts;
}

export function errorText(m, gen = false) {
  switch (m.error) {
    case 'net': return [gen ? 'Нет связи — нажмите «Повторить», продолжу с того же места' : 'Нет связи с сервером — Corvel попробует снова сама'];
    case 'none': return ['Для этой системы модуль ещё готовится — появится с обновлением Corvel'];
    case 'space': return ['Не хватает места на диске — нужно ещё ', fmtSize(m.need, !gen)];
    case 'sha': return ['Файл пришёл повреждённым — нажмите «Повторить», скачаю заново'];
    case 'disk': return ['Не получилось записать файлы на диск'];
    default: return [gen ? 'Не получилось скачать' : 'Не получилось поставить'];
  }
}

// The line under a card's bar.
export function cardLine(m, gen = false) {
  if (m.status === 'load') return loadLine(m, { gen });
  if (m.status === 'err') return errorText(m, gen);
  if (gen && m.status === 'unpack') return [`${percent(m.done, m.size)}%`, ' · ', 'Устанавливаю программу для создания музыки — пара минут'];
  if (m.status === 'unpack') return ['Распаковываю и проверяю'];
  if (gen && m.status === 'pause') {
    return [`${percent(m.done, m.size)}%`, ' · ', fmtSize(m.done), ' из ', fmtSize(m.size), ' — скачанное сохранено, продолжится с этого места'];
  }
  if (gen && m.status === 'wait') return ['Начнётся, когда скачается предыдущая'];
  return [];
}

// The state split: generation tiers apart from the module list.
export function split(state) {
  const mods = (state && state.mods) || [];
  return { list: mods.filter((m) => !m.id.startsWith('gen_')), gen: mods.filter((m) => m.id.startsWith('gen_')) };
}

// A pass counts as running while a module of the list waits, loads or unpacks.
export function passRunning(state) {
  return !!(state && state.running) && split(state).list.some((m) => ['wait', 'load', 'unpack'].includes(m.status));
}

export function firstError(list) {
  const e = list.find((m) => m.status === 'err');
  return e ? e.error : null;
}

export function allOk(list) {
  return list.length > 0 && list.every((m) => m.status === 'ok');
}

// The summary line of the module list and what its button shows: {parts, button: null | text}.
export function summary(state) {
  const { list } = split(state);
  const size = list.reduce((s, m) => s + m.size, 0);
  const done = list.reduce((s, m) => s + Math.min(m.done, m.size), 0);
  const running = passRunning(state);
  const err = running ? null : firstError(list);
  let parts;
  if (running) parts = ['Ставлю модули — ', `${percent(done, size)}%`, ' · ', fmtSize(done), ' из ', fmtSize(size)];
  else if (allOk(list)) parts = ['Всё установлено · ', fmtSize(state.disk), ' на диске'];
  else if (err === 'net') parts = ['Нет связи с сервером. Модули скачаются сами, когда появится интернет'];
  else if (err === 'none') parts = ['Модули для этой системы скоро появятся — до тех пор работает поиск по названию'];
  else if (err === 'space') parts = ['Не хватает места на диске — освободите место и нажмите «Повторить»'];
  else {
    const ok = list.filter((m) => m.status === 'ok').length;
    parts = [`Установлено ${ok} из ${list.length}`];
    if (size > done) parts.push(' · ', 'осталось скачать ', fmtSize(size - done));
  }
  const button = running || allOk(list) || err === 'none' ? null : err ? 'Повторить' : 'Установить';
  return { parts, button, percent: running ? percent(done, size) : null, failed: !running && !!err };
}

// The tiers a tier needs and the tiers built on it.
export function prerequisites(tier) {
  return TIER_ORDER.slice(0, TIER_ORDER.indexOf(tier) + 1);
}
export function dependants(tier) {
  return TIER_ORDER.slice(TIER_ORDER.indexOf(tier));
}

// Bytes still to download for a tier and the tiers below it.
export function missingBytes(gen, tier) {
  const by = Object.fromEntries(gen.map((m) => [m.id, m]));
  return prerequisites(tier).reduce((s, t) => s + (by[t] ? Math.max(0, by[t].size - by[t].done) : 0), 0);
}

// The buttons of a tier's card, in order: [{action, label}].
export function tierButtons(m, gen) {
  switch (m.status) {
    case 'need': return [{ action: 'want', label: `Скачать · ${fmtSize(missingBytes(gen, m.id))}` }];
    case 'wait':
    case 'load': return [{ action: 'pause', label: 'Пауза' }, { action: 'cancel', label: 'Отмена' }];
    case 'pause': return [{ action: 'want', label: 'Продолжить' }, { action: 'cancel', label: 'Отмена' }];
    case 'err': return [{ action: 'want', label: 'Повторить' }, { action: 'cancel', label: 'Отмена' }];
    case 'ok': return [{ action: 'delete', label: '' }];
    default: return [];
  }
}

// The cancel dialog: the names of the unfinished tiers that go with it.
export function cancelNames(gen, tier) {
  const by = Object.fromEntries(gen.map((m) => [m.id, m]));
  return dependants(tier).slice(1).filter((t) => by[t] && !['ok', 'need'].includes(by[t].status)).map((t) => TIERS[t].name);
}

// The delete dialog: the bytes freed and the installed tiers that go with it.
export function deleteParts(gen, tier) {
  const by = Object.fromEntries(gen.map((m) => [m.id, m]));
  const others = dependants(tier).slice(1).filter((t) => by[t] && by[t].status === 'ok');
  const size = [tier, ...others].reduce((s, t) => s + (by[t] ? by[t].size : 0), 0);
  return { size, names: others.map((t) => TIERS[t].name) };
}

// "busy" and any other error as the toast shows it.
export function failText(e) {
  return `Не вышло: ${String(e).slice(0, 100)}`;
}

// The usage word of a failed pass: the error word when it is one, else "other".
export function failWord(word) {
  return /^[a-z0-9_]{1,24}$/.test(String(word)) ? word : 'other';
}
