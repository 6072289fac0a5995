// Decoder of Figma's clipboard payload: HTML blocks → bytes → ZIP or fig
// container → Kiwi schema → Kiwi message → a tree of Figma nodes.
//
// A copy in Figma puts base64 text between "(figma)" and "(/figma)" into the
// clipboard's HTML, split over several blocks when large. The bytes are either
// a ZIP archive (the fig container plus the pictures it uses) or the bare fig
// container: a magic, a version, and length-prefixed chunks. Chunk 0 is the
// Kiwi schema, chunk 1 the message encoded against it, each compressed with
// zlib, raw DEFLATE or Zstandard. The schema travels with the payload, so no
// schema is built in here and Figma's changes to its own need no change.
//
// A paste reads the message one node at a time (`openFigBuffer`): the whole
// message is checked and indexed once, and each node's fields are decoded
// from the inflated bytes when the mapping reaches it, so the decoded message
// never exists as one tree of objects. `parseFigBuffer` decodes it whole.
//
// Everything here is untrusted input. Every length and count is checked
// against the bytes that remain before anything is allocated, decompressed
// sizes are bounded (a bomb is refused, a Zstandard or DEFLATE bomb from its
// headers and codes before any inflating), and every failure is one thrown
// error with a short text. The module is pure: no page element, no editor
// state.

/** Limits on what one payload may unpack to. */
export const LIMITS = Object.freeze({
  // Every decompressed byte of one payload together.
  totalInflated: 256 * 1024 * 1024,
  // A DEFLATE stream may grow past `floor` only while it stays within `ratio`
  // times the compressed bytes fed to it so far: a bomb stops after a few MiB.
  floor: 2 * 1024 * 1024,
  ratio: 128,
  // Compressed bytes handed to a DEFLATE stream at a time.
  feed: 2 * 1024,
  // A Zstandard chunk is measured from its headers before any work, so its
  // bound can be generous.
  zstdFloor: 16 * 1024 * 1024,
  zstdRatio: 1024,
  // Nested structs and messages; Figma's own messages are a handful deep.
  depth: 64,
});

export const ERRORS = Object.freeze({
  zipNoDirectory: 'clipboard zip: no directory',
  zipNoFig: 'clipboard zip has no .fig payload',
  zipOverlap: 'clipboard zip: entries overlap',
  notFigma: 'not a Figma clipboard payload',
  noChunks: 'fig payload has no data chunks',
  end: 'kiwi: unexpected end of data',
  badFloat: 'kiwi: bad float',
  tooDeep: 'kiwi: nesting too deep',
  tooLarge: 'clipboard payload is too large once decompressed',
});

const ZSTD_VENDOR = './vendor/fzstd.js';

// ---- clipboard HTML ---------------------------------------------------------

const BLOCK = /\(figma\)([A-Za-z0-9+/=\s]*?)\(\/figma\)/g;

/** The payload bytes of clipboard HTML, all "(figma)" blocks joined in order; null when there is none. */
export function extractFigmaHtml(html) {
  if (typeof html !== 'string' || !html.includes('(figma)')) return null;
  const parts = [];
  for (const m of html.matchAll(BLOCK)) parts.push(m[1]);
  if (!parts.length) return null;
  return b64ToBytes(parts.join(''));
}

/** Base64 text (white space ignored) to bytes; text that does not decode throws the platform's error. */
export function b64ToBytes(text) {
  const bin = atob(String(text).replace(/\s+/g, ''));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// ---- decompression ----------------------------------------------------------

function tooLarge() {
  const e = new Error(ERRORS.tooLarge);
  e.tooLarge = true;
  return e;
}

function concat(chunks, total) {
  if (chunks.length === 1) return chunks[0];
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// ---- DEFLATE sizes ----------------------------------------------------------
//
// A bomb is told from its codes before any inflating: the walk below reads a
// DEFLATE stream's block headers and Huffman codes, adds up the lengths they
// would write, and stops as soon as its caller says the total is too much for
// the input read so far. It writes nothing, so it costs no memory and no
// round trips through the platform's decompressor.

const LEN_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
const LEN_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
const DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];
const CODE_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

// Thrown inside the walk when the bytes end or make no sense.
const UNREADABLE = Symbol('unreadable');

// Canonical Huffman code of the given code lengths: counts per length and symbols in code order.
function huffman(lengths, n) {
  const count = new Int16Array(16);
  const symbol = new Int16Array(n);
  for (let i = 0; i < n; i++) count[lengths[i]]++;
  let left = 1;
  for (let len = 1; len < 16; len++) {
    left = left * 2 - count[len];
    if (left < 0) throw UNREADABLE;
  }
  const offs = new Int16Array(16);
  for (let len = 1; len < 15; len++) offs[len + 1] = offs[len] + count[len];
  for (let i = 0; i < n; i++) if (lengths[i]) symbol[offs[lengths[i]]++] = i;
  return { count, symbol };
}

let fixedCodes = null;

function fixed() {
  if (!fixedCodes) {
    const lengths = new Uint8Array(288);
    lengths.fill(8, 0, 144).fill(9, 144, 256).fill(7, 256, 280).fill(8, 280, 288);
    fixedCodes = { lencode: huffman(lengths, 288), distcode: huffman(new Uint8Array(30).fill(5), 30) };
  }
  return fixedCodes;
}

class BitReader {
  constructor(bytes, pos) {
    this.bytes = bytes;
    this.pos = pos;
    this.buf = 0;
    this.cnt = 0;
  }

  need(n) {
    while (this.cnt < n) {
      if (this.pos >= this.bytes.length) throw UNREADABLE;
      this.buf |= this.bytes[this.pos++] << this.cnt;
      this.cnt += 8;
    }
    const v = this.buf & ((1 << n) - 1);
    this.buf >>>= n;
    this.cnt -= n;
    return v;
  }

  decode(h) {
    let code = 0;
    let first = 0;
    let index = 0;
    for (let len = 1; len < 16; len++) {
      code |= this.need(1);
      const count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    throw UNREADABLE;
  }
}

function dynamic(bits) {
  const nlen = bits.need(5) + 257;
  const ndist = bits.need(5) + 1;
  const ncode = bits.need(4) + 4;
  if (nlen > 286 || ndist > 30) throw UNREADABLE;
  const lengths = new Uint8Array(320);
  for (let i = 0; i < ncode; i++) lengths[CODE_ORDER[i]] = bits.need(3);
  const lencode = huffman(lengths, 19);
  lengths.fill(0);
  for (let i = 0; i < nlen + ndist;) {
    const sym = bits.decode(lencode);
    if (sym < 16) {
      lengths[i++] = sym;
      continue;
    }
    let len = 0;
    let times;
    if (sym === 16) {
      if (i === 0) throw UNREADABLE;
      len = lengths[i - 1];
      times = 3 + bits.need(2);
    } else {
      times = sym === 17 ? 3 + bits.need(3) : 11 + bits.need(7);
    }
    if (i + times > nlen + ndist) throw UNREADABLE;
    while (times--) lengths[i++] = len;
  }
  return { lencode: huffman(lengths, nlen), distcode: huffman(lengths.subarray(nlen), ndist) };
}

/**
 * What a DEFLATE stream (a zlib one when `zlib`) inflates to, read from its
 * codes alone: { out, done, stopped }. `stop(out, read)` is asked as the total
 * grows (`read`: input bytes read so far) and ends the walk when it answers
 * true. A walk that meets damaged or missing bytes ends there, not done: the
 * decompressor itself then reports the damage.
 */
export function deflateBound(bytes, zlib, stop) {
  let out = 0;
  let done = false;
  const start = zlib ? (bytes.length > 1 && bytes[1] & 0x20 ? 6 : 2) : 0;
  const bits = new BitReader(bytes, start);
  try {
    while (!done) {
      done = bits.need(1) === 1;
      const type = bits.need(2);
      if (type === 0) {
        bits.buf = 0;
        bits.cnt = 0;
        const b = bits.bytes;
        const p = bits.pos;
        if (p + 4 > b.length) throw UNREADABLE;
        const len = b[p] | (b[p + 1] << 8);
        if (len !== (~(b[p + 2] | (b[p + 3] << 8)) & 0xffff)) throw UNREADABLE;
        bits.pos = p + 4 + len;
        out += len;
        if (bits.pos > b.length) throw UNREADABLE;
        if (stop(out, bits.pos)) return { out, done: false, stopped: true };
        continue;
      }
      if (type === 3) throw UNREADABLE;
      const { lencode, distcode } = type === 1 ? fixed() : dynamic(bits);
      for (;;) {
        const sym = bits.decode(lencode);
        if (sym < 256) {
          out++;
          continue;
        }
        if (sym === 256) break;
        const k = sym - 257;
        if (k >= 29) throw UNREADABLE;
        out += LEN_BASE[k] + bits.need(LEN_EXTRA[k]);
        const d = bits.decode(distcode);
        if (d >= 30) throw UNREADABLE;
        bits.need(DIST_EXTRA[d]);
        if (stop(out, bits.pos)) return { out, done: false, stopped: true };
      }
      if (stop(out, bits.pos)) return { out, done: false, stopped: true };
    }
  } catch (e) {
    if (e !== UNREADABLE) throw e;
    return { out, done: false, stopped: false };
  }
  return { out, done: true, stopped: false };
}

// Inflates while watching the output against the input fed so far, so a
// stream that grows far faster than any real payload is stopped early. Its
// codes are measured first, so an ordinary bomb is refused before any work.
async function inflate(bytes, format, budget) {
  const measured = deflateBound(bytes, format === 'deflate',
    (out, read) => out > budget.left || (out > LIMITS.floor && out > LIMITS.ratio * read));
  if (measured.stopped) throw tooLarge();
  const ds = new DecompressionStream(format);
  const writer = ds.writable.getWriter();
  let fed = 0;
  const feeding = (async () => {
    for (let at = 0; at < bytes.length; at += LIMITS.feed) {
      fed = Math.min(bytes.length, at + LIMITS.feed);
      await writer.write(bytes.subarray(at, fed));
    }
    await writer.close();
  })();
  feeding.catch(() => {});
  const reader = ds.readable.getReader();
  const chunks = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > budget.left || (total > LIMITS.floor && total > LIMITS.ratio * fed)) {
      reader.cancel().catch(() => {});
      writer.abort().catch(() => {});
      throw tooLarge();
    }
    chunks.push(value);
  }
  budget.left -= total;
  return concat(chunks, total);
}

// Tries one format, then the other; a refusal for size is final.
async function inflateEither(bytes, first, second, budget) {
  try {
    return await inflate(bytes, first, budget);
  } catch (e) {
    if (e && e.tooLarge) throw e;
    return inflate(bytes, second, budget);
  }
}

const ZSTD_BLOCK_MAX = 128 * 1024;

/**
 * The most a run of Zstandard frames can unpack to, read from the frame and
 * block headers alone (raw and RLE blocks say their size, a compressed block
 * yields at most 128 KiB), and the largest window a frame asks for. A walk
 * that meets something it cannot read stops there: the decompressor itself
 * then reports the damage.
 */
export function zstdBound(bytes) {
  const len = bytes.length;
  const u32 = (p) => (bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16)) + bytes[p + 3] * 0x1000000;
  let pos = 0;
  let out = 0;
  let window = 0;
  while (pos + 8 <= len) {
    if ((bytes[pos] & 0xf0) === 0x50 && bytes[pos + 1] === 0x2a && bytes[pos + 2] === 0x4d && bytes[pos + 3] === 0x18) {
      pos += 8 + u32(pos + 4);
      continue;
    }
    if (!(bytes[pos] === 0x28 && bytes[pos + 1] === 0xb5 && bytes[pos + 2] === 0x2f && bytes[pos + 3] === 0xfd)) break;
    const fhd = bytes[pos + 4];
    const single = (fhd >> 5) & 1;
    const fcsFlag = fhd >> 6;
    let p = pos + 5;
    let ws = 0;
    if (!single) {
      const wd = bytes[p++];
      const base = 2 ** (10 + (wd >> 3));
      ws = base + (base / 8) * (wd & 7);
    }
    p += [0, 1, 2, 4][fhd & 3];
    const fcsBytes = fcsFlag ? 1 << fcsFlag : single;
    let fcs = 0;
    for (let i = fcsBytes - 1; i >= 0; i--) fcs = fcs * 256 + (bytes[p + i] ?? 0);
    if (fcsFlag === 1) fcs += 256;
    p += fcsBytes;
    if (single) ws = fcs;
    window = Math.max(window, ws, fcs);
    const blockMax = Math.min(ws || ZSTD_BLOCK_MAX, ZSTD_BLOCK_MAX);
    let last = 0;
    while (!last) {
      if (p + 3 > len) return { out, window };
      const h = bytes[p] | (bytes[p + 1] << 8) | (bytes[p + 2] << 16);
      last = h & 1;
      const type = (h >> 1) & 3;
      const size = h >>> 3;
      if (type === 3) return { out, window };
      out += type === 2 ? blockMax : size;
      p += 3 + (type === 1 ? 1 : size);
    }
    if ((fhd >> 2) & 1) p += 4;
    pos = p;
  }
  return { out, window };
}

let zstdModule = null;

async function unzstd(bytes, budget) {
  const limit = Math.min(budget.left, Math.max(LIMITS.zstdFloor, LIMITS.zstdRatio * bytes.length));
  const { out, window } = zstdBound(bytes);
  if (out > limit || window > limit) throw tooLarge();
  zstdModule ??= await import(ZSTD_VENDOR);
  const result = zstdModule.decompress(bytes);
  if (result.length > limit) throw tooLarge();
  budget.left -= result.length;
  return result;
}

/** Decompresses one chunk by its first bytes: Zstandard, zlib (then raw DEFLATE) or raw DEFLATE (then zlib). */
export function decompressChunk(bytes, budget = { left: LIMITS.totalInflated }) {
  if (bytes.length >= 4 && bytes[0] === 0x28 && bytes[1] === 0xb5 && bytes[2] === 0x2f && bytes[3] === 0xfd) {
    return unzstd(bytes, budget);
  }
  if (bytes[0] === 0x78) return inflateEither(bytes, 'deflate', 'deflate-raw', budget);
  return inflateEither(bytes, 'deflate-raw', 'deflate', budget);
}

// ---- ZIP and fig container --------------------------------------------------

const utf8 = new TextDecoder();
const IMAGE_ENTRY = /^images\/([0-9a-f]{16,})$/i;

// Refuses entries whose data share bytes: a real archive stores each entry
// once, while many directory entries naming one big entry would unpack it
// again and again.
function refuseOverlaps(entries) {
  const spans = entries.filter((e) => e.end > e.start).sort((a, b) => a.start - b.start);
  for (let k = 1; k < spans.length; k++) {
    if (spans[k].start < spans[k - 1].end) throw new Error(ERRORS.zipOverlap);
  }
}

function unzipEntries(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let eocd = -1;
  const stop = Math.max(0, bytes.length - 22 - 65535);
  for (let p = bytes.length - 22; p >= stop; p--) {
    if (view.getUint32(p, true) === 0x06054b50) {
      eocd = p;
      break;
    }
  }
  if (eocd < 0) throw new Error(ERRORS.zipNoDirectory);
  const count = view.getUint16(eocd + 10, true);
  let p = view.getUint32(eocd + 16, true);
  let fig = null;
  const images = new Map();
  const read = [];
  for (let i = 0; i < count; i++) {
    if (view.getUint32(p, true) !== 0x02014b50) break;
    const method = view.getUint16(p + 10, true);
    const size = view.getUint32(p + 20, true);
    const nameLen = view.getUint16(p + 28, true);
    const extraLen = view.getUint16(p + 30, true);
    const commentLen = view.getUint16(p + 32, true);
    const local = view.getUint32(p + 42, true);
    if (p + 46 + nameLen > bytes.length) throw new RangeError('clipboard zip: directory runs past the end');
    const name = utf8.decode(bytes.subarray(p + 46, p + 46 + nameLen));
    p += 46 + nameLen + extraLen + commentLen;
    const isFig = name.toLowerCase().endsWith('.fig');
    const img = isFig ? null : IMAGE_ENTRY.exec(name);
    if (!isFig && !img) continue;
    const start = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    if (start + size > bytes.length) throw new RangeError('clipboard zip: entry runs past the end');
    const entry = { method, data: bytes.subarray(start, start + size), start, end: start + size };
    read.push(entry);
    if (isFig) fig = entry;
    else images.set(img[1].toLowerCase(), entry);
  }
  refuseOverlaps(read);
  return { fig, images };
}

// An entry's bytes, counted against the payload's budget like every other
// unpacked byte, stored ones included.
async function entryBytes(entry, budget) {
  if (entry.method === 8) return inflate(entry.data, 'deflate-raw', budget);
  if (entry.data.length > budget.left) throw tooLarge();
  budget.left -= entry.data.length;
  return entry.data.slice();
}

/** The chunks of a fig container (a chunk running past the end is cut there); throws when the magic is wrong. */
export function figChunks(bytes) {
  if (bytes.length < 12 || bytes[0] !== 0x66 || bytes[1] !== 0x69 || bytes[2] !== 0x67 || bytes[3] !== 0x2d) {
    throw new Error(ERRORS.notFigma);
  }
  const chunks = [];
  let pos = 12;
  while (pos + 4 <= bytes.length) {
    const size = (bytes[pos] | (bytes[pos + 1] << 8) | (bytes[pos + 2] << 16)) + bytes[pos + 3] * 0x1000000;
    const start = pos + 4;
    chunks.push(bytes.subarray(start, Math.min(start + size, bytes.length)));
    pos = start + size;
  }
  return chunks;
}

/**
 * The payload bytes decoded: { message, images }, the root message and the
 * pictures of a ZIP payload (lower-case hex hash → bytes; empty for a bare
 * container). Throws one error on anything damaged or too large: every
 * unpacked byte, stored entries included, counts against `limit`.
 */
export async function parseFigBuffer(bytes, limit = LIMITS.totalInflated) {
  const { schema, data, images } = await unpackFig(bytes, limit);
  return { message: decodeMessage(schema, data), images };
}

/**
 * The payload bytes opened for reading one node at a time: { nodes, images },
 * `nodes` a `FigNodes` over the inflated message (see `indexMessage`; nodes
 * keep only the NodeChange fields in `fields` when it is given). Every byte of
 * the message is checked here, so it fails exactly where `parseFigBuffer` does.
 */
export async function openFigBuffer(bytes, fields = null, limit = LIMITS.totalInflated) {
  const { schema, data, images } = await unpackFig(bytes, limit);
  return { nodes: indexMessage(schema, data, fields), images };
}

// The schema and the inflated message chunk of a payload, and its pictures.
async function unpackFig(bytes, limit) {
  const budget = { left: limit };
  let container = bytes;
  const images = new Map();
  if (bytes.length >= 2 && bytes[0] === 0x50 && bytes[1] === 0x4b) {
    const zip = unzipEntries(bytes);
    if (!zip.fig) throw new Error(ERRORS.zipNoFig);
    container = await entryBytes(zip.fig, budget);
    for (const [hash, entry] of zip.images) images.set(hash, await entryBytes(entry, budget));
  }
  const chunks = figChunks(container);
  if (chunks.length < 2) throw new Error(ERRORS.noChunks);
  const schema = decodeSchema(await decompressChunk(chunks[0], budget));
  const data = await decompressChunk(chunks[1], budget);
  return { schema, data, images };
}

// ---- Kiwi -------------------------------------------------------------------

const PRIMITIVES = new Map([[-1, 'bool'], [-2, 'byte'], [-3, 'int'], [-4, 'uint'], [-5, 'float'], [-6, 'string'], [-7, 'int64'], [-8, 'uint64']]);
const KINDS = ['ENUM', 'STRUCT', 'MESSAGE'];

const f32 = new Float32Array(1);
const u32v = new Uint32Array(f32.buffer);

class Reader {
  constructor(bytes) {
    this.bytes = bytes;
    this.pos = 0;
  }

  left() {
    return this.bytes.length - this.pos;
  }

  byte() {
    if (this.pos >= this.bytes.length) throw new Error(ERRORS.end);
    return this.bytes[this.pos++];
  }

  // LEB128 accumulated by multiplying, so values stay exact up to 2^53.
  uint() {
    const b = this.bytes;
    let value = 0;
    let scale = 1;
    let byte;
    do {
      if (this.pos >= b.length) throw new Error(ERRORS.end);
      byte = b[this.pos++];
      value += (byte & 127) * scale;
      scale *= 128;
    } while (byte & 128);
    return value;
  }

  int() {
    const v = this.uint();
    return v % 2 === 0 ? v / 2 : -(v + 1) / 2;
  }

  big(signed) {
    let value = 0n;
    let shift = 0n;
    let byte;
    do {
      byte = this.byte();
      value |= BigInt(byte & 127) << shift;
      shift += 7n;
    } while (byte & 128);
    if (signed) value = (value >> 1n) ^ -(value & 1n);
    return Number(value);
  }

  float() {
    const first = this.byte();
    if (first === 0) return 0;
    if (this.pos + 3 > this.bytes.length) throw new Error(ERRORS.badFloat);
    const b = this.bytes;
    const w = (first | (b[this.pos] << 8) | (b[this.pos + 1] << 16) | (b[this.pos + 2] << 24)) >>> 0;
    this.pos += 3;
    u32v[0] = ((w << 23) | (w >>> 9)) >>> 0;
    return f32[0];
  }

  string() {
    const b = this.bytes;
    const start = this.pos;
    let ascii = true;
    let end = start;
    while (end < b.length && b[end] !== 0) {
      if (b[end] > 127) ascii = false;
      end++;
    }
    if (end >= b.length) throw new Error(ERRORS.end);
    this.pos = end + 1;
    if (ascii && end - start < 64) {
      let s = '';
      for (let i = start; i < end; i++) s += String.fromCharCode(b[i]);
      return s;
    }
    return utf8.decode(b.subarray(start, end));
  }
}

// A field named like Object's own prototype is kept as a plain field.
function put(obj, key, value) {
  if (key === '__proto__') Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
  else obj[key] = value;
}

/** The Kiwi schema in `bytes`: { definitions, byName } (byName a Map). */
export function decodeSchema(bytes) {
  const r = new Reader(bytes);
  const count = r.uint();
  if (count > r.left()) throw new Error(ERRORS.end);
  const definitions = [];
  const byName = new Map();
  for (let i = 0; i < count; i++) {
    const name = r.string();
    const kind = KINDS[r.byte()] ?? 'BAD';
    const fieldCount = r.uint();
    if (fieldCount > r.left()) throw new Error(ERRORS.end);
    const fields = [];
    for (let j = 0; j < fieldCount; j++) {
      const fname = r.string();
      const type = r.int();
      const isArray = (r.byte() & 1) === 1;
      const value = r.uint();
      fields.push({ name: fname, type, isArray, value });
    }
    const def = { name, kind, fields, index: i, byValue: new Map() };
    for (const f of fields) if (!def.byValue.has(f.value)) def.byValue.set(f.value, f);
    definitions.push(def);
    if (!byName.has(name)) byName.set(name, def);
  }
  return { definitions, byName };
}

// Whether a value of this definition can take no bytes at all (a struct whose
// fields are all such structs), so that its array counts cannot be checked
// against the bytes left and are charged to a step budget instead.
function zeroWidth(schema, def, seen = new Set()) {
  if (def.zeroWidth !== undefined) return def.zeroWidth;
  if (def.kind !== 'STRUCT') return (def.zeroWidth = false);
  if (seen.has(def)) return true;
  seen.add(def);
  let zero = true;
  for (const f of def.fields) {
    const sub = f.type >= 0 ? schema.definitions[f.type] : null;
    if (f.isArray || !sub || !zeroWidth(schema, sub, seen)) {
      zero = false;
      break;
    }
  }
  seen.delete(def);
  def.zeroWidth = zero;
  return zero;
}

class MessageDecoder {
  constructor(schema, bytes) {
    this.schema = schema;
    this.r = new Reader(bytes);
    // Values that cost no bytes are paid for from here, one step each.
    this.steps = bytes.length + 1024;
    this.depth = 0;
    for (const def of schema.definitions) def.zero ??= zeroWidth(schema, def);
  }

  definition(type) {
    const def = this.schema.definitions[type];
    if (!def || def.kind === 'BAD') throw new Error(`kiwi: bad type index ${type}`);
    return def;
  }

  primitive(type) {
    const r = this.r;
    switch (type) {
      case -1: return r.byte() !== 0;
      case -2: return r.byte();
      case -3: return r.int();
      case -4: return r.uint();
      case -5: return r.float();
      case -6: return r.string();
      case -7: return r.big(true);
      case -8: return r.big(false);
      default: throw new Error(`kiwi: bad primitive ${PRIMITIVES.get(type) ?? type}`);
    }
  }

  value(type) {
    if (type < 0) return this.primitive(type);
    const def = this.definition(type);
    if (def.kind === 'ENUM') {
      const v = this.r.uint();
      const f = def.byValue.get(v);
      return f ? f.name : v;
    }
    if (++this.depth > LIMITS.depth) throw new Error(ERRORS.tooDeep);
    const obj = {};
    if (def.kind === 'STRUCT') {
      if (def.zero && --this.steps < 0) throw new Error(ERRORS.end);
      for (const f of def.fields) put(obj, f.name, this.field(f));
    } else {
      for (;;) {
        const id = this.r.uint();
        if (id === 0) break;
        const f = def.byValue.get(id);
        if (!f) throw new Error(`kiwi: unknown field ${id} in ${def.name}`);
        put(obj, f.name, this.field(f));
      }
    }
    this.depth--;
    return obj;
  }

  field(f) {
    if (!f.isArray) return this.value(f.type);
    const r = this.r;
    const count = r.uint();
    if (f.type === -2) {
      if (count > r.left()) throw new Error(ERRORS.end);
      const out = r.bytes.slice(r.pos, r.pos + count);
      r.pos += count;
      return out;
    }
    // Every element takes at least a byte, except structs that take none:
    // those are charged to the step budget before anything is allocated.
    const def = f.type >= 0 ? this.schema.definitions[f.type] : null;
    if (def && def.zero) {
      if (count > this.steps) throw new Error(ERRORS.end);
    } else if (count > r.left()) {
      throw new Error(ERRORS.end);
    }
    const out = new Array(count);
    for (let i = 0; i < count; i++) out[i] = this.value(f.type);
    return out;
  }

  // The count of an array field, checked as `field` checks it.
  count(f) {
    const r = this.r;
    const count = r.uint();
    const def = f.type >= 0 ? this.schema.definitions[f.type] : null;
    if (f.type === -2 || !(def && def.zero)) {
      if (count > r.left()) throw new Error(ERRORS.end);
    } else if (count > this.steps) {
      throw new Error(ERRORS.end);
    }
    return count;
  }

  // Walks over a value exactly as `value` reads it, with the same checks and
  // errors, keeping nothing.
  skip(type) {
    const r = this.r;
    if (type < 0) {
      switch (type) {
        case -1: case -2: r.byte(); return;
        case -3: case -4: case -7: case -8:
          while (r.byte() & 128);
          return;
        case -5:
          if (r.byte() === 0) return;
          if (r.pos + 3 > r.bytes.length) throw new Error(ERRORS.badFloat);
          r.pos += 3;
          return;
        case -6: {
          const end = r.bytes.indexOf(0, r.pos);
          if (end < 0) throw new Error(ERRORS.end);
          r.pos = end + 1;
          return;
        }
        default: throw new Error(`kiwi: bad primitive ${PRIMITIVES.get(type) ?? type}`);
      }
    }
    const def = this.definition(type);
    if (def.kind === 'ENUM') {
      r.uint();
      return;
    }
    if (++this.depth > LIMITS.depth) throw new Error(ERRORS.tooDeep);
    if (def.kind === 'STRUCT') {
      if (def.zero && --this.steps < 0) throw new Error(ERRORS.end);
      for (const f of def.fields) this.skipField(f);
    } else {
      for (;;) {
        const id = r.uint();
        if (id === 0) break;
        const f = def.byValue.get(id);
        if (!f) throw new Error(`kiwi: unknown field ${id} in ${def.name}`);
        this.skipField(f);
      }
    }
    this.depth--;
  }

  skipField(f) {
    if (!f.isArray) return this.skip(f.type);
    const count = this.count(f);
    if (f.type === -2) {
      this.r.pos += count;
      return;
    }
    for (let i = 0; i < count; i++) this.skip(f.type);
  }

  // A struct or message walked as `value` walks it, `each(field)` reading or
  // skipping each field that is present.
  fields(def, each) {
    if (++this.depth > LIMITS.depth) throw new Error(ERRORS.tooDeep);
    if (def.kind === 'STRUCT') {
      if (def.zero && --this.steps < 0) throw new Error(ERRORS.end);
      for (const f of def.fields) each(f);
    } else {
      for (;;) {
        const id = this.r.uint();
        if (id === 0) break;
        const f = def.byValue.get(id);
        if (!f) throw new Error(`kiwi: unknown field ${id} in ${def.name}`);
        each(f);
      }
    }
    this.depth--;
  }

  // A struct or message read as `value` reads it, but with only the fields
  // `keep(field)` answers true for; the others are walked over.
  pick(def, keep) {
    const obj = {};
    this.fields(def, (f) => {
      if (keep(f)) put(obj, f.name, this.field(f));
      else this.skipField(f);
    });
    return obj;
  }
}

/** The message in `bytes` read against `schema` as the definition `root` ("Message" when not given). */
export function decodeMessage(schema, bytes, root = 'Message') {
  const def = schema.byName.get(root);
  if (!def) throw new Error(`kiwi: no ${root} definition in schema`);
  return new MessageDecoder(schema, bytes).value(def.index);
}

// ---- nodes read one at a time -----------------------------------------------
//
// A paste needs every node's place in the tree before it can map the first
// one, but never all of their fields at once. `indexMessage` walks the whole
// message once, checking every byte as the full decoder would, and keeps per
// node only where it starts, its guid, its parent and its position; a node's
// fields are decoded again from its bytes when the mapping asks for it. Blobs
// stay in the inflated bytes.

// Growable typed columns of per-node numbers.
function grow(arr, need) {
  if (need <= arr.length) return arr;
  const next = new arr.constructor(Math.max(need, arr.length * 2, 64));
  next.set(arr);
  return next;
}

const SAFE_ID = /^(?:0|[1-9][0-9]*)$/;

// A guid part as a number when its text is a plain integer, so that two guids
// match exactly when their "sessionID:localID" texts do; -1 otherwise.
function idPart(v) {
  if (typeof v === 'number') return Number.isSafeInteger(v) && v >= 0 ? v + 0 : -1;
  const t = `${v}`;
  if (!SAFE_ID.test(t)) return -1;
  const n = Number(t);
  return Number.isSafeInteger(n) ? n : -1;
}

/**
 * Guids to node indices, answering as a Map keyed by `guidKey` texts would
 * (the last node set for a key wins, keys remember the order they first came
 * in), with plain integer guids kept in typed columns rather than as texts.
 */
class GuidIndex {
  constructor() {
    this.mask = 1023;
    this.ss = new Float64Array(1024);
    this.ls = new Float64Array(1024);
    this.vs = new Int32Array(1024).fill(-1);
    this.size = 0;
    this.texts = new Map();
    this.textValues = [];
    // Slots in the order their keys first came: slot ≥ 0 a numeric key, else -(text slot + 1).
    this.order = new Int32Array(64);
    this.count = 0;
  }

  // The numeric slot of (s, l), or the free slot where it would go.
  slot(s, l) {
    let h = (Math.imul((l % 0x100000000) | 0, 0x9e3779b1) ^ Math.imul((s % 0x100000000) | 0, 0x85ebca6b)
      ^ ((l / 0x100000000) | 0)) & this.mask;
    while (this.vs[h] >= 0 && (this.ss[h] !== s || this.ls[h] !== l)) h = (h + 1) & this.mask;
    return h;
  }

  rehash() {
    const { ss, ls, vs, order, count } = this;
    const size = ss.length * 2;
    this.mask = size - 1;
    this.ss = new Float64Array(size);
    this.ls = new Float64Array(size);
    this.vs = new Int32Array(size).fill(-1);
    const moved = new Int32Array(ss.length);
    for (let h = 0; h < vs.length; h++) {
      if (vs[h] < 0) continue;
      const to = this.slot(ss[h], ls[h]);
      this.ss[to] = ss[h];
      this.ls[to] = ls[h];
      this.vs[to] = vs[h];
      moved[h] = to;
    }
    for (let k = 0; k < count; k++) if (order[k] >= 0) order[k] = moved[order[k]];
  }

  remember(entry) {
    this.order = grow(this.order, this.count + 1);
    this.order[this.count++] = entry;
  }

  set(guid, index) {
    const s = guid && typeof guid === 'object' ? idPart(guid.sessionID) : -1;
    const l = s >= 0 ? idPart(guid.localID) : -1;
    if (l < 0) {
      const key = guidKey(guid);
      let at = this.texts.get(key);
      if (at === undefined) {
        at = this.textValues.length;
        this.texts.set(key, at);
        this.remember(-(at + 1));
      }
      this.textValues[at] = index;
      return;
    }
    if ((this.size + 1) * 2 > this.vs.length) this.rehash();
    const h = this.slot(s, l);
    if (this.vs[h] < 0) {
      this.ss[h] = s;
      this.ls[h] = l;
      this.size++;
      this.remember(h);
    }
    this.vs[h] = index;
  }

  /** The index last set for the guid's key; -1 for none. */
  get(guid) {
    const s = guid && typeof guid === 'object' ? idPart(guid.sessionID) : -1;
    const l = s >= 0 ? idPart(guid.localID) : -1;
    return l < 0 ? this.getText(guidKey(guid)) : this.getParts(s, l);
  }

  getParts(s, l) {
    return this.vs[this.slot(s, l)];
  }

  getText(key) {
    return this.textValues[this.texts.get(key)] ?? -1;
  }

  /** Every key's index, in the order the keys first came. */
  *values() {
    for (let k = 0; k < this.count; k++) {
      const e = this.order[k];
      yield e >= 0 ? this.vs[e] : this.textValues[-e - 1];
    }
  }
}

const TREE_FIELDS = new Set(['guid', 'parentIndex', 'type', 'internalOnly']);
const treeField = (f) => TREE_FIELDS.has(f.name);
const EMPTY = new Int32Array(0);

/**
 * The copied nodes of a message, read on demand. Nodes are named by their
 * index; the tree is the one `figTree` builds from the decoded message.
 */
export class FigNodes {
  constructor(schema, bytes, def, fields) {
    this.decoder = new MessageDecoder(schema, bytes);
    this.def = def;
    this.keep = fields ? (f) => fields.has(f.name) : () => true;
    this.count = 0;
    this.starts = new Uint32Array(0);
    this.types = [];
    this.positions = [];
    this.internal = new Uint8Array(0);
    this.byGuid = new GuidIndex();
    this.roots = [];
    this.childStart = new Int32Array(1);
    this.childList = EMPTY;
    this.blobStarts = new Int32Array(0);
    this.blobLengths = new Int32Array(0);
    this.blobCount = 0;
  }

  /** The node's type as the decoded message has it. */
  type(i) {
    return this.types[i];
  }

  /** The node's children, in order. */
  childrenOf(i) {
    const out = [];
    for (let k = this.childStart[i]; k < this.childStart[i + 1]; k++) out.push(this.childList[k]);
    return out;
  }

  /** The node decoded afresh, with its `children` (indices). */
  node(i) {
    const d = this.decoder;
    d.r.pos = this.starts[i];
    d.depth = 1;
    d.steps = d.r.bytes.length + 1024;
    const obj = d.pick(this.def, this.keep);
    obj.children = this.childrenOf(i);
    return obj;
  }

  /** The index of the node a guid names (the last of that guid); null for none. */
  find(guid) {
    const i = this.byGuid.get(guid);
    return i >= 0 ? i : null;
  }

  /** Every node named by a guid, once per guid, in the order the guids first came. */
  named() {
    return this.byGuid.values();
  }

  /** The bytes of the blob at `index`, a view into the message; null when it has none. */
  blob(index) {
    if (!(index >= 0 && index < this.blobCount) || this.blobStarts[index] < 0) return null;
    const start = this.blobStarts[index];
    return this.decoder.r.bytes.subarray(start, start + this.blobLengths[index]);
  }
}

// The node changes of the root message: each node's start and tree fields,
// its guid into the index, and its parent's guid (as numbers, or its key
// text) until every guid is known.
function readNodes(d, f, out) {
  const def = f.isArray && f.type >= 0 ? d.schema.definitions[f.type] : null;
  Object.assign(out, { count: 0, types: [], positions: [], parentTexts: new Map(), byGuid: new GuidIndex(), nodeDef: null });
  if (!def || (def.kind !== 'STRUCT' && def.kind !== 'MESSAGE')) {
    d.skipField(f);
    return;
  }
  const count = d.count(f);
  let n = 0;
  for (let k = 0; k < count; k++) {
    const start = d.r.pos;
    const node = d.pick(def, treeField);
    if (!node.guid) continue;
    out.starts = grow(out.starts, n + 1);
    out.internal = grow(out.internal, n + 1);
    out.parentS = grow(out.parentS, n + 1);
    out.parentL = grow(out.parentL, n + 1);
    out.starts[n] = start;
    out.types.push(node.type);
    const p = node.parentIndex && node.parentIndex.position;
    out.positions.push(typeof p === 'string' ? p : '');
    out.internal[n] = node.internalOnly === true ? 1 : 0;
    const parent = node.parentIndex && node.parentIndex.guid;
    const s = parent && typeof parent === 'object' ? idPart(parent.sessionID) : -1;
    const l = s >= 0 ? idPart(parent.localID) : -1;
    out.parentS[n] = l < 0 ? -1 : s;
    out.parentL[n] = l;
    if (l < 0) out.parentTexts.set(n, guidKey(parent));
    out.byGuid.set(node.guid, n);
    n++;
  }
  out.count = n;
  out.nodeDef = def;
}

// Where each blob's bytes lie in the message (start -1: no bytes).
function readBlobs(d, f, out) {
  const def = f.isArray && f.type >= 0 ? d.schema.definitions[f.type] : null;
  Object.assign(out, { blobCount: 0, blobStarts: new Int32Array(0), blobLengths: new Int32Array(0) });
  if (!def || (def.kind !== 'STRUCT' && def.kind !== 'MESSAGE')) {
    d.skipField(f);
    return;
  }
  const count = d.count(f);
  out.blobStarts = new Int32Array(count);
  out.blobLengths = new Int32Array(count);
  for (let k = 0; k < count; k++) {
    let start = -1;
    let length = 0;
    d.fields(def, (g) => {
      if (g.name === 'bytes' && g.isArray && g.type === -2) {
        length = d.count(g);
        start = d.r.pos;
        d.r.pos += length;
        return;
      }
      if (g.name === 'bytes') start = -1;
      d.skipField(g);
    });
    out.blobStarts[k] = start;
    out.blobLengths[k] = length;
  }
  out.blobCount = count;
}

/**
 * The message in `bytes` read against `schema` as the definition `root`
 * ("Message" when not given), as a `FigNodes`: every byte is checked and
 * fails as `decodeMessage` fails, but only the node tree is kept. Nodes are
 * decoded when asked for, with only the NodeChange fields named in `fields`
 * (a Set; all when null).
 */
export function indexMessage(schema, bytes, fields = null, root = 'Message') {
  const def = schema.byName.get(root);
  if (!def) throw new Error(`kiwi: no ${root} definition in schema`);
  const d = new MessageDecoder(schema, bytes);
  const read = {
    count: 0, starts: new Uint32Array(0), internal: new Uint8Array(0), parentS: new Float64Array(0), parentL: new Float64Array(0),
    types: [], positions: [], parentTexts: new Map(), byGuid: new GuidIndex(), nodeDef: null,
  };
  const blobs = { blobCount: 0, blobStarts: new Int32Array(0), blobLengths: new Int32Array(0) };
  if (def.kind !== 'STRUCT' && def.kind !== 'MESSAGE') {
    d.skip(def.index);
  } else {
    d.fields(def, (f) => {
      if (f.name === 'nodeChanges') readNodes(d, f, read);
      else if (f.name === 'blobs') readBlobs(d, f, blobs);
      else d.skipField(f);
    });
  }
  const nodes = new FigNodes(schema, bytes, read.nodeDef, fields);
  Object.assign(nodes, blobs);
  nodes.count = read.count;
  nodes.starts = read.starts;
  nodes.types = read.types;
  nodes.positions = read.positions;
  nodes.internal = read.internal;
  nodes.byGuid = read.byGuid;
  buildTree(nodes, read);
  return nodes;
}

const isPage = (type) => type === 'DOCUMENT' || type === 'CANVAS';

// Children and roots as `figTree` finds them.
function buildTree(nodes, read) {
  const n = nodes.count;
  const types = nodes.types;
  const parentOf = new Int32Array(n).fill(-1);
  const childCount = new Int32Array(n + 1);
  const roots = [];
  const orphans = [];
  for (let i = 0; i < n; i++) {
    if (isPage(types[i])) continue;
    const p = read.parentS[i] >= 0 ? nodes.byGuid.getParts(read.parentS[i], read.parentL[i]) : nodes.byGuid.getText(read.parentTexts.get(i));
    if (p >= 0 && p !== i && !isPage(types[p])) {
      parentOf[i] = p;
      childCount[p]++;
    } else if (p >= 0 && types[p] === 'CANVAS') {
      if (nodes.internal[p] !== 1) roots.push(i);
    } else {
      orphans.push(i);
    }
  }
  const childStart = new Int32Array(n + 1);
  for (let i = 0; i < n; i++) childStart[i + 1] = childStart[i] + childCount[i];
  const childList = new Int32Array(childStart[n]);
  const fill = childStart.slice(0, n);
  for (let i = 0; i < n; i++) if (parentOf[i] >= 0) childList[fill[parentOf[i]]++] = i;
  const pos = nodes.positions;
  const byPos = (a, b) => (pos[a] < pos[b] ? -1 : pos[a] > pos[b] ? 1 : 0);
  for (let i = 0; i < n; i++) {
    if (childStart[i + 1] - childStart[i] > 1) childList.subarray(childStart[i], childStart[i + 1]).set(Array.from(childList.subarray(childStart[i], childStart[i + 1])).sort(byPos));
  }
  const top = roots.length ? roots : orphans;
  top.sort(byPos);
  nodes.roots = top;
  nodes.childStart = childStart;
  nodes.childList = childList;
}

// ---- node tree --------------------------------------------------------------

/** "sessionID:localID" of a guid; the empty text for a missing one. */
export function guidKey(guid) {
  if (!guid || typeof guid !== 'object') return '';
  return `${guid.sessionID}:${guid.localID}`;
}

const positionOf = (node) => {
  const p = node.parentIndex && node.parentIndex.position;
  return typeof p === 'string' ? p : '';
};

// Figma's fractional positions compare as plain code-unit strings.
const byPosition = (a, b) => {
  const pa = positionOf(a);
  const pb = positionOf(b);
  return pa < pb ? -1 : pa > pb ? 1 : 0;
};

/**
 * The copied nodes as a tree: { roots, byId }. `byId` (a Map by guid key)
 * holds every node with a guid, each given its ordered `children`; roots are
 * the real canvas's children, or the orphans when there are none. Nodes on
 * Figma's internal canvas (masters, variables, styles) are never roots.
 */
export function figTree(message) {
  const list = Array.isArray(message && message.nodeChanges) ? message.nodeChanges : [];
  const byId = new Map();
  const nodes = [];
  for (const node of list) {
    if (!node || typeof node !== 'object' || !node.guid) continue;
    node.children = [];
    byId.set(guidKey(node.guid), node);
    nodes.push(node);
  }
  const roots = [];
  const orphans = [];
  for (const node of nodes) {
    if (node.type === 'DOCUMENT' || node.type === 'CANVAS') continue;
    const parent = byId.get(guidKey(node.parentIndex && node.parentIndex.guid));
    if (parent && parent !== node && parent.type !== 'DOCUMENT' && parent.type !== 'CANVAS') {
      parent.children.push(node);
    } else if (parent && parent.type === 'CANVAS') {
      if (parent.internalOnly !== true) roots.push(node);
    } else {
      orphans.push(node);
    }
  }
  for (const node of nodes) if (node.children.length > 1) node.children.sort(byPosition);
  const top = roots.length ? roots : orphans;
  top.sort(byPosition);
  return { roots: top, byId };
}

/**
 * A message decoded whole, read through the same calls as a `FigNodes`
 * (`roots`, `type`, `childrenOf`, `node`, `find`, `named`, `blobCount`,
 * `blob`), its nodes named by themselves: `figTree`'s tree.
 */
export function messageNodes(message) {
  const { roots, byId } = figTree(message);
  const blobs = Array.isArray(message && message.blobs) ? message.blobs : [];
  return {
    roots,
    blobCount: blobs.length,
    type: (node) => node.type,
    childrenOf: (node) => node.children,
    node: (node) => node,
    find: (guid) => byId.get(guidKey(guid)) ?? null,
    named: () => byId.values(),
    blob(index) {
      const entry = blobs[index];
      return entry && entry.bytes instanceof Uint8Array ? entry.bytes : entry instanceof Uint8Array ? entry : null;
    },
  };
}
