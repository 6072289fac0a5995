// The export gate: every naming check of the document in one place, so the
// boards, the inspector, the export button, the export dialog and Claude's
// export tool agree. The boards re-export the checks of their own items.
//
// Everything here reads the document only; the editor page marks its export
// button from `anyError`.

import { state, getNode } from './state.js';
import { PRIMITIVES, COLLECTIONS, isKnownBase, argCount } from './data.js';

const trimmed = (s) => String(s ?? '').trim();

export const DART_KEYWORDS = [
  'assert', 'async', 'await', 'break', 'case', 'catch', 'class', 'const', 'continue',
  'default', 'do', 'else', 'enum', 'extends', 'false', 'final', 'finally', 'for', 'if',
  'in', 'is', 'new', 'null', 'rethrow', 'return', 'super', 'switch', 'this', 'throw',
  'true', 'try', 'var', 'void', 'while', 'with', 'yield',
];

export const TAKEN_TYPES = [
  'String', 'int', 'double', 'bool', 'num', 'List', 'Set', 'Map', 'Object', 'Iterable',
  'Future', 'Stream', 'DateTime', 'Duration', 'Function', 'Type', 'Null', 'Never', 'Record',
  'Enum', 'Symbol', 'Uri', 'Error', 'Exception', 'Color', 'Colors', 'Widget', 'State', 'Key',
  'Icon', 'Icons', 'Text', 'Image', 'Theme', 'ThemeData', 'Size', 'Offset', 'Route',
  'Material', 'Scaffold', 'Container', 'Row', 'Column',
];

export const ENUM_MEMBERS = ['values', 'index', 'name', 'hashCode', 'runtimeType', 'toString', 'noSuchMethod'];

// ---- names the exported code takes ----

/** Component class names the generator would otherwise confuse with Flutter widgets. */
export const FLUTTER_NAMES = ['Card', 'Container', 'Text', 'Icon', 'Image', 'Row', 'Column', 'Stack',
  'Wrap', 'Button', 'Scaffold', 'Center', 'Padding', 'Align', 'Expanded', 'Chip', 'Divider', 'Badge',
  'Title', 'Material', 'Form', 'Table', 'Checkbox', 'Radio', 'Switch', 'Slider', 'Tab', 'Drawer',
  'Dialog', 'Banner', 'Placeholder'];

/** Type names the exported code declares itself. */
export const EXPORT_DECLARES = ['AppRoutes', 'VColors', 'VColorsTheme', 'VTextStyle'];

/**
 * Type names the exported code takes from Dart, Flutter and the packages it
 * imports. A test derives this list from the generators' own output, so it
 * follows every generator change.
 */
export const EXPORT_IMPORTS = [
  'Alignment', 'AssetImage', 'BlendMode', 'Border', 'BorderRadius', 'BoxDecoration', 'BoxFit', 'BoxShadow',
  'BoxShape', 'Brightness', 'BuildContext', 'Color', 'ColorFilter', 'ColorScheme', 'Colors', 'Column',
  'ConsumerState', 'ConsumerStatefulWidget', 'Container', 'CrossAxisAlignment', 'DecorationImage', 'Expanded',
  'FontWeight', 'Future', 'FutureOr', 'GestureDetector', 'GoRoute', 'GoRouter', 'GradientRotation',
  'LinearGradient', 'List', 'MainAxisAlignment', 'Map', 'MapEntry', 'NetworkImage', 'Offset', 'Opacity',
  'Positioned', 'RadialGradient', 'Radius', 'Riverpod', 'Row', 'SafeArea', 'Scaffold', 'Set', 'SizedBox',
  'Stack', 'State', 'StatefulWidget', 'StatelessWidget', 'String', 'SvgPicture', 'Text', 'TextAlign',
  'TextStyle', 'Theme', 'ThemeData', 'ThemeExtension', 'Transform', 'Visibility', 'Widget', 'Wrap',
  'bool', 'double', 'dynamic', 'int', 'num',
];

/**
 * What Riverpod brings into the provider files and the screens that read
 * them, and what its code generator writes into each provider's part file: a
 * model used as a provider's output, or a component class beside them, must
 * not take one of these.
 */
export const RIVERPOD_NAMES = [
  'Ref', 'Provider', 'FutureProvider', 'StreamProvider', 'StateProvider', 'StateNotifierProvider',
  'NotifierProvider', 'AsyncNotifierProvider', 'StreamNotifierProvider', 'ChangeNotifierProvider', 'Notifier',
  'AsyncNotifier', 'StreamNotifier', 'StateNotifier', 'AsyncValue', 'AsyncData', 'AsyncError', 'AsyncLoading',
  'ProviderContainer', 'ProviderScope', 'ProviderObserver', 'ProviderSubscription', 'Override', 'Family',
  'Consumer', 'ConsumerWidget', 'WidgetRef', 'ProviderFor',
];

/**
 * Widget classes of Flutter and its packages that a screen's imports bring in
 * beside the component widgets it uses. A component class never takes one
 * (it gets "Widget" appended); models and enums may, since no file imports
 * them next to these libraries.
 */
export const WIDGET_CLASS_NAMES = [
  'AbsorbPointer', 'Action', 'Actions', 'AlertDialog', 'AnimatedBuilder', 'AnimatedContainer', 'AnimatedList',
  'AnimatedOpacity', 'AnimatedSwitcher', 'AppBar', 'AspectRatio', 'Autocomplete', 'BackButton', 'Baseline',
  'BottomAppBar', 'BottomNavigationBar', 'BottomSheet', 'Builder', 'ButtonBar', 'CheckboxListTile', 'CircleAvatar',
  'CircularProgressIndicator', 'ClipOval', 'ClipPath', 'ClipRRect', 'ClipRect', 'CloseButton', 'ColoredBox',
  'ConstrainedBox', 'CustomPaint', 'CustomScrollView', 'DataTable', 'DecoratedBox', 'DefaultTextStyle',
  'Dismissible', 'DragTarget', 'Draggable', 'DrawerHeader', 'DropdownButton', 'DropdownMenu', 'EditableText',
  'ElevatedButton', 'ExpansionPanel', 'ExpansionTile', 'Feedback', 'FilledButton', 'FittedBox', 'Flex', 'Flexible',
  'FloatingActionButton', 'Flow', 'Focus', 'FormField', 'FractionallySizedBox', 'FutureBuilder', 'GridTile',
  'GridView', 'Hero', 'IconButton', 'IgnorePointer', 'IndexedStack', 'Ink', 'InkWell', 'InteractiveViewer',
  'LayoutBuilder', 'LimitedBox', 'LinearProgressIndicator', 'ListBody', 'ListTile', 'ListView', 'Listener',
  'MaterialApp', 'MediaQuery', 'MenuAnchor', 'MenuBar', 'MouseRegion', 'NavigationBar', 'NavigationDestination',
  'NavigationDrawer', 'NavigationRail', 'Navigator', 'Notification', 'NotificationListener', 'Offstage',
  'OutlinedButton', 'Overlay', 'OverflowBox', 'Page', 'PageView', 'PopScope', 'PopupMenuButton',
  'RadioListTile', 'RangeSlider', 'RefreshIndicator', 'RichText', 'RotatedBox', 'Router', 'Scrollbar',
  'ScreenUtil', 'ScreenUtilInit', 'SearchAnchor', 'SearchBar', 'SegmentedButton', 'SelectableText', 'Semantics',
  'Shortcuts', 'SimpleDialog', 'SingleChildScrollView', 'SnackBar', 'Spacer', 'Step', 'Stepper', 'StreamBuilder',
  'SwitchListTile', 'TabBar', 'TabBarView', 'TextButton', 'TextField', 'TextFormField', 'ToggleButtons', 'Tooltip',
  'Typography', 'UniqueKey', 'ValueKey', 'VerticalDivider', 'Viewport', 'WidgetsApp',
];

/**
 * Top-level functions and constants that `package:flutter/material.dart`
 * brings into every screen. A mock set read in a screen is a top-level name
 * of its own file, so its Dart name never takes one of these.
 */
export const FLUTTER_TOP_LEVEL = [
  'runApp', 'debugPrint', 'debugPrintStack', 'debugDumpApp', 'precacheImage', 'showDialog', 'showGeneralDialog',
  'showAdaptiveDialog', 'showModalBottomSheet', 'showBottomSheet', 'showDatePicker', 'showDateRangePicker',
  'showTimePicker', 'showMenu', 'showSearch', 'showAboutDialog', 'showLicensePage', 'immutable', 'mustCallSuper',
  'optionalTypeArgs', 'protected', 'visibleForTesting', 'kToolbarHeight', 'kBottomNavigationBarHeight',
  'kMinInteractiveDimension', 'kTextTabBarHeight', 'kThemeAnimationDuration', 'kThemeChangeDuration',
  'kRadialReactionRadius', 'kMaterialListPadding', 'kElevationToShadow', 'kTabLabelPadding',
];

/**
 * Every type name a model, an enum or a component class may not take: the
 * taken Dart and Flutter types, the Flutter widget names, and everything the
 * exported code declares or imports. The gate's type-name check and the
 * export's name table both read this one set.
 */
export const EXPORT_TYPE_NAMES = new Set([...TAKEN_TYPES, ...FLUTTER_NAMES, ...EXPORT_DECLARES,
  ...EXPORT_IMPORTS, ...RIVERPOD_NAMES]);

// ---- models and enums ----

// Shared start of every identifier rule: blank, digit, space, charset.
function basicNameError(n) {
  if (!n) return 'Name can’t be empty';
  if (/^[0-9]/.test(n)) return 'Can’t start with a number';
  if (/\s/.test(n)) return 'No spaces allowed';
  if (!/^[A-Za-z0-9]+$/.test(n)) return 'Only letters and numbers allowed';
  return null;
}

/** The first problem of a camelCase name (colours, text styles, enum values, providers), or null. */
export function camelNameError(name) {
  const n = trimmed(name);
  const basic = basicNameError(n);
  if (basic) return basic;
  if (!/^[a-z]/.test(n)) return 'Must be camelCase (start with a lowercase letter)';
  return null;
}

function typeNameError(name) {
  const n = trimmed(name);
  const basic = basicNameError(n);
  if (basic) return basic;
  if (!/^[A-Z]/.test(n)) return 'Must be PascalCase (start with a capital letter)';
  if (EXPORT_DECLARES.includes(n)) return `“${n}” is already used by the exported code`;
  if (EXPORT_TYPE_NAMES.has(n)) return `“${n}” is already a Dart / Flutter type`;
  return null;
}

/** The first problem of a model's name, or null. */
export function modelError(model, doc = state) {
  const own = typeNameError(model?.name);
  if (own) return own;
  const n = trimmed(model.name);
  if ((doc.models || []).some((m) => m && m !== model && trimmed(m.name) === n)) return 'Another model has this name';
  if ((doc.enums || []).some((e) => e && trimmed(e.name) === n)) return 'An enum already has this name';
  return null;
}

/** The first problem of an enum's name, or null; an enum without values has one too, since Dart has no empty enum. */
export function enumError(en, doc = state) {
  const own = typeNameError(en?.name);
  if (own) return own;
  const n = trimmed(en.name);
  if ((doc.enums || []).some((e) => e && e !== en && trimmed(e.name) === n)) return 'Another enum has this name';
  if ((doc.models || []).some((m) => m && trimmed(m.name) === n)) return 'A model already has this name';
  if (!(en.values || []).some(Boolean)) return 'No values';
  return null;
}

// `known(base)` says whether a base names something; the gate passes a set-backed one.
// A collection checks each of the arguments it takes, so a missing one is "No type".
function typeError(type, known) {
  if (!type || !type.base) return 'No type';
  if (!known(type.base)) return `Type “${type.base}” doesn’t exist (deleted or renamed?)`;
  const args = Array.isArray(type.args) ? type.args : [];
  for (let i = 0; i < Math.max(args.length, argCount(type.base)); i++) {
    const e = typeError(args[i], known);
    if (e) return e;
  }
  return null;
}

const LOOP_MESSAGE = 'Required fields can’t loop back to this model — make one optional';

// The model a required field holds directly (not inside a collection), or null.
function requiredModel(field, byName) {
  const t = field && field.required !== false ? field.type : null;
  if (!t || !t.base || (Array.isArray(t.args) && t.args.length)) return null;
  return byName.get(t.base) || null;
}

function modelsByName(doc) {
  const m = new Map();
  for (const x of doc.models || []) if (x && !m.has(x.name)) m.set(x.name, x);
  return m;
}

// True when a required field leads, through required fields only, back to its own model:
// no finite value of that model exists, so no mock data or JSON can ever fill it.
function loopsBack(model, field, byName) {
  const start = requiredModel(field, byName);
  if (!start) return false;
  const seen = new Set();
  const stack = [start];
  while (stack.length) {
    const m = stack.pop();
    if (m === model) return true;
    if (seen.has(m)) continue;
    seen.add(m);
    for (const p of m.properties || []) { const next = requiredModel(p, byName); if (next) stack.push(next); }
  }
  return false;
}

// True when any loop of required model fields exists: one depth-first pass over all models.
function anyRequiredLoop(models, byName) {
  const state = new Map(); // model -> 1 while on the path, 2 when done
  for (const root of models) {
    if (!root || state.has(root)) continue;
    const stack = [[root, 0]];
    state.set(root, 1);
    while (stack.length) {
      const top = stack[stack.length - 1];
      const props = top[0].properties || [];
      if (top[1] >= props.length) { state.set(top[0], 2); stack.pop(); continue; }
      const next = requiredModel(props[top[1]++], byName);
      if (!next) continue;
      const st = state.get(next);
      if (st === 1) return true;
      if (!st) { state.set(next, 1); stack.push([next, 0]); }
    }
  }
  return false;
}

function fieldNameError(model, field) {
  const n = trimmed(field?.name);
  if (!n) return 'Name can’t be empty';
  if (/^[0-9]/.test(n)) return 'Can’t start with a number';
  if (/\s/.test(n)) return 'No spaces allowed';
  if (/[A-Z]/.test(n)) return 'Must be snake_case (use lowercase)';
  if (!/^[a-z0-9_]+$/.test(n)) return 'Only lowercase letters, numbers and underscores';
  if (DART_KEYWORDS.includes(n)) return `“${n}” is a Dart keyword`;
  if ((model?.properties || []).some((p) => p && p !== field && trimmed(p.name) === n)) return 'Duplicate field name';
  return null;
}

/** The first problem of a field (its name, then its type, then a loop of required fields), or null. */
export function propError(model, field, doc = state) {
  return fieldNameError(model, field) || typeError(field.type, (b) => isKnownBase(b, doc))
    || (loopsBack(model, field, modelsByName(doc)) ? LOOP_MESSAGE : null);
}

/** The first problem of an enum value's name, or null. */
export function enumValError(en, value) {
  const own = camelNameError(value?.name);
  if (own) return own;
  const n = trimmed(value.name);
  if (DART_KEYWORDS.includes(n)) return `“${n}” is a Dart keyword`;
  if (ENUM_MEMBERS.includes(n)) return `“${n}” is used by every Dart enum`;
  if ((en?.values || []).some((v) => v && v !== value && trimmed(v.name) === n)) return 'Duplicate value';
  return null;
}

/** True while any model has a name problem or a field problem. */
export function anyModelError(doc = state) {
  // The same checks as modelError and propError, with the name look-ups
  // indexed once, so the gate stays cheap enough to run after every edit.
  const models = doc.models || [];
  const counts = new Map();
  for (const m of models) { const n = trimmed(m?.name); counts.set(n, (counts.get(n) || 0) + 1); }
  const enumNames = new Set((doc.enums || []).map((e) => trimmed(e?.name)));
  const known = new Set([...PRIMITIVES, ...COLLECTIONS, ...models.map((m) => m?.name), ...(doc.enums || []).map((e) => e?.name)]);
  const isKnown = (b) => known.has(b);
  for (const m of models) {
    if (typeNameError(m?.name)) return true;
    const n = trimmed(m.name);
    if (counts.get(n) > 1 || enumNames.has(n)) return true;
    for (const p of m.properties || []) if (fieldNameError(m, p) || typeError(p.type, isKnown)) return true;
  }
  return anyRequiredLoop(models, modelsByName(doc));
}

/** True while any enum has a name problem or a value problem. */
export function anyEnumError(doc = state) {
  const enums = doc.enums || [];
  const counts = new Map();
  for (const e of enums) { const n = trimmed(e?.name); counts.set(n, (counts.get(n) || 0) + 1); }
  const modelNames = new Set((doc.models || []).map((m) => trimmed(m?.name)));
  for (const e of enums) {
    if (typeNameError(e?.name)) return true;
    const n = trimmed(e.name);
    if (counts.get(n) > 1 || modelNames.has(n)) return true;
    if (!(e.values || []).some(Boolean)) return true;
    for (const v of e.values || []) if (enumValError(e, v)) return true;
  }
  return false;
}

/** Names of the models whose own name passes its check, in order. */
export function validModelNames(doc = state) {
  const models = doc.models || [];
  const counts = new Map();
  for (const m of models) { const n = trimmed(m?.name); counts.set(n, (counts.get(n) || 0) + 1); }
  const enumNames = new Set((doc.enums || []).map((e) => trimmed(e?.name)));
  return models.filter((m) => !typeNameError(m?.name) && counts.get(trimmed(m.name)) === 1
    && !enumNames.has(trimmed(m.name))).map((m) => m.name);
}

// ---- colours and text styles ----

/** The first problem of a colour's name, or null. */
export function colorError(color, doc = state) {
  const e = camelNameError(color?.name);
  if (e) return e;
  const n = trimmed(color.name);
  if ((doc.colors || []).some((c) => c && c !== color && trimmed(c.name) === n)) return 'Another color has this name';
  return null;
}

/** True while any colour's name has a problem. */
export function anyColorError(doc = state) {
  const colors = doc.colors || [];
  const seen = new Set();
  for (const c of colors) {
    if (camelNameError(c?.name)) return true;
    const n = trimmed(c.name);
    if (seen.has(n)) return true;
    seen.add(n);
  }
  return false;
}

/** The first problem of a style's name, or null. */
export function typoError(style, doc = state) {
  const e = camelNameError(style?.name);
  if (e) return e;
  const n = trimmed(style.name);
  if ((doc.typography || []).some((t) => t && t !== style && trimmed(t.name) === n)) return 'Another style has this name';
  return null;
}

/** True while any style's name has a problem. */
export function anyTypoError(doc = state) {
  return (doc.typography || []).some((t) => typoError(t, doc));
}

// ---- providers ----

const BODY_METHODS = ['POST', 'PUT', 'PATCH'];

function nameError(name) {
  const e = camelNameError(name);
  if (e) return e;
  const n = trimmed(name);
  if (DART_KEYWORDS.includes(n)) return `“${n}” is a Dart keyword`;
  return null;
}

/** The first problem of a provider's name, or null. */
export function provNameError(provider, doc = state) {
  const e = nameError(provider?.name);
  if (e) return e;
  const n = trimmed(provider.name);
  if ((doc.providers || []).some((p) => p && p !== provider && trimmed(p.name) === n)) return 'Another provider has this name';
  if ((doc.mockSets || []).some((s) => s && trimmed(s.name) === n)) return 'A mock data set has this name';
  return null;
}

/** The first problem of an endpoint's name within its provider, or null. */
export function apiNameError(provider, endpoint) {
  const e = nameError(endpoint?.name);
  if (e) return e;
  const n = trimmed(endpoint.name);
  if ((provider?.apis || []).some((a) => a && a !== endpoint && trimmed(a.name) === n)) return 'Duplicate endpoint name';
  return null;
}

/** "Body isn’t valid JSON" for a non-blank, unparsable body of a method that sends one; else null. */
export function bodyError(endpoint) {
  if (!BODY_METHODS.includes(endpoint?.method)) return null;
  const body = String(endpoint.body ?? '');
  if (!body.trim()) return null;
  try {
    JSON.parse(body);
    return null;
  } catch {
    return 'Body isn’t valid JSON';
  }
}

/** True while any provider or endpoint has a name, output or body problem. */
export function anyProviderError(doc = state) {
  const valid = new Set(validModelNames(doc));
  for (const p of doc.providers || []) {
    if (provNameError(p, doc)) return true;
    const pm = p.output?.model || '';
    if (pm && (pm === 'json' || !valid.has(pm))) return true;
    for (const a of p.apis || []) {
      if (apiNameError(p, a)) return true;
      const am = a.output?.model || '';
      if (am && am !== 'json' && !valid.has(am)) return true;
      if (bodyError(a)) return true;
    }
  }
  return false;
}

// ---- screens and sections ----

/** Problem with a frame or section name (trimmed), or null. */
export function frameNameError(name) {
  const n = String(name ?? '').trim();
  if (!n) return 'Name can’t be empty';
  if (/\s/.test(n)) return 'No spaces — use snake_case, e.g. home_page';
  if (/[A-Z]/.test(n)) return 'Lowercase only — use snake_case, e.g. home_page';
  if (/^[0-9]/.test(n)) return 'Can’t start with a number';
  if (!/^[a-z_][a-z0-9_]*$/.test(n)) return 'Use snake_case, e.g. home_page';
  return null;
}

/** Problem with a route (trimmed), or null; empty and "/" pass. */
export function routeError(route) {
  const r = String(route ?? '').trim();
  if (r === '' || r === '/') return null;
  if (/\s/.test(r)) return 'No spaces — use dashes, e.g. /user-profile';
  if (/[A-Z]/.test(r)) return 'Lowercase only, e.g. /user-profile';
  if (!/^\/?[a-z0-9]+(?:-[a-z0-9]+)*(?:\/[a-z0-9]+(?:-[a-z0-9]+)*)*$/.test(r)) {
    return 'Use dashed-case, e.g. /user-profile';
  }
  return null;
}

/** The route a frame is exported under: its own route, else one made from its name. */
export function routeOf(frame) {
  const own = String(frame?.routePath ?? '').trim();
  if (own) return own;
  const slug = String(frame?.name ?? '').toLowerCase().trim()
    .replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  return '/' + (slug || 'screen');
}

// The path a screen is routed by, as the export writes it: always with a leading "/".
const routedPath = (frame) => { const r = routeOf(frame); return r.startsWith('/') ? r : '/' + r; };

// Screens: frames at the canvas root or directly in a section; only they get routes.
function isScreen(node, byId) {
  if (!node || node.type !== 'frame') return false;
  if (node.parentId == null) return true;
  const p = byId.get(node.parentId);
  return !!p && p.type === 'section';
}

function nodeIndex(nodes) {
  const byId = new Map();
  for (const n of nodes || []) if (n && n.id != null) byId.set(n.id, n);
  return byId;
}

/**
 * Problem with a frame's effective route, or null: the route rule first, then,
 * for a screen, another screen routed by the same path (the router refuses two).
 */
export function frameRouteError(frame, doc = state) {
  const own = routeError(routeOf(frame));
  if (own) return own;
  const byId = nodeIndex(doc.nodes);
  if (!isScreen(frame, byId)) return null;
  const path = routedPath(frame);
  for (const n of doc.nodes || []) if (n !== frame && isScreen(n, byId) && routedPath(n) === path) return 'Another screen has this route';
  return null;
}

/** True while any frame (nested ones too) or section breaks the name or route rules, or two screens share a route. */
export function anyFrameError(nodes = state.nodes) {
  let byId = null; // built only when a frame has a parent, to tell screens in sections from nested frames
  const paths = new Set();
  for (const n of nodes || []) {
    if (!n) continue;
    if (n.type === 'frame') {
      const route = routeOf(n);
      if (frameNameError(n.name) || routeError(route)) return true;
      if (n.parentId != null) {
        byId ||= nodeIndex(nodes);
        if (byId.get(n.parentId)?.type !== 'section') continue;
      }
      const path = route.startsWith('/') ? route : '/' + route;
      if (paths.has(path)) return true;
      paths.add(path);
    } else if (n.type === 'section') {
      if (frameNameError(n.name)) return true;
    }
  }
  return false;
}

// ---- repeats ----

/** Names the exported screens already give their build method's own variables. */
export const SCREEN_LOCALS = ['context', 'ref'];

/**
 * The first problem of a repeat's "each as" alias, or null: it becomes a
 * loop variable of the exported screen, so it must be a lowerCamel Dart
 * name, no keyword, not a name the screen already uses, and not a mock
 * set's name (which it would hide).
 */
export function aliasError(alias, doc = state) {
  const n = trimmed(alias);
  if (!n) return 'Name can’t be empty';
  if (/^[0-9]/.test(n)) return 'Can’t start with a number';
  if (/\s/.test(n)) return 'No spaces allowed';
  if (!/^[A-Za-z0-9_]+$/.test(n)) return 'Only letters, numbers and underscores';
  if (!/^[a-z]/.test(n)) return 'Must start with a lowercase letter';
  if (DART_KEYWORDS.includes(n)) return `“${n}” is a Dart keyword`;
  if (SCREEN_LOCALS.includes(n)) return `“${n}” is already used by the exported code`;
  if ((doc.mockSets || []).some((s) => s && trimmed(s.name) === n)) return 'A mock set already has this name';
  return null;
}

// ---- the export gate ----

// The canvas's area: its screens and sections.
const FRAME_AREA = 'screen or section names/routes';

// Every check that blocks the export, in the order the gate asks them, with
// the area a refusal names.
const EXPORT_CHECKS = [
  ['models', (doc) => anyModelError(doc)],
  ['enums', (doc) => anyEnumError(doc)],
  ['color variables', (doc) => anyColorError(doc)],
  ['text styles', (doc) => anyTypoError(doc)],
  ['providers', (doc) => anyProviderError(doc)],
  [FRAME_AREA, (doc) => anyFrameError(doc.nodes)],
];

// The order a refusal lists its areas in: the canvas first, then the boards.
const AREA_ORDER = [FRAME_AREA, 'color variables', 'text styles', 'models', 'enums', 'providers'];

/**
 * The export gate: true when any area of the document (the open one by
 * default) has a naming problem. The export button's mark, the export
 * dialog and Claude's export tool all ask this, at the moment they export.
 */
export function anyError(doc = state) {
  return EXPORT_CHECKS.some(([, bad]) => bad(doc));
}

// What the screens' verdict reads of a node: nothing for one that is neither a frame nor a section.
const framing = (n) => (n !== null && typeof n === 'object' && (n.type === 'frame' || n.type === 'section')
  ? JSON.stringify([n.type, n.name, n.routePath, n.parentId]) : null);

/**
 * `anyError` after a change that touched only the nodes whose ids `touched`
 * lists (null when any may have), from `was`, the answer before it (or
 * null): {bad, frames}, the gate and the screens' verdict with what it read
 * of each frame and section. The screens are read again only when a touched
 * node is or was one and what the verdict reads of it changed; the other
 * areas are asked as always. `find(id)` is the document's node of an id.
 */
export function gateAfter(was, touched, doc = state, find = getNode) {
  let frames = was?.frames;
  if (!frames || !Array.isArray(touched) || touched.some((id) => (frames.read.get(id) ?? null) !== framing(find(id)))) {
    const nodes = Array.isArray(doc.nodes) ? doc.nodes : [];
    const read = new Map();
    for (const n of nodes) {
      const key = framing(n);
      if (key !== null) read.set(n.id, key);
    }
    frames = { bad: anyFrameError(nodes), read };
  }
  return { bad: frames.bad || EXPORT_CHECKS.some(([area, check]) => area !== FRAME_AREA && check(doc)), frames };
}

/** The areas whose problems close the export gate, canvas first; empty when the gate is open. */
export function errorAreas(doc = state) {
  const bad = new Set(EXPORT_CHECKS.filter(([, check]) => check(doc)).map(([area]) => area));
  return AREA_ORDER.filter((area) => bad.has(area));
}
