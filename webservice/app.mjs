// Puts the service together: storage, tokens, routes, the collaboration
// socket and the HTTP server. `startService` is what the command line and
// the tests call.
import http from 'node:http';
import {
  Router, HttpError, applyCors, makeOriginCheck, makeCallerCheck, serviceHosts, sendJson, sendError, useBodySettings, BODY_DEFAULTS,
} from './http.mjs';
import { Storage } from './storage.mjs';
import { JOURNAL_MAX_ROWS } from './doc-lists.mjs';
import { accountRoutes, Tokens, Mailbox, hashPassword } from './accounts.mjs';
import { projectRoutes } from './projects.mjs';
import { imageRoutes } from './images.mjs';
import { commentRoutes } from './comments.mjs';
import { pageRoutes } from './pages.mjs';
import { Switches } from './switches.mjs';
import { Collab, SOCKET_DEFAULTS } from './collab.mjs';
import { CodeLimits, CODE_LIMITS, SignInLimits, SIGN_IN_LIMITS, SOCKET_LIMITS } from './limits.mjs';

export const DEFAULTS = Object.freeze({
  port: 8787,
  host: '127.0.0.1',
  accessTtlSeconds: 3600,
  // The clock access tokens and the sockets opened with them are weighed against; tests move it.
  now: Date.now,
  feedbackPerDay: 5,
  testSwitches: false,
  printCodes: false,
  ...BODY_DEFAULTS,
  ...SOCKET_DEFAULTS,
  codeLimits: CODE_LIMITS,
  signInLimits: SIGN_IN_LIMITS,
  socketLimits: SOCKET_LIMITS,
  // Slices of recently loaded projects kept in memory.
  docCacheBytes: 128 * 1024 * 1024,
  // SQLite's synchronous setting: 'normal' (a commit survives the process, not a power cut) or 'full'.
  synchronous: 'normal',
  // Changes by ops a list slice keeps as journal rows before they are folded into it (doc-lists.mjs).
  journalRows: JOURNAL_MAX_ROWS,
});

/**
 * Starts the service on `host`:`port` (0 picks a free port) with its data in
 * `dataDir`; resolves to {url, port, close()}.
 */
export async function startService(options) {
  const opts = { ...DEFAULTS, ...options };
  if (!opts.dataDir) throw new Error('startService needs dataDir');
  const storage = new Storage(opts.dataDir, { cacheBytes: opts.docCacheBytes, synchronous: opts.synchronous, journalRows: opts.journalRows });
  const svc = {
    // Every read and write of the database goes through the storage layer.
    storage,
    dataDir: opts.dataDir,
    options: opts,
    startedAt: new Date().toISOString(),
    baseUrl: '',
    dummyHash: await hashPassword('not a password'),
    mail: new Mailbox(opts.dataDir, { print: opts.printCodes ? (line) => console.log(line) : null }),
    tokens: new Tokens(storage.accounts, { accessTtlMs: opts.accessTtlSeconds * 1000, now: opts.now }),
    switches: new Switches(opts.testSwitches),
    codeLimits: new CodeLimits(opts.codeLimits),
    signInLimits: new SignInLimits(opts.signInLimits),
    bodySettings: Object.freeze({ maxBodyBytes: opts.maxBodyBytes, maxJsonDepth: opts.maxJsonDepth }),
    // Set once the port is known; nothing is answered before.
    checkCaller: null,
  };
  svc.collab = new Collab(svc);

  const router = new Router();
  router.add('GET', '/api/v1/health', async () => ({ body: { ok: true, status: 'up' } }));
  accountRoutes(router, svc);
  projectRoutes(router, svc);
  imageRoutes(router, svc);
  commentRoutes(router, svc);
  pageRoutes(router, svc);
  svc.switches.routes(router, svc);
  const originAllowed = makeOriginCheck(opts.allowOrigins || []);

  const server = http.createServer((req, res) => {
    handle(req, res).catch((err) => {
      // A refusal sent before the body was read: drain the rest so the caller still gets the answer,
      // and say the connection ends with it, so the caller sends nothing more on it.
      if (!req.complete) {
        req.resume();
        if (!res.headersSent) res.setHeader('Connection', 'close');
      }
      if (err instanceof HttpError) {
        sendError(res, err.status, err.message);
      } else {
        console.error('request failed:', req.method, req.url?.split('?')[0], err);
        sendError(res, 500, 'Something went wrong on the server');
      }
    });
  });

  async function handle(req, res) {
    svc.checkCaller(req);
    useBodySettings(req, svc.bodySettings);
    const url = new URL(req.url, 'http://service');
    const api = url.pathname.startsWith('/api/');
    if (api) {
      if (applyCors(req, res, originAllowed)) return;
      if (svc.switches.down) throw new HttpError(503, 'The service is down');
    }
    const found = router.match(req.method, url.pathname);
    if (!found) throw new HttpError(404, 'Not found');
    if (!found.handler) throw new HttpError(405, 'Method not allowed');
    const out = await found.handler({ req, res, url, params: found.params });
    if (out) sendJson(res, out.status ?? 200, out.body);
  }

  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => socket.destroy());
    try {
      svc.collab.handleUpgrade(req, socket, head);
    } catch (err) {
      console.error('socket upgrade failed:', err);
      socket.destroy();
    }
  });
  server.on('clientError', (err, socket) => socket.destroy());
  // An idle kept-alive connection is closed only long after any client would
  // reuse it: closed after Node's default 5 s, a busy client's next request
  // can meet the close on its way and fail.
  server.keepAliveTimeout = 65_000;
  server.headersTimeout = 66_000;

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port, opts.host, resolve);
  });
  const { port } = server.address();
  const hostPart = opts.host.includes(':') ? `[${opts.host}]` : opts.host;
  svc.baseUrl = opts.publicUrl || `http://${hostPart}:${port}`;
  svc.checkCaller = makeCallerCheck(serviceHosts({ host: opts.host, port, publicUrl: opts.publicUrl }), originAllowed);

  return {
    url: svc.baseUrl,
    port,
    svc,
    close: () =>
      new Promise((resolve) => {
        svc.collab.close();
        server.closeAllConnections?.();
        server.close(async () => {
          await storage.close();
          resolve();
        });
      }),
  };
}
