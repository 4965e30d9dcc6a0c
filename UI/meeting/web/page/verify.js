// Ed25519 signature checks (RFC 8032) for the join page, in plain JavaScript: a page
// served over the LAN's plain http is no secure context, and there the browser offers no
// crypto.subtle. The share's host signs the page's challenge with the share's key
// (ShareIdentity); this tells whether it did. Only public values are handled here, so
// nothing needs to run in constant time.
'use strict';

(function (global) {
  const P = (1n << 255n) - 19n;
  const L = (1n << 252n) + 27742317777372353535851937790883648493n;
  const MASK64 = (1n << 64n) - 1n;

  const mod = (a, m = P) => ((a % m) + m) % m;
  function power(base, exponent, m = P) {
    let result = 1n;
    base = mod(base, m);
    while (exponent > 0n) {
      if (exponent & 1n) result = (result * base) % m;
      base = (base * base) % m;
      exponent >>= 1n;
    }
    return result;
  }
  const invert = (a) => power(a, P - 2n);

  // ---- SHA-512 (FIPS 180-4); its constants are the roots the standard takes them from ----

  function integerRoot(n, k) {
    // The largest x with x^k <= n (Newton's method from above).
    let x = 1n << BigInt(Math.ceil(n.toString(2).length / k) + 1);
    for (;;) {
      const next = ((BigInt(k) - 1n) * x + n / x ** (BigInt(k) - 1n)) / BigInt(k);
      if (next >= x) return x;
      x = next;
    }
  }
  const primes = [];
  for (let n = 2; primes.length < 80; ++n) {
    if (primes.every((p) => n % p !== 0)) primes.push(n);
  }
  // The first 64 bits of the fractional parts of the square roots of the first 8 primes
  // and of the cube roots of the first 80.
  const INITIAL = primes.slice(0, 8).map((p) => integerRoot(BigInt(p) << 128n, 2) & MASK64);
  const ROUND = primes.map((p) => integerRoot(BigInt(p) << 192n, 3) & MASK64);

  const rotr = (x, n) => ((x >> n) | (x << (64n - n))) & MASK64;

  function sha512(bytes) {
    const length = bytes.length;
    const padded = new Uint8Array(Math.ceil((length + 17) / 128) * 128);
    padded.set(bytes);
    padded[length] = 0x80;
    let bits = BigInt(length) * 8n;
    for (let i = padded.length - 1; bits > 0n; --i, bits >>= 8n) padded[i] = Number(bits & 0xffn);
    const h = INITIAL.slice();
    const w = new Array(80);
    for (let block = 0; block < padded.length; block += 128) {
      for (let t = 0; t < 16; ++t) {
        let word = 0n;
        for (let i = 0; i < 8; ++i) word = (word << 8n) | BigInt(padded[block + t * 8 + i]);
        w[t] = word;
      }
      for (let t = 16; t < 80; ++t) {
        const s0 = rotr(w[t - 15], 1n) ^ rotr(w[t - 15], 8n) ^ (w[t - 15] >> 7n);
        const s1 = rotr(w[t - 2], 19n) ^ rotr(w[t - 2], 61n) ^ (w[t - 2] >> 6n);
        w[t] = (w[t - 16] + s0 + w[t - 7] + s1) & MASK64;
      }
      let [a, b, c, d, e, f, g, hh] = h;
      for (let t = 0; t < 80; ++t) {
        const S1 = rotr(e, 14n) ^ rotr(e, 18n) ^ rotr(e, 41n);
        const ch = (e & f) ^ (~e & MASK64 & g);
        const t1 = (hh + S1 + ch + ROUND[t] + w[t]) & MASK64;
        const S0 = rotr(a, 28n) ^ rotr(a, 34n) ^ rotr(a, 39n);
        const maj = (a & b) ^ (a & c) ^ (b & c);
        const t2 = (S0 + maj) & MASK64;
        hh = g;
        g = f;
        f = e;
        e = (d + t1) & MASK64;
        d = c;
        c = b;
        b = a;
        a = (t1 + t2) & MASK64;
      }
      [a, b, c, d, e, f, g, hh].forEach((v, i) => {
        h[i] = (h[i] + v) & MASK64;
      });
    }
    const out = new Uint8Array(64);
    h.forEach((v, i) => {
      for (let j = 7; j >= 0; --j, v >>= 8n) out[i * 8 + j] = Number(v & 0xffn);
    });
    return out;
  }

  // ---- the curve, in extended coordinates (x, y, z, t) with x*y = z*t ----

  const D = mod(-121665n * invert(121666n));
  const SQRT_M1 = power(2n, (P - 1n) / 4n);

  function littleEndian(bytes) {
    let n = 0n;
    for (let i = bytes.length - 1; i >= 0; --i) n = (n << 8n) | BigInt(bytes[i]);
    return n;
  }

  function add(p, q) {
    const a = mod((p[1] - p[0]) * (q[1] - q[0]));
    const b = mod((p[1] + p[0]) * (q[1] + q[0]));
    const c = mod(p[3] * 2n * D * q[3]);
    const d = mod(p[2] * 2n * q[2]);
    const e = b - a, f = d - c, g = d + c, h = b + a;
    return [mod(e * f), mod(g * h), mod(f * g), mod(e * h)];
  }

  function multiply(point, scalar) {
    let result = [0n, 1n, 1n, 0n];
    for (let bit = BigInt(scalar.toString(2).length) - 1n; bit >= 0n; --bit) {
      result = add(result, result);
      if ((scalar >> bit) & 1n) result = add(result, point);
    }
    return result;
  }

  // A point from its 32 bytes, or null for bytes that are no point.
  function decode(bytes) {
    if (bytes.length !== 32) return null;
    const copy = Uint8Array.from(bytes);
    const sign = copy[31] >> 7;
    copy[31] &= 0x7f;
    const y = littleEndian(copy);
    if (y >= P) return null;
    const u = mod(y * y - 1n);
    const v = mod(D * y * y + 1n);
    let x = mod(u * power(v, 3n) * power(u * power(v, 7n), (P - 5n) / 8n));
    if (mod(v * x * x) !== u) {
      if (mod(v * x * x) !== mod(-u)) return null;
      x = mod(x * SQRT_M1);
    }
    if (x === 0n && sign) return null;
    if (Number(x & 1n) !== sign) x = P - x;
    return [x, y, 1n, mod(x * y)];
  }

  function encode(point) {
    const zi = invert(point[2]);
    const x = mod(point[0] * zi);
    let y = mod(point[1] * zi);
    const out = new Uint8Array(32);
    for (let i = 0; i < 32; ++i, y >>= 8n) out[i] = Number(y & 0xffn);
    out[31] |= Number(x & 1n) << 7;
    return out;
  }

  const BASE = (() => {
    const y = mod(4n * invert(5n));
    const bytes = new Uint8Array(32);
    let v = y;
    for (let i = 0; i < 32; ++i, v >>= 8n) bytes[i] = Number(v & 0xffn);
    return decode(bytes);
  })();

  // Whether signature (64 bytes) is publicKey's (32 bytes) signature of message.
  function verify(publicKey, message, signature) {
    if (publicKey.length !== 32 || signature.length !== 64) return false;
    const a = decode(publicKey);
    const r = signature.subarray(0, 32);
    if (!a || !decode(r)) return false;
    const s = littleEndian(signature.subarray(32));
    if (s >= L) return false;
    const input = new Uint8Array(64 + message.length);
    input.set(r);
    input.set(publicKey, 32);
    input.set(message, 64);
    const k = mod(littleEndian(sha512(input)), L);
    // [s]B = R + [k]A, compared as R's own bytes: [s]B - [k]A encodes to R.
    const kA = multiply(a, k);
    const negated = [mod(-kA[0]), kA[1], kA[2], mod(-kA[3])];
    const check = encode(add(multiply(BASE, s), negated));
    return check.every((byte, i) => byte === r[i]);
  }

  global.QJVerify = {verify, sha512};
})(window);
