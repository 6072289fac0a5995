// The design file: one project's design as a single `.brimvale` file that
// anyone can import as a new project of their own.
//
// The file is one JSON object, written without indentation, fields in this
// order: `format` ("brimvale-design"), `version` (1), `name`, `exported_at`,
// `content` (the document exactly as the service stores it) and `images`
// (image id -> {type, data: Base64}). Images are stored per project on the
// service, so the file carries the bytes of every image the document refers
// to ("img:<id>" texts anywhere in the content); owner, collaborators, links,
// comments and ids stay behind.
//
// A file comes from outside, so reading it is bounded and checked before
// anything is created: its size, its number of images and each image's size
// before any Base64 is decoded, each image's declared type (only pictures are
// uploaded; anything else is left out with a notice), and the layer tree (no
// duplicate ids, no layer inside itself, no deeper than the editor draws, no
// more layers than the editor can edit). Its name is cut and cleaned before
// it is used, and every size and position is held to the editor's range.
// Import is all or nothing: once the project exists, any failure deletes it
// again.
import { getProject, createProject, saveProjectDoc, deleteProject, isImageMediaType } from './projects.js';
import { fetchStoredImage, uploadStoredImage } from './session.js';
import { bytesToBase64 } from './images.js';
import { treeProblem, MAX_TREE_DEPTH, MAX_NODES, COUNT_TEXTS } from './tree-depth.js';
import { holdNodesNumbers } from './number-range.js';
import { cutText, cleanOutsideName } from './outside-names.js';
import { downloadBlob } from './download-link.js';

export const FORMAT = 'brimvale-design';
export const VERSION = 1;
export const EXTENSION = '.brimvale';
/** A whole text that refers to a stored image; the captured part is the image id. */
export const IMAGE_REF = /^img:([A-Za-z0-9-]+)$/;

/** Bounds on a file from outside, checked before anything is decoded or uploaded. */
export const LIMITS = Object.freeze({
  fileBytes: 128 * 1024 * 1024,
  images: 1000,
  // The service takes no larger upload.
  imageBytes: 10 * 1024 * 1024,
  nameChars: 120,
  fileNameChars: 80,
});

/** Images read or uploaded at the same time. */
export const PARALLEL = 6;

export const MESSAGES = Object.freeze({
  loadProject: 'Couldn’t load the project',
  readImage: 'Couldn’t read one of the design’s images',
  encodeImage: 'Couldn’t read an image',
  notDesign: 'This isn’t a Brimvale design file',
  truncated: 'This design file is incomplete — it was cut off, perhaps while it was copied. Export it again.',
  newer: 'This design file is from a newer version of Brimvale — update the app to open it',
  noDesign: 'This design file is damaged (it has no design in it)',
  tooLarge: 'This design file is too large to import (over 128 MB)',
  tooManyImages: 'This design file holds too many images (more than 1,000)',
  imageTooLarge: 'One of the design’s images is too large (over 10 MB)',
  createProject: 'Couldn’t create the project',
  imageDamaged: 'One of the design’s images is damaged',
  uploadImage: 'Couldn’t upload one of the design’s images',
  saveDesign: 'Couldn’t save the design',
  layersNotList: 'This design file is damaged (its layers aren’t a list)',
  layerNoId: 'This design file is damaged (a layer has no id)',
  layerTwice: 'This design file is damaged (two layers share one id)',
  layerChildren: 'This design file is damaged (a layer’s children aren’t a list)',
  layerCycle: 'This design file is damaged (a layer is inside itself)',
  tooDeep: `This design file nests its layers more than ${MAX_TREE_DEPTH} levels deep — Brimvale can’t open it`,
  tooMany: COUNT_TEXTS.refused,
});

/** The notice for an attachment left out because its declared type is not a picture type. */
export const skippedNotice = (type) => `Left out one attachment of the design: “${type}” isn’t a picture type`;

// What the writer always puts first; a file that starts so but does not parse was cut short.
const MAGIC = /^\s*\{\s*"format"\s*:\s*"brimvale-design"/;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const hasOwn = (obj, key) => Object.prototype.hasOwnProperty.call(obj, key);

/**
 * Image ids referred to anywhere in `content` (every text value at any depth
 * that is exactly "img:<id>"), in the order first met, each once. Walks
 * without recursion, so a deeply nested file cannot overflow the stack.
 */
export function imageRefs(content) {
  const ids = [];
  const seen = new Set();
  const stack = [content];
  while (stack.length) {
    const value = stack.pop();
    if (typeof value === 'string') {
      const m = IMAGE_REF.exec(value);
      if (m && !seen.has(m[1])) {
        seen.add(m[1]);
        ids.push(m[1]);
      }
    } else if (value !== null && typeof value === 'object') {
      // Pushed in reverse, so values are met in document order.
      const values = Array.isArray(value) ? value : Object.values(value);
      for (let i = values.length - 1; i >= 0; i--) stack.push(values[i]);
    }
  }
  return ids;
}

/**
 * Rewrites, in place, every text of `content` that is exactly "img:<old>"
 * with a new id in `newIds` (a Map old -> new) to "img:<new>"; everything
 * else stays. Returns `content`.
 */
export function rewriteRefs(content, newIds) {
  const stack = [content];
  while (stack.length) {
    const holder = stack.pop();
    if (holder === null || typeof holder !== 'object') continue;
    for (const key of Object.keys(holder)) {
      const value = holder[key];
      if (typeof value === 'string') {
        const m = IMAGE_REF.exec(value);
        if (m && newIds.has(m[1])) {
          // A key named __proto__ is an own field here; plain assignment would hit the prototype setter.
          Object.defineProperty(holder, key, { value: `img:${newIds.get(m[1])}`, enumerable: true, writable: true, configurable: true });
        }
      } else if (value !== null && typeof value === 'object') {
        stack.push(value);
      }
    }
  }
  return content;
}

/**
 * A project name made safe as a file name: runs of < > : " / \ | ? * and
 * control characters become one space, direction marks go, runs of white
 * space become one space, trimmed, cut to 80 characters; "Design" when
 * nothing is left. No extension.
 */
export function safeFileName(name) {
  const text = cleanOutsideName(name, LIMITS.fileNameChars, /[<>:"|?*]+/g);
  return text || 'Design';
}

/**
 * The name an imported design gets: the file's own name, else the file name
 * less its last extension, else "Imported design"; cleaned of control and
 * direction characters and slashes (`cleanOutsideName`), at most 120
 * characters. Only the beginnings of the names are read.
 */
export function importName(declared, fileName) {
  let name = typeof declared === 'string' ? cleanOutsideName(declared, LIMITS.nameChars) : '';
  if (!name) {
    // A file's name is short; one that is not is cut before it is searched.
    const base = cutText(fileName, 4 * LIMITS.nameChars);
    const dot = base.lastIndexOf('.');
    name = cleanOutsideName(dot >= 0 ? base.slice(0, dot) : base, LIMITS.nameChars);
  }
  return name || 'Imported design';
}

/** The bytes of standard Base64 text, or null when it is not Base64. */
export function base64ToBytes(text) {
  if (typeof text !== 'string' || text.length % 4 !== 0 || !BASE64.test(text)) return null;
  try {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const bin = atob(text);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

// The decoded size of Base64 text, without decoding it.
const decodedSize = (text) => (text.length / 4) * 3 - (text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0);

/**
 * The problem of a document's layer tree as a message, or null when it holds
 * together: layers must be a list of objects with distinct text ids, a
 * layer's children a list, and no layer may sit inside itself, whether by its
 * parent link or by the children lists, nor nest deeper than the editor's
 * limit, and there may be no more than `MAX_NODES` layers. Links to layers that do not exist are tolerated (the editor treats
 * them as the end of the tree).
 */
export function checkDocument(content) {
  if (!isObject(content)) return MESSAGES.noDesign;
  if (!hasOwn(content, 'nodes')) return null;
  const nodes = content.nodes;
  if (!Array.isArray(nodes)) return MESSAGES.layersNotList;
  const ids = new Set();
  for (const node of nodes) {
    if (!isObject(node) || typeof node.id !== 'string' || !node.id) return MESSAGES.layerNoId;
    if (ids.has(node.id)) return MESSAGES.layerTwice;
    if (node.children !== undefined && !Array.isArray(node.children)) return MESSAGES.layerChildren;
    ids.add(node.id);
  }
  // Both links, parent and children, make the tree; one walk finds a layer inside itself or too deep a nesting.
  const problem = treeProblem(nodes);
  if (problem === 'cycle') return MESSAGES.layerCycle;
  if (problem === 'deep') return MESSAGES.tooDeep;
  return nodes.length > MAX_NODES ? MESSAGES.tooMany : null;
}

/**
 * The text of a design file: {format, version, name ("Untitled" when it has
 * none), exported_at (ISO 8601, UTC, milliseconds), content, images}.
 * `images` maps image ids to {type, bytes}; `now` is the export time.
 */
export function writeDesignFile({ name, content, images = new Map(), now = new Date() }) {
  const out = {};
  for (const [id, image] of images) {
    Object.defineProperty(out, id, {
      value: { type: image.type || 'image/png', data: bytesToBase64(image.bytes) },
      enumerable: true, writable: true, configurable: true,
    });
  }
  return JSON.stringify({
    format: FORMAT,
    version: VERSION,
    name: typeof name === 'string' && name ? name : 'Untitled',
    exported_at: new Date(now).toISOString(),
    content,
    images: out,
  });
}

/**
 * Reads and checks the text of a design file. Resolves nothing and decodes
 * no image. Gives {ok: false, error} for a file that must be refused, else
 * {ok: true, name, content, uploads, notices}: `uploads` lists the referenced
 * images to upload, in the order first met, as {id, type, data} (Base64 still
 * encoded); references without an entry stay as they are; an entry whose
 * type is not a picture type is left out with a text in `notices`.
 */
export function readDesignFile(text, fileName = '') {
  let file;
  try {
    file = JSON.parse(text);
  } catch {
    return { ok: false, error: MAGIC.test(String(text)) ? MESSAGES.truncated : MESSAGES.notDesign };
  }
  if (!isObject(file) || file.format !== FORMAT) return { ok: false, error: MESSAGES.notDesign };
  if (typeof file.version !== 'number' || file.version > VERSION) return { ok: false, error: MESSAGES.newer };
  if (!isObject(file.content)) return { ok: false, error: MESSAGES.noDesign };
  const damage = checkDocument(file.content);
  if (damage) return { ok: false, error: damage };
  holdNodesNumbers(file.content.nodes);

  const images = isObject(file.images) ? file.images : {};
  if (Object.keys(images).length > LIMITS.images) return { ok: false, error: MESSAGES.tooManyImages };
  const uploads = [];
  const notices = [];
  for (const id of imageRefs(file.content)) {
    if (!hasOwn(images, id)) continue;
    const entry = images[id];
    const type = isObject(entry) && typeof entry.type === 'string' ? entry.type : 'image/png';
    const data = isObject(entry) ? entry.data : undefined;
    if (typeof data !== 'string') return { ok: false, error: MESSAGES.imageDamaged };
    if (Math.floor((data.length * 3) / 4) > LIMITS.imageBytes + 2) return { ok: false, error: MESSAGES.imageTooLarge };
    if (data.length % 4 !== 0 || !BASE64.test(data)) return { ok: false, error: MESSAGES.imageDamaged };
    if (decodedSize(data) > LIMITS.imageBytes) return { ok: false, error: MESSAGES.imageTooLarge };
    if (!isImageMediaType(type)) {
      notices.push(skippedNotice(type));
      continue;
    }
    uploads.push({ id, type, data });
  }
  return { ok: true, name: importName(file.name, fileName), content: file.content, uploads, notices };
}

const fail = (message) => new Error(message);

/**
 * Runs `work` on every item with at most `limit` at once and resolves to the
 * results in item order. After a failure nothing new starts; once the running
 * ones have ended it rejects with the failure of the earliest item.
 */
export async function inTurn(items, limit, work) {
  const results = new Array(items.length);
  const failures = [];
  let next = 0;
  const lane = async () => {
    while (next < items.length && !failures.length) {
      const at = next++;
      try {
        results[at] = await work(items[at], at);
      } catch (err) {
        failures.push({ at, err });
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  if (failures.length) throw failures.sort((a, b) => a.at - b.at)[0].err;
  return results;
}

function mediaTypeOf(res) {
  const raw = res.headers?.get?.('content-type') || '';
  return raw.split(';')[0].trim() || 'image/png';
}

async function readImage(id) {
  let res;
  try {
    res = await fetchStoredImage(id);
  } catch {
    throw fail(MESSAGES.readImage);
  }
  if (!res.ok) throw fail(MESSAGES.readImage);
  let bytes;
  try {
    bytes = new Uint8Array(await res.arrayBuffer());
  } catch {
    throw fail(MESSAGES.encodeImage);
  }
  return { type: mediaTypeOf(res), bytes };
}

/**
 * Builds the design file of a project from the document the service holds
 * and hands it to the browser as a download; resolves to the file name.
 * Rejects with an Error whose message is the person-facing text.
 */
export async function exportDesign(projectId) {
  const r = await getProject(projectId);
  if (!r.ok) throw fail(r.error || MESSAGES.loadProject);
  const content = isObject(r.data?.document?.content) ? r.data.document.content : {};
  const name = typeof r.data?.project?.name === 'string' && r.data.project.name ? r.data.project.name : 'Untitled';
  const ids = imageRefs(content);
  const read = await inTurn(ids, PARALLEL, readImage);
  const images = new Map(ids.map((id, i) => [id, read[i]]));
  let text;
  try {
    text = writeDesignFile({ name, content, images });
  } catch {
    throw fail(MESSAGES.encodeImage);
  }
  const fileName = safeFileName(name) + EXTENSION;
  downloadBlob(new Blob([text], { type: 'application/json' }), fileName);
  return fileName;
}

async function uploadImage(projectId, type, bytes) {
  let res;
  try {
    res = await uploadStoredImage(projectId, new Blob([bytes], { type }), type);
  } catch {
    throw fail(MESSAGES.uploadImage);
  }
  let reply = null;
  try {
    reply = JSON.parse(await res.text());
  } catch {
    reply = null;
  }
  if (res.ok && reply && typeof reply.uuid === 'string' && reply.uuid) return reply.uuid;
  throw fail(reply && typeof reply.message === 'string' && reply.message ? reply.message : MESSAGES.uploadImage);
}

/**
 * Creates a new project, owned by the person, from a chosen design file.
 * Resolves to {uuid, name, notices} (notices: texts about attachments left
 * out); rejects with an Error whose message is the person-facing text,
 * after deleting the project when it had already been created.
 */
export async function importDesign(file) {
  if (!file || typeof file.text !== 'function') throw fail(MESSAGES.notDesign);
  if (typeof file.size === 'number' && file.size > LIMITS.fileBytes) throw fail(MESSAGES.tooLarge);
  let text;
  try {
    text = await file.text();
  } catch {
    throw fail(MESSAGES.notDesign);
  }
  const read = readDesignFile(text, file.name);
  text = null;
  if (!read.ok) throw fail(read.error);

  const made = await createProject({ name: read.name });
  const uuid = made.ok && typeof made.data?.uuid === 'string' && made.data.uuid ? made.data.uuid : null;
  if (!uuid) throw fail((!made.ok && made.error) || MESSAGES.createProject);

  try {
    const uploaded = await inTurn(read.uploads, PARALLEL, (image) => {
      const bytes = base64ToBytes(image.data);
      if (!bytes) throw fail(MESSAGES.imageDamaged);
      // The Base64 text is not needed once decoded.
      image.data = null;
      return uploadImage(uuid, image.type, bytes);
    });
    rewriteRefs(read.content, new Map(read.uploads.map((image, i) => [image.id, uploaded[i]])));
    const saved = await saveProjectDoc(uuid, read.content, 1);
    if (!saved.ok) throw fail(saved.error || MESSAGES.saveDesign);
  } catch (err) {
    await deleteProject(uuid).catch(() => null);
    throw fail(err && err.message ? err.message : MESSAGES.saveDesign);
  }
  return { uuid, name: typeof made.data.name === 'string' && made.data.name ? made.data.name : read.name, notices: read.notices };
}
