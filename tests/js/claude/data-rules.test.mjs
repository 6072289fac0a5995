// The data tools' rules without the dispatcher: mock data checked against
// its model, and an API provider's endpoints, load and preview.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { state } from '../../../desktop/dist/assets/js/state.js';
import { parseType } from '../../../desktop/dist/assets/js/data.js';
import { ToolError } from '../../../desktop/dist/assets/js/claude-shared.js';
import {
  checkData, findBy, setEndpoints, providerSteps, MAX_MOCK,
} from '../../../desktop/dist/assets/js/claude-data-rules.js';
import { freshProject } from '../doc/fixtures.mjs';

const field = (name, type, required = true) => ({ id: `p_${name}`, name, type: parseType(type).type, required });

beforeEach(() => {
  freshProject();
  state.enums = [{ id: 'e1', name: 'Role', values: [{ id: 'ev1', name: 'admin' }, { id: 'ev2', name: 'guest' }] }];
  // Home first: a field's type names only what is already there.
  state.models = [{ id: 'm1', name: 'Home', properties: [field('city', 'String')] }];
  state.models.push(
    {
      id: 'm2',
      name: 'User',
      properties: [
        field('name', 'String'), field('age', 'int', false), field('score', 'double', false), field('ok', 'bool', false),
        field('tags', 'List<String>', false), field('marks', 'Map<String, int>', false), field('role', 'Role', false),
        field('home', 'Home', false),
      ],
    },
  );
});

/** The failure text of fn, or null when it passes. */
function refusal(fn) {
  try {
    fn();
    return null;
  } catch (err) {
    if (!(err instanceof ToolError)) throw err;
    return err.message;
  }
}

test('mock data: each value of its field\'s type, optional fields null, unknown fields and lists bounded', () => {
  const user = () => state.models[1];
  const full = { name: 'A', age: 3, score: 1.5, ok: true, tags: ['x'], marks: { a: 1 }, role: 'guest', home: { city: 'Oslo' } };
  assert.deepEqual(checkData(user(), 'single', full), full);
  assert.deepEqual(checkData(user(), 'single', { name: 'B' }),
    { name: 'B', age: null, score: null, ok: null, tags: null, marks: null, role: null, home: null });
  const rows = [
    [{ age: 1 }, 'data.name is required'],
    [{ name: 'A', age: 2.5 }, 'data.age must be a whole number, got 2.5'],
    [{ name: 'A', score: '1' }, 'data.score must be a number, got "1"'],
    [{ name: 'A', ok: 1 }, 'data.ok must be true or false, got 1'],
    [{ name: 5 }, 'data.name must be text, got 5'],
    [{ name: 'A', tags: 'x' }, 'data.tags must be a list, got "x"'],
    [{ name: 'A', tags: ['x', 2] }, 'data.tags[1] must be text, got 2'],
    [{ name: 'A', marks: { a: 'b' } }, 'data.marks.a must be a whole number, got "b"'],
    [{ name: 'A', role: 'owner' }, 'data.role must be one of Role\'s values (admin, guest), got "owner"'],
    [{ name: 'A', home: {} }, 'data.home.city is required'],
    [{ name: 'A', home: [] }, 'data.home must be a Home object'],
    [{ name: 'A', extra: 1, more: 2 }, 'data has no field "extra", "more" — User\'s fields are name, age, score, ok, tags, marks, role, home'],
  ];
  for (const [data, want] of rows) assert.equal(refusal(() => checkData(user(), 'single', data)), want, JSON.stringify(data));

  assert.equal(refusal(() => checkData(user(), 'single', [{ name: 'A' }])), 'For kind single, "data" is one object — or use kind "list"');
  assert.equal(refusal(() => checkData(user(), 'list', [])), 'For a list, "data" is a non-empty list of objects');
  assert.equal(refusal(() => checkData(user(), 'list', Array.from({ length: MAX_MOCK + 1 }, () => ({ name: 'A' })))), 'A mock list holds at most 50 items');
  assert.equal(checkData(user(), 'list', Array.from({ length: MAX_MOCK }, () => ({ name: 'A' }))).length, MAX_MOCK);
  assert.equal(refusal(() => checkData(user(), 'list', [{ name: 'A' }, { name: 1 }])), 'data[1].name must be text, got 1');

  state.models[1].properties.push(field('gone', 'Home', false));
  state.models[0].name = 'Place';
  assert.equal(refusal(() => checkData(user(), 'single', { name: 'A', gone: {} })), 'data.gone has type Home, which no longer exists — fix the model first');
});

test('finding an item by id before name; endpoints, load and preview of a provider', () => {
  const list = [{ id: 'a', name: 'x' }, { id: 'b', name: 'y' }];
  assert.equal(findBy(list, { id: 'b', name: 'x' }, 'thing'), list[1]);
  assert.equal(findBy(list, { name: 'x' }, 'thing'), list[0]);
  assert.equal(refusal(() => findBy(list, { id: 'c', name: 'x' }, 'thing')), 'No thing with id "c" — see get_data');
  assert.equal(refusal(() => findBy(list, { name: 'z' }, 'thing')), 'No thing named "z" — see get_data');

  const provider = { id: 'pr1', name: 'users', output: { type: 'single', model: '' }, apis: [], load: null, preview: null };
  setEndpoints(provider, [{ name: 'one', method: 'post', params: { q: 1 }, body: { a: 1 }, output: 'User' }, { name: 'raw', output: 'json', output_type: 'list' }]);
  assert.deepEqual(provider.apis.map((a) => [a.name, a.method, a.version, a.route, a.params.map((p) => [p.key, p.value]), a.body, a.output]), [
    ['one', 'POST', 'v1', '', [['q', '1']], '{\n  "a": 1\n}', { type: 'single', model: 'User' }],
    ['raw', 'GET', 'v1', '', [], '', { type: 'list', model: 'json' }],
  ]);
  assert.equal(refusal(() => setEndpoints(provider, [{ name: 'x', method: 'FETCH' }])), 'Method "FETCH" — GET, POST, PUT, PATCH or DELETE');
  assert.equal(refusal(() => setEndpoints(provider, [{ name: 'x', output: 'Nobody' }])), 'No model "Nobody" (or use "json")');

  providerSteps(provider, { output: 'User' });
  assert.equal(refusal(() => providerSteps(provider, { load: 'raw' })), 'load: "raw" returns list json, but the provider holds single User');
  providerSteps(provider, { load: 'one' });
  assert.equal(provider.load, provider.apis[0].id);
  state.mockSets = [{ id: 'k1', name: 'people', modelId: 'm2', kind: 'list' }, { id: 'k2', name: 'me', modelId: 'm2', kind: 'single' }];
  assert.equal(refusal(() => providerSteps(provider, { preview: 'people' })), 'preview: no single mock set of User named "people" (there are: me)');
  providerSteps(provider, { preview: 'me' });
  assert.equal(provider.preview, 'k2');
  providerSteps(provider, { load: '', preview: null });
  assert.deepEqual([provider.load, provider.preview], [null, null]);
});
