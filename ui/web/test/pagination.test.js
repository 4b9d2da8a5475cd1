import assert from 'node:assert/strict';
import { test } from 'node:test';
import { computePageBreaks, pageCount, sameBreaks, stackHeight } from '../src/pagination.js';
import { studentLastName } from '../src/text.js';

const H = 864;
const M = 96;
const G = 34;
const S = H + 2 * M + G;
const block = (pos, top, bottom, extra = {}) => ({ pos, top, bottom, manualPageBreak: false, pageBreaks: [], ...extra });
const breaks = (blocks) => computePageBreaks(blocks, H, S, M, G);

test('a document that fits one page has no breaks; one page is 1056 px high', () => {
  assert.deepEqual(breaks([block(1, 0, 40), block(10, 40, 800)]), []);
  assert.equal(pageCount([], true), 1);
  assert.equal(pageCount([], false), 0);
  assert.equal(stackHeight({ contentHeight: H, marginY: M, gap: G, stride: S }, 1), 1056);
  assert.equal(stackHeight({ contentHeight: H, marginY: M, gap: G, stride: S }, 3), 3 * 1056 + 2 * 34);
});

test('a paragraph crossing the page end is split at its first line below the limit', () => {
  const line = { pos: 57, top: 860, bottom: 892, previousBottom: 860 };
  const got = breaks([block(1, 0, 700), block(40, 700, 1000, { pageBreaks: [line] })]);
  assert.equal(got.length, 1);
  assert.deepEqual(got[0], { pos: 57, page: 2, beforeGap: 4 + M, gap: G, spacer: 4 + M + G + M });
  assert.equal(pageCount(got, true), 2);
});

test('a block starting on the limit moves whole; one without a line to split at overflows', () => {
  const moved = breaks([block(1, 0, 850), block(30, 864, 900)]);
  assert.deepEqual(moved.map((b) => [b.pos, b.page, b.beforeGap]), [[30, 2, 14 + M]]);
  const image = breaks([block(1, 0, 600), block(30, 600, 1000), block(40, 1100, 1130)]);
  assert.deepEqual(image.map((b) => [b.pos, b.page]), [[40, 2]]);
});

test('a horizontal rule makes the next block start a new page', () => {
  const got = breaks([block(1, 0, 30), block(5, 30, 31, { manualPageBreak: true }), block(6, 31, 60)]);
  assert.deepEqual(got.map((b) => [b.pos, b.page]), [[6, 2]]);
  assert.equal(got[0].beforeGap, H - 31 + M);
});

test('a paragraph spanning three pages breaks twice at different lines', () => {
  const lines = [
    { pos: 100, top: 850, bottom: 880, previousBottom: 850 },
    { pos: 200, top: 850 + S, bottom: 880 + S, previousBottom: 850 + S },
  ];
  const got = breaks([block(1, 0, 2 * S + 100, { pageBreaks: lines })]);
  assert.deepEqual(got.map((b) => [b.pos, b.page]), [[100, 2], [200, 3]]);
});

test('breaks compare by position, page and rounded sizes', () => {
  const a = [{ pos: 3, page: 2, beforeGap: 10.2, gap: 34, spacer: 140.2 }];
  assert.ok(sameBreaks(a, [{ pos: 3, page: 2, beforeGap: 10.4, gap: 34, spacer: 140.4 }]));
  assert.ok(!sameBreaks(a, [{ pos: 4, page: 2, beforeGap: 10.2, gap: 34, spacer: 140.2 }]));
  assert.ok(!sameBreaks(a, []));
});

test('the running header takes the last word of the name, cleaned', () => {
  for (const [name, last] of [
    ['  Alex   Park-Lee. ', 'Park-Lee'],
    ['', 'Student'],
    ['Jo', 'Jo'],
    ["Sam O'Neil", "O'Neil"],
    ['Ana "(Ruiz)"', 'Ruiz'],
    ['Ana ...', 'Student'],
  ]) assert.equal(studentLastName(name), last, name);
});

test('measured without widgets, each break pushes what follows, so one pass gives every page', () => {
  const lines = Array.from({ length: 60 }, (_, k) => block(k + 1, 32 * k, 32 * k + 32));
  const got = computePageBreaks(lines, H, S, M, G, true);
  assert.deepEqual(got.map((b) => [b.pos, b.page]), [[28, 2], [55, 3]]);
  assert.equal(got[0].spacer, M + G + M);
  // A long paragraph asks for its line only where a page really ends.
  const asked = [];
  const para = block(1, 0, 2000, {
    lineBelow: (limit) => {
      asked.push(limit);
      const top = Math.floor(limit / 32) * 32;
      return { pos: 100 + top / 32, top, bottom: top + 32, previousBottom: top };
    },
  });
  const split = computePageBreaks([para], H, S, M, G, true);
  assert.deepEqual(split.map((b) => [b.pos, b.page]), [[127, 2], [154, 3]]);
  assert.deepEqual(asked, [864, 864 + S - split[0].spacer]);
});
