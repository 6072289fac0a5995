// A picture's natural size, measured by loading it: the one measure the
// paste, the drop, the device upload, the photo picker and Claude's image
// tools share.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hooks } from '../../../desktop/dist/assets/js/hooks.js';
import { remote } from '../../../desktop/dist/assets/js/claude-elements.js';

// A window whose pictures load with the given natural size, or fail to load (null).
function pageWith(size) {
  class Img {
    set src(value) {
      this.seen = value;
      queueMicrotask(() => {
        if (!size) this.onerror?.();
        else {
          this.naturalWidth = size.w;
          this.naturalHeight = size.h;
          this.onload?.();
        }
      });
    }
  }
  return { defaultView: { Image: Img } };
}

test('a picture is measured by loading it; one that does not load, or no page to load it in, measures 0 × 0', async () => {
  const cases = [
    ['loads', pageWith({ w: 1920, h: 1080 }), { w: 1920, h: 1080 }],
    ['loads with no size', pageWith({ w: 0, h: 0 }), { w: 0, h: 0 }],
    ['fails to load', pageWith(null), { w: 0, h: 0 }],
    ['no page', {}, { w: 0, h: 0 }],
  ];
  for (const [what, doc, want] of cases) assert.deepEqual(await hooks.naturalSize('data:image/png;base64,AA==', doc), want, what);
});

test('Claude\'s image tools take a picture\'s size from the same measure, and no size for one that does not load', async (t) => {
  const saved = globalThis.document;
  t.after(() => {
    globalThis.document = saved;
  });
  const cases = [[{ w: 400, h: 200 }, { w: 400, h: 200 }], [{ w: 0, h: 50 }, null], [null, null]];
  for (const [size, want] of cases) {
    globalThis.document = pageWith(size);
    assert.deepEqual(await remote.imageSize('https://example.test/a.png'), want, JSON.stringify(size));
  }
});
