// A stand-in for the running application's end of the tool bridge: a TCP
// listener on 127.0.0.1 that checks the token, records every request line and
// answers it through `answer(request)`.
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const BINARY = path.resolve(ROOT, process.env.BRIMVALE_BINARY || 'build/brimvale');

export const TOKEN = '0123456789abcdef0123456789abcdef';

export const PAGE_TOOLS = [
  {
    name: 'get_design',
    title: 'Get design',
    description: 'The canvas as a tree with ids.',
    annotations: { readOnlyHint: true, openWorldHint: false },
    inputSchema: { type: 'object', properties: {}, required: [], additionalProperties: false },
  },
  {
    name: 'delete_project',
    title: 'Delete project',
    description: 'Deletes a project after the person confirms.',
    annotations: { readOnlyHint: false, destructiveHint: true, openWorldHint: false },
    inputSchema: { type: 'object', properties: { id: { type: 'string' } }, required: ['id'], additionalProperties: false },
  },
];

// The page's answers: a tool list, a tool that succeeds or fails by its
// arguments, and permission questions answered from their tool name.
export function pageAnswer(request) {
  if (request.method === 'list') return { ok: true, tools: PAGE_TOOLS };
  if (request.method === 'permission') {
    if (request.arguments.tool_name === 'Bash') return { behavior: 'allow' };
    return { behavior: 'deny', message: 'Not that one.' };
  }
  if (request.arguments && request.arguments.fail) return { ok: false, summary: 'No element n9 \u2014 call get_design for ids.' };
  return { ok: true, summary: `Ran ${request.name}.`, id: 'n12' };
}

export async function startFakeBridge(answer = pageAnswer) {
  const requests = [];
  const lines = [];
  let connections = 0;
  const sockets = new Set();
  const server = net.createServer((socket) => {
    connections += 1;
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let buffered = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      buffered += chunk;
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        lines.push(line);
        const request = JSON.parse(line);
        requests.push(request);
        const reply = request.token === TOKEN ? answer(request) : { ok: false, summary: 'refused: wrong token' };
        socket.write(JSON.stringify(reply) + '\n');
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    requests,
    lines,
    get connections() {
      return connections;
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A port that nothing listens on.
export async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}
