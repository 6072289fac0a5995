// Documents nested deeper than the editor draws, or with an element inside
// itself, are neither stored nor relayed: the byte reader of the `nodes`
// slice against JSON.parse and the editor's own measure, then a save and a
// live update through the real service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { MAX_TREE_DEPTH, TREE_TEXTS, nodeLinks, treeRefusal } from '../../webservice/tree-depth.mjs';
import * as page from '../../desktop/dist/assets/js/tree-depth.js';

/** A chain n1 > n2 > … of `count` containers, linked both ways. */
const chain = (count) => Array.from({ length: count }, (_, i) => ({
  id: `n${i + 1}`, type: 'container', parentId: i ? `n${i}` : null, children: i < count - 1 ? [`n${i + 2}`] : [], x: 0, y: 0, w: 10, h: 10,
}));

test('the service keeps the editor’s limit', () => {
  assert.equal(MAX_TREE_DEPTH, page.MAX_TREE_DEPTH);
});

const texts = [
  ['an empty list', '[]'],
  ['not a list', '{"id":"n1"}'],
  ['white space and junk entries', ' [ 1 , "n1" , null , { "id" : "a" , "parentId" : null , "children" : [ "b" , 7 , {"x":"]"} ] } , {"id":"b","parentId":"a"} ] '],
  ['escapes in keys and values', '[{"\\u0069d":"a\\"b","children":["c\\\\"]},{"id":"c\\\\","parentId":"a\\"b","text":"\\"id\\":\\"x\\""}]'],
  ['a later member wins', '[{"id":"a","parentId":"b","parentId":null},{"id":"b","children":["a"],"children":3}]'],
  ['members of nested objects are not the element’s', '[{"id":"a","action":{"id":"zz","parentId":"a","children":["a"]}}]'],
  ['text values that look like members', '[{"id":"a","name":"\\"parentId\\":\\"a\\"","note":"}]{["}]'],
  ['a parent loop', JSON.stringify([{ id: 'a', parentId: 'b' }, { id: 'b', parentId: 'a' }])],
  ['a chain at the limit', JSON.stringify(chain(MAX_TREE_DEPTH))],
  ['a chain past the limit', JSON.stringify(chain(MAX_TREE_DEPTH + 1))],
  ['20,000 deep', JSON.stringify(chain(20000))],
];

const parsed = (text) => {
  const v = JSON.parse(text);
  if (!Array.isArray(v)) return null;
  return v.filter((n) => n !== null && typeof n === 'object' && !Array.isArray(n)).map((n) => ({
    id: typeof n.id === 'string' ? n.id : undefined,
    parentId: typeof n.parentId === 'string' ? n.parentId : undefined,
    children: Array.isArray(n.children) ? n.children.filter((c) => typeof c === 'string') : undefined,
  }));
};

for (const [name, text] of texts) {
  test(`the byte reader agrees with JSON.parse and the editor: ${name}`, () => {
    const links = nodeLinks(Buffer.from(text));
    assert.deepEqual(links, parsed(text));
    const nodes = JSON.parse(text);
    if (links) assert.deepEqual(page.measureTree(links), page.measureTree(nodes));
    const want = { deep: TREE_TEXTS.deep, cycle: TREE_TEXTS.cycle }[page.treeProblem(nodes)] ?? null;
    assert.equal(treeRefusal(new Map([['nodes', Buffer.from(text)]])), want);
  });
}

test('slices without nodes are never refused here', () => {
  assert.equal(treeRefusal(new Map([['nextId', Buffer.from('3')]])), null);
  assert.equal(treeRefusal(null), null);
});

let s;
let owner;
let editor;
let id;

const update = (slices) => ({ type: 'doc_update', payload: { slices } });
const projectSocket = (who) => s.socket(`/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(who.access_token)}`);
const stored = async () => (await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).body.document.content;

before(async () => {
  s = await startServer();
  [owner, editor] = await Promise.all([s.signUp('deep-owner@example.com', 'Dee Owner'), s.signUp('deep-editor@example.com', 'Dee Editor')]);
  id = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Deep' } })).body.uuid;
  await s.shareAccepted(owner, id, [[editor, 'Editor']]);
});
after(() => s?.stop());

test('a save past the limit or with an element inside itself is refused with its text, and nothing of it is kept', async () => {
  const atLimit = chain(MAX_TREE_DEPTH);
  const ok = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content: { nodes: atLimit, nextId: MAX_TREE_DEPTH + 1 }, version: 1 } });
  assert.equal(ok.status, 200);
  for (const [nodes, message] of [
    [chain(MAX_TREE_DEPTH + 1), TREE_TEXTS.deep],
    [chain(20000), TREE_TEXTS.deep],
    [[{ id: 'a', type: 'text', parentId: 'a' }], TREE_TEXTS.cycle],
  ]) {
    const r = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content: { nodes, nextId: 99999 }, version: null } });
    assert.equal(r.status, 400);
    assert.equal(r.body.message, message);
  }
  assert.deepEqual(await stored(), { nodes: atLimit, nextId: MAX_TREE_DEPTH + 1 });
});

test('a live update past the limit is dropped: neither relayed nor stored, and the socket goes on', async () => {
  const a = await projectSocket(editor);
  const b = await projectSocket(owner);
  try {
    const atB = b.next();
    a.send(update({ nodes: chain(20000), nextId: 20001 }));
    a.send(update({ nodes: [{ id: 'a', type: 'text', parentId: 'a' }] }));
    a.send(update({ apiBaseUrl: 'https://after.example' }));
    const got = await atB;
    assert.deepEqual([got.type, got.payload.slices], ['doc_update', { apiBaseUrl: 'https://after.example' }], 'only the sound update came through');
    const content = await stored();
    assert.equal(content.nodes.length, MAX_TREE_DEPTH);
    assert.equal(content.nextId, MAX_TREE_DEPTH + 1);
    assert.equal(content.apiBaseUrl, 'https://after.example');
  } finally {
    await Promise.all([a.close(), b.close()]);
  }
});
