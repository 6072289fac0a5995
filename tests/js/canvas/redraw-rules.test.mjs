// Which roots a redraw draws again, worked out without a page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { planRedraw, recordDrawing, rootDependencies, readsOf } from '../../../desktop/dist/assets/js/redraw-rules.js';
import { keepLiveNodes } from '../../../desktop/dist/assets/js/history.js';
import { state, resetState } from '../../../desktop/dist/assets/js/state.js';

const box = (id, parentId, fields = {}) => ({ id, type: 'container', parentId, children: [], fill: '#ffffff', ...fields });

// Four screens; P holds a component master (on another page) whose own content holds an instance of Q's master.
function doc() {
  return {
    nodes: [
      box('A', null, { type: 'frame', children: ['a1', 'a2'] }), box('a1', 'A'), box('a2', 'A', { children: ['a3'] }), box('a3', 'a2'),
      box('B', null, { type: 'frame', children: ['bi'] }), { id: 'bi', type: 'instance', parentId: 'B', componentId: 'cP' },
      box('C', null, { type: 'frame', children: ['c1'] }), box('c1', 'C'),
      box('D', null, { type: 'frame', children: ['d1'] }), box('d1', 'D'),
      box('P', null, { componentId: 'cP', children: ['p1', 'pi'] }), box('p1', 'P'), { id: 'pi', type: 'instance', parentId: 'P', componentId: 'cQ' },
      box('Q', null, { componentId: 'cQ', children: ['q1'] }), box('q1', 'Q'),
    ],
    components: [{ id: 'cP', rootId: 'P' }, { id: 'cQ', rootId: 'Q' }],
    colors: [], pages: [{ id: 'pg1' }, { id: 'pg2' }], nextId: 20,
  };
}
const ROOTS = ['A', 'B', 'C', 'D'];
const view = (over = {}) => ({ page: 'pg1', tool: 'select', readonly: false, selected: new Set(['a1']), roots: ROOTS, ...over });
const get = (d, id) => d.nodes.find((n) => n.id === id);

test('what each root reads: its subtree and, through instances, every master it mirrors', () => {
  const deps = rootDependencies(doc(), ROOTS);
  assert.deepEqual([...readsOf(deps, 'A')].sort(), ['A', 'a1', 'a2', 'a3']);
  assert.deepEqual([...readsOf(deps, 'B')].sort(), ['B', 'P', 'Q', 'bi', 'p1', 'pi', 'q1']);
  assert.deepEqual([...deps.mirrors.get('B')].sort(), ['cP', 'cQ'], 'through the instance inside the master');
  assert.equal(deps.owner.get('a3'), 'A');
  assert.equal(deps.owner.get('p1'), undefined, 'a mirrored node belongs to no root');
  const cyclic = doc();
  get(cyclic, 'q1').children = ['Q'];
  get(cyclic, 'Q').children.push('qi');
  cyclic.nodes.push({ id: 'qi', type: 'instance', parentId: 'Q', componentId: 'cQ' });
  assert.ok(readsOf(rootDependencies(cyclic, ROOTS), 'B').has('q1'), 'a master holding itself ends');
  const looped = doc();
  get(looped, 'a3').children = ['a2'];
  assert.deepEqual([...readsOf(rootDependencies(looped, ROOTS), 'A')].sort(), ['A', 'a1', 'a2', 'a3'], 'a tree holding itself ends');
});

const add = (d, node) => { d.nodes.push(node); return node; };
const drop = (d, id) => { d.nodes = d.nodes.filter((n) => n.id !== id); };

// `dirty`: the roots drawn again; `patches`: of those, the ones patched node
// by node ({tops, inserts, removed, repoint}, missing lists empty); every
// other dirty root is drawn whole.
const CASES = [
  { name: 'an edit in one screen', change: (d) => { get(d, 'a3').fill = '#000000'; }, dirty: ['A'], patches: { A: { tops: ['a3'] } } },
  { name: 'only the id counters moved', change: (d) => { d.nextId = 99; }, dirty: [] },
  { name: 'a master two instances deep', change: (d) => { get(d, 'q1').w = 3; }, dirty: ['B'] },
  { name: 'a node replaced by an equal object', change: (d) => { d.nodes[d.nodes.indexOf(get(d, 'c1'))] = box('c1', 'C'); }, dirty: ['C'], patches: { C: { repoint: ['c1'] } } },
  { name: 'a node that vanished without its parent knowing', change: (d) => { drop(d, 'd1'); }, dirty: ['D'], patches: { D: { removed: ['d1'] } } },
  { name: 'the selection moved', change: (d, v) => { v.selected = new Set(['c1']); }, dirty: ['A', 'C'], patches: { A: { tops: ['a1'] }, C: { tops: ['c1'] } } },
  { name: 'a new root', change: (d, v) => { d.nodes.push(box('E', null)); v.roots = [...ROOTS, 'E']; }, dirty: ['E'] },
  { name: 'a root gone', change: (d, v) => { v.roots = ['A', 'B', 'D']; }, dirty: [] },
  {
    name: 'new children appended to a screen, one with a new child of its own',
    change: (d) => {
      add(d, box('n1', 'A'));
      add(d, box('n2', 'A', { children: ['n3'] }));
      add(d, box('n3', 'n2'));
      get(d, 'A').children.push('n1', 'n2');
    },
    dirty: ['A'],
    patches: { A: { inserts: [{ parent: 'A', ids: ['n1', 'n2'], before: null }], repoint: ['A'] } },
  },
  {
    name: 'a child inserted before another and a deleted one gone',
    change: (d) => {
      add(d, box('n1', 'A'));
      drop(d, 'a1');
      get(d, 'A').children = ['n1', 'a2'];
    },
    dirty: ['A'],
    patches: { A: { inserts: [{ parent: 'A', ids: ['n1'], before: 'a2' }], removed: ['a1'], repoint: ['A'] } },
  },
  {
    name: 'a deleted node with its subtree: only its own element goes',
    change: (d) => { drop(d, 'a2'); drop(d, 'a3'); get(d, 'A').children = ['a1']; },
    dirty: ['A'],
    patches: { A: { removed: ['a2'], repoint: ['A'] } },
  },
  {
    name: 'a parent restyled as it gains a child: its subtree is drawn again',
    change: (d) => { add(d, box('n1', 'a2')); get(d, 'a2').children.push('n1'); get(d, 'a2').fill = '#000000'; },
    dirty: ['A'],
    patches: { A: { tops: ['a2'] } },
  },
  {
    name: 'a node and its child changed: the child is drawn with its parent',
    change: (d) => { get(d, 'a2').fill = '#000000'; get(d, 'a3').fill = '#000000'; get(d, 'c1').w = 9; },
    dirty: ['A', 'C'],
    patches: { A: { tops: ['a2'] }, C: { tops: ['c1'] } },
  },
  { name: 'the screen node itself', change: (d) => { get(d, 'A').fill = '#000000'; }, dirty: ['A'] },
  { name: 'a screen stamped with its edit time: nothing of it is drawn again', change: (d) => { get(d, 'A').editedAt = 5; }, dirty: ['A'], patches: { A: { repoint: ['A'] } } },
  {
    name: 'a screen stamped as a child is appended and another restyled',
    change: (d) => { add(d, box('n1', 'A')); get(d, 'A').children.push('n1'); get(d, 'A').editedAt = 5; get(d, 'a1').fill = '#000000'; },
    dirty: ['A'],
    patches: { A: { tops: ['a1'], inserts: [{ parent: 'A', ids: ['n1'], before: null }], repoint: ['A'] } },
  },
  { name: 'a screen renamed draws its label again', change: (d) => { get(d, 'A').name = 'Other'; }, dirty: ['A'] },
  { name: 'children reordered', change: (d) => { get(d, 'A').children.reverse(); }, dirty: ['A'] },
  {
    name: 'a node moved to another parent in the same screen',
    change: (d) => { get(d, 'A').children = ['a2']; get(d, 'a2').children.push('a1'); get(d, 'a1').parentId = 'a2'; },
    dirty: ['A'],
  },
  {
    name: 'a new node wrapping an old one',
    change: (d) => { add(d, box('n1', 'A', { children: ['a1'] })); get(d, 'a1').parentId = 'n1'; get(d, 'A').children = ['n1', 'a2']; },
    dirty: ['A'],
  },
  { name: 'a node inside a repeat', before: (d) => { get(d, 'a2').repeat = { source: 'rows' }; }, change: (d) => { get(d, 'a3').w = 7; }, dirty: ['A'] },
  { name: 'an instance drawn again', change: (d) => { get(d, 'bi').x = 7; }, dirty: ['B'] },
  {
    name: 'a new instance appended',
    change: (d) => { add(d, { id: 'n1', type: 'instance', parentId: 'C', componentId: 'cQ' }); get(d, 'C').children.push('n1'); },
    dirty: ['C'],
  },
  { name: 'a screen listing one node twice', before: (d) => { get(d, 'A').children.push('a1'); }, change: (d) => { get(d, 'a1').w = 7; }, dirty: ['A'] },
  { name: 'a child whose parentId names another node', before: (d) => { get(d, 'a3').parentId = 'a1'; }, change: (d) => { get(d, 'a3').w = 7; }, dirty: ['A'] },
  { name: 'another page', change: (d, v) => { v.page = 'pg2'; }, full: 'another page' },
  { name: 'another tool', change: (d, v) => { v.tool = 'comment'; }, full: 'another tool or role' },
  { name: 'a viewer now', change: (d, v) => { v.readonly = true; }, full: 'another tool or role' },
  { name: 'a colour', change: (d) => { d.colors.push({ id: 'c1' }); }, full: 'the colors changed' },
  { name: 'components', change: (d) => { d.components.pop(); }, full: 'the components changed' },
  { name: 'two nodes with one id', change: (d) => { d.nodes.push(box('c1', 'C')); }, full: 'duplicate node ids' },
  { name: 'one node listed twice in the document', change: (d) => { d.nodes.push(get(d, 'c1')); }, full: 'duplicate node ids' },
  { name: 'a node listed twice as another is deleted', change: (d) => { d.nodes.push(get(d, 'c1')); drop(d, 'd1'); }, full: 'duplicate node ids' },
  { name: 'two new nodes with one id', change: (d) => { add(d, box('n1', 'C')); add(d, box('n1', 'C')); }, full: 'duplicate node ids' },
  {
    name: 'a node appears where a screen listed it missing',
    before: (d) => { get(d, 'A').children.push('n9'); },
    change: (d) => { add(d, box('n9', 'A')); },
    dirty: ['A'],
  },
  { name: 'a node under two roots', change: (d) => { get(d, 'C').children.push('a1'); }, full: 'a node drawn under two roots' },
  { name: 'roots in another order', change: (d, v) => { v.roots = ['B', 'A', 'C', 'D']; }, full: 'the roots changed order' },
  { name: 'every root', change: (d) => { for (const id of ROOTS) get(d, id).x = 5; }, full: 'every root changed' },
  { name: 'most of the page', change: (d) => { for (const id of ['P', 'A', 'C']) get(d, id).x = 5; }, full: 'most of the page changed' },
  { name: 'every root, each patched', change: (d) => { for (const id of ['a1', 'c1', 'd1']) get(d, id).x = 5; get(d, 'B').x = 5; }, dirty: ['A', 'B', 'C', 'D'], patches: { A: { tops: ['a1'] }, C: { tops: ['c1'] }, D: { tops: ['d1'] } } },
];

// The store's way of finding a node: the first of the list with that id.
const firstWithId = (d) => (id) => d.nodes.find((n) => n && n.id === id);

test('the plan for each kind of change', async (t) => {
  for (const c of CASES) for (const lookup of [false, true]) {
    await t.test(`${c.name}${lookup ? ', through an id index' : ''}`, () => {
      const d = doc();
      c.before?.(d);
      const record = recordDrawing(d, view());
      const v = view(lookup ? { lookup: firstWithId(d) } : {});
      c.change(d, v);
      const plan = planRedraw(record, d, v);
      if (c.full) {
        assert.equal(plan.full, c.full);
        return;
      }
      assert.equal(plan.full, undefined, plan.full);
      assert.deepEqual([...plan.dirty].sort(), c.dirty);
      assert.deepEqual(plan.kept, v.roots.filter((id) => !c.dirty.includes(id)));
      const want = Object.fromEntries(Object.entries(c.patches ?? {}).map(([id, p]) => [id, { tops: [], inserts: [], removed: [], repoint: [], ...p }]));
      const got = Object.fromEntries([...plan.patches].map(([id, { tops, inserts, removed, repoint }]) => [id, { tops, inserts, removed, repoint }]));
      assert.deepEqual(got, want);
    });
  }
  assert.equal(planRedraw(null, doc(), view()).full, 'nothing drawn yet');
});

// What the roots read, comparable: each root's members and mirrors, and who owns what.
const readable = (deps) => ({
  owner: [...deps.owner].sort(),
  members: [...deps.members].map(([id, ids]) => [id, [...ids].sort()]),
  mirrors: [...deps.mirrors].map(([id, ids]) => [id, [...ids].sort()]),
  irregular: [...deps.irregular].sort(),
});

test('what the roots read is kept from one plan to the next, walked again only where a change can alter it', async (t) => {
  const cases = [
    ['a restyle', (d) => { get(d, 'a3').fill = '#000000'; }, true],
    ['the selection moved', (d, v) => { v.selected = new Set(['c1']); }, true],
    ['a node replaced by an equal object', (d) => { d.nodes[d.nodes.indexOf(get(d, 'c1'))] = box('c1', 'C'); }, true],
    ['a screen stamped with its edit time', (d) => { get(d, 'A').editedAt = 9; }, true],
    ['a node added that nothing lists', (d) => { add(d, box('n1', null)); }, true],
    // The screens whose trees changed are walked again, the others kept.
    ['a child appended', (d) => { add(d, box('n1', 'A')); get(d, 'A').children.push('n1'); }, true],
    ['a drawn node gone', (d) => { drop(d, 'd1'); }, true],
    ['a node moved to another screen', (d) => { get(d, 'A').children = ['a2']; get(d, 'C').children.push('a1'); get(d, 'a1').parentId = 'C'; }, true],
    ['a node becomes an instance of a component already mirrored', (d) => { Object.assign(get(d, 'a1'), { type: 'instance', componentId: 'cQ' }); }, true],
    ['a node points at another parent', (d) => { get(d, 'a3').parentId = 'a1'; }, true],
    ['a node points back at its parent', (d) => { get(d, 'a3').parentId = 'a2'; }, true, (d) => { get(d, 'a3').parentId = 'a1'; }],
    // Worked out afresh.
    ['a node becomes an instance of a component nothing mirrored', (d) => { Object.assign(get(d, 'a1'), { type: 'instance', componentId: 'cR' }); }, false, (d) => { d.components.push({ id: 'cR', rootId: 'd1' }); }],
    ['a mirrored node gone', (d) => { drop(d, 'q1'); }, false],
    ['a node that a list named missing appears', (d) => { add(d, box('n9', 'A')); }, false, (d) => { get(d, 'A').children.push('n9'); }],
    ['the roots changed', (d, v) => { v.roots = ['A', 'B', 'C']; }, false],
  ];
  for (const [what, change, kept, before] of cases) {
    await t.test(what, () => {
      const d = doc();
      before?.(d);
      const record = recordDrawing(d, view());
      const was = record.deps;
      const v = view({ lookup: firstWithId(d) });
      change(d, v);
      const plan = planRedraw(record, d, v);
      assert.equal(plan.full, undefined, plan.full);
      assert.equal(plan.deps === was, kept, kept ? 'kept' : 'worked out afresh');
      assert.deepEqual(readable(plan.deps), readable(rootDependencies(d, v.roots)), 'the same as worked out afresh');
    });
  }
});

test('received nodes equal to the live ones keep the live objects', () => {
  resetState();
  const live = [box('A', null, { children: ['a1'] }), box('a1', 'A'), box('a2', 'A')];
  state.nodes = live;
  const received = JSON.parse(JSON.stringify([live[0], live[1], live[2]]));
  received[1].fill = '#000000';
  received.push(box('a2', 'A'));
  const kept = keepLiveNodes(received);
  assert.equal(kept[0], live[0], 'unchanged: the live object');
  assert.equal(kept[1], received[1], 'changed: the received one');
  assert.equal(kept[2], live[2]);
  assert.equal(kept[3], received[3], 'a live object is used once, even for a duplicate id');
  // Same values in another key order is another text: not the same node.
  const reordered = [{ parentId: null, id: 'A', type: 'container', children: ['a1'], fill: '#ffffff' }];
  assert.notEqual(keepLiveNodes(reordered)[0], live[0]);
  assert.equal(keepLiveNodes('not a list'), 'not a list');
});
