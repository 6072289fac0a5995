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
    visible: true, ...fields,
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
