// Image bytes live on the web service; the document keeps only references
// of the form "img:<id>". The service serves an image only to someone with
// access to its project, so the page fetches the bytes itself (with the
// bearer token, or through the public view link) and shows them through
// object URLs. Inline images (data URIs) are uploaded and swapped for a
// reference; before a code export the referenced bytes are fetched as data
// URIs.
//
// Three caches live as long as the page, keyed by image id: the object URL
// for showing, the data URI for the exporter, and the load in flight (so
// many renders never fetch one image twice). Object URLs are never released:
// a reference may come back with undo at any time.
import { state } from './state.js';
import { hooks } from './hooks.js';
import { fetchStoredImage, uploadStoredImage } from './session.js';
import { serviceBase } from './fetcher.js';

export const PREFIX = 'img:';

const shown = new Map(); // id -> object URL
const exported = new Map(); // id -> data URI
const loading = new Map(); // id -> Promise
const uploading = new Set(); // data URIs being uploaded now
let uploadsInFlight = 0;

/** True for a text that begins with "img:". */
export const isImageRef = (src) => typeof src === 'string' && src.startsWith(PREFIX);

/** The image id after "img:", or null for anything else (an empty id too). */
export const refId = (src) => (isImageRef(src) && src.length > PREFIX.length ? src.slice(PREFIX.length) : null);

/** "img:" + id. */
export const makeRef = (id) => PREFIX + id;

/** How many uploads are running now. */
export const pendingUploads = () => uploadsInFlight;

const DATA_URI = /^data:([^;,]*)(;base64)?,(.*)$/s;

/**
 * The bytes and media type of a data URI (default "application/octet-stream"),
 * or null when it does not match or its data cannot be decoded.
 */
export function dataUriToBytes(uri) {
  const m = typeof uri === 'string' ? DATA_URI.exec(uri) : null;
  if (!m) return null;
  const type = m[1] || 'application/octet-stream';
  try {
    if (m[2]) {
      const bin = atob(m[3]);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      return { type, bytes };
    }
    return { type, bytes: new TextEncoder().encode(decodeURIComponent(m[3])) };
  } catch {
    return null;
  }
}

/** Standard Base64 of the bytes (a Uint8Array); empty text for none. */
export function bytesToBase64(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  let bin = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  return btoa(bin);
}

// Reads go through the view link on a public view (no token there), else with the session.
function fetchImage(id) {
  if (state.publicToken) {
    return fetch(`${serviceBase()}/api/v1/public/${encodeURIComponent(state.publicToken)}/image/${encodeURIComponent(id)}`);
  }
  return fetchStoredImage(id);
}

async function uploadOne(projectId, dataUri) {
  const decoded = dataUriToBytes(dataUri);
  // Only pictures go to the service; anything else stays inline where it is.
  if (!decoded || !/^image\//i.test(decoded.type)) return null;
  const blob = new Blob([decoded.bytes], { type: decoded.type });
  uploadsInFlight++;
  try {
    const res = await uploadStoredImage(projectId, blob, decoded.type);
    if (!res.ok) return null;
    const reply = JSON.parse(await res.text());
    const id = reply && typeof reply.uuid === 'string' && reply.uuid ? reply.uuid : null;
    if (!id) return null;
    // The local bytes show at once under the new reference, without fetching them back.
    shown.set(id, URL.createObjectURL(blob));
    exported.set(id, dataUri);
    return id;
  } catch {
    return null;
  } finally {
    uploadsInFlight--;
  }
}

/**
 * Uploads every inline image of the document for the open project and swaps
 * its source for a reference; resolves when all uploads have ended and fires
 * `image:committed` when at least one source changed. Without a project
 * nothing is uploaded; a failed upload keeps the data URI for the next sweep.
 */
export async function finalizeImages() {
  const projectId = state.projectId;
  if (!projectId || state.publicToken) return;
  const uris = new Set();
  for (const node of state.nodes || []) {
    if (node && node.type === 'image' && typeof node.src === 'string' && node.src.startsWith('data:') && !uploading.has(node.src)) {
      uris.add(node.src);
    }
  }
  if (!uris.size) return;
  let changed = 0;
  await Promise.all(
    [...uris].map(async (uri) => {
      uploading.add(uri);
      try {
        const id = await uploadOne(projectId, uri);
        if (!id || state.projectId !== projectId) return;
        // Look the elements up again: undo or a collaborator may have replaced them meanwhile.
        for (const node of state.nodes || []) {
          if (node && node.type === 'image' && node.src === uri) {
            node.src = makeRef(id);
            changed++;
          }
        }
      } finally {
        uploading.delete(uri);
      }
    }),
  );
  if (changed) hooks.pageEvent('image:committed');
}

async function loadForShow(id) {
  try {
    const res = await fetchImage(id);
    if (!res.ok) return;
    shown.set(id, URL.createObjectURL(await res.blob()));
    hooks.pageEvent('image:resolved', id);
  } catch {
    // Nothing cached: the next render asks again.
  } finally {
    loading.delete(id);
  }
}

/**
 * What the renderer shows for a source now: anything but a reference as it
 * is (empty text when absent); a cached reference as its object URL;
 * otherwise empty text while the bytes load (`image:resolved` fires when
 * they arrive).
 */
export function resolvedSrc(src) {
  if (src === undefined || src === null) return '';
  if (!isImageRef(src)) return String(src);
  const id = refId(src);
  if (!id) return '';
  const url = shown.get(id);
  if (url) return url;
  if (!loading.has(id)) loading.set(id, loadForShow(id));
  return '';
}

async function blobToDataUri(blob, fallbackType) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  return `data:${blob.type || fallbackType || 'application/octet-stream'};base64,${bytesToBase64(bytes)}`;
}

async function loadForExport(id) {
  try {
    const res = await fetchImage(id);
    if (!res.ok) return;
    exported.set(id, await blobToDataUri(await res.blob(), res.headers.get('content-type')));
  } catch {
    // Left absent: the exporter draws a placeholder.
  }
}

/** Fetches as data URIs the images referenced by the given elements; resolves when every attempt has ended. */
export async function resolveRefsForExport(nodes) {
  const ids = new Set();
  for (const node of nodes || []) {
    const id = node ? refId(node.src) : null;
    if (id && !exported.has(id)) ids.add(id);
  }
  await Promise.all([...ids].map(loadForExport));
}

/** The fetched data URI of an image id for the exporter, or null. */
export function exportImageData(id) {
  return exported.get(id) ?? null;
}
