// A design holding every node type, for the inspector's tests in real
// engines: colours (solid and gradient), two text styles, a model with an
// enum and a list mock set, a component with an instance, screens in and
// out of a section, and the legacy layouts. `names` replaces every name
// the panel shows (layers, colours, styles, fields, mock sets), so the same
// design doubles as a hostile corpus.

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR42mP8z8DAwMDAxMDAwMDAAAANHQEDxbqgNwAAAABJRU5ErkJggg==';
export const STAR = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M12 2l3 7h7l-6 4 2 7-6-4-6 4 2-7-6-4h7z" fill="currentColor"/></svg>';

/** The node ids of the design by the type they stand for. */
export const BY_TYPE = {
  frame: 'home', section: 'flows', container: 'panel', row: 'oldrow', column: 'oldcol', wrap: 'oldwrap', stack: 'oldstack',
  text: 'title', image: 'photo', icon: 'star', instance: 'inst', master: 'card',
};

export function inspectorDesign({ names = null, family = null } = {}) {
  let k = 0;
  const nm = (plain) => (names ? names[k++ % names.length] : plain);
  const nodes = [];
  const node = (id, type, parentId, fields = {}) => {
    const n = {
      id, type, name: nm(id), parentId, x: 0, y: 0, w: 120, h: 60, visible: true, locked: false,
      ...(type === 'image' || type === 'instance' ? {} : { children: [] }), ...fields,
    };
    nodes.push(n);
    const parent = nodes.find((p) => p.id === parentId);
    if (parent) parent.children.push(id);
    return n;
  };
  node('flows', 'section', null, { pageId: 'pg1', x: 0, y: 0, w: 900, h: 1000 });
  node('home', 'frame', 'flows', { x: 40, y: 40, w: 390, h: 844, screenH: 844, layout: 'column', gap: 12, padding: { t: 16, r: 16, b: 16, l: 16 }, fill: '#ffffff', colorId: 'c1', routePath: '/home', isInitial: true });
  node('panel', 'container', 'home', { layout: 'column', gap: 8, w: 300, h: 400, fill: '#eef0f5', strokeW: 1, strokeColorId: 'c2', shadows: [{ x: 0, y: 4, blur: 12, spread: 0, colorId: null, alpha: 0.25 }] });
  node('title', 'text', 'panel', { text: 'Welcome', typoId: 't1', autoSize: true, fontSize: 16, fontWeight: '400', color: '#1a1a1a' });
  node('photo', 'image', 'panel', { src: PNG, fit: 'cover', w: 120, h: 80 });
  node('star', 'icon', 'panel', { svg: STAR, iconId: 'mdi:star', w: 32, h: 32, colorId: 'c2' });
  node('fill', 'container', 'panel', { w: 10, h: 40, wMode: 'fill', fill: '#5b8af5' });
  node('inst', 'instance', 'panel', { componentId: 'cmp1' });
  node('oldrow', 'row', 'panel', { w: 200, h: 40, gap: 8 });
  node('oldcol', 'column', 'panel', { w: 200, h: 40, gap: 8 });
  node('oldwrap', 'wrap', 'panel', { w: 200, h: 40, gapH: 8, gapV: 8 });
  node('oldstack', 'stack', 'panel', { w: 200, h: 40 });
  node('list', 'container', 'home', { layout: 'column', w: 300, h: 120, repeat: { source: 'users', as: 'item' } });
  node('row-text', 'text', 'list', { text: 'x', bind: { text: 'item.name' }, autoSize: true });
  node('detail', 'frame', null, { pageId: 'pg1', x: 1000, y: 40, w: 390, h: 844, screenH: 844, layout: 'none', fill: '#ffffff', routePath: '/detail' });
  node('linker', 'container', 'detail', { w: 100, h: 40, action: { type: 'navigate', targetFrameId: 'home', mode: 'replace', transition: 'fade' } });
  node('card', 'container', null, { pageId: 'pg1', x: 1500, y: 40, w: 160, h: 80, layout: 'column', componentId: 'cmp1', fill: '#1e1f24' });
  node('card-text', 'text', 'card', { text: 'Card', autoSize: true });
  return {
    nodes,
    pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }, { id: 'pg2', name: 'Web', kind: 'web' }],
    components: [{ id: 'cmp1', name: names ? nm('Card') : 'Card', rootId: 'card' }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }, { id: 'th2', name: 'light', brightness: 'light' }],
    activeThemeId: 'th1',
    colors: [
      { id: 'c1', name: nm('white'), fillType: 'solid', fill: '#ffffff', alpha: 1 },
      { id: 'c2', name: nm('accent'), fillType: 'solid', fill: '#1ecc7a', alpha: 1 },
      { id: 'c3', name: nm('sunset'), fillType: 'linear', fill: '#ff6b6b', alpha: 1, gradient: { angle: 90, stops: [{ color: '#ff6b6b', alpha: 1, pos: 0 }, { color: '#5b8af5', alpha: 1, pos: 100 }] } },
    ],
    typography: [
      { id: 't1', name: nm('body'), fontFamily: family ?? 'IBM Plex Sans', fontSize: 14, fontWeight: '400', lineHeight: 1.4, letterSpacing: 0, colorId: 'c1' },
      { id: 't2', name: nm('heading'), fontFamily: family ?? 'Inter', fontSize: 24, fontWeight: '700', lineHeight: 1.2, letterSpacing: 0, colorId: null },
    ],
    enums: [{ id: 'e1', name: 'Role', values: [{ id: 'ev1', name: names ? nm('admin') : 'admin' }, { id: 'ev2', name: 'member' }] }],
    models: [{
      id: 'm1', name: 'User', properties: [
        { id: 'p1', name: names ? nm('name') : 'name', type: { base: 'String', args: [] } },
        { id: 'p2', name: 'role', type: { base: 'Role', args: [] } },
        { id: 'p3', name: 'active', type: { base: 'bool', args: [] } },
      ],
    }],
    mockSets: [{ id: 'mock1', name: names ? nm('users') : 'users', modelId: 'm1', kind: 'list', count: 2, data: [{ name: 'Ann', role: 'admin', active: true }, { name: 'Bo', role: 'member', active: false }] }],
  };
}
