// Mock generation and export-gate timings for large token and data sets.
// Run: node --expose-gc bench/tokens.mjs   (prints a table; the gate target is 16 ms, one frame)
import { performance } from 'node:perf_hooks';
import { state, resetState, seedDefaults, makeColorValue } from '../desktop/dist/assets/js/state.js';
import { generate } from '../desktop/dist/assets/js/mock.js';
import { anyError, anyFrameError } from '../desktop/dist/assets/js/validate.js';
import { anyModelError, anyEnumError } from '../desktop/dist/assets/js/models.js';
import { anyColorError } from '../desktop/dist/assets/js/colors.js';
import { anyTypoError } from '../desktop/dist/assets/js/typography.js';
import { anyProviderError } from '../desktop/dist/assets/js/api.js';
import { seeded } from '../tests/helpers/random.mjs';

const RUNS = 31;


const ty = (base, ...args) => ({ base, args });

// n models of 10 fields each; every model refers to the next two, so objects nest.
function modelGraph(n) {
  state.enums = [{ id: 'e1', name: 'Status', values: ['active', 'pending', 'done'].map((v, i) => ({ id: 'ev' + (i + 1), name: v })) }];
  state.models = Array.from({ length: n }, (_, i) => ({
    id: 'm' + (i + 1),
    name: 'Model' + (i + 1),
    properties: [
      ['id', ty('String')], ['full_name', ty('String')], ['email', ty('String')], ['age', ty('int')],
      ['price', ty('double')], ['active', ty('bool')], ['status', ty('Status')],
      ['tags', ty('List', ty('String'))],
      // A chain of required links; the last is optional, since a loop of required fields has no finite value.
      ['next', ty('Model' + (((i + 1) % n) + 1)), i + 1 < n],
      ['others', ty('List', ty('Model' + (((i + 2) % n) + 1)))],
    ].map(([name, type, required = true], k) => ({ id: `p${i * 10 + k + 1}`, name, type, required })),
  }));
}

const WARMUP = 3;

function median(fn) {
  // start each case without the previous case's garbage when gc is exposed
  globalThis.gc?.();
  for (let i = 0; i < WARMUP; i++) fn();
  const times = [];
  for (let r = 0; r < RUNS; r++) {
    const t0 = performance.now();
    fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], max: times[times.length - 1] };
}

const rows = [];

// --- mock generation: 50 models x 50 rows
resetState();
seedDefaults();
modelGraph(50);
state.mockSets = state.models.map((m, i) => ({ id: 'mock' + (i + 1), name: 'set' + i, modelId: m.id, kind: 'list', count: 50, data: null }));
const rand = seeded(1);
const gen = median(() => { for (const s of state.mockSets) generate(s, rand); });
const bytes = JSON.stringify(state.mockSets).length;
rows.push(['mock generation, 50 models x 50 rows', gen.median, gen.max, `${(bytes / 1e6).toFixed(1)} MB of data`]);

// --- gate: 200 models, 200 colours, 500 screens, all valid (the slow path: every check runs)
resetState();
seedDefaults();
modelGraph(200);
state.mockSets = [];
state.colors = Array.from({ length: 200 }, (_, i) => {
  const values = { th1: makeColorValue('#5b8af5'), th2: makeColorValue('#ffffff') };
  return { id: 'c' + (i + 1), name: 'color' + (i + 1), values, ...JSON.parse(JSON.stringify(values.th1)) };
});
state.typography = Array.from({ length: 20 }, (_, i) => ({ id: 't' + (i + 1), name: 'style' + (i + 1), fontFamily: 'Inter', fontSize: 14, fontWeight: '400', lineHeight: 1.4, letterSpacing: 0, colorId: 'c1' }));
state.providers = Array.from({ length: 20 }, (_, i) => ({
  id: 'pr' + (i + 1), name: 'provider' + (i + 1), output: { type: 'list', model: 'Model' + (i + 1) },
  apis: Array.from({ length: 5 }, (_, k) => ({
    id: `a${i * 5 + k + 1}`, name: 'endpoint' + k, method: k % 2 ? 'POST' : 'GET', version: 'v1', route: 'items/:id',
    params: [], headers: [], body: '{"a": 1}', output: { type: 'list', model: 'Model' + (i + 1) },
  })),
}));
const nodes = [];
for (let i = 0; i < 500; i++) {
  nodes.push({ id: 'n' + (2 * i + 1), type: 'frame', name: `screen_${i}`, routePath: `/screen-${i}`, parentId: null, children: ['n' + (2 * i + 2)] });
  nodes.push({ id: 'n' + (2 * i + 2), type: 'text', name: 'Text', parentId: 'n' + (2 * i + 1) });
}
state.nodes = nodes;
if (anyError()) throw new Error('the benchmark design should pass the gate');
const gate = median(() => anyError());
rows.push(['gate (anyError), 200 models / 200 colours / 500 screens', gate.median, gate.max, gate.median < 16 ? 'under 16 ms' : 'OVER 16 ms']);
for (const [name, fn] of [['  models', anyModelError], ['  enums', anyEnumError], ['  colours', anyColorError], ['  text styles', anyTypoError], ['  providers', anyProviderError], ['  screens', anyFrameError]]) {
  const t = median(() => fn());
  rows.push([name, t.median, t.max, '']);
}

const pad = (s, n) => String(s).padEnd(n);
console.log(pad('case', 58) + pad('median ms', 12) + pad('max ms', 10) + 'note');
for (const [name, med, max, note] of rows) console.log(pad(name, 58) + pad(med.toFixed(2), 12) + pad(max.toFixed(2), 10) + note);
