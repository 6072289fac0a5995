// The Claude panel's rules without a page: older saved chat forms turned into
// transcript lines, the checks a saved chat is read with, what is kept when
// saving, and how tool calls are named and summed up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fromSaved, restoreMessages, readChat, chatJson, clip, humanize, describeTool,
  answeredText, activitySummary, elapsed, permissionView, permissionNote, isPageTool, errorView,
  KEEP_MESSAGES, MAX_CHAT_CHARS, TEXTS, lineRole, rowState, errorText, busyStatus, doneLine, failedLine, permissionOutcome,
} from '../../../desktop/dist/assets/js/ai-rules.js';

test('older saved forms become transcript lines', () => {
  const cases = [
    // [saved line, transcript line or null]
    [{ role: 'activity', text: '✓ Using get_design' }, { role: 'activity', tool: 'get_design', items: [{ ok: true, text: 'Get design' }] }],
    [{ role: 'activity failed', text: '✕  Using add_elements on Home' }, { role: 'activity', tool: 'add_elements', items: [{ ok: false, text: 'Add elements on Home' }] }],
    [{ role: 'activity done', text: 'Using update_element' }, { role: 'activity', tool: 'update_element', items: [{ ok: true, text: 'Update element' }] }],
    [{ role: 'activity', text: '✓ Running npm test' }, { role: 'activity', tool: 'Running npm test', items: [{ ok: true, text: 'Running npm test' }] }],
    [{ role: 'activity', text: 'Using Bash' }, { role: 'activity', tool: 'Using Bash', items: [{ ok: true, text: 'Using Bash' }] }],
    [{ role: 'activity', tool: 'add_elements', items: [{ ok: true, text: 'Added 2' }, { text: 'running' }, { ok: 'yes', text: 5 }] },
      { role: 'activity', tool: 'add_elements', items: [{ ok: true, text: 'Added 2' }, { text: 'running' }, { text: '' }] }],
    [{ role: 'activity', tool: 'x', items: [null, 3] }, null],
    [{ role: 'thinking', text: 'hmm' }, null],
    [{ role: 'permission', text: 'Allowed: Bash ls' }, { role: 'note', text: 'Allowed: Bash ls' }],
    [{ role: 'user', text: 'make it blue' }, { role: 'user', text: 'make it blue' }],
    [{ role: 'assistant streaming', text: 'Hi' }, { role: 'assistant', text: 'Hi' }],
    [{ role: 'error', text: 42 }, { role: 'error', text: '' }],
    [{ text: 'no role' }, null],
    [{ role: '', text: 'empty role' }, null],
    ['just text', null],
    [null, null],
    [['user', 'x'], null],
  ];
  for (const [saved, expected] of cases) assert.deepEqual(fromSaved(saved), expected, JSON.stringify(saved));
});

test('restoring merges an activity into the one before it when both name the same tool', () => {
  const restored = restoreMessages([
    { role: 'activity', text: '✓ Using add_elements' },
    { role: 'thinking', text: 'dropped between them' },
    { role: 'activity failed', text: '✕ Using add_elements' },
    { role: 'activity', tool: 'add_elements', items: [{ ok: true, text: 'Added 1 element' }] },
    { role: 'activity', text: '✓ Using get_design' },
    { role: 'activity', text: '✓ Using add_elements' },
  ]);
  assert.deepEqual(restored, [
    { role: 'activity', tool: 'add_elements', items: [{ ok: true, text: 'Add elements' }, { ok: false, text: 'Add elements' }, { ok: true, text: 'Added 1 element' }] },
    { role: 'activity', tool: 'get_design', items: [{ ok: true, text: 'Get design' }] },
    { role: 'activity', tool: 'add_elements', items: [{ ok: true, text: 'Add elements' }] },
  ]);
});

test('a saved chat that is corrupt, of the wrong shape or huge reads as no chat', () => {
  const big = JSON.stringify({ session: 's', messages: [{ role: 'user', text: 'x'.repeat(MAX_CHAT_CHARS) }] });
  for (const raw of [null, undefined, '', '{', 'null', '42', '"text"', '[]', '{"messages":{}}', '{"session":"s"}', big, 17]) {
    assert.equal(readChat(raw), null, String(raw).slice(0, 40));
  }
  assert.deepEqual(readChat('{"messages":[]}'), { session: null, messages: [] });
  assert.deepEqual(readChat(JSON.stringify({ session: 'b0f3c2d4-1e2f-4a5b-9c8d-0123456789ab', messages: [{ role: 'user', text: 'hi' }] })),
    { session: 'b0f3c2d4-1e2f-4a5b-9c8d-0123456789ab', messages: [{ role: 'user', text: 'hi' }] });
  // A session that cannot be a Claude Code session id is not resumed; the lines stay.
  for (const session of ['--dangerously-skip-permissions', 'a b', '', 7, 'x'.repeat(200)]) {
    assert.deepEqual(readChat(JSON.stringify({ session, messages: [{ role: 'note', text: 'n' }] })), { session: null, messages: [{ role: 'note', text: 'n' }] }, String(session));
  }
});

test('saving keeps the last 200 lines, and drops the oldest until the chat fits', () => {
  const lines = Array.from({ length: 250 }, (_, i) => ({ role: 'user', text: `line ${i}` }));
  const saved = JSON.parse(chatJson('s1', lines));
  assert.equal(saved.session, 's1');
  assert.equal(saved.messages.length, KEEP_MESSAGES);
  assert.equal(saved.messages[0].text, 'line 50');
  assert.equal(saved.messages[199].text, 'line 249');

  const huge = [{ role: 'user', text: 'old' }, { role: 'assistant', text: 'y'.repeat(MAX_CHAT_CHARS) }, { role: 'user', text: 'new' }];
  const json = chatJson(null, huge);
  assert.ok(json.length <= MAX_CHAT_CHARS);
  assert.deepEqual(readChat(json), { session: null, messages: [{ role: 'user', text: 'new' }] });
  // What was saved reads back as it was.
  const mixed = [{ role: 'activity', tool: 'get_design', items: [{ ok: true, text: 'One page' }, { text: 'running' }] }, { role: 'note', text: 'Stopped.' }];
  assert.deepEqual(readChat(chatJson(null, mixed)).messages, mixed);
});

test('names and descriptions of tool calls', () => {
  assert.deepEqual(
    [undefined, '', 'get_design', 'mcp__brimvale__add_elements', 'mcp__other__deep__name', 'Bash'].map(humanize),
    ['a tool', 'a tool', 'Get design', 'Add elements', 'Deep  name', 'Bash'],
  );
  assert.deepEqual(['get_design', 'a1_b', 'Bash', 'mcp__x__y', 'get-design', '_x', ''].map(isPageTool), [true, true, false, false, false, false, false]);
  const long = 'echo ' + 'a'.repeat(200);
  const cases = [
    ['create_screen', null, 'Creating a screen'],
    ['Skill', { skill: 'ui-ux-pro-max' }, 'Using the ui-ux-pro-max skill'],
    ['Skill', { command: 'design' }, 'Using the design skill'],
    ['Bash', { command: 'ls   -la\n /tmp' }, 'Running ls -la /tmp'],
    ['PowerShell', { command: long }, `Running ${long.slice(0, 89)}…`],
    ['Read', { file_path: '/a/b.dart' }, 'Reading /a/b.dart'],
    ['Write', { file_path: 'x' }, 'Writing x'],
    ['MultiEdit', { file_path: 'y' }, 'Editing y'],
    ['Grep', { pattern: 'TODO' }, 'Searching for TODO'],
    ['WebFetch', { url: 'https://example.com' }, 'Fetching https://example.com'],
    ['WebSearch', { query: 'flutter' }, 'Searching the web for flutter'],
    ['ToolSearch', {}, 'Loading tools'],
    ['check_design', {}, 'Check design'],
    ['mcp__figma__get_file', {}, 'Get file'],
    ['Bash', null, 'Running '],
  ];
  for (const [tool, input, expected] of cases) assert.equal(describeTool(tool, input), expected, tool);
  assert.equal(clip('  a \n\t b  ', 10), 'a b');
  assert.equal(clip('abcdef', 4), 'abc…');
  assert.equal(clip('abcd', 4), 'abcd');
});

test('an answered call shows the page tool\'s summary, or for other tools the description and what failed', () => {
  assert.equal(answeredText('add_elements', 'Adding elements', true, 'Added 3 elements'), 'Added 3 elements');
  assert.equal(answeredText('add_elements', 'Adding elements', false, ''), 'Adding elements');
  assert.equal(answeredText('Bash', 'Running ls', true, 'file1'), 'Running ls');
  assert.equal(answeredText('Bash', 'Running ls', false, 'exit 2'), 'Running ls — exit 2');
  assert.equal(answeredText('Bash', 'Running ls', false, ''), 'Running ls');
});

test('the summary line of an activity and its classes', () => {
  const cases = [
    [[{ text: 'Adding elements' }], 'Adding elements', ['pending']],
    [[{ ok: true, text: 'Added 3' }], 'Added 3', []],
    [[{ ok: false, text: 'No screen' }], 'No screen', ['failed']],
    [[{ ok: true, text: 'a' }, { ok: true, text: 'b' }, { ok: true, text: 'c' }], 'Add elements · used 3 times', ['many']],
    [[{ ok: true, text: 'a' }, { ok: false, text: 'b' }, { text: 'c' }], 'Add elements · used 3 times · 1 failed', ['pending', 'many']],
    [[{ ok: true, text: 'a' }, { ok: false, text: 'b' }], 'Add elements · used 2 times · 1 failed', ['partial', 'many']],
    [[{ ok: false, text: 'a' }, { ok: false, text: 'b' }], 'Add elements · used 2 times · 2 failed', ['failed', 'many']],
    [[{ ok: true, text: 'x'.repeat(300) }], 'x'.repeat(159) + '…', []],
  ];
  for (const [items, text, classes] of cases) assert.deepEqual(activitySummary('add_elements', items), { text, classes }, text);
});

test('elapsed time, permission questions and their notes', () => {
  assert.deepEqual([0, 999, 59_999, 60_000, 187_400, -5].map(elapsed), ['0s', '0s', '59s', '1m 0s', '3m 7s', '0s']);
  const cases = [
    [{ tool_name: 'Bash', input: { command: 'rm -rf build', description: 'clean' } }, { name: 'Bash', detail: 'rm -rf build' }],
    [{ tool_name: 'mcp__brimvale__delete_elements', input: { ids: ['n1'] } }, { name: 'delete_elements', detail: '{"ids":["n1"]}' }],
    [{ tool_name: 'WebFetch', input: { url: 'https://x.dev', file_path: 'ignored' } }, { name: 'WebFetch', detail: 'ignored' }],
    [{ tool_name: 'Skill', input: { skill: 'ui-ux-pro-max' } }, { name: 'Skill', detail: 'ui-ux-pro-max' }],
    [{ input: {} }, { name: 'a tool', detail: '' }],
    [{}, { name: 'a tool', detail: '' }],
    [null, { name: 'a tool', detail: '' }],
  ];
  for (const [req, view] of cases) assert.deepEqual(permissionView(req), view, JSON.stringify(req));
  assert.equal(permissionNote('Allowed', 'Bash', 'ls'), 'Allowed: Bash ls');
  assert.equal(permissionNote('Denied', 'Write', ''), 'Denied: Write');
  assert.equal(permissionNote('No longer needed', 'Bash', 'x'.repeat(200)), `No longer needed: Bash ${'x'.repeat(119)}…`);
});

test('a failure text reads as one plain sentence, the technical rest folded', () => {
  const trace = '`claude plugin list --json` failed: node:fs:446\n    at Object.readFileSync (node:fs:446:20)\nTypeError [ERR_INVALID_ARG_TYPE]: The "path" argument must be of type string';
  const skill = 'Brimvale designs with the ui-ux-pro-max skill, and couldn\'t install it.\n\n`claude plugin install x` failed: boom\n\nTo install it yourself, run these in a terminal';
  const cases = [
    // [failure text, summary, detail]
    [trace, 'Claude Code’s command “claude plugin list --json” failed.', trace],
    ['`winget` could not be started: No such file or directory', 'Claude Code’s command “winget” couldn’t be started.', '`winget` could not be started: No such file or directory'],
    [skill, 'Brimvale designs with the ui-ux-pro-max skill, and couldn\'t install it.', '`claude plugin install x` failed: boom\n\nTo install it yourself, run these in a terminal'],
    ['Claude Code stopped (exit code: 137).', 'Claude Code stopped (exit code: 137).', ''],
    ['Claude is still working on the last message.', 'Claude is still working on the last message.', ''],
    ['Claude Code could not be started: Permission denied', 'Claude Code could not be started.', 'Claude Code could not be started: Permission denied'],
    ['TypeError: Cannot read properties of undefined (reading \'x\').', 'Claude Code ran into a problem.', 'TypeError: Cannot read properties of undefined (reading \'x\').'],
    ['Error: spawn claude ENOENT\r\n    at ChildProcess._handle.onexit (node:internal/child_process:284:19)', 'Claude Code ran into a problem.', 'Error: spawn claude ENOENT\n    at ChildProcess._handle.onexit (node:internal/child_process:284:19)'],
    ['<b>x</b>.', 'Claude Code ran into a problem.', '<b>x</b>.'],
    ['   ', '', ''],
    [null, '', ''],
  ];
  for (const [text, summary, detail] of cases) assert.deepEqual(errorView(text), { summary, detail }, JSON.stringify(text));
});

test('line roles, activity row states and the text of anything thrown', () => {
  const roles = [['user', 'user'], ['assistant', 'assistant'], ['error', 'error'], ['note', 'note'], ['activity', 'activity'],
    ['thinking', 'note'], [undefined, 'note'], ['constructor', 'note']];
  for (const [role, want] of roles) assert.equal(lineRole(role), want, String(role));
  assert.deepEqual([undefined, true, false].map(rowState), ['pending', 'ok', 'failed']);
  const thrown = [['plain', 'plain'], [new Error('boom'), 'boom'], [{ message: 'msg' }, 'msg'], [{ message: 5 }, '[object Object]'],
    [null, 'null'], [undefined, 'undefined'], [42, '42']];
  for (const [err, want] of thrown) assert.equal(errorText(err), want, String(want));
});

test('the status line while busy: stopping, then a waiting question, then the newest running call, else thinking', () => {
  const calls = [{ description: 'Add elements' }, { description: 'Get design' }];
  const rows = [
    [{ stopping: true, waiting: 1, running: calls }, TEXTS.stopping],
    [{ waiting: 1, running: calls }, TEXTS.waiting],
    [{ stopping: false, waiting: 0, running: calls.slice(0, 1) }, 'Add elements…'],
    [{ running: calls }, 'Get design…'],
    [{ running: [] }, TEXTS.thinking],
    [{}, TEXTS.thinking],
  ];
  for (const [given, want] of rows) assert.equal(busyStatus(given), want, JSON.stringify(given));
});

test('the line a turn ends with, and a permission card\'s outcome', () => {
  const done = [
    [{ ok: true, summary: 'Made it' }, false, { role: 'assistant', text: 'Made it' }],
    [{ ok: true }, false, { role: 'assistant', text: TEXTS.done }],
    [{ ok: true, summary: 'Made it' }, true, null],
    [{ ok: false, summary: 'Bad' }, true, { role: 'error', text: 'Bad' }],
    [{ ok: 'yes', summary: 3 }, false, { role: 'error', text: TEXTS.problem }],
    [{ ok: true, stopped_by: 'Out of turns' }, true, { role: 'error', text: 'Out of turns' }],
    [{ ok: true, stopped_by: 7 }, true, null],
  ];
  for (const [event, said, want] of done) assert.deepEqual(doneLine(event, said), want, JSON.stringify(event));
  assert.deepEqual(failedLine({ detail: 'crashed' }, true), { role: 'note', text: TEXTS.stopped });
  assert.deepEqual(failedLine({ detail: 'crashed' }, false), { role: 'error', text: 'crashed' });
  assert.deepEqual(failedLine({ detail: null }, false), { role: 'error', text: TEXTS.unexpected });
  assert.deepEqual(permissionOutcome('allow'), { label: TEXTS.allowed, answer: { behavior: 'allow' } });
  assert.deepEqual(permissionOutcome('deny'), { label: TEXTS.denied, answer: { behavior: 'deny', message: TEXTS.deniedMessage } });
  assert.deepEqual(permissionOutcome('expired'), { label: TEXTS.expired, answer: { behavior: 'deny', message: TEXTS.expiredMessage } });
});
