// Document slices as the JSON text they arrived as. A save or a live update
// is scanned once (json-scan.mjs); each known slice is then cut out of the
// received bytes, stored as those bytes, relayed as those bytes, and a
// project's document is answered by joining the stored texts. Nothing here
// builds a slice's value or writes one out again.
import { membersOf } from './json-scan.mjs';
import { DOC_KEYS } from './store.mjs';
import { sliceKind } from '../desktop/dist/assets/js/slice-merge.js';

const KEY_SET = new Set(DOC_KEYS);
const QUOTED = new Map(DOC_KEYS.map((k) => [k, Buffer.from(JSON.stringify(k))]));
const MESSAGE_HEAD = Buffer.from('{"type":"doc_update","payload":{"slices":{');
const MESSAGE_TAIL = Buffer.from('}}}');
const FULL_TAIL = Buffer.from(',"full":true}}');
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

/**
 * The text of a "doc_update" message carrying `slices` (Map of key to value
 * bytes) stored at `version` (left out when null), as one Buffer; `full`
 * marks a message that holds every stored slice.
 */
export function updateMessage(slices, version = null, { full = false } = {}) {
  const parts = [MESSAGE_HEAD];
  for (const [key, value] of slices) {
    if (parts.length > 1) parts.push(COMMA);
    parts.push(QUOTED.get(key), COLON, value);
  }
  if (version === null) {
    parts.push(MESSAGE_TAIL);
  } else {
    parts.push(Buffer.from(`},"version":${version}`), full ? FULL_TAIL : MESSAGE_TAIL.subarray(1));
  }
  return Buffer.concat(parts);
}

/** The "doc_ack" telling a sender that its message `ref` is stored at `version`. */
export const ackMessage = (ref, version) => Buffer.from(JSON.stringify({ type: 'doc_ack', payload: { ref, version } }));

/** The "doc_error" telling a sender that its message `ref` was not stored, and why. */
export const errorMessage = (ref, message) => Buffer.from(JSON.stringify({ type: 'doc_error', payload: { ref, message } }));

const parseMember = (bytes, m) => JSON.parse(bytes.subarray(m.start, m.end).toString('utf8'));

// The number a scanned member holds; null when the member is missing or not a number.
const numberIn = (bytes, m) => (m && (m.kind === 0x2d || (m.kind >= 0x30 && m.kind <= 0x39)) ? parseMember(bytes, m) : null);

/**
 * What a write says about where its slices come from, read from the members
 * of its object (a scanned level of `bytes`): `base`, the version named by
 * the member `baseKey` when it is a finite number of at least 0 (else null),
 * and `changed`, a Map from list slice key to the ids named for it (null
 * when the member is missing or not an object). Ids that are neither text
 * nor finite numbers are left out.
 */
export function writeBasis(bytes, members, baseKey) {
  const n = numberIn(bytes, members.get(baseKey));
  const base = Number.isFinite(n) && n >= 0 ? n : null;
  const c = members.get('changed');
  let changed = null;
  if (c?.kind === 0x7b) {
    changed = new Map();
    for (const [key, ids] of Object.entries(parseMember(bytes, c))) {
      if (sliceKind(key) !== 'list' || !Array.isArray(ids)) continue;
      changed.set(key, ids.filter((id) => typeof id === 'string' || (typeof id === 'number' && Number.isFinite(id))));
    }
  }
  return { base, changed };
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
 * gives), with `base` and `changed` (see writeBasis) and `ref` (an integer,
 * else null), or null when the message is anything else (another type, no
 * slices object, no known slice).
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
  const ref = numberIn(bytes, inPayload.get('ref'));
  return { slices: found, ref: Number.isSafeInteger(ref) ? ref : null, ...writeBasis(bytes, inPayload, 'base') };
}
