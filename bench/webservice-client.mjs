// One load-generating process of bench/webservice.mjs, started with fork()
// so that no client shares an event loop with the service or with many other
// clients. The parent sends one job over IPC; the answer comes back the same
// way. Times are process.hrtime (the monotonic clock every process shares).
//
// Jobs:
//   relay  open a project socket, send the updates whose turn it is, note when each one arrives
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

const SEQ = /"nextId":(\d+)/;

async function relay(job) {
  const nodesText = fs.readFileSync(job.nodesFile, 'utf8');
  const ws = new WebSocket(job.socketUrl, { perMessageDeflate: false });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  const arrivals = []; // [seq, time]
  ws.on('message', (data) => {
    const t = now();
    const m = SEQ.exec(data.subarray(0, 256).toString('latin1'));
    if (m) arrivals.push([Number(m[1]), t]);
  });
  process.send({ ready: true });
  const { start } = await new Promise((r) => process.once('message', r));
  const sent = []; // [seq, time]
  for (let seq = job.index; seq < job.updates; seq += job.clients) {
    await sleepUntil(start + seq * job.intervalMs);
    const text = updateText(seq + 1, nodesText);
    sent.push([seq + 1, now()]);
    ws.send(text);
  }
  // Wait for every update of the others, or give up after the deadline.
  const expected = job.updates - sent.length;
  const deadline = now() + job.drainMs;
  while (arrivals.length < expected && now() < deadline) await new Promise((r) => setTimeout(r, 20));
  ws.terminate();
  return { sent, arrivals };
}

async function put(job) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: job.connections });
  const nodesText = fs.readFileSync(job.nodesFile, 'utf8');
  const bodies = [0, 1, 2, 3].map((k) =>
    Buffer.from(`{"content":{"nodes":${nodesText},"nextId":${job.index * 10 + k}},"version":null}`),
  );
  process.send({ ready: true });
  const { start } = await new Promise((r) => process.once('message', r));
  await sleepUntil(start);
  const end = start + job.seconds * 1000;
  const latencies = [];
  let failures = 0;
  let k = 0;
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

const JOBS = { relay, put, get, probe, mute };

process.once('message', async (job) => {
  try {
    const result = await JOBS[job.kind](job);
    process.send({ result }, () => process.exit(0));
  } catch (err) {
    process.send({ error: String(err?.stack || err) }, () => process.exit(1));
  }
});
