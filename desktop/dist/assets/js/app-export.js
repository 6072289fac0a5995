// The code-export dialog of the editor page: the export button's error mark,
// the dialog listing what can be exported by group, and the export of what
// stays ticked. Nothing happens on import.
//
// The mark only shows the gate (`anyError`); it decides nothing. Opening the
// dialog and exporting ask the gate themselves, since the design may change
// by any path (an undo from Claude, a collaborator) between the mark and the click.

import { state } from './state.js';
import { $, showToast } from './utils.js';
import { anyError, gateAfter } from './validate.js';
import { collectExportables, dartPaths } from './codegen.js';
import { exportModelsCode } from './export-download.js';
import { subscribe } from './history.js';
import { resolveRefsForExport } from './images.js';
import { closeDialog } from './app-dialogs.js';
import { TEXTS, nothingToExport, exportGroups, exportSummary, toggleAllValue } from './app-rules.js';

// The gate as the button last showed it, kept for a change that names what it touched.
let shown = null;

/**
 * Marks the export button while the gate is closed; it is never disabled, so
 * its tooltip shows. `touched`, the ids of the only nodes changed since the
 * mark was last set, when the caller knows them.
 */
export function updateExportButton(doc = globalThis.document, touched = null) {
  const btn = doc?.getElementById('btn-export-code');
  if (!btn) return;
  shown = gateAfter(touched === null ? null : shown, touched);
  const bad = shown.bad;
  btn.classList.toggle('has-error', bad);
  const tip = bad ? 'Fix errors to export' : 'Export';
  if (btn.getAttribute('data-tooltip') !== tip) btn.setAttribute('data-tooltip', tip);
}

function refuse() {
  updateExportButton();
  showToast(TEXTS.fixErrors);
}

function openExport() {
  if (anyError()) {
    refuse();
    return;
  }
  const ex = collectExportables();
  if (nothingToExport(ex)) {
    showToast(TEXTS.nothing);
    return;
  }
  const list = $('export-list');
  const modal = $('export-modal');
  if (!list || !modal) return;
  const groups = exportGroups(ex, (kind, name) => dartPaths(kind, name));
  list.replaceChildren(...groups.map((g) => {
    const box = document.createElement('div');
    box.className = 'export-group';
    box.dataset.group = g.key;
    const head = document.createElement('div');
    head.className = 'export-group-head';
    const title = document.createElement('span');
    title.className = 'export-group-title';
    title.textContent = g.title;
    const all = document.createElement('button');
    all.type = 'button';
    all.className = 'btn-link export-toggle-all';
    all.textContent = 'Toggle all';
    head.append(title, all);
    box.append(head);
    for (const item of g.items) {
      const label = document.createElement('label');
      label.className = 'export-item';
      const check = document.createElement('input');
      check.type = 'checkbox';
      check.checked = true;
      check.value = item.name;
      const name = document.createElement('span');
      name.className = 'export-item-name';
      name.textContent = item.name;
      const paths = document.createElement('span');
      paths.className = 'export-item-paths meta';
      paths.textContent = item.paths.join(', ');
      label.append(check, name, paths);
      box.append(label);
    }
    return box;
  }));
  modal.hidden = false;
}

async function runExport() {
  const selection = {};
  let any = false;
  for (const group of document.querySelectorAll('#export-list .export-group')) {
    const picked = new Set();
    for (const check of group.querySelectorAll('input[type="checkbox"]')) if (check.checked) picked.add(check.value);
    selection[group.dataset.group] = picked;
    any ||= picked.size > 0;
  }
  if (!any) {
    showToast(TEXTS.selectOne);
    return;
  }
  await resolveRefsForExport(state.nodes);
  const result = exportModelsCode(selection);
  closeDialog($('export-modal'));
  if (result?.refused) refuse();
  else showToast(exportSummary(result));
}

/**
 * Wires the export button, the dialog's confirm button and its "Toggle all"
 * links (missing elements are skipped), and keeps the button's mark on every
 * change of the document: recorded, undone, redone, amended or from outside.
 */
export function wireExport() {
  subscribe((change) => updateExportButton(undefined, typeof change.nodes === 'function' ? change.nodes() : null));
  $('btn-export-code')?.addEventListener('click', openExport);
  $('export-confirm')?.addEventListener('click', () => runExport());
  $('export-list')?.addEventListener('click', (e) => {
    const all = e.target.closest('.export-toggle-all');
    if (!all) return;
    const checks = [...all.closest('.export-group').querySelectorAll('input[type="checkbox"]')];
    const value = toggleAllValue(checks.map((c) => c.checked));
    for (const c of checks) c.checked = value;
  });
}
