import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EditorState } from 'prosemirror-state';
import { parseMarkdown } from '../src/dialect.js';
import {
  computePageBreaks,
  createPaginator,
  dirtyAfterChange,
  measuredNodes,
  pageCount,
  sameBreaks,
  spliceBreaks,
  stackHeight,
  widgetPosition,
} from '../src/pagination.js';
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

test('at a zoom of fractional lengths, a page of whole lines ends where the next block moves whole, and widgets are whole 64ths of a pixel', () => {
  // Zoom 1.3: lines of 31.2 px laid out as 31.1875 (64ths of a pixel), 36 of them a page, so the
  // block after them begins 0.45 px above the page's end as measured.
  const z = 1.3;
  const [h, m, g] = [864 * z, 96 * z, 34 * z];
  const line = 1996 / 64;
  const lines = Array.from({ length: 40 }, (_, k) => block(k + 1, line * k, line * (k + 1)));
  const got = computePageBreaks(lines, h, h + 2 * m + g, m, g, true);
  assert.deepEqual(got.map((b) => [b.pos, b.page]), [[37, 2]]);
  // Its gap is drawn from the text above it, and its height is one the engine lays out exactly.
  assert.ok(Math.abs(got[0].beforeGap - (h - 36 * line + m)) < 1 / 64, `${got[0].beforeGap}`);
  for (const b of got) for (const v of [b.beforeGap, b.spacer]) assert.equal(v * 64, Math.round(v * 64));
  // Half a pixel above the page's end a block begins there and moves whole, its gap from the text
  // above; two pixels above it is split at its first line, whose text begins below the end.
  const first = (top) => ({ lineBelow: () => ({ pos: 30, top: top + 4, bottom: top + 28, previousBottom: top + 4 }) });
  for (const [top, beforeGap] of [[863.5, 0.5 + M], [862, M]]) {
    const got = computePageBreaks([block(1, 0, top), block(30, top, top + 32, first(top))], H, S, M, G, true);
    assert.deepEqual(got.map((b) => [b.pos, b.beforeGap]), [[30, beforeGap]], `top ${top}`);
  }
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

// ---------------------------------------------------------------- nested documents and passes

/**
 * A stand-in for the engine's layout: every measured node's text in lines of `perLine` characters,
 * 32 px each, one under the other (lists and quotes add no height of their own), measured as the
 * plugin measures, widgets left out. Counts the line searches each block is asked for.
 */
function laidOut(doc, perLine = 40) {
  const asked = new Map();
  let top = 0;
  const blocks = measuredNodes(doc).map((n) => {
    const chars = Math.max(1, n.end - n.pos);
    const lines = Math.ceil(chars / perLine);
    const block = { pos: n.pos, top, bottom: top + 32 * lines, manualPageBreak: n.tag === 'HR', pageBreaks: [] };
    const first = top;
    block.lineBelow = (limit) => {
      asked.set(n.pos, (asked.get(n.pos) ?? 0) + 1);
      const line = Math.floor((limit - first) / 32);
      if (line < 0 || line >= lines) return null;
      return { pos: n.pos + line * perLine, top: first + 32 * line, bottom: first + 32 * (line + 1), previousBottom: first + 32 * line };
    };
    top += 32 * lines;
    return block;
  });
  return { blocks, asked };
}

/** Where each break falls: the text block (by its place among them) and the characters into it. */
function breakPlaces(doc, breaks) {
  const nodes = measuredNodes(doc);
  return breaks.map((b) => {
    const i = nodes.findIndex((n) => b.pos >= n.pos && b.pos <= n.end);
    return [b.page, i, b.pos - nodes[i].pos, Math.round(b.beforeGap), Math.round(b.spacer)];
  });
}

const paragraphs = Array.from({ length: 30 }, (_, i) => `paragraph ${i} `.repeat(12 + (i % 5) * 9).trim());

test('lists and quotes around the text are not measured: the same lines break as in the flat document, each block searched once a page', () => {
  const flat = parseMarkdown(paragraphs.join('\n\n'));
  const nestedItems = paragraphs.map((p, i) => `${'  '.repeat(Math.min(i, 31))}* ${p}`).join('\n\n');
  const quoted = paragraphs.map((p, i) => `${'> '.repeat(1 + (i % 16))}${p}`).join('\n\n');
  const flatPass = laidOut(flat);
  const expected = breakPlaces(flat, computePageBreaks(flatPass.blocks, H, S, M, G, true));
  assert.ok(expected.length >= 10, `${expected.length} breaks`);
  for (const md of [nestedItems, quoted]) {
    const doc = parseMarkdown(md);
    assert.equal(measuredNodes(doc).length, paragraphs.length, 'only the paragraphs are measured');
    const { blocks, asked } = laidOut(doc);
    assert.deepEqual(breakPlaces(doc, computePageBreaks(blocks, H, S, M, G, true)), expected);
    // A block is asked for its lines once for every page end inside it, as in the flat document.
    assert.deepEqual([...asked.values()], [...flatPass.asked.values()]);
  }
});

test('taken up again after any break, the computation gives the breaks of a whole pass', () => {
  const doc = parseMarkdown([...paragraphs, '---', ...paragraphs.slice(0, 9)].join('\n\n'));
  const m = { contentHeight: H, stride: S, marginY: M, gap: G };
  const whole = createPaginator(m, true);
  for (const b of laidOut(doc).blocks) whole.add(b);
  assert.ok(whole.breaks.length >= 12 && whole.resumes.length === whole.breaks.length);
  whole.resumes.forEach((resume, k) => {
    const part = createPaginator(m, true, resume);
    for (const b of laidOut(doc).blocks.filter((b) => b.pos >= resume.block)) part.add(b);
    assert.deepEqual(part.breaks, whole.breaks.slice(k + 1), `after break ${k}`);
  });
});

test('a pass that reaches a page beginning as before keeps the stored breaks after it, their resumes moved', () => {
  const stored = {
    breaks: [1, 2, 3, 4].map((k) => ({ pos: 100 * k, page: k + 1, beforeGap: 100, gap: 34, spacer: 230 })),
    resumes: [1, 2, 3, 4].map((k) => ({ limit: 864 + k * S, lowest: 0, shift: 230 * k, lastPos: 100 * k, count: k, block: 100 * k })),
  };
  const fresh = {
    breaks: [{ pos: 210, page: 3, beforeGap: 120, gap: 34, spacer: 250 }, { ...stored.breaks[2], pos: 300 }],
    resumes: [{ ...stored.resumes[1], shift: 480 }, { ...stored.resumes[2], shift: 700 }],
  };
  const got = spliceBreaks(stored, 1, fresh, true);
  assert.deepEqual(got.breaks.map((b) => b.pos), [100, 210, 300, 400]);
  assert.deepEqual(got.resumes.map((r) => r.shift), [230, 480, 700, 700 + (920 - 690)]);
  assert.deepEqual(spliceBreaks(stored, 1, fresh, false).breaks.map((b) => b.pos), [100, 210, 300]);
});

test('what a change leaves to measure: from its first changed position to the end of what it wrote', () => {
  const before = parseMarkdown('aaa bbb\n\nccc ddd\n\neee');
  const change = (f) => f(EditorState.create({ doc: before }).tr).doc;
  const typed = change((tr) => tr.insertText('xyz', 6));
  assert.deepEqual(dirtyAfterChange(before, typed, null), { from: 6, to: 9, check: false });
  // A letter typed beside the same letter could have gone in at either place; the range holds one.
  const r = dirtyAfterChange(before, change((tr) => tr.insertText('a', 2)), null);
  assert.ok(r.from >= 1 && r.from <= 4 && r.to === r.from + 1, JSON.stringify(r));
  assert.deepEqual(dirtyAfterChange(before, change((tr) => tr.delete(10, 14)), null), { from: 10, to: 10, check: false });
  // What was left before moves with the change and grows to hold it.
  assert.deepEqual(dirtyAfterChange(before, typed, { from: 12, to: 15, check: true }), { from: 6, to: 18, check: false });
  assert.deepEqual(dirtyAfterChange(before, typed, { from: 0, to: Infinity, check: false }), { from: 0, to: Infinity, check: false });
  assert.equal(dirtyAfterChange(before, before, null), null);
});

test('a widget at the start of a list item goes before the item and the lists that begin with it', () => {
  const doc = parseMarkdown('intro\n\n* one\n\n* two\n\n  * three\n\n> quoted');
  const start = (text) => {
    let at = -1;
    doc.descendants((n, pos) => {
      if (n.isTextblock && n.textContent === text) at = pos + 1;
    });
    return at;
  };
  const parentAt = (pos) => doc.resolve(pos).parent.type.name;
  assert.equal(widgetPosition(doc, start('intro')), start('intro'));
  assert.equal(widgetPosition(doc, start('intro') + 2), start('intro') + 2);
  // "one" begins its list, which begins at the top level: the widget stays inside that list.
  assert.equal(parentAt(widgetPosition(doc, start('one'))), 'bullet_list');
  assert.equal(widgetPosition(doc, start('two')), start('two') - 2);
  assert.equal(parentAt(widgetPosition(doc, start('two'))), 'bullet_list');
  assert.equal(parentAt(widgetPosition(doc, start('three'))), 'list_item');
  assert.equal(parentAt(widgetPosition(doc, start('quoted'))), 'blockquote');
  // A line inside an item stays where it begins.
  assert.equal(widgetPosition(doc, start('two') + 1), start('two') + 1);
});
