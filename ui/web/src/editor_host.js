// @ts-check
// The editor's place in the page, without ProseMirror: what features hang on the editor, the
// preferences, zoom, word count and writing-state line (they apply before any editor exists), and
// the editor kit itself (editor_kit.js: ProseMirror, markdown-it and what is built on them), which
// the page imports at idle once the launcher shows, or when an assignment opens if that is sooner.
import { fontSizes, normalizeFontSize } from './fonts.js';
import {
  clampZoom,
  effectiveEditorPreferences,
  normalizeEditorPreferences,
  preferenceStyle,
  preferencesKey,
  wheelZoom,
} from './preferences.js';
import { elements, state, storage } from './state.js';
import { countWords, wordCountLabel } from './text.js';

/** The zoom and the counts behind the word-count line, which only this module keeps. */
const zoomState = {
  editorZoom: 1,
  editorZoomApplied: 1,
  editorZoomWheelDelta: 0,
  gestureZoomBaseline: 1,
  charCount: 0,
};

/** @typedef {import('./editor_kit.js').EditorKit} EditorKit */

/**
 * What features hang on the editor without rewriting it: plugin factories (in the order they are
 * added to the state), work after each document change, and the input-guard handlers. The
 * keystroke path runs only cheap, scheduled work: nothing here serialises the document.
 */
export const editorExtensions = {
  /** @type {Array<() => import('prosemirror-state').Plugin[]>} */
  plugins: [],
  /**
   * The change and every transaction applied with it (the change first, then what plugins appended).
   * @type {Array<(tr: import('prosemirror-state').Transaction, applied: readonly import('prosemirror-state').Transaction[]) => void>}
   */
  onDocChange: [],
  /** After a change of the document or of the selection: where the student is moved. @type {Array<() => void>} */
  onPlaceChange: [],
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

/** The page language: the root's lang, else the browser's, else en-US. */
export function pageLanguage() {
  const root = typeof document !== 'undefined' ? document.documentElement.getAttribute('lang') : '';
  if (root) return root;
  return (typeof navigator !== 'undefined' && navigator.language) || 'en-US';
}

// ---------------------------------------------------------------- the kit

/** @type {EditorKit | null} */
let kit = null;
/** @type {Promise<EditorKit> | null} */
let loading = null;
/** @type {() => Promise<EditorKit>} */
let loadKit = () => Promise.reject(new Error('The editor is not wired into the page.'));

/** main.js hands over how the kit is loaded and made: its dynamic import and what it receives. @param {{load: () => Promise<EditorKit>}} deps */
export function installEditorHost({ load }) {
  loadKit = load;
}

/** The kit, loaded once; a failed load is tried again by the next call. */
export function loadEditorKit() {
  if (!loading) {
    loading = loadKit().then((k) => (kit = k));
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

/** The kit once loaded, else null. An editor exists only once it is. */
export const editorKit = () => kit;

/** The kit, which the caller knows to be loaded (an editor exists). */
function loadedKit() {
  if (!kit) throw new Error('Student editor is not loaded.');
  return kit;
}

/**
 * Builds a new editor from dialect text, or from a document the editor held, and makes it the
 * editor; the kit must be loaded. @param {string | import('prosemirror-model').Node} content
 */
export const createEditor = (content) => loadedKit().createEditor(content);

/** Inserts text at the selection in one transaction, as typing would. @param {unknown} text */
export const insertEditorText = (text) => loadedKit().insertEditorText(text);

/** The current document as dialect text; "" without an editor. */
export const serializeMarkdown = () => (state.editorView && kit ? kit.serializeMarkdown() : '');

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

/** The size selector's choices, there from the start as the toolbar's other controls are. */
export function fillFontSizes() {
  const select = elements.editorFontSize;
  if (!select) return;
  const keep = normalizeFontSize(select.value);
  select.replaceChildren(...fontSizes.map((n) => new Option(String(n), String(n))));
  select.value = String(keep);
}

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
  const applied = zoomState.editorZoomApplied || 1;
  const zoom = clampZoom(zoomState.editorZoom || 1);
  zoomState.editorZoom = zoom;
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
  zoomState.editorZoomApplied = zoom;
}

/** @param {number} delta */
export function stepEditorZoom(delta) {
  zoomState.editorZoom = clampZoom((zoomState.editorZoom || 1) + delta);
  zoomState.editorZoomWheelDelta = 0;
  applyEditorZoom();
}

/** Ctrl+wheel over the editor zooms it in steps. @param {WheelEvent} event */
export function handleEditorWheel(event) {
  if (!event.ctrlKey) return;
  const target = /** @type {Node | null} */ (event.target);
  if (!elements.editor || !target || !elements.editor.contains(target)) return;
  event.preventDefault();
  const r = wheelZoom(zoomState.editorZoomWheelDelta, event.deltaY);
  zoomState.editorZoomWheelDelta = r.accumulated;
  if (r.step) stepEditorZoom(r.step);
}

export function installZoomGestures() {
  const el = elements.editor;
  if (!el) return;
  el.addEventListener('gesturestart', (/** @type {any} */ e) => {
    e.preventDefault();
    zoomState.gestureZoomBaseline = zoomState.editorZoom;
  });
  el.addEventListener('gesturechange', (/** @type {any} */ e) => {
    e.preventDefault();
    zoomState.editorZoom = clampZoom(zoomState.gestureZoomBaseline * (Number(e.scale) || 1));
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
  doc.forEach((block) => {
    let counts = blockCounts.get(block);
    if (!counts) {
      // The block's text as the document's would give it, read from the block alone: reading a
      // range of the document walks its blocks from the first, which made counting a document of
      // many short paragraphs cost the square of their number.
      counts = countWords(block.isLeaf ? '\n' : block.textBetween(0, block.content.size, '\n', '\n'));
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
  zoomState.charCount = chars;
  renderWordCount();
  refreshWritingState();
}

export function renderWordCount() {
  if (elements.wordCount) {
    elements.wordCount.textContent = wordCountLabel(state.wordCount, zoomState.charCount, editorExtensions.pageCount());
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
