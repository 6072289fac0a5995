// A JSON scanner for the service's bodies and socket messages. It checks the
// grammar and bounds the nesting depth as the bytes arrive (chunk by chunk,
// so a large body costs a little per chunk instead of one long pause), builds
// no values, and notes where the members of a few chosen objects begin and
// end. Documents are then stored and relayed as the very bytes they came in,
// never built as objects and written out again.
//
// The chosen objects are the root (level 0) and the objects down a path of
// keys: with the path ['payload', 'slices'], level 1 is the root's `payload`
// when it is an object, level 2 that object's `slices`. Each level is a list
// of members {key, kind, start, end}: `kind` is the first byte of the value
// ('{', '[', '"', '-', a digit, 't', 'f' or 'n'), `start` and `end` its byte
// offsets in the whole input (end exclusive). A key repeated in a chosen
// object keeps both members, in order; the later one is what JSON.parse would
// keep. A level whose object is missing, or is not an object, is null.
//
// Bytes inside strings are not checked for valid UTF-8 here; callers that
// keep bytes check them (Buffer's isUtf8), the socket library checks text
// frames itself.

const OBJ = 1;
const ARR = 2;

// What the scanner expects next.
const VALUE = 0; // a value
const VALUE_OR_CLOSE = 1; // a value or ']' (after '[')
const KEY = 2; // a key (after ',' in an object)
const KEY_OR_CLOSE = 3; // a key or '}' (after '{')
const COLON = 4;
const AFTER = 5; // ',' or the close of the container, after a value
const DONE = 6; // the root value is complete: only white space may follow
const STRING = 7;
const ESCAPE = 8;
const HEX = 9;
const NUMBER = 10;
const LITERAL = 11;
const FAILED = 12;

// Where a number is, after its last byte.
const N_MINUS = 0;
const N_ZERO = 1;
const N_INT = 2;
const N_DOT = 3;
const N_FRAC = 4;
const N_E = 5;
const N_ESIGN = 6;
const N_EXP = 7;
const NUMBER_CAN_END = [false, true, true, false, true, false, false, true];

const KEY_MAX = 256; // longer keys are never among the chosen ones
const LITERALS = { 0x74: [0x74, 0x72, 0x75, 0x65], 0x66: [0x66, 0x61, 0x6c, 0x73, 0x65], 0x6e: [0x6e, 0x75, 0x6c, 0x6c] };

const isSpace = (c) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
const isDigit = (c) => c >= 0x30 && c <= 0x39;
const isHex = (c) => (c >= 0x30 && c <= 0x39) || ((c | 0x20) >= 0x61 && (c | 0x20) <= 0x66);

/** Scans one input fed in chunks; after a failure `error` says why: 'syntax' (not JSON) or 'depth'. */
export class JsonScanner {
  /**
   * `maxDepth` bounds how many arrays and objects may be open at once (at
   * least 1); `path` names the keys down to the deepest object whose members
   * are wanted (empty: the root's members only).
   */
  constructor({ maxDepth, path = [] }) {
    if (!(maxDepth >= 1)) throw new Error(`maxDepth must be at least 1, not ${maxDepth}`);
    this.maxDepth = maxDepth;
    this.path = path;
    this.stack = new Uint8Array(maxDepth + 1);
    this.depth = 0;
    this.mode = VALUE;
    this.offset = 0; // bytes before the current chunk
    this.error = null;
    this.errorAt = -1;
    this.num = 0;
    this.lit = null;
    this.litPos = 0;
    this.hexLeft = 0;
    this.strIsKey = false;
    this.recordKey = false;
    this.keyBuf = new Uint8Array(KEY_MAX);
    this.keyLen = 0;
    this.keyEscaped = false;
    this.keyTooLong = false;
    this.rootKind = 0;
    this.rootStart = -1;
    this.rootEnd = -1;
    // Levels: members[k] is the member list of the chosen object at level k.
    this.levels = new Array(path.length + 1).fill(null);
    this.openEntry = new Array(path.length + 1).fill(null);
    this.pathOpen = 0; // containers at depths 1..pathOpen are the chosen objects
  }

  /** Scans the next bytes; false once the input is known to be bad (see `error`). */
  push(chunk) {
    if (this.mode === FAILED) return false;
    const b = chunk;
    const n = b.length;
    const base = this.offset;
    let mode = this.mode;
    let i = 0;
    for (; i < n; i++) {
      let c = b[i];
      switch (mode) {
        case STRING: {
          if (this.recordKey) {
            for (; i < n; i++) {
              c = b[i];
              if (c === 0x22 || c === 0x5c || c < 0x20) break;
              this.keyByte(c);
            }
          } else {
            for (; i < n; i++) {
              c = b[i];
              if (c === 0x22 || c === 0x5c || c < 0x20) break;
            }
          }
          if (i === n) break;
          if (c === 0x22) {
            if (this.strIsKey) {
              if (this.recordKey) this.endKey();
              mode = COLON;
            } else {
              mode = this.valueEnd(base + i + 1);
            }
          } else if (c === 0x5c) {
            if (this.recordKey) {
              this.keyEscaped = true;
              this.keyByte(c);
            }
            mode = ESCAPE;
          } else {
            return this.fail('syntax', base + i);
          }
          break;
        }
        case ESCAPE:
          if (this.recordKey) this.keyByte(c);
          if (c === 0x75) {
            mode = HEX;
            this.hexLeft = 4;
          } else if (c === 0x22 || c === 0x5c || c === 0x2f || c === 0x62 || c === 0x66 || c === 0x6e || c === 0x72 || c === 0x74) {
            mode = STRING;
          } else {
            return this.fail('syntax', base + i);
          }
          break;
        case HEX:
          if (!isHex(c)) return this.fail('syntax', base + i);
          if (this.recordKey) this.keyByte(c);
          if (--this.hexLeft === 0) mode = STRING;
          break;
        case NUMBER: {
          let num = this.num;
          let ended = false;
          for (; i < n; i++) {
            c = b[i];
            const digit = isDigit(c);
            if (num === N_MINUS) {
              if (!digit) return this.fail('syntax', base + i);
              num = c === 0x30 ? N_ZERO : N_INT;
            } else if (num === N_INT && digit) {
              // more digits
            } else if ((num === N_ZERO || num === N_INT) && c === 0x2e) {
              num = N_DOT;
            } else if ((num === N_ZERO || num === N_INT || num === N_FRAC) && (c === 0x65 || c === 0x45)) {
              num = N_E;
            } else if (num === N_DOT) {
              if (!digit) return this.fail('syntax', base + i);
              num = N_FRAC;
            } else if (num === N_FRAC && digit) {
              // more digits
            } else if (num === N_E) {
              if (c === 0x2b || c === 0x2d) num = N_ESIGN;
              else if (digit) num = N_EXP;
              else return this.fail('syntax', base + i);
            } else if (num === N_ESIGN) {
              if (!digit) return this.fail('syntax', base + i);
              num = N_EXP;
            } else if (num === N_EXP && digit) {
              // more digits
            } else {
              if (!NUMBER_CAN_END[num]) return this.fail('syntax', base + i);
              ended = true;
              break;
            }
          }
          this.num = num;
          if (!ended) break;
          mode = this.valueEnd(base + i);
          i--; // the byte after the number is read again in its own right
          break;
        }
        case LITERAL:
          if (c !== this.lit[this.litPos]) return this.fail('syntax', base + i);
          if (++this.litPos === this.lit.length) mode = this.valueEnd(base + i + 1);
          break;
        case VALUE:
        case VALUE_OR_CLOSE:
          if (isSpace(c)) break;
          if (c === 0x5d && mode === VALUE_OR_CLOSE) {
            mode = this.close(ARR, base + i);
            if (mode === FAILED) return false;
            break;
          }
          mode = this.valueStart(c, base + i);
          if (mode === FAILED) return false;
          break;
        case KEY:
        case KEY_OR_CLOSE:
          if (isSpace(c)) break;
          if (c === 0x7d && mode === KEY_OR_CLOSE) {
            mode = this.close(OBJ, base + i);
            if (mode === FAILED) return false;
            break;
          }
          if (c !== 0x22) return this.fail('syntax', base + i);
          this.strIsKey = true;
          this.recordKey = this.depth === this.pathOpen;
          if (this.recordKey) {
            this.keyLen = 0;
            this.keyEscaped = false;
            this.keyTooLong = false;
          }
          mode = STRING;
          break;
        case COLON:
          if (isSpace(c)) break;
          if (c !== 0x3a) return this.fail('syntax', base + i);
          mode = VALUE;
          break;
        case AFTER:
          if (isSpace(c)) break;
          if (c === 0x2c) {
            mode = this.stack[this.depth] === OBJ ? KEY : VALUE;
          } else if (c === 0x7d || c === 0x5d) {
            mode = this.close(c === 0x7d ? OBJ : ARR, base + i);
            if (mode === FAILED) return false;
          } else {
            return this.fail('syntax', base + i);
          }
          break;
        case DONE:
          if (!isSpace(c)) return this.fail('syntax', base + i);
          break;
        default:
          return false;
      }
    }
    this.mode = mode;
    this.offset = base + n;
    return true;
  }

  /**
   * Ends the input. Returns the result {empty, rootKind, rootStart, rootEnd,
   * levels}, or null when the input was not one whole JSON value within the
   * depth (see `error`). Input of white space only is `empty`.
   */
  end() {
    if (this.mode === FAILED) return null;
    if (this.mode === NUMBER) {
      if (!NUMBER_CAN_END[this.num]) {
        this.fail('syntax', this.offset);
        return null;
      }
      this.mode = this.valueEnd(this.offset);
    }
    if (this.mode === VALUE && this.depth === 0 && this.rootStart < 0) {
      return { empty: true, rootKind: 0, rootStart: -1, rootEnd: -1, levels: this.levels };
    }
    if (this.mode !== DONE) {
      this.fail('syntax', this.offset);
      return null;
    }
    return { empty: false, rootKind: this.rootKind, rootStart: this.rootStart, rootEnd: this.rootEnd, levels: this.levels };
  }

  fail(kind, at) {
    this.error = kind;
    this.errorAt = at;
    this.mode = FAILED;
    return false;
  }

  keyByte(c) {
    if (this.keyLen < KEY_MAX) this.keyBuf[this.keyLen++] = c;
    else this.keyTooLong = true;
  }

  endKey() {
    let key = null;
    if (!this.keyTooLong) {
      const raw = Buffer.from(this.keyBuf.buffer, 0, this.keyLen).toString('utf8');
      key = this.keyEscaped ? JSON.parse(`"${raw}"`) : raw;
    }
    const level = this.pathOpen - 1;
    const entry = { key, kind: 0, start: -1, end: -1 };
    this.levels[level].push(entry);
    this.openEntry[level] = entry;
    this.recordKey = false;
  }

  /** The first byte `c` of a value at offset `at`; answers the next mode. */
  valueStart(c, at) {
    const depth = this.depth;
    if (depth === 0) {
      this.rootStart = at;
      this.rootKind = c;
    } else if (depth === this.pathOpen) {
      const entry = this.openEntry[depth - 1];
      entry.kind = c;
      entry.start = at;
      // A later member under a key of the path replaces what an earlier one chose.
      if (depth - 1 < this.path.length && entry.key === this.path[depth - 1]) {
        for (let k = depth; k < this.levels.length; k++) this.levels[k] = null;
      }
    }
    if (c === 0x7b || c === 0x5b) {
      if (depth >= this.maxDepth) return this.fail('depth', at) || FAILED;
      this.depth = depth + 1;
      this.stack[this.depth] = c === 0x7b ? OBJ : ARR;
      if (c === 0x7b && depth === this.pathOpen) {
        const level = depth; // the level this object would be
        const chosen =
          depth === 0 || (depth - 1 < this.path.length && this.openEntry[depth - 1].key === this.path[depth - 1]);
        if (chosen) {
          this.levels[level] = [];
          this.pathOpen = level + 1;
        }
      }
      return c === 0x7b ? KEY_OR_CLOSE : VALUE_OR_CLOSE;
    }
    if (c === 0x22) {
      this.strIsKey = false;
      this.recordKey = false;
      return STRING;
    }
    if (c === 0x2d || isDigit(c)) {
      this.num = c === 0x2d ? N_MINUS : c === 0x30 ? N_ZERO : N_INT;
      return NUMBER;
    }
    const lit = LITERALS[c];
    if (lit) {
      this.lit = lit;
      this.litPos = 1;
      return LITERAL;
    }
    return this.fail('syntax', at) || FAILED;
  }

  /** A value ended just before offset `end`; answers the next mode. */
  valueEnd(end) {
    const depth = this.depth;
    if (depth === 0) {
      this.rootEnd = end;
      return DONE;
    }
    if (depth === this.pathOpen) {
      const entry = this.openEntry[depth - 1];
      if (entry) {
        entry.end = end;
        this.openEntry[depth - 1] = null;
      }
    }
    return AFTER;
  }

  /** Closes the innermost container with `type` at offset `at`. */
  close(type, at) {
    if (this.stack[this.depth] !== type) return this.fail('syntax', at) || FAILED;
    this.depth--;
    if (this.pathOpen > this.depth) this.pathOpen = this.depth;
    return this.valueEnd(at + 1);
  }
}

/**
 * Scans one whole input at once: the result of `end()` with `error` null, or
 * {error, at} when the input is not JSON ('syntax') or too deep ('depth').
 */
export function scanJson(bytes, options) {
  const scanner = new JsonScanner(options);
  scanner.push(bytes);
  const result = scanner.end();
  return result ? { ...result, error: null } : { error: scanner.error, at: scanner.errorAt };
}

/** The last member under each key of a level (as JSON.parse keeps the last); an empty map for a missing level. */
export function membersOf(level) {
  const out = new Map();
  for (const entry of level ?? []) if (entry.key !== null) out.set(entry.key, entry);
  return out;
}
