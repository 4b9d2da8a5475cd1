// @ts-check
// The reader: dialect text -> editor document. The tokens become nodes, the dialect's quirks (tab
// tokens, alignment tags, code blocks) are read as it says, and the document is brought to the
// normal form the writer keeps. It never fails, so a teacher's document always opens.
import { Node as PMNode } from 'prosemirror-model';
import { MarkdownParser, defaultMarkdownParser } from 'prosemirror-markdown';
import { normalizeFontFamily, normalizeFontSize } from './fonts.js';
import { normalizeHighlightColor } from './highlight_colors.js';
import { dialectMarkdown } from './markdown_tokenizer.js';
import { normalDocument } from './normal_form.js';
import { alignClose, editorSchema, tabToken } from './schema.js';

/**
 * An image's description: the text of all its label, as markdown-it gives it to HTML (the
 * library's default takes the label's first piece only, so "a\*b" read as "a").
 * @param {import('markdown-it').Token[] | null} children
 * @returns {string}
 */
function altText(children) {
  let out = '';
  for (const tok of children || []) {
    if (tok.type === 'text' || tok.type === 'text_special' || tok.type === 'code_inline') out += tok.content;
    else if (tok.type === 'softbreak' || tok.type === 'hardbreak') out += ' ';
    else if (tok.type === 'image') out += altText(tok.children);
  }
  return out;
}

const parser = new MarkdownParser(editorSchema, dialectMarkdown, {
  ...defaultMarkdownParser.tokens,
  // A list written from 0 starts at 0 (the library's default reads it as 1).
  ordered_list: { block: 'ordered_list', getAttrs: (tok) => ({ order: tok.attrGet('start') === null ? 1 : Number(tok.attrGet('start')) }) },
  image: {
    node: 'image',
    getAttrs: (tok) => ({ src: tok.attrGet('src'), title: tok.attrGet('title') || null, alt: altText(tok.children) || null }),
  },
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
 * The tab tokens, alignment tags and code blocks of a parsed document read as the dialect says.
 * @param {PMNode} doc
 */
function withQuirks(doc) {
  return needsNormalizing(doc) ? PMNode.fromJSON(editorSchema, normalizeNode(/** @type {JsonNode} */ (doc.toJSON()))) : doc;
}

/**
 * A parsed document in the dialect's normal form. The two steps are taken until neither changes
 * anything: trimming a paragraph's blanks can bare an alignment tag, unwrapping one bare blanks.
 * @param {PMNode} parsed
 */
function readDocument(parsed) {
  let doc = parsed;
  for (let round = 0; round < 16; round++) {
    const next = normalDocument(withQuirks(doc));
    if (next === doc || next.eq(doc)) return next;
    doc = next;
  }
  return doc;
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
    return readDocument(reader.parse(text));
  } catch {
    const para = text ? [editorSchema.text(text)] : [];
    return normalDocument(editorSchema.node('doc', null, [editorSchema.node('paragraph', null, para)]));
  }
}
