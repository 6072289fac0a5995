// The static import graph of a folder of ES modules, read by V8's own parser
// (so imports inside strings or comments never count), with the two checks the
// page modules must pass: no import cycle, and no rule module importing a view.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

// vm.SourceTextModule needs a flag, so the parse runs in a child process.
const PARSE = `
import fs from 'node:fs';
import vm from 'node:vm';
const out = {};
for (const file of process.argv.slice(1)) {
  out[file] = new vm.SourceTextModule(fs.readFileSync(file, 'utf8'), { identifier: file }).dependencySpecifiers;
}
process.stdout.write(JSON.stringify(out));
`;

/** Every `.js` file directly in `dir`, as names relative to it, sorted. */
export function modulesIn(dir) {
  return fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort();
}

/**
 * Map from module name (relative to `dir`) to the sorted names it imports
 * statically (imports and re-exports). Relative imports that leave the folder
 * or name a missing file are reported in `broken`; bare specifiers are ignored.
 */
export function importGraph(dir) {
  const names = modulesIn(dir);
  const files = names.map((n) => path.join(dir, n));
  const run = spawnSync(process.execPath, ['--experimental-vm-modules', '--no-warnings', '--input-type=module', '-e', PARSE, ...files], {
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
  });
  if (run.status !== 0) throw new Error(`parsing the modules failed: ${run.stderr}`);
  const parsed = JSON.parse(run.stdout);
  const graph = new Map();
  const broken = [];
  for (const name of names) {
    const deps = new Set();
    for (const specifier of parsed[path.join(dir, name)]) {
      if (!specifier.startsWith('./') && !specifier.startsWith('../') && !specifier.startsWith('/')) continue;
      const target = path.relative(dir, path.resolve(dir, specifier.startsWith('/') ? '.' + specifier : specifier));
      if (target.startsWith('..') || !fs.existsSync(path.join(dir, target))) {
        broken.push(`${name} imports ${specifier}`);
        continue;
      }
      deps.add(target);
    }
    graph.set(name, [...deps].sort());
  }
  return { graph, broken };
}

/** Every import cycle, each as a path that starts and ends at the same module; [] when there is none. */
export function findCycles(graph) {
  const cycles = [];
  const state = new Map(); // absent: unvisited, 1: on the current path, 2: done
  const stack = [];
  const visit = (name) => {
    state.set(name, 1);
    stack.push(name);
    for (const dep of graph.get(name) || []) {
      if (state.get(dep) === 1) cycles.push([...stack.slice(stack.indexOf(dep)), dep]);
      else if (!state.has(dep)) visit(dep);
    }
    stack.pop();
    state.set(name, 2);
  };
  for (const name of graph.keys()) if (!state.has(name)) visit(name);
  return cycles;
}

/** Each import of a view module by a module that is not one, as "rule → view". */
export function layerViolations(graph, views) {
  const isView = new Set(views);
  const out = [];
  for (const [name, deps] of graph) {
    if (isView.has(name)) continue;
    for (const dep of deps) if (isView.has(dep)) out.push(`${name} → ${dep}`);
  }
  return out;
}

/**
 * Every module `entries` import statically, directly or through others, the
 * entries included; sorted. A module outside the graph (a subfolder's) is
 * listed without following its own imports.
 */
export function staticReach(graph, entries) {
  const seen = new Set();
  const visit = (name) => {
    if (seen.has(name)) return;
    seen.add(name);
    for (const dep of graph.get(name) ?? []) visit(dep);
  };
  for (const entry of entries) visit(entry);
  return [...seen].sort();
}
