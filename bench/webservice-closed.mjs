// What the web service keeps in memory for a project nobody has open: a
// design of N elements (default 10,000) is stored, opened by one editor's
// socket, edited 40 times (one element moved, the whole `nodes` slice sent
// against its base, as the editor sends today) and closed. Each element
// carries a padding text so the slice weighs what the editor's does at that
// size (about 850 bytes an element: 8.5 MB at 10,000). Prints the
// service's resident memory (MiB) before opening, after the edits and a few
// seconds after closing, and the bytes its document memory copy counts.
//   node bench/webservice-closed.mjs [nodes] [edits]
import { startServer } from '../tests/service/harness.mjs';
import { memoryKiB } from './proc-memory.mjs';
import { design } from './collab-design.mjs';
import { waitFor, sleep } from '../tests/helpers/wait.mjs';

const N = Number(process.argv[2] ?? 10_000);
const EDITS = Number(process.argv[3] ?? 40);
const SETTLE_MS = 3000;
// What the benchmarks' elements lack of the editor's own (style, layout and code fields).
const PADDING = 'p'.repeat(700);

const s = await startServer();
try {
  const mib = () => memoryKiB(s.pid).rss / 1024;
  const cache = async () => (await s.call('GET', '/__test/doc-cache')).body.bytes;
  const owner = await s.signUp('memory@example.com');
  const token = owner.access_token;
  const id = (await s.api('POST', '/v1/project', { token, body: { name: 'Memory' } })).body.uuid;
  const doc = design(N);
  for (const node of doc.nodes) node.note = PADDING;
  let version = (await s.api('PUT', `/v1/project/${id}`, { token, body: { content: doc, version: null } })).body.version;
  await sleep(SETTLE_MS);
  const before = mib();
  const cachedBefore = await cache();
  await s.api('GET', `/v1/project/${id}`, { token });
  const ws = await s.socket(`/api/v1/ws/project/${encodeURIComponent(id)}?token=${encodeURIComponent(token)}`);
  for (let k = 1; k <= EDITS; k++) {
    doc.nodes[1].x = 10 + k;
    ws.send({ type: 'doc_update', payload: { slices: { nodes: doc.nodes }, base: version, changed: { nodes: [doc.nodes[1].id] }, ref: k } });
    const ack = await waitFor(() => ws.received.find((m) => m.type === 'doc_ack' && m.payload.ref === k), 60_000);
    version = ack.payload.version;
  }
  const edited = mib();
  const cachedOpen = await cache();
  await ws.close();
  await sleep(SETTLE_MS);
  const closed = mib();
  const cachedClosed = await cache();
  const f = (v) => v.toFixed(1);
  console.log(`${N} nodes, ${EDITS} edits: service RSS ${f(before)} MiB before opening, ${f(edited)} after the edits, ` +
    `${f(closed)} after closing (kept +${f(closed - before)} MiB); document memory copy ${cachedBefore} / ${cachedOpen} / ${cachedClosed} bytes`);
} finally {
  await s.stop();
}
