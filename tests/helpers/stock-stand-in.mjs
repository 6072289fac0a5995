// Loopback stand-ins for the icon service and the photo catalogue, serving
// just what the pickers rely on, with hostile and broken answers mixed in.
// Every request is recorded; `close()` stops the server.
import { createServer } from 'node:http';

// 2 × 2 PNG.
export const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR42mP8z8DAwMDAxMDAwMDAAAANHQEDxbqgNwAAAABJRU5ErkJggg==', 'base64');
/** An icon with a script, handlers and an outside link, 48 × 24 by its view box. */
export const HOSTILE_ICON = (name) => '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 48 24"'
  + ` onload="window.__pwned='icon-onload'"><script>window.__pwned='icon-script'</script><title>${name}</title>`
  + '<image href="http://127.0.0.1:9/leak.png" width="4" height="4"/>'
  + '<path d="M0 0h48v24H0z" fill="currentColor" onclick="window.__pwned=1"/></svg>';

const CORS = { 'access-control-allow-origin': '*' };

/**
 * Starts both stand-ins on one loopback port. Icon service at `icons`,
 * photo catalogue at `photos`; `flickr(url)` answers the static photo
 * host's sizes for a test that routes that host here.
 */
export async function startStandIn() {
  const hits = [];
  const srv = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    hits.push(req.url);
    const send = (status, type, body, headers = CORS) => res.writeHead(status, { 'content-type': type, ...headers }).end(body);
    const p = url.pathname;
    if (p === '/icons/search') {
      const q = url.searchParams.get('query') || '';
      const icons = [`mdi:${q}`, `ic:sharp-${q}`, `ic:round-${q}`, `tabler:${q}`, `mdi:${q}-broken`, 'not an id', `mdi:${q}"><img src=x onerror=alert(1)>`];
      return send(200, 'application/json', JSON.stringify({ icons, total: icons.length }));
    }
    const icon = /^\/icons\/([a-z0-9-]+)\/([a-z0-9-]+)\.svg$/.exec(p);
    if (icon) {
      if (icon[2].endsWith('-broken')) return send(200, 'text/html', '<html><body>nope</body></html>');
      return send(200, 'image/svg+xml', HOSTILE_ICON(`${icon[1]}:${icon[2]}`));
    }
    if (p === '/photos/v1/images/') {
      const q = url.searchParams.get('q') || '';
      const page = Number(url.searchParams.get('page') || 1);
      if (q === 'busy') return send(503, 'application/json', '{}');
      if (q === 'empty') return send(200, 'application/json', JSON.stringify({ results: [], page_count: 0 }));
      const base = `http://${req.headers.host}/photos`;
      const results = [];
      if (page === 1) {
        results.push({ title: '<b>fallback</b>', thumbnail: `${base}/img/missing.png`, url: 'https://live.staticflickr.com/65535/1234_abcd9f_b.jpg', width: 4000, height: 3000 });
        results.push({ title: 'svg drawing', thumbnail: `${base}/img/drawing.svg`, url: `${base}/img/drawing.svg`, width: 100, height: 100 });
        results.push({ title: 'no cors', thumbnail: `${base}/img/nocors.png`, url: `${base}/img/nocors.png`, width: 100, height: 50 });
      }
      for (let i = 0; i < (page === 1 ? 17 : 6); i++) {
        results.push({ title: `photo ${page}-${i}`, thumbnail: `${base}/img/p${page}-${i}.png`, url: `${base}/img/full-${page}-${i}.png`, width: 640, height: 480 });
      }
      return send(200, 'application/json', JSON.stringify({ results, page_count: 2, result_count: 29 }));
    }
    if (p === '/photos/img/missing.png') return send(404, 'text/plain', 'gone');
    if (p === '/photos/img/drawing.svg') return send(200, 'image/svg+xml', '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#f00"/></svg>');
    if (p === '/photos/img/nocors.png') return send(200, 'image/png', PNG, {});
    if (p.startsWith('/photos/img/')) return send(200, 'image/png', PNG);
    return send(404, 'text/plain', 'not found');
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${srv.address().port}`;
  return {
    hits,
    icons: `${origin}/icons`,
    photos: `${origin}/photos`,
    close: () => new Promise((r) => { srv.closeAllConnections?.(); srv.close(r); }),
  };
}

/** What the static photo host answers in the tests: the 320 and 640 sizes load, every other size fails. */
export function flickrAnswer(url) {
  if (/_[nz]\.jpg$/.test(url)) return { status: 200, contentType: 'image/png', body: PNG, headers: CORS };
  return { status: 404, contentType: 'text/plain', body: 'gone', headers: CORS };
}
