// The archive is read back by two independent readers (Python's zipfile and
// Info-ZIP's unzip), field by field, besides the byte-exact cases.

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes, createHash } from 'node:crypto';
import zlib from 'node:zlib';
import { crc32, zipBytes, makeZip } from '../../../desktop/dist/assets/js/zip.js';

const enc = new TextEncoder();

function withArchive(bytes, fn) {
  const dir = mkdtempSync(join(tmpdir(), 'bv-zip-'));
  try {
    const path = join(dir, 'a.zip');
    writeFileSync(path, bytes);
    return fn(path);
  } finally { rmSync(dir, { recursive: true, force: true }); }
}

const PY = `
import sys, zipfile, json, hashlib
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
out = []
for i in z.infolist():
    data = z.read(i)
    # Without the UTF-8 flag zipfile decodes names as cp437; the bytes are UTF-8.
    name = i.filename if i.flag_bits & 0x800 else i.filename.encode('cp437').decode('utf-8')
    out.append(dict(name=name, date=list(i.date_time), compress=i.compress_type, flags=i.flag_bits,
        create_version=i.create_version, extract_version=i.extract_version, crc=i.CRC,
        csize=i.compress_size, size=i.file_size, extra=i.extra.hex(), comment=i.comment.hex(),
        internal=i.internal_attr, external=i.external_attr, offset=i.header_offset, volume=i.volume,
        sha=hashlib.sha256(data).hexdigest()))
print(json.dumps(dict(bad=bad, entries=out, comment=z.comment.hex())))
`;

const readPy = (path) => JSON.parse(execFileSync('python3', ['-c', PY, path], { encoding: 'utf8' }));
const sha = (b) => createHash('sha256').update(b).digest('hex');

test('crc32 matches the zlib value for known inputs', () => {
  for (const [text, want] of [['abc', 0x352441c2], ['', 0], ['123456789', 0xcbf43926],
    ['The quick brown fox jumps over the lazy dog', 0x414fa339]]) {
    assert.equal(crc32(enc.encode(text)), want, text);
  }
});

test('crc32 of every byte value, of views into a larger buffer and of 7 MiB matches zlib', () => {
  const all = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
  const big = new Uint8Array(randomBytes(7 * 1024 * 1024));
  const cases = [
    ['every byte value', all],
    ['one high byte', Uint8Array.of(0xff)],
    ['a view starting mid-buffer', big.subarray(3, 4099)],
    ['7 MiB', big],
  ];
  for (const [what, bytes] of cases) assert.equal(crc32(bytes), zlib.crc32(bytes), what);
  assert.equal(crc32(new Uint8Array(0)), 0, 'empty');
});

test('the empty archive is the 22-byte end record alone', async () => {
  const want = [0x50, 0x4b, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
  assert.deepEqual([...zipBytes([])], want);
  const blob = makeZip([]);
  assert.equal(blob.type, 'application/zip');
  assert.deepEqual([...new Uint8Array(await blob.arrayBuffer())], want);
  withArchive(zipBytes([]), (p) => assert.deepEqual(readPy(p), { bad: null, entries: [], comment: '' }));
});

test('text, non-ASCII, empty, duplicate and large binary entries read back with every header field', () => {
  const bin = new Uint8Array(randomBytes(70000));
  const files = [
    { name: 'lib/model/user.dart', content: 'class User {}\n' },
    { name: 'lib/ünïcödé/名前.dart', content: "// héllo — 世界 🎉\n" },
    { name: 'empty.txt', content: '' },
    { name: 'assets/images/image_x.png', content: bin },
    { name: 'dup.txt', content: 'first' },
    { name: 'dup.txt', content: 'second' },
  ];
  const bytes = zipBytes(files);
  withArchive(bytes, (path) => {
    const r = readPy(path);
    assert.equal(r.bad, null);
    assert.equal(r.comment, '');
    assert.deepEqual(r.entries.map((e) => e.name), files.map((f) => f.name));
    let offset = 0;
    r.entries.forEach((e, i) => {
      const data = typeof files[i].content === 'string' ? enc.encode(files[i].content) : files[i].content;
      assert.deepEqual(e.date, [1980, 0, 0, 0, 0, 0]);
      assert.equal(e.compress, 0);
      assert.equal(e.flags, 0, 'no flag, also for non-ASCII names');
      assert.equal(e.create_version, 20);
      assert.equal(e.extract_version, 20);
      assert.equal(e.crc, crc32(data));
      assert.equal(e.csize, data.length);
      assert.equal(e.size, data.length);
      assert.equal(e.extra, '');
      assert.equal(e.comment, '');
      assert.equal(e.internal, 0);
      assert.equal(e.external, 0);
      assert.equal(e.volume, 0);
      assert.equal(e.offset, offset);
      assert.equal(e.sha, sha(data));
      offset += 30 + enc.encode(files[i].name).length + data.length;
    });
    assert.equal(r.entries[2].crc, 0);
    const t = execFileSync('unzip', ['-t', path], { encoding: 'utf8' });
    assert.match(t, /No errors detected/);
  });
  // End record: both counts, central directory size and offset.
  const dv = new DataView(bytes.buffer);
  const end = bytes.length - 22;
  assert.equal(dv.getUint32(end, true), 0x06054b50);
  assert.equal(dv.getUint16(end + 8, true), files.length);
  assert.equal(dv.getUint16(end + 10, true), files.length);
  const cdSize = files.reduce((s, f) => s + 46 + enc.encode(f.name).length, 0);
  assert.equal(dv.getUint32(end + 12, true), cdSize);
  assert.equal(dv.getUint32(end + 16, true), end - cdSize);
});

test('ASCII text and the same bytes store identically; non-ASCII text is stored as UTF-8', () => {
  const a = zipBytes([{ name: 'a', content: 'abc' }]);
  const b = zipBytes([{ name: 'a', content: enc.encode('abc') }]);
  assert.deepEqual(a, b);
  const c = zipBytes([{ name: 'a', content: 'é' }]);
  const d = zipBytes([{ name: 'a', content: new Uint8Array([0xe9]) }]);
  assert.notDeepEqual(c, d);
  assert.equal(new DataView(c.buffer).getUint32(22, true), 2);
});
