// The Claude panel in jsdom on the editor's own markup, with a stand-in page
// API: whether Claude Code is there, a turn's events drawn in order, the
// session that Claude Code no longer knows, failures, stopping, permission
// cards (Enter in the prompt never approves), the chat kept per project, and
// Claude's markup never running.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { JSDOM } from 'jsdom';
import { initAi, askPermission, onTurnEnd } from '../../../desktop/dist/assets/js/ai.js';
import { CHAT_KEY } from '../../../desktop/dist/assets/js/ai-rules.js';
import { state } from '../../../desktop/dist/assets/js/state.js';
import { hooks, setHooks } from '../../../desktop/dist/assets/js/hooks.js';

const EDITOR = readFileSync(new URL('../../../desktop/dist/editor.html', import.meta.url), 'utf8');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const settle = () => sleep(0);

// A stand-in page API: commands answer from `answers` (a value, a function, or
// an Error to reject with its message as the host does); `emit` sends an event.
function fakeApi(answers = {}) {
  const calls = [];
  const listeners = new Map();
  return {
    calls,
    asked: () => calls.filter((c) => c.cmd === 'claude_ask').map((c) => c.args),
    emit(name, payload) {
      for (const h of listeners.get(name) || []) h({ event: name, payload });
    },
    core: {
      async invoke(cmd, args) {
        calls.push({ cmd, args });
        let a = answers[cmd];
        if (typeof a === 'function') a = a(args);
        if (a instanceof Error) throw a.message;
        return a === undefined ? null : a;
      },
    },
    event: {
      async listen(name, handler) {
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(handler);
        return () => listeners.get(name).delete(handler);
      },
    },
  };
}

let store;
let toasts;
const saved = { ...hooks };

beforeEach(() => {
  store = new Map();
  toasts = [];
  setHooks({
    toast: (t) => toasts.push(t),
    readSetting: (k) => (store.has(k) ? store.get(k) : null),
    writeSetting: (k, v) => store.set(k, v),
  });
  state.projectId = 'p1';
  state.readonly = false;
});

afterEach(() => {
  setHooks({ toast: saved.toast, readSetting: saved.readSetting, writeSetting: saved.writeSetting });
  state.projectId = null;
  state.readonly = false;
});

/** The editor page with the panel started on it; `api` null leaves the page API out. */
function editor({ api = fakeApi({ claude_status: { claude: '/usr/bin/claude' } }) } = {}) {
  const dom = new JSDOM(EDITOR, { url: 'http://127.0.0.1/editor.html?id=p1', pretendToBeVisual: true });
  const doc = dom.window.document;
  const given = [];
  const panel = initAi({ doc, api, tools: (cb) => given.push(cb) });
  const $ = (id) => doc.getElementById(id);
  // Each line as [role, text]; an activity by its summary line.
  const lines = () => [...$('claude-messages').children].map((el) => [
    el.className.replace('claude-line claude-', ''),
    (el.querySelector('.claude-act-sum') ?? el).textContent,
  ]);
  const key = (k, extra = {}) => {
    const ev = new dom.window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra });
    $('ai-prompt').dispatchEvent(ev);
    return ev;
  };
  async function openPanel() {
    $('tool-ai').click();
    await settle();
  }
  async function send(text) {
    $('ai-prompt').value = text;
    key('Enter');
    await settle();
  }
  const claude = (payload) => api.emit('claude', payload);
  return { dom, doc, $, api, panel, given, lines, key, openPanel, send, claude };
}

test('not installed: the missing view and "Check again", then the greeting once it is found', async () => {
  let path = null;
  const api = fakeApi({ claude_status: () => ({ claude: path }) });
  const e = editor({ api });
  await e.openPanel();
  assert.ok(e.doc.body.classList.contains('claude-open'));
  assert.equal(e.$('claude-missing').hidden, false);
  assert.equal(e.$('claude-chat').hidden, true);
  e.$('claude-recheck').click();
  await settle();
  assert.deepEqual(toasts, ['Claude Code still isn’t installed']);
  path = '/home/pat/.local/bin/claude';
  e.$('claude-recheck').click();
  await settle();
  assert.equal(e.$('claude-missing').hidden, true);
  assert.equal(e.$('claude-chat').hidden, false);
  assert.deepEqual(e.lines(), [['assistant', 'Hi! Tell me what to design or change — e.g. “a login screen with email, password and a sign-in button”, or “make the buttons on the Home screen rounder”.']]);
  assert.notEqual(e.doc.activeElement, e.$('ai-prompt'), 'not focused by the recheck');
  // A found path is not asked for again.
  e.$('claude-close').click();
  await e.openPanel();
  assert.equal(api.calls.filter((c) => c.cmd === 'claude_status').length, 3);
  assert.equal(e.doc.activeElement, e.$('ai-prompt'));
  assert.equal(e.$('claude-setup').getAttribute('target'), '_blank');
});

test('opening refused without the desktop app, for viewers, and when the check fails', async () => {
  const plain = editor({ api: null });
  await plain.openPanel();
  assert.equal(plain.doc.body.classList.contains('claude-open'), false);
  assert.deepEqual(plain.given, [], 'no tools started outside the desktop app');

  state.readonly = true;
  const viewer = editor();
  await viewer.openPanel();
  assert.equal(viewer.doc.body.classList.contains('claude-open'), false);
  state.readonly = false;

  const broken = editor({ api: fakeApi({ claude_status: new Error('no host') }) });
  await broken.openPanel();
  assert.equal(broken.$('claude-chat').hidden, true);
  assert.deepEqual(toasts, ['Claude is available in the Brimvale desktop app', 'Viewers can’t edit with Claude', 'Couldn’t check for Claude Code: no host']);
});

test('the panel hands its permission cards and turn-end queue to the design tools', () => {
  const e = editor();
  assert.equal(e.given.length, 1);
  assert.equal(e.given[0].onPermission, askPermission);
  assert.equal(e.given[0].onTurnEnd, onTurnEnd);
});

test('a turn: said, using with readable names, answered merged per tool, done', async () => {
  const e = editor();
  await e.openPanel();
  await e.send('  a login screen  ');
  assert.deepEqual(e.api.asked(), [{ project: 'p1', text: 'a login screen', resume: null }]);
  assert.equal(e.$('ai-prompt').value, '');
  assert.equal(e.$('claude-status').hidden, false);
  assert.equal(e.$('claude-status').querySelector('.claude-status-text').textContent, 'Thinking…');
  assert.match(e.$('claude-status').querySelector('.claude-status-time').textContent, /^\(0s · $/);

  e.claude({ kind: 'preparing', text: 'Installing the design skill…' });
  assert.equal(e.$('claude-status').querySelector('.claude-status-text').textContent, 'Installing the design skill…');
  e.claude({ kind: 'said', text: 'Let me look **first**.' });
  e.claude({ kind: 'using', id: 't1', tool: 'get_design', input: null });
  assert.equal(e.$('claude-status').querySelector('.claude-status-text').textContent, 'Reading the design…');
  e.claude({ kind: 'answered', id: 't1', ok: true, summary: 'One page, no screens' });
  for (const id of ['a1', 'a2', 'a3']) e.claude({ kind: 'using', id, tool: 'add_elements', input: { parent: 'n1' } });
  e.claude({ kind: 'answered', id: 'a1', ok: true, summary: 'Added 2 elements' });
  e.claude({ kind: 'answered', id: 'a2', ok: false, summary: 'No element with id "n9"' });
  assert.equal(e.$('claude-status').querySelector('.claude-status-text').textContent, 'Adding elements…');
  e.claude({ kind: 'answered', id: 'a3', ok: true, summary: '' });
  e.claude({ kind: 'answered', id: 'never-seen', ok: false, summary: 'ignored' });
  e.claude({ kind: 'using', id: 'b1', tool: 'Bash', input: { command: 'flutter analyze' } });
  e.claude({ kind: 'answered', id: 'b1', ok: false, summary: 'exit 1' });
  e.claude({ kind: 'using', id: 'a4', tool: 'add_elements', input: {} });
  e.claude({ kind: 'answered', id: 'a4', ok: true, summary: 'Added 1 element' });
  e.claude({ kind: 'done', ok: true, session: 'sess-1', summary: 'Built the login screen.', stopped_by: null });
  await settle();

  assert.deepEqual(e.lines().slice(1), [
    ['user', 'a login screen'],
    ['assistant', 'Let me look first.'],
    ['activity', 'One page, no screens'],
    ['activity', 'Add elements · used 3 times · 1 failed'],
    ['activity', 'Running flutter analyze — exit 1'],
    ['activity', 'Added 1 element'],
  ]);
  assert.equal(e.$('claude-messages').querySelector('.claude-assistant strong')?.textContent, 'first', 'replies are rendered');
  const merged = e.$('claude-messages').children[4];
  assert.equal(merged.querySelector('.claude-act-sum').className, 'claude-act-sum partial many');
  assert.equal(merged.querySelector('.claude-act-rows').hidden, true);
  merged.querySelector('.claude-act-sum').click();
  assert.equal(merged.querySelector('.claude-act-rows').hidden, false, 'a click opens the rows');
  assert.deepEqual([...merged.querySelectorAll('.claude-act-row')].map((r) => [r.className, r.textContent]), [
    ['claude-act-row ok', 'Added 2 elements'], ['claude-act-row failed', 'No element with id "n9"'], ['claude-act-row ok', 'Adding elements'],
  ]);
  merged.querySelector('.claude-act-sum').click();
  assert.equal(merged.querySelector('.claude-act-rows').hidden, true, 'a second click closes them');
  assert.equal(e.$('claude-messages').children[5].querySelector('.claude-act-sum').className, 'claude-act-sum failed');
  assert.equal(e.$('claude-status').hidden, true);

  const kept = JSON.parse(store.get(`${CHAT_KEY}p1`));
  assert.equal(kept.session, 'sess-1');
  assert.equal(kept.messages.length, 7, 'the greeting, the message and the turn');
  assert.deepEqual(kept.messages[4], { role: 'activity', tool: 'add_elements', items: [{ text: 'Added 2 elements', ok: true }, { text: 'No element with id "n9"', ok: false }, { text: 'Adding elements', ok: true }] });
  // The next message resumes the session.
  await e.send('now make it blue');
  assert.deepEqual(e.api.asked()[1], { project: 'p1', text: 'now make it blue', resume: 'sess-1' });
});

test('how a turn ends: done in its forms, failed, a refused ask', async () => {
  const cases = [
    // [events after the message, last transcript line, or null for none added]
    [[{ kind: 'said', text: 'All set.' }, { kind: 'done', ok: true, session: null, summary: 'All set.', stopped_by: null }], ['assistant', 'All set.']],
    [[{ kind: 'done', ok: true, session: null, summary: '', stopped_by: null }], ['assistant', 'Done.']],
    [[{ kind: 'done', ok: true, session: null, summary: 'Summary only', stopped_by: null }], ['assistant', 'Summary only']],
    [[{ kind: 'done', ok: false, session: null, summary: '', stopped_by: null }], ['error', 'Claude Code ran into a problem.']],
    [[{ kind: 'done', ok: false, session: null, summary: 'Claude Code stopped (error_max_turns).', stopped_by: 'It stopped after its turn limit.' }], ['error', 'It stopped after its turn limit.']],
    [[{ kind: 'failed', detail: 'Python could not be installed.' }], ['error', 'Python could not be installed.']],
    [[{ kind: 'failed', detail: '' }], ['error', 'Claude Code stopped unexpectedly.']],
  ];
  for (const [events, last] of cases) {
    const e = editor();
    await e.openPanel();
    await e.send('go');
    for (const ev of events) e.claude(ev);
    assert.deepEqual(e.lines().at(-1), last, JSON.stringify(events));
    assert.equal(e.$('claude-status').hidden, true);
    // Finished: another message can go.
    await e.send('again');
    assert.equal(e.api.asked().length, 2);
  }
  const refused = editor({ api: fakeApi({ claude_status: { claude: '/c' }, claude_ask: new Error('Claude is still working on the last message.') }) });
  await refused.openPanel();
  await refused.send('hello');
  assert.deepEqual(refused.lines().at(-1), ['error', 'Claude is still working on the last message.']);
  assert.equal(refused.$('claude-status').hidden, true);
  // Events of no turn of this panel change nothing.
  refused.claude({ kind: 'said', text: 'stray' });
  assert.deepEqual(refused.lines().at(-1), ['error', 'Claude is still working on the last message.']);
});

test('a failed command shows one sentence with its output folded beneath, as text', async () => {
  const trace = '`claude plugin list --json` failed: node:fs:446\n  return binding.readFileUtf8(path, stringToFlags(options.flag));\n                 ^\n\nTypeError: <b>x</b>\n    at Object.readFileSync (node:fs:446:20)';
  const e = editor();
  await e.openPanel();
  await e.send('go');
  e.claude({ kind: 'failed', detail: trace });
  const line = e.$('claude-messages').lastElementChild;
  assert.equal(line.className, 'claude-line claude-error');
  assert.equal(line.firstChild.textContent, 'Claude Code’s command “claude plugin list --json” failed.');
  const fold = line.querySelector('details.claude-error-detail');
  assert.equal(fold.open, false, 'folded');
  assert.equal(fold.querySelector('summary').textContent, 'Details');
  assert.equal(fold.querySelector('pre').textContent, trace);
  assert.equal(line.querySelector('b'), null);
  // The transcript keeps the whole text, so a reopened chat folds it the same way.
  assert.equal(JSON.parse(store.get(`${CHAT_KEY}p1`)).messages.at(-1).text, trace);
  const again = editor();
  await again.openPanel();
  const restored = again.$('claude-messages').lastElementChild;
  assert.equal(restored.firstChild.textContent, 'Claude Code’s command “claude plugin list --json” failed.');
  assert.equal(restored.querySelector('details pre').textContent, trace);
  // A plain sentence has nothing to fold.
  await again.send('again');
  again.claude({ kind: 'failed', detail: 'Claude Code stopped (exit code: 1).' });
  const plain = again.$('claude-messages').lastElementChild;
  assert.equal(plain.textContent, 'Claude Code stopped (exit code: 1).');
  assert.equal(plain.querySelector('details'), null);
});

test('session_missing asks again with the same message and without the session', async () => {
  store.set(`${CHAT_KEY}p1`, JSON.stringify({ session: 'gone-session', messages: [{ role: 'user', text: 'earlier' }] }));
  const e = editor();
  await e.openPanel();
  await e.send('continue please');
  e.claude({ kind: 'session_missing' });
  await settle();
  assert.deepEqual(e.api.asked(), [
    { project: 'p1', text: 'continue please', resume: 'gone-session' },
    { project: 'p1', text: 'continue please', resume: null },
  ]);
  assert.equal(e.$('claude-status').hidden, false, 'still busy');
  assert.equal(JSON.parse(store.get(`${CHAT_KEY}p1`)).session, null);
  e.claude({ kind: 'done', ok: true, session: 'fresh-session', summary: 'Continued.', stopped_by: null });
  assert.equal(JSON.parse(store.get(`${CHAT_KEY}p1`)).session, 'fresh-session');
});

test('stop during a turn: claude_stop, a "Stopped." note, running calls failed, deferred work dropped', async () => {
  const e = editor();
  await e.openPanel();
  await e.send('build it');
  e.claude({ kind: 'using', id: 'c1', tool: 'create_screen', input: {} });
  e.claude({ kind: 'answered', id: 'c1', ok: true, summary: 'Added screen "home"' });
  e.claude({ kind: 'using', id: 'c2', tool: 'create_screen', input: {} });
  let opened = 0;
  onTurnEnd(() => { opened += 1; });
  const esc = e.key('Escape');
  assert.equal(esc.defaultPrevented, true);
  assert.ok(e.doc.body.classList.contains('claude-open'), 'Escape while busy stops, it does not close');
  assert.deepEqual(e.api.calls.filter((c) => c.cmd === 'claude_stop').length, 1);
  assert.equal(e.$('claude-status').querySelector('.claude-status-text').textContent, 'Stopping…');
  e.$('claude-status').querySelector('.claude-status-stop').click();
  assert.deepEqual(e.api.calls.filter((c) => c.cmd === 'claude_stop').length, 1, 'one stop per turn');
  e.claude({ kind: 'failed', detail: 'Claude Code stopped (exit code: 137).' });
  assert.deepEqual(e.lines().slice(-2), [
    ['activity', 'Create screen · used 2 times · 1 failed'],
    ['note', 'Stopped.'],
  ]);
  assert.equal(e.$('claude-messages').children[2].querySelectorAll('.claude-act-row')[1].textContent, 'Creating a screen — stopped');
  await sleep(350);
  assert.equal(opened, 0);
  // Escape when idle closes the panel.
  e.key('Escape');
  assert.equal(e.doc.body.classList.contains('claude-open'), false);
});

test('onTurnEnd waits for the turn, and runs 300 ms later', async () => {
  const e = editor();
  await e.openPanel();
  const ran = [];
  onTurnEnd(() => ran.push('idle'));
  await sleep(350);
  assert.deepEqual(ran, ['idle']);
  await e.send('open the other project');
  onTurnEnd(() => ran.push('after'));
  await sleep(350);
  assert.deepEqual(ran, ['idle'], 'held while the turn runs');
  e.claude({ kind: 'done', ok: true, session: null, summary: 'ok', stopped_by: null });
  await sleep(100);
  assert.deepEqual(ran, ['idle']);
  await sleep(300);
  assert.deepEqual(ran, ['idle', 'after']);
});

test('permission cards: Enter in the prompt does not allow; Allow, Deny and expiry answer and leave notes', async () => {
  const e = editor();
  await e.openPanel();
  await e.send('clean the build');
  e.$('ai-prompt').focus();
  const first = askPermission({ tool_name: 'Bash', input: { command: 'rm -rf build' } });
  await settle();
  const card = e.$('claude-messages').lastElementChild;
  assert.equal(card.querySelector('.claude-card-title').textContent, 'Claude wants to use Bash');
  assert.equal(card.querySelector('.claude-card-detail').textContent, 'rm -rf build');
  assert.equal(e.doc.activeElement, e.$('ai-prompt'), 'the prompt keeps the focus');
  assert.equal(e.$('claude-status').querySelector('.claude-status-text').textContent, 'Waiting for your answer…');
  let answer = null;
  first.then((a) => { answer = a; });
  e.$('ai-prompt').value = 'y';
  e.key('Enter');
  await settle();
  assert.equal(answer, null, 'Enter typed into the prompt approves nothing');
  card.querySelector('.claude-allow').click();
  assert.deepEqual(await first, { behavior: 'allow' });
  assert.equal(card.querySelector('.claude-card-choice').textContent, 'Allowed');
  assert.equal(card.querySelector('button'), null);

  // Focus elsewhere: Deny takes it, never Allow.
  e.$('ai-prompt').blur();
  const second = askPermission({ tool_name: 'mcp__brimvale__delete_elements', input: { ids: ['n1', 'n2'] } });
  const card2 = e.$('claude-messages').lastElementChild;
  assert.equal(e.doc.activeElement, card2.querySelector('.claude-deny'));
  card2.querySelector('.claude-deny').click();
  assert.deepEqual(await second, { behavior: 'deny', message: 'The person denied this in Brimvale.' });

  const third = askPermission({ tool_name: 'Write', input: {} });
  const card3 = e.$('claude-messages').lastElementChild;
  assert.equal(card3.querySelector('.claude-card-detail'), null, 'no detail box without a detail');
  e.claude({ kind: 'done', ok: true, session: null, summary: 'Stopped early.', stopped_by: null });
  assert.deepEqual(await third, { behavior: 'deny', message: 'The request expired.' });
  assert.equal(card3.querySelector('.claude-card-choice').textContent, 'No longer needed');

  const notes = JSON.parse(store.get(`${CHAT_KEY}p1`)).messages.filter((m) => m.role === 'note').map((m) => m.text);
  assert.deepEqual(notes, ['Allowed: Bash rm -rf build', 'Denied: delete_elements {"ids":["n1","n2"]}', 'No longer needed: Write']);
});

test('reopening the project restores its chat and session; another project has its own', async () => {
  const first = editor();
  await first.openPanel();
  await first.send('a profile screen');
  first.claude({ kind: 'said', text: 'Building it.' });
  first.claude({ kind: 'using', id: 'x', tool: 'create_screen', input: {} });
  first.claude({ kind: 'answered', id: 'x', ok: true, summary: 'Added screen "profile"' });
  first.claude({ kind: 'done', ok: true, session: 'sess-9', summary: 'Building it.', stopped_by: null });
  const before = first.lines();
  first.panel.dispose();

  const again = editor();
  await again.openPanel();
  assert.deepEqual(again.lines(), before);
  await again.send('and a settings screen');
  assert.equal(again.api.asked()[0].resume, 'sess-9');

  state.projectId = 'p2';
  const other = editor();
  await other.openPanel();
  assert.equal(other.lines().length, 1, 'only the greeting');
  await other.send('hi');
  assert.equal(other.api.asked()[0].resume, null);
});

test('a saved chat of 250 lines shows them all and keeps its last 200 with the next save', async () => {
  const messages = Array.from({ length: 250 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', text: `line ${i}` }));
  store.set(`${CHAT_KEY}p1`, JSON.stringify({ session: null, messages }));
  const e = editor();
  await e.openPanel();
  assert.equal(e.lines().length, 250);
  await e.send('one more');
  const kept = JSON.parse(store.get(`${CHAT_KEY}p1`)).messages;
  assert.equal(kept.length, 200);
  assert.deepEqual([kept[0].text, kept[199].text], ['line 51', 'one more']);
});

test('a saved chat that is corrupt, of the wrong shape or huge shows as a new chat', async () => {
  for (const raw of ['{not json', '{"session":"s","messages":"all"}', JSON.stringify({ session: 's', messages: [{ role: 'user', text: 'x'.repeat(1_100_000) }] })]) {
    store.set(`${CHAT_KEY}p1`, raw);
    const e = editor();
    await e.openPanel();
    assert.equal(e.lines().length, 1, raw.slice(0, 30));
    assert.equal(e.lines()[0][0], 'assistant');
    await e.send('hello');
    assert.equal(e.api.asked()[0].resume, null);
  }
});

test('markup from Claude, tools and storage runs nothing and shows as text', async () => {
  const evil = '<img src=x onerror="window.__ran=1"><script>window.__ran=2</script><b>bold</b>';
  store.set(`${CHAT_KEY}p1`, JSON.stringify({ session: null, messages: [{ role: 'note', text: evil }, { role: 'activity', text: `✓ ${evil}` }] }));
  const e = editor();
  await e.openPanel();
  await e.send(evil);
  e.claude({ kind: 'said', text: evil });
  e.claude({ kind: 'using', id: 'h', tool: 'Bash', input: { command: evil } });
  e.claude({ kind: 'answered', id: 'h', ok: false, summary: evil });
  askPermission({ tool_name: evil, input: { command: evil } });
  e.claude({ kind: 'failed', detail: evil });
  await settle();
  const box = e.$('claude-messages');
  assert.equal(box.querySelector('img, script, b'), null, box.innerHTML);
  assert.equal(e.dom.window.__ran, undefined);
  assert.ok(e.lines().filter(([, t]) => t.includes('<script>')).length >= 5, 'shown as text');
});
