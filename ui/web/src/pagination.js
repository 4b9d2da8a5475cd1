// @ts-check
// Pagination: the document is shown as letter-size pages. The rendered text is measured and
// page-break widgets push the text that follows a page end onto the next page; the widgets carry
// the running header (last name and page). This module is the editor plugin and the running
// header; the break arithmetic is page_breaks.js, the reading of the layout page_layout.js, the
// widgets page_widgets.js and the passes that measure page_passes.js.
// Part of the editor kit: it imports no module of the page's and works on what `connectPagination`
// hands it.
import { Plugin } from 'prosemirror-state';
import { DecorationSet } from 'prosemirror-view';
import { setFullText } from './full_text.js';
import { pageCount } from './page_breaks.js';
import { Repagination, paginationStats, updatePageStack } from './page_passes.js';
import { decorationsFor, paginationKey } from './page_widgets.js';
import { studentLastName } from './text.js';

export { paginationKey, paginationStats };

/** @typedef {import('./page_breaks.js').PageBreak} PageBreak */
/** @typedef {import('./page_breaks.js').Resume} Resume */
/** @typedef {import('./page_widgets.js').Hidden} Hidden */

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

// ---------------------------------------------------------------- running header

const headerText = (/** @type {string} */ last, /** @type {number | string} */ page) => `${last} ${page}`;

/** The running header of a page. @param {number} page */
const headerOf = (page) => headerText(studentLastName(currentStudentName()), page);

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

// ---------------------------------------------------------------- the plugin

/** @param {import('prosemirror-state').EditorState} st @returns {PageBreak[]} */
export const breaksOf = (st) => paginationKey.getState(st)?.breaks ?? [];

/** @param {import('prosemirror-transform').Mapping} mapping @param {number} pos */
const back = (mapping, pos) => mapping.map(pos, -1);

/** @param {PageBreak} b @param {import('prosemirror-transform').Mapping} mapping @returns {PageBreak} */
const mapBreak = (b, mapping) =>
  b.cells ? { ...b, pos: back(mapping, b.pos), cells: b.cells.map((c) => ({ ...c, pos: back(mapping, c.pos) })) } : { ...b, pos: back(mapping, b.pos) };

/** @param {Resume} r @param {import('prosemirror-transform').Mapping} mapping @returns {Resume} */
const mapResume = (r, mapping) => ({
  ...r,
  block: back(mapping, r.block),
  lastPos: r.lastPos == null ? null : back(mapping, r.lastPos),
  ...(r.row ? { row: { ...r.row, last: r.row.last.map((p) => (p == null ? null : back(mapping, p))) } } : {}),
});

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
          return { breaks, resumes, hide, version: value.version + 1, decorations: decorationsFor(tr.doc, breaks, hide, headerOf) };
        }
        if (!tr.docChanged) return value;
        // The breaks move with the text they sit in, as their widgets do, until measured again. A
        // break whose place the change took out goes with it, as its widget does: kept, it would
        // stand at the edge of what was taken out (replacing the whole text left every page's
        // break at its start) and count as a page before what the next pass measures.
        const kept = value.breaks.map((b) => !tr.mapping.mapResult(b.pos, -1).deleted);
        return {
          breaks: value.breaks.filter((_, i) => kept[i]).map((b) => mapBreak(b, tr.mapping)),
          resumes: value.resumes.filter((_, i) => kept[i]).map((r) => mapResume(r, tr.mapping)),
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
