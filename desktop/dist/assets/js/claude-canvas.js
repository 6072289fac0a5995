// Handlers of the design tools that read and change the canvas. Each takes
// the tool's arguments (already checked against the tool's schema) and
// returns a tool result; refusals are `fail` texts; a change ends in one
// `commit`. The tools that build or restyle elements fetch their icons and
// photos first (`CANVAS_PREPARE`) and get them as the plan; every handler
// that changes the document does so synchronously, so the dispatcher's
// snapshot taken just before it undoes a failure exactly.

import { state, getNode, getComponent, routeFromName, makeNode } from './state.js';
import { hooks } from './hooks.js';
import { isScreenFrame, isStack, canAcceptChild, canBeComponent, reparentNode, pageRoots, revealPageOf, CONTAINER_TYPES } from './nodes.js';
import { componentName, instancesOf, renameComponent, detachInstance, cloneNodeInPlace } from './operations.js';
import { providerPreview, scopeFor, condError, typeToString } from './data.js';
import { finalizeImages } from './images.js';
import {
  applyPropsNow, buildNow, resolveElements, resolveProps, snakeName, remote, removeTree, needInRange, needRoom,
} from './claude-elements.js';
import { iconSearchUrl } from './stock-images.js';

export { removeTree };
import { commitChecked, withIssues } from './claude-checks.js';
import { frameNameError } from './validate.js';
import { fail, plural, clone, q, needId, commit, workPage, freeSpot, panTo } from './claude-shared.js';

export const DEVICE = Object.freeze({ w: 393, h: 852 });
export const WEB_DEVICE = Object.freeze({ w: 1920, h: 1080 });
export const SECTION_MARGIN = 60;
export const ICON_DEFAULT_LIMIT = 24;

const isRoot = (n) => n.parentId === null || n.parentId === undefined;
const kids = (n) => (Array.isArray(n?.children) ? n.children : []);
const colorName = (id) => state.colors.find((c) => c.id === id)?.name;

// ---- reading ------------------------------------------------------------------

function fillOf(node) {
  if (node.colorId && colorName(node.colorId)) return `var:${colorName(node.colorId)}`;
  if (node.fillType === 'linear' || node.fillType === 'radial') {
    return { type: node.fillType, angle: node.gradient?.angle, stops: clone(node.gradient?.stops) };
  }
  if (!node.fill || node.fill === 'transparent') return undefined;
  return node.fill;
}

/** What get_design shows of one node, children included; `byId` finds the children (built once per call). */
export function describe(node, seen = new Set(), byId = new Map(state.nodes.map((n) => [n.id, n]))) {
  seen.add(node.id);
  const d = { id: node.id, type: node.type, name: node.name };
  const t = node.type;
  if (t === 'frame') {
    d.screen = isScreenFrame(node);
    d.route = String(node.routePath ?? '').trim() || routeFromName(node.name);
    d.size = [node.w, node.h];
    if (node.isInitial) d.initial = true;
  }
  if (t === 'text') {
    d.text = node.text;
    const style = node.typoId ? state.typography.find((s) => s.id === node.typoId) : null;
    if (style) {
      d.textStyle = style.name;
      if (node.fontSizeOverride !== null && node.fontSizeOverride !== undefined) d.fontSize = node.fontSizeOverride;
      if (node.fontWeightOverride !== null && node.fontWeightOverride !== undefined) d.fontWeight = node.fontWeightOverride;
    } else {
      d.fontSize = node.fontSize;
      d.fontWeight = node.fontWeight;
      d.color = node.color;
    }
  }
  if ((t === 'text' || t === 'icon') && node.colorId && colorName(node.colorId)) d.color = `var:${colorName(node.colorId)}`;
  if (t === 'icon') d.icon = node.iconId;
  if ((t === 'instance' || node.componentId) && node.componentId) d.component_id = node.componentId;
  if (!['section', 'text', 'icon', 'instance'].includes(t)) {
    const fill = fillOf(node);
    if (fill !== undefined) d.fill = fill;
    if (Number(node.radius)) d.radius = node.radius;
  }
  if (t === 'image') d.image = node.src ? 'photo' : 'placeholder';
  if ((t === 'frame' || t === 'container') && node.layout) d.layout = node.layout;
  const a = node.action;
  if (a && a.type && a.type !== 'none') {
    if (a.type === 'back') d.onTap = 'back';
    else {
      d.onTap = { navigate: a.targetFrameId ?? null, mode: a.mode, transition: a.transition };
      if (Array.isArray(a.routes) && a.routes.length) d.onTap.routes = clone(a.routes);
    }
  }
  for (const k of ['bind', 'showIf', 'repeat']) if (node[k]) d[k] = clone(node[k]);
  if (node.visible === false) d.hidden = true;
  const children = kids(node).filter((id) => !seen.has(id)).map((id) => byId.get(id)).filter(Boolean);
  if (children.length) d.children = children.map((c) => describe(c, seen, byId));
  return d;
}

function getDesign() {
  const page = workPage();
  const roots = pageRoots(page?.id);
  const ordered = [...roots.filter((n) => n.type === 'section'), ...roots.filter((n) => n.type !== 'section')];
  const byId = new Map(state.nodes.map((n) => [n.id, n]));
  const seen = new Set();
  let screens = 0;
  for (const r of roots) {
    if (r.type === 'frame') screens += 1;
    if (r.type === 'section') screens += kids(r).map(getNode).filter((n) => n && n.type === 'frame').length;
  }
  return {
    ok: true,
    summary: `${state.projectName}, page ${q(page?.name ?? '')} (${page?.kind ?? 'phone'}): ${plural(screens, 'screen')}`,
    project: state.projectName,
    page: page ? { id: page.id, name: page.name, kind: page.kind } : null,
    pages: state.pages.map((p) => ({ id: p.id, name: p.name, kind: p.kind, items: pageRoots(p.id).length })),
    canvas: ordered.map((n) => describe(n, seen, byId)),
    components: state.components.map((c) => ({
      id: c.id, name: componentName(c), master_id: c.rootId, instances: instancesOf(c.id).length,
    })),
  };
}

function getElement(args) {
  const node = needId(args.id);
  const copy = clone(node);
  if (typeof copy.svg === 'string' && copy.svg) copy.svg = `<svg … ${copy.svg.length} chars>`;
  if (typeof copy.src === 'string' && copy.src.startsWith('data:')) copy.src = `<image data, ${copy.src.length} chars>`;
  return { ok: true, summary: `${node.name} (${node.type})`, element: copy };
}

function colorValueOut(v) {
  if (!v) return null;
  if (v.fillType === 'linear' || v.fillType === 'radial') return { type: v.fillType, angle: v.gradient?.angle, stops: clone(v.gradient?.stops) };
  if (Number(v.alpha) < 1) return { hex: v.fill, alpha: v.alpha };
  return v.fill;
}

function getData() {
  const themeName = (id) => state.themes.find((t) => t.id === id)?.name;
  const modelName = (id) => state.models.find((m) => m.id === id)?.name;
  const colors = state.colors.map((c) => ({
    id: c.id,
    name: c.name,
    values: Object.fromEntries(state.themes.map((t) => [t.name, colorValueOut(c.values?.[t.id])])),
  }));
  const colorRoles = {};
  for (const [role, id] of Object.entries(state.colorRoles || {})) if (id) colorRoles[role] = colorName(id) ?? null;
  const pairs = (list) => Object.fromEntries((list || []).map((x) => [x.key, x.value]));
  const providers = state.providers.map((p) => {
    const apis = Array.isArray(p.apis) ? p.apis : [];
    return {
      id: p.id,
      name: p.name,
      output: p.output?.model ?? '',
      output_type: p.output?.type === 'list' ? 'list' : 'single',
      load: apis.find((a) => a.id === p.load)?.name ?? null,
      preview: providerPreview(p)?.name ?? null,
      endpoints: apis.map((a) => ({
        id: a.id, name: a.name, method: a.method, version: a.version, route: a.route,
        params: pairs(a.params), headers: pairs(a.headers), body: a.body,
        output: a.output?.model ?? '', output_type: a.output?.type === 'list' ? 'list' : 'single',
      })),
    };
  });
  return {
    ok: true,
    summary: `${plural(state.colors.length, 'color')}, ${plural(state.typography.length, 'text style')}, ${plural(state.models.length, 'model')}, ${plural(state.providers.length, 'provider')}`,
    themes: state.themes.map((t) => ({ name: t.name, brightness: t.brightness, previewing: t.id === state.activeThemeId })),
    colors,
    colorRoles,
    textStyles: state.typography.map((s) => ({
      id: s.id, name: s.name, fontFamily: s.fontFamily, fontSize: s.fontSize, fontWeight: s.fontWeight,
      lineHeight: s.lineHeight, letterSpacing: s.letterSpacing, color: s.colorId ? colorName(s.colorId) ?? null : null,
    })),
    models: state.models.map((m) => ({
      id: m.id, name: m.name,
      fields: (m.properties || []).map((f) => ({ name: f.name, type: typeToString(f.type), required: f.required !== false })),
    })),
    enums: state.enums.map((e) => ({ id: e.id, name: e.name, values: (e.values || []).map((v) => v.name) })),
    mockData: state.mockSets.map((s) => ({ id: s.id, name: s.name, model: modelName(s.modelId) ?? null, kind: s.kind, count: s.count })),
    apiBaseUrl: state.apiBaseUrl,
    providers,
  };
}

// ---- screens, sections, elements ---------------------------------------------------

function createScreen(args, plan) {
  let section = null;
  if (args.section_id !== undefined) {
    section = needId(args.section_id);
    if (section.type !== 'section') fail(`${q(section.name)} is a ${section.type}, not a section`);
  }
  const page = workPage();
  const device = page?.kind === 'web' ? WEB_DEVICE : DEVICE;
  const w = typeof args.width === 'number' ? needInRange(args.width, 'width', 'size') : device.w;
  const screenH = typeof args.screen_height === 'number' ? needInRange(args.screen_height, 'screen_height', 'size') : device.h;
  const h = typeof args.height === 'number' ? Math.max(1, needInRange(args.height, 'height', 'size')) : screenH;
  needRoom();
  let x;
  let y;
  if (section) {
    const frames = kids(section).map(getNode).filter((n) => n && n.type === 'frame');
    x = frames.length ? Math.max(...frames.map((f) => (Number(f.x) || 0) + (Number(f.w) || 0))) + SECTION_MARGIN : SECTION_MARGIN;
    y = frames.length ? Math.min(...frames.map((f) => Number(f.y) || 0)) : SECTION_MARGIN;
    section.w = Math.max(Number(section.w) || 0, x + w + SECTION_MARGIN);
    section.h = Math.max(Number(section.h) || 0, y + h + SECTION_MARGIN);
  } else {
    ({ x, y } = freeSpot(w, h));
  }
  const frame = makeNode('frame', x, y, w, h, section ? section.id : null);
  Object.assign(frame, {
    screenH: Math.min(screenH, h), layout: 'column', gap: 12, gapH: 12, gapV: 12,
    padding: { t: 20, r: 20, b: 20, l: 20 }, fill: '#ffffff', colorId: null, fillType: 'solid',
  });
  state.nodes.push(frame);
  if (section) section.children = [...kids(section), frame.id];
  const made = { count: 0 };
  const props = {};
  for (const k of ['name', 'background', 'padding', 'gap', 'layout', 'align', 'valign', 'route', 'initial']) {
    if (args[k] !== undefined) props[k] = args[k];
  }
  applyPropsNow(frame, props);
  if (args.route === undefined) frame.routePath = routeFromName(frame.name);
  for (const child of args.children || []) buildNow(child, frame, null, made, plan);
  const issues = commitChecked([frame.id], [frame]);
  panTo(frame);
  finalizeImages();
  return withIssues({ ok: true, summary: `Added screen ${q(frame.name)} with ${plural(made.count, 'element')}`, id: frame.id }, issues);
}

function createSection(args) {
  const frames = (args.frame_ids || []).map((id) => {
    const node = needId(id);
    if (node.type !== 'frame' || !isRoot(node)) fail(`${q(node.name)} isn't a screen on the canvas — only root screens move into a new section`);
    return node;
  });
  let x;
  let y;
  let w;
  let h;
  if (frames.length) {
    const left = Math.min(...frames.map((f) => Number(f.x) || 0));
    const top = Math.min(...frames.map((f) => Number(f.y) || 0));
    const right = Math.max(...frames.map((f) => (Number(f.x) || 0) + (Number(f.w) || 0)));
    const bottom = Math.max(...frames.map((f) => (Number(f.y) || 0) + (Number(f.h) || 0)));
    x = left - SECTION_MARGIN;
    y = top - SECTION_MARGIN;
    w = right - left + 2 * SECTION_MARGIN;
    h = bottom - top + 2 * SECTION_MARGIN;
  } else {
    w = typeof args.width === 'number' ? needInRange(args.width, 'width', 'size') : 1000;
    h = typeof args.height === 'number' ? needInRange(args.height, 'height', 'size') : 1000;
    ({ x, y } = freeSpot(w, h));
  }
  let name = null;
  if (args.name !== undefined) {
    name = snakeName(args.name);
    const err = frameNameError(name);
    if (err) fail(`Name ${q(args.name)}: ${err}`);
  }
  needRoom();
  const section = makeNode('section', x, y, w, h, null);
  if (name) section.name = name;
  if (frames[0]?.pageId) section.pageId = frames[0].pageId;
  state.nodes.unshift(section);
  for (const f of frames) reparentNode(f, section.id);
  commit([section.id]);
  panTo(section);
  const moved = frames.length ? ` with ${plural(frames.length, 'screen')}` : '';
  return { ok: true, summary: `Added section ${q(section.name)}${moved}`, id: section.id };
}

function addElements(args, plan) {
  let parent = null;
  if (args.parent_id !== undefined) {
    parent = needId(args.parent_id);
    if (!CONTAINER_TYPES.includes(parent.type)) fail(`${q(parent.name)} is a ${parent.type} and can't hold elements`);
  }
  if (!Array.isArray(args.elements) || !args.elements.length) fail('add_elements needs a non-empty "elements" list');
  const built = [];
  const made = { count: 0 };
  let index = Number.isInteger(args.index) ? args.index : null;
  for (const desc of args.elements) {
    built.push(buildNow(desc, parent, index, made, plan));
    if (index !== null) index += 1;
  }
  const issues = commitChecked(built.map((n) => n.id), built);
  finalizeImages();
  const where = parent ? ` to ${q(parent.name)}` : ' to the canvas';
  return withIssues({ ok: true, summary: `Added ${plural(made.count, 'element')}${where}`, ids: built.map((n) => n.id) }, issues);
}

function updateElement(args, plan) {
  const node = needId(args.id);
  const props = args.properties;
  if (!props || typeof props !== 'object' || Array.isArray(props) || !Object.keys(props).length) {
    fail('Give at least one property to change');
  }
  applyPropsNow(node, props, plan.fetched.get(props));
  const issues = commitChecked(undefined, [node]);
  finalizeImages();
  return withIssues({ ok: true, summary: `Updated ${q(node.name)} (${Object.keys(props).join(', ')})` }, issues);
}

function moveElement(args) {
  const node = needId(args.id);
  const current = node.parentId ?? null;
  const target = args.parent_id === undefined ? current : args.parent_id;
  const moves = args.parent_id !== undefined && target !== current;
  if (moves && target !== null) {
    const parent = needId(target);
    if (parent.id === node.id || (ancestorsIds(parent).includes(node.id))) fail('Can\'t move an element into itself');
    if (!canAcceptChild(parent, node.id)) {
      if (node.type === 'section') fail('Sections stay on the canvas');
      if (parent.type === 'section') fail('A section holds only screens');
      if (['frame', 'container'].includes(parent.type)) fail(`${q(parent.name)} (layout "none") already holds its one child`);
      fail(`${q(parent.name)} is a ${parent.type} and can't hold elements`);
    }
  }
  if (moves) reparentNode(node, target);
  const hasIndex = Number.isInteger(args.index);
  if (hasIndex && !isRoot(node)) {
    const parent = getNode(node.parentId);
    const list = kids(parent).filter((id) => id !== node.id);
    list.splice(Math.min(args.index, list.length), 0, node.id);
    parent.children = list;
  }
  const hasXY = typeof args.x === 'number' || typeof args.y === 'number';
  if (hasXY) {
    const parent = isRoot(node) ? null : getNode(node.parentId);
    if (parent && !isStack(parent)) {
      fail(`x/y only position elements in a stack, a section, or on the canvas — ${q(parent.name)} lays out its children (use index)`);
    }
    if (typeof args.x === 'number') node.x = needInRange(args.x, 'x', 'position');
    if (typeof args.y === 'number') node.y = needInRange(args.y, 'y', 'position');
  }
  if (!moves && !(hasIndex && !isRoot(node)) && !hasXY) fail('Give parent_id, index, or x/y');
  const issues = commitChecked([node.id], [node]);
  const parent = isRoot(node) ? null : getNode(node.parentId);
  return withIssues({ ok: true, summary: `Moved ${q(node.name)} ${parent ? `into ${q(parent.name)}` : 'on the canvas'}` }, issues);
}

function ancestorsIds(node) {
  const out = [];
  let cur = node;
  const seen = new Set();
  while (cur && !isRoot(cur) && !seen.has(cur.parentId)) {
    seen.add(cur.parentId);
    out.push(cur.parentId);
    cur = getNode(cur.parentId);
  }
  return out;
}

function duplicateElements(args) {
  const nodes = args.ids.map((id) => needId(id));
  const copies = [];
  for (const node of nodes) {
    const copy = cloneNodeInPlace(node);
    if (!copy) fail(`${q(node.name)} can't be duplicated`);
    needRoom(0);
    const parent = isRoot(node) ? null : getNode(node.parentId);
    if (!parent) copy.x = (Number(node.x) || 0) + (Number(node.w) || 0) + 80;
    else if (isStack(parent)) {
      copy.x = (Number(node.x) || 0) + 20;
      copy.y = (Number(node.y) || 0) + 20;
    }
    if (copy.type !== 'instance') {
      copy.name = `${node.name}${node.type === 'frame' || node.type === 'section' ? '_copy' : ' copy'}`;
      if (copy.type === 'frame') {
        copy.routePath = routeFromName(copy.name);
        copy.isInitial = false;
      }
    }
    copies.push(copy);
  }
  commit(copies.map((c) => c.id));
  return { ok: true, summary: `Duplicated ${plural(copies.length, 'element')}`, ids: copies.map((c) => c.id) };
}

function deleteElements(args) {
  const nodes = args.ids.map((id) => needId(id));
  let count = 0;
  for (const node of nodes) if (getNode(node.id)) count += removeTree(node);
  state.selected.clear();
  commit();
  return { ok: true, summary: `Deleted ${plural(count, 'element')}` };
}

function makeComponent(args) {
  const node = needId(args.id);
  if (node.type === 'instance') fail('That\'s already an instance of a component');
  if (node.componentId) fail('That\'s already a component');
  if (!canBeComponent(node)) fail('Screens, sections, and elements containing them can\'t be components');
  const id = `cmp${state.nextComponentId}`;
  state.nextComponentId += 1;
  if (args.name !== undefined && String(args.name).trim()) node.name = String(args.name);
  node.componentId = id;
  state.components.push({ id, name: node.name || 'Component', rootId: node.id });
  commit([node.id]);
  return {
    ok: true,
    summary: `Made ${q(node.name)} a component — place copies with add_elements {"type":"instance","component_id":"${id}"}`,
    component_id: id,
  };
}

function editComponent(args) {
  if (args.action === 'rename') {
    const comp = getComponent(args.component_id);
    if (!comp) fail(`No component ${q(args.component_id)} — see get_design for component ids`);
    if (!String(args.name ?? '').trim()) fail('A component needs a name');
    renameComponent(comp.id, args.name);
    commit();
    return { ok: true, summary: `Renamed the component to ${q(String(args.name).trim())}` };
  }
  const node = needId(args.id);
  if (node.type !== 'instance') fail(`${q(node.name)} isn't an instance`);
  const copy = detachInstance(node);
  if (!copy) fail('Its component was deleted — there\'s no design to detach');
  const issues = commitChecked([copy.id], [copy]);
  return withIssues({ ok: true, summary: `Detached ${q(copy.name)} — it's a regular copy now`, id: copy.id }, issues);
}

function setInteraction(args) {
  const node = needId(args.id);
  if (node.type === 'section') fail('A section can\'t be tapped');
  const mode = args.mode ?? 'push';
  const transition = args.transition ?? 'platform';
  let what;
  if (args.action === 'navigate') {
    const scope = scopeFor(node);
    const routes = (args.routes || []).map((r, i) => {
      if (!r || typeof r !== 'object' || Array.isArray(r)) fail(`routes[${i}] is { when, target_screen_id }`);
      const err = condError(scope, r.when);
      if (err) fail(`routes[${i}].when: ${err}`);
      const target = needId(r.target_screen_id);
      if (!isScreenFrame(target)) fail(`${q(target.name)} isn't a screen`);
      return { when: { path: r.when.path, op: r.when.op, value: r.when.value ?? '' }, target: target.id };
    });
    let target = null;
    if (args.target_screen_id !== undefined) {
      target = needId(args.target_screen_id);
      if (!isScreenFrame(target)) fail(`${q(target.name)} isn't a screen`);
    }
    if (!target && !routes.length) fail('navigate needs target_screen_id, routes, or both');
    node.action = { type: 'navigate', targetFrameId: target ? target.id : null, mode, transition };
    if (routes.length) node.action.routes = routes;
    const first = routes.length ? ` (${plural(routes.length, 'conditional route')} first)` : '';
    what = target ? `goes to ${q(target.name)}${first}` : `follows ${plural(routes.length, 'conditional route')}`;
  } else if (args.action === 'back') {
    node.action = { type: 'back', targetFrameId: null, mode, transition };
    what = 'goes back';
  } else {
    node.action = { type: 'none', targetFrameId: null, mode: 'push', transition: 'platform' };
    what = 'does nothing';
  }
  commit([node.id]);
  return { ok: true, summary: `Tapping ${q(node.name)} ${what}` };
}

async function searchIcons(args) {
  const limit = Number.isInteger(args.limit) ? Math.min(60, Math.max(1, args.limit)) : ICON_DEFAULT_LIMIT;
  let icons;
  try {
    const res = await remote.fetch(iconSearchUrl(String(args.query), 'all', Math.max(32, limit)));
    if (!res.ok) throw new Error(String(res.status));
    const body = await res.json();
    if (!body || !Array.isArray(body.icons)) throw new Error('no icons');
    icons = body.icons.filter((i) => typeof i === 'string').slice(0, limit);
  } catch {
    fail('Couldn\'t reach the icon service');
  }
  return { ok: true, summary: `${plural(icons.length, 'icon')} for ${q(args.query)}`, icons };
}

function focus(args) {
  const nodes = args.ids.map((id) => needId(id));
  revealPageOf(nodes[0]);
  state.selected.clear();
  for (const n of nodes) state.selected.add(n.id);
  panTo(nodes[0]);
  hooks.redraw();
  return { ok: true, summary: `Showing ${nodes.map((n) => q(n.name)).join(', ')}` };
}

/**
 * What the element tools fetch before they change anything, by tool name:
 * each resolves to the plan its handler gets (`resolveElements`,
 * `resolveProps`). The document stays untouched meanwhile.
 */
export const CANVAS_PREPARE = {
  create_screen: (args) => resolveElements(args.children),
  add_elements: (args) => resolveElements(args.elements),
  update_element: (args) => resolveProps((typeof args.id === 'string' ? getNode(args.id) : null)?.type, args.properties),
};

/** The canvas handlers by tool name. */
export const CANVAS_HANDLERS = {
  get_design: getDesign,
  get_element: getElement,
  get_data: getData,
  create_screen: createScreen,
  create_section: createSection,
  add_elements: addElements,
  update_element: updateElement,
  move_element: moveElement,
  duplicate_elements: duplicateElements,
  delete_elements: deleteElements,
  make_component: makeComponent,
  edit_component: editComponent,
  set_interaction: setInteraction,
  search_icons: searchIcons,
  focus,
};
