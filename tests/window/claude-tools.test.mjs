// Claude's tools end to end in the real app: the official MCP SDK client
// starts `brimvale mcp` from the app's own mcp.json, and every call crosses
// the bridge into the live page. The dashboard answers the project tools
// against the local web service; the editor answers all 34 design and
// project tools, builds a screen, reports on it, undoes it, and exports the
// code into the Downloads folder.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { startApp, storeSession, skipWithoutService, configuredServicePort } from '../helpers/window.mjs';
import { startServer } from '../service/harness.mjs';
import { waitFor } from '../helpers/wait.mjs';

const skip = skipWithoutService();

/** The reply object of a tool call (the MCP text content is its JSON). */
async function callTool(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args });
  return { ...JSON.parse(r.content[0].text), isError: r.isError };
}

describe('Claude\'s tools in the running app', { skip }, () => {
  let service;
  let app;
  let client;
  let projectId;

  before(async () => {
    service = await startServer({ args: ['--port', configuredServicePort()] });
    app = await startApp();
    const me = await service.signUp('claude@example.com', 'Claude Tester');
    await storeSession(app, me);
    await app.navigate('brimvale://localhost/dashboard.html');
    assert.ok(await waitFor(() => app.execute('return document.body.dataset.started === "1"')), 'the dashboard started');
    const config = await waitFor(() => app.mcpConfig());
    const server = config.mcpServers.brimvale;
    client = new Client({ name: 'window-claude-tools', version: '1.0.0' });
    // Started as Claude Code starts it from mcp.json: the token comes in the environment.
    await client.connect(new StdioClientTransport({ command: server.command, args: server.args, env: server.env, stderr: 'ignore' }));
  });

  after(async () => {
    await client?.close();
    await app?.close();
    await service?.stop();
  });

  test('the dashboard lists the project tools and answers them against the web service', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['list_projects', 'create_project', 'open_project', 'pin_project', 'delete_project', 'permission_prompt']);
    assert.deepEqual(await callTool(client, 'list_projects'), { ok: true, summary: '0 projects', projects: [], isError: false });
    const made = await callTool(client, 'create_project', { name: 'Claude’s shop' });
    assert.equal(made.summary, 'Created project "Claude’s shop"');
    projectId = made.id;
    const listed = await callTool(client, 'list_projects');
    assert.deepEqual(listed.projects.map((p) => [p.id, p.name, p.owned, p.open]), [[projectId, 'Claude’s shop', true, false]]);
    const design = await callTool(client, 'get_design');
    assert.deepEqual([design.ok, design.summary, design.isError], [false, 'Unknown tool "get_design"', true]);
    // The dashboard reloaded its cards after the tool changed the list.
    assert.ok(await waitFor(async () => (await app.execute('return [...document.querySelectorAll("#project-grid .project-name")].map((n) => n.textContent)')).includes('Claude’s shop')));
  });

  test('the editor answers all tools: build a screen, read it, check it, undo it, export it', async () => {
    await app.navigate(`brimvale://localhost/editor.html?id=${projectId}`);
    assert.ok(await waitFor(() => app.execute('return document.body.dataset.started === "1"')), 'the editor started');
    // The editor's start-up answers already; starting it again keeps the one listener.
    await app.execAsync('const done = arguments[0]; import("/assets/js/claude-tools.js").then((m) => { m.initClaudeTools(); done(true); });');
    // The editor's tools are offered once the app has the editor answering.
    const offered = async () => (await client.listTools()).tools;
    assert.ok(await waitFor(async () => (await offered()).length === 35), 'the editor\'s 35 tools are offered');
    const tools = await offered();
    assert.equal(tools.length, 35);
    assert.equal(tools[34].name, 'permission_prompt');
    assert.equal(tools[0].name, 'get_design');

    const made = await callTool(client, 'create_screen', {
      name: 'Welcome',
      children: [
        { type: 'text', text: 'Hello there', fontSize: 28, fontWeight: '700' },
        { type: 'text', text: 'faint print', color: '#d1d5db' },
        { type: 'button', text: 'Start' },
      ],
    });
    assert.equal(made.ok, true, made.summary);
    assert.match(made.summary, /^Added screen "welcome" with 4 elements/);

    const design = await callTool(client, 'get_design');
    const screen = design.canvas.find((n) => n.id === made.id);
    assert.deepEqual(screen.children.map((c) => c.text ?? c.type), ['Hello there', 'faint print', 'container']);

    const checked = await callTool(client, 'check_design', { id: made.id });
    assert.equal(checked.ok, true);
    assert.match(checked.summary, /^\d+ issues? on 1 screen$/);
    const faint = checked.issues.find((i) => i.name === 'Text' && i.problem.includes('faint print'));
    assert.match(faint?.problem ?? '', /^text "faint print" has 1\.\d:1 contrast against its background \(needs 4\.5:1\)$/);
    assert.equal(checked.issues.some((i) => i.problem.includes('Hello there')), false, 'dark text on white passes');

    const undone = await callTool(client, 'undo');
    assert.equal(undone.summary, 'Undid 1 step');
    const after = await callTool(client, 'get_design');
    assert.equal(after.canvas.some((n) => n.id === made.id), false);
    const redone = await callTool(client, 'undo', { redo: true });
    assert.equal(redone.summary, 'Redid 1 step');

    const exported = await callTool(client, 'export_code');
    assert.deepEqual([exported.ok, exported.summary], [true, 'Exported 1 screen + theme — the zip is in Downloads']);
    // Named after the project as the editor holds it.
    const name = await app.execAsync('const done = arguments[0]; import("/assets/js/state.js").then((m) => done(m.state.projectName));');
    const zip = `${String(name ?? 'Untitled').toLowerCase().replace(/[^a-z0-9]/g, '_').replace(/^(?=[0-9])/, 'app_') || 'app'}_code.zip`;
    assert.ok(existsSync(path.join(app.downloadsDir, zip)), `not in ${JSON.stringify(readdirSync(app.downloadsDir))}`);
  });
});
