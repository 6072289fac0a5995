#!/usr/bin/env node
// What the service's CPU costs per relayed live update against a plain byte
// relay on the same sockets. One project of `--nodes` elements (default
// 5,000) with `--sockets` collaboration sockets open (default 20): one sends
// what the editor sends for a one-box move (its ops against the version it
// has, with a `ref`), the others receive; each update waits for its answer
// and for every receiver to have it before the next. The same sockets'
// traffic then goes through bench/byte-relay.mjs, which forwards the bytes
// to the others and back to the sender without reading them. Rounds of each
// alternate; per update, medians of the rounds: the service's CPU (all its
// threads, from /proc; its event loop's apart), the relay's, and their ratio
// (target ≤ 1.2×). With `--whole`, each update carries the whole `nodes`
// slice without a base instead, as a page from before the ops did. With
// `--profile <dir>`, the service writes a CPU profile of each of its threads
// there when it stops (`node --cpu-prof`).
//
//   node bench/collab-relay.mjs [--nodes 5000] [--sockets 20] [--updates 500] [--rounds 3] [--whole] [--profile <dir>]
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';
import { startServer } from '../tests/service/harness.mjs';
import { design } from './collab-design.mjs';
import { cpuMs, threadsOf } from './proc-memory.mjs';
import { countArg, median } from './editor-bench.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const NODES = countArg('--nodes', 5000);
const SOCKETS = countArg('--sockets', 20);
const UPDATES = countArg('--updates', 500);
const ROUNDS = countArg('--rounds', 3);
const WHOLE = process.argv.includes('--whole');
const PROFILE = process.argv.includes('--profile') ? process.argv[process.argv.indexOf('--profile') + 1] : null;

/** Opens `count` sockets on `url`, each counting the messages it receives; the first also keeps the last one. */
async function openRoom(url, count) {
  const sockets = await Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.received = 0;
    ws.on('message', (data) => {
      ws.received += 1;
      ws.last = data;
      ws.waiter?.();
    });
    ws.once('open', () => resolve(ws));
    ws.once('error', reject);
  })));
  return sockets;
}

/** Waits until each socket has received at least `counts[i]` messages. */
function received(sockets, counts) {
  return Promise.all(sockets.map((ws, i) => new Promise((resolve) => {
    const check = () => {
      if (ws.received < counts[i]) return;
      ws.waiter = null;
      resolve();
    };
    ws.waiter = check;
    check();
  })));
}

// CPU of a process's main thread and of its other threads (the writer, the scanners, libuv's), in ms.
const byThread = (pid) => {
  const out = new Map();
  for (const t of threadsOf(pid)) {
    const name = t.tid === pid ? 'event loop' : 'other threads';
    out.set(name, (out.get(name) ?? 0) + t.ms);
  }
  return out;
};

/** Runs UPDATES one-box moves from the first socket; answers the CPU per update of process `pid`, all of it and by thread. */
async function drive(sockets, pid, base, nodes) {
  const [sender, ...others] = sockets;
  const send = async (k) => {
    const wanted = [sender.received + 1, ...others.map((ws) => ws.received + 1)];
    const box = 1 + (k % 40);
    const x = k % 500;
    const text = WHOLE
      ? JSON.stringify({ type: 'doc_update', payload: { ref: k, slices: { nodes: nodes.map((n, i) => (i === box ? { ...n, x } : n)) } } })
      : JSON.stringify({ type: 'doc_update', payload: { base, ref: k, slices: {}, items: { nodes: [{ id: nodes[box].id, set: { x, y: 16 } }] } } });
    sender.send(text);
    await received(sockets, wanted);
  };
  for (let k = 0; k < Math.min(20, UPDATES); k++) await send(k); // warm-up, not counted
  const cpu0 = cpuMs(pid);
  const threads0 = byThread(pid);
  for (let k = 0; k < UPDATES; k++) await send(k);
  const threads = [...byThread(pid)].map(([name, ms]) => [name, (ms - (threads0.get(name) ?? 0)) / UPDATES]).filter(([, ms]) => ms > 0);
  return { cpu: (cpuMs(pid) - cpu0) / UPDATES, threads };
}

const service = await startServer({ nodeArgs: PROFILE ? ['--cpu-prof', '--cpu-prof-dir', path.resolve(PROFILE)] : [] });
const relay = spawn(process.execPath, [path.join(ROOT, 'bench/byte-relay.mjs')], { stdio: ['ignore', 'pipe', 'inherit'] });
const relayUrl = await new Promise((resolve) => relay.stdout.on('data', (d) => {
  const m = /listening on (\S+)/.exec(String(d));
  if (m) resolve(m[1]);
}));
try {
  const owner = await service.signUp('relay-bench@example.com');
  const id = (await service.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Relay' } })).body.uuid;
  const content = design(NODES);
  const saved = await service.api('PUT', `/v1/project/${id}`, { token: owner.access_token, body: { content, version: null } });
  const socketUrl = `${service.url.replace(/^http/, 'ws')}/api/v1/ws/project/${id}?token=${encodeURIComponent(owner.access_token)}`;
  const serviceRoom = await openRoom(socketUrl, SOCKETS);
  const relayRoom = await openRoom(relayUrl, SOCKETS);
  const rows = { service: [], relay: [] };
  const threads = new Map();
  for (let r = 0; r < ROUNDS; r++) {
    const round = await drive(serviceRoom, service.pid, saved.body.version, content.nodes);
    rows.service.push(round.cpu);
    for (const [name, ms] of round.threads) threads.set(name, [...(threads.get(name) ?? []), ms]);
    rows.relay.push((await drive(relayRoom, relay.pid, saved.body.version, content.nodes)).cpu);
  }
  const [svc, floor] = [median(rows.service), median(rows.relay)];
  const what = WHOLE ? 'one-box moves as the whole nodes slice' : 'one-box moves as ops';
  console.log(`${NODES} elements, ${SOCKETS} sockets (1 sending, ${SOCKETS - 1} receiving), ${UPDATES} ${what} per round, ${ROUNDS} rounds`);
  console.log(`service CPU per relayed update ${svc.toFixed(3)} ms (rounds ${rows.service.map((v) => v.toFixed(3)).join(', ')})`);
  console.log(`  by thread (medians): ${[...threads].map(([name, ms]) => `${name} ${median(ms).toFixed(3)}`).join(', ')}`);
  console.log(`byte relay CPU per update ${floor.toFixed(3)} ms (rounds ${rows.relay.map((v) => v.toFixed(3)).join(', ')})`);
  console.log(`service against the byte relay: ${(svc / floor).toFixed(2)}× (target ≤ 1.2×)`);
  for (const ws of [...serviceRoom, ...relayRoom]) ws.terminate();
} finally {
  relay.kill();
  await service.stop();
}
