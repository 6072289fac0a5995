// The Flutter export handed to the person: the zip that codegen.js packs from
// the open document goes out as a download (download-link.js).

import { buildCodeZip } from './codegen.js';
import { downloadBlob } from './download-link.js';
import { anyError } from './validate.js';

/** What an export refused by the gate answers. */
export const REFUSED = Object.freeze({ ok: false, refused: true, error: 'Fix errors before exporting' });

/**
 * Runs one export of the open document, starts the download of
 * `<package>_code.zip`, and returns the counts ({ok: false} when there is
 * nothing to export). The gate is asked here, as the zip is built: while the
 * design has errors nothing downloads and the answer is REFUSED.
 */
export function exportModelsCode(selection = null) {
  if (anyError()) return REFUSED;
  const { result, blob, zipName } = buildCodeZip(selection);
  if (!result.ok) return result;
  downloadBlob(blob, zipName);
  return result;
}
