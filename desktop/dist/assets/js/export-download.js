// The Flutter export handed to the person: the zip that codegen.js packs from
// the open document goes out as a download (download-link.js).

import { buildCodeZip } from './codegen.js';
import { downloadBlob } from './download-link.js';

/** Runs one export of the open document, starts the download of `<package>_code.zip`, and returns the counts ({ok: false} when there is nothing to export). */
export function exportModelsCode(selection = null) {
  const { result, blob, zipName } = buildCodeZip(selection);
  if (!result.ok) return result;
  downloadBlob(blob, zipName);
  return result;
}
