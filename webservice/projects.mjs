// Projects and who may do what with them: the list, create, load, save,
// rename, delete, pins, the public view link, access requests, and the
// collaborator records (invitations and requests) with their answers.
import { fail, HttpError, readChecked, readScannedJson, sendJsonParts } from './http.mjs';
import { requireUser, userCheck, normalizeEmail, isEmail } from './accounts.mjs';
import { randomToken } from './store.mjs';
import { membersOf } from './json-scan.mjs';
import { slicesIn, documentParts, writeBasis, wrongKindIn, shapeRefusal, changeParts } from './slices.mjs';
import { ProjectGone, WriteFailed, WriteRefused, DamagedSlice } from './doc-store.mjs';
import { treeRefusal } from './tree-depth.mjs';

/** What a Viewer is told when they try to change the project. */
export const VIEWER_TEXT = 'Viewers can’t change this project';
const RANK = { Viewer: 1, Editor: 2, Owner: 3 };
const GRANTABLE = new Set(['Viewer', 'Editor']);
const NAME_MAX = 120;

/** The person's role on a project, or 404 (no such project) / 403 (no access). */
export function projectAccess(svc, projectId, user) {
  const found = svc.storage.access(projectId, user.id);
  if (!found) fail(404, 'Project not found');
  if (!found.role) fail(403, 'You don’t have access to this project');
  return found;
}

/** Signed-in person with at least role `min` on the project named in the path. */
export function requireRole(svc, req, projectId, min) {
  const user = requireUser(svc, req);
  const { project, role } = projectAccess(svc, projectId, user);
  if (RANK[role] < RANK[min]) {
    fail(403, min === 'Owner' ? 'Only the project’s owner can do that' : VIEWER_TEXT);
  }
  return { user, project, role };
}

/** The check of the person's role on a project that readChecked runs before and after reading a body. */
export const roleCheck = (svc, req, projectId, min) => () => requireRole(svc, req, projectId, min);

/** The pieces of the stored document's JSON text ({content, version}); a document that can't be read is an error, never a broken body. */
async function currentDocument(svc, projectId) {
  try {
    const { slices, version } = await svc.storage.docs.load(projectId);
    return documentParts(slices, version);
  } catch (err) {
    throw storeFailure(err);
  }
}

/** The HTTP error for a document the store could not read or write. */
function storeFailure(err) {
  if (err instanceof ProjectGone) return new HttpError(404, 'Project not found');
  // A full disk is not the service being down: pages treat 502-504 as that.
  if (err instanceof WriteFailed) return new HttpError(err.full ? 507 : 500, err.message);
  if (err instanceof DamagedSlice) return new HttpError(500, err.message);
  if (err instanceof WriteRefused) return new HttpError(400, err.message);
  return err;
}

/** Answers a `projectReply`: the project's fields, the document joined from its stored texts, the role. */
async function sendProjectReply(res, project, document, role) {
  const head = Buffer.from(`{"project":${JSON.stringify(project)},"document":`);
  const tail = Buffer.from(`,"role":${JSON.stringify(role)}}`);
  await sendJsonParts(res, 200, [head, ...document, tail]);
  return null;
}

// What a save is told when a member of its basis has the wrong kind of value (see wrongKindIn).
const WRONG_KIND = Object.freeze({
  version: 'version must be a number or null',
  changed: 'changed must be an object of id lists',
  items: 'items must be an object of list changes',
});

/** The project behind a public view token, or 404. */
export function publicProject(svc, token) {
  const project = svc.storage.projectByToken(token);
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
  const storage = svc.storage;

  router.add('GET', P, async ({ req }) => {
    const user = requireUser(svc, req);
    return {
      body: storage.projectsOf(user).map((p) => ({
        uuid: p.id,
        name: p.name,
        owned: p.owner_id === user.id,
        pinned: p.pinned,
        role: p.role,
        modified_at: p.modified_at,
        thumbnail_image: p.thumbnail_id ? { uuid: p.thumbnail_id } : null,
      })),
    };
  });

  router.add('POST', P, async ({ req }) => {
    const { user, body } = await readChecked(req, userCheck(svc, req));
    const name = body.name === undefined ? 'Untitled' : checkName(body.name);
    const id = storage.createProject(user.id, name);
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
    return sendProjectReply(res, fields, await currentDocument(svc, project.id), role);
  });

  // The slices are kept as the text they came in; the body is scanned, never built.
  // Answered once stored; `version` names the version the sender's content was made from.
  router.add('PUT', `${P}/:id`, async ({ req, res, params }) => {
    const { project, body } = await readChecked(req, roleCheck(svc, req, params.id, 'Editor'), (r) => readScannedJson(r, ['content']));
    const { bytes, scan } = body;
    if (scan.empty || scan.rootKind !== 0x7b) fail(400, 'The request body must be a JSON object');
    const root = membersOf(scan.levels[0]);
    if (root.get('content')?.kind !== 0x7b) fail(400, 'content must be an object of document slices');
    const wrong = wrongKindIn(root, 'version');
    if (wrong) fail(400, WRONG_KIND[wrong]);
    const slices = slicesIn(bytes, scan.levels[1]);
    const basis = writeBasis(bytes, root, 'version');
    const refusal = shapeRefusal(slices) ?? treeRefusal(slices);
    if (refusal) fail(400, refusal);
    if (!slices && !basis.items) {
      // Nothing to store: the version as it is (the project may have gone while the body arrived).
      const current = storage.docs.stamp(project.id);
      if (!current) fail(404, 'Project not found');
      return { body: { version: current.version, modified_at: current.modified_at } };
    }
    let saved;
    try {
      saved = await storage.docs.write(project.id, slices, basis);
    } catch (err) {
      throw storeFailure(err);
    }
    // A save over HTTP comes from a page whose socket is down; the others see it live.
    svc.collab.relay(project.id, saved);
    if (!saved.echo) return { body: { version: saved.version, modified_at: saved.modified_at } };
    // A save by ops is answered with what it came to, as a socket's acknowledgement is.
    const head = `{"version":${saved.version},"modified_at":${JSON.stringify(saved.modified_at)},`;
    return sendJsonParts(res, 200, [Buffer.from(head), ...changeParts(saved.stored, saved.echo), Buffer.from('}')]);
  });

  router.add('PATCH', `${P}/:id`, async ({ req, params }) => {
    const { project, body } = await readChecked(req, roleCheck(svc, req, params.id, 'Editor'));
    const name = checkName(body.name);
    storage.renameProject(project.id, name);
    return { body: { uuid: project.id, name } };
  });

  router.add('DELETE', `${P}/:id`, async ({ req, params }) => {
    const { project } = requireRole(svc, req, params.id, 'Owner');
    storage.deleteProject(project.id);
    svc.collab.closeProject(project.id);
    return { body: { ok: true, uuid: project.id } };
  });

  router.add('POST', `${P}/:id/pin`, async ({ req, params }) => {
    const { user, project, body } = await readChecked(req, roleCheck(svc, req, params.id, 'Viewer'));
    if (typeof body.pinned !== 'boolean') fail(400, 'pinned must be true or false');
    storage.setPinned(user.id, project.id, body.pinned);
    return { body: { pinned: body.pinned } };
  });

  router.add('POST', `${P}/:id/public-link`, async ({ req, params }) => {
    const { project, body } = await readChecked(req, roleCheck(svc, req, params.id, 'Owner'));
    if (typeof body.enabled !== 'boolean') fail(400, 'enabled must be true or false');
    let token = null;
    if (body.enabled) token = project.public_token || randomToken(18);
    storage.setPublicToken(project.id, token);
    if (!token) svc.collab.closePublic(project.id);
    return { body: { public_token: token } };
  });

  router.add('POST', `${P}/:id/request-access`, async ({ req, params }) => {
    const user = requireUser(svc, req);
    const project = storage.project(params.id);
    if (!project) fail(404, 'Project not found');
    if (project.owner_id === user.id) fail(409, 'You already have access to this project');
    const rec = storage.collaboratorByEmail(project.id, user.email);
    if (rec?.status === 'Accepted') fail(409, 'You already have access to this project');
    if (rec?.status === 'Pending') {
      fail(409, rec.kind === 'Invite' ? 'You’re already invited — accept it from your home page' : 'Request already pending');
    }
    const saved = storage.putPending(project.id, user.email, { role: 'Viewer', kind: 'Request' }, rec);
    return { status: 201, body: { uuid: saved.id, status: 'Pending' } };
  });

  router.add('GET', `${P}/:id/collaborators`, async ({ req, params }) => {
    const { project } = requireRole(svc, req, params.id, 'Viewer');
    return { body: storage.collaborators(project.id).map(collaboratorOf) };
  });

  router.add('POST', `${P}/:id/collaborators`, async ({ req, params }) => {
    const { project, body } = await readChecked(req, roleCheck(svc, req, params.id, 'Editor'));
    const email = normalizeEmail(body.email_address);
    if (!isEmail(email)) fail(400, 'Enter a valid email address');
    const role = checkRole(body.role);
    if (storage.accounts.user(project.owner_id)?.email === email) fail(409, 'That person owns this project');
    const rec = storage.collaboratorByEmail(project.id, email);
    if (rec && rec.status === 'Accepted') fail(409, `${email} already has access`);
    if (rec && rec.status === 'Pending' && rec.kind === 'Invite') fail(409, `${email} is already invited`);
    return { status: 201, body: collaboratorOf(storage.putPending(project.id, email, { role, kind: 'Invite' }, rec)) };
  });

  const findRecord = (projectId, recordId) => {
    const rec = storage.collaborator(projectId, recordId);
    if (!rec) fail(404, 'No such invitation or request');
    return rec;
  };

  // Answering: an invitation is answered by the person invited, an access
  // request by someone who may share the project.
  router.add('PATCH', `${P}/:id/collaborators/:cid`, async ({ req, params }) => {
    const { user, body } = await readChecked(req, userCheck(svc, req));
    const project = storage.project(params.id);
    if (!project) fail(404, 'Project not found');
    const rec = findRecord(project.id, params.cid);
    if (body.status !== 'Accepted' && body.status !== 'Declined') fail(400, 'status must be "Accepted" or "Declined"');
    if (rec.kind === 'Invite') {
      if (rec.email !== user.email) fail(403, 'This invitation is addressed to someone else');
    } else {
      const { role } = projectAccess(svc, project.id, user);
      if (RANK[role] < RANK.Editor) fail(403, 'Viewers can’t answer access requests');
    }
    storage.setCollaboratorStatus(rec.id, body.status);
    if (body.status === 'Declined') svc.collab.closeMember(project.id, rec.email);
    return { body: collaboratorOf({ ...rec, status: body.status }) };
  });

  router.add('PUT', `${P}/:id/collaborators/:cid`, async ({ req, params }) => {
    const { project, body } = await readChecked(req, roleCheck(svc, req, params.id, 'Editor'));
    const rec = findRecord(project.id, params.cid);
    const role = checkRole(body.role);
    storage.setCollaboratorRole(rec.id, role);
    // Open sockets carry the old role; they reconnect with the new one.
    svc.collab.closeMember(project.id, rec.email);
    return { body: collaboratorOf({ ...rec, role }) };
  });

  router.add('DELETE', `${P}/:id/collaborators/:cid`, async ({ req, params }) => {
    const user = requireUser(svc, req);
    const project = storage.project(params.id);
    if (!project) fail(404, 'Project not found');
    const rec = findRecord(project.id, params.cid);
    if (rec.email !== user.email) {
      const { role } = projectAccess(svc, project.id, user);
      if (RANK[role] < RANK.Editor) fail(403, 'Viewers can’t remove collaborators');
    }
    storage.removeCollaborator(rec.id);
    svc.collab.closeMember(project.id, rec.email);
    return { body: { ok: true, uuid: rec.id } };
  });

  router.add('GET', '/api/v1/invites', async ({ req }) => {
    const user = requireUser(svc, req);
    return { body: storage.invitesFor(user.email).map((r) => ({ uuid: r.id, project_id: r.project_id, project_name: r.project_name, role: r.role })) };
  });

  router.add('GET', '/api/v1/public/:token', async ({ res, params }) => {
    const project = publicProject(svc, params.token);
    const fields = { uuid: project.id, name: project.name, public_token: project.public_token, thumbnail_sig: project.thumbnail_sig };
    return sendProjectReply(res, fields, await currentDocument(svc, project.id), 'Viewer');
  });
}
