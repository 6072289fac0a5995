// Redrawing only what changed must draw exactly what a full render draws.
// Each case changes the document the way an edit, an undo, a received slice
// or a tool would, then redraws; the canvas is compared with a fresh full
// render of the same document, and the roots that had nothing to do with
// the change must still be the very elements drawn before it.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from '../shell/dom.mjs';
import { state, resetState } from '../../../desktop/dist/assets/js/state.js';
import { setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import {
  loadDocument, saveHistory, commitCurrent, undo, redo, keepLiveNodes,
} from '../../../desktop/dist/assets/js/history.js';
import { drawnScopeList } from '../../../desktop/dist/assets/js/data.js';
import {
  render, redraw, updateNodeEl, renderThenMeasure, CANVAS_PAINTED,
} from '../../../desktop/dist/assets/js/render.js';
import { drawnNode } from '../../../desktop/dist/assets/js/canvas-draw.js';
import {
  startTextEdit, suspendTextEdit, isEditingText, editingElement, endTextEdit,
} from '../../../desktop/dist/assets/js/canvas-edit.js';

let page;

beforeEach(() => {
  page = installDom('<!DOCTYPE html><html><body class="design-mode"><div id="canvas-wrap"><div id="canvas"></div></div></body></html>');
  resetState();
  setHooks({
    render, redraw, updateNodeEl, suspendEdit: suspendTextEdit, isEditingText,
    attachNodeEvents: () => {}, renderProps: () => {}, renderThemeSwitch: () => {},
  });
});

afterEach(() => {
  if (isEditingText()) endTextEdit();
  page.restore();
});

// ---- the design: five screens on one page and a component master on another ----

let seq = 0;
function n(type, fields = {}, kids = []) {
  const node = {
    id: fields.id || `x${++seq}`, type, name: fields.name ?? type, parentId: null,
    x: 0, y: 0, w: 100, h: 40, visible: true, ...fields,
  };
  if (type !== 'image' && type !== 'instance') node.children = [];
  for (const k of kids) {
    k.parentId = node.id;
    node.children.push(k.id);
  }
  Object.defineProperty(node, 'kids', { value: kids, enumerable: false });
  return node;
}

const model = { id: 'm1', name: 'Row', properties: [{ id: 'p1', name: 'label', type: { base: 'String', args: [] } }] };

function design() {
  seq = 0;
  const roots = [
    n('frame', { id: 'A', x: 0, w: 300, h: 600, screenH: 600, layout: 'stack', fill: '#ffffff' }, [
      n('container', { id: 'a1', x: 20, y: 20, w: 120, h: 60, fill: '#5b8af5' }),
      n('container', { id: 'a2', x: 20, y: 120, w: 200, h: 200, layout: 'column', gap: 6, fill: '#eef0f5' }, [
        n('text', { id: 'a2t', text: 'Hello', autoSize: true, fontSize: 18 }),
        n('container', { id: 'a2b', w: 40, h: 40, fill: '#f5a623' }),
      ]),
    ]),
    n('frame', { id: 'B', x: 400, w: 300, h: 600, screenH: 600, layout: 'column', gap: 8, fill: '#fafafa' }, [
      n('container', { id: 'b1', w: 200, h: 40, fill: '#d0e0ff' }),
      n('instance', { id: 'bi', componentId: 'cmp1' }),
      n('text', { id: 'b2', text: 'Second', autoSize: false, w: 160 }),
    ]),
    n('frame', { id: 'C', x: 800, w: 300, h: 600, screenH: 600, fill: '#ffffff' }, [
      n('container', { id: 'c1', w: 260, h: 200, layout: 'column', gap: 4, repeat: { source: 'rows' } }, [
        n('text', { id: 'c1t', text: 'x', bind: { text: 'item.label' }, autoSize: true }),
      ]),
    ]),
    n('frame', { id: 'D', x: 1200, w: 300, h: 600, screenH: 600, layout: 'column', fill: '#ffffff' }, [
      n('container', { id: 'd1', w: 260, h: 120, layout: 'row', gap: 4, repeat: { source: 'rows', as: 'row' } }, [
        n('text', { id: 'd1t', text: 'y', bind: { text: 'row.label' }, autoSize: true }),
      ]),
    ]),
    n('section', { id: 'S', x: -40, y: -40, w: 1600, h: 700 }),
  ];
  const master = n('container', { id: 'M', name: 'Card', componentId: 'cmp1', x: 0, y: 0, w: 160, h: 80, layout: 'column', gap: 6, fill: '#1e1f24' }, [
    n('text', { id: 'Mt', text: 'Component', color: '#ffffff', autoSize: true }),
    n('container', { id: 'Mb', w: 30, h: 30, fill: '#1ecc7a' }),
  ]);
  const nodes = [];
  const walk = (node) => { nodes.push(node); for (const k of node.kids) walk(k); };
  for (const r of roots) { r.pageId = 'pg1'; walk(r); }
  master.pageId = 'pg2';
  walk(master);
  return {
    nodes,
    pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }, { id: 'pg2', name: 'Parts', kind: 'phone' }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }], activeThemeId: 'th1',
    colors: [{ id: 'cc1', name: 'accent', fillType: 'solid', fill: '#1ecc7a', alpha: 1 }], typography: [],
    components: [{ id: 'cmp1', name: 'Card', rootId: 'M' }],
    models: [model],
    mockSets: [{ id: 'mock1', name: 'rows', modelId: 'm1', kind: 'list', data: [{ label: 'One' }, { label: 'Two' }, { label: 'Three' }] }],
  };
}

// ---- helpers ----

const world = () => document.getElementById('canvas');
const node = (id) => state.nodes.find((x) => x.id === id);
const rootEl = (id) => document.getElementById('node-' + id);

function load() {
  loadDocument(JSON.parse(JSON.stringify(design())));
  state.activePageId = 'pg1';
  state.selected = new Set(['a1']);
  saveHistory();
  render();
  // The sizes the drawing measured belong to the step, as after any later commit.
  commitCurrent();
}

// The canvas as text: every element the renderer owns, in order, and the scope behind each repeated copy.
function picture() {
  const html = [...world().children].map((el) => el.outerHTML).join('\n');
  const scopes = [...world().querySelectorAll('[data-scope]')]
    .map((el) => `${el.getAttribute('data-scope')}=${JSON.stringify(drawnScopeList()[Number(el.getAttribute('data-scope'))])}`);
  return { html, scopes };
}

// What a node of the page shows on its own: an element's attributes, a text's
// data. A kept repeat's scope keys move when a screen before it changes its
// scopes; the scopes are compared on their own.
const shell = (x) => (x.nodeType === 1
  ? [...x.attributes].filter((a) => a.name !== 'data-scope').map((a) => `${a.name}=${a.value}`).join(' ')
  : x.data);

// Every node a root's drawing left in the page, with what it showed then: its
// element, all inside it (texts too) and its label; null when not drawn.
function elementsOf(id) {
  const el = rootEl(id);
  if (!el) return null;
  const out = [];
  const walk = (x) => { out.push([x, shell(x)]); for (const c of x.childNodes) walk(c); };
  walk(el);
  const label = document.getElementById('frame-label-' + id);
  if (label) walk(label);
  return out;
}

function rootsNow() {
  return new Map(['A', 'B', 'C', 'D', 'S'].map((id) => [id, elementsOf(id)]));
}

// Whether a root was drawn again: some element of its drawing is not the one
// that was there, or was given other attributes (a redraw may restyle a kept element).
function drawnAgain(was, now) {
  if (!was || !now || was.length !== now.length) return true;
  return was.some(([el, look], i) => el !== now[i][0] || look !== now[i][1]);
}

function detach(id) {
  const x = node(id);
  const parent = node(x.parentId);
  parent.children.splice(parent.children.indexOf(id), 1);
  return x;
}

// Each case: how the document changes, then which roots must be drawn again
// (every other root keeps its element); `full` when only a full render fits.
const CASES = [
  { name: 'a move inside a screen', change: () => { node('a1').x += 15; }, redrawn: ['A'] },
  { name: 'a restyle', change: () => { node('b1').fill = '#ff0000'; node('b1').radius = 8; }, redrawn: ['B'] },
  {
    name: 'an element added',
    change: () => {
      const x = n('text', { id: 'new1', text: 'Added', autoSize: true });
      x.parentId = 'C';
      node('C').children.push(x.id);
      state.nodes.push(x);
    },
    redrawn: ['C'],
  },
  {
    name: 'an element deleted',
    change: () => {
      detach('a2b');
      state.nodes.splice(state.nodes.indexOf(node('a2b')), 1);
    },
    redrawn: ['A'],
  },
  {
    name: 'a new screen and a deleted one',
    change: () => {
      const s = n('frame', { id: 'E', x: 1600, w: 300, h: 500, screenH: 500, pageId: 'pg1', fill: '#ffffff' });
      state.nodes.push(s);
      const gone = new Set(['B', 'b1', 'bi', 'b2']);
      state.nodes = state.nodes.filter((x) => !gone.has(x.id));
    },
    redrawn: ['E'],
    gone: ['B'],
  },
  {
    name: 'reparented across screens',
    change: () => {
      const x = detach('a1');
      x.parentId = 'B';
      node('B').children.splice(1, 0, 'a1');
    },
    redrawn: ['A', 'B'],
  },
  { name: 'children reordered', change: () => { node('B').children.reverse(); }, redrawn: ['B'] },
  {
    name: 'a master changed: its instances follow',
    change: () => { node('Mb').fill = '#000000'; node('Mt').text = 'Changed master'; },
    redrawn: ['B'],
  },
  {
    name: 'a repeat over another list, with copies in a later screen keeping their scopes',
    change: () => { node('c1').repeat = { source: 'rows', as: 'other' }; node('c1t').bind = { text: 'other.label' }; node('C').children = []; },
    redrawn: ['C'],
  },
  { name: 'the selection moved to another screen', change: () => { state.selected = new Set(['b2']); }, redrawn: ['A', 'B'] },
  {
    name: 'a slice received from a collaborator',
    change: () => {
      const received = JSON.parse(JSON.stringify(state.nodes));
      received.find((x) => x.id === 'd1').gap = 20;
      state.nodes = keepLiveNodes(received);
    },
    redrawn: ['D'],
  },
  {
    name: 'an element replaced by an equal copy: the element stays and stands for the new object',
    change: () => {
      const i = state.nodes.indexOf(node('b1'));
      state.nodes[i] = JSON.parse(JSON.stringify(state.nodes[i]));
    },
    redrawn: [],
    check: () => assert.equal(drawnNode(rootEl('b1')), node('b1')),
  },
  {
    name: 'an element restyled in place and its value then put back (a nudge undone)',
    change: () => { const a = node('a1'); a.x += 10; updateNodeEl(a); a.x -= 10; },
    redrawn: ['A'],
  },
  { name: 'an element marked by a gesture', change: () => { rootEl('b1').classList.add('drag-source'); }, redrawn: ['B'] },
  { name: 'mock data changed', change: () => { state.mockSets[0].data.push({ label: 'Four' }); }, full: true },
  { name: 'a colour changed', change: () => { state.colors[0].fill = '#123456'; }, full: true },
  { name: 'screens reordered', change: () => { const [a] = state.nodes.splice(0, 1); state.nodes.push(a); }, full: true },
  { name: 'nothing changed but a counter', change: () => { state.nextFrameNum += 3; }, redrawn: [] },
];

test('redrawing what changed draws what a full render draws, and keeps every other screen', async (t) => {
  for (const c of CASES) {
    await t.test(c.name, () => {
      load();
      const before = rootsNow();
      c.change();
      redraw();
      const incremental = picture();
      const after = rootsNow();
      c.check?.();
      for (const [id, el] of before) {
        if (c.gone?.includes(id)) {
          assert.equal(after.get(id), null, `${id} is gone`);
          continue;
        }
        // A full render keeps whatever equals its new drawing, so only the html comparison below tells.
        if (c.full) continue;
        const fresh = c.redrawn.includes(id);
        assert.equal(drawnAgain(el, after.get(id)), fresh, fresh ? `${id} drawn again` : `${id} kept as it was`);
      }
      render();
      const full = picture();
      assert.equal(incremental.html, full.html);
      assert.deepEqual(incremental.scopes, full.scopes);
    });
  }
});

// The canvas as a render from nothing draws it: every drawn element taken out first.
function scratchPicture() {
  for (const el of [...world().children]) if (el.classList.contains('node') || el.classList.contains('frame-label')) el.remove();
  render();
  return picture();
}

test('a full render keeps the elements equal to its new drawing and draws what a render from nothing draws', async (t) => {
  const cases = [
    { name: 'nothing changed', change: () => {}, redrawn: [] },
    { name: 'a restyle in one screen', change: () => { node('b1').fill = '#ff0000'; }, redrawn: ['B'] },
    { name: 'a move inside a screen', change: () => { node('a1').x += 15; }, redrawn: ['A'] },
    { name: 'screens reordered: the same elements, in the new order', change: () => { const [a] = state.nodes.splice(0, 1); state.nodes.push(a); }, redrawn: [] },
    {
      name: 'a screen deleted',
      change: () => {
        const gone = new Set(['B', 'b1', 'bi', 'b2']);
        state.nodes = state.nodes.filter((x) => !gone.has(x.id));
      },
      redrawn: [],
      gone: ['B'],
    },
    { name: 'a master changed: its instance\'s screen follows', change: () => { node('Mb').fill = '#000000'; }, redrawn: ['B'] },
    { name: 'an element marked by a gesture is drawn again', change: () => { rootEl('b1').classList.add('drag-source'); }, redrawn: ['B'] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      load();
      const before = rootsNow();
      c.change();
      render();
      const kept = picture();
      const after = rootsNow();
      for (const [id, el] of before) {
        if (c.gone?.includes(id)) {
          assert.equal(after.get(id), null, `${id} is gone`);
          continue;
        }
        const fresh = c.redrawn.includes(id);
        assert.equal(drawnAgain(el, after.get(id)), fresh, fresh ? `${id} drawn again` : `${id} kept as it was`);
      }
      const scratch = scratchPicture();
      assert.equal(kept.html, scratch.html);
      assert.deepEqual(kept.scopes, scratch.scopes);
    });
  }
});

test('undo and redo redraw only the screen they change', () => {
  load();
  node('a1').x = 99;
  saveHistory();
  redraw();
  for (const step of [undo, redo]) {
    const before = rootsNow();
    step();
    const after = rootsNow();
    assert.ok(drawnAgain(before.get('A'), after.get('A')));
    for (const id of ['B', 'C', 'D', 'S']) assert.ok(!drawnAgain(before.get(id), after.get(id)), `${id} kept`);
    const incremental = picture();
    render();
    assert.equal(incremental.html, picture().html);
  }
  assert.equal(node('a1').x, 99);
});

test('a screen drawn again keeps every element equal to its new drawing and swaps in only the others', async (t) => {
  const el = (id) => rootEl(id);
  const cases = [
    // [what, change, elements that must be new, elements that must be the same objects]
    ['one element restyled: it keeps its element, with the new look', () => { node('a2b').fill = '#000000'; }, [], ['A', 'a1', 'a2', 'a2t', 'a2b']],
    ['one element restyled and replaced by a new object: its element stands for the new object', () => {
      const i = state.nodes.indexOf(node('b1'));
      state.nodes[i] = { ...JSON.parse(JSON.stringify(state.nodes[i])), fill: '#101010' };
    }, [], ['B', 'b1', 'b2', 'bi']],
    ['a text restyled and rewritten: its element stays, its text is new', () => { node('a2t').fontSize = 30; node('a2t').text = 'Bigger'; }, [], ['A', 'a2', 'a2t']],
    ['a child of an element with selection handles changed: that element goes whole', () => {
      state.selected = new Set(['a2']);
      redraw();
      node('a2t').text = 'Changed';
    }, ['a2', 'a2t', 'a2b'], ['A', 'a1']],
    ['a screen renamed: its label keeps its element, only the text changes', () => { node('A').name = 'Renamed'; }, [], ['A', 'a1', 'a2']],
  ];
  for (const [what, change, renewed, same] of cases) {
    await t.test(what, () => {
      load();
      const label = document.getElementById('frame-label-A');
      change();
      // After the change's own redraws, if any: what this redraw must keep or replace.
      const was = new Map([...renewed, ...same].map((id) => [id, el(id)]));
      redraw();
      for (const id of renewed) assert.notEqual(el(id), was.get(id), `${id} drawn anew`);
      for (const id of same) assert.equal(el(id), was.get(id), `${id} kept`);
      for (const id of [...renewed, ...same]) assert.equal(drawnNode(el(id)), node(id), `${id} stands for its node`);
      if (what.startsWith('a screen renamed')) {
        assert.equal(document.getElementById('frame-label-A'), label);
        assert.equal(label.textContent, 'Renamed');
      }
      const incremental = picture();
      render();
      assert.equal(incremental.html, picture().html);
    });
  }
});

// Nodes whose element a redraw drew (each drawn element gets its handlers once).
let drawnIds = [];
function countDrawn() {
  setHooks({ attachNodeEvents: (el, x) => { drawnIds.push(x.id); } });
  drawnIds = [];
}

function addNode(type, parentId, fields = {}, at = null) {
  const x = n(type, fields);
  x.parentId = parentId;
  const list = node(parentId).children;
  list.splice(at ?? list.length, 0, x.id);
  state.nodes.push(x);
  return x;
}

const WHOLE_A = ['A', 'a1', 'a2', 'a2b', 'a2t'];

test('a screen is patched node by node: only what changed is drawn, and the page is what a full render draws', async (t) => {
  // [what, change, the nodes drawn, elements that must still be the same objects, a check afterwards]
  const cases = [
    ['one element restyled', () => { node('a2b').fill = '#000000'; }, ['a2b'], ['A', 'a1', 'a2', 'a2t']],
    ['a text rewritten', () => { node('a2t').text = 'Hello again'; }, ['a2t'], ['A', 'a1', 'a2', 'a2b']],
    ['a container restyled: drawn with its children, which stay', () => { node('a2').gap = 20; }, ['a2', 'a2b', 'a2t'], ['A', 'a1', 'a2t', 'a2b']],
    ['an element replaced by an equal object (a received slice): kept, standing for the new object', () => {
      const i = state.nodes.indexOf(node('b1'));
      state.nodes[i] = JSON.parse(JSON.stringify(state.nodes[i]));
    }, [], ['B', 'b1', 'bi', 'b2'], () => assert.equal(drawnNode(rootEl('b1')), node('b1'))],
    ['a screen stamped with its edit time and given a new child, in a received slice: the screen stands for its new object', () => {
      const received = JSON.parse(JSON.stringify(state.nodes));
      const a = received.find((x) => x.id === 'A');
      a.editedAt = 1234;
      a.children.push('new1');
      received.push({ ...n('container', { id: 'new1', fill: '#abcdef' }), parentId: 'A' });
      state.nodes = keepLiveNodes(received);
    }, ['new1'], ['A', 'a1', 'a2'], () => {
      assert.equal(drawnNode(rootEl('A')), node('A'));
      assert.equal(drawnNode(document.getElementById('frame-label-A')), node('A'), 'its label too');
    }],
    ['the selection moved within a screen', () => { state.selected = new Set(['a2b']); }, ['a1', 'a2b'], ['A', 'a2', 'a2t']],
    ['new elements appended to a screen', () => {
      addNode('container', 'A', { id: 'new1', fill: '#123456' });
      addNode('text', 'A', { id: 'new2', text: 'Appended', autoSize: true });
    }, ['new1', 'new2'], ['A', 'a1', 'a2', 'a2t', 'a2b'], () => {
      assert.deepEqual([...rootEl('A').children].map((el) => el.id), ['node-a1', 'node-a2', 'node-new1', 'node-new2']);
    }],
    ['a new element with a child of its own put first', () => {
      const x = addNode('container', 'A', { id: 'new1', layout: 'row' }, 0);
      x.children.push('new2');
      state.nodes.push({ ...n('text', { id: 'new2', text: 'Inside', autoSize: true }), parentId: 'new1' });
    }, ['new1', 'new2'], ['A', 'a1', 'a2']],
    ['a child put in an empty box', () => { addNode('text', 'a2b', { id: 'new1', text: 'In the box' }); }, ['new1'], ['A', 'a2b', 'a2t']],
    ['one element inserted where another was deleted', () => {
      detach('a1');
      state.nodes.splice(state.nodes.indexOf(node('a1')), 1);
      addNode('container', 'A', { id: 'new1', fill: '#00ff00' }, 0);
    }, ['new1'], ['A', 'a2', 'a2t'], () => assert.equal(rootEl('a1'), null)],
    ['a deleted element with its children', () => {
      detach('a2');
      const gone = new Set(['a2', 'a2t', 'a2b']);
      state.nodes = state.nodes.filter((x) => !gone.has(x.id));
    }, [], ['A', 'a1'], () => assert.equal(rootEl('a2t'), null)],
    ['an element appended after a screen\'s fold line stays before the fold', () => {
      node('B').h = 900;
      redraw();
      drawnIds = [];
      addNode('container', 'B', { id: 'new1' });
    }, ['new1'], ['B', 'b1', 'b2'], () => {
      const kids = [...rootEl('B').children];
      assert.ok(kids.indexOf(rootEl('new1')) < kids.findIndex((el) => el.classList.contains('screen-fold')), 'the fold stays last');
    }],
    // Only a whole drawing of the screen is sure for these.
    ['appended to a selected parent', () => { state.selected = new Set(['a2']); redraw(); drawnIds = []; addNode('container', 'a2', { id: 'new1' }); }, [...WHOLE_A, 'new1'], []],
    ['a child of a selected element changed', () => { state.selected = new Set(['a2']); redraw(); drawnIds = []; node('a2t').text = 'Changed'; }, WHOLE_A, []],
    ['the screen itself restyled', () => { node('A').fill = '#eeeeee'; }, WHOLE_A, []],
    ['an instance moved', () => { node('bi').x = 5; }, ['B', 'b1', 'b2', 'bi'], []],
    ['an element inside a repeat', () => { node('c1t').fontSize = 30; }, ['C', 'c1', 'c1t'], []],
    ['children reordered', () => { node('a2').children.reverse(); }, WHOLE_A, []],
  ];
  for (const [what, change, drawnList, same, check] of cases) {
    await t.test(what, () => {
      load();
      countDrawn();
      const before = new Map(same.map((id) => [id, rootEl(id)]));
      const others = rootsNow();
      change();
      const kept = new Map(same.map((id) => [id, rootEl(id)]));
      for (const [id, el] of kept) if (!before.has(id)) before.set(id, el);
      redraw();
      assert.deepEqual([...drawnIds].sort(), [...drawnList].sort(), 'the nodes drawn');
      for (const id of same) assert.equal(rootEl(id), kept.get(id), `${id} kept`);
      for (const id of ['C', 'D', 'S']) if (!drawnList.some((x) => x === id || x.startsWith(id.toLowerCase()))) assert.ok(!drawnAgain(others.get(id), rootsNow().get(id)), `${id} untouched`);
      check?.();
      const incremental = picture();
      const sizes = JSON.stringify(state.nodes);
      render();
      assert.equal(incremental.html, picture().html);
      assert.deepEqual(incremental.scopes, picture().scopes);
      assert.equal(sizes, JSON.stringify(state.nodes), 'the same measured sizes');
      for (const id of [...drawnList, ...same]) if (rootEl(id)) assert.equal(drawnNode(rootEl(id)), node(id), `${id} stands for its node`);
    });
  }
});

test('a text being edited stays in editing across a redraw, with what was typed', () => {
  load();
  const text = node('a2t');
  startTextEdit(text, rootEl('a2t'));
  editingElement().textContent = 'Typed so far';
  const keptB = rootEl('B');
  node('d1').gap = 30;
  redraw();
  assert.ok(isEditingText(), 'still editing');
  assert.equal(editingElement(), rootEl('a2t'), 'in the element now drawn');
  assert.equal(editingElement().textContent, 'Typed so far');
  assert.equal(rootEl('B'), keptB);
  const incremental = picture();
  render();
  assert.ok(isEditingText());
  assert.equal(incremental.html, picture().html);
});

test('the first drawing reads its sizes back in the frame after it paints, or first thing when anything draws before', async () => {
  const painted = () => performance.getEntriesByName(CANVAS_PAINTED).length;
  for (const before of [null, redraw, render]) {
    loadDocument(JSON.parse(JSON.stringify(design())));
    state.activePageId = 'pg1';
    Object.assign(node('a1'), { wMode: 'hug', w: 7 });
    const marks = painted();
    const done = renderThenMeasure({ waitMs: 60000 });
    assert.ok(rootEl('A') && rootEl('D'), 'the page is drawn at once');
    assert.equal(node('a1').w, 7, 'its size is not read back yet');
    before?.();
    await done;
    // This page lays nothing out: the hug box measures 0.
    assert.equal(node('a1').w, 0, before?.name ?? 'the frame');
    assert.equal(painted() - marks, before ? 0 : 1, 'the canvas is marked painted when its frame came');
    const first = picture().html;
    render();
    assert.equal(picture().html, first, 'what a whole render draws');
    assert.equal(node('a1').w, 0);
  }
});

test('a redraw before anything was drawn, or on a page switch, is a full render', () => {
  loadDocument(JSON.parse(JSON.stringify(design())));
  state.activePageId = 'pg1';
  redraw();
  assert.ok(rootEl('A') && rootEl('D'), 'the page is drawn');
  state.activePageId = 'pg2';
  redraw();
  assert.equal(rootEl('A'), null);
  assert.ok(rootEl('M'), 'the other page is drawn');
});

test('redraws in a row each see what changed since the one before', () => {
  load();
  const steps = [
    [() => { node('a1').x = 200; }, 'A'],
    [() => { node('b1').fill = '#00ff00'; }, 'B'],
    // Back to the value the first drawing had: only a record brought up to date by the redraws sees it.
    [() => { node('a1').x = 20; }, 'A'],
    [() => { node('Mb').w = 50; }, 'B'],
  ];
  for (const [change, redrawn] of steps) {
    const before = rootsNow();
    change();
    redraw();
    for (const [id, els] of before) assert.equal(drawnAgain(els, elementsOf(id)), id === redrawn, `${id} after a change in ${redrawn}`);
    const incremental = picture().html;
    const settled = rootsNow();
    redraw();
    assert.equal(picture().html, incremental, 'a second redraw changes nothing');
    for (const [id, els] of settled) assert.ok(!drawnAgain(els, elementsOf(id)), `${id} untouched by a second redraw`);
  }
  const incremental = picture().html;
  render();
  assert.equal(picture().html, incremental);
});

test('radius handles put in place after the drawing is measured are the renderer\'s own writes', () => {
  load();
  // Measured, so its handles move once its size is known, after the drawing.
  node('a2').wMode = 'hug';
  state.selected.add('a2');
  let stepped = 0;
  redraw(() => { stepped += 1; });
  assert.equal(stepped, 1, 'the caller\'s step ran once');
  const keptA = rootEl('A');
  const handle = keptA.querySelector('#node-a2 .radius-handle[data-radius="ne"]');
  assert.equal(handle.style.left, `${node('a2').w - Math.min(10, Math.min(node('a2').w, node('a2').h) / 2)}px`, 'placed from the measured size');
  node('b1').fill = '#00ff00';
  redraw();
  assert.equal(rootEl('A'), keptA, 'A kept: nobody else wrote to it');
  const incremental = picture().html;
  render();
  assert.equal(picture().html, incremental);
});

// The design with `screens` more screens of five boxes each on the open page, each node wrapped
// in `spy` unless a root; after its first drawing, node `id` is replaced by a copy `change`
// makes, in a new list, as a change taken in per item puts it, and the canvas redrawn told so.
function replacedAndRedrawn(screens, id, change, spy, counting) {
  const doc = JSON.parse(JSON.stringify(design()));
  for (let k = 0; k < screens; k++) {
    const boxes = Array.from({ length: 5 }, (_, j) => ({
      id: `e${k}b${j}`, type: 'container', name: `Box ${j}`, parentId: `e${k}`, children: [], x: 10, y: j * 50, w: 80, h: 40, visible: true,
    }));
    doc.nodes.push({
      id: `e${k}`, type: 'frame', name: `Extra ${k}`, parentId: null, children: boxes.map((b) => b.id), pageId: 'pg1',
      x: 2000 + k * 400, y: 0, w: 300, h: 600, screenH: 600, visible: true,
    }, ...boxes);
  }
  loadDocument(doc);
  state.activePageId = 'pg1';
  state.nodes = state.nodes.map((x) => (x.parentId === null ? x : new Proxy(x, spy)));
  saveHistory();
  render();
  commitCurrent();
  const nodes = state.nodes.slice();
  const at = nodes.findIndex((x) => x.id === id);
  nodes[at] = JSON.parse(JSON.stringify(nodes[at]));
  change(nodes[at]);
  state.nodes = nodes;
  counting(true);
  redraw(undefined, [id]);
  counting(false);
}

test('a redraw told which nodes were replaced reads as much of the other nodes whatever the size of the page, and draws the canvas and Layers as a full render does', () => {
  const cases = [
    // [name, the node replaced by their copy, what their copy changes]
    ['a box moved', 'a1', (x) => { x.x = 77; }],
    ['a text in a laid-out box', 'a2t', (x) => { x.text = 'Theirs'; }],
    ['a box copied as it was', 'b1', () => {}],
  ];
  for (const [name, id, change] of cases) {
    const read = [];
    for (const screens of [60, 240]) {
      const list = document.createElement('div');
      list.id = 'layers-list';
      document.body.append(list);
      // The nodes not replaced that had more than their tree links read.
      const nodes = new Set();
      let counting = false;
      const spy = { get: (target, key, receiver) => {
        if (counting && typeof key === 'string' && !['id', 'parentId', 'pageId'].includes(key)) nodes.add(target.id);
        return Reflect.get(target, key, receiver);
      } };
      replacedAndRedrawn(screens, id, change, spy, (on) => { counting = on; });
      read.push(nodes.size);
      const incremental = picture();
      const rows = list.innerHTML;
      render();
      assert.equal(incremental.html, picture().html, `${name}: the canvas`);
      assert.equal(rows, list.innerHTML, `${name}: Layers`);
      list.remove();
    }
    assert.equal(read[1], read[0], `${name}: nodes read past their tree links, with 60 and with 240 more screens`);
  }
});
