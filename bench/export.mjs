// Export benchmark: time and peak memory to turn designs into zip bytes:
// 1,000, 5,000 and 10,000 nodes on 200 screens, and 20,000 nodes on 2 and on
// 200 screens. Each design runs in a process of its own; its memory is read
// from outside (/proc) every 2 ms while the exports run, so the peak is the
// one reached inside a run, not what is left between runs.
//   node bench/export.mjs              prints the table
//   node bench/export.mjs --one N S    one design (N nodes on S screens), driven over stdin and stdout
//   node bench/export.mjs --parts      10,000 nodes: the export, its zip step and CRC-32 of 7 MiB, each beside a floor

import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const DESIGNS = [[1000, 200], [5000, 200], [10000, 200], [20000, 2], [20000, 200]];
const RUNS = 9;
const SAMPLE_MS = 2;

function design(total, screens) {
  const nodes = [];
  let k = 0;
  const add = (n) => { nodes.push(n); return n; };
  const node = (type, parentId, extra = {}) => {
    const n = add({ id: `n${++k}`, type, name: `${type}_${k}`, parentId, x: 0, y: 0, w: 120, h: 40, visible: true, ...extra });
    if (type !== 'image' && type !== 'instance') n.children = [];
    return n;
  };
  const byId = new Map();
  const mk = (type, parent, extra) => { const n = node(type, null, extra); if (parent) { n.parentId = parent.id; parent.children.push(n.id); } byId.set(n.id, n); return n; };
  const master = mk('container', null, { name: 'card', componentId: 'cmp1', layout: 'column', colorId: 'c1', radius: 8 });
  mk('text', master, { text: 'Card', typoId: 't1' });
  // Children per screen, spread so the whole design has `total` nodes.
  const each = (total - 2) / screens - 1;
  for (let s = 0; s < screens; s++) {
    const perScreen = Math.floor((s + 1) * each) - Math.floor(s * each);
    const f = mk('frame', null, { name: `screen_${s}`, routePath: `/screen-${s}`, layout: 'column', colorId: 'c2' });
    let col = f;
    for (let i = 0; i < perScreen; i++) {
      const r = i % 8;
      if (r === 0 && i > 0) { col = mk('container', f, { layout: i % 16 ? 'row' : 'column', padding: { t: 8, r: 8, b: 8, l: 8 }, colorId: 'c1', shadows: [{ x: 0, y: 2, blur: 4, spread: 0 }] }); continue; }
      if (r === 1) mk('text', col, { text: `Item ${i} on screen ${s}`, typoId: 't1', action: { type: 'navigate', targetFrameId: `n${(k + 7) % total}` } });
      else if (r === 2) mk('image', col, { src: `https://img.test/${s}/${i}.png`, radius: 4 });
      else if (r === 3) mk('icon', col, { iconId: `mdi:icon-${i % 20}`, svg: `<svg id="${i % 20}"/>`, colorId: 'c1' });
      else if (r === 4) mk('instance', col, { componentId: 'cmp1' });
      else if (r === 5) mk('text', col, { bind: { text: 'me.name' }, text: 'x', showIf: { path: 'me.age', op: '>', value: '18' } });
      else mk('container', col, { fill: '#eeeeee', radius: 6, strokeW: 1, stroke: '#cccccc' });
    }
  }
  const str = { base: 'String', args: [] };
  return {
    projectName: 'Bench App', nodes: [...byId.values()],
    components: [{ id: 'cmp1', name: 'card', rootId: master.id }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }, { id: 'th2', name: 'light', brightness: 'light' }],
    colors: ['c1', 'c2'].map((id, i) => ({ id, name: `color${i}`, fill: '#123456', alpha: 1, values: { th1: { fillType: 'solid', fill: '#123456', alpha: 1 }, th2: { fillType: 'solid', fill: '#abcdef', alpha: 1 } } })),
    colorRoles: { primary: 'c1' },
    typography: [{ id: 't1', name: 'body', fontFamily: 'Inter', fontSize: 14, fontWeight: '400', lineHeight: 1.4, letterSpacing: 0, colorId: 'c1' }],
    models: [{ id: 'm1', name: 'User', properties: [{ id: 'p1', name: 'name', type: str }, { id: 'p2', name: 'age', type: { base: 'int', args: [] } }] }],
    enums: [], mockSets: [{ id: 'mock1', name: 'me', modelId: 'm1', kind: 'single', data: { name: 'Ann', age: 30 } }], providers: [],
  };
}

/** The child: builds the design, warms up, says "ready", runs on "go", answers with the timings. */
async function one(total, screens) {
  const { buildExport } = await import('../desktop/dist/assets/js/codegen.js');
  const { zipBytes } = await import('../desktop/dist/assets/js/zip.js');
  const d = design(total, screens);
  const run = () => zipBytes(buildExport(d).files);
  run(); // warm-up
  globalThis.gc?.();
  const lines = createInterface({ input: process.stdin });
  console.log('ready');
  for await (const line of lines) {
    if (line !== 'go') continue;
    const times = [];
    let size = 0;
    for (let i = 0; i < RUNS; i++) {
      const t0 = performance.now();
      size = run().length;
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    console.log(JSON.stringify({ nodes: d.nodes.length, screens, ms: times[Math.floor(RUNS / 2)], zipKB: size / 1024 }));
    break;
  }
  lines.close();
}

const rssMiB = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

/** Runs one design in its own process, reading its resident memory every SAMPLE_MS while it exports. */
async function measured(total, screens) {
  const child = spawn(process.execPath, ['--expose-gc', fileURLToPath(import.meta.url), '--one', String(total), String(screens)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const out = createInterface({ input: child.stdout });
  const lines = out[Symbol.asyncIterator]();
  if ((await lines.next()).value !== 'ready') throw new Error('the export process did not start');
  const before = rssMiB(child.pid);
  let peak = before;
  const sampler = setInterval(() => {
    try {
      peak = Math.max(peak, rssMiB(child.pid));
    } catch { /* finished */ }
  }, SAMPLE_MS);
  child.stdin.write('go\n');
  const result = JSON.parse((await lines.next()).value);
  clearInterval(sampler);
  child.stdin.end();
  await new Promise((r) => child.once('exit', r));
  return { ...result, beforeMiB: before, peakMiB: peak };
}

// A plain table-driven stored-zip writer: the floor the zip step is held to.
const FLOOR_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();
function floorCrc(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = FLOOR_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function floorZip(files) {
  const enc = new TextEncoder();
  const parts = [];
  const central = [];
  let offset = 0;
  for (const f of files) {
    const name = enc.encode(f.name);
    const data = typeof f.content === 'string' ? enc.encode(f.content) : f.content;
    const head = new DataView(new ArrayBuffer(30));
    const crc = floorCrc(data);
    head.setUint32(0, 0x04034b50, true); head.setUint16(4, 20, true); head.setUint32(14, crc, true);
    head.setUint32(18, data.length, true); head.setUint32(22, data.length, true); head.setUint16(26, name.length, true);
    const dir = new DataView(new ArrayBuffer(46));
    dir.setUint32(0, 0x02014b50, true); dir.setUint16(4, 20, true); dir.setUint16(6, 20, true); dir.setUint32(16, crc, true);
    dir.setUint32(20, data.length, true); dir.setUint32(24, data.length, true); dir.setUint16(28, name.length, true); dir.setUint32(42, offset, true);
    parts.push(new Uint8Array(head.buffer), name, data);
    central.push(new Uint8Array(dir.buffer), name);
    offset += 30 + name.length + data.length;
  }
  let size = 0;
  for (const c of central) size += c.length;
  const end = new DataView(new ArrayBuffer(22));
  end.setUint32(0, 0x06054b50, true); end.setUint16(8, files.length, true); end.setUint16(10, files.length, true);
  end.setUint32(12, size, true); end.setUint32(16, offset, true);
  const all = [...parts, ...central, new Uint8Array(end.buffer)];
  const out = new Uint8Array(offset + size + 22);
  let p = 0;
  for (const a of all) { out.set(a, p); p += a.length; }
  return out;
}
// The CRC-32 as it was before the table: eight shift steps per byte.
function bitwiseCrc(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) {
    c ^= bytes[i];
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return (c ^ 0xffffffff) >>> 0;
}

// The export of 10,000 nodes on 200 screens in its steps, each beside its floor, timed in turn in the
// same process (medians of RUNS): the whole export (generate, then zip) against a floor of reading the
// design once as JSON text and zipping the same files with the plain writer above; the zip step alone
// against that writer; CRC-32 of 7 MiB against the plain table (and the eight-shift form beside it).
async function parts() {
  const { buildExport } = await import('../desktop/dist/assets/js/codegen.js');
  const { zipBytes, crc32 } = await import('../desktop/dist/assets/js/zip.js');
  const { randomBytes } = await import('node:crypto');
  const d = design(10000, 200);
  const files = buildExport(d).files;
  const big = new Uint8Array(randomBytes(7 * 1024 * 1024));
  const rows = { exp: [], expFloor: [], zip: [], zipFloor: [], crc: [], crcFloor: [], crcBits: [] };
  const time = (key, fn) => { const t = performance.now(); fn(); rows[key].push(performance.now() - t); };
  for (let i = 0; i < RUNS + 2; i++) {
    time('exp', () => zipBytes(buildExport(d).files));
    time('expFloor', () => { JSON.stringify(d); floorZip(files); });
    time('zip', () => zipBytes(files));
    time('zipFloor', () => floorZip(files));
    time('crc', () => crc32(big));
    time('crcFloor', () => floorCrc(big));
    if (i < 3) time('crcBits', () => bitwiseCrc(big));
  }
  const med = (xs) => { const s = xs.slice(2).sort((a, b) => a - b); return s[Math.floor(s.length / 2)] ?? xs[xs.length - 1]; };
  const load = (await import('node:os')).loadavg()[0].toFixed(1);
  const m = Object.fromEntries(Object.entries(rows).map(([k, v]) => [k, med(v)]));
  const kib = files.reduce((a, f) => a + (typeof f.content === 'string' ? f.content.length : f.content.length), 0) / 1024;
  console.log(`export parts, medians of ${RUNS} runs after 2, load average ${load}; ${files.length} files, ${kib.toFixed(0)} KiB`);
  console.log(`| export of 10,000 nodes (generate + zip) | ${m.exp.toFixed(1)} ms | floor (design as JSON + plain zip of the same files) ${m.expFloor.toFixed(1)} ms | ${(m.exp / m.expFloor).toFixed(2)}× |`);
  console.log(`| zip step of that export | ${m.zip.toFixed(1)} ms | plain table-driven writer ${m.zipFloor.toFixed(1)} ms | ${(m.zip / m.zipFloor).toFixed(2)}× |`);
  console.log(`| CRC-32 of 7 MiB | ${m.crc.toFixed(1)} ms | plain table ${m.crcFloor.toFixed(1)} ms | ${(m.crc / m.crcFloor).toFixed(2)}× (eight shifts per byte: ${m.crcBits.toFixed(1)} ms, ${(m.crcBits / m.crcFloor).toFixed(2)}×) |`);
}

const arg = process.argv.indexOf('--one');
if (process.argv.includes('--parts')) {
  await parts();
} else if (arg > 0) {
  await one(Number(process.argv[arg + 1]), Number(process.argv[arg + 2]));
} else {
  console.log(`${RUNS} runs per design, median time; resident memory read every ${SAMPLE_MS} ms during the runs`);
  console.log('nodes   screens  median ms  RSS before MiB  peak RSS MiB  growth MiB  zip KiB');
  const rows = [];
  for (const [total, screens] of DESIGNS) {
    const r = await measured(total, screens);
    rows.push(r);
    console.log(`${String(r.nodes).padStart(6)}  ${String(r.screens).padStart(7)}  ${r.ms.toFixed(1).padStart(9)}  ${r.beforeMiB.toFixed(0).padStart(14)}  ${r.peakMiB.toFixed(0).padStart(12)}  ${(r.peakMiB - r.beforeMiB).toFixed(0).padStart(10)}  ${r.zipKB.toFixed(0).padStart(7)}`);
  }
  const on200 = rows.filter((r) => r.screens === 200);
  console.log(`time per 1,000 nodes on 200 screens: ${on200.map((r) => (r.ms / r.nodes * 1000).toFixed(1) + ' ms').join(', ')} (target: 10,000 nodes under 1000 ms, linear)`);
}
