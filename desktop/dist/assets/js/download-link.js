// Files handed to the person as downloads: a hidden temporary link with the
// download attribute is clicked and removed at once, and its object address
// is released a moment later, once the download has started.

/** How long a download's temporary address lives, in ms. */
export const RELEASE_MS = 1000;

/** Starts the download of `blob` as `fileName`; the page keeps no link, and the address goes after RELEASE_MS. */
export function downloadBlob(blob, fileName) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.hidden = true;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_MS);
}
