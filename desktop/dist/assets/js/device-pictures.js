// Pictures from the person's device, pasted, dropped or uploaded, read from
// their files: the one place the editor reads a file. A picture becomes a
// data address, which an image element holds until images.js uploads it
// and swaps in a reference; SVG markup is read as text, and a file whose
// kind is in doubt as bytes, to sniff what it really holds.

import { hooks } from './hooks.js';

/**
 * Reads a file as a data address (`how` "data", the default), as text
 * ("text") or as bytes ("bytes", a Uint8Array). Rejects with the reader's
 * error when the file cannot be read.
 */
export function readFileAs(file, how = 'data') {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(how === 'bytes' ? new Uint8Array(reader.result) : String(reader.result));
    reader.onerror = () => reject(reader.error || new Error('the file could not be read'));
    if (how === 'text') reader.readAsText(file);
    else if (how === 'bytes') reader.readAsArrayBuffer(file);
    else reader.readAsDataURL(file);
  });
}

/**
 * A picture file read for an image element: {src, w, h}, `src` its data
 * address and the size what `fit` answers for its natural width and height
 * (both 0 when the picture does not load). Rejects when the file cannot be
 * read.
 */
export async function readPicture(file, fit) {
  const src = await readFileAs(file, 'data');
  const natural = await hooks.naturalSize(src);
  return { src, ...fit(natural.w, natural.h) };
}
