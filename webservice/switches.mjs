// Switches that let tests steer the service: read the last e-mail code,
// expire access tokens, take the service down, drop live sockets, fail the
// next upload, make document writes fail as on a full disk. Off unless the service was started with --test-switches, and
// even then answered only to requests from this computer.
import { fail, readJson } from './http.mjs';
import { normalizeEmail } from './accounts.mjs';

const LOOPBACK = new Set(['127.0.0.1', '::1', '::ffff:127.0.0.1']);

export class Switches {
  constructor(enabled) {
    this.enabled = !!enabled;
    this.down = false;
    this.failNextUpload = false;
  }

  /** Throws the armed upload failure once; a no-op otherwise. */
  takeUploadFailure() {
    if (!this.failNextUpload) return;
    this.failNextUpload = false;
    fail(500, 'The upload failed');
  }

  /** Registers the switch routes (nothing when switches are off). */
  routes(router, svc) {
    if (!this.enabled) return;
    const local = (handler) => async (ctx) => {
      if (!LOOPBACK.has(ctx.req.socket.remoteAddress)) fail(404, 'Not found');
      return handler(ctx);
    };
    const T = '/__test';

    router.add('GET', `${T}/last-code`, local(async ({ url }) => {
      const found = svc.mail.last.get(normalizeEmail(url.searchParams.get('email')));
      if (!found) fail(404, 'No code was sent to this address');
      return { body: found };
    }));

    router.add('POST', `${T}/expire-tokens`, local(async ({ req }) => {
      const body = await readJson(req);
      let userId;
      if (body.email !== undefined) {
        userId = svc.storage.accounts.userByEmail(normalizeEmail(body.email))?.id;
        if (!userId) fail(404, 'No such account');
      }
      return { body: { expired: svc.tokens.expireAccess(userId) } };
    }));

    router.add('POST', `${T}/health`, local(async ({ req }) => {
      const body = await readJson(req);
      if (typeof body.up !== 'boolean') fail(400, 'up must be true or false');
      this.down = !body.up;
      return { body: { up: body.up } };
    }));

    router.add('GET', `${T}/doc-cache`, local(async () => ({
      body: { bytes: svc.storage.docs.cached, projects: [...svc.storage.docs.cache.keys()] },
    })));

    router.add('GET', `${T}/socket-held`, local(async ({ url }) => ({
      body: { held: svc.collab.heldFor(url.searchParams.get('project') ?? '') },
    })));

    router.add('POST', `${T}/drop-sockets`, local(async () => ({ body: { dropped: svc.collab.dropAll() } })));

    router.add('POST', `${T}/disk-full`, local(async ({ req }) => {
      const body = await readJson(req);
      if (typeof body.full !== 'boolean') fail(400, 'full must be true or false');
      svc.storage.docs.failWrites(body.full ? 'SQLITE_FULL' : null);
      return { body: { full: body.full } };
    }));

    router.add('POST', `${T}/fail-next-upload`, local(async () => {
      this.failNextUpload = true;
      return { body: { armed: true } };
    }));
  }
}
