// renderMarkdown on Claude-like replies of 10 KB, 100 KB and 1 MB, and on
// single hostile lines of 100 KB and 1 MB, to show that the cost grows with
// the input and no pass is quadratic on long lines.
// Run: node --expose-gc bench/markdown.mjs   (prints a table; the target is under 20 ms for 100 KB)
import { performance } from 'node:perf_hooks';
import { renderMarkdown } from '../desktop/dist/assets/js/markdown.js';
import { seeded } from '../tests/helpers/random.mjs';

const WARMUP = 3;
const RUNS = Number(process.env.RUNS) || 15;
// The 1 MB single lines take long enough that a few runs give a steady median.
const LONG_RUNS = Math.max(3, Math.floor(RUNS / 3));
const KB = 1024;

// A reply in the shape Claude Code writes them: headings, paragraphs with
// inline markup and links, nested lists, tables, fenced code and quotes.
function reply(bytes, seed = 1) {
  const random = seeded(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const words = ['screen', 'button', 'padding', 'the', 'header', 'colour', 'layout', 'text', 'card', 'a', 'row', 'column',
    'primary', 'and', 'theme', 'with', 'icon', 'spacing', 'navigation', 'profile', 'to', 'list', 'image', 'of'];
  const phrase = (n) => Array.from({ length: n }, () => {
    const w = pick(words);
    const r = random();
    if (r < 0.05) return `**${w}**`;
    if (r < 0.08) return `*${w}*`;
    if (r < 0.12) return `\`${w}_id\``;
    if (r < 0.13) return `[${w}](https://docs.flutter.dev/ui/${w})`;
    if (r < 0.14) return `~~${w}~~`;
    return w;
  }).join(' ');
  const blocks = [
    () => `## ${phrase(4)}`,
    () => `${phrase(25)}.\n${phrase(18)}.`,
    () => Array.from({ length: 5 }, (_, i) => `${i % 3 === 2 ? '  - ' : '- '}${phrase(8)}`).join('\n'),
    () => Array.from({ length: 4 }, (_, i) => `${i + 1}. ${phrase(10)}\n   ${phrase(6)}`).join('\n'),
    () => `| Element | Width | Note |\n|:--|--:|:-:|\n${Array.from({ length: 6 }, () => `| ${phrase(2)} | ${Math.floor(random() * 400)} | ${phrase(4)} |`).join('\n')}`,
    () => `\`\`\`dart\nContainer(\n  padding: EdgeInsets.all(16),\n  child: Text('${phrase(3)}'),\n);\n\`\`\``,
    () => `> ${phrase(12)}\n> ${phrase(9)}`,
    () => '---',
  ];
  let text = '';
  while (text.length < bytes) text += `${pick(blocks)()}\n\n`;
  return text.slice(0, bytes);
}

const line = (unit, bytes) => unit.repeat(Math.ceil(bytes / unit.length)).slice(0, bytes);

function measure(source, runs = RUNS) {
  globalThis.gc?.();
  for (let i = 0; i < WARMUP; i++) renderMarkdown(source);
  const times = [];
  for (let r = 0; r < runs; r++) {
    const t0 = performance.now();
    renderMarkdown(source);
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], min: times[0], max: times[times.length - 1] };
}

const rows = [];
const replies = {};
for (const size of [10 * KB, 100 * KB, 1024 * KB]) {
  const m = measure(reply(size));
  replies[size] = m.median;
  rows.push([`reply, ${size / KB} KB`, m, size]);
}
const LINES = [
  ['plain words', 'word '],
  ['unclosed bold', '**a '],
  ['unclosed italic', '_a '],
  ['code spans', '`a` '],
  ['unclosed link', '[a](http://x'],
  ['brackets', '['],
  ['quote markers', '>'],
  ['raw markup', '<b onclick=x>'],
];
for (const [name, unit] of LINES) {
  for (const size of [100 * KB, 1024 * KB]) {
    rows.push([`one line of ${name}, ${size / KB} KB`, measure(line(unit, size), size > 100 * KB ? LONG_RUNS : RUNS), size]);
  }
}

const f = (ms) => ms.toFixed(2).padStart(8);
console.log(`renderMarkdown, ${RUNS} runs (${LONG_RUNS} for 1 MB lines) after ${WARMUP} warm-up runs (ms)`);
console.log(`${'input'.padEnd(40)}  median       min       max   µs per KB`);
for (const [name, m, size] of rows) {
  console.log(`${name.padEnd(40)} ${f(m.median)}  ${f(m.min)}  ${f(m.max)}  ${(m.median * 1000 / (size / KB)).toFixed(1).padStart(9)}`);
}
const r100 = replies[100 * KB];
console.log(`\n100 KB reply: ${r100.toFixed(2)} ms (target under 20 ms: ${r100 < 20 ? 'met' : 'NOT met'})`);
console.log(`growth: 10 KB → 100 KB ×${(r100 / replies[10 * KB]).toFixed(1)}, 100 KB → 1 MB ×${(replies[1024 * KB] / r100).toFixed(1)} (linear is about ×10)`);
