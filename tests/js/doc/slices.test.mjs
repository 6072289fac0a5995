// The local web service stores one row per document slice and refuses names
// it does not know, so its list must be the editor's: a slice known on one
// side only would be lost or refused on save.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KEYS, initialSlices } from '../../../desktop/dist/assets/js/state.js';
import { DOC_KEYS } from '../../../webservice/store.mjs';

test('the web service stores exactly the editor\'s document slices, in the same order', () => {
  assert.deepEqual([...DOC_KEYS], [...KEYS]);
  assert.deepEqual(Object.keys(initialSlices()), [...KEYS]);
});
