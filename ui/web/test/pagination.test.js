import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EditorState } from 'prosemirror-state';
import { parseMarkdown } from '../src/dialect.js';
import { computePageBreaks, createPaginator, pageCount, sameBreaks, spliceBreaks, stackHeight } from '../src/page_breaks.js';
import { measuredNodes } from '../src/page_layout.js';
import { dirtyAfterChange } from '../src/page_passes.js';
import { paginationKey, widgetPosition } from '../src/page_widgets.js';
import { paginationPlugin } from '../src/pagination.js';
import { studentLastName } from '../src/text.js';

const H = 864;
const M = 96;
const G = 34;
const S = H + 2 * M + G;
const block = (pos, top, bottom, extra = {}) => ({ pos, top, bottom, manualPageBreak: false, ...extra });
/** A block's line search over fixed lines: the first line reaching below the limit, as the layout's search gives it. */
const linesBelow = (lines) => (limit) => lines.find((l) => l.bottom > limit) ?? null;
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
  const got = breaks([block(1, 0, 700), block(40, 700, 1000, { lineBelow: linesBelow([line]) })]);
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
  const got = computePageBreaks(lines, h, h + 2 * m + g, m, g);
  assert.deepEqual(got.map((b) => [b.pos, b.page]), [[37, 2]]);
  // Its gap is drawn from the text above it, and its height is one the engine lays out exactly.
  assert.ok(Math.abs(got[0].beforeGap - (h - 36 * line + m)) < 1 / 64, `${got[0].beforeGap}`);
  for (const b of got) for (const v of [b.beforeGap, b.spacer]) assert.equal(v * 64, Math.round(v * 64));
  // Half a pixel above the page's end a block begins there and moves whole, its gap from the text
  // above; two pixels above it is split at its first line, whose text begins below the end.
  const first = (top) => ({ lineBelow: () => ({ pos: 30, top: top + 4, bottom: top + 28, previousBottom: top + 4 }) });
  for (const [top, beforeGap] of [[863.5, 0.5 + M], [862, M]]) {
    const got = computePageBreaks([block(1, 0, top), block(30, top, top + 32, first(top))], H, S, M, G);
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
  const got = breaks([block(1, 0, 2 * S + 100, { lineBelow: linesBelow(lines) })]);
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
  const got = computePageBreaks(lines, H, S, M, G);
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
  const split = computePageBreaks([para], H, S, M, G);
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
    const block = { pos: n.pos, top, bottom: top + 32 * lines, manualPageBreak: n.tag === 'HR' };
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
  const expected = breakPlaces(flat, computePageBreaks(flatPass.blocks, H, S, M, G));
  assert.ok(expected.length >= 10, `${expected.length} breaks`);
  for (const md of [nestedItems, quoted]) {
    const doc = parseMarkdown(md);
    assert.equal(measuredNodes(doc).length, paragraphs.length, 'only the paragraphs are measured');
    const { blocks, asked } = laidOut(doc);
    assert.deepEqual(breakPlaces(doc, computePageBreaks(blocks, H, S, M, G)), expected);
    // A block is asked for its lines once for every page end inside it, as in the flat document.
    assert.deepEqual([...asked.values()], [...flatPass.asked.values()]);
  }
});

test('taken up again after any break, the computation gives the breaks of a whole pass', () => {
  const doc = parseMarkdown([...paragraphs, '---', ...paragraphs.slice(0, 9)].join('\n\n'));
  const m = { contentHeight: H, stride: S, marginY: M, gap: G };
  const whole = createPaginator(m);
  for (const b of laidOut(doc).blocks) whole.add(b);
  assert.ok(whole.breaks.length >= 12 && whole.resumes.length === whole.breaks.length);
  whole.resumes.forEach((resume, k) => {
    const part = createPaginator(m, resume);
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

// ---------------------------------------------------------------- tables

test('a table row that fits on a page moves whole: a widget at the start of every cell, all as high', () => {
  const cells = [10, 20, 30].map((pos) => ({ pos, bottom: 891, lineBelow: () => assert.fail('a row that moves whole is not searched') }));
  const row = block(10, 800, 900, { row: { contentTop: 809, cells: () => cells } });
  const got = breaks([block(1, 0, 800), row, block(40, 900, 932)]);
  const beforeGap = H - 809 + M;
  const spacer = beforeGap + G + M;
  assert.deepEqual(got, [{ pos: 10, page: 2, beforeGap, gap: G, spacer, cells: [{ pos: 20, spacer }, { pos: 30, spacer }], push: spacer, clear: 0 }]);
});

/**
 * A stand-in for the engine's layout of documents with tables: a text block's lines as in
 * laidOut; a table row's cells side by side, each `perCell` characters a line, its text 9 px below
 * the row's top and the row 9 px taller than its tallest cell. The columns' lines are of other
 * heights (as text of other sizes has), so their lines reach a page's end at other heights. It counts what the computation asks
 * for: each row's cells, each cell's line searches.
 */
const lineHeights = [32, 27, 41];

function laidOutTables(doc, perLine = 40, perCell = 12) {
  const asked = { rows: new Map(), lines: new Map() };
  const shapes = [];
  let top = 0;
  const blocks = measuredNodes(doc).map((n) => {
    if (n.tag !== 'TR') {
      const lines = Math.ceil(Math.max(1, n.end - n.pos) / perLine);
      const first = top;
      const shape = { kind: 'text', pos: n.pos, top, lines, perLine };
      shapes.push(shape);
      top += 32 * lines;
      return {
        pos: n.pos, top: first, bottom: top, manualPageBreak: n.tag === 'HR',
        lineBelow: (limit) => {
          const line = Math.floor((limit - first) / 32);
          if (line < 0 || line >= lines) return null;
          return { pos: n.pos + line * perLine, top: first + 32 * line, bottom: first + 32 * (line + 1), previousBottom: first + 32 * line };
        },
      };
    }
    const contentTop = top + 9;
    const cells = [];
    n.node.forEach((cell, offset, i) =>
      cells.push({ pos: n.start + 2 + offset, lines: Math.max(1, Math.ceil(cell.content.size / perCell)), lh: lineHeights[i % 3] }));
    const tallest = Math.max(...cells.map((c) => c.lines * c.lh));
    const shape = { kind: 'row', pos: n.pos, end: n.end, top, contentTop, cells, perCell };
    shapes.push(shape);
    const rowTop = top;
    top = contentTop + tallest + 9;
    return {
      pos: n.pos, top: rowTop, bottom: top, manualPageBreak: false,
      row: {
        contentTop,
        cells: () => {
          asked.rows.set(n.pos, (asked.rows.get(n.pos) ?? 0) + 1);
          return cells.map((c) => {
            let from = 0;
            return {
              pos: c.pos,
              bottom: contentTop + c.lh * c.lines,
              lineBelow: (limit) => {
                asked.lines.set(c.pos, (asked.lines.get(c.pos) ?? 0) + 1);
                const line = Math.max(from, Math.floor((limit - contentTop) / c.lh));
                if (line >= c.lines) return null;
                from = line;
                const lineTop = contentTop + c.lh * line;
                return { pos: c.pos + line * perCell, top: lineTop, bottom: lineTop + c.lh, previousBottom: lineTop };
              },
            };
          });
        },
      },
    };
  });
  return { blocks, shapes, asked };
}

/**
 * The stand-in laid out with the breaks' widgets in place: where every line of every block and
 * cell lands, and where each cell's text goes on after a widget.
 */
function withWidgets(shapes, breaks) {
  const widgets = new Map();
  for (const b of breaks) {
    widgets.set(b.pos, { spacer: b.spacer, page: b.page });
    for (const c of b.cells ?? []) widgets.set(c.pos, { spacer: c.spacer, page: b.page });
  }
  const lines = [];
  const resumed = [];
  let shift = 0;
  /** The lines of one column of text from `top`, moved by the widgets at their starts. */
  const column = (pos, top, count, per, where, lh = 32) => {
    let local = 0;
    for (let k = 0; k < count; k += 1) {
      const w = widgets.get(pos + k * per);
      if (w) {
        local += w.spacer;
        resumed.push({ page: w.page, y: top + lh * k + shift + local, where });
      }
      lines.push({ y: top + lh * k + shift + local, h: lh, where: `${where} line ${k}` });
    }
    return top + lh * count + shift + local;
  };
  for (const s of shapes) {
    if (s.kind === 'text') {
      const end = column(s.pos, s.top, s.lines, s.perLine, `block ${s.pos}`);
      shift = end - (s.top + 32 * s.lines);
      continue;
    }
    const ends = s.cells.map((c) => column(c.pos, s.contentTop, c.lines, s.perCell, `row ${s.pos} cell ${c.pos}`, c.lh));
    const tallest = Math.max(...s.cells.map((c) => c.lines * c.lh));
    shift = Math.max(...ends) - (s.contentTop + tallest);
  }
  return { lines, resumed };
}

/** A generator of numbers from a seed, so that a failing document can be made again. */
function seeded(seed) {
  let x = seed >>> 0;
  return () => {
    x = (x + 0x6d2b79f5) >>> 0;
    let t = x;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** A document of paragraphs and three-column tables whose rows are of every height, some taller than a page. */
function tableDocument(random) {
  const words = (n) => Array.from({ length: n }, (_, i) => `w${i % 10}`).join(' ');
  const cell = () => words([1, 3, 8, 20, 60, 130][Math.floor(random() * 6)]);
  const parts = [];
  for (let t = 0; t < 4; t += 1) {
    parts.push(words(20 + Math.floor(random() * 200)));
    const rows = 3 + Math.floor(random() * 12);
    const lines = [];
    for (let r = 0; r < rows; r += 1) {
      lines.push(`| ${[cell(), cell(), cell()].join(' | ')} |`);
      if (r === 0) lines.push('|---|---|---|');
    }
    parts.push(lines.join('\n'));
  }
  return parts.join('\n\n');
}

test('laid out with its widgets, no line of any table cell or paragraph lies outside a page, rows that fit stay whole and broken rows go on at one height', () => {
  for (let seed = 1; seed <= 60; seed += 1) {
    const doc = parseMarkdown(tableDocument(seeded(seed)));
    const { blocks, shapes, asked } = laidOutTables(doc);
    const got = computePageBreaks(blocks, H, S, M, G);
    assert.ok(got.length >= 2, `seed ${seed}: ${got.length} breaks`);
    const { lines, resumed } = withWidgets(shapes, got);
    for (const l of lines) {
      const page = Math.floor(l.y / S);
      assert.ok(l.y >= page * S - 1e-6 && l.y + l.h <= page * S + H + 1e-6, `seed ${seed}: ${l.where} at ${l.y} crosses the end of page ${page + 1}`);
    }
    // Every cell of a row goes on at one height, the top of the page its break begins; after a row
    // whose padding reached past a page's end, within that padding of it.
    for (const r of resumed) {
      const pageTop = (r.page - 1) * S;
      assert.ok(r.y >= pageTop - 1e-6 && r.y <= pageTop + 18 + 1e-6, `seed ${seed}: ${r.where} goes on at ${r.y}, page ${r.page} begins at ${pageTop}`);
      const row = r.where.match(/^row (\d+) /)?.[1];
      const others = resumed.filter((o) => o.page === r.page && o.where.startsWith(`row ${row} `));
      if (row) assert.ok(others.every((o) => Math.abs(o.y - r.y) < 1e-6), `seed ${seed}: row ${row} goes on at ${others.map((o) => o.y)}`);
    }
    // A row that fits on a page is on one page.
    const rowLines = new Map();
    for (const l of lines.filter((x) => x.where.startsWith('row '))) {
      const row = l.where.split(' ')[1];
      rowLines.set(row, [...(rowLines.get(row) ?? []), Math.floor(l.y / S)]);
    }
    for (const s of shapes.filter((x) => x.kind === 'row')) {
      const height = Math.max(...s.cells.map((c) => c.lines * c.lh)) + 18;
      const pages = new Set(rowLines.get(String(s.pos)));
      if (height <= H) assert.equal(pages.size, 1, `seed ${seed}: row ${s.pos} (${height} px) is on pages ${[...pages]}`);
    }
    // What it costs is linear in the rows: a row's cells are measured only when a page ends in it,
    // once, and each cell is searched once for every page end in its row (and once more to find none).
    for (const [pos, n] of asked.rows) assert.equal(n, 1, `seed ${seed}: row ${pos} measured ${n} times`);
    for (const [cellPos, n] of asked.lines) {
      const row = shapes.find((x) => x.kind === 'row' && x.cells.some((c) => c.pos === cellPos));
      const steps = got.filter((b) => b.cells && b.pos >= row.pos && b.pos <= row.end).length;
      assert.ok(n <= steps + 1, `seed ${seed}: cell ${cellPos} searched ${n} times for ${steps} page ends`);
    }
  }
});

test('taken up again after any break, also inside a table row, the computation gives the breaks of a whole pass', () => {
  const m = { contentHeight: H, stride: S, marginY: M, gap: G };
  for (let seed = 1; seed <= 12; seed += 1) {
    const doc = parseMarkdown(tableDocument(seeded(seed)));
    const whole = createPaginator(m);
    for (const b of laidOutTables(doc).blocks) whole.add(b);
    assert.ok(whole.breaks.some((b) => b.cells), `seed ${seed}: no break in a table`);
    whole.resumes.forEach((resume, k) => {
      const part = createPaginator(m, resume);
      for (const b of laidOutTables(doc).blocks.filter((b) => b.pos >= resume.block)) part.add(b);
      assert.deepEqual(part.breaks, whole.breaks.slice(k + 1), `seed ${seed}: after break ${k}`);
    });
  }
});

test('a break moves with its text, and goes when a change takes its place out', () => {
  const doc = parseMarkdown(['one two three', 'four five six', 'seven eight nine'].join('\n\n'));
  let st = EditorState.create({ doc, plugins: [paginationPlugin()] });
  const start = (text) => {
    let at = -1;
    st.doc.descendants((n, pos) => {
      if (n.isTextblock && n.textContent.startsWith(text)) at = pos + 1;
    });
    return at;
  };
  const at = [start('four') + 5, start('seven')];
  const made = (pos, page) => ({ pos, page, beforeGap: 100, gap: 34, spacer: 230 });
  const resume = (pos, count) => ({ limit: 864, lowest: 0, shift: 0, lastPos: pos, count, block: pos });
  st = st.apply(st.tr.setMeta(paginationKey, { setBreaks: true, breaks: [made(at[0], 2), made(at[1], 3)], resumes: [resume(at[0], 1), resume(at[1], 2)] }));
  const stored = () => paginationKey.getState(st);
  // Typing before them moves both.
  st = st.apply(st.tr.insertText('xy', 2));
  assert.deepEqual(stored().breaks.map((b) => b.pos), [at[0] + 2, at[1] + 2]);
  // Taking out the text around the first takes it out, with its resume; the second moves.
  st = st.apply(st.tr.delete(at[0] + 1, at[0] + 4));
  assert.deepEqual(stored().breaks.map((b) => b.pos), [at[1] - 1]);
  assert.deepEqual(stored().resumes.map((r) => r.block), [at[1] - 1]);
  // The whole text replaced: no break is left at its start.
  st = st.apply(st.tr.replaceWith(0, st.doc.content.size, parseMarkdown('the rain').content));
  assert.deepEqual(stored().breaks, []);
  assert.deepEqual(stored().resumes, []);
});
