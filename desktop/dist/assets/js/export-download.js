// The Flutter export handed to the person: the zip that codegen.js packs from
// the open document goes to a temporary link with the download attribute,
// which is clicked and removed; its address is released a moment later.

import { buildCodeZip } from './codegen.js';

// Delay before the archive's object URL is released, so the download can start.
const REVOKE_DELAY_MS = 1000;

/** Runs one export of the open document, starts the download of `<package>_code.zip`, and returns the counts ({ok: false} when there is nothing to export). */
export function exportModelsCode(selection = null) {
  const { result, blob, zipName } = buildCodeZip(selection);
  if (!result.ok) return result;
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = zipName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_DELAY_MS);
  return result;
}
