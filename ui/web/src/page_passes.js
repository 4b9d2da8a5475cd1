// @ts-check
// The passes of pagination: which pages are due to be measured, and measuring them in slices.
// After a change the pages are measured again from the page of the first changed block and the
// pass stops as soon as a page begins where it began before: the rest of the document is as it
// was. A long pass runs in slices across tasks, the pages in view first; a change is measured at
// most twice (the second pass checks the first, with its widgets in place) and then left alone, so
// no estimate can go back and forth. The counters of what measuring cost are here too.
import {
  createPaginator,
  pageCount,
  sameBreak,
  spliceBreaks,
  stackHeight,
  workingMetrics,
} from './page_breaks.js';
import { LayoutReader, blockEntries, entryAt, measuredBlockEnd, measuredBlockStart, readMetrics } from './page_layout.js';
import { isHidden, paginationKey, widgetPosition } from './page_widgets.js';

/** @typedef {import('./page_breaks.js').PageBreak} PageBreak */
/** @typedef {import('./page_breaks.js').Resume} Resume */
/** @typedef {import('./page_breaks.js').PageMetrics} PageMetrics */
/** @typedef {import('./page_layout.js').BlockEntry} BlockEntry */
/** @typedef {import('./page_widgets.js').Hidden} Hidden */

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

/** @param {import('prosemirror-view').EditorView} view @param {PageBreak[]} breaks @param {PageMetrics} m */
export function updatePageStack(view, breaks, m) {
  const pages = pageCount(breaks, true);
  const el = view.dom;
  const count = String(pages);
  const height = `${stackHeight(m, pages)}px`;
  if (el.style.getPropertyValue('--editor-page-count') !== count) el.style.setProperty('--editor-page-count', count);
  if (el.style.getPropertyValue('--editor-page-stack-height') !== height) el.style.setProperty('--editor-page-stack-height', height);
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
 * @property {Array<{indent: number, indentEnd?: number}>} reaches where each new break's widget begins and ends, from the text column's edges
 * @property {Hidden | null} hide the widgets it leaves out while it measures
 */

/** The pages of one editor: which passes are due, and running them in slices. */
export class Repagination {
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
      paginator: createPaginator(workingMetrics(metrics.contentHeight, metrics.stride, metrics.marginY, metrics.gap), resume),
      next: resume ? entryAt(this.currentEntries(), resume.block) : 0,
      joinFrom: everything ? Infinity : dirty.to,
      check: dirty.check && !everything,
      reader: new LayoutReader(view),
      shown: false,
      worked: 0,
      sliceMax: 0,
      blocks: 0,
      reaches: [],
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
        const b = pass.paginator.breaks[i];
        pass.reaches[i] = b.cells ? pass.reader.cellReach(entry, b.pos) : { indent: pass.reader.indentOf(entry, widgetPosition(pass.doc, b.pos)) };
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

  /** The new breaks as stored, with where their widgets reach. @param {Pass} pass */
  fresh(pass) {
    return {
      breaks: pass.paginator.breaks.map((b, i) => {
        const reach = pass.reaches[i];
        if (!reach) return b;
        if (b.cells) return { ...b, ...reach };
        return reach.indent ? { ...b, indent: reach.indent } : b;
      }),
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

