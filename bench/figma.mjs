// Figma paste benchmark: decoding and mapping a payload of 5,000 layers
// (built by the tests' Kiwi encoder) with each compression, and how fast
// hostile payloads are refused. Each compression runs in its own process with
// V8's GC trace on, so the peak heap of one paste is read from the heap sizes
// before every collection during it.
//   node bench/figma.mjs             prints the tables
//   node bench/figma.mjs --one zstd  one compression, JSON on stdout

import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { figDoc, figmaChunks, solid, rgb, at, pct, INTERNAL } from '../tests/js/figma/schema.mjs';
import { COMPRESSIONS, figContainer, zstdFrame, zstdBomb, zipArchive, networkBlob } from '../tests/js/figma/payload.mjs';
import { Writer } from '../tests/js/figma/kiwi-writer.mjs';
import { seeded } from '../tests/helpers/random.mjs';

const LAYERS = 5000;
const RUNS = 9;

// 50 screens of 100 layers: auto-layout rows of texts, boxes with fills,
// strokes and shadows, vector icons and component instances.
function message() {
  const rnd = seeded(20);
  const doc = figDoc();
  const blob = doc.blob(networkBlob({
    verts: [[0, 0], [24, 0], [24, 24], [0, 24], [12, 4]],
    segs: [[0, 1], [1, 2, 0, 4, 0, -4], [2, 3], [3, 0], [4, 2]],
    regions: [{ loops: [[0, 1, 2, 3]] }],
  }));
  const master = doc.add('SYMBOL', { name: 'Chip', size: { x: 80, y: 24 }, fillPaints: [solid(rgb(0.2, 0.3, 0.9))], cornerRadius: 12 }, INTERNAL);
  doc.add('TEXT', { name: 'Label', textData: { characters: 'Chip' }, fontSize: 12, fontName: { family: 'Inter', style: 'Medium' } }, master);
  let made = 0;
  const color = () => rgb(Math.floor(rnd() * 12) / 11, Math.floor(rnd() * 12) / 11, 0.5);
  for (let s = 0; made < LAYERS; s++) {
    const screen = doc.add('FRAME', { name: `Screen ${s}`, size: { x: 375, y: 812 }, transform: at(s * 400, 0),
      fillPaints: [solid(rgb(1, 1, 1))], stackMode: 'VERTICAL', stackSpacing: 8, stackHorizontalPadding: 16, stackVerticalPadding: 16 });
    made++;
    let row = screen;
    for (let i = 0; i < 99 && made < LAYERS; i++, made++) {
      const r = i % 10;
      if (r === 0) row = doc.add('FRAME', { name: `Row ${i}`, size: { x: 343, y: 48 }, stackMode: 'HORIZONTAL', stackSpacing: 4,
        stackPrimarySizing: 'RESIZE_TO_FIT', effects: [{ type: 'DROP_SHADOW', color: rgb(0, 0, 0, 0.2), offset: { x: 0, y: 2 }, radius: 4 }] }, screen);
      else if (r < 4) doc.add('TEXT', { name: `Text ${i}`, textData: { characters: `Item ${i} of screen ${s} — a line of copy` },
        fontSize: 12 + (i % 3) * 2, fontName: { family: 'Inter', style: ['Regular', 'Bold', 'Medium'][i % 3] }, lineHeight: pct(140),
        fillPaints: [solid(color())] }, row);
      else if (r < 7) doc.add('RECTANGLE', { name: `Box ${i}`, size: { x: 40, y: 40 }, fillPaints: [solid(color())],
        strokePaints: [solid(rgb(0, 0, 0))], strokeWeight: 1, cornerRadius: 6 }, row);
      else if (r < 9) doc.add('VECTOR', { name: `Icon ${i}`, size: { x: 24, y: 24 }, vectorData: { vectorNetworkBlob: blob },
        fillPaints: [solid(rgb(0.1, 0.1, 0.1))] }, row);
      else doc.add('INSTANCE', { name: `Chip ${i}`, size: { x: 80, y: 24 }, symbolData: { symbolID: master.guid } }, row);
    }
  }
  return doc.message;
}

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

async function one(compression) {
  await pageParser();
  const figkiwi = await import('../desktop/dist/assets/js/figkiwi.js');
  const { importFigma } = await import('../desktop/dist/assets/js/figpaste.js');
  const { resetState, seedDefaults } = await import('../desktop/dist/assets/js/state.js');
  const { seedPages } = await import('../desktop/dist/assets/js/pages.js');
  const chunks = figmaChunks(message());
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
  const decode = async () => figkiwi.figTree((await figkiwi.parseFigBuffer(payload)).message);
  const paste = async () => { fresh(); return importFigma(payload, 0, 0); };
  let count = 0;
  for (let i = 0; i < 2; i++) { await decode(); count = (await paste()).count; }
  const median = async (fn) => {
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      globalThis.gc?.();
      const t0 = performance.now();
      await fn();
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return times[RUNS >> 1];
  };
  const decodeMs = await median(decode);
  const pasteMs = await median(paste);
  // Peak heap of one paste: the heap sizes V8 reports before each collection
  // between the two marks, and the size at the end.
  const peaks = {};
  for (const [name, fn] of [['decode', decode], ['paste', () => importFigma(payload, 0, 0)]]) {
    fresh();
    globalThis.gc?.();
    const base = process.memoryUsage().heapUsed;
    console.log(`@@${name}`);
    const kept = await fn();
    peaks[name] = { base, end: process.memoryUsage().heapUsed };
    console.log(`@@${name}`);
    void kept;
  }
  return { compression: how, layers: count, payloadKB: payload.length / 1024, inflatedKB: inflated / 1024, decodeMs, pasteMs, peaks };
}

async function hostile() {
  await pageParser();
  const figkiwi = await import('../desktop/dist/assets/js/figkiwi.js');
  const { importFigma } = await import('../desktop/dist/assets/js/figpaste.js');
  const { resetState, seedDefaults } = await import('../desktop/dist/assets/js/state.js');
  const [schema] = figmaChunks(message());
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
    ['DEFLATE bomb (1 GiB of zeros)', figContainer([raw(schema), raw(new Uint8Array(1024 ** 3 / 16))])],
    ['ZIP bomb', zipArchive([{ name: 'a.fig', data: new Uint8Array(1024 ** 3 / 16), deflate: true }])],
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

const arg = process.argv.indexOf('--one');
if (arg > 0) {
  const which = process.argv[arg + 1];
  console.log(JSON.stringify(which === 'hostile' ? await hostile() : await one(which)));
} else {
  const self = fileURLToPath(import.meta.url);
  console.log('compression          layers  payload KB  inflated KB  decode ms  decode+map ms  peak heap MB: decode  paste  (× inflated)');
  for (const c of ['zlib', 'raw', 'zstd']) {
    const out = execFileSync(process.execPath, ['--expose-gc', '--trace-gc', self, '--one', c], { encoding: 'utf8', maxBuffer: 1 << 26 });
    const lines = out.trim().split('\n');
    const r = JSON.parse(lines.filter((l) => l.startsWith('{')).at(-1));
    const growth = (name) => {
      const [from, to] = [lines.indexOf(`@@${name}`), lines.lastIndexOf(`@@${name}`)];
      let peak = r.peaks[name].end;
      for (const l of lines.slice(from + 1, to)) {
        const m = /: \w[\w ]*? ([\d.]+) \([\d.]+\) -> /.exec(l);
        if (m) peak = Math.max(peak, Number(m[1]) * 2 ** 20);
      }
      return (peak - r.peaks[name].base) / 2 ** 20;
    };
    const [d, p] = [growth('decode'), growth('paste')];
    const x = (mb) => (mb * 1024 / r.inflatedKB).toFixed(1);
    console.log(`${r.compression.padEnd(19)} ${String(r.layers).padStart(7)}  ${r.payloadKB.toFixed(0).padStart(10)}  ${r.inflatedKB.toFixed(0).padStart(11)}  ${r.decodeMs.toFixed(1).padStart(9)}  ${r.pasteMs.toFixed(1).padStart(13)}  ${d.toFixed(1).padStart(19)}  ${p.toFixed(1).padStart(5)}  (${x(d)}×, ${x(p)}×)`);
  }
  console.log('targets: decode+map under 500 ms; peak heap under 10× the inflated payload\n');
  const rows = JSON.parse(execFileSync(process.execPath, [self, '--one', 'hostile'], { encoding: 'utf8', maxBuffer: 1 << 26 }).trim().split('\n').at(-1));
  console.log('hostile payload                          bytes    ms  outcome');
  for (const r of rows) console.log(`${r.name.padEnd(38)} ${String(r.bytes).padStart(8)} ${r.ms.toFixed(1).padStart(6)}  ${r.outcome}`);
  console.log('target: refused in under 50 ms (the last row is a paste cut off at the node cap, not a refusal)');
}
