// The Claude panel in the real editor page in headless Chromium, started by
// the editor's own boot, with a stand-in page API: the toolbar button opens
// it, real typing sends a message, a turn's events draw with the rendered
// reply, and a permission question relayed as `brimvale-tool` becomes a card
// whose answer goes back through `tool_reply` — Enter in the prompt never
// answers it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, startForFile, openPage, gotoStartedEditor } from '../helpers/browser.mjs';
import { editorBooted } from '../helpers/canvas.mjs';

let server;
let browser;

startForFile(startBrowser, (started) => ({ server, browser } = started));

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__desktopEmit(n, p), [name, payload]);
const lines = (page) => page.$$eval('#claude-messages > .claude-line', (els) => els.map((el) => [
  el.className.replace('claude-line claude-', ''), (el.querySelector('.claude-act-sum') ?? el).textContent,
]));

test('the editor boot starts the panel: open, send, stream a turn, answer a permission card', async () => {
  const page = await browser.newPage();
  await page.addInitScript(() => {
    window.__asked = [];
    window.__replies = [];
    window.__desktopReplies = {
      claude_status: { claude: '/usr/local/bin/claude' },
      claude_ask: (args) => { window.__asked.push(args); return null; },
      claude_stop: null,
      tool_reply: (args) => { window.__replies.push(args); return null; },
    };
  });
  const errors = await gotoStartedEditor(page, `${server.url}/editor.html`);

  await page.click('#tool-ai');
  await page.waitForFunction(() => document.querySelector('#claude-messages .claude-assistant'));
  assert.equal(await page.evaluate(() => document.body.classList.contains('claude-open')), true);
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'ai-prompt');

  await page.keyboard.type('A login screen');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Shift');
  await page.keyboard.type('with a logo');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__asked.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__asked), [{ project: '', text: 'A login screen\nwith a logo', resume: null }]);
  assert.equal(await page.inputValue('#ai-prompt'), '');
  assert.equal(await page.isVisible('#claude-status'), true);

  await emit(page, 'claude', { kind: 'said', text: 'On it — a **login** screen with `Email`.' });
  await emit(page, 'claude', { kind: 'using', id: 't1', tool: 'create_screen', input: { name: 'Login' } });
  assert.equal(await page.textContent('#claude-status .claude-status-text'), 'Creating a screen…');

  // Claude Code asks before running a command: the card shows; Enter typed into the prompt answers nothing.
  await emit(page, 'brimvale-tool', { id: 41, method: 'permission', arguments: { tool_name: 'Bash', input: { command: 'flutter create app' } } });
  await page.waitForSelector('.claude-card .claude-allow');
  assert.equal(await page.textContent('.claude-card .claude-card-detail'), 'flutter create app');
  assert.equal(await page.evaluate(() => document.activeElement?.id), 'ai-prompt');
  await page.keyboard.type('y');
  // Enter's keyup comes in a later task than its keydown: once it is seen, whatever the keydown
  // started (a send, an answer to the card, all promise steps) has run.
  await page.evaluate(() => {
    window.__enterUps = 0;
    document.addEventListener('keyup', (e) => { if (e.key === 'Enter') window.__enterUps += 1; }, true);
  });
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__enterUps === 1);
  assert.deepEqual(await page.evaluate(() => window.__replies), []);
  assert.equal(await page.evaluate(() => window.__asked.length), 1, 'no second message while busy');
  await page.click('.claude-card .claude-allow');
  await page.waitForFunction(() => window.__replies.length === 1);
  assert.deepEqual(await page.evaluate(() => window.__replies), [{ id: 41, result: { behavior: 'allow' } }]);

  await emit(page, 'claude', { kind: 'answered', id: 't1', ok: true, summary: 'Added screen "login" with 5 elements' });
  await emit(page, 'claude', { kind: 'done', ok: true, session: 'sess-1', summary: 'Done it.', stopped_by: null });
  assert.deepEqual((await lines(page)).slice(1), [
    ['user', 'A login screen\nwith a logo'],
    ['assistant', 'On it — a login screen with Email.'],
    ['activity', 'Added screen "login" with 5 elements'],
    ['card', 'Claude wants to use Bashflutter create appAllowed'],
  ]);
  // The answered card is kept as a note.
  assert.deepEqual(await page.$eval('.claude-card', (el) => el.chatMessage), { role: 'note', text: 'Allowed: Bash flutter create app' });
  assert.equal(await page.textContent('.claude-assistant strong'), 'login');
  assert.equal(await page.textContent('.claude-assistant code'), 'Email');
  assert.equal(await page.isVisible('#claude-status'), false);

  // Idle: Escape in the prompt closes the panel and goes no further.
  await page.focus('#ai-prompt');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.body.classList.contains('claude-open')), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('outside the desktop app the button only says where Claude is available', async () => {
  const { page, problems } = await openPage(browser, `${server.url}/editor.html`, { desktop: false });
  await page.waitForFunction(editorBooted);
  await page.click('#tool-ai');
  await page.waitForFunction(() => document.getElementById('toast')?.textContent === 'Claude is available in the Brimvale desktop app');
  assert.equal(await page.evaluate(() => document.body.classList.contains('claude-open')), false);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a long saved chat opens at its newest lines and draws older ones when scrolled up to', async () => {
  const { page, problems } = await openPage(browser, `${server.url}/editor.html`);
  await page.waitForFunction(editorBooted);
  await page.evaluate(async () => {
    Object.assign(window.__desktopReplies, { claude_status: { claude: '/usr/local/bin/claude' }, claude_ask: null });
    (await import('/assets/js/state.js')).state.projectId = 'long-chat';
    const messages = Array.from({ length: 2000 }, (_, i) => (i % 2 ? { role: 'assistant', text: `reply **${i}**` } : { role: 'user', text: `message ${i}` }));
    localStorage.setItem('claude_chat:long-chat', JSON.stringify({ session: null, messages }));
  });
  await page.click('#tool-ai');
  await page.waitForSelector('#claude-messages .claude-line');
  const first = await page.evaluate(() => {
    const box = document.getElementById('claude-messages');
    return { drawn: box.children.length, last: box.lastElementChild.textContent, atBottom: box.scrollHeight - box.scrollTop - box.clientHeight < 2 };
  });
  assert.ok(first.drawn < 2000 && first.drawn >= 40, `only the newest lines are drawn (${first.drawn})`);
  assert.deepEqual([first.last, first.atBottom], ['reply 1999', true]);
  // Scrolling to the top draws the next older batch above, keeping the view on what was read.
  const topLine = await page.evaluate(() => {
    const box = document.getElementById('claude-messages');
    box.firstElementChild.id = 'was-top';
    box.scrollTop = 0;
    return box.children.length;
  });
  await page.waitForFunction((n) => document.getElementById('claude-messages').children.length > n, topLine);
  const after = await page.evaluate(() => {
    const box = document.getElementById('claude-messages');
    return { drawn: box.children.length, kept: Math.round(document.getElementById('was-top').getBoundingClientRect().top - box.getBoundingClientRect().top) };
  });
  assert.equal(after.drawn, first.drawn + 50, 'the next older batch was drawn');
  assert.ok(after.kept > 0, `the line that was at the top stays in view below the new ones (${after.kept})`);
  // Sending saves the last 200 lines, older undrawn ones included in the count.
  await page.fill('#ai-prompt', 'next');
  await page.press('#ai-prompt', 'Enter');
  const kept = await page.evaluate(() => JSON.parse(localStorage.getItem('claude_chat:long-chat')).messages);
  assert.deepEqual([kept.length, kept[0].text, kept[199].text], [200, 'reply **1801**', 'next']);
  assert.deepEqual(problems, []);
  await page.close();
});
