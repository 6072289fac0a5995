// The handlers through the dispatcher in plain Node: placement of screens and
// sections, copies, deletes and detaches, tokens and data, and the rules the
// dispatcher keeps (view-only, schema, rollback, queue).
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import { state, getNode, makeNode } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory, captureState, loadDocument } from '../../../desktop/dist/assets/js/history.js';
import { run, answer, holdDesignTools, refuseWhileLeaving, STILL_LOADING, TOO_SLOW, LEAVING, MID_GESTURE } from '../../../desktop/dist/assets/js/claude-tools.js';

import { remote } from '../../../desktop/dist/assets/js/claude-elements.js';
import { resetWorkPage } from '../../../desktop/dist/assets/js/claude-shared.js';
import { hooks, setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import { freshProject } from '../doc/fixtures.mjs';
import { waitFor } from '../../helpers/wait.mjs';
import { MAX_TREE_DEPTH, DEPTH_TEXTS, measureTree, MAX_NODES, COUNT_TEXTS } from '../../../desktop/dist/assets/js/tree-depth.js';

beforeEach(() => {
  freshProject();
  resetWorkPage();
});

async function ok(name, args) {
  const r = await run(name, args);
  assert.equal(r.ok, true, `${name}: ${r.summary}`);
  return r;
}

test('screens: device sizes, folds, free spots and sections', async () => {
  const a = await ok('create_screen', { name: 'a' });
  const fa = getNode(a.id);
  // Empty page: centred in the 800 × 600 viewport at pan 60, 60.
  assert.deepEqual([fa.x, fa.y, fa.w, fa.h, fa.screenH], [Math.round(340 - 196.5), Math.round(240 - 426), 393, 852, 852]);
  const b = getNode((await ok('create_screen', { name: 'b', height: 2000 })).id);
  assert.deepEqual([b.x, b.y, b.w, b.h, b.screenH], [fa.x + 393 + 80, fa.y, 393, 2000, 852]);
  const c = getNode((await ok('create_screen', { name: 'c', screen_height: 900, height: 700 })).id);
  assert.deepEqual([c.h, c.screenH], [700, 700]);

  const [ax, ay] = [fa.x, fa.y];
  const sec = getNode((await ok('create_section', { name: 'Onboarding Flow', frame_ids: [a.id] })).id);
  assert.deepEqual([sec.name, sec.x, sec.y, sec.w, sec.h, state.nodes[0].id], ['onboarding_flow', ax - 60, ay - 60, 513, 972, sec.id]);
  assert.deepEqual([fa.x, fa.y, fa.parentId], [60, 60, sec.id], 'the screen kept its place on the canvas');
  const d = getNode((await ok('create_screen', { name: 'd', section_id: sec.id })).id);
  assert.deepEqual([d.x, d.y, sec.w >= d.x + 393 + 60], [60 + 393 + 60, 60, true]);

  await ok('page', { action: 'switch', name: 'Web' });
  const w = getNode((await ok('create_screen', { name: 'desk' })).id);
  assert.deepEqual([w.w, w.h], [1920, 1080]);
  assert.equal(getNode(w.id).pageId, state.pages[1].id);
  const refused = await run('page', { action: 'add', kind: 'phone', name: 'Phone 2' });
  assert.equal(refused.ok, true, 'the phone page is not empty, so adding one is allowed');
  const emptyWeb = await run('page', { action: 'add', kind: 'web', name: 'Web 2' });
  assert.equal(emptyWeb.ok, true);
  const again = await run('page', { action: 'add', kind: 'web', name: 'Web 3' });
  assert.equal(again.summary, `The web page "Web 2" is empty — use it ({"action":"switch","id":"${emptyWeb.id}"}). Add another only if the person asked for a separate page ("new": true).`);
  assert.equal((await run('page', { action: 'add', kind: 'web', name: 'Web 3', new: true })).summary, 'Added the web page "Web 3" and opened it');
});

test('copies, deletes, components and taps', async () => {
  const login = await ok('create_screen', { name: 'login_page', initial: true, children: [{ type: 'button', text: 'Go' }] });
  const home = await ok('create_screen', { name: 'home' });
  const button = getNode(login.id).children[0];
  assert.equal((await ok('set_interaction', { id: button, action: 'navigate', target_screen_id: home.id })).summary, 'Tapping "Button" goes to "home"');
  const dup = await ok('duplicate_elements', { ids: [login.id] });
  const copy = getNode(dup.ids[0]);
  assert.deepEqual([copy.name, copy.routePath, copy.isInitial, copy.x], ['login_page_copy', '/login-page-copy', false, getNode(login.id).x + 393 + 80]);
  assert.equal((await ok('delete_elements', { ids: [home.id] })).summary, 'Deleted 1 element');
  assert.equal(getNode(button).action.type, 'none', 'a tap to a deleted screen does nothing');

  const made = await ok('make_component', { id: button, name: 'Cta' });
  const inst = await ok('add_elements', { parent_id: copy.id, elements: [{ type: 'instance', component_id: made.component_id }] });
  assert.equal((await run('edit_component', { action: 'detach', id: button })).summary, '"Cta" isn\'t an instance');
  await ok('delete_elements', { ids: [button] });
  assert.equal(getNode(inst.ids[0]), undefined);
  const detached = getNode(getNode(copy.id).children.at(-1));
  assert.deepEqual([detached.type, detached.name], ['container', 'Cta'], 'instances of a deleted master become plain copies');
  assert.equal(state.components.length, 0);

  assert.equal((await run('move_element', { id: copy.id, index: 0 })).summary, 'Give parent_id, index, or x/y');
  assert.equal((await ok('move_element', { id: copy.id, x: 5, y: 6 })).summary, 'Moved "login_page_copy" on the canvas');
});

test('tokens and data: the edge cases of each', async () => {
  await ok('edit_color', { action: 'create', name: 'brand' });
  const brand = state.colors.find((c) => c.name === 'brand');
  assert.deepEqual(Object.values(brand.values).map((v) => v.fill), ['#5b8af5', '#5b8af5']);
  await ok('edit_color', { action: 'update', name: 'brand', values: { dark: '#111827' } });
  assert.deepEqual(Object.values(brand.values).map((v) => v.fill), ['#111827', '#5b8af5']);
  await ok('edit_color', { action: 'update', name: 'brand', alpha: 1.5 });
  assert.deepEqual(Object.values(brand.values).map((v) => v.alpha), [1, 1]);
  const before = captureState();
  assert.equal((await run('edit_color', { action: 'update', name: 'brand', values: { sepia: '#000' } })).summary, 'No theme "sepia" (there are: dark, light)');
  assert.equal(captureState(), before);

  assert.equal((await ok('set_color_role', { role: 'primary', color: 'var:brand' })).summary, 'primary → brand');
  assert.equal(state.colorRoles.primary, brand.id);
  assert.equal((await ok('set_color_role', { role: 'primary', color: null })).summary, 'Cleared primary');

  await ok('edit_theme', { action: 'preview', name: 'light' });
  assert.equal(state.activeThemeId, state.themes[1].id);
  await ok('edit_theme', { action: 'delete', name: 'light' });
  assert.equal(state.activeThemeId, state.themes[0].id);
  assert.equal((await run('edit_theme', { action: 'delete', name: 'dark' })).summary, 'A project keeps at least one theme');

  await ok('edit_model', { action: 'create', name: 'Address', fields: [{ name: 'street', type: 'String' }] });
  assert.equal((await ok('edit_model', { action: 'create', name: 'User', fields: [{ name: 'tags', type: 'Map<String,List<int>>' }, { name: 'count', type: 'int' }, { name: 'home', type: 'Address', required: false }] })).summary, 'Added model "User" with 3 fields');
  assert.equal((await run('edit_mock_data', { action: 'create', model: 'User', data: Array.from({ length: 51 }, () => ({})) })).summary, 'A mock list holds at most 50 items');
  assert.equal((await run('edit_mock_data', { action: 'create', model: 'User', kind: 'single', data: [{}] })).summary, 'For kind single, "data" is one object — or use kind "list"');
  assert.equal((await run('edit_mock_data', { action: 'create', model: 'User', data: { tags: {}, count: 2.5 } })).summary, 'data.count must be a whole number, got 2.5');
  assert.equal((await run('edit_mock_data', { action: 'create', model: 'User', data: { tags: {}, count: 1, age: 3 } })).summary, 'data has no field "age" — User\'s fields are tags, count, home');
  assert.equal((await ok('edit_mock_data', { action: 'create', model: 'User', data: { tags: { a: [1, 2] }, count: 1 } })).summary, 'Added mock data "user" (one User)');
  assert.deepEqual(state.mockSets[0].data, { tags: { a: [1, 2] }, count: 1, home: null });

  await ok('edit_provider', { action: 'create', name: 'users', output: 'User', endpoints: [{ name: 'list', output: 'User', output_type: 'list' }] });
  assert.equal((await run('edit_provider', { action: 'update', name: 'users', load: 'list' })).summary, 'load: "list" returns list User, but the provider holds single User');
  assert.equal((await ok('edit_provider', { action: 'update', base_url: 'https://api.test' })).summary, 'API base URL set to https://api.test');
  assert.equal(state.apiBaseUrl, 'https://api.test');
});

test('the dispatcher: view-only, the queue, and the rollback that keeps others\' commits', async () => {
  state.readonly = true;
  assert.equal((await run('create_screen', {})).summary, 'This project is view-only for this person, so it can\'t be changed');
  assert.equal((await run('get_design', {})).ok, true);
  state.readonly = false;

  let release;
  const gate = new Promise((r) => { release = r; });
  let reached;
  const waiting = new Promise((r) => { reached = r; });
  const real = remote.fetch;
  remote.fetch = async (url, ...rest) => {
    if (String(url).includes('slow')) {
      reached();
      await gate;
    }
    return real(url, ...rest);
  };
  try {
    const screen = await ok('create_screen', { name: 'home' });
    const failing = run('add_elements', { parent_id: screen.id, elements: [{ type: 'image', url: 'http://127.0.0.1:9/slow.png' }, { type: 'nope' }] });
    const next = run('update_element', { id: screen.id, properties: { name: 'after' } });
    // Until the call waits on its fetch; a call that ended without one fails here instead of hanging.
    assert.equal(await Promise.race([waiting.then(() => 'waiting'), failing.then(() => 'ended')]), 'waiting');
    getNode(screen.id).fill = '#123456';
    saveHistory();
    release();
    assert.equal((await failing).summary, 'Unknown element type "nope" — container, text, image, icon, button, instance (or frame, nested)');
    assert.equal(getNode(screen.id).fill, '#123456', 'the person\'s commit survived');
    assert.deepEqual(getNode(screen.id).children, []);
    assert.equal((await next).summary, 'Updated "after" (name)');
  } finally {
    remote.fetch = real;
  }
  assert.deepEqual(await answer({ method: 'permission', arguments: {} }, () => { throw new Error('closed'); }), { behavior: 'deny', message: 'Brimvale couldn\'t ask the person: closed' });
  assert.deepEqual(await answer({ method: 'permission', arguments: {} }, async () => 'yes'), { behavior: 'deny', message: 'Brimvale gave no answer to the permission question' });
});

test('while the project loads, design tools wait for its document; past the wait they change nothing and say so', async () => {
  const loaded = holdDesignTools({ waitMs: 10_000 });
  const early = run('create_screen', { name: 'early' });
  // A few turns of the event loop: a call that did not wait would have made its screen by then.
  for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r));
  assert.equal(state.nodes.length, 0, 'nothing is made on the document the load is about to replace');
  loadDocument({ nodes: [], nextId: 40 });
  saveHistory();
  loaded();
  const made = await early;
  assert.equal(made.ok, true, made.summary);
  assert.equal(getNode(made.id)?.name, 'early', 'made on the loaded document');
  assert.equal(state.historyIndex, 1, 'one undo step over the loaded document');

  const stuck = holdDesignTools({ waitMs: 50 });
  try {
    const before = captureState();
    const late = await run('create_screen', { name: 'late' });
    assert.deepEqual([late.ok, late.summary], [false, STILL_LOADING]);
    assert.equal(captureState(), before);
    assert.equal((await run('get_design', {})).ok, false, 'reading waits too');
  } finally {
    stuck();
  }
  assert.equal((await run('get_design', {})).ok, true, 'and answers once it is in');
});

test('a tool that would nest past the depth limit fails with the rule, and nothing of it stays', async () => {
  const screen = await ok('create_screen', { name: 'deep' });
  // Containers with a layout nested down to one level short of the limit, under the screen.
  let parent = getNode(screen.id);
  for (let depth = 2; depth < MAX_TREE_DEPTH; depth++) {
    const box = makeNode('container', 0, 0, 10, 10, parent.id);
    box.layout = 'column';
    state.nodes.push(box);
    parent.children.push(box.id);
    parent = box;
  }
  saveHistory();
  const before = captureState();
  const steps = state.history.length;
  // One level more fits the limit exactly; a container holding a text goes one past it.
  await ok('add_elements', { parent_id: parent.id, elements: [{ type: 'text', text: 'last level' }] });
  assert.equal(getNode(parent.id).children.length, 1);
  assert.equal(measureTree(state.nodes).depth, MAX_TREE_DEPTH);
  const mark = captureState();
  const refused = await run('add_elements', { parent_id: parent.id, elements: [{ type: 'container', children: [{ type: 'text', text: 'too deep' }] }] });
  assert.deepEqual([refused.ok, refused.summary], [false, DEPTH_TEXTS.claudeDeep]);
  assert.equal(captureState(), mark, 'the document is as before the failing call');
  assert.equal(state.history.length, steps + 1, 'the failing call recorded no step');
  assert.notEqual(before, mark);
});

test('a tool that would take the design past the element limit fails with the limit’s text, and nothing of it stays', async () => {
  const screen = await ok('create_screen', { name: 'full' });
  for (let i = state.nodes.length; i < MAX_NODES - 2; i++) {
    state.nodes.push({ id: `s${i}`, type: 'container', parentId: null, pageId: state.pages[0].id, x: -500, y: i, w: 10, h: 10, children: [] });
  }
  saveHistory();
  const steps = state.history.length;
  const mark = captureState();
  const calls = [
    ['add_elements', { parent_id: screen.id, elements: [{ type: 'text' }, { type: 'text' }, { type: 'text' }] }],
    ['add_elements', { parent_id: screen.id, elements: [{ type: 'button', text: 'Go' }, { type: 'text' }] }],
    ['create_screen', { name: 'more', children: [{ type: 'text' }, { type: 'text' }] }],
    ['duplicate_elements', { ids: [screen.id, screen.id, screen.id] }],
  ];
  for (const [name, args] of calls) {
    const refused = await run(name, args);
    assert.deepEqual([refused.ok, refused.summary], [false, COUNT_TEXTS.claude], name);
    assert.equal(captureState(), mark, `${name}: the document is as before`);
    assert.equal(state.history.length, steps, `${name}: no step`);
  }
  // Up to the limit itself is fine.
  await ok('add_elements', { parent_id: screen.id, elements: [{ type: 'text' }, { type: 'text' }] });
  assert.equal(state.nodes.length, MAX_NODES);
  const full = await run('create_section', { name: 'one_more' });
  assert.deepEqual([full.ok, full.summary], [false, COUNT_TEXTS.claude]);
});

test('sizes and positions past the range are refused with the rule and the range; the document stays', async () => {
  const screen = await ok('create_screen', { name: 'home' });
  const box = await ok('add_elements', { elements: [{ type: 'container', x: 0, y: 0 }] });
  const size = (name) => `"${name}" is out of range — a size runs from 0 to 1,000,000 px`;
  const position = (name) => `"${name}" is out of range — a position runs from −1,000,000 to 1,000,000 px`;
  const cases = [
    ['create_screen', { name: 'wide', width: 1e300 }, size('width')],
    ['create_screen', { name: 'tall', height: 2e6 }, size('height')],
    ['create_screen', { name: 'tall', screen_height: 1e7 }, size('screen_height')],
    ['create_section', { name: 'big', width: 1e300 }, size('width')],
    ['move_element', { id: box.ids[0], x: -1e300 }, position('x')],
    ['update_element', { id: box.ids[0], properties: { width: 1e9 } }, size('width')],
    ['update_element', { id: box.ids[0], properties: { size: 1e9 } }, size('height')],
    ['update_element', { id: box.ids[0], properties: { y: 1e300 } }, position('y')],
    ['update_element', { id: box.ids[0], properties: { gap: -1e300 } }, position('gap')],
    ['update_element', { id: box.ids[0], properties: { padding: [8, 1e300] } }, position('padding')],
    ['update_element', { id: box.ids[0], properties: { margin: { t: -2e6 } } }, position('margin')],
    ['update_element', { id: box.ids[0], properties: { radius: 1e300 } }, size('radius')],
    ['update_element', { id: box.ids[0], properties: { radius: { tl: 1, br: 1e300 } } }, size('radius.br')],
    ['update_element', { id: box.ids[0], properties: { strokeWidth: 1e300 } }, size('strokeWidth')],
    ['update_element', { id: box.ids[0], properties: { shadows: [{}, { blur: 1e300 }] } }, size('shadows[1].blur')],
    ['update_element', { id: box.ids[0], properties: { props: { w: 1e300 } } }, size('w')],
    ['update_element', { id: box.ids[0], properties: { props: { padding: { t: 0, r: 0, b: 1e300, l: 0 } } } }, position('padding.b')],
    ['add_elements', { parent_id: screen.id, elements: [{ type: 'text', fontSize: 1e300 }] }, size('fontSize')],
    ['add_elements', { elements: [{ type: 'container', x: 1e300, y: 0 }] }, position('x')],
    ['edit_text_style', { action: 'create', name: 'huge', fontSize: 1e300 }, size('fontSize')],
  ];
  saveHistory();
  const mark = captureState();
  for (const [name, args, text] of cases) {
    const refused = await run(name, args);
    assert.deepEqual([refused.ok, refused.summary], [false, text], `${name} ${JSON.stringify(args)}`);
    assert.equal(captureState(), mark, `${name}: the document is as before`);
  }
  // The bounds themselves are taken.
  await ok('update_element', { id: box.ids[0], properties: { width: 1e6, x: -1e6 } });
  assert.deepEqual([getNode(box.ids[0]).w, getNode(box.ids[0]).x], [1e6, -1e6]);
});

test('where a tool names what to give, its own text answers, not the argument check', async () => {
  const screen = await ok('create_screen', { name: 'home' });
  const before = JSON.stringify(captureState());
  const cases = [
    ['add_elements', { parent_id: screen.id, elements: [] }, 'add_elements needs a non-empty "elements" list'],
    ['add_elements', { parent_id: screen.id }, 'add_elements needs a non-empty "elements" list'],
    ['add_elements', { elements: 'a title' }, 'add_elements needs a non-empty "elements" list'],
    ['update_element', { id: screen.id }, 'Give at least one property to change'],
    ['update_element', { id: screen.id, properties: {} }, 'Give at least one property to change'],
    ['edit_enum', { action: 'create', name: 'Role', values: 'admin' }, 'values is a non-empty list of names'],
    ['edit_model', { action: 'create', name: 'User', fields: { name: 'String' } }, 'fields is a list of {name, type, required}'],
    ['edit_provider', { action: 'create', name: 'users', endpoints: 'getUser' }, 'endpoints is a list'],
    ['edit_text_style', { action: 'create', name: 'body', fontSize: '16' }, 'fontSize must be a number'],
    ['open_project', {}, 'Give the project id (from list_projects)'],
    ['open_project', { id: null }, 'Give the project id (from list_projects)'],
    // A value given with the wrong shape inside is still the check's to refuse.
    ['add_elements', { elements: ['text'] }, '"elements[0]" must be an object, not text "text" — fix the value and call again'],
  ];
  for (const [name, args, summary] of cases) {
    assert.deepEqual(await run(name, args), { ok: false, summary }, `${name} ${JSON.stringify(args)}`);
    assert.equal(JSON.stringify(captureState()), before, `${name} left the document as it was`);
  }
});

// Stand-ins for the icon and photo services. Requests whose address holds
// "held" wait until `release()`; `asked` lists the addresses as they arrive.
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M0 0h24v24z"/></svg>';
const JPEG = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 0, 0, 0]);
function standIns(t) {
  const asked = [];
  let release;
  const gate = new Promise((r) => { release = r; });
  const saved = { ...remote };
  remote.fetch = async (url) => {
    asked.push(String(url));
    if (String(url).includes('held')) await gate;
    const u = new URL(url);
    if (u.pathname.endsWith('/mdi/home.svg')) return new Response(SVG);
    if (u.pathname.endsWith('.svg')) return new Response('Not found', { status: 404 });
    if (u.pathname.startsWith('/v1/images')) return Response.json({ results: [] });
    if (u.hostname === 'photos.test') return new Response(JPEG, { headers: { 'content-type': 'image/jpeg' } });
    return new Response('', { status: 500 });
  };
  remote.sleep = async () => {};
  remote.imageSize = async () => ({ w: 400, h: 200 });
  t.after(() => Object.assign(remote, saved));
  return { asked, release: () => release() };
}

// Until `asked` holds n addresses (the call is waiting on its fetches).
async function fetched(asked, n) {
  assert.ok(await waitFor(() => asked.length >= n, 20000, 5), `only ${asked.length} requests arrived`);
}

test('a failing add_elements takes away what it placed, and nothing a person added meanwhile', async (t) => {
  const { asked, release } = standIns(t);
  const screen = await ok('create_screen', { name: 'home' });
  const before = state.nodes.length;
  const failing = run('add_elements', {
    parent_id: screen.id,
    elements: [{ type: 'container', children: [{ type: 'text', text: 'kept?' }, { type: 'icon', icon: 'mdi:held-missing' }] }],
  });
  await fetched(asked, 1);
  // While the icon is being fetched, the person adds a box to the same screen.
  const theirs = makeNode('container', 0, 0, 20, 20, screen.id);
  state.nodes.push(theirs);
  getNode(screen.id).children.push(theirs.id);
  release();
  assert.equal((await failing).summary, 'Couldn\'t load icon "mdi:held-missing" — check the id with search_icons');
  assert.ok(getNode(theirs.id), 'the person\'s box stays');
  assert.deepEqual(getNode(screen.id).children, [theirs.id], 'only the element left the screen');
  assert.equal(state.nodes.length, before + 1, 'the container and its text are gone');
});

test('a call whose photo search fails changes nothing and records no undo step, also for a commit made while it waited', async (t) => {
  const { asked, release } = standIns(t);
  const before = { doc: captureState(), steps: state.history.length, nodes: state.nodes.length };
  const failing = run('create_screen', { name: 'gallery', children: [{ type: 'text', text: 'Photos' }, { type: 'image', search: 'held lake' }] });
  await fetched(asked, 1);
  assert.equal(captureState(), before.doc, 'nothing of the call is in the document while it waits');
  // The person commits an edit of their own meanwhile: that undo step holds nothing of the call.
  state.apiBaseUrl = 'https://person.test';
  saveHistory();
  const personsStep = captureState();
  assert.equal(state.nodes.length, before.nodes);
  release();
  assert.equal((await failing).summary, 'No stock photo found for "held lake" — try other words');
  assert.equal(captureState(), personsStep, 'the document is as the person left it');
  assert.equal(state.history.length, before.steps + 1, 'only the person\'s undo step was recorded');
  assert.ok(!state.nodes.some((n) => n.name === 'gallery'));
});

test('a call not ready to change anything when its answer is due changes nothing, then or later, and the calls behind it go on', { timeout: 20_000 }, async (t) => {
  const { asked, release } = standIns(t);
  let sized;
  const fetchedLate = new Promise((r) => { sized = r; });
  remote.imageSize = async () => {
    sized();
    return { w: 400, h: 200 };
  };
  const screen = await ok('create_screen', { name: 'home' });
  const steps = state.history.length;
  const doc = captureState();
  // The bridge gives up on a call after its wait: an edit after that would land while Claude was told it failed.
  const slow = run('add_elements', { parent_id: screen.id, elements: [{ type: 'image', url: 'https://photos.test/held.jpg' }] }, { answerWithinMs: 100 });
  // Behind it, one whose own time runs out while it waits its turn.
  const behind = run('update_element', { id: screen.id, properties: { name: 'renamed' } }, { answerWithinMs: 50 });
  await fetched(asked, 1);
  assert.deepEqual([(await slow).ok, (await slow).summary], [false, TOO_SLOW]);
  assert.deepEqual([(await behind).ok, (await behind).summary], [false, TOO_SLOW]);
  assert.equal(captureState(), doc);
  assert.equal((await ok('update_element', { id: screen.id, properties: { name: 'after' } })).summary, 'Updated "after" (name)');
  const after = captureState();
  // The photo arrives after all: nothing of the call it was fetched for lands.
  release();
  await fetchedLate;
  await new Promise((r) => setImmediate(r));
  await ok('get_design', {});
  assert.equal(captureState(), after, 'the late photo changed nothing');
  assert.deepEqual(getNode(screen.id).children, []);
  assert.equal(state.history.length, steps + 1, 'only the call made in time recorded a step');
});

test('once the person leaves, calls that would change the design change nothing, also one that was fetching; reading goes on, and staying lifts it', async (t) => {
  const { asked, release } = standIns(t);
  const screen = await ok('create_screen', { name: 'home' });
  const doc = captureState();
  const steps = state.history.length;
  const fetching = run('add_elements', { parent_id: screen.id, elements: [{ type: 'image', url: 'https://photos.test/held.jpg' }] });
  await fetched(asked, 1);
  const stay = refuseWhileLeaving();
  try {
    release();
    assert.deepEqual(await fetching, { ok: false, summary: LEAVING });
    for (const [name, args] of [['update_element', { id: screen.id, properties: { name: 'gone' } }], ['edit_color', { action: 'create', name: 'late' }], ['undo', {}]]) {
      assert.deepEqual(await run(name, args), { ok: false, summary: LEAVING }, name);
    }
    assert.equal(captureState(), doc);
    assert.equal(state.history.length, steps);
    assert.equal((await run('get_design', {})).ok, true, 'reading still answers');
  } finally {
    stay();
  }
  assert.equal((await ok('update_element', { id: screen.id, properties: { name: 'stayed' } })).summary, 'Updated "stayed" (name)');
});

test('a call that would change the design waits for the person\'s gesture on the canvas or in the colour picker to end; reading does not; past its time it changes nothing', async (t) => {
  const was = { gestureRunning: hooks.gestureRunning, boardGestureRunning: hooks.boardGestureRunning };
  t.after(() => setHooks(was));
  for (const [hook, name] of [['gestureRunning', 'canvas'], ['boardGestureRunning', 'board']]) {
    const gesture = { running: true, asked: 0 };
    setHooks({ ...was, [hook]: () => { gesture.asked += 1; return gesture.running; } });
    const doc = captureState();
    assert.equal((await run('get_design', {})).ok, true, `${hook}: reading answers at once`);
    const stuck = await run('create_screen', { name: `never_${name}` }, { answerWithinMs: 100 });
    assert.deepEqual([stuck.ok, stuck.summary], [false, MID_GESTURE], hook);
    assert.equal(captureState(), doc, `${hook}: nothing of the call that ran out of time`);
    gesture.asked = 0;
    const waiting = run('create_screen', { name: `after_${name}` });
    assert.ok(await waitFor(() => gesture.asked >= 2, 20000, 5), `${hook}: the call looks again while the gesture runs`);
    assert.equal(captureState(), doc, `${hook}: nothing lands mid-gesture`);
    gesture.running = false;
    const made = await waiting;
    assert.equal(made.ok, true, made.summary);
    assert.equal(getNode(made.id)?.name, `after_${name}`);
  }
});

test('a call whose fetches are slow changes the document only once they are all in, in one undo step', async (t) => {
  const { asked, release } = standIns(t);
  const screen = await ok('create_screen', { name: 'home' });
  const steps = state.history.length;
  const doc = captureState();
  const pending = run('add_elements', {
    parent_id: screen.id,
    elements: [{ type: 'icon', icon: 'mdi:home', name: 'first' }, { type: 'image', url: 'https://photos.test/held.jpg', name: 'second' }],
  });
  await fetched(asked, 2);
  assert.deepEqual(asked.map((u) => new URL(u).pathname), ['/mdi/home.svg', '/held.jpg'], 'fetched one after another, in description order');
  assert.equal(captureState(), doc, 'no half-applied element while the photo loads');
  assert.deepEqual(getNode(screen.id).children, []);
  assert.equal(state.history.length, steps);
  release();
  const r = await pending;
  assert.equal(r.summary, 'Added 2 elements to "home"');
  assert.deepEqual(getNode(screen.id).children.map((id) => getNode(id).name), ['first', 'second']);
  assert.equal(getNode(r.ids[1]).src, 'data:image/jpeg;base64,/9j/4AAAAAA=');
  assert.equal(state.history.length, steps + 1, 'one undo step for the call');
});
