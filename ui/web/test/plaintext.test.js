import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseMarkdown, editorSchema } from '../src/dialect.js';
import { docPosToPlainOffset, documentPlainText, plainOffsetToDocPos, stripBracketTags } from '../src/plaintext.js';

const s = editorSchema;
const p = (...content) => s.node('paragraph', null, content);
const t = (x) => s.text(x);

test('plain text: blocks joined by a blank line, leaves one line feed, containers nothing', () => {
  const cases = [
    ['empty document', s.node('doc', null, [p()]), ''],
    ['two paragraphs', s.node('doc', null, [p(t('ab')), p(t('cd'))]), 'ab\n\ncd'],
    ['hard break', s.node('doc', null, [p(t('a'), s.node('hard_break'), t('b'))]), 'a\nb'],
    ['rule between', s.node('doc', null, [p(t('a')), s.node('horizontal_rule'), p(t('b'))]), 'a\n\n\n\n\nb'],
    ['list', parseMarkdown('* one\n* two'), 'one\n\ntwo'],
    ['table cells are blocks', parseMarkdown('| A | B |\n|---|---|\n| c | d |'), 'A\n\nB\n\nc\n\nd'],
  ];
  for (const [name, doc, want] of cases) {
    assert.equal(documentPlainText(doc), want, name);
    // The same text ProseMirror would give with these separators.
    assert.equal(doc.textBetween(0, doc.content.size, '\n\n', '\n'), want, `${name} (ProseMirror)`);
  }
});

test('every offset of the text maps to the editor position holding that character', () => {
  const docs = [
    s.node('doc', null, [p(t('ab')), s.node('horizontal_rule'), p(t('cd')), s.node('horizontal_rule'), s.node('horizontal_rule'), p(t('ef'))]),
    parseMarkdown('# Title\n\n* one\n* two\n\n> quoted\n\n---\n\nlast line'),
    s.node('doc', null, [p(t('x'), s.node('hard_break'), t('y')), p(), p(t('z'))]),
  ];
  for (const doc of docs) {
    const text = documentPlainText(doc);
    for (let o = 0; o < text.length; o += 1) {
      if (text[o] === '\n') continue;
      const from = plainOffsetToDocPos(doc, o, 1);
      assert.equal(doc.textBetween(from, from + 1), text[o], `offset ${o} of ${JSON.stringify(text)}`);
      assert.equal(docPosToPlainOffset(doc, from), o, `back from ${from}`);
    }
  }
});

test('a highlight behind a horizontal rule covers the quoted word, not one shifted by the rule', () => {
  const doc = s.node('doc', null, [p(t('intro')), s.node('horizontal_rule'), p(t('the target word'))]);
  const text = documentPlainText(doc);
  const start = text.indexOf('target');
  const from = plainOffsetToDocPos(doc, start, 1);
  const to = plainOffsetToDocPos(doc, start + 'target'.length, -1);
  assert.equal(doc.textBetween(from, to), 'target');
});

test('offsets in separators and at block edges follow the bias', () => {
  const doc = s.node('doc', null, [p(t('ab')), p(t('cd'))]);
  // ab = positions 1..3, cd = 5..7; plain text "ab\n\ncd".
  const cases = [
    [0, 1, 1], [2, 1, 3], [3, 1, 3], [3, -1, 3], [4, 1, 5], [4, -1, 3], [6, -1, 7], [99, 1, 7], [-5, 1, 1],
  ];
  for (const [offset, bias, want] of cases) assert.equal(plainOffsetToDocPos(doc, offset, bias), want, `${offset}/${bias}`);
  assert.equal(plainOffsetToDocPos(s.node('doc', null, [s.node('horizontal_rule')]), 1, 1), 1);
  assert.equal(docPosToPlainOffset(doc, 4), 4);
  assert.equal(docPosToPlainOffset(doc, 99), 6);
});

test('stripBracketTags removes formatting tags only', () => {
  const cases = [
    ['[u]a[/u] [HIGHLIGHT]b[/highlight]', 'a b'],
    ['[font=times]x[/font][font=nope]y', 'x[font=nope]y'],
    ['[size=0][size=12][size=100][size=101][size=012]', '[size=101][size=012]'],
    ['[highlight=#caffbf]c[/highlight]', '[highlight=#caffbf]c'],
    ['[align=center]t[/align][penwright-tab]', '[align=center]t[/align][penwright-tab]'],
  ];
  for (const [input, want] of cases) assert.equal(stripBracketTags(input), want, input);
});
