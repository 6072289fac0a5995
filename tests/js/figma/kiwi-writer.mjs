// A small Kiwi writer for test fixtures: a schema given as plain definitions
// is written as the binary schema chunk, and a plain object as a message
// against it. Only what the decoder has to read back is covered.

const PRIMITIVE = { bool: -1, byte: -2, int: -3, uint: -4, float: -5, string: -6, int64: -7, uint64: -8 };
const KIND = { ENUM: 0, STRUCT: 1, MESSAGE: 2 };

/** A growing byte buffer with Kiwi's value encodings. */
export class Writer {
  constructor() {
    this.buf = new Uint8Array(256);
    this.len = 0;
  }

  grow(n) {
    if (this.len + n <= this.buf.length) return;
    const next = new Uint8Array(Math.max(this.buf.length * 2, this.len + n));
    next.set(this.buf.subarray(0, this.len));
    this.buf = next;
  }

  byte(b) {
    this.grow(1);
    this.buf[this.len++] = b & 255;
    return this;
  }

  bytes(arr) {
    this.grow(arr.length);
    this.buf.set(arr, this.len);
    this.len += arr.length;
    return this;
  }

  uint(v) {
    let n = v;
    do {
      const low = n % 128;
      n = Math.floor(n / 128);
      this.byte(n > 0 ? low | 128 : low);
    } while (n > 0);
    return this;
  }

  int(v) {
    return this.uint(v >= 0 ? v * 2 : -v * 2 - 1);
  }

  big(v, signed) {
    let n = BigInt(v);
    if (signed) n = n >= 0n ? n << 1n : ((-n) << 1n) - 1n;
    do {
      const low = Number(n & 127n);
      n >>= 7n;
      this.byte(n > 0n ? low | 128 : low);
    } while (n > 0n);
    return this;
  }

  float(v) {
    const f = new Float32Array([v]);
    const bits = new Uint32Array(f.buffer)[0];
    if ((bits & 0x7f800000) === 0) return this.byte(0);
    const w = ((bits << 9) | (bits >>> 23)) >>> 0;
    return this.byte(w).byte(w >>> 8).byte(w >>> 16).byte(w >>> 24);
  }

  string(s) {
    return this.bytes(new TextEncoder().encode(s)).byte(0);
  }

  done() {
    return this.buf.slice(0, this.len);
  }
}

/**
 * A schema from definitions [{name, kind: 'ENUM'|'STRUCT'|'MESSAGE', fields:
 * [{name, type, isArray?, value?}]}], where a type is a primitive's name or a
 * definition's name. Message field ids and enum values default to 1, 2, 3 ….
 */
export function defineSchema(definitions) {
  const index = new Map(definitions.map((d, i) => [d.name, i]));
  const defs = definitions.map((d) => ({
    ...d,
    fields: d.fields.map((f, i) => ({
      isArray: false,
      value: d.kind === 'ENUM' ? i : i + 1,
      ...f,
      typeId: d.kind === 'ENUM' ? 0 : (PRIMITIVE[f.type] ?? index.get(f.type)),
    })),
  }));
  for (const d of defs) {
    for (const f of d.fields) {
      if (f.typeId === undefined) throw new Error(`fixture schema: unknown type ${f.type} in ${d.name}.${f.name}`);
    }
  }
  return { defs, index, byName: new Map(defs.map((d) => [d.name, d])) };
}

/** The binary schema chunk (before compression). */
export function encodeSchema(schema) {
  const w = new Writer();
  w.uint(schema.defs.length);
  for (const d of schema.defs) {
    w.string(d.name).byte(KIND[d.kind]).uint(d.fields.length);
    for (const f of d.fields) w.string(f.name).int(f.typeId).byte(f.isArray ? 1 : 0).uint(f.value);
  }
  return w.done();
}

function writeValue(w, schema, typeId, value) {
  switch (typeId) {
    case -1: return w.byte(value ? 1 : 0);
    case -2: return w.byte(value);
    case -3: return w.int(value);
    case -4: return w.uint(value);
    case -5: return w.float(value);
    case -6: return w.string(value);
    case -7: return w.big(value, true);
    case -8: return w.big(value, false);
    default: break;
  }
  const def = schema.defs[typeId];
  if (def.kind === 'ENUM') {
    const f = def.fields.find((x) => x.name === value);
    return w.uint(f ? f.value : value);
  }
  if (def.kind === 'STRUCT') {
    for (const f of def.fields) writeField(w, schema, f, value[f.name]);
    return w;
  }
  for (const f of def.fields) {
    if (value[f.name] === undefined) continue;
    w.uint(f.value);
    writeField(w, schema, f, value[f.name]);
  }
  return w.uint(0);
}

function writeField(w, schema, f, value) {
  if (!f.isArray) return writeValue(w, schema, f.typeId, value);
  w.uint(value.length);
  if (f.typeId === -2) return w.bytes(value);
  for (const v of value) writeValue(w, schema, f.typeId, v);
  return w;
}

/** A message (before compression): `value` written as the definition `root`. */
export function encodeMessage(schema, value, root = 'Message') {
  const w = new Writer();
  writeValue(w, schema, schema.index.get(root), value);
  return w.done();
}
