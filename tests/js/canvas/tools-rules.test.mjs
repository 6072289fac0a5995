// The toolbar's rules as tables: every shortcut (its action and whether the
// browser's default is prevented) in and out of the Design tab, for viewers,
// in fields and over selected text; arrow keys; recognising and sizing SVG;
// sizing pictures; sorting dropped files and the drop notice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  shortcutFor, arrowMove, isSvgText, svgPart, rootAttributes, imageSize, fileKind, nameFromFile, dropToast, narrowTo,
  drawableSvg, VIEWER_TOOLS,
} from '../../../desktop/dist/assets/js/tools-rules.js';
import { lendXmlParser } from '../../helpers/xml-parser.mjs';

// The sanitiser parses with the page's XML parser; jsdom's stands in for it.
lendXmlParser();

const ctx = (extra = {}) => ({
  design: true, readonly: false, tool: 'select', field: false, onButton: false, textSelected: false, dialog: false, ...extra,
});
const key = (k, mods = {}) => ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
const ctrl = { ctrlKey: true };
const cmd = { metaKey: true };

test('the shortcut table: key to action, and whether the default is prevented', () => {
  const cases = [
    // key, modifiers, context, action, prevented
    ['z', ctrl, {}, 'undo', true],
    ['z', cmd, {}, 'undo', true],
    ['Z', { ctrlKey: true, shiftKey: true }, {}, 'redo', true],
    ['y', ctrl, {}, 'redo', true],
    ['Y', ctrl, {}, 'redo', true],
    ['z', ctrl, { design: false }, 'undo', true],
    [' ', {}, {}, 'hand-hold', true],
    ['d', ctrl, {}, 'duplicate', true],
    ['D', { ctrlKey: true, shiftKey: true }, {}, null, null],
    ['c', cmd, {}, 'copy', true],
    ['a', ctrl, {}, 'select-all', true],
    ['v', ctrl, {}, null, null],
    ['Delete', {}, {}, 'delete', false],
    ['Backspace', {}, {}, 'delete', false],
    ['Escape', {}, {}, 'select-parents', false],
    ['Escape', {}, { tool: 'text' }, 'tool:select', false],
    ['Enter', { shiftKey: true }, {}, 'select-parents', false],
    ['Enter', {}, {}, 'select-children', true],
    ['Enter', {}, { onButton: true }, null, null],
    ['v', {}, {}, 'tool:select', false],
    ['V', {}, {}, 'tool:select', false],
    ['h', {}, {}, 'tool:hand', false],
    ['r', {}, {}, 'tool:container', false],
    ['S', {}, {}, 'tool:section', false],
    ['t', {}, {}, 'tool:text', false],
    ['c', {}, {}, 'tool:comment', false],
    ['f', {}, {}, 'frame-menu', true],
    ['0', {}, {}, 'fit', false],
    ['+', {}, {}, 'zoom-in', false],
    ['=', {}, {}, 'zoom-in', false],
    ['-', {}, {}, 'zoom-out', false],
    ['ArrowUp', {}, {}, 'nudge', true],
    ['ArrowLeft', { shiftKey: true }, {}, 'nudge', true],
    ['x', {}, {}, null, null],
    // The page never zooms the editor's chrome, in any tab, in a field too.
    ['=', ctrl, {}, 'zoom-in', true],
    ['+', cmd, {}, 'zoom-in', true],
    ['-', ctrl, {}, 'zoom-out', true],
    ['0', ctrl, {}, 'fit', true],
    ['-', ctrl, { design: false }, null, true],
    ['0', cmd, { field: true }, null, true],
    // Fields, selected text, other tabs and open dialogs keep their keys.
    ['z', ctrl, { field: true }, null, null],
    ['Delete', {}, { field: true }, null, null],
    ['c', ctrl, { textSelected: true }, null, null],
    ['a', cmd, { textSelected: true }, null, null],
    ['d', ctrl, { textSelected: true }, 'duplicate', true],
    ['v', {}, { design: false }, null, null],
    ['Delete', {}, { design: false }, null, null],
    ['Escape', {}, { dialog: true }, null, null],
    // Viewers keep selecting and moving around; edits are refused.
    ['z', ctrl, { readonly: true }, null, true],
    ['d', ctrl, { readonly: true }, null, true],
    ['Delete', {}, { readonly: true }, null, false],
    ['ArrowDown', {}, { readonly: true }, null, true],
    ['f', {}, { readonly: true }, null, true],
    ['r', {}, { readonly: true }, null, false],
    ['h', {}, { readonly: true }, 'tool:hand', false],
    ['c', {}, { readonly: true }, 'tool:comment', false],
    ['c', ctrl, { readonly: true }, 'copy', true],
    ['a', ctrl, { readonly: true }, 'select-all', true],
    ['Escape', {}, { readonly: true }, 'select-parents', false],
  ];
  for (const [k, mods, extra, action, prevent] of cases) {
    const got = shortcutFor(key(k, mods), ctx(extra));
    const label = `${JSON.stringify(mods)} ${k} ${JSON.stringify(extra)}`;
    if (prevent === null) assert.equal(got, null, label);
    else assert.deepEqual(got, { action, prevent }, label);
  }
  assert.deepEqual([...VIEWER_TOOLS], ['select', 'hand', 'connect', 'comment']);
});

test('arrow keys reorder along a layout, move by 1 or 10 elsewhere', () => {
  const cases = [
    ['ArrowUp', 'column', 1, { swap: -1 }], ['ArrowDown', 'column', 1, { swap: 1 }], ['ArrowLeft', 'column', 1, null],
    ['ArrowRight', 'row', 1, { swap: 1 }], ['ArrowUp', 'row', 1, null], ['ArrowUp', 'wrap', 1, { swap: -1 }],
    ['ArrowDown', 'wrap', 1, { swap: 1 }], ['ArrowLeft', null, 1, { dx: -1, dy: 0 }], ['ArrowDown', null, 10, { dx: 0, dy: 10 }],
  ];
  for (const [k, kind, step, want] of cases) assert.deepEqual(arrowMove(k, kind, step), want, `${k} in ${kind}`);
});

test('SVG text: declarations and comments may come first, then <svg', () => {
  const cases = [
    ['<svg viewBox="0 0 1 1"/>', true],
    ['  \n<svg>', true],
    ['<?xml version="1.0"?>\n<!-- made by hand -->\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "x">\n<SVG width="1">', true],
    ['<!-- a --><!-- b --><svg\twidth="2">', true],
    ['<svgfoo>', false],
    ['hello <svg>', false],
    ['<div><svg></svg></div>', false],
    ['', false],
    [null, false],
  ];
  for (const [text, want] of cases) assert.equal(isSvgText(text), want, String(text));
});

test('SVG sizes: own width and height, else the viewBox, else 100, scaled to 512 at most', () => {
  const cases = [
    ['<svg width="48" height="24"></svg>', 48, 24],
    ['<svg viewBox="0 0 1024 512"></svg>', 512, 256],
    ['<svg></svg>', 100, 100],
    ['<svg stroke-width="3" viewBox="0 0 30 20"></svg>', 30, 20],
    ['<svg width="2000px" height="1000px"></svg>', 512, 256],
    ['<svg width="50%" height="abc" viewBox="0,0,64,32"></svg>', 50, 32],
    ['<svg width="0" height="0.2"></svg>', 100, 100],
    ["<svg\n  width='10.6'\n  height = '7.4'></svg>", 11, 7],
    ['<svg data-x="width=99" height="9"></svg>', 100, 9],
    // Wild numbers: never past 512, never below 1, never infinite.
    ['<svg width="1e300" height="24"></svg>', 512, 1],
    ['<svg width="1e999" height="1e-300"></svg>', 100, 100],
    ['<svg viewBox="0 0 1e400 1e400"></svg>', 100, 100],
    ['<svg viewBox="0 0 -5 1e30"></svg>', 1, 512],
  ];
  for (const [markup, w, h] of cases) {
    const got = svgPart(markup);
    assert.deepEqual([got.w, got.h], [w, h], markup);
  }
  assert.deepEqual(rootAttributes('<svg a="1" b=\'2\' c=3 d>'), { a: '1', b: '2', c: '3', d: '' });
});

test('SVG without a namespace gets one, so the sanitiser draws it; what it cannot draw is never added', () => {
  const bare = '<?xml version="1.0"?><!-- x -->\n<svg viewBox="0 0 24 24"><path d="M0 0h24v24z"/></svg>\n';
  const part = svgPart(bare);
  assert.equal(part.markup, '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M0 0h24v24z"/></svg>');
  const own = '<svg xmlns="http://www.w3.org/2000/svg" width="3" height="4"/>';
  assert.equal(svgPart(own).markup, own, 'a declared namespace is left alone');
  assert.ok(drawableSvg(bare)?.markup.includes('<path'), 'the sanitiser draws the namespaced copy');
  assert.equal(drawableSvg('<svg><path d="M0 0"></svg>'), null, 'broken markup adds nothing');
  assert.equal(drawableSvg('<svg xmlns="http://example.com/not-svg"/>'), null, 'another namespace adds nothing');
});

test('pictures keep their size up to 480 px on the longer side; a picture that does not load is 200 × 200', () => {
  const cases = [[1920, 1080, 480, 270], [300, 200, 300, 200], [1080, 1920, 270, 480], [481, 10, 480, 10], [0, 0, 200, 200], [NaN, 50, 200, 200]];
  for (const [nw, nh, w, h] of cases) assert.deepEqual(imageSize(nw, nh), { w, h }, `${nw}×${nh}`);
  assert.deepEqual(narrowTo(1000, 500, 300), { w: 300, h: 150 });
  assert.deepEqual(narrowTo(200, 500, 300), { w: 200, h: 500 });
  assert.deepEqual(narrowTo(1000, 333, 0), { w: 1000, h: 333 });
});

test('dropped files: pictures and SVG by type or name, names without their last extension, the notice', () => {
  const kinds = [
    [{ type: 'image/png', name: 'a.png' }, 'image'], [{ type: 'image/webp', name: 'b' }, 'image'],
    [{ type: 'image/svg+xml', name: 'c' }, 'svg'], [{ type: '', name: 'logo.SVG' }, 'svg'],
    [{ type: 'application/pdf', name: 'd.pdf' }, null], [{ type: 'image/bmp', name: 'e.bmp' }, null], [{ type: 'image/tiff', name: 'f' }, null],
  ];
  for (const [file, want] of kinds) assert.equal(fileKind(file), want, file.name);
  const names = [['photo.final.png', 'photo.final'], ['logo.svg', 'logo'], ['README', 'README'], ['.png', null], ['', null]];
  for (const [name, want] of names) assert.equal(nameFromFile(name), want, name);
  const notes = [
    [3, 0, 'Added 3 files'], [1, 0, 'Added 1 file'], [3, 1, 'Added 3 files — 1 skipped (PNG, JPG, GIF, WebP or SVG only)'],
    [0, 2, 'Only PNG, JPG, GIF, WebP and SVG files can be added'], [0, 0, null],
  ];
  for (const [added, skipped, want] of notes) assert.equal(dropToast(added, skipped), want);
});
