// The editor entry's rules as plain data and functions: the mode tabs, the
// frame presets per page kind, the access screens, the share dialog's role
// names, people list and public link, and the code-export dialog's groups
// and summary. Nothing here reads the page.

import { treeProblem, MAX_TREE_DEPTH, MAX_NODES, COUNT_TEXTS } from './tree-depth.js';

/** The editor entry's own texts: notices, the access screens' buttons, the server-down detail. */
export const TEXTS = Object.freeze({
  ready: 'Brimvale ready — press V to select, R for container, T for text',
  loaded: 'Project loaded',
  loadFailed: 'Couldn’t load this project',
  requestFailed: 'Couldn’t send the request',
  sending: 'Sending…',
  requestAccess: 'Request access',
  fixErrors: 'Fix errors before exporting',
  nothing: 'Nothing to export — create a model, provider, screen or color first',
  selectOne: 'Select at least one item to export',
  serverDetail: 'Keep this window open — any changes not yet saved will sync when it’s back.',
  tryAgain: 'Try again',
  trying: 'Trying again…',
  allProjects: 'Back to dashboard',
});

/** The editor's tabs, in order. */
export const MODES = Object.freeze(['design', 'color', 'typography', 'model', 'mock', 'api']);

/** The mode a fragment names (URI-decoded, "#" optional); anything unknown, empty or undecodable is Design. */
export function modeFromHash(hash) {
  let name = String(hash || '').replace(/^#/, '');
  try {
    name = decodeURIComponent(name);
  } catch {
    return 'design';
  }
  return MODES.includes(name) ? name : 'design';
}

const preset = (name, w, h) => Object.freeze({ name, w, h });

/** The frame menu's screen sizes by page kind, in menu order. */
export const FRAME_PRESETS = Object.freeze({
  phone: Object.freeze([
    preset('iPhone 17', 402, 874),
    preset('iPhone 16 & 17 Pro', 402, 874),
    preset('iPhone 16', 393, 852),
    preset('iPhone 16 & 17 Pro Max', 440, 956),
    preset('iPhone 16 Plus', 430, 932),
    preset('iPhone Air', 420, 912),
    preset('iPhone 14 & 15 Pro Max', 430, 932),
    preset('iPhone 14 & 15 Pro', 393, 852),
    preset('iPhone 13 & 14', 390, 844),
    preset('iPhone 14 Plus', 428, 926),
    preset('Android Compact', 412, 917),
    preset('Android Medium', 700, 840),
  ]),
  web: Object.freeze([
    preset('Desktop HD', 1920, 1080),
    preset('Desktop', 1440, 1024),
    preset('MacBook Air', 1280, 832),
    preset('MacBook Pro 14"', 1512, 982),
    preset('MacBook Pro 16"', 1728, 1117),
    preset('Laptop', 1366, 768),
    preset('Tablet', 768, 1024),
    preset('Tablet landscape', 1024, 768),
  ]),
});

/** The frame menu of a page kind: its heading and presets (an unknown kind is phone). */
export function frameMenuFor(kind) {
  return kind === 'web' ? { heading: 'Web', presets: FRAME_PRESETS.web } : { heading: 'Phone', presets: FRAME_PRESETS.phone };
}

/**
 * Where a menu of width `w` opens above a button (client rectangle): centred
 * on it, GAP px above its top, kept EDGE px inside the window's left and
 * right edges. `h` is the menu's height.
 */
export function menuAbove(button, w, h, winW, gap = 8, edge = 8) {
  let left = button.left + button.width / 2 - w / 2;
  left = Math.min(left, winW - edge - w);
  left = Math.max(edge, left);
  return { left, top: button.top - gap - h };
}

/** The top-left corner that centres a w × h box on the world point (cx, cy), rounded. */
export function centredAt(cx, cy, w, h) {
  return { x: Math.round(cx - w / 2), y: Math.round(cy - h / 2) };
}

/** Space between a new preset screen placed beside the others and the last of them. */
export const FRAME_GAP = 80;

const finite = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);

// Whether two boxes {x, y, w, h} share area (touching edges do not count).
function overlaps(a, b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

/**
 * Where a new w × h screen from the frame menu goes among `others` (the open
 * page's top-level items, {x, y, w, h}; missing numbers count 0): centred on
 * the world point `centre` when that covers none of them, else FRAME_GAP
 * right of the item reaching furthest right, level with its top. Answers
 * {x, y, beside} (beside: moved off the centre, so the view must follow).
 */
export function presetFramePlace(centre, w, h, others = []) {
  const at = centredAt(finite(centre?.x), finite(centre?.y), w, h);
  // An item without area covers nothing.
  const boxes = (Array.isArray(others) ? others : []).filter(Boolean)
    .map((n) => ({ x: finite(n.x), y: finite(n.y), w: Math.max(0, finite(n.w)), h: Math.max(0, finite(n.h)) }))
    .filter((b) => b.w > 0 && b.h > 0);
  const spot = { ...at, w, h };
  if (!boxes.some((b) => overlaps(spot, b))) return { ...at, beside: false };
  let last = boxes[0];
  for (const b of boxes) if (b.x + b.w > last.x + last.w) last = b;
  return { x: Math.round(last.x + last.w + FRAME_GAP), y: Math.round(last.y), beside: true };
}

// ---- image from the device ---------------------------------------------------------

/** The longer side of a picture added from the device, at most. */
export const DEVICE_IMAGE_MAX = 320;
/** The size used when a picture's natural size is unknown. */
export const DEVICE_IMAGE_FALLBACK = 200;

/** The size a picture from the device is placed at: its natural size, scaled down so neither side passes 320 px. */
export function deviceImageSize(width, height) {
  const known = Number(width) > 0 && Number(height) > 0;
  let w = known ? Number(width) : DEVICE_IMAGE_FALLBACK;
  let h = known ? Number(height) : DEVICE_IMAGE_FALLBACK;
  if (w > DEVICE_IMAGE_MAX || h > DEVICE_IMAGE_MAX) {
    const k = DEVICE_IMAGE_MAX / Math.max(w, h);
    w = Math.round(w * k);
    h = Math.round(h * k);
  }
  return { w, h };
}

/**
 * Where a picture of `size` goes: into `parent` (an element that takes
 * children) at its origin when the parent holds a single child, else centred
 * in it; without a parent at the top level, centred on `centre`.
 */
export function deviceImagePlace(size, { parent = null, singleChild = false, centre = { x: 0, y: 0 } } = {}) {
  if (parent) {
    if (singleChild) return { parentId: parent.id, x: 0, y: 0 };
    return {
      parentId: parent.id,
      x: Math.round(((Number(parent.w) || 0) - size.w) / 2),
      y: Math.round(((Number(parent.h) || 0) - size.h) / 2),
    };
  }
  return { parentId: null, ...centredAt(centre.x, centre.y, size.w, size.h) };
}

// ---- access screens ---------------------------------------------------------------

// Each screen's `icon` names its picture under /assets/icons/access/ (an emoji
// would need a colour font the system may lack).
export const ACCESS_SCREENS = Object.freeze({
  signin: Object.freeze({
    icon: 'lock',
    title: 'Sign in to view this project',
    line: 'This project is private. Sign in to request access to it.',
  }),
  link: Object.freeze({
    icon: 'link',
    title: 'This link isn’t active',
    line: 'The owner may have turned off public viewing, or the project was deleted.',
  }),
  notfound: Object.freeze({
    icon: 'search',
    title: 'Project not found',
    line: 'This project doesn’t exist, or it was deleted.',
  }),
  denied: Object.freeze({
    icon: 'lock',
    title: 'You don’t have access to this project',
    line: 'Ask the owner for access — they’ll see your request and can let you in.',
  }),
  sent: Object.freeze({
    icon: 'sent',
    title: 'Request sent',
    line: 'The owner will review your request. You’ll be able to open the project once they grant access.',
  }),
  pending: Object.freeze({
    icon: 'pending',
    title: 'Request already pending',
    line: 'If you were just granted access, reload to open the project.',
  }),
  deep: Object.freeze({
    icon: 'warning',
    title: 'This project can’t be opened',
    line: `Its elements are nested more than ${MAX_TREE_DEPTH} levels deep — more than Brimvale can draw. Nothing in it was changed.`,
  }),
  loop: Object.freeze({
    icon: 'warning',
    title: 'This project can’t be opened',
    line: 'One of its elements is inside itself, so Brimvale can’t draw it. Nothing in it was changed.',
  }),
  many: Object.freeze({
    icon: 'warning',
    title: 'This project can’t be opened',
    line: `${COUNT_TEXTS.refused}. Nothing in it was changed.`,
  }),
  // A load that failed for another reason: nothing of the project is shown, so nothing can be drawn into nothing.
  failed: Object.freeze({
    icon: 'warning',
    title: 'Couldn’t load this project',
    line: 'Your project is safe on Brimvale’s server; this window couldn’t open it just now.',
  }),
});

/**
 * The screen for a loaded document that can't be drawn: "many" past the
 * element limit, "deep" past the nesting limit, "loop" for an element inside
 * itself, else null.
 */
export function treeScreenFor(content) {
  if (content && typeof content === 'object' && Array.isArray(content.nodes) && content.nodes.length > MAX_NODES) return 'many';
  const problem = content && typeof content === 'object' ? treeProblem(content.nodes) : null;
  if (problem === 'deep') return 'deep';
  return problem === 'cycle' ? 'loop' : null;
}

/** The sign-in screen's link: back to this project's editor after signing in. */
export function signInHref(projectId) {
  return `/auth.html?next=${encodeURIComponent(`/editor.html?id=${encodeURIComponent(String(projectId ?? ''))}`)}`;
}

/** Which access screen a failed project load shows: 403 "denied", 404 "notfound", else null. */
export function accessScreenFor(status) {
  if (status === 403) return 'denied';
  if (status === 404) return 'notfound';
  return null;
}

// ---- sharing ----------------------------------------------------------------------

/** A role as the service spells it: the first letter upper-cased; missing is Editor. */
export function wireRole(role) {
  const r = String(role || 'editor');
  return r.charAt(0).toUpperCase() + r.slice(1);
}

/** A role as the page spells it: lower case; missing is editor. */
export function pageRole(role) {
  return String(role || 'editor').toLowerCase();
}

/** The role picker's options (the service grants Viewer and Editor). */
export const ROLE_OPTIONS = Object.freeze([
  Object.freeze({ value: 'viewer', label: 'Viewer' }),
  Object.freeze({ value: 'editor', label: 'Editor' }),
]);

const isPendingRequest = (r) => r.kind === 'Request' && r.status === 'Pending';

/** The people list: declined records left out, pending access requests first, the rest in the service's order. */
export function peopleRows(records) {
  const list = (Array.isArray(records) ? records : []).filter((r) => r && typeof r === 'object' && r.status !== 'Declined');
  return [...list.filter(isPendingRequest), ...list.filter((r) => !isPendingRequest(r))];
}

/** A row's badge: "Wants access" for a pending request, else the status ("Pending" when unknown). */
export function badgeText(record) {
  if (isPendingRequest(record)) return 'Wants access';
  return ['Accepted', 'Declined', 'Pending'].includes(record.status) ? record.status : 'Pending';
}

/** Whether a row answers a request (Decline and Accept) instead of showing a role picker and remove button. */
export const isRequestRow = isPendingRequest;

/** A row's letter avatar: the e-mail's first character upper-cased, "?" when empty. */
export function emailLetter(email) {
  const first = Array.from(String(email ?? ''))[0];
  return first ? first.toUpperCase() : '?';
}

/** The public view link: the service's address (else the page's origin) without one trailing "/", then "/view/" and the token. */
export function publicLink(domain, origin, token) {
  const base = String(domain || origin || '').replace(/\/$/, '');
  return `${base}/view/${token}`;
}

// ---- code export -------------------------------------------------------------------

/** True when there is nothing at all to offer in the export dialog. */
export function nothingToExport(ex) {
  return !ex.models.length && !ex.enums.length && !ex.providers.length && !ex.screens.length && !ex.hasTheme;
}

/**
 * The export dialog's groups, non-empty only, each {key, title, items:
 * [{name, paths}]}; `paths(kind, name)` gives an item's Dart file paths.
 */
export function exportGroups(ex, paths) {
  const groups = [
    { key: 'models', title: 'Models', items: ex.models.map((m) => m.name) },
    { key: 'enums', title: 'Enums', items: ex.enums.map((e) => e.name) },
    { key: 'providers', title: 'Providers', items: ex.providers.map((p) => p.name) },
    { key: 'screens', title: 'Screens', items: ex.screens.map((s) => s.name) },
    { key: 'theme', title: 'Theme', items: ex.hasTheme ? [ex.hasTypography ? 'App colors, type & theme' : 'App colors & theme'] : [] },
  ];
  return groups
    .filter((g) => g.items.length)
    .map((g) => ({ ...g, items: g.items.map((name) => ({ name, paths: paths(g.key === 'theme' ? 'theme' : g.key, name) })) }));
}

const counted = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The toast after an export: "Nothing to export" on failure, else "Exported ", the parts and where the zip went, or "Exported nothing". */
export function exportSummary(result) {
  if (!result || !result.ok) return 'Nothing to export';
  const parts = [];
  if (result.models) parts.push(counted(result.models, 'model'));
  if (result.enums) parts.push(counted(result.enums, 'enum'));
  if (result.providers) parts.push(counted(result.providers, 'provider'));
  if (result.screens) parts.push(counted(result.screens, 'screen'));
  if (result.theme) parts.push('theme');
  // The host saves every download into the person's Downloads folder.
  return parts.length ? `Exported ${parts.join(' + ')} — the zip is in Downloads` : 'Exported nothing';
}

/** Toggle all: unticks every box when all are ticked, else ticks them all; returns the new value. */
export function toggleAllValue(ticks) {
  return !(ticks.length && ticks.every(Boolean));
}

/**
 * The ways off an access screen, in order: "signin" (to the sign-in page,
 * coming back to the project), "request" (ask the owner for access) and
 * "back" (to the dashboard). A document the canvas cannot draw ("many",
 * "deep", "loop") offers the way back only on a project, not on a public view.
 */
export function accessActions(kind, projectId = null) {
  if (kind === 'signin') return ['signin'];
  if (kind === 'notfound' || (['many', 'deep', 'loop'].includes(kind) && projectId)) return ['back'];
  if (kind === 'denied') return ['request', 'back'];
  return [];
}

/** Whether the service settled a rename: it took it, or refused it for good (4xx); anything else is kept for later. */
export function renameSettled(r) {
  return !!(r?.ok || (r?.status >= 400 && r?.status < 500));
}

/** The world point at the centre of a viewport of `size` {w, h} under a pan and zoom (a zoom that is not positive counts as 1). */
export function viewCentreOf(size, { zoom, panX, panY }) {
  const z = Number(zoom) > 0 ? Number(zoom) : 1;
  return { x: (size.w / 2 - (Number(panX) || 0)) / z, y: (size.h / 2 - (Number(panY) || 0)) / z };
}

/** Screen px a new screen keeps clear at the top of the view: the ruler and a gap, as the starting pan does. */
export const VIEW_CLEAR_TOP = 60;
/** Screen px a new screen keeps clear at the bottom of the view: the toolbar and its margin. */
export const VIEW_CLEAR_BOTTOM = 80;

/**
 * The world point a new screen `h` tall is centred on in a view of `size`:
 * the view's middle across, and the middle of the band between the ruler and
 * the toolbar; a screen taller than that band starts at the band's top, so
 * its top is never under the ruler.
 */
export function newScreenCentre(size, view, h) {
  const z = Number(view?.zoom) > 0 ? Number(view.zoom) : 1;
  const panY = Number(view?.panY) || 0;
  const top = (VIEW_CLEAR_TOP - panY) / z;
  const bottom = ((Number(size?.h) || 0) - VIEW_CLEAR_BOTTOM - panY) / z;
  const tall = Math.max(0, Number(h) || 0);
  return { x: viewCentreOf(size, view).x, y: tall <= bottom - top ? (top + bottom) / 2 : top + tall / 2 };
}

/** The pan that brings the centre of the box {x, y, w, h} to the view's centre `centre` (world), zoom unchanged. */
export function panFollowing(centre, box, { zoom, panX, panY }) {
  const z = Number(zoom) > 0 ? Number(zoom) : 1;
  return {
    panX: (Number(panX) || 0) + (centre.x - (box.x + box.w / 2)) * z,
    panY: (Number(panY) || 0) + (centre.y - (box.y + box.h / 2)) * z,
  };
}
