// A scriptable stand-in of the web service on 127.0.0.1 for unit tests of
// the page's client: each test sets `routes` (method + path -> answer) and
// reads back the requests it received. Also installs the page globals the
// client modules read (window.projectDomain, localStorage, document).
import http from 'node:http';
import { before, after, beforeEach } from 'node:test';
import { AUTH_KEY } from '../../../desktop/dist/assets/js/session.js';

export async function startFake() {
  const fake = {
    requests: [],
    routes: new Map(),
    healthUp: true,
    url: '',
    /** Answers `method path` with {status, body (object or text), type} or a function of the request. */
    on(method, path, answer) {
      this.routes.set(`${method} ${path}`, answer);
    },
    reset() {
      this.requests.length = 0;
      this.routes.clear();
      this.healthUp = true;
    },
    count(method, path) {
      return this.requests.filter((r) => r.method === method && r.path === path).length;
    },
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const url = new URL(req.url, 'http://x');
      const rec = { method: req.method, path: url.pathname, query: url.search, headers: req.headers, body: Buffer.concat(chunks) };
      if (url.pathname === '/api/v1/health') {
        res.writeHead(fake.healthUp ? 200 : 503, { 'content-type': 'application/json' });
        res.end(fake.healthUp ? '{"ok":true}' : '{"message":"down"}');
        return;
      }
      fake.requests.push(rec);
      let answer = fake.routes.get(`${req.method} ${url.pathname}`);
      if (typeof answer === 'function') answer = await answer(rec);
      if (!answer) answer = { status: 404, body: { message: 'no route in fake' } };
      const body = answer.body === undefined ? '' : Buffer.isBuffer(answer.body) || typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body);
      res.writeHead(answer.status ?? 200, { 'content-type': answer.type || 'application/json' });
      res.end(body);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  fake.url = `http://127.0.0.1:${server.address().port}`;
  fake.close = () => new Promise((r) => (server.closeAllConnections(), server.close(r)));
  return fake;
}

/** A Map-backed Storage; `failWrites` makes setItem throw like a full or blocked store. */
export class MemoryStorage {
  constructor() {
    this.map = new Map();
    this.failWrites = false;
  }
  getItem(k) {
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    if (this.failWrites) throw new Error('QuotaExceededError');
    this.map.set(k, String(v));
  }
  removeItem(k) {
    this.map.delete(k);
  }
}

/** Installs window (with projectDomain), localStorage and an event-target document for the client modules. */
export function installPageGlobals(projectDomain) {
  const storage = new MemoryStorage();
  const events = [];
  const doc = new EventTarget();
  const dispatch = doc.dispatchEvent.bind(doc);
  doc.dispatchEvent = (ev) => {
    events.push({ type: ev.type, detail: ev.detail });
    return dispatch(ev);
  };
  globalThis.window = { projectDomain };
  globalThis.localStorage = storage;
  globalThis.document = doc;
  return { storage, events };
}

/**
 * The set-up of a client test file: the fake runs from before the file's
 * first test to after its last; before each test it is reset, the page
 * globals are installed afresh with `session` stored as the signed-in
 * person, and `take(fake, page)` gets both (page as installPageGlobals returns it).
 */
export function fakeForFile(session, take) {
  let fake;
  before(async () => {
    fake = await startFake();
  });
  after(() => fake.close());
  beforeEach(() => {
    fake.reset();
    const page = installPageGlobals(fake.url);
    page.storage.setItem(AUTH_KEY, JSON.stringify(session));
    take(fake, page);
  });
}
