// Icons whose links draw other parts of themselves, drawn in Chromium the way
// the canvas draws them (sanitised copy appended, two frames painted), beside
// the same markup put in unsanitised: a plain icon, icons that reuse a shape
// within the link budget, and nested `use` bombs of 10^4 and 10^5 copies
// and clip-path and marker bombs, which the sanitiser rejects (an empty box)
// and which the raw markup draws in seconds or never (those not run raw).
//
//   node bench/svg-links.mjs [--runs N]
import { startBenchBrowser, openEditorPage, countArg, median } from './editor-bench.mjs';
import { useBomb, clipBomb, markerBomb } from '../tests/helpers/svg-corpus.mjs';

const RUNS = countArg('--runs', 5);
const NS = 'xmlns="http://www.w3.org/2000/svg"';

const reuse = (n) => `<svg ${NS} viewBox="0 0 24 24"><defs><g id="a">${'<path d="M0 0h1v1z"/>'.repeat(10)}</g></defs>`
  + Array.from({ length: n }, (_, i) => `<use href="#a" x="${i % 24}" y="${Math.floor(i / 24) % 24}"/>`).join('') + '</svg>';

const ICONS = [
  ['plain icon', `<svg ${NS} viewBox="0 0 24 24"><path d="M10 20v-6h4v6h5v-8h3L12 3 2 12h3v8z"/></svg>`, true],
  ['10^2 copies of a path', useBomb(2), true],
  ['181 copies of ten paths (just within)', reuse(181), true],
  ['10^4 copies of a path (bomb)', useBomb(4), true],
  ['10^5 copies of a path (bomb)', useBomb(5), false],
  ['10^4 nested clips (bomb)', clipBomb(4), false],
  ['30^3 nested markers (bomb)', markerBomb(3), false],
];

const { server, browser, close } = await startBenchBrowser();
try {
  const page = await openEditorPage(browser, server);
  console.log(`icon                                      bytes   drawn  sanitised ms   raw ms   (medians of ${RUNS} runs)`);
  for (const [name, svg, raw] of ICONS) {
    const r = await page.evaluate(async ([markup, runs, withRaw]) => {
      const { safeSvgElement, clearSvgCache } = await import('/assets/js/svg-safe.js');
      const box = document.createElement('div');
      box.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:400px;z-index:9';
      document.body.appendChild(box);
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const time = async (put) => {
        box.textContent = '';
        await frames();
        const t = performance.now();
        put();
        box.getBoundingClientRect();
        await frames();
        return performance.now() - t;
      };
      const mid = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const safe = [];
      const plain = [];
      let drawn = false;
      for (let i = 0; i < runs; i++) {
        clearSvgCache();
        safe.push(await time(() => {
          const el = safeSvgElement(markup);
          drawn = !!el;
          if (el) box.appendChild(el);
        }));
        if (withRaw) plain.push(await time(() => { box.innerHTML = markup; }));
      }
      box.remove();
      return { safe: mid(safe), raw: withRaw ? mid(plain) : null, drawn };
    }, [svg, RUNS, raw]);
    const f = (ms) => (ms === null ? 'not run' : ms.toFixed(1)).padStart(8);
    console.log(`${name.padEnd(40)} ${String(svg.length).padStart(6)}   ${(r.drawn ? 'yes' : 'no').padEnd(5)}  ${f(r.safe)}      ${f(r.raw)}`);
  }
} finally {
  await close();
}
