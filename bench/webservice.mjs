#!/usr/bin/env node
// Load on the local web service over loopback, with real design documents
// (the editor's own nodes serialised as it saves them). The service runs as
// its own process and every client runs in a process of its own
// (bench/webservice-client.mjs), so no measurement shares an event loop with
// what it measures.
//
//   saves     document PUTs of a 60-, 1,000- and 5,000-node `nodes` slice from
//             16 connections (two client processes, one warm-up save per
//             connection first): requests/s, p50, p99, and the service's CPU
//             time per save (all its threads, from /proc)
//   relay     live updates carrying the whole `nodes` slice between 2 and 20
//             socket clients of one project, the sockets spread over four
//             client processes (--relay-procs): p50/p99 from send to arrival
//             at each peer after four warm-up updates, and the service's CPU
//             time per relayed update (from /proc)
//   updates   one socket sends live updates of a 60- and a 1,000-node `nodes`
//             slice back to back (--burst updates each), another socket of the
//             room receives them: updates stored and relayed per second, and
//             the service's CPU time per update (all its threads)
//   small     latency of the project list while 32 connections load a
//             5,000-node project over and over (four client processes)
//   memory    20 sockets of one project, one never reads, the other 19 send
//             10,000 updates: the service's resident memory
//
//   node bench/webservice.mjs [--only saves,relay,updates,small,memory] [--seconds 5] [--burst 500]
//        [--sizes 60,1000,5000] [--clients 2,20] [--relay-procs 4]
//        [--interval-5000 500] [--updates-5000 40] [--service-args "..."]
//        [--server path/to/server.mjs] [--service-node-args "--cpu-prof ..."]
import { fork, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { designDocument } from '../tests/helpers/design.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const CLIENT = path.join(ROOT, 'bench/webservice-client.mjs');
const argv = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = argv.indexOf(`--${name}`);
  return i >= 0 ? argv[i + 1] : dflt;
};
const ONLY = new Set(opt('only', 'saves,relay,updates,small,memory').split(','));
const BURST = Number(opt('burst', 500));
const SECONDS = Number(opt('seconds', 5));
const SIZES = opt('sizes', '60,1000,5000').split(',').map(Number);
// Updates and the time between two of them, per document size: busy rooms, not floods.
const RELAY_PLAN = {
  60: { updates: 1000, intervalMs: 10 },
  1000: { updates: 200, intervalMs: 50 },
  5000: { updates: Number(opt('updates-5000', 40)), intervalMs: Number(opt('interval-5000', 500)) },
};
const SERVICE_ARGS = (opt('service-args', '') || '').split(' ').filter(Boolean);
// Options for node itself when it runs the service (a profiler, say).
const SERVICE_NODE_ARGS = (opt('service-node-args', '') || '').split(' ').filter(Boolean);
// Another copy of the service (an older one, for a before-and-after table).
const SERVER = path.resolve(opt('server', path.join(ROOT, 'webservice/server.mjs')));
const TMP = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-bench-'));

const now = () => Number(process.hrtime.bigint()) / 1e6;
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const f = (n, d = 1) => (Number.isFinite(n) ? n.toFixed(d) : '—');

async function startService() {
  const dataDir = path.join(TMP, 'data');
  const child = spawn(
    process.execPath,
    [...SERVICE_NODE_ARGS, SERVER, '--port', '0', '--data', dataDir, '--test-switches', ...SERVICE_ARGS],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`service exited with ${code}`)));
  });
  return {
    url,
    pid: child.pid,
    stop: async () => {
      if (child.exitCode !== null) return;
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await gone;
    },
  };
}

/** CPU time (user + system) of a process in ms. */
function cpuMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // clock ticks at 100 Hz
}

function rssMiB(pid) {
  const m = /^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
}

function call(base, method, p, body, token) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    // A connection of its own: a kept-alive one may have been closed by the service while the sizes were built.
    const req = http.request(`${base}${p}`, {
      method,
      agent: false,
      headers: {
        'Content-Type': 'application/json',
        ...(data ? { 'Content-Length': data.length } : {}),
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
      },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(Buffer.concat(chunks).toString() || 'null') }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

async function signUp(base, email) {
  const up = await call(base, 'POST', '/api/v1/auth/sign-up', {
    full_name: 'Bench Person', email_address: email, password: 'bench-pass', confirm_password: 'bench-pass',
  });
  const code = (await call(base, 'GET', `/__test/last-code?email=${encodeURIComponent(email)}`)).body.code;
  return (await call(base, 'POST', '/api/v1/auth/validate-email', { user_id: up.body.user_id, verification_code: code })).body;
}

/** Starts one client process with its job; resolves once it is ready, with go() and result. */
async function client(job) {
  const child = fork(CLIENT, [], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const result = new Promise((resolve, reject) => {
    child.on('message', (m) => {
      if (m.result) resolve(m.result);
      else if (m.error) reject(new Error(m.error));
    });
    child.once('exit', (code) => code && reject(new Error(`client ${job.kind} exited with ${code}`)));
  });
  const ready = new Promise((resolve) => child.on('message', (m) => m.ready && resolve()));
  child.send(job);
  await ready;
  return { send: (m) => child.send(m), result };
}

function nodesFile(size) {
  const file = path.join(TMP, `nodes-${size}.json`);
  if (!fs.existsSync(file)) fs.writeFileSync(file, JSON.stringify(designDocument(size).nodes));
  return file;
}

async function benchSaves(svc, token, projectId, size) {
  const url = `${svc.url}/api/v1/project/${projectId}`;
  const procs = await Promise.all(
    [0, 1].map((index) => client({ kind: 'put', url, token, nodesFile: nodesFile(size), connections: 8, seconds: SECONDS, index })),
  );
  const cpu0 = cpuMs(svc.pid);
  const start = now() + 200;
  for (const p of procs) p.send({ start });
  const results = await Promise.all(procs.map((p) => p.result));
  const cpu1 = cpuMs(svc.pid);
  const lat = sorted(results.flatMap((r) => r.latencies));
  const elapsed = Math.max(...results.map((r) => r.elapsedMs)) / 1000;
  return {
    rps: lat.length / elapsed,
    p50: percentile(lat, 50),
    p99: percentile(lat, 99),
    failures: results.reduce((a, r) => a + r.failures, 0),
    cpuPerSave: (cpu1 - cpu0) / lat.length,
  };
}

// Client processes the relay's sockets are spread over: one process per
// socket starved them on a busy machine, and their delays were counted as the service's.
const RELAY_PROCS = Number(opt('relay-procs', 4));
const WARMUP_UPDATES = 4;

/** Sockets 0..clients-1 dealt round the processes. */
function deal(clients, procs) {
  const out = Array.from({ length: Math.min(clients, procs) }, () => []);
  for (let i = 0; i < clients; i++) out[i % out.length].push(i);
  return out;
}

async function benchRelay(svc, token, projectId, size, clients) {
  const { updates, intervalMs } = RELAY_PLAN[size];
  const socketUrl = `${svc.url.replace(/^http/, 'ws')}/api/v1/ws/project/${projectId}?token=${encodeURIComponent(token)}`;
  const procs = [];
  for (const sockets of deal(clients, RELAY_PROCS)) {
    procs.push(await client({
      kind: 'relay', socketUrl, nodesFile: nodesFile(size), updates, warmup: WARMUP_UPDATES, intervalMs, clients, sockets, drainMs: 60_000,
    }));
  }
  const start = now() + 300;
  for (const p of procs) p.send({ start });
  // CPU is counted from the first update after the warm-up.
  let cpu0 = 0;
  await new Promise((r) => setTimeout(r, start + WARMUP_UPDATES * intervalMs - now()));
  cpu0 = cpuMs(svc.pid);
  const results = await Promise.all(procs.map((p) => p.result));
  const cpu1 = cpuMs(svc.pid);
  const sentAt = new Map(results.flatMap((r) => r.sent));
  const counted = (seq) => seq > WARMUP_UPDATES;
  const lat = sorted(results.flatMap((r) => r.arrivals.filter(([seq]) => counted(seq)).map(([seq, t]) => t - sentAt.get(seq))));
  return {
    deliveries: lat.length,
    expected: updates * (clients - 1),
    p50: percentile(lat, 50),
    p99: percentile(lat, 99),
    cpuPerUpdate: (cpu1 - cpu0) / updates,
  };
}

async function benchUpdates(svc, token, projectId, size) {
  const socketUrl = `${svc.url.replace(/^http/, 'ws')}/api/v1/ws/project/${projectId}?token=${encodeURIComponent(token)}`;
  const proc = await client({ kind: 'burst', socketUrl, nodesFile: nodesFile(size), updates: BURST, drainMs: 120_000 });
  const cpu0 = cpuMs(svc.pid);
  proc.send({ start: now() + 200 });
  const r = await proc.result;
  const cpu1 = cpuMs(svc.pid);
  return { perSecond: r.delivered / (r.elapsedMs / 1000), delivered: r.delivered, cpuPerUpdate: (cpu1 - cpu0) / r.delivered };
}

async function benchSmall(svc, token, projectId, listToken) {
  const large = await Promise.all(
    [0, 1, 2, 3].map(() => client({ kind: 'get', url: `${svc.url}/api/v1/project/${projectId}`, token, connections: 8 })),
  );
  const t0 = now();
  const probe = await client({ kind: 'probe', url: `${svc.url}/api/v1/project`, token: listToken, seconds: SECONDS, every: 20 });
  await new Promise((r) => setTimeout(r, 500)); // the large loads are running
  probe.send({ start: now() + 50 });
  const small = await probe.result;
  for (const p of large) p.send({ stop: true });
  const big = await Promise.all(large.map((p) => p.result));
  const lat = sorted(small.latencies);
  return {
    p50: percentile(lat, 50),
    p99: percentile(lat, 99),
    max: lat.at(-1),
    failures: small.failures,
    largePerSecond: big.reduce((a, r) => a + r.done, 0) / ((now() - t0) / 1000),
    largeBytes: big[0].bytes,
  };
}

async function benchMemory(svc, token, projectId) {
  const size = 60;
  const socketUrl = `${svc.url.replace(/^http/, 'ws')}/api/v1/ws/project/${projectId}?token=${encodeURIComponent(token)}`;
  const mute = await client({ kind: 'mute', socketUrl });
  const senders = [];
  const updates = 10_000;
  for (let index = 0; index < 19; index++) {
    senders.push(await client({ kind: 'relay', socketUrl, nodesFile: nodesFile(size), updates, warmup: 0, intervalMs: 1, clients: 19, sockets: [index], drainMs: 60_000 }));
  }
  const before = rssMiB(svc.pid);
  let peak = before;
  const sampler = setInterval(() => {
    try {
      peak = Math.max(peak, rssMiB(svc.pid));
    } catch { /* gone */ }
  }, 50);
  const start = now() + 300;
  for (const p of senders) p.send({ start });
  const results = await Promise.all(senders.map((p) => p.result));
  const after = rssMiB(svc.pid);
  clearInterval(sampler);
  mute.send({ done: true });
  const muted = await mute.result;
  const delivered = results.reduce((a, r) => a + r.arrivals.length, 0);
  return { before, peak, after, delivered, expected: updates * 18, muteClosed: muted.closedByService, bytes: fs.statSync(nodesFile(size)).size };
}

const svc = await startService();
const out = (s) => console.log(s);
try {
  const owner = await signUp(svc.url, 'bench@example.com');
  const token = owner.access_token;
  const newProject = async (name) => (await call(svc.url, 'POST', '/api/v1/project', { name }, token)).body.uuid;
  out(`machine: ${os.cpus().length} cores, load average ${os.loadavg()[0].toFixed(1)}; service: ${path.relative(ROOT, SERVER)} ${SERVICE_ARGS.join(' ')}`);
  for (const size of SIZES) {
    out(`nodes slice of ${size} nodes: ${(fs.statSync(nodesFile(size)).size / 1024).toFixed(0)} KiB`);
  }

  if (ONLY.has('saves')) {
    out(`\n| saves (16 connections, ${SECONDS} s) | requests/s | p50 (ms) | p99 (ms) | failed | service CPU per save (ms, all threads) |`);
    out('|---|---:|---:|---:|---:|---:|');
    for (const size of SIZES) {
      const r = await benchSaves(svc, token, await newProject(`saves ${size}`), size);
      out(`| ${size} nodes | ${f(r.rps, 0)} | ${f(r.p50)} | ${f(r.p99)} | ${r.failures} | ${f(r.cpuPerSave, 2)} |`);
    }
  }

  if (ONLY.has('relay')) {
    out('\n| relay | updates, every | deliveries | p50 (ms) | p99 (ms) | service CPU per update (ms) |');
    out('|---|---|---:|---:|---:|---:|');
    for (const size of SIZES) {
      for (const clients of opt("clients", "2,20").split(",").map(Number)) {
        const plan = RELAY_PLAN[size];
        const r = await benchRelay(svc, token, await newProject(`relay ${size} ${clients}`), size, clients);
        out(`| ${size} nodes, ${clients} clients | ${plan.updates}, ${plan.intervalMs} ms | ${r.deliveries}/${r.expected} | ${f(r.p50)} | ${f(r.p99)} | ${f(r.cpuPerUpdate, 2)} |`);
      }
    }
  }

  if (ONLY.has('updates')) {
    out(`\n| updates (${BURST} back to back, one sender, one peer) | updates/s stored and relayed | delivered | service CPU per update (ms, all threads) |`);
    out('|---|---:|---:|---:|');
    for (const size of SIZES.filter((n) => n <= 1000)) {
      const r = await benchUpdates(svc, token, await newProject(`updates ${size}`), size);
      out(`| ${size} nodes | ${f(r.perSecond, 0)} | ${r.delivered}/${BURST} | ${f(r.cpuPerUpdate, 2)} |`);
    }
  }

  if (ONLY.has('small')) {
    const big = await newProject('large loads');
    const nodes = fs.readFileSync(nodesFile(5000), 'utf8');
    await new Promise((resolve, reject) => {
      const body = Buffer.from(`{"content":{"nodes":${nodes}},"version":null}`);
      const req = http.request(`${svc.url}/api/v1/project/${big}`, {
        method: 'PUT', agent: false, headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', 'Content-Length': body.length },
      }, (res) => (res.resume(), res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`save: ${res.statusCode}`))))));
      req.on('error', reject);
      req.end(body);
    });
    const r = await benchSmall(svc, token, big, token);
    out(`\n| small request under 32 loads of a 5,000-node project (${SECONDS} s) | p50 (ms) | p99 (ms) | max (ms) | large loads/s |`);
    out('|---|---:|---:|---:|---:|');
    out(`| project list | ${f(r.p50)} | ${f(r.p99)} | ${f(r.max)} | ${f(r.largePerSecond, 0)} (${(r.largeBytes / 1048576).toFixed(1)} MiB each) |`);
  }

  if (ONLY.has('memory')) {
    const r = await benchMemory(svc, token, await newProject('memory'));
    out('\n| 20 sockets, one never reads, 10,000 updates of 60 nodes | service RSS before (MiB) | peak (MiB) | after (MiB) | delivered to readers |');
    out('|---|---:|---:|---:|---:|');
    out(`| ${(r.bytes / 1024).toFixed(0)} KiB per update | ${f(r.before, 0)} | ${f(r.peak, 0)} | ${f(r.after, 0)} | ${r.delivered}/${r.expected} |`);
  }
} finally {
  await svc.stop();
  fs.rmSync(TMP, { recursive: true, force: true });
}
