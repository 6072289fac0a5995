// The app's version, read from the one place it is written: the project line
// of CMakeLists.txt. The local web service reports it, and the tests compare
// what the app and the pages say against it.
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

const CMAKE_LISTS = fileURLToPath(new URL('../CMakeLists.txt', import.meta.url));

/** The version in `project(brimvale VERSION x.y.z ...)` of the given CMake text; throws when there is none. */
export function versionFromCMake(text) {
  const m = /^project\(\s*brimvale\s+VERSION\s+(\d+\.\d+\.\d+)\b/m.exec(String(text));
  if (!m) throw new Error('CMakeLists.txt names no project version');
  return m[1];
}

/** The app's version, e.g. "0.2.0". */
export const APP_VERSION = versionFromCMake(fs.readFileSync(CMAKE_LISTS, 'utf8'));
