#!/usr/bin/env node
// Load on the local web service over loopback: a project save (document PUT)
// from concurrent connections, and live-update relay between WebSocket
// clients of one project (2 and 20 clients). The service runs as its own
// process so the load generator never shares its event loop. Prints a table.
//
//   node bench/webservice.mjs [--seconds 5] [--connections 16] [--messages 2000]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const SECONDS = Number(args.seconds ?? 5);
const CONNECTIONS = Number(args.connections ?? 16);
const MESSAGES = Number(args.messages ?? 2000);
const RELAY_TARGET_MS = 10;

async function startService() {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-bench-'));
  const child = spawn(process.execPath, [path.join(ROOT, 'webservice/server.mjs'), '--port', '0', '--data', dataDir, '--test-switches'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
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
    stop: async () => {
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await gone;
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

const agent = new http.Agent({ keepAlive: true, maxSockets: CONNECTIONS });

function request(url, method, body, token) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const req = http.request(url, {
      method,
      agent,
      headers: {
        'Content-Type': 'application/json',
        ...(data ? { 'Content-Length': data.length } : {}),
        ...(token ? { Authorization: `Bearer ${token}` } : {}),
      },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

async function signUp(base, email) {
  const api = (p, body) => request(`${base}/api${p}`, 'POST', body);
  const up = JSON.parse((await api('/v1/auth/sign-up', { full_name: 'Bench Person', email_address: email, password: 'bench-pass', confirm_password: 'bench-pass' })).body);
  const code = JSON.parse((await request(`${base}/__test/last-code?email=${encodeURIComponent(email)}`, 'GET')).body).code;
  return JSON.parse((await api('/v1/auth/validate-email', { user_id: up.user_id, verification_code: code })).body);
}

/** A mid-sized design: 60 elements on two screens, colours and text styles. */
function sampleDocument(seq) {
  const nodes = [];
  for (let i = 1; i <= 60; i++) {
    nodes.push({
      id: `n${i}`, type: i % 30 === 1 ? 'frame' : 'container', name: `Container_${i}`, parentId: i % 30 === 1 ? null : `n${i - (i % 30) + 1}`,
      x: (i * 17) % 400, y: (i * 29) % 800, width: 120, height: 48, fill: '#1ecc7a', radius: 8, layout: 'column', gap: 8,
      padding: [8, 12, 8, 12], children: [], visible: true, locked: false, opacity: 1,
    });
  }
  const colors = Array.from({ length: 12 }, (_, i) => ({ id: `c${i + 1}`, name: `color${i}`, value: '#336699', values: { th1: '#336699' } }));
  const typography = Array.from({ length: 6 }, (_, i) => ({ id: `t${i + 1}`, name: `style${i}`, fontFamily: 'Inter', fontSize: 12 + i, fontWeight: 400 }));
  return { nodes, nextId: 61 + seq, colors, typography, apiBaseUrl: `https://api.example.com/${seq}` };
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const ms = (ns) => Number(ns) / 1e6;

async function benchPut(base, token, projectId) {
  const url = `${base}/api/v1/project/${projectId}`;
  const bodyBytes = Buffer.byteLength(JSON.stringify({ content: sampleDocument(0), version: null }));
  const latencies = [];
  let failures = 0;
  let seq = 0;
  const end = process.hrtime.bigint() + BigInt(SECONDS * 1e9);
  const worker = async () => {
    while (process.hrtime.bigint() < end) {
      const t0 = process.hrtime.bigint();
      const r = await request(url, 'PUT', { content: sampleDocument(++seq), version: null }, token);
      if (r.status !== 200) failures++;
      latencies.push(ms(process.hrtime.bigint() - t0));
    }
  };
  const t0 = process.hrtime.bigint();
  await Promise.all(Array.from({ length: CONNECTIONS }, worker));
  const elapsed = ms(process.hrtime.bigint() - t0) / 1000;
  latencies.sort((a, b) => a - b);
  return { count: latencies.length, rps: latencies.length / elapsed, p50: percentile(latencies, 50), p99: percentile(latencies, 99), failures, bodyBytes };
}

function openSocket(wsBase, projectId, token) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`${wsBase}/api/v1/ws/project/${projectId}?token=${encodeURIComponent(token)}`);
    ws.once('open', () => resolve(ws));
    ws.once('error', reject);
  });
}

async function benchRelay(base, token, projectId, clients) {
  const wsBase = base.replace(/^http/, 'ws');
  const sockets = await Promise.all(Array.from({ length: clients }, () => openSocket(wsBase, projectId, token)));
  const sentAt = new Map();
  const latencies = [];
  let expected = 0;
  let done;
  const finished = new Promise((r) => (done = r));
  for (const ws of sockets) {
    ws.on('message', (data) => {
      const now = process.hrtime.bigint();
      const seq = JSON.parse(data.toString()).payload.slices.nextId;
      latencies.push(ms(now - sentAt.get(seq)));
      if (latencies.length === expected) done();
    });
  }
  expected = MESSAGES * (clients - 1);
  // Senders take turns, one message every millisecond: a busy room, not a flood.
  for (let seq = 1; seq <= MESSAGES; seq++) {
    const ws = sockets[seq % clients];
    sentAt.set(seq, process.hrtime.bigint());
    ws.send(JSON.stringify({ type: 'doc_update', payload: { slices: { nextId: seq, nodes: sampleDocument(seq).nodes.slice(0, 3) } } }));
    await new Promise((r) => setTimeout(r, 1));
  }
  await Promise.race([finished, new Promise((r) => setTimeout(r, 30_000))]);
  for (const ws of sockets) ws.terminate();
  latencies.sort((a, b) => a - b);
  return { samples: latencies.length, expected, p50: percentile(latencies, 50), p99: percentile(latencies, 99), max: latencies.at(-1) };
}

const service = await startService();
try {
  const person = await signUp(service.url, 'bench@example.com');
  const token = person.access_token;
  const project = JSON.parse((await request(`${service.url}/api/v1/project`, 'POST', { name: 'Bench' }, token)).body);

  const put = await benchPut(service.url, token, project.uuid);
  const relay2 = await benchRelay(service.url, token, project.uuid, 2);
  const relay20 = await benchRelay(service.url, token, project.uuid, 20);

  const f = (n, d = 2) => n.toFixed(d);
  const rows = [
    ['measure', 'value'],
    [`document PUT (${CONNECTIONS} connections, ${(put.bodyBytes / 1024).toFixed(1)} KiB body, ${SECONDS}s)`, ''],
    ['  requests/s', f(put.rps, 0)],
    ['  p50 latency (ms)', f(put.p50)],
    ['  p99 latency (ms)', f(put.p99)],
    ['  failed requests', String(put.failures)],
    [`relay, 2 clients (${MESSAGES} messages)`, ''],
    ['  p50 (ms)', f(relay2.p50)],
    ['  p99 (ms)', f(relay2.p99)],
    [`relay, 20 clients in one project (${MESSAGES} messages, ${relay20.expected} deliveries)`, ''],
    ['  deliveries received', `${relay20.samples}`],
    ['  p50 (ms)', f(relay20.p50)],
    ['  p99 (ms)', f(relay20.p99)],
    ['  max (ms)', f(relay20.max)],
    [`  p99 under ${RELAY_TARGET_MS} ms`, relay20.p99 < RELAY_TARGET_MS && relay20.samples === relay20.expected ? 'yes' : 'NO'],
    ['machine load average (1 min) / cores', `${os.loadavg()[0].toFixed(1)} / ${os.cpus().length}`],
  ];
  const width = Math.max(...rows.map((r) => r[0].length));
  for (const [k, v] of rows) console.log(`${k.padEnd(width)}  ${v}`);
} finally {
  agent.destroy();
  await service.stop();
}
