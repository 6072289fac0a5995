// The one dropdown used in place of the native select, on the editor and the
// dashboard. A trigger carries its options as JSON in `data-dd-options` and its
// value in `data-dd-value`; a single document-wide handler opens one shared
// menu for whichever trigger was clicked and fires `dd:change` on it after a
// pick. Callers listen on a container and read the trigger's data attributes.

import { esc } from './utils.js';

const ARROW = '/assets/icons/arrow-down.svg';
const GAP = 4;
const EDGE = 8;

// data keys become attribute names; anything outside a safe set is dropped
// rather than written into the markup.
function dataAttrName(key) {
  const k = String(key).replace(/[A-Z]/g, (c) => '-' + c.toLowerCase());
  return /^[a-z0-9][a-z0-9_-]*$/.test(k) ? 'data-' + k : null;
}

/**
 * Markup of a dropdown trigger. The label is the option whose value equals
 * `value` (compared as strings), or the raw value when none matches.
 */
export function ddTrigger({ value, options = [], data = {}, triggerClass = '', labelCls = '' } = {}) {
  const v = value == null ? '' : String(value);
  const opts = options.map((o) => ({ ...o, value: String(o.value ?? '') }));
  const sel = opts.find((o) => o.value === v);
  const attrs = [];
  for (const [k, val] of Object.entries(data || {})) {
    const name = dataAttrName(k);
    if (name) attrs.push(`${name}="${esc(val)}"`);
  }
  const cls = ['dd-label', sel?.cls, labelCls].filter(Boolean).join(' ');
  const label = sel ? sel.label : v;
  const meta = sel?.meta ? `<span class="dd-meta meta">${esc(sel.meta)}</span>` : '';
  return `<button type="button" class="dd-trigger${triggerClass ? ' ' + esc(triggerClass) : ''}"`
    + ` data-dd-value="${esc(v)}" data-dd-options="${esc(JSON.stringify(opts))}"`
    + (attrs.length ? ' ' + attrs.join(' ') : '')
    + `><span class="${esc(cls)}">${esc(label)}</span>${meta}`
    + `<img class="dd-caret" src="${ARROW}" alt=""></button>`;
}

/** Reads a trigger's options back; null when its JSON does not parse. */
export function triggerOptions(trigger) {
  try {
    const opts = JSON.parse(trigger.getAttribute('data-dd-options') || '');
    return Array.isArray(opts) ? opts : null;
  } catch {
    return null;
  }
}

// Only these properties of an option's `font` reach the preview, each set on
// its own: a family name from outside can then never add a background, a
// position or anything else that loads or covers.
const FONT_PROPS = new Set(['font-family', 'font-size', 'font-weight', 'font-style']);

/** Applies an option's font declarations ("font-family: X; font-size: 13px") to an element, font properties only. */
export function applyFont(el, font) {
  for (const decl of String(font).split(';')) {
    const colon = decl.indexOf(':');
    if (colon < 0) continue;
    const prop = decl.slice(0, colon).trim().toLowerCase();
    if (FONT_PROPS.has(prop)) el.style.setProperty(prop, decl.slice(colon + 1).trim());
  }
}

// The dropdown's page state, shared by every trigger on the page.
const dropdown = {
  menu: null, // the one menu element, made on first open
  openTrigger: null, // the trigger whose menu is open
  installedOn: null, // the document the handlers are on
};

/** Closes the open menu, if any. */
export function closeDropdown() {
  if (dropdown.menu) dropdown.menu.style.display = 'none';
  dropdown.openTrigger = null;
}

function ensureMenu(doc) {
  if (dropdown.menu && dropdown.menu.ownerDocument === doc && dropdown.menu.isConnected) return dropdown.menu;
  dropdown.menu = doc.createElement('div');
  dropdown.menu.className = 'dd-menu';
  dropdown.menu.style.display = 'none';
  doc.body.appendChild(dropdown.menu);
  return dropdown.menu;
}

function openFor(trigger) {
  const opts = triggerOptions(trigger);
  if (!opts) return;
  const doc = trigger.ownerDocument;
  const m = ensureMenu(doc);
  m.textContent = '';
  const current = trigger.getAttribute('data-dd-value') ?? '';
  let lastGroup;
  for (const o of opts) {
    if (o.group && o.group !== lastGroup) {
      const g = doc.createElement('div');
      g.className = 'dd-group';
      g.textContent = o.group;
      m.appendChild(g);
    }
    lastGroup = o.group;
    const item = doc.createElement('div');
    item.className = 'dd-item';
    const val = String(o.value ?? '');
    item.dataset.val = val;
    if (val === current) item.classList.add('active');
    if (o.disabled) item.classList.add('disabled');
    if (o.meta) item.classList.add('has-meta');
    if (o.title) item.title = String(o.title);
    const label = doc.createElement('span');
    label.className = ['dd-item-label', o.cls].filter(Boolean).join(' ');
    label.textContent = String(o.label ?? val);
    if (o.font) applyFont(label, o.font);
    item.appendChild(label);
    if (o.meta) {
      const meta = doc.createElement('span');
      meta.className = 'dd-meta meta';
      meta.textContent = String(o.meta);
      item.appendChild(meta);
    }
    m.appendChild(item);
  }
  m.style.display = 'block';
  dropdown.openTrigger = trigger;
  place(m, trigger.closest('.input-affix') || trigger);
}

// Placed at once, not in a frame: the menu is in place when the click that
// opens it returns, and its height follows from the width just set.
function place(m, anchor) {
  const win = anchor.ownerDocument.defaultView;
  const r = anchor.getBoundingClientRect();
  m.style.position = 'fixed';
  m.style.left = r.left + 'px';
  m.style.minWidth = r.width + 'px';
  m.style.top = r.bottom + GAP + 'px';
  const h = m.offsetHeight;
  if (r.bottom + GAP + h > win.innerHeight - EDGE) {
    m.style.top = Math.max(EDGE, r.top - GAP - h) + 'px';
  }
}

function onClick(e) {
  const t = e.target;
  if (!t || !t.closest) return;
  const item = dropdown.menu && dropdown.menu.contains(t) ? t.closest('.dd-item') : null;
  if (item) {
    if (item.classList.contains('disabled')) return;
    const trigger = dropdown.openTrigger;
    closeDropdown();
    if (!trigger) return;
    const value = item.dataset.val;
    trigger.setAttribute('data-dd-value', value);
    trigger.dispatchEvent(new trigger.ownerDocument.defaultView.CustomEvent('dd:change', {
      bubbles: true, detail: { value },
    }));
    return;
  }
  if (dropdown.menu && dropdown.menu.contains(t)) return;
  const trigger = t.closest('.dd-trigger');
  if (trigger && trigger.hasAttribute('data-dd-options') && trigger.hasAttribute('data-dd-value')) {
    e.stopPropagation();
    e.preventDefault();
    if (dropdown.openTrigger === trigger) closeDropdown();
    else openFor(trigger);
    return;
  }
  closeDropdown();
}

function onScroll(e) {
  if (dropdown.menu && e.target && (e.target === dropdown.menu || (e.target.nodeType === 1 && dropdown.menu.contains(e.target)))) return;
  closeDropdown();
}

/** Installs the document-wide dropdown handling; a second call on the same document does nothing. */
export function initDropdowns(doc = globalThis.document) {
  if (!doc || dropdown.installedOn === doc) return;
  dropdown.installedOn = doc;
  // capture so that panels stopping propagation cannot keep a menu open forever
  doc.addEventListener('click', onClick, true);
  doc.defaultView.addEventListener('resize', closeDropdown);
  doc.addEventListener('scroll', onScroll, true);
}
