#!/usr/bin/env node
// What the service's CPU costs per relayed live update against a plain byte
// relay on the same sockets. One project of `--nodes` elements (default
// 5,000) with `--sockets` collaboration sockets open (default 20): one sends
// what the editor sends for a one-box move (its ops against the version it
// has, with a `ref`), the others receive; each update waits for its answer
// and for every receiver to have it before the next. With `--senders N`,
// N of the sockets send at once instead, each its own box, each waiting
// only for its own answer before its next (several people editing: the
// updates that come while a batch is on the disk are stored together), and
// a round ends once every socket has every update. The same sockets'
// traffic then goes through bench/byte-relay.mjs, which forwards the bytes
// to the others and back to the sender without reading them. Rounds of each
// alternate; per update, medians of the rounds: the service's CPU (all its
// threads, from /proc; its event loop's apart), the relay's, and their ratio
// (target ≤ 1.2×). With `--whole`, each update carries the whole `nodes`
// slice without a base instead, as a page from before the ops did. With
// `--profile <dir>`, the service writes a CPU profile of each of its threads
// there when it stops (`node --cpu-prof`); `--node-args "<flags>"` go to
// the service's node.
//
//   node bench/collab-relay.mjs [--nodes 5000] [--sockets 20] [--senders 1] [--updates 500] [--rounds 3] [--whole] [--profile <dir>] [--node-args <flags>]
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
const SENDERS = Math.min(countArg('--senders', 1), SOCKETS);
const WHOLE = process.argv.includes('--whole');
const valueOf = (flag) => (process.argv.includes(flag) ? process.argv[process.argv.indexOf(flag) + 1] : null);
const PROFILE = valueOf('--profile');
const NODE_ARGS = valueOf('--node-args')?.split(/\s+/).filter(Boolean) ?? [];

/**
 * Opens `count` sockets on `url`, each counting the messages it receives; a
 * socket's `answers` (ref → resolver) hear the message that names their ref.
 */
async function openRoom(url, count) {
  const sockets = await Promise.all(Array.from({ length: count }, () => new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.received = 0;
    ws.answers = new Map();
    ws.on('message', (data) => {
      ws.received += 1;
      if (ws.answers.size) {
        const ref = /"ref":(\d+)/.exec(data)?.[1];
        const answer = ref !== undefined && ws.answers.get(Number(ref));
        if (answer) {
          ws.answers.delete(Number(ref));
          answer();
        }
      }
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

// CPU of each thread of a process, by thread id, in ms.
const byThread = (pid) => new Map(threadsOf(pid).map((t) => [t.tid, t.ms]));

// What each thread took since `before`, per update: the event loop, the busiest other thread (in the service,
// the writer), and all the rest (V8's collector helpers, libuv's).
const threadShares = (pid, before, updates) => {
  const spent = [...byThread(pid)].map(([tid, ms]) => [tid, (ms - (before.get(tid) ?? 0)) / updates]);
  const others = spent.filter(([tid]) => tid !== pid).sort((a, b) => b[1] - a[1]);
  return [
    ['event loop', spent.find(([tid]) => tid === pid)?.[1] ?? 0],
    ['busiest other thread', others[0]?.[1] ?? 0],
    ['the rest', others.slice(1).reduce((n, [, ms]) => n + ms, 0)],
  ];
};

/** Runs UPDATES one-box moves from SENDERS sockets; answers the CPU per update of process `pid`, all of it and by thread. */
async function drive(sockets, pid, base, nodes) {
  const textOf = (s, k) => {
    const ref = s * 1_000_000 + k;
    const box = 1 + s * 40 + (k % 40);
    const x = k % 500;
    return WHOLE
      ? JSON.stringify({ type: 'doc_update', payload: { ref, slices: { nodes: nodes.map((n, i) => (i === box ? { ...n, x } : n)) } } })
      : JSON.stringify({ type: 'doc_update', payload: { base, ref, slices: {}, items: { nodes: [{ id: nodes[box].id, set: { x, y: 16 } }] } } });
  };
  // One sender: each update waits for every socket to have it.
  const one = async (k) => {
    const wanted = sockets.map((ws) => ws.received + 1);
    sockets[0].send(textOf(0, k));
    await received(sockets, wanted);
  };
  // Several: each sends its next once its own answer came; the round waits for every socket to have every update.
  const many = async (count) => {
    const wanted = sockets.map((ws) => ws.received + count * SENDERS);
    await Promise.all(sockets.slice(0, SENDERS).map(async (ws, s) => {
      for (let k = 0; k < count; k++) {
        const answered = new Promise((resolve) => ws.answers.set(s * 1_000_000 + k, resolve));
        ws.send(textOf(s, k));
        await answered;
      }
    }));
    await received(sockets, wanted);
  };
  const run = async (count) => {
    if (SENDERS > 1) await many(Math.ceil(count / SENDERS));
    else for (let k = 0; k < count; k++) await one(k);
  };
  await run(Math.min(20, UPDATES)); // warm-up, not counted
  const cpu0 = cpuMs(pid);
  const threads0 = byThread(pid);
  const updates = SENDERS > 1 ? Math.ceil(UPDATES / SENDERS) * SENDERS : UPDATES;
  await run(UPDATES);
  return { cpu: (cpuMs(pid) - cpu0) / updates, threads: threadShares(pid, threads0, updates) };
}

const service = await startServer({ nodeArgs: [...NODE_ARGS, ...(PROFILE ? ['--cpu-prof', '--cpu-prof-dir', path.resolve(PROFILE)] : [])] });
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
  const threads = { service: new Map(), relay: new Map() };
  const keep = (which, round) => {
    rows[which].push(round.cpu);
    for (const [name, ms] of round.threads) threads[which].set(name, [...(threads[which].get(name) ?? []), ms]);
  };
  const split = (which) => [...threads[which]].map(([name, ms]) => `${name} ${median(ms).toFixed(3)}`).join(', ');
  for (let r = 0; r < ROUNDS; r++) {
    keep('service', await drive(serviceRoom, service.pid, saved.body.version, content.nodes));
    keep('relay', await drive(relayRoom, relay.pid, saved.body.version, content.nodes));
  }
  const [svc, floor] = [median(rows.service), median(rows.relay)];
  const what = WHOLE ? 'one-box moves as the whole nodes slice' : 'one-box moves as ops';
  console.log(`${NODES} elements, ${SOCKETS} sockets (${SENDERS} sending, ${SOCKETS - SENDERS} receiving), ${UPDATES} ${what} per round, ${ROUNDS} rounds`);
  console.log(`service CPU per relayed update ${svc.toFixed(3)} ms (rounds ${rows.service.map((v) => v.toFixed(3)).join(', ')})`);
  console.log(`  by thread (medians): ${split('service')}`);
  console.log(`byte relay CPU per update ${floor.toFixed(3)} ms (rounds ${rows.relay.map((v) => v.toFixed(3)).join(', ')})`);
  console.log(`  by thread (medians): ${split('relay')}`);
  console.log(`service against the byte relay: ${(svc / floor).toFixed(2)}× (target ≤ 1.2×)`);
  for (const ws of [...serviceRoom, ...relayRoom]) ws.terminate();
} finally {
  relay.kill();
  await service.stop();
}
