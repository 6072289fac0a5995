// The dashboard's Settings section: one card of controls per group of
// settings, each showing the stored value; a change stores the whole
// settings object at once and says so shortly after the last change.
import { ddTrigger, triggerOptions } from './dropdown.js';
import { $ } from './utils.js';
import { SETTINGS, DEFAULT_SETTINGS, readSettings, writeSettings, settingNumber } from './home-rules.js';
import { notify, make } from './home-view.js';

export const SETTINGS_SAVED_MS = 350;

// Module state for the page's life.
const home = {
  settings: { ...DEFAULT_SETTINGS },
  savedTimer: null, // says "Settings saved" once the changes stop
};

function settingControl(row, value) {
  if (row.kind === 'dropdown') {
    const slot = make('span');
    slot.innerHTML = ddTrigger({ value, options: row.options, data: { setting: row.key } });
    return slot.firstElementChild;
  }
  if (row.kind === 'switch') {
    const label = make('label', 'switch');
    const input = make('input');
    input.type = 'checkbox';
    input.dataset.setting = row.key;
    input.checked = !!value;
    input.setAttribute('aria-label', row.label);
    label.append(input, make('span', 'slider'));
    return label;
  }
  const wrap = make('span', 'setting-number');
  const input = make('input');
  input.type = 'number';
  input.min = String(row.min);
  input.max = String(row.max);
  input.dataset.setting = row.key;
  input.value = String(value ?? '');
  input.setAttribute('aria-label', row.label);
  wrap.append(input, make('span', 'hint', row.unit));
  return wrap;
}

function drawSettings() {
  const holder = $('settings-cards');
  if (!holder) return;
  const cards = new Map();
  for (const row of SETTINGS) {
    if (!cards.has(row.card)) {
      const card = make('section', 'home-card');
      card.append(make('h2', '', row.card));
      cards.set(row.card, card);
    }
    const line = make('div', 'setting-row');
    line.append(make('span', 'setting-label', row.label), settingControl(row, home.settings[row.key]));
    cards.get(row.card).append(line);
  }
  holder.replaceChildren(...cards.values());
}

function settingChanged(key, value) {
  home.settings = { ...home.settings, [key]: value };
  writeSettings(home.settings);
  if (home.savedTimer) clearTimeout(home.savedTimer);
  home.savedTimer = setTimeout(() => {
    home.savedTimer = null;
    notify('Settings saved');
  }, SETTINGS_SAVED_MS);
}

/** Reads the stored settings, draws their cards and stores every change. */
export function wireSettings() {
  home.settings = readSettings();
  drawSettings();
  const holder = $('settings-cards');
  if (!holder) return;
  holder.addEventListener('dd:change', (e) => {
    const trigger = e.target.closest('[data-setting]');
    if (!trigger) return;
    const value = e.detail.value;
    const chosen = (triggerOptions(trigger) || []).find((o) => o.value === value);
    const label = trigger.querySelector('.dd-label');
    if (label && chosen) label.textContent = chosen.label;
    settingChanged(trigger.dataset.setting, value);
  });
  holder.addEventListener('change', (e) => {
    const input = e.target.closest('input[data-setting]');
    if (!input) return;
    const row = SETTINGS.find((s) => s.key === input.dataset.setting);
    if (!row) return;
    if (row.kind === 'switch') {
      settingChanged(row.key, input.checked);
      return;
    }
    const value = settingNumber(row, input.value);
    input.value = String(value);
    settingChanged(row.key, value);
  });
}
