// Comment threads pinned on a project's canvas, and the feedback the person
// sends to the makers (with its daily cap).
import { fail, readChecked } from './http.mjs';
import { requireUser, userCheck } from './accounts.mjs';
import { requireRole, roleCheck, publicProject } from './projects.mjs';
import { newId } from './store.mjs';

const TEXT_MAX = 5000;
const FEEDBACK_MAX = 1000;
const FEEDBACK_KINDS = new Set(['Bug', 'Idea', 'Question', 'Other']);
const DAY_MS = 24 * 3600 * 1000;

function checkText(value, max) {
  if (typeof value !== 'string' || !value.trim()) fail(400, 'Write a little something first');
  if (value.length > max) fail(400, `At most ${max} characters`);
  return value.trim();
}

/** Registers the comment and feedback routes on the router. */
export function commentRoutes(router, svc) {
  const rows = svc.storage.content;
  const C = '/api/v1/project/:id/comments';

  const threadOf = (row) => ({
    uuid: row.id,
    x: row.x,
    y: row.y,
    resolved: !!row.resolved,
    created_at: row.created_at,
    messages: rows.messages(row.id),
  });
  const threadsOf = (projectId) => rows.threads(projectId).map(threadOf);
  const findThread = (projectId, cid) => {
    const row = rows.thread(projectId, cid);
    if (!row) fail(404, 'Comment not found');
    return row;
  };

  router.add('GET', C, async ({ req, params }) => {
    const { project } = requireRole(svc, req, params.id, 'Viewer');
    return { body: threadsOf(project.id) };
  });

  // Viewers may comment: commenting is how a viewer takes part.
  router.add('POST', C, async ({ req, params }) => {
    const { user, project, body } = await readChecked(req, roleCheck(svc, req, params.id, 'Viewer'));
    if (!Number.isFinite(body.x) || !Number.isFinite(body.y)) fail(400, 'x and y must be numbers');
    const text = checkText(body.text, TEXT_MAX);
    const id = newId();
    rows.addThread({ id, projectId: project.id, author: user, x: body.x, y: body.y, text });
    return { status: 201, body: threadOf(findThread(project.id, id)) };
  });

  router.add('POST', `${C}/:cid/messages`, async ({ req, params }) => {
    const { user, project, body } = await readChecked(req, roleCheck(svc, req, params.id, 'Viewer'));
    const row = findThread(project.id, params.cid);
    rows.addMessage(row.id, user, checkText(body.text, TEXT_MAX));
    return { status: 201, body: threadOf(row) };
  });

  router.add('PATCH', `${C}/:cid`, async ({ req, params }) => {
    const { project, body } = await readChecked(req, roleCheck(svc, req, params.id, 'Viewer'));
    const row = findThread(project.id, params.cid);
    if (typeof body.resolved !== 'boolean') fail(400, 'resolved must be true or false');
    rows.setResolved(row.id, body.resolved);
    return { body: threadOf({ ...row, resolved: body.resolved }) };
  });

  router.add('DELETE', `${C}/:cid`, async ({ req, params }) => {
    const { user, project, role } = requireRole(svc, req, params.id, 'Viewer');
    const row = findThread(project.id, params.cid);
    if (role === 'Viewer' && row.author_id !== user.id) fail(403, 'Only its author or an editor can delete this comment');
    rows.deleteThread(row.id);
    return { body: { ok: true, uuid: row.id } };
  });

  router.add('GET', '/api/v1/public/:token/comments', async ({ params }) => {
    const project = publicProject(svc, params.token);
    return { body: threadsOf(project.id) };
  });

  const usedToday = (userId) => rows.feedbackSince(userId, startOfDay());

  router.add('GET', '/api/v1/feedback', async ({ req }) => {
    const user = requireUser(svc, req);
    const items = rows.feedback(user.id);
    return { body: { max_per_day: svc.options.feedbackPerDay, used_today: usedToday(user.id), items } };
  });

  router.add('POST', '/api/v1/feedback', async ({ req }) => {
    const { user, body } = await readChecked(req, userCheck(svc, req));
    if (!FEEDBACK_KINDS.has(body.type)) fail(400, 'type must be Bug, Idea, Question or Other');
    const message = checkText(body.message, FEEDBACK_MAX);
    const used = usedToday(user.id);
    if (used >= svc.options.feedbackPerDay) fail(429, 'You’ve reached today’s feedback limit — come back tomorrow');
    rows.addFeedback(user.id, body.type, message);
    return { status: 201, body: { ok: true, max_per_day: svc.options.feedbackPerDay, used_today: used + 1 } };
  });
}

/** Midnight UTC of today: the cap counts per calendar day. */
function startOfDay() {
  return Math.floor(Date.now() / DAY_MS) * DAY_MS;
}
