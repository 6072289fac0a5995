import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshProject, state, model } from './fixtures.mjs';
import {
  addressPreview, bodyError, anyProviderError, loadCandidates, outputText, applyChoice, addProvider, addEndpoint, removeEndpoint,
} from '../../../desktop/dist/assets/js/api.js';

test('address preview', () => {
  const ep = (version, route, params = []) => ({ version, route, params });
  const cases = [
    ['https://api.x.io/', ep('/v1/', '/users/:id/'), 'https://api.x.io/v1/users/:id'],
    ['https://api.x.io', ep('v2', 'items', [{ key: ' page ', value: ' 2 ' }, { key: '  ', value: 'x' }, { key: 'q', value: 'a b' }]), 'https://api.x.io/v2/items?page=2&q=a b'],
    ['', ep('', ''), 'set base URL & route'],
    ['', ep('', '', [{ key: 'a', value: '1' }]), '?a=1'],
    ['  /  ', ep(' v1 ', ''), 'v1'],
  ];
  for (const [base, e, want] of cases) assert.equal(addressPreview(base, e), want);
});

test('body problems only for methods that send a body', () => {
  const cases = [
    [{ method: 'GET', body: '{bad' }, null],
    [{ method: 'POST', body: '{bad' }, 'Body isn’t valid JSON'],
    [{ method: 'PUT', body: '  ' }, null],
    [{ method: 'PATCH', body: '{"a": [1, 2]}' }, null],
    [{ method: 'DELETE', body: 'nope' }, null],
  ];
  for (const [ep, want] of cases) assert.equal(bodyError(ep), want, JSON.stringify(ep));
});

test('output texts', () => {
  assert.equal(outputText({ type: 'list', model: '' }), '—');
  assert.equal(outputText({ type: 'single', model: 'json' }), 'dynamic');
  assert.equal(outputText({ type: 'list', model: 'json' }), 'List<dynamic>');
  assert.equal(outputText({ type: 'list', model: 'User' }), 'List<User>');
  assert.equal(outputText({ type: 'single', model: 'User' }), 'User');
});

test('the provider gate: outputs, bodies and names', () => {
  freshProject();
  model('User');
  const p = addProvider();
  const a = addEndpoint(p);
  assert.equal(anyProviderError(), false, 'empty outputs are never a problem');
  const cases = [
    [() => { p.output.model = 'json'; }, true],
    [() => { p.output.model = 'Ghost'; }, true],
    [() => { p.output.model = 'User'; }, false],
    [() => { a.output.model = 'json'; }, false],
    [() => { a.output.model = 'Ghost'; }, true],
    [() => { a.method = 'GET'; a.body = '{'; }, false],
    [() => { a.method = 'POST'; a.body = '{'; }, true],
    [() => { a.name = 'Endpoint'; }, true],
  ];
  for (const [i, [edit, want]] of cases.entries()) {
    p.output.model = ''; a.output.model = ''; a.method = 'GET'; a.body = ''; a.name = 'getAll';
    edit();
    assert.equal(anyProviderError(), want, 'case ' + i);
  }
  state.models[0].name = 'user';
  p.output.model = 'user';
  a.output.model = ''; a.name = 'getAll'; a.method = 'GET';
  assert.equal(anyProviderError(), true, 'an output naming an invalid model is a problem');
});

test('new items take ids and names from their counters', () => {
  freshProject();
  const p = addProvider();
  const a = addEndpoint(p);
  const b = addEndpoint(addProvider());
  assert.deepEqual([p.id, p.name, a.id, a.name, a.version, a.method, b.id], ['pr1', 'provider1', 'a1', 'endpoint1', 'v1', 'GET', 'a2']);
  p.load = 'a1';
  removeEndpoint('a1');
  assert.equal(p.load, null, 'deleting the loading endpoint clears load');
});

test('dropping load follows the dropdown that changed', () => {
  freshProject();
  model('User');
  const p = addProvider();
  p.output = { type: 'list', model: 'User' };
  const listEp = addEndpoint(p); listEp.output = { type: 'list', model: 'User' };
  const oneEp = addEndpoint(p); oneEp.output = { type: 'single', model: 'User' };
  assert.deepEqual(loadCandidates(p).map((a) => a.id), [listEp.id]);
  applyChoice('prov-load', p.id, oneEp.id);
  assert.equal(p.load, null, 'a non-candidate is never kept');
  applyChoice('prov-load', p.id, listEp.id);
  assert.equal(p.load, listEp.id);
  const steps = state.history.length;
  applyChoice('api-method', oneEp.id, 'POST');
  assert.equal(p.load, listEp.id, 'an unrelated endpoint edit keeps load');
  applyChoice('api-type', listEp.id, 'single');
  assert.equal(p.load, null, 'the loading endpoint stopped being a candidate');
  assert.equal(state.history.length, steps + 2, 'each choice is one undo step');
  applyChoice('api-type', listEp.id, 'list');
  applyChoice('prov-load', p.id, listEp.id);
  applyChoice('prov-type', p.id, 'single');
  assert.equal(p.load, null, 'changing the provider output drops its load');
  applyChoice('prov-load', p.id, oneEp.id);
  assert.equal(p.load, oneEp.id);
  applyChoice('prov-preview', p.id, '');
  assert.equal(p.preview, null);
  assert.equal(p.load, oneEp.id);
});
