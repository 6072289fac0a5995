// The project tools against stand-in service calls: summaries, refusals,
// deferred navigation, the delete confirmation and its deadline.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';

import {
  runProjectTool, answerDashboard, services, LIMITS, deleteMessage, isProjectTool, PROJECT_TOOLS,
} from '../../../desktop/dist/assets/js/project-tools.js';

const ok = (data) => ({ ok: true, status: 200, data, error: null });
const refused = (error) => ({ ok: false, status: 403, data: null, error });

let list;
let log;
let navigated;
let later;
function ctx(over = {}) {
  return { openId: null, later: (fn) => later.push(fn), changed: () => log.push('changed'), confirm: async () => true, ...over };
}

beforeEach(() => {
  list = [
    { uuid: 'p1', name: 'Shop', owned: true, pinned: false, modified_at: 1_700_000_000_000 },
    { uuid: 'p2', name: 'Shared <b>&</b>', owned: false, pinned: true, modified_at: null },
  ];
  log = [];
  navigated = [];
  later = [];
  services.listProjects = async () => ok(list);
  services.createProject = async (body) => { log.push(['create', body]); return ok({ uuid: 'p9', name: body.name }); };
  services.pinProject = async (id, pinned) => { log.push(['pin', id, pinned]); return ok({}); };
  services.deleteProject = async (id) => { log.push(['delete', id]); return ok({}); };
  services.navigate = (url) => navigated.push(url);
});

test('the five names, and nothing else, are project tools', () => {
  assert.deepEqual(PROJECT_TOOLS.map((t) => t.name), ['list_projects', 'create_project', 'open_project', 'pin_project', 'delete_project']);
  assert.equal(isProjectTool('get_design'), false);
  assert.equal(isProjectTool(undefined), false);
});

test('list_projects maps the records and marks the open one', async () => {
  const r = await runProjectTool('list_projects', {}, ctx({ openId: 'p2' }));
  assert.deepEqual(r, {
    ok: true,
    summary: '2 projects',
    projects: [
      { id: 'p1', name: 'Shop', owned: true, pinned: false, edited: '2023-11-14T22:13:20.000Z', open: false },
      { id: 'p2', name: 'Shared <b>&</b>', owned: false, pinned: true, edited: null, open: true },
    ],
  });
  services.listProjects = async () => refused('No session');
  assert.deepEqual(await runProjectTool('list_projects', {}, ctx()), { ok: false, summary: 'Couldn\'t load the projects: No session' });
});

test('tool by tool: summaries, refusals and what runs after the turn', async () => {
  const cases = [
    ['create_project', { name: '  Notes ' }, { ok: true, summary: 'Created project "Notes"', id: 'p9' }, [['create', { name: 'Notes' }], 'changed'], []],
    ['create_project', { name: 'Notes', open: true }, { ok: true, summary: 'Created project "Notes" — it opens when this turn ends', id: 'p9' }, [['create', { name: 'Notes' }], 'changed'], ['/editor.html?id=p9']],
    ['create_project', { name: '   ' }, { ok: false, summary: 'The name can\'t be empty' }, [], []],
    ['create_project', { name: 'x'.repeat(121) }, { ok: false, summary: 'The name must be within 120 characters' }, [], []],
    ['create_project', { name: 'x'.repeat(120) }, { ok: true, summary: `Created project "${'x'.repeat(120)}"`, id: 'p9' }, [['create', { name: 'x'.repeat(120) }], 'changed'], []],
    ['open_project', { id: 'p1' }, { ok: true, summary: 'Opening "Shop" when this turn ends' }, [], ['/editor.html?id=p1']],
    ['open_project', { id: '' }, { ok: false, summary: 'Give the project id (from list_projects)' }, [], []],
    ['open_project', {}, { ok: false, summary: 'Give the project id (from list_projects)' }, [], []],
    ['pin_project', { id: null }, { ok: false, summary: 'Give the project id (from list_projects)' }, [], []],
    ['delete_project', {}, { ok: false, summary: 'Give the project id (from list_projects)' }, [], []],
    ['pin_project', { id: 'p1', pinned: 'no' }, { ok: false, summary: '"pinned" must be true or false or null, not text "no" — fix the value and call again' }, [], []],
    ['open_project', { id: 'nope' }, { ok: false, summary: 'No project with id "nope" — use list_projects for the ids' }, [], []],
    ['pin_project', { id: 'p1' }, { ok: true, summary: 'Pinned "Shop"' }, [['pin', 'p1', true], 'changed'], []],
    ['pin_project', { id: 'p1', pinned: null }, { ok: true, summary: 'Pinned "Shop"' }, [['pin', 'p1', true], 'changed'], []],
    ['pin_project', { id: 'p1', pinned: false }, { ok: true, summary: '"Shop" is already unpinned' }, [], []],
    ['pin_project', { id: 'p2', pinned: false }, { ok: true, summary: 'Unpinned "Shared <b>&</b>"' }, [['pin', 'p2', false], 'changed'], []],
    ['delete_project', { id: 'p2' }, { ok: false, summary: 'Only the owner can delete "Shared <b>&</b>", and the person doesn\'t own it' }, [], []],
    ['delete_project', { id: 'p1' }, { ok: true, summary: 'Deleted "Shop"' }, [['delete', 'p1'], 'changed'], []],
    ['get_design', {}, { ok: false, summary: 'Unknown tool "get_design"' }, [], []],
  ];
  for (const [name, args, want, calls, navs] of cases) {
    log = [];
    navigated = [];
    later = [];
    assert.deepEqual(await runProjectTool(name, args, ctx()), want, `${name} ${JSON.stringify(args)}`);
    assert.deepEqual(log, calls, `${name} calls`);
    assert.deepEqual(navigated, [], 'nothing navigates during the call');
    for (const fn of later) fn();
    assert.deepEqual(navigated, navs, `${name} after the turn`);
  }
});

test('open and delete of the open project', async () => {
  assert.deepEqual(await runProjectTool('open_project', { id: 'p1' }, ctx({ openId: 'p1' })), { ok: true, summary: '"Shop" is already open' });
  assert.equal(later.length, 0);
  const r = await runProjectTool('delete_project', { id: 'p1' }, ctx({ openId: 'p1' }));
  assert.deepEqual(r, { ok: true, summary: 'Deleted "Shop" — back to the dashboard when this turn ends' });
  later.forEach((fn) => fn());
  assert.deepEqual(navigated, ['/dashboard.html']);
});

test('the confirmation: its text, a decline, a failing service, and the deadline declining it', async () => {
  let asked = null;
  const declined = await runProjectTool('delete_project', { id: 'p1' }, ctx({ confirm: async (opts) => { asked = opts; return false; } }));
  assert.deepEqual(declined, { ok: false, summary: 'The person chose not to delete "Shop" — nothing was deleted' });
  assert.deepEqual(log, []);
  assert.equal(asked.title, 'Delete project?');
  assert.equal(asked.confirmLabel, 'Delete');
  assert.equal(asked.danger, true);
  assert.equal(asked.message, 'Claude wants to delete “<b>Shop</b>”. It will be permanently deleted — this can’t be undone.');
  assert.equal(deleteMessage(`<i>"A" & 'B'</i>`), 'Claude wants to delete “<b>&lt;i&gt;&quot;A&quot; &amp; &#39;B&#39;&lt;/i&gt;</b>”. It will be permanently deleted — this can’t be undone.');

  services.deleteProject = async () => refused('Only owners can delete');
  assert.deepEqual(await runProjectTool('delete_project', { id: 'p1' }, ctx()), { ok: false, summary: 'Couldn\'t delete it: Only owners can delete' });

  // A dialog nobody answers is declined when the deadline passes, and the deletion never happens.
  const saved = LIMITS.confirmMs;
  LIMITS.confirmMs = 20;
  try {
    let signalSeen = null;
    const pending = (opts) => new Promise((resolve) => {
      signalSeen = opts.signal;
      opts.signal.addEventListener('abort', () => resolve(false));
    });
    log = [];
    const r = await runProjectTool('delete_project', { id: 'p1' }, ctx({ confirm: pending }));
    assert.equal(signalSeen.aborted, true);
    assert.deepEqual(r, { ok: false, summary: 'The person chose not to delete "Shop" — nothing was deleted' });
    assert.deepEqual(log, []);
  } finally {
    LIMITS.confirmMs = saved;
  }
  assert.ok(LIMITS.confirmMs < 1_800_000, 'declined before the bridge stops waiting');
});

test('a fault inside a tool is an answer, and the dashboard answers only project tools', async () => {
  services.listProjects = async () => { throw new Error('boom'); };
  assert.deepEqual(await runProjectTool('list_projects', {}, ctx()), { ok: false, summary: 'list_projects failed: boom' });
  assert.deepEqual(await answerDashboard({ method: 'list' }), { ok: true, tools: PROJECT_TOOLS });
  assert.deepEqual(await answerDashboard({ method: 'call', name: 'get_design', arguments: {} }), { ok: false, summary: 'Unknown tool "get_design"' });
  assert.deepEqual(await answerDashboard({ method: 'permission', arguments: { tool_name: 'Bash' } }), { ok: false, summary: 'Open a project in the editor for that' });
});
