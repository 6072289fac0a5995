// The rules Claude's data tools share, as plain functions over the store:
// finding an item by id or name, turning a refused naming rule into the
// tool's failure, mock data checked against its model, and an API
// provider's endpoints, load and preview built from the tool's arguments.
// Nothing here reads the page; a refusal fails through `fail`, so the
// dispatcher puts the document back.

import { state, nextIdFor } from './state.js';
import { modelByName, enumByName, previewCandidates } from './data.js';
import { apiNameError } from './validate.js';
import { fail, isNum, isObj, q } from './claude-shared.js';

/** The HTTP methods an endpoint may use. */
export const METHODS = Object.freeze(['GET', 'POST', 'PUT', 'PATCH', 'DELETE']);
/** The most items a mock list holds. */
export const MAX_MOCK = 50;

/** The items' names joined by commas, or "none" for an empty list. */
export const names = (list) => (list.length ? list.map((x) => x.name).join(', ') : 'none');
/** The next number of an id counter (the id without its letters). */
export const take = (key) => Number(nextIdFor(key).replace(/^[a-z]+/, ''));

/** The item by args.id, else by args.name; fails naming what was asked for. */
export function findBy(list, args, what) {
  if (args.id !== undefined && args.id !== null) {
    const item = list.find((x) => x.id === args.id);
    if (!item) fail(`No ${what} with id ${q(args.id)} — see get_data`);
    return item;
  }
  const item = list.find((x) => x.name === args.name);
  if (!item) fail(`No ${what} named ${q(args.name)} — see get_data`);
  return item;
}

/** Fails "<what>: <error>" for a non-empty error text. */
export function validated(error, what) {
  if (error) fail(`${what}: ${error}`);
}

/** Takes the item out of the list; nothing when it is not there. */
export function removeFrom(list, item) {
  const i = list.indexOf(item);
  if (i >= 0) list.splice(i, 1);
}

// ---- mock data ---------------------------------------------------------------------

const TYPE_WORD = { String: 'text', int: 'a whole number', double: 'a number', bool: 'true or false' };

function checkValue(type, value, path) {
  const bad = (what) => fail(`${path} must be ${what}, got ${JSON.stringify(value)}`);
  const base = type?.base;
  if (base === 'String') return typeof value === 'string' ? value : bad(TYPE_WORD.String);
  if (base === 'int') return Number.isInteger(value) ? value : bad(TYPE_WORD.int);
  if (base === 'double') return isNum(value) ? value : bad(TYPE_WORD.double);
  if (base === 'bool') return typeof value === 'boolean' ? value : bad(TYPE_WORD.bool);
  if (base === 'List' || base === 'Set') {
    if (!Array.isArray(value)) bad('a list');
    return value.map((v, i) => checkValue(type.args[0], v, `${path}[${i}]`));
  }
  if (base === 'Map') {
    if (!isObj(value)) bad('an object');
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, checkValue(type.args[1], v, `${path}.${k}`)]));
  }
  const en = enumByName(base);
  if (en) {
    const vals = (en.values || []).map((v) => v.name);
    return vals.includes(value) ? value : bad(`one of ${en.name}'s values (${vals.join(', ')})`);
  }
  const model = modelByName(base);
  if (model) return checkObject(model, value, path);
  return fail(`${path} has type ${base}, which no longer exists — fix the model first`);
}

function checkObject(model, value, path) {
  if (!isObj(value)) fail(`${path} must be a ${model.name} object`);
  const fields = model.properties || [];
  const extra = Object.keys(value).filter((k) => !fields.some((f) => f.name === k));
  if (extra.length) {
    fail(`${path} has no field ${extra.map(q).join(', ')} — ${model.name}'s fields are ${fields.map((f) => f.name).join(', ')}`);
  }
  const out = {};
  for (const f of fields) {
    const v = value[f.name];
    if (v === undefined || v === null) {
      if (f.required !== false) fail(`${path}.${f.name} is required`);
      out[f.name] = null;
    } else {
      out[f.name] = checkValue(f.type, v, `${path}.${f.name}`);
    }
  }
  return out;
}

/**
 * Mock data checked against its model: for kind "list" a non-empty list of
 * at most MAX_MOCK objects, else one object. Each object has only the
 * model's fields, each required one given, each value of its field's type
 * (enums by value name, nested models as objects); missing optional fields
 * become null. Returns the checked copy; fails naming the path of the first
 * value that is wrong.
 */
export function checkData(model, kind, data) {
  if (kind === 'list') {
    if (!Array.isArray(data) || !data.length) fail('For a list, "data" is a non-empty list of objects');
    if (data.length > MAX_MOCK) fail(`A mock list holds at most ${MAX_MOCK} items`);
    return data.map((row, i) => checkObject(model, row, `data[${i}]`));
  }
  if (Array.isArray(data)) fail('For kind single, "data" is one object — or use kind "list"');
  return checkObject(model, data, 'data');
}

// ---- API providers -----------------------------------------------------------------

/** A provider's or endpoint's output model by name: "" for none, "json" for an endpoint's raw JSON; fails for a model that is not there. */
export function outputModel(name, forEndpoint) {
  if (name === undefined || name === null || name === '') return '';
  if (forEndpoint && name === 'json') return 'json';
  if (!state.models.some((m) => m.name === name)) fail(`No model ${q(name)}${forEndpoint ? ' (or use "json")' : ''}`);
  return name;
}

const pairs = (obj, prefix, counter) => (isObj(obj)
  ? Object.entries(obj).map(([key, value]) => ({ id: `${prefix}${take(counter)}`, key, value: String(value) }))
  : []);

/** Replaces a provider's endpoints with ones built from the tool's list (method GET, version v1 and empty route by default); fails on a bad method, output or name. */
export function setEndpoints(provider, endpoints) {
  if (!Array.isArray(endpoints)) fail('endpoints is a list');
  provider.apis = endpoints.map((e) => {
    const ep = isObj(e) ? e : {};
    const k = take('nextApiId');
    const method = String(ep.method ?? 'GET').toUpperCase();
    if (!METHODS.includes(method)) fail(`Method ${q(ep.method)} — GET, POST, PUT, PATCH or DELETE`);
    let body = '';
    if (typeof ep.body === 'string') body = ep.body;
    else if (ep.body !== undefined && ep.body !== null) body = JSON.stringify(ep.body, null, 2);
    return {
      id: `a${k}`,
      name: ep.name !== undefined ? String(ep.name) : `endpoint${state.nextApiId}`,
      method,
      version: ep.version !== undefined ? String(ep.version) : 'v1',
      route: ep.route !== undefined ? String(ep.route) : '',
      params: pairs(ep.params, 'q', 'nextParamId'),
      headers: pairs(ep.headers, 'h', 'nextHeaderId'),
      body,
      output: { type: ep.output_type === 'list' ? 'list' : 'single', model: outputModel(ep.output, true) },
    };
  });
  for (const a of provider.apis) validated(apiNameError(provider, a), `Endpoint ${q(a.name)}`);
}

/**
 * Applies the tool's provider fields in order: output model and type,
 * endpoints, then `load` (an endpoint whose output matches the provider's)
 * and `preview` (a mock set that fits its output); null or "" clears either.
 */
export function providerSteps(provider, args) {
  if (args.output !== undefined) provider.output = { ...provider.output, model: outputModel(args.output, false) };
  if (args.output_type !== undefined) provider.output = { ...provider.output, type: args.output_type };
  if (args.endpoints !== undefined) setEndpoints(provider, args.endpoints);
  const describeOut = (o) => `${o?.type === 'list' ? 'list' : 'single'} ${o?.model || 'nothing'}`;
  if (args.load !== undefined) {
    if (args.load === null || args.load === '') provider.load = null;
    else {
      const ep = (provider.apis || []).find((a) => a.name === args.load);
      if (!ep) fail(`Provider ${q(provider.name)} has no endpoint ${q(args.load)}`);
      const same = (ep.output?.type === 'list') === (provider.output?.type === 'list') && (ep.output?.model || '') === (provider.output?.model || '');
      if (!same) fail(`load: ${q(ep.name)} returns ${describeOut(ep.output)}, but the provider holds ${describeOut(provider.output)}`);
      provider.load = ep.id;
    }
  }
  if (args.preview !== undefined) {
    if (args.preview === null || args.preview === '') provider.preview = null;
    else {
      const sets = previewCandidates(provider);
      const set = sets.find((s) => s.name === args.preview);
      if (!set) {
        const kind = provider.output?.type === 'list' ? 'list' : 'single';
        fail(`preview: no ${kind} mock set of ${provider.output?.model || 'nothing'} named ${q(args.preview)} (there are: ${names(sets)})`);
      }
      provider.preview = set.id;
    }
  }
}
