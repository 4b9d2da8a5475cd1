// @ts-check
// Spellcheck: the Spellcheck checkbox drives the engine's own checker (through the editor's
// spellcheck attribute), and the document's plain text goes to the native check_spelling some
// time after the last change; the ranges it reports are drawn as wavy underlines. Part of the
// editor kit: it imports no module of the page's and works on what `connectSpellcheck` hands it.
import { Plugin, PluginKey } from 'prosemirror-state';
import { Decoration, DecorationSet } from 'prosemirror-view';

/** What spellcheck alone keeps: the pending check and the number of the last one asked for. */
const spelling = {
  editorSpellcheckTimer: /** @type {any} */ (0),
  editorSpellcheckRequestId: 0,
};

/**
 * What spellcheck works on: the page's state, elements and timing, the features hung on the
 * editor, the native check and the page's log.
 * @typedef {object} SpellcheckDeps
 * @property {typeof import('./state.js').state} state
 * @property {Record<string, any>} elements
 * @property {typeof import('./state.js').timing} timing
 * @property {typeof import('./editor_host.js').editorExtensions} extensions
 * @property {(request: {text: string, language: string}) => Promise<any>} checkSpelling
 * @property {(err: unknown) => string} describeError
 * @property {(event: string, details?: Record<string, unknown>) => void} debugLogEvent
 * @property {() => string} pageLanguage
 */

/** @type {SpellcheckDeps} */
let deps;
/** @type {SpellcheckDeps['state']} */
let state;
/** @type {SpellcheckDeps['elements']} */
let elements = {};

/** Hands spellcheck what it works on; the kit calls it once. @param {SpellcheckDeps} d */
export function connectSpellcheck(d) {
  deps = d;
  ({ state, elements } = d);
}

export const spellingKey = new PluginKey('spellingDecorations');

/** @typedef {{from: number, offset: number, length: number}} TextBlock */

/**
 * The document's plain text (text blocks joined by two line feeds, every inline leaf one line
 * feed, a horizontal rule one line feed between separators) and where each block's text sits.
 * @param {import('prosemirror-model').Node} doc
 */
export function plainTextBlocks(doc) {
  let text = '';
  let first = true;
  /** @type {TextBlock[]} */
  const blocks = [];
  const separate = () => {
    if (!first) text += '\n\n';
    first = false;
  };
  doc.descendants((node, pos) => {
    if (node.isTextblock) {
      separate();
      const own = node.textBetween(0, node.content.size, '\n', '\n');
      blocks.push({ from: pos + 1, offset: text.length, length: own.length });
      text += own;
      return false;
    }
    if (node.type.name === 'horizontal_rule') {
      separate();
      text += '\n';
      return false;
    }
    return true;
  });
  return { text, blocks };
}

/** @param {TextBlock[]} blocks @param {number} offset @param {boolean} isStart */
export function offsetToPosition(blocks, offset, isStart) {
  if (!blocks.length) return 0;
  for (let i = 0; i < blocks.length; i += 1) {
    const b = blocks[i];
    const end = b.offset + b.length;
    if (offset === b.offset && !isStart && i > 0) {
      const prev = blocks[i - 1];
      return prev.from + prev.length;
    }
    if (offset >= b.offset && offset <= end) return b.from + (offset - b.offset);
    if (offset < b.offset) {
      if (i === 0) return b.from;
      const prev = blocks[i - 1];
      return prev.from + prev.length;
    }
  }
  const last = blocks[blocks.length - 1];
  return last.from + last.length;
}

/** @param {any} range */
export function normalizeRange(range) {
  const num = (/** @type {unknown} */ v) => (typeof v === 'number' && Number.isFinite(v) ? v : NaN);
  const s = num(range && range.start);
  const start = Number.isNaN(s) ? 0 : Math.max(0, s);
  const e = num(range && range.end);
  const end = Number.isNaN(e) ? start : Math.max(start, e);
  return { start, end };
}

/** @param {import('prosemirror-model').Node} doc @param {{start: number, end: number}[]} ranges */
export function spellingDecorations(doc, ranges) {
  const { blocks } = plainTextBlocks(doc);
  const decorations = [];
  for (const r of ranges) {
    const from = offsetToPosition(blocks, r.start, true);
    const to = offsetToPosition(blocks, r.end, false);
    if (to > from) {
      decorations.push(
        Decoration.inline(from, to, { class: 'pm-spelling-error', 'data-spelling-error': 'true' }, { inclusiveStart: false, inclusiveEnd: false }),
      );
    }
  }
  return DecorationSet.create(doc, decorations);
}

export function spellingPlugin() {
  return new Plugin({
    key: spellingKey,
    state: {
      init: () => ({ ranges: /** @type {{start: number, end: number}[]} */ ([]), decorations: DecorationSet.empty }),
      apply(tr, value) {
        const meta = tr.getMeta(spellingKey);
        if (meta && Array.isArray(meta.ranges)) {
          const ranges = meta.ranges.map(normalizeRange);
          return { ranges, decorations: spellingDecorations(tr.doc, ranges) };
        }
        if (!tr.docChanged) return value;
        return { ranges: value.ranges, decorations: value.decorations.map(tr.mapping, tr.doc) };
      },
    },
    props: { decorations: (st) => spellingKey.getState(st)?.decorations },
  });
}

const checkboxOn = () => !elements.spellcheckToggle || Boolean(elements.spellcheckToggle.checked);

/** @param {import('prosemirror-view').EditorView | null} view @param {unknown[]} ranges */
export function setSpellingRanges(view, ranges) {
  if (!view) return;
  view.dispatch(view.state.tr.setMeta(spellingKey, { ranges }).setMeta('addToHistory', false));
}

export function cancelSpellcheck() {
  clearTimeout(spelling.editorSpellcheckTimer);
  spelling.editorSpellcheckTimer = 0;
  spelling.editorSpellcheckRequestId += 1;
  if (state.editorView) setSpellingRanges(state.editorView, []);
}

/** @param {{immediate?: boolean}} [options] */
export function scheduleSpellcheck({ immediate = false } = {}) {
  clearTimeout(spelling.editorSpellcheckTimer);
  spelling.editorSpellcheckTimer = 0;
  if (!state.editorView) return;
  if (!checkboxOn()) {
    cancelSpellcheck();
    return;
  }
  if (immediate) void runSpellcheck();
  else spelling.editorSpellcheckTimer = setTimeout(() => void runSpellcheck(), deps.timing.spellcheckDelayMs);
}

export async function runSpellcheck() {
  spelling.editorSpellcheckTimer = 0;
  if (!state.editorView || !checkboxOn()) {
    cancelSpellcheck();
    return;
  }
  spelling.editorSpellcheckRequestId += 1;
  const id = spelling.editorSpellcheckRequestId;
  const view = state.editorView;
  const { text } = plainTextBlocks(view.state.doc);
  if (!/\S/.test(text)) {
    setSpellingRanges(view, []);
    return;
  }
  try {
    const reply = await deps.checkSpelling({ text, language: deps.pageLanguage() });
    const current = state.editorView;
    if (id !== spelling.editorSpellcheckRequestId || !current || plainTextBlocks(current.state.doc).text !== text) return;
    setSpellingRanges(current, Array.isArray(reply) ? reply : []);
  } catch (err) {
    deps.debugLogEvent('spellcheck.failed', { error: deps.describeError(err) });
    if (state.editorView) setSpellingRanges(state.editorView, []);
  }
}

let installed = false;
export function installSpellcheck() {
  if (installed) return;
  installed = true;
  const extensions = deps.extensions;
  extensions.plugins.push(() => [spellingPlugin()]);
  extensions.onDocChange.push(() => scheduleSpellcheck());
  extensions.afterCreate.push(() => scheduleSpellcheck({ immediate: true }));
  elements.spellcheckToggle?.addEventListener('change', () => scheduleSpellcheck({ immediate: true }));
}
