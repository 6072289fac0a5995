// Payload fixtures: the fig container with its chunks compressed by zlib, raw
// DEFLATE or a hand-built Zstandard frame; a ZIP with an archive comment and
// picture entries; clipboard HTML with the base64 split over several blocks.
import { deflateSync, deflateRawSync } from 'node:zlib';

/** Zstandard frame holding `bytes` in raw blocks (runs of one byte as RLE blocks), with its content size. */
export function zstdFrame(bytes, { rle = true, checksum = false } = {}) {
  const out = [0x28, 0xb5, 0x2f, 0xfd];
  // Frame header: single segment, 4-byte content size.
  out.push((2 << 6) | (1 << 5) | (checksum ? 4 : 0));
  const n = bytes.length;
  out.push(n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255);
  const MAX = 128 * 1024;
  let pos = 0;
  const blocks = [];
  while (pos < n) {
    let run = 1;
    while (rle && pos + run < n && run < MAX && bytes[pos + run] === bytes[pos]) run++;
    if (rle && run >= 16) {
      blocks.push({ type: 1, size: run, data: [bytes[pos]] });
      pos += run;
      continue;
    }
    let end = pos + 1;
    while (end < n && end - pos < MAX) {
      if (rle && end + 16 <= n && bytes.subarray(end, end + 16).every((b) => b === bytes[end])) break;
      end++;
    }
    blocks.push({ type: 0, size: end - pos, data: bytes.subarray(pos, end) });
    pos = end;
  }
  if (!blocks.length) blocks.push({ type: 0, size: 0, data: [] });
  blocks.forEach((b, i) => {
    const h = (b.size << 3) | (b.type << 1) | (i === blocks.length - 1 ? 1 : 0);
    out.push(h & 255, (h >>> 8) & 255, (h >>> 16) & 255);
    for (const x of b.data) out.push(x);
  });
  if (checksum) out.push(0, 0, 0, 0);
  return Uint8Array.from(out);
}

/** A Zstandard frame of RLE blocks that claims `size` bytes of one value: a bomb of a few bytes per 128 KiB. */
export function zstdBomb(size) {
  const out = [0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x58];
  const MAX = 128 * 1024;
  for (let left = size; left > 0; left -= MAX) {
    const n = Math.min(MAX, left);
    const h = (n << 3) | (1 << 1) | (left <= MAX ? 1 : 0);
    out.push(h & 255, (h >>> 8) & 255, (h >>> 16) & 255, 0x41);
  }
  return Uint8Array.from(out);
}

export const COMPRESSIONS = {
  zlib: (bytes) => new Uint8Array(deflateSync(bytes)),
  raw: (bytes) => new Uint8Array(deflateRawSync(bytes)),
  zstd: (bytes) => zstdFrame(bytes),
};

export const u32 = (n) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
export const u16 = (n) => [n & 255, (n >>> 8) & 255];

/** A fig container: magic, version, then each chunk with its 4-byte size. */
export function figContainer(chunks, magic = 'fig-kiwi') {
  const parts = [new TextEncoder().encode(magic.padEnd(8, '\0').slice(0, 8)), u32(15)];
  for (const c of chunks) parts.push(u32(c.length), c);
  return join(parts);
}

/** The byte lists one after another. */
export function join(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** The container of a message's two chunks, both compressed one way. */
export function figPayload([schema, message], compression = 'raw') {
  const pack = COMPRESSIONS[compression];
  return figContainer([pack(schema), pack(message)]);
}

/** One local ZIP entry: its header, name and the `data` as given (already packed by `method`). */
export function localEntry(name, data, method = 0) {
  const bytes = new TextEncoder().encode(name);
  return join([[...u32(0x04034b50), ...u16(20), ...u16(0), ...u16(method), ...u16(0), ...u16(0), ...u32(0),
    ...u32(data.length), ...u32(data.length), ...u16(bytes.length), ...u16(0)], bytes, data]);
}

/**
 * A ZIP archive of entries [{name, data, deflate?}] with an archive comment;
 * deflated entries use raw DEFLATE (method 8), others are stored.
 */
export function zipArchive(entries, comment = '') {
  const enc = new TextEncoder();
  const locals = [];
  const central = [];
  let offset = 0;
  for (const e of entries) {
    const name = enc.encode(e.name);
    const data = e.deflate ? new Uint8Array(deflateRawSync(e.data)) : e.data;
    const method = e.deflate ? 8 : 0;
    const local = join([[...u32(0x04034b50), ...u16(20), ...u16(0), ...u16(method), ...u16(0), ...u16(0), ...u32(0),
      ...u32(data.length), ...u32(e.data.length), ...u16(name.length), ...u16(0)], name, data]);
    central.push(...u32(0x02014b50), ...u16(20), ...u16(20), ...u16(0), ...u16(method), ...u16(0), ...u16(0),
      ...u32(0), ...u32(data.length), ...u32(e.data.length), ...u16(name.length), ...u16(0), ...u16(0), ...u16(0),
      ...u16(0), ...u32(0), ...u32(offset), ...name);
    locals.push(local);
    offset += local.length;
  }
  const note = enc.encode(comment);
  const eocd = [...u32(0x06054b50), ...u16(0), ...u16(0), ...u16(entries.length), ...u16(entries.length),
    ...u32(central.length), ...u32(offset), ...u16(note.length), ...note];
  return join([...locals, central, eocd]);
}

/** Clipboard HTML as Figma writes it: a metadata block, then the payload's base64 over `blocks` blocks. */
export function clipboardHtml(bytes, blocks = 3) {
  const b64 = Buffer.from(bytes).toString('base64');
  const size = Math.ceil(b64.length / blocks);
  const parts = [];
  for (let i = 0; i < blocks; i++) parts.push(b64.slice(i * size, (i + 1) * size));
  const meta = Buffer.from(JSON.stringify({ fileKey: 'x', pasteID: 1 })).toString('base64');
  return '<meta charset="utf-8"><span data-metadata="<!--(figmeta)' + meta + '(/figmeta)-->"></span>'
    + parts.map((p) => `<span data-buffer="<!--(figma)${p.replace(/(.{76})/g, '$1\n')}(/figma)-->"></span>`).join('')
    + '<span style="white-space:pre-wrap;">Rectangle</span>';
}

/** PNG signature and a few bytes: enough for a picture that is recognised by its first bytes. */
export const PNG_BYTES = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);

/**
 * A vector network blob: verts [[x, y]], segs [[start, end, tsx?, tsy?, tex?, tey?]],
 * regions [{winding, loops: [[segment index …]]}].
 */
export function networkBlob({ verts = [], segs = [], regions = [] }) {
  const words = [];
  const view = new DataView(new ArrayBuffer(4));
  const f32 = (v) => { view.setFloat32(0, v, true); return view.getUint32(0, true); };
  words.push(verts.length, segs.length, regions.length);
  for (const [x, y] of verts) words.push(0, f32(x), f32(y));
  for (const [a, b, tsx = 0, tsy = 0, tex = 0, tey = 0] of segs) words.push(0, a, f32(tsx), f32(tsy), b, f32(tex), f32(tey));
  for (const r of regions) {
    words.push(r.winding ?? 0, r.loops.length);
    for (const loop of r.loops) words.push(loop.length, ...loop);
  }
  const out = new DataView(new ArrayBuffer(words.length * 4));
  words.forEach((w, i) => out.setUint32(i * 4, w >>> 0, true));
  return new Uint8Array(out.buffer);
}

/** A real PNG of `w` × `h` pixels of one colour (8-bit RGB), for pictures that must decode. */
export async function solidPng(w, h, [r, g, b]) {
  const { crc32 } = await import('../../../desktop/dist/assets/js/zip.js');
  const be = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
  const chunk = (type, data) => {
    const body = Uint8Array.from([...new TextEncoder().encode(type), ...data]);
    return [...be(data.length), ...body, ...be(crc32(body))];
  };
  const rows = [];
  for (let y = 0; y < h; y++) {
    rows.push(0);
    for (let x = 0; x < w; x++) rows.push(r, g, b);
  }
  const idat = [...deflateSync(Uint8Array.from(rows))];
  return Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
    ...chunk('IHDR', [...be(w), ...be(h), 8, 2, 0, 0, 0]), ...chunk('IDAT', idat), ...chunk('IEND', [])]);
}
