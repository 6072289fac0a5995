// Document slices as the JSON text they arrived as. A save or a live update
// is scanned once (json-scan.mjs); each known slice is then cut out of the
// received bytes, stored as those bytes, relayed as those bytes, and a
// project's document is answered by joining the stored texts. Nothing here
// builds a slice's value or writes one out again.
import { membersOf } from './json-scan.mjs';
import { DOC_KEYS } from './store.mjs';
import { sliceKind } from '../desktop/dist/assets/js/slice-merge.js';
import { sliceShapeOk } from '../desktop/dist/assets/js/state.js';

const KEY_SET = new Set(DOC_KEYS);
const QUOTED = new Map(DOC_KEYS.map((k) => [k, Buffer.from(JSON.stringify(k))]));
const UPDATE_HEAD = Buffer.from('{"type":"doc_update","payload":{');
const SLICES_HEAD = Buffer.from('"slices":{');
const ITEMS_HEAD = Buffer.from(',"items":');
const CLOSE = Buffer.from('}');
const MESSAGE_TAIL = Buffer.from('}}');
const FULL = Buffer.from(',"full":true');
// A single value (a counter, an id, the API address) is read to be judged only up to this size.
const MAX_SMALL_VALUE = 64 * 1024;
const COMMA = Buffer.from(',');
const COLON = Buffer.from(':');

/**
 * The known slices among the members of a scanned object (a level of a scan
 * of `bytes`), as a Map from key to the bytes of its value, in the order they
 * came; a repeated key keeps its first place and its last value, as JSON.parse
 * does. Null when there is no known slice.
 */
export function slicesIn(bytes, level) {
  if (!level) return null;
  const slices = new Map();
  for (const entry of level) {
    if (KEY_SET.has(entry.key)) slices.set(entry.key, bytes.subarray(entry.start, entry.end));
  }
  return slices.size ? slices : null;
}

/** The members `"slices":{...}` (and `,"items":...` when given) of a message's payload, as Buffers to join. */
export function changeParts(slices, items) {
  const parts = [SLICES_HEAD];
  let first = true;
  for (const [key, value] of slices) {
    if (!first) parts.push(COMMA);
    first = false;
    parts.push(QUOTED.get(key), COLON, value);
  }
  parts.push(CLOSE);
  if (items) parts.push(ITEMS_HEAD, items);
  return parts;
}

/**
 * The text of a "doc_update" message carrying `slices` (Map of key to value
 * bytes) stored at `version` (left out when null), as one Buffer; `full`
 * marks a message that holds every stored slice, `items` (the bytes of a
 * JSON object of list key to ops, slice-ops.js) what list slices changed by.
 */
export function updateMessage(slices, version = null, { full = false, items = null } = {}) {
  const parts = [UPDATE_HEAD, ...changeParts(slices, items)];
  if (version !== null) parts.push(Buffer.from(`,"version":${version}`));
  if (full) parts.push(FULL);
  parts.push(MESSAGE_TAIL);
  return Buffer.concat(parts);
}

/**
 * The "doc_ack" telling a sender that its message `ref` is stored at
 * `version`; with `change` ({slices, items}, as updateMessage takes them)
 * it also says what the message came to as stored.
 */
export function ackMessage(ref, version, change = null) {
  const head = Buffer.from(`{"type":"doc_ack","payload":{"ref":${ref},"version":${version}`);
  if (!change) return Buffer.concat([head, MESSAGE_TAIL]);
  return Buffer.concat([head, COMMA, ...changeParts(change.slices, change.items), MESSAGE_TAIL]);
}

const LIST_START = 0x5b;
const OBJECT_START = 0x7b;

/**
 * Why slices (Map of key to value bytes) have the wrong shape for their key
 * ("nodes" not a list, a counter not a whole number...), as the text the
 * sender is told; null when each has the right one. Only a counter's or a
 * single value's text is read; a list is judged by its first byte.
 */
export function shapeRefusal(slices) {
  for (const [key, bytes] of slices ?? []) {
    let ok;
    if (sliceKind(key) === 'list') ok = bytes[0] === LIST_START;
    else if (key === 'colorRoles') ok = bytes[0] === OBJECT_START;
    // A single value is read and judged as the editor judges it; a long one
    // by its kind alone, so judging never parses a large text.
    else if (bytes.length <= MAX_SMALL_VALUE) ok = sliceShapeOk(key, JSON.parse(bytes.toString('utf8')));
    else ok = sliceShapeOk(key, sampleOfKind(bytes[0]));
    if (!ok) return `The change’s “${key}” has the wrong shape`;
  }
  return null;
}

// A small value of the same JSON kind as a long one that starts with `first`.
function sampleOfKind(first) {
  if (first === 0x22) return '';
  if (first === LIST_START) return [];
  if (first === OBJECT_START) return {};
  // A number, true, false or null this long is no value the editor keeps.
  return undefined;
}

/** The "doc_error" telling a sender that its message `ref` was not stored, and why. */
export const errorMessage = (ref, message) => Buffer.from(JSON.stringify({ type: 'doc_error', payload: { ref, message } }));

const parseMember = (bytes, m) => JSON.parse(bytes.subarray(m.start, m.end).toString('utf8'));

// The number a scanned member holds; null when the member is missing or not a number.
const numberIn = (bytes, m) => (m && (m.kind === 0x2d || (m.kind >= 0x30 && m.kind <= 0x39)) ? parseMember(bytes, m) : null);

// First bytes of a JSON number, or of null; of an object, or of null.
const NUMBER_OR_NULL = new Set([0x2d, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x6e]);
const OBJECT_OR_NULL = new Set([OBJECT_START, 0x6e]);

/**
 * The first member of a write's object (a scanned level's members) that is
 * there with a value of the wrong kind: `baseKey` not a number or null,
 * `changed` or `items` not an object or null; null when there is none.
 * Taken as missing, its ops, or the base its merge needs, would be dropped
 * while the rest of the write is stored.
 */
export function wrongKindIn(members, baseKey) {
  const base = members.get(baseKey);
  if (base && !NUMBER_OR_NULL.has(base.kind)) return baseKey;
  for (const name of ['changed', 'items']) {
    const m = members.get(name);
    if (m && !OBJECT_OR_NULL.has(m.kind)) return name;
  }
  return null;
}

/**
 * What a write says about where its slices come from, read from the members
 * of its object (a scanned level of `bytes`): `base`, the version named by
 * the member `baseKey` when it is a finite number of at least 0 (else null),
 * `changed`, the bytes of the member of that name when it is an object (the
 * ids it names per list slice, read on the writer thread), and `items`, the
 * bytes of the member of that name (list ops, slice-ops.js) when it is an
 * object; each null otherwise.
 */
export function writeBasis(bytes, members, baseKey) {
  const n = numberIn(bytes, members.get(baseKey));
  const base = Number.isFinite(n) && n >= 0 ? n : null;
  const bytesOf = (name) => {
    const m = members.get(name);
    return m?.kind === OBJECT_START ? bytes.subarray(m.start, m.end) : null;
  };
  return { base, changed: bytesOf('changed'), items: bytesOf('items') };
}

/**
 * The pieces of `{"content":{...},"version":n}` for stored slices (Map of key
 * to value bytes), slices in the editor's order; joined they are one JSON text.
 */
export function documentParts(slices, version) {
  const parts = [Buffer.from('{"content":{')];
  for (const key of DOC_KEYS) {
    const value = slices.get(key);
    if (value === undefined) continue;
    if (parts.length > 1) parts.push(COMMA);
    parts.push(QUOTED.get(key), COLON, value);
  }
  parts.push(Buffer.from(`},"version":${JSON.stringify(version)}}`));
  return parts;
}

/**
 * What a scanned "doc_update" message carries: {slices} (the Map slicesIn
 * gives, empty when none), with `base`, `changed` and `items` (see
 * writeBasis) and `ref` (an integer, else null), or null when the message is
 * anything else (another type, no slices object); {unreadable: true, ref}
 * for one that names itself without its slices, or with a member of the
 * wrong kind (see wrongKindIn; then also with a null `ref`: it is dropped).
 */
export function updateIn(bytes, scan) {
  if (scan.error || scan.rootKind !== 0x7b) return null;
  const root = membersOf(scan.levels[0]);
  const type = root.get('type');
  if (!type || type.kind !== 0x22 || type.end - type.start > 64) return null;
  if (JSON.parse(bytes.subarray(type.start, type.end).toString('utf8')) !== 'doc_update') return null;
  const payload = root.get('payload');
  if (!payload || payload.kind !== 0x7b) return null;
  const inPayload = membersOf(scan.levels[1]);
  const given = numberIn(bytes, inPayload.get('ref'));
  const ref = Number.isSafeInteger(given) ? given : null;
  const slices = inPayload.get('slices');
  // Without its slices the update can't be read; a sender that named it still gets its answer.
  if (!slices || slices.kind !== 0x7b) return ref === null ? null : { unreadable: true, ref };
  if (wrongKindIn(inPayload, 'base')) return { unreadable: true, ref };
  const basis = writeBasis(bytes, inPayload, 'base');
  const found = slicesIn(bytes, scan.levels[2]);
  return { slices: found ?? new Map(), ref, ...basis };
}
