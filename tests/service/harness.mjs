// Starts the real web service as a child process on a free port with a
// fresh data folder, and gives tests small helpers for calling it.
import { spawnGroup } from '../helpers/children.mjs';
import crypto from 'node:crypto';
import http from 'node:http';
import net from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// SERVICE_UNDER_TEST names another copy of the service (an older one, to see a test fail without its fix).
export const SERVER = process.env.SERVICE_UNDER_TEST || path.join(ROOT, 'webservice/server.mjs');

// Every test signs its people up from this one address; the limits on asking
// for codes are tested on a service started with small ones.
const ROOMY_CODE_LIMITS = ['--code-limits', '1000,1000,1000,1000'];

/** Runs the service on `dataDir` until it prints its address or exits: {listening, code, stderr, stop}. */
export function runService(dataDir) {
  const child = spawnGroup(process.execPath, [SERVER, '--port', '0', '--data', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  return new Promise((resolve) => {
    child.stdout.on('data', (d) => {
      out += d;
      if (/listening on/.test(out)) {
        resolve({ listening: true, stderr: err, stop: () => new Promise((r) => (child.once('exit', r), child.kill('SIGKILL'))) });
      }
    });
    child.once('exit', (code) => resolve({ listening: false, code, stderr: err, stop: async () => {} }));
  });
}

/**
 * Runs `node webservice/server.mjs --port 0` and resolves once it printed its
 * address; `args` come last and win; `nodeArgs` go to node itself (a profiler's flags).
 */
export async function startServer({ switches = true, args = [], nodeArgs = [] } = {}) {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-svc-'));
  const argv = [SERVER, '--port', '0', '--data', dataDir, ...(switches ? ['--test-switches'] : []), ...ROOMY_CODE_LIMITS, ...args];
  const child = spawnGroup(process.execPath, [...nodeArgs, ...argv], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  // Generous for a machine busy with other builds. A service that did not
  // start in time is killed: left running, it would keep this test file's
  // process (and the whole run) waiting for it forever.
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`service did not start: ${err}`));
    }, 60_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`service exited with ${code}: ${err}`));
    });
  }).catch((e) => {
    fs.rmSync(dataDir, { recursive: true, force: true });
    throw e;
  });
  return Object.assign(serviceClient(url), {
    dataDir,
    pid: child.pid,
    stderr: () => err,
    stdout: () => out,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await gone;
      }
      fs.rmSync(dataDir, { recursive: true, force: true });
    },
    /** Kills the service at once (SIGKILL), as a crash would; nothing of it runs after, and its data stays. */
    async kill() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const gone = new Promise((r) => child.once('exit', r));
      child.kill('SIGKILL');
      await gone;
    },
  });
}

/**
 * Calls to a service at `url` (one started by startServer, or one running in
 * this process with its test switches on): JSON calls, people signed up,
 * projects shared, sockets opened.
 */
export function serviceClient(url) {
  return {
    url,
    /** One JSON call: resolves to {status, body, headers}; `raw` sends bytes as they are. */
    async call(method, p, options = {}) {
      const { headers, payload } = requestOf(options);
      const res = await fetch(url + p, { method, headers, body: payload });
      const bytes = Buffer.from(await res.arrayBuffer());
      return { status: res.status, body: jsonOrUndefined(bytes), bytes, headers: res.headers };
    },
    /**
     * A call (options as `call` takes them) whose body waits: resolves once
     * the service has its headers and has answered "100 Continue", with
     * `send()`, which sends the body and resolves to {status, body}. For a
     * service running in this process, whatever it checks before reading a
     * body has then been checked.
     */
    async held(method, p, options = {}) {
      const { headers, payload = '' } = requestOf(options);
      const u = new URL(url + p);
      const req = http.request({
        host: u.hostname, port: u.port, method, path: u.pathname + u.search,
        headers: { ...headers, 'Content-Length': Buffer.byteLength(payload), Expect: '100-continue' },
      });
      const answer = new Promise((resolve, reject) => {
        req.once('error', reject);
        req.once('response', (res) => {
          const chunks = [];
          res.on('data', (d) => chunks.push(d));
          res.on('end', () => resolve({ status: res.statusCode, body: jsonOrUndefined(Buffer.concat(chunks)) }));
        });
      });
      await new Promise((resolve, reject) => {
        req.once('continue', resolve);
        req.once('error', reject);
      });
      return {
        send() {
          req.end(payload);
          return answer;
        },
      };
    },
    api(method, p, opts) {
      return this.call(method, '/api' + p, opts);
    },
    /** Signs a new person up and verifies the e-mail; resolves to the session payload plus the e-mail. */
    async signUp(email, fullName = 'Test Person', password = 'secret12') {
      const up = await this.api('POST', '/v1/auth/sign-up', {
        body: { full_name: fullName, email_address: email, password, confirm_password: password },
      });
      if (up.status !== 201) throw new Error(`sign-up failed: ${JSON.stringify(up.body)}`);
      const code = await this.call('GET', `/__test/last-code?email=${encodeURIComponent(email)}`);
      const done = await this.api('POST', '/v1/auth/validate-email', {
        body: { user_id: up.body.user_id, verification_code: code.body.code },
      });
      if (done.status !== 200) throw new Error(`verification failed: ${JSON.stringify(done.body)}`);
      return { ...done.body, email, password };
    },
    /** Signs up the four people of the role tests; resolves to {owner, editor, viewer, outsider}. */
    async signUpRoles() {
      const [owner, editor, viewer, outsider] = await Promise.all([
        this.signUp('owner@example.com', 'Olive Owner'),
        this.signUp('editor@example.com', 'Eddie Editor'),
        this.signUp('viewer@example.com', 'Vera Viewer'),
        this.signUp('outsider@example.com', 'Otto Outsider'),
      ]);
      return { owner, editor, viewer, outsider };
    },
    /** Invites each [person, role] of `people` to project `id` of `owner` and has them accept; throws when the service refuses a step. */
    async shareAccepted(owner, id, people) {
      for (const [person, role] of people) {
        const inv = await this.api('POST', `/v1/project/${id}/collaborators`, {
          token: owner.access_token,
          body: { email_address: person.email, role },
        });
        if (inv.status !== 201) throw new Error(`invitation answered ${inv.status}: ${JSON.stringify(inv.body)}`);
        const ans = await this.api('PATCH', `/v1/project/${id}/collaborators/${inv.body.uuid}`, {
          token: person.access_token,
          body: { status: 'Accepted' },
        });
        if (ans.status !== 200) throw new Error(`accepting answered ${ans.status}: ${JSON.stringify(ans.body)}`);
      }
    },
    /** Opens a collaboration socket; resolves once open, with the messages it receives collected. */
    socket(p) {
      const ws = new WebSocket(url.replace(/^http/, 'ws') + p);
      const received = [];
      const waiters = [];
      ws.on('message', (data) => {
        const msg = JSON.parse(data.toString());
        received.push(msg);
        while (waiters.length) waiters.shift()(msg);
      });
      return new Promise((resolve, reject) => {
        ws.once('open', () =>
          resolve({
            ws,
            received,
            send: (obj) => ws.send(JSON.stringify(obj)),
            next: () => new Promise((r) => waiters.push(r)),
            // A ping answered means the service has handled everything sent before it on this socket.
            flush: () => new Promise((r) => (ws.once('pong', r), ws.ping())),
            close: () => new Promise((r) => (ws.readyState === WebSocket.CLOSED ? r() : (ws.once('close', r), ws.close()))),
          }),
        );
        ws.once('unexpected-response', (req, res) => reject(Object.assign(new Error('refused'), { status: res.statusCode })));
        ws.once('error', reject);
      });
    },
    /**
     * A socket driven by hand, as a hostile client would: it completes the
     * opening handshake, then sends masked text frames whatever the service
     * says, and reads nothing unless asked. `ended` settles when the service
     * closes or cuts the connection (only noticed once reading).
     */
    async rawSocket(p) {
      const u = new URL(url);
      const socket = net.connect(Number(u.port), u.hostname);
      await new Promise((resolve, reject) => {
        socket.once('connect', resolve);
        socket.once('error', reject);
      });
      socket.write(
        `GET ${p} HTTP/1.1\r\nHost: ${u.host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Key: ${crypto.randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n\r\n`,
      );
      await new Promise((resolve, reject) => {
        let head = '';
        const onData = (d) => {
          head += d.toString('latin1');
          if (!head.includes('\r\n\r\n')) return;
          socket.off('data', onData);
          socket.pause();
          if (head.startsWith('HTTP/1.1 101')) resolve();
          else reject(new Error(`refused: ${head.split('\r\n')[0]}`));
        };
        socket.on('data', onData);
      });
      const ended = new Promise((resolve) => socket.once('close', resolve));
      socket.on('error', () => {});
      return {
        socket,
        ended,
        /** Sends one text frame; false once the connection is gone. */
        send(obj) {
          if (socket.destroyed) return false;
          socket.write(maskedFrame(Buffer.from(typeof obj === 'string' ? obj : JSON.stringify(obj))));
          return true;
        },
        /** Starts reading (and throwing away) whatever arrives, so a close by the service is seen. */
        drain() {
          socket.on('data', () => {});
          socket.resume();
        },
        destroy: () => socket.destroy(),
      };
    },
  };
}

/** The headers and body of a call: a bearer `token`, and `body` as JSON or `raw` bytes of `type`. */
function requestOf({ token, body, raw, type, headers = {} }) {
  const h = { ...headers };
  if (token) h.Authorization = `Bearer ${token}`;
  let payload;
  if (raw !== undefined) {
    payload = raw;
    if (type) h['Content-Type'] = type;
  } else if (body !== undefined) {
    payload = JSON.stringify(body);
    h['Content-Type'] = 'application/json';
  }
  return { headers: h, payload };
}

function jsonOrUndefined(bytes) {
  try {
    return JSON.parse(bytes.toString('utf8'));
  } catch {
    return undefined;
  }
}

/** One client-to-server text frame: final, masked as clients must. */
function maskedFrame(payload) {
  const n = payload.length;
  const head = n < 126 ? Buffer.from([0x81, 0x80 | n]) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
  if (n >= 126 && n < 65536) {
    head[0] = 0x81;
    head[1] = 0x80 | 126;
    head.writeUInt16BE(n, 2);
  } else if (n >= 65536) {
    head[0] = 0x81;
    head[1] = 0x80 | 127;
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  const mask = crypto.randomBytes(4);
  const body = Buffer.alloc(n);
  for (let i = 0; i < n; i++) body[i] = payload[i] ^ mask[i & 3];
  return Buffer.concat([head, mask, body]);
}
