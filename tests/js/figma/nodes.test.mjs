// Reading a payload one node at a time: the tree, every node's fields, every
// failure and the pasted document must be exactly what decoding the whole
// message first gives. Also the DEFLATE size walk that refuses bombs before
// anything is inflated.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { deflateRawSync, deflateSync, constants } from 'node:zlib';
import {
  decodeSchema, decodeMessage, indexMessage, figTree, messageNodes, parseFigBuffer, deflateBound,
} from '../../../desktop/dist/assets/js/figkiwi.js';
import { importFigma, importFigNodes, FIG_FIELDS } from '../../../desktop/dist/assets/js/figpaste.js';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { freshProject } from '../doc/fixtures.mjs';
import { Writer, defineSchema, encodeSchema, encodeMessage } from './kiwi-writer.mjs';
import { FIGMA_DEFINITIONS, figDoc, figmaChunks, solid, rgb, at, pct, INTERNAL } from './schema.mjs';
import { COMPRESSIONS, figContainer, figPayload, zipArchive, networkBlob, PNG_BYTES } from './payload.mjs';
import { manyLayers } from './layers.mjs';
import { lendXmlParser } from '../../helpers/xml-parser.mjs';

// Everything the mapping reads, and the odd shapes a tree can take: orphans,
// a node without a guid, a guid used twice, an instance of a master that
// contains itself, variables, a picture, vectors good and bad.
function everything() {
  const doc = figDoc();
  const set = doc.add('VARIABLE_SET', { name: 'Colors', key: 'set-key', variableSetModes: [
    { id: { sessionID: 7, localID: 1 }, name: 'Light' }, { id: { sessionID: 7, localID: 2 }, name: 'Dark' },
  ] }, INTERNAL);
  doc.add('VARIABLE', {
    name: 'Brand/Main', key: 'var-key', variableSetID: { guid: set.guid },
    variableDataValues: { entries: [
      { modeID: { sessionID: 7, localID: 1 }, variableData: { value: { colorValue: rgb(0.1, 0.2, 0.3) } } },
      { modeID: { sessionID: 7, localID: 2 }, variableData: { value: { colorValue: rgb(0.9, 0.8, 0.7, 0.5) } } },
    ] },
  }, INTERNAL);
  const master = doc.add('SYMBOL', { name: 'Chip', size: { x: 80, y: 24 }, fillPaints: [solid(rgb(0, 0, 1))], cornerRadius: 6 }, INTERNAL);
  doc.add('TEXT', { name: 'Label', textData: { characters: 'Chip ✓' }, fontName: { family: 'Inter', style: 'Bold' } }, master);
  doc.add('INSTANCE', { name: 'again', symbolData: { symbolID: master.guid } }, master);
  const screen = doc.add('FRAME', { name: 'Home Screen', size: { x: 375, y: 812 }, transform: at(40, 60),
    fillPaints: [solid(rgb(1, 1, 1), { colorVar: { value: { alias: { assetRef: { key: 'var-key' } } } } })],
    stackMode: 'VERTICAL', stackSpacing: 8, stackHorizontalPadding: 16, stackPaddingBottom: 4, stackPrimaryAlignItems: 'CENTER' });
  doc.add('TEXT', { name: 'Title', textData: { characters: 'Héllo — ✓' }, fontSize: 24, lineHeight: pct(120),
    letterSpacing: { value: 2, units: 'PERCENT' }, textAlignHorizontal: 'CENTER', textAutoResize: 'HEIGHT', fillPaints: [solid(rgb(0.2, 0.2, 0.2))] }, screen);
  doc.add('INSTANCE', { name: 'Chip 1', size: { x: 90, y: 30 }, symbolData: { symbolID: master.guid }, stackChildAlignSelf: 'STRETCH' }, screen);
  doc.add('RECTANGLE', { name: 'Photo', fillPaints: [{ type: 'IMAGE', image: { hash: Uint8Array.from({ length: 20 }, (_, i) => i) }, imageScaleMode: 'FIT' }] }, screen);
  doc.add('RECTANGLE', { name: 'Fade', fillPaints: [{ type: 'GRADIENT_RADIAL', stops: [{ color: rgb(1, 0, 0), position: 0 }, { color: rgb(0, 0, 1, 0.5), position: 1 }] }],
    strokePaints: [solid(rgb(0, 0, 0))], strokeWeight: 2, dashPattern: [2, 2],
    effects: [{ type: 'DROP_SHADOW', color: rgb(0, 0, 0, 0.3), offset: { x: 1, y: 2 }, radius: 3 }], opacity: 0.5, locked: true }, screen);
  const square = doc.blob(networkBlob({ verts: [[0, 0], [10, 0], [10, 10]], segs: [[0, 1], [1, 2], [2, 0]], regions: [{ loops: [[0, 1, 2]] }] }));
  const broken = doc.blob(networkBlob({ verts: [[0, 0]], segs: [[0, 5]] }));
  const op = doc.add('BOOLEAN_OPERATION', { name: 'union', size: { x: 30, y: 30 }, fillPaints: [solid(rgb(0, 0.5, 0))] }, screen);
  doc.add('VECTOR', { name: 'a', transform: at(20, 5), vectorData: { vectorNetworkBlob: square } }, op);
  doc.add('LINE', { name: 'b', size: { x: 5, y: 0 }, transform: at(0, 30, 90), visible: false }, op);
  doc.add('VECTOR', { name: 'bad', vectorData: { vectorNetworkBlob: broken } }, screen);
  doc.add('STAR', { name: 'no network', size: { x: 12, y: 12 } }, screen);
  const lost = doc.add('FRAME', { name: 'lost' }, { sessionID: 9, localID: 9 });
  doc.add('ELLIPSE', { name: 'inside lost' }, lost);
  doc.message.nodeChanges.push({ type: 'RECTANGLE', name: 'no guid', parentIndex: { guid: screen.guid, position: 'Z' } });
  doc.add('RECTANGLE', { name: 'first of a pair', guid: { sessionID: 1, localID: 500 } }, screen);
  doc.add('RECTANGLE', { name: 'second of a pair', guid: { sessionID: 1, localID: 500 } }, screen);
  doc.add('TEXT', { name: 'under the pair', textData: { characters: 'x' } }, { sessionID: 1, localID: 500 });
  return doc.message;
}

const FIXTURES = [['5,000-layer copy in part', () => manyLayers(300)], ['every mapped field and odd tree', everything]];

const strip = ({ children, ...rest }) => rest;
const wholeShape = (node) => ({ ...strip(node), children: node.children.map(wholeShape) });
const lazyShape = (nodes, i) => ({ ...strip(nodes.node(i)), children: nodes.childrenOf(i).map((c) => lazyShape(nodes, c)) });

describe('the tree read one node at a time', () => {
  for (const [name, build] of FIXTURES) {
    test(`${name}: same roots, children, fields, guids and blobs as the message decoded whole`, () => {
      const [schemaBytes, data] = figmaChunks(build());
      const schema = decodeSchema(schemaBytes);
      const whole = decodeMessage(schema, data);
      const nodes = indexMessage(schema, data);
      const { roots, byId } = figTree(decodeMessage(schema, data));
      assert.deepEqual(nodes.roots.map((i) => lazyShape(nodes, i)), roots.map(wholeShape));
      for (const [key, node] of byId) assert.deepEqual(strip(nodes.node(nodes.find(node.guid))), strip(node), key);
      assert.deepEqual([...nodes.named()].map((i) => nodes.node(i).name), [...byId.values()].map((n) => n.name), 'guids in the order they first came');
      assert.equal(nodes.find({ sessionID: 123, localID: 456 }), null);
      assert.equal(nodes.blobCount, whole.blobs.length);
      whole.blobs.forEach((b, i) => assert.deepEqual(nodes.blob(i), b.bytes));
    });
  }

  test('guids match by their text whatever types their parts have; the last node of a guid wins', () => {
    const schema = defineSchema([
      ...FIGMA_DEFINITIONS.filter((d) => !['ParentIndex', 'NodeChange', 'Message'].includes(d.name)),
      { name: 'TextGUID', kind: 'MESSAGE', fields: [{ name: 'sessionID', type: 'string' }, { name: 'localID', type: 'string' }] },
      { name: 'ParentIndex', kind: 'STRUCT', fields: [{ name: 'guid', type: 'TextGUID' }, { name: 'position', type: 'string' }] },
      { name: 'NodeChange', kind: 'MESSAGE', fields: [{ name: 'guid', type: 'GUID' }, { name: 'parentIndex', type: 'ParentIndex' },
        { name: 'type', type: 'NodeType' }, { name: 'name', type: 'string' }] },
      { name: 'Message', kind: 'MESSAGE', fields: [{ name: 'nodeChanges', type: 'NodeChange', isArray: true }] },
    ]);
    const node = (s, l, ps, pl, name, type = 'FRAME', position = 'a') => ({ guid: { sessionID: s, localID: l }, type, name,
      parentIndex: { guid: { sessionID: ps, localID: pl }, position } });
    const big = 2 ** 53 + 2;
    const message = { nodeChanges: [
      { guid: { sessionID: 0, localID: 1 }, type: 'CANVAS', name: 'page' },
      node(1, 10, '0', '1', 'root'),
      node(1, 11, '1', '10', 'child by text'),
      node(1, 12, '01', '10', 'leading zero is another guid'),
      node(1, 13, '1', '10', 'second child', 'TEXT', '0'),
      node(big, 1, '0', '1', 'huge session'),
      node(1, 14, String(big), '1', 'under huge'),
      node(1, 10, '0', '1', 'root again'),
    ] };
    const decoded = decodeSchema(encodeSchema(schema));
    const data = encodeMessage(schema, message);
    const nodes = indexMessage(decoded, data);
    const { roots } = figTree(decodeMessage(decoded, data));
    assert.deepEqual(nodes.roots.map((i) => lazyShape(nodes, i)), roots.map(wholeShape));
    const names = (list) => list.map((n) => [n.name, n.children.map((c) => c.name)]);
    // Both nodes of one guid stay; children go to the last. "01" names no node, so its child is an orphan, left out.
    assert.deepEqual(names(roots.map(wholeShape)), [
      ['root', []], ['huge session', ['under huge']], ['root again', ['second child', 'child by text']],
    ]);
  });

  test('a node is decoded with only the fields asked for', () => {
    const [schemaBytes, data] = figmaChunks(everything());
    const nodes = indexMessage(decodeSchema(schemaBytes), data, new Set(['name', 'size']));
    const title = nodes.node(nodes.childrenOf(nodes.roots[0])[0]);
    assert.deepEqual(title, { name: 'Title', children: [] });
  });
});

describe('damaged messages fail exactly as when decoded whole', () => {
  const outcome = (fn) => {
    try {
      fn();
      return 'read';
    } catch (e) {
      return e.message;
    }
  };

  test('a message cut at every byte', () => {
    const [schemaBytes, data] = figmaChunks(everything());
    const schema = decodeSchema(schemaBytes);
    for (let cut = 0; cut <= data.length; cut++) {
      const part = data.subarray(0, cut);
      assert.equal(outcome(() => indexMessage(schema, part)), outcome(() => decodeMessage(schema, part)), `cut at ${cut}`);
    }
  });

  const oddSchema = defineSchema([
    { name: 'Empty', kind: 'STRUCT', fields: [] },
    { name: 'Nothing', kind: 'STRUCT', fields: [{ name: 'e', type: 'Empty' }] },
    { name: 'Blob', kind: 'MESSAGE', fields: [{ name: 'bytes', type: 'byte', isArray: true }, { name: 'f', type: 'float' }] },
    { name: 'NodeChange', kind: 'MESSAGE', fields: [{ name: 'guid', type: 'Nothing' }, { name: 'name', type: 'string' }, { name: 'n', type: 'NodeChange' }] },
    { name: 'Message', kind: 'MESSAGE', fields: [
      { name: 'empties', type: 'Empty', isArray: true }, { name: 'nested', type: 'Nothing', isArray: true },
      { name: 'names', type: 'string', isArray: true }, { name: 'raw', type: 'byte', isArray: true },
      { name: 'self', type: 'Message' }, { name: 'nodeChanges', type: 'NodeChange', isArray: true },
      { name: 'blobs', type: 'Blob', isArray: true }, { name: 'big', type: 'uint64' },
    ] },
  ]);
  const odd = decodeSchema(encodeSchema(oddSchema));
  const deep = (id) => {
    const w = new Writer();
    for (let i = 0; i < 5000; i++) w.uint(id);
    return w.done();
  };
  const cases = [
    ['2^31 strings', new Writer().uint(3).uint(2 ** 31).done()],
    ['a byte array longer than the data', new Writer().uint(4).uint(2 ** 31).byte(1).done()],
    ['2^31 structs without fields', new Writer().uint(1).uint(2 ** 31).uint(0).done()],
    ['2^31 structs of structs without fields', new Writer().uint(2).uint(2 ** 31).uint(0).done()],
    ['a sane count of structs without fields', new Writer().uint(2).uint(1000).uint(0).done()],
    ['an unknown field id', new Writer().uint(9).uint(0).done()],
    ['messages nested too deep', deep(5)],
    ['node changes nested too deep', (() => {
      const w = new Writer().uint(6).uint(1);
      for (let i = 0; i < 5000; i++) w.uint(3);
      return w.done();
    })()],
    ['2^31 node changes', new Writer().uint(6).uint(2 ** 31).done()],
    ['node changes with names and an unknown field', new Writer().uint(6).uint(2).uint(2).string('a').uint(0).uint(7).uint(0).done()],
    ['2^31 blobs', new Writer().uint(7).uint(2 ** 31).done()],
    ['a blob longer than the data', new Writer().uint(7).uint(1).uint(1).uint(99).done()],
    ['a blob with a cut float', new Writer().uint(7).uint(1).uint(2).byte(1).byte(2).done()],
    ['a cut 64-bit number', new Writer().uint(8).byte(0xff).byte(0xff).done()],
  ];
  for (const [name, bytes] of cases) {
    test(name, () => {
      assert.equal(outcome(() => indexMessage(odd, bytes)), outcome(() => decodeMessage(odd, bytes)));
    });
  }

  test('a root that is no message reads as no nodes', () => {
    const schema = decodeSchema(encodeSchema(defineSchema([{ name: 'Message', kind: 'ENUM', fields: [{ name: 'A' }] }])));
    const nodes = indexMessage(schema, new Uint8Array([0]));
    assert.deepEqual([nodes.roots, nodes.blobCount], [[], 0]);
  });
});

describe('pasting read one node at a time', () => {
  lendXmlParser();
  beforeEach(() => freshProject());

  const snapshot = (result) => JSON.parse(JSON.stringify({ result, nodes: state.nodes, colors: state.colors, typography: state.typography,
    counters: [state.nextId, state.nextColorId, state.nextTypoId, state.nextFrameNum, state.nextContainerNum] }));

  const payloads = [
    ...FIXTURES.map(([name, build]) => [name, () => figPayload(figmaChunks(build()), 'zlib')]),
    ['a ZIP with its picture', () => zipArchive([
      { name: 'payload.fig', data: figPayload(figmaChunks(everything()), 'raw'), deflate: true },
      { name: `images/${[...Array(20).keys()].map((b) => b.toString(16).padStart(2, '0')).join('')}`, data: PNG_BYTES },
    ])],
  ];
  for (const [name, make] of payloads) {
    test(`${name}: the same document as the message decoded whole`, async () => {
      const bytes = make();
      const lazy = snapshot(await importFigma(bytes, 7, 9));
      freshProject();
      const { message, images } = await parseFigBuffer(bytes);
      const whole = snapshot(importFigNodes(messageNodes(message), images, 7, 9));
      assert.deepEqual(lazy, whole);
      assert.ok(lazy.result.count > 10);
    });
  }

  test('fields the mapping does not read are skipped and change nothing', async () => {
    const extra = defineSchema(FIGMA_DEFINITIONS.map((d) => (d.name === 'NodeChange'
      ? { ...d, fields: [...d.fields, { name: 'derivedGlyphs', type: 'Vector', isArray: true }, { name: 'notes', type: 'string' }] }
      : d)));
    assert.ok(!FIG_FIELDS.has('derivedGlyphs') && !FIG_FIELDS.has('notes'));
    const message = everything();
    for (const n of message.nodeChanges) Object.assign(n, { derivedGlyphs: [{ x: 1, y: 2 }, { x: 3, y: 4 }], notes: 'unused' });
    const plain = snapshot(await importFigma(figContainer(figmaChunks(everything()).map(COMPRESSIONS.raw)), 0, 0));
    freshProject();
    const withExtra = snapshot(await importFigma(figContainer([encodeSchema(extra), encodeMessage(extra, message)].map(COMPRESSIONS.raw)), 0, 0));
    assert.deepEqual(withExtra, plain);
  });
});

describe('DEFLATE sizes from the codes alone', () => {
  const rnd = Uint8Array.from({ length: 70000 }, (_, i) => (Math.imul(i, 2654435761) >>> 24) & (i % 3 ? 255 : 15));
  const inputs = [['empty', new Uint8Array(0)], ['a message', figmaChunks(manyLayers(200))[1]], ['mixed bytes', rnd], ['zeros', new Uint8Array(300000)]];
  const ways = [
    ['raw, dynamic codes', (d) => deflateRawSync(d), false],
    ['zlib, dynamic codes', (d) => deflateSync(d, { level: 9 }), true],
    ['raw, fixed codes', (d) => deflateRawSync(d, { strategy: constants.Z_FIXED }), false],
    ['raw, stored blocks', (d) => deflateRawSync(d, { level: 0 }), false],
    ['zlib, small blocks', (d) => deflateSync(d, { memLevel: 1 }), true],
  ];
  test('each way of compressing gives the exact inflated size', () => {
    for (const [what, data] of inputs) {
      for (const [how, pack, zlib] of ways) {
        assert.deepEqual(deflateBound(new Uint8Array(pack(data)), zlib, () => false), { out: data.length, done: true, stopped: false }, `${what}, ${how}`);
      }
    }
  });

  test('a cut or damaged stream ends the walk without a verdict', () => {
    const packed = new Uint8Array(deflateRawSync(rnd));
    for (const cut of [0, 1, 2, 10, 100, packed.length >> 1, packed.length - 1]) {
      const r = deflateBound(packed.subarray(0, cut), false, () => false);
      assert.deepEqual([r.done, r.stopped, r.out <= rnd.length], [false, false, true], `cut at ${cut}`);
    }
    assert.deepEqual(deflateBound(Uint8Array.from([0x07]), false, () => false), { out: 0, done: false, stopped: false }, 'block type 3');
    assert.deepEqual(deflateBound(Uint8Array.from([0x01, 5, 0, 5, 0]), false, () => false), { out: 0, done: false, stopped: false }, 'stored length check');
  });

  test('the walk stops where its caller says, with the input read so far', () => {
    const bomb = new Uint8Array(deflateRawSync(new Uint8Array(64 * 1024 * 1024)));
    let seen = null;
    const r = deflateBound(bomb, false, (out, read) => {
      seen = read;
      return out > 1024 * 1024 && out > 128 * read;
    });
    assert.equal(r.stopped, true);
    assert.ok(r.out > 1024 * 1024 && r.out < 1.1 * 1024 * 1024, `${r.out}`);
    assert.ok(seen > 0 && seen < 2048, `${seen}`);
  });

  test('a DEFLATE or ZIP bomb is refused before any decompressor starts', async () => {
    const real = globalThis.DecompressionStream;
    let started = 0;
    globalThis.DecompressionStream = class extends real {
      constructor(format) {
        super(format);
        started++;
      }
    };
    try {
      const zeros = new Uint8Array(64 * 1024 * 1024);
      const schema = COMPRESSIONS.raw(figmaChunks(manyLayers(1))[0]);
      const bombs = [figContainer([schema, COMPRESSIONS.raw(zeros)]), figContainer([schema, COMPRESSIONS.zlib(zeros)]),
        zipArchive([{ name: 'x.fig', data: zeros, deflate: true }])];
      for (const bytes of bombs) {
        started = 0;
        await assert.rejects(parseFigBuffer(bytes), { message: 'clipboard payload is too large once decompressed' });
        assert.ok(started <= 1, 'only the schema chunk was inflated');
      }
      started = 0;
      await parseFigBuffer(figPayload(figmaChunks(manyLayers(50)), 'zlib'));
      assert.equal(started, 2, 'an ordinary payload still inflates both chunks');
    } finally {
      globalThis.DecompressionStream = real;
    }
  });
});
