import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cutText, cleanOutsideName } from '../../../desktop/dist/assets/js/outside-names.js';

test('names from outside lose control, direction and path characters', () => {
  const cases = [
    ['Shop App', 'Shop App'],
    ['../../etc/passwd', '.. .. etc passwd'],
    ['C:\\Users\\x', 'C: Users x'],
    ['nul\u0000in the middle', 'nul in the middle'],
    ['lines\r\nand\ttabs', 'lines and tabs'],
    ['del\u007f and c1\u0085\u009f', 'del and c1'],
    ['invoice\u202egpj.exe', 'invoicegpj.exe'],
    ['\u202a\u202b\u202c\u202d\u202eembeds', 'embeds'],
    ['\u2066iso\u2067la\u2068te\u2069s', 'isolates'],
    ['marks\u200e\u200f\u061c', 'marks'],
    ['  spaced   out  ', 'spaced out'],
    ['\u202e/\u0000', ''],
    [null, ''],
    [42, '42'],
    // Letters of any script stay, and so do joiners that reorder nothing.
    ['مرحبا بالعالم', 'مرحبا بالعالم'],
    ['👩‍💻 team', '👩‍💻 team'],
  ];
  for (const [name, want] of cases) assert.equal(cleanOutsideName(name, 120), want, JSON.stringify(name));
});

test('cutting counts a surrogate pair as one character and never splits one', () => {
  assert.equal(cutText('😀'.repeat(5), 3), '😀😀😀');
  assert.equal(cutText('ab😀', 3), 'ab😀');
  assert.equal(cutText('abc😀', 3), 'abc');
  assert.equal(cutText('', 3), '');
  assert.equal(cleanOutsideName('x'.repeat(119) + '😀😀', 120), 'x'.repeat(119) + '😀');
  // The beginning read ends in the middle of a pair: the half is dropped.
  const name = '\u202e'.repeat(4 * 10 + 63) + '😀';
  assert.equal(cleanOutsideName(name, 10), '');
});

test('only a bounded beginning of a name is read', () => {
  assert.equal(cleanOutsideName('\u0000'.repeat(10_000) + 'late', 120), '');
  assert.equal(cleanOutsideName('a'.repeat(3_000_000), 120), 'a'.repeat(120));
});
