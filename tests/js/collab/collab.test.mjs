// Live collaboration's messages under plain Node: what a flush builds, how
// received slices are checked, merged and applied, and the socket's life
// (drops, refusals, the HTTP save, leaving) with a fake socket and a clock
// the test moves by hand.
import '../../helpers/check-commits.mjs';
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, KEYS } from '../../../desktop/dist/assets/js/state.js';
import {
  saveHistory, serializeDocument, pruneNode, undo, amendStep, applyOutside, subscribe, takeNamedMisses, captureState,
} from '../../../desktop/dist/assets/js/history.js';
import { assignPages } from '../../../desktop/dist/assets/js/nodes.js';
import { setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import { MAX_TREE_DEPTH, MAX_NODES } from '../../../desktop/dist/assets/js/tree-depth.js';
import { MAX_COORD } from '../../../desktop/dist/assets/js/number-range.js';
import {
  initCollab, stopCollab, collabStatus, flushCollab, leaveCollab, FLUSH_DELAY_MS, RECONNECT_MS, STOP_TEXTS,
  SAVE_TEXTS, keptRename, keepRename, KEEP_AFTER_MS,
} from '../../../desktop/dist/assets/js/collab.js';
import {
  readKept, keptText, keptKey, MAX_KEPT_CHARS, socketUrl, diffSlices, readMessage, mergeSlices, updateText, listText,
  REFUSALS_BEFORE_PROBE, RETRY_MS, sliceTexts, unsentSlices, wireChange,
} from '../../../desktop/dist/assets/js/collab-rules.js';
import { applyOps, effectiveOps } from '../../../desktop/dist/assets/js/slice-ops.js';
import { ConfirmedList } from '../../../desktop/dist/assets/js/confirmed-list.js';
import { keepUntilSession } from '../../../desktop/dist/assets/js/early-keep.js';
import { freshProject, add } from '../doc/fixtures.mjs';

// ---- a clock, a socket and a page to drive ---------------------------------------------

function makeClock() {
  let now = 0;
  let seq = 0;
  const due = new Map();
  return {
    setTimeout(fn, ms) {
      const id = ++seq;
      due.set(id, { at: now + Math.max(0, ms || 0), fn });
      return id;
    },
    clearTimeout(id) {
      due.delete(id);
    },
    /** Moves time on by `ms`, running every timer that falls due on the way, in order. */
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let next = null;
        for (const [id, t] of due) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
        if (!next) break;
        due.delete(next[0]);
        now = next[1].at;
        next[1].fn();
      }
      now = end;
    },
  };
}

class FakeSocket {
  static all = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    this.bufferedAmount = 0;
    FakeSocket.all.push(this);
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  send(text) {
    this.sent.push(JSON.parse(text));
  }
  deliver(data) {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
  drop(code = 1006) {
    this.readyState = 3;
    this.onclose?.({ code });
  }
  close() {
    if (this.readyState === 3) return;
    this.drop(1000);
  }
}

let clock;
let doc;
let win;
let saves;
let saveAnswer;
let probes;
let probeAnswer;
let notices;
let logs;
let token;
let commits;
let applied;
let saveArgs;
let alerts;
let told;
let who;
let storage;

// Local storage as the page sees it: a Map behind the three calls collaboration uses.
function makeStorage(limit = Infinity) {
  const items = new Map();
  return {
    items,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => {
      if (String(v).length > limit) throw new Error('QuotaExceededError');
      items.set(k, String(v));
    },
    removeItem: (k) => items.delete(k),
  };
}

const lastSocket = () => FakeSocket.all[FakeSocket.all.length - 1];
// What an update carries: the keys of its whole slices and of its list ops, sorted.
const sentKeys = (msg) => [...Object.keys(msg.payload.slices), ...Object.keys(msg.payload.items ?? {})].sort();
// The ids of the ops an update carries for a list slice.
const opIds = (msg, key) => (msg.payload.items?.[key] ?? []).map((op) => op.id);
const allSent = () => FakeSocket.all.flatMap((s) => s.sent);

function start({ id = 'p1', serverContent = serializeDocument(), publicToken = null, role = 'Editor', version = null, first = null } = {}) {
  // The service's copy starts equal to the page's unless a test says otherwise.
  const content = JSON.parse(JSON.stringify(serverContent));
  return initCollab(id, content, {
    publicToken,
    role,
    version,
    first,
    env: {
      doc,
      win,
      WebSocket: FakeSocket,
      setTimeout: clock.setTimeout,
      clearTimeout: clock.clearTimeout,
      origin: 'http://127.0.0.1:5555',
      base: () => 'http://127.0.0.1:7777',
      token: () => token,
      save: async (pid, patch, base, changed, items) => {
        saves.push({ pid, patch: JSON.parse(JSON.stringify(patch)) });
        saveArgs.push({ base, changed: changed ?? null, items: items ?? null });
        return saveAnswer;
      },
      probe: async (pid, pub) => {
        probes.push({ pid, pub });
        return probeAnswer;
      },
      notify: (title, message) => notices.push({ title, message }),
      alert: (title, message) => {
        const shown = { title, message, dismissed: false };
        alerts.push(shown);
        return { dismiss: () => { shown.dismissed = true; } };
      },
      tell: (title, message) => told.push({ title, message }),
      inform: (title, message) => told.push({ title, message }),
      who: () => who,
      storage: () => storage,
      log: (text) => logs.push(text),
    },
  });
}

// An edit the way the editor makes one: change the store, commit, and the commit event.
function commit(change) {
  change();
  saveHistory();
  doc.dispatchEvent(new Event('doc:commit'));
}

const settle = () => new Promise((r) => setImmediate(r));

beforeEach(() => {
  freshProject();
  clock = makeClock();
  doc = new EventTarget();
  win = new EventTarget();
  FakeSocket.all = [];
  saves = [];
  saveAnswer = { ok: true };
  probes = [];
  probeAnswer = { ok: true, status: 200, data: { role: 'Editor' } };
  notices = [];
  logs = [];
  token = 'tok-1';
  commits = 0;
  applied = 0;
  saveArgs = [];
  alerts = [];
  told = [];
  who = 'u1';
  storage = makeStorage();
  doc.addEventListener('doc:commit', () => { commits += 1; });
  doc.addEventListener('collab:applied', () => { applied += 1; });
  setHooks({ render: () => {}, isEditingText: () => false, gestureRunning: () => false });
});

afterEach(() => {
  stopCollab();
  assert.deepEqual(takeNamedMisses(), [], 'no named commit missed a node written in place');
});

// ---- pure parts --------------------------------------------------------------------

test('the socket address follows the base address, the project or view token and the stored token', () => {
  const rows = [
    [{ base: 'https://svc.example', projectId: 'p 1', token: 'a&b' }, 'wss://svc.example/api/v1/ws/project/p%201?token=a%26b'],
    [{ base: 'http://127.0.0.1:8787', projectId: 'p1', token: '' }, 'ws://127.0.0.1:8787/api/v1/ws/project/p1?token='],
    [{ base: '', origin: 'https://page.example:8443', projectId: 'p1', token: 't' }, 'wss://page.example:8443/api/v1/ws/project/p1?token=t'],
    [{ base: 'http://h:1', publicToken: 'v/x', projectId: null, token: 'ignored' }, 'ws://h:1/api/v1/ws/public/v%2Fx'],
    [{ base: 'not a url', projectId: 'p1' }, null],
  ];
  for (const [args, want] of rows) assert.equal(socketUrl(args), want, JSON.stringify(args));
});

test('a patch holds exactly the slices whose text differs from the baseline', () => {
  const doc0 = { nodes: [{ id: 'n1' }], nextId: 2, apiBaseUrl: 'a', notAKey: 1 };
  const base = new Map([['nodes', '[{"id":"n1"}]'], ['nextId', '1']]);
  const { patch, texts } = diffSlices(doc0, base);
  assert.deepEqual(patch, { nextId: 2, apiBaseUrl: 'a' });
  assert.deepEqual([...texts], [['nextId', '2'], ['apiBaseUrl', '"a"']]);
  assert.equal(base.get('nextId'), '1', 'the baseline is left alone');
  assert.equal(diffSlices({ nextId: 1 }, new Map([['nextId', '1']])).patch, null);
});

// A chain of containers n1 > n2 > … linked both ways.
const chainOf = (n) => Array.from({ length: n }, (_, i) => ({
  id: `n${i + 1}`, type: 'container', parentId: i ? `n${i}` : null, children: i < n - 1 ? [`n${i + 2}`] : [],
}));

test('received messages: updates keep their document slices, others are ignored, bad ones dropped whole', () => {
  const node = { id: 'n1', type: 'text' };
  const rows = [
    [updateText({ nodes: [node], nextId: 2 }), { kind: 'update', slices: { nodes: [node], nextId: 2 } }],
    [updateText({ apiBaseUrl: 'x', selection: [1], __proto__: 1 }), { kind: 'update', slices: { apiBaseUrl: 'x' } }],
    [JSON.stringify({ type: 'presence', payload: { who: 'b' } }), { kind: 'ignore' }],
    [JSON.stringify({ type: 'chat' }), { kind: 'ignore' }],
    [JSON.stringify([1, 2]), { kind: 'ignore' }],
    ['{not json', { kind: 'malformed', reason: 'not JSON' }],
    [JSON.stringify({ type: 'doc_update', payload: {} }), { kind: 'malformed', reason: 'an update without slices' }],
    [updateText({ nextId: 3, nodes: 'oops' }), { kind: 'malformed', reason: 'nodes has the wrong shape' }],
    [updateText({ nextId: 1.5 }), { kind: 'malformed', reason: 'nextId has the wrong shape' }],
    [updateText({ nodes: [{ type: 'text' }] }), { kind: 'malformed', reason: 'a node has no id' }],
    [updateText({ nodes: [{ id: 'n1' }] }), { kind: 'malformed', reason: 'node n1 has no type' }],
    [updateText({ nodes: [node, node] }), { kind: 'malformed', reason: 'node n1 appears twice' }],
    [updateText({ colors: [null] }), { kind: 'malformed', reason: 'colors has the wrong shape' }],
    [updateText({ nextId: 2, nodes: chainOf(MAX_TREE_DEPTH + 1) }), { kind: 'malformed', reason: `nodes nest deeper than ${MAX_TREE_DEPTH} levels` }],
    [updateText({ nodes: chainOf(20000) }), { kind: 'malformed', reason: `nodes nest deeper than ${MAX_TREE_DEPTH} levels` }],
    [updateText({ nodes: [{ ...node, parentId: 'n2' }, { id: 'n2', type: 'text', parentId: 'n1' }] }), { kind: 'malformed', reason: 'a node is inside itself' }],
  ];
  for (const [text, want] of rows) assert.deepEqual(readMessage(text), want, text.slice(0, 200));
  const atLimit = chainOf(MAX_TREE_DEPTH);
  assert.deepEqual(readMessage(updateText({ nodes: atLimit })), { kind: 'update', slices: { nodes: atLimit } });
});

test('merging keeps the latest value of each slice', () => {
  const stash = mergeSlices({}, { nodes: [1], nextId: 2 });
  mergeSlices(stash, { nextId: 5, colors: [] });
  assert.deepEqual(stash, { nodes: [1], nextId: 5, colors: [] });
});

// ---- sending -----------------------------------------------------------------------

test('commits within the flush delay go out as one message with the last value of each changed slice', () => {
  const text = add('text');
  saveHistory();
  start();
  lastSocket().open();
  assert.deepEqual(lastSocket().sent, [], 'nothing differs from the service at open');
  for (const [i, word] of ['a', 'b', 'c', 'd', 'e'].entries()) {
    commit(() => {
      state.apiBaseUrl = `https://api/${word}`;
      if (i === 2) text.text = 'changed once';
    });
    clock.advance(FLUSH_DELAY_MS / 5);
  }
  assert.equal(lastSocket().sent.length, 0, 'still inside the delay of the last commit');
  clock.advance(FLUSH_DELAY_MS);
  const sent = lastSocket().sent;
  assert.equal(sent.length, 1);
  assert.equal(sent[0].type, 'doc_update');
  assert.deepEqual(sentKeys(sent[0]), ['apiBaseUrl', 'nodes']);
  assert.equal(sent[0].payload.slices.apiBaseUrl, 'https://api/e');
  assert.deepEqual(sent[0].payload.items.nodes, [{ id: text.id, set: { text: 'changed once' } }], 'only the changed field of the changed item');
  assert.deepEqual(collabStatus().inFlight.sort(), ['apiBaseUrl', 'nodes']);
});

test('what the history delivers is sent without any page event; an outside change schedules nothing', () => {
  const rows = [
    // [name, change, sent after the delay]
    ['the person’s commit', () => { state.apiBaseUrl = 'https://mine'; saveHistory(); }, ['apiBaseUrl']],
    ['Claude’s commit', () => { state.apiBaseUrl = 'https://claude'; saveHistory({ origin: 'claude' }); }, ['apiBaseUrl']],
    ['an undo', () => {
      state.apiBaseUrl = 'https://undone';
      saveHistory();
      clock.advance(FLUSH_DELAY_MS);
      lastSocket().deliver({ type: 'doc_ack', payload: { ref: lastSocket().sent[0].payload.ref, version: 1 } });
      lastSocket().sent = [];
      undo();
    }, ['apiBaseUrl']],
    ['an amendment', () => amendStep(() => { state.apiBaseUrl = 'https://late'; }), ['apiBaseUrl']],
    ['an outside change', () => applyOutside(() => { state.apiBaseUrl = 'https://theirs'; }), []],
    ['a commit inside an outside change', () => applyOutside(() => { state.apiBaseUrl = 'https://in'; saveHistory(); }), []],
  ];
  // Another module's listener that fails does not keep collaboration from hearing of the change.
  const off = subscribe(() => { throw new Error('another listener broke'); });
  const realError = console.error;
  console.error = () => {};
  try {
    for (const [name, change, want] of rows) {
      stopCollab();
      freshProject();
      FakeSocket.all = [];
      start();
      lastSocket().open();
      change();
      assert.deepEqual(lastSocket().sent, [], `${name}: nothing before the delay`);
      clock.advance(FLUSH_DELAY_MS * 2);
      assert.deepEqual(lastSocket().sent.flatMap((m) => Object.keys(m.payload.slices)), want, name);
    }
  } finally {
    console.error = realError;
    off();
  }
  assert.equal(commits, 0, 'no test page event was needed');
});

test('a commit that leaves the document as it was sends nothing', () => {
  start();
  lastSocket().open();
  commit(() => {
    state.apiBaseUrl = 'x';
    state.apiBaseUrl = '';
  });
  clock.advance(FLUSH_DELAY_MS * 2);
  assert.deepEqual(allSent(), []);
});

test('what seeding changed before the socket opened is sent on open, pruned as saved', () => {
  const seeded = serializeDocument();
  start({ serverContent: { nodes: [], pages: [] } });
  lastSocket().open();
  const [msg] = lastSocket().sent;
  assert.ok(msg, 'one message at open');
  assert.deepEqual(msg.payload.items.pages.map((op) => op.item), JSON.parse(JSON.stringify(seeded.pages)));
  assert.ok(sentKeys(msg).every((k) => KEYS.includes(k)));
});

test('viewers and public views never send, even what their own seeding changed', () => {
  for (const who of [{ readonly: true, publicToken: null }, { readonly: true, publicToken: 'view-1' }]) {
    stopCollab();
    FakeSocket.all = [];
    state.readonly = who.readonly;
    start({ id: who.publicToken ? null : 'p1', serverContent: {}, publicToken: who.publicToken });
    lastSocket().open();
    commit(() => {
      state.apiBaseUrl = 'viewer typed';
    });
    clock.advance(FLUSH_DELAY_MS * 2);
    win.dispatchEvent(new Event('pagehide'));
    assert.deepEqual(allSent(), [], JSON.stringify(who));
    assert.deepEqual(saves, []);
    assert.equal(collabStatus()?.receiveOnly ?? true, true);
  }
  assert.match(FakeSocket.all[0].url, /\/api\/v1\/ws\/public\/view-1$/);
  delete state.readonly;
});

test('leaving the page or hiding it flushes at once, without the delay', () => {
  for (const [target, type, prep] of [[win, 'pagehide', () => {}], [doc, 'visibilitychange', () => { doc.visibilityState = 'hidden'; }]]) {
    stopCollab();
    FakeSocket.all = [];
    start();
    lastSocket().open();
    state.apiBaseUrl = `gone by ${type}`;
    saveHistory();
    doc.dispatchEvent(new Event('doc:commit'));
    prep();
    target.dispatchEvent(new Event(type));
    assert.equal(lastSocket().sent.length, 1, type);
    assert.equal(lastSocket().sent[0].payload.slices.apiBaseUrl, `gone by ${type}`);
    delete doc.visibilityState;
  }
});

// ---- receiving ---------------------------------------------------------------------

test('received slices are applied without an undo step and without an echo', () => {
  const mine = add('text');
  saveHistory();
  start();
  lastSocket().open();
  const steps = state.history.length;
  state.selected = new Set([mine.id]);
  const theirs = { id: 'n50', type: 'text', name: 'Theirs', parentId: null, children: [] };
  lastSocket().deliver({ type: 'doc_update', payload: { slices: { nodes: [theirs], apiBaseUrl: 'https://theirs' } } });
  assert.equal(state.apiBaseUrl, 'https://theirs');
  assert.deepEqual(state.nodes.map((n) => n.id), ['n50']);
  assert.ok(state.nextId > 50, 'the id counter moved past their node');
  assert.deepEqual([...state.selected], [], 'a selected node that is gone leaves the selection');
  assert.equal(state.history.length, steps, 'no undo step');
  assert.equal(state.collabApplying, false);
  assert.equal(applied, 1);
  assert.equal(commits, 0);
  clock.advance(FLUSH_DELAY_MS * 3);
  // Only the repaired counter differs from what they sent.
  const echoed = lastSocket().sent.flatMap((m) => Object.keys(m.payload.slices));
  assert.ok(!echoed.includes('nodes') && !echoed.includes('apiBaseUrl'), `echoed ${echoed}`);
});

test('received nodes count as in step with the service: nodes kept as they were, changed and new ones', () => {
  const kept = pruneNode(add('text', { name: 'Kept' }));
  const changed = pruneNode(add('text', { name: 'Old name' }));
  // As saved: what a collaborator sends.
  state.nodes = [kept, changed];
  saveHistory();
  start();
  lastSocket().open();
  // Their copy of each node: one as it is here, one renamed, one new; the page keeps our object for the first.
  const nodes = [{ ...kept }, { ...changed, name: 'New name' }, { ...kept, id: 'n60', name: 'New' }].map(pruneNode);
  lastSocket().deliver({ type: 'doc_update', payload: { slices: { nodes } } });
  assert.equal(state.nodes[0], kept);
  assert.equal(listText(state.nodes), JSON.stringify(nodes));
  commit(() => {
    state.apiBaseUrl = 'mine';
  });
  clock.advance(FLUSH_DELAY_MS);
  // The id counter repaired past their new node goes too; their nodes do not come back.
  assert.deepEqual(lastSocket().sent.map((m) => Object.keys(m.payload.slices).sort()), [['apiBaseUrl', 'nextId']]);
});

test('a received slice older than a local commit not yet sent is ignored; ours goes out', () => {
  start();
  lastSocket().open();
  commit(() => {
    state.apiBaseUrl = 'mine';
  });
  lastSocket().deliver({ type: 'doc_update', payload: { slices: { apiBaseUrl: 'stale', colorRoles: { primary: 'c9' } } } });
  assert.equal(state.apiBaseUrl, 'mine');
  assert.deepEqual(state.colorRoles, { primary: 'c9' }, 'the other slice of the message is applied');
  clock.advance(FLUSH_DELAY_MS);
  const [msg] = lastSocket().sent;
  assert.deepEqual(msg.payload.slices, { apiBaseUrl: 'mine' });
});

test('a malformed message is dropped whole and logged, presence and foreign keys change nothing', () => {
  start();
  lastSocket().open();
  const before = JSON.stringify(serializeDocument());
  lastSocket().deliver(updateText({ apiBaseUrl: 'half', nodes: [{ id: 'n9' }] }));
  lastSocket().deliver('{broken');
  lastSocket().deliver({ type: 'presence', payload: { slices: { apiBaseUrl: 'p' } } });
  lastSocket().deliver(updateText({ somethingElse: 1 }));
  assert.equal(JSON.stringify(serializeDocument()), before);
  assert.equal(logs.length, 2);
  assert.match(logs[0], /node n9 has no type/);
  assert.equal(applied, 0);
});

test('messages during a mouse press or a text edit wait, merged, until the gesture ends', async () => {
  start();
  lastSocket().open();
  let editing = false;
  setHooks({ isEditingText: () => editing });
  doc.dispatchEvent(new Event('mousedown'));
  lastSocket().deliver(updateText({ apiBaseUrl: 'first', nextThemeId: 7 }));
  lastSocket().deliver(updateText({ apiBaseUrl: 'second' }));
  assert.equal(state.apiBaseUrl, '');
  assert.deepEqual(collabStatus().held.sort(), ['apiBaseUrl', 'nextThemeId']);
  clock.advance(1000);
  assert.equal(state.apiBaseUrl, '', 'still held while the button is down');
  editing = true;
  doc.dispatchEvent(new Event('mouseup'));
  clock.advance(1000);
  assert.equal(state.apiBaseUrl, '', 'a text edit that follows the press holds them too');
  editing = false;
  clock.advance(200);
  assert.equal(state.apiBaseUrl, 'second');
  assert.equal(state.nextThemeId, 7);
  assert.equal(applied, 1, 'applied once, as one change');
  assert.deepEqual(collabStatus().held, []);
});

// ---- the socket's life ---------------------------------------------------------------

test('a socket dropped right after a send sends the same slices again once a new one opens', () => {
  start();
  lastSocket().open();
  commit(() => {
    state.apiBaseUrl = 'v1';
  });
  clock.advance(FLUSH_DELAY_MS);
  const first = lastSocket();
  assert.equal(first.sent.length, 1);
  first.drop();
  assert.equal(FakeSocket.all.length, 1, 'no new socket before the reconnect delay');
  clock.advance(RECONNECT_MS);
  const second = lastSocket();
  assert.notEqual(second, first);
  assert.match(second.url, /token=tok-1$/);
  second.open();
  assert.deepEqual(second.sent.map((m) => m.payload.slices), [{ apiBaseUrl: 'v1' }], 'the unconfirmed slice goes again');
  // Once sent on the new socket it is in flight there, and only there.
  assert.deepEqual(collabStatus().inFlight, ['apiBaseUrl']);
});

test('while no socket is open commits are saved over HTTP; a save that failed goes again on the next socket', async () => {
  start();
  lastSocket().open();
  lastSocket().drop();
  commit(() => {
    state.apiBaseUrl = 'saved over HTTP';
  });
  clock.advance(FLUSH_DELAY_MS);
  await settle();
  assert.deepEqual(saves, [{ pid: 'p1', patch: { apiBaseUrl: 'saved over HTTP' } }]);
  saveAnswer = { ok: false, status: -1 };
  commit(() => {
    state.apiBaseUrl = 'offline edit';
  });
  clock.advance(FLUSH_DELAY_MS);
  await settle();
  assert.equal(saves.length, 2);
  clock.advance(RECONNECT_MS);
  lastSocket().open();
  assert.deepEqual(lastSocket().sent.map((m) => m.payload.slices), [{ apiBaseUrl: 'offline edit' }]);
});

test('a save over HTTP on its way shows in the status while what it carries counts as neither unsent nor in flight, and the socket opening meanwhile', async () => {
  start();
  let answer;
  saveAnswer = new Promise((resolve) => {
    answer = resolve;
  });
  commit(() => {
    state.apiBaseUrl = 'before the socket opened';
  });
  clock.advance(FLUSH_DELAY_MS);
  await settle();
  assert.deepEqual(saves.map((x) => x.patch), [{ apiBaseUrl: 'before the socket opened' }]);
  lastSocket().open();
  // Only `saving` tells a caller waiting for everything to be stored that it isn't yet.
  const during = collabStatus();
  assert.deepEqual([during.open, during.unsent, during.inFlight, during.saving], [true, [], [], true]);
  answer({ ok: true });
  await settle();
  await settle();
  assert.equal(collabStatus().saving, false);
});

test('refused connections renew through the HTTP client and reconnect with the new token', async () => {
  start();
  lastSocket().drop();
  assert.equal(probes.length, 0, 'one refusal is not enough');
  for (let i = 1; i < REFUSALS_BEFORE_PROBE; i++) {
    clock.advance(RECONNECT_MS);
    lastSocket().drop();
  }
  assert.equal(probes.length, 1);
  token = 'tok-2';
  await settle();
  clock.advance(0);
  assert.match(lastSocket().url, /token=tok-2$/);
  lastSocket().open();
  assert.equal(collabStatus().open, true);
  assert.deepEqual(notices, []);
});

test('when the session or the access is gone, live updates stop and the person is told', async () => {
  const rows = [
    [{ ok: false, status: 401 }, null, 'session'],
    [{ ok: false, status: 403 }, null, 'access'],
    [{ ok: false, status: 404 }, null, 'deleted'],
    [{ ok: false, status: 404 }, 'view-9', 'link'],
  ];
  for (const [answer, publicToken, reason] of rows) {
    stopCollab();
    FakeSocket.all = [];
    notices = [];
    probeAnswer = answer;
    state.readonly = !!publicToken;
    start({ id: publicToken ? null : 'p1', publicToken });
    lastSocket().open();
    // The service closes a socket whose person lost access with a code of its own.
    lastSocket().drop(publicToken ? 4403 : 4001);
    await settle();
    assert.equal(collabStatus().stopped, reason, reason);
    assert.deepEqual(notices, [{ title: STOP_TEXTS.title, message: STOP_TEXTS[reason] }]);
    const sockets = FakeSocket.all.length;
    clock.advance(RECONNECT_MS * 5);
    assert.equal(FakeSocket.all.length, sockets, `${reason}: no more reconnects`);
  }
  delete state.readonly;
});

test('a service that is away keeps the page retrying quietly', async () => {
  probeAnswer = { ok: false, status: -1 };
  start();
  for (let i = 0; i < REFUSALS_BEFORE_PROBE * 3; i++) {
    lastSocket().drop();
    await settle();
    clock.advance(RECONNECT_MS);
  }
  assert.ok(probes.length >= 2);
  assert.equal(collabStatus().stopped, null);
  assert.deepEqual(notices, []);
});

test('leaving saves what changed over HTTP and waits for the answer; nothing reconnects after', async () => {
  start();
  lastSocket().open();
  commit(() => {
    state.apiBaseUrl = 'typed just before leaving';
  });
  let answered;
  const left = leaveCollab(2000).then(() => {
    answered = true;
  });
  await settle();
  await left;
  assert.ok(answered);
  assert.deepEqual(saves.map((s) => s.patch), [{ apiBaseUrl: 'typed just before leaving' }]);
  assert.deepEqual(lastSocket().sent, [], 'not over the socket, whose sends are never confirmed');
  lastSocket().drop();
  clock.advance(RECONNECT_MS * 3);
  assert.equal(FakeSocket.all.length, 1);
  await flushCollab();
});

// ---- acknowledged, versioned, merged by id -----------------------------------------------

const ackOf = (ref, version) => ({ type: 'doc_ack', payload: { ref, version } });
const errorOf = (ref, message) => ({ type: 'doc_error', payload: { ref, message } });
const updateOf = (slices, version, extra = {}) => ({ type: 'doc_update', payload: { slices, version, ...extra } });
// The document as saved, as a copy the test may change.
const saved = () => JSON.parse(JSON.stringify(serializeDocument()));
const nodeIn = (list, id) => list.find((n) => n.id === id);
const DISK_FULL = 'The service could not store the change: its disk is full';

// Two boxes side by side, committed: what a project holds before two people move one each.
function twoBoxes() {
  const b1 = add('container', { x: 0, name: 'One' });
  const b2 = add('container', { x: 200, name: 'Two' });
  saveHistory();
  return [b1, b2];
}

test('pure: the socket asks since a version; answers and versioned updates are read, bad numbers dropped', () => {
  assert.equal(socketUrl({ base: 'http://h:1', projectId: 'p1', token: 't', since: 7 }), 'ws://h:1/api/v1/ws/project/p1?token=t&since=7');
  assert.equal(socketUrl({ base: 'http://h:1', publicToken: 'v', since: 0 }), 'ws://h:1/api/v1/ws/public/v?since=0');
  assert.equal(socketUrl({ base: 'http://h:1', projectId: 'p1', token: 't', since: null }), 'ws://h:1/api/v1/ws/project/p1?token=t');
  const rows = [
    [ackOf(3, 9), { kind: 'ack', ref: 3, version: 9 }],
    [ackOf(3, -1), { kind: 'malformed', reason: 'an answer without ref or version' }],
    [ackOf('3', 9), { kind: 'malformed', reason: 'an answer without ref or version' }],
    [errorOf(4, DISK_FULL), { kind: 'error', ref: 4, message: DISK_FULL }],
    [errorOf(4, 17), { kind: 'error', ref: 4, message: '' }],
    [updateOf({ nextId: 4 }, 12), { kind: 'update', slices: { nextId: 4 }, version: 12 }],
    [updateOf({ nextId: 4 }, 12, { full: true }), { kind: 'update', slices: { nextId: 4 }, version: 12, full: true }],
    [updateOf({ nextId: 4 }, 1.5), { kind: 'malformed', reason: 'an update with a bad version' }],
  ];
  for (const [msg, want] of rows) assert.deepEqual(readMessage(JSON.stringify(msg)), want, JSON.stringify(msg));
  assert.deepEqual(JSON.parse(updateText({ nextId: 2 }, { base: 4, changed: { nodes: ['n1'] }, ref: 9 })).payload,
    { slices: { nextId: 2 }, base: 4, changed: { nodes: ['n1'] }, ref: 9 });
});

test('pure: a kept entry reads back, and anything malformed, foreign or too large reads as none', () => {
  const node = { id: 'n1', type: 'container' };
  const good = { who: 'u1', base: 4, slices: { nodes: [node], apiBaseUrl: 'x' }, changed: { nodes: ['n1'] }, rename: 'New' };
  assert.deepEqual(readKept(keptText(good)), good);
  assert.deepEqual(readKept(keptText({ rename: 'Only a name' })), { who: null, base: null, slices: {}, changed: {}, rename: 'Only a name' });
  assert.equal(keptText({ slices: {}, rename: null }), null, 'nothing to keep');
  const huge = { slices: { apiBaseUrl: 'x'.repeat(MAX_KEPT_CHARS) }, changed: {} };
  assert.equal(keptText(huge), null, 'over the bound: not written');
  const bad = [
    null, '', '{', '[]', 'null', '{"v":2,"rename":"x"}', JSON.stringify({ v: 1 }),
    JSON.stringify({ v: 1, slices: { nodes: 'oops' }, changed: { nodes: [] } }),
    JSON.stringify({ v: 1, slices: { nodes: [{ id: 'n1' }] }, changed: { nodes: ['n1'] } }),
    JSON.stringify({ v: 1, slices: { nodes: [node] } }),
    JSON.stringify({ v: 1, slices: { nodes: [node] }, changed: { nodes: [{}] } }),
    JSON.stringify({ v: 1, slices: { selection: [1] }, changed: {} }),
    JSON.stringify({ v: 1, slices: {}, changed: { colors: [] } }),
    JSON.stringify({ v: 1, rename: '   ' }),
    JSON.stringify({ v: 1, rename: 'x'.repeat(500) }),
    `{"v":1,"rename":"${'x'.repeat(MAX_KEPT_CHARS)}"}`,
  ];
  for (const text of bad) assert.equal(readKept(text), null, String(text).slice(0, 80));
});

test('a send carries base, changed ids and ref; once acknowledged it is confirmed and a new socket sends nothing again', () => {
  const [b1] = twoBoxes();
  start({ version: 3 });
  const first = lastSocket();
  assert.match(first.url, /&since=3$/);
  first.open();
  commit(() => {
    b1.x = 50;
  });
  clock.advance(FLUSH_DELAY_MS);
  const [msg] = first.sent;
  assert.deepEqual(sentKeys(msg), ['nodes']);
  assert.deepEqual([msg.payload.base, msg.payload.items.nodes, msg.payload.ref], [3, [{ id: b1.id, set: { x: 50 } }], 1]);
  first.deliver(ackOf(1, 4));
  assert.equal(collabStatus().version, 4);
  assert.deepEqual(collabStatus().inFlight, []);
  first.drop();
  clock.advance(RECONNECT_MS);
  const second = lastSocket();
  assert.match(second.url, /&since=4$/);
  second.open();
  assert.deepEqual(second.sent, [], 'what the service stored is not sent again');
  assert.deepEqual(saves, [], 'not over HTTP either');
});

test('a new project’s seeding, once acknowledged, is not sent again when the service comes back', () => {
  start({ serverContent: {}, version: 0 });
  const first = lastSocket();
  first.open();
  const [seed] = first.sent;
  assert.equal(Object.keys(seed.payload.slices).length, KEYS.length);
  first.deliver(ackOf(seed.payload.ref, 1));
  first.drop();
  clock.advance(RECONNECT_MS);
  lastSocket().open();
  assert.deepEqual(lastSocket().sent, []);
  assert.deepEqual(saves, []);
});

test('updates at a version the page already holds are stale and ignored; newer ones and unversioned ones apply', () => {
  start({ version: 5 });
  const sock = lastSocket();
  sock.open();
  const rows = [
    [5, 'five', ''],
    [4, 'four', ''],
    [6, 'six', 'six'],
    [6, 'six again', 'six'],
    [undefined, 'from an old service', 'from an old service'],
    [7, 'seven', 'seven'],
  ];
  for (const [version, sent, want] of rows) {
    sock.deliver(updateOf({ apiBaseUrl: sent }, version));
    assert.equal(state.apiBaseUrl, want, `version ${version}`);
  }
  assert.equal(collabStatus().version, 7);
});

test('received slices are rebased onto this page’s own changes, in flight or not yet sent', () => {
  const [b1, b2] = twoBoxes();
  start({ version: 1 });
  const sock = lastSocket();
  sock.open();
  commit(() => {
    b1.x = 50;
  });
  clock.advance(FLUSH_DELAY_MS);
  assert.equal(sock.sent.length, 1, 'our move is on its way');
  // Theirs was stored first (version 2): their copy still has our box where it was.
  const theirs = saved();
  nodeIn(theirs.nodes, b1.id).x = 0;
  nodeIn(theirs.nodes, b2.id).x = 250;
  sock.deliver(updateOf({ nodes: theirs.nodes }, 2));
  assert.deepEqual([nodeIn(state.nodes, b1.id).x, nodeIn(state.nodes, b2.id).x], [50, 250], 'both moves on the page');
  // The service merged ours on top of theirs: the merged slice comes back, then the answer.
  sock.deliver(updateOf({ nodes: saved().nodes }, 3));
  sock.deliver(ackOf(1, 3));
  clock.advance(FLUSH_DELAY_MS * 3);
  assert.equal(sock.sent.length, 1, 'nothing left to send');
  assert.deepEqual(collabStatus().unsent, []);

  // A change not sent yet survives an update too, and goes out alone afterwards.
  // (Received nodes replace the page's objects: look them up again.)
  const before = saved();
  commit(() => {
    nodeIn(state.nodes, b2.id).w = 300;
  });
  const next = before;
  nodeIn(next.nodes, b1.id).h = 99;
  sock.deliver(updateOf({ nodes: next.nodes }, 4));
  assert.deepEqual([nodeIn(state.nodes, b2.id).w, nodeIn(state.nodes, b1.id).h], [300, 99]);
  clock.advance(FLUSH_DELAY_MS);
  const last = sock.sent.at(-1);
  assert.deepEqual([last.payload.base, opIds(last, 'nodes')], [4, [b2.id]]);
});

test('a refused write is told once and retried; the answer after it tells the person it is saved', () => {
  start({ version: 1 });
  const sock = lastSocket();
  sock.open();
  commit(() => {
    state.apiBaseUrl = 'https://kept';
  });
  clock.advance(FLUSH_DELAY_MS);
  sock.deliver(errorOf(1, DISK_FULL));
  const text = `${DISK_FULL}. Brimvale keeps them and tries again.`;
  assert.deepEqual(alerts.map((a) => [a.title, a.message]), [[SAVE_TEXTS.failedTitle, text]]);
  assert.deepEqual(collabStatus().unsent, ['apiBaseUrl']);
  clock.advance(RETRY_MS - 1);
  assert.equal(sock.sent.length, 1, 'not before the delay');
  clock.advance(1);
  assert.equal(sock.sent.length, 2);
  assert.deepEqual(sock.sent[1].payload.slices, { apiBaseUrl: 'https://kept' });
  sock.deliver(errorOf(sock.sent[1].payload.ref, DISK_FULL));
  assert.equal(alerts.length, 1, 'the same notice stays; no second one');
  clock.advance(RETRY_MS * 2);
  assert.equal(sock.sent.length, 3, 'tried again, waiting longer');
  assert.deepEqual(told, []);
  sock.deliver(ackOf(sock.sent[2].payload.ref, 2));
  assert.equal(alerts[0].dismissed, true);
  assert.deepEqual(told, [{ title: SAVE_TEXTS.savedTitle, message: SAVE_TEXTS.saved }]);
  assert.equal(collabStatus().failing, false);
  assert.deepEqual(collabStatus().unsent, []);
});

test('an HTTP save the service refuses with a 5xx is told and retried until it is stored', async () => {
  start({ version: 1 });
  lastSocket().open();
  lastSocket().drop();
  saveAnswer = { ok: false, status: 507, error: DISK_FULL };
  commit(() => {
    state.apiBaseUrl = 'over HTTP';
  });
  clock.advance(FLUSH_DELAY_MS);
  await settle();
  assert.equal(alerts.length, 1);
  assert.deepEqual(saveArgs, [{ base: 1, changed: null, items: {} }]);
  saveAnswer = { ok: true, status: 200, data: { version: 2 } };
  clock.advance(RETRY_MS);
  await settle();
  assert.equal(saves.length, 2);
  assert.equal(alerts[0].dismissed, true);
  assert.deepEqual(told.map((t) => t.title), [SAVE_TEXTS.savedTitle]);
  assert.equal(collabStatus().version, 2, 'nobody wrote in between: what went out is confirmed');
});

test('after a reconnect the full state is rebased and only this page’s own change is sent', async () => {
  const [b1, b2] = twoBoxes();
  state.apiBaseUrl = 'ours before';
  saveHistory();
  start({ version: 2 });
  lastSocket().open();
  lastSocket().drop();
  saveAnswer = { ok: false, status: -1 };
  commit(() => {
    b1.x = 70;
  });
  clock.advance(FLUSH_DELAY_MS);
  await settle();
  assert.deepEqual(alerts, [], 'a service that is away is no refused write');
  clock.advance(RECONNECT_MS);
  const sock = lastSocket();
  assert.match(sock.url, /&since=2$/);
  sock.open();
  // Meanwhile the others moved the second box and changed the base address: the store is at 7.
  const full = saved();
  nodeIn(full.nodes, b1.id).x = 0;
  nodeIn(full.nodes, b2.id).x = 333;
  full.apiBaseUrl = 'theirs';
  sock.deliver(updateOf(full, 7, { full: true }));
  assert.deepEqual([nodeIn(state.nodes, b1.id).x, nodeIn(state.nodes, b2.id).x, state.apiBaseUrl], [70, 333, 'theirs']);
  clock.advance(FLUSH_DELAY_MS * 3);
  assert.ok(sock.sent.length >= 1);
  for (const m of sock.sent) {
    assert.deepEqual(sentKeys(m), ['nodes']);
    assert.deepEqual(opIds(m, 'nodes'), [b1.id]);
  }
  assert.deepEqual(sock.sent.at(-1).payload.items.nodes[0].set, { x: 70 });
});

test('leaving while the service is away keeps the changes; the next visit puts them on top of the stored document and sends them', async () => {
  const [b1, b2] = twoBoxes();
  const before = saved();
  start({ version: 3 });
  lastSocket().open();
  lastSocket().drop();
  saveAnswer = { ok: false, status: -1 };
  commit(() => {
    b1.x = 80;
  });
  assert.deepEqual(await leaveCollab(2000), { unsaved: true, kept: true });
  const entry = readKept(storage.getItem(keptKey('p1', who)));
  assert.deepEqual([entry.who, entry.base, Object.keys(entry.slices), entry.changed], ['u1', 3, ['nodes'], { nodes: [b1.id] }]);
  stopCollab();

  // The next visit: the store moved on (the other box moved) and the page loaded it.
  const stored = JSON.parse(JSON.stringify(before));
  nodeIn(stored.nodes, b2.id).x = 444;
  state.nodes = JSON.parse(JSON.stringify(stored.nodes));
  saveHistory();
  FakeSocket.all = [];
  saveAnswer = { ok: true };
  start({ serverContent: stored, version: 5 });
  assert.deepEqual([nodeIn(state.nodes, b1.id).x, nodeIn(state.nodes, b2.id).x], [80, 444]);
  assert.deepEqual(told.map((t) => t.title), [SAVE_TEXTS.restoredTitle]);
  const sock = lastSocket();
  sock.open();
  const [msg] = sock.sent;
  assert.deepEqual([sentKeys(msg), msg.payload.base, opIds(msg, 'nodes')], [['nodes'], 5, [b1.id]]);
  assert.ok(storage.getItem(keptKey('p1', who)), 'kept until the service has it');
  sock.deliver(ackOf(msg.payload.ref, 6));
  assert.equal(storage.getItem(keptKey('p1', who)), null);
});

// The page before its socket started, as the editor has it right after the first commit. The keeping
// a commit asks for waits for `keptLater()`, as the page's waits for a later task.
let deferred = [];
function keepEarly(version = 3, atBoot = JSON.stringify(serializeDocument())) {
  win.localStorage = storage;
  deferred = [];
  return { atBoot, stop: keepUntilSession('p1', atBoot, version, { win, who: () => who, defer: (fn) => deferred.push(fn) }) };
}
const keptLater = () => {
  for (const fn of deferred.splice(0)) fn();
};

test('an edit made before the socket started is kept after its commit, with no leaving: a page that crashes then keeps it', () => {
  const [b1, b2] = twoBoxes();
  const { stop } = keepEarly(3);
  commit(() => {
    b1.x = 80;
  });
  commit(() => {
    b2.x = 300;
  });
  assert.equal(deferred.length, 1, 'a run of commits keeps once');
  assert.equal(storage.getItem(keptKey('p1', who)), null, 'kept in a task of its own');
  keptLater();
  const entry = readKept(storage.getItem(keptKey('p1', who)));
  assert.deepEqual([entry.who, entry.base, entry.changed.nodes.sort(), nodeIn(entry.slices.nodes, b1.id).x, nodeIn(entry.slices.nodes, b2.id).x],
    ['u1', 3, [b1.id, b2.id].sort(), 80, 300]);
  // What the page would keep when it goes is the same.
  const kept = storage.getItem(keptKey('p1', who));
  win.dispatchEvent(new Event('pagehide'));
  assert.equal(storage.getItem(keptKey('p1', who)), kept);
  stop();
  assert.equal(storage.getItem(keptKey('p1', who)), kept, 'a page that went keeps what it kept');
});

test('what a commit kept before the socket started follows the page: an edit taken back is kept no more, and the socket starting leaves the earlier visit\'s entry as it was', () => {
  // [name, the earlier visit's entry or null, what happens after the first kept commit]
  const undoAll = (b1, stop) => {
    undo();
    keptLater();
    stop();
  };
  const undoOne = (b1, stop) => {
    commit(() => {
      b1.name = 'Later';
    });
    keptLater();
    undo();
    keptLater();
    stop();
  };
  const socketStarts = (b1, stop) => stop();
  // A keep asked for just before the socket starts does nothing once it has.
  const pendingAtStart = (b1, stop) => {
    commit(() => {
      b1.name = 'Later';
    });
    stop();
    keptLater();
  };
  const rows = [
    ['taken back, nothing earlier', false, undoAll],
    ['taken back, an earlier entry', true, undoAll],
    ['a later edit taken back, nothing earlier', false, undoOne],
    ['a later edit taken back, an earlier entry', true, undoOne],
    ['the socket starts, nothing earlier', false, socketStarts],
    ['the socket starts, an earlier entry', true, socketStarts],
    ['the socket starts with a keep pending, nothing earlier', false, pendingAtStart],
    ['the socket starts with a keep pending, an earlier entry', true, pendingAtStart],
  ];
  for (const [name, hasEarlier, then] of rows) {
    freshProject();
    storage = makeStorage();
    const [b1, b2] = twoBoxes();
    const earlier = saved();
    nodeIn(earlier.nodes, b2.id).x = 77;
    const earlierText = hasEarlier ? keptText({ who: 'u1', base: 1, slices: { nodes: earlier.nodes }, changed: { nodes: [b2.id] }, rename: 'Away' }) : null;
    if (earlierText) storage.setItem(keptKey('p1', who), earlierText);
    const { stop } = keepEarly(3);
    commit(() => {
      b1.x = 80;
    });
    keptLater();
    assert.equal(nodeIn(readKept(storage.getItem(keptKey('p1', who))).slices.nodes, b1.id).x, 80, `${name}: kept`);
    then(b1, stop);
    assert.deepEqual(readKept(storage.getItem(keptKey('p1', who))), hasEarlier ? readKept(earlierText) : null, name);
  }
});

test('a rename kept while the socket\'s module loads stays through the page\'s keeping and the socket starting', () => {
  const [b1] = twoBoxes();
  const { stop } = keepEarly(3);
  commit(() => {
    b1.x = 80;
  });
  keptLater();
  // Leaving in the gap keeps a rename the service did not take (as keepRename writes it).
  storage.setItem(keptKey('p1', who), keptText({ ...readKept(storage.getItem(keptKey('p1', who))), rename: 'Away' }));
  commit(() => {
    b1.x = 90;
  });
  keptLater();
  const entry = readKept(storage.getItem(keptKey('p1', who)));
  assert.deepEqual([nodeIn(entry.slices.nodes, b1.id).x, entry.rename], [90, 'Away']);
  stop();
  assert.deepEqual(readKept(storage.getItem(keptKey('p1', who))), { who: 'u1', base: null, slices: {}, changed: {}, rename: 'Away' });
});

test('a page that goes before its socket started keeps its edits as the socket keeps them for a service that is away; the next visit sends them', async () => {
  const [b1, b2] = twoBoxes();
  const { atBoot, stop } = keepEarly(3);
  commit(() => {
    b1.x = 80;
  });
  // Typed and not committed yet.
  b2.name = 'Typed';
  win.dispatchEvent(new Event('pagehide'));
  stop();
  const early = storage.getItem(keptKey('p1', who));
  assert.ok(early, 'kept');

  // The socket's own keeping of the same page, for a service that is away.
  start({ id: 'p2', serverContent: JSON.parse(atBoot), version: 3 });
  saveAnswer = { ok: false, status: -1 };
  assert.deepEqual(await leaveCollab(2000), { unsaved: true, kept: true });
  assert.equal(early, storage.getItem(keptKey('p2', who)));
  stopCollab();

  // The next visit loads the stored document and puts the kept edits on top.
  const stored = JSON.parse(atBoot);
  state.nodes = JSON.parse(JSON.stringify(stored.nodes));
  saveHistory();
  saveAnswer = { ok: true };
  FakeSocket.all = [];
  start({ serverContent: stored, version: 3 });
  assert.deepEqual([nodeIn(state.nodes, b1.id).x, nodeIn(state.nodes, b2.id).name], [80, 'Typed']);
  const sock = lastSocket();
  sock.open();
  const [msg] = sock.sent;
  assert.deepEqual([sentKeys(msg), msg.payload.base, opIds(msg, 'nodes').sort()], [['nodes'], 3, [b1.id, b2.id].sort()]);
  sock.deliver(ackOf(msg.payload.ref, 4));
  assert.equal(storage.getItem(keptKey('p1', who)), null);
});

test('a page that goes before its socket started keeps nothing when nothing changed, when it may not edit, or once the socket took over', () => {
  const rows = [
    ['nothing changed', () => {}],
    // The first commit holds what the page set up on loading (here the boxes); the socket sends that when it starts.
    ['nothing changed since loading set the document up', () => {}, true],
    ['a change taken back', (b1) => {
      commit(() => {
        b1.x = 40;
      });
      undo();
    }],
    ['read only', (b1) => {
      state.readonly = true;
      b1.x = 40;
    }],
    ['the socket took over', (b1, stop) => {
      stop();
      commit(() => {
        b1.x = 40;
      });
    }],
  ];
  for (const [name, act, setUp] of rows) {
    freshProject();
    storage = makeStorage();
    const loaded = JSON.stringify(serializeDocument());
    const [b1] = twoBoxes();
    const { stop } = keepEarly(3, setUp ? loaded : undefined);
    act(b1, stop);
    win.dispatchEvent(new Event('pagehide'));
    stop();
    assert.equal(storage.getItem(keptKey('p1', who)), null, name);
  }
});

test('a page that goes before its socket started keeps an earlier visit\'s entry with its own edits; the next visit sends both', () => {
  const [b1, b2] = twoBoxes();
  const loaded = saved();
  const earlier = saved();
  nodeIn(earlier.nodes, b1.id).x = 77;
  storage.setItem(keptKey('p1', who), keptText({ who: 'u1', base: 1, slices: { nodes: earlier.nodes }, changed: { nodes: [b1.id] }, rename: 'Away' }));
  const { stop } = keepEarly(2);
  commit(() => {
    b2.x = 333;
  });
  win.dispatchEvent(new Event('pagehide'));
  stop();
  const entry = readKept(storage.getItem(keptKey('p1', who)));
  assert.deepEqual([entry.base, entry.rename, entry.changed.nodes.sort()], [2, 'Away', [b1.id, b2.id].sort()]);

  state.nodes = JSON.parse(JSON.stringify(loaded.nodes));
  saveHistory();
  start({ serverContent: loaded, version: 2 });
  assert.deepEqual([nodeIn(state.nodes, b1.id).x, nodeIn(state.nodes, b2.id).x], [77, 333]);
  lastSocket().open();
  assert.deepEqual(opIds(lastSocket().sent[0], 'nodes').sort(), [b1.id, b2.id].sort());
});

test('a page that goes before its socket started with more than can be kept leaves an earlier visit\'s entry as it was: it never was put back', () => {
  // [name, the key the earlier entry is under, whose it is]
  const rows = [
    ['this person\'s', keptKey('p1', 'u1'), 'u1'],
    ['kept before entries were per person', keptKey('p1'), 'u1'],
    ['nobody\'s known', keptKey('p1'), null],
  ];
  for (const [name, key, owner] of rows) {
    freshProject();
    storage = makeStorage();
    const [b1, b2] = twoBoxes();
    const earlier = saved();
    nodeIn(earlier.nodes, b1.id).x = 77;
    const text = keptText({ who: owner, base: 1, slices: { nodes: earlier.nodes }, changed: { nodes: [b1.id] }, rename: 'Away' });
    storage.setItem(key, text);
    const { stop } = keepEarly(2);
    commit(() => {
      b2.name = 'x'.repeat(MAX_KEPT_CHARS);
    });
    win.dispatchEvent(new Event('pagehide'));
    stop();
    assert.deepEqual(Object.fromEntries(storage.items), { [key]: text }, name);
  }
});

test('a kept entry goes under the edits the page took before its session started: the fields the page changed stay, other kept fields and items come back, all are sent', () => {
  // [name, the kept entry's edit, the edit made before the session starts, box x's, the first box's name and apiBaseUrl after,
  //  what the first update carries, whether anything comes back (so the person is told), the entry's rename]
  const rows = [
    ['the same box', (d, b1) => { nodeIn(d.nodes, b1.id).x = 77; }, (b1) => { b1.x = 333; }, [333, 200, 'One', ''],
      (b1) => ({ nodes: [{ id: b1.id, set: { x: 333 } }] }), false],
    ['the same box, and a rename the service did not take', (d, b1) => { nodeIn(d.nodes, b1.id).x = 77; }, (b1) => { b1.x = 333; },
      [333, 200, 'One', ''], (b1) => ({ nodes: [{ id: b1.id, set: { x: 333 } }] }), true, 'Away'],
    ['the same box, and a kept rename to the name the project has now', (d, b1) => { nodeIn(d.nodes, b1.id).x = 77; }, (b1) => { b1.x = 333; },
      [333, 200, 'One', ''], (b1) => ({ nodes: [{ id: b1.id, set: { x: 333 } }] }), false, 'Here'],
    ['different fields of the same box', (d, b1) => { nodeIn(d.nodes, b1.id).name = 'Kept'; }, (b1) => { b1.x = 333; }, [333, 200, 'Kept', ''],
      (b1) => ({ nodes: [{ id: b1.id, set: { x: 333, name: 'Kept' } }] }), true],
    ['different boxes', (d, b1) => { nodeIn(d.nodes, b1.id).x = 77; }, (b1, b2) => { b2.x = 333; }, [77, 333, 'One', ''],
      (b1, b2) => ({ nodes: [{ id: b1.id, set: { x: 77 } }, { id: b2.id, set: { x: 333 } }] }), true],
    ['a value', (d) => { d.apiBaseUrl = 'https://kept'; }, () => { state.apiBaseUrl = 'https://here'; }, [0, 200, 'One', 'https://here'],
      () => ({ apiBaseUrl: 'https://here' }), false],
  ];
  for (const [name, keptEdit, gapEdit, want, sent, putBack, rename = null] of rows) {
    stopCollab();
    freshProject();
    storage = makeStorage();
    told = [];
    FakeSocket.all = [];
    state.projectName = 'Here';
    const [b1, b2] = twoBoxes();
    const loaded = saved();
    const earlier = saved();
    keptEdit(earlier, b1);
    const slices = Object.fromEntries(KEYS.filter((k) => JSON.stringify(earlier[k]) !== JSON.stringify(loaded[k])).map((k) => [k, earlier[k]]));
    storage.setItem(keptKey('p1', who), keptText({ who: 'u1', base: 1, slices, changed: slices.nodes ? { nodes: [b1.id] } : {}, rename }));
    commit(() => gapEdit(b1, b2));
    start({ serverContent: loaded, version: 2 });
    const [one, two] = [nodeIn(state.nodes, b1.id), nodeIn(state.nodes, b2.id)];
    assert.deepEqual([one.x, two.x, one.name, state.apiBaseUrl], want, name);
    assert.deepEqual(told.map((t) => [t.title, t.message]), putBack ? [[SAVE_TEXTS.restoredTitle, SAVE_TEXTS.restored]] : [], name);
    assert.equal(collabStatus().restored, putBack, name);
    const sock = lastSocket();
    sock.open();
    const msg = sock.sent[0];
    assert.deepEqual({ ...msg.payload.slices, ...msg.payload.items }, sent(b1, b2), name);
    // Once the service has the page's changes, the entry's slices have done their work, put back or not.
    sock.deliver(ackOf(msg.payload.ref, 3));
    assert.deepEqual(readKept(storage.getItem(keptKey('p1', who))), rename && { who: 'u1', base: null, slices: {}, changed: {}, rename }, name);
  }
});

test('another person’s kept rename does not become this person’s when the page keeps its own edits over their entry', async () => {
  const rows = [
    ['the socket keeps for a service that is away', async (b1) => {
      start({ version: 2 });
      lastSocket().drop();
      saveAnswer = { ok: false, status: -1 };
      commit(() => {
        b1.x = 80;
      });
      assert.equal((await leaveCollab(2000)).kept, true);
      stopCollab();
    }],
    ['the page keeps before its socket started', async (b1) => {
      const { stop } = keepEarly(2);
      commit(() => {
        b1.x = 80;
      });
      win.dispatchEvent(new Event('pagehide'));
      stop();
    }],
  ];
  for (const [name, keep] of rows) {
    stopCollab();
    freshProject();
    storage = makeStorage();
    const [b1] = twoBoxes();
    storage.setItem(keptKey('p1', who), keptText({ who: 'u2', rename: 'Theirs' }));
    await keep(b1);
    const entry = readKept(storage.getItem(keptKey('p1', who)));
    assert.deepEqual([entry.who, entry.changed.nodes, entry.rename], ['u1', [b1.id], null], name);
  }
});

test('what seeding added to a new project is nobody\'s edit: an earlier visit\'s changes to the seeded items come back under the page\'s own', () => {
  // [name, puts the earlier entry back with the page's first step: the socket starting, or the page going before that]
  const rows = [
    ['the socket starts', (stored, first, stop) => {
      stop();
      start({ serverContent: stored, version: 2, first });
      lastSocket().open();
      return serializeDocument();
    }],
    ['the page goes before its socket started', (stored, first, stop) => {
      win.dispatchEvent(new Event('pagehide'));
      stop();
      return readKept(storage.getItem(keptKey('p1', who))).slices;
    }],
  ];
  for (const [name, putBack] of rows) {
    stopCollab();
    // A new project: the service holds no pages nor text styles, the page seeds them.
    freshProject();
    storage = makeStorage();
    const stored = saved();
    delete stored.pages;
    delete stored.typography;
    const first = state.history[state.historyIndex].doc;
    // The earlier visit seeded the same items, then renamed the first page and enlarged the body text.
    const earlier = saved();
    earlier.pages[0].name = 'Home';
    earlier.typography[0].fontSize = 18;
    const changed = { pages: earlier.pages.map((p) => p.id), typography: earlier.typography.map((t) => t.id) };
    storage.setItem(keptKey('p1', who), keptText({ who: 'u1', base: 1, slices: { pages: earlier.pages, typography: earlier.typography }, changed }));
    const { stop } = keepEarly(2, JSON.stringify(stored));
    // This visit renames the second page before its socket starts.
    commit(() => { state.pages[1].name = 'Site'; });
    const after = putBack(stored, first, stop);
    assert.deepEqual([after.pages.map((p) => p.name), after.typography[0].fontSize], [['Home', 'Site'], 18], name);
  }
});

test('a page that goes before its socket started compares nodes as saved: a stored field the type does not keep is no edit of the page\'s', () => {
  const [b1, b2] = twoBoxes();
  // Stored by another client with a field a box does not keep; loaded as it is.
  b2.svg = '<svg/>';
  saveHistory();
  // The earlier visit removed that box.
  const earlier = saved();
  earlier.nodes = earlier.nodes.filter((n) => n.id !== b2.id);
  storage.setItem(keptKey('p1', who), keptText({ who: 'u1', base: 1, slices: { nodes: earlier.nodes }, changed: { nodes: [b2.id] } }));
  const { stop } = keepEarly(3, JSON.stringify({ ...serializeDocument(), nodes: state.nodes }));
  commit(() => { b1.x = 80; });
  win.dispatchEvent(new Event('pagehide'));
  stop();
  const entry = readKept(storage.getItem(keptKey('p1', who)));
  assert.deepEqual([nodeIn(entry.slices.nodes, b2.id), nodeIn(entry.slices.nodes, b1.id).x], [undefined, 80]);
  assert.ok(entry.changed.nodes.includes(b2.id));
});

test('a kept entry that is corrupt or another person’s is not applied; one that does not fit is reported', async () => {
  const [b1] = twoBoxes();
  const here = saved();
  const moved = saved();
  nodeIn(moved.nodes, b1.id).x = 999;
  const rows = [
    ['corrupt', '{"v":1,"slices":{"nodes":"oops"}', 'u1'],
    ['another person’s', keptText({ who: 'u2', base: 1, slices: { nodes: moved.nodes }, changed: { nodes: [b1.id] } }), 'u1'],
  ];
  for (const [name, text, person] of rows) {
    stopCollab();
    storage.setItem(keptKey('p1'), text);
    who = person;
    start({ serverContent: here, version: 1 });
    assert.equal(nodeIn(state.nodes, b1.id).x, 0, name);
    assert.equal(collabStatus().restored, false, name);
    lastSocket().open();
    assert.equal(storage.getItem(keptKey('p1')), text, `${name}: left as it is`);
  }
  stopCollab();
  storage = makeStorage(10);
  start({ version: 1 });
  lastSocket().drop();
  saveAnswer = { ok: false, status: -1 };
  commit(() => {
    b1.x = 5;
  });
  assert.deepEqual(await leaveCollab(2000), { unsaved: true, kept: false });
});

test('a rename the service did not take is kept per person and dropped on request', () => {
  start({ version: 1 });
  assert.equal(keptRename('p1'), null);
  assert.equal(keepRename('p1', 'Renamed offline'), true);
  assert.equal(keptRename('p1'), 'Renamed offline');
  // Another person on this computer opens the project, then the first again.
  for (const [person, want] of [['u2', null], ['u1', 'Renamed offline']]) {
    stopCollab();
    who = person;
    start({ version: 1 });
    assert.equal(keptRename('p1'), want, person);
  }
  keepRename('p1', null);
  assert.equal(storage.getItem(keptKey('p1', who)), null);
});

// The ways a page keeps on this computer what the service did not take, for the person signed in
// (`who`) when it starts: [name, keeps `box` moved to x (a rename to `Name x` for the last), calling
// `meanwhile` once the page started, whether it is a rename].
const KEEPINGS = [
  ['the socket keeps for a service that is away', async (box, x, meanwhile = () => {}) => {
    start({ version: 2 });
    meanwhile();
    lastSocket().drop();
    saveAnswer = { ok: false, status: -1 };
    // By its id: an entry put back at the start replaces the nodes.
    commit(() => { nodeIn(state.nodes, box.id).x = x; });
    assert.equal((await leaveCollab(2000)).kept, true);
  }, false],
  ['the page keeps before its socket started', (box, x, meanwhile = () => {}) => {
    const { stop } = keepEarly(2);
    meanwhile();
    commit(() => { box.x = x; });
    win.dispatchEvent(new Event('pagehide'));
    stop();
  }, false],
  ['a rename the service did not take', (box, x, meanwhile = () => {}) => {
    start({ version: 2 });
    meanwhile();
    assert.equal(keepRename('p1', `Name ${x}`), true);
  }, true],
];

// The project as `person` opens it on this computer, from the stored document `loaded`:
// {xs: the x of each of `boxes` after what was kept is put back, rename: the kept rename, told}.
function openAs(person, loaded, boxes) {
  stopCollab();
  who = person;
  told = [];
  FakeSocket.all = [];
  state.nodes = JSON.parse(JSON.stringify(loaded.nodes));
  saveHistory();
  start({ serverContent: loaded, version: 2 });
  const got = { xs: boxes.map((b) => nodeIn(state.nodes, b.id).x), rename: keptRename('p1'), told: told.length > 0 };
  stopCollab();
  return got;
}

test('two people on one computer keep their own changes side by side: each gets back only their own', async () => {
  for (const [nameA, keepA, renameA] of KEEPINGS) {
    for (const [nameB, keepB, renameB] of KEEPINGS) {
      const name = `${nameA}, then ${nameB}`;
      stopCollab();
      freshProject();
      storage = makeStorage();
      const boxes = twoBoxes();
      const loaded = saved();
      who = 'u1';
      await keepA(boxes[0], 80);
      // The other person signs in on this computer and opens the same project, as stored.
      stopCollab();
      freshProject();
      state.nodes = JSON.parse(JSON.stringify(loaded.nodes));
      saveHistory();
      who = 'u2';
      await keepB(nodeIn(state.nodes, boxes[1].id), 90);
      stopCollab();
      // The stored document, with what the person kept on top.
      const stored = boxes.map((b) => nodeIn(loaded.nodes, b.id).x);
      const wantOf = (rename, at, x) => ({ xs: stored.map((v, i) => (!rename && i === at ? x : v)), rename: rename ? `Name ${x}` : null, told: true });
      assert.deepEqual(openAs('u1', loaded, boxes), wantOf(renameA, 0, 80), `${name}: the first person`);
      assert.deepEqual(openAs('u2', loaded, boxes), wantOf(renameB, 1, 90), `${name}: the second person`);
      assert.deepEqual(openAs('u3', loaded, boxes), { xs: stored, rename: null, told: false }, `${name}: a third`);
    }
  }
});

test('an entry kept before entries were per person comes back to its person or, naming nobody, to whoever opens the project; then it goes', async () => {
  // [name, whose the earlier entry is, whether it is the person's who opens the project first]
  const rows = [
    ['this person’s', 'u1', true],
    ['nobody’s known', null, true],
    ['another person’s', 'u2', false],
  ];
  for (const [name, owner, mine] of rows) {
    for (const [how, keep, rename] of KEEPINGS) {
      const label = `${name}, ${how}`;
      stopCollab();
      freshProject();
      storage = makeStorage();
      const boxes = twoBoxes();
      const loaded = saved();
      const earlier = saved();
      nodeIn(earlier.nodes, boxes[0].id).x = 77;
      const text = keptText({ who: owner, base: 1, slices: { nodes: earlier.nodes }, changed: { nodes: [boxes[0].id] } });
      storage.setItem(keptKey('p1'), text);
      // The first person opens the project and keeps a change of their own (the socket puts the earlier entry back first).
      who = 'u1';
      await keep(boxes[1], 90);
      stopCollab();
      assert.equal(storage.getItem(keptKey('p1')), mine ? null : text, `${label}: the earlier entry goes once it is in the person's, or stays for its person`);
      const ownXs = [mine ? 77 : 0, rename ? 200 : 90];
      assert.deepEqual(openAs('u1', loaded, boxes), { xs: ownXs, rename: rename ? 'Name 90' : null, told: true }, label);
      assert.deepEqual(openAs('u2', loaded, boxes), { xs: mine ? [0, 200] : [77, 200], rename: null, told: !mine }, `${label}: the other person`);
    }
  }
});

test('a page keeps for the person it opened for, though another signs in or everyone signs out in another window meanwhile', async () => {
  for (const [how, keep, rename] of KEEPINGS) {
    for (const then of ['u2', null]) {
      const label = `${how}, then ${then ?? 'nobody'} signed in`;
      stopCollab();
      freshProject();
      storage = makeStorage();
      const boxes = twoBoxes();
      const loaded = saved();
      // Each person kept a change at an earlier visit: the first box at 77, the second at 90.
      const texts = [['u1', 0, 77], ['u2', 1, 90]].map(([person, at, x]) => {
        const earlier = saved();
        nodeIn(earlier.nodes, boxes[at].id).x = x;
        const text = keptText({ who: person, base: 1, slices: { nodes: earlier.nodes }, changed: { nodes: [boxes[at].id] } });
        storage.setItem(keptKey('p1', person), text);
        return text;
      });
      who = 'u1';
      await keep(boxes[0], 80, () => {
        who = then;
      });
      stopCollab();
      assert.equal(storage.getItem(keptKey('p1', 'u2')), texts[1], `${label}: the other person's entry is left as it is`);
      assert.equal(storage.getItem(keptKey('p1')), null, `${label}: nothing kept as nobody's`);
      const stored = boxes.map((b) => nodeIn(loaded.nodes, b.id).x);
      assert.deepEqual(openAs('u1', loaded, boxes), { xs: [rename ? 77 : 80, stored[1]], rename: rename ? 'Name 80' : null, told: true }, label);
      assert.deepEqual(openAs('u2', loaded, boxes), { xs: [stored[0], 90], rename: null, told: true }, `${label}: the other person`);
      assert.deepEqual(openAs('u3', loaded, boxes), { xs: stored, rename: null, told: false }, `${label}: a third`);
    }
  }
});

test('a page whose changes the service took drops only its own person\'s entry, though another signed in meanwhile', () => {
  const [b1, b2] = twoBoxes();
  const theirs = saved();
  nodeIn(theirs.nodes, b2.id).x = 90;
  const text = keptText({ who: 'u2', base: 1, slices: { nodes: theirs.nodes }, changed: { nodes: [b2.id] }, rename: 'Theirs' });
  storage.setItem(keptKey('p1', 'u2'), text);
  start({ version: 1 });
  const sock = lastSocket();
  sock.open();
  who = 'u2';
  commit(() => {
    b1.x = 33;
  });
  clock.advance(FLUSH_DELAY_MS);
  sock.deliver(ackOf(sock.sent[0].payload.ref, 2));
  // As the editor does once its own rename went through.
  if (keptRename('p1') !== null) keepRename('p1', null);
  assert.deepEqual([collabStatus().unsent, storage.getItem(keptKey('p1', 'u2'))], [[], text]);
});

test('updates held during a drag become confirmed at once; released, the drag is kept on top and goes out against them', () => {
  const [b1, b2] = twoBoxes();
  start({ version: 1 });
  const sock = lastSocket();
  sock.open();
  doc.dispatchEvent(new Event('mousedown'));
  const theirs = saved();
  nodeIn(theirs.nodes, b2.id).x = 640;
  sock.deliver(updateOf({ nodes: theirs.nodes }, 2));
  sock.deliver(updateOf({ nodes: theirs.nodes }, 2));
  assert.equal(collabStatus().version, 2, 'the version moves on while the slices wait');
  assert.equal(nodeIn(state.nodes, b2.id).x, 200, 'nothing repaints under the drag');
  // The drag ends with its commit.
  b1.x = 90;
  doc.dispatchEvent(new Event('mouseup'));
  saveHistory();
  doc.dispatchEvent(new Event('doc:commit'));
  clock.advance(FLUSH_DELAY_MS);
  assert.deepEqual([nodeIn(state.nodes, b1.id).x, nodeIn(state.nodes, b2.id).x], [90, 640]);
  const [msg] = sock.sent;
  assert.deepEqual([msg.payload.base, opIds(msg, 'nodes')], [2, [b1.id]]);
});

// A canvas drag pressed before the session started listening: the canvas knows it runs, the
// session never saw its press. `end` releases it as the page does, the commit after the press.
function dragBeforeStart() {
  let running = true;
  setHooks({ gestureRunning: () => running });
  return {
    end() {
      doc.dispatchEvent(new Event('mouseup'));
      running = false;
      saveHistory();
      doc.dispatchEvent(new Event('doc:commit'));
    },
  };
}

test('a drag pressed before the session started holds what comes in until it ends; the drag\'s move stays on top and goes out', () => {
  const [b1, b2] = twoBoxes();
  const drag = dragBeforeStart();
  start({ version: 1 });
  const sock = lastSocket();
  sock.open();
  const theirs = saved();
  nodeIn(theirs.nodes, b1.id).name = 'Theirs';
  nodeIn(theirs.nodes, b2.id).x = 640;
  sock.deliver(updateOf({ nodes: theirs.nodes }, 2));
  assert.equal(nodeIn(state.nodes, b1.id), b1, 'the box the drag writes to is still the one in the document');
  assert.equal(nodeIn(state.nodes, b2.id).x, 200, 'nothing goes in under the drag');
  b1.x = 90;
  drag.end();
  clock.advance(FLUSH_DELAY_MS);
  const [one, two] = [nodeIn(state.nodes, b1.id), nodeIn(state.nodes, b2.id)];
  assert.deepEqual([one.x, one.name, two.x], [90, 'Theirs', 640]);
  const [msg] = sock.sent;
  assert.deepEqual([msg.payload.base, msg.payload.items.nodes], [2, [{ id: b1.id, set: { x: 90 } }]]);
});

test('a kept entry waits for a drag pressed before the session started; once it ends both the drag\'s move and the kept change are in and go out', () => {
  const [b1] = twoBoxes();
  const loaded = saved();
  const earlier = saved();
  nodeIn(earlier.nodes, b1.id).name = 'Kept';
  storage.setItem(keptKey('p1', who), keptText({ who: 'u1', base: 1, slices: { nodes: earlier.nodes }, changed: { nodes: [b1.id] } }));
  const drag = dragBeforeStart();
  start({ serverContent: loaded, version: 2 });
  const sock = lastSocket();
  sock.open();
  clock.advance(FLUSH_DELAY_MS);
  assert.equal(nodeIn(state.nodes, b1.id), b1, 'the box the drag writes to is still the one in the document');
  assert.deepEqual([nodeIn(state.nodes, b1.id).name, told, sock.sent], ['One', [], []], 'not put back, told or sent yet');
  assert.ok(storage.getItem(keptKey('p1', who)), 'still kept');
  b1.x = 90;
  drag.end();
  clock.advance(FLUSH_DELAY_MS);
  const one = nodeIn(state.nodes, b1.id);
  assert.deepEqual([one.x, one.name], [90, 'Kept']);
  assert.deepEqual(told.map((m) => m.title), [SAVE_TEXTS.restoredTitle]);
  const [msg] = sock.sent;
  assert.deepEqual([msg.payload.base, msg.payload.items.nodes], [2, [{ id: b1.id, set: { x: 90, name: 'Kept' } }]]);
  sock.deliver(ackOf(msg.payload.ref, 3));
  assert.equal(storage.getItem(keptKey('p1', who)), null, 'dropped once the service has it');
});

test('a page hidden for good while the service is away keeps what it has not stored', () => {
  const [b1] = twoBoxes();
  start({ version: 2 });
  lastSocket().drop();
  saveAnswer = { ok: false, status: -1 };
  b1.x = 33;
  saveHistory();
  win.dispatchEvent(new Event('pagehide'));
  const entry = readKept(storage.getItem(keptKey('p1', who)));
  assert.deepEqual([entry.base, entry.changed], [2, { nodes: [b1.id] }]);
});

test('unsent changes are kept here as soon as a send fails or stays unanswered, and dropped once confirmed', async () => {
  // Each case: how the send goes wrong, and whether the change is kept before KEEP_AFTER_MS has passed.
  const cases = [
    ['the socket is down and the HTTP save fails', (sock) => {
      sock.drop();
      saveAnswer = { ok: false, status: -1 };
    }, null, true],
    ['the service answers with an error', null, (sock) => sock.deliver(errorOf(sock.sent[0].payload.ref, 'disk trouble')), true],
    ['the socket drops before the answer', null, (sock) => sock.drop(), true],
    ['no answer comes', null, () => {}, false],
  ];
  for (const [name, before, after, atOnce] of cases) {
    stopCollab();
    freshProject();
    storage = makeStorage();
    FakeSocket.all = [];
    saveAnswer = { ok: true };
    const [b1] = twoBoxes();
    start({ version: 4 });
    const sock = lastSocket();
    sock.open();
    before?.(sock);
    commit(() => {
      b1.x = 71;
    });
    clock.advance(FLUSH_DELAY_MS);
    await settle();
    after?.(sock);
    const keptNow = readKept(storage.getItem(keptKey('p1', who)));
    assert.equal(!!keptNow, atOnce, `${name}: kept at once`);
    clock.advance(KEEP_AFTER_MS);
    const entry = readKept(storage.getItem(keptKey('p1', who)));
    assert.deepEqual([entry?.base, entry?.changed, nodeIn(entry?.slices.nodes ?? [], b1.id)?.x], [4, { nodes: [b1.id] }, 71], name);
  }
  // Confirmed at last: the entry goes.
  const sock = lastSocket();
  sock.deliver(ackOf(sock.sent[0].payload.ref, 5));
  assert.equal(storage.getItem(keptKey('p1', who)), null);
});

test('a send answered in time writes nothing to local storage', () => {
  const [b1] = twoBoxes();
  let writes = 0;
  const setItem = storage.setItem;
  storage.setItem = (k, v) => {
    writes += 1;
    setItem(k, v);
  };
  start({ version: 1 });
  const sock = lastSocket();
  sock.open();
  commit(() => {
    b1.x = 12;
  });
  clock.advance(FLUSH_DELAY_MS);
  clock.advance(KEEP_AFTER_MS - 1);
  sock.deliver(ackOf(sock.sent[0].payload.ref, 2));
  clock.advance(KEEP_AFTER_MS * 3);
  assert.equal(writes, 0);
});

test('a received update with more nodes than the editor edits is dropped whole and logged; one at the limit is applied', () => {
  const many = (n) => Array.from({ length: n }, (_, i) => ({ id: `n${i + 1}`, type: 'container', parentId: null, children: [] }));
  assert.deepEqual(readMessage(updateText({ nodes: many(MAX_NODES + 1) })), { kind: 'malformed', reason: `more than ${MAX_NODES} nodes` });
  start();
  lastSocket().open();
  const before = JSON.stringify(serializeDocument());
  lastSocket().deliver(updateText({ nodes: many(MAX_NODES + 1), apiBaseUrl: 'many' }));
  assert.equal(JSON.stringify(serializeDocument()), before);
  assert.match(logs.at(-1), /more than 20000 nodes/);
  lastSocket().deliver(updateText({ nodes: many(MAX_NODES) }));
  assert.equal(state.nodes.length, MAX_NODES);
});

test('received sizes and positions are held to the editor’s range as they are applied, not refused', () => {
  start();
  lastSocket().open();
  const wild = { id: 'n70', type: 'frame', name: 'wild', parentId: null, children: [], x: 1e300, y: -1e300, w: 1e300, h: 852, padding: { t: 1e300, r: 0, b: 0, l: 0 } };
  const plain = { id: 'n71', type: 'text', name: 'plain', parentId: null, x: 5, y: 6, w: 7, h: 8 };
  lastSocket().deliver(`{"type":"doc_update","payload":{"slices":{"apiBaseUrl":"kept","nodes":[${JSON.stringify(wild)},${JSON.stringify(plain).replace('"h":8', '"h":1e400')}]}}}`);
  assert.equal(state.apiBaseUrl, 'kept');
  const [a, b] = state.nodes;
  assert.deepEqual([a.x, a.y, a.w, a.h, a.padding.t], [MAX_COORD, -MAX_COORD, MAX_COORD, 852, MAX_COORD]);
  assert.deepEqual([b.x, b.y, b.w, b.h], [5, 6, 7, MAX_COORD]);
});


test('received ops apply to the version before them; after a gap the page asks for the whole document again', () => {
  const [b1, b2] = twoBoxes();
  start({ version: 3 });
  const sock = lastSocket();
  sock.open();
  const moved = { ...nodeIn(saved().nodes, b2.id), x: 77 };
  sock.deliver(updateOf({}, 4, { items: { nodes: [{ id: b2.id, item: moved, after: b1.id }] } }));
  assert.equal(nodeIn(state.nodes, b2.id).x, 77);
  assert.equal(collabStatus().version, 4);
  // Version 5 never came: ops made against it can't be applied here.
  sock.deliver(updateOf({}, 6, { items: { nodes: [{ id: b1.id, removed: true }] } }));
  assert.ok(nodeIn(state.nodes, b1.id), 'nothing applied out of order');
  assert.equal(sock.readyState, 3, 'the socket is closed to ask again');
  clock.advance(0);
  assert.match(lastSocket().url, /&since=4$/);
});

test('the answer to this page’s ops says what the store kept: a change that gave way is taken back, a later one stays', () => {
  const [b1, b2] = twoBoxes();
  start({ version: 1 });
  const sock = lastSocket();
  sock.open();
  commit(() => {
    b1.x = 50;
    b2.w = 10;
  });
  clock.advance(FLUSH_DELAY_MS);
  const [msg] = sock.sent;
  assert.deepEqual(opIds(msg, 'nodes'), [b1.id, b2.id]);
  // Made while the send was on its way.
  commit(() => {
    nodeIn(state.nodes, b2.id).h = 5;
  });
  clock.advance(FLUSH_DELAY_MS);
  assert.equal(sock.sent.length, 1, 'one send on its way at a time');
  // The store kept b1 where it was (the move gave way) and took b2's width, with someone else's y beside it.
  const storedB1 = nodeIn(saved().nodes, b1.id);
  const storedB2 = { ...nodeIn(saved().nodes, b2.id), h: 100, y: 9 };
  sock.deliver({ type: 'doc_ack', payload: { ref: msg.payload.ref, version: 2, slices: {}, items: { nodes: [
    { id: b1.id, item: { ...storedB1, x: 0 }, after: null }, { id: b2.id, item: storedB2, after: b1.id },
  ] } } });
  assert.deepEqual([nodeIn(state.nodes, b1.id).x, nodeIn(state.nodes, b2.id).w, nodeIn(state.nodes, b2.id).y, nodeIn(state.nodes, b2.id).h], [0, 10, 9, 5]);
  clock.advance(FLUSH_DELAY_MS);
  const next = sock.sent.at(-1);
  assert.deepEqual(next.payload.items.nodes, [{ id: b2.id, set: { h: 5 } }], 'only what changed since the send goes next');
});

test('an item the page took from the service and then changed in place is sent, and a later update keeps it', async (t) => {
  // How the item came in: another person's change to a neighbour, or this page's own change acknowledged.
  const cases = [
    ['after another person’s change to a neighbour', (sock, mine, theirs) => {
      sock.deliver(updateOf({}, 2, { items: { colors: [{ id: theirs.id, item: { ...theirs, value: '#222222' }, after: mine.id }] } }));
    }],
    ['after this page’s own change was acknowledged', (sock, mine) => {
      commit(() => {
        state.colors.find((c) => c.id === mine.id).value = '#0a0a0a';
      });
      clock.advance(FLUSH_DELAY_MS);
      const msg = sock.sent.at(-1);
      sock.deliver({ type: 'doc_ack', payload: { ref: msg.payload.ref, version: 2, slices: {}, items: { colors: [
        { id: mine.id, item: { ...mine, value: '#0a0a0a' }, after: null }] } } });
    }],
  ];
  for (const [name, arrive] of cases) {
    await t.test(name, () => {
      freshProject();
      FakeSocket.all = [];
      saveHistory();
      const [mine, theirs] = JSON.parse(JSON.stringify(state.colors));
      assert.ok(mine && theirs, 'the project starts with two colours');
      start({ version: 1 });
      const sock = lastSocket();
      sock.open();
      arrive(sock, mine, theirs);
      // The editor changes its records in place.
      commit(() => {
        state.colors.find((c) => c.id === mine.id).value = '#111111';
      });
      clock.advance(FLUSH_DELAY_MS);
      const msg = sock.sent.at(-1);
      assert.deepEqual(msg.payload.items?.colors, [{ id: mine.id, set: { value: '#111111' } }], 'the change in place goes out');
      // Someone else's change to the neighbour comes first; then the answer.
      sock.deliver(updateOf({}, 3, { items: { colors: [{ id: theirs.id, item: { ...theirs, value: '#333333' }, after: mine.id }] } }));
      assert.equal(state.colors.find((c) => c.id === mine.id).value, '#111111', 'a later update keeps the change');
      sock.deliver({ type: 'doc_ack', payload: { ref: msg.payload.ref, version: 4, slices: {}, items: { colors: [
        { id: mine.id, item: { ...mine, value: '#111111' }, after: null }] } } });
      assert.deepEqual(state.colors.map((c) => [c.id, c.value]).slice(0, 2), [[mine.id, '#111111'], [theirs.id, '#333333']]);
      assert.deepEqual(collabStatus().unsent, []);
      stopCollab();
    });
  }
});

test('a value set back after its send went unanswered on a dropped socket is kept when the stored document returns, and sent', async () => {
  saveHistory();
  const mine = JSON.parse(JSON.stringify(state.colors[0]));
  start({ version: 1 });
  let sock = lastSocket();
  sock.open();
  commit(() => {
    state.colors[0].name = 'changed';
  });
  clock.advance(FLUSH_DELAY_MS);
  assert.equal(sock.sent.length, 1);
  // The service stored it at version 2, but the socket dropped before the answer.
  const storedDoc = saved();
  sock.drop();
  // Set back to the value the page holds as confirmed, while the service is away.
  saveAnswer = { ok: false, status: -1 };
  commit(() => {
    state.colors[0].name = mine.name;
  });
  clock.advance(RECONNECT_MS);
  await settle();
  assert.deepEqual(saveArgs.map((a) => a.items?.colors), [[{ id: mine.id, set: { name: mine.name } }]], 'the HTTP save carries the set-back');
  sock = lastSocket();
  assert.match(sock.url, /&since=1$/);
  sock.open();
  // Nothing goes before the service says where the store stands: its answer comes after the document.
  const asked = sock.sent.at(-1);
  assert.deepEqual([sock.sent.length, asked.payload.slices, asked.payload.items], [1, {}, undefined]);
  sock.deliver(updateOf(storedDoc, 2, { full: true }));
  assert.equal(state.colors[0].name, mine.name, 'the set-back stays');
  assert.equal(sock.sent.length, 1);
  sock.deliver({ type: 'doc_ack', payload: { ref: asked.payload.ref, version: 2 } });
  clock.advance(FLUSH_DELAY_MS);
  const sent = sock.sent.at(-1);
  assert.deepEqual(sent?.payload.items?.colors, [{ id: mine.id, set: { name: mine.name } }], 'and goes out');
  sock.deliver({ type: 'doc_ack', payload: { ref: sent.payload.ref, version: 3, slices: {}, items: { colors: [{ id: mine.id, item: mine, after: null }] } } });
  assert.deepEqual(collabStatus().unsent, []);
  assert.equal(state.colors[0].name, mine.name);
});

// ---- a send whose answer the drop took -------------------------------------------------

// The service for the doubt table: the stored document and its version; each update the page
// sends is stored in arrival order and answered (one that changes nothing only answered).
// `watch(doc)` reads the value whose changes by the page's sends `writes` lists.
function fakeService(content, version, watch) {
  const svc = { doc: JSON.parse(JSON.stringify(content)), version, seen: new Map(), writes: [] };
  svc.store = (msg) => {
    const { ack } = storeUpdate(svc.doc, msg);
    svc.version += 1;
    ack.payload.version = svc.version;
    return ack;
  };
  // Answers what `sock` sent since the last look, each in turn.
  svc.answer = (sock) => {
    for (let i = svc.seen.get(sock) ?? 0; i < sock.sent.length && sock.readyState === 1; i++) {
      svc.seen.set(sock, i + 1);
      const msg = sock.sent[i];
      if (!Object.keys(msg.payload.slices).length && !msg.payload.items) {
        sock.deliver({ type: 'doc_ack', payload: { ref: msg.payload.ref, version: svc.version } });
        continue;
      }
      const was = watch(svc.doc);
      const ack = svc.store(msg);
      if (watch(svc.doc) !== was) svc.writes.push(watch(svc.doc));
      sock.deliver(ack);
    }
  };
  // A socket the page opened: the whole document first when the store moved on since the version it names.
  svc.join = (sock) => {
    sock.open();
    const since = /&since=(\d+)$/.exec(sock.url);
    if (since && Number(since[1]) !== svc.version) sock.deliver(updateOf(svc.doc, svc.version, { full: true }));
  };
  return svc;
}

// Where the table's field lives: in a list's item, a board item's own list, a record slice.
const DOUBT_FIELDS = [
  ['a colour’s name', (d) => d.colors[0], 'name'],
  ['an element’s name', (d) => d.nodes.find((n) => n.id === 'box'), 'name'],
  ['a model property’s name', (d) => d.models[0].properties[0], 'name'],
  ['a colour role', (d) => d.colorRoles, 'primary'],
];

// A's page changed the field from W to X and sent it; the socket dropped before the answer.
// The store holds W (the send never arrived), X (it did) or Y (it did, and B changed the field
// after); A's page shows X still, Z typed after, or W set back.
// `writes`: the values the page's sends after the drop put in the store, in turn.
const DOUBT_ROWS = [
  { stored: 'W', live: 'X', writes: ['X'], ends: 'X' },
  { stored: 'X', live: 'X', writes: [], ends: 'X' },
  { stored: 'Y', live: 'X', writes: [], ends: 'Y' },
  { stored: 'W', live: 'Z', writes: ['Z'], ends: 'Z' },
  { stored: 'X', live: 'Z', writes: ['Z'], ends: 'Z' },
  { stored: 'Y', live: 'Z', writes: ['Z'], ends: 'Z' },
  { stored: 'W', live: 'W', writes: [], ends: 'W' },
  { stored: 'X', live: 'W', writes: ['W'], ends: 'W' },
  { stored: 'Y', live: 'W', writes: ['W'], ends: 'W' },
];

test('a send unanswered on a dropped socket: the page and the store end with the field’s last change, whoever made it', async () => {
  const got = [];
  const want = [];
  for (const [where, holder, field] of DOUBT_FIELDS) {
    for (const row of DOUBT_ROWS) {
      const label = `${where}: stored ${row.stored}, shown ${row.live}`;
      stopCollab();
      freshProject();
      FakeSocket.all = [];
      clock = makeClock();
      storage = makeStorage();
      add('container', { name: 'Box' }).id = 'box';
      state.models = [{ id: 'm1', name: 'User', properties: [{ id: 'p1', name: 'W', type: 'String' }] }];
      state.colorRoles = { primary: 'W', accent: 'a' };
      holder(state)[field] = 'W';
      saveHistory();
      const svc = fakeService(saved(), 1, (d) => holder(d)[field]);
      saveAnswer = { ok: false, status: -1 };
      start({ version: 1 });
      svc.join(lastSocket());
      commit(() => {
        holder(state)[field] = 'X';
      });
      clock.advance(FLUSH_DELAY_MS);
      const [sent, ...more] = lastSocket().sent;
      assert.deepEqual(more, [], label);
      if (row.stored !== 'W') svc.store(sent);
      if (row.stored === 'Y') {
        holder(svc.doc)[field] = 'Y';
        svc.version += 1;
      }
      svc.seen.set(lastSocket(), 1);
      lastSocket().drop();
      if (row.live !== 'X') {
        commit(() => {
          holder(state)[field] = row.live;
        });
      }
      // The socket comes back: everything the page sends is stored and answered, until it has nothing left.
      for (let round = 0; round < 6; round++) {
        await settle();
        clock.advance(RECONNECT_MS);
        if (lastSocket().readyState === 0) svc.join(lastSocket());
        svc.answer(lastSocket());
        clock.advance(FLUSH_DELAY_MS);
        svc.answer(lastSocket());
      }
      got.push({ label, shows: holder(state)[field], writes: svc.writes, ends: holder(svc.doc)[field], unsent: collabStatus().unsent });
      want.push({ label, shows: row.ends, writes: row.writes, ends: row.ends, unsent: [] });
    }
  }
  assert.deepEqual(got, want);
});

test('a save over HTTP while a send is in doubt goes rebased on the stored document: a later change by someone else stays', async () => {
  const got = [];
  const want = [];
  for (const [stored, ends] of [['W', 'X'], ['X', 'X'], ['Y', 'Y']]) {
    stopCollab();
    freshProject();
    FakeSocket.all = [];
    clock = makeClock();
    storage = makeStorage();
    saveArgs = [];
    state.colors[0].name = 'W';
    saveHistory();
    const svc = fakeService(saved(), 1, (d) => d.colors[0].name);
    start({ version: 1 });
    svc.join(lastSocket());
    commit(() => {
      state.colors[0].name = 'X';
    });
    clock.advance(FLUSH_DELAY_MS);
    if (stored !== 'W') svc.store(lastSocket().sent[0]);
    if (stored === 'Y') {
      svc.doc.colors[0].name = 'Y';
      svc.version += 1;
    }
    lastSocket().drop();
    // The socket stays away; the next edit, to another field of the colour, is saved over HTTP.
    probeAnswer = { ok: true, status: 200, data: { role: 'Editor', document: { content: svc.doc, version: svc.version } } };
    saveAnswer = { ok: true };
    commit(() => {
      state.colors[0].value = '#123456';
    });
    clock.advance(FLUSH_DELAY_MS);
    for (let i = 0; i < 4; i++) await settle();
    const items = saveArgs.at(-1)?.items?.colors ?? [];
    const after = applyOps(svc.doc.colors, items, 'colors').list[0];
    got.push({ stored, shows: state.colors[0].name, ends: after.name, value: after.value });
    want.push({ stored, shows: ends, ends, value: '#123456' });
  }
  assert.deepEqual(got, want);
});

// ---- flushes by the items the commits named ---------------------------------------------

// The service's store for these tests: an update's ops applied as the service applies them,
// and the answer it gives the sender (what the ops came to, as whole items at their place).
function storeUpdate(stored, msg) {
  const items = {};
  for (const [key, ops] of Object.entries(msg.payload.items ?? {})) {
    const before = stored[key];
    const { list, named } = applyOps(before, ops, key);
    stored[key] = list;
    items[key] = effectiveOps(before, list, named);
  }
  Object.assign(stored, JSON.parse(JSON.stringify(msg.payload.slices)));
  const version = msg.payload.base + 1;
  return { version, ack: { type: 'doc_ack', payload: { ref: msg.payload.ref, version, slices: msg.payload.slices, items } } };
}

// What comparing whole slices would send against `stored` at `version`: {slices, items}.
function wholeSliceChange(stored, version) {
  const book = {
    confirmed: sliceTexts(stored), parsed: new Map(), flying: new Map(), sends: new Map(), stored: new Map(), gotAt: new Map(), held: null, version,
  };
  const unsent = unsentSlices(book, serializeDocument());
  return unsent ? wireChange(book, unsent.patch) : null;
}

// How often `fn` makes the JSON text of a list of at least `length` records (a whole node list).
function wholeTexts(length, fn) {
  const stringify = JSON.stringify;
  let made = 0;
  JSON.stringify = function counted(value, ...rest) {
    if (Array.isArray(value) && value.length >= length && value.every((item) => item !== null && typeof item === 'object')) made += 1;
    return stringify.call(this, value, ...rest);
  };
  try {
    fn();
  } finally {
    JSON.stringify = stringify;
  }
  return made;
}

// A frame holding forty boxes, committed.
function fortyBoxes() {
  const frame = add('frame', { x: 0, y: 0, w: 2000, h: 2000 });
  const boxes = Array.from({ length: 40 }, (_, i) => add('container', { parent: frame, x: i * 10, name: `Box ${i}` }));
  saveHistory();
  return [frame, boxes];
}

test('a small edit sends what comparing whole slices would send, without any whole node text, and the store ends as the page', () => {
  const table = [
    ['move', ([, boxes]) => { boxes[3].x += 1; }],
    ['rename', ([, boxes]) => { boxes[5].name = 'Renamed'; }],
    ['add', ([frame]) => { add('container', { parent: frame, x: 5, name: 'New' }); }],
    ['delete', ([frame, boxes]) => {
      state.nodes = state.nodes.filter((n) => n !== boxes[7]);
      frame.children = frame.children.filter((id) => id !== boxes[7].id);
    }],
    ['reorder', ([frame, boxes]) => {
      state.nodes = [...state.nodes.filter((n) => n !== boxes[2]), boxes[2]];
      frame.children = [...frame.children.filter((id) => id !== boxes[2].id), boxes[2].id];
    }],
    ['a board item', () => { state.colors[0].value = '#123456'; }],
    ['a value set back while its send is pending', ([, boxes]) => { boxes[9].x -= 1; }, ([, boxes]) => { boxes[9].x += 1; }],
  ];
  for (const [name, edit, before] of table) {
    freshProject();
    const made = fortyBoxes();
    const stored = saved();
    let version = 1;
    start({ version, serverContent: stored });
    const sock = lastSocket();
    sock.open();
    let whole = 0;
    const length = state.nodes.length - 2;
    if (before) {
      // A first change goes out and stays unanswered while the person sets it back.
      commit(() => before(made));
      clock.advance(FLUSH_DELAY_MS);
      assert.equal(sock.sent.length, 1, name);
      commit(() => edit(made));
      clock.advance(FLUSH_DELAY_MS);
      assert.equal(sock.sent.length, 1, `${name}: one send at a time`);
      const first = storeUpdate(stored, sock.sent[0]);
      whole += wholeTexts(length, () => sock.deliver(first.ack));
      version = first.version;
    } else {
      commit(() => edit(made));
    }
    const want = wholeSliceChange(stored, version);
    assert.ok(want, `${name}: something to send`);
    whole += wholeTexts(length, () => clock.advance(FLUSH_DELAY_MS));
    const msg = sock.sent.at(-1);
    assert.deepEqual({ slices: msg.payload.slices, items: msg.payload.items ?? {} }, want, name);
    assert.equal(msg.payload.base, version, name);
    const answer = storeUpdate(stored, msg);
    whole += wholeTexts(length, () => sock.deliver(answer.ack));
    assert.equal(whole, 0, `${name}: no whole node list was written out`);
    assert.deepEqual(saved(), stored, `${name}: the store holds what the page holds`);
    assert.deepEqual([collabStatus().version, collabStatus().unsent, collabStatus().inFlight], [answer.version, [], []], name);
    clock.advance(FLUSH_DELAY_MS * 3);
    assert.equal(sock.sent.at(-1), msg, `${name}: nothing goes again`);
    stopCollab();
  }
});

test('an answer that confirms a send keeps the confirmed nodes per item: no whole text, and the items it did not name stay as they were', () => {
  const [, boxes] = fortyBoxes();
  const stored = saved();
  const s = start({ version: 1, serverContent: stored });
  const sock = lastSocket();
  sock.open();
  const before = s.confirmed.get('nodes');
  assert.ok(before instanceof ConfirmedList);
  commit(() => { boxes[4].y = 77; });
  clock.advance(FLUSH_DELAY_MS);
  sock.deliver(storeUpdate(stored, sock.sent[0]).ack);
  const after = s.confirmed.get('nodes');
  assert.ok(after instanceof ConfirmedList);
  assert.equal(after.cached, null, 'the whole text is not made');
  assert.deepEqual(after.items.filter((item, j) => item !== before.items[j]).map((item) => item.id), [boxes[4].id]);
  assert.equal(after.items.find((item) => item.id === boxes[4].id).y, 77);
  // The books' items are their own: a change made in place on the page does not reach them.
  boxes[4].y = 78;
  assert.equal(after.items.find((item) => item.id === boxes[4].id).y, 77);
  assert.deepEqual(collabStatus().unsent, [], 'an uncommitted change is not sent');
});

test('an amendment made while a commit is delivered goes out with it', () => {
  const [, boxes] = fortyBoxes();
  start({ version: 1 });
  const sock = lastSocket();
  sock.open();
  // Subscribed after collaboration: it amends once collaboration has seen the commit.
  const off = subscribe((change) => {
    if (change.origin === 'person') amendStep(() => { boxes[8].w = 333; });
  });
  commit(() => { boxes[1].x = 5; });
  off();
  clock.advance(FLUSH_DELAY_MS);
  assert.deepEqual(opIds(sock.sent[0], 'nodes').sort(), [boxes[1].id, boxes[8].id].sort());
});

// Their change to the nodes, as the service relays it once stored (`stored` becomes what it stored).
function relay(stored, ops, version) {
  const { list, named } = applyOps(stored.nodes, JSON.parse(JSON.stringify(ops)), 'nodes');
  const msg = { type: 'doc_update', payload: { slices: {}, items: { nodes: effectiveOps(stored.nodes, list, named) }, version } };
  stored.nodes = list;
  return msg;
}

test('someone else’s change is taken in per item, items moved, added and removed too; one that meets a pending change is rebased whole', () => {
  const table = [
    // [name, their ops (given the boxes), this page's pending change, taken in per item, a public view]
    ['a field of one box', ([, boxes]) => [{ id: boxes[2].id, set: { x: 999 } }], null, true],
    ['a box whole where it stands', ([, boxes]) => [{ id: boxes[3].id, item: { ...pruneNode(boxes[3]), name: 'Theirs' }, after: boxes[2].id }], null, true],
    ['a field, on a public view', ([, boxes]) => [{ id: boxes[2].id, set: { x: 999 } }], null, true, true],
    ['a box removed', ([frame, boxes]) => [{ id: boxes[5].id, removed: true }, { id: frame.id, set: { children: frame.children.filter((c) => c !== boxes[5].id) } }], null, true],
    ['a box added', ([frame, boxes]) => [
      { id: 'theirs1', item: { ...pruneNode(boxes[6]), id: 'theirs1', name: 'Theirs' }, after: boxes[6].id },
      { id: frame.id, set: { children: [...frame.children, 'theirs1'] } },
    ], null, true],
    ['a box moved into another', ([frame, boxes]) => [
      { id: boxes[8].id, set: { parentId: boxes[7].id }, after: boxes[7].id },
      { id: boxes[7].id, set: { children: [boxes[8].id] } },
      { id: frame.id, set: { children: frame.children.filter((c) => c !== boxes[8].id) } },
    ], null, true],
    ['a box this page changed too', ([, boxes]) => [{ id: boxes[4].id, set: { y: 55 } }], ([, boxes]) => { boxes[4].w = 321; }, false],
  ];
  // Taken in per item: the confirmed nodes are still kept per item, their whole text not made.
  const perItemNow = (s) => s.confirmed.get('nodes') instanceof ConfirmedList && s.confirmed.get('nodes').cached === null;
  for (const [name, theirOps, mine, perItem, view] of table) {
    freshProject();
    const made = fortyBoxes();
    const stored = saved();
    const s = start({ version: 1, serverContent: stored, publicToken: view ? 'pub' : null });
    const sock = lastSocket();
    sock.open();
    if (mine) commit(() => mine(made));
    state.selected = new Set([made[1][5].id]);
    const whole = wholeTexts(state.nodes.length - 2, () => sock.deliver(relay(stored, theirOps(made), 2)));
    assert.equal(perItemNow(s), perItem, name);
    assert.equal(state.selected.has(made[1][5].id), state.nodes.some((n) => n.id === made[1][5].id), `${name}: a removed box is no longer selected`);
    if (perItem) assert.equal(whole, 0, `${name}: no whole node list was written out`);
    if (!mine) {
      // The next one goes in per item, whatever came before.
      sock.deliver(relay(stored, [{ id: made[1][30].id, set: { h: 42 } }], 3));
      assert.ok(perItemNow(s), `${name}: the next one per item`);
    }
    assert.equal(collabStatus().version, mine ? 2 : 3, name);
    const want = JSON.parse(JSON.stringify(stored));
    if (mine) mine([null, want.nodes.filter((n) => made[1].some((b) => b.id === n.id))]);
    assert.deepEqual(saved(), want, `${name}: the page holds theirs, with its own change on top`);
    clock.advance(FLUSH_DELAY_MS);
    const sent = sock.sent.map((m) => opIds(m, 'nodes'));
    assert.deepEqual(sent, mine ? [[made[1][4].id]] : [], `${name}: only this page’s own change goes out`);
    stopCollab();
  }
});

// Forty boxes and the person's own step on top, committed.
function ownStepOnBoxes() {
  const made = fortyBoxes();
  commit(() => { made[1][20].x = 123; });
  return made;
}

// Every object the store holds (each node, each slice) with its text, to find later whether any changed in place.
function storeTexts() {
  const texts = new Map();
  for (const node of state.nodes) texts.set(node, JSON.stringify(node));
  for (const key of KEYS) if (state[key] !== null && typeof state[key] === 'object') texts.set(state[key], JSON.stringify(state[key]));
  return texts;
}

test('a change from outside goes in without changing what the store held, with the person’s typing kept and their undo their own', () => {
  // [name, how it comes, their change to `stored` (given the boxes), the box typed into, this page's unsent step]
  const table = [
    ['a field', 'relay', ([, boxes]) => [{ id: boxes[2].id, set: { x: 999 } }], 10],
    ['a box added', 'relay', ([frame, boxes]) => [
      { id: 'theirs1', item: { ...pruneNode(boxes[6]), id: 'theirs1', name: 'Theirs' }, after: boxes[6].id },
      { id: frame.id, set: { children: [...frame.children, 'theirs1'] } },
    ], 10],
    ['a box removed', 'relay', ([frame, boxes]) => [
      { id: boxes[5].id, removed: true }, { id: frame.id, set: { children: frame.children.filter((c) => c !== boxes[5].id) } },
    ], 10],
    ['boxes reordered', 'relay', ([frame, boxes]) => [
      { id: boxes[8].id, after: boxes[2].id },
      { id: frame.id, set: { children: [boxes[8].id, ...frame.children.filter((c) => c !== boxes[8].id)] } },
    ], 10],
    ['a field while this page’s own step waits to go out', 'relay', ([, boxes]) => [{ id: boxes[2].id, set: { x: 999 } }], 10, true],
    ['a board slice, whole', 'slices', () => ({ colors: [...state.colors.map(pruneNode), { id: 'c-theirs', name: 'Theirs', value: '#123456' }] }), 10],
    ['changes kept from an earlier visit', 'kept', ([, boxes]) => ({ id: boxes[5].id, name: 'Kept' }), 10],
  ];
  for (const [name, via, theirs, typedAt, unsent] of table) {
    for (const typing of [false, true]) {
      const label = `${name}${typing ? ', with typing pending' : ''}`;
      stopCollab();
      freshProject();
      storage = makeStorage();
      const made = ownStepOnBoxes();
      const [, boxes] = made;
      const stored = saved();
      const want = saved();
      const typed = boxes[typedAt];
      if (via === 'kept') {
        const change = theirs(made);
        want.nodes = want.nodes.map((n) => (n.id === change.id ? { ...n, ...change } : n));
        storage.setItem(keptKey('p1', who), keptText({ who, base: 1, slices: { nodes: want.nodes }, changed: { nodes: [change.id] } }));
        if (typing) typed.name = 'Typing';
      }
      const texts = via === 'kept' ? storeTexts() : null;
      const steps = state.history.length;
      start({ version: 1, serverContent: stored });
      const sock = lastSocket();
      sock.open();
      let message = null;
      if (via === 'relay') {
        message = relay(stored, theirs(made), 2);
        want.nodes = JSON.parse(JSON.stringify(stored.nodes));
      } else if (via === 'slices') {
        message = updateOf(theirs(made), 2);
        Object.assign(want, JSON.parse(JSON.stringify(message.payload.slices)));
      }
      // The person's last step, and what its undo puts back: the unsent one, or the one committed before.
      let own = [boxes[20].id, 'x', 200];
      if (unsent) {
        own = [boxes[25].id, 'y', boxes[25].y];
        commit(() => { boxes[25].y = 7; });
        nodeIn(want.nodes, boxes[25].id).y = 7;
      }
      if (typing) {
        typed.name = 'Typing';
        nodeIn(want.nodes, typed.id).name = 'Typing';
      }
      const held = texts ?? storeTexts();
      // An undo takes back what the person had not committed too, as it always does; what was received stays.
      const undoTo = JSON.parse(JSON.stringify(want));
      nodeIn(undoTo.nodes, own[0])[own[1]] = own[2];
      if (typing) nodeIn(undoTo.nodes, typed.id).name = `Box ${typedAt}`;
      const stepsNow = state.history.length;
      const at = state.historyIndex;
      if (message) sock.deliver(message);
      assert.deepEqual(saved(), want, `${label}: the document`);
      for (const [obj, text] of held) assert.equal(JSON.stringify(obj), text, `${label}: nothing the store held changed in place`);
      assert.equal(state.history.length, via === 'kept' ? steps : stepsNow, `${label}: no step of its own`);
      assert.equal(state.historyIndex, at, label);
      assert.ok(undo(), label);
      assert.deepEqual(saved(), undoTo, `${label}: the undo takes back only the person’s own`);
    }
  }
  stopCollab();
});

// Counts, while `on`, every read of a field but the id of a node (wrapped in `spy`) not in `named`.
function readCounter() {
  const count = { reads: 0, named: new Set(), on: false };
  count.spy = { get: (target, key, receiver) => {
    if (count.on && key !== 'id' && !count.named.has(target.id)) count.reads += 1;
    return Reflect.get(target, key, receiver);
  } };
  return count;
}

test('a change from outside is taken into the history reading only what it brought; the canvas is drawn once after, then the page is told', () => {
  const rows = [
    // [name, the messages (only the last one is watched), the nodes it names]
    ['one box moved, per item', (stored, boxes) => [relay(stored, [{ id: boxes[2].id, set: { x: 999 } }], 2)], (boxes) => [boxes[2].id]],
    ['a board slice, whole', () => [updateOf({ colors: [...state.colors.map(pruneNode), { id: 'c-theirs', name: 'Theirs', value: '#123456' }] }, 2)], () => []],
    ['one box moved after another', (stored, boxes) => [
      relay(stored, [{ id: boxes[3].id, set: { x: 998 } }], 2),
      relay(stored, [{ id: boxes[2].id, set: { x: 999 } }], 3),
    ], (boxes) => [boxes[2].id]],
  ];
  for (const [name, message, names] of rows) {
    stopCollab();
    freshProject();
    const count = readCounter();
    const frame = add('frame', { x: 0, y: 0, w: 2000, h: 2000 });
    const boxes = Array.from({ length: 40 }, (_, i) => add('container', { parent: frame, x: i * 10, name: `Box ${i}` }));
    state.nodes = state.nodes.map((n) => new Proxy(n, count.spy));
    saveHistory();
    const stored = saved();
    const events = [];
    setHooks({ render: () => events.push(['redraw', state.collabApplying, count.reads]), isEditingText: () => false });
    const told = () => events.push(['applied']);
    doc.addEventListener('collab:applied', told);
    start({ version: 1, serverContent: stored });
    lastSocket().open();
    const messages = message(stored, boxes);
    for (const msg of messages.slice(0, -1)) lastSocket().deliver(msg);
    events.length = 0;
    count.named = new Set(names(boxes));
    count.on = true;
    lastSocket().deliver(messages.at(-1));
    count.on = false;
    doc.removeEventListener('collab:applied', told);
    assert.deepEqual(events, [['redraw', false, 0], ['applied']], `${name}: drawn once, after the history took it in without reading a node it kept`);
  }
  stopCollab();
});

test('changes taken in one after another, each drawn with its sizes and pages settled in place, read only what each brought; typing stays the person’s', () => {
  // What the canvas measures a box at, whatever the sender's copy says.
  const MEASURED = 17;
  // Their copy of a box moved, with the size their page gave it.
  const move = (i) => ({ ops: (boxes, k, stored) => [{ id: boxes[i].id, item: { ...nodeIn(stored.nodes, boxes[i].id), x: 500 + k, h: 30 } }] });
  // A screen of theirs, without the page and screen height the drawing gives it.
  const screen = { ops: () => [{ id: 's-theirs', item: { id: 's-theirs', type: 'frame', name: 'Theirs', parentId: null, children: [], x: 3000, y: 0, w: 390, h: 800 }, after: state.nodes.at(-1).id }] };
  const moveScreen = { ops: (boxes, k) => [{ id: 's-theirs', set: { x: 3000 + k } }] };
  const rows = [
    // [name, the take-ins, the box typed into and before which take-in, take-ins that may read kept nodes]
    ['one box again and again', [move(2), move(2), move(2), move(7), move(2)], null, []],
    ['with a kept box typed into', [move(2), move(2), move(7), move(2)], [10, 1], []],
    ['a new screen, then moved', [screen, moveScreen, moveScreen, move(3)], null, []],
    // Their change to the box typed into takes the long way once; it must not make every later one do so.
    ['a box they moved typed into, then others', [move(2), move(2), move(7), move(9)], [2, 1], [1]],
  ];
  for (const [name, takeIns, typing, slow] of rows) {
    stopCollab();
    freshProject();
    const count = readCounter();
    const frame = add('frame', { x: 0, y: 0, w: 2000, h: 2000 });
    const boxes = Array.from({ length: 40 }, (_, i) => add('container', { parent: frame, x: i * 10, h: MEASURED, name: `Box ${i}` }));
    // As a design loaded from the service holds them.
    state.nodes = state.nodes.map((n) => new Proxy(pruneNode(n), count.spy));
    saveHistory();
    // The redraw as the editor's: roots get their page, screens their height, boxes their measured size, in place.
    setHooks({
      render: () => {
        const was = count.on;
        count.on = false;
        assignPages();
        for (const n of state.nodes) {
          if (n.type === 'frame' && n.screenH === undefined) n.screenH = n.h;
          if (n.type === 'container' && n.h !== MEASURED) n.h = MEASURED;
        }
        count.on = was;
      },
      isEditingText: () => false,
    });
    const stored = saved();
    start({ version: 1, serverContent: stored });
    lastSocket().open();
    let typed = null;
    let version = 1;
    takeIns.forEach((takeIn, k) => {
      if (typing && typing[1] === k) {
        typed = state.nodes.find((n) => n.id === boxes[typing[0]].id);
        typed.name = 'Typing';
      }
      const ops = takeIn.ops(boxes, k, stored);
      count.named = new Set(ops.map((op) => op.id));
      count.reads = 0;
      count.on = true;
      lastSocket().deliver(relay(stored, ops, ++version));
      count.on = false;
      assert.equal(collabStatus().version, version, `${name}: take-in ${k + 1} went in`);
      if (k > 0 && !slow.includes(k)) assert.equal(count.reads, 0, `${name}: take-in ${k + 1} read no node it kept`);
      // What the drawing settled differs from their copy: the page sends it, and the service stores it.
      clock.advance(FLUSH_DELAY_MS);
      const sent = lastSocket().sent.at(-1);
      if (sent && sent.payload.base === version) {
        const answer = storeUpdate(stored, sent);
        version = answer.version;
        lastSocket().deliver(answer.ack);
      }
    });
    if (typed) assert.equal(state.nodes.find((n) => n.id === typed.id).name, 'Typing', `${name}: the typing stays`);
    // The history has what came in, as drawn; only the typing is the person's, not committed.
    const theirs = JSON.parse(captureState());
    if (typed) theirs.nodes.find((n) => n.id === typed.id).name = `Box ${typing[0]}`;
    assert.deepEqual(JSON.parse(String(state.history[state.historyIndex])), theirs, `${name}: committed is what came in, drawn`);
    // Their next step and its undo: only theirs goes back.
    commit(() => { state.nodes.find((n) => n.id === boxes[20].id).y = 99; });
    assert.ok(undo(), name);
    assert.deepEqual(JSON.parse(captureState()), theirs, `${name}: the undo takes back the person’s own step (typing included) and nothing that came in`);
  }
  stopCollab();
});

test('someone else’s change to an item the person is still typing into keeps the typed value, and it goes out once committed', () => {
  const table = [
    // [name, the value typed in place (given the boxes), whether a document holds it, their ops, slices their update carries whole]
    ['a box', ([, boxes]) => { boxes[4].w = 321; }, (d, [, boxes]) => d.nodes.find((n) => n.id === boxes[4].id).w === 321,
      ([, boxes]) => ({ nodes: [{ id: boxes[4].id, set: { y: 55 } }] })],
    ['a box they move to another place', ([, boxes]) => { boxes[6].name = 'Typed'; }, (d, [, boxes]) => d.nodes.find((n) => n.id === boxes[6].id).name === 'Typed',
      ([, boxes]) => ({ nodes: [{ id: boxes[6].id, set: { x: 7 }, after: boxes[8].id }] })],
    ['a colour', () => { state.colors[0].value = '#123456'; }, (d) => d.colors[0].value === '#123456',
      () => ({ colors: [{ id: state.colors[0].id, set: { name: 'Theirs' } }] })],
    ['a whole slice beside their ops', () => { state.colorRoles.typed = 'c1'; }, (d) => d.colorRoles.typed === 'c1',
      ([, boxes]) => ({ nodes: [{ id: boxes[4].id, set: { y: 55 } }] }), () => ({ colorRoles: { theirs: 'c2' } })],
  ];
  for (const [name, typed, holds, theirOps, theirSlices] of table) {
    freshProject();
    const made = fortyBoxes();
    const stored = saved();
    start({ version: 1, serverContent: stored });
    const sock = lastSocket();
    sock.open();
    const slices = theirSlices ? theirSlices(made) : {};
    const ops = theirOps(made);
    // Typed and not committed yet: the inspector writes each keystroke into the item and commits on leaving the field.
    typed(made);
    const items = {};
    for (const [key, list] of Object.entries(ops)) {
      const { list: next, named } = applyOps(stored[key], JSON.parse(JSON.stringify(list)), key);
      items[key] = effectiveOps(stored[key], next, named);
      stored[key] = next;
    }
    Object.assign(stored, JSON.parse(JSON.stringify(slices)));
    sock.deliver({ type: 'doc_update', payload: { slices, items, version: 2 } });
    assert.equal(collabStatus().version, 2, name);
    assert.ok(holds(saved(), made), `${name}: the typed value stays`);
    commit(() => {});
    clock.advance(FLUSH_DELAY_MS);
    assert.equal(sock.sent.length, 1, `${name}: the typed value goes out`);
    storeUpdate(stored, sock.sent[0]);
    assert.ok(holds(stored, made), `${name}: the store has the typed value`);
    assert.deepEqual(saved(), stored, `${name}: the store holds what the page holds`);
    stopCollab();
  }
});

test('someone else’s change inside a board item the person is typing into (a model’s fields, an enum’s values, an endpoint’s headers) stays beside the typed value', () => {
  const table = [
    // [name, the list slice, its item with two entries in a list of its own, the path to that list]
    ['a model’s fields', 'models', { id: 'm1', name: 'User', properties: [{ id: 'p1', name: 'name', type: { base: 'String', args: [] } }, { id: 'p2', name: 'age', type: { base: 'int', args: [] } }] }, ['properties']],
    ['an enum’s values', 'enums', { id: 'e1', name: 'Role', values: [{ id: 'ev1', name: 'admin' }, { id: 'ev2', name: 'guest' }] }, ['values']],
    ['an endpoint’s headers', 'providers', { id: 'ap1', name: 'users', apis: [{ id: 'a1', name: 'list', headers: [{ id: 'h1', key: 'Accept', value: '' }, { id: 'h2', key: 'X-Key', value: '' }] }] }, ['apis', 0, 'headers']],
  ];
  for (const [name, key, item, path] of table) {
    freshProject();
    state[key] = [JSON.parse(JSON.stringify(item))];
    saveHistory();
    const stored = saved();
    start({ version: 1, serverContent: stored });
    const sock = lastSocket();
    sock.open();
    const inner = (it) => path.reduce((at, step) => at[step], it);
    const entriesOf = (doc) => inner(doc[key][0]);
    // Typed and not committed yet: the board writes each keystroke into the entry and commits on leaving the field.
    entriesOf(state)[0].name = 'typed';
    // They rename the other entry and add one, in the same item, meanwhile.
    const theirs = JSON.parse(JSON.stringify(stored[key][0]));
    inner(theirs)[1].name = 'theirs';
    inner(theirs).push({ id: 'x9', name: 'added' });
    const top = path[0];
    const ops = [{ id: item.id, set: { [top]: theirs[top] } }];
    const { list, named } = applyOps(stored[key], ops, key);
    const items = { [key]: effectiveOps(stored[key], list, named) };
    stored[key] = list;
    sock.deliver({ type: 'doc_update', payload: { slices: {}, items, version: 2 } });
    const holdsBoth = (doc) => {
      const entries = entriesOf(doc);
      return entries.length === 3 && entries[0].name === 'typed' && entries[1].name === 'theirs' && entries[2].id === 'x9';
    };
    assert.ok(holdsBoth(saved()), `${name}: the page holds the typed value and their changes: ${JSON.stringify(entriesOf(saved()))}`);
    commit(() => {});
    clock.advance(FLUSH_DELAY_MS);
    assert.equal(sock.sent.length, 1, `${name}: the typed value goes out`);
    storeUpdate(stored, sock.sent[0]);
    assert.ok(holdsBoth(stored), `${name}: the store holds both: ${JSON.stringify(entriesOf(stored))}`);
    assert.deepEqual(saved(), stored, `${name}: the store holds what the page holds`);
    stopCollab();
  }
});

test('an amendment at the first undo entry (nothing to undo) goes out too', () => {
  start({ version: 1 });
  const sock = lastSocket();
  sock.open();
  assert.equal(state.historyIndex, 0);
  // An upload that ends after the person undid everything puts its reference into the first entry.
  amendStep(() => { state.colors[0].value = '#0a0b0c'; });
  clock.advance(FLUSH_DELAY_MS);
  assert.equal(sock.sent.length, 1);
  assert.deepEqual(sentKeys(sock.sent[0]), ['colors']);
});

test('a page closed while a value is typed and not committed sends it as it goes', () => {
  const [, boxes] = fortyBoxes();
  start({ version: 1 });
  const sock = lastSocket();
  sock.open();
  assert.equal(sock.sent.length, 0);
  // Typed into a field that has not been left: no commit names it.
  boxes[6].w = 432;
  win.dispatchEvent(new Event('pagehide'));
  assert.equal(sock.sent.length, 1);
  assert.deepEqual(sock.sent[0].payload.items.nodes, [{ id: boxes[6].id, set: { w: 432 } }]);
});
