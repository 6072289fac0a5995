// A small prototype for Connect and Play tests in real engines: four phone
// screens in a row on page pg1 and one web screen on page pg2, wired with
// push, replace, clear and back taps, a repeated list whose rows go to a
// different screen per item, a tall screen that scrolls, and a tap that goes
// to the other page. At INTERACTION_VIEW every phone screen lies in the part
// of a 1440 × 900 window that the side panels leave free.

/** A node of a test design with every field a reader needs; `fields` override. */
export const protoNode = (id, type, parentId, fields = {}) => ({
  id, type, name: id, parentId, x: 0, y: 0, w: 100, h: 40, visible: true, locked: false,
  ...(type === 'image' || type === 'instance' ? {} : { children: [] }), ...fields,
});

const go = (targetFrameId, mode = 'push', transition = 'platform', routes) => ({
  type: 'navigate', targetFrameId, mode, transition, ...(routes ? { routes } : {}),
});

const button = (id, parentId, y, label, action, fill = '#1a73e8') => [
  protoNode(id, 'container', parentId, { x: 40, y, w: 300, h: 56, fill, layout: 'row', alignment: { h: 'center', v: 'center' }, children: [id + '-t'], action }),
  protoNode(id + '-t', 'text', id, { text: label, fontSize: 20, color: '#ffffff', typoId: null, autoSize: true }),
];

/** The design; `extra` nodes are added as they are. */
export function prototypeDesign(extra = []) {
  const nodes = [
    // Home: a dark header, push to Detail, a list of users, a tap to the web page.
    protoNode('home', 'frame', null, { pageId: 'pg1', name: 'Home', x: 0, y: 0, w: 390, h: 760, screenH: 760, layout: 'stack', fill: '#ffffff', isInitial: true,
      children: ['header', 'next', 'list', 'toweb', 'plain'] }),
    protoNode('header', 'container', 'home', { x: 0, y: 0, w: 390, h: 90, fill: '#101828' }),
    ...button('next', 'home', 120, 'Next', go('detail')),
    protoNode('list', 'container', 'home', { x: 40, y: 220, w: 300, h: 200, layout: 'column', gap: 10, fill: '#f2f4f7',
      repeat: { source: 'users', as: 'u' }, children: ['row'] }),
    protoNode('row', 'container', 'list', { w: 300, h: 60, layout: 'row', fill: '#d0e0ff', children: ['row-t'],
      action: go('done', 'push', 'platform', [{ when: { path: 'u.vip', op: 'truthy' }, target: 'settings' }]) }),
    protoNode('row-t', 'text', 'row', { text: 'user', fontSize: 18, color: '#111111', typoId: null, autoSize: true, bind: { text: 'u.name' } }),
    ...button('toweb', 'home', 460, 'Web', go('site', 'push', 'fade'), '#7a5af8'),
    protoNode('plain', 'container', 'home', { x: 40, y: 560, w: 300, h: 56, fill: '#e4e7ec' }),
    // Detail: taller than its screen; the button at the bottom pushes Settings.
    protoNode('detail', 'frame', null, { pageId: 'pg1', name: 'Detail', x: 480, y: 0, w: 390, h: 1600, screenH: 760, layout: 'stack', fill: '#fff7ed',
      children: ['tall', 'more'] }),
    protoNode('tall', 'container', 'detail', { x: 20, y: 100, w: 350, h: 1200, fill: '#fed7aa' }),
    ...button('more', 'detail', 1480, 'More', go('settings')),
    // Settings: replace with Done, or back.
    protoNode('settings', 'frame', null, { pageId: 'pg1', name: 'Settings', x: 960, y: 0, w: 390, h: 760, screenH: 760, layout: 'stack', fill: '#ecfdf3',
      children: ['swap', 'goback'] }),
    ...button('swap', 'settings', 120, 'Replace', go('done', 'replace', 'none')),
    ...button('goback', 'settings', 220, 'Back', { type: 'back', targetFrameId: null, mode: 'push', transition: 'platform' }),
    // Done: clear the stack back to Home.
    protoNode('done', 'frame', null, { pageId: 'pg1', name: 'Done', x: 1440, y: 0, w: 390, h: 760, screenH: 760, layout: 'stack', fill: '#f4f3ff',
      children: ['restart'] }),
    ...button('restart', 'done', 120, 'Start over', go('home', 'clear')),
    // The web page's one screen.
    protoNode('site', 'frame', null, { pageId: 'pg2', name: 'Landing', x: 0, y: 0, w: 1440, h: 900, screenH: 900, layout: 'stack', fill: '#0b1220',
      routePath: '/landing', children: ['cta'] }),
    ...button('cta', 'site', 300, 'Back home', go('home')),
    ...extra,
  ];
  return {
    nodes,
    pages: [{ id: 'pg1', name: 'Phone', kind: 'phone' }, { id: 'pg2', name: 'Web', kind: 'web' }],
    themes: [{ id: 'th1', name: 'dark', brightness: 'dark' }], activeThemeId: 'th1', colors: [], typography: [], components: [],
    models: [{ id: 'm1', name: 'User', properties: [
      { id: 'p1', name: 'name', type: { base: 'String', args: [] }, required: true },
      { id: 'p2', name: 'vip', type: { base: 'bool', args: [] }, required: true },
    ] }],
    mockSets: [{ id: 'mock1', name: 'users', modelId: 'm1', kind: 'list', count: 2, data: [{ name: 'Ann', vip: true }, { name: 'Bo', vip: false }] }],
  };
}

/** The view `prototypeDesign` is laid out for: the four phone screens side by side at half size. */
export const PROTOTYPE_VIEW = Object.freeze({ panX: 380, panY: 120, zoom: 0.5 });
