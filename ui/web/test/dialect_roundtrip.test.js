// What the student saves is what reopens: documents the editor can hold read back as themselves
// (less what the dialect has no form for), and stored texts read the same after their first save.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fc from 'fast-check';
import commonmark from 'commonmark-spec';
import { editorSchema, parseMarkdown, serializeDocument } from '../src/dialect.js';
import { difference, documentArbitrary, expectedBack, seed, storedTextArbitrary } from './dialect_docs.js';

/** The first save of a stored text, and the save after it. @param {string} md */
function saves(md) {
  const first = parseMarkdown(md);
  const written = serializeDocument(first);
  const reread = parseMarkdown(written);
  return { first, written, reread, again: serializeDocument(reread) };
}

/** @param {string} md */
function assertStable(md) {
  const { first, written, reread, again } = saves(md);
  assert.ok(reread.eq(first), `the first save reads otherwise than the stored text ${JSON.stringify(md)}\nwritten ${JSON.stringify(written)}\n${difference(reread, first)}`);
  assert.equal(again, written, `a second save writes otherwise than the first, for ${JSON.stringify(md)}`);
}

test(`every document the editor can hold reads back as itself (10,000 generated, seed ${seed})`, (t) => {
  t.diagnostic(`seed ${seed}; DIALECT_SEED=<n> npm test chooses another`);
  fc.assert(
    fc.property(documentArbitrary, (doc) => {
      const written = serializeDocument(doc);
      const back = parseMarkdown(written);
      const expected = expectedBack(doc);
      assert.ok(back.eq(expected), `written ${JSON.stringify(written)}\n${difference(back, expected)}`);
      // What it reads back as is saved again as it was read.
      assert.equal(serializeDocument(parseMarkdown(serializeDocument(back))), serializeDocument(back));
    }),
    { seed, numRuns: 10000 },
  );
});

test(`a stored text reads the same after its first save, and later saves write what the first wrote (3,000 generated, seed ${seed})`, () => {
  fc.assert(fc.property(storedTextArbitrary, assertStable), { seed, numRuns: 3000 });
});

test('CommonMark\'s 652 reference examples, as stored texts, read the same after their first save', () => {
  const failed = [];
  for (const example of commonmark.tests) {
    try {
      // The examples write tabs as "→".
      assertStable(example.markdown.replace(/→/g, '\t'));
    } catch (e) {
      failed.push(`${example.number} (${example.section}): ${/** @type {Error} */ (e).message.split('\n')[0]}`);
    }
  }
  assert.equal(commonmark.tests.length, 652);
  assert.deepEqual(failed, []);
});

// ---------------------------------------------------------------- named cases

const s = editorSchema;
/** @param {string} text @param {...(string | import('prosemirror-model').Mark)} marks */
const t = (text, ...marks) => s.text(text, marks.map((m) => (typeof m === 'string' ? s.marks[m].create() : m)));
/** @param {...(string | import('prosemirror-model').Node)} content */
const inline = (content) => content.map((c) => (typeof c === 'string' ? t(c) : c));
const p = (/** @type {(string | import('prosemirror-model').Node)[]} */ ...c) => s.nodes.paragraph.create(null, inline(c));
const pa = (/** @type {string} */ align, /** @type {(string | import('prosemirror-model').Node)[]} */ ...c) => s.nodes.paragraph.create({ align }, inline(c));
const h = (/** @type {number} */ level, /** @type {(string | import('prosemirror-model').Node)[]} */ ...c) => s.nodes.heading.create({ level }, inline(c));
const br = (/** @type {string[]} */ ...marks) => s.nodes.hard_break.create(null, null, marks.map((m) => s.marks[m].create()));
const li = (/** @type {import('prosemirror-model').Node[]} */ ...blocks) => s.nodes.list_item.create(null, blocks);
const ul = (/** @type {import('prosemirror-model').Node[]} */ ...items) => s.nodes.bullet_list.create(null, items);
const ol = (/** @type {number} */ order, /** @type {import('prosemirror-model').Node[]} */ ...items) => s.nodes.ordered_list.create({ order }, items);
const bq = (/** @type {import('prosemirror-model').Node[]} */ ...blocks) => s.nodes.blockquote.create(null, blocks);
const cell = (/** @type {(string | import('prosemirror-model').Node)[]} */ ...c) => s.nodes.table_cell.create(null, inline(c));
const table = (/** @type {import('prosemirror-model').Node[][]} */ ...rows) => s.nodes.table.create(null, rows.map((r) => s.nodes.table_row.create(null, r)));
const doc = (/** @type {import('prosemirror-model').Node[]} */ ...blocks) => s.nodes.doc.create(null, blocks);
const link = (/** @type {string} */ href) => s.marks.link.create({ href });
const img = (/** @type {string} */ alt) => s.nodes.image.create({ src: 'i.png', alt });
/** @param {number} levels @param {(p: import('prosemirror-model').Node) => import('prosemirror-model').Node} list */
const emptyOutline = (levels, list, leaf = 'grandchild') => {
  let node = list(p(leaf));
  for (let i = 1; i < levels; i++) node = list(p(), node);
  return doc(node);
};

/**
 * The faults found, as cases: [name, document, what it is written as (null: not pinned), what it
 * reads back as (null: itself)].
 * @type {[string, import('prosemirror-model').Node, string | null, import('prosemirror-model').Node | null][]}
 */
const cases = [
  ['an outline whose upper words were deleted', emptyOutline(3, (...b) => ul(li(...b))), '*\n  *\n    * grandchild', null],
  ['a four-level outline whose upper words were deleted', emptyOutline(4, (...b) => ul(li(...b)), 'leafword'), '*\n  *\n    *\n      * leafword', null],
  ['a numbered outline whose upper words were deleted', emptyOutline(3, (...b) => ol(1, li(...b)), 'leafword'), '1.\n   1.\n      1. leafword', null],
  ['an empty item holding a nested list in a quote', doc(bq(ul(li(p(), ol(1, li(p('x'))))))), '> *\n>   1. x', null],
  ['an empty item before a heading', doc(ul(li(p(), h(2, 'x')))), '*\n  ## x', null],
  ['a paragraph that is "1."', doc(p('1.')), '1\\.', null],
  ['a paragraph that is "2)"', doc(p('2)')), '2\\)', null],
  ['a paragraph that is "+"', doc(p('+')), '\\+', null],
  ['a paragraph that is "-"', doc(p('-')), '\\-', null],
  ['a paragraph that is "#"', doc(p('#')), '\\#', null],
  ['a paragraph that is ">"', doc(p('>')), '\\>', null],
  ['a paragraph that is "- - -"', doc(p('- - -')), '\\- - -', null],
  ['a paragraph that is "```"', doc(p('```')), '\\`\\`\\`', null],
  ['a paragraph that is "~~~"', doc(p('~~~')), '\\~\\~\\~', null],
  ['"1. x" after a line break', doc(p('a', br(), '1. x')), 'a\\\n1\\. x', null],
  ['"- x" after a line break', doc(p('a', br(), '- x')), 'a\\\n\\- x', null],
  ['"# x" after a line break', doc(p('a', br(), '# x')), 'a\\\n\\# x', null],
  ['"> x" after a line break', doc(p('a', br(), '> x')), 'a\\\n\\> x', null],
  ['"===" after a line break', doc(p('a', br(), '===')), 'a\\\n\\===', null],
  ['"---" after a line break', doc(p('a', br(), '---')), 'a\\\n\\---', null],
  ['a table delimiter row after a line break', doc(p('a | b', br(), '-|-')), 'a | b\\\n\\-|-', null],
  ['"+" and typed blanks after a line break', doc(p('a', br(), '+ \u3000')), 'a\\\n\\+ \u3000', doc(p('a', br(), '+'))],
  ['"2. x" after a line break, which begins no list', doc(p('a', br(), '2. x')), 'a\\\n2. x', null],
  ['"&amp;" typed', doc(p('&amp;')), '\\&amp;', null],
  ['"&copy;" typed', doc(p('&copy;')), '\\&copy;', null],
  ['"&#65;" typed', doc(p('&#65;')), '\\&#65;', null],
  ['"&#x41;" typed', doc(p('&#x41;')), '\\&#x41;', null],
  ['"&foo;", no reference, as typed', doc(p('AT&T &foo;')), 'AT&T &foo;', null],
  ['"[u]: x" underlined at a paragraph\'s start', doc(p(t(': x', 'underline'))), '[u]\\: x[/u]', null],
  ['an aligned paragraph that begins with "("', doc(pa('center', '(2) x')), '[align=center]\\(2) x[/align]', null],
  ['a heading that ends in " #"', doc(h(2, 'Title #')), '## Title \\#', null],
  ['a heading of "#######"', doc(h(1, '#######')), '# \\#######', null],
  ['a line feed in a paragraph (a code block read)', doc(p('x\ny')), 'x&#10;y', null],
  ['an address typed as text', doc(p('see www.example.com')), 'see www\\.example.com', null],
  ['a web address typed as text', doc(p('http://x.org/a')), 'http\\://x.org/a', null],
  ['"<http://a.com>" typed', doc(p('<http://a.com>')), null, null],
  ['"<a@b.co>" typed', doc(p('<a@b.co>')), '\\<a@b.co>', null],
  ['a link whose text is underlined', doc(p('a ', t('b', link('u'), 'underline'))), 'a [u][b](u)[/u]', null],
  ['a link underlined from its middle', doc(p(t('a', link('u')), t('b', link('u'), 'underline'))), '[a](u)[u][b](u)[/u]', null],
  ['italic around punctuation beside letters', doc(p('x', t('(a)', 'em'), 'y')), '&#120;*(a)*&#121;', null],
  ['bold and italic that overlap', doc(p(t('a ', 'strong'), t('b', 'strong', 'em'), t('c', 'em'))), '__a *b*__*c*', null],
  ['italic that begins between punctuation inside bold', doc(p(t('a', 'strong'), t('x', 'strong', 'code'), t('.b', 'strong', 'em'))), '**a`x`_.b_**', null],
  ['italic ending after bold', doc(p(t('a', 'em', 'strong'), t(' b', 'strong'))), '***a* b**', null],
  ['an underscore word', doc(p('__init__ snake_case')), '\\_\\_init\\_\\_ snake_case', null],
  ['two blanks to fill in', doc(p('Name: ____ Date: ____')), 'Name: \\_\\_\\_\\_ Date: \\_\\_\\_\\_', null],
  ['code under a tag', doc(p(t('x', 'code', 'underline'))), '[u]`x`[/u]', null],
  ['code of blanks', doc(p(t('   ', 'code'))), '`     `', null],
  ['code beginning and ending with a blank', doc(p(t(' a ', 'code'))), '`  a  `', null],
  ['an image description with markdown characters', doc(p(img('a*b [c] &amp;'))), '![a\\*b \\[c\\] \\&amp;](i.png)', null],
  ['two lists one after the other', doc(ul(li(p('a'))), ul(li(p('b')))), '* a\n\n\n- b', null],
  ['two numbered lists one after the other', doc(ol(1, li(p('a'))), ol(1, li(p('b')))), '1. a\n\n\n1) b', null],
  ['a list numbered from 0', doc(ol(0, li(p('a')))), '0. a', null],
  ['a table cell with "|", "\\" and an autolink', doc(table([cell('a|b'), cell('c \\ <http://x.org>')])), '| a\\|b | c \\\\ \\<http://x.org> |\n| --- | --- |', null],
  // The two quirks the dialect states.
  ['"[penwright-tab]" typed reads back as a tab', doc(p('a[penwright-tab]b')), 'a\\[penwright-tab\\]b', doc(p('a\tb'))],
  ['"[align=center]…[/align]" typed around a paragraph reads back aligned', doc(p('[align=center]x[/align]')), '\\[align=center\\]x\\[/align\\]', doc(pa('center', 'x'))],
  // What the dialect has no form for.
  ['blanks at a paragraph\'s ends', doc(p('  x  ')), 'x  ', doc(p('x'))],
  ['an empty paragraph between blocks', doc(p('a'), p(), p('b')), 'a\n\nb', doc(p('a'), p('b'))],
  ['a blank at the end of bold', doc(p(t('a ', 'strong'), 'b')), '**a** b', doc(p(t('a', 'strong'), ' b'))],
  ['a blank where italic goes on after bold it began in', doc(p(t('a ', 'strong'), t('b', 'strong', 'em'), t(' c', 'em'))), null, doc(p(t('a ', 'strong'), t('b', 'strong', 'em'), ' ', t('c', 'em')))],
  ['a line break ending a paragraph', doc(p('a', br())), 'a', doc(p('a'))],
  ['a line break in a heading', doc(h(1, 'a', br(), 'b')), '# a b', doc(h(1, 'a b'))],
  ['spaces after a line break', doc(p('a', br(), '  b')), 'a\\\nb', doc(p('a', br(), 'b'))],
  ['a table cell: its text, blanks collapsed', doc(table([cell(t('a  b', 'strong'))])), '| a b |\n| --- |', doc(table([cell('a b')]))],
  ['a bare address read as a link', parseMarkdown('see www.example.com'), 'see [www.example.com](http://www.example.com)', null],
];

for (const [name, input, written, back] of cases) {
  test(`round trip: ${name}`, () => {
    input.check();
    const md = serializeDocument(input);
    if (written !== null) assert.equal(md, written);
    const read = parseMarkdown(md);
    const expected = back || input;
    assert.ok(read.eq(expected), `written ${JSON.stringify(md)}\n${difference(read, expected)}`);
    assert.ok(expectedBack(input).eq(expected), 'the comparison of the generated documents agrees');
  });
}

/** Stored texts: what a first save keeps, and what it mends. @type {[string, string, string | null][]} */
const storedCases = [
  ['an outline of empty items written "- - foo"', '- - foo', '*\n  * foo'],
  ['a stored "&amp;", read as "&"', 'a &amp; b', 'a & b'],
  ['lists nested past the reading limit (a teacher\'s starter document)', Array.from({ length: 40 }, (_, i) => `${'- '.repeat(60 + 2 * i)}word ${i}`).join('\n'), null],
  ['quotes nested past the reading limit', Array.from({ length: 4 }, (_, i) => `${'> '.repeat(199 + i)}quote ${i}`).join('\n\n'), null],
  ['a code block with indented lines', '```\nif x:\n    y\n```', 'if x:&#10;    y'],
  ['"0." lists', '0. a\n1. b', '0. a\n\n1. b'],
];

for (const [name, md, written] of storedCases) {
  test(`stored text: ${name}`, () => {
    assertStable(md);
    if (written !== null) assert.equal(saves(md).written, written);
  });
}

/**
 * Stored texts nested past the reading limit, as a line's containers from its depth `i`: every kind
 * of list marker and quote mark the reader takes away where it reads flat.
 * @type {[string, (i: number) => string][]}
 */
const deepTexts = [
  ['"-" lists (a teacher\'s starter document)', (i) => '- '.repeat(60 + 2 * i)],
  ['"*" lists', (i) => '* '.repeat(60 + 2 * i)],
  ['"+" lists', (i) => '+ '.repeat(60 + 2 * i)],
  ['"1." lists', (i) => '1. '.repeat(60 + 2 * i)],
  ['"1)" lists', (i) => '1) '.repeat(60 + 2 * i)],
  ['quotes inside the deepest list', (i) => `${'- '.repeat(99)}${'> '.repeat(2 + i)}`],
  ['every marker past the deepest list', (i) => `${'- '.repeat(99)}${'* + 1. 1) > - '.repeat(1 + (i % 3))}`],
];

for (const [name, prefix] of deepTexts) {
  test(`a stored text nested past the reading limit, ${name}: every word kept, no marker read, nothing added at the second save`, () => {
    const md = Array.from({ length: 40 }, (_, i) => `${prefix(i)}word ${i}`).join('\n');
    const { first, written, again } = saves(md);
    const text = first.textBetween(0, first.content.size, ' ', ' ');
    assert.deepEqual(text.split(/\s+/).filter(Boolean), Array.from({ length: 40 }, (_, i) => ['word', String(i)]).flat());
    assert.doesNotMatch(text, /[-*+>\\]|\d[.)]/, 'no list marker, quote mark or backslash is read as text');
    assert.equal(again.length, written.length);
    assertStable(md);
  });
}
