// Image bytes: uploads per project, thumbnails, avatars, and reading them
// back to someone with access (or through a public view link). Only image
// types are taken, and every answer is served so a browser never runs it.
import { fail, readBody, readChecked, isImageType, LIMITS } from './http.mjs';
import { requireUser } from './accounts.mjs';
import { roleCheck, projectAccess, publicProject } from './projects.mjs';
import { newId } from './store.mjs';

const SIG = /^[A-Za-z0-9_-]{1,128}$/;

function contentTypeOf(req) {
  return String(req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
}

async function readImage(svc, req) {
  const type = contentTypeOf(req);
  if (!isImageType(type)) fail(400, 'Only images can be uploaded');
  const bytes = await readBody(req, LIMITS.uploadBytes);
  if (bytes.length === 0) fail(400, 'The image is empty');
  svc.switches.takeUploadFailure();
  return { type, bytes };
}

function sendImage(res, row) {
  res.writeHead(200, {
    'Content-Type': row.content_type,
    'Content-Length': row.bytes.length,
    'Cache-Control': 'private, max-age=31536000, immutable',
    'X-Content-Type-Options': 'nosniff',
    // An SVG opened on its own must not run script under the service's origin.
    'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; sandbox",
  });
  res.end(row.bytes);
  return null;
}

/** Registers the image routes on the router. */
export function imageRoutes(router, svc) {
  const rows = svc.storage.content;

  router.add('POST', '/api/v1/project/:id/image', async ({ req, params }) => {
    const { user, project, body: { type, bytes } } = await readChecked(req, roleCheck(svc, req, params.id, 'Editor'), () => readImage(svc, req));
    const id = newId();
    rows.addImage({ id, projectId: project.id, userId: user.id, type, bytes });
    return { status: 201, body: { uuid: id } };
  });

  router.add('POST', '/api/v1/project/:id/thumbnail', async ({ req, params, url }) => {
    const sig = url.searchParams.get('sig') ?? '';
    const { user, project, body: { type, bytes } } = await readChecked(req, roleCheck(svc, req, params.id, 'Editor'), () => {
      if (!SIG.test(sig)) fail(400, 'sig is required');
      return readImage(svc, req);
    });
    const id = newId();
    rows.setThumbnail(project, { id, userId: user.id, type, bytes, sig });
    return { status: 201, body: { uuid: id, thumbnail_sig: sig } };
  });

  router.add('GET', '/api/v1/image/:uuid', async ({ req, res, params }) => {
    const user = requireUser(svc, req);
    const row = rows.image(params.uuid);
    if (!row) fail(404, 'Image not found');
    if (row.project_id) projectAccess(svc, row.project_id, user);
    else if (row.user_id !== user.id) fail(403, 'You don’t have access to this image');
    return sendImage(res, row);
  });

  router.add('GET', '/api/v1/public/:token/image/:uuid', async ({ res, params }) => {
    const project = publicProject(svc, params.token);
    const row = rows.image(params.uuid, project.id);
    if (!row) fail(404, 'Image not found');
    return sendImage(res, row);
  });
}
