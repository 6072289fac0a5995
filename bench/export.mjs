// Export benchmark: time and peak memory to turn designs of 1,000, 5,000 and
// 10,000 nodes (about 200 screens) into zip bytes. Each size runs in its own
// process so peak memory is not shared between sizes.
//   node bench/export.mjs            prints the table
//   node bench/export.mjs --one N    one size, JSON on stdout

import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const SIZES = [1000, 5000, 10000];
const SCREENS = 200;
const RUNS = 9;

function design(total) {
  const nodes = [];
  let k = 0;
  const add = (n) => { nodes.push(n); return n; };
  const node = (type, parentId, extra = {}) => {
    const n = add({ id: `n${++k}`, type, name: `${type}_${k}`, parentId, x: 0, y: 0, w: 120, h: 40, visible: true, ...extra });
    if (type !== 'image' && type !== 'instance') n.children = [];
    if (parentId) nodes.find((p) => p.id === parentId)?.children.push(n.id);
    return n;
  };
  const byId = new Map();
  const mk = (type, parent, extra) => { const n = node(type, null, extra); if (parent) { n.parentId = parent.id; parent.children.push(n.id); } byId.set(n.id, n); return n; };
  const master = mk('container', null, { name: 'card', componentId: 'cmp1', layout: 'column', colorId: 'c1', radius: 8 });
  mk('text', master, { text: 'Card', typoId: 't1' });
  // Children per screen, spread so the whole design has `total` nodes.
  const each = (total - 2) / SCREENS - 1;
  for (let s = 0; s < SCREENS; s++) {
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

async function one(total) {
  const { buildExport } = await import('../desktop/dist/assets/js/codegen.js');
  const { zipBytes } = await import('../desktop/dist/assets/js/zip.js');
  const d = design(total);
  const run = () => zipBytes(buildExport(d).files);
  run(); // warm-up
  globalThis.gc?.();
  const base = process.memoryUsage().heapUsed;
  let peak = base;
  const times = [];
  let size = 0;
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    const bytes = run();
    times.push(performance.now() - t0);
    size = bytes.length;
    peak = Math.max(peak, process.memoryUsage().heapUsed);
  }
  times.sort((a, b) => a - b);
  return { nodes: d.nodes.length, screens: SCREENS, ms: times[Math.floor(RUNS / 2)], heapMB: (peak - base) / 2 ** 20,
    rssMB: process.resourceUsage().maxRSS / 1024, zipKB: size / 1024 };
}

const arg = process.argv.indexOf('--one');
if (arg > 0) {
  console.log(JSON.stringify(await one(Number(process.argv[arg + 1]))));
} else {
  const self = fileURLToPath(import.meta.url);
  const rows = SIZES.map((n) => JSON.parse(execFileSync(process.execPath, ['--expose-gc', self, '--one', String(n)], { encoding: 'utf8' })));
  console.log('nodes   screens  median ms  heap growth MB  peak RSS MB  zip KB');
  for (const r of rows) {
    console.log(`${String(r.nodes).padStart(6)}  ${String(r.screens).padStart(7)}  ${r.ms.toFixed(1).padStart(9)}  ${r.heapMB.toFixed(1).padStart(14)}  ${r.rssMB.toFixed(0).padStart(11)}  ${r.zipKB.toFixed(0).padStart(6)}`);
  }
  const per = rows.map((r) => r.ms / r.nodes * 1000);
  console.log(`time per 1,000 nodes: ${per.map((x) => x.toFixed(1) + ' ms').join(', ')} (target: 10,000 nodes under 1000 ms, linear)`);
}
