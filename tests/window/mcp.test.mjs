// End to end in the real app: an official MCP client starts `brimvale mcp`
// with the port and token from the app's own mcp.json; every request crosses
// the bridge into the live page as a `brimvale-tool` event, where a test
// double answers through `tool_reply`, and the answer comes back to the client.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';

import { Client as ClassicClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as ClassicStdio } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ModernClient } from '@modelcontextprotocol/client';
import { StdioClientTransport as ModernStdio } from '@modelcontextprotocol/client/stdio';

import { startApp, APP_BINARY } from '../helpers/window.mjs';
import { waitFor } from '../helpers/wait.mjs';

// The page side of the relay until the page's own tools exist: lists two
// tools, runs calls by name, and answers permission questions by tool name.
const PAGE_DOUBLE = `
  const done = arguments[arguments.length - 1];
  if (window.__toolLog) return done(false);
  window.__toolLog = [];
  const tools = [
    { name: 'get_design', title: 'Get design', description: 'The canvas.', inputSchema: { type: 'object', properties: {} } },
    { name: 'broken', title: 'Broken', description: 'Always fails.', inputSchema: { type: 'object', properties: {} } },
  ];
  window.desktopApi.event.listen('brimvale-tool', ({ payload }) => {
    window.__toolLog.push(payload);
    let result;
    if (payload.method === 'list') result = { ok: true, tools };
    else if (payload.method === 'permission')
      result = payload.arguments.tool_name === 'Bash' ? { behavior: 'allow' } : { behavior: 'deny', message: 'Not in this test.' };
    else if (payload.name === 'broken') result = { ok: false, summary: 'It broke \u2014 as it always does.' };
    else result = { ok: true, summary: 'Ran ' + payload.name + ' in the page.', call: payload.id, got: payload.arguments };
    window.desktopApi.core.invoke('tool_reply', { id: payload.id, result });
  }).then(() => done(true));
`;

describe('MCP client to the running app and back', { skip: !existsSync(APP_BINARY) && `no binary at ${APP_BINARY}` }, () => {
  let app;
  let server;

  before(async () => {
    // Signed out (fresh data folders), so the sign-in page stays put.
    app = await startApp();
    const config = await waitFor(() => app.mcpConfig());
    assert.ok(config, 'the app wrote mcp.json');
    server = config.mcpServers.brimvale;
    assert.deepEqual(server.args.slice(0, 2), ['mcp', '--port']);
    assert.match(server.env.BRIMVALE_BRIDGE_TOKEN, /^[0-9a-f]{32}$/);
    // The sign-in page answers no tool events of its own, so the double is
    // the only page side. Let it settle before the double goes in.
    await app.navigate(new URL('/auth.html', await app.url()).href);
    let last = '';
    await waitFor(async () => {
      const url = await app.url();
      const settled = url === last;
      last = url;
      return settled;
    });
    assert.match(last, /\/auth\.html/);
    assert.equal(await app.execAsync(PAGE_DOUBLE), true);
  });

  after(async () => {
    await app?.close();
  });

  const connectors = {
    classic: async () => {
      const client = new ClassicClient({ name: 'window-test', version: '1.0.0' });
      await client.connect(new ClassicStdio({ command: server.command, args: server.args, env: server.env, stderr: 'ignore' }));
      return client;
    },
    stateless: async () => {
      const client = new ModernClient({ name: 'window-test', version: '1.0.0' }, { versionNegotiation: { mode: { pin: '2026-07-28' } } });
      await client.connect(new ModernStdio({ command: server.command, args: server.args, env: server.env, stderr: 'ignore' }));
      return client;
    },
  };

  for (const [form, connect] of Object.entries(connectors)) {
    test(`${form} client: tools, calls and a permission question through the live page`, async () => {
      const client = await connect();
      try {
        const before = (await app.execute('return window.__toolLog.length')) ?? 0;

        const { tools } = await client.listTools();
        assert.deepEqual(tools.map((t) => t.name), ['get_design', 'broken', 'permission_prompt']);

        const ran = await client.callTool({ name: 'get_design', arguments: { page: 'Phone' } });
        assert.equal(ran.isError, false);
        const reply = JSON.parse(ran.content[0].text);
        assert.equal(reply.summary, 'Ran get_design in the page.');
        assert.deepEqual(reply.got, { page: 'Phone' });
        assert.equal(ran.content[0].text, `{"call":${reply.call},"got":{"page":"Phone"},"ok":true,"summary":"Ran get_design in the page."}`);

        const broke = await client.callTool({ name: 'broken', arguments: {} });
        assert.equal(broke.isError, true);
        assert.equal(broke.content[0].text, '{"ok":false,"summary":"It broke \u2014 as it always does."}');

        const allowed = await client.callTool({ name: 'permission_prompt', arguments: { tool_name: 'Bash', input: { command: 'flutter --version' } } });
        assert.equal(allowed.content[0].text, '{"behavior":"allow","updatedInput":{"command":"flutter --version"}}');
        const denied = await client.callTool({ name: 'permission_prompt', arguments: { tool_name: 'Write', input: {} } });
        assert.equal(denied.content[0].text, '{"behavior":"deny","message":"Not in this test."}');

        // What the page saw: no token, fresh ids counting up, the request's own members.
        const log = (await app.execute('return window.__toolLog')).slice(before);
        assert.deepEqual(log.map((p) => p.method), ['list', 'call', 'call', 'permission', 'permission']);
        for (const p of log) assert.equal(p.token, undefined);
        for (let i = 1; i < log.length; i += 1) assert.equal(log[i].id, log[i - 1].id + 1);
        assert.equal(log[1].id, reply.call);
        assert.deepEqual(log[1], { arguments: { page: 'Phone' }, id: reply.call, method: 'call', name: 'get_design' });
        assert.deepEqual(log[3], { arguments: { tool_name: 'Bash', input: { command: 'flutter --version' } }, id: log[3].id, method: 'permission' });
      } finally {
        await client.close();
      }
    });
  }

  test('a late or unknown tool_reply is accepted and dropped', async () => {
    for (const id of [0, 999999]) {
      const r = await app.invoke('tool_reply', { id, result: { ok: true } });
      assert.deepEqual(r, { ok: true, value: null });
    }
  });
});
