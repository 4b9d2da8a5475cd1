// @ts-check
// Reading the page's layout for pagination: the page geometry, which blocks are measured and their
// elements, and the measuring of a block (its box, the search for its first line below a page's end,
// a table row's cells) in coordinates of the text as if no widget were in place. What a
// measurement costs is held to the document's lines: only the blocks that hold lines (paragraphs,
// headings, table rows) and rules are measured, never the lists and quotes around them, and a
// block's lines are searched once per pass, from where the last search stopped, through one text
// range that lives as long as the pass.
import { DecorationSet } from 'prosemirror-view';
import { paginationKey } from './page_widgets.js';

/** @typedef {import('./page_breaks.js').LineCandidate} LineCandidate */
/** @typedef {import('./page_breaks.js').MeasuredBlock} MeasuredBlock */
/** @typedef {import('./page_breaks.js').MeasuredCell} MeasuredCell */
/** @typedef {import('./page_breaks.js').PageMetrics} PageMetrics */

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

// ---------------------------------------------------------------- what is measured

/**
 * A measured node: `pos` and `end` its content's start and end (for a table row, `pos` is its
 * first cell's text), `start` where the node itself begins, `tag` the element it renders as.
 * @typedef {{pos: number, end: number, start: number, tag: string, depth: number, node: import('prosemirror-model').Node}} MeasuredNode
 */
/**
 * @typedef {{pos: number, end: number, start: number, el: Element, row: boolean, rule: boolean, depth: number,
 *   node: import('prosemirror-model').Node}} BlockEntry
 */

const measuredSelector = 'p, h1, h2, h3, h4, h5, h6, pre, tr, hr';

/** The element each measured node type renders as. @param {import('prosemirror-model').Node} node */
function tagOf(node) {
  const name = node.type.name;
  if (name === 'heading') return `H${Math.min(6, Math.max(1, Number(node.attrs.level) || 1))}`;
  return { paragraph: 'P', code_block: 'PRE', table_row: 'TR', horizontal_rule: 'HR' }[name] ?? '';
}

/**
 * The nodes measured: the blocks that hold lines (text blocks, table rows) and the rules, in
 * document order. Lists and quotes are walked through, never measured themselves; a table is
 * measured row by row, so that a page's end is searched for in the row it falls in.
 * @param {import('prosemirror-model').Node} doc @returns {MeasuredNode[]}
 */
export function measuredNodes(doc) {
  /** @type {MeasuredNode[]} */
  const nodes = [];
  /** @param {import('prosemirror-model').Node} parent @param {number} start @param {number} depth */
  const walk = (parent, start, depth) => {
    parent.forEach((node, offset) => {
      const pos = start + offset;
      const tag = tagOf(node);
      if (tag === 'TR') nodes.push({ pos: pos + 2, end: pos + 1 + node.content.size, start: pos, tag, depth: depth + 1, node });
      else if (node.isTextblock || tag === 'HR') nodes.push({ pos: pos + 1, end: pos + 1 + node.content.size, start: pos, tag, depth: depth + 1, node });
      else if (!node.isLeaf) walk(node, pos + 1, depth + 1);
    });
  };
  walk(doc, 0, 0);
  return nodes;
}

/** The measured nodes with their elements. @param {import('prosemirror-view').EditorView} view @returns {BlockEntry[]} */
export function blockEntries(view) {
  const nodes = measuredNodes(view.state.doc);
  const els = view.dom.querySelectorAll(measuredSelector);
  const zipped = els.length === nodes.length && nodes.every((n, i) => els[i].tagName === n.tag);
  return nodes.map((n, i) => ({
    pos: n.pos,
    end: n.end,
    start: n.start,
    // The rendering is the document's, element for element; should anything else ever render such
    // an element, each block asks the view for its own.
    el: zipped ? els[i] : /** @type {Element} */ (view.nodeDOM(n.start)),
    row: n.tag === 'TR',
    rule: n.tag === 'HR',
    depth: n.depth,
    node: n.node,
  }));
}

/** @param {import('prosemirror-model').Node} doc @param {number} pos the start of the measured block holding pos */
export function measuredBlockStart(doc, pos) {
  const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  for (let d = $pos.depth; d > 0; d -= 1) if ($pos.node(d).type.name === 'table_row') return $pos.start(d) + 1;
  return $pos.parent.isTextblock ? $pos.start() : $pos.pos;
}

/** @param {import('prosemirror-model').Node} doc @param {number} pos the end of the measured block holding pos */
export function measuredBlockEnd(doc, pos) {
  const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  for (let d = $pos.depth; d > 0; d -= 1) if ($pos.node(d).type.name === 'table_row') return $pos.end(d);
  return $pos.parent.isTextblock ? $pos.end() : $pos.pos;
}

/** @param {BlockEntry[]} entries @param {number} pos the index of the first entry at or after pos */
export function entryAt(entries, pos) {
  let lo = 0;
  let hi = entries.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (entries[mid].pos < pos) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The end of the table row holding `pos`, or null. @param {import('prosemirror-model').Node} doc @param {number} pos */
export function rowEnd(doc, pos) {
  const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  for (let d = $pos.depth; d > 0; d -= 1) if ($pos.node(d).type.name === 'table_row') return $pos.end(d);
  return null;
}

// ---------------------------------------------------------------- reading

/**
 * The heights the widgets in place add, by position, to take them out of measured coordinates. A
 * widget adds its height to what follows it; a table row's lead widget adds how much its row grew
 * to what follows the row (its other cells' widgets only move their own cell's text).
 * @param {import('prosemirror-state').EditorState} st
 */
function widgetOffsets(st) {
  const set = paginationKey.getState(st)?.decorations ?? DecorationSet.empty;
  const widgets = set
    .find()
    .map((d) => ({ at: d.spec.row ? rowEnd(st.doc, d.from) ?? d.from : d.from, height: Number(d.spec.height) || 0 }))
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

/** Whether an element is one of the widgets, whose own text is no text of the document's. @param {Element} el */
const isWidget = (el) => el.classList.contains('pm-page-break') || el.classList.contains('pm-page-break-cell');

/** The height a widget element adds to the text after it in its block. @param {Element} el */
const widgetSpacer = (el) => Number.parseFloat(/** @type {HTMLElement} */ (el).style.getPropertyValue('--pm-page-break-spacer')) || 0;

/**
 * What a line search runs over: a block's or a table cell's text, its element, where its content
 * begins and its node.
 * @typedef {{pos: number, el: Element, node: import('prosemirror-model').Node}} TextTarget
 */

/** @param {Element} el @param {string} name */
const px = (el, name) => Number.parseFloat(getComputedStyle(el).getPropertyValue(name)) || 0;

/**
 * One pass's window on the layout: one text range for every character read, released with the
 * pass, and content coordinates as if no widget were in place: a point is moved up by the widgets
 * above it, which are known by their positions (before a block) and met in the block's own text.
 */
export class LayoutReader {
  /** @param {import('prosemirror-view').EditorView} view */
  constructor(view) {
    this.view = view;
    /** @type {Range | null} */
    this.range = document.createRange();
    this.reads = 0;
    this.origin = 0;
    this.left = 0;
    this.right = 0;
    this.widgetsBefore = widgetOffsets(view.state);
    this.refresh();
  }

  /** Takes the widgets and the editor's place anew (after widgets changed, or a slice later). */
  refresh() {
    const root = this.view.dom;
    const box = root.getBoundingClientRect();
    this.reads += 1;
    const style = getComputedStyle(root);
    this.origin = box.top + (Number.parseFloat(style.paddingTop) || 0);
    this.left = box.left + (Number.parseFloat(style.paddingLeft) || 0);
    this.right = box.right - (Number.parseFloat(style.paddingRight) || 0);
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
   * @param {TextTarget} target @returns {(limit: number) => LineCandidate | null}
   */
  lineSearch(target) {
    const walker = document.createTreeWalker(target.el, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
    const cursor = {
      node: /** @type {Text | null} */ (null),
      from: 0,
      /** The block's characters in the text nodes before this one. */
      before: 0,
      offset: this.widgetsBefore(target.pos, false),
      seenBottom: /** @type {number | null} */ (null),
    };
    /** The next text node of the block's own text; widgets met on the way move the rest up. */
    const nextText = () => {
      let n = walker.nextNode();
      while (n) {
        if (n.nodeType === Node.TEXT_NODE) return /** @type {Text} */ (n);
        const el = /** @type {Element} */ (n);
        if (!isWidget(el)) {
          n = walker.nextNode();
          continue;
        }
        cursor.offset += widgetSpacer(el);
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
        const found = this.lineIn(target, node, cursor, limit);
        if (found) return found;
        cursor.seenBottom = lastBox.bottom;
      }
      return null;
    };
  }

  /**
   * The line of a text node whose text reaches below the limit, searched from the cursor's
   * character on (the characters before it are above an earlier, higher limit).
   * @param {TextTarget} target @param {Text} node
   * @param {{from: number, before: number, offset: number, seenBottom: number | null}} cursor
   * @param {number} limit @returns {LineCandidate | null}
   */
  lineIn(target, node, cursor, limit) {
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
      pos: this.positionOf(target, node, cursor.before, a),
      top: crossing.top,
      bottom: crossing.bottom,
      previousBottom: before ? before.bottom : cursor.seenBottom ?? crossing.top,
    };
  }

  /**
   * The document position of a character. In a block of plain text (most are) it is counted from
   * the block's start, once the text there is seen to be that node's; otherwise the view is asked,
   * which walks the document's blocks from the first.
   * @param {TextTarget} target @param {Text} node @param {number} before the block's characters before the node
   * @param {number} index
   */
  positionOf(target, node, before, index) {
    const block = target.node;
    let plain = block.isTextblock;
    block.forEach((child) => {
      if (!child.isText) plain = false;
    });
    if (plain && block.textBetween(before, Math.min(block.content.size, before + node.data.length)) === node.data) return target.pos + before + index;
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
   * How far in from the text column's edges the content of the cell holding `at` begins and ends:
   * a row's lead widget reaches from there to the page's edges, across the whole row.
   * @param {BlockEntry} entry a table row @param {number} at
   */
  cellReach(entry, at) {
    const cell = this.cellTargets(entry).find((c) => at >= c.pos && at <= c.pos + c.node.content.size);
    if (!cell) return { indent: 0, indentEnd: 0 };
    this.reads += 1;
    const r = cell.el.getBoundingClientRect();
    const left = r.left + px(cell.el, 'border-left-width') + px(cell.el, 'padding-left');
    const right = r.right - px(cell.el, 'border-right-width') - px(cell.el, 'padding-right');
    // In 64ths of a pixel, as the engine lays lengths out: the widget meets the page's edges exactly.
    const units = (/** @type {number} */ v) => Math.round(v * 64) / 64;
    return { indent: units(left - this.left), indentEnd: units(this.right - right) };
  }

  /**
   * A table row's cells: their text's start, node and element.
   * @param {BlockEntry} entry @returns {TextTarget[]}
   */
  cellTargets(entry) {
    const tds = entry.el.children;
    /** @type {TextTarget[]} */
    const cells = [];
    entry.node.forEach((cell, offset, i) => {
      const start = entry.start + 1 + offset;
      const el = tds.length === entry.node.childCount ? tds[i] : /** @type {Element | null} */ (this.view.nodeDOM(start));
      if (el) cells.push({ pos: start + 1, el, node: cell });
    });
    return cells;
  }

  /**
   * The bottom of a cell's content: the lowest box in it (text, a line break, an image), without
   * the widgets in the cell.
   * @param {TextTarget} cell
   */
  cellBottom(cell) {
    const range = /** @type {Range} */ (this.range);
    range.selectNodeContents(cell.el);
    this.reads += 1;
    const r = range.getBoundingClientRect();
    let offset = this.widgetsBefore(cell.pos, false);
    for (const w of cell.el.querySelectorAll('.pm-page-break, .pm-page-break-cell')) offset += widgetSpacer(w);
    return r.bottom - this.origin - offset;
  }

  /**
   * A table row's cells as the break computation takes them; each cell's bottom is read when asked.
   * @param {BlockEntry} entry @returns {MeasuredCell[]}
   */
  cells(entry) {
    return this.cellTargets(entry).map((target) => {
      /** @type {((limit: number) => LineCandidate | null) | null} */
      let search = null;
      /** @type {number | null} */
      let bottom = null;
      const reader = this;
      return {
        pos: target.pos,
        get bottom() {
          return (bottom ??= reader.cellBottom(target));
        },
        lineBelow: (limit) => (search ??= this.lineSearch(target))(limit),
      };
    });
  }

  /** @param {BlockEntry} entry a table row @param {number} top its top */
  rowContentTop(entry, top) {
    const first = entry.el.firstElementChild;
    if (!first) return top;
    this.reads += 1;
    const r = first.getBoundingClientRect();
    return r.top + px(first, 'border-top-width') + px(first, 'padding-top') - this.origin - this.widgetsBefore(entry.pos, false);
  }

  /**
   * One block as the break computation takes it.
   * @param {BlockEntry} entry @returns {MeasuredBlock & {clientTop: number}}
   */
  measure(entry) {
    const { top, bottom, clientTop } = this.box(entry);
    if (entry.row) {
      const reader = this;
      /** @type {number | null} */
      let contentTop = null;
      // A row's cells are measured only when a page ends in it.
      const row = {
        /** Where its cells' text begins: where their widgets go when the row moves whole. */
        get contentTop() {
          if (contentTop === null) contentTop = reader.rowContentTop(entry, top);
          return contentTop;
        },
        cells: () => this.cells(entry),
      };
      return { pos: entry.pos, top, bottom, clientTop, manualPageBreak: false, row };
    }
    /** @type {((limit: number) => LineCandidate | null) | undefined} */
    let lineBelow;
    if (!entry.rule) {
      // Most blocks end above the page's end and are never searched: the search is made when asked.
      /** @type {((limit: number) => LineCandidate | null) | null} */
      let search = null;
      lineBelow = (limit) => (search ??= this.lineSearch(entry))(limit);
    }
    return { pos: entry.pos, top, bottom, clientTop, manualPageBreak: entry.rule, lineBelow };
  }
}
