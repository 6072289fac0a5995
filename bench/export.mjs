// Export benchmark: time and peak memory to turn designs into zip bytes:
// 1,000, 5,000 and 10,000 nodes on 200 screens, and 20,000 nodes on 2 and on
// 200 screens. Each design runs in a process of its own; its memory is read
// from outside (/proc) every 2 ms while the exports run, so the peak is the
// one reached inside a run, not what is left between runs.
//   node bench/export.mjs              prints the table
//   node bench/export.mjs --one N S    one design (N nodes on S screens), driven over stdin and stdout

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

const arg = process.argv.indexOf('--one');
if (arg > 0) {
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
