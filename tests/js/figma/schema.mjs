// The Figma schema the fixtures are written with. Every field name of
// Figma's own schema that the paste mapping reads is listed here and nowhere
// else in the tests; builders below make nodes, paints and payload messages.

import { defineSchema, encodeSchema, encodeMessage } from './kiwi-writer.mjs';

const m = (name, fields) => ({ name, kind: 'MESSAGE', fields });
const s = (name, fields) => ({ name, kind: 'STRUCT', fields });
const e = (name, names) => ({ name, kind: 'ENUM', fields: names.map((n) => ({ name: n })) });
const f = (name, type, isArray = false) => ({ name, type, isArray });

export const NODE_TYPES = ['NONE', 'DOCUMENT', 'CANVAS', 'GROUP', 'FRAME', 'BOOLEAN_OPERATION', 'VECTOR', 'STAR', 'LINE',
  'ELLIPSE', 'RECTANGLE', 'REGULAR_POLYGON', 'ROUNDED_RECTANGLE', 'TEXT', 'SLICE', 'SYMBOL', 'INSTANCE', 'STICKY',
  'SHAPE_WITH_TEXT', 'CONNECTOR', 'CODE_BLOCK', 'WIDGET', 'STAMP', 'MEDIA', 'HIGHLIGHT', 'SECTION', 'SECTION_OVERLAY',
  'WASHI_TAPE', 'VARIABLE', 'VARIABLE_SET', 'POLYGON', 'TABLE'];

export const FIGMA_DEFINITIONS = [
  e('NodeType', NODE_TYPES),
  e('PaintType', ['SOLID', 'GRADIENT_LINEAR', 'GRADIENT_RADIAL', 'GRADIENT_ANGULAR', 'GRADIENT_DIAMOND', 'IMAGE', 'EMOJI', 'VIDEO']),
  e('EffectType', ['INNER_SHADOW', 'DROP_SHADOW', 'FOREGROUND_BLUR', 'BACKGROUND_BLUR']),
  e('ImageScaleMode', ['STRETCH', 'FIT', 'FILL', 'TILE', 'CROP']),
  e('StackMode', ['NONE', 'HORIZONTAL', 'VERTICAL']),
  e('StackWrap', ['NO_WRAP', 'WRAP']),
  e('StackAlign', ['MIN', 'CENTER', 'MAX', 'BASELINE', 'SPACE_EVENLY']),
  e('StackSize', ['FIXED', 'RESIZE_TO_FIT', 'RESIZE_TO_FIT_WITH_IMPLICIT_SIZE']),
  e('StackAlignSelf', ['AUTO', 'STRETCH']),
  e('TextAlignHorizontal', ['LEFT', 'CENTER', 'RIGHT', 'JUSTIFIED']),
  e('TextAutoResize', ['NONE', 'WIDTH_AND_HEIGHT', 'HEIGHT']),
  e('NumberUnits', ['RAW', 'PIXELS', 'PERCENT']),
  s('GUID', [f('sessionID', 'uint'), f('localID', 'uint')]),
  s('Color', [f('r', 'float'), f('g', 'float'), f('b', 'float'), f('a', 'float')]),
  s('Vector', [f('x', 'float'), f('y', 'float')]),
  s('Matrix', [f('m00', 'float'), f('m01', 'float'), f('m02', 'float'), f('m10', 'float'), f('m11', 'float'), f('m12', 'float')]),
  s('ParentIndex', [f('guid', 'GUID'), f('position', 'string')]),
  m('Number', [f('value', 'float'), f('units', 'NumberUnits')]),
  m('FontName', [f('family', 'string'), f('style', 'string'), f('postscript', 'string')]),
  m('TextData', [f('characters', 'string')]),
  m('SymbolData', [f('symbolID', 'GUID')]),
  m('VectorData', [f('vectorNetworkBlob', 'uint'), f('normalizedSize', 'Vector')]),
  m('Image', [f('hash', 'byte', true), f('name', 'string')]),
  m('ColorStop', [f('color', 'Color'), f('position', 'float')]),
  m('AssetRef', [f('key', 'string'), f('version', 'string')]),
  m('VariableID', [f('guid', 'GUID'), f('assetRef', 'AssetRef')]),
  m('VariableAnyValue', [f('boolValue', 'bool'), f('textValue', 'string'), f('floatValue', 'float'), f('alias', 'VariableID'), f('colorValue', 'Color')]),
  m('VariableData', [f('value', 'VariableAnyValue'), f('dataType', 'string')]),
  m('VariableDataValuesEntry', [f('modeID', 'GUID'), f('variableData', 'VariableData')]),
  m('VariableDataValues', [f('entries', 'VariableDataValuesEntry', true)]),
  m('VariableSetMode', [f('id', 'GUID'), f('name', 'string')]),
  m('Paint', [f('type', 'PaintType'), f('color', 'Color'), f('opacity', 'float'), f('visible', 'bool'),
    f('stops', 'ColorStop', true), f('transform', 'Matrix'), f('image', 'Image'), f('imageScaleMode', 'ImageScaleMode'),
    f('colorVar', 'VariableData')]),
  m('Effect', [f('type', 'EffectType'), f('color', 'Color'), f('offset', 'Vector'), f('radius', 'float'),
    f('visible', 'bool'), f('spread', 'float')]),
  m('NodeChange', [
    f('guid', 'GUID'), f('parentIndex', 'ParentIndex'), f('type', 'NodeType'), f('name', 'string'),
    f('visible', 'bool'), f('locked', 'bool'), f('opacity', 'float'), f('size', 'Vector'), f('transform', 'Matrix'),
    f('fillPaints', 'Paint', true), f('strokePaints', 'Paint', true), f('strokeWeight', 'float'),
    f('dashPattern', 'float', true), f('effects', 'Effect', true), f('cornerRadius', 'float'),
    f('rectangleCornerRadiiIndependent', 'bool'), f('rectangleTopLeftCornerRadius', 'float'),
    f('rectangleTopRightCornerRadius', 'float'), f('rectangleBottomRightCornerRadius', 'float'),
    f('rectangleBottomLeftCornerRadius', 'float'),
    f('stackMode', 'StackMode'), f('stackWrap', 'StackWrap'), f('stackSpacing', 'float'),
    f('stackCounterSpacing', 'float'), f('stackHorizontalPadding', 'float'), f('stackVerticalPadding', 'float'),
    f('stackPaddingRight', 'float'), f('stackPaddingBottom', 'float'), f('stackPrimaryAlignItems', 'StackAlign'),
    f('stackCounterAlignItems', 'StackAlign'), f('stackPrimarySizing', 'StackSize'), f('stackCounterSizing', 'StackSize'),
    f('stackChildPrimaryGrow', 'float'), f('stackChildAlignSelf', 'StackAlignSelf'),
    f('textData', 'TextData'), f('fontSize', 'float'), f('fontName', 'FontName'), f('lineHeight', 'Number'),
    f('letterSpacing', 'Number'), f('textAlignHorizontal', 'TextAlignHorizontal'), f('textAutoResize', 'TextAutoResize'),
    f('symbolData', 'SymbolData'), f('vectorData', 'VectorData'), f('internalOnly', 'bool'), f('key', 'string'),
    f('variableSetID', 'VariableID'), f('variableDataValues', 'VariableDataValues'),
    f('variableSetModes', 'VariableSetMode', true),
  ]),
  m('Blob', [f('bytes', 'byte', true)]),
  m('Message', [f('type', 'uint'), f('sessionID', 'uint'), f('nodeChanges', 'NodeChange', true), f('blobs', 'Blob', true)]),
];

export const FIGMA_SCHEMA = defineSchema(FIGMA_DEFINITIONS);

/** The schema chunk and the message chunk of a payload whose message is `message`. */
export function figmaChunks(message) {
  return [encodeSchema(FIGMA_SCHEMA), encodeMessage(FIGMA_SCHEMA, message)];
}

// ---- node builders ----------------------------------------------------------

export const DOC = { sessionID: 0, localID: 0 };
export const PAGE = { sessionID: 0, localID: 1 };
export const INTERNAL = { sessionID: 0, localID: 2 };

/** Translation matrix, optionally rotated by `deg` degrees. */
export function at(x, y, deg = 0) {
  const r = (deg * Math.PI) / 180;
  return { m00: Math.cos(r), m01: -Math.sin(r), m02: x, m10: Math.sin(r), m11: Math.cos(r), m12: y };
}

export const rgb = (r, g, b, a = 1) => ({ r, g, b, a });
export const solid = (color, extra = {}) => ({ type: 'SOLID', color, ...extra });
export const px = (value) => ({ value, units: 'PIXELS' });
export const pct = (value) => ({ value, units: 'PERCENT' });

/**
 * A payload message builder: `add(type, fields, parent)` appends a node
 * (guid numbers from 10 up, positions in order) and returns it; the document
 * and the page (and Figma's internal canvas) come first.
 */
export function figDoc() {
  let next = 10;
  const positions = new Map();
  const nodeChanges = [
    { guid: DOC, type: 'DOCUMENT', name: 'Document' },
    { guid: PAGE, type: 'CANVAS', name: 'Page 1', parentIndex: { guid: DOC, position: '!' } },
    { guid: INTERNAL, type: 'CANVAS', name: 'Internal Only Canvas', internalOnly: true, parentIndex: { guid: DOC, position: '"' } },
  ];
  const blobs = [];
  const message = { type: 1, sessionID: 0, nodeChanges, blobs };
  const position = (parent) => {
    const key = `${parent.sessionID}:${parent.localID}`;
    const n = (positions.get(key) ?? 0) + 1;
    positions.set(key, n);
    return String.fromCharCode(0x40 + n);
  };
  return {
    message,
    add(type, fields = {}, parent = PAGE) {
      const guid = fields.guid ?? { sessionID: 1, localID: next++ };
      const node = { guid, type, parentIndex: { guid: parent.guid ?? parent, position: position(parent.guid ?? parent) }, ...fields };
      nodeChanges.push(node);
      return node;
    },
    blob(bytes) {
      blobs.push({ bytes });
      return blobs.length - 1;
    },
  };
}
