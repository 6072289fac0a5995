import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshProject, model, enumOf, T } from './fixtures.mjs';
import { parseType, typeToString, argCount, replaceTypeAt, freshType } from '../../../desktop/dist/assets/js/models.js';

test('typeToString writes Dart text', () => {
  const cases = [
    ['String', 'String'],
    ['List<int>', 'List<int>'],
    ['Set<User>', 'Set<User>'],
    ['Map<String,List<int>>', 'Map<String, List<int>>'],
    ['Map<String,Map<int,Set<bool>>>', 'Map<String, Map<int, Set<bool>>>'],
  ];
  for (const [src, want] of cases) assert.equal(typeToString(T(src)), want);
  assert.equal(typeToString(null), '');
  assert.equal(typeToString({ base: '' }), '');
});

test('parseType reads type text or names the problem', () => {
  freshProject();
  model('User', { name: 'String' });
  enumOf('Role', ['admin']);
  const ok = [
    ['String', 'String'],
    [' List < User > ', 'List<User>'],
    ['Map<String, List<Role>>', 'Map<String, List<Role>>'],
    ['Set<Map<int,double>>', 'Set<Map<int, double>>'],
  ];
  for (const [src, want] of ok) {
    const r = parseType(src);
    assert.equal(r.error, undefined, src);
    assert.equal(typeToString(r.type), want);
  }
  const bad = [
    ['List', 'List takes 1 type argument(s) in "List"'],
    ['Set<int,int>', 'Set takes 1 type argument(s) in "Set<int,int>"'],
    ['Map<String>', 'Map takes 2 type argument(s) in "Map<String>"'],
    ['int<String>', 'int takes no type argument(s) in "int<String>"'],
    ['List<Ghost>', 'Unknown type "Ghost" in "List<Ghost>" — a primitive, List/Set/Map, or a model/enum name'],
    ['Ghost', 'Unknown type "Ghost" in "Ghost" — a primitive, List/Set/Map, or a model/enum name'],
    ['', 'Can\'t read type ""'],
    ['List<>', 'Can\'t read type "List<>"'],
    ['9Lives', 'Can\'t read type "9Lives"'],
    ['List<int>>', 'Can\'t read type "List<int>>"'],
    ['List<int', 'Can\'t read type "List<int" — missing ">"'],
    ['Map<String, List<int>', 'Can\'t read type "Map<String, List<int>" — missing ">"'],
  ];
  for (const [src, want] of bad) assert.deepEqual(parseType(src), { error: want }, src);
});

test('argument counts and fresh types', () => {
  assert.deepEqual(['List', 'Set', 'Map', 'String', 'User'].map(argCount), [1, 1, 2, 0, 0]);
  assert.deepEqual(freshType('List'), T('List<String>'));
  assert.deepEqual(freshType('Map'), T('Map<String,String>'));
  assert.deepEqual(freshType('int'), T('int'));
});

test('a choice in the type picker replaces only its subtree', () => {
  const t = T('Map<String,List<int>>');
  assert.deepEqual(replaceTypeAt(t, [1, 0], 'Map'), T('Map<String,List<Map<String,String>>>'));
  assert.deepEqual(replaceTypeAt(t, [1], 'bool'), T('Map<String,bool>'));
  assert.deepEqual(replaceTypeAt(t, [], 'Set'), T('Set<String>'));
  assert.deepEqual(t, T('Map<String,List<int>>'), 'the original is untouched');
  assert.deepEqual(replaceTypeAt(t, [5], 'int'), t, 'a position that does not exist changes nothing');
});
