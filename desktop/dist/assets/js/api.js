// API providers: REST data sources described for the export. A provider holds
// endpoints that share the project's base address; its output names a model,
// its `load` an endpoint whose result is its state, its `preview` a mock set
// shown while designing. Nothing here calls the network.

import { state, nextIdFor } from './state.js';
import { saveHistory } from './history.js';
import { registerBoard } from './hooks.js';
import { ddTrigger } from './dropdown.js';
import { esc } from './utils.js';
import { validModelNames, provNameError, apiNameError, bodyError } from './validate.js';
import { previewCandidates, providerPreview } from './data.js';

export { provNameError, apiNameError, bodyError, anyProviderError } from './validate.js';

export const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'];
const BODY_METHODS = ['POST', 'PUT', 'PATCH'];

const trimmed = (s) => String(s ?? '').trim();

/** Endpoints whose output has the provider's model and kind, in endpoint order. */
export function loadCandidates(provider) {
  const model = provider?.output?.model || '';
  const type = provider?.output?.type === 'list' ? 'list' : 'single';
  return (provider?.apis || []).filter((a) => (a.output?.model || '') === model
    && (a.output?.type === 'list' ? 'list' : 'single') === type);
}

/** Drops a provider's `load` when it no longer names a load candidate. */
export function dropStaleLoad(provider) {
  if (provider?.load && !loadCandidates(provider).some((a) => a.id === provider.load)) provider.load = null;
}

const strip = (s) => trimmed(s).replace(/^\/+|\/+$/g, '');

/** The endpoint's address: base, version and route joined by single slashes, then the query; no encoding. */
export function addressOf(baseUrl, endpoint) {
  const path = [baseUrl, endpoint?.version, endpoint?.route].map(strip).filter(Boolean).join('/');
  const query = (endpoint?.params || []).filter((q) => trimmed(q.key))
    .map((q) => `${trimmed(q.key)}=${trimmed(q.value)}`).join('&');
  return path + (query ? '?' + query : '');
}

/** What the address preview shows: the address, or "set base URL & route" when it is empty. */
export function addressPreview(baseUrl, endpoint) {
  return addressOf(baseUrl, endpoint) || 'set base URL & route';
}

/** Output text: "—" for none, dynamic / List<dynamic> for json, else the model or List<Model>. */
export function outputText(output, allowJson = true) {
  const m = output?.model || '';
  const list = output?.type === 'list';
  if (!m) return '—';
  if (m === 'json' && allowJson) return list ? 'List<dynamic>' : 'dynamic';
  return list ? `List<${m}>` : m;
}

// ---- edits ----

// The number of the next free id of a counter (ids already in use are skipped).
const take = (key) => Number(nextIdFor(key).replace(/^[a-z]+/, ''));

/** Adds a provider {pr<k>, provider<k>, single of nothing, no endpoints} and commits. */
export function addProvider() {
  if (state.readonly) return null;
  const k = take('nextProviderId');
  const p = { id: 'pr' + k, name: 'provider' + k, output: { type: 'single', model: '' }, apis: [], load: null, preview: null };
  state.providers.push(p);
  saveHistory();
  return p;
}

/** Adds an endpoint {a<k>, endpoint<k>, GET v1} to a provider and commits. */
export function addEndpoint(provider) {
  if (state.readonly || !provider) return null;
  const k = take('nextApiId');
  const a = {
    id: 'a' + k, name: 'endpoint' + k, method: 'GET', version: 'v1', route: '',
    params: [], headers: [], body: '', output: { type: 'single', model: '' },
  };
  (provider.apis ||= []).push(a);
  saveHistory();
  return a;
}

/** Finds an endpoint by id across all providers. */
export function findEndpoint(id) {
  for (const p of state.providers) {
    const a = (p.apis || []).find((x) => x.id === id);
    if (a) return { provider: p, endpoint: a };
  }
  return null;
}

/** Removes an endpoint and clears the `load` that pointed at it; commits. */
export function removeEndpoint(id) {
  const f = findEndpoint(id);
  if (state.readonly || !f) return;
  f.provider.apis = f.provider.apis.filter((a) => a.id !== id);
  if (f.provider.load === id) f.provider.load = null;
  saveHistory();
}

/**
 * Applies a dropdown choice. Provider fields drop that provider's stale `load`;
 * endpoint fields drop every provider's, since any endpoint can stop being a candidate.
 */
export function applyChoice(field, ownerId, value) {
  if (state.readonly) return false;
  const prov = state.providers.find((p) => p.id === ownerId);
  if (prov && ['prov-type', 'prov-model', 'prov-load', 'prov-preview'].includes(field)) {
    prov.output ||= { type: 'single', model: '' };
    if (field === 'prov-type') prov.output.type = value === 'list' ? 'list' : 'single';
    if (field === 'prov-model') prov.output.model = value;
    if (field === 'prov-load') prov.load = value || null;
    if (field === 'prov-preview') prov.preview = value || null;
    dropStaleLoad(prov);
    saveHistory();
    return true;
  }
  const f = findEndpoint(ownerId);
  if (f && ['api-method', 'api-type', 'api-model'].includes(field)) {
    const a = f.endpoint;
    a.output ||= { type: 'single', model: '' };
    if (field === 'api-method') a.method = METHODS.includes(value) ? value : a.method;
    if (field === 'api-type') a.output.type = value === 'list' ? 'list' : 'single';
    if (field === 'api-model') a.output.model = value;
    for (const p of state.providers) dropStaleLoad(p);
    saveHistory();
    return true;
  }
  return false;
}

// ---- the Provider board ----

function warn(msg, key) {
  return `<span class="tk-warn" data-warn="${esc(key)}"${msg ? ` title="${esc(msg)}"` : ' hidden'}>⚠</span>`;
}

const kindOptions = [{ value: 'single', label: 'Single' }, { value: 'list', label: 'List' }];

function modelOptions(current, withJson) {
  const valid = validModelNames();
  const opts = [{ value: '', label: '— none —' }];
  if (withJson) opts.push({ value: 'json', label: 'JSON (dynamic)' });
  for (const n of valid) opts.push({ value: n, label: n });
  if (current && !(withJson && current === 'json') && !valid.includes(current)) {
    opts.push({ value: current, label: '⚠ ' + current, cls: 'tk-bad' });
  }
  return opts;
}

function kvRows(a, list, kind, keyPh, removeTitle) {
  return (list || []).map((r) => `<div class="tk-kv" data-row="${esc(r.id)}">`
    + `<input class="tk-input" data-tk="${kind}-key" data-api="${esc(a.id)}" data-row="${esc(r.id)}" placeholder="${keyPh}" value="${esc(r.key)}" spellcheck="false">`
    + `<input class="tk-input" data-tk="${kind}-value" data-api="${esc(a.id)}" data-row="${esc(r.id)}" placeholder="Value" value="${esc(r.value)}" spellcheck="false">`
    + `<button class="tk-icon-btn" data-tk="${kind}-del" data-api="${esc(a.id)}" data-row="${esc(r.id)}" title="${removeTitle}">×</button></div>`).join('');
}

function endpointCard(p, a) {
  const id = esc(a.id);
  const ne = apiNameError(p, a);
  const be = bodyError(a);
  const method = ddTrigger({
    value: a.method, triggerClass: 'tk-dd tk-method',
    options: METHODS.map((m) => ({ value: m, label: m, cls: 'method method-' + m.toLowerCase() })),
    data: { tk: 'api-method', owner: a.id },
  });
  return `<div class="tk-card tk-endpoint" data-api="${id}"><div class="tk-card-head">`
    + `<input class="tk-input tk-title${ne ? ' invalid' : ''}" data-tk="api-name" data-api="${id}" placeholder="endpointName" value="${esc(a.name)}" spellcheck="false">`
    + warn(ne, 'api:' + a.id)
    + `<button class="tk-icon-btn" data-tk="api-del" data-api="${id}" title="Delete endpoint">×</button></div>`
    + `<div class="tk-row">${method}`
    + `<input class="tk-input tk-version" data-tk="api-version" data-api="${id}" placeholder="v1" value="${esc(a.version)}" spellcheck="false">`
    + `<input class="tk-input tk-route" data-tk="api-route" data-api="${id}" placeholder="users/:id" value="${esc(a.route)}" spellcheck="false"></div>`
    + `<div class="tk-address" data-address="${id}">${esc(addressPreview(state.apiBaseUrl, a))}</div>`
    + `<div class="tk-sub">Params</div>${kvRows(a, a.params, 'param', 'Key', 'Remove parameter')}`
    + `<button class="tk-add" data-tk="param-add" data-api="${id}">+ Add param</button>`
    + `<div class="tk-sub">Headers</div>${kvRows(a, a.headers, 'header', 'Header', 'Remove header')}`
    + `<button class="tk-add" data-tk="header-add" data-api="${id}">+ Add header</button>`
    + (BODY_METHODS.includes(a.method)
      ? `<div class="tk-sub">Body ${warn(be, 'body:' + a.id)}</div><textarea class="tk-input tk-body${be ? ' invalid' : ''}" data-tk="api-body" data-api="${id}" placeholder="{ }" spellcheck="false">${esc(a.body)}</textarea>`
      : '')
    + `<div class="tk-row"><span class="tk-sub">Output</span>`
    + ddTrigger({ value: a.output?.type === 'list' ? 'list' : 'single', options: kindOptions, triggerClass: 'tk-dd', data: { tk: 'api-type', owner: a.id } })
    + ddTrigger({ value: a.output?.model || '', options: modelOptions(a.output?.model, true), triggerClass: 'tk-dd', data: { tk: 'api-model', owner: a.id } })
    + `<span class="tk-code">${esc(outputText(a.output))}</span></div></div>`;
}

function providerCard(p) {
  const id = esc(p.id);
  const ne = provNameError(p);
  let source = '';
  if (p.output?.model) {
    const cands = loadCandidates(p);
    const outText = outputText(p.output, false);
    const loadDd = ddTrigger({
      value: p.load || '', triggerClass: 'tk-dd',
      options: [{ value: '', label: '— none —' }, ...cands.map((a) => ({ value: a.id, label: a.name }))],
      data: { tk: 'prov-load', owner: p.id },
    });
    const pcs = previewCandidates(p);
    const auto = p.preview ? null : providerPreview(p);
    const prevDd = ddTrigger({
      value: p.preview || '', triggerClass: 'tk-dd',
      options: [{ value: '', label: auto ? `Auto (${auto.name})` : 'Auto' }, ...pcs.map((s) => ({ value: s.id, label: s.name }))],
      data: { tk: 'prov-preview', owner: p.id },
    });
    const kindWord = p.output.type === 'list' ? 'a list' : 'a single';
    source = `<div class="tk-row"><span class="tk-sub">Loads with</span>${loadDd}<span class="tk-hint">${cands.length ? 'build() returns this endpoint’s result' : 'add an endpoint whose output is ' + esc(outText)}</span></div>`
      + `<div class="tk-row"><span class="tk-sub">Preview data</span>${prevDd}<span class="tk-hint">${pcs.length ? 'shown for this provider in the design tab' : `create ${kindWord} ${esc(p.output.model)} in Mock Data to preview it`}</span></div>`;
  }
  const eps = (p.apis || []).length ? p.apis.map((a) => endpointCard(p, a)).join('') : '<p class="tk-empty">No endpoints yet.</p>';
  return `<div class="tk-card tk-provider" data-provider="${id}"><div class="tk-card-head">`
    + `<input class="tk-input tk-title${ne ? ' invalid' : ''}" data-tk="prov-name" data-provider="${id}" placeholder="providerName" value="${esc(p.name)}" spellcheck="false">`
    + warn(ne, 'prov:' + p.id)
    + `<button class="tk-icon-btn" data-tk="prov-del" data-provider="${id}" title="Delete provider">×</button></div>`
    + `<div class="tk-row"><span class="tk-sub">Output</span>`
    + ddTrigger({ value: p.output?.type === 'list' ? 'list' : 'single', options: kindOptions, triggerClass: 'tk-dd', data: { tk: 'prov-type', owner: p.id } })
    + ddTrigger({ value: p.output?.model || '', options: modelOptions(p.output?.model, false), triggerClass: 'tk-dd', data: { tk: 'prov-model', owner: p.id } })
    + `<span class="tk-code">${esc(outputText(p.output, false))}</span></div>`
    + `<button class="tk-add" data-tk="api-add" data-provider="${id}">+ Add endpoint</button>`
    + source + `<div class="tk-endpoints">${eps}</div></div>`;
}

function board(doc = globalThis.document) {
  return doc?.getElementById('api-board') || null;
}

/** Redraws the Provider board; nothing on a page without it. */
export function renderApi() {
  const el = board();
  if (!el) return;
  el.innerHTML = '<div class="tk-board">'
    + `<div class="tk-row"><label class="tk-sub">Base URL</label><input class="tk-input tk-base" data-tk="base-url" placeholder="https://api.example.com" value="${esc(state.apiBaseUrl ?? '')}" spellcheck="false"></div>`
    + '<div class="tk-head"><h2>Providers</h2><button class="tk-btn" data-tk="prov-add">+ New Provider</button></div>'
    + (validModelNames().length ? '' : '<p class="tk-hint">No error-free models yet — create a valid model to use as an output.</p>')
    + (state.providers.length ? state.providers.map(providerCard).join('')
      : '<p class="tk-empty">No providers yet — click “+ New Provider” to create one.</p>')
    + '</div>';
}

function refreshInPlace(el) {
  const setWarn = (key, msg) => {
    for (const w of el.querySelectorAll('[data-warn]')) {
      if (w.dataset.warn !== key) continue;
      if (msg) { w.hidden = false; w.title = msg; } else { w.hidden = true; w.removeAttribute('title'); }
    }
  };
  for (const p of state.providers) {
    setWarn('prov:' + p.id, provNameError(p));
    for (const a of p.apis || []) {
      setWarn('api:' + a.id, apiNameError(p, a));
      setWarn('body:' + a.id, bodyError(a));
    }
  }
  for (const inp of el.querySelectorAll('input[data-tk="prov-name"]')) {
    const p = state.providers.find((x) => x.id === inp.dataset.provider);
    if (p) inp.classList.toggle('invalid', !!provNameError(p));
  }
  for (const inp of el.querySelectorAll('input[data-tk="api-name"], textarea[data-tk="api-body"]')) {
    const f = findEndpoint(inp.dataset.api);
    if (!f) continue;
    const bad = inp.dataset.tk === 'api-name' ? apiNameError(f.provider, f.endpoint) : bodyError(f.endpoint);
    inp.classList.toggle('invalid', !!bad);
  }
  for (const d of el.querySelectorAll('[data-address]')) {
    const f = findEndpoint(d.dataset.address);
    if (f) d.textContent = addressPreview(state.apiBaseUrl, f.endpoint);
  }
}

// Writes a typed field into the document; answers whether it was one of ours.
function writeField(t) {
  const tk = t.dataset.tk;
  if (tk === 'base-url') { state.apiBaseUrl = t.value; return true; }
  if (tk === 'prov-name') {
    const p = state.providers.find((x) => x.id === t.dataset.provider);
    if (p) p.name = t.value;
    return !!p;
  }
  const f = t.dataset.api && findEndpoint(t.dataset.api);
  if (!f) return false;
  const a = f.endpoint;
  if (tk === 'api-name') a.name = t.value;
  else if (tk === 'api-version') a.version = t.value;
  else if (tk === 'api-route') a.route = t.value;
  else if (tk === 'api-body') a.body = t.value;
  else {
    const m = /^(param|header)-(key|value)$/.exec(tk || '');
    if (!m) return false;
    const list = m[1] === 'param' ? a.params : a.headers;
    const row = (list || []).find((r) => r.id === t.dataset.row);
    if (!row) return false;
    row[m[2]] = t.value;
  }
  return true;
}

/** Wires the Provider board once; nothing on a page without it. */
export function initApi() {
  const el = board();
  if (!el || el.dataset.tkWired) return;
  el.dataset.tkWired = '1';
  el.addEventListener('input', (e) => {
    if (state.readonly) return;
    if (writeField(e.target)) refreshInPlace(el);
  });
  el.addEventListener('change', (e) => {
    if (state.readonly || !e.target.dataset?.tk || e.target.classList.contains('dd-trigger')) return;
    if (writeField(e.target)) saveHistory();
  });
  el.addEventListener('click', (e) => {
    const b = e.target.closest?.('button[data-tk]');
    if (!b || b.classList.contains('dd-trigger') || state.readonly) return;
    const prov = state.providers.find((p) => p.id === b.dataset.provider);
    const f = b.dataset.api ? findEndpoint(b.dataset.api) : null;
    switch (b.dataset.tk) {
      case 'prov-add': addProvider(); break;
      case 'prov-del':
        if (!prov) return;
        state.providers.splice(state.providers.indexOf(prov), 1);
        saveHistory();
        break;
      case 'api-add': addEndpoint(prov); break;
      case 'api-del': removeEndpoint(b.dataset.api); break;
      case 'param-add': case 'header-add': {
        if (!f) return;
        const isParam = b.dataset.tk === 'param-add';
        const key = isParam ? 'nextParamId' : 'nextHeaderId';
        const row = { id: (isParam ? 'q' : 'h') + take(key), key: '', value: '' };
        (f.endpoint[isParam ? 'params' : 'headers'] ||= []).push(row);
        saveHistory();
        break;
      }
      case 'param-del': case 'header-del': {
        if (!f) return;
        const k = b.dataset.tk === 'param-del' ? 'params' : 'headers';
        f.endpoint[k] = (f.endpoint[k] || []).filter((r) => r.id !== b.dataset.row);
        saveHistory();
        break;
      }
      default: return;
    }
    renderApi();
  });
  el.addEventListener('dd:change', (e) => {
    const t = e.target;
    if (applyChoice(t.dataset.tk, t.dataset.owner, e.detail.value)) renderApi();
  });
  registerBoard('api', renderApi);
  renderApi();
}
