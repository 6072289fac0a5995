#!/usr/bin/env node
// What one SQLite commit of a one-box move costs in CPU, and what changes to
// the table layout would save: the statements the writer runs for it
// (doc-batch.mjs: the project's version read and moved on, one journal row
// added, the journal folded every 200 rows), in one process on a database
// made by the service's own schema (WAL, synchronous=NORMAL, foreign keys
// on). Each variant alters one thing: the journal table without its rowid,
// the journal without its primary key's index, foreign keys off, no version
// row update. Rounds of each alternate; medians, CPU per commit.
//
//   node bench/commit-cost.mjs [--commits 4000] [--rounds 3]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openStore } from '../webservice/store.mjs';
import { countArg, median } from './editor-bench.mjs';

const COMMITS = countArg('--commits', 4000);
const ROUNDS = countArg('--rounds', 3);
const PROJECT = 'b7a3c9e0-1234-4a4a-9a9a-0123456789ab';
const OPS = '{"nodes":[{"id":"n123456","set":{"x":123,"y":16}}]}';

const journalTable = ({ key = true, rowid = true }) =>
  'CREATE TABLE doc_journal (project_id TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE, key TEXT NOT NULL, ' +
  `version INTEGER NOT NULL, ops TEXT NOT NULL${key ? ', PRIMARY KEY (project_id, key, version)' : ''})${rowid ? '' : ' WITHOUT ROWID'}`;

const VARIANTS = {
  'as the service commits': {},
  'journal without rowid': { journal: { rowid: false } },
  'journal without its index': { journal: { key: false } },
  'foreign keys off': { foreignKeys: false },
  'no version row update': { stamp: false },
};

/** CPU per commit in ms of one variant, on a database of its own. */
function measure({ journal = null, foreignKeys = true, stamp = true }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brimvale-commit-'));
  const db = openStore(dir);
  try {
    if (journal) db.exec(`DROP TABLE doc_journal; ${journalTable(journal)}`);
    db.pragma(`foreign_keys = ${foreignKeys ? 'ON' : 'OFF'}`);
    db.prepare("INSERT INTO users (id, email, full_name, password_hash, created_at) VALUES ('u', 'a@example.com', 'A', 'x', 0)").run();
    db.prepare("INSERT INTO projects (id, owner_id, name, version, created_at, modified_at) VALUES (?, 'u', 'P', 1, 0, 0)").run(PROJECT);
    const version = db.prepare('SELECT version FROM projects WHERE id = ?');
    const moveOn = db.prepare('UPDATE projects SET version = ?, modified_at = MAX(modified_at, ?) WHERE id = ?');
    const add = db.prepare('INSERT INTO doc_journal (project_id, key, version, ops) VALUES (?, ?, ?, ?)');
    const fold = db.prepare('DELETE FROM doc_journal WHERE project_id = ? AND key = ?');
    const commit = db.transaction((v) => {
      version.get(PROJECT);
      if (stamp) moveOn.run(v, Date.now(), PROJECT);
      add.run(PROJECT, 'nodes', v, OPS);
      if (v % 200 === 0) fold.run(PROJECT, 'nodes');
    }).immediate;
    for (let v = 2; v < 500; v++) commit(v);
    const t0 = process.cpuUsage();
    for (let v = 500; v < 500 + COMMITS; v++) commit(v);
    const { user, system } = process.cpuUsage(t0);
    return (user + system) / 1000 / COMMITS;
  } finally {
    db.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const rows = new Map(Object.keys(VARIANTS).map((name) => [name, []]));
for (let r = 0; r < ROUNDS; r++) for (const [name, variant] of Object.entries(VARIANTS)) rows.get(name).push(measure(variant));
console.log(`${COMMITS} commits per round, ${ROUNDS} rounds, CPU per commit (medians; rounds)`);
for (const [name, ms] of rows) console.log(`${name.padEnd(26)} ${median(ms).toFixed(4)} ms (${ms.map((v) => v.toFixed(4)).join(', ')})`);
