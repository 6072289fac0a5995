import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';
import { importGraph, staticReach } from './graph.mjs';

const PAGE_MODULES = fileURLToPath(new URL('../../../desktop/dist/assets/js/', import.meta.url));
const EDITOR = fs.readFileSync(new URL('../../../desktop/dist/editor.html', import.meta.url), 'utf8');
const { graph } = importGraph(PAGE_MODULES);

const under = (href) => href.replace(/^\/assets\/js\//, '');
const attr = (tag, name) => new RegExp(`\\s${name}="([^"]*)"`).exec(tag)?.[1] ?? null;
const tags = (html, name) => html.match(new RegExp(`<${name}\\b[^>]*>`, 'g')) ?? [];

// What a page fetches as modules: its module scripts (their `src`, or what an inline one imports) and its preload links.
function pageModules(html) {
  const scripts = [];
  for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
    if (attr(m[1], 'type') !== 'module') continue;
    const src = attr(m[1], 'src');
    if (src) scripts.push(under(src));
    for (const i of m[2].matchAll(/\bfrom\s*'([^']+)'/g)) scripts.push(under(i[1]));
  }
  const preloads = tags(html, 'link').filter((t) => attr(t, 'rel') === 'modulepreload').map((t) => attr(t, 'href'));
  return { scripts, preloads };
}

test('the editor page preloads exactly the modules its scripts import, so none waits for the one importing it', () => {
  const { scripts, preloads } = pageModules(EDITOR);
  assert.deepEqual(scripts, ['early-project.js', 'app.js']);
  assert.ok(preloads.every((href) => href.startsWith('/assets/js/')), 'preloads are absolute page-module paths');
  const expected = staticReach(graph, scripts).filter((name) => name !== 'app.js');
  const missing = expected.filter((name) => !preloads.includes(`/assets/js/${name}`));
  const stale = preloads.map(under).filter((name) => !expected.includes(name));
  assert.deepEqual({ missing, stale }, { missing: [], stale: [] },
    `the preload list should read:\n${expected.map((n) => `<link rel="modulepreload" href="/assets/js/${n}">`).join('\n')}`);
  assert.equal(new Set(preloads).size, preloads.length, 'no module is listed twice');
});

test('the early project request needs only the service client, so it starts before the editor has loaded', () => {
  const early = staticReach(graph, ['early-project.js']);
  assert.deepEqual(early, ['early-project.js', 'fetcher.js', 'projects.js', 'session.js']);
});

test('the reach follows re-exports and imports through other modules', () => {
  const g = new Map([
    ['a.js', ['b.js']],
    ['b.js', ['c.js', 'vendor/z.js']],
    ['c.js', ['a.js']],
    ['d.js', []],
  ]);
  assert.deepEqual(staticReach(g, ['a.js']), ['a.js', 'b.js', 'c.js', 'vendor/z.js']);
  assert.deepEqual(staticReach(g, ['d.js', 'c.js']), ['a.js', 'b.js', 'c.js', 'd.js', 'vendor/z.js']);
});
