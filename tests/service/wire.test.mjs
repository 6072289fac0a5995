// The collaboration wire: an update made against a known version carries
// per item only what changed, the service stores the same document as from
// the whole slice, and every page that applies what it is told ends with the
// stored document. Protocol values that can't be right are refused with an
// answer, and a merge that would put an element inside itself gives way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { waitFor } from '../helpers/wait.mjs';
import { listOps, applyOps } from '../../desktop/dist/assets/js/slice-ops.js';
import { changedIds } from '../../desktop/dist/assets/js/slice-merge.js';
import { treeProblem } from '../../desktop/dist/assets/js/tree-depth.js';
import { REFUSED_TEXTS } from '../../webservice/doc-batch.mjs';
import { TREE_TEXTS } from '../../webservice/tree-depth.mjs';

let s;
let owner;
before(async () => {
  s = await startServer();
  owner = await s.signUp('wire-owner@example.com');
});
after(() => s.stop());

const wsPath = (id) => `/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(owner.access_token)}`;
const stored = async (id) => (await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).body.document;

async function projectWith(content) {
  const id = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Wire' } })).body.uuid;
  const saved = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content, version: null } });
  assert.equal(saved.status, 200);
  return { id, version: saved.body.version };
}

// Waits for the socket's answer to `ref`.
async function answerTo(socket, ref) {
  let found;
  await waitFor(() => (found = socket.received.find((m) => (m.type === 'doc_ack' || m.type === 'doc_error') && m.payload.ref === ref)), 10000);
  return found;
}

const node = (id, parentId, extra = {}) => ({ id, type: parentId ? 'container' : 'frame', parentId, children: [], name: id, x: 0, y: 0, ...extra });
const BASE = {
  nodes: [
    node('n1', null, { children: ['n2', 'n3', 'n4'] }), node('n2', 'n1'), node('n3', 'n1'), node('n4', 'n1'),
  ],
  colors: [{ id: 'c1', name: 'Ink', value: '#111111' }, { id: 'c2', name: 'Paper', value: '#ffffff' }],
  models: [{ id: 'm1', name: 'User', props: [] }, { id: 'm2', name: 'Post', props: [] }],
  nextId: 5,
  apiBaseUrl: 'https://base.example',
};
const clone = (v) => JSON.parse(JSON.stringify(v));
const withNode = (doc, id, fields) => ({ ...doc, nodes: doc.nodes.map((n) => (n.id === id ? { ...n, ...fields } : n)) });

test('the wire as a table: ops against a base store the same document as the whole slice, and relays applied give the store', async () => {
  const rows = [
    ['move', (d) => withNode(d, 'n2', { x: 40, y: 12 })],
    ['rename', (d) => withNode(d, 'n3', { name: 'Header' })],
    ['add', (d) => ({
      ...withNode(d, 'n1', { children: ['n2', 'n3', 'n4', 'n5'] }),
      nodes: [...withNode(d, 'n1', { children: ['n2', 'n3', 'n4', 'n5'] }).nodes, node('n5', 'n1', { name: 'New' })],
      nextId: 6,
    })],
    ['delete', (d) => ({ ...withNode(d, 'n1', { children: ['n2', 'n4'] }), nodes: withNode(d, 'n1', { children: ['n2', 'n4'] }).nodes.filter((n) => n.id !== 'n3') })],
    ['reorder', (d) => {
      const moved = withNode(d, 'n1', { children: ['n4', 'n2', 'n3'] });
      const [n1, n2, n3, n4] = moved.nodes;
      return { ...moved, nodes: [n1, n4, n2, n3] };
    }],
    ['a board item', (d) => ({ ...d, colors: [{ ...d.colors[0], value: '#222222' }, d.colors[1]], models: [d.models[1], d.models[0]] })],
    ['a field removed', (d) => ({ ...d, nodes: d.nodes.map((n) => (n.id === 'n4' ? (({ name, ...rest }) => rest)(n) : n)) })],
  ];
  for (const [name, change] of rows) {
    const mine = change(clone(BASE));
    const whole = await projectWith(clone(BASE));
    const byOps = await projectWith(clone(BASE));
    const sender = await s.socket(wsPath(byOps.id));
    const watcher = await s.socket(wsPath(byOps.id));
    const oldStyle = await s.socket(wsPath(whole.id));
    try {
      const slices = {};
      const items = {};
      for (const key of Object.keys(mine)) {
        if (JSON.stringify(mine[key]) === JSON.stringify(BASE[key])) continue;
        if (Array.isArray(mine[key])) items[key] = listOps(BASE[key], mine[key]);
        else slices[key] = mine[key];
      }
      sender.send({ type: 'doc_update', payload: { slices, items, base: byOps.version, ref: 1 } });
      oldStyle.send({ type: 'doc_update', payload: { slices: Object.fromEntries(Object.keys({ ...slices, ...items }).map((k) => [k, mine[k]])), ref: 1 } });
      const [ack, oldAck] = [await answerTo(sender, 1), await answerTo(oldStyle, 1)];
      assert.equal(ack.type, 'doc_ack', name);
      assert.equal(oldAck.type, 'doc_ack', name);
      const [byOpsDoc, wholeDoc] = [await stored(byOps.id), await stored(whole.id)];
      assert.deepEqual(byOpsDoc.content, mine, `${name}: the ops store what was meant`);
      assert.deepEqual(byOpsDoc.content, wholeDoc.content, `${name}: the same document as from the whole slice`);
      // Only the changed items travel: no unchanged item is named.
      const named = Object.values(items).flat().map((op) => op.id);
      for (const key of Object.keys(items)) {
        for (const id of named.filter((i) => BASE[key].some((x) => x.id === i))) {
          assert.ok(changedIds(BASE[key], mine[key]).includes(id), `${name}: ${id} changed`);
        }
      }
      // The other page applies the relay to the version before it and has the stored document.
      const relay = await waitFor(() => watcher.received.find((m) => m.type === 'doc_update' && m.payload.version === ack.payload.version), 10000);
      const applied = { ...clone(BASE), ...relay.payload.slices };
      for (const [key, ops] of Object.entries(relay.payload.items ?? {})) applied[key] = applyOps(BASE[key], ops, key, { settle: false }).list;
      assert.deepEqual(applied, byOpsDoc.content, `${name}: the relay applied gives the store`);
      // The sender is told the same in its acknowledgement.
      assert.deepEqual(ack.payload.items, relay.payload.items, name);
    } finally {
      await Promise.all([sender.close(), watcher.close(), oldStyle.close()]);
    }
  }
});

test('a field the sender did not change keeps the newer stored value; the same field ends with the later value', async () => {
  const { id, version } = await projectWith(clone(BASE));
  const a = await s.socket(wsPath(id));
  const b = await s.socket(wsPath(id));
  try {
    b.send({ type: 'doc_update', payload: { slices: {}, items: { nodes: [{ id: 'n2', set: { y: 77, name: 'theirs' } }] }, base: version, ref: 1 } });
    await answerTo(b, 1);
    // A's copy still has the old y: it sends only the field it changed, against the old base.
    a.send({ type: 'doc_update', payload: { slices: {}, items: { nodes: listOps(BASE.nodes, withNode(BASE, 'n2', { x: 55, name: 'mine' }).nodes) }, base: version, ref: 1 } });
    await answerTo(a, 1);
    const n2 = (await stored(id)).content.nodes.find((n) => n.id === 'n2');
    assert.deepEqual([n2.x, n2.y, n2.name], [55, 77, 'mine']);
  } finally {
    await Promise.all([a.close(), b.close()]);
  }
});

test('two people changing different entries inside one item (a model’s fields, an endpoint’s headers, a colour’s values by theme) at once both keep theirs, over the socket and over HTTP', async () => {
  const model = { id: 'm1', name: 'User', properties: [{ id: 'p1', name: 'name', required: true }, { id: 'p2', name: 'age', required: true }] };
  const provider = { id: 'ap1', name: 'users', apis: [{ id: 'a1', name: 'list', headers: [{ id: 'h1', key: 'Accept' }, { id: 'h2', key: 'X-Key' }] }] };
  const colour = { id: 'c1', name: 'Brand', values: { light: { color: '#111111' }, dark: { color: '#222222' } } };
  const base = { ...clone(BASE), models: [model], providers: [provider], colors: [colour] };
  const edit = (key, fn) => {
    const doc = clone(base);
    fn(doc[key][0]);
    return doc;
  };
  const rows = [
    // [name, list key, their change, my change, the item both are kept in]
    ['a model: they add a field, I rename another', 'models',
      (m) => m.properties.push({ id: 'p3', name: 'email', required: true }), (m) => { m.properties[0].name = 'full_name'; },
      { ...model, properties: [{ id: 'p1', name: 'full_name', required: true }, model.properties[1], { id: 'p3', name: 'email', required: true }] }],
    ['a model: the same field, different settings', 'models',
      (m) => { m.properties[1].required = false; }, (m) => { m.properties[1].name = 'years'; },
      { ...model, properties: [model.properties[0], { id: 'p2', name: 'years', required: false }] }],
    ['a model: they remove a field, I change it', 'models',
      (m) => m.properties.splice(0, 1), (m) => { m.properties[0].name = 'full_name'; m.properties.push({ id: 'p4', name: 'mine', required: true }); },
      { ...model, properties: [model.properties[1], { id: 'p4', name: 'mine', required: true }] }],
    ['an endpoint’s headers, two lists deep', 'providers',
      (p) => { p.apis[0].headers[1].key = 'X-Theirs'; }, (p) => { p.apis[0].headers[0].key = 'X-Mine'; p.apis[0].name = 'all'; },
      { ...provider, apis: [{ id: 'a1', name: 'all', headers: [{ id: 'h1', key: 'X-Mine' }, { id: 'h2', key: 'X-Theirs' }] }] }],
    ['a colour: they change one theme’s value, I another', 'colors',
      (c) => { c.values.dark = { color: '#000000' }; }, (c) => { c.values.light = { color: '#ffffff' }; },
      { ...colour, values: { light: { color: '#ffffff' }, dark: { color: '#000000' } } }],
    ['a colour: they add a theme’s value, I drop another and rename', 'colors',
      (c) => { c.values.sepia = { color: '#704214' }; }, (c) => { delete c.values.dark; c.name = 'Ink'; },
      { ...colour, name: 'Ink', values: { light: colour.values.light, sepia: { color: '#704214' } } }],
  ];
  for (const viaHttp of [false, true]) {
    for (const [name, key, theirs, mine, want] of rows) {
      const label = `${name}${viaHttp ? ', mine over HTTP' : ''}`;
      const { id, version } = await projectWith(clone(base));
      const a = await s.socket(wsPath(id));
      const b = await s.socket(wsPath(id));
      try {
        // Both made their change against the same version; theirs is stored first.
        b.send({ type: 'doc_update', payload: { slices: {}, items: { [key]: listOps(base[key], edit(key, theirs)[key]) }, base: version, ref: 1 } });
        assert.equal((await answerTo(b, 1)).type, 'doc_ack', label);
        const items = { [key]: listOps(base[key], edit(key, mine)[key]) };
        if (viaHttp) {
          const r = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content: {}, version, items } });
          assert.equal(r.status, 200, label);
        } else {
          a.send({ type: 'doc_update', payload: { slices: {}, items, base: version, ref: 1 } });
          assert.equal((await answerTo(a, 1)).type, 'doc_ack', label);
        }
        const doc = (await stored(id)).content;
        assert.deepEqual(doc[key], [want], label);
        // Every page that applied the relays holds the same.
        const relays = b.received.filter((m) => m.type === 'doc_update' && m.payload.items?.[key]);
        const applied = relays.reduce((list, m) => applyOps(list, m.payload.items[key], key, { settle: false }).list, edit(key, theirs)[key]);
        assert.deepEqual(applied, doc[key], `${label}: the relay applied gives the store`);
      } finally {
        await Promise.all([a.close(), b.close()]);
      }
    }
  }
});

test('protocol values as a table: each is refused with an answer over the socket and a 400 over HTTP, and nothing is stored', async () => {
  const { id, version } = await projectWith(clone(BASE));
  const before = await stored(id);
  const loop = [node('a', 'b'), node('b', 'a')];
  const twice = { id: 'm1', set: { props: [{ id: 'p1', tags: [] }] }, lists: { props: [{ id: 'p1', set: { tags: [] }, lists: { tags: [] } }] } };
  const rows = [
    ['a base newer than the store', { slices: { apiBaseUrl: 'x' }, base: version + 50 }, REFUSED_TEXTS.baseAhead],
    ['nodes as an object', { slices: { nodes: { a: 1 } } }, 'The change’s “nodes” has the wrong shape'],
    ['nodes as a number', { slices: { nodes: 5 } }, 'The change’s “nodes” has the wrong shape'],
    ['nextId as text', { slices: { nextId: '7' } }, 'The change’s “nextId” has the wrong shape'],
    ['a colour selection as a number', { slices: { selectedColorId: 3 } }, 'The change’s “selectedColorId” has the wrong shape'],
    ['more changed ids than items', { slices: { nodes: BASE.nodes }, base: version, changed: { nodes: Array.from({ length: 50 }, (_, i) => `x${i}`) } }, REFUSED_TEXTS.tooManyIds],
    ['an element inside itself', { slices: { nodes: loop } }, TREE_TEXTS.cycle],
    ['ops of the wrong shape', { slices: {}, items: { nodes: [{ id: 'n2', set: 5 }] }, base: version }, REFUSED_TEXTS.badOps],
    ...[
      ['a field’s own ops without its value', { id: 'm1', set: {}, lists: { props: [] } }],
      ['a field’s own ops beside a value that is no list of records', { id: 'm1', set: { props: [1] }, lists: { props: [] } }],
      ['a field’s own ops of the wrong shape', { id: 'm1', set: { props: [] }, lists: { props: [{ id: 'p1', set: 5 }] } }],
      ['a field’s own ops as a list', { id: 'm1', set: { props: [] }, lists: [] }],
      ['a field’s own ops beside a whole item', { id: 'm1', item: { id: 'm1', props: [] }, lists: { props: [] } }],
      // Each item's own ops cost the stored list's length: twice for one item would cost it again per op.
      ['a field’s own ops twice for one item', twice, twice],
      ['an entry’s own ops twice for one entry', { id: 'm1', set: { props: [{ id: 'p1', tags: [] }] }, lists: { props: [twice.lists.props[0], twice.lists.props[0]] } }],
      ['a field’s changed keys without its value', { id: 'm1', set: {}, keys: { values: { set: {} } } }],
      ['a field’s changed keys beside a value that holds no records by key', { id: 'm1', set: { values: { a: 1 } }, keys: { values: { set: {} } } }],
      ['a field’s changed keys of the wrong shape', { id: 'm1', set: { values: {} }, keys: { values: { set: { a: 5 } } } }],
      ['a field’s unset keys that are not names', { id: 'm1', set: { values: {} }, keys: { values: { unset: [5] } } }],
      ['a field’s changed keys with another member', { id: 'm1', set: { values: {} }, keys: { values: { set: {}, item: {} } } }],
      ['a field’s changed keys twice for one item', { id: 'm1', set: { values: {} }, keys: { values: {} } }, { id: 'm1', set: { values: {} }, keys: { values: {} } }],
    ].map(([name, ...ops]) => [name, { slices: {}, items: { models: ops }, base: version }, REFUSED_TEXTS.badOps]),
  ];
  const socket = await s.socket(wsPath(id));
  try {
    for (const [i, [name, payload, text]] of rows.entries()) {
      socket.send({ type: 'doc_update', payload: { ...payload, ref: 100 + i } });
      const answer = await answerTo(socket, 100 + i);
      assert.deepEqual([answer.type, answer.payload.message], ['doc_error', text], `socket: ${name}`);
      const { slices, base = null, ...rest } = payload;
      const r = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content: slices, version: base, ...rest } });
      assert.deepEqual([r.status, r.body.message], [400, text], `HTTP: ${name}`);
    }
    assert.equal(socket.received.filter((m) => m.type === 'doc_ack' || m.type === 'doc_error').length, rows.length, 'exactly one answer each');
    assert.deepEqual(await stored(id), before);
  } finally {
    await socket.close();
  }
});

test('members of the wrong kind are refused with an answer over the socket, as over HTTP, and nothing of the change is stored', async () => {
  const { id, version } = await projectWith(clone(BASE));
  const before = await stored(id);
  // Each with a slice beside it: taken as missing, the member would be dropped and the rest stored.
  const move = { nodes: [{ id: 'n2', set: { x: 40 } }] };
  const rows = [
    ['ops as a list', { base: version, items: move.nodes }],
    ['ops as text', { base: version, items: JSON.stringify(move) }],
    ['changed ids as a list', { base: version, changed: ['n2'], slices: { nodes: withNode(BASE, 'n2', { x: 40 }).nodes } }],
    ['a base as text', { base: String(version), changed: { nodes: ['n2'] }, slices: { nodes: withNode(BASE, 'n2', { x: 40 }).nodes } }],
  ];
  const socket = await s.socket(wsPath(id));
  try {
    for (const [i, [name, { slices = {}, base, ...rest }]] of rows.entries()) {
      const payload = { slices: { apiBaseUrl: 'https://late.example', ...slices }, base, ...rest };
      socket.send({ type: 'doc_update', payload: { ...payload, ref: 200 + i } });
      const answer = await answerTo(socket, 200 + i);
      assert.deepEqual([answer.type, answer.payload.message], ['doc_error', REFUSED_TEXTS.badOps], `socket: ${name}`);
      const r = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content: payload.slices, version: base, ...rest } });
      assert.equal(r.status, 400, `HTTP: ${name}`);
    }
    assert.deepEqual(await stored(id), before);
  } finally {
    await socket.close();
  }
});

test('an update that names itself is answered also when it is refused before it is read: from a Viewer, or without its slices', async () => {
  const { id } = await projectWith(clone(BASE));
  const before = await stored(id);
  const viewer = await s.signUp('wire-viewer@example.com');
  await s.shareAccepted(owner, id, [[viewer, 'Viewer']]);
  const asViewer = await s.socket(`/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(viewer.access_token)}`);
  const asOwner = await s.socket(wsPath(id));
  try {
    asViewer.send({ type: 'doc_update', payload: { slices: { apiBaseUrl: 'viewer' }, ref: 1 } });
    const refused = await answerTo(asViewer, 1);
    assert.deepEqual([refused.type, refused.payload.message], ['doc_error', 'Viewers can’t change this project']);
    for (const [ref, slices] of [[2, 5], [3, 'text'], [4, undefined]]) {
      asOwner.send({ type: 'doc_update', payload: { slices, ref } });
      const answer = await answerTo(asOwner, ref);
      assert.deepEqual([answer.type, answer.payload.message], ['doc_error', REFUSED_TEXTS.badOps], `slices: ${slices}`);
    }
    assert.deepEqual(await stored(id), before);
  } finally {
    await asViewer.close();
    await asOwner.close();
  }
});

// A node list with a stale link (x lists y, whose parent is elsewhere): no loop on its own.
const STALE = [
  node('z', null, { children: ['y', 'q'] }), node('y', 'z'), node('q', 'z', { children: ['x'] }), node('x', 'q', { children: ['y'] }),
];
const FRESH = STALE.map((n) => (n.id === 'x' ? { ...n, children: [] } : n));
// Moving q under y: no loop on its own either; together with the stale link, y → q → x → y.
const MOVED = FRESH.map((n) => (n.id === 'q' ? { ...n, parentId: 'y' } : n.id === 'y' ? { ...n, children: ['q'] } : n.id === 'z' ? { ...n, children: ['y'] } : n));

test('a merge that would put an element inside itself gives way, over the socket and over HTTP, and is answered', async () => {
  assert.equal(treeProblem(STALE), null);
  assert.equal(treeProblem(MOVED), null);
  const ways = [
    ['socket, whole slice', 'socket', { slices: { nodes: MOVED }, changed: { nodes: ['q'] } }],
    ['socket, ops', 'socket', { slices: {}, items: { nodes: [{ id: 'q', set: { parentId: 'y' } }] } }],
    ['HTTP, whole slice', 'http', { slices: { nodes: MOVED }, changed: { nodes: ['q'] } }],
    ['HTTP, ops', 'http', { slices: {}, items: { nodes: [{ id: 'q', set: { parentId: 'y' } }] } }],
  ];
  for (const [name, door, { slices, ...rest }] of ways) {
    const { id, version } = await projectWith({ nodes: FRESH, nextId: 9 });
    // Someone stores the stale link after the mover's base.
    assert.equal((await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content: { nodes: STALE }, version: null } })).status, 200);
    if (door === 'socket') {
      const socket = await s.socket(wsPath(id));
      socket.send({ type: 'doc_update', payload: { slices, ...rest, base: version, ref: 7 } });
      const answer = await answerTo(socket, 7);
      await socket.close();
      assert.equal(answer.type, 'doc_ack', name);
    } else {
      const r = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content: slices, version, ...rest } });
      assert.equal(r.status, 200, name);
    }
    const nodes = (await stored(id)).content.nodes;
    assert.equal(treeProblem(nodes), null, `${name}: the store holds no element inside itself`);
    assert.deepEqual(nodes, STALE, `${name}: the mover's change gave way`);
  }
});

test('a long changed list holds up a health request no more than a plain message of the same size does', async () => {
  const { id, version } = await projectWith(clone(BASE));
  const socket = await s.socket(wsPath(id));
  const ids = Array.from({ length: 2_000_000 }, (_, i) => `n${i}`);
  const long = JSON.stringify({ type: 'doc_update', payload: { slices: { nodes: BASE.nodes }, base: version, changed: { nodes: ids }, ref: 1 } });
  // The same size in one text value of a slice.
  const plain = JSON.stringify({ type: 'doc_update', payload: { slices: { nodes: BASE.nodes, apiBaseUrl: 'p'.repeat(long.length - 100) }, ref: 2 } });
  // How long a health request waits while the service takes `text`.
  const timed = async (text, ref) => {
    // Asked once the message has left, so the service is taking it meanwhile.
    await new Promise((resolve) => socket.ws.send(text, resolve));
    const started = performance.now();
    await s.call('GET', '/health');
    const waited = performance.now() - started;
    await answerTo(socket, ref);
    return waited;
  };
  try {
    const rounds = [];
    for (let k = 0; k < 5; k++) rounds.push([await timed(plain, 2), await timed(long, 1)]);
    const [plainMs, longMs] = [0, 1].map((j) => rounds.map((r) => r[j]).sort((a, b) => a - b)[2]);
    assert.ok(longMs <= 4 * plainMs + 100, `health waited ${longMs.toFixed(0)} ms beside the long list, ${plainMs.toFixed(0)} ms beside a plain message`);
    assert.equal(socket.received.find((m) => m.payload?.ref === 1).payload.message, REFUSED_TEXTS.tooManyIds);
  } finally {
    await socket.close();
  }
});
