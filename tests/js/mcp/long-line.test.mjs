// The real `brimvale mcp` process given one standard-input line far past its
// limit: it answers a JSON-RPC error, serves the next line, and never holds
// more than a small part of the long one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';

import { BINARY } from './fake-bridge.mjs';

const LONG_LINE_BYTES = 160 * 1024 * 1024;
const CHUNK = Buffer.alloc(1024 * 1024, '{');

/** The process's peak resident memory in MiB, from /proc. */
function peakMiB(pid) {
  const m = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) / 1024;
}

test('a standard-input line past the limit is refused with a null id, the next one is served, and memory stays small', { skip: !existsSync(BINARY) }, async () => {
  const child = spawn(BINARY, ['mcp', '--port', '1', '--token', 't'], { stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const ping = '{"jsonrpc":"2.0","id":1,"method":"ping"}\n';
  const pong = '{"id":1,"jsonrpc":"2.0","result":{}}';
  try {
    // What the process holds once it serves, before the long line.
    child.stdin.write(ping);
    assert.equal((await lines.next()).value, pong);
    const before = peakMiB(child.pid);
    for (let sent = 0; sent < LONG_LINE_BYTES; sent += CHUNK.length) {
      if (!child.stdin.write(CHUNK)) await once(child.stdin, 'drain');
    }
    child.stdin.write(`\n${ping}`);
    const refusal = JSON.parse((await lines.next()).value);
    assert.equal(refusal.error.code, -32600);
    assert.match(refusal.error.message, /^message too long: a line may hold at most \d+ bytes$/);
    assert.equal(refusal.id, null);
    assert.equal((await lines.next()).value, pong);
    // The limit is 16 MiB, which the part of the line read before it was refused may take twice over while
    // it grows; the line was ten times that.
    const grown = peakMiB(child.pid) - before;
    assert.ok(grown < 48, `peak resident memory grew by ${grown.toFixed(1)} MiB`);
  } finally {
    child.stdin.end();
    const [code] = child.exitCode === null ? await once(child, 'exit') : [child.exitCode];
    assert.equal(code, 0);
  }
});
