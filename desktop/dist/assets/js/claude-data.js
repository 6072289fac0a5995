// Handlers of the design tools that act off the canvas: design tokens, app
// data and the open project. Each enforces the naming and shape rules of the
// editor's own boards and ends a change with one `commit`. The token and data
// handlers are synchronous, so a step that fails after an item was changed is
// undone by the dispatcher's snapshot taken just before; the project handlers
// that wait on the web service (comments, rename_project, export_code) change
// no document slice. What needs no page (finding items, mock data checked
// against its model, a provider's endpoints) is in claude-data-rules.js.

import { state, nextIdFor, makeColorValue, getNode } from './state.js';
import { undo, redo } from './history.js';
import { hooks } from './hooks.js';
import { getWorldPos, pageRoots, switchPage } from './nodes.js';
import { applyTheme } from './colors.js';
import { addTheme, removeTheme, loadThemeValues } from './colors-rules.js';
import {
  colorError, typoError, modelError, enumError, propError, enumValError, provNameError,
  anyError, errorAreas,
} from './validate.js';
import { parseType } from './data.js';
import { renameTypeRefs } from './models.js';
import { generate, defaultName } from './mock.js';
import { addPage } from './pages.js';
import { resolveRefsForExport } from './images.js';
import { pkgName } from './codegen.js';
import { exportModelsCode } from './export-download.js';
import * as projects from './projects.js';
import { gradientOf, needInRange } from './claude-elements.js';
import { fail, plural, isHex, isNum, isObj, clone, q, commit, setWorkPage } from './claude-shared.js';
import {
  MAX_MOCK, names, take, findBy, validated, removeFrom, checkData, providerSteps,
} from './claude-data-rules.js';

export const NEW_COLOR = '#5b8af5';
export const ROLES = Object.freeze(['primary', 'onPrimary', 'secondary', 'onSecondary', 'surface', 'onSurface',
  'surfaceContainer', 'surfaceContainerHigh', 'error', 'onError', 'outline', 'outlineVariant']);
// How long export_code waits for the host to report the zip saved.
export const LIMITS = { downloadMs: 20000 };

// ---- colours and themes ---------------------------------------------------------

function mirrorActive(color) {
  const v = color.values?.[state.activeThemeId] ?? Object.values(color.values || {})[0];
  if (!v) return;
  const c = clone(v);
  color.fillType = c.fillType;
  color.fill = c.fill;
  color.alpha = c.alpha;
  color.gradient = c.gradient;
}

function setColorValues(color, args) {
  const apply = (themeId, value, alpha, gradient) => {
    const v = clone(color.values?.[themeId]) ?? makeColorValue(NEW_COLOR);
    if (value !== undefined) {
      if (!isHex(value)) fail(`${q(value)} isn't a hex color`);
      v.fillType = 'solid';
      v.fill = value;
    }
    if (alpha !== undefined) v.alpha = Math.min(1, Math.max(0, Number(alpha) || 0));
    if (gradient !== undefined) {
      const g = gradientOf(gradient);
      v.fillType = g.fillType;
      v.gradient = g.gradient;
    }
    color.values[themeId] = v;
  };
  if (!isObj(color.values)) color.values = {};
  if (args.values !== undefined) {
    for (const [themeName, hex] of Object.entries(args.values)) {
      const theme = state.themes.find((t) => t.name === themeName);
      if (!theme) fail(`No theme ${q(themeName)} (there are: ${names(state.themes)})`);
      apply(theme.id, hex, args.alpha, args.gradient);
    }
  }
  if (args.value !== undefined) {
    for (const t of state.themes) apply(t.id, args.value, args.alpha, args.gradient);
  } else if (args.values === undefined && (args.alpha !== undefined || args.gradient !== undefined)) {
    for (const t of state.themes) apply(t.id, undefined, args.alpha, args.gradient);
  }
  mirrorActive(color);
}

function editColor(args) {
  if (args.action === 'create') {
    const id = nextIdFor('nextColorId');
    const values = {};
    for (const t of state.themes) values[t.id] = makeColorValue(NEW_COLOR);
    const color = { id, name: args.name ?? `color${id.slice(1)}`, values };
    mirrorActive(color);
    state.colors.push(color);
    validated(colorError(color), `Color ${q(color.name)}`);
    setColorValues(color, args);
    commit();
    return { ok: true, summary: `Added color ${q(color.name)}`, id };
  }
  const color = findBy(state.colors, args, 'color');
  if (args.action === 'delete') {
    removeFrom(state.colors, color);
    for (const k of Object.keys(state.colorRoles || {})) if (state.colorRoles[k] === color.id) state.colorRoles[k] = null;
    if (state.selectedColorId === color.id) state.selectedColorId = state.colors[0]?.id ?? null;
    commit();
    return { ok: true, summary: `Deleted color ${q(color.name)}` };
  }
  if (args.rename !== undefined) {
    color.name = args.rename;
    validated(colorError(color), `Color ${q(args.rename)}`);
  }
  setColorValues(color, args);
  commit();
  return { ok: true, summary: `Updated color ${q(color.name)}` };
}

function editTheme(args) {
  const name = args.name;
  if (args.action === 'create') {
    if (state.themes.some((t) => t.name === name)) fail(`There's already a theme ${q(name)}`);
    addTheme(name, args.brightness ?? 'dark');
    commit();
    return { ok: true, summary: `Added theme ${q(name)} (a copy of the current colors)` };
  }
  const theme = state.themes.find((t) => t.name === name);
  if (!theme) fail(`No theme ${q(name)} (there are: ${names(state.themes)})`);
  if (args.action === 'preview') {
    if (!applyTheme(theme.id)) loadThemeValues(theme.id);
    return { ok: true, summary: `Previewing the ${q(theme.name)} theme` };
  }
  if (args.action === 'delete') {
    if (state.themes.length <= 1) fail('A project keeps at least one theme');
    removeTheme(theme.id);
    commit();
    return { ok: true, summary: `Deleted theme ${q(theme.name)}` };
  }
  if (args.rename !== undefined) {
    if (state.themes.some((t) => t !== theme && t.name === args.rename)) fail(`There's already a theme ${q(args.rename)}`);
    theme.name = args.rename;
  }
  if (args.brightness !== undefined) theme.brightness = args.brightness;
  commit();
  return { ok: true, summary: `Updated theme ${q(theme.name)}` };
}

function colorVar(text) {
  const name = String(text).startsWith('var:') ? String(text).slice(4) : String(text);
  return state.colors.find((c) => c.name === name) ?? null;
}

function setColorRole(args) {
  if (!ROLES.includes(args.role)) fail(`Unknown role ${q(args.role)} — one of ${ROLES.join(', ')}`);
  if (!state.colorRoles || typeof state.colorRoles !== 'object') state.colorRoles = {};
  if (args.color === null || args.color === '') {
    state.colorRoles[args.role] = null;
    commit();
    return { ok: true, summary: `Cleared ${args.role}` };
  }
  const color = colorVar(args.color);
  if (!color) fail(`No color variable ${q(args.color)}`);
  state.colorRoles[args.role] = color.id;
  commit();
  return { ok: true, summary: `${args.role} → ${color.name}` };
}

function styleChanges(style, args) {
  if (args.rename !== undefined) style.name = args.rename;
  if (args.fontFamily !== undefined) style.fontFamily = String(args.fontFamily);
  if (args.fontSize !== undefined) {
    if (!isNum(args.fontSize)) fail('fontSize must be a number');
    style.fontSize = needInRange(args.fontSize, 'fontSize', 'size');
  }
  if (args.fontWeight !== undefined) style.fontWeight = String(args.fontWeight);
  if (args.lineHeight !== undefined) style.lineHeight = isNum(args.lineHeight) ? needInRange(args.lineHeight, 'lineHeight', 'size') : args.lineHeight;
  if (args.letterSpacing !== undefined) {
    style.letterSpacing = isNum(args.letterSpacing) ? needInRange(args.letterSpacing, 'letterSpacing', 'position') : args.letterSpacing;
  }
  if (args.color !== undefined) {
    if (args.color === null || args.color === '') style.colorId = null;
    else {
      const color = colorVar(args.color);
      if (!color) fail(`No color variable ${q(args.color)} — text styles use color variables`);
      style.colorId = color.id;
    }
  }
  validated(typoError(style), `Text style ${q(style.name)}`);
}

function editTextStyle(args) {
  if (args.action === 'create') {
    const id = nextIdFor('nextTypoId');
    const style = {
      id, name: args.name ?? `style${id.slice(1)}`, fontFamily: 'IBM Plex Sans', fontSize: 16,
      fontWeight: '400', lineHeight: 1.4, letterSpacing: 0, colorId: null,
    };
    state.typography.push(style);
    styleChanges(style, args);
    commit();
    return { ok: true, summary: `Added text style ${q(style.name)}`, id };
  }
  const style = findBy(state.typography, args, 'text style');
  if (args.action === 'delete') {
    removeFrom(state.typography, style);
    for (const n of state.nodes) if (n.typoId === style.id) n.typoId = null;
    if (state.selectedTypoId === style.id) state.selectedTypoId = state.typography[0]?.id ?? null;
    commit();
    return { ok: true, summary: `Deleted text style ${q(style.name)}` };
  }
  styleChanges(style, args);
  commit();
  return { ok: true, summary: `Updated text style ${q(style.name)}` };
}

// ---- models, enums, mock data, providers -----------------------------------------

function setFields(model, fields) {
  if (!Array.isArray(fields)) fail('fields is a list of {name, type, required}');
  model.properties = fields.map((f) => {
    const parsed = parseType(f.type);
    if (parsed.error) fail(`Field ${q(f.name)}: ${parsed.error}`);
    return { id: `p${take('nextPropId')}`, name: String(f.name), type: parsed.type, required: f.required !== false };
  });
  for (const field of model.properties) validated(propError(model, field), `Field ${q(field.name)}`);
}

function renameWithRefs(item, rename, check, label) {
  const from = item.name;
  item.name = rename;
  validated(check(item), `${label} ${q(rename)}`);
  renameTypeRefs(from, rename);
}

function editModel(args) {
  if (args.action === 'create') {
    const k = take('nextModelId');
    const model = { id: `m${k}`, name: args.name ?? `Model${state.nextModelId}`, properties: [] };
    state.models.push(model);
    validated(modelError(model), `Model ${q(model.name)}`);
    if (args.fields !== undefined) setFields(model, args.fields);
    commit();
    return { ok: true, summary: `Added model ${q(model.name)} with ${plural(model.properties.length, 'field')}`, id: model.id };
  }
  const model = findBy(state.models, args, 'model');
  if (args.action === 'delete') {
    removeFrom(state.models, model);
    commit();
    return { ok: true, summary: `Deleted model ${q(model.name)}` };
  }
  if (args.rename !== undefined) renameWithRefs(model, args.rename, modelError, 'Model');
  if (args.fields !== undefined) setFields(model, args.fields);
  commit();
  return { ok: true, summary: `Updated model ${q(model.name)}` };
}

function setEnumValues(en, values) {
  if (!Array.isArray(values) || !values.length) fail('values is a non-empty list of names');
  en.values = values.map((v) => ({ id: `ev${take('nextEnumValId')}`, name: String(v) }));
  for (const v of en.values) validated(enumValError(en, v), `Value ${q(v.name)}`);
}

function editEnum(args) {
  if (args.action === 'create') {
    const k = take('nextEnumId');
    const en = { id: `e${k}`, name: args.name ?? `Enum${state.nextEnumId}`, values: [{ id: `ev${take('nextEnumValId')}`, name: 'valueOne' }] };
    state.enums.push(en);
    validated(enumError(en), `Enum ${q(en.name)}`);
    if (args.values !== undefined) setEnumValues(en, args.values);
    commit();
    return { ok: true, summary: `Added enum ${q(en.name)}`, id: en.id };
  }
  const en = findBy(state.enums, args, 'enum');
  if (args.action === 'delete') {
    removeFrom(state.enums, en);
    commit();
    return { ok: true, summary: `Deleted enum ${q(en.name)}` };
  }
  if (args.rename !== undefined) renameWithRefs(en, args.rename, enumError, 'Enum');
  if (args.values !== undefined) setEnumValues(en, args.values);
  commit();
  return { ok: true, summary: `Updated enum ${q(en.name)}` };
}

function mockModel(name) {
  const model = state.models.find((m) => m.name === name);
  if (!model) fail(`No model ${q(name)} — create it with edit_model first`);
  return model;
}

function editMockData(args) {
  if (args.action === 'create') {
    const model = mockModel(args.model);
    const kind = args.kind ?? (Array.isArray(args.data) ? 'list' : 'single');
    const set = {
      id: nextIdFor('nextMockId'), name: args.name ?? defaultName(model, kind), modelId: model.id, kind,
      count: args.count ?? 5, data: null,
    };
    if (args.data !== undefined) {
      set.data = checkData(model, kind, args.data);
      if (kind === 'list') set.count = set.data.length;
    } else {
      generate(set);
    }
    state.mockSets.push(set);
    commit();
    const what = kind === 'list' ? plural(set.count, model.name) : `one ${model.name}`;
    return { ok: true, summary: `Added mock data ${q(set.name)} (${what})`, id: set.id };
  }
  const set = findBy(state.mockSets, args, 'mock data set');
  if (args.action === 'delete') {
    removeFrom(state.mockSets, set);
    commit();
    return { ok: true, summary: `Deleted mock data ${q(set.name)}` };
  }
  let shape = false;
  if (args.model !== undefined) { set.modelId = mockModel(args.model).id; shape = true; }
  if (args.kind !== undefined) { set.kind = args.kind; shape = true; }
  if (args.count !== undefined) { set.count = Math.min(MAX_MOCK, Math.max(1, args.count)); shape = true; }
  if (args.name !== undefined) set.name = String(args.name);
  const model = state.models.find((m) => m.id === set.modelId);
  if (args.action === 'regenerate') generate(set);
  else if (args.data !== undefined) {
    if (!model) fail('The set\'s model no longer exists — give "model"');
    set.data = checkData(model, set.kind, args.data);
    if (set.kind === 'list') set.count = set.data.length;
  } else if (shape) generate(set);
  commit();
  return { ok: true, summary: `${args.action === 'regenerate' ? 'Regenerated' : 'Updated'} mock data ${q(set.name)}` };
}

function editProvider(args) {
  const storeUrl = () => { if (args.base_url !== undefined) state.apiBaseUrl = String(args.base_url); };
  if (args.action === 'create') {
    const k = take('nextProviderId');
    const provider = { id: `pr${k}`, name: args.name ?? `provider${state.nextProviderId}`, output: { type: 'single', model: '' }, apis: [], load: null, preview: null };
    state.providers.push(provider);
    validated(provNameError(provider), `Provider ${q(provider.name)}`);
    providerSteps(provider, args);
    storeUrl();
    commit();
    return { ok: true, summary: `Added provider ${q(provider.name)} with ${plural(provider.apis.length, 'endpoint')}`, id: provider.id };
  }
  if (args.action === 'update' && args.id === undefined && args.name === undefined && args.base_url !== undefined) {
    storeUrl();
    commit();
    return { ok: true, summary: `API base URL set to ${state.apiBaseUrl}` };
  }
  const provider = findBy(state.providers, args, 'provider');
  if (args.action === 'delete') {
    removeFrom(state.providers, provider);
    storeUrl();
    commit();
    return { ok: true, summary: `Deleted provider ${q(provider.name)}` };
  }
  if (args.rename !== undefined) {
    provider.name = args.rename;
    validated(provNameError(provider), `Provider ${q(args.rename)}`);
  }
  providerSteps(provider, args);
  storeUrl();
  commit();
  return { ok: true, summary: `Updated provider ${q(provider.name)}` };
}

// ---- the open project ------------------------------------------------------------

/** Project calls and page services the project handlers use, replaceable by tests. */
export const project = {
  api: projects,
  reloadPins: () => hooks.reloadComments?.(),
  setNameField: (name) => {
    const field = globalThis.document?.getElementById?.('project-name');
    if (field) field.value = name;
  },
  // Resolves true once the host reports the zip saved, false when it does not in time.
  waitForDownload: (fileName) => waitForDownload(fileName),
};

function waitForDownload(fileName) {
  const api = globalThis.desktopApi;
  if (!api?.event?.listen) return Promise.resolve(false);
  return new Promise((resolve) => {
    let stop = null;
    let done = false;
    const finish = (ok) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      Promise.resolve(stop).then((fn) => (typeof fn === 'function' ? fn() : undefined)).catch(() => {});
      resolve(ok);
    };
    const timer = setTimeout(() => finish(false), LIMITS.downloadMs);
    stop = api.event.listen('download-finished', ({ payload }) => {
      if (payload && payload.name === fileName) finish(payload.ok === true);
    });
  });
}

const why = (res) => res?.error || 'request failed';

async function comments(args) {
  const id = state.projectId;
  if (!id) fail('Comments need a saved project');
  const api = project.api;
  if (args.action === 'list') {
    const res = await api.listComments(id);
    if (!res.ok) fail(`Couldn't load the comments: ${why(res)}`);
    const threads = (Array.isArray(res.data) ? res.data : []).map((t) => ({
      id: t.uuid ?? t.id, x: t.x, y: t.y, resolved: !!t.resolved,
      messages: (t.messages || []).map((m) => ({ author: m.author_name ?? null, text: m.text })),
    }));
    return { ok: true, summary: plural(threads.length, 'comment thread'), threads };
  }
  if (args.action === 'add') {
    if (!String(args.text ?? '').trim()) fail('A comment needs text');
    let x = args.x;
    let y = args.y;
    if (args.element_id !== undefined) {
      const node = getNode(args.element_id);
      if (!node) fail(`No element with id ${q(args.element_id)} — call get_design for current ids`);
      const w = getWorldPos(node);
      x = w.x + (Number(node.w) || 0);
      y = w.y;
    }
    if (!isNum(x) || !isNum(y)) fail('Pin the comment with element_id, or x and y');
    if (args.element_id === undefined) {
      needInRange(x, 'x', 'position');
      needInRange(y, 'y', 'position');
    }
    const res = await api.createComment(id, x, y, String(args.text));
    if (!res.ok) fail(`Couldn't add the comment: ${why(res)}`);
    project.reloadPins();
    return { ok: true, summary: 'Added a comment', thread_id: res.data?.uuid ?? res.data?.id ?? null };
  }
  if (!args.thread_id) fail('Give thread_id (see comments list)');
  if (args.action === 'reply') {
    if (!String(args.text ?? '').trim()) fail('A reply needs text');
    const res = await api.replyComment(id, args.thread_id, String(args.text));
    if (!res.ok) fail(`Couldn't reply: ${why(res)}`);
    project.reloadPins();
    return { ok: true, summary: 'Replied' };
  }
  const resolved = args.action === 'resolve';
  const res = await api.resolveComment(id, args.thread_id, resolved);
  if (!res.ok) fail(`Couldn't ${resolved ? 'resolve' : 'reopen'} the thread: ${why(res)}`);
  project.reloadPins();
  return { ok: true, summary: resolved ? 'Resolved the thread' : 'Reopened the thread' };
}

async function renameProject(args) {
  const name = String(args.name ?? '').trim();
  if (!name) fail('The name can\'t be empty');
  state.projectName = name;
  project.setNameField(name);
  if (state.projectId) {
    const res = await project.api.updateProject(state.projectId, { name });
    if (!res.ok) fail(`Couldn't rename: ${why(res)}`);
  }
  return { ok: true, summary: `Renamed the project to ${q(name)}` };
}

function undoTool(args) {
  const steps = Number.isInteger(args.steps) ? args.steps : 1;
  let n = 0;
  for (let i = 0; i < steps; i++) if (args.redo ? redo() : undo()) n += 1;
  return { ok: true, summary: `${args.redo ? 'Redid' : 'Undid'} ${plural(n, 'step')}` };
}

const refuseExport = () => fail(`Fix the errors first — in ${errorAreas().join(', ')} (names must follow the naming rules and be unique)`);

async function exportCode() {
  if (anyError()) refuseExport();
  await resolveRefsForExport(state.nodes);
  // The design may have changed while the pictures came (an undo, a collaborator).
  if (anyError()) refuseExport();
  // Listen before the download starts, so a quick save is not missed.
  const saving = project.waitForDownload(`${pkgName(state.projectName)}_code.zip`);
  const result = exportModelsCode(null);
  if (!result || !result.ok) fail(result?.error || 'Nothing to export yet — add a screen, model, provider or color');
  const parts = [];
  if (result.screens) parts.push(plural(result.screens, 'screen'));
  if (result.models) parts.push(plural(result.models, 'model'));
  if (result.enums) parts.push(plural(result.enums, 'enum'));
  if (result.providers) parts.push(plural(result.providers, 'provider'));
  if (result.theme) parts.push('theme');
  if (!parts.length) fail('Nothing to export yet — add a screen, model, provider or color');
  const saved = await saving;
  if (!saved) {
    fail(`Exported ${parts.join(' + ')}, but the zip wasn't saved to Downloads — ask the person to try the Export button`);
  }
  return { ok: true, summary: `Exported ${parts.join(' + ')} — the zip is in Downloads` };
}

function pageTool(args) {
  if (args.action === 'add') {
    const kind = args.kind ?? 'phone';
    const empty = state.pages.find((p) => p.kind === kind && !pageRoots(p.id).length);
    if (empty && args.new !== true) {
      fail(`The ${kind} page ${q(empty.name)} is empty — use it ({"action":"switch","id":"${empty.id}"}). Add another only if the person asked for a separate page ("new": true).`);
    }
    const res = addPage(args.name ?? '', kind);
    if (res.error) fail(res.error);
    setWorkPage(res.page.id);
    return { ok: true, summary: `Added the ${kind} page ${q(res.page.name)} and opened it`, id: res.page.id };
  }
  let page;
  if (args.id !== undefined) {
    page = state.pages.find((p) => p.id === args.id);
    if (!page) fail(`No page with id ${q(args.id)} (there are: ${names(state.pages)})`);
  } else {
    const want = String(args.name ?? '').toLowerCase();
    page = state.pages.find((p) => p.name.toLowerCase() === want);
    if (!page) fail(`No page named ${q(args.name ?? '')} (there are: ${names(state.pages)})`);
  }
  setWorkPage(page.id);
  switchPage(page.id);
  return { ok: true, summary: `Opened the ${page.kind} page ${q(page.name)}` };
}

/** The token, data and project handlers by tool name. */
export const DATA_HANDLERS = {
  edit_color: editColor,
  edit_theme: editTheme,
  set_color_role: setColorRole,
  edit_text_style: editTextStyle,
  edit_model: editModel,
  edit_enum: editEnum,
  edit_mock_data: editMockData,
  edit_provider: editProvider,
  comments,
  rename_project: renameProject,
  undo: undoTool,
  export_code: exportCode,
  page: pageTool,
};
