// The gate keeps models and enums off every type name the generated code
// declares or imports, and the export's name table keeps component classes off
// the same names, both from one list. This test derives that list from the
// generators' own output, so a generator that starts to use a new Flutter or
// Dart type, or stops using one, fails here until the list follows it.

import test from 'node:test';
import assert from 'node:assert/strict';
import Parser from '@sengac/tree-sitter';
import Dart from '@sengac/tree-sitter-dart';
import { buildExport, collectExportables, screenItems } from '../../../desktop/dist/assets/js/codegen.js';
import { exportNames, notifierNames, providerIdent } from '../../../desktop/dist/assets/js/widgetgen.js';
import { EXPORT_DECLARES, EXPORT_IMPORTS, anyError } from '../../../desktop/dist/assets/js/validate.js';
import { checkExport } from './dartcheck.mjs';
import { appDoc, tree, GIF } from './fixtures.mjs';

const parser = new Parser();
parser.setLanguage(Dart);
const T = (base, ...args) => ({ base, args });

// appDoc plus what it lacks: every box layout and effect, every model field kind, every provider output.
function everyGeneratorDoc() {
  const d = appDoc();
  // The gated export has no path parameters (the inspector's route rule refuses them).
  d.nodes.find((n) => n.id === 'prof').routePath = '/profile';
  const extra = tree('frame', { id: 'all', name: 'gallery', routePath: '/gallery', layout: 'row' }, [
    tree('container', { wMode: 'fill', layout: 'wrap', gapH: 4, gapV: 6, rotation: 45, opacity: 0.5, shape: 'circle', strokeW: 2, stroke: '#000000',
      shadows: [{ x: 1, y: 2, blur: 3, spread: 0 }] }, [tree('text', { text: 'wrapped', autoSize: false, alignment: { h: 'center' } })]),
    tree('container', { layout: 'stack', fillType: 'linear', gradient: { angle: 90, stops: [{ color: '#ff0000', pos: 0 }] }, radiusMode: 'corners', radii: { tl: 4 } }, [tree('text', { text: 'a' })]),
    tree('container', { fillType: 'radial', gradient: { stops: [{ color: '#00ff00', pos: 0 }] }, alignment: { h: 'center', v: 'center' } }, [tree('text', { text: 'b', alignment: { h: 'right' } })]),
  ]);
  extra.parentId = null;
  const flatExtra = [];
  const walk = (n) => { flatExtra.push(n); for (const k of n.__kids || []) walk(k); };
  walk(extra);
  d.nodes.push(...flatExtra);
  d.models.push({ id: 'm9', name: 'Stats', properties: [
    { id: 'q1', name: 'ratio', type: T('double') }, { id: 'q2', name: 'ids', type: T('Set', T('int')) },
    { id: 'q3', name: 'by_name', type: T('Map', T('String'), T('Coach')) }, { id: 'q4', name: 'flags', type: T('Map', T('String'), T('bool')) },
    { id: 'q5', name: 'coaches', type: T('List', T('Coach')) }, { id: 'q6', name: 'roles', type: T('Set', T('Role')), required: false },
  ] });
  d.providers.push({ id: 'pr2', name: 'stats', output: { type: 'single', model: 'Stats' }, load: 'b1', apis: [
    { id: 'b1', name: 'fetchStats', method: 'POST', version: '', route: 'stats', headers: [{ id: 'h', key: 'n', value: '2' }], params: [], body: '{"a": 1}', output: { type: 'single', model: 'Stats' } },
    { id: 'b2', name: 'raw', method: 'GET', version: '', route: 'raw', headers: [], params: [], body: '', output: { type: 'list', model: 'json' } },
  ] });
  return d;
}

// Type names a Dart source takes from elsewhere or declares: every type position, and every
// capitalised name that is not a member reached through a dot or a prefix.
function typeNamesOf(src) {
  const out = new Set();
  const walk = (n) => {
    if (n.type === 'type_identifier' || (n.type === 'identifier' && /^[A-Z]/.test(n.text))) {
      const prev = n.previousSibling;
      const p = n.parent;
      const member = (prev && (prev.type === '.' || prev.type === '?.')) || p.type === 'unconditional_assignable_selector'
        || p.type === 'conditional_assignable_selector' || p.type === 'label';
      if (!member && !n.text.startsWith('_')) out.add(n.text);
    }
    for (const c of n.children) walk(c);
  };
  walk(parser.parse(src).rootNode);
  return out;
}

test('the list of names the generated code declares or imports is the one its output uses', () => {
  const d = everyGeneratorDoc();
  assert.equal(anyError(d), false, 'the design passes the gate');
  const { files } = buildExport(d, null, { imageData: (id) => (id === 'abc' ? GIF : null) });
  assert.deepEqual(checkExport(files, 'my_app'), []);
  const used = new Set();
  for (const f of files.filter((x) => x.name.endsWith('.dart'))) for (const n of typeNamesOf(f.content)) used.add(n);
  // Names made from the design itself are not part of the list.
  const names = exportNames(d);
  const fromDesign = new Set([...d.models.map((m) => m.name), ...d.enums.map((e) => e.name), ...names.components.values(),
    ...d.providers.map((p) => notifierNames(providerIdent(names, p)).cls),
    ...screenItems(collectExportables(d).screens, d, names).map((i) => i.cls)]);
  const fromOutput = [...used].filter((n) => !fromDesign.has(n)).sort();
  assert.deepEqual(fromOutput, [...EXPORT_DECLARES, ...EXPORT_IMPORTS].sort());
  // The declared ones are declared by the export, the imported ones never are.
  const declared = new Set(files.flatMap((f) => [...String(f.content).matchAll(/^(?:abstract )?class (\w+)/gm)].map((m) => m[1])));
  for (const n of EXPORT_DECLARES) assert.ok(declared.has(n), n);
  for (const n of EXPORT_IMPORTS) assert.ok(!declared.has(n), n);
});
