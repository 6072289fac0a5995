import { scanJson } from './webservice/json-scan.mjs';
import { designDocument } from './tests/helpers/design.mjs';
const nodes = JSON.stringify(designDocument(5000).nodes);
const buf = Buffer.from(`{"type":"doc_update","payload":{"slices":{"nextId":1,"nodes":${nodes}}}}`);
const path = ['payload', 'slices'];
for (let r = 0; r < 3; r++) {
  const times = [];
  for (let i = 0; i < 20; i++) { const t = performance.now(); const s = scanJson(buf, { maxDepth: 128, path }); times.push(performance.now() - t); if (s.error) throw s; }
  times.sort((a, b) => a - b); console.log('scan ms median', times[10].toFixed(2), 'min', times[0].toFixed(2), 'MB', (buf.length / 1e6).toFixed(1));
}
let t = performance.now(); for (let i = 0; i < 10; i++) JSON.parse(buf.toString()); console.log('JSON.parse', ((performance.now() - t) / 10).toFixed(1));
// byte histogram: share of bytes inside strings
let inStr = 0, q = false; for (let i = 0; i < buf.length; i++) { const c = buf[i]; if (c === 0x22 && buf[i-1] !== 0x5c) q = !q; else if (q) inStr++; }
console.log('share in strings', (inStr / buf.length).toFixed(2));
