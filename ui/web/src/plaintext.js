// @ts-check
// The document's plain text and the one mapping between its offsets and editor positions.
// Annotation anchoring and spellcheck both count in this text, so the text and the mapping come
// from the same walk: a node the text counts (a horizontal rule, any other leaf block) is a
// segment of the mapping too, and an offset behind it lands where the text says it does.
// Offsets are UTF-16 code units, as editor positions are inside text.
import { fontFamilies } from './fonts.js';

export const blockSeparator = '\n\n';
export const leafText = '\n';

/**
 * One stretch of the plain text that sits at consecutive editor positions: the content of a
 * textblock (inline leaves one "\n" each), or the "\n" of a leaf block (from just before the
 * node to just after it).
 * @typedef {{start: number, end: number, docStart: number, docEnd: number}} Segment
 * @typedef {{text: string, segments: Segment[]}} PlainTextMap
 */

/** @param {import('prosemirror-model').Node} node */
function inlineText(node) {
  let out = '';
  node.forEach((child) => {
    if (child.isText) out += child.text;
    else if (child.isLeaf) out += leafText;
    else out += inlineText(child);
  });
  return out;
}

/** @type {WeakMap<import('prosemirror-model').Node, PlainTextMap>} */
const cache = new WeakMap();

/**
 * The plain text of a document with its segments: textblocks joined by "\n\n", every inline leaf
 * "\n", a leaf block "\n" with a separator before it like any block; containers add nothing.
 * @param {import('prosemirror-model').Node} doc @returns {PlainTextMap}
 */
export function plainTextMap(doc) {
  const known = cache.get(doc);
  if (known) return known;
  /** @type {string[]} */
  const parts = [];
  /** @type {Segment[]} */
  const segments = [];
  let length = 0;
  /** @param {string} text @param {number} docStart @param {number} docSize */
  const add = (text, docStart, docSize) => {
    if (segments.length > 0) {
      parts.push(blockSeparator);
      length += blockSeparator.length;
    }
    segments.push({ start: length, end: length + text.length, docStart, docEnd: docStart + docSize });
    parts.push(text);
    length += text.length;
  };
  doc.descendants((node, pos) => {
    if (node.isTextblock) {
      add(inlineText(node), pos + 1, node.content.size);
      return false;
    }
    if (node.isBlock && node.isLeaf) {
      add(leafText, pos, node.nodeSize);
      return false;
    }
    return !node.isInline;
  });
  const map = { text: parts.join(''), segments };
  cache.set(doc, map);
  return map;
}

/** @param {import('prosemirror-model').Node} doc */
export function documentPlainText(doc) {
  return plainTextMap(doc).text;
}

/**
 * The editor position of a plain-text offset. An offset inside a separator goes to the end of the
 * block before it; the offset where the next block starts goes there only with a positive bias,
 * so a range's start can open the next block while its end stays behind the previous one.
 * @param {import('prosemirror-model').Node} doc @param {number} offset @param {number} bias
 */
export function plainOffsetToDocPos(doc, offset, bias) {
  const { segments } = plainTextMap(doc);
  if (segments.length === 0) return 0;
  const o = Math.max(0, Number(offset) || 0);
  for (let i = 0; i < segments.length; i += 1) {
    const s = segments[i];
    if (o < s.start || (o === s.start && i > 0 && bias <= 0)) return segments[i - 1].docEnd;
    if (o <= s.end) return s.docStart + (o - s.start);
  }
  return segments[segments.length - 1].docEnd;
}

/**
 * The plain-text offset of an editor position: inside a segment its offset there, between two
 * segments the start of the later one, past the last the text's length.
 * @param {import('prosemirror-model').Node} doc @param {number} pos
 */
export function docPosToPlainOffset(doc, pos) {
  const { text, segments } = plainTextMap(doc);
  for (const s of segments) {
    if (s.docEnd >= pos) return s.start + Math.min(s.end - s.start, Math.max(0, pos - s.docStart));
  }
  return text.length;
}

const fontKeys = fontFamilies.map((f) => f.key.replace(/[-]/g, '\\-')).join('|');
const formattingTags = new RegExp(
  `\\[(?:u|/u|highlight|/highlight|/font|/size|font=(?:${fontKeys})|size=(?:100|[1-9][0-9]|[0-9]))\\]`,
  'gi',
);

/** Markdown without the dialect's formatting tags; colour, alignment and tab tags stay. @param {unknown} markdown */
export function stripBracketTags(markdown) {
  return String(markdown ?? '').replace(formattingTags, '');
}
