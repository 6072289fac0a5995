// A JSON scanner for the service's bodies and socket messages. It checks the
// grammar and bounds the nesting depth, builds no values, and notes where
// the members of a few chosen objects begin and end. Documents are then
// stored and relayed as the very bytes they came in, never built as objects
// and written out again.
//
// The chosen objects are the root (level 0) and the objects down a path of
// keys: with the path ['payload', 'slices'], level 1 is the root's `payload`
// when it is an object, level 2 that object's `slices`. Each level is a list
// of members {key, kind, start, end}: `kind` is the first byte of the value
// ('{', '[', '"', '-', a digit, 't', 'f' or 'n'), `start` and `end` its byte
// offsets (end exclusive). A key repeated in a chosen object keeps both
// members, in order; the later one is what JSON.parse would keep, and a later
// member under a key of the path replaces what an earlier one chose. A level
// whose object is missing, or is not an object, is null.
//
// Bytes inside strings are not checked for valid UTF-8 here; callers that
// keep bytes check them (Buffer's isUtf8), the socket library checks text
// frames itself. The scan runs over the whole input in one call; large
// inputs go to a worker thread (scan-pool.mjs) rather than being cut up.

const OBJ = 1;
const ARR = 2;
const KEY_MAX = 256; // longer keys are never among the chosen ones

class Bad extends Error {
  constructor(kind, at) {
    super(kind);
    this.kind = kind;
    this.at = at;
  }
}

const isSpace = (c) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
const isDigit = (c) => c >= 0x30 && c <= 0x39;
const isHex = (c) => (c >= 0x30 && c <= 0x39) || ((c | 0x20) >= 0x61 && (c | 0x20) <= 0x66);

/** The index just past the string whose opening quote is before `i`; throws at a bad string. */
function skipString(b, i) {
  const n = b.length;
  for (;;) {
    if (i >= n) throw new Bad('syntax', i);
    const c = b[i];
    if (c === 0x22) return i + 1;
    if (c === 0x5c) {
      const e = b[i + 1];
      if (e === 0x75) {
        if (!(isHex(b[i + 2]) && isHex(b[i + 3]) && isHex(b[i + 4]) && isHex(b[i + 5]))) throw new Bad('syntax', i);
        i += 6;
      } else if (e === 0x22 || e === 0x5c || e === 0x2f || e === 0x62 || e === 0x66 || e === 0x6e || e === 0x72 || e === 0x74) {
        i += 2;
      } else {
        throw new Bad('syntax', i);
      }
    } else if (c < 0x20) {
      throw new Bad('syntax', i);
    } else {
      i++;
    }
  }
}

/** The index just past the number that starts at `i`; throws at a bad number. */
function skipNumber(b, i) {
  const n = b.length;
  if (b[i] === 0x2d) i++;
  if (i >= n || !isDigit(b[i])) throw new Bad('syntax', i);
  if (b[i] === 0x30) i++;
  else while (i < n && isDigit(b[i])) i++;
  if (i < n && b[i] === 0x2e) {
    i++;
    if (i >= n || !isDigit(b[i])) throw new Bad('syntax', i);
    while (i < n && isDigit(b[i])) i++;
  }
  if (i < n && (b[i] === 0x65 || b[i] === 0x45)) {
    i++;
    if (i < n && (b[i] === 0x2b || b[i] === 0x2d)) i++;
    if (i >= n || !isDigit(b[i])) throw new Bad('syntax', i);
    while (i < n && isDigit(b[i])) i++;
  }
  return i;
}

const LITERALS = { 0x74: [0x74, 0x72, 0x75, 0x65], 0x66: [0x66, 0x61, 0x6c, 0x73, 0x65], 0x6e: [0x6e, 0x75, 0x6c, 0x6c] };

function skipLiteral(b, i) {
  const lit = LITERALS[b[i]];
  for (let k = 1; k < lit.length; k++) if (b[i + k] !== lit[k]) throw new Bad('syntax', i + k);
  return i + lit.length;
}

function keyText(b, start, end) {
  if (end - start > KEY_MAX) return null;
  const raw = Buffer.from(b.buffer, b.byteOffset + start, end - start).toString('utf8');
  return raw.includes('\\') ? JSON.parse(`"${raw}"`) : raw;
}

/**
 * Scans one whole input. `maxDepth` bounds how many arrays and objects may be
 * open at once (at least 1); `path` names the keys down to the deepest object
 * whose members are wanted (empty: the root's members only). Answers
 * {error: null, empty, rootKind, rootStart, rootEnd, levels}, `empty` for
 * white space only, or {error, at} when the input is not JSON ('syntax') or
 * nests too deep ('depth').
 */
export function scanJson(b, { maxDepth, path = [] }) {
  if (!(maxDepth >= 1)) throw new Error(`maxDepth must be at least 1, not ${maxDepth}`);
  const n = b.length;
  const stack = new Uint8Array(maxDepth + 1);
  const levels = new Array(path.length + 1).fill(null);
  const open = new Array(path.length + 1).fill(null); // the member of each chosen object whose value is being read
  let pathOpen = 0; // containers at depths 1..pathOpen are the chosen objects
  let depth = 0;
  let i = 0;
  let rootKind = 0;
  let rootStart = -1;
  let rootEnd = -1;
  try {
    while (i < n && isSpace(b[i])) i++;
    if (i === n) return { error: null, empty: true, rootKind, rootStart, rootEnd, levels };
    // Each turn reads one value at i (white space already skipped), then what follows it.
    for (;;) {
      const c = b[i];
      if (depth === 0) {
        rootKind = c;
        rootStart = i;
      } else if (depth === pathOpen) {
        const entry = open[depth - 1];
        entry.kind = c;
        entry.start = i;
        if (depth - 1 < path.length && entry.key === path[depth - 1]) {
          for (let k = depth; k < levels.length; k++) levels[k] = null;
        }
      }
      if (c === 0x7b || c === 0x5b) {
        if (depth >= maxDepth) throw new Bad('depth', i);
        if (c === 0x7b && depth === pathOpen && (depth === 0 || (depth - 1 < path.length && open[depth - 1].key === path[depth - 1]))) {
          levels[depth] = [];
          pathOpen = depth + 1;
        }
        depth++;
        stack[depth] = c === 0x7b ? OBJ : ARR;
        i++;
        while (i < n && isSpace(b[i])) i++;
        if (i < n && b[i] === (c === 0x7b ? 0x7d : 0x5d)) {
          i++;
          depth--;
          if (pathOpen > depth) pathOpen = depth;
        } else if (c === 0x5b) {
          if (i >= n) throw new Bad('syntax', i);
          continue; // the array's first value
        } else {
          i = readKey(i);
          continue; // the object's first value
        }
      } else if (c === 0x22) {
        i = skipString(b, i + 1);
      } else if (c === 0x2d || isDigit(c)) {
        i = skipNumber(b, i);
      } else if (LITERALS[c]) {
        i = skipLiteral(b, i);
      } else {
        throw new Bad('syntax', i);
      }
      // A value has ended at i: note it, then read separators and closes until the next value.
      for (;;) {
        if (depth === 0) {
          rootEnd = i;
          while (i < n && isSpace(b[i])) i++;
          if (i !== n) throw new Bad('syntax', i);
          return { error: null, empty: false, rootKind, rootStart, rootEnd, levels };
        }
        if (depth === pathOpen && open[depth - 1]) {
          open[depth - 1].end = i;
          open[depth - 1] = null;
        }
        while (i < n && isSpace(b[i])) i++;
        if (i >= n) throw new Bad('syntax', i);
        const d = b[i];
        if (d === 0x2c) {
          i++;
          while (i < n && isSpace(b[i])) i++;
          if (stack[depth] === OBJ) i = readKey(i);
          else if (i >= n) throw new Bad('syntax', i);
          break;
        }
        if ((d === 0x7d && stack[depth] === OBJ) || (d === 0x5d && stack[depth] === ARR)) {
          i++;
          depth--;
          if (pathOpen > depth) pathOpen = depth;
          continue;
        }
        throw new Bad('syntax', i);
      }
    }
  } catch (err) {
    if (err instanceof Bad) return { error: err.kind, at: err.at };
    throw err;
  }

  // Reads `"key"` and its colon at i; answers where the value begins.
  function readKey(at) {
    if (b[at] !== 0x22) throw new Bad('syntax', at);
    const end = skipString(b, at + 1);
    if (depth === pathOpen) {
      const entry = { key: keyText(b, at + 1, end - 1), kind: 0, start: -1, end: -1 };
      levels[depth - 1].push(entry);
      open[depth - 1] = entry;
    }
    let k = end;
    while (k < n && isSpace(b[k])) k++;
    if (b[k] !== 0x3a) throw new Bad('syntax', k);
    k++;
    while (k < n && isSpace(b[k])) k++;
    if (k >= n) throw new Bad('syntax', k);
    return k;
  }
}

/** The last member under each key of a level (as JSON.parse keeps the last); an empty map for a missing level. */
export function membersOf(level) {
  const out = new Map();
  for (const entry of level ?? []) if (entry.key !== null) out.set(entry.key, entry);
  return out;
}
