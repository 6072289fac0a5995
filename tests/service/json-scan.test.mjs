// The service's JSON scanner against JSON.parse: the same verdict on valid
// and broken text, the depth bound kept, and member spans that cut out
// exactly the member's text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { scanJson, membersOf } from '../../webservice/json-scan.mjs';
import { seeded } from '../helpers/random.mjs';

const DEEP = 64;
const parses = (text) => {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
};
const accepts = (text) => {
  const r = scanJson(Buffer.from(text), { maxDepth: DEEP });
  return !r.error && !r.empty;
};

const CASES = [
  // valid
  '0', '-0', '12', '-3.25e+10', '1E5', '0.5', '"a"', '""', '"\\u00e9\\n\\"\\\\\\/"', 'true', 'false', 'null',
  '[]', '{}', ' [ 1 , 2 ] ', '{"a":{"b":[{"c":null}]}}', '[[[[]]]]', '{"k":"v","k":1}', '"é😀"', '\n\t{ "x" : [ true , false ] }\r\n',
  '[{}, [], "", 0]', '{"a":[],"b":{}}',
  // not JSON
  '', ' ', '01', '-', '1.', '.5', '1e', '1e+', '+1', '0x1', 'tru', 'nul', 'True', 'NaN', '"abc', '"a\tb"', '"\\x"', '"\\u12g4"',
  '[1,]', '[,1]', '{"a":1,}', '{"a" 1}', '{a:1}', "{'a':1}", '[1 2]', '{"a":1}}', '[1]]', '{"a":[}', '[}', '1 2', '{} {}', '"\\u12"',
  '{"a":1', '[', '{', '{"a"', '{"a":', '[1,', '"\\', '{"a":1 "b":2}', '[1}', '{]', 'nulll', 'falsey', '-a', '1.e5',
];

test('the scanner accepts exactly what JSON.parse accepts', () => {
  for (const text of CASES) assert.equal(accepts(text), parses(text), JSON.stringify(text));
  assert.equal(scanJson(Buffer.from('  \n'), { maxDepth: 8 }).empty, true, 'white space only is empty, not an error');
});

test('random documents, valid and damaged, get JSON.parse’s verdict', () => {
  const rand = seeded(12);
  const pick = (xs) => xs[Math.floor(rand() * xs.length)];
  const value = (depth) => {
    const r = rand();
    if (depth > 4 || r < 0.3) return pick([0, -1.5, 2e21, 'text', 'é "q" \\ \n', true, false, null, '']);
    if (r < 0.65) return Array.from({ length: Math.floor(rand() * 4) }, () => value(depth + 1));
    return Object.fromEntries(Array.from({ length: Math.floor(rand() * 4) }, (_, i) => [pick(['a', 'nodes', `k${i}`, 'ü']), value(depth + 1)]));
  };
  for (let round = 0; round < 1000; round++) {
    let text = JSON.stringify(value(0), null, rand() < 0.5 ? 0 : 1);
    if (round % 2) {
      // Damage one byte: delete it, or put a structural character in its place.
      const at = Math.floor(rand() * text.length);
      text = rand() < 0.5 ? text.slice(0, at) + text.slice(at + 1) : text.slice(0, at) + pick(['{', '}', ',', '"', ':', ']', 'x', '\\']) + text.slice(at + 1);
    }
    assert.equal(accepts(text), parses(text), text);
  }
});

test('nesting deeper than the bound is refused as such; the bound itself is fine', () => {
  const nested = (n) => '['.repeat(n) + ']'.repeat(n);
  const cases = [
    [nested(8), null],
    [nested(9), 'depth'],
    [`{"a":${nested(7)}}`, null],
    [`{"a":${nested(8)}}`, 'depth'],
    [`[${'{"a":'.repeat(7)}1${'}'.repeat(7)}]`, null],
    [`[${'{"a":'.repeat(8)}1${'}'.repeat(8)}]`, 'depth'],
  ];
  for (const [text, error] of cases) assert.equal(scanJson(Buffer.from(text), { maxDepth: 8 }).error, error, text);
  // The attack: 100,000 arrays deep is refused early, without building anything.
  const attack = Buffer.from(`{"type":"doc_update","payload":{"slices":{"nodes":${nested(100_000)}}}}`);
  assert.equal(scanJson(attack, { maxDepth: 128, path: ['payload', 'slices'] }).error, 'depth');
});

test('members of the chosen objects are cut out exactly, escaped keys decoded', () => {
  const text = ' {"type" : "doc_update", "payload":{"x":[{"slices":1}],"slices":{ "nodes" :[{"id":"n1","children":[]}],' +
    '"nextId":7, "\\u006eame":"é\\"}", "apiBaseUrl":null, "pages":{}}}} ';
  const bytes = Buffer.from(text);
  const r = scanJson(bytes, { maxDepth: 16, path: ['payload', 'slices'] });
  assert.equal(r.error, null);
  const cutOut = (e) => bytes.subarray(e.start, e.end).toString();
  const root = membersOf(r.levels[0]);
  assert.equal(cutOut(root.get('type')), '"doc_update"');
  assert.equal(root.get('payload').kind, 0x7b);
  assert.deepEqual([...membersOf(r.levels[1]).keys()], ['x', 'slices']);
  const slices = membersOf(r.levels[2]);
  assert.deepEqual([...slices.keys()], ['nodes', 'nextId', 'name', 'apiBaseUrl', 'pages']);
  assert.equal(cutOut(slices.get('nodes')), '[{"id":"n1","children":[]}]');
  assert.equal(cutOut(slices.get('nextId')), '7');
  assert.equal(cutOut(slices.get('name')), '"é\\"}"');
  assert.equal(cutOut(slices.get('apiBaseUrl')), 'null');
  assert.equal(cutOut(slices.get('pages')), '{}');
  assert.equal(bytes.subarray(r.rootStart, r.rootEnd).toString(), text.trim());
  // The same within a view of a larger buffer, as a worker thread gets it.
  const wider = Buffer.concat([Buffer.from('xxxx'), bytes]).subarray(4);
  assert.deepEqual(membersOf(scanJson(wider, { maxDepth: 16, path: ['payload', 'slices'] }).levels[2]).get('name').key, 'name');
});

test('a level is missing when its object is not an object, and the last of repeated keys decides', () => {
  const path = ['content'];
  const levels = (text) => scanJson(Buffer.from(text), { maxDepth: 8, path }).levels;
  assert.equal(levels('{"content":[1]}')[1], null);
  assert.equal(levels('[{"content":{}}]')[0], null);
  assert.equal(levels('{"content":{"a":1},"content":2}')[1], null, 'a later non-object replaces the earlier object');
  const again = levels('{"content":{"a":1},"content":{"b":2}}');
  assert.deepEqual([...membersOf(again[1]).keys()], ['b']);
  const dup = scanJson(Buffer.from('{"content":{"a":1,"a":22}}'), { maxDepth: 8, path });
  assert.equal(membersOf(dup.levels[1]).get('a').start, '{"content":{"a":1,"a":'.length);
  assert.deepEqual(levels('{"content":{}}')[1], []);
});
