// The fluid behind the link tab's introduction: a small stable-fluids simulation in a WebGL 2
// canvas with floating-point colour targets, stirred by the pointer and tinted by the colour of
// the nearest site icon. Without WebGL 2 (or its float targets) there is none.

const VERT = `#version 300 es
in vec2 p; out vec2 uv;
void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }`;

const SHADERS = {
  advect: `uniform sampler2D u_vel, u_src; uniform vec2 u_px; uniform float u_dt, u_fade;
    void main() { vec2 c = uv - u_dt * texture(u_vel, uv).xy * u_px; o = u_fade * texture(u_src, c); }`,
  splat: `uniform sampler2D u_src; uniform vec2 u_at; uniform vec3 u_val; uniform float u_r, u_aspect;
    void main() { vec2 d = uv - u_at; d.x *= u_aspect; o = texture(u_src, uv) + vec4(u_val * exp(-dot(d, d) / u_r), 0.0); }`,
  divergence: `uniform sampler2D u_vel; uniform vec2 u_px;
    void main() {
      float l = texture(u_vel, uv - vec2(u_px.x, 0)).x, r = texture(u_vel, uv + vec2(u_px.x, 0)).x;
      float b = texture(u_vel, uv - vec2(0, u_px.y)).y, t = texture(u_vel, uv + vec2(0, u_px.y)).y;
      o = vec4(0.5 * (r - l + t - b), 0, 0, 1); }`,
  pressure: `uniform sampler2D u_p, u_div; uniform vec2 u_px;
    void main() {
      float l = texture(u_p, uv - vec2(u_px.x, 0)).x, r = texture(u_p, uv + vec2(u_px.x, 0)).x;
      float b = texture(u_p, uv - vec2(0, u_px.y)).x, t = texture(u_p, uv + vec2(0, u_px.y)).x;
      o = vec4((l + r + b + t - texture(u_div, uv).x) * 0.25, 0, 0, 1); }`,
  gradient: `uniform sampler2D u_p, u_vel; uniform vec2 u_px;
    void main() {
      float l = texture(u_p, uv - vec2(u_px.x, 0)).x, r = texture(u_p, uv + vec2(u_px.x, 0)).x;
      float b = texture(u_p, uv - vec2(0, u_px.y)).x, t = texture(u_p, uv + vec2(0, u_px.y)).x;
      o = vec4(texture(u_vel, uv).xy - 0.5 * vec2(r - l, t - b), 0, 1); }`,
  show: `uniform sampler2D u_src;
    void main() {
      vec3 c = texture(u_src, uv).rgb; float a = clamp(max(c.r, max(c.g, c.b)) * 1.3, 0.0, 0.9);
      o = vec4(a > 0.0 ? clamp(c / max(a, 1e-3), 0.0, 1.0) : c, a); }`,
};

function compile(gl, frag) {
  const prog = gl.createProgram();
  for (const [type, src] of [[gl.VERTEX_SHADER, VERT], [gl.FRAGMENT_SHADER, `#version 300 es
precision highp float; in vec2 uv; out vec4 o; ${frag}`]]) {
    const s = gl.createShader(type);
    gl.shaderSource(s, src);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
    gl.attachShader(prog, s);
  }
  gl.bindAttribLocation(prog, 0, 'p');
  gl.linkProgram(prog);
  if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(prog));
  const loc = {};
  const n = gl.getProgramParameter(prog, gl.ACTIVE_UNIFORMS);
  for (let i = 0; i < n; i++) {
    const u = gl.getActiveUniform(prog, i);
    loc[u.name] = gl.getUniformLocation(prog, u.name);
  }
  return { prog, loc };
}

function target(gl, w, hgt) {
  const tex = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, tex);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA16F, w, hgt, 0, gl.RGBA, gl.HALF_FLOAT, null);
  for (const [k, v] of [[gl.TEXTURE_MIN_FILTER, gl.LINEAR], [gl.TEXTURE_MAG_FILTER, gl.LINEAR],
    [gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE], [gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE]]) gl.texParameteri(gl.TEXTURE_2D, k, v);
  const fb = gl.createFramebuffer();
  gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
  return { tex, fb, w, h: hgt };
}

function pair(gl, w, hgt) {
  let a = target(gl, w, hgt);
  let b = target(gl, w, hgt);
  return { get read() { return a; }, get write() { return b; }, swap() { [a, b] = [b, a]; } };
}

// Starts the fluid in the canvas; the handle stirs it and stops it. Null without WebGL 2.
export function startFluid(canvas, { colorAt } = {}) {
  const gl = canvas.getContext('webgl2', { alpha: true, premultipliedAlpha: false, antialias: false });
  if (!gl || !gl.getExtension('EXT_color_buffer_float')) return null;
  let progs;
  try {
    progs = Object.fromEntries(Object.entries(SHADERS).map(([k, v]) => [k, compile(gl, v)]));
  } catch (e) {
    console.warn('fluid', e);
    return null;
  }
  const quad = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, quad);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);

  const W = 128;
  const H = Math.max(32, Math.round(W * (canvas.clientHeight || 1) / (canvas.clientWidth || 1)));
  const vel = pair(gl, W, H);
  const dye = pair(gl, W * 2, H * 2);
  const prs = pair(gl, W, H);
  const div = target(gl, W, H);
  const px = [1 / W, 1 / H];

  function run(name, out, uniforms) {
    const p = progs[name];
    gl.useProgram(p.prog);
    let unit = 0;
    for (const [k, v] of Object.entries(uniforms)) {
      const loc = p.loc[k];
      if (loc == null) continue;
      if (v && v.tex) {
        gl.activeTexture(gl.TEXTURE0 + unit);
        gl.bindTexture(gl.TEXTURE_2D, v.tex);
        gl.uniform1i(loc, unit++);
      } else if (Array.isArray(v)) {
        (v.length === 2 ? gl.uniform2fv : gl.uniform3fv).call(gl, loc, v);
      } else {
        gl.uniform1f(loc, v);
      }
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, out ? out.fb : null);
    if (out) gl.viewport(0, 0, out.w, out.h);
    else gl.viewport(0, 0, canvas.width, canvas.height);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  }

  const splats = [];
  let last = null;
  let frameId = 0;
  let prev = 0;

  function stir(x, y) {
    const r = canvas.getBoundingClientRect();
    const u = (x - r.left) / r.width;
    const v = 1 - (y - r.top) / r.height;
    if (last) splats.push({ u, v, dx: (u - last.u) * 400, dy: (v - last.v) * 400, color: colorAt?.(x, y) || [0.5, 0.4, 1] });
    last = { u, v };
  }

  function frame(now) {
    const dt = Math.min(0.033, prev ? (now - prev) / 1000 : 0.016);
    prev = now;
    const dpr = window.devicePixelRatio || 1;
    const cw = Math.round(canvas.clientWidth * dpr);
    const ch = Math.round(canvas.clientHeight * dpr);
    if (canvas.width !== cw || canvas.height !== ch) { canvas.width = cw; canvas.height = ch; }
    const aspect = (canvas.clientWidth || 1) / (canvas.clientHeight || 1);
    for (const s of splats.splice(0)) {
      run('splat', vel.write, { u_src: vel.read, u_at: [s.u, s.v], u_val: [s.dx, s.dy, 0], u_r: 0.0012, u_aspect: aspect });
      vel.swap();
      run('splat', dye.write, { u_src: dye.read, u_at: [s.u, s.v], u_val: s.color.map((c) => c * 0.8), u_r: 0.0025, u_aspect: aspect });
      dye.swap();
    }
    run('advect', vel.write, { u_vel: vel.read, u_src: vel.read, u_px: px, u_dt: dt * W, u_fade: 0.99 });
    vel.swap();
    run('divergence', div, { u_vel: vel.read, u_px: px });
    for (let i = 0; i < 16; i++) {
      run('pressure', prs.write, { u_p: prs.read, u_div: div, u_px: px });
      prs.swap();
    }
    run('gradient', vel.write, { u_p: prs.read, u_vel: vel.read, u_px: px });
    vel.swap();
    run('advect', dye.write, { u_vel: vel.read, u_src: dye.read, u_px: px, u_dt: dt * W, u_fade: 0.985 });
    dye.swap();
    run('show', null, { u_src: dye.read });
    frameId = requestAnimationFrame(frame);
  }
  frameId = requestAnimationFrame(frame);
  return {
    stir,
    stop() { cancelAnimationFrame(frameId); gl.getExtension('WEBGL_lose_context')?.loseContext(); },
  };
}
