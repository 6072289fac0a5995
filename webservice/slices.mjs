// Document slices as the JSON text they arrived as. A save or a live update
// is scanned once (json-scan.mjs); each known slice is then cut out of the
// received bytes, stored as those bytes, relayed as those bytes, and a
// project's document is answered by joining the stored texts. Nothing here
// builds a slice's value or writes one out again.
import { membersOf } from './json-scan.mjs';
import { DOC_KEYS } from './store.mjs';

const KEY_SET = new Set(DOC_KEYS);
const QUOTED = new Map(DOC_KEYS.map((k) => [k, Buffer.from(JSON.stringify(k))]));
const MESSAGE_HEAD = Buffer.from('{"type":"doc_update","payload":{"slices":{');
const MESSAGE_TAIL = Buffer.from('}}}');
const COMMA = Buffer.from(',');
const COLON = Buffer.from(':');

/**
 * The known slices among the members of a scanned object (a level of a scan
 * of `bytes`), as a Map from key to the bytes of its value, in the order they
 * came; a repeated key keeps its first place and its last value, as JSON.parse
 * does. `exact` is true when every member was a known slice, once. Null when
 * there is no known slice.
 */
export function slicesIn(bytes, level) {
  if (!level) return null;
  const slices = new Map();
  let exact = true;
  for (const entry of level) {
    if (!KEY_SET.has(entry.key) || slices.has(entry.key)) exact = false;
    if (KEY_SET.has(entry.key)) slices.set(entry.key, bytes.subarray(entry.start, entry.end));
  }
  return slices.size ? { slices, exact } : null;
}

/** The text of a "doc_update" message carrying `slices` (Map of key to value bytes), as one Buffer. */
export function updateMessage(slices) {
  const parts = [MESSAGE_HEAD];
  for (const [key, value] of slices) {
    if (parts.length > 1) parts.push(COMMA);
    parts.push(QUOTED.get(key), COLON, value);
  }
  parts.push(MESSAGE_TAIL);
  return Buffer.concat(parts);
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
 * What a scanned "doc_update" message carries: {slices, exact} as slicesIn
 * gives them, or null when the message is anything else (another type, no
 * slices object, no known slice). `exact` also needs the message to hold
 * nothing but its type and its slices, so it can be relayed as it came.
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
  const slices = inPayload.get('slices');
  if (!slices || slices.kind !== 0x7b) return null;
  const found = slicesIn(bytes, scan.levels[2]);
  if (!found) return null;
  found.exact &&= scan.levels[0].length === 2 && scan.levels[1].length === 1;
  return found;
}
