import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, resetState, seedDefaults } from '../../../desktop/dist/assets/js/state.js';
import { saveHistory, undo, loadDocument } from '../../../desktop/dist/assets/js/history.js';
import {
  addPage, renamePage, deletePage, switchPage, seedPages, assignPages, setRootTarget, activePage, pageKind,
  pageOf, pageRoots, revealPageOf, initPages, pageNameError, ACTIVE_KEY,
} from '../../../desktop/dist/assets/js/pages.js';
import { reparentNode } from '../../../desktop/dist/assets/js/nodes.js';
import { setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import { freshProject, add, select, toasts } from './fixtures.mjs';

class MemoryStorage {
  constructor() { this.map = new Map(); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
}

beforeEach(() => freshProject());
afterEach(() => { delete globalThis.localStorage; });

test('page name checks', () => {
  const long = 'x'.repeat(41);
  const table = [
    ['phone', null, "There's already a page with that name"],
    [long, null, 'Keep the name within 40 characters'],
    ['   ', null, 'Give the page a name'],
    ['x'.repeat(40), null, null],
    ['  WEB ', 'pg2', null],
    ['Admin', null, null],
  ];
  for (const [name, except, want] of table) assert.equal(pageNameError(name, except), want, name);
  assert.deepEqual(addPage('phone', 'phone'), { error: "There's already a page with that name" });
  assert.deepEqual(addPage('Tablet', 'tablet'), { error: 'A page is either phone or web' });
  assert.equal(state.pages.length, 2);
});

test('adding a page commits once and opens it', () => {
  const before = state.history.length;
  const { page } = addPage('  Admin dashboard ', 'web');
  assert.deepEqual(page, { id: 'pg3', name: 'Admin dashboard', kind: 'web' });
  assert.equal(state.history.length, before + 1);
  assert.equal(state.activePageId, 'pg3');
  assert.equal(pageKind(), 'web');
});

test('renaming', () => {
  assert.equal(renamePage('pg1', 'WEB'), "There's already a page with that name");
  assert.equal(renamePage('pg1', 'PHONE'), null, 'its own name in other letter case is fine');
  assert.equal(state.pages[0].name, 'PHONE');
  const len = state.history.length;
  assert.equal(renamePage('pg1', 'PHONE '), null);
  assert.equal(renamePage('pg404', 'X'), null);
  assert.equal(state.history.length, len, 'an unchanged name commits nothing');
});

test('drawing on Phone, switching to Web and editing: undo keeps the element on Phone', () => {
  const f = add('frame', { w: 390, h: 852 });
  saveHistory();
  switchPage('pg2');
  add('frame', { x: 500 });
  saveHistory();
  undo();
  assignPages();
  const drawn = state.nodes.find((n) => n.id === f.id);
  assert.equal(drawn.pageId, 'pg1');
  assert.equal(state.nodes.length, 1);
});

test('deleting the open page opens the first other page and is one undo step', async () => {
  addPage('Admin', 'phone');
  const screen = add('frame');
  const inner = add('text', { parent: screen });
  saveHistory();
  const len = state.history.length;
  const opened = [];
  setHooks({ afterSwitch: (id) => opened.push(id) });
  assert.equal(await deletePage('pg3'), true);
  assert.deepEqual(opened, ['pg1']);
  assert.equal(state.activePageId, 'pg1');
  assert.deepEqual(state.pages.map((p) => p.id), ['pg1', 'pg2']);
  assert.equal(state.nodes.some((n) => n.id === screen.id || n.id === inner.id), false);
  assert.equal(state.history.length, len + 1);
  undo();
  assert.deepEqual(state.pages.map((p) => p.id), ['pg1', 'pg2', 'pg3']);
  assert.equal(state.nodes.find((n) => n.id === screen.id).pageId, 'pg3');
});

test('deleting an empty page still makes one undo step; the last page cannot go', async () => {
  const len = state.history.length;
  const asked = [];
  initPages({ confirm: async (o) => { asked.push(o); return true; } });
  state.pages[1].name = '<b>Web</b>';
  assert.equal(await deletePage('pg2'), true);
  assert.equal(state.history.length, len + 1);
  assert.deepEqual(asked[0], { title: 'Delete page?', message: '“<strong>&lt;b&gt;Web&lt;/b&gt;</strong>” will be deleted.', confirmLabel: 'Delete', danger: true });
  assert.equal(await deletePage('pg1'), false);
  assert.deepEqual(toasts, ['A project needs at least one page']);
  assert.equal(state.pages.length, 1);
});

test('a cancelled delete changes nothing', async () => {
  add('frame');
  saveHistory();
  const len = state.history.length;
  let message = '';
  initPages({ confirm: async (o) => { message = o.message; return false; } });
  assert.equal(await deletePage('pg1'), false);
  assert.equal(message, '“<strong>Phone</strong>” and everything on it will be deleted.');
  assert.equal(state.pages.length, 2);
  assert.equal(state.history.length, len);
});

test('assignPages: roots on missing pages go to the open page, or to the root target', () => {
  const a = add('frame', { pageId: 'pg99' });
  const kid = add('text', { parent: a, pageId: 'pg1' });
  switchPage('pg2');
  assignPages();
  assert.equal(a.pageId, 'pg2');
  assert.equal('pageId' in kid, false, 'nested nodes carry no page');
  const b = add('frame');
  setRootTarget('pg1');
  assignPages();
  setRootTarget(null);
  assert.equal(b.pageId, 'pg1');
  assert.equal(pageOf(kid), 'pg2');
  assert.deepEqual(pageRoots().map((n) => n.id), [a.id]);
  reparentNode(kid, null);
  assignPages();
  assert.equal(kid.pageId, 'pg2', 'moved onto the canvas it gets the open page');
  revealPageOf(b);
  assert.equal(state.activePageId, 'pg1');
});

test('the open page is remembered per project on this machine', () => {
  globalThis.localStorage = new MemoryStorage();
  state.projectId = 'proj-1';
  switchPage('pg2');
  assert.equal(globalThis.localStorage.getItem(ACTIVE_KEY + 'proj-1'), 'pg2');
  const saved = JSON.parse(JSON.stringify({ pages: state.pages, nextPageId: state.nextPageId }));

  resetState();
  state.projectId = 'proj-1';
  loadDocument(saved);
  seedDefaults();
  seedPages();
  assert.equal(state.activePageId, 'pg2');

  resetState();
  state.projectId = 'proj-2';
  loadDocument(saved);
  seedPages();
  assert.equal(activePage().id, 'pg1', 'another project opens its first page');

  globalThis.localStorage.setItem(ACTIVE_KEY + 'proj-3', 'pg77');
  resetState();
  state.projectId = 'proj-3';
  loadDocument(saved);
  seedPages();
  assert.equal(state.activePageId, 'pg1', 'a stored page that is gone is ignored');
});

test('a storage that throws is ignored', () => {
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, get() { throw new Error('denied'); } });
  state.projectId = 'p';
  switchPage('pg2');
  assert.equal(state.activePageId, 'pg2');
  state.activePageId = 'nope';
  seedPages();
  assert.equal(state.activePageId, 'pg1');
});

test('a project from before pages gets Phone and Web and its roots go on the open page', () => {
  resetState();
  loadDocument({ nodes: [{ id: 'n1', type: 'frame', parentId: null, children: ['n2'], x: 0, y: 0, w: 1, h: 1 }, { id: 'n2', type: 'text', parentId: 'n1', pageId: 'old', x: 0, y: 0, w: 1, h: 1 }] });
  seedDefaults();
  seedPages();
  saveHistory();
  assert.deepEqual(state.pages.map((p) => [p.id, p.name, p.kind]), [['pg1', 'Phone', 'phone'], ['pg2', 'Web', 'web']]);
  assert.equal(state.nodes[0].pageId, 'pg1');
  assert.equal('pageId' in state.nodes[1], false);
});

test('switching pages is not an edit and clears the selection', () => {
  const n = add('frame');
  saveHistory();
  select(n);
  const len = state.history.length;
  switchPage('pg2');
  switchPage('pg404');
  assert.deepEqual([state.activePageId, state.selected.size, state.history.length], ['pg2', 0, len]);
});
