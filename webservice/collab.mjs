// The collaboration socket. Each project has a room of sockets. A
// "doc_update" from someone who may edit is scanned once and relayed to every
// other socket of the room as the very text it came in (rebuilt from its
// slices' own bytes only when it carried something besides known slices),
// never back to its sender; a moment later its slices are stored, off the
// relay's path. Viewers and public-link sockets only receive.
//
// Every message is weighed against the sender's access as it is now: once
// the session has ended, or the role was taken away or lowered, the writing
// stops at the next message, and a socket that has lost its access is closed
// and cut after a short grace. A closing socket's messages are ignored.
//
// Each socket may have a bounded amount of unsent bytes. Past it, updates for
// that socket are folded into a backlog that keeps only the latest value of
// each slice (slices travel whole, so a later value replaces an earlier one),
// sent as one update when the socket has caught up: a slow reader ends up
// with what everyone else has, and the service holds at most the allowance
// plus one document for it. A socket that takes nothing off its queue for a
// while as updates keep coming has stopped reading, and is cut; one that goes
// quiet stops answering pings too, and is cut at the next heartbeat.
import http from 'node:http';
import { WebSocketServer, WebSocket } from 'ws';
import { HttpError } from './http.mjs';
import { projectAccess, publicProject } from './projects.mjs';
import { scanJson } from './json-scan.mjs';
import { updateIn, updateMessage } from './slices.mjs';
import { treeRefusal } from './tree-depth.mjs';

// Live updates are stored a moment later in one transaction; readers flush first.
const WRITE_DELAY_MS = 25;
const SLICES_PATH = ['payload', 'slices'];
const PROJECT_PATH = /^\/api\/v1\/ws\/project\/([^/]+)$/;
const PUBLIC_PATH = /^\/api\/v1\/ws\/public\/([^/]+)$/;

/** Socket settings; `startService` passes the service's own. */
export const SOCKET_DEFAULTS = Object.freeze({
  // Unsent bytes a socket may have queued when the next update is due; past it the socket is cut.
  socketBufferBytes: 16 * 1024 * 1024,
  // How long a socket asked to close may take to finish the handshake before it is cut.
  closeGraceMs: 1000,
  // Every socket is pinged this often; one that has not answered the last ping is cut.
  heartbeatMs: 30_000,
  // A socket past its allowance that sends nothing on for this long while updates wait is cut.
  stallMs: 30_000,
});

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
    this.pending = new Map(); // project id -> Map of slice key -> bytes waiting to be stored
    this.flushTimer = null;
    this.wss = new WebSocketServer({ noServer: true, maxPayload: o.maxBodyBytes });
    this.timer = setInterval(guarded('heartbeat', () => this.heartbeat()), o.heartbeatMs ?? SOCKET_DEFAULTS.heartbeatMs);
    this.timer.unref();
    // The sender's access as it is now, in one look-up: no row when the session ended or the project is gone.
    this.accessNow = svc.db.prepare(
      `SELECT p.owner_id = u.id AS owner, c.role AS role
         FROM sessions s JOIN users u ON u.id = s.user_id JOIN projects p ON p.id = ?
         LEFT JOIN collaborators c ON c.project_id = p.id AND c.email = u.email AND c.status = 'Accepted'
        WHERE s.id = ? AND s.revoked = 0`,
    );
  }

  /** Takes an HTTP upgrade; refuses it with a status when the address, token or access is wrong. */
  handleUpgrade(req, socket, head) {
    let who;
    try {
      who = this.authorize(req);
    } catch (err) {
      if (err instanceof HttpError) refuse(socket, err.status, err.message);
      else socket.destroy();
      return;
    }
    this.wss.handleUpgrade(req, socket, head, guarded('join', (ws) => this.join(ws, who)));
  }

  authorize(req) {
    if (this.svc.switches.down) throw new HttpError(503, 'The service is down');
    const url = new URL(req.url, 'http://service');
    const decode = (s) => {
      try {
        return decodeURIComponent(s);
      } catch {
        throw new HttpError(400, 'The address is malformed');
      }
    };
    let m = PROJECT_PATH.exec(url.pathname);
    if (m) {
      const found = this.svc.tokens.userFor(url.searchParams.get('token') || '');
      if (!found) throw new HttpError(401, 'Your session has expired — sign in again');
      const user = this.svc.db.prepare('SELECT * FROM users WHERE id = ?').get(found.user_id);
      if (!user) throw new HttpError(401, 'Your session has expired — sign in again');
      const { project } = projectAccess(this.svc, decode(m[1]), user);
      return { projectId: project.id, userId: user.id, email: user.email, sessionId: found.session_id, isPublic: false };
    }
    m = PUBLIC_PATH.exec(url.pathname);
    if (m) {
      const project = publicProject(this.svc, decode(m[1]));
      return { projectId: project.id, userId: null, email: null, sessionId: null, isPublic: true };
    }
    throw new HttpError(404, 'Not found');
  }

  join(ws, who) {
    const client = { ws, ...who, alive: true, closing: false, backlog: null, waitingSince: 0 };
    let room = this.rooms.get(who.projectId);
    if (!room) this.rooms.set(who.projectId, (room = new Set()));
    room.add(client);
    ws.on('pong', () => {
      client.alive = true;
    });
    ws.on('message', guarded('message', (data, isBinary) => {
      if (!isBinary) this.receive(client, data);
    }));
    ws.on('error', guarded('error', () => ws.terminate()));
    ws.on('close', guarded('close', () => {
      clearTimeout(client.graceTimer);
      room.delete(client);
      if (room.size === 0 && this.rooms.get(who.projectId) === room) this.rooms.delete(who.projectId);
    }));
  }

  /** The role the client's person holds on its project now, or null when the session or the access is gone. */
  roleNow(client) {
    const row = this.accessNow.get(client.projectId, client.sessionId);
    if (!row) return null;
    return row.owner ? 'Owner' : row.role ?? null;
  }

  receive(client, data) {
    if (client.isPublic || client.closing || client.ws.readyState !== WebSocket.OPEN) return;
    const role = this.roleNow(client);
    if (role === null) {
      this.closeClient(client, 4001, 'Access changed');
      return;
    }
    if (role === 'Viewer') return;
    const update = updateIn(data, scanJson(data, { maxDepth: this.maxDepth, path: SLICES_PATH }));
    // A document nobody could open is neither relayed nor stored.
    if (!update || treeRefusal(update.slices)) return;
    // Peers first: they wait on this, the disk does not.
    const out = update.exact ? data : updateMessage(update.slices);
    for (const other of this.rooms.get(client.projectId) ?? []) {
      if (other !== client) this.send(other, out, update.slices);
    }
    this.queueWrite(client.projectId, update.slices);
  }

  /**
   * Sends an update (its bytes, and its slices as a Map) as text; a socket past
   * its allowance gets the slices folded into its backlog instead.
   */
  send(client, bytes, slices) {
    const { ws } = client;
    if (ws.readyState !== WebSocket.OPEN) return;
    if (client.backlog || ws.bufferedAmount > this.bufferCap) {
      if (!client.backlog) {
        client.backlog = new Map();
        client.waitingSince = Date.now();
      } else if (Date.now() - client.waitingSince > this.stallMs) {
        ws.terminate(); // nothing has left its queue for a long while: it no longer reads
        return;
      }
      for (const [key, value] of slices) client.backlog.set(key, value);
      return;
    }
    ws.send(bytes, { binary: false }, () => this.caughtUp(client));
  }

  /** Called as each send leaves for the network: once the socket is within its allowance, its backlog goes as one update. */
  caughtUp(client) {
    const { ws } = client;
    if (!client.backlog || ws.readyState !== WebSocket.OPEN) return;
    client.waitingSince = Date.now(); // it is reading, however slowly
    if (ws.bufferedAmount > this.bufferCap) return;
    const slices = client.backlog;
    client.backlog = null;
    ws.send(updateMessage(slices), { binary: false }, () => this.caughtUp(client));
  }

  /** Sends slices saved over HTTP (a Map of key to value bytes) to every socket of the project's room. */
  broadcast(projectId, slices) {
    const room = this.rooms.get(projectId);
    if (!room?.size) return;
    const out = updateMessage(slices);
    for (const client of room) this.send(client, out, slices);
  }

  // Updates that arrive within a short while are stored in one transaction;
  // a later value of a slice replaces an earlier one, as it would on disk anyway.
  queueWrite(projectId, slices) {
    const pending = this.pending.get(projectId);
    if (pending) for (const [key, value] of slices) pending.set(key, value);
    else this.pending.set(projectId, new Map(slices));
    if (!this.flushTimer) {
      this.flushTimer = setTimeout(guarded('store', () => {
        this.flushTimer = null;
        this.flushWrites();
      }), WRITE_DELAY_MS);
    }
  }

  /** Stores every queued update now; cheap when nothing waits. */
  flushWrites() {
    if (this.pending.size === 0) return;
    const batch = this.pending;
    this.pending = new Map();
    for (const [projectId, slices] of batch) {
      try {
        this.svc.slices.write(projectId, slices);
      } catch {
        // The project was deleted meanwhile: nothing to keep, and nobody should stay in its room.
        this.closeProject(projectId);
      }
    }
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
    return this.closeWhere((c) => sessionIds.has(c.sessionId), 4401, 'Session ended');
  }

  /** Closes every socket of one person, whose sessions have all ended. */
  closeUser(userId) {
    return this.closeWhere((c) => c.userId === userId, 4401, 'Session ended');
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
    clearTimeout(this.flushTimer);
    this.flushWrites();
    this.dropAll();
    this.wss.close();
  }
}
