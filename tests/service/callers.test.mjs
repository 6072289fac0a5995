// Who may call the service: a page on another name that resolves here (DNS
// rebinding) or a foreign page posting across origins is refused before any
// route runs, while the same requests at the service's own address pass;
// and collaboration sockets are capped per person and per client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import crypto from 'node:crypto';
import { startServer } from './harness.mjs';
import { CALLER_TEXTS } from '../../webservice/http.mjs';
import { SOCKET_TEXTS } from '../../webservice/limits.mjs';
import { waitFor } from '../helpers/wait.mjs';

/**
 * One request with the given headers (Host included) to the service at
 * `url`; resolves to {status, body} (the body parsed when it is JSON), or
 * {status: 101} for a socket opening, whose connection is then ended.
 */
function request(url, { method = 'GET', path, headers = {}, body, upgrade = false }) {
  const u = new URL(url);
  const h = { ...headers };
  if (upgrade) {
    Object.assign(h, { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': crypto.randomBytes(16).toString('base64') });
  }
  if (body !== undefined) h['Content-Length'] = Buffer.byteLength(body);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: u.hostname, port: u.port, method, path, headers: h, agent: false });
    req.on('upgrade', (res, socket) => {
      resolve({ status: res.statusCode, socket });
    });
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let parsed = text;
        try {
          parsed = JSON.parse(text);
        } catch {}
        resolve({ status: res.statusCode, body: parsed });
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** Like `request`, and a socket that opened is ended at once. */
async function call(url, options) {
  const r = await request(url, options);
  r.socket?.destroy();
  return r;
}

const wsPath = (id, person) => `/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(person.access_token)}`;

let s;
let port;
let person;
let projectId;

before(async () => {
  s = await startServer();
  port = Number(new URL(s.url).port);
  person = await s.signUp('victim@example.com', 'Vic Tim', 'secret12');
  projectId = (await s.api('POST', '/v1/project', { token: person.access_token, body: { name: 'Secret plans' } })).body.uuid;
});
after(() => s?.stop());

// Every route family, as a page would send it; `ok` is the status it gets when it passes.
const families = () => [
  {
    name: 'sign-in',
    method: 'POST', path: '/api/v1/auth/sign-in', type: 'application/json',
    body: JSON.stringify({ email_or_username: 'victim@example.com', password: 'secret12' }),
    ok: 200,
  },
  { name: 'the project list', method: 'GET', path: '/api/v1/project', auth: true, ok: 200 },
  {
    name: 'a save',
    method: 'PUT', path: `/api/v1/project/${projectId}`, auth: true, type: 'application/json',
    body: JSON.stringify({ content: { nodes: [] }, version: null }),
    ok: 200,
  },
  { name: 'the stand-in provider page', method: 'GET', path: '/auth/social?provider=google&port=4000&state=abc', ok: 200 },
  {
    name: 'the stand-in provider’s form post',
    method: 'POST', path: '/auth/social', type: 'application/x-www-form-urlencoded',
    body: 'provider=google&port=4000&state=abc&email=victim%40example.com&action=continue',
    ok: 200,
  },
  { name: 'the socket', path: wsPath(projectId, person), upgrade: true, ok: 101 },
];

const send = (f, host, origin) =>
  call(s.url, {
    method: f.method,
    path: f.path,
    body: f.body,
    upgrade: f.upgrade,
    headers: {
      Host: host,
      ...(origin === undefined ? {} : { Origin: origin }),
      ...(f.type ? { 'Content-Type': f.type } : {}),
      ...(f.auth ? { Authorization: `Bearer ${person.access_token}` } : {}),
    },
  });

test('a foreign Host is refused on every route family, whatever the Origin', async () => {
  const hosts = [`evil.example:${port}`, `127.0.0.1.evil.example:${port}`, `localhost:${port + 1}`, '127.0.0.1', 'localhost'];
  for (const f of families()) {
    for (const host of hosts) {
      for (const origin of [undefined, `http://${host}`, 'brimvale://localhost']) {
        const r = await send(f, host, origin);
        assert.deepEqual([r.status, r.body], [403, { message: CALLER_TEXTS.host }], `${f.name}, Host ${host}, Origin ${origin}`);
      }
    }
  }
});

test('at its own address a foreign Origin may read but not change anything or open a socket', async () => {
  const foreign = [`http://evil.example:${port}`, 'https://evil.example', 'null', `http://127.0.0.1:${port}.evil.example`];
  for (const f of families()) {
    const changes = f.upgrade || f.method !== 'GET';
    for (const origin of foreign) {
      const r = await send(f, `127.0.0.1:${port}`, origin);
      if (changes) assert.deepEqual([r.status, r.body], [403, { message: CALLER_TEXTS.origin }], `${f.name}, Origin ${origin}`);
      else assert.equal(r.status, f.ok, `${f.name}, Origin ${origin}`);
    }
  }
});

test('the same requests pass at the service’s own names, from its own pages, the app, and callers without an Origin', async () => {
  const own = [`127.0.0.1:${port}`, `localhost:${port}`, `LOCALHOST:${port}`, `[::1]:${port}`];
  for (const f of families()) {
    for (const host of own) {
      for (const origin of [undefined, `http://${host.toLowerCase()}`, `http://127.0.0.1:${port}`, 'brimvale://localhost']) {
        const r = await send(f, host, origin);
        assert.equal(r.status, f.ok, `${f.name}, Host ${host}, Origin ${origin}: ${JSON.stringify(r.body)}`);
      }
    }
  }
});

test('the service started on every address answers at this computer’s own addresses only', async () => {
  const wide = await startServer({ args: ['--host', '0.0.0.0'] });
  try {
    const p = new URL(wide.url).port;
    const at = (host) => call(`http://127.0.0.1:${p}`, { path: '/api/v1/health', headers: { Host: host } });
    assert.equal((await at(`127.0.0.1:${p}`)).status, 200);
    assert.equal((await at(`localhost:${p}`)).status, 200);
    assert.equal((await at(`evil.example:${p}`)).status, 403);
  } finally {
    await wide.stop();
  }
});

test('sockets past the cap of one person or one client are refused with a text; another person still gets in', async () => {
  const capped = await startServer({ args: ['--socket-limits', '3,5'] });
  const opened = [];
  const open = async (who, id) => {
    const r = await request(capped.url, { path: wsPath(id, who), upgrade: true, headers: { Host: new URL(capped.url).host } });
    if (r.socket) opened.push(r.socket);
    return r;
  };
  try {
    const [flooder, other] = await Promise.all([capped.signUp('flood@example.com'), capped.signUp('other@example.com', 'Other', 'other123')]);
    const mine = (await capped.api('POST', '/v1/project', { token: flooder.access_token, body: { name: 'Mine' } })).body.uuid;
    const theirs = (await capped.api('POST', '/v1/project', { token: other.access_token, body: { name: 'Theirs' } })).body.uuid;

    const flood = await Promise.all(Array.from({ length: 12 }, () => open(flooder, mine)));
    assert.equal(flood.filter((r) => r.status === 101).length, 3);
    for (const r of flood.filter((x) => x.status !== 101)) assert.deepEqual([r.status, r.body], [429, { message: SOCKET_TEXTS.person }]);

    assert.equal((await capped.api('GET', '/v1/health')).status, 200);
    const signIn = await capped.api('POST', '/v1/auth/sign-in', { body: { email_or_username: 'other@example.com', password: 'other123' } });
    assert.equal(signIn.status, 200);
    const token = signIn.body.auth_payload.access_token;
    assert.equal((await open({ access_token: token }, theirs)).status, 101);
    assert.equal((await open({ access_token: token }, theirs)).status, 101);
    // Five from this client now: the next is refused for anybody.
    const full = await open({ access_token: token }, theirs);
    assert.deepEqual([full.status, full.body], [429, { message: SOCKET_TEXTS.client }]);

    // A socket that closes gives its place back.
    const gone = opened.shift();
    const closed = new Promise((r) => gone.once('close', r));
    gone.destroy();
    await closed;
    let again;
    await waitFor(async () => {
      again = await open(flooder, mine);
      return again.status === 101;
    }, 5000, 20);
    assert.equal(again.status, 101);
  } finally {
    for (const socket of opened) socket.destroy();
    await capped.stop();
  }
});
