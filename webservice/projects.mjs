// Projects and who may do what with them: the list, create, load, save,
// rename, delete, pins, the public view link, access requests, and the
// collaborator records (invitations and requests) with their answers.
import { fail, readJson, readScannedJson, sendJsonParts } from './http.mjs';
import { requireUser, normalizeEmail, isEmail } from './accounts.mjs';
import { newId, randomToken } from './store.mjs';
import { membersOf } from './json-scan.mjs';
import { slicesIn, documentParts } from './slices.mjs';
import { treeRefusal } from './tree-depth.mjs';

const RANK = { Viewer: 1, Editor: 2, Owner: 3 };
const GRANTABLE = new Set(['Viewer', 'Editor']);
const NAME_MAX = 120;

/** The person's role on a project, or 404 (no such project) / 403 (no access). */
export function projectAccess(svc, projectId, user) {
  const project = svc.db.prepare('SELECT * FROM projects WHERE id = ?').get(projectId);
  if (!project) fail(404, 'Project not found');
  if (project.owner_id === user.id) return { project, role: 'Owner' };
  const rec = svc.db
    .prepare("SELECT role FROM collaborators WHERE project_id = ? AND email = ? AND status = 'Accepted'")
    .get(projectId, user.email);
  if (!rec) fail(403, 'You don’t have access to this project');
  return { project, role: rec.role };
}

/** Signed-in person with at least role `min` on the project named in the path. */
export function requireRole(svc, req, projectId, min) {
  const user = requireUser(svc, req);
  const { project, role } = projectAccess(svc, projectId, user);
  if (RANK[role] < RANK[min]) {
    fail(403, min === 'Owner' ? 'Only the project’s owner can do that' : 'Viewers can’t change this project');
  }
  return { user, project, role };
}

/** The pieces of the stored document's JSON text ({content, version}) with every live update received so far. */
function currentDocument(svc, projectId) {
  svc.collab.flushWrites();
  const { slices, version } = svc.slices.read(projectId);
  return documentParts(slices, version);
}

/** Answers a `projectReply`: the project's fields, the document joined from its stored texts, the role. */
async function sendProjectReply(res, project, document, role) {
  const head = Buffer.from(`{"project":${JSON.stringify(project)},"document":`);
  const tail = Buffer.from(`,"role":${JSON.stringify(role)}}`);
  await sendJsonParts(res, 200, [head, ...document, tail]);
  return null;
}

// First bytes of a JSON number, or of null.
const NUMBER_OR_NULL = new Set([0x2d, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x6e]);

/** The project behind a public view token, or 404. */
export function publicProject(svc, token) {
  const project = token ? svc.db.prepare('SELECT * FROM projects WHERE public_token = ?').get(token) : null;
  if (!project) fail(404, 'This link isn’t active');
  return project;
}

const collaboratorOf = (r) => ({
  uuid: r.id,
  project_id: r.project_id,
  email_address: r.email,
  role: r.role,
  status: r.status,
  kind: r.kind,
  created_at: r.created_at,
});

function checkName(value) {
  if (typeof value !== 'string') fail(400, 'name must be text');
  const name = value.trim();
  if (!name) fail(400, 'The project needs a name');
  // Counted in characters as the pages cut names, not in UTF-16 units: 120 emoji are 120 characters.
  if ([...name].length > NAME_MAX) fail(400, `Project names are at most ${NAME_MAX} characters`);
  return name;
}

function checkRole(value) {
  if (!GRANTABLE.has(value)) fail(400, 'role must be "Viewer" or "Editor"');
  return value;
}

/** Registers the project routes on the router. */
export function projectRoutes(router, svc) {
  const P = '/api/v1/project';
  const db = svc.db;

  router.add('GET', P, async ({ req }) => {
    const user = requireUser(svc, req);
    svc.collab.flushWrites();
    const rows = db
      .prepare(
        `SELECT p.*, c.role AS shared_role,
                EXISTS (SELECT 1 FROM pins WHERE user_id = ? AND project_id = p.id) AS pinned
           FROM projects p
           LEFT JOIN collaborators c ON c.project_id = p.id AND c.email = ? AND c.status = 'Accepted'
          WHERE p.owner_id = ? OR c.id IS NOT NULL
          ORDER BY p.modified_at DESC`,
      )
      .all(user.id, user.email, user.id);
    // Writes still on their way to the disk have already changed their projects.
    for (const p of rows) p.modified_at = svc.slices.waitingStamp(p.id)?.modified_at ?? p.modified_at;
    rows.sort((a, b) => b.modified_at - a.modified_at);
    return {
      body: rows.map((p) => ({
        uuid: p.id,
        name: p.name,
        owned: p.owner_id === user.id,
        pinned: !!p.pinned,
        role: p.owner_id === user.id ? 'Owner' : p.shared_role,
        modified_at: p.modified_at,
        thumbnail_image: p.thumbnail_id ? { uuid: p.thumbnail_id } : null,
      })),
    };
  });

  router.add('POST', P, async ({ req }) => {
    const user = requireUser(svc, req);
    const body = await readJson(req);
    const name = body.name === undefined ? 'Untitled' : checkName(body.name);
    const id = newId();
    const now = Date.now();
    db.prepare('INSERT INTO projects (id, owner_id, name, version, created_at, modified_at) VALUES (?, ?, ?, 0, ?, ?)').run(
      id, user.id, name, now, now,
    );
    return { status: 201, body: { uuid: id, name } };
  });

  router.add('GET', `${P}/:id`, async ({ req, res, params }) => {
    const { project, role } = requireRole(svc, req, params.id, 'Viewer');
    const fields = {
      uuid: project.id,
      name: project.name,
      // Only the owner manages the link, so only the owner learns it.
      public_token: role === 'Owner' ? project.public_token : null,
      thumbnail_sig: project.thumbnail_sig,
    };
    return sendProjectReply(res, fields, currentDocument(svc, project.id), role);
  });

  // The slices are kept as the text they came in; the body is scanned, never built.
  router.add('PUT', `${P}/:id`, async ({ req, params }) => {
    const { project } = requireRole(svc, req, params.id, 'Editor');
    const { bytes, scan } = await readScannedJson(req, ['content']);
    if (scan.empty || scan.rootKind !== 0x7b) fail(400, 'The request body must be a JSON object');
    const root = membersOf(scan.levels[0]);
    if (root.get('content')?.kind !== 0x7b) fail(400, 'content must be an object of document slices');
    const version = root.get('version');
    if (version && !NUMBER_OR_NULL.has(version.kind)) fail(400, 'version must be a number or null');
    const slices = slicesIn(bytes, scan.levels[1])?.slices;
    const tooDeep = treeRefusal(slices);
    if (tooDeep) fail(400, tooDeep);
    // The project may have gone while the body arrived.
    const current = svc.slices.stamp(project.id);
    if (!current) fail(404, 'Project not found');
    // Live updates still waiting to be stored came first; this save goes over them.
    svc.collab.flushWrites();
    const saved = slices ? svc.slices.write(project.id, slices) : current;
    // A save over HTTP comes from a page whose socket is down; the others still see it live.
    if (slices) svc.collab.broadcast(project.id, slices);
    return { body: { version: saved.version, modified_at: saved.modified_at } };
  });

  router.add('PATCH', `${P}/:id`, async ({ req, params }) => {
    const { project } = requireRole(svc, req, params.id, 'Editor');
    const body = await readJson(req);
    const name = checkName(body.name);
    db.prepare('UPDATE projects SET name = ?, modified_at = ? WHERE id = ?').run(name, Date.now(), project.id);
    return { body: { uuid: project.id, name } };
  });

  router.add('DELETE', `${P}/:id`, async ({ req, params }) => {
    const { project } = requireRole(svc, req, params.id, 'Owner');
    db.prepare('DELETE FROM projects WHERE id = ?').run(project.id);
    svc.slices.forget(project.id);
    svc.collab.closeProject(project.id);
    return { body: { ok: true, uuid: project.id } };
  });

  router.add('POST', `${P}/:id/pin`, async ({ req, params }) => {
    const { user, project } = requireRole(svc, req, params.id, 'Viewer');
    const body = await readJson(req);
    if (typeof body.pinned !== 'boolean') fail(400, 'pinned must be true or false');
    if (body.pinned) db.prepare('INSERT OR IGNORE INTO pins (user_id, project_id) VALUES (?, ?)').run(user.id, project.id);
    else db.prepare('DELETE FROM pins WHERE user_id = ? AND project_id = ?').run(user.id, project.id);
    return { body: { pinned: body.pinned } };
  });

  router.add('POST', `${P}/:id/public-link`, async ({ req, params }) => {
    const { project } = requireRole(svc, req, params.id, 'Owner');
    const body = await readJson(req);
    if (typeof body.enabled !== 'boolean') fail(400, 'enabled must be true or false');
    let token = null;
    if (body.enabled) token = project.public_token || randomToken(18);
    db.prepare('UPDATE projects SET public_token = ? WHERE id = ?').run(token, project.id);
    if (!token) svc.collab.closePublic(project.id);
    return { body: { public_token: token } };
  });

  router.add('POST', `${P}/:id/request-access`, async ({ req, params }) => {
    const user = requireUser(svc, req);
    const project = db.prepare('SELECT * FROM projects WHERE id = ?').get(params.id);
    if (!project) fail(404, 'Project not found');
    if (project.owner_id === user.id) fail(409, 'You already have access to this project');
    const rec = db.prepare('SELECT * FROM collaborators WHERE project_id = ? AND email = ?').get(project.id, user.email);
    if (rec?.status === 'Accepted') fail(409, 'You already have access to this project');
    if (rec?.status === 'Pending') {
      fail(409, rec.kind === 'Invite' ? 'You’re already invited — accept it from your home page' : 'Request already pending');
    }
    const now = Date.now();
    let id;
    if (rec) {
      id = rec.id;
      db.prepare("UPDATE collaborators SET status = 'Pending', kind = 'Request', role = 'Viewer', created_at = ? WHERE id = ?").run(now, id);
    } else {
      id = newId();
      db.prepare(
        "INSERT INTO collaborators (id, project_id, email, role, status, kind, created_at) VALUES (?, ?, ?, 'Viewer', 'Pending', 'Request', ?)",
      ).run(id, project.id, user.email, now);
    }
    return { status: 201, body: { uuid: id, status: 'Pending' } };
  });

  router.add('GET', `${P}/:id/collaborators`, async ({ req, params }) => {
    const { project } = requireRole(svc, req, params.id, 'Viewer');
    const rows = db.prepare('SELECT * FROM collaborators WHERE project_id = ? ORDER BY created_at').all(project.id);
    return { body: rows.map(collaboratorOf) };
  });

  router.add('POST', `${P}/:id/collaborators`, async ({ req, params }) => {
    const { project } = requireRole(svc, req, params.id, 'Editor');
    const body = await readJson(req);
    const email = normalizeEmail(body.email_address);
    if (!isEmail(email)) fail(400, 'Enter a valid email address');
    const role = checkRole(body.role);
    const owner = db.prepare('SELECT email FROM users WHERE id = ?').get(project.owner_id);
    if (owner?.email === email) fail(409, 'That person owns this project');
    const rec = db.prepare('SELECT * FROM collaborators WHERE project_id = ? AND email = ?').get(project.id, email);
    if (rec && rec.status === 'Accepted') fail(409, `${email} already has access`);
    if (rec && rec.status === 'Pending' && rec.kind === 'Invite') fail(409, `${email} is already invited`);
    const now = Date.now();
    let id = rec?.id;
    if (rec) {
      db.prepare("UPDATE collaborators SET role = ?, status = 'Pending', kind = 'Invite', created_at = ? WHERE id = ?").run(role, now, id);
    } else {
      id = newId();
      db.prepare(
        "INSERT INTO collaborators (id, project_id, email, role, status, kind, created_at) VALUES (?, ?, ?, ?, 'Pending', 'Invite', ?)",
      ).run(id, project.id, email, role, now);
    }
    return { status: 201, body: collaboratorOf(db.prepare('SELECT * FROM collaborators WHERE id = ?').get(id)) };
  });

  const findRecord = (projectId, recordId) => {
    const rec = db.prepare('SELECT * FROM collaborators WHERE id = ? AND project_id = ?').get(recordId, projectId);
    if (!rec) fail(404, 'No such invitation or request');
    return rec;
  };

  // Answering: an invitation is answered by the person invited, an access
  // request by someone who may share the project.
  router.add('PATCH', `${P}/:id/collaborators/:cid`, async ({ req, params }) => {
    const user = requireUser(svc, req);
    const project = db.prepare('SELECT * FROM projects WHERE id = ?').get(params.id);
    if (!project) fail(404, 'Project not found');
    const rec = findRecord(project.id, params.cid);
    const body = await readJson(req);
    if (body.status !== 'Accepted' && body.status !== 'Declined') fail(400, 'status must be "Accepted" or "Declined"');
    if (rec.kind === 'Invite') {
      if (rec.email !== user.email) fail(403, 'This invitation is addressed to someone else');
    } else {
      const { role } = projectAccess(svc, project.id, user);
      if (RANK[role] < RANK.Editor) fail(403, 'Viewers can’t answer access requests');
    }
    db.prepare('UPDATE collaborators SET status = ? WHERE id = ?').run(body.status, rec.id);
    if (body.status === 'Declined') svc.collab.closeMember(project.id, rec.email);
    return { body: collaboratorOf({ ...rec, status: body.status }) };
  });

  router.add('PUT', `${P}/:id/collaborators/:cid`, async ({ req, params }) => {
    const { project } = requireRole(svc, req, params.id, 'Editor');
    const rec = findRecord(project.id, params.cid);
    const body = await readJson(req);
    const role = checkRole(body.role);
    db.prepare('UPDATE collaborators SET role = ? WHERE id = ?').run(role, rec.id);
    // Open sockets carry the old role; they reconnect with the new one.
    svc.collab.closeMember(project.id, rec.email);
    return { body: collaboratorOf({ ...rec, role }) };
  });

  router.add('DELETE', `${P}/:id/collaborators/:cid`, async ({ req, params }) => {
    const user = requireUser(svc, req);
    const project = db.prepare('SELECT * FROM projects WHERE id = ?').get(params.id);
    if (!project) fail(404, 'Project not found');
    const rec = findRecord(project.id, params.cid);
    if (rec.email !== user.email) {
      const { role } = projectAccess(svc, project.id, user);
      if (RANK[role] < RANK.Editor) fail(403, 'Viewers can’t remove collaborators');
    }
    db.prepare('DELETE FROM collaborators WHERE id = ?').run(rec.id);
    svc.collab.closeMember(project.id, rec.email);
    return { body: { ok: true, uuid: rec.id } };
  });

  router.add('GET', '/api/v1/invites', async ({ req }) => {
    const user = requireUser(svc, req);
    const rows = db
      .prepare(
        `SELECT c.*, p.name AS project_name FROM collaborators c JOIN projects p ON p.id = c.project_id
          WHERE c.email = ? AND c.kind = 'Invite' AND c.status = 'Pending' ORDER BY c.created_at DESC`,
      )
      .all(user.email);
    return { body: rows.map((r) => ({ uuid: r.id, project_id: r.project_id, project_name: r.project_name, role: r.role })) };
  });

  router.add('GET', '/api/v1/public/:token', async ({ res, params }) => {
    const project = publicProject(svc, params.token);
    const fields = { uuid: project.id, name: project.name, public_token: project.public_token, thumbnail_sig: project.thumbnail_sig };
    return sendProjectReply(res, fields, currentDocument(svc, project.id), 'Viewer');
  });
}
