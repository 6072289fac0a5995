import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { JSDOM } from 'jsdom';
import { startFake } from './fake-service.mjs';
import { Fetcher, buildQuery, TEXTS } from '../../../desktop/dist/assets/js/fetcher.js';
import * as serverStatus from '../../../desktop/dist/assets/js/server-status.js';

let fake;
let dom;
let recovered = 0;

before(async () => {
  fake = await startFake();
  dom = new JSDOM('<!DOCTYPE html><html><body></body></html>', { pretendToBeVisual: true });
  globalThis.document = dom.window.document;
  globalThis.window = dom.window;
  dom.window.projectDomain = fake.url;
  // Recovery reloads by default; these tests only count it.
  await serverStatus.watchServer({ onRecover: () => recovered++ });
});
after(() => fake.close());
beforeEach(() => {
  fake.reset();
  for (const el of document.querySelectorAll('.bv-toast')) el.remove();
});

const toasts = () => [...document.querySelectorAll('.bv-toast:not(.leaving) .bv-toast-msg')].map((e) => e.textContent);

test('a page that starts the server watch has window.Fetcher before any call', () => {
  assert.equal(window.Fetcher, Fetcher);
});

test('the error text of each kind of answer', async () => {
  const cases = [
    // [status, body, content type, ok, error]
    [500, { message: 'Disk full' }, 'application/json', false, 'Disk full'],
    [409, { error: 'Already there', message: 'ignored' }, 'application/json', false, 'Already there'],
    [422, {}, 'application/json', false, TEXTS.notOk],
    [403, '"just a string"', 'application/json', false, TEXTS.notOk],
    [400, '<html>Bad</html>', 'text/html', false, 'Bad request, Check the request body'],
    [404, '<!doctype html><title>404</title>', 'text/html', false, 'Not found, Check the api route'],
    [404, { message: 'Project not found' }, 'application/json', false, 'Project not found'],
    [418, 'teapot', 'text/plain', false, 'Response Not Okay'],
    [503, { message: 'Maintenance' }, 'application/json', false, 'Maintenance'], // the health check says up
    [503, 'gateway', 'text/plain', false, 'Response Not Okay'],
    [200, '', 'application/json', false, 'Error Parsing Response'],
    [200, 'not json', 'text/plain', false, 'Error Parsing Response'],
    [201, { uuid: 'p1' }, 'application/json', true, null],
  ];
  for (const [status, body, type, ok, error] of cases) {
    fake.on('GET', '/api/v1/case', { status, body, type });
    const r = await Fetcher.get({ endpoint: '/v1/case', showError: false });
    const label = `${status} ${JSON.stringify(body)}`;
    assert.equal(r.ok, ok, label);
    assert.equal(r.status, status, label);
    assert.equal(r.error, error, label);
    assert.deepEqual(r.data, ok ? body : null, label);
  }
  assert.deepEqual(toasts(), [], 'showError false never toasts');
});

test('a request: headers merged (caller wins), body only when given, query written as given', async () => {
  fake.on('POST', '/api/v1/echo', { status: 200, body: { ok: 1 } });
  fake.on('GET', '/api/v1/echo', { status: 200, body: { ok: 1 } });
  await Fetcher.post({ endpoint: '/v1/echo', headers: { 'Content-Type': 'text/plain', 'X-Extra': 'yes' }, body: { a: [1, 'é'] }, showError: false });
  const [post] = fake.requests;
  assert.equal(post.headers.accept, 'application/json');
  assert.equal(post.headers['content-type'], 'text/plain');
  assert.equal(post.headers['x-extra'], 'yes');
  assert.deepEqual(JSON.parse(post.body.toString()), { a: [1, 'é'] });

  await Fetcher.post({ endpoint: '/v1/echo', body: null, showError: false });
  assert.equal(fake.requests[1].body.length, 0, 'a falsy body sends nothing');

  await Fetcher.get({ endpoint: '/v1/echo', query: { tag: ['a', 'b'], q: 'x y' }, showError: false });
  assert.equal(fake.requests[2].query, '?tag=a&tag=b&q=x%20y');

  // Header names are case-insensitive: the caller's spelling replaces the default, never joins it.
  await Fetcher.post({ endpoint: '/v1/echo', headers: { 'content-type': 'text/plain', accept: 'text/csv' }, body: { a: 1 }, showError: false });
  assert.equal(fake.requests[3].headers['content-type'], 'text/plain');
  assert.equal(fake.requests[3].headers.accept, 'text/csv');
  assert.equal(buildQuery({ tag: ['a', 'b'], n: 1 }), 'tag=a&tag=b&n=1');
  assert.equal(buildQuery({}), '');
});

test('showError shows the same text as a toast, parse failures included', async () => {
  fake.on('GET', '/api/v1/a', { status: 500, body: { message: 'Nope' } });
  fake.on('GET', '/api/v1/b', { status: 200, body: 'garbage', type: 'text/plain' });
  await Fetcher.get({ endpoint: '/v1/a' });
  await Fetcher.get({ endpoint: '/v1/b' });
  assert.deepEqual(toasts().sort(), ['Error Parsing Response', 'Nope']);
});

test('a success whose body cannot be read is a parse failure, never ok', async () => {
  const realFetch = globalThis.fetch;
  globalThis.fetch = async () => ({ status: 200, text: () => Promise.reject(new Error('connection reset')) });
  try {
    const r = await Fetcher.get({ endpoint: '/v1/cut', showError: false });
    assert.deepEqual(r, { ok: false, status: 200, data: null, error: 'Error Parsing Response' });
  } finally {
    globalThis.fetch = realFetch;
  }
});

test('no connection: status -1 with the failure text; a toast only while the server answers health', async () => {
  // A port that was just free: nothing listens there.
  const probe = http.createServer();
  await new Promise((r) => probe.listen(0, '127.0.0.1', r));
  const deadUrl = `http://127.0.0.1:${probe.address().port}`;
  await new Promise((r) => probe.close(r));

  // Calls go to the dead port; the health check still reaches the fake service.
  const realFetch = globalThis.fetch;
  globalThis.fetch = (url, init) => realFetch(String(url).includes('/api/v1/health') ? url : String(url).replace(fake.url, deadUrl), init);
  try {
    for (const healthUp of [true, false]) {
      fake.healthUp = healthUp;
      for (const el of document.querySelectorAll('.bv-toast')) el.remove();
      const r = await Fetcher.get({ endpoint: '/v1/anything' });
      assert.deepEqual([r.ok, r.status, r.data], [false, -1, null]);
      assert.equal(typeof r.error, 'string');
      assert.ok(r.error.length > 0);
      assert.deepEqual(toasts(), healthUp ? [r.error] : [], `health up: ${healthUp}`);
      assert.equal(serverStatus.serverIsDown, !healthUp);
      assert.equal(!!document.querySelector('.server-down-screen'), !healthUp);
    }
  } finally {
    globalThis.fetch = realFetch;
    fake.healthUp = true;
    await serverStatus.checkServer();
  }
  assert.equal(serverStatus.serverIsDown, false);
});

test('502/503/504 with the server confirmed down: "The server is down", no toast, the cover shows', async () => {
  fake.healthUp = false;
  fake.on('GET', '/api/v1/busy', { status: 502, body: 'bad gateway', type: 'text/plain' });
  const r = await Fetcher.get({ endpoint: '/v1/busy' });
  assert.deepEqual([r.ok, r.status, r.error], [false, 502, 'The server is down']);
  assert.deepEqual(toasts(), []);
  assert.equal(serverStatus.serverIsDown, true);
  const cover = document.querySelector('.server-down-screen');
  assert.ok(cover);
  assert.equal(cover.getAttribute('role'), 'alertdialog');
  assert.equal(cover.querySelector('h2').textContent, 'Brimvale’s server is down');
  assert.match(cover.querySelector('.server-status-text').textContent, /^Checking again in 60s$/);
  assert.ok(document.body.classList.contains('server-down'));

  // While the cover shows, further failures do not check again.
  fake.on('GET', '/api/v1/busy2', { status: 504, body: '', type: 'text/plain' });
  const r2 = await Fetcher.get({ endpoint: '/v1/busy2' });
  assert.equal(r2.error, 'The server is down');

  fake.healthUp = true;
  const before = recovered;
  assert.equal(await serverStatus.checkServer(), true);
  assert.equal(recovered, before + 1);
  assert.equal(serverStatus.serverIsDown, false);
  assert.equal(document.querySelector('.server-down-screen'), null);
  assert.ok(!document.body.classList.contains('server-down'));
});

test('the cover goes as soon as the service is seen answering, without waiting for the next check', async () => {
  const showDown = async () => {
    fake.healthUp = false;
    await serverStatus.checkServer();
    assert.equal(serverStatus.serverIsDown, true);
    assert.ok(document.querySelector('.server-down-screen'));
  };
  // The health check keeps saying down throughout: only the other signs can end the cover.
  const signs = [
    ['the collaboration socket opened', () => document.dispatchEvent(new window.Event('server:answered'))],
    ['a call succeeded', async () => {
      fake.on('GET', '/api/v1/fine', { status: 200, body: { fine: true } });
      const r = await Fetcher.get({ endpoint: '/v1/fine', showError: false });
      assert.equal(r.ok, true);
    }],
  ];
  try {
    for (const [label, sign] of signs) {
      await showDown();
      const before = recovered;
      await sign();
      assert.equal(serverStatus.serverIsDown, false, label);
      assert.equal(document.querySelector('.server-down-screen'), null, label);
      assert.ok(!document.body.classList.contains('server-down'), label);
      assert.equal(recovered, before + 1, label);
    }
    // A failed answer is no sign: the cover stays.
    await showDown();
    fake.on('GET', '/api/v1/broken', { status: 500, body: { message: 'Disk full' } });
    await Fetcher.get({ endpoint: '/v1/broken', showError: false });
    assert.equal(serverStatus.serverIsDown, true);

    // A check that was under way when the service answered cannot bring the cover back.
    fake.healthUp = true;
    await serverStatus.checkServer();
    fake.healthUp = false;
    const realFetch = globalThis.fetch;
    let release;
    const held = new Promise((r) => { release = r; });
    globalThis.fetch = async (url, init) => {
      const res = await realFetch(url, init);
      if (String(url).endsWith('/api/v1/health')) await held;
      return res;
    };
    try {
      const late = serverStatus.checkServer();
      document.dispatchEvent(new window.Event('server:answered'));
      release();
      assert.equal(await late, true);
      assert.equal(serverStatus.serverIsDown, false);
      assert.equal(document.querySelector('.server-down-screen'), null);
    } finally {
      globalThis.fetch = realFetch;
    }
  } finally {
    fake.healthUp = true;
    await serverStatus.checkServer();
  }
});

test('concurrent health checks share one request', async () => {
  let healthCalls = 0;
  const realFetch = globalThis.fetch;
  globalThis.fetch = (url, init) => {
    if (String(url).endsWith('/api/v1/health')) healthCalls++;
    return realFetch(url, init);
  };
  try {
    const answers = await Promise.all([serverStatus.checkServer(), serverStatus.checkServer(), serverStatus.reportUnreachable()]);
    assert.deepEqual(answers, [true, true, true]);
    assert.equal(healthCalls, 1);
  } finally {
    globalThis.fetch = realFetch;
  }
  assert.deepEqual(
    [-1, 500, 502, 503, 504, 404].map(serverStatus.isServerDownStatus),
    [true, false, true, true, true, false],
  );
});
