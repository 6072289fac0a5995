// Tiny builders for export fixtures: a document is plain slices, nodes are
// made with the fields the generator reads and everything else at default.

export function doc(parts = {}) {
  return {
    nodes: [], pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }, { id: 'pg2', name: 'Web', kind: 'web' }],
    components: [], themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }, { id: 'th2', name: 'light', brightness: 'light' }],
    colors: [], colorRoles: {}, typography: [], models: [], enums: [], mockSets: [], providers: [],
    apiBaseUrl: '', projectName: 'My App', ...parts,
  };
}

export function color(id, name, darkHex, lightHex = darkHex) {
  const v = (hex) => ({ fillType: 'solid', fill: hex, alpha: 1, gradient: { angle: 90, stops: [] } });
  return { id, name, values: { th1: v(darkHex), th2: v(lightHex) }, fillType: 'solid', fill: darkHex, alpha: 1 };
}

let seq = 0;
/** A node; `kids` are nodes placed under it (their parentId and the children list are set). */
export function node(type, fields = {}, kids = []) {
  const n = {
    id: fields.id || `n${++seq}`, type, name: type, parentId: null, x: 0, y: 0, w: 100, h: 50,
    // The editor makes every text with the field; one without it wraps.
    visible: true, ...(type === 'text' ? { autoSize: true } : {}), ...fields,
  };
  if (type !== 'image' && type !== 'instance') n.children = [];
  for (const k of kids) { k.parentId = n.id; n.children.push(k.id); }
  return n;
}

/** Flattens trees into the document's one node list, roots first in order. */
export function flat(...roots) {
  const out = [];
  const walk = (n, all) => { out.push(n); for (const id of n.children || []) walk(all.get(id), all); };
  const all = new Map();
  const collect = (n) => { all.set(n.id, n); for (const k of n.__kids || []) collect(k); };
  for (const r of roots) collect(r);
  for (const r of roots) walk(r, all);
  return out;
}

/** Like `node`, but remembers the kid objects so `flat` can find them. */
export function tree(type, fields = {}, kids = []) {
  const n = node(type, fields, kids);
  Object.defineProperty(n, '__kids', { value: kids, enumerable: false });
  return n;
}

export const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
export const GIF = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';

const str = { base: 'String', args: [] };
const userModel = { id: 'm1', name: 'User', properties: [
  { id: 'p1', name: 'name', type: str },
  { id: 'p2', name: 'role', type: { base: 'Role', args: [] } },
  { id: 'p3', name: 'coach', type: { base: 'Coach', args: [] }, required: false },
  { id: 'p4', name: 'tags', type: { base: 'List', args: [str] } },
  { id: 'p5', name: 'color', type: str },
  { id: 'p6', name: 'photo', type: str },
] };
const coachModel = { id: 'm2', name: 'Coach', properties: [{ id: 'p7', name: 'name', type: str }] };
const roleEnum = { id: 'e1', name: 'Role', values: [{ id: 'ev1', name: 'admin' }, { id: 'ev2', name: 'member' }] };
const userData = { name: 'Ann Lee', role: 'admin', coach: { name: 'Bo' }, tags: ['a', 'b'], color: '#ff0000', photo: 'https://x.test/a.png' };

/** A design that uses every part of the export: sections, same-named screens, components, data, taps and assets. */
export function appDoc() {
  const chip = tree('container', { id: 'chip', name: 'chip', componentId: 'cmp3' }, [tree('icon', { iconId: 'mdi:star', svg: '<svg id="star"/>' })]);
  const card = tree('container', { id: 'card', name: 'card', componentId: 'cmp1', layout: 'column', colorId: 'c1' }, [
    tree('text', { text: 'Card title', action: { type: 'navigate', targetFrameId: 'signin' } }),
    tree('instance', { componentId: 'cmp3' }),
  ]);
  const badge = tree('container', { id: 'badge', name: 'badge', componentId: 'cmp2' }, [
    tree('text', { text: 'x', bind: { text: 'me.name' } }),
  ]);
  const home = tree('frame', { id: 'home1', name: 'home', pageId: 'pg1', layout: 'column', routePath: '/home', isInitial: true, colorId: 'c1' }, [
    card,
    tree('instance', { componentId: 'cmp1' }),
    tree('instance', { componentId: 'cmp2', showIf: { path: 'me.role', op: '==', value: 'admin' } }),
    tree('column', { repeat: { source: 'users', as: 'u' } }, [
      tree('text', { text: 't', bind: { text: 'u.name', color: 'u.color' } }),
      tree('image', { bind: { src: 'u.photo' } }),
      tree('text', { bind: { text: 'u.coach.name' }, text: 'c' }),
    ]),
    tree('text', { text: 'go', action: { type: 'navigate', targetFrameId: 'home2', mode: 'push', routes: [
      { when: { path: 'me.tags', op: 'notEmpty' }, target: 'signin' },
      { when: { path: 'me.role', op: '==', value: 'member' }, target: 'prof' },
    ] } }),
    tree('image', { src: PNG, radius: 8 }),
    tree('image', { src: 'img:abc', fit: 'contain' }),
    tree('image', { src: 'img:missing' }),
    tree('image', { src: 'https://cdn.test/p.jpg' }),
    tree('icon', { iconId: 'mdi:home', svg: '<svg viewBox="0 0 1 1"/>', colorId: 'c2' }),
    tree('icon', { svg: '<svg id="raw"/>' }),
    tree('text', { text: 'back', action: { type: 'back' } }),
  ]);
  const home2 = tree('frame', { id: 'home2', name: 'home', pageId: 'pg2', layout: 'stack', routePath: '/web-home' }, [
    tree('text', { text: 'web home', x: 10, y: 20 }),
    tree('image', { src: PNG }),
  ]);
  const signin = tree('frame', { id: 'signin', name: 'sign_in', routePath: '/sign-in' }, [tree('text', { text: 'hi' })]);
  const section = tree('section', { id: 'sec', name: 'auth_flow', pageId: 'pg1' }, [signin]);
  const prof = tree('frame', { id: 'prof', name: 'profile', routePath: '/profile/:uid' }, []);
  const a = tree('section', { id: 'sa', name: 'a' }, [tree('frame', { id: 'ha', name: 'home', routePath: '/a/home' }, [])]);
  const b = tree('section', { id: 'sb', name: 'b' }, [tree('frame', { id: 'hb', name: 'home', routePath: '/b/home' }, [])]);
  return doc({
    nodes: flat(home, home2, section, prof, a, b, badge, chip),
    components: [{ id: 'cmp1', name: 'card', rootId: 'card' }, { id: 'cmp2', name: 'badge', rootId: 'badge' }, { id: 'cmp3', name: 'chip', rootId: 'chip' }],
    colors: [color('c1', 'surface', '#101010', '#fafafa'), color('c2', 'accent', '#1ECC7A')],
    colorRoles: { surface: 'c1', primary: 'c2' },
    typography: [{ id: 't1', name: 'body', fontFamily: 'Inter', fontSize: 14, fontWeight: '400', lineHeight: 1.4, letterSpacing: 0, colorId: 'c2' }],
    models: [userModel, coachModel], enums: [roleEnum],
    mockSets: [{ id: 'mock1', name: 'me', modelId: 'm1', kind: 'single', data: userData }],
    providers: [{ id: 'pr1', name: 'users', output: { type: 'list', model: 'User' }, load: 'a1', apis: [
      { id: 'a1', name: 'fetchUsers', method: 'GET', version: 'v2', route: '/users/', headers: [], params: [], body: '', output: { type: 'list', model: 'User' } },
    ] }],
  });
}
