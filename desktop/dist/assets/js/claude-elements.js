// The element description language given meaning: `applyProps` applies a set
// of element properties to an existing node under the editor's rules, and
// `build` creates a node with its children from a description. Every refusal
// is a `fail` whose text tells Claude what to write instead.
//
// Each works in two steps: first the icons and photos a call needs are
// fetched (`resolveProps`, `resolveElements`) while the document stays as it
// is; then `applyPropsNow` and `buildNow` change it synchronously. They
// change nodes as they go, so a rule that fails part-way leaves what came
// before it; the tool dispatcher puts back the snapshot it took just before.
//
// Icons and photos come through the editor's one icon and photo client
// (stock-images.js); `remote` holds its fetch and wait so tests can put
// loopback stand-ins in.

import { state, getNode, makeNode, nextNodeId, getComponent, getMasterNode, routeFromName } from './state.js';
import { hooks } from './hooks.js';
import { isStack, flexKind, canAcceptChild, isScreenFrame } from './nodes.js';
import { frameNameError, routeError } from './validate.js';
import { canRepeat, scopeFor, pathError, condError } from './data.js';
import { fieldApplies } from './history.js';
import { componentName, detachInstancesOf } from './operations.js';
import { SPEC_KEYS, MANAGED } from './claude-catalogue.js';
import { fetchIconText, searchPhotos, candidates, firstDataUri } from './stock-images.js';
import { ToolError, fail, isHex, isNum, isObj, clone, q, freeSpot } from './claude-shared.js';
import { MAX_NODES, COUNT_TEXTS } from './tree-depth.js';
import { inRange, rangeText, nodeNumberProblem } from './number-range.js';

export const LAYOUTS = Object.freeze(['none', 'row', 'column', 'wrap', 'stack']);
export const TEXT_WEIGHTS = Object.freeze(['300', '400', '500', '600', '700', '800']);
export const DEFAULT_SIZES = Object.freeze({
  frame: [393, 200], container: [200, 120], text: [200, 24], image: [200, 180], icon: [24, 24],
});

const KNOWN_KEYS = new Set(SPEC_KEYS);
const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const joinNames = (list) => (list.length ? list.join(', ') : 'none');

// ---- limits ----------------------------------------------------------------------

/** Fails when a number Claude gave is outside its kind's range (number-range.js), naming it and the rule. */
export function needInRange(value, name, kind) {
  if (!inRange(value, kind)) fail(rangeText(name, kind));
  return value;
}

/** Fails, before anything is added, when `adding` more elements would take the design past `MAX_NODES`. */
export function needRoom(adding = 1) {
  if (state.nodes.length + adding > MAX_NODES) fail(COUNT_TEXTS.claude);
}

// ---- converters ------------------------------------------------------------------

/** {hex} for a hex colour or "transparent", {colorId} for a colour variable (with or without "var:"); fails otherwise. */
export function colorRef(value, prop) {
  if (typeof value !== 'string') fail(`${prop} must be a hex color, "transparent" or "var:<color name>"`);
  const text = value.trim();
  if (text === 'transparent' || isHex(text)) return { hex: text };
  const name = text.startsWith('var:') ? text.slice(4).trim() : text;
  const color = state.colors.find((c) => c.name === name);
  if (!color) {
    fail(`${prop}: no color variable ${q(name)} (there are: ${joinNames(state.colors.map((c) => c.name))}) — or use a hex color`);
  }
  return { colorId: color.id };
}

/** Four sides {t, r, b, l} from a number, [vertical, horizontal] or {t,r,b,l}; fails otherwise, and for a side out of range. */
export function box(value, prop) {
  let sides = null;
  if (isNum(value)) sides = { t: value, r: value, b: value, l: value };
  else if (Array.isArray(value) && value.length === 2 && value.every(isNum)) {
    sides = { t: value[0], r: value[1], b: value[0], l: value[1] };
  } else if (isObj(value) && ['t', 'r', 'b', 'l'].every((k) => value[k] === undefined || isNum(value[k]))) {
    sides = { t: value.t ?? 0, r: value.r ?? 0, b: value.b ?? 0, l: value.l ?? 0 };
  }
  if (!sides) return fail(`${prop} must be a number, [vertical, horizontal] or {t,r,b,l}`);
  for (const side of ['t', 'r', 'b', 'l']) needInRange(sides[side], prop, 'position');
  return sides;
}

export const GRADIENT_FORMAT =
  'A gradient is {"type":"linear","angle":90,"stops":[{"color":"#6366f1","pos":0},{"color":"#ec4899","pos":100}]} with at least two stops';

/** {fillType, gradient} from a gradient object; fails with the format when it isn't one. */
export function gradientOf(value) {
  if (!isObj(value) || !['linear', 'radial'].includes(value.type) || !Array.isArray(value.stops) || value.stops.length < 2) {
    fail(GRADIENT_FORMAT);
  }
  const stops = value.stops.map((s) => {
    if (!isObj(s) || !isHex(s.color)) fail('Gradient stop colors must be hex');
    return { color: s.color, pos: isNum(s.pos) ? s.pos : 0, alpha: isNum(s.alpha) ? s.alpha : 1 };
  });
  return { fillType: value.type, gradient: { angle: isNum(value.angle) ? value.angle : 90, stops } };
}

/** A screen or section name in snake_case: "Login Page" and "LoginPage" give login_page; a leading digit gets "screen_". */
export function snakeName(name) {
  let s = String(name ?? '').trim()
    .replace(/([a-z0-9])([A-Z])/g, '$1_$2')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
  if (/^[0-9]/.test(s)) s = `screen_${s}`;
  return s;
}

/** Width over height from an SVG's viewBox when both are positive; else 1. */
export function svgAspect(svg) {
  const m = /viewBox\s*=\s*["']([^"']*)["']/i.exec(String(svg ?? ''));
  if (!m) return 1;
  const nums = m[1].trim().split(/[\s,]+/).map(Number);
  if (nums.length !== 4 || !nums.every(Number.isFinite)) return 1;
  const [, , w, h] = nums;
  return w > 0 && h > 0 ? w / h : 1;
}

// ---- remote lookups ---------------------------------------------------------------

/** The outside services, replaceable by tests: the fetch, the wait between retries, and a picture's natural size. */
export const remote = {
  fetch: (...args) => globalThis.fetch(...args),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  // The natural size of a picture, or null when it does not load.
  imageSize: async (src) => {
    const { w, h } = await hooks.naturalSize(src);
    return w > 0 && h > 0 ? { w, h } : null;
  },
};

// Every request goes through the one icon and photo client, with `remote`'s fetch and wait.
const client = () => ({ fetchFn: (...args) => remote.fetch(...args), sleep: (ms) => remote.sleep(ms) });

const ICON_ID = /^[a-z0-9-]+:[a-z0-9-]+$/;

/** The SVG text of an Iconify icon as the service sent it; fails for a malformed id or an icon that can't be loaded. */
export async function fetchIcon(id) {
  const text = String(id ?? '');
  if (!ICON_ID.test(text)) fail(`${q(text)} isn't an Iconify id like "mdi:home" — use search_icons`);
  const got = await fetchIconText(text, client());
  if (!got.ok) fail(`Couldn't load icon ${q(text)} — check the id with search_icons`);
  return got.text;
}

/** Photos asked for per search. */
export const PHOTO_RESULTS = 5;

/**
 * Candidate addresses of the first photos found for a query, each photo's
 * own fallbacks first; fails when none is found or the service stays busy
 * (or out of reach) after the client's retries.
 */
export async function searchPhoto(query) {
  // Claude has no one to press "try again": a request that did not get through is tried again too.
  const found = await searchPhotos(query, 1, { ...client(), pageSize: PHOTO_RESULTS, retryFailed: true });
  if (found.kind === 'ok' || found.answered) {
    const results = found.kind === 'ok' ? found.results : [];
    if (!results.length) fail(`No stock photo found for ${q(query)} — try other words`);
    return results.flatMap((r) => candidates(r));
  }
  return fail('The stock photo service is busy — try again, or give an image "url"');
}

/** {src, size}: the first candidate read as a data URI (else the first address as it is) and its natural size or null. */
export async function loadImage(urls) {
  const list = (Array.isArray(urls) ? urls : [urls]).filter((u) => typeof u === 'string' && u);
  const src = (await firstDataUri(list, client())) || (list[0] ?? '');
  const size = src ? await remote.imageSize(src) : null;
  return { src, size };
}

// ---- resolving: what a call fetches before it changes anything ----------------------
//
// A call first fetches every icon and photo its descriptions name, one after
// another in description order, and only then changes the document, in one
// synchronous pass. A fetch that fails is kept as its refusal text and raised
// where the rule stands in `applyPropsNow`, so a call with several problems
// still reports the same first one.

/** An empty plan: what each description fetched, and the fetches shared by equal requests. */
export function newPlan() {
  return { fetched: new Map(), shared: new Map() };
}

const TEMPLATE = /\{\{([\s\S]*?)\}\}/;

// One fetch per distinct request in a plan: {value} or {error: the refusal text}.
function once(plan, key, work) {
  if (!plan.shared.has(key)) {
    plan.shared.set(key, (async () => {
      try {
        return { value: await work() };
      } catch (err) {
        if (err instanceof ToolError) return { error: err.message };
        throw err;
      }
    })());
  }
  return plan.shared.get(key);
}

/**
 * Fetches what the properties `p` of a node of `type` need (an icon's
 * drawing, a photo) into `plan`; asks nothing for other types or keys.
 * Resolves to the plan; rejects only on a fault of the editor.
 */
export async function resolveProps(type, p, plan = newPlan()) {
  if (!isObj(p)) return plan;
  const got = {};
  if (type === 'icon' && has(p, 'icon')) got.icon = await once(plan, `icon ${String(p.icon)}`, () => fetchIcon(p.icon));
  if (type === 'image' && has(p, 'url') && !(typeof p.url === 'string' && TEMPLATE.test(p.url))) {
    got.photo = await once(plan, `url ${String(p.url)}`, () => loadImage(String(p.url)));
  } else if (type === 'image' && !has(p, 'url') && has(p, 'search')) {
    const query = String(p.search ?? '');
    got.photo = await once(plan, `search ${query}`, async () => loadImage(await searchPhoto(query)));
  }
  plan.fetched.set(p, got);
  return plan;
}

/** Fetches what element descriptions (and their children) need into `plan`, in description order. */
export async function resolveElements(descs, plan = newPlan()) {
  for (const desc of Array.isArray(descs) ? descs : []) {
    if (!isObj(desc)) continue;
    if (desc.type === 'icon' || desc.type === 'image') await resolveProps(desc.type, desc, plan);
    // Buttons and instances build no children of their description.
    if (Array.isArray(desc.children) && desc.type !== 'button' && desc.type !== 'instance') await resolveElements(desc.children, plan);
  }
  return plan;
}

// What was fetched for one key, or the refusal it gave.
function fetchedValue(got, what) {
  if (!got) throw new Error(`${what} was not fetched before the change`);
  if (got.error !== undefined) fail(got.error);
  return got.value;
}

// ---- applyProps -----------------------------------------------------------------

const TYPE_LIMITS = {
  text: ['text'], textStyle: ['text'], fontSize: ['text'], fontWeight: ['text'],
  route: ['frame'], initial: ['frame'], icon: ['icon'], url: ['image'], search: ['image'], fit: ['image'],
};

const BIND_SLOTS = { text: ['text'], color: ['text'], src: ['image'], fill: ['container', 'image', 'frame'] };
const MANAGED_HINT = { action: 'use set_interaction', svg: 'use "icon"', src: 'use "url" or "search"' };

function jsonType(v) {
  if (Array.isArray(v)) return 'array';
  return v === null ? 'null' : typeof v;
}

function parentOf(node) {
  return node.parentId !== null && node.parentId !== undefined ? getNode(node.parentId) : null;
}

function applyFill(node, value) {
  if (isObj(value)) {
    Object.assign(node, gradientOf(value));
    node.colorId = null;
    return;
  }
  const ref = colorRef(value, 'fill');
  if (ref.colorId) {
    node.colorId = ref.colorId;
  } else {
    node.fill = ref.hex;
    node.colorId = null;
    node.fillType = 'solid';
  }
}

function applySize(node, key, value) {
  const isText = node.type === 'text';
  const mode = key === 'width' ? 'wMode' : 'hMode';
  if (value === 'fill' || value === 'hug') {
    node[mode] = value;
    if (isText && key === 'width') node.autoSize = value === 'hug';
    return;
  }
  if (!isNum(value) || value <= 0) fail(`${key} is a px number, "fill" or "hug"`);
  needInRange(value, key, 'size');
  node[mode] = 'fixed';
  if (key === 'width') {
    node.w = value;
    if (isText) node.autoSize = false;
  } else {
    node.h = value;
    if (node.type === 'frame' && (node.screenH === undefined || node.screenH === null || value < node.screenH)) node.screenH = value;
  }
}

/**
 * Fetches what the properties need, then applies them (`applyPropsNow`).
 * A failure leaves the keys applied before it on the node; the tool
 * dispatcher rolls the whole call back.
 */
export async function applyProps(node, p) {
  const plan = await resolveProps(node.type, p);
  return applyPropsNow(node, p, plan.fetched.get(p));
}

/**
 * Applies element properties to a node, in a fixed order, failing on the
 * first key that breaks a rule; synchronous. `fetched` holds what
 * `resolveProps` fetched for these properties (icon, photo). `type`,
 * `children` and `component_id` are accepted and ignored (build uses them).
 */
export function applyPropsNow(node, p, fetched = {}) {
  const type = node.type;
  const keys = Object.keys(p);
  const unknown = keys.filter((k) => !KNOWN_KEYS.has(k));
  if (unknown.length === 1) fail(`Unknown property ${q(unknown[0])} — use "props" for raw node fields`);
  if (unknown.length > 1) fail(`Unknown properties ${unknown.map(q).join(', ')} — use "props" for raw node fields`);
  for (const k of keys) {
    if (has(TYPE_LIMITS, k) && !TYPE_LIMITS[k].includes(type)) fail(`${q(k)} doesn't apply to a ${type}`);
  }
  for (const k of ['text', 'url']) {
    if (typeof p[k] !== 'string') continue;
    const m = TEMPLATE.exec(p[k]);
    if (m) {
      const slot = k === 'text' ? 'text' : 'src';
      fail(`${q(k)} doesn't fill in {{…}} templates — bind the field instead: "bind":{"${slot}":"${m[1].trim()}"}`);
    }
  }

  if (has(p, 'name')) {
    if (type === 'frame' || type === 'section') {
      const snake = snakeName(p.name);
      const err = frameNameError(snake);
      if (err) fail(`Name ${q(p.name)}: ${err}`);
      node.name = snake;
    } else {
      node.name = String(p.name);
    }
  }

  if (has(p, 'text')) node.text = String(p.text);
  if (has(p, 'textStyle')) {
    if (p.textStyle === null) {
      node.typoId = null;
    } else {
      const style = state.typography.find((t) => t.name === p.textStyle);
      if (!style) fail(`No text style ${q(p.textStyle)} (there are: ${joinNames(state.typography.map((t) => t.name))})`);
      node.typoId = style.id;
    }
  }
  const styled = type === 'text' && !!node.typoId;
  if (has(p, 'fontSize')) {
    if (!isNum(p.fontSize) || p.fontSize <= 0) fail('fontSize must be a positive number');
    needInRange(p.fontSize, 'fontSize', 'size');
    if (styled) node.fontSizeOverride = p.fontSize;
    else node.fontSize = p.fontSize;
  }
  if (has(p, 'fontWeight')) {
    const w = String(p.fontWeight);
    if (!TEXT_WEIGHTS.includes(w)) fail(`fontWeight is one of ${TEXT_WEIGHTS.join(', ')}`);
    if (styled) node.fontWeightOverride = w;
    else node.fontWeight = w;
  }

  if (has(p, 'color')) {
    if (type === 'text') {
      const ref = colorRef(p.color, 'color');
      if (ref.colorId) {
        node.colorId = ref.colorId;
      } else if (styled) {
        fail('Styled text is recolored with a color variable ("var:<name>"); a hex color only applies to text without a text style');
      } else {
        node.color = ref.hex;
        node.colorId = null;
      }
    } else if (type === 'icon') {
      const isVar = typeof p.color === 'string' && !isHex(p.color.trim()) && p.color.trim() !== 'transparent';
      if (!isVar) fail('Icons are tinted by a color variable only — give "var:<color name>" (create one with edit_color if needed)');
      node.colorId = colorRef(p.color, 'color').colorId;
    } else {
      fail(`"color" is for text and icons; use "fill" for a ${type}`);
    }
  }

  const fill = has(p, 'fill') ? p.fill : p.background;
  if (has(p, 'fill') || has(p, 'background') || has(p, 'gradient')) {
    if (['section', 'text', 'icon'].includes(type)) fail(`A ${type} has no fill`);
  }
  if (has(p, 'fill') || has(p, 'background')) applyFill(node, fill);
  if (has(p, 'gradient')) {
    Object.assign(node, gradientOf(p.gradient));
    node.colorId = null;
  }

  if (has(p, 'stroke')) {
    const ref = colorRef(p.stroke, 'stroke');
    if (ref.colorId) node.strokeColorId = ref.colorId;
    else {
      node.stroke = ref.hex;
      node.strokeColorId = null;
    }
    if (!(Number(node.strokeW) > 0) && !has(p, 'strokeWidth')) node.strokeW = 1;
  }
  if (has(p, 'strokeWidth')) node.strokeW = isNum(p.strokeWidth) ? needInRange(Math.max(0, p.strokeWidth), 'strokeWidth', 'size') : 0;
  if (has(p, 'strokeStyle')) {
    if (!['solid', 'dashed', 'dotted'].includes(p.strokeStyle)) fail('strokeStyle is solid, dashed or dotted');
    node.strokeStyle = p.strokeStyle;
  }

  if (has(p, 'radius')) {
    if (isNum(p.radius)) {
      node.radius = needInRange(Math.max(0, p.radius), 'radius', 'size');
      node.radiusMode = 'uniform';
    } else if (isObj(p.radius)) {
      const c = (k) => (isNum(p.radius[k]) ? needInRange(p.radius[k], `radius.${k}`, 'size') : 0);
      node.radii = { tl: c('tl'), tr: c('tr'), br: c('br'), bl: c('bl') };
      node.radiusMode = 'corners';
    } else {
      fail('radius is a number or {tl,tr,br,bl}');
    }
  }
  if (has(p, 'shadows')) {
    if (!Array.isArray(p.shadows)) fail('shadows is a list of {x,y,blur,spread,color,alpha}');
    node.shadows = p.shadows.map((sh, i) => {
      const s = isObj(sh) ? sh : {};
      let colorId = null;
      if (s.color !== undefined && s.color !== null && s.color !== '') {
        const ref = colorRef(s.color, 'shadow color');
        if (!ref.colorId) fail('Shadow colors are color variables ("var:<name>"); leave color out for black');
        colorId = ref.colorId;
      }
      const n = (k, kind) => (isNum(s[k]) ? needInRange(s[k], `shadows[${i}].${k}`, kind) : 0);
      return {
        x: n('x', 'position'), y: n('y', 'position'), blur: n('blur', 'size'), spread: n('spread', 'position'),
        colorId, alpha: isNum(s.alpha) ? s.alpha : 0.25,
      };
    });
  }

  if (has(p, 'layout')) {
    if (!LAYOUTS.includes(p.layout)) fail('layout is one of none, row, column, wrap, stack');
    if (type !== 'frame' && type !== 'container') fail(`Only screens and containers take a layout, not a ${type}`);
    if (p.layout === 'none' && (node.children || []).length > 1) {
      fail('Layout "none" holds one child; this has more — use column, row, wrap or stack');
    }
    node.layout = p.layout;
  }
  if (has(p, 'gap')) {
    if (!isNum(p.gap)) fail('gap must be a number');
    needInRange(p.gap, 'gap', 'position');
    node.gap = p.gap;
    node.gapH = p.gap;
    node.gapV = p.gap;
  }
  if (has(p, 'padding')) {
    if (type === 'image') fail('An image has no padding');
    node.padding = box(p.padding, 'padding');
  }
  if (has(p, 'margin')) node.margin = box(p.margin, 'margin');
  if (has(p, 'align') || has(p, 'valign')) {
    const cur = isObj(node.alignment) ? node.alignment : {};
    const h = has(p, 'align') ? p.align : cur.h ?? 'left';
    const v = has(p, 'valign') ? p.valign : cur.v ?? 'top';
    if (!['left', 'center', 'right'].includes(h)) fail('align is left, center or right (children of a column already fill its width)');
    if (!['top', 'center', 'bottom'].includes(v)) fail('valign is top, center or bottom');
    node.alignment = { h, v };
  }
  if (has(p, 'scroll')) node.scroll = !!p.scroll;

  if (has(p, 'repeat')) {
    if (p.repeat === null) {
      delete node.repeat;
    } else {
      if (!canRepeat(node)) fail('Only a container (or screen) with a row, column or wrap layout can repeat — set its layout first');
      const r = typeof p.repeat === 'string' ? { source: p.repeat } : isObj(p.repeat) ? p.repeat : {};
      const err = pathError(scopeFor(node), r.source, 'list');
      if (err) fail(`repeat.source: ${err}`);
      const as = r.as === undefined || r.as === null || r.as === '' ? 'item' : String(r.as);
      if (!/^[a-z][A-Za-z0-9_]*$/.test(as)) fail('repeat.as is a lowerCamel name, e.g. "item" or "exercise"');
      if (state.mockSets.some((m) => m.name === as)) fail(`repeat.as ${q(as)} would hide the mock set of that name — pick another`);
      node.repeat = { source: r.source, as };
    }
  }

  if (has(p, 'bind')) {
    if (p.bind === null) {
      delete node.bind;
    } else {
      if (!isObj(p.bind)) fail('bind is an object: { text, src, fill, color }');
      const merged = isObj(node.bind) ? { ...node.bind } : {};
      for (const [slot, path] of Object.entries(p.bind)) {
        if (!has(BIND_SLOTS, slot)) fail(`bind has text, src, fill and color — not ${q(slot)}`);
        if (!BIND_SLOTS[slot].includes(type)) fail(`bind.${slot} doesn't apply to a ${type}`);
        if (path === null || path === '') {
          delete merged[slot];
          continue;
        }
        const err = pathError(scopeFor(node), path, slot);
        if (err) fail(`bind.${slot}: ${err}`);
        merged[slot] = path;
      }
      if (Object.keys(merged).length) node.bind = merged;
      else delete node.bind;
    }
  }

  if (has(p, 'showIf')) {
    if (p.showIf === null) {
      delete node.showIf;
    } else {
      if (type === 'frame' && isScreenFrame(node) && !parentOf(node)) {
        fail('A screen is always there; put the condition on what\'s inside it');
      }
      const err = condError(scopeFor(node), p.showIf);
      if (err) fail(`showIf: ${err}`);
      node.showIf = { path: p.showIf.path, op: p.showIf.op, value: p.showIf.value ?? '' };
    }
  }

  if (has(p, 'height') && type === 'text') {
    fail('A text\'s height follows its content — set fontSize, or wrap it in a container with a height');
  }
  if (has(p, 'width')) applySize(node, 'width', p.width);
  if (has(p, 'height')) applySize(node, 'height', p.height);
  if (has(p, 'size')) {
    if (!isNum(p.size)) fail('size must be a number');
    applySize(node, 'height', p.size);
    applySize(node, 'width', p.size);
  }

  if (has(p, 'x') || has(p, 'y')) {
    const parent = parentOf(node);
    if (parent && !isStack(parent)) {
      fail(`x/y only position elements in a stack, a section, or on the canvas — ${q(parent.name)} lays out its children (use index, gap, padding or align)`);
    }
    if (has(p, 'x')) {
      if (!isNum(p.x)) fail('x must be a number');
      node.x = needInRange(p.x, 'x', 'position');
    }
    if (has(p, 'y')) {
      if (!isNum(p.y)) fail('y must be a number');
      node.y = needInRange(p.y, 'y', 'position');
    }
  }

  if (has(p, 'opacity')) {
    if (!isNum(p.opacity)) fail('opacity is 0–1');
    node.opacity = Math.min(1, Math.max(0, p.opacity));
  }
  if (has(p, 'rotation')) {
    if (!isNum(p.rotation)) fail('rotation is degrees');
    node.rotation = ((p.rotation % 360) + 360) % 360;
  }
  for (const k of ['flipH', 'flipV', 'visible', 'locked']) if (has(p, k)) node[k] = !!p[k];

  if (has(p, 'route')) {
    const err = routeError(p.route);
    if (err) fail(`Route ${q(p.route)}: ${err}`);
    node.routePath = String(p.route ?? '').trim();
  }
  if (has(p, 'initial')) {
    if (p.initial) {
      for (const n of state.nodes) if (n.type === 'frame') n.isInitial = n.id === node.id;
    } else {
      node.isInitial = false;
    }
  }

  if (has(p, 'icon')) {
    const svg = fetchedValue(fetched.icon, `icon ${q(String(p.icon))}`);
    node.svg = svg;
    node.iconId = String(p.icon);
    if (!has(p, 'size') && !has(p, 'width')) node.w = Math.max(8, Math.round((Number(node.h) || 24) * svgAspect(svg)));
  }
  if (has(p, 'fit')) {
    if (!['cover', 'contain', 'fill'].includes(p.fit)) fail('fit is cover, contain or fill');
    node.fit = p.fit;
  }
  if (has(p, 'url') || has(p, 'search')) {
    const { src, size } = fetchedValue(fetched.photo, 'the photo');
    node.src = src;
    node.fill = 'transparent';
    if (size) {
      const widthGiven = has(p, 'width') || has(p, 'size');
      const heightGiven = has(p, 'height') || has(p, 'size');
      if (widthGiven && node.wMode === 'fixed' && !heightGiven) {
        node.h = Math.round(node.w * size.h / size.w);
      } else if (!widthGiven && node.wMode === 'fixed' && node.hMode === 'fixed') {
        node.w = Math.round(node.h * size.w / size.h);
      }
    }
  }

  if (has(p, 'props')) {
    if (!isObj(p.props)) fail('"props" is an object of raw node fields');
    for (const [key, value] of Object.entries(p.props)) {
      if (MANAGED.includes(key)) fail(`${q(key)} can't be set directly — ${MANAGED_HINT[key] ?? 'the editor manages it'}`);
      if (!has(node, key) || !fieldApplies(type, key)) fail(`A ${type} has no field ${q(key)} — see get_element`);
      const cur = node[key];
      if (cur !== null && value !== null && jsonType(cur) !== jsonType(value)) {
        fail(`${q(key)} is a ${jsonType(cur)}, not a ${jsonType(value)}`);
      }
      node[key] = clone(value);
    }
    const wild = nodeNumberProblem(node);
    if (wild) fail(rangeText(wild.field, wild.kind));
  }
  return node;
}

// ---- removing -------------------------------------------------------------------

const kids = (n) => (Array.isArray(n?.children) ? n.children : []);

/**
 * Removes a node with everything below it: instances elsewhere of a removed
 * master become plain copies first, the components of removed masters go,
 * and taps that led to a removed screen do nothing. Returns how many nodes went.
 */
export function removeTree(node) {
  const doomed = new Set();
  const collect = (n) => {
    if (!n || doomed.has(n.id)) return;
    doomed.add(n.id);
    for (const id of kids(n)) collect(getNode(id));
  };
  collect(node);
  const masters = new Set(state.nodes.filter((n) => doomed.has(n.id) && n.type !== 'instance' && n.componentId).map((n) => n.componentId));
  if (masters.size) detachInstancesOf(masters, doomed);
  const parent = parentOf(node);
  if (parent && Array.isArray(parent.children)) parent.children = parent.children.filter((id) => id !== node.id);
  state.nodes = state.nodes.filter((n) => !doomed.has(n.id));
  state.components = state.components.filter((c) => !doomed.has(c.rootId));
  for (const n of state.nodes) {
    if (n.action && n.action.targetFrameId && doomed.has(n.action.targetFrameId)) {
      n.action.type = 'none';
      n.action.targetFrameId = null;
    }
  }
  for (const id of doomed) state.selected.delete(id);
  return doomed.size;
}

// ---- build ----------------------------------------------------------------------

const TEXT_LABEL_KEYS = ['text', 'color', 'fontSize', 'fontWeight', 'textStyle'];
const INSTANCE_KEYS = ['name', 'x', 'y', 'opacity', 'visible', 'locked'];

function place(node, parent, index, made) {
  needRoom();
  state.nodes.push(node);
  if (parent) {
    if (!Array.isArray(parent.children)) parent.children = [];
    const at = Number.isInteger(index) ? Math.max(0, Math.min(index, parent.children.length)) : parent.children.length;
    parent.children.splice(at, 0, node.id);
  }
  made.count += 1;
}

function pick(desc, keys) {
  const out = {};
  for (const k of keys) if (has(desc, k)) out[k] = desc[k];
  return out;
}

function omit(desc, keys) {
  const out = {};
  for (const k of Object.keys(desc)) if (!keys.includes(k)) out[k] = desc[k];
  return out;
}

function defaultSizeOf(type) {
  return DEFAULT_SIZES[type] ?? DEFAULT_SIZES.container;
}

function containerDefaults(node) {
  node.layout = 'column';
  node.gap = 12;
  node.gapH = 12;
  node.gapV = 12;
  node.fill = 'transparent';
  node.colorId = null;
}

/**
 * Fetches what a description needs, then builds it (`buildNow`). A failure
 * leaves what was placed before it; the tool dispatcher rolls the whole
 * call back.
 */
export async function build(desc, parent, index, made) {
  const plan = await resolveElements([desc]);
  return buildNow(desc, parent, index, made, plan);
}

/**
 * Creates one element (and its children) from a description under `parent`
 * (null: the canvas), at `index` among the parent's children when that is an
 * integer, else after them; synchronous, with the icons and photos already in
 * `plan` (`resolveElements`); counts created nodes in `made.count`; returns
 * the element's root node.
 */
export function buildNow(desc, parent, index, made, plan = newPlan()) {
  if (!isObj(desc)) fail('Each element must be an object with a "type"');
  let type = desc.type;
  if (type === 'section') fail('Sections are made with create_section');
  if (type === 'frame' && !parent) fail('Top-level screens are made with create_screen');
  const asType = type === 'button' || LAYOUTS.includes(type) ? 'container' : type;
  if (parent && !canAcceptChild(parent, null, asType === 'instance' ? 'container' : asType)) {
    if (parent.type === 'section') fail('A section holds only screens');
    fail(`${q(parent.name)} (layout "none") already holds its one child — give it a column/row/wrap/stack layout to hold more`);
  }
  const inFlow = !!parent && !isStack(parent);
  const across = inFlow && ['row', 'wrap'].includes(flexKind(parent));
  const down = inFlow && !across;

  const position = (w, h) => {
    if (parent) return { x: 0, y: 0 };
    if (isNum(desc.x) && isNum(desc.y)) return { x: desc.x, y: desc.y };
    const spot = freeSpot(w, h);
    return { x: isNum(desc.x) ? desc.x : spot.x, y: isNum(desc.y) ? desc.y : spot.y };
  };

  if (type === 'instance') {
    const comp = getComponent(desc.component_id);
    if (!comp) fail(`No component ${q(desc.component_id)} — see get_design for component ids`);
    const master = getMasterNode(comp.id);
    const w = master ? master.w : 100;
    const h = master ? master.h : 100;
    const at = position(w, h);
    const node = {
      id: nextNodeId(),
      type: 'instance',
      componentId: comp.id,
      x: at.x,
      y: at.y,
      w,
      h,
      parentId: parent ? parent.id : null,
      visible: true,
      locked: false,
      name: componentName(comp),
      opacity: 1,
      rotation: 0,
      flipH: false,
      flipV: false,
      wMode: 'fixed',
      hMode: 'fixed',
      action: { type: 'none', targetFrameId: null, mode: 'push', transition: 'platform' },
    };
    place(node, parent, index, made);
    applyPropsNow(node, pick(desc, INSTANCE_KEYS));
    return node;
  }

  if (type === 'button') {
    const at = position(200, 48);
    const node = makeNode('container', at.x, at.y, 200, 48, parent ? parent.id : null);
    Object.assign(node, {
      layout: 'none', alignment: { h: 'center', v: 'center' }, fill: '#2563eb', fillType: 'solid', colorId: null,
      radius: 10, padding: { t: 12, r: 16, b: 12, l: 16 }, name: 'Button',
    });
    if (inFlow) {
      node.wMode = down ? 'fill' : 'hug';
      node.hMode = 'hug';
    }
    place(node, parent, index, made);
    applyPropsNow(node, { name: 'Button', ...omit(desc, [...TEXT_LABEL_KEYS, 'children']) });
    const label = makeNode('text', 0, 0, 200, 24, node.id);
    Object.assign(label, {
      text: 'Button', color: '#ffffff', colorId: null, fontWeight: '600', fontSize: 15, typoId: null, autoSize: true, name: 'Label',
    });
    place(label, node, null, made);
    applyPropsNow(label, pick(desc, TEXT_LABEL_KEYS));
    return node;
  }

  const explicitLayout = has(desc, 'layout');
  const layoutFromType = ['row', 'column', 'wrap', 'stack'].includes(type) ? type : null;
  if (layoutFromType) type = 'container';
  if (!['frame', 'container', 'text', 'image', 'icon'].includes(type)) {
    fail(`Unknown element type ${q(desc.type)} — container, text, image, icon, button, instance (or frame, nested)`);
  }
  if (type === 'icon' && !has(desc, 'icon')) {
    fail('An icon element needs "icon", an Iconify id like "mdi:home" (see search_icons)');
  }
  const [w, h] = defaultSizeOf(type);
  const at = position(w, h);
  const node = makeNode(type, at.x, at.y, w, h, parent ? parent.id : null);
  if (type === 'container' || type === 'frame') {
    containerDefaults(node);
    if (layoutFromType && !explicitLayout) node.layout = layoutFromType;
    if (inFlow) {
      node.wMode = down ? 'fill' : 'hug';
      node.hMode = 'hug';
    } else if (!has(desc, 'height')) {
      node.hMode = 'hug';
    }
    if (type === 'frame') node.routePath = routeFromName(node.name);
  } else if (type === 'text') {
    Object.assign(node, { text: 'Text', color: '#111827', colorId: null, fontSize: 16, typoId: null });
    if (down) {
      node.wMode = 'fill';
      node.autoSize = false;
      node.hMode = 'hug';
    }
  } else if (type === 'image') {
    Object.assign(node, { fill: '#e5e7eb', radius: 8, colorId: null });
    if (down) {
      node.wMode = 'fill';
      node.hMode = 'fixed';
    }
  }
  place(node, parent, index, made);
  applyPropsNow(node, omit(desc, ['type', 'children']), plan.fetched.get(desc));
  if (has(desc, 'children')) {
    if (!Array.isArray(desc.children)) fail('"children" is a list of elements');
    for (const child of desc.children) buildNow(child, node, null, made, plan);
  }
  return node;
}
