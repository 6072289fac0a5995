// What a module's code (not its comments or strings) says about the page:
// the names of the page globals and element APIs it mentions. Rule modules
// must mention none of them; they reach the page through `hooks.js`.

/** The page globals and element APIs a rule module must not name. */
export const PAGE_NAMES = Object.freeze([
  'document', 'window', 'querySelector', 'querySelectorAll', 'getElementById', 'getElementsByClassName',
  'getElementsByTagName', 'createElement', 'createElementNS', 'createTextNode', 'appendChild', 'removeChild',
  'insertBefore', 'replaceChildren', 'addEventListener', 'removeEventListener', 'dispatchEvent', 'classList',
  'innerHTML', 'outerHTML', 'getBoundingClientRect', 'getComputedStyle', 'requestAnimationFrame',
]);

// Keywords after which a "/" starts a regular expression rather than a division.
const BEFORE_REGEX = new Set(['return', 'typeof', 'instanceof', 'in', 'of', 'new', 'delete', 'void', 'throw', 'case', 'do', 'else', 'yield', 'await']);

/**
 * The module text with comments, string and template text and regular
 * expressions blanked (newlines kept, so line numbers stay); the code inside
 * a template's `${…}` stays code.
 */
export function codeOnly(text) {
  const src = String(text);
  const out = src.split('');
  const blank = (from, to) => {
    for (let k = from; k < to; k++) if (out[k] !== '\n') out[k] = ' ';
  };
  // One entry per open template expression: the brace depth inside it.
  const templates = [];
  let depth = 0;
  let last = ''; // the last significant code token: a punctuator or a word
  let i = 0;
  const n = src.length;
  const readTemplate = () => {
    // At the character after a "`" or a "}" that closed an expression: read up to "`" or "${".
    const from = i;
    while (i < n) {
      if (src[i] === '\\') { i += 2; continue; }
      if (src[i] === '`') { blank(from, i); i++; last = ')'; return; }
      if (src[i] === '$' && src[i + 1] === '{') { blank(from, i); i += 2; templates.push(depth); depth = 0; last = '('; return; }
      i++;
    }
    blank(from, n);
  };
  while (i < n) {
    const c = src[i];
    if (c === '/' && src[i + 1] === '/') {
      const end = src.indexOf('\n', i);
      const to = end < 0 ? n : end;
      blank(i, to);
      i = to;
    } else if (c === '/' && src[i + 1] === '*') {
      const end = src.indexOf('*/', i + 2);
      const to = end < 0 ? n : end + 2;
      blank(i, to);
      i = to;
    } else if (c === '"' || c === "'") {
      const from = i++;
      while (i < n && src[i] !== c && src[i] !== '\n') i += src[i] === '\\' ? 2 : 1;
      i++;
      blank(from, Math.min(i, n));
      last = ')';
    } else if (c === '`') {
      i++;
      readTemplate();
    } else if (c === '/' && (last === '' || (/^[^\w$)\]}]$/.test(last) && last.length === 1) || BEFORE_REGEX.has(last))) {
      const from = i++;
      let inClass = false;
      while (i < n && src[i] !== '\n') {
        if (src[i] === '\\') { i += 2; continue; }
        if (src[i] === '[') inClass = true;
        else if (src[i] === ']') inClass = false;
        else if (src[i] === '/' && !inClass) break;
        i++;
      }
      i++;
      while (i < n && /[a-z]/i.test(src[i])) i++;
      blank(from, i);
      last = ')';
    } else if (/[\w$]/.test(c)) {
      const from = i;
      while (i < n && /[\w$]/.test(src[i])) i++;
      last = src.slice(from, i);
    } else if (/\s/.test(c)) {
      i++;
    } else {
      if (c === '{') depth++;
      if (c === '}') {
        if (depth === 0 && templates.length) {
          depth = templates.pop();
          i++;
          readTemplate();
          continue;
        }
        depth--;
      }
      last = c;
      i++;
    }
  }
  return out.join('');
}

/** Each page name the module's code mentions, as "<name> (line <n>)", in order. */
export function pageReaches(text) {
  const code = codeOnly(text);
  const found = [];
  const re = new RegExp(`(?<![\\w$])(${PAGE_NAMES.join('|')})(?![\\w$])`, 'g');
  for (const m of code.matchAll(re)) {
    const line = code.slice(0, m.index).split('\n').length;
    found.push(`${m[1]} (line ${line})`);
  }
  return found;
}
