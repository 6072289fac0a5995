// How deep a document's element tree nests, and how many elements it holds,
// read from the bytes of its `nodes` slice. The editor draws one nested page
// element per level and refuses documents deeper than MAX_TREE_DEPTH (or
// with an element inside itself) or with more than MAX_NODES elements; the
// service refuses to store or relay them, so a project can never become one
// that nobody can open.
//
// The slice is a list of elements linked two ways, by each element's
// `parentId` and by each parent's `children` list. Only those three members
// of each element are read; every other value is skipped without being
// built. The bytes have already passed the JSON scan (json-scan.mjs), so the
// reader here trusts the grammar and only has to be fast. The links are then
// measured by the editor's own walk, against the editor's own limit.
import { measureTree, MAX_TREE_DEPTH, MAX_NODES, COUNT_TEXTS } from '../desktop/dist/assets/js/tree-depth.js';

export { MAX_TREE_DEPTH, MAX_NODES, COUNT_TEXTS };

export const TREE_TEXTS = Object.freeze({
  deep: `The design’s elements are nested more than ${MAX_TREE_DEPTH} levels deep`,
  cycle: 'The design has an element inside itself',
});

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const isSpace = (c) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;

function skipSpace(b, i) {
  while (i < b.length && isSpace(b[i])) i++;
  return i;
}

// The index just past the string whose opening quote is at i.
function skipString(b, i) {
  const n = b.length;
  for (let k = i + 1; k < n; k++) {
    const c = b[k];
    if (c === QUOTE) return k + 1;
    if (c === BACKSLASH) k++;
  }
  return n;
}

// The text of the string whose opening quote is at i and whose end (past the closing quote) is `end`.
function stringAt(b, i, end) {
  const raw = b.toString('utf8', i + 1, end - 1);
  return raw.includes('\\') ? JSON.parse(`"${raw}"`) : raw;
}

// Which of the three wanted members the key string at i..end names, or null; an escaped key is decoded first.
function wantedKey(b, i, end) {
  const n = end - i - 2;
  if (n === 2 && b[i + 1] === 0x69 && b[i + 2] === 0x64) return 'id';
  if (n === 8 && b[i + 1] === 0x70 && b.latin1Slice(i + 1, end - 1) === 'parentId') return 'parentId';
  if (n === 8 && b[i + 1] === 0x63 && b.latin1Slice(i + 1, end - 1) === 'children') return 'children';
  for (let k = i + 1; k < end - 1; k++) {
    if (b[k] === BACKSLASH) {
      const key = stringAt(b, i, end);
      return key === 'id' || key === 'parentId' || key === 'children' ? key : null;
    }
  }
  return null;
}

// The index just past the value that starts at i.
function skipValue(b, i) {
  const c = b[i];
  if (c === QUOTE) return skipString(b, i);
  if (c !== 0x7b && c !== 0x5b) {
    while (i < b.length && b[i] !== 0x2c && b[i] !== 0x5d && b[i] !== 0x7d && !isSpace(b[i])) i++;
    return i;
  }
  let depth = 0;
  const n = b.length;
  while (i < n) {
    const d = b[i];
    if (d === QUOTE) {
      i = skipString(b, i);
      continue;
    }
    if (d === 0x7b || d === 0x5b) depth++;
    else if ((d === 0x7d || d === 0x5d) && --depth === 0) return i + 1;
    i++;
  }
  return i;
}

// Reads the element object at i into `out` ({id, parentId, children}); answers the index past it.
function readElement(b, i, out) {
  const el = { id: undefined, parentId: undefined, children: undefined };
  i = skipSpace(b, i + 1);
  while (i < b.length && b[i] !== 0x7d) {
    const keyEnd = skipString(b, i);
    const key = wantedKey(b, i, keyEnd);
    i = skipSpace(b, keyEnd);
    i = skipSpace(b, i + 1); // the colon
    const c = b[i];
    if ((key === 'id' || key === 'parentId') && c === QUOTE) {
      const end = skipString(b, i);
      el[key] = stringAt(b, i, end);
      i = end;
    } else if (key === 'children' && c === 0x5b) {
      const kids = [];
      i = skipSpace(b, i + 1);
      while (i < b.length && b[i] !== 0x5d) {
        if (b[i] === QUOTE) {
          const end = skipString(b, i);
          kids.push(stringAt(b, i, end));
          i = end;
        } else {
          i = skipValue(b, i);
        }
        i = skipSpace(b, i);
        if (b[i] === 0x2c) i = skipSpace(b, i + 1);
      }
      el.children = kids;
      i += 1;
    } else {
      // A later member of the same name wins, as JSON.parse has it.
      if (key) el[key] = undefined;
      i = skipValue(b, i);
    }
    i = skipSpace(b, i);
    if (b[i] === 0x2c) i = skipSpace(b, i + 1);
  }
  out.push(el);
  return i + 1;
}

// The links of a `nodes` slice as nodeLinks has them, with `over` true (and the reading stopped)
// once the list holds more than `maxEntries` entries of any kind; null when the slice is not a list.
function readLinks(b, maxEntries) {
  let i = skipSpace(b, 0);
  if (b[i] !== 0x5b) return null;
  const links = [];
  let entries = 0;
  i = skipSpace(b, i + 1);
  while (i < b.length && b[i] !== 0x5d) {
    if (++entries > maxEntries) return { links, over: true };
    i = b[i] === 0x7b ? readElement(b, i, links) : skipValue(b, i);
    i = skipSpace(b, i);
    if (b[i] === 0x2c) i = skipSpace(b, i + 1);
  }
  return { links, over: false };
}

/**
 * The links of the elements in the bytes of a `nodes` slice: a list of
 * {id, parentId, children} (each undefined when the element has no such
 * member of the right kind), or null when the slice is not a list.
 */
export function nodeLinks(bytes) {
  return readLinks(bytes, Infinity)?.links ?? null;
}

/**
 * Why received slices (a Map of key to value bytes) may not be stored:
 * COUNT_TEXTS.refused when their `nodes` list holds more than `maxNodes`
 * entries (read no further than that), the text of TREE_TEXTS when they nest
 * deeper than `limit` or hold an element inside itself; null otherwise, and
 * when there is no `nodes` slice.
 */
export function treeRefusal(slices, limit = MAX_TREE_DEPTH, maxNodes = MAX_NODES) {
  const bytes = slices?.get('nodes');
  if (!bytes) return null;
  const read = readLinks(bytes, maxNodes);
  if (!read) return null;
  if (read.over) return COUNT_TEXTS.refused;
  const { depth, cycle } = measureTree(read.links, limit);
  if (cycle) return TREE_TEXTS.cycle;
  return depth > limit ? TREE_TEXTS.deep : null;
}
