// This page's own changes against the real local web service, with the
// page's link under the test's control: answers held back (a slow link), a
// socket that drops with an answer on it, and HTTP saves that arrive
// newest-first. The store ends with the last edit made, whoever made it.
import '../../helpers/check-commits.mjs';
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory, serializeDocument, takeNamedMisses } from '../../../desktop/dist/assets/js/history.js';
import { setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import { initCollab, stopCollab, collabStatus, flushCollab } from '../../../desktop/dist/assets/js/collab.js';
import { ConfirmedList } from '../../../desktop/dist/assets/js/confirmed-list.js';
import { freshProject, add } from '../doc/fixtures.mjs';
import { startServer } from '../../service/harness.mjs';
import { waitFor } from '../../helpers/wait.mjs';

let s;
let owner;
before(async () => {
  s = await startServer();
  owner = await s.signUp('page-wire@example.com');
});
after(() => s.stop());

beforeEach(() => {
  freshProject();
  setHooks({ render: () => {}, isEditingText: () => false });
});
afterEach(() => {
  stopCollab();
  assert.deepEqual(takeNamedMisses(), [], 'no named commit missed a node written in place');
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const stored = async (id) => (await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).body.document;

/**
 * The page's HTTP save, as the project client makes it, with a wait of
 * `delay(k)` ms before the k-th one leaves; its `pending` counts the saves
 * not yet answered.
 */
const saver = (delay = () => 0) => {
  let k = 0;
  const save = async (id, content, version, changed, items) => {
    save.pending += 1;
    try {
      await sleep(delay(k++));
      const body = { content, version };
      if (changed && Object.keys(changed).length) body.changed = changed;
      if (items && Object.keys(items).length) body.items = items;
      const r = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body });
      return { ok: r.status < 300, status: r.status, data: r.body, error: r.body?.message };
    } finally {
      save.pending -= 1;
    }
  };
  save.pending = 0;
  return save;
};

/** A socket whose received messages wait while `held` is set, as on a slow link. */
class SlowSocket extends WebSocket {
  static held = false;
  static waiting = [];
  constructor(url) {
    super(url);
    SlowSocket.last = this;
    this.on('message', (data) => {
      const deliver = () => this.onmessage?.({ data: data.toString() });
      if (SlowSocket.held) SlowSocket.waiting.push(Object.assign(deliver, { text: data.toString() }));
      else deliver();
    });
  }

  static release() {
    SlowSocket.held = false;
    for (const deliver of SlowSocket.waiting.splice(0)) deliver();
  }
}
// The page reads messages through onmessage; the base class would call it itself.
Object.defineProperty(SlowSocket.prototype, 'onmessage', { value: null, writable: true });

async function openProject(env) {
  const b1 = add('container', { x: 0, w: 120, name: 'One' });
  const b2 = add('container', { x: 200, w: 120, name: 'Two' });
  saveHistory();
  const content = JSON.parse(JSON.stringify(serializeDocument()));
  const id = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Mine' } })).body.uuid;
  const saved = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content, version: null } });
  const page = initCollab(id, content, {
    version: saved.body.version,
    env: {
      base: () => s.url,
      origin: s.url,
      token: () => owner.access_token,
      who: () => 'me',
      storage: () => null,
      notify: () => {},
      alert: () => ({ dismiss() {} }),
      tell: () => {},
      inform: () => {},
      log: () => {},
      doc: new EventTarget(),
      win: new EventTarget(),
      ...env,
    },
  });
  return { id, version: saved.body.version, b1, b2, page };
}

const node = (nid) => state.nodes.find((n) => n.id === nid);

// Commits a change the way the editor does, and sends it at once.
function edit(change) {
  change();
  saveHistory();
  return flushCollab();
}

test('a value set back while a send is unanswered is sent and stored', async () => {
  const { id, version, b1, b2 } = await openProject({ WebSocket: SlowSocket, setTimeout, clearTimeout });
  await waitFor(() => collabStatus().open, 10000);
  const other = await s.socket(`/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(owner.access_token)}`);
  try {
    SlowSocket.held = true;
    // Someone else moves the second box first.
    const theirs = JSON.parse(JSON.stringify(serializeDocument().nodes)).map((n) => (n.id === b2.id ? { ...n, y: 66 } : n));
    other.send({ type: 'doc_update', payload: { slices: { nodes: theirs }, base: version, changed: { nodes: [b2.id] }, ref: 1 } });
    await waitFor(() => other.received.some((m) => m.type === 'doc_ack'), 10000);
    await edit(() => {
      node(b1.id).w = 300;
    });
    // Set back to the stored width while the first send has no answer, with another change beside it.
    await edit(() => {
      node(b1.id).w = 120;
      node(b2.id).x = 250;
    });
    // The first send's answer has come and waits on the slow link.
    await waitFor(() => SlowSocket.waiting.some((d) => JSON.parse(d.text).type === 'doc_ack'), 10000);
    SlowSocket.release();
    await waitFor(async () => {
      const st = collabStatus();
      if (!st.open || st.unsent.length || st.inFlight.length) return false;
      const doc = await stored(id);
      return doc.content.nodes.find((n) => n.id === b2.id).x === 250;
    }, 10000).catch(() => {});
    const nodes = (await stored(id)).content.nodes;
    const [one, two] = [b1.id, b2.id].map((nid) => nodes.find((n) => n.id === nid));
    assert.deepEqual([one.w, two.x, two.y], [120, 250, 66]);
    assert.deepEqual(JSON.parse(JSON.stringify(serializeDocument().nodes)), nodes, 'the page shows what is stored');
  } finally {
    SlowSocket.release();
    await other.close();
  }
});

/**
 * The page renames `box` and the service stores it, but the answer waits on the slow link while
 * another socket of the project (`other`, opened here) renames the box after; then the page's
 * socket closes with the answer on it. Resolves {other, dropped} once the page has seen the close.
 */
async function storedThenRenamedElsewhere(id, version, box) {
  await waitFor(() => collabStatus().open, 10000);
  const other = await s.socket(`/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(owner.access_token)}`);
  SlowSocket.held = true;
  await edit(() => {
    node(box.id).name = 'Mine';
  });
  await waitFor(() => SlowSocket.waiting.some((d) => JSON.parse(d.text).type === 'doc_ack'), 10000);
  other.send({ type: 'doc_update', payload: { slices: {}, items: { nodes: [{ id: box.id, set: { name: 'Theirs' } }] }, base: version + 1, ref: 1 } });
  await waitFor(() => other.received.some((m) => m.type === 'doc_ack'), 10000);
  const dropped = SlowSocket.last;
  dropped.close();
  // Closed: the send is no longer on its way, nor known to be stored.
  await waitFor(() => !collabStatus().open && !collabStatus().inFlight.length, 10000);
  SlowSocket.waiting.length = 0;
  SlowSocket.held = false;
  return { other, dropped };
}

test('a send whose answer a dropped socket took, changed by someone else since: the page takes their change, and the store keeps it', async () => {
  const { id, version, b1 } = await openProject({ WebSocket: SlowSocket, setTimeout, clearTimeout });
  const { other, dropped } = await storedThenRenamedElsewhere(id, version, b1);
  try {
    await waitFor(async () => {
      const st = collabStatus();
      return SlowSocket.last !== dropped && st.open && !st.unsent.length && !st.inFlight.length && node(b1.id).name === 'Theirs';
    }, 10000).catch(() => {});
    const nodes = (await stored(id)).content.nodes;
    assert.deepEqual([node(b1.id).name, nodes.find((n) => n.id === b1.id).name], ['Theirs', 'Theirs']);
    assert.deepEqual(collabStatus().unsent, []);
  } finally {
    SlowSocket.release();
    await other.close();
  }
});

test('a send whose answer a dropped socket took, changed by someone else since, then a save over HTTP: their change stays', async () => {
  // One socket only: once it drops, the page saves over HTTP.
  class OneSocket extends SlowSocket {
    static opened = 0;
    constructor(url) {
      if (OneSocket.opened++) throw new Error('no network for sockets');
      super(url);
    }
  }
  const probe = async (pid) => {
    const r = await s.api('GET', `/v1/project/${pid}`, { token: owner.access_token });
    return { ok: r.status < 300, status: r.status, data: r.body };
  };
  const save = saver();
  const { id, version, b1 } = await openProject({ WebSocket: OneSocket, setTimeout, clearTimeout, probe, save });
  const { other } = await storedThenRenamedElsewhere(id, version, b1);
  try {
    await edit(() => {
      node(b1.id).x = 77;
    });
    await waitFor(() => save.pending === 0 && !collabStatus().unsent.length, 10000).catch(() => {});
    const box = (await stored(id)).content.nodes.find((n) => n.id === b1.id);
    assert.deepEqual([node(b1.id).name, box.name, box.x], ['Theirs', 'Theirs', 77]);
  } finally {
    SlowSocket.release();
    await other.close();
  }
});

test('HTTP saves that would arrive newest-first: one goes at a time, and the last edit made is stored', async () => {
  class NoSocket {
    constructor() {
      throw new Error('no network for sockets');
    }
  }
  // Each save leaves later than the one after it would: sent together, they arrive newest-first.
  const save = saver((k) => Math.max(0, 400 - k * 100));
  const { id, b1 } = await openProject({
    WebSocket: NoSocket,
    save,
    probe: async () => ({ ok: false, status: -1 }),
  });
  for (const w of [10, 20, 30, 40, 50]) {
    edit(() => {
      node(b1.id).w = w;
    });
    await sleep(20);
  }
  await waitFor(async () => (await stored(id)).content.nodes.find((n) => n.id === b1.id).w === 50 && !collabStatus().unsent.length, 10000).catch(() => {});
  await waitFor(() => save.pending === 0, 10000); // any save still on its way lands
  assert.equal((await stored(id)).content.nodes.find((n) => n.id === b1.id).w, 50);
});

test('small edits sent by the items they changed end with the store holding the page’s document, each answer taken in per item', async () => {
  const { id, b1, b2, page } = await openProject({ WebSocket, setTimeout, clearTimeout });
  await waitFor(() => collabStatus().open, 10000);
  let added = null;
  const table = [
    ['move', () => { node(b1.id).x += 1; }],
    ['rename', () => { node(b2.id).name = 'Renamed'; }],
    ['add', () => { added = add('container', { x: 400, name: 'Three' }); }],
    ['reorder', () => { state.nodes = [node(b2.id), ...state.nodes.filter((n) => n.id !== b2.id)]; }],
    ['delete', () => { state.nodes = state.nodes.filter((n) => n.id !== added.id); }],
    ['a board item', () => { state.colors[0].value = '#0a0b0c'; }],
  ];
  for (const [name, change] of table) {
    const sent = collabStatus().sent;
    await edit(change);
    await waitFor(() => collabStatus().sent > sent && !collabStatus().inFlight.length && !collabStatus().unsent.length, 10000);
    const doc = (await stored(id)).content;
    assert.deepEqual(doc, JSON.parse(JSON.stringify(serializeDocument())), `${name}: the store holds the page’s document`);
    const nodes = page.confirmed.get('nodes');
    assert.ok(nodes instanceof ConfirmedList && nodes.cached === null, `${name}: confirmed per item`);
  }
});
