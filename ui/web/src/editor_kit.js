// @ts-check
// The editor kit: everything built on ProseMirror and markdown-it (the dialect, the editor, its
// toolbar, pagination, spellcheck and the feedback highlights), most of the page's script. It is a
// module of its own (build.mjs bundles it apart) that the page imports when it first needs the
// editor. It imports no module that holds the page's state: what it works on, it receives here.
import { renderingMarkdown } from './markdown_tokenizer.js';
import { serializeDocument } from './markdown_writer.js';
import {
  connectEditor,
  createEditor,
  insertEditorText,
  rebuildDocument,
  serializeMarkdown,
} from './editor.js';
import { feedbackAnnotationPlugin, setTrackedAnnotations, trackedAnnotations } from './feedback_plugin.js';
import { placeIn, resumeSelection } from './place_map.js';
import { connectPagination, installPagination, paginationStats } from './pagination.js';
import { connectSpellcheck, installSpellcheck } from './spellcheck.js';
import {
  closeExportMenu,
  closeLinkEditor,
  connectToolbar,
  fromEditor,
  openEditorFind,
  refreshToolbar,
  runToolbarCommand,
  stepFontSize,
  wireToolbar,
} from './toolbar.js';

/**
 * What the kit works on, from the page (main.js): its state, elements and timing, the features hung
 * on the editor, and the page's work the editor starts or reads.
 * @typedef {import('./editor.js').EditorDeps & import('./toolbar.js').ToolbarDeps &
 *   import('./pagination.js').PaginationDeps & import('./spellcheck.js').SpellcheckDeps & {
 *   seedAnnotations: (doc: import('prosemirror-model').Node) => any[],
 * }} EditorKitDeps
 */

/** Connects the kit's parts to the page and hangs them on the editor, once. @param {EditorKitDeps} deps */
export function createEditorKit(deps) {
  connectEditor(deps);
  connectToolbar(deps);
  connectPagination(deps);
  connectSpellcheck(deps);
  // Every new editor starts with the open assignment's annotations as its first plugin.
  deps.extensions.plugins.push(() => [feedbackAnnotationPlugin(deps.seedAnnotations)]);
  installSpellcheck();
  installPagination();
  wireToolbar();
  // The toolbar shows the page as it is now, as it would had it been there from the start.
  refreshToolbar();
  return {
    createEditor,
    resumeSelection,
    placeIn,
    insertEditorText,
    serializeMarkdown,
    rebuildDocument,
    serializeDocument,
    /** Markdown as HTML with raw HTML off, for texts shown beside the editor. @param {string} text */
    renderMarkdown: (text) => renderingMarkdown.render(text),
    trackedAnnotations,
    setTrackedAnnotations,
    paginationStats,
    fromEditor,
    openEditorFind,
    runToolbarCommand,
    stepFontSize,
    closeExportMenu,
    closeLinkEditor,
  };
}

/** @typedef {ReturnType<typeof createEditorKit>} EditorKit */
