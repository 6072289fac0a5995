import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { fakeForFile } from './fake-service.mjs';
import { state } from '../../../desktop/dist/assets/js/state.js';
import {
  isImageRef, refId, makeRef, dataUriToBytes, finalizeImages, resolvedSrc, resolveRefsForExport, exportImageData,
} from '../../../desktop/dist/assets/js/images.js';

let fake;
let page;
const PNG_URI = 'data:image/png;base64,iVBORw0KGgo=';
const PNG_BYTES = Buffer.from('iVBORw0KGgo=', 'base64');

fakeForFile({ access_token: 'tok', refresh_token: 'r', user_id: 'u', role: 'User' }, (f, p) => {
  fake = f;
  page = p;
});
beforeEach(() => {
  state.projectId = 'p1';
  state.publicToken = null;
  state.nodes = [];
});

const until = async (cond) => {
  for (let i = 0; i < 200 && !cond(); i++) await new Promise((r) => setTimeout(r, 5));
  assert.ok(cond(), 'condition never became true');
};

test('references: prefix checks, ids and making them', () => {
  const cases = [
    ['img:abc-1', true, 'abc-1'],
    ['img:', true, null],
    ['IMG:abc', false, null],
    ['data:image/png;base64,xx', false, null],
    ['https://x/img:abc', false, null],
    [null, false, null],
    [42, false, null],
  ];
  for (const [src, is, id] of cases) {
    assert.equal(isImageRef(src), is, String(src));
    assert.equal(refId(src), id, String(src));
  }
  assert.equal(makeRef('abc'), 'img:abc');
});

test('data URIs to bytes', () => {
  const table = [
    ['data:image/png;base64,iVBORw0KGgo=', 'image/png', PNG_BYTES],
    ['data:,a%20b', 'application/octet-stream', Buffer.from('a b')],
    ['data:image/svg+xml,%3Csvg%2F%3E', 'image/svg+xml', Buffer.from('<svg/>')],
    ['data:text/plain;base64,aGk=', 'text/plain', Buffer.from('hi')],
  ];
  for (const [uri, type, bytes] of table) {
    const got = dataUriToBytes(uri);
    assert.equal(got.type, type, uri);
    assert.deepEqual(Buffer.from(got.bytes), bytes, uri);
  }
  for (const bad of ['data:image/png;charset=x;base64,AA', 'image/png;base64,AA', 'data:image/png;base64,@@@', 'data:,%E0%A4%A', '']) {
    assert.equal(dataUriToBytes(bad), null, bad);
  }
});

test('finalize uploads inline pictures once, swaps them for references and fires once', async () => {
  let n = 0;
  fake.on('POST', '/api/v1/project/p1/image', () => ({ status: 201, body: { uuid: `u${++n}` } }));
  state.nodes = [
    { id: 'n1', type: 'image', src: PNG_URI },
    { id: 'n2', type: 'image', src: PNG_URI }, // the same picture twice: one upload
    { id: 'n3', type: 'image', src: 'https://example.com/a.png' },
    { id: 'n4', type: 'image', src: 'data:text/html,%3Cscript%3E' }, // not a picture: stays inline
    { id: 'n5', type: 'text', src: PNG_URI },
  ];
  await finalizeImages();
  const uploads = fake.requests.filter((r) => r.method === 'POST');
  assert.equal(uploads.length, 1);
  assert.equal(uploads[0].headers['content-type'], 'image/png');
  assert.equal(uploads[0].headers.authorization, 'Bearer tok');
  assert.deepEqual(uploads[0].body, PNG_BYTES);
  assert.deepEqual(state.nodes.map((x) => x.src), ['img:u1', 'img:u1', 'https://example.com/a.png', 'data:text/html,%3Cscript%3E', PNG_URI]);
  assert.deepEqual(page.events.map((e) => e.type), ['image:committed']);
  // The local bytes already stand behind the new reference: no fetch to show it.
  assert.ok(resolvedSrc('img:u1').startsWith('blob:'));
  assert.equal(fake.count('GET', '/api/v1/image/u1'), 0);
  assert.equal(exportImageData('u1'), PNG_URI);
});

test('finalize: no project, a refusal or a reply without uuid keep the data URI and fire nothing', async () => {
  const cases = [
    ['no project', null, null],
    ['refused', 'p1', { status: 403, body: { message: 'Viewer' } }],
    ['no uuid', 'p1', { status: 201, body: { id: 'x' } }],
    ['not JSON', 'p1', { status: 201, body: 'ok', type: 'text/plain' }],
  ];
  for (const [name, projectId, answer] of cases) {
    fake.reset();
    page.events.length = 0;
    state.projectId = projectId;
    if (answer) fake.on('POST', '/api/v1/project/p1/image', answer);
    state.nodes = [{ id: 'n1', type: 'image', src: PNG_URI }];
    await finalizeImages();
    assert.equal(state.nodes[0].src, PNG_URI, name);
    assert.deepEqual(page.events, [], name);
    assert.equal(fake.requests.length, projectId ? 1 : 0, name);
  }
});

test('resolvedSrc: empty while loading, one fetch for many renders, then the object URL', async () => {
  fake.on('GET', '/api/v1/image/r1', { status: 200, body: PNG_BYTES, type: 'image/png' });
  assert.equal(resolvedSrc('img:r1'), '');
  assert.equal(resolvedSrc('img:r1'), '');
  await until(() => page.events.some((e) => e.type === 'image:resolved'));
  assert.deepEqual(page.events, [{ type: 'image:resolved', detail: 'r1' }]);
  assert.equal(fake.count('GET', '/api/v1/image/r1'), 1);
  assert.ok(resolvedSrc('img:r1').startsWith('blob:'));
  assert.equal(fake.requests[0].headers.authorization, 'Bearer tok');
  assert.equal(resolvedSrc('https://x/y.png'), 'https://x/y.png');
  assert.equal(resolvedSrc(undefined), '');
  assert.equal(resolvedSrc(''), '');
});

test('a failing image is asked for again at the next render', async () => {
  let n = 0;
  fake.on('GET', '/api/v1/image/flaky', () => (++n === 1 ? { status: 500, body: {} } : { status: 200, body: PNG_BYTES, type: 'image/png' }));
  assert.equal(resolvedSrc('img:flaky'), '');
  // Renders keep asking; once the failed load has ended, the next one fetches again.
  await until(() => (resolvedSrc('img:flaky'), fake.count('GET', '/api/v1/image/flaky') === 2));
  await until(() => page.events.some((e) => e.type === 'image:resolved'));
  assert.equal(fake.count('GET', '/api/v1/image/flaky'), 2);
});

test('a public view reads through its link without a token', async () => {
  state.publicToken = 'view/tok';
  fake.on('GET', '/api/v1/public/view%2Ftok/image/pub1', { status: 200, body: PNG_BYTES, type: 'image/png' });
  resolvedSrc('img:pub1');
  await until(() => page.events.some((e) => e.detail === 'pub1'));
  assert.equal(fake.requests[0].headers.authorization, undefined);
  state.nodes = [{ id: 'n1', type: 'image', src: PNG_URI }];
  await finalizeImages();
  assert.equal(state.nodes[0].src, PNG_URI, 'a public view never uploads');
});

test('export resolution fetches data URIs; a missing image stays absent', async () => {
  fake.on('GET', '/api/v1/image/e1', { status: 200, body: PNG_BYTES, type: 'image/png' });
  fake.on('GET', '/api/v1/image/e2', { status: 404, body: { message: 'gone' } });
  await resolveRefsForExport([
    { id: 'a', type: 'image', src: 'img:e1' },
    { id: 'b', type: 'image', src: 'img:e1' },
    { id: 'c', type: 'image', src: 'img:e2' },
    { id: 'd', type: 'text', text: 'img:e3' },
  ]);
  assert.equal(exportImageData('e1'), PNG_URI);
  assert.equal(exportImageData('e2'), null);
  assert.equal(fake.count('GET', '/api/v1/image/e1'), 1);
  await resolveRefsForExport([{ id: 'a', type: 'image', src: 'img:e1' }]);
  assert.equal(fake.count('GET', '/api/v1/image/e1'), 1, 'a cached data URI is not fetched again');
});
