// A place put into the document its text reads back as (the stored form drops what it has no form
// for): it stands between the same characters of text.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fc from 'fast-check';
import { editorSchema, parseMarkdown, serializeDocument } from '../src/dialect.js';
import { placeIn, resumeSelection } from '../src/place_map.js';
import { EditorState } from 'prosemirror-state';
import { documentArbitrary, seed } from './dialect_docs.js';

const s = editorSchema;
/** @param {...any} content */
const inline = (content) => content.map((c) => (typeof c === 'string' ? s.text(c) : c));
/** @param {...any} content */
const p = (...content) => s.nodes.paragraph.create(null, inline(content));
/** @param {...any} items */
const ul = (...items) => s.nodes.bullet_list.create(null, items.map((blocks) => s.nodes.list_item.create(null, blocks)));
const cell = (/** @type {string} */ text) => s.nodes.table_cell.create(null, text ? [s.text(text)] : []);
const row = (/** @type {string[]} */ ...texts) => s.nodes.table_row.create(null, texts.map(cell));
/** @param {any[]} blocks */
const doc = (...blocks) => s.nodes.doc.create(null, blocks);

/** Text blocks as lines, "|" at the position. @param {import('prosemirror-model').Node} d @param {number} pos */
function shown(d, pos) {
  return `${d.textBetween(0, pos, '\n', '◻')}|${d.textBetween(pos, d.content.size, '\n', '◻')}`;
}

/** Where the text marked "|" in `at` stands in `from`. @param {import('prosemirror-model').Node} from @param {string} at */
function positionOf(from, at) {
  for (let pos = 0; pos <= from.content.size; pos++) {
    if (from.resolve(pos).parent.isTextblock && shown(from, pos) === at) return pos;
  }
  throw new Error(`no position shows ${JSON.stringify(at)}`);
}

test('a place goes to the same spot of the text in the document its text reads back as', () => {
  const bold = s.marks.strong.create();
  for (const [name, from, at, want] of /** @type {Array<[string, any, string, string]>} */ ([
    ['after text, before blank lines', doc(p('alphaMID'), p(), p(), p('beta')), 'alphaMID|\n\n\nbeta', 'alphaMID|\nbeta'],
    ['in an empty paragraph the stored form drops: the end of the text before it', doc(p('alpha'), p(), p('beta')), 'alpha\n|\nbeta', 'alpha|\nbeta'],
    ['at the start of text after blank lines', doc(p('alpha'), p(), p(), p('beta')), 'alpha\n\n\n|beta', 'alpha\n|beta'],
    ['in an empty first paragraph: the start of the text after it', doc(p(), p('alpha')), '|\nalpha', '|alpha'],
    ['after a blank the stored form drops at the paragraph\'s end', doc(p('alpha '), p('beta')), 'alpha |\nbeta', 'alpha|\nbeta'],
    ['in a nested list after blank lines', doc(p('a'), p(), ul([p('one')], [p('two'), ul([p('deep'), p()])]), p(), p('z')), 'a\n\none\ntwo\nde|ep\n\n\nz', 'a\none\ntwo\nde|ep\nz'],
    ['in a list item\'s paragraph after an empty one', doc(ul([p('one'), p(), p('two')])), 'one\n\nt|wo', 'one\nt|wo'],
    ['in a table cell whose blanks collapse', doc(p(), s.nodes.table.create(null, [row('a   b', 'c'), row('d', '')])), '\na   |b\nc\nd\n', 'a |b\nc\nd\n'],
    ['in a heading after marks', doc(s.nodes.heading.create({ level: 2 }, inline([s.text('Bold', [bold]), ' words'])), p(), p('x')), 'Bold wo|rds\n\nx', 'Bold wo|rds\nx'],
  ])) {
    const to = parseMarkdown(serializeDocument(from));
    const pos = positionOf(from, at);
    const got = placeIn(from, to, { anchor: pos, head: pos });
    assert.ok(got, name);
    assert.equal(shown(to, got.head), want, name);
    assert.equal(got.anchor, got.head, name);
  }
});

test('in a text changed since, a place goes to the same spot of the text that stays', () => {
  const image = s.nodes.image.create({ src: 'a b.png', alt: 'map' });
  for (const [name, from, at, to, want] of /** @type {Array<[string, any, string, any, string]>} */ ([
    ['a word written before it', doc(p('The rain fell.')), 'The rain| fell.', doc(p('The cold rain fell.')), 'The cold rain| fell.'],
    ['a paragraph gone before it', doc(p('one'), p('two'), p('three')), 'one\ntwo\nth|ree', doc(p('one'), p('three')), 'one\nth|ree'],
    ['its paragraph gone: the end of the text before it', doc(p('one'), p('two'), p('three')), 'one\ntw|o\nthree', doc(p('one'), p('three')), 'one|\nthree'],
    ['one paragraph gone and the next changed: each to its own', doc(p('alpha'), p('beta'), p('gamma ray')), 'alpha\nbeta\ngam|ma ray', doc(p('alpha'), p('gamma x-ray')), 'alpha\ngam|ma x-ray'],
    ['the paragraph gone beside the one changed', doc(p('alpha'), p('beta'), p('gamma ray')), 'alpha\nbe|ta\ngamma ray', doc(p('alpha'), p('gamma x-ray')), 'alpha|\ngamma x-ray'],
    ['an image written as its description', doc(p('See ', image, ' here now')), 'See ◻ here| now', doc(p('See map here now')), 'See map here| now'],
  ])) {
    const pos = positionOf(from, at);
    const got = placeIn(from, to, { anchor: pos, head: pos });
    assert.equal(got && shown(to, got.head), want, name);
  }
});

test('a selection across blocks keeps both its ends', () => {
  const from = doc(p('first line'), p(), p('second'), p(), ul([p('item')]));
  const to = parseMarkdown(serializeDocument(from));
  const got = placeIn(from, to, { anchor: positionOf(from, 'first| line\n\nsecond\n\nitem'), head: positionOf(from, 'first line\n\nsecond\n\nit|em') });
  assert.equal(shown(to, /** @type {any} */ (got).anchor), 'first| line\nsecond\nitem');
  assert.equal(shown(to, /** @type {any} */ (got).head), 'first line\nsecond\nit|em');
});

test('the same document keeps the place as it is; documents of other texts altogether give none', () => {
  const from = doc(p('alpha'), p('beta'));
  assert.deepEqual(placeIn(from, from, { anchor: 3, head: 9 }), { anchor: 3, head: 9 });
  assert.equal(placeIn(from, doc(s.nodes.horizontal_rule.create()), { anchor: 3, head: 3 }), null);
});

/** The text with its blanks and objects taken out, which the stored form keeps. @param {string} text */
const inked = (text) => text.replace(/[\s\ufffc]/gu, '');

/** Positions in text blocks, as the caret can stand. @param {import('prosemirror-model').Node} d */
function caretPositions(d) {
  const out = [];
  d.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    for (let i = 0; i <= node.content.size; i++) out.push(pos + 1 + i);
    return false;
  });
  return out;
}

test(`a place in any document the editor holds stands between the same characters of text after its text is read back (3,000 generated, seed ${seed})`, () => {
  fc.assert(
    fc.property(documentArbitrary, fc.nat(), fc.nat(), (from, i, j) => {
      const to = parseMarkdown(serializeDocument(from));
      const all = (/** @type {any} */ d) => inked(d.textBetween(0, d.content.size, '', ''));
      // The stored form keeps every character that is not a blank (an image it cannot keep becomes its description).
      fc.pre(all(from) === all(to));
      const positions = caretPositions(from);
      fc.pre(positions.length > 0);
      const [anchor, head] = [positions[i % positions.length], positions[j % positions.length]];
      const got = placeIn(from, to, { anchor, head });
      if (!caretPositions(to).length) {
        assert.equal(got, null, 'no text block to stand in');
        return;
      }
      assert.ok(got, 'a place in the same text');
      for (const [end, was] of /** @type {const} */ ([['anchor', anchor], ['head', head]])) {
        const now = got[end];
        const $now = to.resolve(now);
        assert.ok($now.parent.isTextblock, `${end} in a text block`);
        const before = (/** @type {any} */ d, /** @type {number} */ pos) => inked(d.textBetween(0, pos, '', ''));
        assert.equal(before(to, now), before(from, was), `${end}: the text before it\n${shown(from, was)}\n${shown(to, now)}`);
        // In a block the stored form keeps as it was, at the same spot of it.
        const $was = from.resolve(was);
        const whole = (/** @type {any} */ block) => block.textBetween(0, block.content.size, '', '\ufffc');
        if (whole($now.parent) === whole($was.parent) && whole($was.parent)) {
          assert.equal($now.parentOffset, $was.parentOffset, `${end}: the same spot of its block\n${shown(from, was)}\n${shown(to, now)}`);
        }
      }
    }),
    { seed, numRuns: 3000 },
  );
});

test('a selection is put back where both its ends fit the document, else the caret goes to the end of the text', () => {
  const d = doc(p('alpha'), p(), p('beta'));
  for (const [where, want] of /** @type {const} */ ([
    [{ anchor: 2, head: 11 }, { back: true, anchor: 2, head: 11 }],
    [{ anchor: 8, head: 8 }, { back: true, anchor: 8, head: 8 }],
    [{ anchor: 2, head: 99 }, { back: false, anchor: 14, head: 14 }],
    [null, { back: false, anchor: 14, head: 14 }],
  ])) {
    let st = EditorState.create({ doc: d });
    const view = /** @type {any} */ ({ get state() { return st; }, dispatch: (/** @type {any} */ tr) => { st = st.apply(tr); } });
    const back = resumeSelection(view, where);
    assert.deepEqual({ back, anchor: st.selection.anchor, head: st.selection.head }, want, JSON.stringify(where));
  }
});
