// The clipboard decoder: HTML blocks, ZIP and fig container, the three
// compressions, the Kiwi schema and message readers, the node tree, and every
// kind of damaged or hostile input failing at once with its own error.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { deflateRawSync } from 'node:zlib';
import {
  extractFigmaHtml, b64ToBytes, parseFigBuffer, decodeSchema, decodeMessage, figTree, guidKey, zstdBound, LIMITS,
} from '../../../desktop/dist/assets/js/figkiwi.js';
import { Writer, defineSchema, encodeSchema, encodeMessage } from './kiwi-writer.mjs';
import { figDoc, figmaChunks, solid, rgb, at, INTERNAL } from './schema.mjs';
import {
  COMPRESSIONS, figContainer, figPayload, zipArchive, localEntry, u16, u32, clipboardHtml, zstdFrame, zstdBomb, PNG_BYTES,
} from './payload.mjs';

function sampleMessage() {
  const doc = figDoc();
  const frame = doc.add('FRAME', { name: 'Home', size: { x: 375, y: 812 }, transform: at(10, 20), fillPaints: [solid(rgb(1, 1, 1))] });
  doc.add('TEXT', { name: 'Title', textData: { characters: 'Héllo — ✓' }, fontSize: 24 }, frame);
  doc.add('RECTANGLE', { name: 'Box', size: { x: 10, y: 10 } }, frame);
  return doc.message;
}

// A ZIP whose directory names local entries freely: `files` [{name, data, deflate?}]
// are laid out one after another; each directory entry {name, file, into?, size?}
// points at a file's local header, or with `into` at the start of its data.
function craftZip(files, directory) {
  const parts = [];
  const at = [];
  let offset = 0;
  for (const f of files) {
    const data = f.deflate ? new Uint8Array(deflateRawSync(f.data)) : f.data;
    const local = localEntry(f.name, data, f.deflate ? 8 : 0);
    at.push({ header: offset, data: offset + local.length - data.length, size: data.length, method: f.deflate ? 8 : 0 });
    parts.push(local);
    offset += local.length;
  }
  const central = [];
  for (const d of directory) {
    const f = at[d.file];
    const name = new TextEncoder().encode(d.name);
    central.push(...u32(0x02014b50), ...u16(20), ...u16(20), ...u16(0), ...u16(d.into ? 0 : f.method), ...u16(0), ...u16(0),
      ...u32(0), ...u32(d.size ?? f.size), ...u32(d.size ?? f.size), ...u16(name.length), ...u16(0), ...u16(0), ...u16(0),
      ...u16(0), ...u32(0), ...u32(d.into ? f.data : f.header), ...name);
  }
  const eocd = [...u32(0x06054b50), ...u16(0), ...u16(0), ...u16(directory.length), ...u16(directory.length),
    ...u32(central.length), ...u32(offset), ...u16(0)];
  const out = new Uint8Array(offset + central.length + eocd.length);
  let p = 0;
  for (const part of [...parts, central, eocd]) {
    out.set(part, p);
    p += part.length;
  }
  return out;
}

// Runs `fn` and reports what was unpacked meanwhile: bytes copied out of
// arrays and decompression streams opened.
async function unpacked(fn) {
  const spent = { copied: 0, streams: 0 };
  const slice = Uint8Array.prototype.slice;
  const Stream = globalThis.DecompressionStream;
  Uint8Array.prototype.slice = function (...args) {
    const out = slice.apply(this, args);
    spent.copied += out.length;
    return out;
  };
  globalThis.DecompressionStream = class extends Stream {
    constructor(...args) {
      super(...args);
      spent.streams += 1;
    }
  };
  try {
    await fn();
  } finally {
    Uint8Array.prototype.slice = slice;
    globalThis.DecompressionStream = Stream;
  }
  return spent;
}

const rejects = (promise, message) => assert.rejects(promise, (e) => {
  assert.ok(e instanceof Error, `an Error, not ${e}`);
  if (message instanceof RegExp) assert.match(e.message, message);
  else if (message) assert.equal(e.message, message);
  return true;
});

describe('round trips', () => {
  for (const compression of Object.keys(COMPRESSIONS)) {
    test(`a container compressed with ${compression} gives the message back`, async () => {
      const message = sampleMessage();
      const { message: got, images } = await parseFigBuffer(figPayload(figmaChunks(message), compression));
      assert.equal(images.size, 0);
      assert.equal(got.nodeChanges.length, message.nodeChanges.length);
      assert.equal(got.nodeChanges[3].name, 'Home');
      assert.equal(got.nodeChanges[3].type, 'FRAME');
      assert.deepEqual(got.nodeChanges[3].size, { x: 375, y: 812 });
      assert.equal(got.nodeChanges[4].textData.characters, 'Héllo — ✓');
      assert.deepEqual(got.nodeChanges[4].parentIndex.guid, message.nodeChanges[3].guid);
      assert.ok(Math.abs(got.nodeChanges[3].fillPaints[0].color.r - 1) < 1e-6);
    });
  }

  test('a zlib chunk that is really raw DEFLATE and a raw one that is really zlib are both read', async () => {
    const chunks = figmaChunks(sampleMessage());
    // A raw stream whose first byte happens to be 0x78 is tried as zlib first.
    const swapped = figContainer([COMPRESSIONS.zlib(chunks[0]), COMPRESSIONS.zlib(chunks[1])]);
    assert.equal((await parseFigBuffer(swapped)).message.nodeChanges.length, 6);
    const mixed = figContainer([COMPRESSIONS.raw(chunks[0]), COMPRESSIONS.zstd(chunks[1])]);
    assert.equal((await parseFigBuffer(mixed)).message.nodeChanges.length, 6);
  });

  test('a ZIP with a long comment yields the container and its pictures by lower-case hash', async () => {
    const fig = figPayload(figmaChunks(sampleMessage()), 'zstd');
    const zip = zipArchive([
      { name: 'meta.json', data: new TextEncoder().encode('{}') },
      { name: 'canvas.FIG', data: fig, deflate: true },
      { name: 'images/00AABBCCDDEEFF0011223344', data: PNG_BYTES, deflate: true },
      { name: 'images/short', data: PNG_BYTES },
      { name: 'thumbnail.png', data: PNG_BYTES },
    ], 'x'.repeat(60000));
    const { message, images } = await parseFigBuffer(zip);
    assert.equal(message.nodeChanges[3].name, 'Home');
    assert.deepEqual([...images.keys()], ['00aabbccddeeff0011223344']);
    assert.deepEqual([...images.get('00aabbccddeeff0011223344')], [...PNG_BYTES]);
  });

  test('clipboard HTML: blocks joined in order, the metadata block ignored, no block gives null', async () => {
    const bytes = figPayload(figmaChunks(sampleMessage()), 'raw');
    const html = clipboardHtml(bytes, 3);
    assert.equal(html.match(/\(figma\)/g).length, 3);
    assert.deepEqual([...extractFigmaHtml(html)], [...bytes]);
    assert.equal(extractFigmaHtml('<p>(figmeta)abc(/figmeta) plain</p>'), null);
    assert.equal(extractFigmaHtml('<b>hello</b>'), null);
    assert.equal(extractFigmaHtml(undefined), null);
    assert.deepEqual([...b64ToBytes(' aGk=\n')], [104, 105]);
  });
});

describe('Kiwi values', () => {
  const schema = defineSchema([
    { name: 'Kind', kind: 'ENUM', fields: [{ name: 'A', value: 1 }, { name: 'B', value: 7 }] },
    { name: 'Pair', kind: 'STRUCT', fields: [{ name: 'x', type: 'int' }, { name: 'y', type: 'float' }] },
    { name: 'Message', kind: 'MESSAGE', fields: [
      { name: 'flag', type: 'bool' }, { name: 'b', type: 'byte' }, { name: 'i', type: 'int' },
      { name: 'u', type: 'uint' }, { name: 'f', type: 'float' }, { name: 's', type: 'string' },
      { name: 'i64', type: 'int64' }, { name: 'u64', type: 'uint64' }, { name: 'kind', type: 'Kind' },
      { name: 'pairs', type: 'Pair', isArray: true }, { name: 'raw', type: 'byte', isArray: true },
      { name: 'names', type: 'string', isArray: true }, { name: 'after', type: 'uint' },
    ] },
  ]);

  test('every type and array reads back; an unknown enum value stays its number', () => {
    const value = {
      flag: true, b: 200, i: -123456, u: 2 ** 40 + 3, f: 0, s: 'ünï', i64: -(2 ** 50), u64: 2 ** 52 + 1, kind: 'B',
      pairs: [{ x: -1, y: 1.5 }, { x: 2, y: -0.25 }], raw: Uint8Array.from([0, 255, 7]), names: ['a', ''], after: 5,
    };
    const decoded = decodeMessage(decodeSchema(encodeSchema(schema)), encodeMessage(schema, value));
    assert.deepEqual(decoded, { ...value, raw: Uint8Array.from([0, 255, 7]) });
    const unknownEnum = new Writer().uint(9).uint(42).uint(0).done();
    assert.deepEqual(decodeMessage(decodeSchema(encodeSchema(schema)), unknownEnum), { kind: 42 });
  });

  test('a float written as the single byte 0 is 0.0 and the next value starts right after it', () => {
    const bytes = new Writer().uint(5).byte(0).uint(13).uint(99).uint(0).done();
    assert.deepEqual(decodeMessage(decodeSchema(encodeSchema(schema)), bytes), { f: 0, after: 99 });
  });

  test('a five-byte uint above 2^32 − 1 is read exactly', () => {
    const bytes = new Writer().uint(4).bytes([0xff, 0xff, 0xff, 0xff, 0x1f]).uint(0).done();
    assert.equal(decodeMessage(decodeSchema(encodeSchema(schema)), bytes).u, 2 ** 33 - 1);
  });

  test('a schema field named __proto__ stays a plain field', () => {
    const odd = defineSchema([{ name: 'Message', kind: 'MESSAGE', fields: [{ name: '__proto__', type: 'string' }] }]);
    const bytes = new Writer().uint(1).string('x').uint(0).done();
    const out = decodeMessage(decodeSchema(encodeSchema(odd)), bytes);
    assert.equal(Object.getPrototypeOf(out), Object.prototype);
    assert.equal(Object.getOwnPropertyDescriptor(out, '__proto__').value, 'x');
  });

  test('a message cut at any byte fails with a decoder error, never a TypeError or a result', () => {
    const decoded = decodeSchema(encodeSchema(schema));
    const full = encodeMessage(schema, { s: 'abc', f: 2.5, pairs: [{ x: 1, y: 3.25 }], raw: Uint8Array.from([1, 2, 3]), u64: 12345678901 });
    for (let cut = 0; cut < full.length; cut++) {
      assert.throws(() => decodeMessage(decoded, full.subarray(0, cut)), (e) => {
        assert.match(e.message, /^kiwi: (unexpected end of data|bad float)$/, `cut at ${cut}`);
        return true;
      });
    }
    const schemaBytes = encodeSchema(schema);
    for (let cut = 0; cut < schemaBytes.length; cut++) {
      assert.throws(() => decodeSchema(schemaBytes.subarray(0, cut)), { message: 'kiwi: unexpected end of data' }, `schema cut at ${cut}`);
    }
  });
});

describe('hostile and broken input', () => {
  const chunks = () => figmaChunks(sampleMessage());

  const emptySchema = defineSchema([
    { name: 'Empty', kind: 'STRUCT', fields: [] },
    { name: 'Nothing', kind: 'STRUCT', fields: [{ name: 'e', type: 'Empty' }] },
    { name: 'Message', kind: 'MESSAGE', fields: [
      { name: 'empties', type: 'Empty', isArray: true }, { name: 'nested', type: 'Nothing', isArray: true },
      { name: 'names', type: 'string', isArray: true }, { name: 'raw', type: 'byte', isArray: true },
      { name: 'self', type: 'Message' },
    ] },
  ]);
  const emptyDecoded = decodeSchema(encodeSchema(emptySchema));

  const kiwiCases = [
    ['a count of 2^31 strings', new Writer().uint(3).uint(2 ** 31).done(), 'kiwi: unexpected end of data'],
    ['a byte array longer than the data', new Writer().uint(4).uint(2 ** 31).byte(1).done(), 'kiwi: unexpected end of data'],
    ['2^31 structs without fields', new Writer().uint(1).uint(2 ** 31).uint(0).done(), 'kiwi: unexpected end of data'],
    ['2^31 structs of structs without fields', new Writer().uint(2).uint(2 ** 31).uint(0).done(), 'kiwi: unexpected end of data'],
    ['an unknown field id', new Writer().uint(9).uint(0).done(), 'kiwi: unknown field 9 in Message'],
    ['messages nested past any real depth', (() => {
      const w = new Writer();
      for (let i = 0; i < 5000; i++) w.uint(5);
      return w.done();
    })(), 'kiwi: nesting too deep'],
  ];
  for (const [name, bytes, message] of kiwiCases) {
    test(`message: ${name} fails at once`, () => {
      assert.throws(() => decodeMessage(emptyDecoded, bytes), { message });
    });
  }

  test('structs without fields still read when their count is sane', () => {
    const bytes = new Writer().uint(1).uint(1000).uint(2).uint(3).uint(0).done();
    const out = decodeMessage(emptyDecoded, bytes);
    assert.equal(out.empties.length, 1000);
    assert.deepEqual(out.nested, [{ e: {} }, { e: {} }, { e: {} }]);
  });

  test('schema: counts beyond the data, bad types and a missing root fail with their errors', () => {
    assert.throws(() => decodeSchema(new Writer().uint(2 ** 31).done()), { message: 'kiwi: unexpected end of data' });
    assert.throws(() => decodeSchema(new Writer().uint(1).string('M').byte(2).uint(2 ** 40).done()), { message: 'kiwi: unexpected end of data' });
    const badIndex = decodeSchema(new Writer().uint(1).string('Message').byte(2).uint(1).string('x').int(7).byte(0).uint(1).done());
    assert.throws(() => decodeMessage(badIndex, new Writer().uint(1).uint(0).done()), { message: 'kiwi: bad type index 7' });
    const badPrim = decodeSchema(new Writer().uint(1).string('Message').byte(2).uint(1).string('x').int(-9).byte(0).uint(1).done());
    assert.throws(() => decodeMessage(badPrim, new Writer().uint(1).uint(0).done()), { message: 'kiwi: bad primitive -9' });
    assert.throws(() => decodeMessage(emptyDecoded, new Uint8Array([0]), 'Root'), { message: 'kiwi: no Root definition in schema' });
    assert.throws(() => decodeMessage(decodeSchema(encodeSchema(defineSchema([]))), new Uint8Array([0])), { message: 'kiwi: no Message definition in schema' });
  });

  test('a container cut at every chunk boundary is refused', async () => {
    const [schema, message] = chunks().map(COMPRESSIONS.raw);
    const full = figContainer([schema, message]);
    const c1 = 12 + 4 + schema.length;
    const cuts = [
      [0, 'not a Figma clipboard payload'], [8, 'not a Figma clipboard payload'], [12, 'fig payload has no data chunks'],
      [14, 'fig payload has no data chunks'], [c1 - 1, 'fig payload has no data chunks'], [c1, 'fig payload has no data chunks'],
      [c1 + 2, 'fig payload has no data chunks'], [c1 + 4, null], [c1 + 4 + (message.length >> 1), null], [full.length - 1, null],
    ];
    for (const [cut, message] of cuts) {
      await rejects(parseFigBuffer(full.subarray(0, cut)), message ?? undefined);
    }
    // Stored (uncompressed-looking) data is cut inside Kiwi instead: a decoder error, not a crash.
    const zstd = figContainer(chunks().map(COMPRESSIONS.zstd));
    await rejects(parseFigBuffer(zstd.subarray(0, zstd.length - 3)));
  });

  test('payloads of the wrong kind fail with their errors', async () => {
    await rejects(parseFigBuffer(figContainer(chunks().map(COMPRESSIONS.raw), 'fog-kiwi')), 'not a Figma clipboard payload');
    await rejects(parseFigBuffer(figContainer([COMPRESSIONS.raw(chunks()[0])])), 'fig payload has no data chunks');
    await rejects(parseFigBuffer(zipArchive([{ name: 'images/0011223344556677', data: PNG_BYTES }], 'note')), 'clipboard zip has no .fig payload');
    await rejects(parseFigBuffer(Uint8Array.from([0x50, 0x4b, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0])), 'clipboard zip: no directory');
    assert.throws(() => extractFigmaHtml('<!--(figma)abcde(/figma)-->'));
    assert.throws(() => extractFigmaHtml('<!--(figma)ab=cd(/figma)-->'));
  });

  test('decompression bombs are refused: Zstandard from its headers alone, DEFLATE once past its limit', async () => {
    const schema = COMPRESSIONS.raw(chunks()[0]);
    const bomb = zstdBomb(4 * 1024 ** 3);
    assert.ok(bomb.length < 200000);
    assert.equal(zstdBound(bomb).out, 4 * 1024 ** 3);
    await rejects(parseFigBuffer(figContainer([schema, bomb])), 'clipboard payload is too large once decompressed');
    // A frame asking for a 1 GiB window is refused before anything is allocated.
    const hugeWindow = Uint8Array.from([0x28, 0xb5, 0x2f, 0xfd, 0x00, 0xa0, 0x01, 0x00, 0x00, 0x00]);
    assert.ok(zstdBound(hugeWindow).window >= 2 ** 30);
    await rejects(parseFigBuffer(figContainer([schema, hugeWindow])), 'clipboard payload is too large once decompressed');
    const zeros = new Uint8Array(64 * 1024 * 1024);
    await rejects(parseFigBuffer(figContainer([schema, COMPRESSIONS.raw(zeros)])), 'clipboard payload is too large once decompressed');
    await rejects(parseFigBuffer(zipArchive([{ name: 'x.fig', data: zeros, deflate: true }])), 'clipboard payload is too large once decompressed');
  });

  test('ZIP entries that share bytes are refused before anything is unpacked', async () => {
    const fig = figPayload(figmaChunks(sampleMessage()), 'raw');
    const big = new Uint8Array(4 * 1024 * 1024).fill(7);
    const hash = (i) => i.toString(16).padStart(16, '0');
    // One stored 4 MB entry named by 160 directory entries.
    const many = craftZip([{ name: 'x.fig', data: fig }, { name: hash(0), data: big }],
      Array.from({ length: 160 }, (_, i) => ({ name: `images/${hash(i)}`, file: 1 })).concat([{ name: 'x.fig', file: 0 }]));
    // Two names for one deflated fig entry.
    const twice = craftZip([{ name: 'a.fig', data: fig, deflate: true }], [{ name: 'a.fig', file: 0 }, { name: 'b.fig', file: 0 }]);
    // A second entry whose local header sits inside the first entry's data.
    const inner = localEntry('images/00112233445566aa', PNG_BYTES);
    const outer = new Uint8Array([...inner, ...big.subarray(0, 1000)]);
    const nested = craftZip([{ name: 'x.fig', data: fig }, { name: 'images/00112233445566bb', data: outer }], [
      { name: 'x.fig', file: 0 }, { name: 'images/00112233445566bb', file: 1 },
      { name: 'images/00112233445566aa', file: 1, into: true, size: PNG_BYTES.length },
    ]);
    for (const [name, zip] of [['160 names for one entry', many], ['two figs, one entry', twice], ['an entry inside another', nested]]) {
      const spent = await unpacked(() => rejects(parseFigBuffer(zip), 'clipboard zip: entries overlap'));
      assert.deepEqual(spent, { copied: 0, streams: 0 }, name);
    }
    // The same entries laid out one after another are read.
    const apart = craftZip([{ name: 'x.fig', data: fig }, { name: 'i', data: PNG_BYTES }, { name: 'j', data: PNG_BYTES }],
      [{ name: 'x.fig', file: 0 }, { name: `images/${hash(1)}`, file: 1 }, { name: `images/${hash(2)}`, file: 2 }]);
    assert.equal((await parseFigBuffer(apart)).images.size, 2);
  });

  test('stored ZIP entries count against the unpack limit like inflated ones', async () => {
    const fig = figPayload(figmaChunks(sampleMessage()), 'raw');
    const picture = new Uint8Array(300 * 1024).fill(1);
    const names = ['0011223344556601', '0011223344556602', '0011223344556603'];
    const zip = zipArchive([{ name: 'x.fig', data: fig }, ...names.map((h) => ({ name: `images/${h}`, data: picture }))]);
    const whole = await parseFigBuffer(zip, 1024 * 1024);
    assert.equal(whole.images.size, 3);
    // Three stored pictures of 300 KiB do not fit in 800 KiB, though nothing is inflated.
    await rejects(parseFigBuffer(zip, 800 * 1024), 'clipboard payload is too large once decompressed');
    await rejects(parseFigBuffer(zipArchive([{ name: 'x.fig', data: fig, deflate: true }, { name: `images/${names[0]}`, data: picture }]),
      picture.length), 'clipboard payload is too large once decompressed');
  });

  test('the hand-built Zstandard frame reads back through the vendored decompressor', async () => {
    const bytes = new Uint8Array(300000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = i % 7 === 0 ? 0 : (i * 31) & 255;
    bytes.fill(9, 1000, 5000);
    const frame = zstdFrame(bytes, { checksum: true });
    const { decompressChunk } = await import('../../../desktop/dist/assets/js/figkiwi.js');
    assert.deepEqual(await decompressChunk(frame), bytes);
  });
});

describe('node tree', () => {
  test('roots are ordered by position as plain strings; children follow their parents', () => {
    const doc = figDoc();
    const a = doc.add('FRAME', { name: 'lower', parentIndex: undefined });
    a.parentIndex = { guid: { sessionID: 0, localID: 1 }, position: 'a' };
    const v = doc.add('FRAME', { name: 'upper' });
    v.parentIndex.position = 'V';
    const kid2 = doc.add('TEXT', { name: 'second' }, v);
    const kid1 = doc.add('TEXT', { name: 'first' }, v);
    kid2.parentIndex.position = 'b';
    kid1.parentIndex.position = 'a';
    doc.add('SYMBOL', { name: 'master' }, INTERNAL);
    const { roots, byId } = figTree(doc.message);
    assert.deepEqual(roots.map((n) => n.name), ['upper', 'lower']);
    assert.deepEqual(roots[0].children.map((n) => n.name), ['first', 'second']);
    assert.ok([...byId.values()].some((n) => n.name === 'master'), 'masters stay reachable');
    assert.equal(guidKey(v.guid), `${v.guid.sessionID}:${v.guid.localID}`);
    assert.equal(guidKey(undefined), '');
  });

  test('nodes under no real canvas become the roots', () => {
    const doc = figDoc();
    const lost = doc.add('FRAME', { name: 'lost' }, { sessionID: 9, localID: 9 });
    doc.add('TEXT', { name: 'inside' }, lost);
    doc.add('FRAME', { name: 'master-only' }, INTERNAL);
    const { roots } = figTree(doc.message);
    assert.deepEqual(roots.map((n) => n.name), ['lost']);
    assert.deepEqual(roots[0].children.map((n) => n.name), ['inside']);
  });
});
