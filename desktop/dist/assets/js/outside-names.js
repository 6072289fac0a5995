// Names that come from outside: a design file's own name, or the name of the
// file it came in. They are shown in the dashboard, in the editor's title and
// to everyone the project is shared with, so nothing in them may disguise
// what they say: no control characters, no characters that reorder the text
// around them (a right-to-left override makes "evil‮txt.exe" read as
// "evilexe.txt"), and no path separators ("../"). And a file can hold a name
// of any length, so only a short beginning of it is ever read.

// Characters that change the direction of the text after them: the embedding
// and override marks, the isolates, the left-to-right, right-to-left and
// Arabic letter marks.
const BIDI = /[\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c]/g;
// Control characters (C0, DEL, C1) and path separators; each run becomes one space.
// eslint-disable-next-line no-control-regex
const BREAKS = /[\u0000-\u001f\u007f-\u009f/\\]+/g;

/**
 * The first `max` characters of a text, counting a surrogate pair as one and
 * never cutting one in half. Reads only the first 2 × `max` code units, so a
 * text of any length costs the same.
 */
export function cutText(text, max) {
  const head = String(text ?? '').slice(0, 2 * max);
  return Array.from(head).slice(0, max).join('');
}

/**
 * A name from a file or an import made safe to show: direction marks
 * removed, every run of control characters and slashes one space, white
 * space folded to single spaces and trimmed, cut to `max` characters. Only a
 * bounded beginning of the text is read (a few times `max`), so a long run
 * of removed characters can leave it shorter. Empty when nothing is left.
 * `also` (a pattern with the g flag) names more characters whose runs become a space.
 */
export function cleanOutsideName(text, max, also = null) {
  let head = String(text ?? '').slice(0, 4 * max + 64)
    // The beginning may end in half a surrogate pair.
    .replace(/[\ud800-\udbff]$/, '');
  if (also) head = head.replace(also, ' ');
  return cutText(
    head
      .replace(BIDI, '')
      .replace(BREAKS, ' ')
      .replace(/\s+/g, ' ')
      .trim(),
    max,
  );
}
