// A large copy for the benchmark and the tests that compare ways of reading
// one: screens of auto-layout rows of texts, boxes with fills, strokes and
// shadows, vector icons and component instances.
import { figDoc, solid, rgb, at, pct, INTERNAL } from './schema.mjs';
import { networkBlob } from './payload.mjs';
import { seeded } from '../../helpers/random.mjs';

/** A message of `layers` copied layers in screens of 100, with a master and a shared vector blob. */
export function manyLayers(layers, seed = 20) {
  const rnd = seeded(seed);
  const doc = figDoc();
  const blob = doc.blob(networkBlob({
    verts: [[0, 0], [24, 0], [24, 24], [0, 24], [12, 4]],
    segs: [[0, 1], [1, 2, 0, 4, 0, -4], [2, 3], [3, 0], [4, 2]],
    regions: [{ loops: [[0, 1, 2, 3]] }],
  }));
  const master = doc.add('SYMBOL', { name: 'Chip', size: { x: 80, y: 24 }, fillPaints: [solid(rgb(0.2, 0.3, 0.9))], cornerRadius: 12 }, INTERNAL);
  doc.add('TEXT', { name: 'Label', textData: { characters: 'Chip' }, fontSize: 12, fontName: { family: 'Inter', style: 'Medium' } }, master);
  let made = 0;
  const color = () => rgb(Math.floor(rnd() * 12) / 11, Math.floor(rnd() * 12) / 11, 0.5);
  for (let s = 0; made < layers; s++) {
    const screen = doc.add('FRAME', { name: `Screen ${s}`, size: { x: 375, y: 812 }, transform: at(s * 400, 0),
      fillPaints: [solid(rgb(1, 1, 1))], stackMode: 'VERTICAL', stackSpacing: 8, stackHorizontalPadding: 16, stackVerticalPadding: 16 });
    made++;
    let row = screen;
    for (let i = 0; i < 99 && made < layers; i++, made++) {
      const r = i % 10;
      if (r === 0) row = doc.add('FRAME', { name: `Row ${i}`, size: { x: 343, y: 48 }, stackMode: 'HORIZONTAL', stackSpacing: 4,
        stackPrimarySizing: 'RESIZE_TO_FIT', effects: [{ type: 'DROP_SHADOW', color: rgb(0, 0, 0, 0.2), offset: { x: 0, y: 2 }, radius: 4 }] }, screen);
      else if (r < 4) doc.add('TEXT', { name: `Text ${i}`, textData: { characters: `Item ${i} of screen ${s} — a line of copy` },
        fontSize: 12 + (i % 3) * 2, fontName: { family: 'Inter', style: ['Regular', 'Bold', 'Medium'][i % 3] }, lineHeight: pct(140),
        fillPaints: [solid(color())] }, row);
      else if (r < 7) doc.add('RECTANGLE', { name: `Box ${i}`, size: { x: 40, y: 40 }, fillPaints: [solid(color())],
        strokePaints: [solid(rgb(0, 0, 0))], strokeWeight: 1, cornerRadius: 6 }, row);
      else if (r < 9) doc.add('VECTOR', { name: `Icon ${i}`, size: { x: 24, y: 24 }, vectorData: { vectorNetworkBlob: blob },
        fillPaints: [solid(rgb(0.1, 0.1, 0.1))] }, row);
      else doc.add('INSTANCE', { name: `Chip ${i}`, size: { x: 80, y: 24 }, symbolData: { symbolID: master.guid } }, row);
    }
  }
  return doc.message;
}
