// The design file: writing and reading it back, the refusals of files that
// are not sound, the names it is saved and imported under, and import as all
// or nothing against a scripted service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeForFile } from '../service/fake-service.mjs';
import { seeded } from '../../helpers/random.mjs';
import { MAX_TREE_DEPTH, MAX_NODES, COUNT_TEXTS } from '../../../desktop/dist/assets/js/tree-depth.js';
import { MAX_COORD } from '../../../desktop/dist/assets/js/number-range.js';
import {
  FORMAT, LIMITS, MESSAGES, skippedNotice, imageRefs, rewriteRefs, safeFileName, importName,
  base64ToBytes, checkDocument, writeDesignFile, readDesignFile, importDesign, inTurn,
} from '../../../desktop/dist/assets/js/design-file.js';
import { bytesToBase64 } from '../../../desktop/dist/assets/js/images.js';

const node = (id, extra = {}) => ({ id, type: 'container', name: id, parentId: null, children: [], ...extra });

function randomBytes(n, rand) {
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = Math.floor(rand() * 256);
  return out;
}

/** A small design: a screen holding an image and a text, a colour, and texts that look like references but are not. */
function sampleContent() {
  return {
    nodes: [
      node('n1', { type: 'frame', name: 'home', children: ['n2', 'n3'], editedAt: 1700000000000 }),
      node('n2', { type: 'image', parentId: 'n1', src: 'img:aaa-1', children: undefined }),
      node('n3', { type: 'text', parentId: 'n1', text: 'see img:aaa-1 here', children: [] }),
      node('n4', { type: 'image', src: 'img:bbb-2', bind: { src: 'img:aaa-1' } }),
    ],
    nextId: 5,
    colors: [{ id: 'c1', name: 'brand', fill: '#1ecc7a', note: 'Ünïcødé ✓ “quotes”' }],
    mockSets: [{ id: 'mock1', data: [{ avatar: 'img:ccc-3' }, { avatar: 'img:bbb-2' }] }],
    apiBaseUrl: '',
  };
}

test('write then read gives the document and every image byte for byte', () => {
  const rand = seeded(17);
  const content = sampleContent();
  const images = new Map([
    ['aaa-1', { type: 'image/png', bytes: randomBytes(2049, rand) }],
    ['bbb-2', { type: 'image/webp', bytes: Uint8Array.from({ length: 256 }, (_, i) => i) }],
    ['ccc-3', { type: 'image/svg+xml', bytes: new TextEncoder().encode('<svg xmlns="http://www.w3.org/2000/svg"/>') }],
  ]);
  const before = JSON.stringify(content);
  const text = writeDesignFile({ name: 'Shop “app”', content, images, now: Date.UTC(2025, 0, 2, 3, 4, 5, 6) });

  const file = JSON.parse(text);
  assert.deepEqual(Object.keys(file), ['format', 'version', 'name', 'exported_at', 'content', 'images']);
  assert.equal(file.format, FORMAT);
  assert.equal(file.version, 1);
  assert.equal(file.exported_at, '2025-01-02T03:04:05.006Z');
  assert.ok(!text.includes('\n'), 'written without indentation');

  const read = readDesignFile(text, 'whatever.brimvale');
  assert.equal(read.ok, true, read.error);
  assert.equal(read.name, 'Shop “app”');
  assert.equal(JSON.stringify(read.content), before);
  assert.deepEqual(read.notices, []);
  assert.deepEqual(read.uploads.map((u) => [u.id, u.type]), [['aaa-1', 'image/png'], ['bbb-2', 'image/webp'], ['ccc-3', 'image/svg+xml']]);
  for (const u of read.uploads) assert.deepEqual(base64ToBytes(u.data), images.get(u.id).bytes, u.id);
});

test('a name-less project is written as "Untitled"', () => {
  const file = JSON.parse(writeDesignFile({ name: '', content: {} }));
  assert.equal(file.name, 'Untitled');
  assert.deepEqual(file.images, {});
});

// Each case: how the file is damaged, and the message it is refused with.
const good = () => JSON.parse(writeDesignFile({
  name: 'Good', content: sampleContent(),
  images: new Map([['aaa-1', { type: 'image/png', bytes: new Uint8Array([1, 2, 3]) }]]),
}));
const refusals = [
  ['plain text', () => 'hello there', MESSAGES.notDesign],
  ['another JSON file', () => JSON.stringify({ name: 'x', content: {} }), MESSAGES.notDesign],
  ['a wrong magic', () => JSON.stringify({ ...good(), format: 'brimvale-designs' }), MESSAGES.notDesign],
  ['a JSON list', () => '[1,2]', MESSAGES.notDesign],
  ['a file cut in half', () => { const t = JSON.stringify(good()); return t.slice(0, t.length >> 1); }, MESSAGES.truncated],
  ['a file cut after its magic', () => '{"format":"brimvale-design","vers', MESSAGES.truncated],
  ['version as text', () => JSON.stringify({ ...good(), version: '1' }), MESSAGES.newer],
  ['a newer version', () => JSON.stringify({ ...good(), version: 2 }), MESSAGES.newer],
  ['no content', () => { const f = good(); delete f.content; return JSON.stringify(f); }, MESSAGES.noDesign],
  ['content as a list', () => JSON.stringify({ ...good(), content: [] }), MESSAGES.noDesign],
  ['layers that are not a list', () => JSON.stringify({ ...good(), content: { nodes: {} } }), MESSAGES.layersNotList],
  ['a layer without id', () => JSON.stringify({ ...good(), content: { nodes: [{ type: 'text' }] } }), MESSAGES.layerNoId],
  ['two layers with one id', () => JSON.stringify({ ...good(), content: { nodes: [node('n1'), node('n1')] } }), MESSAGES.layerTwice],
  ['children that are not a list', () => JSON.stringify({ ...good(), content: { nodes: [node('n1', { children: 'n2' })] } }), MESSAGES.layerChildren],
  ['a parent cycle', () => JSON.stringify({ ...good(), content: { nodes: [node('n1', { parentId: 'n3' }), node('n2', { parentId: 'n1' }), node('n3', { parentId: 'n2' })] } }), MESSAGES.layerCycle],
  ['a layer its own parent', () => JSON.stringify({ ...good(), content: { nodes: [node('n1', { parentId: 'n1' })] } }), MESSAGES.layerCycle],
  ['a children cycle', () => JSON.stringify({ ...good(), content: { nodes: [node('n1', { children: ['n2'] }), node('n2', { children: ['n1'] })] } }), MESSAGES.layerCycle],
  ['an oversized image', () => {
    const f = good();
    // One byte over the limit once decoded.
    f.images['aaa-1'].data = 'A'.repeat(Math.ceil(LIMITS.imageBytes / 3) * 4 + 4);
    return JSON.stringify(f);
  }, MESSAGES.imageTooLarge],
  ['an image that is not Base64', () => { const f = good(); f.images['aaa-1'].data = 'ab!d'; return JSON.stringify(f); }, MESSAGES.imageDamaged],
  ['an image without data', () => { const f = good(); delete f.images['aaa-1'].data; return JSON.stringify(f); }, MESSAGES.imageDamaged],
  ['too many images', () => {
    const f = good();
    for (let i = 0; i < LIMITS.images; i++) f.images[`x-${i}`] = { type: 'image/png', data: 'AAAA' };
    return JSON.stringify(f);
  }, MESSAGES.tooManyImages],
];
for (const [what, make, message] of refusals) {
  test(`refuses ${what}`, () => {
    const read = readDesignFile(make(), 'file.brimvale');
    assert.deepEqual(read, { ok: false, error: message });
  });
}

test('an attachment that is not a picture is left out with a notice; a reference without an entry stays', () => {
  const f = good();
  f.content.nodes.push(node('n9', { type: 'image', src: 'img:evil-1' }), node('n10', { type: 'image', src: 'img:gone-1' }));
  f.images['evil-1'] = { type: 'text/html', data: bytesToBase64(new TextEncoder().encode('<script>alert(1)</script>')) };
  const read = readDesignFile(JSON.stringify(f), 'x.brimvale');
  assert.equal(read.ok, true);
  assert.deepEqual(read.uploads.map((u) => u.id), ['aaa-1']);
  assert.deepEqual(read.notices, [skippedNotice('text/html')]);
  assert.equal(read.content.nodes.find((n) => n.id === 'n10').src, 'img:gone-1');
});

test('an entry without a type is uploaded as PNG', () => {
  const f = good();
  delete f.images['aaa-1'].type;
  assert.deepEqual(readDesignFile(JSON.stringify(f)).uploads.map((u) => u.type), ['image/png']);
});

test('references are whole texts, found at any depth, in the order first met', () => {
  assert.deepEqual(imageRefs(sampleContent()), ['aaa-1', 'bbb-2', 'ccc-3']);
  assert.deepEqual(imageRefs({ a: 'img:', b: 'img:a_b', c: ' img:x', d: 'img:ok-1 ', e: ['img:ok-2'], f: 7 }), ['ok-2']);
  // Nesting deeper than any call stack.
  let deep = 'img:deep-1';
  for (let i = 0; i < 200000; i++) deep = [deep];
  assert.deepEqual(imageRefs(deep), ['deep-1']);
});

test('rewriting changes only exact references with a new id, own __proto__ fields too', () => {
  const content = JSON.parse('{"nodes":[{"src":"img:a-1","text":"img:a-1 and more","__proto__":"img:a-1"},{"src":"img:b-2"}]}');
  rewriteRefs(content, new Map([['a-1', 'new-9']]));
  assert.equal(JSON.stringify(content), '{"nodes":[{"src":"img:new-9","text":"img:a-1 and more","__proto__":"img:new-9"},{"src":"img:b-2"}]}');
});

test('the tree check tolerates links to layers that do not exist', () => {
  assert.equal(checkDocument({ nodes: [node('n1', { parentId: 'gone', children: ['also-gone', 7] })] }), null);
  assert.equal(checkDocument({}), null);
});

test('the tree check takes a chain at the editor’s nesting limit and refuses a deeper one, not as a cycle', () => {
  const chain = (n) => Array.from({ length: n }, (_, i) => node(`n${i}`, { parentId: i ? `n${i - 1}` : null, children: i < n - 1 ? [`n${i + 1}`] : [] }));
  assert.equal(checkDocument({ nodes: chain(MAX_TREE_DEPTH) }), null);
  assert.equal(checkDocument({ nodes: chain(MAX_TREE_DEPTH + 1) }), MESSAGES.tooDeep);
  assert.equal(checkDocument({ nodes: chain(50000) }), MESSAGES.tooDeep);
  const file = JSON.stringify({ ...good(), content: { nodes: chain(20000) } });
  assert.deepEqual(readDesignFile(file, 'deep.brimvale'), { ok: false, error: MESSAGES.tooDeep });
  assert.equal(MESSAGES.tooDeep, `This design file nests its layers more than ${MAX_TREE_DEPTH} levels deep — Brimvale can’t open it`);
});

test('safe file names', () => {
  const cases = [
    ['Shop App', 'Shop App'],
    ['a/b:c*d', 'a b c d'],
    ['a //:: b', 'a b'],
    ['/:*?', 'Design'],
    ['', 'Design'],
    [null, 'Design'],
    ['  tabs\tand\nlines\u0001x  ', 'tabs and lines x'],
    ['<script>"x"|y\\z', 'script x y z'],
    ['x'.repeat(100), 'x'.repeat(80)],
    ['😀'.repeat(90), '😀'.repeat(80)],
  ];
  for (const [name, want] of cases) assert.equal(safeFileName(name), want, JSON.stringify(name));
});

test('import names', () => {
  const cases = [
    ['  Shop  ', 'x.brimvale', 'Shop'],
    [undefined, 'my design.brimvale', 'my design'],
    ['   ', 'a.b.json', 'a.b'],
    [42, 'plain', 'plain'],
    [undefined, '.brimvale', 'Imported design'],
    [undefined, '', 'Imported design'],
    ['n'.repeat(200), 'x', 'n'.repeat(120)],
    ['😀'.repeat(130), 'x', '😀'.repeat(120)],
    ['x'.repeat(119) + '😀😀', 'x', 'x'.repeat(119) + '😀'],
    // Spoofing characters and paths, from the file's own name or the file name.
    [undefined, '../../etc/pass\u0000wd.brimvale', '.. .. etc pass wd'],
    [undefined, '..\\windows\\x.brimvale', '.. windows x'],
    ['evil\u202etxt.exe', 'x', 'eviltxt.exe'],
    ['a\u2066b\u2069c\u200ed\u200fe\u061cf\u202ag\u202dh', 'x', 'abcdefgh'],
    ['tab\there\u0085c1\u007fdel', 'x', 'tab here c1 del'],
    ['\u202e\u0000', 'Shop.brimvale', 'Shop'],
    // Only the beginning of a name is read: a name that holds nothing showable there is no name.
    ['\u202e'.repeat(1_000_000) + 'hidden', 'Shop.brimvale', 'Shop'],
  ];
  for (const [declared, fileName, want] of cases) assert.equal(importName(declared, fileName), want, `${declared} / ${fileName}`);
});

test('a long name is cut without reading all of it: a 4 M-character name costs about what a short one does', () => {
  const long = 'n'.repeat(4_000_000);
  const short = 'n'.repeat(200);
  assert.equal(importName(long, 'x'), 'n'.repeat(LIMITS.nameChars));
  const timeOf = (name) => {
    const runs = [];
    for (let i = 0; i < 15; i++) {
      const t0 = process.hrtime.bigint();
      importName(name, 'x');
      runs.push(Number(process.hrtime.bigint() - t0));
    }
    return runs.sort((a, b) => a - b)[7];
  };
  timeOf(short);
  // Side by side: reading the whole name made this ratio thousands.
  const ratio = timeOf(long) / timeOf(short);
  assert.ok(ratio < 20, `long / short = ${ratio.toFixed(1)}`);
  const file = JSON.stringify({ ...good(), name: `\u202e${long}` });
  assert.equal(readDesignFile(file, 'x.brimvale').name, 'n'.repeat(LIMITS.nameChars));
});

test('a file with more elements than the editor edits is refused with the limit’s text; one at the limit is read', () => {
  const flat = (n) => Array.from({ length: n }, (_, i) => node(`n${i}`));
  assert.equal(checkDocument({ nodes: flat(MAX_NODES) }), null);
  assert.equal(checkDocument({ nodes: flat(MAX_NODES + 1) }), MESSAGES.tooMany);
  assert.equal(MESSAGES.tooMany, COUNT_TEXTS.refused);
  const file = JSON.stringify({ ...good(), content: { nodes: flat(MAX_NODES + 1) } });
  assert.deepEqual(readDesignFile(file, 'big.brimvale'), { ok: false, error: COUNT_TEXTS.refused });
});

test('sizes and positions of a file are held to the editor’s range, the rest of the layer as it was', () => {
  // 1e400 reads as Infinity; a text that reads as a number counts as one.
  const text = JSON.stringify({ ...good(), content: { nodes: [] } }).replace('"nodes":[]',
    '"nodes":[{"id":"n1","type":"frame","name":"wild","x":1e300,"y":-1e400,"w":1e400,"h":-5,"screenH":"1e309",' +
    '"opacity":7,"padding":{"t":1e300,"r":4},"shadows":[{"x":-1e300,"blur":1e300,"spread":2}],"text":"1e300"}]');
  const read = readDesignFile(text, 'x.brimvale');
  assert.equal(read.ok, true);
  assert.deepEqual(read.content.nodes[0], {
    id: 'n1', type: 'frame', name: 'wild', x: MAX_COORD, y: -MAX_COORD, w: MAX_COORD, h: 0, screenH: MAX_COORD,
    opacity: 1, padding: { t: MAX_COORD, r: 4 }, shadows: [{ x: -MAX_COORD, blur: MAX_COORD, spread: 2 }], text: '1e300',
  });
});

test('Base64 both ways, and text that is not Base64', () => {
  const bytes = Uint8Array.from({ length: 300 }, (_, i) => (i * 7) & 255);
  assert.deepEqual(base64ToBytes(bytesToBase64(bytes)), bytes);
  assert.equal(bytesToBase64(new Uint8Array([104, 105])), 'aGk=');
  for (const bad of ['aGk', 'a=Gk', 'aG k', '@@@@', 42, null]) assert.equal(base64ToBytes(bad), null, String(bad));
  assert.deepEqual(base64ToBytes(''), new Uint8Array());
});

// Import against a scripted service: what is created, uploaded, saved and removed.
let fake;
fakeForFile({ access_token: 'tok', refresh_token: 'r', user_id: 'u', role: 'User' }, (f) => {
  fake = f;
});

function scriptService({ uploadStatus = () => 201 } = {}) {
  let n = 0;
  fake.on('POST', '/api/v1/project', (req) => ({ status: 201, body: { uuid: 'new-p', name: JSON.parse(req.body).name } }));
  fake.on('POST', '/api/v1/project/new-p/image', (req) => {
    n += 1;
    const status = uploadStatus(n, req);
    return status === 201 ? { status, body: { uuid: `up-${n}` } } : { status, body: { message: 'The upload failed' } };
  });
  fake.on('PUT', '/api/v1/project/new-p', () => ({ status: 200, body: { version: 2 } }));
  fake.on('DELETE', '/api/v1/project/new-p', () => ({ status: 200, body: { ok: true } }));
}

const fileOf = (text, name = 'Shop.brimvale') => new File([text], name, { type: 'application/octet-stream' });

test('import uploads each picture with its declared type and saves the rewritten design', async () => {
  scriptService();
  const f = good();
  f.content.nodes.push(node('n9', { type: 'image', src: 'img:evil-1' }));
  f.images['bbb-2'] = { type: 'image/webp', data: bytesToBase64(new Uint8Array([9, 8, 7])) };
  f.images['evil-1'] = { type: 'text/html', data: bytesToBase64(new TextEncoder().encode('<b>x</b>')) };
  const made = await importDesign(fileOf(JSON.stringify(f)));
  assert.deepEqual(made, { uuid: 'new-p', name: 'Good', notices: [skippedNotice('text/html')] });

  const uploads = fake.requests.filter((r) => r.path === '/api/v1/project/new-p/image');
  assert.deepEqual(uploads.map((r) => [r.headers['content-type'], [...r.body]]), [['image/png', [1, 2, 3]], ['image/webp', [9, 8, 7]]]);
  assert.ok(uploads.every((r) => r.headers.authorization === 'Bearer tok'));
  const saved = JSON.parse(fake.requests.find((r) => r.method === 'PUT').body);
  assert.equal(saved.version, 1);
  const src = Object.fromEntries(saved.content.nodes.map((x) => [x.id, x.src ?? x.text]));
  assert.deepEqual(src, { n1: undefined, n2: 'img:up-1', n3: 'see img:aaa-1 here', n4: 'img:up-2', n9: 'img:evil-1' });
  assert.equal(fake.count('DELETE', '/api/v1/project/new-p'), 0);
});

test('a file that is refused creates no project', async () => {
  scriptService();
  const cycle = { ...good(), content: { nodes: [node('n1', { parentId: 'n2' }), node('n2', { parentId: 'n1' })] } };
  for (const [text, message] of [['nope', MESSAGES.notDesign], [JSON.stringify(cycle), MESSAGES.layerCycle]]) {
    await assert.rejects(importDesign(fileOf(text)), { message });
  }
  const huge = { name: 'big.brimvale', size: LIMITS.fileBytes + 1, text: async () => { throw new Error('read a file that is too large'); } };
  await assert.rejects(importDesign(huge), { message: MESSAGES.tooLarge });
  assert.deepEqual(fake.requests, []);
});

test('a failing upload or save leaves no new project behind', async () => {
  for (const [script, message] of [
    [{ uploadStatus: (n) => (n === 2 ? 500 : 201) }, 'The upload failed'],
    [{ uploadStatus: () => 201 }, 'save refused'],
  ]) {
    fake.reset();
    scriptService(script);
    if (message === 'save refused') fake.on('PUT', '/api/v1/project/new-p', () => ({ status: 400, body: { message: 'save refused' } }));
    const f = good();
    f.images['bbb-2'] = { type: 'image/png', data: 'AAAA' };
    await assert.rejects(importDesign(fileOf(JSON.stringify(f))), { message });
    assert.equal(fake.count('DELETE', '/api/v1/project/new-p'), 1, message);
  }
});

test('a refused creation rejects with the service’s text', async () => {
  fake.on('POST', '/api/v1/project', () => ({ status: 400, body: { message: 'Project names are at most 120 characters' } }));
  await assert.rejects(importDesign(fileOf(JSON.stringify(good()))), { message: 'Project names are at most 120 characters' });
  fake.on('POST', '/api/v1/project', () => ({ status: 201, body: { name: 'no id' } }));
  await assert.rejects(importDesign(fileOf(JSON.stringify(good()))), { message: MESSAGES.createProject });
});

test('work in turn: results in order, no more than the limit at once, the earliest failure wins', async () => {
  let running = 0;
  let most = 0;
  const work = async (x) => {
    running += 1;
    most = Math.max(most, running);
    await new Promise((r) => setTimeout(r, (7 - x) * 2));
    running -= 1;
    if (x === 3 || x === 5) throw new Error(`failed ${x}`);
    return x * 10;
  };
  assert.deepEqual(await inTurn([0, 1, 2], 2, work), [0, 10, 20]);
  assert.equal(most, 2);
  most = 0;
  await assert.rejects(inTurn([0, 1, 2, 3, 4, 5, 6], 3, work), { message: 'failed 3' });
  assert.ok(most <= 3);
  let started = 0;
  await assert.rejects(inTurn([3, 0, 0, 0, 0, 0], 1, async (x) => { started += 1; return work(x); }), { message: 'failed 3' });
  assert.equal(started, 1, 'nothing new starts after a failure');
  assert.deepEqual(await inTurn([], 4, work), []);
});
