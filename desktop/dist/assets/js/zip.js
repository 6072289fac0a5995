// Minimal ZIP writer for the code export: every entry stored (no compression),
// no directory entries, all dates zero. Integers are masked to their field
// width, so archives are only valid below 65,536 entries and 4 GiB.

const encoder = new TextEncoder();

// The CRC of every byte value, so each input byte costs one look-up instead of eight shifts.
const CRC_TABLE = (() => {
  const t = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    t[n] = c;
  }
  return t;
})();

/** Standard reflected CRC-32 (zlib/ZIP) of a byte array; 0 for no bytes. */
export function crc32(bytes) {
  const t = CRC_TABLE;
  let c = -1;
  for (let i = 0, n = bytes.length; i < n; i++) c = (c >>> 8) ^ t[(c ^ bytes[i]) & 0xff];
  return (c ^ -1) >>> 0;
}

function toBytes(content) {
  if (content instanceof Uint8Array) return content;
  if (content instanceof ArrayBuffer) return new Uint8Array(content);
  if (ArrayBuffer.isView(content)) return new Uint8Array(content.buffer, content.byteOffset, content.byteLength);
  return encoder.encode(content == null ? '' : String(content));
}

/** The archive of `files` ({ name, content }) as bytes; an empty list gives the 22-byte end record. */
export function zipBytes(files) {
  const list = files || [];
  const entries = list.map((f) => {
    const name = encoder.encode(String(f.name));
    const data = toBytes(f.content);
    return { name, data, crc: crc32(data) };
  });
  let total = 22;
  for (const e of entries) total += 30 + e.name.length + e.data.length + 46 + e.name.length;
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  let p = 0;
  const u16 = (v) => { view.setUint16(p, v & 0xffff, true); p += 2; };
  const u32 = (v) => { view.setUint32(p, v >>> 0, true); p += 4; };
  const offsets = [];
  for (const e of entries) {
    offsets.push(p);
    u32(0x04034b50); u16(20); u16(0); u16(0); u16(0); u16(0);
    u32(e.crc); u32(e.data.length); u32(e.data.length);
    u16(e.name.length); u16(0);
    out.set(e.name, p); p += e.name.length;
    out.set(e.data, p); p += e.data.length;
  }
  const cdStart = p;
  entries.forEach((e, i) => {
    u32(0x02014b50); u16(20); u16(20); u16(0); u16(0); u16(0); u16(0);
    u32(e.crc); u32(e.data.length); u32(e.data.length);
    u16(e.name.length); u16(0); u16(0); u16(0); u16(0); u32(0);
    u32(offsets[i]);
    out.set(e.name, p); p += e.name.length;
  });
  const cdSize = p - cdStart;
  u32(0x06054b50); u16(0); u16(0); u16(entries.length); u16(entries.length);
  u32(cdSize); u32(cdStart); u16(0);
  return out;
}

/** The archive as a Blob of type application/zip; never throws on any list of names and contents. */
export function makeZip(files) {
  return new Blob([zipBytes(files)], { type: 'application/zip' });
}
