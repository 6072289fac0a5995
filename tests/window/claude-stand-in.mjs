// A stand-in for Claude Code's print mode, for the real-window tests. Started
// by the app as `claude -p --mcp-config <file> ... [--resume <session>]` with
// the message on standard input, it does what Claude Code does with the
// app's tools: reads the MCP configuration, starts the `brimvale` server from
// it, and calls the design tools over MCP, printing the turn as stream-json
// lines. A message asking "how many" only reads the design; any other one
// creates a screen first. Each run is logged (arguments and message) as one
// JSON line to the file named by CLAUDE_STAND_IN_LOG.
import { appendFileSync, readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : null;
};
const print = (obj) => process.stdout.write(`${JSON.stringify(obj)}\n`);

const message = readFileSync(0, 'utf8');
if (process.env.CLAUDE_STAND_IN_LOG) appendFileSync(process.env.CLAUDE_STAND_IN_LOG, `${JSON.stringify({ args, message })}\n`);
const session = option('--resume') || '5e55a0d1-0000-4000-8000-00000000c1a0';
print({ type: 'system', subtype: 'init', session_id: session });

const server = JSON.parse(readFileSync(option('--mcp-config'), 'utf8')).mcpServers.brimvale;
const client = new Client({ name: 'claude-stand-in', version: '1.0.0' });
await client.connect(new StdioClientTransport({ command: server.command, args: server.args, env: server.env, stderr: 'ignore' }));

let next = 0;
async function use(tool, input, said) {
  next += 1;
  const id = `toolu_${next}`;
  const content = [{ type: 'tool_use', id, name: `mcp__brimvale__${tool}`, input }];
  if (said) content.unshift({ type: 'text', text: said });
  print({ type: 'assistant', message: { content } });
  const r = await client.callTool({ name: tool, arguments: input });
  print({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: id, content: r.content, is_error: r.isError === true }] } });
  return JSON.parse(r.content[0].text);
}

let reply;
if (/how many/i.test(message)) {
  const design = await use('get_design', {});
  const screens = design.canvas.filter((n) => n.type === 'frame').length;
  reply = `There ${screens === 1 ? 'is **1** screen' : `are **${screens}** screens`}.`;
} else {
  const made = await use('create_screen', { name: 'Welcome', children: [{ type: 'text', text: 'Hello there', fontSize: 28 }] }, 'I’ll add the screen.');
  await use('get_design', {});
  reply = made.ok ? 'Added the **Welcome** screen with a `Hello there` title.' : `That failed: ${made.summary}`;
}
print({ type: 'assistant', message: { content: [{ type: 'text', text: reply }] } });
print({ type: 'result', subtype: 'success', is_error: false, result: reply, session_id: session });
await client.close();
process.exit(0);
