// The clip effects panel: the effects on the clips under the editor's playhead, each with its
// controls at the clip's values, every change sent to the editor at once through the bridge.
import { call, invoke } from './host.js';
import { toast } from './toast.js';
import {
  controlsMap, sectionOf, ADVANCED, sliderAt, sliderText, sliderValue, stepOf, buttonsIndex, buttonsParams,
  rgbHex, hexRgb, pointValue, pointText, pickStyle, paramValue,
} from './effects_core.js';
import { fx, h, plain, wait } from './effects_ui.js';

const SPACING = 60;
let panel = null;
let expanded = null;
const defaults = new Map();
window._dvSelectedTrack = window._dvSelectedTrack ?? null;
window._dvNodeTrack = window._dvNodeTrack || {};

const body = () => panel.querySelector('.dvpp-body');
const effectOf = (id) => fx.catalogue.find((e) => e.id === id);

function ensurePanel() {
  if (panel) return panel;
  panel = h('div.dvpp', { id: 'dvParamPanel' },
    h('div.dvpp-head', {}, h('b', {}, 'Эффекты на клипе'),
      h('button.efx-icon-btn', { title: 'Обновить', onclick: () => openPanel() }, '⟳'),
      h('button.efx-icon-btn', { title: 'Закрыть', onclick: () => hidePanel() }, '✕')),
    h('div.dvpp-body'));
  (document.querySelector('.main-container') || document.body).append(panel);
  return panel;
}

function message(text, help = false) {
  body().replaceChildren(h('div.dvpp-msg', {}, text,
    help && h('button.efx-icon-btn', { title: 'Как подключить Tarnwick к DaVinci?', onclick: () => document.getElementById('dvBridgeHelpBtn')?.click() }, '?')));
}

export function hidePanel() {
  panel?.classList.remove('dvpp-open');
  document.documentElement.style.setProperty('--card-scale-factor', '1');
}
window.dvParamHide = hidePanel;

export async function openPanel() {
  ensurePanel();
  message('Загрузка…');
  panel.classList.add('dvpp-open');
  document.documentElement.style.setProperty('--card-scale-factor', '0.65');
  await call('davinci_write_controls_map', { content: controlsMap(fx.catalogue) });
  let seq;
  try {
    seq = await invoke('davinci_list_request');
  } catch {
    message('Мост недоступен');
    return;
  }
  let answer = null;
  for (let i = 0; i < 24 && answer == null; i++) {
    await wait(150);
    answer = await call('davinci_list_result', { seq }, null);
  }
  if (answer == null) { message('Мост не ответил — запущен ли Tarnwick в Resolve?', true); return; }
  let data;
  try {
    data = JSON.parse(answer);
  } catch {
    message('Ошибка данных клипа');
    return;
  }
  window._dvLastListItems = Array.isArray(data?.effects) ? data.effects : [];
  render(window._dvLastListItems);
}

// After an apply: opens the panel once the editor has placed an effect that has controls.
export async function afterApply(id) {
  const e = effectOf(id);
  if (!e || !Array.isArray(e.controls) || !e.controls.length) return;
  for (let i = 0; i < 8; i++) {
    const name = await call('davinci_last_applied', {}, null);
    if (name) break;
    await wait(250);
  }
  await openPanel();
}

const trackOf = (it) => (Number.isFinite(Number(it.track)) && it.track != null ? Number(it.track) : 0);

function render(list) {
  window._dvNodeTrack = {};
  const items = (list || []).filter((it) => it && it.node);
  const b = body();
  b.replaceChildren();
  if (!items.length) { message('На выбранном клипе нет эффектов'); return; }
  const tracks = [...new Set(items.map(trackOf))].sort((a, c) => c - a);
  if (!tracks.includes(window._dvSelectedTrack)) window._dvSelectedTrack = tracks[0];
  if (tracks.length > 1) {
    b.append(h('div.dvpp-tabs', {}, tracks.map((t) => {
      const n = items.filter((it) => trackOf(it) === t).length;
      return h('button.dvpp-tab', {
        title: `Клип на дорожке V${t} (${n} эфф.)`, dataset: { track: String(t) },
        class: t === window._dvSelectedTrack ? 'dvpp-tab active' : 'dvpp-tab',
        onclick: () => { window._dvSelectedTrack = t; render(window._dvLastListItems); },
      }, `V${t}`, h('span.dvpp-tab-n', {}, String(n)));
    })));
  }
  const shown = items.filter((it) => trackOf(it) === window._dvSelectedTrack).reverse();
  const groups = h('div.dvpp-groups');
  b.append(groups);
  for (const it of shown) {
    window._dvNodeTrack[it.node] = trackOf(it);
    groups.append(group(it, shown.length > 1));
  }
}

function nameOf(effectId) {
  const e = effectOf(effectId);
  if (e) return e.name_ui || e.id;
  if (String(effectId || '').startsWith('preset_')) return fx.presets.find((p) => p.id === effectId)?.name || effectId;
  return effectId || null;
}

function group(it, several) {
  const e = effectOf(it.effectId);
  const g = h('div.dvpp-group', { dataset: { node: it.node, track: String(trackOf(it)) } });
  g.classList.toggle('dvpp-collapsed', it.node !== expanded);
  const name = nameOf(it.effectId);
  const title = h('div.dvpp-title', { onclick: () => toggleGroup(it.node) },
    name == null ? h('span.dvpp-name', {}, 'Эффект') : plain('span.dvpp-name', name),
    several && h('button.efx-icon-btn.dvpp-up', { title: 'Поднять (поверх)', onclick: (ev) => { ev.stopPropagation(); move(g, -1); } }, '↑'),
    several && h('button.efx-icon-btn.dvpp-down', { title: 'Опустить (под низ)', onclick: (ev) => { ev.stopPropagation(); move(g, 1); } }, '↓'),
    deleteButton(g, it, e, name));
  const controls = e && Array.isArray(e.controls) ? e.controls : [];
  const content = h('div.dvpp-content');
  if (!controls.length) content.append(h('div.dvpp-none', {}, 'Без параметров'));
  else fillControls(content, it, e, controls);
  g.append(title, content);
  return g;
}

function toggleGroup(node) {
  expanded = expanded === node ? null : node;
  panel.querySelectorAll('.dvpp-group').forEach((g) => g.classList.toggle('dvpp-collapsed', g.dataset.node !== expanded));
}

function deleteButton(g, it, e, name) {
  let armed = null;
  const btn = h('button.efx-icon-btn.dvpp-del', { title: 'Удалить эффект с клипа' }, '🗑');
  btn.addEventListener('click', (ev) => {
    ev.stopPropagation();
    if (!armed) {
      btn.textContent = 'Удалить?';
      armed = setTimeout(() => { armed = null; btn.textContent = '🗑'; }, 3000);
      return;
    }
    clearTimeout(armed);
    armed = null;
    const kind = String(e?.effect_type || '');
    const args = { node: it.node, wholeClip: /title|generator/i.test(kind) };
    const track = window._dvNodeTrack[it.node];
    if (track != null) args.track = track;
    call('davinci_delete_effect', args);
    g.animate([{ opacity: 1 }, { opacity: 0 }], { duration: 200 }).finished.then(() => {
      g.remove();
      if (!panel.querySelector('.dvpp-group')) message('На клипе нет эффектов с параметрами');
    });
    toast('success', `Эффект «${name ?? it.effectId ?? ''}» удалён`);
  });
  return btn;
}

function move(g, dir) {
  const box = g.parentElement;
  const all = [...box.querySelectorAll('.dvpp-group')];
  const i = all.indexOf(g);
  const j = i + dir;
  if (j >= 0 && j < all.length) {
    if (dir < 0) box.insertBefore(g, all[j]);
    else box.insertBefore(all[j], g);
  }
  const nodes = [...box.querySelectorAll('.dvpp-group')].reverse().map((x) => x.dataset.node);
  if (nodes.length >= 2) {
    const args = { nodes };
    const track = window._dvNodeTrack[g.dataset.node];
    if (track != null) args.track = track;
    call('davinci_reorder_effects', args);
  }
}

// One pending send per panel, at most one per 60 ms, the latest values always last.
const sender = { slot: null, last: 0, timer: null };
export function sendParams(node, params) {
  sender.slot = { node, params };
  clearTimeout(sender.timer);
  const since = Date.now() - sender.last;
  if (since >= SPACING) flush();
  else sender.timer = setTimeout(flush, SPACING - since);
}
function flush() {
  const s = sender.slot;
  sender.slot = null;
  sender.timer = null;
  if (!s) return;
  sender.last = Date.now();
  const args = { node: s.node, params: s.params.map((p) => ({ id: p.id, value: paramValue(p.value) })) };
  const track = window._dvNodeTrack[s.node];
  if (track != null) args.track = track;
  call('davinci_set_params', args);
}

const cacheFirst = (key, v) => {
  if (!defaults.has(key)) defaults.set(key, v);
  return defaults.get(key);
};

function fillControls(content, it, e, controls) {
  const values = it.values || {};
  const send = (params) => sendParams(it.node, params);
  const main = controls.filter((c) => !ADVANCED.has(c.id));
  const adv = controls.filter((c) => ADVANCED.has(c.id));
  const put = (box, list, headers) => {
    let section = null;
    let padRow = null;
    for (const c of list) {
      const s = headers ? sectionOf(c.id) : null;
      if (s && s !== section) { box.append(h('div.dvpp-section', {}, s)); section = s; padRow = null; }
      const isPad = c.type === 'buttons' && Array.isArray(c.icons) && c.icons.length;
      const el = control(c, e, values, send);
      if (isPad) {
        if (!padRow) { padRow = h('div.dvpp-pads'); box.append(padRow); }
        padRow.append(el);
      } else { padRow = null; box.append(el); }
    }
  };
  put(content, main, true);
  if (adv.length) {
    const inner = h('div.dvpp-adv-body', { hidden: true });
    put(inner, adv, false);
    content.append(h('div.dvpp-adv', {},
      h('button.dvpp-adv-head', { onclick: () => { inner.hidden = !inner.hidden; } }, h('span', {}, 'Дополнительно'), ` ${adv.length}`),
      inner));
  }
}

const label = (c, fallback) => (c.label ? plain('span.dvpp-label', c.label) : h('span.dvpp-label', {}, fallback));

function control(c, e, values, send) {
  const key = `${e.id}::${c.id}`;
  switch (c.type) {
    case 'buttons': return buttonsControl(c, values, send);
    case 'color': return colorControl(c, e, values, send);
    case 'point': return pointControl(c, values, send);
    case 'text': return textControl(c, values, send);
    case 'select': return selectControl(c, values, send);
    case 'font': return fontControl(c, values, send);
    default: return sliderControl(c, key, values, send);
  }
}

const ARROWS = { up: '↑', down: '↓', left: '←', right: '→' };
function buttonsControl(c, values, send) {
  const opts = Array.isArray(c.options) ? c.options : [];
  const dflt = Math.round(typeof c.default === 'number' ? c.default : 0);
  if (Array.isArray(c.icons) && c.icons.length) {
    let cur = Math.round(Number.isFinite(Number(values[c.id])) && values[c.id] != null ? Number(values[c.id]) : dflt);
    const pad = h('div.dvpp-pad', { dataset: { id: c.id } });
    const draw = () => pad.querySelectorAll('button').forEach((b, i) => b.classList.toggle('active', i === cur));
    opts.forEach((o, i) => pad.append(h('button', { title: o, 'data-no-i18n': '', onclick: () => {
      cur = cur === i ? dflt : i;
      draw();
      send([{ id: c.id, value: cur }]);
    } }, ARROWS[c.icons[i]] || '•')));
    draw();
    return pad;
  }
  let cur = buttonsIndex(c, values);
  const wrap = h('div.dvpp-ctl', { dataset: { id: c.id } }, label(c, ''));
  if (opts.length === 2) {
    const tg = h('button.dvpp-toggle', { 'data-no-i18n': '' }, plain('span', opts[0]), plain('span', opts[1]));
    const draw = () => tg.classList.toggle('on', cur === 1);
    tg.addEventListener('click', () => { cur = cur === 1 ? 0 : 1; draw(); send(buttonsParams(c, cur)); });
    draw();
    wrap.append(tg);
    return wrap;
  }
  const row = h('div.dvpp-opts');
  row.classList.toggle('dvpp-stacked', opts.length > 4 || opts.some((o) => String(o).length > 8));
  const draw = () => row.querySelectorAll('button').forEach((b, i) => b.classList.toggle('active', i === cur));
  opts.forEach((o, i) => row.append(plain('button', o, { onclick: () => { cur = i; draw(); send(buttonsParams(c, i)); } })));
  draw();
  wrap.append(row);
  return wrap;
}

function colorControl(c, e, values, send) {
  const key = `${e.id}::${[c.r, c.g, c.b].join(',')}`;
  const now = rgbHex(values[c.r], values[c.g], values[c.b]);
  const first = cacheFirst(key, now);
  const pick = h('input.dvpp-color', { type: 'color', value: now });
  const out = (hex) => { const [r, g, b] = hexRgb(hex); send([{ id: c.r, value: r }, { id: c.g, value: g }, { id: c.b, value: b }]); };
  pick.addEventListener('input', () => out(pick.value));
  const reset = h('button.efx-icon-btn', { title: 'Сбросить', onclick: () => { pick.value = first; out(first); } }, '↺');
  return h('div.dvpp-ctl.dvpp-row', { dataset: { id: c.r || c.id } }, label(c, 'Цвет'), pick, reset);
}

function pointControl(c, values, send) {
  let [x, y] = pointValue(c, values[c.id]);
  const min = typeof c.min === 'number' ? c.min : 0;
  const max = typeof c.max === 'number' ? c.max : 0;
  const step = stepOf(c);
  const span = max - min || 1;
  const dot = h('div.dvpp-dot');
  const padEl = h('div.dvpp-point', {}, h('div.dvpp-cross'), dot);
  const sx = h('input', { type: 'range', min, max, step, value: x, dataset: { axis: 'x' } });
  const sy = h('input', { type: 'range', min, max, step, value: y, dataset: { axis: 'y' } });
  const draw = () => {
    dot.style.left = `${((x - min) / span) * 100}%`;
    dot.style.top = `${((max - y) / span) * 100}%`;
    sx.value = x; sy.value = y;
  };
  const out = () => { draw(); send([{ id: c.id, value: pointText(x, y) }]); };
  sx.addEventListener('input', () => { x = Number(sx.value); out(); });
  sy.addEventListener('input', () => { y = Number(sy.value); out(); });
  const at = (ev) => {
    const r = padEl.getBoundingClientRect();
    x = sliderAt(c, (ev.clientX - r.left) / r.width);
    y = sliderAt(c, 1 - (ev.clientY - r.top) / r.height);
    out();
  };
  padEl.addEventListener('pointerdown', (ev) => {
    padEl.setPointerCapture(ev.pointerId);
    at(ev);
    const moveFn = (m) => at(m);
    padEl.addEventListener('pointermove', moveFn);
    padEl.addEventListener('pointerup', () => padEl.removeEventListener('pointermove', moveFn), { once: true });
  });
  draw();
  return h('div.dvpp-ctl', { dataset: { id: c.id } }, label(c, ''), padEl,
    h('label.dvpp-xy', {}, 'X', sx), h('label.dvpp-xy', {}, 'Y', sy));
}

function textControl(c, values, send) {
  const field = c.multiline ? h('textarea.efx-field') : h('input.efx-field', { type: 'text' });
  field.value = values[c.id] == null ? '' : String(values[c.id]);
  field.setAttribute('data-no-i18n', '');
  field.placeholder = c.placeholder || c.label || '';
  field.addEventListener('input', () => send([{ id: c.id, value: field.value }]));
  return h('div.dvpp-ctl', { dataset: { id: c.id } }, label(c, 'Текст'), field);
}

function selectControl(c, values, send) {
  const opts = Array.isArray(c.options) ? c.options : [];
  const sel = h('select.efx-field', { 'data-no-i18n': '' }, opts.map((o) => plain('option', o, { value: o })));
  const v = String(values[c.id] ?? '');
  sel.value = opts.includes(v) ? v : opts[0] ?? '';
  sel.addEventListener('change', () => send([{ id: c.id, value: sel.value }]));
  return h('div.dvpp-ctl', { dataset: { id: c.id } }, label(c, ''), sel);
}

async function systemFonts() {
  if (!window._dvSystemFonts) {
    const list = await call('get_system_fonts', {}, []);
    window._dvSystemFonts = Array.isArray(list) ? list : [];
  }
  return window._dvSystemFonts;
}
async function fontStyles(family) {
  window._dvFontStyles = window._dvFontStyles || {};
  if (!window._dvFontStyles[family]) {
    const list = await call('get_font_styles', { family }, []);
    window._dvFontStyles[family] = Array.isArray(list) ? list : [];
  }
  return window._dvFontStyles[family];
}

function fontControl(c, values, send) {
  let family = String(values[c.id] ?? '');
  let style = c.styleId ? String(values[c.styleId] ?? '') : '';
  const field = h('input.efx-field', { type: 'text', placeholder: 'Поиск шрифта…', 'data-no-i18n': '' });
  field.value = family;
  field.style.fontFamily = JSON.stringify(family);
  const styles = c.styleId ? h('select.efx-field', { 'data-no-i18n': '' }) : null;
  const fillStyles = async (fam, sendNow) => {
    if (!styles) return;
    const list = await fontStyles(fam);
    const chosen = pickStyle(list, style);
    styles.replaceChildren(...(list.length ? list : ['Regular']).map((s) => plain('option', s, { value: s })));
    styles.value = chosen;
    if (sendNow && chosen !== style) { style = chosen; send([{ id: c.styleId, value: style }]); }
  };
  styles?.addEventListener('change', () => { style = styles.value; send([{ id: c.styleId, value: style }]); });
  let menu = null;
  const closeMenu = () => { menu?.remove(); menu = null; document.removeEventListener('mousedown', outside, true); window.removeEventListener('scroll', onScroll, true); };
  const outside = (e) => { if (menu && !menu.contains(e.target) && e.target !== field) closeMenu(); };
  const onScroll = (e) => { if (menu && !menu.contains(e.target)) closeMenu(); };
  const choose = async (fam) => {
    closeMenu();
    family = fam;
    field.value = fam;
    field.style.fontFamily = JSON.stringify(fam);
    if (c.styleId) {
      const list = await fontStyles(fam);
      style = pickStyle(list, style);
      await fillStyles(fam, false);
      send([{ id: c.id, value: fam }, { id: c.styleId, value: style }]);
    } else send([{ id: c.id, value: fam }]);
  };
  const showMenu = async () => {
    const q = field.value.toLowerCase();
    const all = await systemFonts();
    const hits = all.filter((f) => String(f).toLowerCase().includes(q)).slice(0, 400);
    if (!menu) {
      menu = h('div.efx-menu.dvpp-fonts');
      document.body.append(menu);
      document.addEventListener('mousedown', outside, true);
      window.addEventListener('scroll', onScroll, true);
    }
    const r = field.getBoundingClientRect();
    menu.style.left = `${r.left}px`;
    menu.style.top = `${r.bottom + 2}px`;
    menu.style.width = `${r.width}px`;
    menu.replaceChildren(...(hits.length ? hits.map((f) => plain('button', f, {
      style: `font-family:${JSON.stringify(String(f))}`, class: f === family ? 'active' : null,
      onmousedown: (ev) => { ev.preventDefault(); choose(f); },
    })) : [h('div.dvpp-none', {}, 'Не найдено')]));
  };
  field.addEventListener('focus', showMenu);
  field.addEventListener('input', showMenu);
  field.addEventListener('blur', () => setTimeout(() => { if (!menu) field.value = family; else if (document.activeElement !== field) { closeMenu(); field.value = family; } }, 150));
  if (styles) fillStyles(family, true);
  return h('div.dvpp-ctl', { dataset: { id: c.id } }, label(c, 'Шрифт'), field, styles);
}

function sliderControl(c, key, values, send) {
  const min = typeof c.min === 'number' ? c.min : 0;
  const max = typeof c.max === 'number' ? c.max : 0;
  let v = sliderValue(c, values[c.id]);
  const first = cacheFirst(key, v);
  const track = h('div.dvpp-track', {}, h('div.dvpp-fill'));
  const val = h('span.dvpp-val', { 'data-no-i18n': '' });
  const draw = () => {
    val.textContent = sliderText(c, v);
    track.firstChild.style.width = `${max > min ? ((v - min) / (max - min)) * 100 : 0}%`;
  };
  const at = (ev) => {
    const r = track.getBoundingClientRect();
    v = sliderAt(c, (ev.clientX - r.left) / (r.width || 1));
    draw();
    send([{ id: c.id, value: v }]);
  };
  track.addEventListener('pointerdown', (ev) => {
    track.setPointerCapture?.(ev.pointerId);
    at(ev);
    const moveFn = (m) => at(m);
    track.addEventListener('pointermove', moveFn);
    track.addEventListener('pointerup', () => track.removeEventListener('pointermove', moveFn), { once: true });
  });
  const reset = h('button.efx-icon-btn', { title: 'Сбросить', onclick: () => {
    v = typeof c.default === 'number' ? c.default : first;
    draw();
    send([{ id: c.id, value: v }]);
  } }, '↺');
  draw();
  return h('div.dvpp-ctl.dvpp-slider', { dataset: { id: c.id } }, h('div.dvpp-row', {}, label(c, ''), val, reset), track);
}
