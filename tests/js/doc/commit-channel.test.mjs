// The history's one commit channel: delivery order, unsubscribing, listeners
// that fail, and what the history delivers for each kind of change (steps,
// undo and redo, amendments, changes from outside).
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createCommitChannel, ORIGINS } from '../../../desktop/dist/assets/js/commit-channel.js';
import { state } from '../../../desktop/dist/assets/js/state.js';
import {
  saveHistory, undo, redo, subscribe, amendStep, applyOutside,
} from '../../../desktop/dist/assets/js/history.js';
import { freshProject, add } from './fixtures.mjs';

// ---- the channel on its own ------------------------------------------------------------

function channelWithLog() {
  const logged = [];
  const channel = createCommitChannel({ log: (message, err) => logged.push([message, err?.message]) });
  return { channel, logged };
}

const change = (origin) => ({ origin, step: null, index: 0 });

test('listeners run in subscription order; each unsubscribe removes exactly its own entry', () => {
  const rows = [
    // [name, listeners to subscribe, indexes to unsubscribe before delivering, expected calls]
    ['order', ['a', 'b', 'c'], [], ['a', 'b', 'c']],
    ['middle gone', ['a', 'b', 'c'], [1], ['a', 'c']],
    ['all gone', ['a', 'b'], [0, 1], []],
    ['unsubscribing twice is harmless', ['a', 'b'], [0, 0], ['b']],
    ['same function twice: two entries, one removed', ['a', 'a', 'b'], [1], ['a', 'b']],
  ];
  for (const [name, names, gone, want] of rows) {
    const { channel } = channelWithLog();
    const calls = [];
    const fns = new Map();
    const fnOf = (n) => {
      if (!fns.has(n)) fns.set(n, () => calls.push(n));
      return fns.get(n);
    };
    const offs = names.map((n) => channel.subscribe(fnOf(n)));
    for (const i of gone) offs[i]();
    channel.deliver(change('person'));
    assert.deepEqual(calls, want, name);
  }
});

test('during a delivery: an unsubscribed listener gets no more, a new one waits for the next change, a raised change waits its turn', () => {
  const { channel } = channelWithLog();
  const calls = [];
  let offB = null;
  channel.subscribe((c) => {
    calls.push(`a:${c.origin}`);
    if (c.origin === 'person') {
      offB();
      channel.subscribe((d) => calls.push(`late:${d.origin}`));
      // Raised inside a delivery: every listener gets `person` first.
      channel.deliver(change('amend'));
      assert.equal(channel.delivering(), true);
    }
  });
  offB = channel.subscribe((c) => calls.push(`b:${c.origin}`));
  channel.subscribe((c) => calls.push(`c:${c.origin}`));
  channel.deliver(change('person'));
  assert.deepEqual(calls, ['a:person', 'c:person', 'a:amend', 'c:amend', 'late:amend']);
  assert.equal(channel.delivering(), false);
});

test('a listener that throws is contained and logged; the others still get the change, and the next one', () => {
  const { channel, logged } = channelWithLog();
  const got = [];
  channel.subscribe((c) => got.push(`first:${c.origin}`));
  channel.subscribe(() => { throw new Error('broken listener'); });
  channel.subscribe((c) => got.push(`last:${c.origin}`));
  assert.doesNotThrow(() => channel.deliver(change('undo')));
  channel.deliver(change('redo'));
  assert.deepEqual(got, ['first:undo', 'last:undo', 'first:redo', 'last:redo']);
  assert.equal(logged.length, 2);
  assert.match(logged[0][0], /from undo/);
  assert.equal(logged[0][1], 'broken listener');
  assert.equal(channel.delivering(), false, 'a failure leaves the channel ready');
});

test('misuse is refused with the bad input named', () => {
  const { channel } = channelWithLog();
  assert.throws(() => channel.subscribe('not a function'), /must be a function, not string/);
  assert.throws(() => channel.deliver({ origin: 'somewhere' }), /unknown origin "somewhere"/);
  assert.throws(() => channel.deliver(null), /unknown origin/);
  assert.deepEqual(ORIGINS, ['person', 'claude', 'undo', 'redo', 'amend', 'outside']);
});

// ---- the history's channel -------------------------------------------------------------

let seen;
let events;
let offs;
beforeEach(() => {
  freshProject();
  seen = [];
  events = 0;
  offs = [subscribe((c) => seen.push(c))];
  globalThis.document = new EventTarget();
  globalThis.document.addEventListener('doc:commit', () => { events += 1; });
});
afterEach(() => {
  for (const off of offs) off();
  delete globalThis.document;
});

const stepText = () => String(state.history[state.historyIndex]);

test('each kind of change is delivered once with its origin, and steps and doc:commit follow the history rules', () => {
  const rows = [
    // [name, setup, action, origins delivered, new steps, doc:commit events]
    ['a commit', () => {}, () => { add('text'); saveHistory(); }, ['person'], 1, 1],
    ['a commit that changed nothing', () => {}, () => saveHistory(), [], 0, 0],
    ['Claude’s commit', () => {}, () => { add('text'); saveHistory({ origin: 'claude' }); }, ['claude'], 1, 1],
    ['an undo', () => { add('text'); saveHistory(); }, () => undo(), ['undo'], 0, 1],
    ['a redo', () => { add('text'); saveHistory(); undo(); }, () => redo(), ['redo'], 0, 1],
    ['an undo at the first step', () => {}, () => undo(), [], 0, 0],
    ['an amendment', () => {}, () => amendStep(() => { state.apiBaseUrl = 'https://late'; }), ['amend'], 0, 1],
    ['an outside change', () => {}, () => applyOutside(() => { state.apiBaseUrl = 'https://theirs'; }), ['outside'], 0, 0],
    ['a commit inside an outside change', () => {}, () => applyOutside(() => { add('text'); saveHistory(); }), ['outside'], 1, 0],
    ['an undo inside an outside change', () => { add('text'); saveHistory(); }, () => applyOutside(() => undo()), ['outside'], 0, 0],
  ];
  for (const [name, setup, action, origins, steps, fired] of rows) {
    freshProject();
    setup();
    seen.length = 0;
    events = 0;
    const before = state.history.length;
    action();
    assert.deepEqual(seen.map((c) => c.origin), origins, name);
    assert.equal(state.history.length - before, steps, `${name}: steps`);
    assert.equal(events, fired, `${name}: doc:commit`);
    for (const c of seen) {
      assert.equal(c.index, state.historyIndex, `${name}: index`);
      assert.equal(c.step, c.origin === 'outside' ? null : state.history[state.historyIndex], `${name}: step`);
    }
    assert.ok(!state.collabApplying, `${name}: the flag is cleared`);
  }
});

test('a listener that amends the step it was given keeps one step holding both, and is not called again', () => {
  let calls = 0;
  offs.push(subscribe((c) => {
    calls += 1;
    if (c.origin === 'person') amendStep(() => { state.apiBaseUrl = 'https://stamped'; });
  }));
  let laterSawIt = null;
  offs.push(subscribe(() => { laterSawIt = state.apiBaseUrl; }));
  const before = state.history.length;
  add('text', { name: 'Edited' });
  saveHistory();
  assert.equal(state.history.length, before + 1, 'one step');
  assert.equal(calls, 1, 'the amendment is part of the delivered change');
  assert.deepEqual(seen.map((c) => c.origin), ['person']);
  assert.equal(events, 1);
  assert.equal(laterSawIt, 'https://stamped', 'listeners after it see the amended document');
  const step = JSON.parse(stepText());
  assert.equal(step.apiBaseUrl, 'https://stamped');
  assert.ok(step.nodes.some((n) => n.name === 'Edited'));
  // Undo goes back past both at once.
  undo();
  assert.notEqual(state.apiBaseUrl, 'https://stamped');
  assert.ok(!state.nodes.some((n) => n.name === 'Edited'));
});

test('an outside change records no step and is not sent; the next commit takes it in', () => {
  const sent = [];
  // A sender as collaboration is one: it sends on every delivered change except outside ones.
  offs.push(subscribe((c) => { if (c.origin !== 'outside') sent.push(c.origin); }));
  let flagInside = null;
  const before = state.history.length;
  const result = applyOutside(() => {
    flagInside = state.collabApplying;
    state.apiBaseUrl = 'https://theirs';
    // Nested: part of the outer change.
    applyOutside(() => { state.selectedColorId = null; });
    return 'done';
  });
  assert.equal(result, 'done');
  assert.equal(flagInside, true, 'the flag keeps its meaning inside');
  assert.equal(state.collabApplying, false);
  assert.deepEqual(seen.map((c) => c.origin), ['outside'], 'one change for the nested calls');
  assert.deepEqual(sent, []);
  assert.equal(events, 0);
  assert.equal(state.history.length, before, 'no step');
  add('text');
  saveHistory();
  assert.deepEqual(sent, ['person']);
  assert.equal(JSON.parse(stepText()).apiBaseUrl, 'https://theirs', 'the next step takes the outside change in');
});

test('an outside change that throws delivers nothing, clears the flag and passes the error on', () => {
  assert.throws(() => applyOutside(() => { throw new Error('bad slices'); }), /bad slices/);
  assert.equal(state.collabApplying, false);
  assert.deepEqual(seen, []);
  assert.throws(() => applyOutside(null), /needs a function, not object/);
});

test('a failing listener does not stop the commit, the other listeners or the page event', () => {
  const logs = [];
  const realError = console.error;
  console.error = (...args) => logs.push(args);
  try {
    offs.push(subscribe(() => { throw new Error('listener broke'); }));
    const after = [];
    offs.push(subscribe((c) => after.push(c.origin)));
    add('text');
    assert.equal(saveHistory(), true);
    assert.deepEqual(after, ['person']);
    assert.equal(events, 1);
    assert.equal(logs.length, 1);
    assert.match(String(logs[0][0]), /listener failed on a change from person/);
    assert.equal(logs[0][1]?.message, 'listener broke');
  } finally {
    console.error = realError;
  }
});

test('an amendment with an empty history does nothing', () => {
  state.history = [];
  state.historyIndex = -1;
  seen.length = 0;
  assert.equal(amendStep(() => 7), 7);
  assert.deepEqual(seen, []);
  assert.equal(state.history.length, 0);
});
