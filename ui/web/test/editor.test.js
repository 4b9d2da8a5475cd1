import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EditorState, TextSelection } from 'prosemirror-state';
import { parseMarkdown, serializeDocument } from '../src/dialect.js';
import { documentFromMarkdown, editorPlainText, indentSelection, outdentSelection } from '../src/editor.js';
import { documentMatches, linkAtSelection } from '../src/toolbar.js';

function stateOf(md, from, to = from) {
  const doc = parseMarkdown(md);
  return EditorState.create({ doc, selection: TextSelection.create(doc, from, to) });
}

function run(command, st) {
  let next = st;
  const handled = command(st, (tr) => { next = st.apply(tr); });
  return { handled, md: serializeDocument(next.doc), state: next };
}

test('Tab inserts a tab at the cursor, or at the start of every selected block', () => {
  assert.equal(run(indentSelection, stateOf('word', 3)).md, 'wo\\[penwright-tab\\]rd');
  const three = stateOf('one\n\ntwo\n\nthree', 2, 14);
  const r = run(indentSelection, three);
  assert.equal(r.md, '\\[penwright-tab\\]one\n\n\\[penwright-tab\\]two\n\n\\[penwright-tab\\]three');
  assert.equal(r.state.doc.textBetween(r.state.selection.from, r.state.selection.to, '\n'), 'ne\n\ttwo\n\tthr');
});

test('Shift-Tab removes one blank before the cursor or one leading tab per block', () => {
  assert.equal(run(outdentSelection, stateOf('a b', 3)).md, 'ab');
  assert.equal(run(outdentSelection, stateOf('\\[penwright-tab\\]abc', 3)).md, 'abc');
  const none = run(outdentSelection, stateOf('abc', 3));
  assert.equal(none.handled, true);
  assert.equal(none.md, 'abc');
});

test('Tab in the first list item cannot sink it, and is still taken', () => {
  const r = run(indentSelection, stateOf('* first\n\n* second', 3));
  assert.equal(r.handled, true);
  assert.equal(r.md, '* first\n\n* second');
  assert.equal(run(indentSelection, stateOf('* first\n\n* second', 13)).md, '* first\n\n  * second');
});

test('find matches stay inside text nodes', () => {
  const doc = parseMarkdown('abc**abc**\n\nab');
  assert.deepEqual(documentMatches(doc, 'ABC'), [{ from: 1, to: 4 }, { from: 4, to: 7 }]);
  assert.deepEqual(documentMatches(parseMarkdown('a**b**'), 'ab'), []);
});

test('the plain text of the word count and an empty document', () => {
  assert.equal(editorPlainText(parseMarkdown('a\n\nb')), 'a\nb');
  const empty = documentFromMarkdown('  \n ');
  assert.equal(empty.childCount, 1);
  assert.equal(empty.firstChild.type.name, 'paragraph');
});

test('the link around the cursor is the whole run with that address', () => {
  const st = stateOf('see [the **whole** link](https://x.y) now', 10);
  const link = linkAtSelection(st);
  assert.deepEqual(link, { from: 5, to: 19, href: 'https://x.y', text: 'the whole link', existing: true });
  assert.deepEqual(linkAtSelection(stateOf('plain', 2)), { from: 2, to: 2, href: '', text: '', existing: false });
  const range = linkAtSelection(stateOf('www.example.com is here', 1, 16));
  assert.equal(range.existing, true);
});

test('block-by-block counts equal the counts of the whole plain text', async () => {
  const { countWords } = await import('../src/text.js');
  const { documentCounts } = await import('../src/editor_host.js');
  const cases = [
    'a\n\nb',
    '',
    "don't stop\n\nwell-known",
    '* one\n\n* two-\n\n  * three',
    '> quote\n>\n> more\n\n---\n\nend',
    '| a | b |\n| --- | --- |\n| c d | e |',
    'line\\\nbreak ![img](x.png) after',
    '\n\n\n',
  ];
  for (const md of cases) {
    const doc = documentFromMarkdown(md);
    assert.deepEqual(documentCounts(doc), countWords(editorPlainText(doc)), JSON.stringify(md));
  }
  const big = parseMarkdown(Array.from({ length: 2000 }, (_, i) => `paragraph ${i} with words`).join('\n\n'));
  const before = documentCounts(big);
  const edited = EditorState.create({ doc: big }).tr.insertText('more ', 3).doc;
  const after = documentCounts(edited);
  assert.deepEqual(after, countWords(editorPlainText(edited)));
  assert.equal(after.words, before.words + 1);
});
