// Claude's replies rendered to HTML: exact output for every block and inline
// form, and hostile replies that must come out as text inside the
// renderer's own small set of elements.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';

import { renderMarkdown, MAX_SOURCE, MAX_HTML } from '../../../desktop/dist/assets/js/markdown.js';
import { seeded } from '../../helpers/random.mjs';

const A = (href, label) => `<a href="${href}" target="_blank" rel="noopener">${label}</a>`;

function check(cases) {
  for (const [source, want] of cases) assert.equal(renderMarkdown(source), want, JSON.stringify(source));
}

test('blocks: headings, rules, paragraphs and blank lines', () => {
  check([
    ['# One', '<div class="md-h md-h1">One</div>'],
    ['### Three ###  ', '<div class="md-h md-h3">Three</div>'],
    ['###### Six', '<div class="md-h md-h6">Six</div>'],
    ['## **Bold** title', '<div class="md-h md-h2"><strong>Bold</strong> title</div>'],
    ['####### seven', '<p>####### seven</p>'],
    ['#hashtag', '<p>#hashtag</p>'],
    ['---', '<hr>'],
    [' * * * ', '<hr>'],
    ['___', '<hr>'],
    ['- - -', '<hr>'],
    ['--', '<p>--</p>'],
    ['-*-', '<p>-*-</p>'],
    ['one\ntwo', '<p>one<br>two</p>'],
    ['one\r\ntwo\rthree', '<p>one<br>two<br>three</p>'],
    ['one\n\n  \n\ttwo', '<p>one</p><p>\ttwo</p>'],
    ['a\n# h\nb\n---\nc\n> q\nd\n- i\ne\n```\nx\n```', '<p>a</p><div class="md-h md-h1">h</div><p>b</p><hr><p>c</p>'
      + '<blockquote><p>q</p></blockquote><p>d</p><ul><li>i</li></ul><p>e</p><pre class="md-code"><code>x</code></pre>'],
    ['text\n| a | b |\n|---|---|', '<p>text</p><div class="md-table"><table><thead><tr><th>a</th><th>b</th></tr></thead>'
      + '<tbody></tbody></table></div>'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ]);
});

test('fenced code: languages, tildes, unclosed fences, and nothing inside is markup', () => {
  check([
    ['```js\nconst a = b < c && d;\n```', '<pre class="md-code"><code>const a = b &lt; c &amp;&amp; d;</code></pre>'],
    ['  ```c++  \n**not bold** `x`\n\n# not a heading\n  ```  ', '<pre class="md-code"><code>**not bold** `x`\n\n# not a heading</code></pre>'],
    ['~~~objective-c\n```\n~~~', '<pre class="md-code"><code>```</code></pre>'],
    ['```\nnever closed\n\n- still code', '<pre class="md-code"><code>never closed\n\n- still code</code></pre>'],
    ['```\n```', '<pre class="md-code"><code></code></pre>'],
    ['```sh\nls\n```more\nafter', '<pre class="md-code"><code>ls</code></pre><p>after</p>'],
    ['```not a fence```', '<p>``<code>not a fence</code>``</p>'],
    ['````\nx', '<p>````<br>x</p>'],
  ]);
});

test('tables: header, alignment rows, padded and cut rows, inline cells, where a table ends', () => {
  const table = (head, rows) => `<div class="md-table"><table><thead><tr>${head.map((h) => `<th>${h}</th>`).join('')}</tr></thead>`
    + `<tbody>${rows.map((r) => `<tr>${r.map((c) => `<td>${c}</td>`).join('')}</tr>`).join('')}</tbody></table></div>`;
  check([
    ['| Name | Size | Note |\n|:-----|-----:|:----:|\n| a | 1 | x |\n| b | 2 | y |',
      table(['Name', 'Size', 'Note'], [['a', '1', 'x'], ['b', '2', 'y']])],
    ['| a | b | c |\n|--|--|--|\n| 1 |\n| 1 | 2 | 3 | 4 | 5 |', table(['a', 'b', 'c'], [['1', '', ''], ['1', '2', '3']])],
    ['a | b\n--|:--:\n1 | 2', table(['a', 'b'], [['1', '2']])],
    ['| **a** | `x|` |\n|--|--|\n| [l](https://e.x) | *i* |',
      table(['<strong>a</strong>', '`x', '`'], [[A('https://e.x', 'l'), '<em>i</em>', '']])],
    ['| a |\n|--|\n| 1 |\n\n| 2 |', `${table(['a'], [['1']])}<p>| 2 |</p>`],
    ['| a |\n|--|\n| 1 |\nno bar', `${table(['a'], [['1']])}<p>no bar</p>`],
    ['| a | b |\n| - | - |', '<p>| a | b |<br>| - | - |</p>'],
    ['| a |\n|--|x|', '<p>| a |<br>|--|x|</p>'],
  ]);
});

test('quotes: joined lines rendered as blocks, nested quotes, other blocks inside', () => {
  check([
    ['> one\n> two', '<blockquote><p>one<br>two</p></blockquote>'],
    ['  >no blank\n>  two blanks', '<blockquote><p>no blank<br> two blanks</p></blockquote>'],
    ['> a\n>> b\n> c', '<blockquote><p>a</p><blockquote><p>b</p></blockquote><p>c</p></blockquote>'],
    ['> # H\n> - i\n> ```\n> <code>\n> ```', '<blockquote><div class="md-h md-h1">H</div><ul><li>i</li></ul>'
      + '<pre class="md-code"><code>&lt;code&gt;</code></pre></blockquote>'],
    ['> a\n\n> b', '<blockquote><p>a</p></blockquote><blockquote><p>b</p></blockquote>'],
    ['>', '<blockquote></blockquote>'],
  ]);
});

test('lists: markers, nesting, continuation lines, switching kinds', () => {
  check([
    ['- a\n* b\n+ c', '<ul><li>a</li><li>b</li><li>c</li></ul>'],
    ['1. a\n2) b\n10. c', '<ol><li>a</li><li>b</li><li>c</li></ol>'],
    ['1. one\n  - sub a\n  - sub b\n2. two', '<ol><li>one<ul><li>sub a</li><li>sub b</li></ul></li><li>two</li></ol>'],
    ['1. a\n2. b\n- c', '<ol><li>a</li><li>b</li></ol><ul><li>c</li></ul>'],
    ['- a\n  1. b\n  - c', '<ul><li>a<ol><li>b</li></ol><ul><li>c</li></ul></li></ul>'],
    ['- a\n    - deep\n  - mid\n- top', '<ul><li>a<ul><li>deep</li></ul><ul><li>mid</li></ul></li><li>top</li></ul>'],
    ['- a\n  - b\n    - c\n- d', '<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li><li>d</li></ul>'],
    ['- a\n\t- tab is two blanks', '<ul><li>a<ul><li>tab is two blanks</li></ul></li></ul>'],
    ['   - starts deep\n- then top', '<ul><li>starts deep</li></ul><ul><li>then top</li></ul>'],
    ['- first line\n  goes on\n\tand on\n- b', '<ul><li>first line goes on and on</li><li>b</li></ul>'],
    ['- a\nnot indented', '<ul><li>a</li></ul><p>not indented</p>'],
    ['- a\n\n- b', '<ul><li>a</li></ul><ul><li>b</li></ul>'],
    ['- **bold** and `code`', '<ul><li><strong>bold</strong> and <code>code</code></li></ul>'],
    ['-no blank', '<p>-no blank</p>'],
    ['2024. A year', '<ol><li>A year</li></ol>'],
  ]);
});

test('inline: bold, italic, strikethrough, code spans and their nesting', () => {
  check([
    ['**b** __b__ *i* _i_ ~~s~~ `c`', '<p><strong>b</strong> <strong>b</strong> <em>i</em> <em>i</em> <del>s</del> <code>c</code></p>'],
    ['**bold *and italic* inside**', '<p><strong>bold <em>and italic</em> inside</strong></p>'],
    ['*italic **bold** inside*', '<p><em>italic <strong>bold</strong> inside</em></p>'],
    ['~~**gone**~~', '<p><del><strong>gone</strong></del></p>'],
    ['`**literal**` and `<b>`', '<p><code>**literal**</code> and <code>&lt;b&gt;</code></p>'],
    ['**`code` in bold**', '<p><strong><code>code</code> in bold</strong></p>'],
    ['2 * 3 * 4 and a ** b ** c', '<p>2 * 3 * 4 and a ** b ** c</p>'],
    ['snake_case_name and __init__', '<p>snake_case_name and <strong>init</strong></p>'],
    ['a*b*c and x_y_', '<p>a*b*c and x_y_</p>'],
    ['*a* *b*', '<p><em>a</em> <em>b</em></p>'],
    ['**a** b **c**', '<p><strong>a</strong> b <strong>c</strong></p>'],
    ['**a **b**', '<p><strong>a **b</strong></p>'],
    ['** a**', '<p>** a**</p>'],
    ['*not closed', '<p>*not closed</p>'],
    ['**not closed', '<p>**not closed</p>'],
    ['~single~ ~~ no ~~', '<p>~single~ ~~ no ~~</p>'],
    ['`` empty `open', '<p>`<code> empty </code>open</p>'],
    ['`open only', '<p>`open only</p>'],
    ['é*x*', '<p>é*x*</p>'],
    ['**', '<p>**</p>'],
  ]);
});

test('links: http, https and mailto become anchors; anything else stays text', () => {
  check([
    ['see [the docs](https://example.com/a?b=1&c=2)', `<p>see ${A('https://example.com/a?b=1&amp;c=2', 'the docs')}</p>`],
    ['[x](HTTP://E.X) [y](http:relative)', `<p>${A('HTTP://E.X', 'x')} ${A('http:relative', 'y')}</p>`],
    ['[mail me](mailto:a@b.c)', `<p>${A('mailto:a@b.c', 'mail me')}</p>`],
    ['[*em* `code`](http://e.x)', `<p>${A('http://e.x', '<em>em</em> <code>code</code>')}</p>`],
    ['**[bold](http://e.x)**', `<p><strong>${A('http://e.x', 'bold')}</strong></p>`],
    ['[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
    ['[x](data:text/html,hi)', '<p>[x](data:text/html,hi)</p>'],
    ['[x](ftp://e.x) [y](/relative) [z](#frag)', '<p>[x](ftp://e.x) [y](/relative) [z](#frag)</p>'],
    ['[x](http://e.x "title")', '<p>[x](http://e.x &quot;title&quot;)</p>'],
    ['[x] (http://e.x)', '<p>[x] (http://e.x)</p>'],
    ['[](http://e.x)', '<p>[](http://e.x)</p>'],
    ['[a [b](http://e.x)', `<p>[a ${A('http://e.x', 'b')}</p>`],
  ]);
});

test('a finished link is left alone by the bold, italic and strikethrough passes', () => {
  check([
    ['[init](https://e.x/__init__.py) and [m](https://e.x/a_b_c)',
      `<p>${A('https://e.x/__init__.py', 'init')} and ${A('https://e.x/a_b_c', 'm')}</p>`],
    ['[a](https://e.x/**x**) [b](https://e.x/~~y~~)', `<p>${A('https://e.x/**x**', 'a')} ${A('https://e.x/~~y~~', 'b')}</p>`],
    ['_[a](http://e.x/_)', `<p>_${A('http://e.x/_', 'a')}</p>`],
    ['**a [b**](http://e.x)', `<p>**a ${A('http://e.x', 'b**')}</p>`],
  ]);
});

test('every text is escaped, and NUL characters cannot forge a code span', () => {
  check([
    [`Tom & "Jerry" <b>'s</b>`, '<p>Tom &amp; &quot;Jerry&quot; &lt;b&gt;&#39;s&lt;/b&gt;</p>'],
    ['# <i>', '<div class="md-h md-h1">&lt;i&gt;</div>'],
    ['`secret` \u00000\u0000', '<p><code>secret</code> 0</p>'],
    ['\u00000\u0000 `a` \u00001\u0000', '<p>0 <code>a</code> 1</p>'],
    ['[x](http://e.x) \u00000\u0000', `<p>${A('http://e.x', 'x')} 0</p>`],
    ['a\u0000b', '<p>ab</p>'],
  ]);
});

// What a rendered reply may contain once a DOM has parsed it.
const ELEMENTS = new Set(['DIV', 'P', 'BR', 'HR', 'PRE', 'CODE', 'BLOCKQUOTE', 'UL', 'OL', 'LI', 'TABLE', 'THEAD', 'TBODY',
  'TR', 'TH', 'TD', 'A', 'STRONG', 'EM', 'DEL']);
const CLASSES = new Set(['md-code', 'md-table', 'md-h', ...[1, 2, 3, 4, 5, 6].map((n) => `md-h${n}`)]);

const { document } = new JSDOM('<!doctype html><body></body>').window;

/** Parses the HTML as the panel does and lists every way it leaves the renderer's own set. */
function breaches(html) {
  const box = document.createElement('div');
  box.innerHTML = html;
  const found = [];
  for (const el of box.querySelectorAll('*')) {
    if (!ELEMENTS.has(el.tagName)) found.push(`element ${el.tagName}`);
    for (const { name, value } of el.attributes) {
      if (/^on/i.test(name)) found.push(`event attribute ${name}`);
      else if (name === 'class') {
        for (const c of el.classList) if (!CLASSES.has(c)) found.push(`class ${c}`);
      } else if (el.tagName === 'A' && name === 'href') {
        if (!/^(https?|mailto):/i.test(value)) found.push(`href ${value.slice(0, 40)}`);
      } else if (!(el.tagName === 'A' && ((name === 'target' && value === '_blank') || (name === 'rel' && value === 'noopener')))) {
        found.push(`attribute ${name} on ${el.tagName}`);
      }
    }
  }
  return { found, text: box.textContent };
}

const LONG = 100_000;
const long = (unit) => unit.repeat(Math.ceil(LONG / unit.length)).slice(0, LONG);

const HOSTILE = [
  ['script', '<script>alert(1)</script>'],
  ['image with handler', '<img src=x onerror="alert(1)">'],
  ['svg with handler', '<svg onload=alert(1)><circle/></svg>'],
  ['raw anchor', '<a href="javascript:alert(1)">click</a>'],
  ['iframe in heading', '# <iframe src="javascript:alert(1)"></iframe>'],
  ['style in list', '- <style>body{display:none}</style>\n- <link rel=stylesheet href=x>'],
  ['handler in table', '| <b onclick="x()">a</b> | b |\n|--|--|\n| <form><input autofocus onfocus=alert(1)> | c |'],
  ['fence breakout', '```\n</code></pre><script>alert(1)</script>\n```'],
  ['code span breakout', '`</code><img src=x onerror=alert(1)>`'],
  ['quote breakout', '> </blockquote><object data=x></object>'],
  ['markers around tags', '**<b>** *</em><script>* ~~<del onmouseover=x>~~ __<u>__'],
  ['javascript link', '[x](javascript:alert(1)) [y](JaVaScRiPt:alert(1)) [z]( javascript:alert(1))'],
  ['data link', '[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==) [y](data:image/svg+xml,<svg onload=alert(1)>)'],
  ['other schemes', '[a](vbscript:msgbox) [b](file:///etc/passwd) [c](//evil.example) [d](mailto:x@y.z?body=<script>)'],
  ['attribute breakout in address', '[x](http://a"onmouseover="alert(1)) [y](https://a\'onclick=\'x) [z](http://a/<svg/onload=alert(1)>)'],
  ['markup in label', '[<img src=x onerror=alert(1)>](https://e.x)'],
  ['nested links', '[[x](javascript:alert(1))](https://e.x) [a](https://e.x/[b](javascript:y))'],
  ['NUL placeholders', '`<img src=x onerror=alert(1)>` \u00000\u0000 \u0000\u0000 \u00001\u0000 \u0000a0\u0000'],
  ['NUL inside a link', '[x](http://e.x/\u00000\u0000) `<script>`'],
  ['unbalanced markers', '**a *b ~~c `d [e](f **g __h _i ~~~ ``` ** * _ ~~ ` ['],
  ['unclosed fence with markup', '~~~\n<script>alert(1)</script>'],
  ['deep quote', `${'>'.repeat(LONG)} <script>x</script>`],
  ['deep list', Array.from({ length: 300 }, (_, i) => `${'  '.repeat(i)}- <b>${i}</b>`).join('\n')],
  ['line separators', 'a\u2028<b>b</b>\u2029- c\u0085**d**'],
  ...['<', '**a ', '*a ', '_a ', '~~a ', '`a', '`<b>` ', '[', '[a](http://x', '[a](http://x/[b](http://y ', '>', '#', '|', '| a ',
    '-', '* ', '1.', '\t', 'é_', '<img src=x onerror=alert(1)>'].map((unit) => [`100,000 characters of ${JSON.stringify(unit)}`, long(unit)]),
  ['100,000-character table', `| a | b |\n|--|--|\n${long('|<i>')}`],
  ['100,000-character list item', `- ${long('**<s>')}\n  ${long('_a_')}`],
];

test('hostile replies: only the renderer\'s own elements and attributes, raw markup kept as text', () => {
  for (const [name, source] of HOSTILE) {
    const html = renderMarkdown(source);
    const { found, text } = breaches(html);
    assert.deepEqual(found, [], name);
    // Outside link addresses, raw markup must show as the very text it was.
    const plain = !source.includes('](') && !source.includes('\u0000') && source.length < LONG;
    if (plain && /<(script|img|svg|iframe|style|object|form|b|u)\b/.test(source)) {
      const tag = source.match(/<(script|img|svg|iframe|style|object|form|b|u)\b[^>]*>/)[0];
      assert.ok(text.includes(tag), `${name}: ${tag} shown as text`);
    }
  }
});

test('hostile links never become anchors, and the safe ones keep their address whole', () => {
  const anchors = (source) => {
    const box = document.createElement('div');
    box.innerHTML = renderMarkdown(source);
    return [...box.querySelectorAll('a')].map((a) => a.getAttribute('href'));
  };
  assert.deepEqual(anchors('[x](javascript:alert(1)) [y](data:text/html,x) [z](vbscript:x) [w](file:///x)'), []);
  assert.deepEqual(anchors('[x](http://a"onmouseover="alert(1))'), ['http://a"onmouseover="alert(1']);
  assert.deepEqual(anchors('[a](https://e.x/__x__*y*) and [b](mailto:a_b_c@d.e)'), ['https://e.x/__x__*y*', 'mailto:a_b_c@d.e']);
});

test('random mixes of markdown and markup characters stay inside the renderer\'s own set', () => {
  const random = seeded(19);
  const pieces = ['*', '**', '_', '__', '~~', '`', '```', '~~~', '[', ']', '(', ')', '](http://e.x/', '](javascript:', '<', '>',
    '"', "'", '&', '|', '|--|', '#', '# ', '- ', '1. ', '  ', '\t', '\n', '\n\n', '\r', '\u0000', '0', 'a', 'b c', '<img onerror=x>',
    '</code>', '</a>', 'mailto:', 'on', '=', ':', '-', '---'];
  for (let round = 0; round < 400; round++) {
    let source = '';
    const length = 1 + Math.floor(random() * 60);
    for (let k = 0; k < length; k++) source += pieces[Math.floor(random() * pieces.length)];
    const { found } = breaches(renderMarkdown(source));
    assert.deepEqual(found, [], JSON.stringify(source));
  }
});

// A header of `cols` columns, its rule row, then `rows` body rows of `row`.
const tableBomb = (cols, rows, row = '|') => `${'|a'.repeat(cols)}|\n${'|--'.repeat(cols)}|\n${`${row}\n`.repeat(rows)}`;

test('a table bomb writes no more than a small multiple of its own text', () => {
  // Every body row padded to the header's width once made a 48 KB reply into 288 MB of HTML.
  const K = 16;
  const bombs = [
    ['empty rows under 1,000 columns', tableBomb(1000, 1500)],
    ['one-cell rows under 2,000 columns', tableBomb(2000, 400, '|x')],
    ['blank cells under 1,000 columns', tableBomb(1000, 800, '| | |')],
    ['a table in a quote', tableBomb(1000, 1000).split('\n').map((l) => `> ${l}`).join('\n')],
    ['many small tables', `${tableBomb(300, 3)}\n\n`.repeat(60)],
  ];
  for (const [name, source] of bombs) {
    const html = renderMarkdown(source);
    assert.ok(html.length <= K * source.length, `${name}: ${html.length} characters of HTML from ${source.length}`);
  }
  // A row still takes as many cells as its text holds, up to the header's count.
  const box = document.createElement('div');
  box.innerHTML = renderMarkdown(`${tableBomb(6, 0)}|x|\n| a | b | c | d | e | f | g |\n|`);
  assert.deepEqual([...box.querySelectorAll('tbody tr')].map((tr) => tr.children.length), [4, 6, 2]);
  assert.deepEqual([...box.querySelectorAll('tbody tr')][1].textContent, 'abcdef');
});

test('a reply past the limits is cut short with a note, and its HTML stays under the hard cap', () => {
  const note = '<p>… (the rest of this reply is too long to show here)</p>';
  const cases = [
    ['a reply longer than the renderer reads', `${'word '.repeat(MAX_SOURCE / 5)}\nlast line`],
    ['a reply whose HTML passes the cap', `${'&<>"\''.repeat(20)}\n`.repeat(Math.ceil(MAX_HTML / 300))],
    ['a table whose rows pass the cap', tableBomb(4, Math.ceil(MAX_HTML / 30), '|&&&|')],
    ['quoted lines past the cap', `> ${'<'.repeat(100)}\n`.repeat(Math.ceil(MAX_HTML / 400))],
  ];
  for (const [name, source] of cases) {
    const html = renderMarkdown(source);
    assert.ok(html.endsWith(note), name);
    assert.ok(html.length <= MAX_HTML + 64 * 1024, `${name}: ${html.length}`);
    assert.ok(!html.includes('last line'), name);
  }
  assert.ok(!renderMarkdown(`${'word '.repeat(1000)}`).includes('too long'), 'a normal reply has no note');
});
