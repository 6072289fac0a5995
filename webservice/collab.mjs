// The collaboration socket. Each project has a room of sockets; a
// "doc_update" from someone who may edit is stored slice by slice and sent to
// every other socket of the room, never back to its sender. Viewers and
// public-link sockets only receive.
import http from 'node:http';
import { WebSocketServer, WebSocket } from 'ws';
import { HttpError, LIMITS, isObject } from './http.mjs';
import { projectAccess, publicProject } from './projects.mjs';
import { knownSlices } from './store.mjs';

const HEARTBEAT_MS = 30_000;
// Live updates are stored a moment later in one transaction; readers flush first.
const WRITE_DELAY_MS = 25;
const PROJECT_PATH = /^\/api\/v1\/ws\/project\/([^/]+)$/;
const PUBLIC_PATH = /^\/api\/v1\/ws\/public\/([^/]+)$/;

function refuse(socket, status, message) {
  const body = JSON.stringify({ message });
  socket.end(
    `HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Error'}\r\n` +
      'Content-Type: application/json; charset=utf-8\r\n' +
      `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
  );
}

export class Collab {
  constructor(svc) {
    this.svc = svc;
    this.rooms = new Map(); // project id -> Set of clients
    this.pending = new Map(); // project id -> slices waiting to be stored
    this.flushTimer = null;
    this.wss = new WebSocketServer({ noServer: true, maxPayload: LIMITS.jsonBytes });
    this.timer = setInterval(() => this.heartbeat(), HEARTBEAT_MS);
    this.timer.unref();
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
    this.wss.handleUpgrade(req, socket, head, (ws) => this.join(ws, who));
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
      const { project, role } = projectAccess(this.svc, decode(m[1]), user);
      return { projectId: project.id, email: user.email, canSend: role !== 'Viewer', isPublic: false };
    }
    m = PUBLIC_PATH.exec(url.pathname);
    if (m) {
      const project = publicProject(this.svc, decode(m[1]));
      return { projectId: project.id, email: null, canSend: false, isPublic: true };
    }
    throw new HttpError(404, 'Not found');
  }

  join(ws, who) {
    const client = { ws, ...who, alive: true };
    let room = this.rooms.get(who.projectId);
    if (!room) this.rooms.set(who.projectId, (room = new Set()));
    room.add(client);
    ws.on('pong', () => {
      client.alive = true;
    });
    ws.on('message', (data, isBinary) => {
      if (!isBinary) this.receive(client, data.toString('utf8'));
    });
    ws.on('error', () => ws.terminate());
    ws.on('close', () => {
      room.delete(client);
      if (room.size === 0 && this.rooms.get(who.projectId) === room) this.rooms.delete(who.projectId);
    });
  }

  receive(client, text) {
    if (!client.canSend) return;
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (!isObject(msg) || msg.type !== 'doc_update' || !isObject(msg.payload) || !isObject(msg.payload.slices)) return;
    const slices = knownSlices(msg.payload.slices);
    if (!slices) return;
    // Peers first: they wait on this, the disk does not.
    const out = JSON.stringify({ type: 'doc_update', payload: { slices } });
    for (const other of this.rooms.get(client.projectId) ?? []) {
      if (other !== client && other.ws.readyState === WebSocket.OPEN) other.ws.send(out);
    }
    this.queueWrite(client.projectId, slices);
  }

  /** Sends slices saved over HTTP to every socket of the project's room. */
  broadcast(projectId, slices) {
    const out = JSON.stringify({ type: 'doc_update', payload: { slices } });
    for (const client of this.rooms.get(projectId) ?? []) {
      if (client.ws.readyState === WebSocket.OPEN) client.ws.send(out);
    }
  }

  // Updates that arrive within a short while are stored in one transaction;
  // a later value of a slice replaces an earlier one, as it would on disk anyway.
  queueWrite(projectId, slices) {
    const pending = this.pending.get(projectId);
    if (pending) Object.assign(pending, slices);
    else this.pending.set(projectId, { ...slices });
    if (!this.flushTimer) {
      this.flushTimer = setTimeout(() => {
        this.flushTimer = null;
        this.flushWrites();
      }, WRITE_DELAY_MS);
    }
  }

  /** Stores every queued update now; cheap when nothing waits. */
  flushWrites() {
    if (this.pending.size === 0) return;
    const batch = this.pending;
    this.pending = new Map();
    for (const [projectId, slices] of batch) {
      try {
        this.svc.writeSlices(projectId, slices);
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

  closeWhere(test, code, reason) {
    let n = 0;
    for (const room of this.rooms.values()) {
      for (const client of room) {
        if (test(client)) {
          client.ws.close(code, reason);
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
