// Claude's tools over the person's project list. Both pages that can be open
// in the window answer them: the editor through its dispatcher and the
// dashboard through `answerProjectTools`. This module loads on the dashboard,
// so it imports nothing of the editor; the MCP tool object and its
// annotations live here and the editor's catalogue builds on them.
//
// Opening another project replaces the page (and the Claude conversation with
// it), so navigation is always handed to `later`, which runs after the turn.
// The page passes its confirmation dialog in the context (`confirm`), so this
// module stays free of views.

import { listProjects, createProject, pinProject, deleteProject } from './projects.js';

/** Annotations of tools that only read the open design. */
export const READ = Object.freeze({ readOnlyHint: true, openWorldHint: false });
/** Annotations of tools that change something without destroying it. */
export const EDIT = Object.freeze({ readOnlyHint: false, destructiveHint: false, openWorldHint: false });
/** Annotations of tools that delete. */
export const DESTROY = Object.freeze({ readOnlyHint: false, destructiveHint: true, openWorldHint: false });

/** An MCP tool object; `properties` are JSON schemas, `required` the names that must be given. */
export function toolDefinition(name, title, annotations, description, properties = {}, required = []) {
  return {
    name,
    title,
    annotations: { ...annotations },
    description,
    inputSchema: { type: 'object', properties, required: [...required], additionalProperties: false },
  };
}

const str = (description) => (description ? { type: 'string', description } : { type: 'string' });
const bool = (description) => (description ? { type: 'boolean', description } : { type: 'boolean' });

/** The five project tools, in catalogue order. */
export const PROJECT_TOOLS = Object.freeze([
  toolDefinition('list_projects', 'List projects', { readOnlyHint: true, openWorldHint: false },
    'The person\'s Brimvale projects: for each its id, name, whether they own it (only owners can delete), ' +
    'whether it is pinned, when it was last edited, and which one is open now.'),
  toolDefinition('create_project', 'Create project', EDIT,
    'Creates a new, empty project owned by the person and returns its id. "open": true opens it once your turn ends ' +
    '(the conversation is per project, so opening it ends this one).',
    { name: str('The project\'s name.'), open: bool('Open it when your turn ends.') }, ['name']),
  toolDefinition('open_project', 'Open project', EDIT,
    'Opens a project in the editor by its id from list_projects. It happens once your turn ends and ends this ' +
    'conversation — each project has its own — so do it last.',
    { id: str('The project id.') }, ['id']),
  toolDefinition('pin_project', 'Pin project', EDIT,
    'Pins a project to the top of the person\'s dashboard, or unpins it. Pins are the person\'s own; collaborators don\'t see them.',
    { id: str(), pinned: { type: ['boolean', 'null'], description: 'true to pin (default), false to unpin.' } }, ['id']),
  toolDefinition('delete_project', 'Delete project', DESTROY,
    'Deletes a project the person owns. The person is always asked to confirm in Brimvale first, and nothing is deleted ' +
    'if they decline. Deleting the open project returns to the dashboard once your turn ends.',
    { id: str() }, ['id']),
]);

// ---- argument checks -----------------------------------------------------------


function kindOf(v) {
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'list';
  if (typeof v === 'number') return Number.isInteger(v) ? 'whole number' : 'number';
  if (typeof v === 'string') return 'text';
  if (typeof v === 'boolean') return 'true/false';
  return typeof v === 'object' ? 'object' : typeof v;
}

const TYPE_WORDS = { string: 'a text', number: 'a number', integer: 'a whole number', boolean: 'true or false', object: 'an object', array: 'a list', null: 'null' };

function fits(type, v) {
  switch (type) {
    case 'string': return typeof v === 'string';
    case 'number': return typeof v === 'number' && Number.isFinite(v);
    case 'integer': return Number.isInteger(v);
    case 'boolean': return typeof v === 'boolean';
    case 'object': return v !== null && typeof v === 'object' && !Array.isArray(v);
    case 'array': return Array.isArray(v);
    case 'null': return v === null;
    default: return true;
  }
}

function valueError(schema, v, path) {
  if (schema.type !== undefined) {
    const types = Array.isArray(schema.type) ? schema.type : [schema.type];
    if (!types.some((t) => fits(t, v))) {
      const want = types.map((t) => TYPE_WORDS[t] || t).join(' or ');
      return `"${path}" must be ${want}, not ${kindOf(v)} ${JSON.stringify(v)?.slice(0, 40) ?? ''}`.trimEnd() + ' — fix the value and call again';
    }
  }
  if (schema.enum && !schema.enum.includes(v)) {
    return `"${path}" is one of ${schema.enum.join(', ')} — not ${JSON.stringify(v)}`;
  }
  if (typeof v === 'number') {
    if (schema.minimum !== undefined && v < schema.minimum) {
      return `"${path}" must be at least ${schema.minimum}${schema.maximum !== undefined ? ` and at most ${schema.maximum}` : ''}, not ${v}`;
    }
    if (schema.maximum !== undefined && v > schema.maximum) {
      return `"${path}" must be at most ${schema.maximum}${schema.minimum !== undefined ? ` (from ${schema.minimum})` : ''}, not ${v}`;
    }
  }
  if (Array.isArray(v)) {
    if (schema.minItems !== undefined && v.length < schema.minItems) {
      return `"${path}" needs at least ${schema.minItems} item${schema.minItems === 1 ? '' : 's'} — an empty list does nothing`;
    }
    if (schema.items) {
      for (let i = 0; i < v.length; i++) {
        const err = valueError(schema.items, v[i], `${path}[${i}]`);
        if (err) return err;
      }
    }
  }
  if (schema.properties && fits('object', v)) return objectError(schema, v, path);
  return null;
}

// `own`: arguments whose value the tool's handler answers itself (below).
function objectError(schema, v, path, own = null) {
  const known = Object.keys(schema.properties || {});
  const unknown = Object.keys(v).filter((k) => !known.includes(k));
  const where = path ? `${path}.` : '';
  if (schema.additionalProperties === false && unknown.length) {
    const list = unknown.map((k) => `"${where}${k}"`).join(', ');
    return `Unknown argument${unknown.length === 1 ? '' : 's'} ${list} — ${known.length ? `the arguments are ${known.join(', ')}` : 'this takes no arguments'}`;
  }
  const left = (key) => own !== null && Object.prototype.hasOwnProperty.call(own, key) && own[key](v[key]);
  for (const key of schema.required || []) {
    if (left(key)) continue;
    if (!Object.prototype.hasOwnProperty.call(v, key) || v[key] === undefined) {
      return `Missing "${where}${key}" — it is required`;
    }
  }
  for (const key of known) {
    if (!Object.prototype.hasOwnProperty.call(v, key) || left(key)) continue;
    const err = valueError(schema.properties[key], v[key], `${where}${key}`);
    if (err) return err;
  }
  return null;
}

/**
 * The first way `args` breaks a tool definition's input schema, as a
 * sentence for Claude; null when they fit. Absent arguments count as an
 * empty object.
 */
export function argumentsError(definition, args) {
  const given = args === undefined || args === null ? {} : args;
  if (!fits('object', given)) return `The arguments of ${definition.name} are an object, not ${kindOf(given)}`;
  const own = Object.prototype.hasOwnProperty.call(HANDLER_ANSWERS, definition.name) ? HANDLER_ANSWERS[definition.name] : null;
  return objectError(definition.inputSchema, given, '', own);
}

const noId = (v) => v === undefined || v === null || v === '';
const givenNonList = (v) => v !== undefined && !Array.isArray(v);

/**
 * Values that a tool's handler refuses with a text of its own, which names
 * what to give: the argument check passes them by (missing ones included)
 * so the handler's text is the one Claude reads. Per tool, per argument, a
 * test of the value; anything else is checked against the schema as usual.
 */
export const HANDLER_ANSWERS = {
  add_elements: { elements: (v) => !Array.isArray(v) || v.length === 0 },
  update_element: { properties: (v) => !fits('object', v) || !Object.keys(v).length },
  edit_text_style: { fontSize: (v) => v !== undefined && !fits('number', v) },
  edit_model: { fields: givenNonList },
  edit_enum: { values: (v) => givenNonList(v) || (Array.isArray(v) && !v.length) },
  edit_provider: { endpoints: givenNonList },
  open_project: { id: noId },
  pin_project: { id: noId },
  delete_project: { id: noId },
};

const NAMES = new Set(PROJECT_TOOLS.map((t) => t.name));

/** True for the names of the five project tools; false for anything else. */
export function isProjectTool(name) {
  return typeof name === 'string' && NAMES.has(name);
}

/** Longest project name the tools accept. */
export const MAX_PROJECT_NAME = 120;

// The bridge gives up on delete_project after 1,800 s; the dialog is declined
// a little earlier, so a click after the bridge stopped waiting deletes nothing.
export const LIMITS = { confirmMs: 1_800_000 - 10_000 };

export const editorAddress = (id) => `/editor.html?id=${encodeURIComponent(String(id ?? ''))}`;
export const DASHBOARD_ADDRESS = '/dashboard.html';

/** A failure meant for Claude; its message becomes the result's summary. */
export class ProjectToolError extends Error {}

function fail(summary) {
  throw new ProjectToolError(summary);
}

const quoted = (s) => `"${s}"`;
const why = (res) => (res && res.error) || 'request failed';

/** The HTML the delete confirmation shows, the project name escaped. */
export function deleteMessage(name) {
  const safe = String(name ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
  return `Claude wants to delete “<b>${safe}</b>”. It will be permanently deleted — this can’t be undone.`;
}

/** A project record of the web service as list_projects reports it. */
export function listEntry(p, openId) {
  const ms = Number(p.modified_at);
  return {
    id: p.uuid,
    name: p.name,
    owned: p.owned === true,
    pinned: p.pinned === true,
    edited: p.modified_at === null || p.modified_at === undefined || !Number.isFinite(ms) ? null : new Date(ms).toISOString(),
    open: openId !== null && openId !== undefined && p.uuid === openId,
  };
}

// The service calls and navigation, replaceable by tests.
export const services = {
  listProjects, createProject, pinProject, deleteProject,
  navigate: (url) => { globalThis.location.href = url; },
};

async function loadList() {
  const res = await services.listProjects();
  if (!res || !res.ok || !Array.isArray(res.data)) fail(`Couldn't load the projects: ${why(res)}`);
  return res.data;
}

async function findProject(id) {
  if (id === undefined || id === null || id === '') fail('Give the project id (from list_projects)');
  const list = await loadList();
  const p = list.find((x) => x && x.uuid === id);
  if (!p) fail(`No project with id ${quoted(id)} — use list_projects for the ids`);
  return p;
}

// Asks the person; declines by itself just before the bridge stops waiting.
async function askToDelete(name, confirm) {
  if (typeof confirm !== 'function') return false;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), LIMITS.confirmMs);
  try {
    return await confirm({
      title: 'Delete project?',
      message: deleteMessage(name),
      confirmLabel: 'Delete',
      danger: true,
      signal: abort.signal,
    });
  } finally {
    clearTimeout(timer);
  }
}

const RUNNERS = {
  async list_projects(args, ctx) {
    const list = await loadList();
    const projects = list.map((p) => listEntry(p, ctx.openId));
    const n = projects.length;
    return { ok: true, summary: `${n} project${n === 1 ? '' : 's'}`, projects };
  },

  async create_project(args, ctx) {
    const name = String(args.name ?? '').trim();
    if (!name) fail('The name can\'t be empty');
    if ([...name].length > MAX_PROJECT_NAME) fail(`The name must be within ${MAX_PROJECT_NAME} characters`);
    const res = await services.createProject({ name });
    if (!res || !res.ok || !res.data || !res.data.uuid) fail(`Couldn't create the project: ${why(res)}`);
    const id = res.data.uuid;
    ctx.changed();
    if (args.open) ctx.later(() => ctx.navigate(editorAddress(id)));
    return { ok: true, summary: `Created project ${quoted(name)}${args.open ? ' — it opens when this turn ends' : ''}`, id };
  },

  async open_project(args, ctx) {
    const p = await findProject(args.id);
    if (p.uuid === ctx.openId) return { ok: true, summary: `${quoted(p.name)} is already open` };
    ctx.later(() => ctx.navigate(editorAddress(p.uuid)));
    return { ok: true, summary: `Opening ${quoted(p.name)} when this turn ends` };
  },

  async pin_project(args, ctx) {
    const p = await findProject(args.id);
    const pinned = args.pinned !== false;
    const word = pinned ? 'pinned' : 'unpinned';
    if ((p.pinned === true) === pinned) return { ok: true, summary: `${quoted(p.name)} is already ${word}` };
    const res = await services.pinProject(p.uuid, pinned);
    if (!res || !res.ok) fail(`Couldn't ${pinned ? 'pin' : 'unpin'} it: ${why(res)}`);
    ctx.changed();
    return { ok: true, summary: `${pinned ? 'Pinned' : 'Unpinned'} ${quoted(p.name)}` };
  },

  async delete_project(args, ctx) {
    const p = await findProject(args.id);
    if (p.owned !== true) fail(`Only the owner can delete ${quoted(p.name)}, and the person doesn't own it`);
    const yes = await askToDelete(p.name, ctx.confirm);
    if (!yes) return { ok: false, summary: `The person chose not to delete ${quoted(p.name)} — nothing was deleted` };
    const res = await services.deleteProject(p.uuid);
    if (!res || !res.ok) fail(`Couldn't delete it: ${why(res)}`);
    ctx.changed();
    const wasOpen = ctx.openId !== null && ctx.openId !== undefined && p.uuid === ctx.openId;
    // The project is gone: nothing of it is left to send or keep on the way out.
    if (wasOpen) ctx.later(() => services.navigate(DASHBOARD_ADDRESS));
    return { ok: true, summary: `Deleted ${quoted(p.name)}${wasOpen ? ' — back to the dashboard when this turn ends' : ''}` };
  },
};

/**
 * Runs one project tool; resolves to a tool result and never rejects. An
 * unknown name answers "Unknown tool"; a missing context acts like the
 * dashboard's with nothing to reload; without `confirm` nothing is deleted.
 */
export async function runProjectTool(name, args, ctx = {}) {
  const context = {
    openId: ctx.openId ?? null,
    later: typeof ctx.later === 'function' ? ctx.later : (fn) => setTimeout(fn, 300),
    // The page's own way out: the editor sends or keeps what it holds first.
    navigate: typeof ctx.navigate === 'function' ? ctx.navigate : (url) => services.navigate(url),
    changed: typeof ctx.changed === 'function' ? ctx.changed : () => {},
    confirm: ctx.confirm,
  };
  if (!isProjectTool(name)) return { ok: false, summary: `Unknown tool ${quoted(name)}` };
  const refused = argumentsError(PROJECT_TOOLS.find((t) => t.name === name), args);
  if (refused) return { ok: false, summary: refused };
  try {
    return await RUNNERS[name](args && typeof args === 'object' ? args : {}, context);
  } catch (err) {
    if (err instanceof ProjectToolError) return { ok: false, summary: err.message };
    console.error('project tool failed', name, err);
    return { ok: false, summary: `${name} failed: ${err && err.message ? err.message : String(err)}` };
  }
}

/** The dashboard's answer to one relayed request: list, call or anything else. */
export async function answerDashboard(payload, { changed, confirm } = {}) {
  const { method, name } = payload || {};
  if (method === 'list') return { ok: true, tools: PROJECT_TOOLS };
  if (method === 'call') {
    return runProjectTool(name, payload.arguments, { openId: null, later: (fn) => setTimeout(fn, 300), changed, confirm });
  }
  return { ok: false, summary: 'Open a project in the editor for that' };
}

/**
 * The dashboard's listener for relayed tool requests; every request gets one
 * `tool_reply`. `confirm` is the page's confirmation dialog. Does nothing
 * outside the desktop host.
 */
export function answerProjectTools({ changed = () => {}, confirm, api = globalThis.desktopApi } = {}) {
  if (!api?.event?.listen || !api?.core?.invoke) return null;
  return api.event.listen('brimvale-tool', async (event) => {
    const payload = event?.payload || {};
    let result;
    try {
      result = await answerDashboard(payload, { changed, confirm });
    } catch (err) {
      result = { ok: false, summary: `The dashboard failed: ${err?.message || err}` };
    }
    try {
      await api.core.invoke('tool_reply', { id: payload.id, result });
    } catch (err) {
      console.error('tool_reply failed', err);
    }
  });
}
