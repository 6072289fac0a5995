// Ids of a drawn icon. The sanitiser gives every distinct markup one prefix
// (`svg<k>`: the root's id, and `svg<k>-` before every id and class inside,
// with the references to them), and the canvas may draw one markup many
// times. `retagIcon` moves one drawn copy to a prefix of its own, so no id
// is on the page twice and each copy's `url(#…)`, links and style sheet
// point into that copy. Works on the element it is given; touches no page.

const PREFIX = /^svg[0-9]+$/;

/**
 * Moves a sanitised icon's copy from its prefix `svg<k>` (its root's id) to
 * `svg<k>_<tag>`: ids, classes, `#…` links, `url(#…)` values and the rules of
 * its style sheet. `tag` is a whole number; "_" never follows the digits of
 * another icon's prefix, so no two prefixes meet. A root without such an id
 * is left as it is. Answers the copy.
 */
export function retagIcon(root, tag) {
  const from = root?.getAttribute?.('id') ?? '';
  if (!PREFIX.test(from) || !Number.isInteger(tag) || tag < 0) return root;
  const to = `${from}_${tag}`;
  const sheet = new RegExp(`([#.])${from}(?![A-Za-z0-9_])`, 'g');
  const link = `#${from}-`;
  const ref = `url(#${from}-`;
  for (const el of [root, ...root.querySelectorAll('*')]) {
    for (const attr of [...el.attributes]) {
      const v = attr.value;
      let next = v;
      if (attr.name === 'id') {
        if (v === from || v.startsWith(from + '-')) next = to + v.slice(from.length);
      } else if (attr.name === 'class') {
        next = v.split(' ').map((c) => (c.startsWith(from + '-') ? to + c.slice(from.length) : c)).join(' ');
      } else if (v.startsWith(link)) {
        next = `#${to}` + v.slice(link.length - 1);
      } else if (v.startsWith(ref)) {
        next = `url(#${to}` + v.slice(ref.length - 1);
      }
      if (next !== v) attr.value = next;
    }
    if (el.localName === 'style') el.textContent = el.textContent.replace(sheet, `$1${to}`);
  }
  return root;
}
