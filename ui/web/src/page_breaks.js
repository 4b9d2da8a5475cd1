// @ts-check
// Where pages end: the break arithmetic over measured blocks. It reads no layout and knows no DOM:
// the blocks come measured (page_layout.js), the breaks go to the widgets (page_widgets.js). Every
// coordinate it is handed is one of the text as if no widget were in place; each break it makes
// pushes what follows down by what its widgets add, so one pass gives every page.

/**
 * A page break: the page that begins at `pos` (where its widget goes), its number, and its widget's
 * heights. A break in a table row has a widget in every cell that goes on on the next page: `pos`
 * is the lead's (the first such cell's), which draws the gap and the running header across the
 * whole row; `cells` are the others, each as high as brings its cell's text to the same height on
 * the next page; `push` is how much taller the row grows (what follows moves down by it); `clear`
 * is how far the lead's top lies above the page's end (other cells' text may still be there).
 * `indent` and `indentEnd` are where the widget's box begins and ends, from the text column's
 * edges (the scheduler measures them).
 * @typedef {{pos: number, page: number, beforeGap: number, gap: number, spacer: number,
 *   indent?: number, indentEnd?: number, cells?: Array<{pos: number, spacer: number}>, push?: number, clear?: number}} PageBreak
 */
/** @typedef {{pos: number, top: number, bottom: number, previousBottom: number}} LineCandidate */
/**
 * One cell of a table row: where its text begins, the bottom of its content, and the search for
 * its first line reaching below a limit (asked for limits further down each time).
 * @typedef {{pos: number, bottom: number, lineBelow: (limit: number) => LineCandidate | null}} MeasuredCell
 */
/**
 * A measured block: a block that holds lines, a rule, or a table row (`row`: the top of its cells'
 * content, and its cells, measured only when the row reaches past a page's end).
 * @typedef {{pos: number, top: number, bottom: number, manualPageBreak: boolean,
 *   lineBelow?: (limit: number) => LineCandidate | null,
 *   row?: {contentTop: number, cells: () => MeasuredCell[]}}} MeasuredBlock
 */
/** @typedef {{contentHeight: number, marginY: number, gap: number, stride: number}} PageMetrics */
/**
 * How far a table row has been broken: how much it grew, how far each cell's text moved down and
 * the last line each cell broke at.
 * @typedef {{growth: number, shifts: number[], last: Array<number | null>, steps: number}} RowState
 */
/**
 * Where the computation of breaks can take up again after a break: its working values once the
 * break's page has begun, the block it was in, and, inside a table row, how far the row was broken.
 * @typedef {{limit: number, lowest: number, shift: number, lastPos: number | null, count: number, block: number, row?: RowState}} Resume
 */

const finite = (/** @type {unknown} */ n) => typeof n === 'number' && Number.isFinite(n);

/**
 * The page values as the break computation uses them, out-of-range values replaced.
 * @param {number} contentHeightIn @param {number} strideIn @param {number} marginYIn @param {number} gapIn
 */
export function workingMetrics(contentHeightIn, strideIn, marginYIn, gapIn) {
  const contentHeight = finite(contentHeightIn) ? Math.max(320, contentHeightIn) : 864;
  return {
    contentHeight,
    stride: finite(strideIn) ? Math.max(contentHeight, strideIn) : 1090,
    marginY: finite(marginYIn) && marginYIn !== 0 ? Math.max(0, marginYIn) : 96,
    gap: finite(gapIn) ? Math.max(34, gapIn) : 34,
  };
}

/**
 * A length as the engine lays it out, in 64ths of a pixel. A widget's height in those units is
 * exactly the height it takes, so taking it out of measured positions leaves no fraction behind:
 * a block that begins right at a page's end (whole lines fill a page) is found there with the
 * widgets above it in place as without them.
 * @param {number} px
 */
export const layoutUnits = (px) => Math.round(px * 64) / 64;

/**
 * How far above a page's end a block may begin and still count as beginning there. Lengths are
 * laid out in 64ths of a pixel, so at a zoom whose line height is no whole number of those a page
 * filled with whole lines ends a fraction of a pixel above where it should, and a block that begins
 * at the page's end is measured once just above it and once on it. Either way its first line does
 * not fit; counted as beginning there, it moves whole, its gap drawn from the text above it.
 */
const endTolerance = 1;

/** The height a break's widget takes. @param {PageBreak} b */
export const widgetHeight = (b) => Math.max(34, b.spacer);

/**
 * The break computation block by block, so that it can stop after any block and take up again
 * after any break it made (`resumes[i]` belongs to `breaks[i]`).
 * @param {{contentHeight: number, stride: number, marginY: number, gap: number}} m working metrics
 * @param {Resume | null} [from]
 */
export function createPaginator(m, from = null) {
  const s = from
    ? { limit: from.limit, lowest: from.lowest, shift: from.shift, lastPos: from.lastPos, count: from.count }
    : { limit: m.contentHeight, lowest: 0, shift: 0, lastPos: /** @type {number | null} */ (null), count: 0 };
  /** A row broken before the resume, taken up when that row comes again. */
  let resumedRow = from?.row ? { block: from.block, state: copyRow(from.row) } : null;
  /** @type {number | null} */
  let pendingManual = null;
  /** @type {PageBreak[]} */
  const breaks = [];
  /** @type {Resume[]} */
  const resumes = [];

  /** The gap of a break whose text above ends at `previousBottom`. @param {number} previousBottom */
  const sizes = (previousBottom) => {
    const beforeGap = layoutUnits(Math.max(0, s.limit - Math.max(0, previousBottom)) + m.marginY);
    return { beforeGap, spacer: layoutUnits(beforeGap + m.gap + m.marginY) };
  };
  /**
   * @param {number} pos @param {number} previousBottom
   * @param {Partial<PageBreak>} [extra] @returns {PageBreak | null}
   */
  const addBreak = (pos, previousBottom, extra = {}) => {
    if (s.lastPos === pos) return null;
    const { beforeGap, spacer } = sizes(previousBottom);
    /** @type {PageBreak} */
    const made = { pos, page: s.count + 2, beforeGap, gap: m.gap, spacer, ...extra };
    breaks.push(made);
    s.count += 1;
    s.lastPos = pos;
    return made;
  };
  /** @param {number} top */
  const nextPage = (top) => {
    s.limit += m.stride;
    while (top >= s.limit) s.limit += m.stride;
  };
  /** @param {number} block @param {RowState} [row] */
  const noteResume = (block, row) => {
    resumes.push(row ? { ...s, block, row: copyRow(row) } : { ...s, block });
  };

  /** @param {MeasuredBlock} block */
  const addLines = (block) => {
    const top = () => block.top + s.shift;
    const bottom = () => (finite(block.bottom) ? block.bottom : block.top) + s.shift;
    if (pendingManual !== null) {
      const made = addBreak(block.pos, pendingManual);
      if (made) s.shift += widgetHeight(made);
      nextPage(top());
      if (made) noteResume(block.pos);
      pendingManual = null;
    }
    while (bottom() > s.limit) {
      /** @type {PageBreak | null} */
      let made = null;
      if (top() >= s.limit - endTolerance) made = addBreak(block.pos, s.lowest);
      else {
        const found = block.lineBelow ? block.lineBelow(s.limit - s.shift) : null;
        if (!found || !(found.pos > 0) || found.pos === s.lastPos || !(found.bottom + s.shift > s.limit)) break;
        made = addBreak(found.pos, finite(found.previousBottom) ? found.previousBottom + s.shift : s.lowest);
      }
      if (made) s.shift += widgetHeight(made);
      nextPage(top());
      if (made) noteResume(block.pos);
    }
    s.lowest = Math.max(s.lowest, bottom());
    if (block.manualPageBreak) pendingManual = s.lowest;
  };

  /**
   * A table row: a row that fits on a page moves whole to the next one (a widget at the start of
   * every cell, all as high); a taller one breaks every cell at the page's end, each cell at its
   * own first line reaching below it, so that every cell's text goes on at one height.
   * @param {MeasuredBlock & {row: NonNullable<MeasuredBlock['row']>}} block
   */
  const addRow = (block) => {
    const st = resumedRow && resumedRow.block === block.pos ? resumedRow.state : { growth: 0, shifts: [], last: [], steps: 0 };
    resumedRow = null;
    /** @type {MeasuredCell[] | null} */
    let measured = null;
    const cells = () => {
      measured ??= block.row.cells();
      while (st.shifts.length < measured.length) st.shifts.push(0);
      while (st.last.length < measured.length) st.last.push(null);
      return measured;
    };
    const base = s.shift - st.growth;
    const top = block.top + base;
    const bottom = () => (finite(block.bottom) ? block.bottom : block.top) + base + st.growth;
    /** How far the row's bottom lies below its content's as its cells' texts are moved now. */
    const reach = () => Math.max(...cells().map((c, i) => (finite(c.bottom) ? c.bottom : block.top) + st.shifts[i]));
    /** @param {number} previousBottom */
    const moveWhole = (previousBottom) => {
      const [lead, ...rest] = cells();
      if (!lead) return false;
      const { spacer } = sizes(previousBottom);
      const made = addBreak(lead.pos, previousBottom, { cells: rest.map((c) => ({ pos: c.pos, spacer })), push: spacer, clear: 0 });
      if (!made) return false;
      st.shifts = st.shifts.map((x) => x + spacer);
      st.last = cells().map((c) => c.pos);
      st.growth += spacer;
      s.shift += spacer;
      return true;
    };
    const split = () => {
      const list = cells();
      const found = list.map((c, i) => {
        const line = c.lineBelow(s.limit - base - st.shifts[i]);
        if (!line || !(line.pos > 0) || line.pos === st.last[i] || !(line.bottom + base + st.shifts[i] > s.limit)) return null;
        return line;
      });
      const leadAt = found.findIndex(Boolean);
      if (leadAt < 0 || found[leadAt]?.pos === s.lastPos) return false;
      const previous = found.map((l, i) => (l ? (finite(l.previousBottom) ? l.previousBottom + base + st.shifts[i] : s.lowest) : 0));
      const before = reach();
      const spacers = found.map((l, i) => (l ? sizes(previous[i]).spacer : 0));
      const lead = sizes(previous[leadAt]);
      st.shifts = st.shifts.map((x, i) => x + spacers[i]);
      const push = layoutUnits(Math.max(0, reach() - before));
      const others = found.flatMap((l, i) => (l && i !== leadAt ? [{ pos: l.pos, spacer: spacers[i] }] : []));
      addBreak(/** @type {LineCandidate} */ (found[leadAt]).pos, previous[leadAt], {
        cells: others,
        push,
        clear: layoutUnits(Math.max(0, lead.beforeGap - m.marginY)),
      });
      found.forEach((l, i) => {
        if (l) st.last[i] = l.pos;
      });
      st.growth += push;
      s.shift += push;
      return true;
    };
    const contentTop = finite(block.row.contentTop) ? block.row.contentTop + base : top;
    if (pendingManual !== null) {
      const moved = moveWhole(pendingManual);
      nextPage(top + st.growth);
      pendingManual = null;
      if (moved) {
        st.steps += 1;
        noteResume(block.pos, st);
      }
    }
    while (bottom() > s.limit) {
      const whole = st.steps === 0 && (top >= s.limit - endTolerance || bottom() - top <= m.contentHeight);
      if (!(whole ? moveWhole(contentTop) : split())) break;
      st.steps += 1;
      // After a whole move the row begins on the next page; a broken row began above.
      if (whole) nextPage(top + st.growth);
      else s.limit += m.stride;
      noteResume(block.pos, st);
    }
    s.lowest = Math.max(s.lowest, bottom());
  };

  /** @param {MeasuredBlock} block */
  const add = (block) => {
    if (!finite(block.top) || !finite(block.pos) || block.pos <= 0) return;
    if (block.row) addRow(/** @type {any} */ (block));
    else addLines(block);
  };
  return { breaks, resumes, add, shift: () => s.shift };
}

/** @param {RowState} r @returns {RowState} */
const copyRow = (r) => ({ growth: r.growth, shifts: [...r.shifts], last: [...r.last], steps: r.steps });

/**
 * The page breaks of measured blocks, in one go: what a pass over the whole document computes.
 * @param {MeasuredBlock[]} blocks @param {number} contentHeight @param {number} stride
 * @param {number} marginY @param {number} gap @returns {PageBreak[]}
 */
export function computePageBreaks(blocks, contentHeight, stride, marginY, gap) {
  const paginator = createPaginator(workingMetrics(contentHeight, stride, marginY, gap));
  for (const block of blocks) paginator.add(block);
  return paginator.breaks;
}

/** @param {PageBreak[]} breaks @param {boolean} hasEditor */
export function pageCount(breaks, hasEditor) {
  if (!hasEditor) return 0;
  let pages = 1;
  for (const b of breaks || []) pages = Math.max(pages, b.page);
  return pages;
}

/** @param {PageMetrics} m @param {number} pages */
export function stackHeight(m, pages) {
  return (m.contentHeight + 2 * m.marginY) * pages + m.gap * Math.max(0, pages - 1);
}

/** @param {PageBreak} x @param {PageBreak} y */
export function sameBreak(x, y) {
  const r = Math.round;
  if (x.pos !== y.pos || x.page !== y.page || r(x.spacer) !== r(y.spacer) || r(x.beforeGap) !== r(y.beforeGap) || r(x.gap) !== r(y.gap)) return false;
  if (!x.cells && !y.cells) return true;
  const a = x.cells ?? [];
  const b = y.cells ?? [];
  return (
    r(x.push ?? x.spacer) === r(y.push ?? y.spacer) &&
    r(x.clear ?? 0) === r(y.clear ?? 0) &&
    a.length === b.length &&
    a.every((c, i) => c.pos === b[i].pos && r(c.spacer) === r(b[i].spacer))
  );
}

/** @param {PageBreak[]} a @param {PageBreak[]} b */
export function sameBreaks(a, b) {
  return a.length === b.length && a.every((x, i) => sameBreak(x, b[i]));
}

/**
 * The breaks of a pass that took up again after break `kept - 1` of the stored ones: those kept,
 * the new ones, and, when the new ones end on a break the stored ones have too, the stored ones
 * after it, whose resumes move with the text above them.
 * @param {{breaks: PageBreak[], resumes: Resume[]}} stored @param {number} kept
 * @param {{breaks: PageBreak[], resumes: Resume[]}} fresh @param {boolean} joined
 */
export function spliceBreaks(stored, kept, fresh, joined) {
  const breaks = [...stored.breaks.slice(0, kept), ...fresh.breaks];
  const resumes = [...stored.resumes.slice(0, kept), ...fresh.resumes];
  if (joined && fresh.breaks.length > 0) {
    const at = kept + fresh.breaks.length - 1;
    const moved = fresh.resumes[fresh.resumes.length - 1].shift - stored.resumes[at].shift;
    breaks.push(...stored.breaks.slice(at + 1));
    resumes.push(...stored.resumes.slice(at + 1).map((r) => ({ ...r, shift: r.shift + moved })));
  }
  return { breaks, resumes };
}
