// The collaboration socket. Each project has a room of sockets. A
// "doc_update" from someone who may edit is scanned once and handed to the
// document store (doc-store.mjs), which merges it by id when it says what it
// changed since which version, or applies its list ops field by field; once
// it is committed, the stored slices (and what the ops came to) go to every
// other socket of the room with their new version, the slices that came out
// merged go back to the sender, and the sender gets a "doc_ack" naming its
// message and the version (for ops, with what they came to). Every update
// that names its message (`ref`) gets exactly one answer. A write that fails reaches nobody: the
// sender gets a "doc_error" with the reason, and the socket stays open. Only
// a project deleted meanwhile closes the room. Viewers and public-link
// sockets only receive. A socket that joins saying which version it has
// (`since`) first gets the whole stored document when the store moved on.
//
// Every message is weighed against the sender's access as it is now: once
// the session has ended, or the role was taken away or lowered, the writing
// stops at the next message, and a socket that has lost its access is closed
// and cut after a short grace. A closing socket's messages are ignored. Each
// socket keeps the role it last read, and reads it again as soon as anything
// it is read from may have been written (Storage.accessStamp). A socket also
// ends when the access token it was opened with runs out, as at sign-out: an
// expiry changes no row, so the role's stamp would never see it.
//
// Each socket may have a bounded amount of unsent bytes (`socketBufferBytes`;
// with the message that crossed it and the backlog, at most one document,
// the most the service holds for a socket that never reads, whatever floods
// the room). Past it, updates for
// that socket are folded into a backlog that keeps only the latest value of
// each slice and the latest version (a slice sent whole replaces an earlier
// value; a change sent as ops makes the socket get the whole stored document
// first when it catches up); the socket's own acknowledgements and errors
// stay in order between the folded updates. It is sent when the socket has caught
// up: a slow reader ends up with what everyone else has. A socket that takes
// nothing off its queue for a while as updates keep coming has stopped
// reading, and is cut; one that goes quiet stops answering pings too, and is
// cut at the next heartbeat.
import http from 'node:http';
import { WebSocketServer, WebSocket } from 'ws';
import { HttpError } from './http.mjs';
import { projectAccess, publicProject, VIEWER_TEXT } from './projects.mjs';
import { scanJson } from './json-scan.mjs';
import { updateIn, updateMessage, ackMessage, errorMessage, shapeRefusal } from './slices.mjs';
import { ProjectGone, WriteFailed, WriteRefused, DamagedSlice, WRITE_FAILED } from './doc-store.mjs';
import { treeRefusal } from './tree-depth.mjs';
import { REFUSED_TEXTS } from './doc-batch.mjs';
import { SocketLimits, clientOf } from './limits.mjs';

const SLICES_PATH = ['payload', 'slices'];
const PROJECT_PATH = /^\/api\/v1\/ws\/project\/([^/]+)$/;
const PUBLIC_PATH = /^\/api\/v1\/ws\/public\/([^/]+)$/;
const SESSION_ENDED = 'Session ended';
// The longest wait a timer takes; a later expiry is looked at again after it.
const MAX_TIMER_MS = 2 ** 31 - 1;

/** Socket settings; `startService` passes the service's own. */
export const SOCKET_DEFAULTS = Object.freeze({
  // Unsent bytes a socket may have queued when the next update is due; past it updates wait in its backlog.
  socketBufferBytes: 16 * 1024 * 1024,
  // How long a socket asked to close may take to finish the handshake before it is cut.
  closeGraceMs: 1000,
  // Every socket is pinged this often; one that has not answered the last ping is cut.
  heartbeatMs: 30_000,
  // A socket past its allowance that sends nothing on for this long while updates wait is cut.
  stallMs: 30_000,
});

// The largest message a public-link socket may send. It only receives: whatever it sends is thrown
// away, so a larger one is refused as its first bytes arrive (1009) instead of being held whole.
export const PUBLIC_MESSAGE_BYTES = 64 * 1024;

function refuse(socket, status, message) {
  const body = JSON.stringify({ message });
  socket.end(
    `HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Error'}\r\n` +
      'Content-Type: application/json; charset=utf-8\r\n' +
      `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
  );
}

/** Wraps a socket event handler so that nothing it throws can end the process. */
function guarded(what, fn) {
  return (...args) => {
    try {
      fn(...args);
    } catch (err) {
      console.error(`collaboration socket: ${what} failed:`, err);
    }
  };
}

export class Collab {
  constructor(svc) {
    this.svc = svc;
    const o = svc.options;
    this.maxDepth = o.maxJsonDepth;
    this.bufferCap = o.socketBufferBytes ?? SOCKET_DEFAULTS.socketBufferBytes;
    this.closeGraceMs = o.closeGraceMs ?? SOCKET_DEFAULTS.closeGraceMs;
    this.stallMs = o.stallMs ?? SOCKET_DEFAULTS.stallMs;
    this.rooms = new Map(); // project id -> Set of clients
    this.openSockets = new SocketLimits(o.socketLimits);
    this.docs = svc.storage.docs;
    this.wss = new WebSocketServer({ noServer: true, maxPayload: o.maxBodyBytes });
    this.publicWss = new WebSocketServer({ noServer: true, maxPayload: Math.min(PUBLIC_MESSAGE_BYTES, o.maxBodyBytes) });
    this.timer = setInterval(guarded('heartbeat', () => this.heartbeat()), o.heartbeatMs ?? SOCKET_DEFAULTS.heartbeatMs);
    this.timer.unref();
  }

  /**
   * Takes an HTTP upgrade; refuses it with a status when the caller, the
   * address, token or access is wrong, or when the person or the client
   * already has as many sockets open as they may (429).
   */
  handleUpgrade(req, socket, head) {
    let who;
    try {
      who = this.authorize(req);
      const full = this.openSockets.refusal(who.userId, who.client);
      if (full) throw new HttpError(429, full);
    } catch (err) {
      if (err instanceof HttpError) refuse(socket, err.status, err.message);
      else socket.destroy();
      return;
    }
    // Without a client check of its own, the server finishes the handshake in this same turn, so
    // nothing else opens between the count looked at above and the one `join` adds.
    const wss = who.isPublic ? this.publicWss : this.wss;
    wss.handleUpgrade(req, socket, head, guarded('join', (ws) => this.join(ws, who)));
  }

  authorize(req) {
    this.svc.checkCaller(req, { upgrade: true });
    if (this.svc.switches.down) throw new HttpError(503, 'The service is down');
    const client = clientOf(req);
    const url = new URL(req.url, 'http://service');
    const decode = (s) => {
      try {
        return decodeURIComponent(s);
      } catch {
        throw new HttpError(400, 'The address is malformed');
      }
    };
    // The version the joining page holds, when it says.
    const sinceText = url.searchParams.get('since');
    const since = sinceText !== null && /^\d{1,15}$/.test(sinceText) ? Number(sinceText) : null;
    let m = PROJECT_PATH.exec(url.pathname);
    if (m) {
      const found = this.svc.tokens.userFor(url.searchParams.get('token') || '');
      if (!found) throw new HttpError(401, 'Your session has expired — sign in again');
      const user = this.svc.storage.accounts.user(found.user_id);
      if (!user) throw new HttpError(401, 'Your session has expired — sign in again');
      const { project } = projectAccess(this.svc, decode(m[1]), user);
      return {
        projectId: project.id, userId: user.id, email: user.email, sessionId: found.session_id, expiresAt: found.expires_at, isPublic: false, since, client,
      };
    }
    m = PUBLIC_PATH.exec(url.pathname);
    if (m) {
      const project = publicProject(this.svc, decode(m[1]));
      return { projectId: project.id, userId: null, email: null, sessionId: null, expiresAt: Infinity, isPublic: true, since, client };
    }
    throw new HttpError(404, 'Not found');
  }

  join(ws, who) {
    // A page that says which version it holds hears nothing before the document it missed (`held` until then).
    const client = {
      ws, ...who, alive: true, closing: false, backlog: null, waitingSince: 0, held: who.since === null ? null : [], role: null, roleStamp: null,
    };
    let room = this.rooms.get(who.projectId);
    if (!room) this.rooms.set(who.projectId, (room = new Set()));
    room.add(client);
    this.openSockets.opened(who.userId, who.client);
    ws.on('pong', () => {
      client.alive = true;
    });
    ws.on('message', guarded('message', (data, isBinary) => {
      if (!isBinary) this.receive(client, data);
    }));
    ws.on('error', guarded('error', () => ws.terminate()));
    ws.on('close', guarded('close', () => {
      clearTimeout(client.graceTimer);
      clearTimeout(client.expiryTimer);
      this.openSockets.closed(who.userId, who.client);
      room.delete(client);
      if (room.size === 0 && this.rooms.get(who.projectId) === room) {
        this.rooms.delete(who.projectId);
        // Nobody has it open: its document leaves memory, once what was sent is stored.
        this.docs.release(who.projectId, (id) => this.rooms.has(id));
      }
    }));
    this.watchExpiry(client);
    if (who.since !== null) this.catchUp(client).catch((err) => console.error('collaboration socket: catching up failed:', err));
  }

  /** Whether the access token the socket was opened with has run out. */
  expired(client) {
    return this.svc.tokens.expired(client.expiresAt);
  }

  /** Closes the socket, as at sign-out, once its access token has run out. */
  watchExpiry(client) {
    if (client.expiresAt === Infinity) return;
    if (this.expired(client)) {
      this.closeClient(client, 4401, SESSION_ENDED);
      return;
    }
    const left = client.expiresAt - this.svc.tokens.now();
    client.expiryTimer = setTimeout(guarded('expiry', () => this.watchExpiry(client)), Math.min(left, MAX_TIMER_MS));
    client.expiryTimer.unref();
  }

  /**
   * A page that says which version it holds gets every stored slice first,
   * when the store has moved on since; what came for it while the document
   * loaded follows, in order.
   */
  async catchUp(client) {
    let doc;
    try {
      doc = await this.docs.load(client.projectId);
    } catch (err) {
      if (err instanceof ProjectGone) this.closeClient(client, 4404, 'Project deleted');
      else this.closeClient(client, 1011, err instanceof DamagedSlice ? 'Stored document damaged' : 'Server error');
      return;
    }
    const held = client.held;
    client.held = null;
    if (doc.version !== client.since) {
      const out = updateMessage(doc.slices, doc.version, { full: true });
      this.send(client, { bytes: out, slices: doc.slices, version: doc.version });
    }
    for (const message of held) this.send(client, message);
  }

  /** The role the client's person holds on its project now, or null when the session or the access is gone. */
  roleNow(client) {
    // Looked up again only once something it is read from may have changed: the look-up costs more than a relay.
    const storage = this.svc.storage;
    const stamp = storage.accessStamp();
    if (client.roleStamp !== stamp) {
      client.role = storage.sessionRole(client.projectId, client.sessionId);
      client.roleStamp = stamp;
    }
    return client.role;
  }

  receive(client, data) {
    if (client.isPublic || client.closing || client.ws.readyState !== WebSocket.OPEN) return;
    // A timer closes it at its expiry too; this holds even when the timer is late.
    if (this.expired(client)) {
      this.closeClient(client, 4401, SESSION_ENDED);
      return;
    }
    const role = this.roleNow(client);
    if (role === null) {
      this.closeClient(client, 4001, 'Access changed');
      return;
    }
    const update = updateIn(data, scanJson(data, { maxDepth: this.maxDepth, path: SLICES_PATH }));
    if (!update) return;
    const { slices, base, changed, items, ref } = update;
    // Every update that names itself gets one answer, a refused one too.
    if (role === 'Viewer' || update.unreadable) {
      if (ref !== null) this.send(client, { bytes: errorMessage(ref, role === 'Viewer' ? VIEWER_TEXT : REFUSED_TEXTS.badOps) });
      return;
    }
    // Slices of the wrong shape, and a document nobody could open, are neither relayed nor stored.
    const refusal = shapeRefusal(slices) ?? treeRefusal(slices);
    if (refusal) {
      if (ref !== null) this.send(client, { bytes: errorMessage(ref, refusal) });
      return;
    }
    if (!slices.size && !items) {
      // Nothing to store: the answer names the version as it is.
      const stamp = this.docs.stamp(client.projectId);
      if (ref !== null && stamp) this.send(client, { bytes: ackMessage(ref, stamp.version) });
      return;
    }
    this.docs.write(client.projectId, slices, { base, changed, items }).then(
      guarded('relay', (saved) => this.relay(client.projectId, saved, client, ref)),
      guarded('refusal', (err) => this.refused(client, err, ref)),
    );
  }

  /**
   * Tells the room about a committed write (from `sender`, a socket, or null
   * for a save over HTTP): everyone else gets the stored slices at the new
   * version; the sender gets what came out merged, then its acknowledgement.
   */
  relay(projectId, saved, sender = null, ref = null) {
    const room = this.rooms.get(projectId);
    if (!room?.size) return;
    if (saved.echo) {
      // A change by ops: everyone gets what it came to; the sender gets that with its acknowledgement.
      const items = saved.echo;
      const delta = { bytes: updateMessage(saved.stored, saved.version, { items }), delta: true, version: saved.version };
      for (const client of room) if (client !== sender) this.send(client, delta);
      if (sender && ref !== null && !sender.closing && room.has(sender)) {
        this.send(sender, { bytes: ackMessage(ref, saved.version, { slices: saved.stored, items }) });
      }
      return;
    }
    const message = { bytes: updateMessage(saved.stored, saved.version), slices: saved.stored, version: saved.version };
    for (const client of room) if (client !== sender) this.send(client, message);
    if (!sender || sender.closing || !room.has(sender)) return;
    if (saved.merged) {
      this.send(sender, { bytes: updateMessage(saved.merged, saved.version), slices: saved.merged, version: saved.version });
    }
    if (ref !== null) this.send(sender, { bytes: ackMessage(ref, saved.version) });
  }

  /** A write that was not stored: a deleted project closes its room; anything else is told to the sender alone. */
  refused(client, err, ref) {
    if (err instanceof ProjectGone) {
      this.closeProject(client.projectId);
      return;
    }
    // The store's own refusals carry their person-facing text; anything else is a fault here.
    const told = err instanceof WriteFailed || err instanceof WriteRefused || err instanceof DamagedSlice;
    if (!told) console.error(`collaboration socket: storing an update of project ${client.projectId} failed:`, err);
    if (!client.closing) this.send(client, { bytes: errorMessage(ref, told ? err.message : WRITE_FAILED) });
  }

  /**
   * Sends a message ({bytes}, and for a "doc_update" its `slices` Map and
   * `version`) as text; a socket past its allowance gets it into its backlog
   * instead, where consecutive updates fold into one.
   */
  send(client, message) {
    const { ws } = client;
    if (ws.readyState !== WebSocket.OPEN) return;
    if (client.held) {
      client.held.push(message);
      return;
    }
    // Each message is weighed on its own, so what waits for one socket is its allowance, the
    // message that crossed it and the backlog, however many updates a batch or a flood brings.
    if (client.backlog || ws.bufferedAmount > this.bufferCap) {
      if (!client.backlog) {
        client.backlog = [];
        client.waitingSince = Date.now();
      } else if (Date.now() - client.waitingSince > this.stallMs) {
        ws.terminate(); // nothing has left its queue for a long while: it no longer reads
        return;
      }
      // A change by ops needs the one before it: the socket gets the whole stored document instead, first.
      if (message.delta) {
        client.resync = true;
        return;
      }
      const last = client.backlog.at(-1);
      if (message.slices && last?.slices) {
        for (const [key, value] of message.slices) last.slices.set(key, value);
        last.version = message.version;
      } else {
        client.backlog.push(message.slices ? { slices: new Map(message.slices), version: message.version } : message);
      }
      return;
    }
    ws.send(message.bytes, { binary: false }, () => this.caughtUp(client));
  }

  /** Called as each send leaves for the network: once the socket is within its allowance, its backlog goes, in order. */
  caughtUp(client) {
    const { ws } = client;
    if (!client.backlog || ws.readyState !== WebSocket.OPEN) return;
    client.waitingSince = Date.now(); // it is reading, however slowly
    if (ws.bufferedAmount > this.bufferCap) return;
    const backlog = client.backlog;
    client.backlog = null;
    if (client.resync) {
      client.resync = false;
      let doc;
      try {
        doc = this.docs.read(client.projectId);
      } catch {
        ws.terminate(); // it reconnects and asks again
        return;
      }
      ws.send(updateMessage(doc.slices, doc.version, { full: true }), { binary: false }, () => this.caughtUp(client));
    }
    for (const item of backlog) {
      const bytes = item.slices ? updateMessage(item.slices, item.version) : item.bytes;
      ws.send(bytes, { binary: false }, () => this.caughtUp(client));
    }
  }

  /** Bytes the service holds for one socket: queued for the network, folded in its backlog, or held until it has caught up. */
  heldBytes(client) {
    const size = (items) => (items ?? []).reduce((n, item) => {
      if (!item.slices) return n + item.bytes.length;
      for (const value of item.slices.values()) n += value.length ?? 0;
      return n;
    }, 0);
    return client.ws.bufferedAmount + size(client.backlog) + size(client.held);
  }

  /** For each open socket of a project, the bytes held for it (heldBytes), in the order they joined. */
  heldFor(projectId) {
    return [...(this.rooms.get(projectId) ?? [])].map((client) => this.heldBytes(client));
  }

  heartbeat() {
    for (const room of this.rooms.values()) {
      for (const client of room) {
        if (!client.alive) {
          client.ws.terminate();
          continue;
        }
        client.alive = false;
        client.ws.ping();
      }
    }
  }

  /** Starts the closing handshake; the socket is cut when it has not finished within the grace. */
  closeClient(client, code, reason) {
    if (client.closing) return;
    client.closing = true;
    client.ws.close(code, reason);
    client.graceTimer = setTimeout(() => client.ws.terminate(), this.closeGraceMs);
    client.graceTimer.unref();
  }

  closeWhere(test, code, reason) {
    let n = 0;
    for (const room of this.rooms.values()) {
      for (const client of room) {
        if (test(client)) {
          this.closeClient(client, code, reason);
          n++;
        }
      }
    }
    return n;
  }

  /** Closes every socket of a deleted project. */
  closeProject(projectId) {
    return this.closeWhere((c) => c.projectId === projectId, 4404, 'Project deleted');
  }

  /** Closes public-link sockets after the link was turned off. */
  closePublic(projectId) {
    return this.closeWhere((c) => c.projectId === projectId && c.isPublic, 4403, 'Link turned off');
  }

  /** Closes one person's sockets of a project after their access changed. */
  closeMember(projectId, email) {
    return this.closeWhere((c) => c.projectId === projectId && c.email === email, 4001, 'Access changed');
  }

  /** Closes the sockets opened in any of these sessions (a Set of session ids), which have ended. */
  closeSessions(sessionIds) {
    if (!sessionIds.size) return 0;
    return this.closeWhere((c) => sessionIds.has(c.sessionId), 4401, SESSION_ENDED);
  }

  /** Closes every socket of one person, whose sessions have all ended. */
  closeUser(userId) {
    return this.closeWhere((c) => c.userId === userId, 4401, SESSION_ENDED);
  }

  /** Drops every socket without a closing handshake, as a network failure would. */
  dropAll() {
    let n = 0;
    for (const room of this.rooms.values()) {
      for (const client of room) {
        client.ws.terminate();
        n++;
      }
    }
    return n;
  }

  close() {
    clearInterval(this.timer);
    this.dropAll();
    this.wss.close();
    this.publicWss.close();
  }
}
