// The widget generator on small trees: layout, sizes, decoration, text,
// effects, taps, data reads and components, read from the printed Dart.

import test from 'node:test';
import assert from 'node:assert/strict';
import { generateScreenBody, generateComponentBody, makeGenEnv, printW } from '../../../desktop/dist/assets/js/widgetgen.js';
import { syntaxProblems } from './dartcheck.mjs';
import { doc, color, tree, flat } from './fixtures.mjs';

const str = { base: 'String', args: [] };

/** The printed body of a root frame holding `kids`, plus its context. */
function screen(kids, extra = {}, frameFields = {}, routeName = () => null) {
  const f = tree('frame', { id: 'scr', name: 'scr', ...frameFields }, kids);
  const d0 = doc({ ...extra, nodes: [...flat(f), ...(extra.nodes || [])] });
  const out = generateScreenBody(f, { routeName, doc: d0 });
  // The body must be a Dart expression on its own.
  assert.deepEqual(syntaxProblems(`final x = ${out.code};`), [], out.code);
  return out;
}
const squash = (s) => s.replace(/\s+/g, ' ').replace(/\( /g, '(').replace(/\[ /g, '[').replace(/, \)/g, ')').replace(/,\s*\]/g, ']');

test('a hugging row with gap and alignment', () => {
  const { code, ctx } = screen([tree('container', { layout: 'row', wMode: 'hug', hMode: 'hug', gap: 12, alignment: { h: 'center', v: 'bottom' } }, [tree('text', { text: 'a' })])]);
  assert.match(squash(code), /Row\(mainAxisAlignment: MainAxisAlignment\.center, crossAxisAlignment: CrossAxisAlignment\.end, mainAxisSize: MainAxisSize\.min, spacing: 12\.w, children: \[Text\(/);
  assert.equal(ctx.screenutil, true);
  // A hugging box with nothing to decorate passes its content straight through.
  assert.doesNotMatch(code, /Container/);
});

test('flex children that fill the main axis are Expanded without that size', () => {
  const { code } = screen([tree('container', { layout: 'column', w: 300, h: 600 }, [
    tree('container', { hMode: 'fill', wMode: 'fill', colorId: null, fill: '#ff0000' }),
    tree('container', { hMode: 'fixed', h: 40, w: 10, fill: '#00ff00' }),
  ]), tree('container', { layout: 'row', wMode: 'fixed', w: 200, h: 20 }, [
    tree('text', { text: 'long', autoSize: false, wMode: 'fill', w: 150 }),
  ])], {}, { layout: 'column' });
  const s = squash(code);
  assert.match(s, /Expanded\(child: Container\(width: double\.infinity, decoration: BoxDecoration\(color: Color\(0xFFFF0000\)\)\)\)/);
  assert.match(s, /Container\(width: 10\.w, height: 40\.h, decoration/);
  assert.match(s, /Expanded\(child: SizedBox\(width: 150\.w, child: Text\('long'/);
});

test('padding, margin and alignment of single-child boxes', () => {
  const { code } = screen([
    tree('container', { wMode: 'hug', hMode: 'hug', padding: { t: 8, r: 8, b: 8, l: 8 } }, [tree('text', { text: 'p' })]),
    tree('container', { wMode: 'hug', hMode: 'hug', padding: { t: 0, r: 0, b: 0, l: 8 }, margin: { t: 4, r: 0, b: 4, l: 0 },
      alignment: { h: 'center', v: 'bottom' } }, [tree('text', { text: 'q' })]),
  ], {}, { layout: 'column' });
  const s = squash(code);
  assert.match(s, /padding: EdgeInsets\.symmetric\(horizontal: 8\.w, vertical: 8\.h\)/);
  assert.match(s, /padding: EdgeInsets\.only\(left: 8\.w, top: 0\.h, right: 0\.w, bottom: 0\.h\), margin: EdgeInsets\.symmetric\(vertical: 4\.h\), alignment: Alignment\.bottomCenter/);
});

test('a stack\'s padding is not written: its children stand at their x, y from its corner', () => {
  const pad = { t: 10, r: 10, b: 10, l: 10 };
  const { code } = screen([
    tree('container', { layout: 'stack', w: 200, h: 100, padding: pad }, [tree('text', { text: 's', x: 3, y: 4 })]),
    tree('container', { layout: 'column', w: 200, h: 100, padding: pad }, [tree('text', { text: 'c' })]),
  ], {}, { layout: 'stack', padding: { t: 20, r: 20, b: 20, l: 20 } });
  const s = squash(code);
  assert.match(s, /body: SafeArea\(child: Stack\(children: \[Positioned\(/, 'the screen\'s own padding is left out');
  assert.match(s, /Container\(width: 200\.w, height: 100\.h, child: Stack\(children: \[Positioned\(left: 3\.w, top: 4\.h, child: Text\('s'/);
  assert.match(s, /Container\(width: 200\.w, height: 100\.h, padding: EdgeInsets\.symmetric\(horizontal: 10\.w, vertical: 10\.h\), child: Column/);
});

test('decoration: variables, gradients, borders, radii, circles and shadows', () => {
  const extra = { colors: [color('c1', 'brand', '#112233'), color('c2', 'line', '#445566')] };
  const { code, ctx } = screen([
    tree('container', { colorId: 'c1', strokeW: 2, strokeColorId: 'c2', radius: 6, shadows: [{ x: 1, y: 2, blur: 3, spread: 0 }] }),
    tree('container', { fillType: 'linear', fill: '#000', gradient: { angle: 180, stops: [{ color: '#ffffff', pos: 100 }, { color: '#000000', pos: 0, alpha: 0.5 }] },
      radiusMode: 'corners', radii: { tl: 1, tr: 2, br: 3, bl: 4 } }),
    tree('container', { fillType: 'radial', gradient: { stops: [] }, shape: 'circle', radius: 9, strokeW: 1, stroke: 'transparent',
      shadows: [{ x: 0, y: 0, blur: 4, spread: 1, colorId: 'c2', alpha: 0.1 }] }),
  ], extra, { layout: 'column' });
  const s = squash(code);
  assert.match(s, /BoxDecoration\(color: VColors\.of\(context\)\.brand, border: Border\.all\(color: VColors\.of\(context\)\.line, width: 2\.w\), borderRadius: BorderRadius\.circular\(6\.r\), boxShadow: \[BoxShadow\(color: Color\(0x40000000\), offset: Offset\(1\.w, 2\.h\), blurRadius: 3\.r, spreadRadius: 0\.r\)\]\)/);
  assert.match(s, /gradient: LinearGradient\(colors: \[Color\(0x80000000\), Color\(0xFFFFFFFF\)\], stops: \[0, 1\], transform: GradientRotation\(3\.14\)\), borderRadius: BorderRadius\.only\(topLeft: Radius\.circular\(1\.r\), topRight: Radius\.circular\(2\.r\), bottomRight: Radius\.circular\(3\.r\), bottomLeft: Radius\.circular\(4\.r\)\)/);
  assert.match(s, /gradient: RadialGradient\(colors: \[\], stops: \[\]\), border: Border\.all\(color: Colors\.black, width: 1\.w\), shape: BoxShape\.circle, boxShadow: \[BoxShadow\(color: VColors\.of\(context\)\.line,/);
  assert.equal(ctx.colors, true);
});

test('a text wraps at its width unless it is auto width; one without the field wraps', () => {
  const rows = [
    [{ autoSize: true }, false],
    [{ autoSize: false }, true],
    [{ autoSize: undefined }, true],
    [{ autoSize: false, wMode: 'hug' }, false],
  ];
  for (const [fields, wraps] of rows) {
    const t = tree('text', { text: 'w', w: 120 });
    for (const [k, v] of Object.entries(fields)) {
      if (v === undefined) delete t[k];
      else t[k] = v;
    }
    const s = squash(screen([t], {}, { layout: 'column' }).code);
    assert.equal(/SizedBox\(width: 120\.w, child: Text\('w'/.test(s), wraps, JSON.stringify(fields));
  }
});

test('text: escaping, styles with overrides, alignment and colours', () => {
  const extra = { colors: [color('c1', 'ink', '#111111')], typography: [{ id: 't1', name: 'body', colorId: 'c1' }, { id: 't2', name: 'plain' }] };
  const { code, ctx } = screen([
    tree('text', { text: "It's $5" }),
    tree('text', { text: 'a', typoId: 't2' }),
    tree('text', { text: 'b', typoId: 't1' }),
    tree('text', { text: 'c', typoId: 't2', fontSizeOverride: 20, fontWeightOverride: '700', alignment: { h: 'center', v: 'top' } }),
    tree('text', { text: 'd', typoId: 'gone', fontSize: 0, fontWeight: '950', color: '#ABCDEF', alignment: { h: 'right' } }),
    tree('text', { text: 'e' }),
    tree('text', { text: 'f', color: 'transparent' }),
  ], extra, { layout: 'column' });
  const s = squash(code);
  assert.ok(code.includes("'It\\'s \\$5'"));
  assert.match(s, /Text\('a', style: VTextStyle\.plain\)/);
  assert.match(s, /Text\('b', style: VTextStyle\.body\.copyWith\(color: VColors\.of\(context\)\.ink\)\)/);
  assert.match(s, /Text\('c', style: VTextStyle\.plain\.copyWith\(fontSize: 20\.sp, fontWeight: FontWeight\.w700\), textAlign: TextAlign\.center\)/);
  assert.match(s, /Text\('d', style: TextStyle\(fontSize: 14\.sp, fontWeight: FontWeight\.w400, color: Color\(0xFFABCDEF\)\), textAlign: TextAlign\.right\)/);
  // A text without its own colour field has the editor's default text colour; a transparent one writes none.
  assert.match(s, /Text\('e', style: TextStyle\(fontSize: 14\.sp, fontWeight: FontWeight\.w400, color: Color\(0xFF1A1A1A\)\)\)/);
  assert.match(s, /Text\('f', style: TextStyle\(fontSize: 14\.sp, fontWeight: FontWeight\.w400\)\)/);
  assert.equal(ctx.typo, true);
});

test('effects wrap in order: rotation, opacity, tap, condition', () => {
  const extra = { models: [{ id: 'm1', name: 'U', properties: [{ id: 'p', name: 'ok', type: { base: 'bool', args: [] } }] }],
    mockSets: [{ id: 'k', name: 'u', modelId: 'm1', kind: 'single', data: { ok: true } }] };
  const other = tree('frame', { id: 'other', name: 'other' });
  const { code } = screen([tree('text', { text: 'x', rotation: 90, opacity: 0.5, action: { type: 'navigate', targetFrameId: 'other', mode: 'clear' },
    showIf: { path: 'u.ok', op: 'falsy' } })], { ...extra, nodes: [other] }, {}, (id) => (id === 'other' ? 'other' : null));
  assert.match(squash(code), /Visibility\(visible: !\(u\.ok == true\), child: GestureDetector\(onTap: \(\) => AppRoutes\.go\(AppRoutes\.other\), child: Opacity\(opacity: 0\.5, child: Transform\.rotate\(angle: 1\.57, child: Text\('x'/);
});

test('taps: conditional routes without an own target, and targets outside the export', () => {
  const extra = { models: [{ id: 'm1', name: 'U', properties: [{ id: 'p', name: 'n', type: { base: 'int', args: [] } }] }],
    mockSets: [{ id: 'k', name: 'u', modelId: 'm1', kind: 'single', data: { n: 1 } }] };
  const route = (id) => ({ a: 'a', b: 'b' }[id] || null);
  const { code, ctx } = screen([
    tree('text', { text: 't', action: { type: 'navigate', targetFrameId: null, routes: [
      { when: { path: 'u.n', op: '>', value: '3' }, target: 'a' }, { when: { path: 'u.n', op: '==', value: 2 }, target: 'b' },
      { when: { path: 'u.gone', op: 'truthy' }, target: 'a' }, { when: { path: 'u.n', op: 'truthy' }, target: 'zzz' }] } }),
    tree('text', { text: 'n', action: { type: 'navigate', targetFrameId: 'zzz' } }),
  ], extra, { layout: 'column' }, route);
  assert.match(code, /onTap: \(\) \{\n\s+if \(u\.n > 3\) \{\n\s+AppRoutes\.push\(AppRoutes\.a\);\n\s+\} else if \(u\.n == 2\) \{\n\s+AppRoutes\.push\(AppRoutes\.b\);\n\s+\}\n\s+\},/);
  assert.doesNotMatch(code, /else \{/);
  assert.equal((code.match(/GestureDetector/g) || []).length, 1);
  assert.deepEqual([...ctx.mocks], ['u']);
  assert.equal(ctx.routes, true);
  // Taps that lead nowhere in the export write no call, so the screen needs no routes import.
  const none = screen([tree('text', { text: 'n', action: { type: 'navigate', targetFrameId: 'zzz', routes: [
    { when: { path: 'u.gone', op: 'truthy' }, target: 'a' }, { when: { path: 'u.n', op: 'truthy' }, target: 'zzz' }] } })],
  extra, { layout: 'column' }, route);
  assert.doesNotMatch(none.code, /AppRoutes|GestureDetector/);
  assert.equal(none.ctx.routes, false);
});

test('conditions by type and operator', () => {
  const t = (base, ...args) => ({ base, args });
  const extra = {
    enums: [{ id: 'e', name: 'Role', values: [{ id: 'v', name: 'admin' }, { id: 'v2', name: 'on' }] }],
    models: [{ id: 'm1', name: 'U', properties: [
      { id: 'a', name: 's', type: t('String') }, { id: 'b', name: 'l', type: t('List', t('int')) }, { id: 'c', name: 'r', type: t('Role') },
      { id: 'd', name: 'd', type: t('double'), required: false }, { id: 'e2', name: 'b', type: t('bool') }] }],
    mockSets: [{ id: 'k', name: 'u', modelId: 'm1', kind: 'single', data: {} }],
  };
  const cases = [
    [{ path: 'u.s', op: 'empty' }, 'u.s.isEmpty'], [{ path: 'u.s', op: 'notEmpty' }, '!(u.s.isEmpty)'],
    [{ path: 'u.s', op: 'truthy' }, '!u.s.isEmpty'], [{ path: 'u.l', op: '>=', value: '2' }, 'u.l.length >= 2'],
    [{ path: 'u.d', op: '<', value: '1.5' }, '(u.d ?? 0) < 1.5'], [{ path: 'u.d', op: 'empty' }, 'u.d == null'],
    [{ path: 'u.d', op: 'truthy' }, '(u.d ?? 0) != 0'], [{ path: 'u.r', op: '!=', value: 'admin' }, 'u.r != model_enums.Role.admin'],
    [{ path: 'u.b', op: '==', value: 'true' }, 'u.b == true'], [{ path: 'u.s', op: '==', value: "o'k" }, "u.s == 'o\\'k'"],
    [{ path: 'u', op: 'truthy' }, 'u != null'], [{ path: 'u.r', op: '==', value: 'on' }, 'u.r == model_enums.Role.on'],
  ];
  const kids = cases.map(([c], i) => tree('text', { text: String(i), showIf: c }));
  kids.push(tree('text', { text: 'no', showIf: { path: 'u.s', op: 'like' } }), tree('text', { text: 'no', showIf: { path: 'u.r', op: '==', value: 'boss' } }),
    tree('text', { text: 'no', showIf: { path: 'u.s', op: '>', value: '1' } }), tree('text', { text: 'no', showIf: { path: 'u.d', op: '==', value: 'x' } }));
  const { code, ctx } = screen(kids, extra, { layout: 'column' });
  const vis = [...code.matchAll(/visible: (.*),\n/g)].map((m) => m[1]);
  assert.deepEqual(vis, cases.map((c) => c[1]));
  assert.deepEqual([...ctx.enums], ['Role']);
});

test('data reads: bound text, nullable paths, repeats over a provider, colours and pictures', () => {
  const t = (base, ...args) => ({ base, args });
  const extra = {
    models: [{ id: 'm1', name: 'Profile', properties: [{ id: 'a', name: 'coach', type: t('Coach'), required: false }, { id: 'b', name: 'tags', type: t('Set', t('Role')) }] },
      { id: 'm2', name: 'Coach', properties: [{ id: 'c', name: 'name', type: str }, { id: 'd', name: 'pic', type: str }, { id: 'e', name: 'age', type: t('int') }] }],
    enums: [{ id: 'e1', name: 'Role', values: [{ id: 'v', name: 'x' }] }],
    providers: [{ id: 'p1', name: 'profile', output: { type: 'single', model: 'Profile' }, apis: [] },
      { id: 'p2', name: 'coaches', output: { type: 'list', model: 'Coach' }, apis: [] }],
  };
  const { code, ctx } = screen([
    tree('text', { bind: { text: 'profile.coach.name' } }),
    tree('text', { bind: { text: 'profile.tags' } }),
    tree('text', { bind: { text: 'profile.coach.age' } }),
    tree('text', { text: 'static', bind: { text: 'profile.nothing' } }),
    tree('container', { layout: 'wrap', repeat: { source: 'coaches', as: 'c' } }, [
      tree('text', { bind: { text: 'c.name', color: 'c.pic' } }), tree('image', { bind: { src: 'c.pic' }, fit: 'fitWidth' }),
      tree('container', { bind: { fill: 'c.pic' } })]),
    tree('stack', { repeat: { source: 'coaches' } }, [tree('text', { text: 'once', x: 3, y: 4 }), tree('text', { text: 'hidden', visible: false })]),
  ], extra, { layout: 'column' });
  const s = squash(code);
  assert.ok(code.includes("profile?.coach?.name ?? ''"));
  assert.ok(code.includes("profile?.tags?.map((e) => e.name).join(', ') ?? ''"));
  assert.ok(code.includes("'${profile?.coach?.age ?? ''}'"));
  assert.match(s, /Text\('static'/);
  assert.match(s, /Wrap\(spacing: 8\.w, runSpacing: 8\.h, children: \[for \(final c in coaches \?\? \[\]\) \.\.\.\[Text\(c\.name, style: TextStyle\(fontSize: 14\.sp, fontWeight: FontWeight\.w400, color: _hexColor\(c\.pic\)\)\)/);
  assert.match(s, /DecorationImage\(image: NetworkImage\(c\.pic\), fit: BoxFit\.fitWidth\)/);
  assert.match(s, /BoxDecoration\(color: _hexColor\(c\.pic\)\)/);
  assert.match(s, /Stack\(children: \[Positioned\(left: 3\.w, top: 4\.h, child: Text\('once'/);
  assert.doesNotMatch(code, /hidden/);
  assert.deepEqual(ctx.providers.map((p) => p.name), ['profile', 'coaches']);
  assert.equal(ctx.hexColor, true);
});

test('components: standalone classes, in-place masters, missing masters and the nesting bound', () => {
  const card = tree('container', { id: 'card', name: 'Card', componentId: 'k1' }, [tree('text', { text: 'c' })]);
  const bound = tree('container', { id: 'bound', name: 'bound', componentId: 'k2' }, [tree('text', { text: 'b', bind: { text: 'u.n' } })]);
  const self = tree('container', { id: 'self', name: 'self', componentId: 'k3', layout: 'row' }, [tree('instance', { componentId: 'k3' })]);
  const extra = {
    nodes: flat(card, bound, self),
    components: [{ id: 'k1', name: 'Card', rootId: 'card' }, { id: 'k2', name: 'bound', rootId: 'bound' }, { id: 'k3', name: 'self', rootId: 'self' },
      { id: 'k4', name: 'gone', rootId: 'nothing' }],
    models: [{ id: 'm1', name: 'U', properties: [{ id: 'p', name: 'n', type: str }] }],
    mockSets: [{ id: 'k', name: 'u', modelId: 'm1', kind: 'single', data: { n: 'x' } }],
  };
  const { code, ctx } = screen([tree('instance', { componentId: 'k1', opacity: 0.5 }), tree('instance', { componentId: 'k2' }),
    tree('instance', { componentId: 'k4' }), tree('instance', { componentId: 'k3' })], extra, { layout: 'column' });
  const s = squash(code);
  assert.match(s, /Opacity\(opacity: 0\.5, child: CardWidget\(\)\)/);
  assert.match(s, /Text\(u\.n,/);
  assert.match(s, /SizedBox\(\)/);
  assert.deepEqual([...ctx.components], ['k1']);
  assert.deepEqual([...ctx.mocks], ['u']);
  // A component that holds itself is written in place a bounded number of times.
  assert.equal((code.match(/Row\(/g) || []).length, 8);
  const d0 = doc({ ...extra });
  assert.match(generateComponentBody('k1', { doc: d0 }).code, /^Container\(/);
  assert.equal(generateComponentBody('k4', { doc: d0 }).code, 'SizedBox()');
});

test('icons and pictures become assets; a missing picture falls back', () => {
  const png = 'data:image/png;base64,AAAA';
  const d0 = doc({ colors: [color('c1', 'tint', '#ff0000')] });
  const f = tree('frame', { id: 'f', name: 'f', layout: 'column' }, [
    tree('icon', { iconId: 'mdi:home', svg: '<svg/>', colorId: 'c1', w: 24, h: 24 }), tree('icon', { svg: '' }),
    tree('image', { src: png }), tree('image', { src: 'img:one' }), tree('image', { src: 'img:two', colorId: 'c1' }),
    tree('image', { src: 'data:image/webp;base64,!!!' }), tree('image', { src: 'data:;base64,CCCC' }), tree('image', { src: png, fit: 'fill' }),
  ]);
  d0.nodes = flat(f);
  const env = makeGenEnv(d0, { imageData: (id) => (id === 'one' ? 'data:image/JPEG;base64,BBBB' : null) });
  const { code, ctx } = generateScreenBody(f, { env });
  assert.deepEqual([...ctx.icons], [['assets/icons/mdi_home.svg', '<svg/>']]);
  assert.deepEqual([...ctx.images.keys()].map((k) => k.replace(/image_\w+/, 'image_H')), ['assets/images/image_H.png', 'assets/images/image_H.jpg', 'assets/images/image_H.png']);
  assert.deepEqual([...ctx.images.values()][0], new Uint8Array([0, 0, 0]));
  const s = squash(code);
  assert.match(s, /SvgPicture\.asset\('assets\/icons\/mdi_home\.svg', width: 24\.w, height: 24\.h, fit: BoxFit\.contain, colorFilter: ColorFilter\.mode\(VColors\.of\(context\)\.tint, BlendMode\.srcIn\)\)/);
  assert.match(s, /SizedBox\(width: 100\.w, height: 50\.h\)/);
  assert.match(s, /BoxDecoration\(color: VColors\.of\(context\)\.tint\)/);
  assert.match(s, /NetworkImage\('data:image\/webp;base64,!!!'\)/);
  assert.equal(ctx.svg, true);
});

test('the screen body: background, safe area, and an empty frame', () => {
  const { code } = screen([], {}, { fill: '#ffffff' });
  assert.equal(squash(code), 'Scaffold(backgroundColor: Color(0xFFFFFFFF), body: SafeArea(child: SizedBox()))');
  assert.equal(printW(null), 'const SizedBox()');
  // Fields a node lacks read as their type's defaults: a white screen, the legacy layouts' grey border.
  const legacy = squash(screen([tree('column', { wMode: 'hug', hMode: 'hug' })]).code);
  assert.equal(legacy, 'Scaffold(backgroundColor: Color(0xFFFFFFFF), body: SafeArea(child: Container(decoration: BoxDecoration(border: Border.all(color: Color(0xFFC7C7C7), width: 1.w)), child: Column(mainAxisAlignment: MainAxisAlignment.start, crossAxisAlignment: CrossAxisAlignment.start, mainAxisSize: MainAxisSize.min, spacing: 8.h, children: []))))');
});

test('an instance whose master fills a row is Expanded; written in place it drops that width', () => {
  const master = tree('container', { id: 'm', name: 'm', componentId: 'k', wMode: 'fill', h: 30, fill: '#ff0000' }, [tree('text', { text: 'v', bind: { text: 'u.n' } })]);
  const extra = { nodes: flat(master), components: [{ id: 'k', name: 'm', rootId: 'm' }],
    models: [{ id: 'm1', name: 'U', properties: [{ id: 'p', name: 'n', type: str }] }],
    mockSets: [{ id: 's', name: 'u', modelId: 'm1', kind: 'single', data: {} }] };
  const { code } = screen([tree('container', { layout: 'row' }, [tree('instance', { componentId: 'k' })])], extra, { layout: 'column' });
  assert.match(squash(code), /Expanded\(child: Container\(height: 30\.h, decoration: BoxDecoration\(color: Color\(0xFFFF0000\)\), child: Text\(u\.n,/);
});
