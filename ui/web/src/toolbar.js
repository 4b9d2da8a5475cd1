// @ts-check
// The editor toolbar: formatting commands, the state it shows for the selection, the link dialog,
// find and replace in the editor, and what the page's shortcuts (shortcuts.js) do in the editor.
// Part of the editor kit: it imports no module of the page's and works on what `connectToolbar`
// hands it.
import { lift, setBlockType, toggleMark, wrapIn } from 'prosemirror-commands';
import { redo, undo } from 'prosemirror-history';
import { liftListItem, wrapInList } from 'prosemirror-schema-list';
import { TextSelection } from 'prosemirror-state';
import { defaultFontFamily, defaultFontSize, fontSizes, normalizeFontFamily, normalizeFontSize } from './fonts.js';
import { highlightColors, normalizeHighlightColor } from './highlight_colors.js';
import { withinNestingLimit } from './nesting.js';
import { editorSchema } from './schema.js';
import {
  collapseWhiteSpace,
  equalsIgnoringCase,
  findAll,
  looksLikeAddress,
  normalizeHref,
  replacedLabel,
} from './text.js';

/** What the toolbar alone keeps: the highlight menu, the chosen colour, the link being edited. */
const toolbarState = {
  highlightMenuOpen: false,
  selectedHighlightColor: highlightColors[0].value,
  linkEditor: /** @type {{from: number, to: number, existing: boolean} | null} */ (null),
};

const schema = editorSchema;

/**
 * What the toolbar works on: the page's state and elements, the features hung on the editor, and
 * the page's work it starts (status line, preferences, word count, export).
 * @typedef {object} ToolbarDeps
 * @property {typeof import('./state.js').state} state
 * @property {Record<string, any>} elements
 * @property {typeof import('./editor_host.js').editorExtensions} extensions
 * @property {(text: string) => void} showStatus
 * @property {() => import('./preferences.js').EditorPreferences} currentPreferences
 * @property {(field: string, value: unknown) => void} setEditorPreference
 * @property {() => void} updateWordCount
 * @property {(format: string) => void} startExport
 * @property {(modal: HTMLElement, field: HTMLElement) => void} showDialog shows a dialog of the page,
 *   its field taking the keyboard at once
 * @property {(modal: HTMLElement) => void} hideDialog
 */

/** @type {ToolbarDeps} */
let deps;
/** @type {ToolbarDeps['state']} */
let state;
/** @type {ToolbarDeps['elements']} */
let elements = {};

/** Hands the toolbar what it works on; the kit calls it once. @param {ToolbarDeps} d */
export function connectToolbar(d) {
  deps = d;
  ({ state, elements } = d);
}

const currentPreferences = () => deps.currentPreferences();
const updateWordCount = () => deps.updateWordCount();

/** @type {Map<string, HTMLButtonElement>} */
export const toolbarCommandButtons = new Map();

/** @param {string} text */
function setStatus(text) {
  deps.showStatus(text);
}

function view() {
  return state.editorView;
}

function focusEditor() {
  view()?.focus();
}

// ---------------------------------------------------------------- selection state

/** @param {import('prosemirror-state').EditorState} st @param {import('prosemirror-model').MarkType} type */
function markActive(st, type) {
  const { from, to, empty, $from } = st.selection;
  if (empty) return Boolean(type.isInSet(st.storedMarks || $from.marks()));
  return st.doc.rangeHasMark(from, to, type);
}

/**
 * @param {import('prosemirror-state').EditorState} st @param {import('prosemirror-model').MarkType} type
 * @param {string} attr @param {any} fallback
 */
function markAttr(st, type, attr, fallback) {
  const { from, to, empty, $from } = st.selection;
  if (empty) {
    const m = type.isInSet(st.storedMarks || $from.marks());
    return m ? m.attrs[attr] : fallback;
  }
  let found = fallback;
  let done = false;
  st.doc.nodesBetween(from, to, (node) => {
    if (done) return false;
    if (node.isText) {
      const m = type.isInSet(node.marks);
      if (m) {
        found = m.attrs[attr];
        done = true;
      }
    }
    return !done;
  });
  return found;
}

/** @param {import('prosemirror-state').EditorState} st @param {import('prosemirror-model').NodeType} type */
function insideNode(st, type) {
  const $from = st.selection.$from;
  for (let d = $from.depth; d > 0; d -= 1) if ($from.node(d).type === type) return true;
  return false;
}

/** @param {import('prosemirror-state').EditorState} st */
function selectionAlignment(st) {
  const parent = st.selection.$from.parent;
  return parent.type === schema.nodes.paragraph || parent.type === schema.nodes.heading ? parent.attrs.align || 'left' : 'left';
}

/** @param {import('prosemirror-state').EditorState} st */
function selectionBlockStyle(st) {
  const parent = st.selection.$from.parent;
  return parent.type === schema.nodes.heading ? `heading-${parent.attrs.level}` : 'paragraph';
}

/** The size the size selector shows: the mark at the selection, else the editor's base size. */
function effectiveSize() {
  const v = view();
  const base = currentPreferences().fontSize;
  return v ? normalizeFontSize(markAttr(v.state, schema.marks.font_size, 'size', base)) : base;
}

// ---------------------------------------------------------------- refresh

function fontPolicyLocked() {
  return Boolean(state.assignment && state.assignment.editor_policy && state.assignment.editor_policy.font_locked);
}

export function applyFontPolicyLock() {
  const locked = fontPolicyLocked();
  for (const el of elements.fontPolicyControls || []) el.hidden = locked;
  for (const name of ['font-smaller', 'font-larger']) {
    const b = toolbarCommandButtons.get(name);
    if (b) b.disabled = locked;
  }
}

/** @param {string} name @param {boolean} on */
function setActive(name, on) {
  const b = toolbarCommandButtons.get(name);
  if (!b) return;
  b.classList.toggle('is-active', on);
  b.setAttribute('aria-pressed', on ? 'true' : 'false');
}

function refreshHighlightSwatches() {
  const v = view();
  let colour = toolbarState.selectedHighlightColor;
  if (v && markActive(v.state, schema.marks.highlight)) {
    colour = normalizeHighlightColor(markAttr(v.state, schema.marks.highlight, 'color', colour), toolbarState.selectedHighlightColor);
  }
  toolbarState.selectedHighlightColor = colour;
  toolbarCommandButtons.get('text-color')?.style.setProperty('--highlight-preview', colour);
  for (const sw of elements.editorHighlightSwatches || []) {
    const on = normalizeHighlightColor(sw.dataset.highlightColor, '') === colour;
    sw.classList.toggle('is-selected', on);
    sw.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

export function refreshExportControls() {
  const allowed = Boolean(state.assignment && state.assignment.policy && state.assignment.policy.export_allowed);
  const button = toolbarCommandButtons.get('export-menu');
  const formats = [...(elements.editorExportMenu?.querySelectorAll('[data-export-format]') || [])];
  if (!allowed) {
    if (button) {
      button.hidden = true;
      button.disabled = true;
    }
    toggleExportMenu(false);
    for (const b of formats) {
      b.disabled = true;
      b.dataset.tooltip = 'export disabled';
      b.title = 'Export is disabled for this assignment.';
    }
    return;
  }
  if (button) button.hidden = false;
  elements.editorExportMenu?.classList.toggle('is-hidden', !state.exportMenuOpen);
  button?.setAttribute('aria-expanded', state.exportMenuOpen ? 'true' : 'false');
  for (const b of formats) {
    b.disabled = false;
    const text = `export ${b.textContent.trim() || b.dataset.exportFormat || 'export'}`;
    b.dataset.tooltip = text.toLowerCase();
    b.title = text;
  }
}

export function refreshToolbar() {
  applyFontPolicyLock();
  const v = view();
  if (!v) {
    for (const b of toolbarCommandButtons.values()) {
      b.classList.remove('is-active');
      b.setAttribute('aria-pressed', 'false');
      b.disabled = false;
    }
    if (elements.editorFontFamily) elements.editorFontFamily.value = defaultFontFamily;
    if (elements.editorFontSize) elements.editorFontSize.value = String(defaultFontSize);
    if (elements.editorBlockStyle) elements.editorBlockStyle.value = 'paragraph';
    refreshHighlightSwatches();
    toggleHighlightMenu(false);
    applyFontPolicyLock();
    refreshExportControls();
    return;
  }
  const st = v.state;
  const m = schema.marks;
  setActive('bold', markActive(st, m.strong));
  setActive('italic', markActive(st, m.em));
  setActive('underline', markActive(st, m.underline));
  setActive('link', markActive(st, m.link));
  setActive('text-color', markActive(st, m.highlight));
  const align = selectionAlignment(st);
  for (const a of ['left', 'center', 'right', 'justify']) setActive(`align-${a}`, align === a);
  setActive('bullet', insideNode(st, schema.nodes.bullet_list));
  setActive('ordered', insideNode(st, schema.nodes.ordered_list));
  setActive('blockquote', insideNode(st, schema.nodes.blockquote));
  refreshHighlightSwatches();
  const exportButton = toolbarCommandButtons.get('export-menu');
  if (exportButton) exportButton.disabled = false;
  refreshExportControls();
  const prefs = currentPreferences();
  if (elements.editorBlockStyle) elements.editorBlockStyle.value = selectionBlockStyle(st);
  if (elements.editorFontFamily) {
    elements.editorFontFamily.value = normalizeFontFamily(markAttr(st, m.font_family, 'family', prefs.fontFamily));
  }
  if (elements.editorFontSize) elements.editorFontSize.value = String(effectiveSize());
}

function afterCommand() {
  if (!view()) return;
  focusEditor();
  updateWordCount();
  refreshToolbar();
}

// ---------------------------------------------------------------- formatting

/** @param {'font_family' | 'font_size'} markName @param {unknown} value */
export function applyFontMark(markName, value) {
  const v = view();
  if (!v) return;
  const type = schema.marks[markName];
  const attrs = markName === 'font_family' ? { family: normalizeFontFamily(value) } : { size: normalizeFontSize(value) };
  const isDefault = markName === 'font_family' ? attrs.family === defaultFontFamily : attrs.size === defaultFontSize;
  const { from, to, empty } = v.state.selection;
  let tr = v.state.tr;
  if (empty) {
    tr = tr.removeStoredMark(type);
    if (!isDefault) tr = tr.addStoredMark(type.create(attrs));
    v.dispatch(tr);
  } else {
    tr = tr.removeMark(from, to, type);
    if (!isDefault) tr = tr.addMark(from, to, type.create(attrs));
    v.dispatch(tr.scrollIntoView());
  }
  focusEditor();
  refreshToolbar();
}

/** One point up or down from the size the selector shows. @param {number} delta */
export function stepFontSize(delta) {
  if (!view() || fontPolicyLocked()) return;
  // Stepping from the shown size: starting from 12 when the text has no size mark would make
  // "larger" smaller whenever the base size is above 12.
  const current = effectiveSize();
  let index = fontSizes.indexOf(current);
  if (index < 0) index = fontSizes.indexOf(defaultFontSize);
  const next = fontSizes[Math.min(fontSizes.length - 1, Math.max(0, index + delta))];
  if (elements.editorFontSize) elements.editorFontSize.value = String(next);
  applyFontMark('font_size', next);
}

/** @param {unknown} colour */
export function applyHighlight(colour) {
  const v = view();
  if (!v) return;
  const c = normalizeHighlightColor(colour);
  const type = schema.marks.highlight;
  const { from, to, empty } = v.state.selection;
  if (empty) v.dispatch(v.state.tr.removeStoredMark(type).addStoredMark(type.create({ color: c })));
  else v.dispatch(v.state.tr.removeMark(from, to, type).addMark(from, to, type.create({ color: c })).scrollIntoView());
  toolbarState.selectedHighlightColor = c;
  toggleHighlightMenu(false);
  focusEditor();
  refreshToolbar();
}

export function removeHighlight() {
  const v = view();
  if (!v) return;
  const type = schema.marks.highlight;
  const { from, to, empty } = v.state.selection;
  if (empty) v.dispatch(v.state.tr.removeStoredMark(type));
  else v.dispatch(v.state.tr.removeMark(from, to, type).scrollIntoView());
  toggleHighlightMenu(false);
  focusEditor();
  refreshToolbar();
}

/** @param {string} value */
export function setBlockStyle(value) {
  const v = view();
  if (!v) return;
  if (String(value).startsWith('heading-')) {
    const level = Number.parseInt(String(value).slice('heading-'.length), 10) || 1;
    setBlockType(schema.nodes.heading, { level })(v.state, v.dispatch);
  } else {
    setBlockType(schema.nodes.paragraph)(v.state, v.dispatch);
  }
  focusEditor();
  refreshToolbar();
}

/** @param {string} align */
export function setAlignment(align) {
  const v = view();
  if (!v) return;
  const st = v.state;
  const aligned = [schema.nodes.paragraph, schema.nodes.heading];
  let tr = st.tr;
  if (st.selection.empty) {
    const $from = st.selection.$from;
    if (!aligned.includes($from.parent.type)) return;
    v.dispatch(tr.setNodeMarkup($from.before(), undefined, { ...$from.parent.attrs, align }));
    return;
  }
  st.doc.nodesBetween(st.selection.from, st.selection.to, (node, pos) => {
    if (aligned.includes(node.type) && node.attrs.align !== align) tr = tr.setNodeMarkup(pos, undefined, { ...node.attrs, align });
    return true;
  });
  if (tr.docChanged) v.dispatch(tr);
}

/** @param {import('prosemirror-model').NodeType} listType */
function toggleList(listType) {
  const v = view();
  if (!v) return;
  if (insideNode(v.state, listType)) liftListItem(schema.nodes.list_item)(v.state, v.dispatch);
  else withinNestingLimit(wrapInList(listType))(v.state, v.dispatch);
}

function toggleBlockquote() {
  const v = view();
  if (!v) return;
  if (insideNode(v.state, schema.nodes.blockquote)) lift(v.state, v.dispatch);
  else withinNestingLimit(wrapIn(schema.nodes.blockquote))(v.state, v.dispatch);
}

/** @param {boolean} open */
export function toggleHighlightMenu(open) {
  const button = toolbarCommandButtons.get('text-color');
  const really = Boolean(open && button && !button.disabled);
  if (really) toggleExportMenu(false);
  toolbarState.highlightMenuOpen = really;
  elements.editorHighlightMenu?.classList.toggle('is-hidden', !really);
  button?.setAttribute('aria-expanded', really ? 'true' : 'false');
}

/** @param {boolean} open */
export function toggleExportMenu(open) {
  const button = toolbarCommandButtons.get('export-menu');
  const really = Boolean(open && button && !button.hidden && !button.disabled);
  if (really) toggleHighlightMenu(false);
  state.exportMenuOpen = really;
  elements.editorExportMenu?.classList.toggle('is-hidden', !really);
  button?.setAttribute('aria-expanded', really ? 'true' : 'false');
}

function toggleFindBar() {
  const bar = elements.editorFindReplace;
  if (!bar) return;
  const opening = bar.classList.contains('is-hidden');
  bar.classList.toggle('is-hidden', !opening);
  if (opening) {
    elements.editorFindInput?.focus();
    elements.editorFindInput?.select();
  } else {
    focusEditor();
  }
}

/** @param {string} command */
export function runToolbarCommand(command) {
  const v = view();
  const m = schema.marks;
  /** @type {Record<string, () => void>} */
  const table = {
    find: toggleFindBar,
    undo: () => v && undo(v.state, v.dispatch),
    redo: () => v && redo(v.state, v.dispatch),
    'font-smaller': () => stepFontSize(-1),
    'font-larger': () => stepFontSize(1),
    bold: () => v && toggleMark(m.strong)(v.state, v.dispatch),
    italic: () => v && toggleMark(m.em)(v.state, v.dispatch),
    underline: () => v && toggleMark(m.underline)(v.state, v.dispatch),
    link: openLinkEditor,
    'text-color': () => toggleHighlightMenu(!toolbarState.highlightMenuOpen),
    'align-left': () => setAlignment('left'),
    'align-center': () => setAlignment('center'),
    'align-right': () => setAlignment('right'),
    'align-justify': () => setAlignment('justify'),
    bullet: () => toggleList(schema.nodes.bullet_list),
    ordered: () => toggleList(schema.nodes.ordered_list),
    blockquote: toggleBlockquote,
    'export-menu': () => {
      toggleExportMenu(false);
      deps.startExport('docx');
    },
  };
  const run = table[command];
  if (!run) return;
  run();
  // The find bar keeps the focus in its own field; every other command returns it to the editor.
  if (command === 'find') {
    if (v) {
      updateWordCount();
      refreshToolbar();
    }
    return;
  }
  if (command === 'link') return;
  afterCommand();
}

// ---------------------------------------------------------------- link dialog

/** @param {import('prosemirror-state').EditorState} st @param {number} from @param {number} to */
function rangeText(st, from, to) {
  return collapseWhiteSpace(st.doc.textBetween(from, to, ' ', ' '));
}

/** @param {import('prosemirror-state').EditorState} st @param {number} [at] */
export function linkAtSelection(st, at) {
  const type = schema.marks.link;
  const { from, to, empty } = st.selection;
  if (!empty && at === undefined) {
    let href = '';
    st.doc.nodesBetween(from, to, (node) => {
      if (href) return false;
      const mk = node.isText ? type.isInSet(node.marks) : null;
      if (mk) href = mk.attrs.href || '';
      return !href;
    });
    return { from, to, href, text: rangeText(st, from, to), existing: Boolean(href) };
  }
  const pos = at ?? from;
  const $pos = st.doc.resolve(pos);
  const marks = at === undefined ? st.storedMarks || $pos.marks() : $pos.marks().concat($pos.nodeAfter ? $pos.nodeAfter.marks : []);
  const mark = type.isInSet(marks);
  if (!mark) return { from: pos, to: pos, href: '', text: '', existing: false };
  const parent = $pos.parent;
  const start = $pos.start();
  const href = mark.attrs.href;
  /** @type {{from: number, to: number, linked: boolean}[]} */
  const pieces = [];
  parent.forEach((child, offset) => pieces.push({ from: start + offset, to: start + offset + child.nodeSize, linked: child.marks.some((x) => x.type === type && x.attrs.href === href) }));
  let i = pieces.findIndex((p) => p.from <= pos && pos <= p.to && p.linked);
  if (i < 0) return { from: pos, to: pos, href: '', text: '', existing: false };
  let a = i;
  let b = i;
  while (a > 0 && pieces[a - 1].linked) a -= 1;
  while (b < pieces.length - 1 && pieces[b + 1].linked) b += 1;
  const range = { from: pieces[a].from, to: pieces[b].to };
  return { ...range, href, text: rangeText(st, range.from, range.to), existing: true };
}

export function openLinkEditor() {
  const v = view();
  if (!v || !elements.linkModal) return;
  const link = linkAtSelection(v.state);
  let href = link.href;
  if (!href && looksLikeAddress(link.text)) href = normalizeHref(link.text);
  toolbarState.linkEditor = { from: link.from, to: link.to, existing: link.existing };
  if (elements.linkModalTitle) elements.linkModalTitle.textContent = link.existing ? 'Edit link' : 'Insert link';
  elements.linkText.value = link.text;
  elements.linkHref.value = href;
  elements.linkRemove?.classList.toggle('is-hidden', !link.existing);
  // An address to edit: the text first; a new link: its address.
  deps.showDialog(elements.linkModal, href ? elements.linkText : elements.linkHref);
}

export function applyLinkEditor() {
  const v = view();
  const editor = toolbarState.linkEditor;
  if (!v || !editor) return;
  const href = normalizeHref(elements.linkHref.value);
  if (!href) {
    elements.linkHref.focus();
    return;
  }
  const text = collapseWhiteSpace(elements.linkText.value) || href;
  const size = v.state.doc.content.size;
  const from = Math.max(0, Math.min(editor.from, size));
  const to = Math.max(from, Math.min(editor.to, size));
  const type = schema.marks.link;
  let tr = v.state.tr;
  if (from < to && text === rangeText(v.state, from, to)) {
    tr = tr.removeMark(from, to, type).addMark(from, to, type.create({ href }));
  } else {
    tr = tr.replaceWith(from, to, schema.text(text, [type.create({ href })]));
  }
  v.dispatch(tr.scrollIntoView());
  closeLinkEditor();
}

export function removeLinkFromEditor() {
  const v = view();
  const editor = toolbarState.linkEditor;
  if (v && editor && editor.from < editor.to) v.dispatch(v.state.tr.removeMark(editor.from, editor.to, schema.marks.link));
  closeLinkEditor();
}

/** @param {{restoreFocus?: boolean}} [options] */
export function closeLinkEditor({ restoreFocus = true } = {}) {
  if (elements.linkModal) deps.hideDialog(elements.linkModal);
  elements.linkForm?.reset();
  toolbarState.linkEditor = null;
  if (restoreFocus) focusEditor();
}

/** A click on a link in the editor selects it and opens its dialog, and never follows it. @param {MouseEvent} event */
export function selectClickedLink(event) {
  const v = view();
  const target = /** @type {Element | null} */ (event.target instanceof Element ? event.target : null);
  const anchor = target && target.closest('a');
  if (!v || !anchor || !v.dom.contains(anchor)) return;
  event.preventDefault();
  event.stopPropagation();
  let at = v.posAtCoords({ left: event.clientX, top: event.clientY })?.pos;
  let link = at === undefined ? null : linkAtSelection(v.state, at);
  if (!link || !link.existing) {
    try {
      at = v.posAtDOM(anchor.firstChild || anchor, 0);
      link = linkAtSelection(v.state, at);
    } catch {
      link = null;
    }
  }
  if (link && link.existing) {
    v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, link.from, link.to)).scrollIntoView());
  }
  openLinkEditor();
}

// ---------------------------------------------------------------- find and replace

/** @param {import('prosemirror-model').Node} doc @param {string} query */
export function documentMatches(doc, query) {
  /** @type {{from: number, to: number}[]} */
  const out = [];
  if (!query) return out;
  doc.descendants((node, pos) => {
    if (node.isText) for (const m of findAll(node.text || '', query)) out.push({ from: pos + m.from, to: pos + m.to });
    return true;
  });
  return out;
}

/** @param {boolean} forward */
export function findInEditor(forward) {
  const v = view();
  if (!v) return;
  const query = elements.editorFindInput?.value || '';
  const matches = documentMatches(v.state.doc, query);
  if (matches.length === 0) {
    setStatus(query ? 'No matches found.' : 'Find is empty.');
    return;
  }
  const start = v.state.selection.from;
  let index = forward ? matches.findIndex((m) => m.from > start) : -1;
  if (forward && index < 0) index = 0;
  if (!forward) {
    for (let i = matches.length - 1; i >= 0; i -= 1) {
      if (matches[i].to < start) {
        index = i;
        break;
      }
    }
    if (index < 0) index = matches.length - 1;
  }
  const m = matches[index];
  v.dispatch(v.state.tr.setSelection(TextSelection.create(v.state.doc, m.from, m.to)).scrollIntoView());
  v.focus();
  setStatus(`${index + 1} of ${matches.length} matches`);
}

/** @param {{all?: boolean}} [options] */
export function replaceInEditor({ all = false } = {}) {
  const v = view();
  if (!v) return;
  const query = elements.editorFindInput?.value || '';
  const replacement = elements.editorReplaceInput?.value || '';
  if (!query) return;
  if (all) {
    const matches = documentMatches(v.state.doc, query);
    let tr = v.state.tr;
    for (const m of [...matches].reverse()) {
      tr = replacement ? tr.insertText(replacement, m.from, m.to) : tr.delete(m.from, m.to);
    }
    if (tr.docChanged) v.dispatch(tr);
    setStatus(replacedLabel(matches.length));
    return;
  }
  const { from, to } = v.state.selection;
  const selected = v.state.doc.textBetween(from, to, '', '');
  if (from < to && equalsIgnoringCase(selected, query)) {
    v.dispatch(replacement ? v.state.tr.insertText(replacement, from, to) : v.state.tr.delete(from, to));
  }
  findInEditor(true);
}

// ---------------------------------------------------------------- shortcuts

/** Whether a key press comes from inside the editor. @param {EventTarget | null} target */
export function fromEditor(target) {
  return Boolean(view() && elements.editor && target instanceof Node && elements.editor.contains(target));
}

/** Ctrl+F inside the editor: its own find and replace bar. */
export function openEditorFind() {
  elements.editorFindReplace?.classList.remove('is-hidden');
  elements.editorFindInput?.focus();
  elements.editorFindInput?.select();
}

/** Escape with the export menu open: closed, the focus back on its button. */
export function closeExportMenu() {
  toggleExportMenu(false);
  toolbarCommandButtons.get('export-menu')?.focus();
}

// ---------------------------------------------------------------- wiring

/** @param {string} value @param {(v: string) => void} fn */
const unlessLocked = (value, fn) => {
  if (!fontPolicyLocked()) fn(value);
};

export function wireToolbar() {
  for (const b of elements.toolbarButtons || []) {
    if (b.dataset.command) toolbarCommandButtons.set(b.dataset.command, b);
    b.addEventListener('mousedown', (/** @type {Event} */ e) => e.preventDefault());
    b.addEventListener('click', () => b.dataset.command && runToolbarCommand(b.dataset.command));
  }
  elements.editorBlockStyle?.addEventListener('change', () => setBlockStyle(elements.editorBlockStyle.value));
  elements.editorFontFamily?.addEventListener('change', () =>
    unlessLocked(elements.editorFontFamily.value, (v) => applyFontMark('font_family', v)));
  elements.editorFontSize?.addEventListener('change', () =>
    unlessLocked(elements.editorFontSize.value, (v) => applyFontMark('font_size', v)));
  elements.editorLineHeight?.addEventListener('change', () => deps.setEditorPreference('lineHeight', elements.editorLineHeight.value));
  for (const b of elements.editorExportMenu?.querySelectorAll('[data-export-format]') || []) {
    b.addEventListener('click', () => {
      deps.startExport(b.dataset.exportFormat);
      toggleExportMenu(false);
    });
  }
  for (const sw of elements.editorHighlightSwatches || []) {
    sw.addEventListener('mousedown', (/** @type {Event} */ e) => e.preventDefault());
    sw.addEventListener('click', () => applyHighlight(sw.dataset.highlightColor));
  }
  elements.editorHighlightRemove?.addEventListener('mousedown', (/** @type {Event} */ e) => e.preventDefault());
  elements.editorHighlightRemove?.addEventListener('click', removeHighlight);
  document.addEventListener('pointerdown', (e) => {
    const t = /** @type {Node} */ (e.target);
    /** @param {any} menu @param {string} command */
    const outside = (menu, command) => !(menu && menu.contains(t)) && !toolbarCommandButtons.get(command)?.contains(t);
    if (state.exportMenuOpen && outside(elements.editorExportMenu, 'export-menu')) toggleExportMenu(false);
    if (toolbarState.highlightMenuOpen && outside(elements.editorHighlightMenu, 'text-color')) toggleHighlightMenu(false);
  });
  const closeFind = () => {
    elements.editorFindReplace?.classList.add('is-hidden');
    focusEditor();
  };
  elements.editorFindInput?.addEventListener('keydown', (/** @type {KeyboardEvent} */ e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      findInEditor(!e.shiftKey);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closeFind();
    }
  });
  elements.editorFindPrev?.addEventListener('click', () => findInEditor(false));
  elements.editorFindNext?.addEventListener('click', () => findInEditor(true));
  elements.editorReplaceOne?.addEventListener('click', () => replaceInEditor({ all: false }));
  elements.editorReplaceAll?.addEventListener('click', () => replaceInEditor({ all: true }));
  elements.editorFindClose?.addEventListener('click', closeFind);
  elements.linkForm?.addEventListener('submit', (/** @type {Event} */ e) => {
    e.preventDefault();
    applyLinkEditor();
  });
  elements.linkRemove?.addEventListener('click', removeLinkFromEditor);
  elements.linkCancel?.addEventListener('click', () => closeLinkEditor());
  elements.linkClose?.addEventListener('click', () => closeLinkEditor());
  elements.linkModal?.addEventListener('click', (/** @type {Event} */ e) => {
    if (e.target === elements.linkModal) closeLinkEditor();
  });
  elements.editor?.addEventListener('click', selectClickedLink, true);
  deps.extensions.onToolbarRefresh.push(refreshToolbar);
}
