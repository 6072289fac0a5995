import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, SERVER } from './harness.mjs';
import { APP_VERSION } from '../../webservice/version.mjs';

let s;
before(async () => {
  s = await startServer();
});
after(() => s.stop());

test('CORS: a preflight from the app allows Authorization; other origins get nothing', async () => {
  const preflight = (origin) =>
    fetch(`${s.url}/api/v1/project/abc`, {
      method: 'OPTIONS',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'PUT', 'Access-Control-Request-Headers': 'authorization,content-type' },
    });
  const app = await preflight('brimvale://localhost');
  assert.equal(app.status, 200);
  assert.equal(app.headers.get('access-control-allow-origin'), 'brimvale://localhost');
  assert.match(app.headers.get('access-control-allow-headers'), /Authorization/);
  assert.match(app.headers.get('access-control-allow-methods'), /PUT/);
  assert.match(app.headers.get('access-control-allow-methods'), /PATCH/);

  const evil = await preflight('https://evil.example');
  assert.equal(evil.headers.get('access-control-allow-origin'), null);
  assert.notEqual(evil.status, 200);

  const plain = await fetch(`${s.url}/api/v1/health`, { headers: { Origin: 'brimvale://localhost' } });
  assert.equal(plain.headers.get('access-control-allow-origin'), 'brimvale://localhost');
  const refused = await fetch(`${s.url}/api/v1/auth/me`, { headers: { Origin: 'brimvale://localhost' } });
  assert.equal(refused.status, 401);
  assert.equal(refused.headers.get('access-control-allow-origin'), 'brimvale://localhost', 'errors are readable by the app too');
});

test('errors are JSON with a message; unknown routes are 404, wrong methods 405', async () => {
  const cases = [
    ['GET', '/api/v1/nothing-here', 404],
    ['DELETE', '/api/v1/health', 405],
    ['GET', '/api/v1/project', 401],
  ];
  for (const [method, path, status] of cases) {
    const r = await s.call(method, path);
    assert.equal(r.status, status, `${method} ${path}`);
    assert.match(r.headers.get('content-type'), /application\/json/);
    assert.equal(typeof r.body.message, 'string');
  }
});

test('health down answers 503 everywhere in the API until it is up again', async () => {
  assert.equal((await s.api('GET', '/v1/health')).status, 200);
  await s.call('POST', '/__test/health', { body: { up: false } });
  try {
    const down = await s.api('GET', '/v1/health');
    assert.equal(down.status, 503);
    assert.ok(down.body.message);
    assert.equal((await s.api('POST', '/v1/auth/sign-in', { body: {} })).status, 503);
  } finally {
    await s.call('POST', '/__test/health', { body: { up: true } });
  }
  assert.deepEqual((await s.api('GET', '/v1/health')).body, { ok: true, status: 'up' });
});

test('test switches do not exist unless the service was started with them', async () => {
  const plain = await startServer({ switches: false });
  try {
    for (const [method, path] of [
      ['GET', '/__test/last-code?email=a%40b.co'],
      ['POST', '/__test/expire-tokens'],
      ['POST', '/__test/health'],
      ['POST', '/__test/drop-sockets'],
      ['POST', '/__test/fail-next-upload'],
    ]) {
      const body = method === 'POST' ? {} : undefined;
      assert.equal((await plain.call(method, path, { body })).status, 404, path);
    }
    assert.equal((await plain.api('GET', '/v1/health')).status, 200);
  } finally {
    await plain.stop();
  }
});

test('the public view page is the editor with the view token set, safely', async (t) => {
  const r = await s.call('GET', '/view/abc_DEF-1');
  if (r.status === 503) return t.skip('the editor page is not in this tree yet');
  assert.equal(r.status, 200);
  const html = r.bytes.toString();
  assert.ok(html.includes('window.BRIMVALE_PUBLIC = "abc_DEF-1";'));
  assert.equal((await s.call('GET', '/view/%3Cscript%3E')).status, 404);
  const cfg = await s.call('GET', '/app-config.js');
  assert.ok(cfg.bytes.toString().includes(`window.projectDomain = ${JSON.stringify(s.url)}`));
});

test('static files stay inside the page folder', async () => {
  for (const path of ['/assets/../../package.json', '/assets/%2e%2e/%2e%2e/package.json', '/assets/..%2f..%2fpackage.json']) {
    const r = await fetch(s.url + path);
    assert.notEqual(r.status, 200, path);
    const text = await r.text();
    assert.ok(!text.includes('"devDependencies"'), path);
  }
});

test('the service names the app version that CMakeLists.txt declares', async () => {
  const r = await s.call('GET', '/');
  assert.equal(r.status, 200);
  assert.equal(r.body.version, APP_VERSION);
});

test('the update feed names a version and platform entries', async () => {
  const r = await s.call('GET', '/downloads/latest.json');
  assert.equal(r.status, 200);
  assert.match(r.body.version, /^\d+\.\d+\.\d+/);
  for (const key of ['windows-x86_64-nsis', 'windows-x86_64', 'linux-x86_64']) {
    assert.equal(typeof r.body.platforms[key].url, 'string');
    assert.equal(typeof r.body.platforms[key].signature, 'string');
  }
});

test('a release published in the data folder is the feed, and its installers are served', async () => {
  const feed = { version: '9.9.9', notes: 'New', platforms: { 'linux-x86_64': { url: `${s.url}/downloads/setup.run`, signature: 'c2ln' } } };
  fs.writeFileSync(path.join(s.dataDir, 'latest.json'), JSON.stringify(feed));
  fs.mkdirSync(path.join(s.dataDir, 'downloads'), { recursive: true });
  fs.writeFileSync(path.join(s.dataDir, 'downloads', 'setup.run'), Buffer.from([0, 1, 2, 255]));
  fs.writeFileSync(path.join(s.dataDir, 'secret.txt'), 'not for download');
  try {
    assert.deepEqual((await s.call('GET', '/downloads/latest.json')).body, feed);
    const got = await s.call('GET', '/downloads/setup.run');
    assert.equal(got.status, 200);
    assert.equal(got.headers.get('content-type'), 'application/octet-stream');
    assert.deepEqual([...got.bytes], [0, 1, 2, 255]);
    for (const p of ['/downloads/missing.run', '/downloads/..%2fsecret.txt', '/downloads/.hidden']) {
      const r = await fetch(s.url + p);
      assert.equal(r.status, 404, p);
      assert.ok(!(await r.text()).includes('not for download'), p);
    }
  } finally {
    fs.rmSync(path.join(s.dataDir, 'latest.json'));
  }
});

test('a body over its route’s cap is refused with 413 and the service keeps answering', async () => {
  // Routes that take a few fields take at most a mebibyte, whatever the document cap.
  const big = JSON.stringify({ email_or_username: 'x@example.com', password: 'p'.repeat(1024 * 1024) });
  const r = await s.api('POST', '/v1/auth/sign-in', { raw: big, type: 'application/json' });
  assert.equal(r.status, 413);
  assert.equal(r.body.message, 'The request is too large');
  assert.equal((await s.api('GET', '/v1/health')).status, 200);
});

test('bodies nested deeper than the bound are a 400, on every JSON route', async () => {
  const deep = (n) => `{"a":${'['.repeat(n)}${']'.repeat(n)}}`;
  for (const route of ['/v1/auth/sign-in', '/v1/auth/sign-up', '/v1/auth/refresh']) {
    const r = await s.api('POST', route, { raw: deep(100_000), type: 'application/json' });
    assert.equal(r.status, 400, route);
    assert.equal(r.body.message, 'The request body is nested too deeply', route);
  }
  // Within the bound the body is read as usual (and refused for what it says).
  assert.equal((await s.api('POST', '/v1/auth/sign-in', { raw: deep(100), type: 'application/json' })).status, 400);
  assert.notEqual((await s.api('POST', '/v1/auth/sign-in', { raw: deep(100), type: 'application/json' })).body.message, 'The request body is nested too deeply');
});

test('the command line refuses unknown or malformed options with its usage', () => {
  for (const args of [['--port', 'abc'], ['--port', '70000'], ['--bogus'], ['--data']]) {
    const r = spawnSync(process.execPath, [SERVER, ...args], { encoding: 'utf8', timeout: 30_000 });
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, /usage: node webservice\/server\.mjs --port <port> --data <folder>/, args.join(' '));
  }
});
