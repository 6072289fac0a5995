// The app's version has one home, the project line of CMakeLists.txt; the
// web service and the tests read it from there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { versionFromCMake, APP_VERSION } from '../../../webservice/version.mjs';

test('the version is read from the project line and nowhere else', () => {
  const cases = [
    ['project(brimvale VERSION 1.2.3 LANGUAGES CXX)', '1.2.3'],
    ['# project(brimvale VERSION 9.9.9)\nproject(brimvale VERSION 0.4.10)', '0.4.10'],
    ['project( brimvale  VERSION 2.0.0)', '2.0.0'],
  ];
  for (const [text, want] of cases) assert.equal(versionFromCMake(text), want, text);
  for (const bad of ['project(brimvale LANGUAGES CXX)', 'project(other VERSION 1.0.0)', 'set(VERSION 1.0.0)']) {
    assert.throws(() => versionFromCMake(bad), /names no project version/, bad);
  }
  assert.match(APP_VERSION, /^\d+\.\d+\.\d+$/);
});
