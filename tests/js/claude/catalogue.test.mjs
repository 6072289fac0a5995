// The tool catalogue as MCP clients see it, and the argument checks that run
// before any handler.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ListToolsResultSchema } from '@modelcontextprotocol/sdk/types.js';

import {
  TOOLS, DESIGN_TOOLS, PROJECT_TOOLS, READ_ONLY, ELEMENT_HELP, COLOR_HELP, SPEC_KEYS, MANAGED, schemaError,
} from '../../../desktop/dist/assets/js/claude-catalogue.js';

const ORDER = [
  'get_design', 'get_element', 'get_data', 'create_screen', 'create_section', 'add_elements', 'update_element',
  'move_element', 'duplicate_elements', 'delete_elements', 'edit_component', 'make_component', 'set_interaction',
  'search_icons', 'check_design', 'focus', 'edit_color', 'edit_theme', 'set_color_role', 'edit_text_style',
  'edit_model', 'edit_enum', 'edit_mock_data', 'edit_provider', 'comments', 'rename_project', 'undo', 'export_code',
  'page', 'list_projects', 'create_project', 'open_project', 'pin_project', 'delete_project',
];

test('the catalogue lists 34 tools in order: 29 design tools, then the 5 project tools', () => {
  assert.deepEqual(TOOLS.map((t) => t.name), ORDER);
  assert.equal(DESIGN_TOOLS.length, 29);
  assert.deepEqual(TOOLS.slice(29), [...PROJECT_TOOLS]);
});

test('the official SDK accepts the list, and every tool has a title, a description and a closed object schema', () => {
  const parsed = ListToolsResultSchema.parse({ tools: TOOLS });
  assert.equal(parsed.tools.length, 34);
  for (const t of TOOLS) {
    assert.ok(t.title && t.description.length >= 18, t.name);
    assert.equal(t.inputSchema.type, 'object', t.name);
    assert.equal(t.inputSchema.additionalProperties, false, t.name);
    assert.ok(Array.isArray(t.inputSchema.required), t.name);
    for (const r of t.inputSchema.required) assert.ok(r in t.inputSchema.properties, `${t.name}.${r}`);
  }
});

test('read-only tools are exactly those with the read hint', () => {
  assert.deepEqual([...READ_ONLY].sort(), ['check_design', 'export_code', 'focus', 'get_data', 'get_design', 'get_element', 'list_projects', 'search_icons']);
  const byName = Object.fromEntries(TOOLS.map((t) => [t.name, t]));
  assert.equal(byName.delete_elements.annotations.destructiveHint, true);
  assert.equal(byName.delete_project.annotations.destructiveHint, true);
  assert.equal(byName.search_icons.annotations.openWorldHint, true);
});

test('the element language rides on create_screen and add_elements, with the colour sentence', () => {
  const byName = Object.fromEntries(TOOLS.map((t) => [t.name, t]));
  assert.equal(ELEMENT_HELP.split('\n').length, 10);
  assert.ok(ELEMENT_HELP.endsWith(COLOR_HELP));
  for (const name of ['create_screen', 'add_elements']) assert.ok(byName[name].description.endsWith(`\n\n${ELEMENT_HELP}`), name);
  assert.match(byName.create_screen.description, /Shape: \{"name":"login_page"/);
  assert.deepEqual(byName.create_screen.inputSchema.properties.layout.enum, ['column', 'row', 'stack', 'none']);
  assert.deepEqual(byName.edit_text_style.inputSchema.properties.fontWeight.enum, ['300', '400', '500', '600', '700']);
  assert.equal(SPEC_KEYS.length, 45);
  assert.equal(MANAGED.length, 8);
});

test('arguments are checked against the schema, naming the rule', () => {
  const cases = [
    ['get_design', {}, null],
    ['get_design', undefined, null],
    ['get_design', { page: 'Phone' }, 'Unknown argument "page" — this takes no arguments'],
    ['update_element', { id: 'n1', properties: {}, extra: 1 }, 'Unknown argument "extra" — the arguments are id, properties'],
    ['update_element', { properties: { text: 'x' } }, 'Missing "id" — it is required'],
    ['update_element', { id: 7, properties: {} }, '"id" must be a text, not whole number 7 — fix the value and call again'],
    // Values the handler refuses with its own text, naming what to give, pass the check.
    ['add_elements', { elements: [] }, null],
    ['add_elements', {}, null],
    ['add_elements', { elements: 'a title' }, null],
    ['add_elements', { elements: [3] }, '"elements[0]" must be an object, not whole number 3 — fix the value and call again'],
    ['update_element', { id: 'n1' }, null],
    ['edit_enum', { action: 'create', values: 'a' }, null],
    ['edit_enum', { action: 'create', values: [1] }, '"values[0]" must be a text, not whole number 1 — fix the value and call again'],
    ['edit_model', { action: 'create', fields: {} }, null],
    ['edit_provider', { action: 'create', endpoints: 'x' }, null],
    ['edit_text_style', { action: 'create', fontSize: '12' }, null],
    ['open_project', {}, null],
    ['open_project', { id: null }, null],
    ['open_project', { id: 5 }, '"id" must be a text, not whole number 5 — fix the value and call again'],
    ['delete_project', {}, null],
    ['add_elements', { elements: [{}], index: -1 }, '"index" must be at least 0, not -1'],
    ['add_elements', { elements: [{}], index: 1.5 }, '"index" must be a whole number, not number 1.5 — fix the value and call again'],
    ['search_icons', { query: 'home', limit: 61 }, '"limit" must be at most 60 (from 1), not 61'],
    ['undo', { steps: 0 }, '"steps" must be at least 1 and at most 50, not 0'],
    ['create_screen', { layout: 'grid' }, '"layout" is one of column, row, stack, none — not "grid"'],
    ['move_element', { id: 'n1', parent_id: null }, null],
    ['set_color_role', { role: 'primary', color: null }, null],
    ['set_color_role', { role: 'primary', color: 3 }, '"color" must be a text or null, not whole number 3 — fix the value and call again'],
    ['edit_model', { action: 'create', fields: [{ name: 'a', type: 'String', nullable: true }] }, 'Unknown argument "fields[0].nullable" — the arguments are name, type, required'],
    ['edit_model', { action: 'create', fields: [{ name: 'a' }] }, 'Missing "fields[0].type" — it is required'],
    ['edit_mock_data', { action: 'create', data: 'rows' }, '"data" must be an object or a list, not text "rows" — fix the value and call again'],
    ['delete_elements', { ids: ['n1', 2] }, '"ids[1]" must be a text, not whole number 2 — fix the value and call again'],
    ['get_element', [], 'The arguments of get_element are an object, not list'],
    ["pin_project", { id: "p1", pinned: "yes" }, "\"pinned\" must be true or false or null, not text \"yes\" — fix the value and call again"],
    ['no_such_tool', { a: 1 }, null],
  ];
  for (const [name, args, want] of cases) assert.equal(schemaError(name, args), want, `${name} ${JSON.stringify(args)}`);
});
