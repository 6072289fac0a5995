// Claude's design tools in real headless Chromium: the test plays the bridge.
// Requests go into the editor as the host's `brimvale-tool` event (through a
// stand-in page API) and answers come back out of `tool_reply` through an
// exposed binding. Icons and photos come from a loopback stand-in whose
// answers can be held back to make a tool wait.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startBrowser, gotoStartedEditor } from '../helpers/browser.mjs';
import { waitFor } from '../helpers/wait.mjs';
import { loadInteractionDesign } from '../helpers/canvas.mjs';

const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 24"><path d="M0 0h48v24H0z"/></svg>';
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR42mP8z8DAwMDAxMDAwMDAAAANHQEDxbqgNwAAAABJRU5ErkJggg==', 'base64');

// The icon service and photo catalogue; `/slow/...` answers only when released.
async function startServices() {
  const held = [];
  const srv = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const cors = { 'access-control-allow-origin': '*' };
    const send = (status, type, body) => res.writeHead(status, { 'content-type': type, ...cors }).end(body);
    if (url.pathname === '/icons/search') {
      const q = url.searchParams.get('query');
      return send(200, 'application/json', JSON.stringify({ icons: Array.from({ length: 40 }, (_, i) => `mdi:${q}-${i}`) }));
    }
    if (/^\/icons\/[a-z0-9-]+\/[a-z0-9-]+\.svg$/.test(url.pathname)) return send(200, 'image/svg+xml', SVG);
    if (url.pathname === '/photos/v1/images/') {
      const base = `http://${req.headers.host}`;
      return send(200, 'application/json', JSON.stringify({ results: [{ url: `${base}/img/lake.png` }] }));
    }
    if (url.pathname.startsWith('/slow/')) {
      held.push(() => send(200, 'image/png', PNG));
      return undefined;
    }
    if (url.pathname.startsWith('/img/')) return send(200, 'image/png', PNG);
    return send(404, 'text/plain', 'no');
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${srv.address().port}`;
  return {
    origin,
    held,
    release: () => { while (held.length) held.shift()(); },
    close: () => new Promise((r) => { srv.closeAllConnections?.(); srv.close(r); }),
  };
}

let server;
let services;
let browser;
let stop;

before(async () => {
  ({ server, browser, stop } = await startBrowser());
  services = await startServices();
});

after(async () => {
  await services?.close();
  await stop?.();
});

// Opens the editor with the test as its bridge. `call(name, args)` sends a
// tool call and resolves to the reply's result; `ask(method, extra)` sends
// any request.
async function openEditor({ init = '' } = {}) {
  const page = await browser.newPage();
  const replies = new Map();
  await page.exposeBinding('__bridgeReply', (_source, { id, result }) => {
    const waiting = replies.get(id);
    if (waiting) waiting(result);
  });
  await page.addInitScript(`
    // The page's own configuration names the real services when it loads; the stand-ins stay.
    for (const [key, value] of [['iconService', ${JSON.stringify(`${services.origin}/icons`)}], ['photoService', ${JSON.stringify(`${services.origin}/photos`)}]]) {
      Object.defineProperty(window, key, { get: () => value, set: () => {}, configurable: true });
    }
    window.__desktopReplies = { app_version: '0.2.0', tool_reply: (args) => window.__bridgeReply(args) };
    ${init}
  `);
  const errors = await gotoStartedEditor(page, `${server.url}/editor.html`);
  // The editor's start-up answers already; starting it again keeps the one listener.
  await page.evaluate(async () => { (await import('/assets/js/claude-tools.js')).initClaudeTools(); });
  // Count commits the way collaborators see them.
  await page.evaluate(() => {
    window.__commits = 0;
    document.addEventListener('doc:commit', () => { window.__commits += 1; });
  });
  let nextId = 1;
  const ask = (method, extra = {}) => {
    const id = nextId++;
    const reply = new Promise((resolve) => replies.set(id, resolve));
    return page.evaluate((payload) => window.__desktopEmit('brimvale-tool', payload), { id, method, ...extra }).then(() => reply);
  };
  const call = (name, args = {}) => ask('call', { name, arguments: args });
  const snapshot = () => page.evaluate(async () => {
    const h = await import('/assets/js/history.js');
    const { state } = await import('/assets/js/state.js');
    return { doc: h.captureState(), steps: state.history.length, index: state.historyIndex, commits: window.__commits };
  });
  return { page, call, ask, snapshot, errors };
}

describe('every design tool through brimvale-tool and tool_reply', () => {
  test('a session of calls: summaries, one undo step and one doc:commit per change', async () => {
    const { page, call, snapshot, errors } = await openEditor();
    const ids = {};
    // [name, args (or a function of earlier ids), summary (text or pattern), changes the document, check]
    const steps = [
      ['get_design', {}, 'Untitled, page "Phone" (phone): 0 screens', false],
      ['create_screen', () => ({
        name: 'Login Page',
        children: [
          { type: 'text', text: 'Welcome back', fontSize: 28, fontWeight: '700' },
          { type: 'button', text: 'Sign in' },
          { type: 'image', search: 'lake', height: 120 },
          { type: 'icon', icon: 'mdi:home', color: 'var:black' },
        ],
      }), /^Added screen "login_page" with 5 elements/, true, (r) => { ids.screen = r.id; }],
      ['get_design', {}, 'Untitled, page "Phone" (phone): 1 screen', false, (r) => {
        const s = r.canvas[0];
        assert.deepEqual([s.name, s.route, s.screen, s.children.length], ['login_page', '/login-page', true, 4]);
        ids.title = s.children[0].id;
        ids.button = s.children[1].id;
        ids.image = s.children[2].id;
        assert.equal(s.children[2].image, 'photo');
        assert.equal(s.children[3].icon, 'mdi:home');
      }],
      ['get_element', () => ({ id: ids.image }), 'Image (image)', false, (r) => assert.match(r.element.src, /^<image data, \d+ chars>$/)],
      ['get_data', {}, '2 colors, 1 text style, 0 models, 0 providers', false],
      ['create_section', () => ({ name: 'Auth', frame_ids: [ids.screen] }), 'Added section "auth" with 1 screen', true, (r) => { ids.section = r.id; }],
      ['add_elements', () => ({ parent_id: ids.screen, elements: [{ type: 'text', text: 'Hi', name: 'greeting' }], index: 0 }), /^Added 1 element to "login_page"/, true, (r) => { [ids.greeting] = r.ids; }],
      ['update_element', () => ({ id: ids.greeting, properties: { text: 'Hello', color: '#1f2937' } }), /^Updated "greeting" \(text, color\)/, true],
      ['move_element', () => ({ id: ids.greeting, index: 2 }), /^Moved "greeting" into "login_page"/, true],
      ['duplicate_elements', () => ({ ids: [ids.greeting] }), 'Duplicated 1 element', true, (r) => { [ids.copy] = r.ids; }],
      ['delete_elements', () => ({ ids: [ids.copy] }), 'Deleted 1 element', true],
      ['make_component', () => ({ id: ids.title, name: 'Title' }), /^Made "Title" a component — place copies with add_elements \{"type":"instance","component_id":"cmp1"\}$/, true],
      ['edit_component', { action: 'rename', component_id: 'cmp1', name: 'Heading' }, 'Renamed the component to "Heading"', true],
      ['set_interaction', () => ({ id: ids.button, action: 'back' }), 'Tapping "Button" goes back', true],
      ['search_icons', { query: 'home', limit: 5 }, '5 icons for "home"', false, (r) => assert.deepEqual(r.icons, ['mdi:home-0', 'mdi:home-1', 'mdi:home-2', 'mdi:home-3', 'mdi:home-4'])],
      ['check_design', {}, /^(No issues on 1 screen|\d+ issues? on 1 screen)$/, false],
      ['focus', () => ({ ids: [ids.screen] }), 'Showing "login_page"', false],
      ['edit_color', { action: 'create', name: 'brand', values: { dark: '#111827' } }, 'Added color "brand"', true],
      ['edit_theme', { action: 'create', name: 'contrast', brightness: 'light' }, 'Added theme "contrast" (a copy of the current colors)', true],
      ['set_color_role', { role: 'primary', color: 'var:brand' }, 'primary → brand', true],
      ['edit_text_style', { action: 'create', name: 'title', fontSize: 28 }, 'Added text style "title"', true],
      ['edit_model', { action: 'create', name: 'User', fields: [{ name: 'first_name', type: 'String' }, { name: 'tags', type: 'Map<String,List<int>>', required: false }] }, 'Added model "User" with 2 fields', true],
      ['edit_enum', { action: 'create', name: 'Role', values: ['admin', 'member'] }, 'Added enum "Role"', true],
      ['edit_mock_data', { action: 'create', model: 'User', data: [{ first_name: 'Ada' }, { first_name: 'Alan', tags: { a: [1] } }] }, 'Added mock data "userList" (2 Users)', true],
      ['edit_provider', { action: 'create', name: 'users', output: 'User', output_type: 'list', endpoints: [{ name: 'getUsers', route: 'users', output: 'User', output_type: 'list' }], load: 'getUsers' }, 'Added provider "users" with 1 endpoint', true],
      ['rename_project', { name: 'Shop' }, 'Renamed the project to "Shop"', false],
      ['undo', {}, 'Undid 1 step', true],
      ['page', { action: 'switch', name: 'web' }, 'Opened the web page "Web"', false],
    ];
    const seen = new Set();
    for (const [name, argsOf, summary, changes, check] of steps) {
      seen.add(name);
      const before = await snapshot();
      const r = await call(name, typeof argsOf === 'function' ? argsOf() : argsOf);
      assert.equal(r.ok, true, `${name}: ${r.summary}`);
      if (summary instanceof RegExp) assert.match(r.summary, summary, name);
      else assert.equal(r.summary, summary, name);
      const after = await snapshot();
      if (name === 'undo') {
        assert.equal(after.index, before.index - 1, 'undo steps back');
        assert.equal(after.commits, before.commits + 1);
      } else if (changes) {
        assert.notEqual(after.doc, before.doc, `${name} changed nothing`);
        assert.equal(after.steps, before.index + 2, `${name}: one undo step`);
        assert.equal(after.commits, before.commits + 1, `${name}: doc:commit once`);
      } else {
        assert.equal(after.doc, before.doc, `${name} changed the document`);
        assert.equal(after.commits, before.commits, `${name} committed`);
      }
      if (check) check(r);
    }
    // The screen was built on the Phone page even though the Web page is now open.
    const where = await page.evaluate(async (id) => {
      const { state, getNode } = await import('/assets/js/state.js');
      const { rootOf } = await import('/assets/js/nodes.js');
      return [state.pages.find((p) => p.id === rootOf(getNode(id)).pageId).name, state.projectName];
    }, ids.screen);
    assert.deepEqual(where, ['Phone', 'Shop']);
    assert.deepEqual(errors, []);
    assert.equal(seen.size, 27);
    await page.close();
  });

  test('export_code says the zip is in Downloads only once the host reports it saved', async () => {
    const { page, call } = await openEditor();
    await call('create_screen', { name: 'home', children: [{ type: 'text', text: 'Hi' }] });
    await page.evaluate(async () => { (await import('/assets/js/claude-data.js')).LIMITS.downloadMs = 1500; });
    const download = page.waitForEvent('download');
    const answered = call('export_code', {});
    const file = await download;
    assert.equal(file.suggestedFilename(), 'untitled_code.zip');
    // Not reported: the tool does not claim the zip is there.
    assert.deepEqual(await answered, {
      ok: false,
      summary: 'Exported 1 screen + theme, but the zip wasn\'t saved to Downloads — ask the person to try the Export button',
    });
    const second = page.waitForEvent('download');
    const reported = call('export_code', {});
    await second;
    await page.evaluate(() => window.__desktopEmit('download-finished', { name: 'untitled_code.zip', ok: true }));
    assert.deepEqual(await reported, { ok: true, summary: 'Exported 1 screen + theme — the zip is in Downloads' });
    await page.evaluate(async () => { (await import('/assets/js/state.js')).state.nodes[0].name = 'Bad Name'; });
    assert.deepEqual(await call('export_code', {}), {
      ok: false,
      summary: 'Fix the errors first — in screen or section names/routes (names must follow the naming rules and be unique)',
    });
    await page.close();
  });
});

describe('failures leave no trace', () => {
  test('each refusal leaves the document byte-identical, with no undo step and no commit', async () => {
    const { page, call, snapshot } = await openEditor();
    const made = await call('create_screen', { name: 'home', children: [{ type: 'text', text: 'Hi' }, { type: 'container', name: 'box' }] });
    const screen = made.id;
    const [text, box] = await page.evaluate(async (id) => (await import('/assets/js/state.js')).getNode(id).children, screen);
    const failures = [
      ['get_element', { id: 'n999' }, 'No element with id "n999" — call get_design for current ids'],
      ['create_screen', { name: 'x', children: [{ type: 'text', text: 'a' }, { type: 'text', text: 'b' }, { type: 'text', height: 4 }] },
        'A text\'s height follows its content — set fontSize, or wrap it in a container with a height'],
      ['create_screen', { name: '!!!' }, 'Name "!!!": Name can’t be empty'],
      // A number this far out once left the page drawing rulers for good.
      ['create_screen', { name: 'wide', width: 1e300 }, '"width" is out of range — a size runs from 0 to 1,000,000 px'],
      ['move_element', { id: screen, x: -1e300 }, '"x" is out of range — a position runs from −1,000,000 to 1,000,000 px'],
      ['create_screen', { section_id: text }, '"Text" is a text, not a section'],
      ['add_elements', { parent_id: screen, elements: [{ type: 'text' }, { type: 'icon', icon: 'Bad Id' }] }, '"Bad Id" isn\'t an Iconify id like "mdi:home" — use search_icons'],
      ['add_elements', { parent_id: text, elements: [{ type: 'text' }] }, '"Text" is a text and can\'t hold elements'],
      ['update_element', { id: box, properties: { fill: '#000', layout: 'grid' } }, 'layout is one of none, row, column, wrap, stack'],
      ['update_element', { id: box, properties: {} }, 'Give at least one property to change'],
      ['update_element', { id: screen, properties: { initial: true, route: 'Bad Route' } }, 'Route "Bad Route": No spaces — use dashes, e.g. /user-profile'],
      ['move_element', { id: box, parent_id: text }, '"Text" is a text and can\'t hold elements'],
      ['move_element', { id: screen, parent_id: box }, 'Can\'t move an element into itself'],
      ['move_element', { id: screen, index: 0 }, 'Give parent_id, index, or x/y'],
      ['move_element', { id: text, x: 4 }, 'x/y only position elements in a stack, a section, or on the canvas — "home" lays out its children (use index)'],
      ['delete_elements', { ids: [text, 'n999'] }, 'No element with id "n999" — call get_design for current ids'],
      ['make_component', { id: screen }, 'Screens, sections, and elements containing them can\'t be components'],
      ['edit_component', { action: 'detach', id: text }, '"Text" isn\'t an instance'],
      ['set_interaction', { id: text, action: 'navigate' }, 'navigate needs target_screen_id, routes, or both'],
      ['set_interaction', { id: text, action: 'navigate', target_screen_id: box }, '"box" isn\'t a screen'],
      ['check_design', { id: text }, '"Text" isn\'t a screen'],
      ['edit_color', { action: 'create', name: 'accent', values: { sepia: '#000' } }, 'No theme "sepia" (there are: dark, light)'],
      ['edit_color', { action: 'update', name: 'white', rename: 'Not Camel' }, null],
      ['edit_theme', { action: 'delete', name: 'nope' }, 'No theme "nope" (there are: dark, light)'],
      ['set_color_role', { role: 'primaryish', color: null }, null],
      ['edit_text_style', { action: 'update', name: 'body', color: '#fff' }, 'No color variable "#fff" — text styles use color variables'],
      ['edit_model', { action: 'create', name: 'User', fields: [{ name: 'a', type: 'Map<String>' }] }, 'Field "a": Map takes 2 type argument(s) in "Map<String>"'],
      ['edit_model', { action: 'create', name: 'User', fields: [{ name: 'a', type: 'List<Foo>' }] }, 'Field "a": Unknown type "Foo" in "List<Foo>" — a primitive, List/Set/Map, or a model/enum name'],
      ['edit_enum', { action: 'create', name: 'Role', values: [] }, 'values is a non-empty list of names'],
      ['edit_mock_data', { action: 'create', model: 'Nope' }, 'No model "Nope" — create it with edit_model first'],
      ['edit_provider', { action: 'create', name: 'users', endpoints: [{ method: 'FETCH' }] }, 'Method "FETCH" — GET, POST, PUT, PATCH or DELETE'],
      ['comments', { action: 'list' }, 'Comments need a saved project'],
      ['undo', { steps: 51 }, '"steps" must be at most 50 (from 1), not 51'],
      ['page', { action: 'add', kind: 'web', name: 'Web 2' }, null],
      ['page', { action: 'switch', id: 'pg99' }, 'No page with id "pg99" (there are: Phone, Web)'],
      ['delete_elements', { ids: [] }, '"ids" needs at least 1 item — an empty list does nothing'],
      ['add_elements', { elements: [{ type: 'text' }], parent: screen }, 'Unknown argument "parent" — the arguments are parent_id, elements, index'],
      ['no_such_tool', {}, 'Unknown tool "no_such_tool"'],
    ];
    for (const [name, args, summary] of failures) {
      const before = await snapshot();
      const r = await call(name, args);
      assert.equal(r.ok, false, `${name} ${JSON.stringify(args)} succeeded: ${r.summary}`);
      if (summary !== null) assert.equal(r.summary, summary, name);
      const after = await snapshot();
      assert.equal(after.doc, before.doc, `${name} ${JSON.stringify(args)} left a trace`);
      assert.equal(after.steps, before.steps, `${name}: undo step`);
      assert.equal(after.commits, before.commits, `${name}: commit`);
    }
    await page.close();
  });

  test('a fault inside a handler is answered and rolled back', async () => {
    const { page, call, snapshot } = await openEditor();
    const made = await call('create_screen', { name: 'home' });
    // The screen's opacity breaks once when written: update_element has set the fill by then.
    await page.evaluate(async () => {
      const { state } = await import('/assets/js/state.js');
      let armed = true;
      let value = 1;
      Object.defineProperty(state.nodes[0], 'opacity', {
        enumerable: true,
        configurable: true,
        get: () => value,
        set: (v) => { if (armed) { armed = false; throw new TypeError('opacity exploded'); } value = v; },
      });
    });
    const before = await snapshot();
    const r = await call('update_element', { id: made.id, properties: { fill: '#000000', opacity: 0.5 } });
    assert.deepEqual(r, { ok: false, summary: 'update_element failed in the editor: opacity exploded' });
    const after = await snapshot();
    assert.equal(after.doc, before.doc, 'rolled back to the snapshot taken at the start');
    await page.close();
  });
});

describe('order, rollback and the host', () => {
  test('two calls arriving together run in arrival order', async () => {
    const { page, call, ask } = await openEditor();
    const made = await call('create_screen', { name: 'home' });
    const slow = call('add_elements', { parent_id: made.id, elements: [{ type: 'image', url: `${services.origin}/slow/a.png`, name: 'first' }] });
    const quick = call('add_elements', { parent_id: made.id, elements: [{ type: 'text', text: 'second', name: 'second' }] });
    const order = [];
    slow.then(() => order.push('slow'));
    quick.then(() => order.push('quick'));
    // Released only once the photo's request has reached the stand-in, or it would wait forever.
    assert.ok(await waitFor(() => services.held.length), 'the photo was asked for');
    // A tool list is answered by the same listener without waiting in line: once its reply is back,
    // the second call has arrived and would have answered already had it not waited.
    assert.equal((await ask('list')).ok, true);
    assert.deepEqual(order, [], 'the second call waits for the first');
    services.release();
    await Promise.all([slow, quick]);
    assert.deepEqual(order, ['slow', 'quick']);
    const names = await page.evaluate(async (id) => {
      const { getNode } = await import('/assets/js/state.js');
      return getNode(id).children.map((c) => getNode(c).name);
    }, made.id);
    assert.deepEqual(names, ['first', 'second']);
    await page.close();
  });

  test('the panels beside the canvas catch up before the next paint, and before the next call, drawing or undo', async () => {
    const { page } = await openEditor();
    const result = await page.evaluate(async () => {
      const { run } = await import('/assets/js/claude-tools.js');
      const { undo } = await import('/assets/js/history.js');
      const { hooks } = await import('/assets/js/hooks.js');
      const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const picture = () => ({
        canvas: document.getElementById('canvas').innerHTML,
        layers: document.getElementById('layers-list').innerHTML,
        props: document.getElementById('props-fields').innerHTML,
        selectedRows: [...document.querySelectorAll('#layers-list .layer-item.selected')].map((r) => r.dataset.id),
      });
      const box = (name) => ({ type: 'container', name, layout: 'row', padding: 8, width: 'hug', height: 'hug', children: [{ type: 'text', text: name }] });
      const screen = await run('create_screen', { name: 'home', children: [{ type: 'text', text: 'Hi' }] });
      await nextFrame();
      // Two calls in a row: the second brings the first one's panels up to date before it starts.
      const a = run('add_elements', { parent_id: screen.id, elements: [box('a')] });
      const b = run('add_elements', { parent_id: screen.id, elements: [box('b')] });
      const [ra, rb] = [await a, await b];
      if (!ra.ok || !rb.ok) throw new Error(ra.summary + ' / ' + rb.summary);
      const ids = [...ra.ids, ...rb.ids];
      const listedBeforeFrame = [...document.querySelectorAll('#layers-list .layer-item')].map((r) => r.dataset.id);
      await nextFrame();
      const afterCalls = picture();
      hooks.render();
      const full = picture();
      // An undo right after a call, before its frame.
      await run('add_elements', { parent_id: screen.id, elements: [box('c')] });
      undo();
      await nextFrame();
      const afterUndo = picture();
      hooks.render();
      return { ids, listedBeforeFrame, afterCalls, full, afterUndo, fullAfterUndo: picture() };
    });
    const { ids, listedBeforeFrame, afterCalls, full, afterUndo, fullAfterUndo } = result;
    assert.ok(listedBeforeFrame.includes(ids[0]), 'the second call brought the first one\'s Layers up to date before it ran');
    assert.deepEqual(afterCalls.selectedRows, [ids[1]], 'Layers shows the last call\'s selection');
    assert.ok(ids.every((id) => afterCalls.layers.includes(`data-id="${id}"`)), 'both new elements are listed');
    assert.match(afterCalls.canvas, new RegExp(`id="node-${ids[1]}"[^>]*>.*radius-handle`), 'the selected box carries its handles');
    assert.deepEqual(afterCalls, full, 'canvas, Layers and properties as a full render draws them');
    assert.deepEqual(afterUndo, fullAfterUndo, 'after an undo too');
  });

  test('a person\'s commit while a tool awaits a slow fetch survives the tool\'s failure; without one the snapshot comes back', async () => {
    const { page, call, snapshot } = await openEditor();
    const made = await call('create_screen', { name: 'home' });
    const failing = () => call('add_elements', {
      parent_id: made.id,
      elements: [{ type: 'image', url: `${services.origin}/slow/b.png`, name: 'photo' }, { type: 'text', height: 3 }],
    });
    // The person renames the screen and commits while the photo loads.
    const pending = failing();
    assert.ok(await waitFor(() => services.held.length), 'the photo was asked for');
    await page.evaluate(async (id) => {
      const { getNode } = await import('/assets/js/state.js');
      const { saveHistory } = await import('/assets/js/history.js');
      getNode(id).name = 'renamed_by_person';
      saveHistory();
    }, made.id);
    services.release();
    const r = await pending;
    assert.equal(r.ok, false);
    const kept = await page.evaluate(async (id) => {
      const { getNode } = await import('/assets/js/state.js');
      return [getNode(id).name, getNode(id).children.length];
    }, made.id);
    assert.deepEqual(kept, ['renamed_by_person', 0], 'the person\'s edit stays; the tool\'s partial build is gone');

    const before = await snapshot();
    const alone = failing();
    assert.ok(await waitFor(() => services.held.length), 'the photo was asked for');
    services.release();
    assert.equal((await alone).ok, false);
    assert.equal((await snapshot()).doc, before.doc);
    await page.close();
  });

  test('while a call waits on a slow photo, a commit listener sees nothing of it; once the photo is in, the call lands as one step', async () => {
    const { page, call, snapshot } = await openEditor();
    const made = await call('create_screen', { name: 'home' });
    await page.evaluate(async () => {
      const { state } = await import('/assets/js/state.js');
      window.__seen = [];
      document.addEventListener('doc:commit', () => {
        window.__seen.push(state.nodes.filter((n) => n.name === 'caption' || n.name === 'photo').map((n) => n.name));
      });
    });
    const before = await snapshot();
    const pending = call('add_elements', {
      parent_id: made.id,
      elements: [{ type: 'text', text: 'A lake', name: 'caption' }, { type: 'image', url: `${services.origin}/slow/c.png`, name: 'photo' }],
    });
    assert.ok(await waitFor(() => services.held.length), 'the photo was asked for');
    // The person commits an edit while the photo loads.
    await page.evaluate(async (id) => {
      const { getNode } = await import('/assets/js/state.js');
      const { saveHistory } = await import('/assets/js/history.js');
      getNode(id).fill = '#fafafa';
      saveHistory();
    }, made.id);
    assert.deepEqual(await page.evaluate(() => window.__seen), [[]], 'the person\'s commit holds nothing of the waiting call');
    assert.equal((await snapshot()).steps, before.steps + 1);
    services.release();
    const r = await pending;
    assert.match(r.summary, /^Added 2 elements to "home"/);
    assert.deepEqual(await page.evaluate(() => window.__seen), [[], ['caption', 'photo']]);
    assert.equal((await snapshot()).steps, before.steps + 2, 'one undo step for the call');
    await page.close();
  });

  test('a call that comes while the person drags on the canvas waits for the drop: the box lands where it was dropped, and the call lands after it', async () => {
    const { page, call, snapshot } = await openEditor();
    const place = (id) => page.evaluate(async (nid) => {
      const n = (await import('/assets/js/state.js')).getNode(nid);
      return n ? { x: n.x, y: n.y, parentId: n.parentId } : null;
    }, id);
    // Drags the box "free" in two legs; `meanwhile` runs between them, with the button still down.
    const dragFree = async (meanwhile = async () => {}) => {
      const b = await page.locator('#node-free').boundingBox();
      const from = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(from.x - 80, from.y + 50, { steps: 6 });
      const during = await meanwhile();
      await page.mouse.move(from.x - 150, from.y + 80, { steps: 6 });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      await page.mouse.up();
      return during;
    };
    await loadInteractionDesign(page);
    const start = await snapshot();
    await dragFree();
    const dropped = await place('free');
    assert.equal(dropped.parentId, 'home');
    // [tool, arguments, what it changed]
    const rows = [
      ['create_screen', { name: 'later' }, () => page.evaluate(async () => (await import('/assets/js/state.js')).state.nodes.some((n) => n.name === 'later'))],
      ['delete_elements', { ids: ['peer'] }, async () => (await place('peer')) === null],
    ];
    for (const [name, args, changed] of rows) {
      await loadInteractionDesign(page);
      // The call goes out mid-drag; its answer is awaited once the box is dropped.
      const { answered } = await dragFree(async () => ({ answered: call(name, args) }));
      const r = await answered;
      assert.equal(r.ok, true, `${name}: ${r.summary}`);
      assert.deepEqual(await place('free'), dropped, `${name}: the box is where the person dropped it`);
      assert.ok(await changed(), `${name}: the call's change is in`);
      const after = await snapshot();
      assert.equal(after.steps, start.steps + 2, `${name}: the drop and the call are a step each`);
    }
    await page.close();
  });

  test('a call that comes while the person drags in the colour picker waits for the release: the colour is the one let go, and Claude\'s undo takes only the call', async () => {
    const { page, call } = await openEditor();
    await page.evaluate(() => { location.hash = 'color'; });
    await page.locator('#color-board .tk-tile').last().click();
    const id = await page.evaluate(async () => (await import('/assets/js/state.js')).state.selectedColorId);
    const read = () => page.evaluate(async (cid) => {
      const { state } = await import('/assets/js/state.js');
      return { fill: state.colors.find((x) => x.id === cid).values[state.activeThemeId].fill, names: state.colors.map((x) => x.name) };
    }, id);
    // Drags across the saturation-value square to `end` (fractions of it) in two legs; `meanwhile` runs
    // between them, with the button still down.
    const dragAcross = async (end, meanwhile = async () => {}) => {
      const sv = await page.locator('#color-panel .tk-sv').first().boundingBox();
      await page.mouse.move(sv.x + sv.width * 0.9, sv.y + sv.height * 0.1);
      await page.mouse.down();
      await page.mouse.move(sv.x + sv.width * 0.7, sv.y + sv.height * 0.3, { steps: 4 });
      const during = await meanwhile();
      await page.mouse.move(sv.x + sv.width * end.x, sv.y + sv.height * end.y, { steps: 4 });
      await page.mouse.up();
      return during;
    };
    const there = { x: 0.4, y: 0.6 };
    await dragAcross(there);
    const letGo = (await read()).fill;
    await dragAcross({ x: 0.2, y: 0.2 });
    const before = (await read()).fill;
    assert.notEqual(before, letGo, 'the two drags leave two colours');
    const { answered } = await dragAcross(there, async () => ({ answered: call('edit_color', { action: 'create', name: 'later', value: '#00ff00' }) }));
    const r = await answered;
    assert.equal(r.ok, true, r.summary);
    const after = await read();
    assert.deepEqual([after.fill, after.names.includes('later')], [letGo, true], 'the colour is the one let go, and the call\'s is in');
    assert.equal((await call('undo', {})).ok, true);
    const undone = await read();
    assert.deepEqual([undone.fill, undone.names.includes('later')], [letGo, false], 'Claude\'s undo took the call and left the drag');
    await page.close();
  });

  test('a value the person is still typing in a board is their own step: Claude\'s undo takes only the call', async () => {
    const { page, call } = await openEditor();
    // The picked colour's name and value, the picked text style's name, and whether Claude's colour is there.
    const read = () => page.evaluate(async () => {
      const { state } = await import('/assets/js/state.js');
      const c = state.colors.find((x) => x.id === state.selectedColorId);
      const t = state.typography.find((x) => x.id === state.selectedTypoId);
      return { 'color-name': c?.name, hex: c?.values[state.activeThemeId].fill, 'typo-name': t?.name, later: state.colors.some((x) => x.name === 'later') };
    });
    // [tab, the item to pick on its board, the side panel, the field, what is typed]
    const rows = [
      ['color', '#color-board .tk-tile', '#color-panel', 'color-name', 'ink'],
      ['color', '#color-board .tk-tile', '#color-panel', 'hex', '#123456'],
      ['typography', '#typo-board [data-tk="typo-card"]', '#typo-panel', 'typo-name', 'lead'],
    ];
    for (const [tab, item, panel, tk, typed] of rows) {
      await page.evaluate((t) => { location.hash = t; }, tab);
      await page.locator(item).last().click();
      const field = page.locator(`${panel} [data-tk="${tk}"]`).first();
      await field.click();
      await field.fill(typed);
      const made = await call('edit_color', { action: 'create', name: 'later', value: '#00ff00' });
      assert.equal(made.ok, true, `${tk}: ${made.summary}`);
      assert.equal((await call('undo', {})).ok, true);
      const now = await read();
      assert.deepEqual([now[tk], now.later], [typed, false], `${tk}: the typed value stays, the call is undone`);
    }
    await page.close();
  });

  test('a value the person is still typing in the properties panel is their own step: Claude\'s undo never takes it for good', async () => {
    const { page, call } = await openEditor();
    const read = () => page.evaluate(async () => {
      const { getNode } = await import('/assets/js/state.js');
      return { x: getNode('peer').x, fill: getNode('free').fill };
    });
    const redo = () => page.evaluate(async () => (await import('/assets/js/history.js')).redo());
    // [calls made while the person types 123 into X, what follows them, peer's x and free's fill then]
    const rows = [
      ['a change, then its undo', [['update_element', { id: 'free', properties: { fill: '#123456' } }], ['undo', {}]], null, { x: 123, fill: '#5b8af5' }],
      ['an undo at once, then the person\'s redo', [['undo', {}]], redo, { x: 123, fill: '#5b8af5' }],
    ];
    for (const [label, calls, then, expected] of rows) {
      await loadInteractionDesign(page);
      await page.locator('#node-peer').click();
      const x = page.locator('#props-fields [data-f="x"]').first();
      await x.click();
      await x.fill('123');
      for (const [name, args] of calls) {
        const r = await call(name, args);
        assert.equal(r.ok, true, `${label}: ${name}: ${r.summary}`);
      }
      if (then) await then();
      assert.deepEqual(await read(), expected, label);
    }
    await page.close();
  });

  test('permission questions: answered by the panel, and denied when its callback rejects', async () => {
    const { page, ask } = await openEditor();
    // The editor's own Claude panel puts the question to the person.
    const denied = ask('permission', { arguments: { tool_name: 'Bash', input: {} } });
    await page.click('.claude-card .claude-deny');
    assert.deepEqual(await denied, { behavior: 'deny', message: 'The person denied this in Brimvale.' });
    await page.evaluate(async () => {
      const { initClaudeTools } = await import('/assets/js/claude-tools.js');
      initClaudeTools({ onPermission: async (req) => (req.tool_name === 'Bash' ? { behavior: 'allow' } : Promise.reject(new Error('the panel is gone'))) });
    });
    assert.deepEqual(await ask('permission', { arguments: { tool_name: 'Bash', input: {} } }), { behavior: 'allow' });
    assert.deepEqual(await ask('permission', { arguments: { tool_name: 'Write', input: {} } }), { behavior: 'deny', message: 'Brimvale couldn\'t ask the person: the panel is gone' });
    assert.deepEqual(await ask('nonsense'), { ok: false, summary: 'Unknown request "nonsense"' });
    const listed = await ask('list');
    assert.equal(listed.tools.length, 34);
    await page.close();
  });

  test('the delete dialog is declined at the deadline, so a later click deletes nothing', async () => {
    const { page, call } = await openEditor();
    await page.evaluate(async () => {
      const pt = await import('/assets/js/project-tools.js');
      window.__deleted = [];
      pt.services.listProjects = async () => ({ ok: true, data: [{ uuid: 'p1', name: 'Shop <1>', owned: true, pinned: false, modified_at: 0 }] });
      pt.services.deleteProject = async (id) => { window.__deleted.push(id); return { ok: true, data: {} }; };
      pt.LIMITS.confirmMs = 400;
      // The dialog is up for only that long, which a busy machine can spend before a poll
      // looks: each time it shows, its message is noted when it happens.
      // (The dialog is built on first use, so the whole page is watched.)
      window.__shown = [];
      let up = false;
      new MutationObserver(() => {
        const modal = document.getElementById('confirm-modal');
        const now = !!modal && !modal.hidden;
        if (now && !up) window.__shown.push(document.getElementById('confirm-message').textContent);
        up = now;
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
    });
    const answered = call('delete_project', { id: 'p1' });
    assert.deepEqual(await answered, { ok: false, summary: 'The person chose not to delete "Shop <1>" — nothing was deleted' });
    assert.deepEqual(await page.evaluate(() => window.__shown), ['Claude wants to delete “Shop <1>”. It will be permanently deleted — this can’t be undone.']);
    assert.equal(await page.isHidden('#confirm-modal'), true);
    await page.evaluate(() => document.querySelector('#confirm-modal .confirm-ok').click());
    assert.deepEqual(await page.evaluate(() => window.__deleted), []);
    // Confirmed in time, it deletes.
    await page.evaluate(async () => { (await import('/assets/js/project-tools.js')).LIMITS.confirmMs = 60000; });
    const yes = call('delete_project', { id: 'p1' });
    await page.waitForFunction(() => document.getElementById('confirm-modal')?.hidden === false);
    await page.click('#confirm-modal .confirm-ok');
    assert.deepEqual(await yes, { ok: true, summary: 'Deleted "Shop <1>"' });
    assert.deepEqual(await page.evaluate(() => window.__deleted), ['p1']);
    await page.close();
  });

  test('a view-only project refuses every design tool that edits, and reads still work', async () => {
    const { page, call, snapshot } = await openEditor();
    const made = await call('create_screen', { name: 'home' });
    await page.evaluate(async () => { (await import('/assets/js/state.js')).state.readonly = true; });
    const { TOOLS, READ_ONLY } = await page.evaluate(async () => {
      const c = await import('/assets/js/claude-catalogue.js');
      return { TOOLS: c.DESIGN_TOOLS.map((t) => t.name), READ_ONLY: [...c.READ_ONLY] };
    });
    const before = await snapshot();
    for (const name of TOOLS.filter((n) => !READ_ONLY.includes(n))) {
      const r = await call(name, name === 'comments' ? { action: 'add', text: 'x' } : { id: made.id, action: 'create', name: 'x' });
      assert.deepEqual(r, { ok: false, summary: 'This project is view-only for this person, so it can\'t be changed' }, name);
    }
    assert.equal((await snapshot()).doc, before.doc);
    assert.equal((await call('get_design')).ok, true);
    assert.equal((await call('comments', { action: 'list' })).summary, 'Comments need a saved project', 'listing comments is not refused as an edit');
    await page.close();
  });
});
