// A collaboration socket keeps the role it last read, so each update costs no
// look-up; it must still never honour a right that is gone. Here the access
// is changed in storage alone, with no socket closed (the routes close them
// too, which would hide a stale role): the writer's very next update is
// refused, sent on the socket after the change or handled in the very turn
// of it. The service reads a clock the tests move, so an access token runs
// out without waiting for it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startService } from '../../webservice/app.mjs';
import { VIEWER_TEXT } from '../../webservice/projects.mjs';
import { serviceClient } from './harness.mjs';

let running;
let s;
let owner;
let editor;
let dataDir;
// How far the service's clock is ahead of the real one.
let ahead = 0;

before(async () => {
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-access-'));
  running = await startService({ dataDir, port: 0, testSwitches: true, now: () => Date.now() + ahead });
  s = serviceClient(running.url);
  owner = await s.signUp('owner@example.com', 'Olive Owner');
  editor = await s.signUp('editor@example.com', 'Eddie Editor');
});
after(async () => {
  await running.close();
  fs.rmSync(dataDir, { recursive: true, force: true });
});

const update = (ref) => ({ type: 'doc_update', payload: { ref, slices: { nextMockId: ref } } });

/** The next thing the socket hears: a message, or its close code. */
const heard = (socket) => new Promise((resolve) => {
  socket.next().then((message) => resolve(message));
  socket.ws.once('close', (code) => resolve({ closed: code }));
});

// Each way access is lowered or taken away, and what the next update then meets.
const changes = [
  ['lowered to Viewer', (st, c) => st.setCollaboratorRole(c.record, 'Viewer'), { refusedAs: VIEWER_TEXT }],
  ['removed from the project', (st, c) => st.removeCollaborator(c.record), { closed: 4001 }],
  ['access declined', (st, c) => st.setCollaboratorStatus(c.record, 'Declined'), { closed: 4001 }],
  ['signed out', (st, c) => st.accounts.endSession(c.sessionId), { closed: 4001 }],
  ['every session ended by a new password', (st, c) => st.accounts.resetPassword(c.userId, st.accounts.user(c.userId).password_hash), { closed: 4001 }],
  ['project deleted', (st, c) => st.deleteProject(c.projectId), { closed: 4001 }],
  // No row changes here: only the clock moves past the token's expiry.
  ['access token run out', (st, c) => { ahead += c.expiresAt - (Date.now() + ahead); }, { closed: 4401 }],
];

test('a writer whose access is lowered or taken away has their very next update refused', async () => {
  const { svc } = running;
  for (const sameTurn of [false, true]) {
    for (const [name, change, expected] of changes) {
      const what = `${name}${sameTurn ? ', handled in the turn of the change' : ''}`;
      // Each case signs in afresh: some of them end the person's sessions.
      const me = (await s.api('POST', '/v1/auth/sign-in', { body: { email_or_username: editor.email, password: editor.password } })).body.auth_payload;
      const projectId = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: what } })).body.uuid;
      await s.shareAccepted(owner, projectId, [[{ ...editor, ...me }, 'Editor']]);
      const list = (await s.api('GET', `/v1/project/${projectId}/collaborators`, { token: owner.access_token })).body;
      const socket = await s.socket(`/api/v1/ws/project/${projectId}?token=${encodeURIComponent(me.access_token)}`);
      try {
        // A first update is taken: the socket now holds its role.
        socket.send(update(1));
        assert.equal((await socket.next()).type, 'doc_ack', what);
        const found = svc.tokens.userFor(me.access_token);
        const ctx = {
          record: list.find((r) => r.email_address === editor.email).uuid, sessionId: found.session_id, userId: found.user_id, projectId, expiresAt: found.expires_at,
        };
        const answer = heard(socket);
        change(svc.storage, ctx);
        if (sameTurn) {
          const client = [...svc.collab.rooms.get(projectId)].find((c) => c.sessionId === found.session_id);
          svc.collab.receive(client, Buffer.from(JSON.stringify(update(2))));
        } else {
          socket.send(update(2));
        }
        const got = await answer;
        if (expected.refusedAs) assert.deepEqual(got, { type: 'doc_error', payload: { ref: 2, message: expected.refusedAs } }, what);
        else assert.deepEqual(got, { closed: expected.closed }, what);
        await svc.storage.docs.settled();
        assert.ok((svc.storage.docs.stamp(projectId)?.version ?? 1) === 1, `${what}: nothing more was stored`);
      } finally {
        await socket.close();
        ahead = 0;
      }
    }
  }
});

test('a socket is closed when its access token runs out, without waiting for its next message', { timeout: 20_000 }, async () => {
  const { svc } = running;
  const me = (await s.api('POST', '/v1/auth/sign-in', { body: { email_or_username: editor.email, password: editor.password } })).body.auth_payload;
  const projectId = (await s.api('POST', '/v1/project', { token: owner.access_token, body: { name: 'Runs out' } })).body.uuid;
  await s.shareAccepted(owner, projectId, [[{ ...editor, ...me }, 'Editor']]);
  // The clock is put a second before the token's expiry, so the socket's own timer has to end it.
  const expiresAt = svc.tokens.userFor(me.access_token).expires_at;
  ahead += expiresAt - 1000 - (Date.now() + ahead);
  const socket = await s.socket(`/api/v1/ws/project/${projectId}?token=${encodeURIComponent(me.access_token)}`);
  try {
    assert.deepEqual(await heard(socket), { closed: 4401 });
    assert.ok(svc.tokens.expired(expiresAt), 'closed only once the token ran out');
  } finally {
    await socket.close();
    ahead = 0;
  }
});
