// Whole-file writers compared with reviewed golden files. To refresh after a
// deliberate change: BRIMVALE_UPDATE_GOLDEN=1 node --test tests/js/export, then
// review the diff before committing.

import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import {
  generateModelFile, generateEnumFile, generateProviderFile, generateColorsFile, generateThemesFile, generateTypographyFile,
} from '../../../desktop/dist/assets/js/codegen.js';
import { exportNames } from '../../../desktop/dist/assets/js/widgetgen.js';
import { syntaxProblems } from './dartcheck.mjs';
import { doc, color } from './fixtures.mjs';

const dir = fileURLToPath(new URL('./golden/', import.meta.url));

function golden(name, text) {
  assert.deepEqual(syntaxProblems(text), [], name);
  if (process.env.BRIMVALE_UPDATE_GOLDEN) writeFileSync(dir + name, text);
  assert.equal(text, readFileSync(dir + name, 'utf8'), name);
}

const t = (base, ...args) => ({ base, args });

function dataDoc() {
  return doc({
    models: [
      { id: 'm1', name: 'Post', properties: [
        { id: 'p1', name: 'title', type: t('String') },
        { id: 'p2', name: 'score', type: t('double'), required: false },
        { id: 'p3', name: 'tag_grid', type: t('List', t('List', t('Tag'))) },
        { id: 'p4', name: 'status', type: t('Status'), required: false },
        { id: 'p5', name: 'ids', type: t('Set', t('int')), required: false },
        { id: 'p6', name: 'by_lang', type: t('Map', t('String'), t('Tag')) },
        { id: 'p7', name: 'counts', type: t('Map', t('String'), t('int')) },
        { id: 'p8', name: 'author', type: t('User'), required: false },
        { id: 'p9', name: 'note', type: t('String'), required: false },
      ] },
      { id: 'm2', name: 'Tag', properties: [{ id: 'p10', name: 'label', type: t('String') }] },
      { id: 'm3', name: 'User', properties: [] },
    ],
    enums: [{ id: 'e1', name: 'Status', values: [{ id: 'ev1', name: 'draft' }, { id: 'ev2', name: 'published' }] }],
    providers: [{ id: 'pr1', name: 'posts', output: { type: 'list', model: 'Post' }, load: 'a1', apis: [
      { id: 'a1', name: 'fetchPosts', method: 'GET', version: 'v1', route: '/posts/', output: { type: 'list', model: 'Post' },
        headers: [{ id: 'h1', key: 'Authorization', value: 'Bearer abc' }, { id: 'h2', key: ' ', value: 'skipped' }],
        params: [{ id: 'q1', key: 'limit', value: '20' }, { id: 'q2', key: 'q', value: '"abc"' }], body: '{"ignored": true}' },
      { id: 'a2', name: 'createPost', method: 'POST', version: 'v2', route: 'posts', output: { type: 'single', model: 'Post' },
        headers: [{ id: 'h3', key: 'X-Note', value: "it's" }], params: [], body: '{"title": "Hi", "tags": ["a", 1], "draft": false}' },
      { id: 'a3', name: 'raw', method: 'DELETE', version: '', route: '', output: { type: 'list', model: 'json' }, headers: [], params: [], body: '{}' },
      { id: 'a4', name: 'one', method: 'GET', version: '3', route: 'posts/:id', output: { type: 'single', model: '' }, headers: [], params: [], body: '' },
    ] }, { id: 'pr2', name: 'me', output: { type: 'single', model: 'User' }, load: 'b1', apis: [
      { id: 'b1', name: 'fetchUsers', method: 'GET', route: 'users', output: { type: 'list', model: 'User' }, headers: [], params: [], body: '' },
    ] }],
  });
}

function themeDoc() {
  const grad = { fillType: 'linear', fill: '#000000', alpha: 1, gradient: { angle: 90, stops: [{ color: '#5b8af5', alpha: 0.5, pos: 0 }, { color: '#ffffff', pos: 100 }] } };
  const brand = color('c2', 'brand', '#1ECC7A', '#0A7F4B');
  brand.values.th2 = grad;
  return doc({
    colors: [color('c1', 'surface', '#101010', '#FAFAFA'), brand, color('c3', 'muted', '#abc', '#abc')],
    colorRoles: { primary: 'c2', surface: 'c1', onSurface: 'c3', error: 'deleted' },
    typography: [
      { id: 't1', name: 'body', fontFamily: 'IBM Plex Sans', fontSize: 16, fontWeight: '400', lineHeight: 1.4, letterSpacing: 0, colorId: 'c3' },
      { id: 't2', name: 'caption', fontFamily: 'Inter', fontSize: 12.5, fontWeight: '600', lineHeight: 1.2, letterSpacing: -0.4, colorId: 'gone' },
    ],
  });
}

test('model file with nested lists, optional fields and imports', () => {
  const d0 = dataDoc();
  golden('post.dart', generateModelFile(d0.models[0], { pkg: 'blog', doc: d0 }));
});

test('model without properties and an enum', () => {
  const d0 = dataDoc();
  golden('user.dart', generateModelFile(d0.models[2], { pkg: 'blog', doc: d0 }));
  golden('status.dart', generateEnumFile(d0.enums[0]));
});

test('provider with version, headers, queries and a re-written JSON body', () => {
  const d0 = dataDoc();
  golden('posts_provider.dart', generateProviderFile(d0.providers[0], { pkg: 'blog', doc: d0 }));
  // A load endpoint that returns a list does not feed a single-model provider.
  assert.match(generateProviderFile(d0.providers[1], { pkg: 'blog', doc: d0 }), /FutureOr<User\?> build\(\) async \{\n {4}return null;/);
});

test('a provider outside the document still gets its notifier and method names', () => {
  const d0 = dataDoc();
  const text = generateProviderFile({ id: 'prx', name: 'things', output: { type: 'list', model: 'Post' }, load: 'x1', apis: [
    { id: 'x1', name: 'fetchThings', method: 'GET', route: 'x', output: { type: 'list', model: 'Post' }, headers: [], params: [], body: '' }] },
  { pkg: 'blog', doc: d0 });
  assert.match(text, /class ThingsNotifier extends _\$ThingsNotifier \{/);
  assert.match(text, /return fetchThings\(\);[^]*Future<List<Post>\?> fetchThings\(\) async \{/);
  assert.doesNotMatch(text, /undefined/);
});

test('build loads from the endpoint whose output has the provider\'s model and kind', () => {
  const d0 = dataDoc();
  const ep = (model, type) => ({ id: 'x1', name: 'load', method: 'GET', route: 'x', output: { model, type }, headers: [], params: [], body: '' });
  for (const [output, endpointOut, want] of [
    [{ type: 'list', model: 'Post' }, ep('Post', 'list'), 'FutureOr<List<Post>?> build() async {\n    return load();'],
    [{ type: 'single', model: 'Post' }, ep('Post', 'list'), 'FutureOr<Post?> build() async {\n    return null;'],
    [{ type: 'single', model: 'Post' }, ep('Tag', 'single'), 'FutureOr<Post?> build() async {\n    return null;'],
    // Without an output model the state is raw; an endpoint with no model either still feeds it.
    [{ type: 'list', model: '' }, ep('', 'list'), 'FutureOr<dynamic> build() async {\n    return load();'],
    [{ type: 'list', model: '' }, ep('json', 'list'), 'FutureOr<dynamic> build() async {\n    return null;'],
  ]) {
    const text = generateProviderFile({ id: 'prx', name: 'things', output, load: 'x1', apis: [endpointOut] }, { pkg: 'blog', doc: d0 });
    assert.ok(text.includes(want), `${JSON.stringify(output)} / ${JSON.stringify(endpointOut.output)}\n${text}`);
    assert.deepEqual(syntaxProblems(text), []);
  }
});

test('colours, themes and typography for two themes', () => {
  const d0 = themeDoc();
  const names = exportNames(d0);
  golden('colors.dart', generateColorsFile(d0.colors, d0.themes, { names }));
  golden('themes.dart', generateThemesFile(d0.colors, d0.themes, d0.colorRoles, { pkg: 'blog', names }));
  golden('typography.dart', generateTypographyFile(d0.typography, { pkg: 'blog', colors: d0.colors, names }));
});

test('no role mapped: no colour scheme and no scaffold colour; no style colour: no colours import', () => {
  const d0 = themeDoc();
  const themes = generateThemesFile(d0.colors, d0.themes, {}, { pkg: 'blog' });
  assert.doesNotMatch(themes, /colorScheme|scaffoldBackgroundColor/);
  const typo = generateTypographyFile([d0.typography[1]], { pkg: 'blog', colors: d0.colors });
  assert.doesNotMatch(typo, /colors\.dart|color:|letterSpacing: 0,/);
});

test('the text styles writer called with the styles alone finds their colours in the open document', async () => {
  const { state } = await import('../../../desktop/dist/assets/js/state.js');
  const d0 = themeDoc();
  const saved = state.colors;
  state.colors = d0.colors;
  try {
    const typo = generateTypographyFile(d0.typography);
    assert.match(typo, /import 'package:app\/constants\/colors\.dart';/);
    assert.match(typo, /color: VColors\.muted,/);
  } finally { state.colors = saved; }
});

test('mock objects read only their own members', async () => {
  const { mockDart } = await import('../../../desktop/dist/assets/js/codegen.js');
  const d0 = doc({ models: [{ id: 'm1', name: 'Thing', properties: [
    { id: 'p1', name: 'name', type: t('String') }, { id: 'p2', name: 'constructor', type: t('String'), required: false },
    { id: 'p3', name: '__proto__', type: t('String'), required: false }] }] });
  const data = JSON.parse('{"name": "a", "__proto__": "own"}');
  const text = mockDart({ id: 'k', name: 'thing', modelId: 'm1', kind: 'single', data }, 'thing', d0);
  // A private field is set through its public parameter.
  assert.equal(text, "final thing = Thing(\n  name: 'a',\n  constructor: null,\n  proto__: 'own'\n);");
});
