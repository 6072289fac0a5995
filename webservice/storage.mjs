// The service's storage layer: the one place that holds SQL. This module
// has projects, collaborators, pins and the access rule, and puts the layer
// together: the database file (store.mjs), documents with their write queue
// and durability (doc-store.mjs: a write resolves once committed, reads
// answer what is committed, so no caller ever flushes anything), accounts
// (`accounts`, storage-accounts.mjs) and comments, feedback and images
// (`content`, storage-content.mjs). Routes and the socket speak HTTP and
// WebSocket and ask this layer.
import fs from 'node:fs';
import { openStore, newId } from './store.mjs';
import { lockDataFolder } from './data-lock.mjs';
import { DocStore } from './doc-store.mjs';
import { AccountRows } from './storage-accounts.mjs';
import { ContentRows } from './storage-content.mjs';

/**
 * The access rule: a row carrying the project's `owner_id` and `granted`
 * (the role of an accepted collaborator record for the person, or null)
 * gives 'Owner', 'Editor' or 'Viewer', or null for no access.
 */
export function roleOf(row, userId) {
  if (!row) return null;
  if (row.owner_id === userId) return 'Owner';
  return row.granted ?? null;
}

export class Storage {
  /**
   * Opens the database in `dataDir` (refusing a damaged one, see openStore,
   * and a folder another running service holds, see data-lock.mjs).
   * `cacheBytes`: document slices kept in memory; `writerThread`: write
   * documents on a thread of their own; `synchronous`: 'normal' or 'full';
   * `journalRows`: see DocStore.
   */
  constructor(dataDir, { cacheBytes, synchronous = 'normal', writerThread = true, journalRows, log } = {}) {
    fs.mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    this.lock = lockDataFolder(dataDir);
    let db;
    try {
      db = openStore(dataDir, { synchronous });
    } catch (err) {
      this.lock.release();
      throw err;
    }
    this.db = db;
    this.docs = new DocStore(db, { cacheBytes, writer: writerThread ? db.name : null, synchronous, limits: { journalRows }, log });
    this.accounts = new AccountRows(db);
    this.content = new ContentRows(db);
    const q = (sql) => db.prepare(sql);
    this.sql = {
      project: q('SELECT * FROM projects WHERE id = ?'),
      projectByToken: q('SELECT * FROM projects WHERE public_token = ?'),
      access: q(
        `SELECT p.*, c.role AS granted FROM projects p
           LEFT JOIN users u ON u.id = ?
           LEFT JOIN collaborators c ON c.project_id = p.id AND c.email = u.email AND c.status = 'Accepted'
          WHERE p.id = ?`,
      ),
      // Asked for every live update a socket sends: the session, the person and their access in one look-up.
      sessionAccess: q(
        `SELECT p.owner_id, u.id AS user_id, c.role AS granted FROM sessions s
           JOIN users u ON u.id = s.user_id
           JOIN projects p ON p.id = ?
           LEFT JOIN collaborators c ON c.project_id = p.id AND c.email = u.email AND c.status = 'Accepted'
          WHERE s.id = ? AND s.revoked = 0`,
      ),
      projectsOf: q(
        `SELECT p.*, c.role AS granted,
                EXISTS (SELECT 1 FROM pins WHERE user_id = ? AND project_id = p.id) AS pinned
           FROM projects p
           LEFT JOIN collaborators c ON c.project_id = p.id AND c.email = ? AND c.status = 'Accepted'
          WHERE p.owner_id = ? OR c.id IS NOT NULL
          ORDER BY p.modified_at DESC`,
      ),
      createProject: q('INSERT INTO projects (id, owner_id, name, version, created_at, modified_at) VALUES (?, ?, ?, 0, ?, ?)'),
      renameProject: q('UPDATE projects SET name = ?, modified_at = ? WHERE id = ?'),
      deleteProject: q('DELETE FROM projects WHERE id = ?'),
      pin: q('INSERT OR IGNORE INTO pins (user_id, project_id) VALUES (?, ?)'),
      unpin: q('DELETE FROM pins WHERE user_id = ? AND project_id = ?'),
      setPublicToken: q('UPDATE projects SET public_token = ? WHERE id = ?'),
      collaborators: q('SELECT * FROM collaborators WHERE project_id = ? ORDER BY created_at'),
      collaborator: q('SELECT * FROM collaborators WHERE id = ? AND project_id = ?'),
      collaboratorById: q('SELECT * FROM collaborators WHERE id = ?'),
      collaboratorByEmail: q('SELECT * FROM collaborators WHERE project_id = ? AND email = ?'),
      addCollaborator: q(
        'INSERT INTO collaborators (id, project_id, email, role, status, kind, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)',
      ),
      renewCollaborator: q('UPDATE collaborators SET role = ?, status = ?, kind = ?, created_at = ? WHERE id = ?'),
      collaboratorStatus: q('UPDATE collaborators SET status = ? WHERE id = ?'),
      collaboratorRole: q('UPDATE collaborators SET role = ? WHERE id = ?'),
      removeCollaborator: q('DELETE FROM collaborators WHERE id = ?'),
      // Rows written on this connection so far: see accessStamp.
      writes: q('SELECT total_changes()').pluck(),
      invitesFor: q(
        `SELECT c.*, p.name AS project_name FROM collaborators c JOIN projects p ON p.id = c.project_id
          WHERE c.email = ? AND c.kind = 'Invite' AND c.status = 'Pending' ORDER BY c.created_at DESC`,
      ),
    };
  }

  /** The project row, or undefined. */
  project(id) {
    return this.sql.project.get(id);
  }

  /** The project behind a public view token, or undefined. */
  projectByToken(token) {
    return token ? this.sql.projectByToken.get(token) : undefined;
  }

  /** {project, role} of a person (user id) on a project, role null without access; null when there is no such project. */
  access(projectId, userId) {
    const row = this.sql.access.get(userId, projectId);
    if (!row) return null;
    const { granted, ...project } = row;
    return { project, role: roleOf(row, userId) };
  }

  /** The role held now through a session: null when the session ended, the project is gone or access was taken away. */
  sessionRole(projectId, sessionId) {
    const row = this.sql.sessionAccess.get(projectId, sessionId);
    return row ? roleOf(row, row.user_id) : null;
  }

  /**
   * A number that moves whenever anything a role is read from may have
   * changed, so a role read at one stamp holds while the stamp stays: it
   * counts the rows written on this connection, the only one that writes
   * sessions, people, projects and collaborators (the writer thread's writes
   * documents and their versions). Reading it costs no look-up.
   */
  accessStamp() {
    return this.sql.writes.get();
  }

  /** The projects a person owns or was let into, newest change first, each with `role` and `pinned`. */
  projectsOf(user) {
    return this.sql.projectsOf
      .all(user.id, user.email, user.id)
      .map((row) => ({ ...row, role: roleOf(row, user.id), pinned: !!row.pinned }));
  }

  /** Creates a project; answers its id. */
  createProject(ownerId, name) {
    const id = newId();
    const now = Date.now();
    this.sql.createProject.run(id, ownerId, name, now, now);
    return id;
  }

  renameProject(id, name) {
    this.sql.renameProject.run(name, Date.now(), id);
  }

  /** Deletes a project with everything of it; its queued document writes then find it gone. */
  deleteProject(id) {
    this.sql.deleteProject.run(id);
    this.docs.forget(id);
  }

  setPinned(userId, projectId, pinned) {
    if (pinned) this.sql.pin.run(userId, projectId);
    else this.sql.unpin.run(userId, projectId);
  }

  setPublicToken(projectId, token) {
    this.sql.setPublicToken.run(token, projectId);
  }

  collaborators(projectId) {
    return this.sql.collaborators.all(projectId);
  }

  /** The collaborator record `recordId` of a project, or undefined. */
  collaborator(projectId, recordId) {
    return this.sql.collaborator.get(recordId, projectId);
  }

  collaboratorByEmail(projectId, email) {
    return this.sql.collaboratorByEmail.get(projectId, email);
  }

  /** Writes a pending record (an invitation or an access request) over `existing`, or as a new one; answers the record. */
  putPending(projectId, email, { role, kind }, existing) {
    const now = Date.now();
    let id = existing?.id;
    if (id) {
      this.sql.renewCollaborator.run(role, 'Pending', kind, now, id);
    } else {
      id = newId();
      this.sql.addCollaborator.run(id, projectId, email, role, 'Pending', kind, now);
    }
    return this.sql.collaboratorById.get(id);
  }

  setCollaboratorStatus(recordId, status) {
    this.sql.collaboratorStatus.run(status, recordId);
  }

  setCollaboratorRole(recordId, role) {
    this.sql.collaboratorRole.run(role, recordId);
  }

  removeCollaborator(recordId) {
    this.sql.removeCollaborator.run(recordId);
  }

  /** Pending invitations to an e-mail address, newest first, with their project's name. */
  invitesFor(email) {
    return this.sql.invitesFor.all(email);
  }

  /** Waits for every document write, stops the writer and closes the file. */
  async close() {
    await this.docs.close();
    this.db.close();
    this.lock.release();
  }
}
