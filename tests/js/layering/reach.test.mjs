// Rule modules never reach the page themselves: their code names no page
// global (`document`, `window`) and no element API, only `hooks.js` does that
// for them. The few modules below name one for a reason of their own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { modulesIn } from './graph.mjs';
import { VIEW_MODULES } from './view-modules.mjs';
import { pageReaches, codeOnly } from './page-reach.mjs';

const PAGE_MODULES = fileURLToPath(new URL('../../../desktop/dist/assets/js/', import.meta.url));

// Rule modules that may name these, and why.
const ALLOWED = {
  'hooks.js': {
    names: ['document', 'getElementById', 'querySelector', 'querySelectorAll', 'classList', 'dispatchEvent'],
    why: 'the one way the rule modules reach the page: its defaults read, mark and notify the page, and only when called',
  },
  'svg-safe.js': {
    names: ['document', 'removeChild', 'appendChild', 'createTextNode', 'querySelectorAll'],
    why: 'the sanitiser walks and rebuilds the detached tree the XML parser made of an icon, and imports a copy into the document it is given',
  },
  'svg-ids.js': {
    names: ['querySelectorAll'],
    why: 'walks the one drawn icon element it is given to move its ids; it never looks the page up',
  },
  'fetcher.js': {
    names: ['window'],
    why: 'reads the page configuration\'s `window.projectDomain` and offers `window.Fetcher` to scripts that are not modules',
  },
  'stock-images.js': {
    names: ['window'],
    why: 'reads the page configuration\'s `iconService` and `photoService` addresses',
  },
  'figkiwi.js': {
    names: ['window'],
    why: 'the largest Zstandard window a frame asks for, a number of the decoder, not the page',
  },
};

const ruleModules = () => modulesIn(PAGE_MODULES).filter((m) => !VIEW_MODULES.includes(m));
const reachesOf = (name) => pageReaches(fs.readFileSync(path.join(PAGE_MODULES, name), 'utf8'));
const nameOf = (reach) => reach.split(' ')[0];

test('no rule module names the page or an element API, beyond its allowance', () => {
  const found = [];
  for (const name of ruleModules()) {
    const allowed = new Set(ALLOWED[name]?.names ?? []);
    for (const reach of reachesOf(name)) if (!allowed.has(nameOf(reach))) found.push(`${name}: ${reach}`);
  }
  assert.deepEqual(found, []);
});

test('every allowance is for a rule module that still needs each name it lists', () => {
  const stale = [];
  for (const [name, { names, why }] of Object.entries(ALLOWED)) {
    assert.ok(why, `${name} gives a reason`);
    if (!ruleModules().includes(name)) {
      stale.push(`${name} is not a rule module`);
      continue;
    }
    const used = new Set(reachesOf(name).map(nameOf));
    for (const n of names) if (!used.has(n)) stale.push(`${name} no longer names ${n}`);
  }
  assert.deepEqual(stale, []);
});

test('the check reads code only: comments, strings, template text and regular expressions do not count', () => {
  const text = [
    '// the design document, window and classList in a comment',
    '/* document.createElement in a block comment */',
    "const a = 'document.querySelector';",
    'const b = "window.addEventListener";',
    'const c = `the ${kind} document`;',
    'const d = /document|window/g.test(x);',
    'const e = total / window / 2;',
    'const f = `${globalThis.document.title}`;',
    'el.classList.add(x); y = a / b; z = /\\/document/;',
    'export function serializeDocument(documentText) { return documentText; }',
  ].join('\n');
  assert.deepEqual(pageReaches(text), ['window (line 7)', 'document (line 8)', 'classList (line 9)']);
  assert.equal(codeOnly(text).split('\n').length, 10, 'lines are kept');
});
