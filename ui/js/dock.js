// Dock controller: the main window as a thin bar of section icons at the left or bottom edge.
// Complete, but this build never turns dock mode on (get_dock_mode answers false).
import { call, win } from './host.js';
import { twUiZoom } from './zoom.js';

const body = () => document.body;
const bar = () => document.getElementById('dockBar');

// Hooks the frame fills in: switching sections and the settings panel's state.
export const dockHooks = {
  showSection: () => {},
  settingsOpen: () => false,
  openSettings: () => {},
};

export const DockMode = {
  active: false,
  edge: 'left',
  expanded: false,
  autohide: true,
  inside: false,
  buttonDown: false,
  externalDrag: false,
  settingsFromBar: false,
  _leave: null,
  _round: 0,
  _dragTimer: null,

  async init() {
    const edge = await call('get_dock_edge', {}, 'left');
    this.edge = edge === 'bottom' ? 'bottom' : 'left';
    const ah = await call('get_dock_autohide', {}, true);
    this.autohide = ah !== false;
    this.classes();
    this.wire();
    if ((await call('get_dock_mode', {}, false)) === true) this.enter();
  },

  wire() {
    const b = bar();
    b.querySelectorAll('button[data-tab]').forEach((btn) => {
      const go = () => this.expand(btn.dataset.tab);
      btn.addEventListener('pointerenter', go);
      btn.addEventListener('click', go);
    });
    document.getElementById('dockSettingsBtn').addEventListener('click', () => this.openSettings());
    document.documentElement.addEventListener('pointerenter', () => this.pointerIn());
    document.documentElement.addEventListener('pointerleave', () => this.pointerOut());
    window.addEventListener('pointerdown', () => { this.buttonDown = true; });
    window.addEventListener('pointerup', (e) => {
      this.buttonDown = false;
      if (this.externalDrag) { this.externalDrag = false; clearTimeout(this._dragTimer); this.startLeave(); }
      const outside = e.clientX < 0 || e.clientY < 0 || e.clientX > innerWidth || e.clientY > innerHeight;
      if (outside) this.pointerOut();
    });
  },

  classes() {
    const c = body().classList;
    c.toggle('dock-edge-left', this.edge === 'left');
    c.toggle('dock-edge-bottom', this.edge === 'bottom');
  },

  async place(expanded) {
    const wa = await call('get_work_area', {}, null);
    if (!Array.isArray(wa) || wa.length < 4) return;
    const [x, y, w, h] = wa.map(Number);
    const r = window.devicePixelRatio || 1;
    let size; let pos;
    if (this.edge === 'left') {
      size = [Math.round((expanded ? 736 : 96) * r), h];
      pos = [x, y];
    } else {
      const hh = Math.round((expanded ? 616 : 96) * r);
      size = [w, hh];
      pos = [x, y + h - hh];
    }
    // The window library works in logical pixels.
    await win.setSize(Math.max(1, size[0]) / r, Math.max(1, size[1]) / r);
    await win.setPosition(pos[0] / r, pos[1] / r);
  },

  slideIn() {
    const b = bar();
    b.classList.remove('dock-armed', 'animate-out');
    b.classList.add('animate-in');
  },

  async enter() {
    if (this.active) return;
    this.active = true;
    this.expanded = false;
    win.setMinSize(null);
    body().classList.add('dock-mode');
    body().classList.remove('dock-expanded');
    this.classes();
    bar().hidden = false;
    bar().classList.add('dock-armed');
    win.setAlwaysOnTop(true);
    call('set_window_transparent', { transparent: true });
    if (this.autohide && !dockHooks.settingsOpen()) {
      win.hide();
    } else {
      await this.place(dockHooks.settingsOpen());
      if (!dockHooks.settingsOpen()) this.slideIn();
    }
  },

  async exit() {
    if (!this.active) return;
    this.active = false;
    this.expanded = false;
    clearTimeout(this._leave);
    body().classList.remove('dock-mode', 'dock-expanded', 'flyout-closing', 'dock-edge-left', 'dock-edge-bottom');
    bar().hidden = true;
    call('set_window_transparent', { transparent: true });
    const [w, h] = twUiZoom.defaultSize();
    await win.setSize(w, h);
    await win.setMinSize(w, h);
    await win.center();
  },

  async expand(section) {
    if (!this.active) return;
    clearTimeout(this._leave);
    this._round++;
    body().classList.remove('flyout-closing');
    dockHooks.showSection(section);
    if (!this.expanded) {
      this.expanded = true;
      body().classList.add('dock-expanded');
      await this.place(true);
    }
  },

  collapse() {
    if (!this.active || !this.expanded) return;
    this.expanded = false;
    body().classList.add('flyout-closing');
    const round = ++this._round;
    setTimeout(() => {
      if (round !== this._round) return;
      body().classList.remove('flyout-closing', 'dock-expanded');
      this.place(false);
    }, 180);
  },

  startLeave() {
    if (!this.active) return;
    clearTimeout(this._leave);
    this._leave = setTimeout(() => {
      if (this.buttonDown || this.externalDrag) return this.startLeave();
      if (this.expanded) this.collapse();
      if (this.autohide) {
        const b = bar();
        b.classList.remove('animate-in');
        b.classList.add('animate-out');
        setTimeout(() => {
          if (!this.inside && this.active) { b.classList.add('dock-armed'); win.hide(); }
        }, 470);
      }
    }, 200);
  },

  pointerIn() {
    this.inside = true;
    clearTimeout(this._leave);
    if (this.active && bar().classList.contains('animate-out')) this.slideIn();
  },

  pointerOut() {
    this.inside = false;
    if (this.active) this.startLeave();
  },

  beginExternalDrag() {
    if (!this.active) return;
    this.externalDrag = true;
    clearTimeout(this._leave);
    clearTimeout(this._dragTimer);
    this._dragTimer = setTimeout(() => { this.externalDrag = false; this.startLeave(); }, 5000);
  },

  setEdge(edge) {
    this.edge = edge === 'bottom' ? 'bottom' : 'left';
    this.classes();
    if (this.active) this.place(this.expanded);
  },

  setAutohide(on) {
    this.autohide = !!on;
    if (!this.active) return;
    if (this.autohide) this.startLeave();
    else { win.show(); this.place(this.expanded); }
  },

  openSettings() {
    if (this.active) {
      this.settingsFromBar = true;
      this.place(true);
    }
    dockHooks.openSettings();
  },

  afterSettingsClose() {
    if (!this.active || !this.settingsFromBar) return;
    this.settingsFromBar = false;
    if (this.autohide) win.hide();
    else this.place(this.expanded);
  },
};
