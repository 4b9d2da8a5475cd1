// @ts-check
// The rich-text editor: creation from dialect text, the transaction hook, Tab handling,
// preferences, zoom and the word count. Later features plug in through `editorExtensions`.
import { baseKeymap, toggleMark } from 'prosemirror-commands';
import { history, redo, undo } from 'prosemirror-history';
import { keymap } from 'prosemirror-keymap';
import { liftListItem, sinkListItem, splitListItem } from 'prosemirror-schema-list';
import { EditorState, TextSelection } from 'prosemirror-state';
import { EditorView } from 'prosemirror-view';
import { editorSchema, parseMarkdown, serializeDocument } from './dialect.js';
import { debugLogEvent } from './log.js';
import {
  clampZoom,
  effectiveEditorPreferences,
  lineHeights,
  normalizeEditorPreferences,
  preferenceStyle,
  preferencesKey,
  wheelZoom,
} from './preferences.js';
import { elements, state, storage, timing } from './state.js';
import { countWords, wordCountLabel } from './text.js';

/**
 * What later features hang on the editor without rewriting it: plugin factories (in the order
 * they are added to the state), work after each document change, and the input-guard handlers.
 * The keystroke path runs only cheap, scheduled work: nothing here serialises the document.
 */
export const editorExtensions = {
  /** @type {Array<() => import('prosemirror-state').Plugin[]>} */
  plugins: [],
  /** @type {Array<(tr: import('prosemirror-state').Transaction) => void>} */
  onDocChange: [],
  /** @type {Array<() => void>} */
  onSnapshot: [updateWordCount],
  /** @type {Array<() => void>} */
  onToolbarRefresh: [],
  /** @type {Array<() => void>} */
  afterCreate: [],
  /** @type {{copy?: (el: Element, e: Event) => boolean, cut?: (el: Element, e: Event) => boolean, paste?: (el: Element, e: Event) => boolean, violation?: (kind: string, message: string) => void} } */
  guard: {},
  /** Page count for the word-count line; pagination replaces it. @type {() => number} */
  pageCount: () => (state.editorView ? 1 : 0),
};

export const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

/** The page language: the root's lang, else the browser's, else en-US. */
export function pageLanguage() {
  const root = typeof document !== 'undefined' ? document.documentElement.getAttribute('lang') : '';
  if (root) return root;
  return (typeof navigator !== 'undefined' && navigator.language) || 'en-US';
}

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
    sinkListItem(editorSchema.nodes.list_item)(st, dispatch);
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

function editorPlugins() {
  const m = editorSchema.marks;
  return [
    ...editorExtensions.plugins.flatMap((make) => make()),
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
  view.updateState(view.state.apply(tr));
  if (tr.docChanged || tr.selectionSet || tr.storedMarksSet) {
    const t = now();
    state.lastEditorActivityAtMs = t;
    clearTimeout(state.editorChromeTimer);
    state.editorChromeTimer = setTimeout(() => editorExtensions.onToolbarRefresh.forEach((f) => f()), timing.toolbarRefreshMs);
    if (tr.docChanged) {
      state.lastTypingAtMs = t;
      state.isDirty = true;
      scheduleSnapshot();
      for (const f of editorExtensions.onDocChange) f(tr);
    }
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

/** Builds a new editor from dialect text and makes it the editor. @param {string} markdown */
export function createEditor(markdown) {
  const started = now();
  const assignmentId = state.assignment ? state.assignment.id ?? null : null;
  debugLogEvent('createEditor.start', { assignmentId, markdownLength: markdown ? markdown.length : 0 });
  const doc = documentFromMarkdown(markdown);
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

// ---------------------------------------------------------------- preferences

/** @param {Record<string, string>} props */
function setEditorProperties(props) {
  const el = elements.editor;
  if (!el) return;
  for (const [k, v] of Object.entries(props)) el.style.setProperty(k, v);
}

/** The preferences in force now: the open assignment's, else the student's own. */
export function currentPreferences() {
  state.editorPreferences = normalizeEditorPreferences(state.editorPreferences);
  return state.assignment ? effectiveEditorPreferences(state.assignment, state.editorPreferences) : state.editorPreferences;
}

/** @param {{persist?: boolean}} [options] */
export function applyEditorPreferences({ persist = false } = {}) {
  const effective = currentPreferences();
  setEditorProperties(preferenceStyle(effective));
  applyEditorZoom();
  const select = elements.editorLineHeight;
  if (select) {
    select.value = effective.lineHeight === 'compact' ? 'single' : effective.lineHeight;
    select.disabled = false;
  }
  if (persist) {
    try {
      storage()?.setItem(preferencesKey, JSON.stringify(state.editorPreferences));
    } catch {
      /* preferences still apply for this page */
    }
  }
  editorExtensions.onToolbarRefresh.forEach((f) => f());
}

/** @param {string} field @param {unknown} value */
export function setEditorPreference(field, value) {
  state.editorPreferences = normalizeEditorPreferences({ ...state.editorPreferences, [field]: value });
  applyEditorPreferences({ persist: true });
}

export { lineHeights };

// ---------------------------------------------------------------- zoom

const pageMetrics = /** @type {const} */ ([
  ['--editor-page-width', 816],
  ['--editor-page-height', 1056],
  ['--editor-page-margin-x', 72],
  ['--editor-page-margin-y', 72],
  ['--editor-page-content-height', 912],
  ['--editor-page-gap', 34],
]);

export function applyEditorZoom() {
  const applied = state.editorZoomApplied || 1;
  const zoom = clampZoom(state.editorZoom || 1);
  state.editorZoom = zoom;
  const el = elements.editor;
  if (!el) return;
  const style = getComputedStyle(el);
  /** @param {string} name @param {number} fallback */
  const read = (name, fallback) => {
    const n = Number.parseFloat(style.getPropertyValue(name));
    return Number.isFinite(n) && n > 0 ? n : fallback;
  };
  const fontPt = read('--editor-content-font-size', 12);
  for (const [name, fallback] of pageMetrics) el.style.setProperty(name, `${(read(name, fallback) / applied) * zoom}px`);
  el.style.setProperty('--editor-zoom-content-font-size', `${fontPt * zoom}pt`);
  state.editorZoomApplied = zoom;
}

/** @param {number} delta */
export function stepEditorZoom(delta) {
  state.editorZoom = clampZoom((state.editorZoom || 1) + delta);
  state.editorZoomWheelDelta = 0;
  applyEditorZoom();
}

/** Ctrl+wheel over the editor zooms it in steps. @param {WheelEvent} event */
export function handleEditorWheel(event) {
  if (!event.ctrlKey) return;
  const target = /** @type {Node | null} */ (event.target);
  if (!elements.editor || !target || !elements.editor.contains(target)) return;
  event.preventDefault();
  const r = wheelZoom(state.editorZoomWheelDelta, event.deltaY);
  state.editorZoomWheelDelta = r.accumulated;
  if (r.step) stepEditorZoom(r.step);
}

export function installZoomGestures() {
  const el = elements.editor;
  if (!el) return;
  el.addEventListener('gesturestart', (/** @type {any} */ e) => {
    e.preventDefault();
    state.gestureZoomBaseline = state.editorZoom;
  });
  el.addEventListener('gesturechange', (/** @type {any} */ e) => {
    e.preventDefault();
    state.editorZoom = clampZoom(state.gestureZoomBaseline * (Number(e.scale) || 1));
    applyEditorZoom();
  });
}

// ---------------------------------------------------------------- word count

/** @type {WeakMap<import('prosemirror-model').Node, {words: number, chars: number}>} */
const blockCounts = new WeakMap();

/**
 * The counts of editorPlainText(doc), block by block. Unchanged blocks keep their node objects
 * from one state to the next, so only edited blocks are counted again: a long document costs a
 * pass over its top-level blocks, not over its text. Every top-level block yields text of its
 * own, so the blocks are joined by exactly one line feed each, which no word crosses.
 * @param {import('prosemirror-model').Node} doc
 */
export function documentCounts(doc) {
  let words = 0;
  let chars = 0;
  doc.forEach((block, offset) => {
    let counts = blockCounts.get(block);
    if (!counts) {
      counts = countWords(doc.textBetween(offset, offset + block.nodeSize, '\n', '\n'));
      blockCounts.set(block, counts);
    }
    words += counts.words;
    chars += counts.chars;
  });
  return { words, chars: chars + Math.max(0, doc.childCount - 1) };
}

export function updateWordCount() {
  const view = state.editorView;
  const { words, chars } = view ? documentCounts(view.state.doc) : { words: 0, chars: 0 };
  state.wordCount = words;
  state.charCount = chars;
  renderWordCount();
  refreshWritingState();
}

export function renderWordCount() {
  if (elements.wordCount) {
    elements.wordCount.textContent = wordCountLabel(state.wordCount, state.charCount, editorExtensions.pageCount());
  }
}

/** The writing-state line; the input guard supplies the label. */
export const writingState = {
  /** @returns {{label: string, detail: string, tone: string}} */
  label: () =>
    state.assignment
      ? { label: 'Writing', detail: 'Your work is kept on this computer.', tone: 'muted' }
      : { label: 'No assignment loaded', detail: 'Choose a classroom and assignment to start writing.', tone: 'muted' },
};

export function refreshWritingState() {
  const el = elements.writingState;
  if (!el) return;
  const s = writingState.label();
  el.textContent = `${s.label} · ${s.detail}`;
  el.dataset.tone = s.tone;
}
