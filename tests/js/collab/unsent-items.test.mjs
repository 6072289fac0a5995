// The marks of what a page changed since the service confirmed it, and the
// confirmed lists kept per item, under plain Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ConfirmedList, SentItems } from '../../../desktop/dist/assets/js/confirmed-list.js';
import { applyOps } from '../../../desktop/dist/assets/js/slice-ops.js';
import { markChanges, markStep, unsentItems, wireItems } from '../../../desktop/dist/assets/js/unsent-items.js';

const item = (id, fields = {}) => ({ id, name: id, ...fields });
const list = () => [item('a'), item('b'), item('c'), item('d')];
const ids = (items) => items.map((it) => it.id);

// Books at `version` with `confirmed` (key → value) kept per item for lists.
function books(confirmed = {}, version = 1) {
  return {
    confirmed: new Map(Object.entries(confirmed).map(([k, v]) => [k, Array.isArray(v) ? ConfirmedList.from(v) : JSON.stringify(v)])),
    parsed: new Map(),
    flying: new Map(),
    sends: new Map(),
    stored: new Map(),
    doubt: new Map(),
    gotAt: new Map(),
    held: null,
    version,
    dirty: new Map(),
  };
}

test('a confirmed list takes ops as the service places them, sharing every item the ops do not name', () => {
  const table = [
    ['a field set', [{ id: 'b', set: { name: 'B' } }]],
    ['a field unset', [{ id: 'c', unset: ['name'] }]],
    ['an item whole where it stands', [{ id: 'a', item: item('a', { x: 1 }), after: null }]],
    ['an item moved', [{ id: 'd', after: 'a' }]],
    ['an item removed', [{ id: 'b', removed: true }]],
    ['an item added', [{ id: 'e', item: item('e'), after: 'c' }]],
    ['a change to an item nobody has', [{ id: 'z', set: { name: 'Z' } }]],
  ];
  for (const [name, ops] of table) {
    const base = ConfirmedList.from(list());
    const got = base.withOps(ops, 'colors');
    assert.deepEqual(got.items, applyOps(base.items, ops, 'colors', { settle: false }).list, name);
    const named = new Set(ops.map((op) => op.id));
    for (const it of got.items) if (!named.has(it.id)) assert.ok(base.items.includes(it), `${name}: ${it.id} shared`);
    assert.equal(got.text, JSON.stringify(got.items), name);
    assert.deepEqual(ids(base.items), ['a', 'b', 'c', 'd'], `${name}: the base is left as it was`);
  }
});

test('marks name the items a step changed; a step that names none by id marks its slice whole', () => {
  const table = [
    ['list items', new Map([['colors', { items: [{ id: 'a' }, { id: 'c' }] }]]), { colors: ['a', 'c'] }],
    ['a whole list', new Map([['colors', { before: '[]', after: '[{}]' }]]), { colors: true }],
    ['an item without an id', new Map([['colors', { items: [{ id: 'a' }, { before: '{}' }] }]]), { colors: true }],
    ['a single value', new Map([['apiBaseUrl', { before: '""', after: '"x"' }]]), { apiBaseUrl: true }],
  ];
  for (const [name, part, want] of table) {
    const book = books();
    markChanges(book, part);
    const got = Object.fromEntries([...book.dirty].map(([k, v]) => [k, v === true ? true : [...v]]));
    assert.deepEqual(got, want, name);
  }
});

test('a step marks only the parts not marked before: an amended step adds its new part', () => {
  const book = books();
  const step = { parts: [new Map([['colors', { items: [{ id: 'a' }] }]])] };
  markStep(book, step);
  book.dirty.clear();
  markStep(book, step);
  assert.equal(book.dirty.size, 0, 'nothing new');
  step.parts = [...step.parts, new Map([['colors', { items: [{ id: 'b' }] }]])];
  markStep(book, step);
  assert.deepEqual([...book.dirty.get('colors')], ['b']);
});

test('unsent items compare only the marked items, and leave books they do not follow to whole slices', () => {
  const wire = wireItems((n) => n);
  const live = { colors: list(), apiBaseUrl: 'x' };
  live.colors[1] = item('b', { name: 'B' });
  live.colors[2] = item('c', { name: 'C' });
  const book = books({ colors: list(), apiBaseUrl: '' });
  book.dirty.set('colors', new Set(['b']));
  const got = unsentItems(book, live, wire, true);
  // c differs too, but no commit named it: it is not looked at.
  assert.deepEqual(got.items, { colors: [{ id: 'b', set: { name: 'B' } }] });
  assert.ok(got.texts.get('colors') instanceof SentItems);
  assert.deepEqual([...book.dirty.keys()], ['colors'], 'an unmarked slice is not compared');
  const whole = books({ colors: list() });
  whole.dirty.set('colors', true);
  assert.deepEqual(unsentItems(whole, live, wire).items.colors.map((op) => op.id), ['b', 'c'], 'marked whole: every item');
  const cases = [
    ['no version', (b) => { b.version = null; }],
    ['held slices', (b) => { b.held = { slices: {}, bases: new Map() }; }],
    ['an HTTP save on its way', (b) => { b.stored.set('colors', '[]'); }],
    ['sends in doubt', (b) => { b.doubt.set('colors', { sends: [], after: 0 }); }],
  ];
  for (const [name, change] of cases) {
    const b = books({ colors: list() });
    b.dirty.set('colors', new Set(['b']));
    change(b);
    assert.equal(unsentItems(b, live, wire), undefined, name);
  }
});
