// What Claude Code sees of the editor: the 29 design tools, followed by the
// five project tools, as MCP tool objects. A description is the only
// documentation Claude gets for its tool, so each says what the tool does, the
// rules it enforces and an example where the shape is not obvious.
//
// `schemaError` checks a call's arguments against its tool's schema before
// any handler runs, so a wrong type, a missing member or a number out of range
// is refused with a sentence naming the rule, and nothing changes. The check
// itself lives with the project tools, which the dashboard loads alone.

import { toolDefinition, READ, EDIT, DESTROY, PROJECT_TOOLS, argumentsError } from './project-tools.js';

export { toolDefinition, READ, EDIT, DESTROY, PROJECT_TOOLS };

/** The sentence on colour values that several descriptions end with. */
export const COLOR_HELP =
  'Colors are a hex such as "#1e293b", "transparent", or a color variable written "var:<name>" (get_data lists the variables).';

/** The element description language, appended to create_screen's and add_elements' descriptions. */
export const ELEMENT_HELP = [
  'An element is an object with a "type" and properties.',
  'container: { "type":"container", "layout":"column|row|wrap|stack|none", "gap":12, "padding":16, "fill":"#f3f4f6", "radius":12, "align":"left|center|right", "valign":"top|center|bottom", "children":[ ... ] }. Layout "none" holds exactly one child; column, row and wrap lay children out; stack positions children freely by x/y.',
  'text: { "type":"text", "text":"...", "textStyle":"<style name>", "align":"left|center|right" }; a text style gives font, size and color, and fontSize, fontWeight or color ("var:<name>") on top of it override just those; without a style: fontSize, fontWeight and a hex or "var:" color.',
  'image: { "type":"image", "search":"mountain lake", "fit":"cover|contain", "height":180, "radius":12 }; "search" takes the first free stock photo (Openverse); or "url"; neither gives a grey placeholder.',
  'icon: { "type":"icon", "icon":"mdi:home", "size":24, "color":"var:<color name>" }; any Iconify id (use search_icons); icons are tinted only by a color variable.',
  'button: { "type":"button", "text":"Sign in", "fill":"#2563eb", "color":"#ffffff", "radius":10 }; a container with a centred label.',
  'instance: { "type":"instance", "component_id":"cmp1" }; a live copy of a component.',
  'Any element also takes: name; width and height (a px number, "fill" to fill the parent, or "hug" to fit content); x and y (only inside a stack or on the bare canvas); opacity (0–1); rotation; stroke, strokeWidth, strokeStyle ("solid|dashed|dotted"); shadows ([{x,y,blur,spread,color:"var:…",alpha}]); margin; visible; locked; scroll (containers); and "props", raw node fields for anything else (see get_element).',
  'Mock data (see get_data): "bind" {"text":"item.name","src":"user.avatar_url","fill":"item.color_hex","color":"…"} fills an element from a field; "showIf" {"path":"user.role","op":"==","value":"admin"} shows it only while the condition holds (op: truthy, falsy, ==, !=, >, <, >=, <=, empty, notEmpty; enums compare by value name); on a row, column or wrap container "repeat" {"source":"exercises","as":"item"} draws its children once per list item, designed once and bound to item.<field>; paths start at a mock set\'s name, an API provider\'s name (the design shows its preview mock data; exported screens read the provider) or an enclosing repeat\'s alias; null removes any of these.',
  `Down a column children fill its width by default; along a row they fit their content, and width "fill" makes them share the row's free space (e.g. two buttons side by side). ${COLOR_HELP}`,
].join('\n');

/** Element keys handled by name; any other key is refused. */
export const SPEC_KEYS = Object.freeze([
  'type', 'name', 'children', 'component_id', 'props', 'bind', 'showIf', 'repeat', 'text', 'fontSize', 'fontWeight',
  'color', 'textStyle', 'fill', 'gradient', 'radius', 'padding', 'margin', 'gap', 'layout', 'align', 'valign', 'width',
  'height', 'size', 'x', 'y', 'opacity', 'rotation', 'flipH', 'flipV', 'stroke', 'strokeWidth', 'strokeStyle', 'shadows',
  'visible', 'locked', 'scroll', 'fit', 'icon', 'url', 'search', 'route', 'initial', 'background',
]);

/** Raw node fields that "props" may never set. */
export const MANAGED = Object.freeze(['id', 'type', 'parentId', 'children', 'componentId', 'action', 'svg', 'src']);

const ELEMENT = Object.freeze({ type: 'object', description: 'An element — see the format in the tool description.' });

const s = (description) => (description ? { type: 'string', description } : { type: 'string' });
const n = (description) => (description ? { type: 'number', description } : { type: 'number' });
const b = (description) => (description ? { type: 'boolean', description } : { type: 'boolean' });
const int = (min, max, description) => ({
  type: 'integer', minimum: min, ...(max === undefined ? {} : { maximum: max }), ...(description ? { description } : {}),
});
const oneOf = (values, description) => ({ type: 'string', enum: values, ...(description ? { description } : {}) });
const ids = (description) => ({ type: 'array', items: { type: 'string' }, minItems: 1, ...(description ? { description } : {}) });
const nullable = (type, description) => ({ type: [type, 'null'], ...(description ? { description } : {}) });
const obj = (description) => (description ? { type: 'object', description } : { type: 'object' });
const ACTION3 = oneOf(['create', 'update', 'delete']);
const OPEN_READ = Object.freeze({ readOnlyHint: true, openWorldHint: true });
const CLOSED_READ = Object.freeze({ readOnlyHint: true, openWorldHint: false });

const GRADIENT_EXAMPLE = '{"type":"linear","angle":90,"stops":[{"color":"#6366f1","pos":0},{"color":"#ec4899","pos":100}]}';

/** The 29 design tools, in catalogue order. */
export const DESIGN_TOOLS = Object.freeze([
  toolDefinition('get_design', 'Get design', READ,
    'The canvas of the open page: every section, screen and element as a tree with ids, types, names, text, layout, ' +
    'colors and navigation, plus the components and the project\'s pages. Call it before changing existing elements, to get their ids.'),
  toolDefinition('get_element', 'Get element', READ,
    'Every field of one element exactly as stored. Use it for a property get_design leaves out, or to learn the raw ' +
    'field names for update_element\'s "props".',
    { id: s() }, ['id']),
  toolDefinition('get_data', 'Get data', READ,
    'Everything off the canvas: themes, color variables (their value per theme), Material color roles, text styles, ' +
    'data models, enums, mock data sets, API providers with their endpoints, and the API base URL.'),
  toolDefinition('create_screen', 'Create screen', EDIT,
    'Adds a new screen (a routable page frame) beside the existing ones or inside a section, built from a nested ' +
    'description in one call. A screen is a column by default. Names become Dart file and class names, so use ' +
    'snake_case; other names are converted.\n' +
    'Shape: {"name":"login_page", "section_id":"<optional>", "width":393, "height":852, "background":"#ffffff", ' +
    '"padding":20, "gap":16, "layout":"column", "align":"left", "route":"/login", "initial":true, "children":[ <element>, ... ]}\n\n' +
    ELEMENT_HELP,
    {
      name: s('snake_case, e.g. "login_page".'),
      section_id: s('Put the screen inside this section.'),
      width: n('Default 393 on a phone page, 1920 on a web page.'),
      height: n('The frame\'s height; default the screen height. Taller makes the screen scroll: the device screen stays screen_height tall and the rest is below the fold.'),
      screen_height: n('The visible height; default 852 on a phone page, 1080 on a web page. Change it only for another device size.'),
      background: s(COLOR_HELP),
      padding: { description: 'A number, or {t,r,b,l}.' },
      gap: n(),
      layout: oneOf(['column', 'row', 'stack', 'none']),
      align: oneOf(['left', 'center', 'right']),
      valign: oneOf(['top', 'center', 'bottom']),
      route: s('dashed-case path, e.g. "/user-profile"; default derived from the name.'),
      initial: b('Make this the app\'s start screen.'),
      children: { type: 'array', items: ELEMENT },
    }),
  toolDefinition('create_section', 'Create section', EDIT,
    'Adds a section: a named region grouping screens, which becomes a folder in the generated code. With frame_ids ' +
    'the existing screens move into it and it is sized around them; otherwise an empty section is placed beside the ' +
    'existing content. Names are snake_case.',
    {
      name: s('snake_case, e.g. "onboarding".'),
      frame_ids: { type: 'array', items: { type: 'string' }, description: 'Screens (root frames) to move into the section.' },
      width: n(),
      height: n(),
    }),
  toolDefinition('add_elements', 'Add elements', EDIT,
    'Adds elements, with any children, inside a screen or container — after its current children, or at index. ' +
    'Without parent_id they are placed loose on the canvas at x/y.\n\n' + ELEMENT_HELP,
    {
      parent_id: s('A screen or container id from get_design.'),
      elements: { type: 'array', items: ELEMENT, minItems: 1 },
      index: int(0, undefined, 'Insert position among the parent\'s children.'),
    }, ['elements']),
  toolDefinition('update_element', 'Update element', EDIT,
    'Changes properties of one screen, section or element; only what is given changes. Takes the properties of an ' +
    'element in add_elements: text, fontSize, fontWeight, color, textStyle, fill, radius (a number or {tl,tr,br,bl}), ' +
    'padding, margin, gap, layout, align, valign, width, height, x, y, opacity, rotation, flipH, flipV, stroke, ' +
    'strokeWidth, strokeStyle, shadows, visible, locked, scroll, fit, icon, url, search, gradient; screen properties ' +
    '(route, initial); and "props" for raw node fields. Fill may be a gradient: an object with "type" linear or radial, ' +
    `"angle" and "stops", a list of {"color", "pos"}, e.g. ${GRADIENT_EXAMPLE}. ${COLOR_HELP}`,
    { id: s(), properties: obj('The properties to set.') }, ['id', 'properties']),
  toolDefinition('move_element', 'Move element', EDIT,
    'Moves an element into another screen or container (or onto the bare canvas with parent_id null) and/or reorders ' +
    'it with index. Screens can move into or out of sections. Nesting follows the editor\'s rules: a layout "none" ' +
    'container holds one child, and sections hold only screens.',
    {
      id: s(),
      parent_id: nullable('string', 'New parent; null for the canvas; leave out to stay.'),
      index: int(0),
      x: n('Position, for the canvas or a stack/section parent.'),
      y: n(),
    }, ['id']),
  toolDefinition('duplicate_elements', 'Duplicate elements', EDIT,
    'Copies elements with everything inside them, next to the elements copied. A component, or an instance of one, ' +
    'duplicates as a new instance.',
    { ids: ids() }, ['ids']),
  toolDefinition('delete_elements', 'Delete elements', DESTROY,
    'Deletes screens, sections or elements with everything inside them. The person can undo it.',
    { ids: ids() }, ['ids']),
  toolDefinition('edit_component', 'Edit component', EDIT,
    'Gives a component a new name (its master takes the same name), or detaches an instance: replaces it with a ' +
    'plain, editable copy of the component\'s design in the same place. To change every instance, edit the master ' +
    '(get_design: components → master_id); deleting the master turns its instances into plain copies.',
    {
      action: oneOf(['rename', 'detach']),
      component_id: s('For rename.'),
      name: s('For rename.'),
      id: s('For detach: the instance.'),
    }, ['action']),
  toolDefinition('make_component', 'Make component', EDIT,
    'Turns an element (not a screen or section, and with none inside it) into a reusable component. Place copies ' +
    'with add_elements {"type":"instance","component_id":…}; instances mirror the component live.',
    { id: s(), name: s() }, ['id']),
  toolDefinition('set_interaction', 'Set interaction', EDIT,
    'What tapping an element does in the app: navigate to a screen, go back, or nothing — what the Connect tool ' +
    'wires. routes adds conditional navigation, tried in order before target_screen_id, e.g. admins to another ' +
    'screen: [{"when":{"path":"user.role","op":"==","value":"admin"},"target_screen_id":"<admin screen id>"}]. ' +
    'Paths are mock-data paths in scope for the element (a mock set, or an enclosing repeat\'s item).',
    {
      id: s(),
      action: oneOf(['navigate', 'back', 'none']),
      target_screen_id: s('For navigate: the screen (frame) id.'),
      mode: oneOf(['push', 'replace', 'clear'], 'Default push.'),
      transition: oneOf(['platform', 'fade', 'slideRight', 'none'], 'Default platform.'),
      routes: { type: 'array', items: { type: 'object' }, description: 'Conditional routes: [{ when: {path, op, value}, target_screen_id }].' },
    }, ['id', 'action']),
  toolDefinition('search_icons', 'Search icons', OPEN_READ,
    'Searches the free Iconify catalogue; returns icon ids like "mdi:home" for icon elements.',
    { query: s(), limit: int(1, 60) }, ['query']),
  toolDefinition('check_design', 'Check design', READ,
    'Measures the rendered screens and reports what a person would see: text too low in contrast, elements ' +
    'overflowing their parent or the screen, content cut off at the bottom of a screen, tap targets under 44px. ' +
    'Editing tools also report these for the screen they changed. Fix every issue before finishing.',
    { id: s('A screen id; leave out to check every screen.') }),
  toolDefinition('focus', 'Focus', READ,
    'Selects elements and pans the canvas to them, to show the person something.',
    { ids: ids() }, ['ids']),

  toolDefinition('edit_color', 'Edit color variable', EDIT,
    'Creates, updates or deletes a color variable. Names are camelCase and unique (e.g. "primary", "surfaceMuted"). ' +
    '"value" sets every theme; "values" sets per theme by theme name ({"dark":"#111827","light":"#ffffff"}); ' +
    `"alpha" is 0–1; a gradient variable takes a gradient object of the same form as an element's gradient fill, e.g. ${GRADIENT_EXAMPLE}.`,
    {
      action: ACTION3,
      id: s('For update/delete (or give name).'),
      name: s(),
      rename: s('New name, for update.'),
      value: s('Hex, for every theme.'),
      values: obj('Theme name → hex.'),
      alpha: n(),
      gradient: obj(),
    }, ['action']),
  toolDefinition('edit_theme', 'Edit theme', EDIT,
    'Creates, renames or deletes a theme (every color variable has a value per theme; a new theme starts as a copy ' +
    'of the active one), or switches which theme the canvas previews. At least one theme always remains.',
    {
      action: oneOf(['create', 'rename', 'delete', 'preview']),
      name: s('The theme, or the new theme\'s name.'),
      rename: s(),
      brightness: oneOf(['dark', 'light']),
    }, ['action', 'name']),
  toolDefinition('set_color_role', 'Set color role', EDIT,
    'Maps a Material ColorScheme role to a color variable, or clears it with null, for the generated ThemeData. ' +
    'Roles: primary, onPrimary, secondary, onSecondary, surface, onSurface, surfaceContainer, surfaceContainerHigh, ' +
    'error, onError, outline, outlineVariant.',
    { role: s(), color: nullable('string', 'Color variable name.') }, ['role', 'color']),
  toolDefinition('edit_text_style', 'Edit text style', EDIT,
    'Creates, updates or deletes a text style (a typography variable text elements can use). Names are camelCase ' +
    'and unique (e.g. "headline", "bodySmall"); fontFamily is any Google Font; color is a color variable name.',
    {
      action: ACTION3,
      id: s(),
      name: s(),
      rename: s(),
      fontFamily: s(),
      fontSize: n(),
      fontWeight: oneOf(['300', '400', '500', '600', '700']),
      lineHeight: n('Multiplier, e.g. 1.4.'),
      letterSpacing: n('px'),
      color: nullable('string'),
    }, ['action']),

  toolDefinition('edit_model', 'Edit model', EDIT,
    'Creates, updates or deletes a data model (a Dart class). Names are PascalCase and unique across models and ' +
    'enums. "fields" replaces the whole field list, e.g. [{"name":"first_name","type":"String","required":true}]; ' +
    'field names are snake_case; types are Dart-style: String, int, double, bool, List<T>, Set<T>, Map<K, V>, or ' +
    'another model or enum name (e.g. "List<Address>", "Map<String, List<int>>").',
    {
      action: ACTION3,
      id: s(),
      name: s(),
      rename: s(),
      fields: {
        type: 'array',
        items: {
          type: 'object',
          properties: { name: s(), type: s(), required: b() },
          required: ['name', 'type'],
          additionalProperties: false,
        },
      },
    }, ['action']),
  toolDefinition('edit_enum', 'Edit enum', EDIT,
    'Creates, updates or deletes an enum. Names are PascalCase; values are camelCase and unique; "values" replaces the whole list.',
    { action: ACTION3, id: s(), name: s(), rename: s(), values: { type: 'array', items: { type: 'string' } } }, ['action']),
  toolDefinition('edit_mock_data', 'Edit mock data', EDIT,
    'A mock data set is instances of a model: one object, or a list of up to 50. "data" writes the values — an ' +
    'object for kind single, a list of objects for kind list — keyed by the model\'s field names, enum fields as the ' +
    'value\'s name, nested models as objects. Write data whenever realistic values depend on meaning the field names ' +
    'don\'t carry; without it values are generated from field types and names, which suits only generic fields. ' +
    '"regenerate" replaces the values with generated ones.',
    {
      action: oneOf(['create', 'update', 'regenerate', 'delete']),
      id: s(),
      model: s('Model name.'),
      kind: oneOf(['single', 'list']),
      count: int(1, 50),
      name: s('Variable name, camelCase.'),
      data: { type: ['object', 'array'], description: 'The values: an object (single) or a list of objects (list).' },
    }, ['action']),
  toolDefinition('edit_provider', 'Edit API provider', EDIT,
    'An API provider is a Riverpod provider grouping REST endpoints that share the base URL; names are camelCase. ' +
    '"endpoints" replaces the whole list, e.g. [{"name":"getUser","method":"GET","version":"v1","route":"users/:id",' +
    '"params":{"page":1},"headers":{"Accept":"application/json"},"body":"","output":"User","output_type":"single"}]. ' +
    '"output" is a model name (or "json" for endpoints), "output_type" single or list; "base_url" sets the shared API ' +
    'base URL; "load" names the endpoint whose output build() returns (it must match the provider\'s); "preview" names ' +
    'the mock set shown in the design (same model and kind; default the only matching set). A provider with a model ' +
    'output is a data source like a mock set: bind, repeat and route on "<providerName>.<field>".',
    {
      action: ACTION3,
      id: s(),
      name: s(),
      rename: s(),
      output: s('The model name for the provider\'s state.'),
      output_type: oneOf(['single', 'list']),
      endpoints: { type: 'array', items: { type: 'object' } },
      base_url: s(),
      load: nullable('string', 'The endpoint build() loads the state with.'),
      preview: nullable('string', 'The mock set shown in the design.'),
    }, ['action']),

  toolDefinition('comments', 'Comments', EDIT,
    'The project\'s comment threads: list them, start a thread pinned on an element (or at x/y), reply, or resolve ' +
    'or reopen one. Comments are posted as the signed-in person.',
    {
      action: oneOf(['list', 'add', 'reply', 'resolve', 'reopen']),
      thread_id: s(),
      element_id: s('Pin the new thread on this element.'),
      x: n(),
      y: n(),
      text: s(),
    }, ['action']),
  toolDefinition('rename_project', 'Rename project', EDIT, 'Rename the project.', { name: s() }, ['name']),
  toolDefinition('undo', 'Undo / redo', EDIT,
    'Undo (or redo) the last changes. The person\'s and Claude\'s changes share one history.',
    { redo: b(), steps: int(1, 50) }),
  toolDefinition('export_code', 'Export code', CLOSED_READ,
    'Generates the Flutter/Dart code (screens, routes, models, enums, providers, theme, typography) and downloads ' +
    'it as a zip, as the Export button does. Refuses while anything has a validation error, and says what.'),
  toolDefinition('page', 'Pages', EDIT,
    'The project\'s pages: separate canvases, each "phone" or "web" (a web page\'s screens are desktop-sized). ' +
    'get_design shows only the open page and lists the others with how many items each holds. "switch" opens a page ' +
    'by id or name; "add" makes one and opens it. Work goes on an existing page of the right kind (every project ' +
    'starts with a "Phone" and a "Web" page); adding is refused while a page of that kind is still empty; use ' +
    '"new": true only when the person asked for a separate page.',
    {
      action: oneOf(['switch', 'add']),
      id: s('switch: the page id (from get_design).'),
      name: s('switch: the page name instead of an id; add: the new page\'s name.'),
      kind: oneOf(['phone', 'web']),
      new: b('The person asked for a separate page, so add it even though an empty page of this kind exists.'),
    }, ['action']),
]);

/** Every tool the editor lists: the design tools, then the project tools. */
export const TOOLS = Object.freeze([...DESIGN_TOOLS, ...PROJECT_TOOLS]);

/** Names of the tools whose `readOnlyHint` is true. */
export const READ_ONLY = new Set(TOOLS.filter((t) => t.annotations.readOnlyHint).map((t) => t.name));

const BY_NAME = new Map(TOOLS.map((t) => [t.name, t]));

/** The definition of a tool by name, or undefined. */
export const definitionOf = (name) => BY_NAME.get(name);

/**
 * The first way `args` breaks the schema of the tool `name`, as a sentence
 * for Claude; null when they fit or the tool is unknown. Absent arguments
 * count as an empty object.
 */
export function schemaError(name, args) {
  const def = BY_NAME.get(name);
  return def ? argumentsError(def, args) : null;
}
