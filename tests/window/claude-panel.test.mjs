// The whole Claude chain in the real app: a message typed into the editor's
// Claude panel starts a turn, the app runs a stand-in Claude Code found on
// its PATH, which starts `brimvale mcp` from the turn's mcp.json and builds a
// screen through the design tools; the screen lands on the canvas, the panel
// shows the tool activity and the rendered reply, and after the window is
// closed and the app started again on the same data the chat and its session
// are still there.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { chmod, mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { startApp, storeSession, clickElement, skipWithoutService, configuredServicePort, ROOT } from '../helpers/window.mjs';
import { waitFor } from '../helpers/wait.mjs';
import { startServer } from '../service/harness.mjs';

const STAND_IN = path.join(ROOT, 'tests/window/claude-stand-in.mjs');

const skip = skipWithoutService();

async function script(file, body) {
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, `#!/bin/sh\n${body}`);
  await chmod(file, 0o755);
}

// Real key input into whatever has the focus, then Enter.
async function typeAndSend(app, text) {
  const keys = [...text].flatMap((c) => [{ type: 'keyDown', value: c }, { type: 'keyUp', value: c }]);
  keys.push({ type: 'keyDown', value: '\uE007' }, { type: 'keyUp', value: '\uE007' });
  await app.actions([{ type: 'key', id: 'keyboard', actions: keys }]);
}

// The transcript as [role, text] pairs (an activity by its summary line).
const transcript = (app) => app.execute(`return [...document.querySelectorAll('#claude-messages > .claude-line')].map((el) => [
  el.className.replace('claude-line claude-', ''), (el.querySelector('.claude-act-sum') || el).textContent]);`);

const turnOver = (app) => app.execute('return document.getElementById("claude-status").hidden');

describe('the Claude panel end to end in the running app', { skip }, () => {
  let service;
  let root;
  let home;
  let log;
  let app;
  let projectId;

  before(async () => {
    service = await startServer({ args: ['--port', configuredServicePort()] });
    root = await mkdtemp(path.join(tmpdir(), 'brimvale-claude-panel-'));
    home = path.join(root, 'home');
    log = path.join(root, 'claude-runs.jsonl');
    const bin = path.join(root, 'bin');
    // Python answers on PATH and the design skill is there, so the turn goes straight to Claude Code.
    await script(path.join(bin, 'python'), 'echo "Python 3.12.1"\n');
    await script(path.join(bin, 'claude'), `exec "${process.execPath}" "${STAND_IN}" "$@"\n`);
    await mkdir(path.join(home, '.claude/skills/ui-ux-pro-max'), { recursive: true });
    await writeFile(path.join(home, '.claude/skills/ui-ux-pro-max/SKILL.md'), '# skill\n');
    const me = await service.signUp('panel@example.com', 'Panel Tester');
    const made = await service.api('POST', '/v1/project', { token: me.access_token, body: { name: 'Chat shop' } });
    assert.equal(made.status, 201);
    projectId = made.body.uuid;

    const start = async () => {
      const started = await startApp({ home, env: { PATH: bin, USERPROFILE: undefined, CLAUDE_STAND_IN_LOG: log } });
      await storeSession(started, me);
      await started.navigate(`brimvale://localhost/editor.html?id=${projectId}`);
      assert.ok(await waitFor(() => started.execute('return document.body.dataset.boot === "project"')), 'the editor opened the project');
      return started;
    };
    app = await start();
    app.restart = start;
  });

  after(async () => {
    await app?.close();
    await service?.stop();
    if (root) await rm(root, { recursive: true, force: true });
  });

  test('a typed message builds a screen on the canvas; the chat survives closing and starting the app again', async () => {
    await clickElement(app, '#tool-ai');
    assert.ok(await waitFor(() => app.execute('return document.activeElement?.id === "ai-prompt"')), 'the panel opened with the prompt focused');
    await typeAndSend(app, 'A welcome screen');

    const reply = await waitFor(async () => (await turnOver(app)) && app.execute('return document.querySelector(".claude-assistant strong")?.textContent === "Welcome"'), 60000);
    assert.ok(reply, `the turn ended with the rendered reply: ${JSON.stringify(await transcript(app))}`);
    const lines = await transcript(app);
    assert.deepEqual(lines.slice(1).map(([role]) => role), ['user', 'assistant', 'activity', 'activity', 'assistant']);
    assert.deepEqual(lines.slice(1, 3), [['user', 'A welcome screen'], ['assistant', 'I’ll add the screen.']]);
    assert.match(lines[3][1], /^Added screen "welcome" with 1 element\b/);
    assert.equal(lines[5][1], 'Added the Welcome screen with a Hello there title.');
    assert.equal(await app.execute('return document.querySelector(".claude-assistant code")?.textContent'), 'Hello there');

    // The screen is on the canvas, drawn.
    const drawn = await app.execAsync(`const done = arguments[0];
      import('/assets/js/state.js').then(({ state }) => {
        const screen = state.nodes.find((n) => n.type === 'frame' && n.name === 'welcome');
        done(screen ? [!!document.getElementById('node-' + screen.id), document.getElementById('node-' + screen.id)?.textContent] : null);
      });`);
    assert.deepEqual(drawn, [true, 'Hello there']);

    // Claude Code was started with the turn's mcp.json and no session to resume.
    const first = JSON.parse(readFileSync(log, 'utf8').trim().split('\n')[0]);
    assert.equal(first.message, 'A welcome screen');
    assert.equal(first.args.includes('--resume'), false);

    const kept = JSON.parse(await app.execute('return localStorage.getItem(arguments[0])', [`claude_chat:${projectId}`]));
    assert.equal(kept.session, '5e55a0d1-0000-4000-8000-00000000c1a0');

    await app.closeWindowAndWait(15000);
    await app.waitForExit(15000);
    await app.close();
    app = await app.restart();

    await clickElement(app, '#tool-ai');
    assert.ok(await waitFor(async () => (await transcript(app)).length === lines.length), 'the chat came back');
    assert.deepEqual(await transcript(app), lines);
    assert.equal(await app.execute('return document.querySelector(".claude-assistant strong")?.textContent'), 'Welcome');

    // The next message continues the same Claude Code session.
    assert.ok(await waitFor(() => app.execute('return document.activeElement?.id === "ai-prompt"')));
    await typeAndSend(app, 'How many screens?');
    assert.ok(await waitFor(async () => (await transcript(app)).length === lines.length + 3 && turnOver(app), 60000), 'the second turn ended');
    const second = JSON.parse(readFileSync(log, 'utf8').trim().split('\n')[1]);
    assert.deepEqual(second.args.slice(-2), ['--resume', '5e55a0d1-0000-4000-8000-00000000c1a0']);
    assert.deepEqual((await transcript(app)).at(-1), ['assistant', 'There is 1 screen.']);
  });
});
