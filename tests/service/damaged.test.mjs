// A damaged database file: the service refuses to start over it and names
// the file, rather than starting blank or answering every request with a
// failure; a stored slice that is no longer JSON is reported, never served
// as a broken body.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import Database from 'better-sqlite3';
import { startServer, runService } from './harness.mjs';
import { waitFor } from '../helpers/wait.mjs';
import { MAX_NODES } from '../../webservice/tree-depth.mjs';

/** A data folder with one account and a project whose document has a few slices, the service stopped. */
async function filledDataDir() {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-damaged-'));
  const s = await startServer({ args: ['--data', dataDir] });
  const who = await s.signUp('damaged@example.com');
  const id = (await s.api('POST', '/v1/project', { token: who.access_token, body: { name: 'Damaged' } })).body.uuid;
  // Over a mebibyte: a slice that large is checked on a worker thread when it is loaded.
  const nodes = Array.from({ length: MAX_NODES }, (_, k) => ({ id: `n${k}`, name: `node ${k} of the damaged design`, parentId: null }));
  const saved = await s.api('PUT', `/v1/project/${id}`, { token: who.access_token, body: { content: { nodes, nextId: 30_000 }, version: null } });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
  await s.stop();
  return { dataDir, file: path.join(dataDir, 'service.sqlite'), who, id };
}

const DAMAGES = [
  ['a file emptied to zero bytes', (file) => fs.truncateSync(file, 0)],
  ['random bytes over its pages', (file) => {
    const size = fs.statSync(file).size;
    const fd = fs.openSync(file, 'r+');
    // The header stays: the file still says it is a database; the pages behind it are noise.
    for (let at = 4096; at < size; at += 4096 * 3) fs.writeSync(fd, crypto.randomBytes(4096), 0, 4096, at);
    fs.closeSync(fd);
  }],
  ['random bytes from the first byte', (file) => fs.writeFileSync(file, crypto.randomBytes(fs.statSync(file).size))],
];

test('the service refuses to start over a damaged database file and names it', async () => {
  for (const [name, damage] of DAMAGES) {
    const { dataDir, file } = await filledDataDir();
    try {
      damage(file);
      const started = await runService(dataDir);
      await started.stop();
      assert.equal(started.listening, false, `${name}: the service did not start`);
      assert.notEqual(started.code, 0, name);
      assert.ok(started.stderr.includes(file), `${name}: the message names the file: ${started.stderr}`);
      assert.ok(fs.statSync(file).size > 0 || name.includes('zero'), name);
    } finally {
      fs.rmSync(dataDir, { recursive: true, force: true });
    }
  }
});

const CUTS = [
  ['cut to its first 100 bytes', 'substr(value, 1, 100)'],
  ['its last 10 bytes cut off', 'substr(value, 1, length(value) - 10)'],
];

test('a stored slice cut short is reported and answered as an error, never as a broken body', async () => {
  for (const [name, cut] of CUTS) {
    const { dataDir, file, who, id } = await filledDataDir();
    try {
      const db = new Database(file);
      db.prepare(`UPDATE doc_slices SET value = ${cut} WHERE project_id = ? AND key = 'nodes'`).run(id);
      db.close();
      const s = await startServer({ args: ['--data', dataDir] });
      try {
        const signedIn = await s.api('POST', '/v1/auth/sign-in', { body: { email_or_username: who.email, password: who.password } });
        const token = signedIn.body.auth_payload.access_token;
        const loaded = await s.api('GET', `/v1/project/${id}`, { token });
        assert.equal(loaded.status, 500, name);
        assert.equal(loaded.body?.message, 'This project’s stored document is damaged: its “nodes” can’t be read', name);
        // The log line may reach this process a moment after the answer.
        const logged = new RegExp(`project ${id}: the stored slice nodes is not valid JSON`);
        assert.ok(await waitFor(() => logged.test(s.stderr()), 20_000), `${name}: logged`);
        // The rest of the service works, and a save of the slice mends it.
        const mended = await s.api('PUT', `/v1/project/${id}`, { token, body: { content: { nodes: [] }, version: null } });
        assert.equal(mended.status, 200, name);
        const again = await s.api('GET', `/v1/project/${id}`, { token });
        assert.equal(again.status, 200, name);
        assert.deepEqual(again.body.document.content, { nodes: [], nextId: 30_000 }, name);
      } finally {
        await s.stop();
      }
    } finally {
      fs.rmSync(dataDir, { recursive: true, force: true });
    }
  }
});
