// Figma paste benchmark: decoding and mapping a payload of 5,000 layers
// (built by the tests' Kiwi encoder) with each compression, and how fast
// hostile payloads are refused. Each compression runs in its own process with
// V8's GC trace on, so the peak heap of one paste is read from the heap sizes
// before every collection during it.
//   node bench/figma.mjs             prints the tables
//   node bench/figma.mjs --one zstd  one compression, JSON on stdout

import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { figDoc, figmaChunks, solid, rgb, INTERNAL } from '../tests/js/figma/schema.mjs';
import { manyLayers } from '../tests/js/figma/layers.mjs';
import { COMPRESSIONS, figContainer, zstdFrame, zstdBomb, zipArchive } from '../tests/js/figma/payload.mjs';
import { Writer } from '../tests/js/figma/kiwi-writer.mjs';

const LAYERS = 5000;
const RUNS = 9;

function zstdCli(bytes) {
  try {
    return new Uint8Array(execFileSync('zstd', ['-3', '-c', '-q'], { input: bytes, maxBuffer: 1 << 28 }));
  } catch {
    return null;
  }
}

// Icons go through the sanitiser, which takes its XML parser from the page.
async function pageParser() {
  const { JSDOM } = await import('jsdom');
  const win = new JSDOM('').window;
  globalThis.DOMParser = win.DOMParser;
  globalThis.XMLSerializer = win.XMLSerializer;
}

async function one(compression, timed) {
  await pageParser();
  const figkiwi = await import('../desktop/dist/assets/js/figkiwi.js');
  const { importFigma, importFigNodes, FIG_FIELDS } = await import('../desktop/dist/assets/js/figpaste.js');
  const { resetState, seedDefaults } = await import('../desktop/dist/assets/js/state.js');
  const { seedPages } = await import('../desktop/dist/assets/js/pages.js');
  const chunks = figmaChunks(manyLayers(LAYERS));
  let how = compression;
  let packed;
  if (compression === 'zstd') {
    const real = chunks.map(zstdCli);
    packed = real.every(Boolean) ? real : chunks.map((c) => zstdFrame(c));
    how = real.every(Boolean) ? 'zstd (zstd -3)' : 'zstd (raw blocks)';
  } else {
    packed = chunks.map(COMPRESSIONS[compression]);
  }
  const payload = figContainer(packed);
  const inflated = chunks[0].length + chunks[1].length;
  const fresh = () => { resetState(); seedDefaults(); seedPages(); };
  // The paste as it runs (nodes read one at a time), and the same mapping
  // over the message decoded whole first, for comparison.
  const ways = {
    decode: () => figkiwi.openFigBuffer(payload, FIG_FIELDS),
    paste: () => importFigma(payload, 0, 0),
    wholeDecode: async () => figkiwi.messageNodes((await figkiwi.parseFigBuffer(payload)).message),
    wholePaste: async () => {
      const { message, images } = await figkiwi.parseFigBuffer(payload);
      return importFigNodes(figkiwi.messageNodes(message), images, 0, 0);
    },
  };
  let count = 0;
  for (let i = 0; i < 2; i++) {
    for (const [name, fn] of Object.entries(ways)) {
      fresh();
      const r = await fn();
      if (name === 'paste') count = r.count;
    }
  }
  const ms = {};
  if (timed) {
    for (const [name, fn] of Object.entries(ways)) {
      const times = [];
      for (let i = 0; i < RUNS; i++) {
        fresh();
        globalThis.gc?.();
        const t0 = performance.now();
        await fn();
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      ms[name] = times[RUNS >> 1];
    }
  }
  // Heap of one run: V8's heap size before each collection between the two
  // marks and at the end (the peak), and after a full collection once it is
  // done with the result still held (what the run leaves: for a paste, the
  // new nodes, colours and text styles of the document).
  // Each run in its own call, so nothing of one is still held when the next
  // measures its starting heap.
  const heapOf = async (name, fn) => {
    fresh();
    globalThis.gc?.();
    const base = process.memoryUsage().heapUsed;
    console.log(`@@${name}`);
    const kept = await fn();
    const end = process.memoryUsage().heapUsed;
    console.log(`@@${name}`);
    globalThis.gc?.();
    const after = process.memoryUsage().heapUsed;
    void kept;
    return { base, end, kept: after };
  };
  const peaks = {};
  for (const [name, fn] of Object.entries(ways)) peaks[name] = await heapOf(name, fn);
  fresh();
  return { compression: how, layers: count, payloadKB: payload.length / 1024, inflatedKB: inflated / 1024, ms, peaks };
}

async function hostile() {
  await pageParser();
  const figkiwi = await import('../desktop/dist/assets/js/figkiwi.js');
  const { importFigma } = await import('../desktop/dist/assets/js/figpaste.js');
  const { resetState, seedDefaults } = await import('../desktop/dist/assets/js/state.js');
  const [schema] = figmaChunks(manyLayers(LAYERS));
  const raw = COMPRESSIONS.raw;
  const huge = new Writer().uint(3).uint(2 ** 31).done();
  const cycle = figDoc();
  const a = cycle.add('SYMBOL', { name: 'A' }, INTERNAL);
  for (let i = 0; i < 4; i++) cycle.add('INSTANCE', { name: `a${i}`, symbolData: { symbolID: a.guid } }, a);
  cycle.add('INSTANCE', { name: 'top', symbolData: { symbolID: a.guid } });
  const crowd = figDoc();
  for (let i = 0; i < 25000; i++) {
    crowd.add('FRAME', { name: 'Frame', size: { x: 10, y: 10 }, fillPaints: [solid(rgb((i % 256) / 255, ((i >> 8) % 256) / 255, 0.5))] });
  }
  const cases = [
    ['2^31 node changes', figContainer([raw(schema), raw(huge)])],
    ['Zstandard bomb (4 GiB in RLE blocks)', figContainer([raw(schema), zstdBomb(4 * 1024 ** 3)])],
    ['DEFLATE bomb (64 MiB of zeros)', figContainer([raw(schema), raw(new Uint8Array(64 * 1024 ** 2))])],
    ['ZIP bomb (64 MiB of zeros)', zipArchive([{ name: 'a.fig', data: new Uint8Array(64 * 1024 ** 2), deflate: true }])],
    ['cut in the message chunk', figContainer([raw(schema), raw(huge)]).subarray(0, 40)],
    ['component containing itself', figContainer(figmaChunks(cycle.message).map(raw))],
    ['25,000 screens of one name and colours', figContainer(figmaChunks(crowd.message).map(raw))],
  ];
  const rows = [];
  for (const [name, bytes] of cases) {
    const times = [];
    let outcome = '';
    for (let i = 0; i < 9; i++) {
      resetState();
      seedDefaults();
      const t0 = performance.now();
      try {
        const r = await importFigma(bytes, 0, 0);
        outcome = `pasted ${r.count}, cut off: ${r.cutOff.join(', ')}`;
      } catch (e) {
        outcome = e.message;
      }
      times.push(performance.now() - t0);
    }
    times.sort((x, y) => x - y);
    rows.push({ name, ms: times[4], outcome, bytes: bytes.length });
  }
  void figkiwi;
  return rows;
}

// Runs one compression in a child with the GC trace on; the heap figures in MiB.
function measure(self, compression, flags, timed) {
  const args = ['--expose-gc', '--trace-gc', ...flags, self, '--one', compression, ...(timed ? ['--timed'] : [])];
  const out = execFileSync(process.execPath, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
  const lines = out.trim().split('\n');
  const r = JSON.parse(lines.filter((l) => l.startsWith('{')).at(-1));
  const heap = {};
  for (const name of Object.keys(r.peaks)) {
    const [from, to] = [lines.indexOf(`@@${name}`), lines.lastIndexOf(`@@${name}`)];
    const { base, end, kept } = r.peaks[name];
    let peak = end;
    for (const l of lines.slice(from + 1, to)) {
      const m = /ms: [A-Za-z-]+(?: \([\w ]+\))? ([\d.]+) \([\d.]+\) -> /.exec(l);
      if (m) peak = Math.max(peak, Number(m[1]) * 2 ** 20);
    }
    heap[name] = { peak: (peak - base) / 2 ** 20, kept: (kept - base) / 2 ** 20 };
  }
  return { ...r, heap };
}

const arg = process.argv.indexOf('--one');
if (arg > 0) {
  const which = process.argv[arg + 1];
  console.log(JSON.stringify(which === 'hostile' ? await hostile() : await one(which, process.argv.includes('--timed'))));
} else {
  const self = fileURLToPath(import.meta.url);
  const x = (mb, r) => `${(mb * 1024 / r.inflatedKB).toFixed(1)}×`.padStart(6);
  const mb = (v) => v.toFixed(1).padStart(5);
  console.log('Time (median of 9), ms        read one at a time     message decoded whole');
  console.log('compression          layers  payload KB  inflated KB  decode  decode+map   decode  decode+map');
  const rows = [];
  for (const c of ['zlib', 'raw', 'zstd']) {
    const d = measure(self, c, [], true);
    const small = measure(self, c, ['--max-semi-space-size=1'], false);
    rows.push({ d, small });
    const t = d.ms;
    console.log(`${d.compression.padEnd(19)} ${String(d.layers).padStart(7)}  ${d.payloadKB.toFixed(0).padStart(10)}  ${d.inflatedKB.toFixed(0).padStart(11)}  ${t.decode.toFixed(0).padStart(6)}  ${t.paste.toFixed(0).padStart(10)}   ${t.wholeDecode.toFixed(0).padStart(6)}  ${t.wholePaste.toFixed(0).padStart(10)}`);
  }
  console.log('target: decode+map under 500 ms\n');
  console.log('Peak heap of one paste over the heap before it, MiB (× inflated payload)');
  console.log('  peak: V8\'s heap size before each collection during the paste (live data and garbage not yet collected)');
  console.log('  document: what the paste leaves in the document (new nodes, colours, text styles), after a full collection');
  console.log('  young generation of 1 MiB (--max-semi-space-size=1): at most 1 MiB of garbage in the peak; default: V8\'s own sizing');
  console.log('compression         young gen   read one at a time: peak  document  peak−document   whole message: peak  peak−document');
  for (const { d, small } of rows) {
    for (const [label, r] of [['1 MiB', small], ['default', d]]) {
      const h = r.heap;
      console.log(`${r.compression.padEnd(19)} ${label.padEnd(9)}  ${' '.repeat(8)}${mb(h.paste.peak)} ${x(h.paste.peak, r)}  ${mb(h.paste.kept)} ${x(h.paste.kept, r)}  ${mb(h.paste.peak - h.paste.kept)} ${x(h.paste.peak - h.paste.kept, r)}   ${' '.repeat(7)}${mb(h.wholePaste.peak)} ${x(h.wholePaste.peak, r)}  ${mb(h.wholePaste.peak - h.wholePaste.kept)} ${x(h.wholePaste.peak - h.wholePaste.kept, r)}`);
    }
    const h = small.heap;
    console.log(`${' '.repeat(19)} decoding alone (1 MiB): read one at a time ${mb(h.decode.peak)} ${x(h.decode.peak, small)}, keeps ${mb(h.decode.kept)} ${x(h.decode.kept, small)}; whole message ${mb(h.wholeDecode.peak)} ${x(h.wholeDecode.peak, small)}, keeps ${mb(h.wholeDecode.kept)} ${x(h.wholeDecode.kept, small)}`);
  }
  console.log('target: peak heap under 10× the inflated payload\n');
  const hostileRows = JSON.parse(execFileSync(process.execPath, [self, '--one', 'hostile'], { encoding: 'utf8', maxBuffer: 1 << 26 }).trim().split('\n').at(-1));
  console.log('hostile payload                          bytes    ms  outcome');
  for (const r of hostileRows) console.log(`${r.name.padEnd(38)} ${String(r.bytes).padStart(8)} ${r.ms.toFixed(1).padStart(6)}  ${r.outcome}`);
  console.log('target: refused in under 50 ms (the last row is a paste cut off at the node cap, not a refusal)');
}
