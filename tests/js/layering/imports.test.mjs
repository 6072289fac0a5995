import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { importGraph, findCycles, layerViolations, modulesIn } from './graph.mjs';
import { VIEW_MODULES } from './view-modules.mjs';

const PAGE_MODULES = fileURLToPath(new URL('../../../desktop/dist/assets/js/', import.meta.url));
const { graph, broken } = importGraph(PAGE_MODULES);

test('every relative import of a page module names a module that exists', () => {
  assert.deepEqual(broken, []);
});

test('the page modules import one another without a cycle', () => {
  assert.deepEqual(findCycles(graph).map((c) => c.join(' → ')), []);
});

test('no rule module imports a view module', () => {
  assert.deepEqual(layerViolations(graph, VIEW_MODULES), []);
});

test('the list of view modules names only modules that exist', () => {
  const present = new Set(modulesIn(PAGE_MODULES));
  assert.deepEqual(VIEW_MODULES.filter((m) => !present.has(m)), []);
});

test('the checks find a planted cycle and a rule importing a view, and ignore imports in strings', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-graph-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const files = {
    'a.js': "import { b } from './b.js';\nexport const a = () => b;\n",
    'b.js': "export {\n  c as b,\n} from './c.js';\n",
    'c.js': "import './a.js';\nexport const c = 1;\n",
    'rule.js': "const s = \"import x from './board.js'\";\n// import y from './board.js';\nexport { s };\n",
    'gate.js': "import { draw } from './board.js';\nexport const gate = draw;\n",
    'board.js': "import { s } from './rule.js';\nexport const draw = () => s;\n",
    'lost.js': "import './missing.js';\n",
  };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  const planted = importGraph(dir);
  assert.deepEqual(planted.broken, ['lost.js imports ./missing.js']);
  assert.deepEqual(planted.graph.get('rule.js'), [], 'imports inside a string or a comment do not count');
  assert.deepEqual(findCycles(planted.graph).map((c) => c.join(' → ')), ['a.js → b.js → c.js → a.js']);
  assert.deepEqual(layerViolations(planted.graph, ['board.js']), ['gate.js → board.js']);
});
