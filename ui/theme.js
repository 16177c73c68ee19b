// Theme of both windows. Runs in the head before the body exists, so nothing is drawn in the
// default colours first. Plain script (not a module): it must run synchronously.
(function () {
  'use strict';
  var KEY = 'tw_theme';
  var DARK = 0.36;
  // Grey levels the style sheets use; each gets a variable --g-<hex> when a theme is set.
  var GREYS = ['0b0b0d', '111113', '161618', '1b1b1e', '212125', '28282d', '303036', '3a3a41',
    '4a4a52', '6c6c75', '8e8e97', 'a9a9b1', 'c4c4cb', 'e0e0e6', 'ffffff'];
  var INKS = {
    pink: { kind: 'solid', label: 'Розовый', colors: ['#ff8cc6'] },
    gold: { kind: 'solid', label: 'Золотой', colors: ['#ffd58a'] },
    mint: { kind: 'solid', label: 'Мятный', colors: ['#8affc8'] },
    sky: { kind: 'solid', label: 'Небесный', colors: ['#8fd3ff'] },
    'g-candy': { kind: 'grad', label: 'Конфета', colors: ['#ff8cc6', '#c79bff'] },
    'g-sunset': { kind: 'grad', label: 'Закат', colors: ['#ffc070', '#ff7aa8'] },
    'g-ocean': { kind: 'grad', label: 'Океан', colors: ['#7ff0ff', '#8c9cff'] },
    'g-lime': { kind: 'grad', label: 'Лайм', colors: ['#d8ff7a', '#6ff0c4'] },
    'p-rose': { kind: 'pool', label: 'Розы', colors: ['#ff8cc6', '#ff6fa8', '#ffb3d9', '#e08cff'] },
    'p-violet': { kind: 'pool', label: 'Сирень', colors: ['#c79bff', '#9d8bff', '#e7a6ff', '#8fb3ff'] },
    'p-fire': { kind: 'pool', label: 'Пламя', colors: ['#ffc070', '#ff7a6b', '#ffe07a', '#ff6f91'] },
    'p-aurora': { kind: 'pool', label: 'Сияние', colors: ['#7affc8', '#7ad8ff', '#a98cff', '#7affef'] }
  };
  var COLOR_FIELDS = ['accent', 'text', 'bg', 'icon'];
  var HEX = /^#[0-9a-fA-F]{6}$/;

  function strength(v) {
    if (v === true) return 0.5;
    return typeof v === 'number' && v > 0 && v <= 1 ? v : undefined;
  }

  // A stored record with only its valid values kept.
  function parse(text) {
    var raw;
    try { raw = JSON.parse(text); } catch (e) { return {}; }
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return {};
    var rec = {};
    COLOR_FIELDS.forEach(function (f) {
      if (typeof raw[f] === 'string' && HEX.test(raw[f])) rec[f] = raw[f].toLowerCase();
    });
    if (typeof raw.preset === 'string') rec.preset = raw.preset;
    if (typeof raw.ink === 'string' && INKS[raw.ink]) rec.ink = raw.ink;
    ['noise', 'glow', 'noiseK', 'glowK'].forEach(function (f) {
      var s = strength(raw[f]);
      if (s !== undefined) rec[f] = s;
    });
    return rec;
  }

  function rgb(hex) {
    return [1, 3, 5].map(function (i) { return parseInt(hex.slice(i, i + 2), 16); });
  }

  function hsl(c) {
    var r = c[0] / 255, g = c[1] / 255, b = c[2] / 255;
    var max = Math.max(r, g, b), min = Math.min(r, g, b);
    var l = (max + min) / 2, h = 0, s = 0;
    if (max !== min) {
      var d = max - min;
      s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
      if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
      else if (max === g) h = (b - r) / d + 2;
      else h = (r - g) / d + 4;
      h *= 60;
    }
    return [h, s, l];
  }

  function level(grey) { return parseInt(grey.slice(0, 2), 16); }

  // The style variables of a record: { '--name': value }.
  function vars(rec) {
    var out = {};
    rec = rec || {};
    var ink = rec.ink ? INKS[rec.ink] : null;
    if (rec.accent) {
      out['--sp-accent'] = rec.accent;
      out['--tw-accent'] = rec.accent;
      out['--sp-accent-rgb'] = rgb(rec.accent).join(' ');
    }
    var text = rec.text || (ink && ink.kind === 'solid' ? ink.colors[0] : null);
    if (text) {
      var t = rgb(text);
      out['--sp-hi'] = t.join(' ');
      GREYS.forEach(function (g) {
        var v = level(g);
        if (v / 255 < DARK) return;
        out['--g-' + g] = 'rgb(' + t.map(function (n) { return Math.round(n * v / 255); }).join(', ') + ')';
      });
    }
    if (rec.bg) {
      var p = hsl(rgb(rec.bg));
      var sat = Math.min(p[1], 0.75) * 0.6;
      GREYS.forEach(function (g) {
        var v = level(g);
        if (v / 255 >= DARK) return;
        var l = v / 255;
        out['--g-' + g] = 'hsl(' + p[0].toFixed(1) + ', ' + (sat * 100).toFixed(1) + '%, ' +
          ((l * 1.06 + 0.012) * 100).toFixed(2) + '%)';
      });
    } else if (ink && ink.kind !== 'solid') {
      var avg = [0, 1, 2].map(function (i) {
        var sum = 0;
        ink.colors.forEach(function (c) { sum += rgb(c)[i]; });
        return sum / ink.colors.length / 255;
      });
      GREYS.forEach(function (g) {
        var v = level(g);
        if (v / 255 >= DARK) return;
        out['--g-' + g] = 'rgb(' + avg.map(function (a) { return Math.min(255, Math.round(v / a)); }).join(', ') + ')';
      });
    }
    if (rec.icon) out['--sp-icon'] = rec.icon;
    return out;
  }

  function accentRgb(rec) {
    rec = rec || api.cur;
    return rec && rec.accent ? rgb(rec.accent) : [187, 134, 252];
  }

  function readStore() {
    try { return localStorage.getItem(KEY); } catch (e) { return null; }
  }

  function load() {
    var t = readStore();
    return t == null ? {} : parse(t);
  }

  function save(rec) {
    try { localStorage.setItem(KEY, JSON.stringify(rec || {})); } catch (e) { /* storage off */ }
  }

  var lastVars = [];
  var inkEl = null, noiseEl = null, glowRulesDone = false;

  function reducedMotion() {
    try { return window.matchMedia('(prefers-reduced-motion: reduce)').matches; } catch (e) { return false; }
  }

  function applyInk(rec) {
    var ink = rec.ink ? INKS[rec.ink] : null;
    if (!ink || ink.kind === 'solid') {
      if (inkEl) { inkEl.remove(); inkEl = null; }
      return;
    }
    if (!document.body) return;
    if (!inkEl) {
      inkEl = document.createElement('div');
      inkEl.className = 'tw-ink';
      inkEl.appendChild(document.createElement('div'));
      document.body.appendChild(inkEl);
    }
    var c = ink.colors;
    var fill;
    if (ink.kind === 'grad') {
      fill = 'linear-gradient(115deg, ' + c[1] + ' 0%, ' + c[0] + ' 30%, ' + c[1] + ' 70%, ' + c[0] + ' 100%)';
    } else {
      var spots = [[30, 32], [52, 28], [70, 40], [38, 55], [62, 62], [28, 72], [48, 46], [74, 70], [56, 78]];
      fill = spots.map(function (p, i) {
        return 'radial-gradient(circle at ' + p[0] + '% ' + p[1] + '%, ' + c[1 + (i % (c.length - 1))] + ' 0%, transparent 13%)';
      }).join(', ') + ', ' + c[0];
    }
    var inner = inkEl.firstChild;
    inner.style.background = fill;
    inner.style.animation = reducedMotion() ? 'none' :
      'tw-ink-drift ' + (ink.kind === 'pool' ? 30 : 60) + 's ease-in-out infinite alternate';
  }

  function noiseTile() {
    var cv = document.createElement('canvas');
    cv.width = cv.height = 192;
    var ctx = cv.getContext('2d');
    if (!ctx) return '';
    var img = ctx.createImageData(192, 192);
    for (var i = 0; i < img.data.length; i += 4) {
      var v = Math.floor(Math.random() * 256);
      img.data[i] = img.data[i + 1] = img.data[i + 2] = v;
      img.data[i + 3] = 255;
    }
    ctx.putImageData(img, 0, 0);
    return cv.toDataURL('image/png');
  }

  function applyNoise(rec) {
    if (!rec.noise) {
      if (noiseEl) { noiseEl.remove(); noiseEl = null; }
      return;
    }
    if (!document.body) return;
    if (!noiseEl) {
      noiseEl = document.createElement('div');
      noiseEl.className = 'tw-noise';
      noiseEl.style.backgroundImage = 'url(' + noiseTile() + ')';
      if (reducedMotion()) noiseEl.style.animation = 'none';
      document.body.appendChild(noiseEl);
    }
    noiseEl.style.opacity = String(rec.noise * 0.22);
  }

  // Rules that cut text with an ellipsis would cut the halo too: under glow they clip with a margin.
  function glowRules() {
    if (glowRulesDone) return;
    glowRulesDone = true;
    var extra = [];
    Array.prototype.forEach.call(document.styleSheets, function (sheet) {
      var rules;
      try { rules = sheet.cssRules; } catch (e) { return; }
      Array.prototype.forEach.call(rules || [], function (r) {
        if (r.style && r.style.textOverflow === 'ellipsis' && r.style.overflow === 'hidden') extra.push(r.selectorText);
      });
    });
    extra.push('.sound-row', '.sound-col', '.player-title', '.player-sub');
    var css = extra.map(function (sel) {
      return sel.split(',').map(function (s) { return '.tw-glow ' + s.trim(); }).join(', ') +
        ' { overflow: clip; overflow-clip-margin: 28px; }';
    }).join('\n');
    var st = document.createElement('style');
    st.textContent = css;
    document.head.appendChild(st);
  }

  function apply(rec) {
    rec = rec || {};
    var root = document.documentElement;
    lastVars.forEach(function (n) { root.style.removeProperty(n); });
    var v = vars(rec);
    lastVars = Object.keys(v);
    lastVars.forEach(function (n) { root.style.setProperty(n, v[n]); });
    root.classList.toggle('tw-th-icon', !!rec.icon);
    root.classList.toggle('tw-th-on', lastVars.length > 0);
    if (rec.glow) {
      glowRules();
      root.classList.add('tw-glow');
      root.style.setProperty('--tw-glow', String(rec.glow));
    } else {
      root.classList.remove('tw-glow');
      root.style.removeProperty('--tw-glow');
    }
    applyNoise(rec);
    applyInk(rec);
  }

  function announce(rec) {
    try { window.dispatchEvent(new CustomEvent('tw-theme', { detail: rec })); } catch (e) { /* old engine */ }
  }

  function set(rec) {
    api.cur = rec || {};
    save(api.cur);
    apply(api.cur);
    announce(api.cur);
  }

  var api = {
    KEY: KEY, INKS: INKS, GREYS: GREYS, DARK: DARK, cur: {},
    parse: parse, vars: vars, load: load, save: save, apply: apply, set: set, accentRgb: accentRgb, rgb: rgb, hsl: hsl
  };
  window.twTheme = api;
  if (typeof document === 'undefined') return;

  api.cur = load();
  apply(api.cur);
  // The body does not exist yet: layers that live in it are added once it does.
  if (!document.body) {
    document.addEventListener('DOMContentLoaded', function () { applyNoise(api.cur); applyInk(api.cur); });
  }
  // Another window saved a new theme.
  window.addEventListener('storage', function (e) {
    if (e.key !== KEY) return;
    api.cur = load();
    apply(api.cur);
    announce(api.cur);
  });
})();
