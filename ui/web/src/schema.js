// @ts-check
// The editor's schema: the nodes and marks a student document may hold, and the dialect's words
// that the reader, the writer and the toolbar share (alignments and their closing tag, the tab
// token). Apart from the markdown so that what only builds documents needs none of it.
import { Schema } from 'prosemirror-model';
import { schema as basicSchema } from 'prosemirror-schema-basic';
import { addListNodes } from 'prosemirror-schema-list';
import { defaultFontFamily, defaultFontSize, fontFamilyCss, normalizeFontFamily, normalizeFontSize } from './fonts.js';
import { defaultHighlightColor, normalizeHighlightColor } from './highlight_colors.js';

export const alignments = Object.freeze(['left', 'center', 'right', 'justify']);
export const tabToken = '[penwright-tab]';
export const alignClose = '[/align]';

/** @param {unknown} value */
export function alignmentForWriting(value) {
  return typeof value === 'string' && alignments.includes(value) ? value : 'left';
}

/** @param {HTMLElement} dom */
function alignOf(dom) {
  const a = dom.style && dom.style.textAlign;
  return alignments.includes(a) ? a : 'left';
}

/** @param {string} align */
function alignStyle(align) {
  return align && align !== 'left' ? { style: `text-align: ${align};` } : {};
}

const baseNodes = addListNodes(basicSchema.spec.nodes, 'paragraph block*', 'block')
  .update('paragraph', {
    content: 'inline*',
    group: 'block',
    attrs: { align: { default: 'left' } },
    parseDOM: [{ tag: 'p', getAttrs: (dom) => ({ align: alignOf(/** @type {HTMLElement} */ (dom)) }) }],
    toDOM: (node) => ['p', alignStyle(node.attrs.align), 0],
  })
  .update('heading', {
    content: 'inline*',
    group: 'block',
    defining: true,
    attrs: { level: { default: 1 }, align: { default: 'left' } },
    parseDOM: [1, 2, 3, 4, 5, 6].map((level) => ({
      tag: `h${level}`,
      getAttrs: (dom) => ({ level, align: alignOf(/** @type {HTMLElement} */ (dom)) }),
    })),
    toDOM: (node) => [`h${node.attrs.level}`, alignStyle(node.attrs.align), 0],
  })
  .append({
    table: {
      content: 'table_row+',
      group: 'block',
      isolating: true,
      parseDOM: [{ tag: 'table' }],
      toDOM: () => ['table', ['tbody', 0]],
    },
    table_row: { content: 'table_cell+', parseDOM: [{ tag: 'tr' }], toDOM: () => ['tr', 0] },
    table_cell: {
      content: 'inline*',
      isolating: true,
      parseDOM: [{ tag: 'td' }, { tag: 'th' }],
      toDOM: () => ['td', 0],
    },
  });

/** @param {HTMLElement} dom */
function backgroundColorOf(dom) {
  const bg = dom.style && dom.style.backgroundColor;
  return bg && bg !== 'transparent' ? bg : null;
}

const marks = basicSchema.spec.marks.append({
  underline: {
    parseDOM: [{ tag: 'u' }, { style: 'text-decoration', getAttrs: (v) => (String(v).includes('underline') ? {} : false) }],
    toDOM: () => ['u', 0],
  },
  highlight: {
    attrs: { color: { default: defaultHighlightColor } },
    parseDOM: [
      { tag: 'mark', getAttrs: (dom) => ({ color: highlightFromDom(/** @type {HTMLElement} */ (dom)) }) },
      { tag: 'span[data-highlight]', getAttrs: (dom) => ({ color: highlightFromDom(/** @type {HTMLElement} */ (dom)) }) },
      {
        style: 'background-color',
        getAttrs: (v) => (v && v !== 'transparent' ? { color: normalizeHighlightColor(v) } : false),
      },
    ],
    toDOM: (mark) => [
      'mark',
      { 'data-highlight': 'true', 'data-highlight-color': mark.attrs.color, style: `background-color: ${mark.attrs.color};` },
      0,
    ],
  },
  font_family: {
    attrs: { family: { default: defaultFontFamily } },
    parseDOM: [{ tag: 'span[data-font-family]', getAttrs: (dom) => ({ family: normalizeFontFamily(/** @type {HTMLElement} */ (dom).dataset.fontFamily) }) }],
    toDOM: (mark) => ['span', { 'data-font-family': mark.attrs.family, style: `font-family: ${fontFamilyCss(mark.attrs.family)};` }, 0],
  },
  font_size: {
    attrs: { size: { default: defaultFontSize } },
    parseDOM: [{ tag: 'span[data-font-size]', getAttrs: (dom) => ({ size: normalizeFontSize(/** @type {HTMLElement} */ (dom).dataset.fontSize) }) }],
    toDOM: (mark) => ['span', { 'data-font-size': String(mark.attrs.size), style: `font-size: ${mark.attrs.size}pt;` }, 0],
  },
});

/** @param {HTMLElement} dom */
function highlightFromDom(dom) {
  const given = dom.getAttribute('data-highlight-color');
  if (given) return normalizeHighlightColor(given);
  return normalizeHighlightColor(backgroundColorOf(dom));
}

export const editorSchema = new Schema({ nodes: baseNodes, marks });
