// Icons and photos from outside catalogues, with the network replaced by
// canned answers: addresses, style filters, retries, the photo loader's
// fallbacks and its refusal of SVG, and where fetched things are placed.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state } from '../../../desktop/dist/assets/js/state.js';
import {
  iconFitsStyle, filterIcons, iconSearchUrl, iconSvgUrl, searchIcons, fetchIconSvg, iconSize, photoSearchUrl,
  fetchWithRetry, searchPhotos, sized, candidates, fetchAsDataUri, firstDataUri, photoSize, placeIcon, replaceIcon,
  placePhotos, SvgRefused, rasterDataUri, STYLE_SOURCES, iconService, photoService, DEFAULT_ICON_SERVICE,
} from '../../../desktop/dist/assets/js/stock-images.js';
import { freshProject, add, select } from '../doc/fixtures.mjs';
import { setHooks } from '../../../desktop/dist/assets/js/hooks.js';
import { lendXmlParser } from '../../helpers/xml-parser.mjs';

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 24"><path d="M0 0h48v24z" onclick="alert(1)"/><script>alert(2)</script></svg>';

lendXmlParser();
beforeEach(() => {
  freshProject();
  setHooks({ viewportSize: () => ({ w: 800, h: 600 }) });
});

// A fetch that answers from a table of address → Response factory, recording every address asked.
function fakeFetch(table) {
  const asked = [];
  const fn = async (url) => {
    asked.push(url);
    const hit = table[url] ?? table['*'];
    if (!hit) throw new TypeError('Failed to fetch');
    return typeof hit === 'function' ? hit(asked.length) : hit.clone();
  };
  return { fn, asked };
}
const json = (body, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const bytes = (buf, type, status = 200) => new Response(buf, { status, headers: { 'content-type': type } });

test('service addresses come from the page configuration, else the defaults', () => {
  assert.equal(iconService(), DEFAULT_ICON_SERVICE);
  globalThis.window = { iconService: 'http://127.0.0.1:1/icons///', photoService: 'http://127.0.0.1:2' };
  try {
    assert.equal(iconService(), 'http://127.0.0.1:1/icons');
    assert.equal(photoService(), 'http://127.0.0.1:2');
  } finally {
    delete globalThis.window;
  }
});

test('style filters: only the sets and name patterns of the active style', () => {
  const cases = [
    ['all', 'anything:goes', true],
    ['sharp', 'ic:sharp-home', true], ['sharp', 'ic:round-home', false], ['sharp', 'mdi:sharp-home', false],
    ['fill', 'ph:house-fill', true], ['fill', 'ph:house', false], ['fill', 'ic:baseline-home', true], ['fill', 'mdi:home', true],
    ['rounded', 'ph:house', true], ['rounded', 'ph:house-bold', false], ['rounded', 'ri:home-line', true], ['rounded', 'ri:home', false],
    ['duotone', 'solar:home-bold-duotone', true], ['duotone', 'solar:home-bold', false],
    ['animated', 'svg-spinners:ring-resize', true], ['stroke', 'mdi-light:home', true], ['stroke', 'mdi:home', false],
    ['all', 'mdi:Home', false], ['all', '../x:y', false], ['all', 'mdi:home"><img', false],
  ];
  for (const [style, id, want] of cases) assert.equal(iconFitsStyle(id, style), want, `${style} ${id}`);
  assert.deepEqual(STYLE_SOURCES.map((s) => s.label), ['All', 'Stroke', 'Fill', 'Sharp', 'Rounded', 'Duotone', 'Animated']);
  assert.deepEqual(filterIcons(['ic:sharp-a', 'ic:round-b', 'mdi:c', 'ic:sharp-a', 42, 'ic:sharp-d'], 'sharp'), ['ic:sharp-a', 'ic:sharp-d']);
  assert.equal(filterIcons(Array.from({ length: 300 }, (_, i) => `mdi:i${i}`), 'all').length, 120);
});

test('icon addresses: search with prefixes per style, images only for well-formed ids', () => {
  const base = 'http://127.0.0.1:9';
  assert.equal(iconSearchUrl('arrow left&x', 'all', 120, base), `${base}/search?query=arrow%20left%26x&limit=120`);
  assert.equal(iconSearchUrl('a', 'fill', 120, base), `${base}/search?query=a&limit=120&prefixes=mdi,bxs,ph,ic`);
  assert.equal(iconSvgUrl('mdi:home', {}, base), `${base}/mdi/home.svg`);
  assert.equal(iconSvgUrl('mdi:home', { preview: true }, base), `${base}/mdi/home.svg?height=26&color=%23cdd2db`);
  assert.equal(iconSvgUrl('../../etc:passwd', {}, base), '');
});

test('icon search: ids filtered by style; failures are values, never throws', async () => {
  const base = 'http://s';
  const ok = fakeFetch({ [iconSearchUrl('home', 'sharp', 120, base)]: json({ icons: ['ic:sharp-home', 'mdi:home', 'ic:round-home'] }) });
  assert.deepEqual(await searchIcons('home', 'sharp', { fetchFn: ok.fn, service: base }), { ok: true, ids: ['ic:sharp-home'] });
  for (const answer of [json({ nope: 1 }), json({}, 500), new Response('not json'), undefined]) {
    const f = fakeFetch(answer ? { '*': answer } : {});
    assert.equal((await searchIcons('home', 'all', { fetchFn: f.fn, service: base })).ok, false);
  }
});

test('icon markup goes through the sanitiser; answers without an SVG fail', async () => {
  const f = fakeFetch({ 'http://s/mdi/home.svg': new Response(SVG, { headers: { 'content-type': 'image/svg+xml' } }) });
  const got = await fetchIconSvg('mdi:home', { fetchFn: f.fn, service: 'http://s' });
  assert.equal(got.ok, true);
  assert.doesNotMatch(got.svg, /script|onclick|alert/);
  assert.match(got.svg, /<path/);
  for (const answer of [new Response('<html>nope</html>'), new Response(SVG, { status: 404 }), new Response('<svg>not svg namespace</svg>')]) {
    const bad = fakeFetch({ '*': answer });
    assert.equal((await fetchIconSvg('mdi:home', { fetchFn: bad.fn, service: 'http://s' })).ok, false);
  }
  assert.equal((await fetchIconSvg('Not An Id', { fetchFn: f.fn })).ok, false);
});

test('icon size follows the view box aspect at height 40', () => {
  const cases = [
    ['<svg viewBox="0 0 48 24"></svg>', { w: 80, h: 40 }],
    ['<svg viewBox="0,0,24,24"></svg>', { w: 40, h: 40 }],
    ['<svg width="10"></svg>', { w: 40, h: 40 }],
    ['<svg viewBox="0 0 1 100"></svg>', { w: 8, h: 40 }],
    ['<svg viewBox="0 0 0 24"></svg>', { w: 40, h: 40 }],
  ];
  for (const [svg, want] of cases) assert.deepEqual(iconSize(svg), want, svg);
});

test('placing an icon: into a single-child container at 0,0, centred in a laid-out one, else mid-canvas; one step', () => {
  const steps = state.history.length;
  const lone = add('container', { w: 200, h: 100 });
  select(lone);
  const a = placeIcon('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 24"/>', 'mdi:a');
  assert.deepEqual([a.parentId, a.x, a.y, a.w, a.h, a.iconId], [lone.id, 0, 0, 80, 40, 'mdi:a']);
  assert.deepEqual([...state.selected], [a.id]);
  const row = add('container', { w: 200, h: 100, layout: 'row' });
  select(row);
  const b = placeIcon('<svg xmlns="http://www.w3.org/2000/svg"/>', 'mdi:b');
  assert.deepEqual([b.parentId, b.x, b.y], [row.id, 80, 30]);
  state.panX = 0; state.panY = 0; state.zoom = 2;
  select(a, b);
  const c = placeIcon('<svg xmlns="http://www.w3.org/2000/svg"/>', 'mdi:c');
  assert.deepEqual([c.parentId, c.x, c.y], [null, 180, 130], 'centred on the visible canvas in world units');
  assert.equal(c.colorId, state.colors[0].id, 'tinted with the first colour like any new icon');
  assert.equal(state.history.length, steps + 3);
  const before = { ...c };
  assert.equal(replaceIcon(c.id, '<svg xmlns="http://www.w3.org/2000/svg" id="new"/>', 'mdi:new'), true);
  assert.deepEqual([c.id, c.x, c.y, c.w, c.h, c.colorId, c.iconId], [before.id, before.x, before.y, before.w, before.h, before.colorId, 'mdi:new']);
  assert.equal(replaceIcon(lone.id, '<svg/>', 'x'), false, 'only icons are swapped');
  state.readonly = true;
  assert.equal(placeIcon('<svg/>', 'mdi:x'), null);
});

test('photo addresses and the static host’s size suffixes', () => {
  assert.equal(photoSearchUrl('red car', 2, 'http://p'),
    'http://p/v1/images/?q=red%20car&page_size=20&page=2&mature=false&filter_dead=false&category=photograph');
  const cases = [
    ['https://live.staticflickr.com/65535/123_abc9f_b.jpg', '_n', 'https://live.staticflickr.com/65535/123_abc9f_n.jpg'],
    ['https://farm1.staticflickr.com/1/123_abc.JPG', '_z', 'https://farm1.staticflickr.com/1/123_abc_z.JPG'],
    ['https://staticflickr.com/1/123_abc_o.png?x=1', '_z', 'https://staticflickr.com/1/123_abc_z.png?x=1'],
    ['http://live.staticflickr.com/1/123_abc_b.jpg', '_n', 'http://live.staticflickr.com/1/123_abc_b.jpg'],
    ['https://evilstaticflickr.com/1/123_abc_b.jpg', '_n', 'https://evilstaticflickr.com/1/123_abc_b.jpg'],
    ['https://live.staticflickr.com/1/photo.jpg', '_n', 'https://live.staticflickr.com/1/photo.jpg'],
    ['https://example.org/123_abc_b.jpg', '_n', 'https://example.org/123_abc_b.jpg'],
    ['not a url', '_n', 'not a url'],
  ];
  for (const [url, suffix, want] of cases) assert.equal(sized(url, suffix), want, url);
  const hit = { thumbnail: 'https://t/1.jpg', url: 'https://live.staticflickr.com/1/123_abc_b.jpg' };
  assert.deepEqual(candidates(hit, true), ['https://t/1.jpg', 'https://live.staticflickr.com/1/123_abc_n.jpg', hit.url]);
  assert.deepEqual(candidates(hit), ['https://t/1.jpg', 'https://live.staticflickr.com/1/123_abc_z.jpg', hit.url]);
  assert.deepEqual(candidates({ thumbnail: '', url: 'https://x/y.jpg' }), ['https://x/y.jpg'], 'empties and repeats dropped');
  assert.deepEqual(candidates({}), []);
});

test('retries: 424 and 5xx are asked again after 250 and 500 ms; other answers are used at once', async () => {
  const cases = [
    [[424, 424, 200], 200, [250, 500]],
    [[503, 500, 502], 502, [250, 500]],
    [[404], 404, []],
    [[200], 200, []],
    [[500, 200], 200, [250]],
  ];
  for (const [statuses, want, waits] of cases) {
    const slept = [];
    const f = fakeFetch({ '*': (n) => new Response('{}', { status: statuses[n - 1] }) });
    const res = await fetchWithRetry('http://p/x', { fetchFn: f.fn, sleep: async (ms) => { slept.push(ms); } });
    assert.equal(res.status, want, statuses.join());
    assert.deepEqual(slept, waits, statuses.join());
  }
});

test('photo search outcomes: results and page count, busy after retries, failed', async () => {
  const noWait = { sleep: async () => {}, service: 'http://p' };
  const ok = fakeFetch({ '*': json({ results: [{ url: 'a' }, null, 7], page_count: 4 }) });
  assert.deepEqual(await searchPhotos('x', 1, { fetchFn: ok.fn, ...noWait }), { kind: 'ok', results: [{ url: 'a' }], pageCount: 4 });
  const noCount = fakeFetch({ '*': json({ results: [] }) });
  assert.equal((await searchPhotos('x', 1, { fetchFn: noCount.fn, ...noWait })).pageCount, 1);
  const busy = fakeFetch({ '*': json({}, 503) });
  assert.deepEqual(await searchPhotos('x', 1, { fetchFn: busy.fn, ...noWait }), { kind: 'busy', status: 503 });
  assert.equal(busy.asked.length, 3);
  assert.equal((await searchPhotos('x', 1, { fetchFn: fakeFetch({}).fn, ...noWait })).kind, 'failed');
  assert.equal((await searchPhotos('x', 1, { fetchFn: fakeFetch({ '*': new Response('<html>') }).fn, ...noWait })).kind, 'failed');
  // Claude's photo search tells an answer it can't read from one that never came.
  assert.equal((await searchPhotos('x', 1, { fetchFn: fakeFetch({ '*': new Response('<html>') }).fn, ...noWait })).answered, true);
  assert.equal((await searchPhotos('x', 1, { fetchFn: fakeFetch({}).fn, ...noWait })).answered, undefined);
  const sized5 = fakeFetch({ '*': Response.json({ results: [] }) });
  await searchPhotos('x', 1, { fetchFn: sized5.fn, pageSize: 5, ...noWait });
  assert.match(sized5.asked[0], /[?&]page_size=5&/);
});

test('the photo loader: pictures only, never SVG, first that loads wins', async () => {
  const f = fakeFetch({
    'http://p/ok.png': bytes(PNG, 'image/png'),
    'http://p/lying.png': bytes(Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>'), 'image/png'),
    'http://p/drawing.svg': bytes(Buffer.from('<svg/>'), 'image/svg+xml; charset=utf-8'),
    'http://p/page.html': bytes(Buffer.from('<html>'), 'text/html'),
    'http://p/gone.png': bytes(PNG, 'image/png', 404),
  });
  const uri = await fetchAsDataUri('http://p/ok.png', { fetchFn: f.fn });
  assert.equal(uri, 'data:image/png;base64,' + PNG.toString('base64'));
  await assert.rejects(fetchAsDataUri('http://p/drawing.svg', { fetchFn: f.fn }), SvgRefused);
  await assert.rejects(fetchAsDataUri('http://p/lying.png', { fetchFn: f.fn }), SvgRefused);
  await assert.rejects(fetchAsDataUri('http://p/page.html', { fetchFn: f.fn }), /Image failed to load \(200\)/);
  await assert.rejects(fetchAsDataUri('http://p/gone.png', { fetchFn: f.fn }), /Image failed to load \(404\)/);
  await assert.rejects(fetchAsDataUri('http://p/unreachable', { fetchFn: f.fn }), /Failed to fetch/);
  assert.equal(await firstDataUri(['http://p/gone.png', 'http://p/drawing.svg', 'http://p/ok.png'], { fetchFn: f.fn }), uri);
  assert.equal(await firstDataUri(['http://p/gone.png', 'http://p/unreachable'], { fetchFn: f.fn }), null);
  assert.throws(() => rasterDataUri(new Uint8Array(Buffer.from('  <?xml version="1.0"?><svg/>')), 'image/png'), SvgRefused);
});

test('photo size: at most 320 on the longer side, 320 for a missing side', () => {
  const cases = [[4000, 3000, 320, 240], [undefined, undefined, 320, 320], [200, 100, 200, 100], [100, 1000, 32, 320], [0, 50, 320, 50], [640, null, 320, 160]];
  for (const [w, h, ww, wh] of cases) assert.deepEqual(photoSize(w, h), { w: ww, h: wh }, `${w}×${h}`);
});

test('placing photos: one like an icon, several onto the canvas 24 px apart, one step', () => {
  const lone = add('container', { w: 400, h: 400 });
  select(lone);
  const steps = state.history.length;
  const [one] = placePhotos([{ src: 'data:image/png;base64,AA==', w: 4000, h: 3000 }]);
  assert.deepEqual([one.parentId, one.x, one.y, one.w, one.h, one.src], [lone.id, 0, 0, 320, 240, 'data:image/png;base64,AA==']);
  const box = add('container', { w: 400, h: 400 });
  select(box);
  state.panX = 0; state.panY = 0; state.zoom = 1;
  const many = placePhotos([{ src: 'a', w: 100, h: 100 }, { src: 'b' }, { src: '' }]);
  assert.equal(many.length, 2, 'an entry without a source is skipped');
  assert.deepEqual(many.map((n) => [n.parentId, n.x, n.y, n.w, n.h]), [[null, 350, 250, 100, 100], [null, 264, 164, 320, 320]],
    'several never go into a single-child parent');
  assert.deepEqual([...state.selected], many.map((n) => n.id));
  assert.equal(state.history.length, steps + 2);
  assert.deepEqual(placePhotos([]), []);
});
