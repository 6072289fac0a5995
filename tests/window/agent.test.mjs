// End to end in the real app: the live page asks for a Claude turn, the app
// runs a stand-in Claude Code found on its PATH, and the turn's events reach
// the page in order; a second ask while the turn runs is refused.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { chmod, mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

import { startApp, APP_BINARY } from '../helpers/window.mjs';
import { waitFor } from '../helpers/wait.mjs';

async function script(file, body) {
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, `#!/bin/sh\n${body}`);
  await chmod(file, 0o755);
}

const jsonLines = (items) => items.map((o) => JSON.stringify(o)).join('\n') + '\n';

describe('Claude turn in the running app', { skip: !existsSync(APP_BINARY) && `no binary at ${APP_BINARY}` }, () => {
  let app;
  let root;
  let bin;
  let log;
  let gate;

  before(async () => {
    root = await mkdtemp(path.join(tmpdir(), 'brimvale-agent-window-'));
    bin = path.join(root, 'bin');
    log = path.join(root, 'log');
    gate = path.join(root, 'gate');
    const home = path.join(root, 'home');
    await mkdir(log, { recursive: true });
    // Python answers on PATH and the design skill is present, so the turn
    // goes straight to Claude Code.
    await script(path.join(bin, 'python'), 'echo "Python 3.12.1"\n');
    await mkdir(path.join(home, '.claude/skills/ui-ux-pro-max'), { recursive: true });
    await writeFile(path.join(home, '.claude/skills/ui-ux-pro-max/SKILL.md'), '# skill\n');

    await writeFile(path.join(root, 'part1.jsonl'), jsonLines([
      { type: 'system', subtype: 'init', session_id: 'e2e-session' },
      { type: 'assistant', message: { content: [
        { type: 'text', text: 'Looking at the canvas.' },
        { type: 'tool_use', id: 'tu1', name: 'mcp__brimvale__get_design', input: { page: 'home' } },
      ] } },
      { type: 'user', message: { content: [
        { type: 'tool_result', tool_use_id: 'tu1', content: [{ type: 'text', text: '{"ok":true,"summary":"One page, two screens."}' }] },
      ] } },
    ]));
    await writeFile(path.join(root, 'part2.jsonl'), jsonLines([
      { type: 'result', subtype: 'success', is_error: false, result: 'The canvas has two screens.', session_id: 'e2e-session' },
    ]));
    // Claude Code stand-in: records what it was given, says its first lines,
    // then holds the turn open until the test opens the gate.
    await script(path.join(bin, 'claude'), [
      `printf '%s\\n' "$@" > ${log}/args`,
      `pwd > ${log}/cwd`,
      `/bin/cat > ${log}/stdin`,
      `/bin/cat ${root}/part1.jsonl`,
      `while [ ! -f ${gate} ]; do /bin/sleep 0.05; done`,
      `/bin/cat ${root}/part2.jsonl`,
      '',
    ].join('\n'));

    app = await startApp({ home, env: { PATH: bin, USERPROFILE: undefined } });
    const listening = await app.execAsync(`
      const done = arguments[arguments.length - 1];
      window.__claudeEvents = [];
      window.desktopApi.event.listen('claude', (e) => {
        // The raw text keeps the member order the page receives.
        window.__claudeEvents.push(JSON.stringify(e.payload));
      }).then(() => done(true), (err) => done(String(err)));
    `);
    assert.equal(listening, true);
  });

  after(async () => {
    if (gate) await writeFile(gate, '').catch(() => {});
    await app?.close();
    if (root) await rm(root, { recursive: true, force: true });
  });

  const events = () => app.execute('return window.__claudeEvents.slice();');

  test('claude_status names the stand-in on PATH', async () => {
    const status = await app.invoke('claude_status');
    assert.deepEqual(status, { ok: true, value: { claude: path.join(bin, 'claude') } });
  });

  test('a turn streams its events and a second ask meanwhile is refused', async () => {
    const asked = await app.invoke('claude_ask', { project: 'e2e-project', text: 'Describe the canvas.', resume: null });
    assert.deepEqual(asked, { ok: true, value: null });

    const seen = await waitFor(async () => ((await events()).length >= 3 ? events() : null));
    assert.ok(seen, 'the first events arrived while Claude Code still runs');

    const second = await app.invoke('claude_ask', { project: 'e2e-project', text: 'And again.', resume: null });
    assert.deepEqual(second, { ok: false, error: 'Claude is still working on the last message.' });

    await writeFile(gate, '');
    const all = await waitFor(async () => {
      const list = await events();
      return list.some((e) => JSON.parse(e).kind === 'done') ? list : null;
    });
    assert.deepEqual(all, [
      '{"kind":"said","text":"Looking at the canvas."}',
      '{"kind":"using","id":"tu1","tool":"get_design","input":{"page":"home"}}',
      '{"kind":"answered","id":"tu1","ok":true,"summary":"One page, two screens."}',
      '{"kind":"done","ok":true,"session":"e2e-session","summary":"The canvas has two screens.","stopped_by":null}',
    ]);

    // Claude Code ran in the project's folder with its mcp.json, which names
    // the running app's bridge.
    const folder = path.join(app.dataDir, 'claude', 'e2e-project');
    assert.equal((await readFile(path.join(log, 'cwd'), 'utf8')).trim(), folder);
    assert.equal(await readFile(path.join(log, 'stdin'), 'utf8'), 'Describe the canvas.');
    const args = (await readFile(path.join(log, 'args'), 'utf8')).trimEnd().split('\n');
    assert.deepEqual(args.slice(0, 3), ['-p', '--mcp-config', path.join(folder, 'mcp.json')]);
    const project = JSON.parse(await readFile(path.join(folder, 'mcp.json'), 'utf8'));
    const started = await app.mcpConfig();
    assert.deepEqual(project.mcpServers.brimvale.args, started.mcpServers.brimvale.args);
    // The bridge token reaches the MCP server through its environment; no
    // command line the app starts carries it, since any account can read those.
    const token = started.mcpServers.brimvale.env.BRIMVALE_BRIDGE_TOKEN;
    assert.match(token, /^[0-9a-f]{32}$/);
    assert.ok(!args.some((a) => a.includes(token)), 'the token is not among Claude Code\'s arguments');
    assert.ok(!started.mcpServers.brimvale.args.some((a) => a.includes(token)), 'nor among the MCP server\'s');
  });

  test('claude_stop ends a running turn, which closes with failed', async () => {
    await rm(gate, { force: true });
    const before = (await events()).length;
    const asked = await app.invoke('claude_ask', { project: 'e2e-project', text: 'Once more.', resume: 'e2e-session' });
    assert.deepEqual(asked, { ok: true, value: null });
    assert.ok(await waitFor(async () => (await events()).length >= before + 3), 'the turn is under way');

    assert.deepEqual(await app.invoke('claude_stop'), { ok: true, value: null });
    const last = await waitFor(async () => {
      const list = await events();
      return list.length > before + 3 ? list[list.length - 1] : null;
    });
    assert.equal(last, '{"kind":"failed","detail":"Claude Code stopped (exit code: 137)."}');
    const args = (await readFile(path.join(log, 'args'), 'utf8')).trimEnd().split('\n');
    assert.deepEqual(args.slice(-2), ['--resume', 'e2e-session']);
  });

  test('claude_stop with no turn running answers null', async () => {
    assert.deepEqual(await app.invoke('claude_stop'), { ok: true, value: null });
  });

  test('a 100 MB flood on standard error: the window keeps answering and the page gets a bounded tail', async () => {
    const flooding = path.join(log, 'flooding');
    const flooded = path.join(log, 'flooded');
    await rm(gate, { force: true });
    // One line of 100 MB, written in ten pieces, then held open until the
    // test has asked the window for its version meanwhile.
    await script(path.join(bin, 'claude'), [
      '/bin/cat > /dev/null',
      `: > ${flooding}`,
      '{',
      "  i=0; while [ $i -lt 10 ]; do /usr/bin/head -c 10000000 /dev/zero | /usr/bin/tr '\\0' x; i=$((i+1)); done",
      `  : > ${flooded}`,
      `  while [ ! -f ${gate} ]; do /bin/sleep 0.05; done`,
      '} >&2',
      'exit 1',
      '',
    ].join('\n'));
    const before = (await events()).length;
    const asked = await app.invoke('claude_ask', { project: 'e2e-project', text: 'Flood.', resume: null });
    assert.deepEqual(asked, { ok: true, value: null });
    assert.ok(await waitFor(() => existsSync(flooding)), 'the flood started');

    let answers = 0;
    while (!existsSync(flooded) || answers < 3) {
      const version = await app.invoke('app_version');
      assert.equal(version.ok, true);
      assert.equal(typeof version.value, 'string');
      answers += 1;
    }
    await writeFile(gate, '');
    const last = await waitFor(async () => {
      const list = await events();
      return list.length > before ? list[list.length - 1] : null;
    }, 60000);
    assert.ok(last, 'the turn closed');
    const { kind, detail } = JSON.parse(last);
    assert.equal(kind, 'failed');
    assert.ok(detail.length <= 16384, `the tail sent to the page is bounded (${detail.length})`);
    assert.match(detail, /^x+ … \[rest of the line dropped\]$/);
    assert.equal((await app.invoke('app_version')).ok, true);
  });
});
