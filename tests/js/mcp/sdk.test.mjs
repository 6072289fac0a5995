// Real MCP clients that nobody here wrote drive `brimvale mcp` against a fake
// bridge on loopback: the official SDK's classic client (initialize first)
// and its 2.x client pinned to the stateless protocol version.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';

import { Client as ClassicClient } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport as ClassicStdio } from '@modelcontextprotocol/sdk/client/stdio.js';
import { Client as ModernClient } from '@modelcontextprotocol/client';
import { StdioClientTransport as ModernStdio } from '@modelcontextprotocol/client/stdio';

import { BINARY, TOKEN, PAGE_TOOLS, startFakeBridge, closedPort } from './fake-bridge.mjs';
import { APP_VERSION } from '../../../webservice/version.mjs';

const OPENING =
  "Brimvale is a design tool for Flutter apps. You are working in the person's open project through these tools; " +
  'they watch the canvas change as you go, and every edit you make is on their undo history like one of their own.';
const NOT_RUNNING = 'Brimvale is not running, or its window is closed';

const FORMS = [
  {
    // Started the way mcp.json tells Claude Code to: the token in the environment.
    name: 'classic client',
    async connect(port, token = TOKEN) {
      const transport = new ClassicStdio({
        command: BINARY, args: ['mcp', '--port', String(port)], env: { BRIMVALE_BRIDGE_TOKEN: token }, stderr: 'ignore',
      });
      const client = new ClassicClient({ name: 'brimvale-tests', version: '1.0.0' });
      await client.connect(transport);
      return client;
    },
  },
  {
    // Callers that still pass the token as an argument are served too.
    name: 'stateless client pinned to 2026-07-28',
    async connect(port, token = TOKEN) {
      const transport = new ModernStdio({ command: BINARY, args: ['mcp', '--port', String(port), '--token', token], stderr: 'ignore' });
      const client = new ModernClient(
        { name: 'brimvale-tests', version: '1.0.0' },
        { versionNegotiation: { mode: { pin: '2026-07-28' } } },
      );
      await client.connect(transport);
      assert.equal(client.getProtocolEra(), 'modern');
      assert.equal(client.getNegotiatedProtocolVersion(), '2026-07-28');
      return client;
    },
  },
];

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

describe('brimvale mcp under official MCP clients', { skip: !existsSync(BINARY) && `no binary at ${BINARY}` }, () => {
  for (const form of FORMS) {
    describe(form.name, () => {
      let bridge;
      let client;
      before(async () => {
        bridge = await startFakeBridge();
        client = await form.connect(bridge.port);
      });
      after(async () => {
        await client?.close();
        await bridge?.close();
      });

      test('server information and instructions', () => {
        const info = client.getServerVersion();
        assert.equal(info.name, 'brimvale');
        assert.equal(info.title, 'Brimvale');
        assert.equal(info.version, APP_VERSION);
        const instructions = client.getInstructions();
        assert.ok(instructions.startsWith(OPENING), instructions.slice(0, 120));
        assert.equal(Buffer.byteLength(instructions, 'utf8'), 5372);
      });

      test('the tool list is the page’s tools with permission_prompt last, fresh every time', async () => {
        const before = bridge.requests.filter((r) => r.method === 'list').length;
        for (let i = 0; i < 2; i += 1) {
          const { tools } = await client.listTools();
          assert.deepEqual(tools.map((t) => t.name), [...PAGE_TOOLS.map((t) => t.name), 'permission_prompt']);
          assert.deepEqual(tools[0].annotations, PAGE_TOOLS[0].annotations);
          const permission = tools.at(-1);
          assert.equal(permission.title, 'Ask the person');
          assert.equal(permission.description, 'Used by Claude Code itself to ask the person for permission. Never call it directly.');
          assert.deepEqual(permission.inputSchema.required, ['tool_name', 'input']);
          assert.equal(permission.annotations, undefined);
        }
        // Never served from a cache: the open page decides the list.
        assert.equal(bridge.requests.filter((r) => r.method === 'list').length, before + 2);
      });

      test('callTool maps ok to isError and carries the page reply as sorted compact text', async () => {
        const done = await client.callTool({ name: 'get_design', arguments: {} });
        assert.equal(done.isError, false);
        assert.equal(textOf(done), '{"id":"n12","ok":true,"summary":"Ran get_design."}');

        const failed = await client.callTool({ name: 'get_design', arguments: { fail: true } });
        assert.equal(failed.isError, true);
        assert.equal(textOf(failed), '{"ok":false,"summary":"No element n9 \u2014 call get_design for ids."}');

        const last = bridge.requests.at(-1);
        assert.deepEqual(last, { arguments: { fail: true }, method: 'call', name: 'get_design', token: TOKEN });
      });

      test('permission_prompt answers in the shapes Claude Code expects', async () => {
        const allowed = await client.callTool({
          name: 'permission_prompt',
          arguments: { tool_name: 'Bash', input: { command: 'ls' }, tool_use_id: 't1' },
        });
        assert.equal(allowed.isError, undefined);
        assert.equal(textOf(allowed), '{"behavior":"allow","updatedInput":{"command":"ls"}}');

        const denied = await client.callTool({ name: 'permission_prompt', arguments: { tool_name: 'Write', input: { path: 'x' } } });
        assert.equal(textOf(denied), '{"behavior":"deny","message":"Not that one."}');

        const asked = bridge.requests.at(-1);
        assert.deepEqual(asked, { arguments: { tool_name: 'Write', input: { path: 'x' } }, method: 'permission', token: TOKEN });
      });

      test('one connection carries every call, with the token on every line', () => {
        assert.equal(bridge.connections, 1);
        assert.ok(bridge.lines.length >= 6);
        for (const line of bridge.lines) {
          assert.equal(JSON.parse(line).token, TOKEN);
          assert.equal(line, JSON.stringify(sortKeys(JSON.parse(line))), 'compact, members sorted');
        }
      });
    });

    describe(`${form.name}: failures`, () => {
      test('a wrong token surfaces as an internal error with the refusal', async () => {
        const bridge = await startFakeBridge();
        const client = await form.connect(bridge.port, 'f'.repeat(32));
        try {
          await assert.rejects(client.listTools(), (e) => e.code === -32603 && e.message.includes('refused: wrong token'));
          const result = await client.callTool({ name: 'get_design', arguments: {} });
          assert.equal(result.isError, true);
          assert.equal(textOf(result), '{"ok":false,"summary":"refused: wrong token"}');
        } finally {
          await client.close();
          await bridge.close();
        }
      });

      test('a stopped application gives the not-running text', async () => {
        const client = await form.connect(await closedPort());
        try {
          await assert.rejects(client.listTools(), (e) => e.code === -32603 && e.message.includes(NOT_RUNNING));
          const result = await client.callTool({ name: 'get_design', arguments: {} });
          assert.equal(result.isError, true);
          assert.equal(textOf(result), `{"ok":false,"summary":"${NOT_RUNNING}"}`);
          const permission = await client.callTool({ name: 'permission_prompt', arguments: { tool_name: 'Bash', input: {} } });
          assert.equal(textOf(permission), `{"behavior":"deny","message":"${NOT_RUNNING}"}`);
        } finally {
          await client.close();
        }
      });
    });
  }

  test('the executable: usage and exit 2 for bad arguments, exit 0 at end of input', () => {
    for (const args of [[], ['--port'], ['--port', '4o', '--token', 't'], ['--port', '65536', '--token', 't'], ['--port', '1']]) {
      const run = spawnSync(BINARY, ['mcp', ...args], { input: '{"jsonrpc":"2.0","id":1,"method":"ping"}\n', encoding: 'utf8' });
      assert.equal(run.status, 2, JSON.stringify(args));
      assert.equal(run.stderr, 'usage: brimvale mcp --port <port> --token <token>\n');
      assert.equal(run.stdout, '');
    }
    const ok = spawnSync(BINARY, ['mcp', '--port', '1', '--token', 't'], {
      input: '{"jsonrpc":"2.0","id":1,"method":"ping"}\r\n{"jsonrpc":"2.0","method":"notifications/initialized"}\n',
      encoding: 'utf8',
    });
    assert.equal(ok.status, 0);
    assert.equal(ok.stdout, '{"id":1,"jsonrpc":"2.0","result":{}}\n');
  });
});

test('a client that closes its end of standard output does not kill the server', { skip: !existsSync(BINARY) }, async () => {
  const child = spawn(BINARY, ['mcp', '--port', '1', '--token', 't'], { stdio: ['pipe', 'pipe', 'ignore'] });
  child.stdout.destroy();
  child.stdin.on('error', () => {});
  child.stdin.end('{"jsonrpc":"2.0","id":1,"method":"ping"}\n'.repeat(1000));
  const [code, signal] = await once(child, 'exit');
  assert.equal(signal, null);
  assert.equal(code, 0);
});

function sortKeys(value) {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sortKeys(value[k])]));
  }
  return value;
}
