// Random runs of edits against the real local web service: the person's
// commits, undos and redos, values typed and committed later, and someone
// else's changes by ops on another socket, in a seeded order, to boxes and to
// the fields of one model. Whenever the page is quiet the store holds exactly
// the page's document, every value the person set last is in both, and so is
// every model field the other person added or set.
import '../../helpers/check-commits.mjs';
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { state } from '../../../desktop/dist/assets/js/state.js';
import {
  saveHistory, serializeDocument, undo, redo, amendStep, allOrNothing, takeNamedMisses,
} from '../../../desktop/dist/assets/js/history.js';
import { setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import { initCollab, stopCollab, collabStatus, flushCollab } from '../../../desktop/dist/assets/js/collab.js';
import { listOps } from '../../../desktop/dist/assets/js/slice-ops.js';
import { treeProblem } from '../../../desktop/dist/assets/js/tree-depth.js';
import { freshProject, add } from '../doc/fixtures.mjs';
import { startServer } from '../../service/harness.mjs';
import { waitFor } from '../../helpers/wait.mjs';
import { seeded } from '../../helpers/random.mjs';

let s;
let owner;
before(async () => {
  s = await startServer();
  owner = await s.signUp('random-edits@example.com');
});
after(() => s.stop());
afterEach(() => {
  stopCollab();
  assert.deepEqual(takeNamedMisses(), [], 'no named commit missed a node written in place');
});

const plain = (v) => JSON.parse(JSON.stringify(v));

// The page's HTTP save, as the project client makes it.
async function saver(id, content, version, changed, items) {
  const body = { content, version };
  if (changed && Object.keys(changed).length) body.changed = changed;
  if (items && Object.keys(items).length) body.items = items;
  const r = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body });
  return { ok: r.status < 300, status: r.status, data: r.body, error: r.body?.message };
}
const stored = async (id) => (await s.api('GET', `/v1/project/${id}`, { token: owner.access_token })).body.document;

// The fields each side writes: the person never writes theirs, so what each set last must survive.
const MINE = ['x', 'w', 'name'];
const THEIRS = ['y', 'h'];

// The ids of a node and everything inside it.
function subtree(nodes, rootId) {
  const out = new Set([rootId]);
  for (let grew = true; grew;) {
    grew = false;
    for (const n of nodes) {
      if (out.has(n.id) || !out.has(n.parentId)) continue;
      out.add(n.id);
      grew = true;
    }
  }
  return out;
}

// Puts `node` last inside `into` (null: on the page), out of its old parent.
function moveUnder(nodes, node, into) {
  const old = nodes.find((n) => n.id === node.parentId);
  if (old) old.children = old.children.filter((c) => c !== node.id);
  node.parentId = into ? into.id : null;
  if (into) into.children = [...into.children, node.id];
}

// What is wrong with a node tree: a parent missing, a child not listed by its parent, or listed by another.
function treeFault(nodes) {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  for (const n of nodes) {
    if (n.parentId != null && !byId.get(n.parentId)?.children.includes(n.id)) return `${n.id} is not listed by its parent ${n.parentId}`;
    for (const c of n.children ?? []) if (byId.get(c)?.parentId !== n.id) return `${n.id} lists ${c}, which is not its child`;
    if (new Set(n.children ?? []).size !== (n.children ?? []).length) return `${n.id} lists a child twice`;
  }
  return treeProblem(nodes);
}

async function run(seed, steps) {
  freshProject();
  setHooks({ render: () => {}, isEditingText: () => false });
  const rand = seeded(seed);
  const pick = (list) => list[Math.floor(rand() * list.length)];
  for (let i = 0; i < 6; i++) add('container', { x: i * 150, name: `Box ${i}` });
  state.models = [{ id: 'm1', name: 'User', properties: ['p1', 'p2', 'p3'].map((pid) => ({ id: pid, name: pid, type: { base: 'String', args: [] }, required: true })) }];
  saveHistory();
  const content = plain(serializeDocument());
  const id = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: `Run ${seed}` } })).body.uuid;
  const first = await s.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content, version: null } });
  // Timers run at once (the page's delays only pace it), on the real clock.
  const quick = (fn, ms) => setTimeout(fn, Math.min(ms, 2));
  const pageDoc = new EventTarget();
  const page = initCollab(id, content, {
    version: first.body.version,
    env: {
      WebSocket, setTimeout: quick, save: saver, clearTimeout, base: () => s.url, origin: s.url, token: () => owner.access_token, who: () => 'me',
      storage: () => null, notify: () => {}, alert: () => ({ dismiss() {} }), tell: () => {}, inform: () => {}, log: () => {},
      doc: pageDoc, win: new EventTarget(),
    },
  });
  await waitFor(() => collabStatus().open, 10000);
  const other = await s.socket(`/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(owner.access_token)}`);
  // What the person set last per node id and field, with one such map per undo step.
  let mine = new Map();
  let kept = Array.from({ length: state.historyIndex + 1 }, () => new Map());
  let typing = null;
  let ref = 0;
  // What the other person set last on the model's fields (`id:required`), and the fields they added.
  const theirsSet = new Map();
  // An undo takes the model away only when none of their changes had reached the page: any still
  // on its way goes with it.
  const forgetModel = () => {
    if (!state.models.length) theirsSet.clear();
  };
  const log = [];
  const set = (node, field, value) => {
    node[field] = value;
    mine.set(`${node.id}:${field}`, value);
  };
  // A commit of the person's or Claude's: a new undo step, which holds what the person set last.
  const record = (options) => {
    if (!saveHistory(options)) return;
    kept.length = state.historyIndex;
    kept[state.historyIndex] = new Map(mine);
  };
  const commit = () => {
    typing = null;
    record();
    return flushCollab();
  };
  const boxes = () => state.nodes.filter((n) => n.type === 'container');
  // Someone else's nodes as they mean them, sent as ops against the stored ones.
  const theirNodes = async (doc, nodes) => {
    const r = ++ref;
    other.send({ type: 'doc_update', payload: { slices: {}, items: { nodes: listOps(doc.content.nodes, nodes) }, base: doc.version, ref: r } });
    await waitFor(() => other.received.some((m) => (m.type === 'doc_ack' || m.type === 'doc_error') && m.payload?.ref === r), 10000);
  };
  // The model is made by the person's first step, so an undo may take it away.
  const fields = () => state.models[0]?.properties ?? [];
  const quiet = async (why) => {
    if (typing) await commit();
    const page = await waitFor(async () => {
      const st = collabStatus();
      if (!st.open || st.unsent.length || st.inFlight.length) return false;
      const doc = await stored(id);
      return JSON.stringify(doc.content) === JSON.stringify(plain(serializeDocument())) ? doc : false;
    }, 10000);
    assert.ok(page, `seed ${seed}, ${why}: the store holds the page's document after ${log.join(', ')}`);
    assert.equal(treeFault(state.nodes), null, `seed ${seed}, ${why}: the tree after ${log.join(', ')}`);
    for (const [key, value] of mine) {
      const [nid, field] = key.split(':');
      const node = nid.startsWith('p') ? fields().find((f) => f.id === nid) : state.nodes.find((n) => String(n.id) === nid);
      if (node) assert.deepEqual(node[field], value, `seed ${seed}, ${why}: ${key} is the person's last value after ${log.join(', ')}`);
    }
    for (const [key, value] of theirsSet) {
      const [pid, field] = key.split(':');
      assert.deepEqual(fields().find((f) => f.id === pid)?.[field], value, `seed ${seed}, ${why}: their ${key} is there after ${log.join(', ')}`);
    }
  };
  const actions = {
    commitEdit: async () => {
      const node = pick(boxes());
      if (!node) return;
      const field = pick(MINE);
      set(node, field, field === 'name' ? `N${Math.floor(rand() * 100)}` : Math.floor(rand() * 500));
      await commit();
    },
    typeThenWait: async () => {
      if (typing) return;
      const node = pick(boxes());
      if (!node) return;
      typing = node.id;
      set(node, 'w', 10 + Math.floor(rand() * 300));
    },
    addBox: async () => {
      const node = add('container', { x: Math.floor(rand() * 500), name: 'Added' });
      mine.set(`${node.id}:x`, node.x);
      await commit();
    },
    removeBox: async () => {
      const node = pick(boxes());
      if (!node || boxes().length < 3) return;
      // With everything inside it, as the editor deletes.
      const gone = subtree(state.nodes, node.id);
      state.nodes = state.nodes.filter((n) => !gone.has(n.id));
      const parent = state.nodes.find((n) => n.id === node.parentId);
      if (parent) parent.children = parent.children.filter((c) => c !== node.id);
      for (const nid of gone) state.selected.delete(nid);
      await commit();
    },
    // A box moved into another one, or back out to the page.
    nest: async () => {
      const node = pick(boxes());
      const into = pick(boxes());
      if (!node || !into || subtree(state.nodes, node.id).has(into.id)) return;
      moveUnder(state.nodes, node, into);
      await commit();
    },
    unnest: async () => {
      const node = pick(boxes().filter((n) => n.parentId));
      if (!node) return;
      moveUnder(state.nodes, node, null);
      await commit();
    },
    reorder: async () => {
      const node = pick(boxes());
      if (!node) return;
      state.nodes = [...state.nodes.filter((n) => n !== node), node];
      await commit();
    },
    colour: async () => {
      state.colors[0].value = `#${Math.floor(rand() * 0xffffff).toString(16).padStart(6, '0')}`;
      mine.set('colour', state.colors[0].value);
      await commit();
    },
    undo: async () => {
      if (typing) await commit();
      if (!undo()) return;
      mine = new Map(kept[state.historyIndex]);
      forgetModel();
      await flushCollab();
    },
    redo: async () => {
      if (typing) await commit();
      if (!redo()) return;
      mine = new Map(kept[state.historyIndex]);
      forgetModel();
      await flushCollab();
    },
    theirs: async () => {
      const doc = await stored(id);
      const theirs = doc.content.nodes.filter((n) => n.type === 'container');
      // Mostly the box being typed into, when there is one: the case where a value could be lost.
      const node = (typing !== null && rand() < 0.7 && theirs.find((n) => n.id === typing)) || pick(theirs);
      if (!node) return;
      const field = pick(THEIRS);
      const r = ++ref;
      other.send({ type: 'doc_update', payload: { slices: {}, items: { nodes: [{ id: node.id, set: { [field]: 1 + Math.floor(rand() * 400) } }] }, base: doc.version, ref: r } });
      await waitFor(() => other.received.some((m) => (m.type === 'doc_ack' || m.type === 'doc_error') && m.payload?.ref === r), 10000);
    },
    // Claude's tools: one change whole or not at all.
    claude: async () => {
      const node = pick(boxes());
      if (!node) return;
      const before = [new Map(mine), kept.slice()];
      const fails = rand() < 0.3;
      try {
        allOrNothing(() => {
          set(node, 'x', Math.floor(rand() * 500));
          record({ origin: 'claude' });
          set(node, 'name', 'By Claude');
          if (fails) throw new Error('the tool failed');
          record({ origin: 'claude' });
        });
      } catch {
        [mine, kept] = before;
      }
      await flushCollab();
    },
    // An amendment of the step last made (an upload's reference, a stamp); not after an undo, where a
    // redo would keep the amended value rather than the one the person set before.
    amend: async () => {
      const node = pick(boxes());
      if (!node || typing || state.historyIndex < state.history.length - 1) return;
      amendStep(() => set(node, 'w', 5 + Math.floor(rand() * 300)));
      kept[state.historyIndex] = new Map(mine);
      await flushCollab();
    },
    // The page's socket drops; what follows goes over HTTP until it is back.
    drop: async () => {
      page.socket?.close();
    },
    // Someone else adds a box.
    theirAdd: async () => {
      const doc = await stored(id);
      const last = doc.content.nodes.at(-1);
      const box = doc.content.nodes.find((n) => n.type === 'container' && !n.parentId);
      if (!box) return;
      const nid = `o${++ref}`;
      other.send({ type: 'doc_update', payload: { slices: {}, items: { nodes: [{ id: nid, item: { ...box, id: nid, name: 'Theirs', children: [] }, after: last.id }] }, base: doc.version, ref } });
      const r = ref;
      await waitFor(() => other.received.some((m) => (m.type === 'doc_ack' || m.type === 'doc_error') && m.payload?.ref === r), 10000);
    },
    // A drag: the box moves in place while the button is down, someone else's change arrives
    // meanwhile, and the drop commits before the button is released.
    drag: async () => {
      const node = pick(boxes());
      if (!node || typing) return;
      pageDoc.dispatchEvent(new Event('mousedown'));
      node.x += 7;
      await actions.theirs();
      set(node, 'x', node.x + 3);
      await commit();
      pageDoc.dispatchEvent(new Event('mouseup'));
    },
    // Someone else changes a box while the person types into it.
    typeWhileTheyEdit: async () => {
      await actions.typeThenWait();
      await actions.theirs();
    },
    // The person renames one of the model's fields; or types its name and leaves the field later.
    fieldName: async () => {
      if (!fields().length) return;
      set(pick(fields()), 'name', `f${Math.floor(rand() * 100)}`);
      await commit();
    },
    typeFieldName: async () => {
      if (typing || !fields().length) return;
      typing = 'field';
      set(pick(fields()), 'name', `t${Math.floor(rand() * 100)}`);
    },
    // Someone else makes a field optional or required, or adds one, against the model as stored.
    theirField: async () => {
      const doc = await stored(id);
      const models = doc.content.models;
      if (!models.length) return;
      // A change to the model the person's undo is taking away meanwhile goes with it.
      const noted = state.models.length ? theirsSet : new Map();
      const next = plain(models);
      const list = next[0].properties;
      if (rand() < 0.5) {
        const pid = `o${++ref}`;
        list.splice(Math.floor(rand() * (list.length + 1)), 0, { id: pid, name: pid, type: { base: 'int', args: [] }, required: true });
        noted.set(`${pid}:required`, true);
      } else {
        const f = pick(list);
        f.required = !f.required;
        noted.set(`${f.id}:required`, f.required);
      }
      const r = ++ref;
      other.send({ type: 'doc_update', payload: { slices: {}, items: { models: listOps(models, next) }, base: doc.version, ref: r } });
      await waitFor(() => other.received.some((m) => (m.type === 'doc_ack' || m.type === 'doc_error') && m.payload?.ref === r), 10000);
    },
    // Someone else moves a box into another one, or deletes one with what it holds.
    theirNest: async () => {
      const doc = await stored(id);
      const nodes = plain(doc.content.nodes);
      const theirs = nodes.filter((n) => n.type === 'container');
      const node = pick(theirs);
      const into = pick(theirs);
      if (!node || !into || subtree(nodes, node.id).has(into.id)) return;
      moveUnder(nodes, node, into);
      await theirNodes(doc, nodes);
    },
    theirRemove: async () => {
      const doc = await stored(id);
      const theirs = doc.content.nodes.filter((n) => n.type === 'container');
      const node = pick(theirs);
      if (!node || theirs.length < 4) return;
      const gone = subtree(doc.content.nodes, node.id);
      const nodes = plain(doc.content.nodes.filter((n) => !gone.has(n.id)));
      const parent = nodes.find((n) => n.id === node.parentId);
      if (parent) parent.children = parent.children.filter((c) => c !== node.id);
      await theirNodes(doc, nodes);
    },
    typeFieldWhileTheyEdit: async () => {
      await actions.typeFieldName();
      await actions.theirField();
    },
    settle: () => quiet('settled'),
  };
  const names = Object.keys(actions);
  try {
    for (let k = 0; k < steps; k++) {
      const name = pick(names);
      log.push(name);
      await actions[name]();
      // Let the socket deliver what is on its way, sometimes, as a real page would between events.
      if (rand() < 0.5) await new Promise((r) => setImmediate(r));
    }
    await quiet('at the end');
    // Whatever the person set last is what the service stored.
    const doc = (await stored(id)).content;
    for (const [key, value] of mine) {
      if (key === 'colour') assert.equal(doc.colors[0].value, value, `seed ${seed}: the colour`);
    }
  } finally {
    await other.close();
    stopCollab();
  }
}

test('random edits, undos, typed values and someone else’s changes end with the store holding the page’s document and the person’s last values', async () => {
  // RANDOM_SEEDS=first,count[,steps] runs others (a longer hunt by hand).
  const [from, count, steps = 40] = (process.env.RANDOM_SEEDS ?? '1,8').split(',').map(Number);
  for (let seed = from; seed < from + count; seed++) await run(seed, steps);
});
