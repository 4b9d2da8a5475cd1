import assert from 'node:assert/strict';
import { test } from 'node:test';
import { wrapIn } from 'prosemirror-commands';
import { sinkListItem } from 'prosemirror-schema-list';
import { undo, history } from 'prosemirror-history';
import { AllSelection, EditorState, TextSelection } from 'prosemirror-state';
import { editorSchema, parseMarkdown, serializeDocument } from '../src/dialect.js';
import { indentSelection } from '../src/editor.js';
import { deepestNesting, nestingLimit, nestingPlugin, withinNestingLimit } from '../src/nesting.js';

/**
 * A list `depth` levels deep: each level's items, then the next level inside its last item, every
 * item under `marker` ("*", "-", "+" bullets; "1.", "1)" numbers) indented to its text.
 */
function nestedList(depth, items = 1, marker = '*') {
  const lines = [];
  const indent = ' '.repeat(marker.length + 1);
  for (let d = 0; d < depth; d++) {
    for (let i = 1; i <= items; i++) lines.push(`${indent.repeat(d)}${marker} level ${d + 1} item ${i}`);
  }
  return lines.join('\n\n');
}

/** Every list marker the reader takes away from the levels it reads flat. */
const listMarkers = ['*', '-', '+', '1.', '1)'];

const depthOf = (doc) => deepestNesting(doc, 0, doc.content.size);
const words = (doc) => doc.textBetween(0, doc.content.size, ' ', ' ').split(/\s+/).filter(Boolean);

/** A state whose selection is at the end of the last text block, with the editor's own guard. */
function stateAtEnd(doc) {
  const st = EditorState.create({ doc, plugins: [nestingPlugin(), history()] });
  return st.apply(st.tr.setSelection(TextSelection.atEnd(st.doc)));
}

/** The five-paste sequence: select all, copy, caret at the end of the last item, paste. */
function pasteWholeAtEnd(st) {
  const copied = new AllSelection(st.doc).content();
  const at = st.apply(st.tr.setSelection(TextSelection.atEnd(st.doc)));
  return at.apply(at.tr.replaceSelection(copied));
}

test('what the editor writes reads back the same at the nesting limit', () => {
  assert.equal(nestingLimit, 9);
  const quotes = `${'> '.repeat(9)}deepest quote`;
  const mixed = `${'> '.repeat(4)}* one\n${'> '.repeat(4)}\n${'> '.repeat(4)}  * two\n${'> '.repeat(4)}\n${'> '.repeat(4)}    * three`;
  for (const md of [nestedList(9, 2), quotes, mixed, '1. a\n\n   1. b\n\n      * c']) {
    const doc = parseMarkdown(md);
    assert.ok(depthOf(doc) <= nestingLimit, md);
    assert.ok(parseMarkdown(serializeDocument(doc)).eq(doc), md);
  }
  assert.equal(depthOf(parseMarkdown(nestedList(9))), 9);
});

test('deeper documents from before the limit read back whole: every level to 100, and the text of any deeper one', () => {
  for (const depth of [10, 32, 49, 50, 64, 100]) {
    const md = nestedList(depth);
    const doc = parseMarkdown(md);
    assert.equal(depthOf(doc), depth, `${depth} levels`);
    assert.equal(serializeDocument(doc), md, `${depth} levels`);
  }
  // At the deepest level read as written, what follows an item's text (the next item, the rest of
  // the document) stays where it was, however deep the item's own text is read.
  for (const md of [`${nestedList(100, 2)}\n\nafter the list`, `${'> '.repeat(200)}deepest\n\n${'> '.repeat(199)}next\n\nafter`]) {
    assert.equal(serializeDocument(parseMarkdown(md)), md);
  }
  for (const marker of listMarkers) {
    for (const depth of [101, 150, 300]) {
      const doc = parseMarkdown(nestedList(depth, 2, marker));
      assert.equal(depthOf(doc), 100, `${depth} levels of "${marker}"`);
      // Levels past the hundredth keep their text, in order, at the hundredth level, and no marker.
      const expected = [];
      for (let d = 1; d <= depth; d++) for (const i of [1, 2]) expected.push('level', String(d), 'item', String(i));
      assert.deepEqual(words(doc), expected, `${depth} levels of "${marker}"`);
    }
  }
  for (const depth of [199, 200, 201, 400]) {
    const doc = parseMarkdown(`${'> '.repeat(depth)}deep *quote* text`);
    assert.equal(doc.textContent, 'deep quote text', `${depth} quotes`);
    assert.equal(depthOf(doc), Math.min(depth, 200), `${depth} quotes`);
  }
});

test('Tab and the toolbar stop at the limit; the key is still taken', () => {
  // The last item of the ninth level has an item before it, so it could sink.
  const st = stateAtEnd(parseMarkdown(nestedList(9, 2)));
  let next = st;
  assert.equal(indentSelection(st, (tr) => (next = st.apply(tr))), true);
  assert.equal(next, st, 'no tenth level');
  const eighth = stateAtEnd(parseMarkdown(nestedList(8, 2)));
  let sunk = eighth;
  indentSelection(eighth, (tr) => (sunk = eighth.apply(tr)));
  assert.equal(depthOf(sunk.doc), 9);
  const quote = withinNestingLimit(wrapIn(editorSchema.nodes.blockquote));
  assert.equal(quote(stateAtEnd(parseMarkdown(`${'> '.repeat(9)}x`)), () => {}), false);
  assert.equal(quote(stateAtEnd(parseMarkdown(`${'> '.repeat(8)}x`)), () => {}), true);
});

test('pasting a list into the last item five times and more never nests past the limit and keeps every word', () => {
  // Six levels to begin with: the fourth paste would make the tenth.
  let st = stateAtEnd(parseMarkdown(nestedList(6)));
  for (let paste = 1; paste <= 5; paste++) {
    const before = words(st.doc);
    st = pasteWholeAtEnd(st);
    assert.ok(depthOf(st.doc) <= nestingLimit, `paste ${paste}: ${depthOf(st.doc)} levels`);
    assert.equal(words(st.doc).length, 2 * before.length, `paste ${paste}`);
    assert.deepEqual(words(st.doc).slice(0, before.length), before, `paste ${paste}`);
    // What was written reads back as it is.
    assert.ok(parseMarkdown(serializeDocument(st.doc)).eq(st.doc), `paste ${paste}`);
  }
  assert.equal(depthOf(st.doc), nestingLimit);
  // The lifted lists stay list items at the last level, not bare paragraphs.
  let items = 0;
  st.doc.descendants((node) => {
    if (node.type.name === 'list_item') items++;
  });
  assert.equal(items, 6 * 2 ** 5);
  // One undo takes the paste and its lift back together.
  const before = st;
  st = pasteWholeAtEnd(st);
  let undone = st;
  undo(st, (tr) => (undone = st.apply(tr)));
  assert.ok(undone.doc.eq(before.doc));
});

test('quotes and lists pasted into the ninth level of a quote give up their wrapping there, keeping their text', () => {
  const st = stateAtEnd(parseMarkdown(`${'> '.repeat(9)}deepest`));
  const copied = parseMarkdown('> quoted *words*\n>\n> * an item\n>\n>   > inner');
  const pasted = st.apply(st.tr.replaceSelection(new AllSelection(copied).content()));
  assert.equal(depthOf(pasted.doc), nestingLimit);
  assert.deepEqual(words(pasted.doc), ['deepest', 'quoted', 'words', 'an', 'item', 'inner']);
  assert.ok(parseMarkdown(serializeDocument(pasted.doc)).eq(pasted.doc));
});

test('an older, deeper document keeps its nesting; what is pasted there stays at its level', () => {
  let st = stateAtEnd(parseMarkdown(nestedList(20, 2)));
  st = st.apply(st.tr.insertText(' more'));
  assert.equal(depthOf(st.doc), 20);
  const pasted = pasteWholeAtEnd(st);
  assert.equal(depthOf(pasted.doc), 20);
  assert.equal(words(pasted.doc).length, 2 * words(st.doc).length);
  let next = st;
  indentSelection(st, (tr) => (next = st.apply(tr)));
  assert.equal(next, st);
});

test('lists pasted among the deep quotes of an older document stop where the reader would read them flat', () => {
  // Quotes 195 deep, each level a paragraph and the next quote: every level reads back as written.
  const quotes = Array.from({ length: 195 }, (_, i) => `${'> '.repeat(i + 1)}quote ${i + 1}`).join('\n>\n');
  const doc = parseMarkdown(quotes);
  assert.equal(depthOf(doc), 195);
  assert.ok(parseMarkdown(serializeDocument(doc)).eq(doc));
  /** @param {import('prosemirror-model').Node} d @param {string} text */
  const textAt = (d, text) => {
    let at = -1;
    d.descendants((node, pos) => {
      if (node.isTextblock && node.textContent === text) at = pos + 1;
    });
    return at;
  };
  // A list nine deep pasted over the text from the 185th level to the 195th: the place was 195
  // deep, but the list's ninth level would begin 201 levels down for the reader (a list counts
  // two, a quote one), past what it reads as written.
  const st = EditorState.create({ doc, plugins: [nestingPlugin(), history()] });
  const there = st.apply(st.tr.setSelection(TextSelection.create(st.doc, textAt(doc, 'quote 185') + 3, textAt(doc, 'quote 195') + 3)));
  const pasted = there.apply(there.tr.replaceSelection(new AllSelection(parseMarkdown(nestedList(9))).content()));
  assert.ok(words(pasted.doc).includes('item'), 'the list is there');
  assert.ok(parseMarkdown(serializeDocument(pasted.doc)).eq(pasted.doc), 'it reads back as it is');
  // Tab stops there too: the ninth level's item, lifted beside the eighth's, stays there.
  const atItem = pasted.apply(pasted.tr.setSelection(TextSelection.create(pasted.doc, textAt(pasted.doc, 'level 9 item 1'))));
  assert.equal(withinNestingLimit(sinkListItem(editorSchema.nodes.list_item))(atItem, () => {}), false);
});
