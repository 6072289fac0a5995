// Claude's replies as HTML for the Claude panel.
//
// The subset Claude Code writes: headings, bold, italic, strikethrough, inline
// code, fenced code, lists, quotes, tables, links and rules. The reply is
// outside input and the result goes through `innerHTML`, so every piece of
// text is escaped before any markup is added, and the only elements that can
// come out are the ones written below (div, p, br, hr, pre, code, blockquote,
// ul, ol, li, table, thead, tbody, tr, th, td, a, strong, em, del) with the
// attributes class, href, target and rel. Anchors only ever point at http,
// https or mailto addresses.
//
// Inline markup sets code spans and finished links aside as placeholders
// (NUL, a number, NUL) so later passes cannot reach into them; NUL is
// stripped from the reply first, so a reply cannot forge one.
//
// Replies can be megabytes with lines of any length, so no pass may be
// quadratic: the regular expressions below are written so that each scan
// stops at a character that cannot start another attempt, and the paired
// markers (bold, strikethrough) are matched by a scanner that never looks at
// a character twice.
//
// The output is bounded by the input as well. The one construct that could
// write more than its text is a table row padded to the header's width, so a
// row gets at most as many cells as its own text could spell out (one more
// than its length); every other block writes a small multiple of its text.
// On top of that a reply is read up to `MAX_SOURCE` characters and the HTML
// stops growing past `MAX_HTML`: the panel shows every stored reply each
// time it opens, so one hostile reply must not be able to hang it.

/** Quotes nest at most this deep; deeper `>` stays text rather than recursing without bound. */
const MAX_QUOTE_DEPTH = 16;
/** Characters of a reply that are rendered; the rest is left out with `CUT_NOTE`. */
export const MAX_SOURCE = 2 * 1024 * 1024;
/** Once the HTML is this long, no further block, row or line is added. */
export const MAX_HTML = 8 * 1024 * 1024;
/** Closes a reply that was cut short. */
const CUT_NOTE = '<p>… (the rest of this reply is too long to show here)</p>';

const FENCE = /^\s*(```|~~~)\s*[A-Za-z0-9_+-]*\s*$/;
const BLANK = /^\s*$/;
const HEADING = /^(#{1,6})\s+([\s\S]*)$/;
const QUOTE = /^[ \t]*>/;
const QUOTE_MARK = /^[ \t]*> ?/;
const LIST_ITEM = /^([ \t]*)([-*+]|\d+[.)])[ \t]+([\s\S]*)$/;
const RULE_CELL = /^:?-{2,}:?$/;
const WS = /\s/;

// A label holds no bracket and an address no blank, bracket or NUL, so every
// scan ends where the next attempt could begin.
const LINK = /\[([^[\]]+)\]\(((?:https?|mailto):[^\s)[\]\0]+)\)/gi;
const ITALIC_STAR = /(?<![\p{L}\p{N}_*])\*(?![\s*])([^*\n]*?[^\s*])\*(?![\p{L}\p{N}_*])/gu;
const ITALIC_UNDERSCORE = /(?<![\p{L}\p{N}_])_(?![\s_])([^_\n]*?[^\s_])_(?![\p{L}\p{N}_])/gu;
const BOLD = /\*\*|__/g;
const STRIKE = /~~/g;

const SPECIAL = /[&<>"']/;

// Five native passes beat one pass with a callback per character on
// markup-heavy text, and most text needs none.
function esc(text) {
  if (!SPECIAL.test(text)) return text;
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** First index at or after `from` where `mark` closes a pair: the marker right after a character that is not white space; -1 when none. */
function closerAt(s, mark, from) {
  for (let q = s.indexOf(mark, from); q >= 0; q = s.indexOf(mark, q + 1)) {
    if (!WS.test(s[q - 1])) return q;
  }
  return -1;
}

// Two-character markers around text that neither begins nor ends with white
// space, the shortest match, wrapped in `tag`. Once a marker has no closer
// after one opener it has none after any later one, so it is not searched
// again, and a found pair resumes after its closer: each character is
// looked at a bounded number of times.
function pairs(s, open, tag) {
  open.lastIndex = 0;
  if (!open.test(s)) return s;
  let out = '';
  let last = 0;
  const spent = new Set();
  for (let p = 0; ;) {
    open.lastIndex = p;
    const found = open.exec(s);
    if (!found) break;
    const at = found.index;
    const mark = found[0];
    const first = s[at + 2];
    p = at + 1;
    if (spent.has(mark) || first === undefined || WS.test(first)) continue;
    const q = closerAt(s, mark, at + 3);
    if (q < 0) { spent.add(mark); continue; }
    out += `${s.slice(last, at)}<${tag}>${s.slice(at + 2, q)}</${tag}>`;
    p = last = q + 2;
  }
  return out + s.slice(last);
}

function emphasis(s) {
  s = pairs(s, BOLD, 'strong');
  // The italic patterns test every position, so skip them when their marker is absent.
  if (s.includes('*')) s = s.replace(ITALIC_STAR, '<em>$1</em>');
  if (s.includes('_')) s = s.replace(ITALIC_UNDERSCORE, '<em>$1</em>');
  return pairs(s, STRIKE, 'del');
}

// Code spans (text between two backticks, no backtick or line break inside)
// become placeholders holding their finished `code` elements.
function setCodeAside(text, slots) {
  let out = '';
  let last = 0;
  for (let p = text.indexOf('`'); p >= 0;) {
    const q = text.indexOf('`', p + 1);
    if (q < 0) break;
    const body = text.slice(p + 1, q);
    if (body === '' || body.includes('\n')) { p = q; continue; }
    out += `${text.slice(last, p)}\0${slots.push(`<code>${esc(body)}</code>`) - 1}\0`;
    last = q + 1;
    p = text.indexOf('`', last);
  }
  return out + text.slice(last);
}

// Puts the set-aside pieces back. Every NUL in `s` opens or closes a
// placeholder, since the reply's own NULs were stripped.
function fill(s, slots) {
  if (slots.length === 0) return s;
  let out = '';
  let last = 0;
  for (let p = s.indexOf('\0'); p >= 0; p = s.indexOf('\0', last)) {
    const q = s.indexOf('\0', p + 1);
    if (q < 0) break;
    out += s.slice(last, p) + (slots[s.slice(p + 1, q)] ?? '');
    last = q + 1;
  }
  return out + s.slice(last);
}

/** Inline markup of one piece of text (without NUL characters): the result holds only escaped text and the renderer's inline elements. */
function inline(text) {
  const slots = [];
  let s = esc(setCodeAside(text, slots));
  // A finished link is set aside like a code span, so the emphasis passes
  // can neither pair a marker inside its address nor one across its edges.
  if (s.includes('](')) {
    s = s.replace(LINK, (_, label, href) => {
      const a = `<a href="${href}" target="_blank" rel="noopener">${fill(emphasis(label), slots)}</a>`;
      return `\0${slots.push(a) - 1}\0`;
    });
  }
  return fill(emphasis(s), slots);
}

/** One table row's cells: the line trimmed, one bar taken off each end, split at the bars, each trimmed. */
function cells(line) {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

/** Whether a line is a table's rule row: cells of two or more hyphens with optional colons at their ends. */
function isTableRule(line) {
  return line !== undefined && cells(line).every((c) => RULE_CELL.test(c));
}

// Scanned by hand: most lines fail at their first visible character.
function isRule(line) {
  let mark = '';
  let count = 0;
  for (const c of line) {
    if (WS.test(c)) continue;
    if (mark === '') {
      if (c !== '-' && c !== '*' && c !== '_') return false;
      mark = c;
    } else if (c !== mark) {
      return false;
    }
    count++;
  }
  return count >= 3;
}

function isTableStart(line, next) {
  return line.includes('|') && isTableRule(next);
}

/** Whether a line begins a block other than a paragraph (`next` is the line after it, for tables). */
function startsBlock(line, next, depth) {
  return FENCE.test(line) || HEADING.test(line) || (depth < MAX_QUOTE_DEPTH && QUOTE.test(line))
    || LIST_ITEM.test(line) || isRule(line) || isTableStart(line, next);
}

function headingText(text) {
  let end = text.length;
  while (end > 0 && (text[end - 1] === '#' || WS.test(text[end - 1]))) end--;
  return text.slice(0, end);
}

function indentWidth(indent) {
  let w = 0;
  for (const c of indent) w += c === '\t' ? 2 : 1;
  return w;
}

/** The items ({depth, ordered, text}) as nested `ul`/`ol` lists; a deeper list sits inside its parent's open `li`. */
function renderList(items) {
  const open = [];
  let out = '';
  const close = () => { out += `</li></${open.pop().tag}>`; };
  for (const item of items) {
    const tag = item.ordered ? 'ol' : 'ul';
    while (open.length && open[open.length - 1].depth > item.depth) close();
    const top = open[open.length - 1];
    if (top && top.depth === item.depth && top.tag !== tag) close();
    const inner = open[open.length - 1];
    if (!inner || inner.depth < item.depth) {
      out += `<${tag}>`;
      open.push({ depth: item.depth, tag });
    } else {
      out += '</li>';
    }
    out += `<li>${inline(item.text)}`;
  }
  while (open.length) close();
  return out;
}

// A row's cells: the header's count, cut to one more than the row's length,
// so padding never writes more cells than the row's own text could hold.
function rowHtml(line, width) {
  const row = cells(line);
  let html = '<tr>';
  for (let k = 0, n = Math.min(width, line.length + 1); k < n; k++) html += `<td>${inline(row[k] ?? '')}</td>`;
  return `${html}</tr>`;
}

function renderTable(lines, i, out, budget) {
  const head = cells(lines[i]);
  let html = `<div class="md-table"><table><thead><tr>${head.map((c) => `<th>${inline(c)}</th>`).join('')}</tr></thead><tbody>`;
  for (i += 2; i < lines.length && lines[i].includes('|') && !BLANK.test(lines[i]); i++) {
    if (html.length > budget.left) break;
    html += rowHtml(lines[i], head.length);
  }
  out.push(`${html}</tbody></table></div>`);
  budget.left -= html.length;
  return i;
}

// The blocks of `lines` as HTML; `budget.left` is the HTML still allowed,
// and `budget.cut` is set when lines were left out for it.
function renderBlocks(lines, depth, budget) {
  const out = [];
  let i = 0;
  const push = (html) => {
    out.push(html);
    budget.left -= html.length;
  };
  while (i < lines.length) {
    if (budget.left <= 0) {
      budget.cut = true;
      break;
    }
    const line = lines[i];
    const fence = FENCE.exec(line);
    if (fence) {
      const body = [];
      for (i++; i < lines.length && !lines[i].trim().startsWith(fence[1]); i++) body.push(esc(lines[i]));
      i++;
      push(`<pre class="md-code"><code>${body.join('\n')}</code></pre>`);
      continue;
    }
    if (BLANK.test(line)) { i++; continue; }
    const heading = HEADING.exec(line);
    if (heading) {
      const n = heading[1].length;
      push(`<div class="md-h md-h${n}">${inline(headingText(heading[2]))}</div>`);
      i++;
      continue;
    }
    if (isRule(line)) { push('<hr>'); i++; continue; }
    if (isTableStart(line, lines[i + 1])) { i = renderTable(lines, i, out, budget); continue; }
    if (depth < MAX_QUOTE_DEPTH && QUOTE.test(line)) {
      const inner = [];
      for (; i < lines.length && QUOTE.test(lines[i]); i++) inner.push(lines[i].replace(QUOTE_MARK, ''));
      // The inner blocks are counted against the budget as they are made; here only the wrapper.
      const body = renderBlocks(inner, depth + 1, budget);
      const html = `<blockquote>${body}</blockquote>`;
      out.push(html);
      budget.left -= html.length - body.length;
      continue;
    }
    if (LIST_ITEM.test(line)) {
      const items = [];
      for (; i < lines.length; i++) {
        const m = LIST_ITEM.exec(lines[i]);
        if (m) {
          items.push({ depth: Math.floor(indentWidth(m[1]) / 2), ordered: /\d/.test(m[2]), text: m[3] });
        } else if (!BLANK.test(lines[i]) && WS.test(lines[i][0])) {
          items[items.length - 1].text += ` ${lines[i].trim()}`;
        } else {
          break;
        }
      }
      push(renderList(items));
      continue;
    }
    const para = [inline(line)];
    let size = para[0].length;
    for (i++; i < lines.length && !BLANK.test(lines[i]) && !startsBlock(lines[i], lines[i + 1], depth); i++) {
      if (size > budget.left) break;
      para.push(inline(lines[i]));
      size += para[para.length - 1].length + 4;
    }
    push(`<p>${para.join('<br>')}</p>`);
  }
  return out.join('');
}

/**
 * The reply as HTML, its blocks joined without separators; a missing reply
 * gives "". A reply past `MAX_SOURCE` characters, or whose HTML would pass
 * `MAX_HTML`, ends with a note that the rest is not shown.
 */
export function renderMarkdown(source) {
  if (source === undefined || source === null) return '';
  let text = String(source);
  const long = text.length > MAX_SOURCE;
  if (long) text = text.slice(0, MAX_SOURCE);
  text = text.replace(/\0/g, '').replace(/\r\n?/g, '\n');
  const budget = { left: MAX_HTML, cut: long };
  const html = renderBlocks(text.split('\n'), 0, budget);
  return budget.cut ? html + CUT_NOTE : html;
}
