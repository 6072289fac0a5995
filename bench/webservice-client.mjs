// One load-generating process of bench/webservice.mjs, started with fork()
// so that no client shares an event loop with the service or with many other
// clients. The parent sends one job over IPC; the answer comes back the same
// way. Times are process.hrtime (the monotonic clock every process shares).
//
// Jobs:
//   relay  open several sockets of a project, send the updates whose turn it is, note when each one arrives
//   burst  one socket sends `updates` back to back, another notes when each arrives (stored and relayed)
//   put    `connections` loops of document saves for `seconds`
//   get    `connections` loops of project loads until told to stop
//   probe  one small request (the project list) every `every` ms for `seconds`
//   mute   open a project socket and never read from it
import http from 'node:http';
import net from 'node:net';
import crypto from 'node:crypto';
import fs from 'node:fs';
import WebSocket from 'ws';

const now = () => Number(process.hrtime.bigint()) / 1e6;
const sleepUntil = (t) => new Promise((r) => setTimeout(r, Math.max(0, t - now())));

function request(agent, url, method, token, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, {
      method,
      agent,
      headers: {
        Authorization: `Bearer ${token}`,
        ...(body ? { 'Content-Type': 'application/json', 'Content-Length': body.length } : {}),
      },
    }, (res) => {
      let bytes = 0;
      res.on('data', (c) => (bytes += c.length));
      res.on('end', () => resolve({ status: res.statusCode, bytes }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** The text of an update: `nextId` first, so a receiver finds the sequence number without parsing megabytes. */
function updateText(seq, nodesText) {
  return `{"type":"doc_update","payload":{"slices":{"nextId":${seq},"nodes":${nodesText}}}}`;
}

/**
 * The whole client frame of a text message, masked with a random key as a
 * browser sends it. Built before the clock starts: the ws library masks byte
 * by byte in JavaScript (40-110 ms for 4 MiB here), where a browser takes a
 * millisecond, and that time is the load generator's, not the service's.
 */
function maskedFrame(text) {
  const payload = Buffer.from(text);
  const n = payload.length;
  const lengthBytes = n < 126 ? 0 : n < 65536 ? 2 : 8;
  const head = Buffer.alloc(2 + lengthBytes + 4);
  head[0] = 0x81; // FIN, text
  if (lengthBytes === 0) head[1] = 0x80 | n;
  else if (lengthBytes === 2) (head[1] = 0x80 | 126), head.writeUInt16BE(n, 2);
  else (head[1] = 0x80 | 127), head.writeBigUInt64BE(BigInt(n), 2);
  const mask = crypto.randomBytes(4);
  mask.copy(head, 2 + lengthBytes);
  for (let i = 0; i < n; i++) payload[i] ^= mask[i & 3];
  return Buffer.concat([head, payload]);
}

const SEQ = /"nextId":(\d+)/;

/** Opens one project socket; notes [seq, time] in `arrivals` as each update arrives. */
async function openSocket(url, arrivals) {
  const ws = new WebSocket(url, { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  ws.on('message', (data) => {
    const t = now();
    const m = SEQ.exec(data.subarray(0, 256).toString('latin1'));
    if (m) arrivals.push([Number(m[1]), t]);
  });
  return ws;
}

// Several sockets of the room in one process: socket k of `job.sockets` is
// client number job.sockets[k] of `job.clients`, and sends updates
// k, k + clients, ... at start + seq * intervalMs. The first `job.warmup`
// updates are sent like the others; the parent leaves them out of the figures.
async function relay(job) {
  const nodesText = fs.readFileSync(job.nodesFile, 'utf8');
  const total = job.warmup + job.updates;
  const sockets = [];
  for (const index of job.sockets) {
    const arrivals = [];
    sockets.push({ index, arrivals, ws: await openSocket(job.socketUrl, arrivals), sent: 0 });
  }
  const frames = new Map();
  for (let seq = 0; seq < total; seq++) {
    if (job.sockets.includes(seq % job.clients)) frames.set(seq, maskedFrame(updateText(seq + 1, nodesText)));
  }
  process.send({ ready: true });
  const { start } = await new Promise((r) => process.once('message', r));
  const sent = []; // [seq, time]
  // One timeline for all sockets of this process, in seq order.
  const mine = new Map(sockets.map((s) => [s.index, s]));
  for (let seq = 0; seq < total; seq++) {
    const socket = mine.get(seq % job.clients);
    if (!socket) continue;
    await sleepUntil(start + seq * job.intervalMs);
    const frame = frames.get(seq);
    sent.push([seq + 1, now()]);
    socket.sent++;
    // The library's own sends (pongs) are whole frames too, so this never splits one.
    socket.ws._socket.write(frame);
  }
  // Wait for every update of the others, or give up after the deadline.
  const deadline = now() + job.drainMs;
  const missing = () => sockets.some((s) => s.arrivals.length < total - s.sent);
  while (missing() && now() < deadline) await new Promise((r) => setTimeout(r, 20));
  for (const s of sockets) s.ws.terminate();
  return { sent, arrivals: sockets.flatMap((s) => s.arrivals) };
}

async function burst(job) {
  const nodesText = fs.readFileSync(job.nodesFile, 'utf8');
  const arrivals = [];
  const sender = await openSocket(job.socketUrl, []);
  const peer = await openSocket(job.socketUrl, arrivals);
  const frames = Array.from({ length: job.updates }, (_, k) => maskedFrame(updateText(k + 1, nodesText)));
  process.send({ ready: true });
  const { start } = await new Promise((r) => process.once('message', r));
  await sleepUntil(start);
  const t0 = now();
  for (const frame of frames) sender._socket.write(frame);
  const deadline = now() + job.drainMs;
  while (arrivals.length < job.updates && now() < deadline) await new Promise((r) => setTimeout(r, 5));
  sender.terminate();
  peer.terminate();
  return { delivered: arrivals.length, elapsedMs: (arrivals.at(-1)?.[1] ?? now()) - t0 };
}

async function put(job) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: job.connections });
  const nodesText = fs.readFileSync(job.nodesFile, 'utf8');
  const bodies = [0, 1, 2, 3].map((k) =>
    Buffer.from(`{"content":{"nodes":${nodesText},"nextId":${job.index * 10 + k}},"version":null}`),
  );
  let k = 0;
  // Warm-up: one save per connection, so neither side's first-use costs (connections, threads, compiled code) are counted.
  await Promise.all(
    Array.from({ length: job.connections }, () => request(agent, job.url, 'PUT', job.token, bodies[k++ % bodies.length])),
  );
  process.send({ ready: true });
  const { start } = await new Promise((r) => process.once('message', r));
  await sleepUntil(start);
  const end = start + job.seconds * 1000;
  const latencies = [];
  let failures = 0;
  const loop = async () => {
    while (now() < end) {
      const t0 = now();
      const r = await request(agent, job.url, 'PUT', job.token, bodies[k++ % bodies.length]).catch(() => ({ status: -1 }));
      if (r.status !== 200) failures++;
      latencies.push(now() - t0);
    }
  };
  await Promise.all(Array.from({ length: job.connections }, loop));
  agent.destroy();
  return { latencies, failures, elapsedMs: now() - start };
}

async function get(job) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: job.connections });
  let stop = false;
  process.on('message', (m) => {
    if (m.stop) stop = true;
  });
  process.send({ ready: true });
  let done = 0;
  let failures = 0;
  let bytes = 0;
  const loop = async () => {
    while (!stop) {
      const r = await request(agent, job.url, 'GET', job.token).catch(() => ({ status: -1 }));
      if (r.status === 200) {
        done++;
        bytes = r.bytes;
      } else failures++;
    }
  };
  await Promise.all(Array.from({ length: job.connections }, loop));
  agent.destroy();
  return { done, failures, bytes };
}

async function probe(job) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  process.send({ ready: true });
  const { start } = await new Promise((r) => process.once('message', r));
  await sleepUntil(start);
  const latencies = [];
  let failures = 0;
  const end = start + job.seconds * 1000;
  // One request every `every` ms; a slow answer delays the next, it never piles them up.
  for (let t = start; t < end; t = Math.max(t + job.every, now())) {
    await sleepUntil(t);
    const t0 = now();
    const r = await request(agent, job.url, 'GET', job.token).catch(() => ({ status: -1 }));
    if (r.status !== 200) failures++;
    latencies.push(now() - t0);
  }
  agent.destroy();
  return { latencies, failures };
}

/** A socket that completes the opening handshake and then never reads another byte. */
async function mute(job) {
  const u = new URL(job.socketUrl);
  const socket = net.connect(Number(u.port), u.hostname);
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('error', reject);
  });
  socket.write(
    `GET ${u.pathname}${u.search} HTTP/1.1\r\nHost: ${u.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
  );
  await new Promise((resolve, reject) => {
    let head = '';
    const onData = (d) => {
      head += d.toString('latin1');
      if (head.includes('\r\n\r\n')) {
        socket.off('data', onData);
        socket.pause();
        if (head.startsWith('HTTP/1.1 101')) resolve();
        else reject(new Error(`refused: ${head.split('\r\n')[0]}`));
      }
    };
    socket.on('data', onData);
  });
  let closed = false;
  socket.on('close', () => (closed = true));
  socket.on('error', () => (closed = true));
  process.send({ ready: true });
  await new Promise((r) => process.once('message', r));
  // Closed by the service without our reading: the kernel saw a reset or FIN only if we look.
  socket.resume();
  await new Promise((r) => setTimeout(r, 200));
  socket.destroy();
  return { closedByService: closed };
}

const JOBS = { relay, burst, put, get, probe, mute };

process.once('message', async (job) => {
  try {
    const result = await JOBS[job.kind](job);
    process.send({ result }, () => process.exit(0));
  } catch (err) {
    process.send({ error: String(err?.stack || err) }, () => process.exit(1));
  }
});
