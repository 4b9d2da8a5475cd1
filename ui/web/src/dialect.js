// @ts-check
// The markdown dialect of student documents: the editor's schema, the vocabulary tables shared with
// the toolbar, the reader (markdown -> document) and the writer (document -> markdown).
// Pure: no state, no timers, no native calls.
import MarkdownIt from 'markdown-it';
import { Node as PMNode, Schema } from 'prosemirror-model';
import { schema as basicSchema } from 'prosemirror-schema-basic';
import { addListNodes } from 'prosemirror-schema-list';
import {
  MarkdownParser,
  MarkdownSerializer,
  MarkdownSerializerState,
  defaultMarkdownParser,
  defaultMarkdownSerializer,
} from 'prosemirror-markdown';
import {
  defaultFontFamily,
  defaultFontSize,
  fontFamilies,
  fontFamilyCss,
  fontSizes,
  normalizeFontFamily,
  normalizeFontSize,
} from './fonts.js';
import { defaultHighlightColor, highlightColors, normalizeHighlightColor } from './highlight_colors.js';

// The font tables live apart so the page's start-up script has them without the editor.
export { defaultFontFamily, defaultFontSize, fontFamilies, fontFamilyCss, fontSizes, normalizeFontFamily, normalizeFontSize };
// The highlight colours live apart so the Word writer has them without the editor's schema.
export { defaultHighlightColor, highlightColors, normalizeHighlightColor };

export const alignments = Object.freeze(['left', 'center', 'right', 'justify']);
export const tabToken = '[penwright-tab]';

/** @param {unknown} value */
export function alignmentForWriting(value) {
  return typeof value === 'string' && alignments.includes(value) ? value : 'left';
}

// ---------------------------------------------------------------- schema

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

// ---------------------------------------------------------------- reader

/**
 * Registers one bracket-tag pair as an inline rule that runs before emphasis (so "[u]" is never
 * read as a link). Open and close tags are not paired here: the document builder does that.
 * @param {MarkdownIt} md
 * @param {string} name
 * @param {RegExp} open sticky pattern
 * @param {RegExp} close sticky pattern
 * @param {Record<string, unknown> | ((m: RegExpExecArray) => Record<string, unknown>)} [attrs]
 */
export function addBracketTagRule(md, name, open, close, attrs) {
  md.inline.ruler.before('emphasis', `penwright_${name}`, (state, silent) => {
    if (state.src.charCodeAt(state.pos) !== 0x5b) return false;
    open.lastIndex = state.pos;
    const m = open.exec(state.src);
    if (m && state.pos + m[0].length <= state.posMax) {
      if (!silent) {
        // Pushed flat and marked afterwards: the tags need not pair, and an unpaired close must
        // not unwind the tokenizer's delimiter stack.
        const token = state.push(`${name}_open`, '', 0);
        token.nesting = 1;
        const a = typeof attrs === 'function' ? attrs(m) : attrs;
        if (a) for (const [k, v] of Object.entries(a)) token.attrSet(k, String(v));
      }
      state.pos += m[0].length;
      return true;
    }
    close.lastIndex = state.pos;
    const c = close.exec(state.src);
    if (c && state.pos + c[0].length <= state.posMax) {
      if (!silent) state.push(`${name}_close`, '', 0).nesting = -1;
      state.pos += c[0].length;
      return true;
    }
    return false;
  });
}

const fontKeyPattern = fontFamilies.map((f) => f.key.replace('-', '\\-')).join('|');

/**
 * Block nesting the reader reads as written (a list level is two, its list and its item; a block
 * quote is one): a list or quote that begins this deep is read flat. Far deeper than the editor
 * makes (nesting.js), deep enough for what older builds let a student make.
 */
export const readNesting = 200;

/** A line's list markers, quote marks and indentation, as they stand before its text. */
const leadingContainerMarks = /^(?:[ \t]*(?:>|[*+-](?=[ \t]|$)|\d{1,9}[.)](?=[ \t]|$)))*[ \t]*/;

/**
 * Past the nesting the reader reads, the rest of the deepest container is read flat, its lists and
 * quotes taken away, so no text is dropped however deep it was written (the tokenizer alone would
 * skip it).
 * @param {MarkdownIt} flat a tokenizer without lists and quotes
 * @returns {import('markdown-it/lib/parser_block.mjs').RuleBlock}
 */
function keepDeepText(flat) {
  return (state, startLine, endLine, silent) => {
    if (state.level < readNesting || silent) return false;
    // The container's own lines: a list item's end where a line is indented less than its text
    // (the next item, or what follows the list), as the tokenizer ends it.
    let end = startLine + 1;
    while (end < endLine && (state.isEmpty(end) || state.sCount[end] >= state.blkIndent)) end += 1;
    const lines = state.getLines(startLine, end, state.blkIndent, false).split('\n');
    /** @type {import('markdown-it').Token[]} */
    const tokens = [];
    // Blocks only: their inline text is read with the rest of the document.
    flat.block.parse(lines.map((l) => l.replace(leadingContainerMarks, '')).join('\n'), flat, state.env, tokens);
    for (const token of tokens) {
      token.level += state.level;
      state.tokens.push(token);
    }
    state.line = end;
    return true;
  };
}

function dialectTokenizer() {
  const md = new MarkdownIt('default', { html: false, linkify: true });
  // Room past the deepest container read for its paragraph, table and inline marks.
  /** @type {any} */ (md.options).maxNesting = readNesting + 50;
  // The dialect has no strikethrough mark: "~~x~~" from outside the editor stays literal text.
  md.disable('strikethrough');
  addBracketTagRule(md, 'underline', /\[u\]/y, /\[\/u\]/y);
  addBracketTagRule(md, 'highlight', /\[highlight(?:=(#[0-9a-fA-F]{6}))?\]/y, /\[\/highlight\]/y, (m) => ({
    color: normalizeHighlightColor(m[1]),
  }));
  addBracketTagRule(md, 'font_family', new RegExp(`\\[font=(${fontKeyPattern})\\]`, 'y'), /\[\/font\]/y, (m) => ({
    family: m[1],
  }));
  addBracketTagRule(md, 'font_size', /\[size=(100|[1-9][0-9]?)\]/y, /\[\/size\]/y, (m) => ({
    size: normalizeFontSize(m[1]),
  }));
  return md;
}

function deepReadingTokenizer() {
  const md = dialectTokenizer();
  const flat = dialectTokenizer();
  flat.disable(['list', 'blockquote', 'code']);
  md.block.ruler.before('table', 'penwright_deep_text', keepDeepText(flat));
  return md;
}

export const dialectMarkdown = deepReadingTokenizer();

/** Markdown -> HTML for linked work: CommonMark, raw HTML escaped, no bracket tags. */
export const renderingMarkdown = new MarkdownIt('commonmark', { html: false, linkify: true });

const parser = new MarkdownParser(editorSchema, dialectMarkdown, {
  ...defaultMarkdownParser.tokens,
  underline: { mark: 'underline' },
  highlight: { mark: 'highlight', getAttrs: (tok) => ({ color: normalizeHighlightColor(tok.attrGet('color')) }) },
  font_family: { mark: 'font_family', getAttrs: (tok) => ({ family: normalizeFontFamily(tok.attrGet('family')) }) },
  font_size: { mark: 'font_size', getAttrs: (tok) => ({ size: normalizeFontSize(tok.attrGet('size')) }) },
  table: { block: 'table' },
  thead: { ignore: true },
  tbody: { ignore: true },
  tr: { block: 'table_row' },
  th: { block: 'table_cell' },
  td: { block: 'table_cell' },
});

/** @typedef {{type: string, text?: string, attrs?: Record<string, any>, content?: JsonNode[], marks?: any[]}} JsonNode */

const alignOpen = /^\[align=(left|center|right|justify)\]/;
const alignClose = '[/align]';

/** @param {JsonNode} node @returns {JsonNode} */
function normalizeNode(node) {
  if (node.content) {
    node.content = node.content.map((child) => {
      const n = normalizeNode(child);
      if (n.type === 'text' && n.text && n.text.includes(tabToken)) n.text = n.text.split(tabToken).join('\t');
      return n;
    });
  }
  if (node.type === 'code_block') return { type: 'paragraph', attrs: { align: 'left' }, ...(node.content ? { content: node.content } : {}) };
  if ((node.type === 'paragraph' || node.type === 'heading') && node.content) unwrapAlignment(node);
  return node;
}

/** @param {JsonNode} node */
function unwrapAlignment(node) {
  const content = /** @type {JsonNode[]} */ (node.content);
  const texts = content.filter((c) => c.type === 'text');
  if (texts.length === 0) return;
  const first = texts[0];
  const last = texts[texts.length - 1];
  const m = alignOpen.exec(first.text || '');
  if (!m) return;
  // The opening and closing tags must not overlap when both sit in the same text.
  const rest = first === last ? (first.text || '').slice(m[0].length) : last.text || '';
  if (!rest.endsWith(alignClose)) return;
  first.text = (first.text || '').slice(m[0].length);
  last.text = (last.text || '').slice(0, -alignClose.length);
  node.content = content.filter((c) => c.type !== 'text' || (c.text || '').length > 0);
  if (node.content.length === 0) delete node.content;
  node.attrs = { ...(node.attrs || {}), align: m[1] };
}

/**
 * Whether the parsed document holds anything normalisation changes: a tab token in its text, an
 * alignment tag at the start of a paragraph's or heading's text, or a code block. Most documents
 * hold none and are taken as parsed, without the round trip through their JSON form (a long
 * document's largest cost after the tokenizer). The parsed text is looked at, not the source:
 * a character reference ("&#91;") gives a bracket there too.
 * @param {PMNode} doc
 */
function needsNormalizing(doc) {
  let found = false;
  doc.descendants((node) => {
    if (found) return false;
    if (node.type.name === 'code_block') found = true;
    else if (node.isTextblock) {
      let first = true;
      node.forEach((child) => {
        if (!child.isText) return;
        const text = child.text || '';
        if (text.includes(tabToken) || (first && text.startsWith('[align='))) found = true;
        first = false;
      });
    }
    return !node.isTextblock;
  });
  return found;
}

/**
 * Dialect text -> editor document. Never fails: text the reader cannot take apart becomes one
 * paragraph holding the raw text, so a teacher's document always opens.
 * @param {string} markdown
 * @param {{parse: (text: string) => PMNode}} [reader] the dialect reader; tests give a failing one
 * @returns {PMNode}
 */
export function parseMarkdown(markdown, reader = parser) {
  const text = String(markdown ?? '');
  try {
    const parsed = reader.parse(text);
    if (!needsNormalizing(parsed)) return parsed;
    return PMNode.fromJSON(editorSchema, normalizeNode(/** @type {JsonNode} */ (parsed.toJSON())));
  } catch {
    const para = text ? [editorSchema.text(text)] : [];
    return editorSchema.node('doc', null, [editorSchema.node('paragraph', null, para)]);
  }
}

// ---------------------------------------------------------------- writer

/** @param {any} state @param {PMNode} node */
function writeAlignedInline(state, node) {
  const align = node.attrs.align;
  const tagged = Boolean(align) && align !== 'left';
  if (tagged) state.write(`[align=${alignmentForWriting(align)}]`);
  state.renderInline(node, !tagged);
  if (tagged) state.write(alignClose);
  state.closeBlock(node);
}

/** @param {PMNode} cell */
function cellText(cell) {
  return cell.textBetween(0, cell.content.size, ' ', ' ').replace(/\s+/g, ' ').trim();
}

/** @param {any} state @param {PMNode} node */
function writeTable(state, node) {
  /** @type {string[][]} */
  const rows = [];
  node.forEach((row) => {
    /** @type {string[]} */
    const cells = [];
    // A cell's "|" would split it when read again, so it is escaped like any markdown character.
    row.forEach((cell) => cells.push(state.esc(cellText(cell)).replace(/\|/g, '\\|')));
    rows.push(cells);
  });
  const columns = Math.max(1, ...rows.map((r) => r.length));
  /** @param {string[]} cells */
  const line = (cells) => {
    const full = [...cells];
    while (full.length < columns) full.push('');
    return `| ${full.join(' | ')} |`;
  };
  const lines = [line(rows[0] || []), line(Array(columns).fill('---')), ...rows.slice(1).map(line)];
  lines.forEach((l, i) => {
    if (i > 0) state.ensureNewLine();
    state.write(l);
  });
  state.closeBlock(node);
}

/**
 * The writer's state, keeping the text written as a list of pieces joined once at the end. The
 * library's state appends to one string and reads its last character before every block; reading
 * a character of a string grown by appending copies the whole of it, so writing cost the square
 * of the document's length (a second and more for a long nested list, at every snapshot). What is
 * written is the library's, character for character: these are its own steps over the pieces.
 */
// The library declares the state's working fields internal; this subclass uses them as it does.
const LibraryWriterState = /** @type {any} */ (MarkdownSerializerState);

class PieceWriterState extends LibraryWriterState {
  /** @param {any} nodes @param {any} marks @param {any} options */
  constructor(nodes, marks, options) {
    super(nodes, marks, options);
    /** @type {string[]} */
    this.pieces = [];
    /** The last two characters written. */
    this.tail = '';
  }

  // The library's constructor sets `out`; everything after that goes through `append`.
  get out() {
    const text = this.pieces ? this.pieces.join('') : '';
    if (this.pieces) this.pieces = text ? [text] : [];
    return text;
  }

  set out(text) {
    this.pieces = text ? [String(text)] : [];
    this.tail = String(text).slice(-2);
  }

  /** @param {string} text */
  append(text) {
    if (!text) return;
    this.pieces.push(text);
    this.tail = (this.tail + text).slice(-2);
  }

  atBlank() {
    return this.pieces.length === 0 || this.tail.endsWith('\n');
  }

  ensureNewLine() {
    if (!this.atBlank()) this.append('\n');
  }

  flushClose(size = 2) {
    if (!this.closed) return;
    if (!this.atBlank()) this.append('\n');
    if (size > 1) {
      let delimMin = this.delim;
      const trim = /\s+$/.exec(delimMin);
      if (trim) delimMin = delimMin.slice(0, delimMin.length - trim[0].length);
      for (let i = 1; i < size; i++) this.append(`${delimMin}\n`);
    }
    this.closed = null;
  }

  /** @param {string} [content] */
  write(content) {
    this.flushClose();
    if (this.delim && this.atBlank()) this.append(this.delim);
    if (content) this.append(content);
  }

  /** @param {string} text @param {boolean} [escape] */
  text(text, escape = true) {
    const lines = text.split('\n');
    for (let i = 0; i < lines.length; i++) {
      this.write();
      // An exclamation mark in front of a link is escaped, as the library does.
      if (!escape && lines[i][0] === '[' && /(^|[^\\])!$/.test(this.tail)) {
        const last = /** @type {string} */ (this.pieces.pop());
        this.pieces.push(last.slice(0, -1));
        this.tail = this.tail.slice(0, -1);
        this.append('\\!');
      }
      this.append(escape ? this.esc(lines[i], this.atBlockStart) : lines[i]);
      if (i !== lines.length - 1) this.append('\n');
    }
  }
}

/** The library's writer over the piece-keeping state. */
class DialectSerializer extends MarkdownSerializer {
  /** @param {PMNode} content @param {object} [options] */
  serialize(content, options = {}) {
    const state = new PieceWriterState(this.nodes, this.marks, { ...this.options, ...options });
    state.renderContent(content);
    return state.out;
  }
}

/** The dialect's writer (its rules are the library's writer's, given here). */
export const dialectWriter = new DialectSerializer(
  {
    ...defaultMarkdownSerializer.nodes,
    text(state, node) {
      state.text((node.text || '').replace(/\t/g, tabToken), !(/** @type {any} */ (state).inAutolink));
    },
    paragraph: writeAlignedInline,
    heading(state, node) {
      state.write(`${state.repeat('#', node.attrs.level)} `);
      writeAlignedInline(state, node);
    },
    table: writeTable,
    table_row() {},
    table_cell() {},
  },
  {
    ...defaultMarkdownSerializer.marks,
    underline: { open: '[u]', close: '[/u]', mixable: true },
    highlight: {
      open: (_state, mark) => {
        const c = normalizeHighlightColor(mark.attrs.color);
        return c === defaultHighlightColor ? '[highlight]' : `[highlight=${c}]`;
      },
      close: '[/highlight]',
      mixable: true,
    },
    font_family: { open: (_s, mark) => `[font=${normalizeFontFamily(mark.attrs.family)}]`, close: '[/font]' },
    font_size: { open: (_s, mark) => `[size=${normalizeFontSize(mark.attrs.size)}]`, close: '[/size]' },
  },
);

/** Editor document -> dialect text. @param {PMNode} doc */
export function serializeDocument(doc) {
  return dialectWriter.serialize(doc);
}
