// @ts-check
// The rich-text editor: creation from dialect text, the transaction hook and Tab handling. Part of
// the editor kit (editor_kit.js), loaded when the page first needs the editor: it imports no module
// of the page's and works on what `connectEditor` hands it. Preferences, zoom and the word count
// live with the page (editor_host.js), so they apply before the editor is loaded.
import { baseKeymap, toggleMark } from 'prosemirror-commands';
import { history, redo, undo } from 'prosemirror-history';
import { keymap } from 'prosemirror-keymap';
import { liftListItem, sinkListItem, splitListItem } from 'prosemirror-schema-list';
import { Node as PMNode } from 'prosemirror-model';
import { EditorState, TextSelection } from 'prosemirror-state';
import { Step } from 'prosemirror-transform';
import { EditorView } from 'prosemirror-view';
import { parseMarkdown } from './markdown_reader.js';
import { serializeDocument } from './markdown_writer.js';
import { nestingPlugin, withinNestingLimit } from './nesting.js';
import { editorSchema } from './schema.js';

/** The toolbar refresh due after the last change. */
const chrome = {
  editorChromeTimer: /** @type {any} */ (0),
};

/**
 * What the editor works on: the page's state and elements, the features hung on it
 * (`editorExtensions` of editor_host.js), and the page's log and word count.
 * @typedef {object} EditorDeps
 * @property {typeof import('./state.js').state} state
 * @property {Record<string, any>} elements
 * @property {typeof import('./state.js').timing} timing
 * @property {typeof import('./editor_host.js').editorExtensions} extensions
 * @property {(event: string, details?: Record<string, unknown>) => void} debugLogEvent
 * @property {() => string} pageLanguage
 * @property {() => void} updateWordCount
 */

/** @type {EditorDeps['state']} */
let state;
/** @type {EditorDeps['elements']} */
let elements = {};
/** @type {EditorDeps['timing']} */
let timing;
/** @type {EditorDeps['extensions']} */
let editorExtensions;
/** @type {EditorDeps['debugLogEvent']} */
let debugLogEvent = () => {};
/** @type {EditorDeps['pageLanguage']} */
let pageLanguage = () => 'en-US';
/** @type {EditorDeps['updateWordCount']} */
let updateWordCount = () => {};

/** Hands the editor what it works on; the kit calls it once, a test with its own stand-ins. @param {EditorDeps} deps */
export function connectEditor(deps) {
  ({ state, elements, timing, extensions: editorExtensions, debugLogEvent, pageLanguage, updateWordCount } = deps);
}

export const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

/** The current document as dialect text; "" without an editor. */
export function serializeMarkdown() {
  return state.editorView ? serializeDocument(state.editorView.state.doc) : '';
}

/** Text blocks joined by one line feed, every leaf a line feed. @param {import('prosemirror-model').Node} doc */
export function editorPlainText(doc) {
  return doc.textBetween(0, doc.content.size, '\n', '\n');
}

// ---------------------------------------------------------------- Tab

const whiteAtStart = /^[\t \u00a0]/;

/** @param {EditorState} st @returns {number[]} */
function textBlockStarts(st) {
  const { from, to, empty, $from } = st.selection;
  /** @type {number[]} */
  const starts = [];
  if (!empty) {
    st.doc.nodesBetween(from, to, (node, pos) => {
      if (node.isTextblock) {
        starts.push(pos + 1);
        return false;
      }
      return true;
    });
  }
  if (starts.length === 0 && $from.parent.isTextblock) starts.push($from.start());
  return [...new Set(starts)].sort((a, b) => a - b);
}

/** @param {EditorState} st */
function inListItem(st) {
  const item = editorSchema.nodes.list_item;
  const $from = st.selection.$from;
  for (let d = $from.depth; d > 0; d -= 1) if ($from.node(d).type === item) return true;
  return false;
}

/** @type {import('prosemirror-state').Command} */
export function indentSelection(st, dispatch) {
  if (inListItem(st)) {
    // Past the nesting limit the key is still taken, and does nothing.
    withinNestingLimit(sinkListItem(editorSchema.nodes.list_item))(st, dispatch);
    return true;
  }
  if (!dispatch) return true;
  let tr = st.tr;
  if (st.selection.empty) tr = tr.insertText('\t');
  else for (const pos of textBlockStarts(st).reverse()) tr = tr.insertText('\t', pos);
  dispatch(tr.scrollIntoView());
  return true;
}

/** @type {import('prosemirror-state').Command} */
export function outdentSelection(st, dispatch) {
  if (inListItem(st)) {
    liftListItem(editorSchema.nodes.list_item)(st, dispatch);
    return true;
  }
  if (!dispatch) return true;
  let tr = st.tr;
  const { $from, empty } = st.selection;
  if (empty && $from.parentOffset > 0) {
    const before = $from.parent.textBetween($from.parentOffset - 1, $from.parentOffset, '', '');
    if (whiteAtStart.test(before)) {
      dispatch(tr.delete($from.pos - 1, $from.pos).scrollIntoView());
      return true;
    }
  }
  for (const pos of textBlockStarts(st).reverse()) {
    const block = tr.doc.resolve(pos).parent;
    if (whiteAtStart.test(block.textBetween(0, Math.min(1, block.content.size), '', ''))) tr = tr.delete(pos, pos + 1);
  }
  if (tr.docChanged) dispatch(tr.scrollIntoView());
  return true;
}

// ---------------------------------------------------------------- creation

/** @param {string} markdown */
export function documentFromMarkdown(markdown) {
  return /\S/.test(markdown || '') ? parseMarkdown(markdown) : editorSchema.topNodeType.createAndFill();
}

/**
 * The editor's document a draft's tail keeps: its start (the document as the editor held it, or
 * dialect text an earlier version kept), the edits (steps in their JSON form) applied in order.
 * Null unless the start has the size the tail names and the edits end on the size recorded after
 * them: edits applied to another document would put text in wrong places.
 * @param {import('./draft_tail.js').TailStart} start @param {unknown[]} steps @param {number} sizeAfter
 */
export function rebuildDocument(start, steps, sizeAfter) {
  try {
    let doc = typeof start.doc === 'string' ? PMNode.fromJSON(editorSchema, JSON.parse(start.doc)) : documentFromMarkdown(start.markdown ?? '');
    if (!doc || doc.content.size !== start.size) return null;
    // A document read back from the store is one the schema can hold, or none.
    doc.check();
    for (const json of steps) {
      const applied = Step.fromJSON(editorSchema, json).apply(doc);
      if (applied.failed || !applied.doc) return null;
      doc = applied.doc;
    }
    return doc.content.size === sizeAfter ? doc : null;
  } catch {
    return null;
  }
}

function editorPlugins() {
  const m = editorSchema.marks;
  return [
    ...editorExtensions.plugins.flatMap((make) => make()),
    nestingPlugin(),
    history(),
    keymap({
      Enter: splitListItem(editorSchema.nodes.list_item),
      Tab: indentSelection,
      'Shift-Tab': outdentSelection,
    }),
    keymap({ 'Mod-z': undo, 'Shift-Mod-z': redo }),
    keymap({ 'Mod-b': toggleMark(m.strong), 'Mod-i': toggleMark(m.em), 'Mod-u': toggleMark(m.underline) }),
    keymap(baseKeymap),
  ];
}

/** The editor's transaction hook: apply, then schedule the work that follows a change. @param {import('prosemirror-state').Transaction} tr */
export function dispatchTransaction(tr) {
  const view = state.editorView;
  if (!view) return;
  // The transactions plugins appended go with it: what follows a change sees all of them.
  const { state: next, transactions } = view.state.applyTransaction(tr);
  view.updateState(next);
  if (tr.docChanged || tr.selectionSet || tr.storedMarksSet) {
    const t = now();
    state.lastEditorActivityAtMs = t;
    clearTimeout(chrome.editorChromeTimer);
    chrome.editorChromeTimer = setTimeout(() => editorExtensions.onToolbarRefresh.forEach((f) => f()), timing.toolbarRefreshMs);
    if (tr.docChanged) {
      state.lastTypingAtMs = t;
      state.isDirty = true;
      scheduleSnapshot();
      for (const f of editorExtensions.onDocChange) f(tr, transactions);
    }
    if (tr.docChanged || tr.selectionSet) for (const f of editorExtensions.onPlaceChange) f();
  }
}

function scheduleSnapshot() {
  clearTimeout(state.editorSnapshotTimer);
  state.editorSnapshotTimer = setTimeout(() => {
    state.editorSnapshotTimer = 0;
    for (const f of editorExtensions.onSnapshot) f();
  }, timing.editorSnapshotMs);
}

/** @param {EditorView} _view @param {KeyboardEvent} event */
function onKeyDown(_view, event) {
  if (event.key !== 'Tab' || event.ctrlKey || event.metaKey || event.altKey) return false;
  event.preventDefault();
  event.stopPropagation();
  const view = state.editorView;
  if (view) (event.shiftKey ? outdentSelection : indentSelection)(view.state, view.dispatch);
  return true;
}

/** @param {'copy' | 'cut'} kind */
function clipboardHandler(kind) {
  /** @param {EditorView} view @param {Event} event */
  return (view, event) => {
    const fn = editorExtensions.guard[kind];
    if (!fn) return false;
    fn(view.dom, event);
    return true;
  };
}

/** @param {EditorView} view @param {Event} event */
function onPaste(view, event) {
  const fn = editorExtensions.guard.paste;
  if (!fn) return false;
  event.preventDefault();
  event.stopPropagation();
  if (!fn(view.dom, event)) {
    editorExtensions.guard.violation?.('clipboard_blocked', 'Only content copied inside Penwright can be pasted here.');
  }
  return true;
}

/** @param {EditorView} _view @param {Event} event */
function onDrop(_view, event) {
  event.preventDefault();
  event.stopPropagation();
  editorExtensions.guard.violation?.('drop_blocked', 'Drag/drop import is disabled for this assignment.');
  return true;
}

/**
 * Builds a new editor from dialect text, or from a document the editor held, and makes it the editor.
 * @param {string | PMNode} content
 */
export function createEditor(content) {
  const started = now();
  const assignmentId = state.assignment ? state.assignment.id ?? null : null;
  const markdown = typeof content === 'string' ? content : null;
  debugLogEvent('createEditor.start', { assignmentId, markdownLength: markdown ? markdown.length : 0, ...(markdown === null ? { fromDocument: true } : {}) });
  const doc = markdown === null ? /** @type {PMNode} */ (content) : documentFromMarkdown(markdown);
  debugLogEvent('createEditor.parsed', { assignmentId, elapsedMs: Math.round(now() - started) });
  const editorState = EditorState.create({ doc, plugins: editorPlugins() });
  if (state.editorView) state.editorView.destroy();
  const mount = elements.editor;
  const view = new EditorView(mount, {
    state: editorState,
    attributes: {
      spellcheck: 'true',
      autocorrect: 'off',
      autocapitalize: 'off',
      lang: pageLanguage(),
      autocomplete: 'off',
      'data-gramm': 'false',
      class: 'pm-root',
    },
    dispatchTransaction,
    handleDOMEvents: {
      keydown: onKeyDown,
      copy: clipboardHandler('copy'),
      cut: clipboardHandler('cut'),
      paste: onPaste,
      drop: onDrop,
    },
  });
  state.editorView = view;
  for (const f of editorExtensions.afterCreate) f();
  updateWordCount();
  editorExtensions.onToolbarRefresh.forEach((f) => f());
  debugLogEvent('createEditor.done', { assignmentId, elapsedMs: Math.round(now() - started) });
  return view;
}

/** Inserts text at the selection in one transaction, as typing would. @param {unknown} text */
export function insertEditorText(text) {
  const view = state.editorView;
  if (!view) throw new Error('Student editor is not loaded.');
  view.dispatch(view.state.tr.insertText(text == null ? '' : String(text)).scrollIntoView());
}

/** Puts the cursor at the end of the document. */
export function focusEditorEnd() {
  const view = state.editorView;
  if (!view) return;
  view.dispatch(view.state.tr.setSelection(TextSelection.atEnd(view.state.doc)));
  view.focus();
}

