// @ts-check
// Pagination: the document is shown as letter-size pages. After each change the rendered text is
// measured (once per animation frame at most) and page-break widgets push the text that follows
// a page end onto the next page; the widgets carry the running header (last name and page).
// Part of the editor kit: it imports no module of the page's and works on what `connectPagination`
// hands it.
import { Plugin, PluginKey } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';
import { studentLastName } from './text.js';

/** @typedef {{pos: number, page: number, beforeGap: number, gap: number, spacer: number}} PageBreak */
/** @typedef {{pos: number, top: number, bottom: number, previousBottom: number}} LineCandidate */
/**
 * @typedef {{pos: number, top: number, bottom: number, manualPageBreak: boolean, pageBreaks: LineCandidate[],
 *   lineBelow?: (limit: number) => LineCandidate | null}} MeasuredBlock
 */
/** @typedef {{contentHeight: number, marginY: number, gap: number, stride: number}} PageMetrics */

export const paginationKey = new PluginKey('editorPagination');

/** What measuring cost (for the keystroke benchmark): runs, and the last and longest in ms. */
export const paginationStats = { measurements: 0, lastMs: 0, maxMs: 0 };

/** How long typing must pause before the pages are measured again. */
const quietMs = 1000;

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

/**
 * The page breaks of measured blocks. With `widgetFree` the blocks were measured as if no widget
 * were in place, and every break added pushes what follows down by its widget's height, so the
 * result is final in one pass.
 * @param {MeasuredBlock[]} blocks @param {number} contentHeightIn @param {number} strideIn
 * @param {number} marginYIn @param {number} gapIn @param {boolean} [widgetFree] @returns {PageBreak[]}
 */
export function computePageBreaks(blocks, contentHeightIn, strideIn, marginYIn, gapIn, widgetFree = false) {
  const finite = (/** @type {unknown} */ n) => typeof n === 'number' && Number.isFinite(n);
  const contentHeight = finite(contentHeightIn) ? Math.max(320, contentHeightIn) : 864;
  const stride = finite(strideIn) ? Math.max(contentHeight, strideIn) : 1090;
  const marginY = finite(marginYIn) && marginYIn !== 0 ? Math.max(0, marginYIn) : 96;
  const gap = finite(gapIn) ? Math.max(34, gapIn) : 34;
  let limit = contentHeight;
  let lowest = 0;
  /** @type {number | null} */
  let pendingManual = null;
  /** @type {PageBreak[]} */
  const breaks = [];
  const lastPos = () => (breaks.length ? breaks[breaks.length - 1].pos : null);
  let shift = 0;
  /** @param {number} pos @param {number} page @param {number} previousBottom */
  const addBreak = (pos, page, previousBottom) => {
    if (lastPos() === pos) return;
    const beforeGap = Math.max(0, limit - Math.max(0, previousBottom)) + marginY;
    const spacer = beforeGap + gap + marginY;
    breaks.push({ pos, page, beforeGap, gap, spacer });
    if (widgetFree) shift += Math.max(34, spacer);
  };
  /** @param {number} top */
  const nextPage = (top) => {
    limit += stride;
    while (top >= limit) limit += stride;
  };
  for (const block of blocks) {
    if (!finite(block.top) || !finite(block.pos) || block.pos <= 0) continue;
    const top = () => block.top + shift;
    const bottom = () => (finite(block.bottom) ? block.bottom : block.top) + shift;
    if (pendingManual !== null) {
      addBreak(block.pos, breaks.length + 2, pendingManual);
      nextPage(top());
      pendingManual = null;
    }
    const lines = (block.pageBreaks || [])
      .filter((l) => finite(l.pos) && l.pos > 0)
      .sort((a, b) => a.top - b.top || a.pos - b.pos);
    while (bottom() > limit) {
      const page = breaks.length + 2;
      const found = widgetFree && block.lineBelow ? block.lineBelow(limit - shift) : null;
      const line = found
        ? found.bottom + shift > limit && found.pos > 0 && found.pos !== lastPos()
          ? found
          : undefined
        : lines.find((l) => l.bottom + shift > limit && l.pos !== lastPos());
      if (top() >= limit) addBreak(block.pos, page, lowest);
      else if (line) addBreak(line.pos, page, finite(line.previousBottom) ? line.previousBottom + shift : lowest);
      else break;
      nextPage(top());
    }
    lowest = Math.max(lowest, bottom());
    if (block.manualPageBreak) pendingManual = lowest;
  }
  return breaks;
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

/** @param {PageBreak[]} a @param {PageBreak[]} b */
export function sameBreaks(a, b) {
  if (a.length !== b.length) return false;
  const r = Math.round;
  return a.every(
    (x, i) =>
      x.pos === b[i].pos &&
      x.page === b[i].page &&
      r(x.spacer) === r(b[i].spacer) &&
      r(x.beforeGap) === r(b[i].beforeGap) &&
      r(x.gap) === r(b[i].gap),
  );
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
    const text = headerText(last, /** @type {HTMLElement} */ (span).dataset.page || '1');
    if (span.textContent !== text) span.textContent = text;
    // A long name ends in "…" on the sheet; the whole header is its tooltip.
    /** @type {HTMLElement} */ (span).title = text;
  }
}

/** @param {PageBreak} b */
function breakWidget(b) {
  return () => {
    const el = document.createElement('div');
    el.className = 'pm-page-break';
    el.dataset.page = String(b.page);
    el.setAttribute('contenteditable', 'false');
    el.setAttribute('aria-hidden', 'true');
    el.style.setProperty('--pm-page-break-spacer', `${Math.max(34, b.spacer)}px`);
    el.style.setProperty('--pm-page-break-before-gap', `${Math.max(0, b.beforeGap)}px`);
    el.style.setProperty('--pm-page-break-gap', `${Math.max(34, b.gap)}px`);
    const header = document.createElement('span');
    header.className = 'pm-page-running-header';
    header.dataset.page = String(b.page);
    header.textContent = headerText(studentLastName(currentStudentName()), b.page);
    header.title = header.textContent;
    el.append(header);
    return el;
  };
}

/** @param {import('prosemirror-model').Node} doc @param {PageBreak[]} breaks */
function decorationsFor(doc, breaks) {
  const max = doc.content.size;
  return DecorationSet.create(
    doc,
    breaks
      .filter((b) => b.pos >= 0 && b.pos <= max)
      .map((b) => Decoration.widget(b.pos, breakWidget(b), { side: -1, key: `page-break-${b.page}-${b.pos}`, ignoreSelection: true })),
  );
}

// ---------------------------------------------------------------- measuring

const measuredSelector = 'p, h1, h2, h3, ul, ol, blockquote, table, hr';

/** @param {Node} node */
const insideWidget = (node) => Boolean(node.parentElement && node.parentElement.closest('.pm-page-break'));

/** @typedef {(clientY: number) => number} ToLayout */

/**
 * @param {Text} node @param {number} index @param {ToLayout} toY
 * @returns {{top: number, bottom: number} | null}
 */
function charBox(node, index, toY) {
  const range = document.createRange();
  range.setStart(node, index);
  range.setEnd(node, index + 1);
  const rects = range.getClientRects();
  if (!rects.length) return null;
  const r = rects[rects.length - 1];
  return { top: toY(r.top), bottom: toY(r.bottom) };
}

/**
 * Converts client coordinates to content coordinates of the text as if no page-break widget were
 * in place: every widget above a point is taken out again. Breaks computed on that layout are
 * final after one measurement, where measuring with the widgets in place would settle one page
 * per measurement.
 * @param {Element} root @param {number} origin @returns {ToLayout}
 */
function widgetFreeLayout(root, origin) {
  /** @type {Array<{top: number, height: number}>} */
  const widgets = [];
  for (const w of root.querySelectorAll('.pm-page-break')) {
    const r = w.getBoundingClientRect();
    widgets.push({ top: r.top, height: r.height });
  }
  widgets.sort((a, b) => a.top - b.top);
  const before = [0];
  for (const w of widgets) before.push(before[before.length - 1] + w.height);
  return (clientY) => {
    let lo = 0;
    let hi = widgets.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (widgets[mid].top + widgets[mid].height <= clientY + 0.5) lo = mid + 1;
      else hi = mid;
    }
    return clientY - origin - before[lo];
  };
}

/**
 * The first visual line of a block whose text reaches below the limit.
 * @param {import('prosemirror-view').EditorView} view @param {Element} el @param {number} limit @param {ToLayout} origin
 * @returns {LineCandidate | null}
 */
function firstLineBelow(view, el, limit, origin) {
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  /** @type {number | null} */
  let seenBottom = null;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const node = /** @type {Text} */ (n);
    const length = node.data.length;
    if (!length || insideWidget(node)) continue;
    const lastBox = charBox(node, length - 1, origin);
    if (!lastBox) continue;
    if (lastBox.bottom <= limit) {
      seenBottom = lastBox.bottom;
      continue;
    }
    // The shortest prefix whose last character reaches below the limit.
    let lo = 0;
    let hi = length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const box = charBox(node, mid, origin);
      if (box && box.bottom > limit) hi = mid;
      else lo = mid + 1;
    }
    const crossing = charBox(node, lo, origin);
    if (!crossing || crossing.bottom <= limit) {
      seenBottom = lastBox.bottom;
      continue;
    }
    // The start of that character's visual line.
    let a = 0;
    let b = lo;
    while (a < b) {
      const mid = (a + b) >> 1;
      const box = charBox(node, mid, origin);
      if (box && box.top >= crossing.top - 1) b = mid;
      else a = mid + 1;
    }
    const before = a > 0 ? charBox(node, a - 1, origin) : null;
    let pos = 0;
    try {
      pos = view.posAtDOM(node, a);
    } catch {
      pos = 0;
    }
    return {
      pos,
      top: crossing.top,
      bottom: crossing.bottom,
      previousBottom: before ? before.bottom : seenBottom ?? crossing.top,
    };
  }
  return null;
}

/**
 * The blocks of the rendering in content coordinates without the widgets (see widgetFreeLayout).
 * @param {import('prosemirror-view').EditorView} view @returns {MeasuredBlock[]}
 */
export function measureBlocks(view) {
  const root = view.dom;
  const box = root.getBoundingClientRect();
  const toY = widgetFreeLayout(root, box.top + (Number.parseFloat(getComputedStyle(root).paddingTop) || 0));
  /** @type {MeasuredBlock[]} */
  const blocks = [];
  for (const el of root.querySelectorAll(measuredSelector)) {
    if (el.closest('.pm-page-break')) continue;
    let pos = 0;
    try {
      pos = view.posAtDOM(el, 0);
    } catch {
      pos = 0;
    }
    if (!pos) continue;
    const r = el.getBoundingClientRect();
    const top = toY(r.top);
    const bottom = toY(r.bottom);
    const manualPageBreak = el.tagName === 'HR';
    // Lines are searched only where a page really ends, which is known once the breaks before
    // are placed (computePageBreaks asks).
    const lineBelow = manualPageBreak ? undefined : (/** @type {number} */ limit) => firstLineBelow(view, el, limit, toY);
    blocks.push({ pos, top, bottom, manualPageBreak, pageBreaks: [], lineBelow });
  }
  return blocks.sort((a, b) => a.top - b.top || a.pos - b.pos);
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

export function paginationPlugin() {
  return new Plugin({
    key: paginationKey,
    state: {
      init: () => ({ breaks: /** @type {PageBreak[]} */ ([]), decorations: DecorationSet.empty }),
      apply(tr, value) {
        const meta = tr.getMeta(paginationKey);
        if (meta && meta.setBreaks) {
          const breaks = Array.isArray(meta.breaks) ? meta.breaks : [];
          return { breaks, decorations: decorationsFor(tr.doc, breaks) };
        }
        if (!tr.docChanged) return value;
        return { breaks: value.breaks, decorations: value.decorations.map(tr.mapping, tr.doc) };
      },
    },
    props: {
      decorations: (st) => paginationKey.getState(st)?.decorations,
    },
    view(view) {
      let frame = 0;
      let metrics = readMetrics(view.dom);
      const measure = () => {
        frame = 0;
        if (!view.dom.isConnected) return;
        const started = performance.now();
        metrics = readMetrics(view.dom);
        const blocks = measureBlocks(view);
        const breaks = computePageBreaks(blocks, metrics.contentHeight, metrics.stride, metrics.marginY, metrics.gap, true);
        const took = performance.now() - started;
        paginationStats.measurements += 1;
        paginationStats.lastMs = took;
        paginationStats.maxMs = Math.max(paginationStats.maxMs, took);
        if (sameBreaks(breaks, breaksOf(view.state))) {
          updatePageStack(view, breaks, metrics);
          return;
        }
        view.dispatch(view.state.tr.setMeta(paginationKey, { setBreaks: true, breaks }).setMeta('addToHistory', false));
        schedule();
      };
      // Measuring a long document reads the layout of every block, so it waits for a pause in
      // typing; until then the widgets move with the text they sit in.
      let lastChangeAt = 0;
      let pause = /** @type {any} */ (0);
      const schedule = () => {
        if (frame || pause || !view.dom.isConnected) return;
        const wait = lastChangeAt + quietMs - performance.now();
        if (wait > 0) {
          pause = setTimeout(() => {
            pause = 0;
            schedule();
          }, wait);
          return;
        }
        frame = requestAnimationFrame(measure);
      };
      /** @type {ResizeObserver | null} */
      let observer = null;
      if (typeof ResizeObserver !== 'undefined') {
        const sizes = new Map();
        observer = new ResizeObserver((entries) => {
          let changed = false;
          for (const e of entries) {
            const size = `${Math.round(e.contentRect.width)}x${Math.round(e.contentRect.height)}`;
            if (sizes.get(e.target) !== size) changed = true;
            sizes.set(e.target, size);
          }
          if (changed) schedule();
        });
        observer.observe(view.dom);
        if (view.dom.parentElement) observer.observe(view.dom.parentElement);
      }
      schedule();
      return {
        update(v, prev) {
          const breaks = breaksOf(v.state);
          if (v.state.doc !== prev.doc) {
            lastChangeAt = performance.now();
            schedule();
          }
          if (breaks !== breaksOf(prev)) {
            refreshRunningHeader();
            renderWordCount();
          }
          updatePageStack(v, breaks, metrics);
        },
        destroy() {
          if (frame) cancelAnimationFrame(frame);
          clearTimeout(pause);
          frame = 0;
          pause = 0;
          observer?.disconnect();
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
