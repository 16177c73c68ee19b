// SHA-256 and HMAC-SHA256 over bytes, synchronous (the page needs a capability while it builds
// an address; Web Crypto only answers later).

const K = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);
const IV = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
const w = new Uint32Array(64);

// Runs the 64-byte blocks of `dv` from `off` on into the state `h` (eight words, changed).
function blocks(h, dv, off, end) {
  for (; off < end; off += 64) {
    for (let i = 0; i < 16; i++) w[i] = dv.getUint32(off + i * 4);
    for (let i = 16; i < 64; i++) {
      const a = w[i - 15], b = w[i - 2];
      const s0 = ((a >>> 7) | (a << 25)) ^ ((a >>> 18) | (a << 14)) ^ (a >>> 3);
      const s1 = ((b >>> 17) | (b << 15)) ^ ((b >>> 19) | (b << 13)) ^ (b >>> 10);
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) >>> 0;
    }
    let [a, b, c, d, e, f, g, hh] = h;
    for (let i = 0; i < 64; i++) {
      const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      const t1 = (hh + S1 + ((e & f) ^ (~e & g)) + K[i] + w[i]) >>> 0;
      const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      const t2 = (S0 + ((a & b) ^ (a & c) ^ (b & c))) >>> 0;
      hh = g; g = f; f = e; e = (d + t1) >>> 0;
      d = c; c = b; b = a; a = (t1 + t2) >>> 0;
    }
    h[0] = (h[0] + a) >>> 0; h[1] = (h[1] + b) >>> 0; h[2] = (h[2] + c) >>> 0; h[3] = (h[3] + d) >>> 0;
    h[4] = (h[4] + e) >>> 0; h[5] = (h[5] + f) >>> 0; h[6] = (h[6] + g) >>> 0; h[7] = (h[7] + hh) >>> 0;
  }
}

// The digest of `bytes`, hashed on from `state` after `before` bytes (a multiple of 64).
function finish(state, before, bytes) {
  const n = bytes.length;
  const size = ((n + 9 + 63) >> 6) << 6;
  const m = new Uint8Array(size);
  m.set(bytes);
  m[n] = 0x80;
  const dv = new DataView(m.buffer);
  const bits = (before + n) * 8;
  dv.setUint32(size - 8, Math.floor(bits / 0x100000000));
  dv.setUint32(size - 4, bits >>> 0);
  const h = state.slice();
  blocks(h, dv, 0, size);
  const out = new Uint8Array(32);
  const ov = new DataView(out.buffer);
  for (let i = 0; i < 8; i++) ov.setUint32(i * 4, h[i]);
  return out;
}

export function sha256(bytes) {
  return finish(IV, 0, bytes);
}

const encoder = new TextEncoder();
let cached = null; // {key, inner, outer}: the states after the key's padded block

function keyStates(key) {
  if (cached && cached.key === key) return cached;
  let k = encoder.encode(key);
  if (k.length > 64) k = sha256(k);
  const pad = (x) => {
    const b = new Uint8Array(64).fill(x);
    for (let i = 0; i < k.length; i++) b[i] ^= k[i];
    const h = IV.slice();
    blocks(h, new DataView(b.buffer), 0, 64);
    return h;
  };
  cached = { key, inner: pad(0x36), outer: pad(0x5c) };
  return cached;
}

// HMAC-SHA256 of the text `message` (UTF-8) under the text `key`, as lower-case hex.
export function hmacHex(key, message) {
  const s = keyStates(key);
  const mac = finish(s.outer, 64, finish(s.inner, 64, encoder.encode(message)));
  let hex = '';
  for (const b of mac) hex += (b < 16 ? '0' : '') + b.toString(16);
  return hex;
}
