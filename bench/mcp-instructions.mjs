// Instructions run per tools/call by the MCP process and by the floor's
// forwarding process, counted by callgrind: a figure that does not move with
// the machine's load, unlike the wall-clock rows of bench/mcp.sh. A loopback
// stand-in for the bridge answers each call at once, as the stub page does.
// Each binary runs twice, with a short and a long list of calls; the
// difference per call leaves start-up (mostly the dynamic linker) out.
//
//   node bench/mcp-instructions.mjs [brimvale ...]
// Default: build/brimvale. BUILD_DIR names another build folder (its
// mcp_forward is counted too: cmake --build build --target mcp_forward).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const build = process.env.BUILD_DIR ?? 'build';
const binaries = process.argv.slice(2);
if (binaries.length === 0) binaries.push(path.join(build, 'brimvale'));
const forwarder = path.join(build, 'mcp_forward');
const SHORT = 200;
const LONG = 1200;

// Answers every request line with the stub page's answer to it.
function startBridge() {
  const server = net.createServer((socket) => {
    socket.setNoDelay(true);
    let pending = '';
    socket.on('data', (chunk) => {
      pending += chunk;
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, nl);
        pending = pending.slice(nl + 1);
        // From the MCP process the bridge request; from the forwarder the MCP line itself.
        const request = JSON.parse(line);
        const seq = request.arguments?.seq ?? request.params?.arguments?.seq ?? -1;
        socket.write(`{"ok":true,"seq":${seq},"summary":"Done."}\n`);
      }
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function callLines(count) {
  const lines = ['{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}}'];
  for (let i = 0; i < count; i++) {
    lines.push(`{"jsonrpc":"2.0","id":${i + 1},"method":"tools/call","params":{"name":"get_element","arguments":{"seq":${i}}}}`);
  }
  return `${lines.join('\n')}\n`;
}

// Total instructions of one run of `args` fed `count` calls.
function count(args, calls) {
  return new Promise((resolve, reject) => {
    const child = spawn('valgrind', ['--tool=callgrind', '--callgrind-out-file=/dev/null', ...args], {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('close', () => {
      const replies = out.split('\n').filter(Boolean).length;
      const total = /Collected : (\d+)/.exec(err);
      if (!total || replies < calls) reject(new Error(`${args[0]}: ${replies} replies to ${calls} calls\n${err.slice(-400)}`));
      else resolve(Number(total[1]));
    });
    child.stdin.end(callLines(calls));
  });
}

async function perCall(args) {
  const short = await count(args, SHORT);
  const long = await count(args, LONG);
  return (long - short) / (LONG - SHORT);
}

const server = await startBridge();
const { port } = server.address();
try {
  console.log(`instructions per tools/call (callgrind, ${LONG} calls less ${SHORT}):`);
  for (const binary of binaries) {
    const n = await perCall([binary, 'mcp', '--port', String(port), '--token', 'bench']);
    console.log(`  ${binary} mcp: ${Math.round(n)}`);
  }
  if (existsSync(forwarder)) {
    // The forwarder passes the initialize line through as well: one more line each run, the same in both.
    const n = await perCall([forwarder, String(port)]);
    console.log(`  ${forwarder} (the floor's forwarding process): ${Math.round(n)}`);
  }
} finally {
  server.close();
}
