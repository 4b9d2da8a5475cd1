import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseMarkdown } from '../src/dialect.js';
import { normalizeRange, offsetToPosition, plainTextBlocks, spellingDecorations } from '../src/spellcheck.js';

const marked = (md, ranges) => {
  const doc = parseMarkdown(md);
  return spellingDecorations(doc, ranges.map(normalizeRange)).find().map((d) => doc.textBetween(d.from, d.to, '|'));
};

test('plain text joins blocks by two line feeds and keeps offsets in code units', () => {
  const { text, blocks } = plainTextBlocks(parseMarkdown('helo\n\nwrld'));
  assert.equal(text, 'helo\n\nwrld');
  assert.deepEqual(blocks.map((b) => b.offset), [0, 6]);
  assert.equal(plainTextBlocks(parseMarkdown('a\n\n---\n\nb')).text, 'a\n\n\n\n\nb');
});

test('ranges mark the words they name; a range ending at the next block stops at the earlier block', () => {
  assert.deepEqual(marked('helo\n\nwrld', [{ start: 0, end: 4 }, { start: 6, end: 10 }]), ['helo', 'wrld']);
  assert.deepEqual(marked('helo\n\nwrld', [{ start: 2, end: 6 }]), ['lo']);
  assert.deepEqual(marked('😀 helo', [{ start: 3, end: 7 }]), ['helo']);
});

test('missing, negative, reversed and empty ranges are normalised or dropped', () => {
  assert.deepEqual(normalizeRange({ start: -3, end: 2 }), { start: 0, end: 2 });
  assert.deepEqual(normalizeRange({ start: 5, end: 1 }), { start: 5, end: 5 });
  assert.deepEqual(normalizeRange({}), { start: 0, end: 0 });
  assert.deepEqual(marked('helo', [{ start: 2, end: 2 }, { start: 3 }, null]), []);
  assert.deepEqual(marked('helo', [{ start: 1, end: 99 }]), ['elo']);
  assert.equal(offsetToPosition([], 5, true), 0);
});
