// The naming checks beside the inspector's fields, with their exact texts:
// screens and sections, routes, and a repeat's "each as" alias.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as props from '../../../desktop/dist/assets/js/props.js';
import * as gate from '../../../desktop/dist/assets/js/validate.js';
import { state, resetState } from '../../../desktop/dist/assets/js/state.js';

test('the inspector shows the export gate’s own checks', () => {
  for (const name of ['frameNameError', 'routeError', 'anyFrameError', 'routeOf']) {
    assert.equal(props[name], gate[name], `${name} has one definition`);
  }
});

test('frameNameError: the first rule a screen or section name breaks', () => {
  const cases = [
    ['home', null],
    ['_home', null],
    ['home_page2', null],
    ['  home  ', null],
    ['', 'Name can’t be empty'],
    ['   ', 'Name can’t be empty'],
    [undefined, 'Name can’t be empty'],
    ['home page', 'No spaces — use snake_case, e.g. home_page'],
    ['Home page', 'No spaces — use snake_case, e.g. home_page'],
    ['Home', 'Lowercase only — use snake_case, e.g. home_page'],
    ['2home', 'Can’t start with a number'],
    ['home-page', 'Use snake_case, e.g. home_page'],
    ['héllo', 'Use snake_case, e.g. home_page'],
    ['<img src=x>', 'No spaces — use snake_case, e.g. home_page'],
  ];
  for (const [name, want] of cases) assert.equal(props.frameNameError(name), want, JSON.stringify(name));
});

test('routeError: the first rule a route breaks', () => {
  const cases = [
    ['', null],
    ['/', null],
    ['/home', null],
    ['home', null],
    ['/user-profile/edit-2', null],
    [' /home ', null],
    ['/user profile', 'No spaces — use dashes, e.g. /user-profile'],
    ['/User', 'Lowercase only, e.g. /user-profile'],
    ['/user_profile', 'Use dashed-case, e.g. /user-profile'],
    ['/user--profile', 'Use dashed-case, e.g. /user-profile'],
    ['/-user', 'Use dashed-case, e.g. /user-profile'],
    ['//home', 'Use dashed-case, e.g. /user-profile'],
    ['/home/', 'Use dashed-case, e.g. /user-profile'],
  ];
  for (const [route, want] of cases) assert.equal(props.routeError(route), want, JSON.stringify(route));
});

test('aliasError: an "each as" name must be a loop variable the export can write', () => {
  resetState();
  state.mockSets = [{ id: 'mock1', name: 'users', modelId: 'm1', kind: 'list', count: 2, data: [] }];
  const cases = [
    ['item', null],
    ['user2', null],
    ['myItem_x', null],
    ['', 'Name can’t be empty'],
    ['  ', 'Name can’t be empty'],
    ['2nd', 'Can’t start with a number'],
    ['my item', 'No spaces allowed'],
    ['my-item', 'Only letters, numbers and underscores'],
    ['Item', 'Must start with a lowercase letter'],
    ['_item', 'Must start with a lowercase letter'],
    ['class', '“class” is a Dart keyword'],
    ['in', '“in” is a Dart keyword'],
    ['context', '“context” is already used by the exported code'],
    ['ref', '“ref” is already used by the exported code'],
    ['users', 'A mock set already has this name'],
  ];
  for (const [alias, want] of cases) assert.equal(gate.aliasError(alias), want, JSON.stringify(alias));
});
