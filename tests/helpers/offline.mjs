// Keeps the browser and window suites off the network. Every request that
// leaves 127.0.0.1 is answered by the tests themselves: the outside addresses
// the pages are expected to ask (the font service) get an empty body, any
// other one is refused. Nothing a test checks then depends on the network.
import { createServer } from 'node:http';

/** Outside hosts the pages ask by design → the content type of their empty answer. */
export const EXPECTED_OUTSIDE = new Map([
  ['fonts.googleapis.com', 'text/css'],
  ['fonts.gstatic.com', 'font/woff2'],
]);

/** Matches http(s) addresses whose host is not 127.0.0.1 (for a browser's request routing). */
export const OUTSIDE = /^https?:\/\/(?!127\.0\.0\.1[:/])/;

/** The empty answer for an expected outside address; null for one that is refused. */
export function outsideAnswer(url) {
  let host;
  try { host = new URL(url).hostname; } catch { return null; }
  const contentType = EXPECTED_OUTSIDE.get(host);
  return contentType ? { status: 200, contentType, headers: { 'access-control-allow-origin': '*' }, body: '' } : null;
}

/**
 * Routes every outside request of a playwright context (or page): expected
 * ones get their empty answer, others are aborted as blocked by the client.
 */
export async function blockOutside(target) {
  await target.route(OUTSIDE, (route) => {
    const answer = outsideAnswer(route.request().url());
    return answer ? route.fulfill(answer) : route.abort('blockedbyclient');
  });
}

/**
 * A loopback HTTP proxy for a web view that cannot route requests itself.
 * Plain-http requests to expected hosts get the empty answer, others a 403;
 * tunnels (https) are refused, since answering them would need our own
 * certificate trusted by the view. `seen` lists every host asked, in order.
 * Resolves {url, seen, env, close}; `env` is the proxy environment for a child.
 */
export async function startOutsideProxy() {
  const seen = [];
  const server = createServer((req, res) => {
    let host = '';
    try { host = new URL(req.url).hostname; } catch { /* origin-form: nobody proxied it */ }
    seen.push(host || req.headers.host || '');
    const answer = outsideAnswer(req.url);
    if (answer) res.writeHead(200, { 'content-type': answer.contentType, 'access-control-allow-origin': '*', 'content-length': 0 }).end();
    else res.writeHead(403, { 'content-length': 0 }).end();
  });
  server.on('connect', (req, socket) => {
    seen.push(String(req.url).replace(/:\d+$/, ''));
    socket.on('error', () => {});
    socket.end('HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  const noProxy = '127.0.0.1,localhost';
  return {
    url,
    seen,
    env: { http_proxy: url, https_proxy: url, HTTP_PROXY: url, HTTPS_PROXY: url, no_proxy: noProxy, NO_PROXY: noProxy },
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(() => resolve()); }),
  };
}
