// @ts-check
// Pagination: the document is shown as letter-size pages. The rendered text is measured and
// page-break widgets push the text that follows a page end onto the next page; the widgets carry
// the running header (last name and page).
//
// What a measurement costs is held to the document's lines, whatever its shape: only the blocks
// that hold lines (paragraphs, headings, tables) and rules are measured, never the lists and quotes
// around them; a block's lines are searched once per pass, from where the last search stopped,
// through one text range that lives as long as the pass. After a change the pages are measured
// again from the page of the first changed block and the pass stops as soon as a page begins where
// it began before: the rest of the document is as it was. A long pass runs in slices across frames,
// the pages in view first; a change is measured at most twice (the second pass checks the first,
// with its widgets in place) and then left alone, so no estimate can go back and forth.
// Part of the editor kit: it imports no module of the page's and works on what `connectPagination`
// hands it.
import { Plugin, PluginKey } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';
import { setFullText } from './full_text.js';
import { studentLastName } from './text.js';

/** @typedef {{pos: number, page: number, beforeGap: number, gap: number, spacer: number, indent?: number}} PageBreak */
/** @typedef {{pos: number, top: number, bottom: number, previousBottom: number}} LineCandidate */
/**
 * @typedef {{pos: number, top: number, bottom: number, manualPageBreak: boolean, pageBreaks: LineCandidate[],
 *   lineBelow?: (limit: number) => LineCandidate | null}} MeasuredBlock
 */
/** @typedef {{contentHeight: number, marginY: number, gap: number, stride: number}} PageMetrics */
/**
 * Where widgets are left out while a pass measures: those of the breaks in [from, to] that sit
 * inside lines of text, or, with `all`, every one there.
 * @typedef {{from: number, to: number, all: boolean}} Hidden
 */
/**
 * Where the computation of breaks can take up again after a break: its working values once the
 * break's page has begun, and the block it was in.
 * @typedef {{limit: number, lowest: number, shift: number, lastPos: number | null, count: number, block: number}} Resume
 */

export const paginationKey = new PluginKey('editorPagination');

/**
 * What measuring cost (for the benchmarks). `measurements` counts passes; `lastMs` and `maxMs` are
 * a pass's working time over all its slices, `lastSliceMaxMs` the longest slice of the last pass
 * and `sliceMaxMs` of any; `reads` and `blocks` are the layout reads and the blocks measured by the
 * last pass, `allReads`, `allBlocks` and `allMs` (working time) of every pass so far; `busy` whether a pass is due or under way.
 */
export const paginationStats = {
  measurements: 0,
  lastMs: 0,
  maxMs: 0,
  sliceMaxMs: 0,
  lastSliceMaxMs: 0,
  reads: 0,
  blocks: 0,
  allReads: 0,
  allBlocks: 0,
  allMs: 0,
  busy: false,
};

/** How long typing must pause before the pages are measured again. */
const quietMs = 1000;
/** A change of at most this many characters counts as typing; a larger one (a paste, a cut) is measured at once. */
const typingChars = 64;
/** The work a slice of a pass may do before the page gets the main thread back. */
const sliceMs = 8;

/**
 * What pagination works on: the page's state and elements, the features hung on the editor, and
 * the word-count line it keeps in step.
 * @typedef {object} PaginationDeps
 * @property {typeof import('./state.js').state} state
 * @property {Record<string, any>} elements
 * @property {typeof import('./editor_host.js').editorExtensions} extensions
 * @property {() => void} renderWordCount
 */

/** @type {PaginationDeps['state']} */
let state;
/** @type {PaginationDeps['elements']} */
let elements = {};
/** @type {PaginationDeps['extensions']} */
let editorExtensions;
/** @type {PaginationDeps['renderWordCount']} */
let renderWordCount = () => {};

/** Hands pagination what it works on; the kit calls it once. @param {PaginationDeps} deps */
export function connectPagination(deps) {
  ({ state, elements, extensions: editorExtensions, renderWordCount } = deps);
}

/** The name the running header shows: the name field's, else "Student". */
function currentStudentName() {
  const field = elements.studentName;
  const name = field && typeof field.value === 'string' ? field.value.trim() : '';
  return name || 'Student';
}

/** @param {string} value @param {number} fallback */
function positiveNumber(value, fallback) {
  const n = Number.parseFloat(value);
  return Number.isFinite(n) && n > 0 ? n : fallback;
}

/** @param {Element} el @returns {PageMetrics} */
export function readMetrics(el) {
  const style = getComputedStyle(el);
  const contentHeight = positiveNumber(style.getPropertyValue('--editor-page-content-height'), 864);
  const marginY = positiveNumber(style.getPropertyValue('--editor-page-margin-y'), 96);
  const gap = positiveNumber(style.getPropertyValue('--editor-page-gap'), 34);
  return { contentHeight, marginY, gap, stride: contentHeight + 2 * marginY + gap };
}

// ---------------------------------------------------------------- page breaks

const finite = (/** @type {unknown} */ n) => typeof n === 'number' && Number.isFinite(n);

/** The page values as the break computation uses them, out-of-range values replaced. */
function workingMetrics(/** @type {number} */ contentHeightIn, /** @type {number} */ strideIn, /** @type {number} */ marginYIn, /** @type {number} */ gapIn) {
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
const layoutUnits = (px) => Math.round(px * 64) / 64;

/**
 * How far above a page's end a block may begin and still count as beginning there. Lengths are
 * laid out in 64ths of a pixel, so at a zoom whose line height is no whole number of those a page
 * filled with whole lines ends a fraction of a pixel above where it should, and a block that begins
 * at the page's end is measured once just above it and once on it. Either way its first line does
 * not fit; counted as beginning there, it moves whole, its gap drawn from the text above it.
 */
const endTolerance = 1;

/**
 * The break computation block by block, so that it can stop after any block and take up again
 * after any break it made (`resumes[i]` belongs to `breaks[i]`). With `widgetFree` the blocks were
 * measured as if no widget were in place, and every break pushes what follows down by its widget's
 * height, so the result is final in one pass.
 * @param {{contentHeight: number, stride: number, marginY: number, gap: number}} m working metrics
 * @param {boolean} widgetFree @param {Resume | null} [from]
 */
export function createPaginator(m, widgetFree, from = null) {
  const s = from
    ? { limit: from.limit, lowest: from.lowest, shift: from.shift, lastPos: from.lastPos, count: from.count }
    : { limit: m.contentHeight, lowest: 0, shift: 0, lastPos: /** @type {number | null} */ (null), count: 0 };
  /** @type {number | null} */
  let pendingManual = null;
  /** @type {PageBreak[]} */
  const breaks = [];
  /** @type {Resume[]} */
  const resumes = [];
  /** @param {number} pos @param {number} previousBottom */
  const addBreak = (pos, previousBottom) => {
    if (s.lastPos === pos) return false;
    const beforeGap = layoutUnits(Math.max(0, s.limit - Math.max(0, previousBottom)) + m.marginY);
    const spacer = layoutUnits(beforeGap + m.gap + m.marginY);
    breaks.push({ pos, page: s.count + 2, beforeGap, gap: m.gap, spacer });
    s.count += 1;
    s.lastPos = pos;
    if (widgetFree) s.shift += Math.max(34, spacer);
    return true;
  };
  /** @param {number} top */
  const nextPage = (top) => {
    s.limit += m.stride;
    while (top >= s.limit) s.limit += m.stride;
  };
  /** @param {boolean} added @param {number} block */
  const noteResume = (added, block) => {
    if (added) resumes.push({ ...s, block });
  };
  /** @param {MeasuredBlock} block */
  const add = (block) => {
    if (!finite(block.top) || !finite(block.pos) || block.pos <= 0) return;
    const top = () => block.top + s.shift;
    const bottom = () => (finite(block.bottom) ? block.bottom : block.top) + s.shift;
    if (pendingManual !== null) {
      const added = addBreak(block.pos, pendingManual);
      nextPage(top());
      noteResume(added, block.pos);
      pendingManual = null;
    }
    const lines = (block.pageBreaks || [])
      .filter((l) => finite(l.pos) && l.pos > 0)
      .sort((a, b) => a.top - b.top || a.pos - b.pos);
    while (bottom() > s.limit) {
      const found = widgetFree && block.lineBelow ? block.lineBelow(s.limit - s.shift) : null;
      const line = found
        ? found.bottom + s.shift > s.limit && found.pos > 0 && found.pos !== s.lastPos
          ? found
          : undefined
        : lines.find((l) => l.bottom + s.shift > s.limit && l.pos !== s.lastPos);
      let added = false;
      if (top() >= s.limit - endTolerance) added = addBreak(block.pos, s.lowest);
      else if (line) added = addBreak(line.pos, finite(line.previousBottom) ? line.previousBottom + s.shift : s.lowest);
      else break;
      nextPage(top());
      noteResume(added, block.pos);
    }
    s.lowest = Math.max(s.lowest, bottom());
    if (block.manualPageBreak) pendingManual = s.lowest;
  };
  return { breaks, resumes, add, shift: () => s.shift };
}

/**
 * The page breaks of measured blocks. With `widgetFree` the blocks were measured as if no widget
 * were in place (see createPaginator).
 * @param {MeasuredBlock[]} blocks @param {number} contentHeightIn @param {number} strideIn
 * @param {number} marginYIn @param {number} gapIn @param {boolean} [widgetFree] @returns {PageBreak[]}
 */
export function computePageBreaks(blocks, contentHeightIn, strideIn, marginYIn, gapIn, widgetFree = false) {
  const paginator = createPaginator(workingMetrics(contentHeightIn, strideIn, marginYIn, gapIn), widgetFree);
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
function sameBreak(x, y) {
  const r = Math.round;
  return (
    x.pos === y.pos && x.page === y.page && r(x.spacer) === r(y.spacer) && r(x.beforeGap) === r(y.beforeGap) && r(x.gap) === r(y.gap)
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

// ---------------------------------------------------------------- running header

const headerText = (/** @type {string} */ last, /** @type {number | string} */ page) => `${last} ${page}`;

export function refreshRunningHeader() {
  const view = state.editorView;
  if (!view) return;
  const last = studentLastName(currentStudentName());
  const root = view.dom;
  root.setAttribute('data-mla-header', headerText(last, 1));
  root.setAttribute('data-mla-last-name', last);
  for (const span of root.querySelectorAll('.pm-page-running-header')) {
    const el = /** @type {HTMLElement} */ (span);
    // A long name ends in "…" on the sheet; the whole header is its tooltip.
    setFullText(el, headerText(last, el.dataset.page || '1'));
  }
}

/** The height a break's widget takes. @param {PageBreak} b */
const widgetHeight = (b) => Math.max(34, b.spacer);

/** @param {PageBreak} b */
function breakWidget(b) {
  return () => {
    const el = document.createElement('div');
    el.className = 'pm-page-break';
    el.dataset.page = String(b.page);
    el.setAttribute('contenteditable', 'false');
    el.setAttribute('aria-hidden', 'true');
    el.style.setProperty('--pm-page-break-spacer', `${widgetHeight(b)}px`);
    el.style.setProperty('--pm-page-break-before-gap', `${Math.max(0, b.beforeGap)}px`);
    el.style.setProperty('--pm-page-break-gap', `${Math.max(34, b.gap)}px`);
    if (b.indent) el.style.setProperty('--pm-page-break-indent', `${b.indent}px`);
    const header = document.createElement('span');
    header.className = 'pm-page-running-header';
    header.dataset.page = String(b.page);
    setFullText(header, headerText(studentLastName(currentStudentName()), b.page));
    el.append(header);
    return el;
  };
}

const wrappers = new Set(['list_item', 'bullet_list', 'ordered_list', 'blockquote']);

/**
 * Where a break's widget goes. A break at the start of a block inside a list item or quote goes
 * before the item (and before the inner lists and quotes that begin there too), so that a list's
 * marker stays beside its text; any other break goes where its line begins. A top-level block keeps its
 * widget inside it: the view looks through a level's own widgets for every block of that level at
 * every change, so widgets between a long document's paragraphs would cost each key their number
 * times the paragraphs'.
 * @param {import('prosemirror-model').Node} doc @param {number} pos
 */
export function widgetPosition(doc, pos) {
  const $pos = doc.resolve(pos);
  const depth = $pos.depth;
  if (depth < 2 || $pos.parentOffset !== 0 || !$pos.parent.isTextblock || !wrappers.has($pos.node(depth - 1).type.name)) return pos;
  let at = $pos.before(depth);
  // It stays inside the top-level list or quote, as a list's widgets always did.
  for (let d = depth; d - 1 >= 2 && $pos.index(d - 1) === 0 && wrappers.has($pos.node(d - 1).type.name); d -= 1) at = $pos.before(d - 1);
  return at;
}

/** The widget key: an unchanged widget (same page and sizes) keeps its element when it moves. @param {PageBreak} b */
const widgetKey = (b) => {
  const r = Math.round;
  return `page-break-${b.page}-${r(b.spacer)}-${r(b.beforeGap)}-${r(b.gap)}-${r(b.indent ?? 0)}`;
};

/**
 * Whether a widget at `pos` sits inside a line of text. Such a widget ends the line before it, so
 * once the text around it changes (an edit, another width) it no longer stands where a line
 * begins and lays the rest of its block out in other lines than the block has without it.
 * @param {import('prosemirror-model').Node} doc @param {number} pos
 */
function splitsLine(doc, pos) {
  const $pos = doc.resolve(pos);
  return $pos.parent.isTextblock && $pos.parentOffset > 0;
}

/** @param {import('prosemirror-model').Node} doc @param {PageBreak} b @param {Hidden | null} hide */
const isHidden = (doc, b, hide) => Boolean(hide && b.pos >= hide.from && b.pos <= hide.to && (hide.all || splitsLine(doc, b.pos)));

/**
 * The widgets of the breaks, but for those `hide` leaves out.
 * @param {import('prosemirror-model').Node} doc @param {PageBreak[]} breaks @param {Hidden | null} [hide]
 */
function decorationsFor(doc, breaks, hide = null) {
  const max = doc.content.size;
  return DecorationSet.create(
    doc,
    breaks
      .filter((b) => b.pos >= 0 && b.pos <= max && !isHidden(doc, b, hide))
      // Drawn outside the marks of the text around it: a block inside an inline element is no
      // valid content, and the engine splits the inline around it.
      .map((b) => Decoration.widget(widgetPosition(doc, b.pos), breakWidget(b), { side: -1, key: widgetKey(b), ignoreSelection: true, height: widgetHeight(b), marks: [] })),
  );
}

// ---------------------------------------------------------------- measuring

/**
 * @typedef {{pos: number, end: number, el: Element, table: boolean, rule: boolean, depth: number,
 *   node: import('prosemirror-model').Node}} BlockEntry
 */

const measuredSelector = 'p, h1, h2, h3, h4, h5, h6, pre, table, hr';

/** The element each measured node type renders as. @param {import('prosemirror-model').Node} node */
function tagOf(node) {
  const name = node.type.name;
  if (name === 'heading') return `H${Math.min(6, Math.max(1, Number(node.attrs.level) || 1))}`;
  return { paragraph: 'P', code_block: 'PRE', table: 'TABLE', horizontal_rule: 'HR' }[name] ?? '';
}

/**
 * The nodes measured: the blocks that hold lines (text blocks, tables) and the rules, in document
 * order, with their content's start and end, the element they render as and their depth. Lists
 * and quotes are walked through, never measured themselves.
 * @param {import('prosemirror-model').Node} doc
 * @returns {Array<{pos: number, end: number, tag: string, depth: number, node: import('prosemirror-model').Node}>}
 */
export function measuredNodes(doc) {
  /** @type {Array<{pos: number, end: number, tag: string, depth: number, node: import('prosemirror-model').Node}>} */
  const nodes = [];
  /** @param {import('prosemirror-model').Node} parent @param {number} start @param {number} depth */
  const walk = (parent, start, depth) => {
    parent.forEach((node, offset) => {
      const pos = start + offset;
      const tag = tagOf(node);
      if (node.isTextblock || tag === 'TABLE' || tag === 'HR') nodes.push({ pos: pos + 1, end: pos + 1 + node.content.size, tag, depth: depth + 1, node });
      else if (!node.isLeaf) walk(node, pos + 1, depth + 1);
    });
  };
  walk(doc, 0, 0);
  return nodes;
}

/** The measured nodes with their elements. @param {import('prosemirror-view').EditorView} view @returns {BlockEntry[]} */
function blockEntries(view) {
  const nodes = measuredNodes(view.state.doc);
  const els = view.dom.querySelectorAll(measuredSelector);
  const zipped = els.length === nodes.length && nodes.every((n, i) => els[i].tagName === n.tag);
  return nodes.map((n, i) => ({
    pos: n.pos,
    end: n.end,
    // The rendering is the document's, element for element; should anything else ever render such
    // an element, each block asks the view for its own.
    el: zipped ? els[i] : /** @type {Element} */ (view.nodeDOM(n.pos - 1)),
    table: n.tag === 'TABLE',
    rule: n.tag === 'HR',
    depth: n.depth,
    node: n.node,
  }));
}

/**
 * The heights of the widgets in place, by position, to take them out of measured coordinates.
 * @param {import('prosemirror-state').EditorState} st
 */
function widgetOffsets(st) {
  const set = paginationKey.getState(st)?.decorations ?? DecorationSet.empty;
  const widgets = set
    .find()
    .map((d) => ({ at: d.from, height: Number(d.spec.height) || 0 }))
    .sort((a, b) => a.at - b.at);
  const before = [0];
  for (const w of widgets) before.push(before[before.length - 1] + w.height);
  /** The height of the widgets before `pos` (at it too, with `atToo`). @param {number} pos @param {boolean} atToo */
  return (pos, atToo) => {
    let lo = 0;
    let hi = widgets.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (widgets[mid].at < pos || (atToo && widgets[mid].at === pos)) lo = mid + 1;
      else hi = mid;
    }
    return before[lo];
  };
}

/**
 * One pass's window on the layout: one text range for every character read, released with the
 * pass, and content coordinates as if no widget were in place: a point is moved up by the widgets
 * above it, which are known by their positions (before a block) and met in the block's own text.
 */
class LayoutReader {
  /** @param {import('prosemirror-view').EditorView} view */
  constructor(view) {
    this.view = view;
    /** @type {Range | null} */
    this.range = document.createRange();
    this.reads = 0;
    this.refresh();
  }

  /** Takes the widgets and the editor's place anew (after widgets changed, or a slice later). */
  refresh() {
    const root = this.view.dom;
    const box = root.getBoundingClientRect();
    this.reads += 1;
    this.origin = box.top + (Number.parseFloat(getComputedStyle(root).paddingTop) || 0);
    this.left = box.left + (Number.parseFloat(getComputedStyle(root).paddingLeft) || 0);
    this.widgetsBefore = widgetOffsets(this.view.state);
  }

  release() {
    this.range?.detach();
    this.range = null;
  }

  /** @param {BlockEntry} entry */
  box(entry) {
    this.reads += 1;
    const r = entry.el.getBoundingClientRect();
    return {
      top: r.top - this.origin - this.widgetsBefore(entry.pos, false),
      bottom: r.bottom - this.origin - this.widgetsBefore(entry.end, true),
      clientTop: r.top,
    };
  }

  /**
   * The box of one character, moved up by `offset`.
   * @param {Text} node @param {number} index @param {number} offset
   */
  charBox(node, index, offset) {
    const range = /** @type {Range} */ (this.range);
    range.setStart(node, index);
    range.setEnd(node, index + 1);
    this.reads += 1;
    const rects = range.getClientRects();
    if (!rects.length) return null;
    const r = rects[rects.length - 1];
    return { top: r.top - this.origin - offset, bottom: r.bottom - this.origin - offset };
  }

  /**
   * A search for the first visual line of a block reaching below a limit, asked for limits further
   * down each time: it goes on from where it stopped, so the block's lines are read once.
   * @param {BlockEntry} entry @returns {(limit: number) => LineCandidate | null}
   */
  lineSearch(entry) {
    const walker = document.createTreeWalker(entry.el, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    const cursor = {
      node: /** @type {Text | null} */ (null),
      from: 0,
      /** The block's characters in the text nodes before this one. */
      before: 0,
      offset: this.widgetsBefore(entry.pos, false),
      seenBottom: /** @type {number | null} */ (null),
    };
    /** The next text node of the block's own text; widgets met on the way move the rest up. */
    const nextText = () => {
      let n = walker.nextNode();
      while (n) {
        if (n.nodeType === Node.TEXT_NODE) return /** @type {Text} */ (n);
        const el = /** @type {HTMLElement} */ (n);
        if (!el.classList.contains('pm-page-break')) {
          n = walker.nextNode();
          continue;
        }
        cursor.offset += Number.parseFloat(el.style.getPropertyValue('--pm-page-break-spacer')) || 0;
        // Past the widget's own text: its next sibling, or its parent's.
        n = walker.nextSibling();
        while (!n && walker.parentNode()) n = walker.nextSibling();
      }
      return null;
    };
    return (limit) => {
      if (!cursor.node) cursor.node = nextText();
      for (; cursor.node; cursor.before += cursor.node.data.length, cursor.node = nextText(), cursor.from = 0) {
        const node = cursor.node;
        const length = node.data.length;
        if (!length) continue;
        const lastBox = this.charBox(node, length - 1, cursor.offset);
        if (!lastBox) continue;
        if (lastBox.bottom <= limit) {
          cursor.seenBottom = lastBox.bottom;
          continue;
        }
        const found = this.lineIn(entry, node, cursor, limit);
        if (found) return found;
        cursor.seenBottom = lastBox.bottom;
      }
      return null;
    };
  }

  /**
   * The line of a text node whose text reaches below the limit, searched from the cursor's
   * character on (the characters before it are above an earlier, higher limit).
   * @param {BlockEntry} entry @param {Text} node
   * @param {{from: number, before: number, offset: number, seenBottom: number | null}} cursor
   * @param {number} limit @returns {LineCandidate | null}
   */
  lineIn(entry, node, cursor, limit) {
    const length = node.data.length;
    // The shortest prefix whose last character reaches below the limit.
    let lo = cursor.from;
    let hi = length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const box = this.charBox(node, mid, cursor.offset);
      if (box && box.bottom > limit) hi = mid;
      else lo = mid + 1;
    }
    const crossing = this.charBox(node, lo, cursor.offset);
    if (!crossing || crossing.bottom <= limit) return null;
    // The start of that character's visual line.
    let a = cursor.from;
    let b = lo;
    while (a < b) {
      const mid = (a + b) >> 1;
      const box = this.charBox(node, mid, cursor.offset);
      if (box && box.top >= crossing.top - 1) b = mid;
      else a = mid + 1;
    }
    const before = a > 0 ? this.charBox(node, a - 1, cursor.offset) : null;
    cursor.from = lo;
    return {
      pos: this.positionOf(entry, node, cursor.before, a),
      top: crossing.top,
      bottom: crossing.bottom,
      previousBottom: before ? before.bottom : cursor.seenBottom ?? crossing.top,
    };
  }

  /**
   * The document position of a character. In a block of plain text (most are) it is counted from
   * the block's start, once the text there is seen to be that node's; otherwise the view is asked,
   * which walks the document's blocks from the first.
   * @param {BlockEntry} entry @param {Text} node @param {number} before the block's characters before the node
   * @param {number} index
   */
  positionOf(entry, node, before, index) {
    const block = entry.node;
    let plain = !entry.table;
    block.forEach((child) => {
      if (!child.isText) plain = false;
    });
    if (plain && block.textBetween(before, Math.min(block.content.size, before + node.data.length)) === node.data) return entry.pos + before + index;
    try {
      return this.view.posAtDOM(node, index);
    } catch {
      return 0;
    }
  }

  /**
   * How far in from the page's text edge a widget at `at` begins: the left of the box it sits in,
   * so that it can reach back to the page's edge inside lists and quotes.
   * @param {BlockEntry} entry the block the break was found in @param {number} at
   */
  indentOf(entry, at) {
    const $at = this.view.state.doc.resolve(at);
    if ($at.depth === 0) return 0;
    let el = /** @type {Element | null} */ (entry.el);
    for (let d = entry.depth; d > $at.depth && el; d -= 1) el = el.parentElement;
    if (!el || el === this.view.dom) return 0;
    const style = getComputedStyle(el);
    this.reads += 1;
    const left = el.getBoundingClientRect().left + (Number.parseFloat(style.borderLeftWidth) || 0) + (Number.parseFloat(style.paddingLeft) || 0);
    return Math.max(0, Math.round(left - this.left));
  }

  /**
   * One block as the break computation takes it.
   * @param {BlockEntry} entry @returns {MeasuredBlock & {clientTop: number}}
   */
  measure(entry) {
    const { top, bottom, clientTop } = this.box(entry);
    /** @type {((limit: number) => LineCandidate | null) | undefined} */
    let lineBelow;
    // A table's text runs across its columns, so each limit is searched from its start.
    if (entry.table) lineBelow = (limit) => this.lineSearch(entry)(limit);
    else if (!entry.rule) {
      // Most blocks end above the page's end and are never searched: the search is made when asked.
      /** @type {((limit: number) => LineCandidate | null) | null} */
      let search = null;
      lineBelow = (limit) => (search ??= this.lineSearch(entry))(limit);
    }
    return { pos: entry.pos, top, bottom, clientTop, manualPageBreak: entry.rule, pageBreaks: [], lineBelow };
  }
}

// ---------------------------------------------------------------- passes

/** @param {import('prosemirror-model').Node} doc @param {number} pos the start of the measured block holding pos */
function measuredBlockStart(doc, pos) {
  const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  for (let d = $pos.depth; d > 0; d -= 1) if ($pos.node(d).type.name === 'table') return $pos.start(d);
  return $pos.parent.isTextblock ? $pos.start() : $pos.pos;
}

/** @param {import('prosemirror-model').Node} doc @param {number} pos the end of the measured block holding pos */
function measuredBlockEnd(doc, pos) {
  const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  for (let d = $pos.depth; d > 0; d -= 1) if ($pos.node(d).type.name === 'table') return $pos.end(d);
  return $pos.parent.isTextblock ? $pos.end() : $pos.pos;
}

/** @param {BlockEntry[]} entries @param {number} pos the index of the first entry at or after pos */
function entryAt(entries, pos) {
  let lo = 0;
  let hi = entries.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (entries[mid].pos < pos) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * What is left to measure: from the block holding `from` on, until a page at or past `to` begins
 * as it did before (`to` Infinity: the layout changed and every page is measured). `check` marks
 * the second pass of a change, which stores what it finds and asks for no other.
 * @typedef {{from: number, to: number, check: boolean}} Dirty
 */

/**
 * Where two documents differ: from `start` to `endAfter` in the new one, to `endBefore` in the old;
 * null when they are the same. Unchanged nodes are shared between them, so this costs the path to
 * the change, not the document.
 * @param {import('prosemirror-model').Node} before @param {import('prosemirror-model').Node} after
 */
export function changedSpan(before, after) {
  const start = before.content.findDiffStart(after.content);
  if (start == null) return null;
  const delta = after.content.size - before.content.size;
  const end = after.content.findDiffEnd(before.content);
  // Where the unchanged rest begins (repeated text can make the end look earlier than the start).
  const endAfter = Math.max(start, start + delta, end ? end.a : after.content.size);
  return { start, endAfter, endBefore: endAfter - delta };
}

/**
 * What is left to measure after a change.
 * @param {import('prosemirror-model').Node} before @param {import('prosemirror-model').Node} after
 * @param {Dirty | null} dirty what was left to measure before the change
 * @returns {Dirty | null}
 */
export function dirtyAfterChange(before, after, dirty) {
  const span = changedSpan(before, after);
  if (!span) return dirty;
  const { start, endAfter, endBefore } = span;
  /** @param {number} p */
  const map = (p) => (p <= start ? p : p >= endBefore ? p + (endAfter - endBefore) : endAfter);
  if (!dirty) return { from: start, to: endAfter, check: false };
  return { from: Math.min(map(dirty.from), start), to: dirty.to === Infinity ? Infinity : Math.max(map(dirty.to), endAfter), check: false };
}

/**
 * One pass under way.
 * @typedef {object} Pass
 * @property {import('prosemirror-model').Node} doc the document it measures
 * @property {{breaks: PageBreak[], resumes: Resume[]}} stored the breaks when it began
 * @property {number} kept how many of those stand before the first block it measures
 * @property {ReturnType<typeof createPaginator>} paginator
 * @property {number} next the next block (an index into the measured blocks)
 * @property {number} joinFrom from where a page beginning as before ends the pass
 * @property {boolean} check whether it is the second pass of a change
 * @property {LayoutReader} reader
 * @property {boolean} shown whether the pages in view have been stored
 * @property {number} worked @property {number} sliceMax @property {number} blocks
 * @property {number[]} indents the indent of each new break's widget
 * @property {Hidden | null} hide the widgets it leaves out while it measures
 */

/** The pages of one editor: which passes are due, and running them in slices. */
class Repagination {
  /** @param {import('prosemirror-view').EditorView} view */
  constructor(view) {
    this.view = view;
    /** @type {Dirty | null} */
    this.dirty = { from: 0, to: Infinity, check: false };
    this.metrics = readMetrics(view.dom);
    /** @type {Pass | null} */
    this.pass = null;
    /** The next slice: a task of its own, not tied to frames, so a slow frame never holds a pass up. */
    this.frame = /** @type {any} */ (0);
    this.timer = /** @type {any} */ (0);
    this.lastChangeAt = 0;
    /** @type {{doc: import('prosemirror-model').Node, entries: BlockEntry[]} | null} */
    this.entries = null;
  }

  /**
   * The document changed: what changed is measured again in the next slice, or after a pause when
   * it was typing (a few characters), so that measuring never comes between two keys.
   * @param {import('prosemirror-model').Node} before
   */
  changed(before) {
    const after = this.view.state.doc;
    const span = changedSpan(before, after);
    this.dirty = dirtyAfterChange(before, after, this.dirty);
    const typed = span !== null && span.endAfter - span.start + span.endBefore - span.start <= typingChars;
    this.lastChangeAt = typed ? performance.now() : 0;
    this.abandon();
    // A slice or a wait already due was for the change before: typing waits for its own pause
    // (even in the middle of a pass), anything else is measured at once.
    this.cancelDue();
    this.schedule();
  }

  /** The layout changed (size, zoom, preferences, fonts): every page is measured again. */
  relayout() {
    this.dirty = { from: 0, to: Infinity, check: false };
    this.abandon();
    this.schedule();
  }

  cancelDue() {
    clearTimeout(this.frame);
    clearTimeout(this.timer);
    this.frame = 0;
    this.timer = 0;
  }

  abandon() {
    if (!this.pass) return;
    this.pass.reader.release();
    paginationStats.allReads += this.pass.reader.reads;
    paginationStats.allBlocks += this.pass.blocks;
    this.pass = null;
  }

  schedule() {
    paginationStats.busy = Boolean(this.dirty);
    if (this.frame || this.timer || !this.dirty || !this.view.dom.isConnected) return;
    const wait = this.lastChangeAt + quietMs - performance.now();
    if (wait > 0 && !this.pass) {
      this.timer = setTimeout(() => {
        this.timer = 0;
        this.schedule();
      }, wait);
      return;
    }
    this.frame = setTimeout(() => {
      this.frame = 0;
      this.slice();
    });
  }

  destroy() {
    this.cancelDue();
    this.abandon();
    this.dirty = null;
    paginationStats.busy = false;
  }

  /** The measured blocks of the current document, kept while it and their elements stay. @param {number} [at] */
  currentEntries(at = 0) {
    const doc = this.view.state.doc;
    const kept = this.entries;
    if (!kept || kept.doc !== doc || (kept.entries[at] && !kept.entries[at].el.isConnected)) {
      this.entries = { doc, entries: blockEntries(this.view) };
    }
    return /** @type {{entries: BlockEntry[]}} */ (this.entries).entries;
  }

  /** Starts a pass over what is dirty: from the last break before the first changed block. @returns {Pass} */
  begin() {
    const dirty = /** @type {Dirty} */ (this.dirty);
    const view = this.view;
    const metrics = readMetrics(view.dom);
    const sameMetrics = metrics.contentHeight === this.metrics.contentHeight && metrics.marginY === this.metrics.marginY && metrics.gap === this.metrics.gap;
    this.metrics = metrics;
    const everything = dirty.to === Infinity || !sameMetrics;
    const stored = paginationKey.getState(view.state) ?? { breaks: [], resumes: [] };
    const start = everything ? -1 : measuredBlockStart(view.state.doc, dirty.from);
    let kept = 0;
    while (kept < stored.breaks.length && kept < stored.resumes.length && stored.breaks[kept].pos < start) kept += 1;
    const resume = kept > 0 ? stored.resumes[kept - 1] : null;
    // The widgets in the blocks that changed stand where their pages began before the change, inside
    // lines that wrap anew or between blocks that were joined or split: while the pass measures,
    // they are left out, so that what it measures is the text alone. After a change of the layout
    // every widget inside a line is left out (the lines wrap anew; the blocks are as they were).
    // A check pass measures the widgets the pass before it placed, where it found the pages begin.
    const doc = view.state.doc;
    /** @type {Hidden | null} */
    const hide = everything
      ? { from: 0, to: doc.content.size, all: false }
      : dirty.check
        ? null
        : { from: start, to: measuredBlockEnd(doc, dirty.to), all: true };
    if (hide && stored.breaks.some((b) => b.pos <= doc.content.size && isHidden(doc, b, hide))) {
      this.store({ breaks: stored.breaks, resumes: stored.resumes }, hide);
    }
    return {
      doc: view.state.doc,
      stored: { breaks: stored.breaks, resumes: stored.resumes },
      kept,
      paginator: createPaginator(workingMetrics(metrics.contentHeight, metrics.stride, metrics.marginY, metrics.gap), true, resume),
      next: resume ? entryAt(this.currentEntries(), resume.block) : 0,
      joinFrom: everything ? Infinity : dirty.to,
      check: dirty.check && !everything,
      reader: new LayoutReader(view),
      shown: false,
      worked: 0,
      sliceMax: 0,
      blocks: 0,
      indents: [],
      hide,
    };
  }

  /** One slice of the pass: blocks until the slice's time is used, then the next frame. */
  slice() {
    const view = this.view;
    if (!view.dom.isConnected || !this.dirty) return this.schedule();
    const began = performance.now();
    if (this.pass && this.pass.doc !== view.state.doc) this.abandon();
    if (this.pass) this.pass.reader.refresh();
    const pass = this.pass ?? (this.pass = this.begin());
    let joined = false;
    let below = false;
    const viewBottom = window.innerHeight;
    for (;;) {
      const entries = this.currentEntries(pass.next);
      if (pass.next >= entries.length) break;
      const entry = entries[pass.next];
      const had = pass.paginator.breaks.length;
      const block = pass.reader.measure(entry);
      pass.paginator.add(block);
      pass.blocks += 1;
      pass.next += 1;
      for (let i = had; i < pass.paginator.breaks.length; i += 1) {
        pass.indents[i] = pass.reader.indentOf(entry, widgetPosition(pass.doc, pass.paginator.breaks[i].pos));
      }
      joined = this.joins(pass, had);
      if (joined) break;
      if (block.clientTop > viewBottom) below = true;
      if (performance.now() - began > sliceMs) break;
    }
    const took = performance.now() - began;
    pass.worked += took;
    paginationStats.allMs += took;
    pass.sliceMax = Math.max(pass.sliceMax, took);
    paginationStats.sliceMaxMs = Math.max(paginationStats.sliceMaxMs, took);
    if (joined || pass.next >= this.currentEntries().length) return this.finish(pass, joined);
    // The pages in view are shown as soon as they are measured; the rest follows.
    if (below && !pass.shown) {
      pass.shown = true;
      this.store(this.provisional(pass), this.unmeasured(pass));
    }
    this.frame = setTimeout(() => {
      this.frame = 0;
      this.slice();
    });
  }

  /**
   * Whether the pass's newest breaks end on a break the stored ones have, past what changed: the
   * pages after it are as they were. @param {Pass} pass @param {number} had
   */
  joins(pass, had) {
    const { paginator, stored, kept } = pass;
    for (let i = had; i < paginator.breaks.length; i += 1) {
      const old = stored.breaks[kept + i];
      if (old && paginator.breaks[i].pos >= pass.joinFrom && sameBreak(paginator.breaks[i], old)) {
        paginator.breaks.length = i + 1;
        paginator.resumes.length = i + 1;
        return true;
      }
    }
    return false;
  }

  /** The new breaks as stored, with their widgets' indents. @param {Pass} pass */
  fresh(pass) {
    return {
      breaks: pass.paginator.breaks.map((b, i) => (pass.indents[i] ? { ...b, indent: pass.indents[i] } : b)),
      resumes: pass.paginator.resumes,
    };
  }

  /** The breaks measured so far with the stored ones after them, numbered on. @param {Pass} pass */
  provisional(pass) {
    const { breaks, resumes } = spliceBreaks(pass.stored, pass.kept, this.fresh(pass), false);
    const last = breaks.length ? breaks[breaks.length - 1].pos : -1;
    pass.stored.breaks.forEach((b, i) => {
      if (i < pass.kept || b.pos <= last || !pass.stored.resumes[i]) return;
      breaks.push({ ...b, page: breaks.length + 2 });
      resumes.push(pass.stored.resumes[i]);
    });
    return { breaks, resumes };
  }

  /** What is still to be measured of what the pass leaves widgets out of. @param {Pass} pass @returns {Hidden | null} */
  unmeasured(pass) {
    const next = this.currentEntries()[pass.next];
    return pass.hide && next ? { ...pass.hide, from: next.pos } : null;
  }

  /** @param {Pass} pass @param {boolean} joined */
  finish(pass, joined) {
    pass.reader.release();
    this.pass = null;
    paginationStats.measurements += 1;
    paginationStats.lastMs = pass.worked;
    paginationStats.maxMs = Math.max(paginationStats.maxMs, pass.worked);
    paginationStats.lastSliceMaxMs = pass.sliceMax;
    paginationStats.reads = pass.reader.reads;
    paginationStats.blocks = pass.blocks;
    paginationStats.allReads += pass.reader.reads;
    paginationStats.allBlocks += pass.blocks;
    const result = spliceBreaks(pass.stored, pass.kept, this.fresh(pass), joined);
    // Where the first break differs, the widgets moved: the second pass checks from there, once,
    // every break this one placed (to the page where it met the stored ones again, or to the end).
    let first = 0;
    while (first < result.breaks.length && first < pass.stored.breaks.length && sameBreak(result.breaks[first], pass.stored.breaks[first])) first += 1;
    const changed = first < result.breaks.length || first < pass.stored.breaks.length;
    const size = this.view.state.doc.content.size;
    const from = result.breaks[first]?.pos ?? size;
    const placed = pass.paginator.breaks;
    const to = joined && placed.length ? Math.max(from, placed[placed.length - 1].pos) : size;
    this.dirty = changed && !pass.check ? { from, to, check: true } : null;
    const now = paginationKey.getState(this.view.state);
    if (changed || now.breaks !== pass.stored.breaks || now.hide) this.store(result);
    else updatePageStack(this.view, result.breaks, this.metrics);
    this.schedule();
  }

  /** @param {{breaks: PageBreak[], resumes: Resume[]}} result @param {Hidden | null} [hide] widgets left out */
  store(result, hide = null) {
    const view = this.view;
    view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, ...result, hide }).setMeta('addToHistory', false));
  }
}

// ---------------------------------------------------------------- the plugin

/** @param {import('prosemirror-view').EditorView} view @param {PageBreak[]} breaks @param {PageMetrics} m */
function updatePageStack(view, breaks, m) {
  const pages = pageCount(breaks, true);
  const el = view.dom;
  const count = String(pages);
  const height = `${stackHeight(m, pages)}px`;
  if (el.style.getPropertyValue('--editor-page-count') !== count) el.style.setProperty('--editor-page-count', count);
  if (el.style.getPropertyValue('--editor-page-stack-height') !== height) el.style.setProperty('--editor-page-stack-height', height);
}

/** @param {import('prosemirror-state').EditorState} st @returns {PageBreak[]} */
export const breaksOf = (st) => paginationKey.getState(st)?.breaks ?? [];

/**
 * @param {Resume} r @param {import('prosemirror-transform').Mapping} mapping @returns {Resume}
 */
const mapResume = (r, mapping) => ({ ...r, block: mapping.map(r.block, -1), lastPos: r.lastPos == null ? null : mapping.map(r.lastPos, -1) });

export function paginationPlugin() {
  return new Plugin({
    key: paginationKey,
    state: {
      init: () => ({
        breaks: /** @type {PageBreak[]} */ ([]),
        resumes: /** @type {Resume[]} */ ([]),
        hide: /** @type {Hidden | null} */ (null),
        version: 0,
        decorations: DecorationSet.empty,
      }),
      apply(tr, value) {
        const meta = tr.getMeta(paginationKey);
        if (meta && meta.setBreaks) {
          const breaks = Array.isArray(meta.breaks) ? meta.breaks : [];
          const resumes = Array.isArray(meta.resumes) ? meta.resumes : [];
          const hide = meta.hide ?? null;
          return { breaks, resumes, hide, version: value.version + 1, decorations: decorationsFor(tr.doc, breaks, hide) };
        }
        if (!tr.docChanged) return value;
        // The breaks move with the text they sit in, as their widgets do, until measured again.
        return {
          breaks: value.breaks.map((b) => ({ ...b, pos: tr.mapping.map(b.pos, -1) })),
          resumes: value.resumes.map((r) => mapResume(r, tr.mapping)),
          hide: value.hide && { ...value.hide, from: tr.mapping.map(value.hide.from, -1), to: tr.mapping.map(value.hide.to, 1) },
          version: value.version,
          decorations: value.decorations.map(tr.mapping, tr.doc),
        };
      },
    },
    props: {
      decorations: (st) => paginationKey.getState(st)?.decorations,
    },
    view(view) {
      const pages = new Repagination(view);
      /** @type {ResizeObserver | null} */
      let observer = null;
      if (typeof ResizeObserver !== 'undefined') {
        // Widths decide where lines wrap; the editor's height follows the pages and is not watched.
        const widths = new Map();
        observer = new ResizeObserver((entries) => {
          let changed = false;
          for (const e of entries) {
            const width = Math.round(e.contentRect.width);
            if (widths.has(e.target) && widths.get(e.target) !== width) changed = true;
            widths.set(e.target, width);
          }
          if (changed) pages.relayout();
        });
        observer.observe(view.dom);
        if (view.dom.parentElement) observer.observe(view.dom.parentElement);
      }
      // Zoom and the editor preferences (font, size, spacing) are set on the editor's mount.
      /** @type {MutationObserver | null} */
      let styles = null;
      const mount = view.dom.parentElement;
      if (typeof MutationObserver !== 'undefined' && mount) {
        const look = () => `${mount.getAttribute('style')}|${mount.className}`;
        let seen = look();
        styles = new MutationObserver(() => {
          if (look() === seen) return;
          seen = look();
          pages.relayout();
        });
        styles.observe(mount, { attributes: true, attributeFilter: ['style', 'class'] });
      }
      const fonts = /** @type {any} */ (document).fonts;
      const fontsLoaded = () => pages.relayout();
      fonts?.addEventListener?.('loadingdone', fontsLoaded);
      pages.schedule();
      return {
        update(v, prev) {
          if (v.state.doc !== prev.doc) pages.changed(prev.doc);
          const now = paginationKey.getState(v.state);
          if (now.version !== paginationKey.getState(prev)?.version) {
            refreshRunningHeader();
            renderWordCount();
          }
          updatePageStack(v, now.breaks, pages.metrics);
        },
        destroy() {
          pages.destroy();
          observer?.disconnect();
          styles?.disconnect();
          fonts?.removeEventListener?.('loadingdone', fontsLoaded);
        },
      };
    },
  });
}

let installed = false;
export function installPagination() {
  if (installed) return;
  installed = true;
  editorExtensions.plugins.push(() => [paginationPlugin()]);
  editorExtensions.pageCount = () => pageCount(state.editorView ? breaksOf(state.editorView.state) : [], Boolean(state.editorView));
  editorExtensions.afterCreate.push(refreshRunningHeader);
  for (const name of ['input', 'change']) elements.studentName?.addEventListener(name, refreshRunningHeader);
}
