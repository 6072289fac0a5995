// The editor entry's rules and the comment rules as tables: the tab a
// fragment names, presets and menu placement, access screens, the share
// dialog's roles, people list and link, the export dialog's groups and
// summary, and the comment pins and popover.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  modeFromHash, FRAME_PRESETS, frameMenuFor, menuAbove, centredAt, signInHref, accessScreenFor, wireRole, pageRole,
  peopleRows, badgeText, emailLetter, publicLink, exportGroups, exportSummary, nothingToExport, toggleAllValue,
  deviceImageSize, deviceImagePlace, presetFramePlace, FRAME_GAP, accessActions, treeScreenFor, ACCESS_SCREENS, renameSettled, viewCentreOf, panFollowing,
  newScreenCentre, VIEW_CLEAR_TOP, VIEW_CLEAR_BOTTOM,
} from '../../../desktop/dist/assets/js/app-rules.js';
import { MAX_NODES, COUNT_TEXTS } from '../../../desktop/dist/assets/js/tree-depth.js';
import {
  pinLabels, threadTitle, relativeTime, placePopover, fromService, avatarLetter,
} from '../../../desktop/dist/assets/js/comments-rules.js';

test('the fragment names the tab; anything else is Design', () => {
  const cases = [['', 'design'], ['#', 'design'], ['#model', 'model'], ['#api', 'api'], ['#typography', 'typography'],
    ['#Model', 'design'], ['#nope', 'design'], ['#%6Dock', 'mock'], ['#%E0%A4%A', 'design'], ['#__proto__', 'design']];
  for (const [hash, want] of cases) assert.equal(modeFromHash(hash), want, hash);
});

test('the frame menu offers the presets of the open page kind, in order', () => {
  assert.equal(frameMenuFor('phone').heading, 'Phone');
  assert.equal(frameMenuFor('web').heading, 'Web');
  assert.equal(frameMenuFor('anything').presets, FRAME_PRESETS.phone);
  assert.equal(FRAME_PRESETS.phone.length, 12);
  assert.equal(FRAME_PRESETS.web.length, 8);
  assert.deepEqual(FRAME_PRESETS.phone[0], { name: 'iPhone 17', w: 402, h: 874 });
  assert.deepEqual(FRAME_PRESETS.phone.at(-1), { name: 'Android Medium', w: 700, h: 840 });
  assert.deepEqual(FRAME_PRESETS.web[3], { name: 'MacBook Pro 14"', w: 1512, h: 982 });
  assert.deepEqual(FRAME_PRESETS.web.at(-1), { name: 'Tablet landscape', w: 1024, h: 768 });
});

test('menus open centred above their button and stay 8 px inside the window', () => {
  const rows = [
    [{ left: 500, top: 800, width: 40 }, 200, 300, 1440, { left: 420, top: 492 }],
    [{ left: 0, top: 800, width: 40 }, 200, 300, 1440, { left: 8, top: 492 }],
    [{ left: 1420, top: 800, width: 40 }, 200, 300, 1440, { left: 1232, top: 492 }],
  ];
  for (const [button, w, h, winW, want] of rows) assert.deepEqual(menuAbove(button, w, h, winW), want);
  assert.deepEqual(centredAt(100, 50, 402, 874), { x: -101, y: -387 });
});

test('a preset screen goes to the view centre when that is free, else beside the last item', () => {
  const phone = { x: -201, y: -437, w: 402, h: 874 };
  const rows = [
    ['empty page', [], { x: -201, y: -437, beside: false }],
    ['a screen elsewhere', [{ x: 1000, y: 0, w: 393, h: 852 }], { x: -201, y: -437, beside: false }],
    ['touching edges only', [{ x: 201, y: -437, w: 100, h: 100 }], { x: -201, y: -437, beside: false }],
    ['the first screen where the second would go', [phone], { x: 201 + FRAME_GAP, y: -437, beside: true }],
    ['beside the item reaching furthest right, level with it', [phone, { x: 600, y: 40, w: 393, h: 852 }, { x: -900, y: -2000, w: 100, h: 100 }],
      { x: 993 + FRAME_GAP, y: 40, beside: true }],
    ['a section under the spot', [{ x: -500, y: -600, w: 2000, h: 1400, type: 'section' }], { x: 1500 + FRAME_GAP, y: -600, beside: true }],
    ['unreadable numbers count 0', [{ x: 'a', y: null, w: 10, h: 10 }, null], { x: 10 + FRAME_GAP, y: 0, beside: true }],
    ['an item without area covers nothing', [{ x: 0, y: 0, w: 0, h: 500 }], { x: -201, y: -437, beside: false }],
  ];
  for (const [label, others, want] of rows) assert.deepEqual(presetFramePlace({ x: 0, y: 0 }, 402, 874, others), want, label);
  assert.equal(FRAME_GAP, 80);
});

test('access screens: the load status picks one, signing in comes back to the project', () => {
  assert.deepEqual([403, 404, 500, 401, 200].map(accessScreenFor), ['denied', 'notfound', null, null, null]);
  assert.equal(signInHref('a b/c'), '/auth.html?next=%2Feditor.html%3Fid%3Da%2520b%252Fc');
  assert.equal(decodeURIComponent(signInHref('p1').split('next=')[1]), '/editor.html?id=p1');
});

test('the ways off each access screen; an undrawable public view offers none', () => {
  const rows = [
    ['signin', 'p1', ['signin']], ['signin', null, ['signin']], ['notfound', 'p1', ['back']], ['notfound', null, ['back']],
    ['denied', 'p1', ['request', 'back']], ['deep', 'p1', ['back']], ['loop', 'p1', ['back']], ['deep', null, []],
    ['loop', null, []], ['link', null, []], ['sent', 'p1', []], ['many', 'p1', ['back']], ['many', null, []],
  ];
  for (const [kind, id, want] of rows) assert.deepEqual(accessActions(kind, id), want, `${kind} ${id}`);
});

test('a loaded document with more elements than the editor edits gets its own screen, before the tree is walked', () => {
  const flat = (n) => Array.from({ length: n }, (_, i) => ({ id: `n${i}`, type: 'text', parentId: null }));
  // Over the limit and inside itself too: the count is what it is refused for.
  const over = flat(MAX_NODES + 1);
  over[0].parentId = 'n0';
  const rows = [[{ nodes: flat(MAX_NODES) }, null], [{ nodes: over }, 'many'], [{ nodes: flat(2).map((n) => ({ ...n, parentId: n.id })) }, 'loop'], [null, null], [{}, null]];
  for (const [content, want] of rows) assert.equal(treeScreenFor(content), want);
  assert.equal(ACCESS_SCREENS.many.line, `${COUNT_TEXTS.refused}. Nothing in it was changed.`);
});

test('a rename is settled when taken or refused for good; the service away or failing keeps it', () => {
  const rows = [
    [{ ok: true, status: 200 }, true], [{ ok: false, status: 400 }, true], [{ ok: false, status: 403 }, true],
    [{ ok: false, status: 499 }, true], [{ ok: false, status: 500 }, false], [{ ok: false, status: 0 }, false],
    [{ ok: false, status: -1 }, false], [null, false], [undefined, false],
  ];
  for (const [r, want] of rows) assert.equal(renameSettled(r), want, JSON.stringify(r));
});

test('the view centre in world points, and the pan that brings a placed box to it', () => {
  const rows = [
    [{ w: 800, h: 600 }, { zoom: 1, panX: 0, panY: 0 }, { x: 400, y: 300 }],
    [{ w: 800, h: 600 }, { zoom: 2, panX: 100, panY: -100 }, { x: 150, y: 200 }],
    [{ w: 800, h: 600 }, { zoom: 0, panX: 'x', panY: null }, { x: 400, y: 300 }],
    [{ w: 800, h: 600 }, { zoom: -3, panX: 40, panY: 60 }, { x: 360, y: 240 }],
  ];
  for (const [size, view, want] of rows) assert.deepEqual(viewCentreOf(size, view), want, JSON.stringify(view));
  const view = { zoom: 2, panX: 100, panY: -100 };
  const centre = viewCentreOf({ w: 800, h: 600 }, view);
  const box = { x: 500, y: -50, w: 100, h: 40 };
  const pan = panFollowing(centre, box, view);
  assert.deepEqual(pan, { panX: 100 + (150 - 550) * 2, panY: -100 + (200 - -30) * 2 });
  // After the pan the box's centre is the view's centre.
  assert.deepEqual(viewCentreOf({ w: 800, h: 600 }, { zoom: 2, ...pan }), { x: 550, y: -30 });
  assert.deepEqual(panFollowing({ x: 0, y: 0 }, { x: 0, y: 0, w: 10, h: 10 }, { zoom: 0, panX: undefined, panY: 7 }), { panX: -5, panY: 2 });
});

test('a new screen is centred between the ruler and the toolbar, or starts at the ruler when taller', () => {
  const size = { w: 1440, h: 900 };
  const band = size.h - VIEW_CLEAR_TOP - VIEW_CLEAR_BOTTOM;
  const rows = [
    // [view, height, centre]
    [{ zoom: 1, panX: 60, panY: 60 }, 852, { x: 660, y: 426 }],
    [{ zoom: 1, panX: 60, panY: 60 }, 400, { x: 660, y: VIEW_CLEAR_TOP + band / 2 - 60 }],
    [{ zoom: 1, panX: 60, panY: 60 }, band, { x: 660, y: VIEW_CLEAR_TOP + band / 2 - 60 }],
    [{ zoom: 2, panX: 0, panY: 100 }, 200, { x: 360, y: (VIEW_CLEAR_TOP + band / 2 - 100) / 2 }],
    [{ zoom: 0.5, panX: 0, panY: 0 }, 4000, { x: 1440, y: VIEW_CLEAR_TOP * 2 + 2000 }],
    [{ zoom: 0, panX: undefined, panY: 'x' }, undefined, { x: 720, y: VIEW_CLEAR_TOP + band / 2 }],
  ];
  for (const [view, h, want] of rows) assert.deepEqual(newScreenCentre(size, view, h), want, `${JSON.stringify(view)} ${h}`);
  // The screen of the first row, placed there, starts at the band's top on screen.
  const at = presetFramePlace(newScreenCentre(size, rows[0][0], 852), 393, 852);
  assert.equal(at.y + 60, VIEW_CLEAR_TOP);
});

test('roles are lower case in the page and capitalised on the wire', () => {
  const rows = [['viewer', 'Viewer', 'viewer'], ['editor', 'Editor', 'editor'], [undefined, 'Editor', 'editor'], ['', 'Editor', 'editor']];
  for (const [role, wire, page] of rows) {
    assert.equal(wireRole(role), wire);
    assert.equal(pageRole(wire), page);
  }
  assert.equal(pageRole(undefined), 'editor');
});

test('the people list leaves out declined records and puts pending requests first', () => {
  const rec = (email, status, kind = 'Invite', role = 'Editor') => ({ uuid: email, email_address: email, status, kind, role });
  const list = [rec('a@x', 'Accepted'), rec('b@x', 'Declined'), rec('c@x', 'Pending', 'Request', 'Viewer'),
    rec('d@x', 'Pending'), rec('e@x', 'Weird'), rec('f@x', 'Accepted', 'Request')];
  const rows = peopleRows(list);
  assert.deepEqual(rows.map((r) => r.email_address), ['c@x', 'a@x', 'd@x', 'e@x', 'f@x']);
  assert.deepEqual(rows.map(badgeText), ['Wants access', 'Accepted', 'Pending', 'Pending', 'Accepted']);
  assert.deepEqual(peopleRows(null), []);
  assert.deepEqual([emailLetter('zoe@x'), emailLetter(''), emailLetter(undefined)], ['Z', '?', '?']);
});

test('the public link takes one trailing slash off the service address, else the page origin', () => {
  assert.equal(publicLink('https://svc.example/', 'brimvale://localhost', 'tok'), 'https://svc.example/view/tok');
  assert.equal(publicLink('https://svc.example', 'x', 'tok'), 'https://svc.example/view/tok');
  assert.equal(publicLink('', 'http://127.0.0.1:5', 'tok'), 'http://127.0.0.1:5/view/tok');
});

test('a picture from the device keeps its size up to 320 px on the longer side', () => {
  const cases = [
    [[640, 480], { w: 320, h: 240 }],
    [[480, 640], { w: 240, h: 320 }],
    [[320, 320], { w: 320, h: 320 }],
    [[100, 50], { w: 100, h: 50 }],
    [[1000, 333], { w: 320, h: 107 }],
    [[0, 0], { w: 200, h: 200 }],
    [[undefined, 90], { w: 200, h: 200 }],
  ];
  for (const [[w, h], want] of cases) assert.deepEqual(deviceImageSize(w, h), want, `${w}×${h}`);
});

test('a picture from the device goes into the selected element or the middle of the view', () => {
  const size = { w: 100, h: 60 };
  const box = { id: 'n4', w: 300, h: 200 };
  assert.deepEqual(deviceImagePlace(size, { parent: box, singleChild: true }), { parentId: 'n4', x: 0, y: 0 });
  assert.deepEqual(deviceImagePlace(size, { parent: box, singleChild: false }), { parentId: 'n4', x: 100, y: 70 });
  assert.deepEqual(deviceImagePlace(size, { centre: { x: 500, y: 300 } }), { parentId: null, x: 450, y: 270 });
});

test('the export dialog lists only groups with items, and its summary counts what went out', () => {
  const ex = { models: [{ name: 'User' }], enums: [], providers: [{ name: 'Api' }], screens: [{ name: 'Home' }, { name: 'Cart' }], hasTheme: true, hasTypography: false };
  const groups = exportGroups(ex, (kind, name) => [`lib/${kind}/${name}.dart`]);
  assert.deepEqual(groups.map((g) => g.title), ['Models', 'Providers', 'Screens', 'Theme']);
  assert.deepEqual(groups[3].items, [{ name: 'App colors & theme', paths: ['lib/theme/App colors & theme.dart'] }]);
  assert.equal(exportGroups({ ...ex, hasTypography: true }, () => [])[3].items[0].name, 'App colors, type & theme');
  assert.equal(nothingToExport({ models: [], enums: [], providers: [], screens: [], hasTheme: false }), true);
  assert.equal(nothingToExport(ex), false);
  const rows = [
    [{ ok: false }, 'Nothing to export'],
    [{ ok: true, models: 1, enums: 2, providers: 0, screens: 3, theme: 1 }, 'Exported 1 model + 2 enums + 3 screens + theme — the zip is in Downloads'],
    [{ ok: true, models: 0, enums: 0, providers: 1, screens: 0, theme: 0 }, 'Exported 1 provider — the zip is in Downloads'],
    [{ ok: true, models: 0, enums: 0, providers: 0, screens: 0, theme: 0 }, 'Exported nothing'],
  ];
  for (const [result, want] of rows) assert.equal(exportSummary(result), want);
  assert.deepEqual([toggleAllValue([true, true]), toggleAllValue([true, false]), toggleAllValue([false])], [false, true, true]);
});

test('pins number only unresolved threads with messages; titles count every thread with messages', () => {
  const t = (id, resolved, n) => ({ id, resolved, messages: Array.from({ length: n }, () => ({ author: 'A', text: 'x', ts: 0 })) });
  const threads = [t('cm1', true, 1), t('cm2', false, 2), t('cm3', false, 0), t('cm4', false, 1)];
  assert.deepEqual([...pinLabels(threads)], [['cm1', '✓'], ['cm2', '1'], ['cm3', ''], ['cm4', '2']]);
  assert.deepEqual(threads.map((x) => threadTitle(threads, x.id)), ['Comment 1', 'Comment 2', 'New comment', 'Comment 3']);
});

test('relative times, avatar letters and the service thread as the page keeps it', () => {
  const now = 10 * 86400e3;
  const rows = [[now - 5e3, 'just now'], [now - 59e3, 'just now'], [now - 60e3, '1m ago'], [now - 3599e3, '59m ago'],
    [now - 3600e3, '1h ago'], [now - 86399e3, '23h ago']];
  for (const [ts, want] of rows) assert.equal(relativeTime(ts, now, 'en-GB'), want);
  assert.equal(relativeTime(now - 2 * 86400e3, now, 'en-GB'), new Date(now - 2 * 86400e3).toLocaleDateString('en-GB'));
  assert.deepEqual([avatarLetter(' ana'), avatarLetter(''), avatarLetter(null)], ['A', '?', '?']);
  assert.deepEqual(fromService({ uuid: 'u1', x: '12', y: 4, resolved: 1, messages: [{ author_name: 'Bo', text: 'Hi', created_at: 5 }] }, 'cm7'),
    { id: 'cm7', serverId: 'u1', x: 12, y: 4, resolved: true, messages: [{ author: 'Bo', text: 'Hi', ts: 5 }] });
});

test('the popover sits right of its pin, flips left near the edge and stays inside the window', () => {
  const win = { w: 1000, h: 800 };
  const pin = (left, top) => ({ left, top, right: left + 26, bottom: top + 26 });
  const rows = [
    [pin(100, 100), { w: 300, h: 200 }, { left: 136, top: 100 }],
    [pin(800, 100), { w: 300, h: 200 }, { left: 490, top: 100 }],
    [pin(100, 700), { w: 300, h: 200 }, { left: 136, top: 592 }],
    [pin(100, 2), { w: 0, h: 0 }, { left: 136, top: 8 }],
    [pin(200, 100), { w: 990, h: 200 }, { left: 8, top: 100 }],
  ];
  for (const [p, pop, want] of rows) assert.deepEqual(placePopover(p, pop, win), want, JSON.stringify([p, pop]));
});
