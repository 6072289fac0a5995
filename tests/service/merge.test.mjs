// Two people editing one project at the same moment, over the versioned
// protocol: edits to different items both survive, the same field ends with
// one value, and every socket ends showing exactly what is stored. A socket
// that joins saying which version it holds learns the whole stored document.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { waitFor } from '../helpers/wait.mjs';
import { changedIds } from '../../desktop/dist/assets/js/slice-merge.js';

let s;
let owner;
let editor;
before(async () => {
  s = await startServer();
  [owner, editor] = await Promise.all([s.signUp('merge-owner@example.com'), s.signUp('merge-editor@example.com')]);
});
after(() => s.stop());

const wsPath = (id, who, since) =>
  `/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(who.access_token)}${since === undefined ? '' : `&since=${since}`}`;

async function sharedProject(name, content) {
  const id = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name } })).body.uuid;
  await s.shareAccepted(owner, id, [[editor, 'Editor']]);
  const saved = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content, version: null } });
  assert.equal(saved.status, 200);
  return { id, version: saved.body.version };
}

const stored = async (id) => (await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).body.document;

/**
 * A page as the protocol has it, with no edits of its own pending: what it
 * shows is what it confirmed. Updates older than what it holds are ignored;
 * an acknowledgement confirms the slices it sent, unless they came back
 * merged at that version.
 */
async function page(id, who, doc, version) {
  const socket = await s.socket(wsPath(id, who, version));
  const p = { socket, shown: structuredClone(doc), version, sent: new Map(), backAt: new Map(), ref: 0 };
  socket.ws.on('message', (data) => {
    const { type, payload } = JSON.parse(data.toString());
    if (type === 'doc_update' && payload.version > p.version) {
      Object.assign(p.shown, payload.slices);
      p.version = payload.version;
      p.backAt.set(payload.version, new Set(Object.keys(payload.slices)));
    } else if (type === 'doc_update' && payload.version === p.version) {
      // Merged slices sent back to this page come at the version of its own write.
      Object.assign(p.shown, payload.slices);
      for (const key of Object.keys(payload.slices)) p.backAt.get(payload.version)?.add(key);
    } else if (type === 'doc_ack') {
      const back = p.backAt.get(payload.version) ?? new Set();
      for (const [key, value] of Object.entries(p.sent.get(payload.ref))) if (!back.has(key)) p.shown[key] = value;
      p.version = Math.max(p.version, payload.version);
      p.acked = payload.ref;
    }
  });
  /** Sends this page's new value of some slices, made from what it shows. */
  p.edit = (slices) => {
    const ref = ++p.ref;
    const changed = {};
    for (const [key, value] of Object.entries(slices)) {
      if (Array.isArray(value)) changed[key] = changedIds(p.shown[key] ?? [], value);
    }
    p.sent.set(ref, slices);
    socket.send({ type: 'doc_update', payload: { slices, base: p.version, changed, ref } });
    return ref;
  };
  return p;
}

const node = (id, parentId, extra = {}) => ({ id, type: parentId ? 'container' : 'frame', parentId, children: [], name: id, x: 0, ...extra });
const BASE = {
  nodes: [node('n1', null, { children: ['n2', 'n3', 'n4'] }), node('n2', 'n1'), node('n3', 'n1'), node('n4', 'n1')],
  nextId: 5,
  apiBaseUrl: 'https://base.example',
};
const edit = (nodes, id, fields) => nodes.map((n) => (n.id === id ? { ...n, ...fields } : n));
const byId = (nodes, id) => nodes.find((n) => n.id === id);

const TRIALS = [
  {
    name: 'different fields of different nodes',
    a: (d) => ({ nodes: edit(d.nodes, 'n2', { name: 'from A' }) }),
    b: (d) => ({ nodes: edit(d.nodes, 'n3', { x: 40 }) }),
    check: (doc) => {
      assert.equal(byId(doc.nodes, 'n2').name, 'from A');
      assert.equal(byId(doc.nodes, 'n3').x, 40);
    },
  },
  {
    name: 'a new child each under one parent, counters moved on',
    a: (d) => ({
      nodes: [...edit(d.nodes, 'n1', { children: ['n2', 'n3', 'n4', 'n5'] }), node('n5', 'n1')],
      nextId: 6,
    }),
    b: (d) => ({
      nodes: [...edit(d.nodes, 'n1', { children: ['n2', 'n3', 'n4', 'n6'] }), node('n6', 'n1')],
      nextId: 7,
    }),
    check: (doc) => {
      assert.ok(byId(doc.nodes, 'n5') && byId(doc.nodes, 'n6'), 'both new nodes');
      assert.deepEqual([...byId(doc.nodes, 'n1').children].sort(), ['n2', 'n3', 'n4', 'n5', 'n6']);
      assert.equal(doc.nextId, 7, 'the larger counter');
    },
  },
  {
    name: 'one deletes a node while the other edits another',
    a: (d) => ({ nodes: edit(d.nodes, 'n1', { children: ['n2', 'n3'] }).filter((n) => n.id !== 'n4') }),
    b: (d) => ({ nodes: edit(d.nodes, 'n2', { name: 'renamed' }), apiBaseUrl: 'https://b.example' }),
    check: (doc) => {
      assert.equal(byId(doc.nodes, 'n4'), undefined, 'the deleted node stays deleted');
      assert.deepEqual(byId(doc.nodes, 'n1').children, ['n2', 'n3']);
      assert.equal(byId(doc.nodes, 'n2').name, 'renamed');
      assert.equal(doc.apiBaseUrl, 'https://b.example');
    },
  },
  {
    name: 'one moves a node to the front while the other edits it',
    a: (d) => {
      const nodes = edit(d.nodes, 'n1', { children: ['n4', 'n2', 'n3'] });
      return { nodes: [nodes[0], nodes[3], nodes[1], nodes[2]] };
    },
    b: (d) => ({ nodes: edit(d.nodes, 'n3', { name: 'kept' }) }),
    check: (doc) => {
      assert.deepEqual(byId(doc.nodes, 'n1').children, ['n4', 'n2', 'n3']);
      assert.equal(byId(doc.nodes, 'n3').name, 'kept');
    },
  },
  {
    // n1 [n2 n3], n2 [n4]: A puts n2 under n3 while B puts n3 under n4, inside n2.
    name: 'moves that cross',
    base: {
      nodes: [node('n1', null, { children: ['n2', 'n3'] }), node('n2', 'n1', { children: ['n4'] }), node('n3', 'n1'), node('n4', 'n2')],
    },
    a: (d) => ({
      nodes: edit(edit(edit(d.nodes, 'n1', { children: ['n3'] }), 'n2', { parentId: 'n3' }), 'n3', { children: ['n2'] }),
    }),
    b: (d) => ({
      nodes: edit(edit(edit(d.nodes, 'n1', { children: ['n2'] }), 'n3', { parentId: 'n4' }), 'n4', { children: ['n3'] }),
    }),
    check: (doc) => {
      for (const n of doc.nodes) {
        const seen = new Set();
        for (let cur = n; cur.parentId !== null; cur = byId(doc.nodes, cur.parentId)) {
          assert.ok(!seen.has(cur.id), `${n.id} is not inside itself`);
          seen.add(cur.id);
        }
        const under = doc.nodes.filter((c) => c.parentId === n.id).map((c) => c.id);
        assert.deepEqual([...n.children].sort(), under.sort(), `${n.id} lists the nodes under it`);
      }
    },
  },
  {
    name: 'the same field of the same node',
    a: (d) => ({ nodes: edit(d.nodes, 'n2', { name: 'A wins?' }) }),
    b: (d) => ({ nodes: edit(d.nodes, 'n2', { name: 'B wins?' }) }),
    check: (doc) => assert.ok(['A wins?', 'B wins?'].includes(byId(doc.nodes, 'n2').name), 'one of the two values'),
  },
];

test('two sockets sending edits on the same base: every edit survives by id, and both end equal to the store', async () => {
  for (const trial of TRIALS) {
    const base = trial.base ?? BASE;
    const { id, version } = await sharedProject(trial.name, base);
    const a = await page(id, owner, base, version);
    const b = await page(id, editor, base, version);
    try {
      // Sent at once: neither has seen the other's edit.
      const refA = a.edit(trial.a(base));
      const refB = b.edit(trial.b(base));
      assert.ok(await waitFor(() => a.acked === refA && b.acked === refB, 30_000), `${trial.name}: both acknowledged`);
      const doc = await stored(id);
      assert.equal(doc.version, version + 2, trial.name);
      trial.check(doc.content);
      for (const [who, p] of [['A', a], ['B', b]]) {
        assert.ok(await waitFor(() => p.version === doc.version, 30_000), `${trial.name}: ${who} reached the stored version`);
        assert.deepEqual(p.shown, doc.content, `${trial.name}: ${who} shows what is stored`);
      }
    } finally {
      await Promise.all([a.socket.close(), b.socket.close()]);
    }
  }
});

test('a socket joining with an older version first gets the whole stored document; with the current one, nothing', async () => {
  const { id, version } = await sharedProject('Join', BASE);
  const later = await s.api('PUT', `/v1/project/${id}`, { token: editor.access_token, body: { content: { apiBaseUrl: 'https://later.example' }, version } });
  const current = later.body.version;
  const cases = [
    ['an older version', version, { type: 'doc_update', payload: { slices: { ...BASE, apiBaseUrl: 'https://later.example' }, version: current, full: true } }],
    ['the current version', current, null],
    ['no version (an older page)', undefined, null],
  ];
  for (const [name, since, expected] of cases) {
    const socket = await s.socket(wsPath(id, editor, since));
    try {
      await socket.flush();
      assert.deepEqual(socket.received, expected ? [expected] : [], name);
    } finally {
      await socket.close();
    }
  }
});

test('a save over HTTP with a base and changed ids merges like a socket update', async () => {
  const { id, version } = await sharedProject('Put merge', BASE);
  const first = await s.api('PUT', `/v1/project/${id}`, {
    token: owner.access_token,
    body: { content: { nodes: edit(BASE.nodes, 'n2', { name: 'live' }) }, version, changed: { nodes: ['n2'] } },
  });
  assert.equal(first.status, 200);
  // A page that was offline since `version` saves its edit of another node.
  const offline = edit(BASE.nodes, 'n4', { name: 'offline' });
  const second = await s.api('PUT', `/v1/project/${id}`, {
    token: editor.access_token,
    body: { content: { nodes: offline }, version, changed: { nodes: changedIds(BASE.nodes, offline) } },
  });
  assert.equal(second.status, 200);
  assert.equal(second.body.version, version + 2);
  const doc = await stored(id);
  assert.equal(byId(doc.content.nodes, 'n2').name, 'live');
  assert.equal(byId(doc.content.nodes, 'n4').name, 'offline');
});
