import assert from 'node:assert/strict';
import { test } from 'node:test';
import { MarkdownSerializer } from 'prosemirror-markdown';
import {
  dialectWriter,
  editorSchema,
  fontSizes,
  normalizeFontFamily,
  normalizeFontSize,
  normalizeHighlightColor,
  parseMarkdown,
  renderingMarkdown,
  serializeDocument,
} from '../src/dialect.js';

const roundTrip = (md) => serializeDocument(parseMarkdown(md));

test('every construct reads and writes back to the same text', () => {
  const cases = [
    'plain paragraph',
    '*em* and **strong** and `code`',
    '[a link](https://example.com "Title")',
    '![alt](https://example.com/a.png)',
    '# Heading 1\n\n## Heading 2\n\n### Heading 3',
    '> quoted\n>\n> two',
    '* one\n\n* two',
    '1. first\n\n2. second',
    '3. starts at three\n\n4. next',
    '---',
    'line\\\nbreak',
    '[u]under[/u]',
    '[highlight]yellow[/highlight] [highlight=#caffbf]green[/highlight]',
    '[font=georgia]serif[/font] [size=18]big[/size]',
    '[align=center]centred[/align]',
    '[align=justify]justified[/align]',
    '## [align=right]Head[/align]',
    'a\\[penwright-tab\\]b',
    '| a | b |\n| --- | --- |\n| c | d |',
    '**[u][font=comic-sans][size=100]mixed[/size][/font][/u]**',
  ];
  for (const md of cases) assert.equal(roundTrip(md), md, md);
});

test('normalisation of the dialect', () => {
  const cases = [
    ['[u]under[/u] and [highlight=#BDE0FE]blue[/highlight]', '[u]under[/u] and [highlight=#bde0fe]blue[/highlight]'],
    ['[highlight=#123456]x[/highlight]', '[highlight]x[/highlight]'],
    ['[size=5]x[/size]', '[size=12]x[/size]'],
    ['[size=101]x[/size]', '\\[size=101\\]x'],
    ['[size=05]x', '\\[size=05\\]x'],
    ['[font=Times]x[/font]', '\\[font=Times\\]x'],
    ['[highlight=#fff]x', '\\[highlight=#fff\\]x'],
    ['[u]open\n\nnext', '[u]open[/u]\n\nnext'],
    ['[/u]alone', 'alone'],
    ['[align=center]only open', '\\[align=center\\]only open'],
    ['[align=middle]x[/align]', '\\[align=middle\\]x\\[/align\\]'],
    ['a[penwright-tab]b', 'a\\[penwright-tab\\]b'],
    ['```js\ncode\n```', 'code'],
    ['    indented code', 'indented code'],
    ['- one\n- two', '* one\n\n* two'],
    ['| a | b |\n| :-- | --: |\n| **c** | d |\n| e | f |', '| a | b |\n| --- | --- |\n| c | d |\n| e | f |'],
    ['a\nb', 'a b'],
    ['www.example.com', '[www.example.com](http://www.example.com)'],
    ['\\[u\\]x\\[/u\\]', '\\[u\\]x\\[/u\\]'],
    ['\\[align=center\\]x\\[/align\\]', '[align=center]x[/align]'],
    // A character reference is the character it names in the text read.
    ['&#91;align=center]x[/align]', '[align=center]x[/align]'],
    ['## &lbrack;align=right]Head&#91;/align]', '## [align=right]Head[/align]'],
    ['a&#91;penwright-tab&#93;b', 'a\\[penwright-tab\\]b'],
    ['<b>raw</b>', '<b>raw</b>'],
  ];
  for (const [input, written] of cases) assert.equal(roundTrip(input), written, input);
});

test('reading gives the marks and attributes the tags name', () => {
  const doc = parseMarkdown('[u]under[/u] and [highlight=#BDE0FE]blue[/highlight]');
  const para = doc.firstChild;
  assert.equal(para.child(0).marks[0].type.name, 'underline');
  assert.deepEqual({ ...para.child(2).marks[0].attrs }, { color: '#bde0fe' });
  const heading = parseMarkdown('## [align=right]Head[/align]').firstChild;
  assert.deepEqual({ ...heading.attrs }, { level: 2, align: 'right' });
  assert.equal(heading.textContent, 'Head');
  assert.equal(parseMarkdown('[size=100]x[/size]').firstChild.firstChild.marks[0].attrs.size, 100);
  const tab = parseMarkdown('\\[penwright-tab\\]').firstChild.textContent;
  assert.equal(tab, '\t');
  const table = parseMarkdown('| a | b |\n| --- | --- |\n| c | d |\n| e | f |').firstChild;
  assert.equal(table.type.name, 'table');
  assert.equal(table.childCount, 3);
  const code = parseMarkdown('```\nx\ny\n```').firstChild;
  assert.equal(code.type.name, 'paragraph');
  assert.equal(code.textContent, 'x\ny');
});

test('a table cell keeps its text, "|" and markdown characters included, across a save and a reload', () => {
  const cell = (text) => editorSchema.node('table_cell', null, text ? [editorSchema.text(text)] : []);
  const row = (...texts) => editorSchema.node('table_row', null, texts.map(cell));
  const doc = editorSchema.node('doc', null, [
    editorSchema.node('table', null, [row('a|b', '*x*'), row('c \\ d', '[u]'), row('', 'e')]),
  ]);
  const md = serializeDocument(doc);
  assert.equal(md, '| a\\|b | \\*x\\* |\n| --- | --- |\n| c \\\\ d | \\[u\\] |\n|  | e |');
  const back = parseMarkdown(md).firstChild;
  const texts = [];
  back.forEach((r) => r.forEach((c) => texts.push(c.textContent)));
  assert.deepEqual(texts, ['a|b', '*x*', 'c \\ d', '[u]', '', 'e']);
});

test('shorter rows are padded and white space in cells collapses', () => {
  const cell = (text) => editorSchema.node('table_cell', null, [editorSchema.text(text)]);
  const doc = editorSchema.node('doc', null, [
    editorSchema.node('table', null, [
      editorSchema.node('table_row', null, [cell('a'), cell('b\tc')]),
      editorSchema.node('table_row', null, [cell('d')]),
    ]),
  ]);
  assert.equal(serializeDocument(doc), '| a | b c |\n| --- | --- |\n| d |  |');
});

test('strikethrough from outside the editor stays literal text', () => {
  const doc = parseMarkdown('a ~~struck~~ b');
  assert.equal(doc.textContent, 'a ~~struck~~ b');
  assert.equal(doc.firstChild.firstChild.marks.length, 0);
  assert.equal(serializeDocument(doc), 'a \\~\\~struck\\~\\~ b');
  assert.equal(parseMarkdown(serializeDocument(doc)).textContent, 'a ~~struck~~ b');
});

test('text the reader cannot take apart opens as one paragraph of the raw text', () => {
  // Deep nesting is where a reader is most likely to give up; whatever happens, a document results.
  for (const md of ['>'.repeat(5000) + ' deep', '['.repeat(10000), '\u0000 nul', '*'.repeat(20000)]) {
    const doc = parseMarkdown(md);
    assert.equal(doc.type.name, 'doc');
    assert.ok(doc.childCount >= 1);
  }
});

test('when the reader fails, the raw text opens as one paragraph', () => {
  const failing = { parse: () => { throw new Error('Token type `s_open` not supported by Markdown parser'); } };
  const doc = parseMarkdown('# raw ~~text~~\n\nmore', failing);
  assert.equal(doc.childCount, 1);
  assert.equal(doc.firstChild.type.name, 'paragraph');
  assert.equal(doc.firstChild.textContent, '# raw ~~text~~\n\nmore');
  assert.equal(parseMarkdown('', failing).firstChild.childCount, 0);
});

test('the normalisers', () => {
  assert.equal(normalizeFontFamily('comic-sans'), 'comic-sans');
  assert.equal(normalizeFontFamily('Arial'), 'times');
  assert.equal(normalizeFontSize('14pt'), 14);
  assert.equal(normalizeFontSize('101'), 12);
  assert.equal(normalizeFontSize(undefined), 12);
  assert.equal(normalizeHighlightColor(' #CAFFBF '), '#caffbf');
  assert.equal(normalizeHighlightColor('#123456'), '#fff2a8');
  assert.equal(normalizeHighlightColor('red', ''), '');
  assert.equal(fontSizes.length, 91);
});

test('the rendering instance: CommonMark, raw HTML escaped, no bare-address links', () => {
  assert.equal(renderingMarkdown.render('<b>x</b> www.example.com'), '<p>&lt;b&gt;x&lt;/b&gt; www.example.com</p>\n');
  assert.match(renderingMarkdown.render('<https://example.com>'), /<a href="https:\/\/example.com">/);
});

test('the writer writes what the library\'s own writer writes, character for character', () => {
  // The dialect's writer keeps its text in pieces; the library's appends to one string. Documents
  // of every construct, nested and mixed, must come out the same from both.
  const library = new MarkdownSerializer(dialectWriter.nodes, dialectWriter.marks);
  const pieces = ['para *em* **b**', '* item', '  * nested', '> quote', '> > deep', '1. one', '   1. sub', '---',
    '# head', '![i](u)', 'x!', '[l](u)', 'wow\\![l](u)', 'hard\\\nbreak', '    * indented', '[u]u[/u] [align=center]c[/align]',
    '| a | b |\n| --- | --- |\n| c | d |', 'tab\\[penwright-tab\\]x', '> * q\n>\n>   r'];
  let seed = 11;
  const next = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
  for (let i = 0; i < 600; i++) {
    const parts = Array.from({ length: 1 + next(8) }, () => pieces[next(pieces.length)]);
    const doc = parseMarkdown(parts.join(next(2) ? '\n\n' : '\n'));
    assert.equal(serializeDocument(doc), library.serialize(doc), parts.join(' | '));
  }
});

test('the writer writes what the library\'s writer writes for documents reading never gives', () => {
  // Built from the schema: empty paragraphs, items and cells, marks running across hard breaks and
  // images, a hard break last, text with line feeds and code blocks, links after "!", ordered lists
  // from any number, alignment on headings, tables inside lists and quotes, four levels deep.
  const library = new MarkdownSerializer(dialectWriter.nodes, dialectWriter.marks);
  const s = editorSchema;
  let seed = 7;
  const next = (n) => (seed = (seed * 1103515245 + 12345) % 2147483648) % n;
  const pick = (list) => list[next(list.length)];
  const texts = ['word', ' ', '  lead', 'trail  ', '!', 'x!', '\\!', '*', 'a_b', '#', '- ', '1. ', '> q', '`', '``c``', '[',
    ']', 'http://e.com', 'tab\there', '~', '|', '\u{1F600}', '\\', 'two\nlines', '\n'];
  const marks = () => [
    next(3) === 0 && s.marks.link.create({ href: pick(['http://e.com', 'u', 'a(b)']), title: next(4) ? null : 't"x' }),
    next(3) === 0 && s.marks.em.create(),
    next(3) === 0 && s.marks.strong.create(),
    next(6) === 0 && s.marks.code.create(),
    next(5) === 0 && s.marks.underline.create(),
    next(6) === 0 && s.marks.highlight.create({ color: pick(['#fff2a8', '#bde0fe']) }),
    next(7) === 0 && s.marks.font_family.create({ family: 'arial' }),
    next(7) === 0 && s.marks.font_size.create({ size: 14 }),
  ].filter(Boolean);
  const inline = () =>
    Array.from({ length: next(6) }, () => {
      const k = next(10);
      if (k < 7) return s.text(pick(texts), marks());
      if (k < 9) return s.nodes.hard_break.create(null, null, marks());
      return s.nodes.image.create({ src: pick(['i.png', 'a(b).png']), alt: next(2) ? 'al*t' : null, title: next(3) ? null : 'T"' }, null, marks());
    });
  const cells = () => Array.from({ length: 1 + next(3) }, () => s.nodes.table_cell.create(null, inline()));
  /** @param {number} depth @param {number} [min] */
  const blocks = (depth, min = 1) => Array.from({ length: min + next(3) }, () => block(depth));
  /** @param {number} depth */
  const block = (depth) => {
    const k = next(depth > 3 ? 4 : 10);
    if (k < 2) return s.nodes.paragraph.create({ align: pick(['left', 'left', 'center', 'justify']) }, inline());
    if (k === 2) return s.nodes.heading.create({ level: 1 + next(6), align: pick(['left', 'right']) }, inline());
    if (k === 3) return next(2) ? s.nodes.horizontal_rule.create() : s.nodes.paragraph.create();
    if (k === 4) return s.nodes.blockquote.create(null, blocks(depth + 1));
    if (k === 5 || k === 6) {
      const items = Array.from({ length: 1 + next(3) }, () =>
        s.nodes.list_item.create(null, [s.nodes.paragraph.create(null, inline()), ...blocks(depth + 1, next(3))]));
      return k === 5 ? s.nodes.bullet_list.create(null, items) : s.nodes.ordered_list.create({ order: pick([1, 0, 3, 9, 99, 1000]) }, items);
    }
    if (k === 7) return s.nodes.table.create(null, Array.from({ length: 1 + next(3) }, () => s.nodes.table_row.create(null, cells())));
    if (k === 8 && next(2)) return s.nodes.code_block.create(null, next(2) ? [s.text(pick(['code', 'a\n```\nb', '\n']))] : []);
    return s.nodes.paragraph.create(null, inline());
  };
  for (let i = 0; i < 3000; i++) {
    const doc = s.nodes.doc.create(null, blocks(0));
    doc.check();
    assert.equal(serializeDocument(doc), library.serialize(doc), JSON.stringify(doc.toJSON()));
  }
});
