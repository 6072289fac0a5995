// Live collaboration's bookkeeping without a socket: the retry wait, what a
// closed socket and an access probe call for, whose kept entry it is, and a
// session's books (unsent, sent, answered, saved, received, rebased) as
// plain maps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  RETRY_MS, RETRY_MAX_MS, nextRetryMs, afterClose, probeVerdict, roleChanged, othersEntry, renamedEntry, withoutSlices,
  unsentSlices, changedFor, noteSend, ackSend, dropSend, forgetSends, noteStored, settleStored, takeVersion,
  confirmReceived, holdReceived, rebasedSlice, wireChange, unionOps, ownItems, doubtSends, settledByOthers,
} from '../../../desktop/dist/assets/js/collab-rules.js';
import { listOps, applyOps, opsProblem, resolveLists } from '../../../desktop/dist/assets/js/slice-ops.js';
import { indexById } from '../../../desktop/dist/assets/js/slice-merge.js';

/** Empty books at `version`, with the given confirmed slices (values, stored as their JSON text). */
function books(version = null, confirmed = {}) {
  return {
    confirmed: new Map(Object.entries(confirmed).map(([k, v]) => [k, JSON.stringify(v)])),
    parsed: new Map(),
    flying: new Map(),
    sends: new Map(),
    stored: new Map(),
    gotAt: new Map(),
    held: null,
    version,
  };
}

const text = (v) => JSON.stringify(v);

test('a refused write waits twice as long each time, up to the longest wait', () => {
  const waits = [RETRY_MS];
  while (waits.length < 8) waits.push(nextRetryMs(waits[waits.length - 1]));
  assert.deepEqual(waits, [2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000]);
  assert.equal(nextRetryMs(RETRY_MAX_MS - 1), RETRY_MAX_MS);
});

test('a closed socket: access codes ask the service, an opened one reconnects, one that never opened is a refusal', () => {
  const cases = [
    [4001, true, 'probe'], [4401, false, 'probe'], [4403, true, 'probe'], [4404, false, 'probe'],
    [1000, true, 'reconnect'], [1006, true, 'reconnect'], [undefined, true, 'reconnect'],
    [1006, false, 'refused'], [undefined, false, 'refused'], [4000, false, 'refused'],
  ];
  for (const [code, opened, want] of cases) assert.equal(afterClose(code, opened), want, `${code} ${opened}`);
});

test('an access probe: an answer reconnects, 401/403/404 stop with their reason, anything else retries', () => {
  const cases = [
    [{ ok: true, data: { role: 'Editor' } }, null, { kind: 'reconnect', role: 'Editor' }],
    [{ ok: true }, 'tok', { kind: 'reconnect', role: null }],
    [{ ok: false, status: 401 }, null, { kind: 'stop', reason: 'session' }],
    [{ ok: false, status: 403 }, null, { kind: 'stop', reason: 'access' }],
    [{ ok: false, status: 404 }, null, { kind: 'stop', reason: 'deleted' }],
    [{ ok: false, status: 404 }, 'tok', { kind: 'stop', reason: 'link' }],
    [{ ok: false, status: 500 }, null, { kind: 'retry' }],
    [{ ok: false, status: -1 }, null, { kind: 'retry' }],
    [undefined, null, { kind: 'retry' }],
  ];
  for (const [r, token, want] of cases) assert.deepEqual(probeVerdict(r, token), want, JSON.stringify(r));
  const roles = [
    ['Editor', 'Viewer', null, true], ['Editor', 'Editor', null, false], [null, 'Viewer', null, false],
    ['Editor', null, null, false], ['Editor', 'Viewer', 'tok', false],
  ];
  for (const [known, answered, token, want] of roles) assert.equal(roleChanged(known, answered, token), want, `${known} → ${answered}`);
});

test('a kept entry: another person’s only when both are known and differ; a rename and dropped slices', () => {
  const cases = [
    [{ who: 'a' }, 'b', true], [{ who: 'a' }, 'a', false], [{ who: null }, 'b', false], [{ who: 'a' }, null, false], [null, 'a', false],
  ];
  for (const [entry, who, want] of cases) assert.equal(othersEntry(entry, who), want, `${entry?.who} / ${who}`);

  const old = { who: 'a', base: 3, slices: { colors: [] }, changed: { colors: [] }, rename: null };
  assert.equal(renamedEntry(null, 'b', '  '), null);
  assert.equal(renamedEntry(null, 'b', null), null);
  assert.deepEqual(renamedEntry(null, 'b', 'New'), { who: 'b', base: null, slices: {}, changed: {}, rename: 'New' });
  assert.deepEqual(renamedEntry(old, 'b', 'New'), { ...old, rename: 'New' });
  assert.deepEqual(renamedEntry({ ...old, rename: 'Old' }, 'b', ''), old);

  assert.equal(withoutSlices(old), null);
  assert.deepEqual(withoutSlices({ ...old, rename: 'Kept' }), { who: 'a', base: null, rename: 'Kept' });
});

test('unsent slices: neither confirmed nor on their way; changed ids measured against the confirmed list', () => {
  const b = books(4, { colors: [{ id: 'c1', name: 'a' }], projectName: 'P' });
  const doc = { colors: [{ id: 'c1', name: 'b' }, { id: 'c2', name: 'x' }], projectName: 'P', apiBaseUrl: 'u' };
  const unsent = unsentSlices(b, doc);
  assert.deepEqual(Object.keys(unsent.patch).sort(), ['apiBaseUrl', 'colors']);
  assert.equal(unsent.texts.get('colors'), text(doc.colors));
  assert.deepEqual(changedFor(b, unsent.patch), { colors: ['c1', 'c2'] });

  noteSend(b, 1, new Map([['colors', text(doc.colors)]]));
  noteStored(b, new Map([['apiBaseUrl', text('u')]]));
  assert.equal(unsentSlices(b, doc), null);
  assert.deepEqual(Object.keys(unsentSlices(b, doc, true).patch).sort(), ['apiBaseUrl', 'colors']);
  // A newer value of a slice on its way is unsent again.
  assert.deepEqual(Object.keys(unsentSlices(b, { ...doc, colors: [] }).patch), ['colors']);
});

test('answers: an acknowledged send is confirmed (not over a value merged at that version), a refused one is unsent again', () => {
  const b = books(4, { colors: [] });
  const sent = new Map([['colors', text([{ id: 'c1' }])], ['projectName', text('P')]]);
  noteSend(b, 7, sent);
  assert.equal(ackSend(b, 99, 5), false);
  b.gotAt.set('projectName', 5);
  b.confirmed.set('projectName', text('merged'));
  assert.equal(ackSend(b, 7, 5), true);
  assert.equal(b.confirmed.get('colors'), text([{ id: 'c1' }]));
  assert.equal(b.confirmed.get('projectName'), text('merged'));
  assert.equal(b.flying.size + b.sends.size, 0);
  assert.equal(b.version, 5);
  assert.equal(ackSend(b, 7, 5), false, 'answered once');
  // An answer for an older version never moves the books back.
  noteSend(b, 8, new Map([['colors', text([])]]));
  ackSend(b, 8, 3);
  assert.equal(b.version, 5);
  // A send that carried nothing stored nothing: the version its answer names may belong to
  // someone else's update still on its way, which must not then look stale.
  noteSend(b, 11, new Map(), null, true);
  assert.equal(ackSend(b, 11, 6), true);
  assert.equal(b.version, 5);
  assert.equal(takeVersion(b, 6), true, 'the update at that version still goes in');

  // A later send of the same slice stays on its way when the earlier one is refused.
  noteSend(b, 9, new Map([['colors', text(['a'])]]));
  noteSend(b, 10, new Map([['colors', text(['b'])]]));
  assert.equal(dropSend(b, 9), true);
  assert.deepEqual(b.flying.get('colors'), { text: text(['b']), ref: 10 });
  assert.equal(dropSend(b, 9), false);
  forgetSends(b);
  assert.equal(b.flying.size + b.sends.size, 0);
});

test('an HTTP save is confirmed only when nobody wrote in between; a failed one is unsent again unless a newer one went out', () => {
  const cases = [
    // [books version, base sent, answered version, confirmed?]
    [4, 4, 5, true],
    [4, 4, 6, false],
    [5, 4, 5, false],
    [null, null, 1, false],
    [4, 4, undefined, false],
  ];
  for (const [version, base, v, confirmed] of cases) {
    const b = books(version);
    const texts = new Map([['projectName', text('N')]]);
    noteStored(b, texts);
    settleStored(b, texts, base, true, v);
    assert.equal(b.confirmed.get('projectName') === text('N'), confirmed, `${version} ${base} ${v}`);
    assert.equal(b.version, confirmed ? v : version);
    assert.equal(b.stored.has('projectName'), !confirmed);
  }
  const b = books(4);
  noteStored(b, new Map([['projectName', text('A')], ['apiBaseUrl', text('u')]]));
  noteStored(b, new Map([['projectName', text('B')]]));
  settleStored(b, new Map([['projectName', text('A')], ['apiBaseUrl', text('u')]]), 4, false);
  assert.deepEqual([...b.stored], [['projectName', text('B')]]);
});

test('received updates: stale versions refused, bases kept from before a hold, held slices merged', () => {
  const versions = [[null, 3, true, 3], [3, 3, false, 3], [3, 2, false, 3], [3, 4, true, 4], [3, undefined, true, 3]];
  for (const [have, got, fresh, after] of versions) {
    const b = books(have);
    assert.equal(takeVersion(b, got), fresh, `${have} ← ${got}`);
    assert.equal(b.version, after);
  }

  const b = books(3, { projectName: 'A', apiBaseUrl: 'u' });
  b.stored.set('projectName', text('mine'));
  const first = confirmReceived(b, { projectName: 'B' }, 4);
  assert.deepEqual([...first], [['projectName', text('A')]]);
  assert.equal(b.confirmed.get('projectName'), text('B'));
  assert.equal(b.stored.has('projectName'), false);
  assert.equal(b.gotAt.get('projectName'), 4);
  holdReceived(b, { projectName: 'B' }, first);
  // While held, the base stays the one from before the hold.
  const second = confirmReceived(b, { projectName: 'C', apiBaseUrl: 'v' }, undefined);
  assert.deepEqual([...second], [['projectName', text('A')], ['apiBaseUrl', text('u')]]);
  assert.equal(b.gotAt.get('projectName'), 4, 'no version, no stamp');
  holdReceived(b, { projectName: 'C', apiBaseUrl: 'v' }, second);
  assert.deepEqual(b.held.slices, { projectName: 'C', apiBaseUrl: 'v' });
  assert.deepEqual([...b.held.bases], [['projectName', text('A')], ['apiBaseUrl', text('u')]]);
});

test('rebasing one slice: theirs when mine is the base, mine on top when it changed, counters only grow', () => {
  const never = () => assert.fail('mine is not needed without a base');
  const cases = [
    // [key, theirs, base text, mine, current, value, pending]
    ['projectName', 'theirs', text('base'), 'base', undefined, 'theirs', false],
    ['projectName', 'theirs', text('base'), null, undefined, 'theirs', false],
    ['projectName', 'theirs', text('base'), 'mine', undefined, 'mine', true],
    ['projectName', 'theirs', undefined, never, 'x', 'theirs', false],
    ['nextId', 5, undefined, never, 9, 9, true],
    ['nextId', 12, undefined, never, 9, 12, false],
  ];
  for (const [key, theirs, baseText, mine, current, value, pending] of cases) {
    const got = rebasedSlice(key, theirs, baseText, typeof mine === 'function' ? mine : () => mine, current);
    assert.deepEqual(got, { value, pending }, `${key} ${JSON.stringify(mine)}`);
  }
  // A list keeps theirs and lays this page's changed item over it.
  const base = [{ id: 'c1', name: 'a' }, { id: 'c2', name: 'b' }];
  const theirs = [{ id: 'c1', name: 'a' }, { id: 'c2', name: 'B' }, { id: 'c3', name: 'new' }];
  const mine = [{ id: 'c1', name: 'A' }, { id: 'c2', name: 'b' }];
  const got = rebasedSlice('colors', theirs, text(base), () => mine, undefined);
  assert.equal(got.pending, true);
  assert.deepEqual(got.value, [{ id: 'c1', name: 'A' }, { id: 'c2', name: 'B' }, { id: 'c3', name: 'new' }]);
});

test('a send unanswered on a closed socket stays in doubt: a set-back of its items is sent and kept on rebase, until a later send is answered', () => {
  const base = [{ id: 'c1', name: 'a', hex: '#000' }, { id: 'c2', name: 'b' }];
  const b = { ...books(1, { colors: base }), gotAt: new Map(), held: null, sentIds: new Map(), doubt: new Map() };
  // c1 renamed and sent; the socket closes unanswered.
  const sent = [{ id: 'c1', name: 'x', hex: '#000' }, { id: 'c2', name: 'b' }];
  noteSend(b, 1, new Map([['colors', text(sent)]]), { colors: [{ id: 'c1', set: { name: 'x' } }] });
  forgetSends(b);
  // Set back: as confirmed, but not as the send may have stored it.
  const unsent = unsentSlices(b, { colors: base });
  assert.deepEqual(Object.keys(unsent?.patch ?? {}), ['colors']);
  assert.deepEqual(wireChange(b, unsent.patch).items, { colors: [{ id: 'c1', set: { name: 'a' } }] });
  assert.deepEqual(changedFor(b, unsent.patch), { colors: ['c1'] });
  // The stored document returns with the send in it and someone else's c2: the set-back stays, c2 is theirs.
  const theirs = [{ id: 'c1', name: 'x', hex: '#000' }, { id: 'c2', name: 'B' }];
  const { value, pending } = rebasedSlice('colors', theirs, text(base), () => base, undefined, () => [sent]);
  assert.deepEqual([value, pending], [[{ id: 'c1', name: 'a', hex: '#000' }, { id: 'c2', name: 'B' }], true]);
  // A later send of the slice answered ends the doubt; an earlier ref does not.
  ackSend(b, 1, 2);
  assert.equal(b.doubt.has('colors'), true);
  noteSend(b, 2, new Map([['colors', text(base)]]), { colors: [{ id: 'c1', set: { name: 'a' } }] });
  ackSend(b, 2, 3);
  assert.equal(b.doubt.has('colors'), false);
});

test('a set-back inside a model’s fields or a colour’s values by theme, after a send left in doubt, reaches the store beside a new change', () => {
  const rows = [
    ['models', (one, two) => [{ id: 'm1', name: 'User', properties: [{ id: 'p1', name: one }, { id: 'p2', name: two }] }]],
    ['colors', (one, two) => [{ id: 'c1', name: 'Brand', values: { light: { color: one }, dark: { color: two } } }]],
  ];
  for (const [key, make] of rows) {
    const base = make('a', 'b');
    const b = { ...books(1, { [key]: base }), gotAt: new Map(), held: null, sentIds: new Map(), doubt: new Map() };
    // The first entry changed and sent; the socket closes unanswered, and the service did store it.
    const sent = make('x', 'b');
    noteSend(b, 1, new Map([[key, text(sent)]]), { [key]: listOps(base, sent) });
    forgetSends(b);
    // The first set back, and the second changed.
    const live = make('a', 'B');
    const unsent = unsentSlices(b, { [key]: live });
    const ops = wireChange(b, unsent.patch).items[key];
    assert.equal(opsProblem(ops), null, key);
    const stored = applyOps(sent, resolveLists(ops, indexById(sent)), key).list;
    assert.deepEqual(stored, live, key);
  }
});

// Books whose sends of `key` (each [value, ops] or a value sent whole) went unanswered on a socket that closed.
function inDoubt(key, base, sends) {
  const b = { ...books(1, { [key]: base }), sentIds: new Map(), doubt: new Map() };
  sends.forEach((sent, i) => {
    const [value, ops] = Array.isArray(sent) && sent.length === 2 && Array.isArray(sent[1]) ? sent : [sent, null];
    noteSend(b, i + 1, new Map([[key, text(value)]]), ops ? { [key]: ops } : null);
  });
  forgetSends(b);
  return b;
}

test('where mine is still what unanswered sends carried and the store holds a third value, theirs stays; the rest is mine', () => {
  const c = (id, name, more = {}) => ({ id, name, ...more });
  const base = [c('c1', 'a', { hex: '#000' }), c('c2', 'b')];
  const sent = [c('c1', 'x', { hex: '#000' }), c('c2', 'b')];
  const send = (value, from = base) => [value, listOps(from, value)];
  // n5 under n2 (its children `kids`), or taken out of it to `to` (null: the top level); `x` where it is.
  const tree = (x, kids) => [
    { id: 'n2', parentId: null, children: kids }, { id: 'n5', parentId: 'n2', x }, { id: 'n6', parentId: 'n2', children: [] },
  ];
  const outOf = (x, to) => [
    { id: 'n2', parentId: null, children: ['n6'] }, { id: 'n5', parentId: to, x },
    { id: 'n6', parentId: 'n2', children: to === 'n6' ? ['n5'] : [] },
  ];
  const props = (p1, p2) => [{ id: 'm1', name: 'User', properties: [{ id: 'p1', name: p1 }, { id: 'p2', name: p2 }] }];
  const cases = [
    // [what, key, base, sends, mine, theirs, settled]
    ['changed after the send', 'colors', base, [send(sent)], sent, [c('c1', 'y', { hex: '#000' }), c('c2', 'b')],
      [c('c1', 'y', { hex: '#000' }), c('c2', 'b')]],
    ['the store holds the base', 'colors', base, [send(sent)], sent, base, sent],
    ['the store holds the send', 'colors', base, [send(sent)], sent, sent, sent],
    ['typed after the send', 'colors', base, [send(sent)], [c('c1', 'z', { hex: '#000' }), c('c2', 'b')], [c('c1', 'y', { hex: '#000' }), c('c2', 'b')],
      [c('c1', 'z', { hex: '#000' }), c('c2', 'b')]],
    ['another field typed after the send stays beside theirs', 'colors', base, [send(sent)], [c('c1', 'x', { hex: '#111' }), c('c2', 'b')],
      [c('c1', 'y', { hex: '#000' }), c('c2', 'b')], [c('c1', 'y', { hex: '#111' }), c('c2', 'b')]],
    ['the store holds an earlier send of two', 'colors', base, [send(sent), send([c('c1', 'x2', { hex: '#000' }), c('c2', 'b')], sent)],
      [c('c1', 'x2', { hex: '#000' }), c('c2', 'b')], sent, [c('c1', 'x2', { hex: '#000' }), c('c2', 'b')]],
    ['an item removed after the send', 'colors', base, [send(sent)], sent, [c('c2', 'b')], [c('c2', 'b')]],
    ['an item the send added, missing from the store', 'colors', base, [send([...sent, c('c3', 'new')])], [...sent, c('c3', 'new')], base,
      [...sent, c('c3', 'new')]],
    ['an item the send removed, changed in the store', 'colors', base, [send([sent[0]])], [sent[0]], [base[0], c('c2', 'B')], [sent[0]]],
    ['an item no send carried', 'colors', base, [send(sent)], [sent[0], c('c2', 'mine')], [base[0], c('c2', 'B')], [sent[0], c('c2', 'mine')]],
    ['a field the send took away, set again after', 'colors', base, [send([c('c1', 'a'), c('c2', 'b')])], [c('c1', 'a'), c('c2', 'b')],
      [c('c1', 'a', { hex: '#222' }), c('c2', 'b')], [c('c1', 'a', { hex: '#222' }), c('c2', 'b')]],
    ['entry by entry in a model’s properties, stored', 'models', props('a', 'b'), [send(props('x', 'b'), props('a', 'b'))], props('x', 'b'),
      props('y', 'B'), props('y', 'B')],
    ['entry by entry in a model’s properties, never stored', 'models', props('a', 'b'), [send(props('x', 'b'), props('a', 'b'))], props('x', 'b'),
      props('a', 'B'), props('x', 'B')],
    ['a record slice, key by key', 'colorRoles', { primary: 'w', accent: 'a' }, [{ primary: 'x', accent: 'a' }], { primary: 'x', accent: 'c' },
      { primary: 'y', accent: 'a' }, { primary: 'y', accent: 'c' }],
    ['a value changed after the send', 'apiBaseUrl', 'w', ['x'], 'x', 'y', 'y'],
    ['a value the store holds as the base', 'apiBaseUrl', 'w', ['x'], 'x', 'w', 'x'],
    ['a counter', 'nextId', 3, [5], 5, 9, 5],
    // A node's parent and its parent's children move together: the store nesting it back keeps the page's tree whole.
    ['a node taken out, nested back by someone after', 'nodes', tree(1, ['n5', 'n6']), [send(outOf(2, null))], outOf(2, null),
      tree(3, ['n6', 'n5']), outOf(3, null)],
    ['a node taken out, nested elsewhere by someone after', 'nodes', tree(1, ['n5', 'n6']), [send(outOf(2, null))], outOf(2, null),
      outOf(3, 'n6'), outOf(3, null)],
  ];
  for (const [what, key, was, sends, mine, theirs, settled] of cases) {
    const before = JSON.stringify(mine);
    const got = settledByOthers(key, was, mine, theirs, doubtSends(inDoubt(key, was, sends), key));
    assert.deepEqual(got, settled, what);
    assert.equal(JSON.stringify(mine), before, `${what}: mine is left as it was`);
  }
  assert.deepEqual(doubtSends({ ...books(1), doubt: new Map() }, 'colors'), [], 'nothing in doubt');
});

test('rebasing over a store that changed a slice after an unanswered send of it: theirs, with only what was typed since on top', () => {
  const base = { primary: 'w', accent: 'a' };
  const b = inDoubt('colorRoles', base, [{ primary: 'x', accent: 'a' }]);
  const rebase = (mine, theirs) => rebasedSlice('colorRoles', theirs, text(base), () => mine, undefined, () => [], () => doubtSends(b, 'colorRoles'));
  assert.deepEqual(rebase({ primary: 'x', accent: 'a' }, { primary: 'y', accent: 'b' }).value, { primary: 'y', accent: 'b' });
  assert.deepEqual(rebase({ primary: 'x', accent: 'c' }, { primary: 'y', accent: 'b' }).value, { primary: 'y', accent: 'c' });
  assert.deepEqual(rebase({ primary: 'x', accent: 'a' }, base), { value: { primary: 'x', accent: 'a' }, pending: true });
});

test('ops against what may be stored are added per field; an item taken whole or removed stays so', () => {
  const cases = [
    // [ops, more, union]
    [[{ id: 'a', set: { x: 1 } }], [], [{ id: 'a', set: { x: 1 } }]],
    [[{ id: 'a', set: { x: 1 } }], [{ id: 'a', set: { x: 2, y: 3 } }], [{ id: 'a', set: { x: 1, y: 3 } }]],
    [[], [{ id: 'b', set: { w: 4 }, unset: ['h'] }], [{ id: 'b', set: { w: 4 }, unset: ['h'] }]],
    [[{ id: 'a', item: { id: 'a' }, after: null }], [{ id: 'a', set: { x: 2 } }], [{ id: 'a', item: { id: 'a' }, after: null }]],
    [[{ id: 'a', set: { x: 1 } }], [{ id: 'a', removed: true }], [{ id: 'a', removed: true }]],
    [[{ id: 'a', set: { x: 1 } }], [{ id: 'a', unset: ['x', 'y'], after: 'b' }], [{ id: 'a', set: { x: 1 }, unset: ['y'], after: 'b' }]],
  ];
  for (const [ops, more, union] of cases) assert.deepEqual(unionOps(ops, more), union, JSON.stringify([ops, more]));
});

test('items going into the live document are its own: live ones kept, others copied', () => {
  const live = [{ id: 'a' }];
  const parsed = { id: 'b', nested: { v: 1 } };
  const out = ownItems([live[0], parsed], live);
  assert.equal(out[0], live[0]);
  assert.notEqual(out[1], parsed);
  assert.notEqual(out[1].nested, parsed.nested);
  assert.deepEqual(out[1], parsed);
  assert.equal(ownItems('text', live), 'text');
});
