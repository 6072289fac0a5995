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
// Everything here is untrusted input. Every length and count is checked
// against the bytes that remain before anything is allocated, decompressed
// sizes are bounded (a bomb is refused, a Zstandard bomb before any work),
// and every failure is one thrown error with a short text. The module is pure:
// no page element, no editor state.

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

// Inflates while watching the output against the input fed so far, so a
// stream that grows far faster than any real payload is stopped early.
async function inflate(bytes, format, budget) {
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
    const entry = { method, data: bytes.subarray(start, start + size) };
    if (isFig) fig = entry;
    else images.set(img[1].toLowerCase(), entry);
  }
  return { fig, images };
}

async function entryBytes(entry, budget) {
  if (entry.method === 8) return inflate(entry.data, 'deflate-raw', budget);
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
 * container). Throws one error on anything damaged or too large.
 */
export async function parseFigBuffer(bytes) {
  const budget = { left: LIMITS.totalInflated };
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
  const message = decodeMessage(schema, await decompressChunk(chunks[1], budget));
  return { message, images };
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
}

/** The message in `bytes` read against `schema` as the definition `root` ("Message" when not given). */
export function decodeMessage(schema, bytes, root = 'Message') {
  const def = schema.byName.get(root);
  if (!def) throw new Error(`kiwi: no ${root} definition in schema`);
  return new MessageDecoder(schema, bytes).value(def.index);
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
