// @ts-check
// The editor kit's half of the place the student was (place.js): the selection put back into the
// editor, and a place in one document put into another that holds the same text, less or more of it: the text
// blocks of the two are matched by their text less its blanks (the stored form trims and collapses
// blanks, and writes a heading's line breaks as blanks), and a place goes to the same spot of its
// block's text in the block matched to it. A block the other document lacks (an empty paragraph the stored
// form drops) sends the place to the nearest point of the text that stays: the end of the block
// before it, else the start of the one after.
import { diffArrays, diffChars } from 'diff';
import { Selection, TextSelection } from 'prosemirror-state';

/** @typedef {import('prosemirror-model').Node} PMNode */
/** @typedef {{start: number, text: string}} Block a text block: where its content starts, and its text (an inline object as one character) */

/** Past this many blocks or characters changed, the two are not taken for the same text. */
const maxEdits = 4000;
/** Nor when matching them takes longer than this (ms): a reload does not wait on it. */
const maxMatchMs = 250;

/** A block's text as the two documents are matched by: without blanks or objects. @param {string} text */
const ink = (text) => text.replace(/[\s\ufffc]/gu, '');

/** @param {PMNode} doc @returns {Block[]} */
function textBlocks(doc) {
  /** @type {Block[]} */
  const out = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    out.push({ start: pos + 1, text: node.textBetween(0, node.content.size, '', '\ufffc') });
    return false;
  });
  return out;
}

/** How much two texts share: their common start and end. @param {string} x @param {string} y */
function likeness(x, y) {
  let start = 0;
  while (start < x.length && start < y.length && x[start] === y[start]) start += 1;
  let end = 0;
  while (end < x.length - start && end < y.length - start && x[x.length - 1 - end] === y[y.length - 1 - end]) end += 1;
  return start + end;
}

/** Past this many pairs to weigh, changed blocks are paired in order. */
const maxWeighed = 4096;

/**
 * Blocks that went paired with blocks that came, in order, as alike as they can be: for each that
 * went, the index of its block among those that came, or -1.
 * @param {string[]} went @param {string[]} came @returns {number[]}
 */
function pairAlike(went, came) {
  if (went.length * came.length > maxWeighed) return went.map((_, r) => (r < came.length ? r : -1));
  // best[r][k]: the most text shared pairing the first r that went with the first k that came.
  const best = Array.from({ length: went.length + 1 }, () => new Array(came.length + 1).fill(0));
  for (let r = 1; r <= went.length; r++) {
    for (let k = 1; k <= came.length; k++) {
      const shared = likeness(went[r - 1], came[k - 1]);
      best[r][k] = Math.max(best[r - 1][k], best[r][k - 1], shared ? best[r - 1][k - 1] + shared : 0);
    }
  }
  const pairs = went.map(() => -1);
  for (let r = went.length, k = came.length; r > 0 && k > 0; ) {
    const shared = likeness(went[r - 1], came[k - 1]);
    if (shared && best[r][k] === best[r - 1][k - 1] + shared) {
      pairs[r - 1] = k - 1;
      r -= 1;
      k -= 1;
    } else if (best[r][k] === best[r - 1][k]) r -= 1;
    else k -= 1;
  }
  return pairs;
}

/**
 * For each block of `from` that holds text, the index of its block in `to` (null: none), matched by
 * their inked text; blocks without any (an empty paragraph, a blank cell) are placed apart, as they
 * match one another by nothing.
 * @param {Block[]} from @param {Block[]} to @returns {Array<number | null> | null}
 */
function matchBlocks(from, to) {
  const inked = (/** @type {Block[]} */ blocks) => blocks.map((b, i) => ({ i, ink: ink(b.text) })).filter((b) => b.ink);
  const a = inked(from);
  const b = inked(to);
  const parts = diffArrays(a.map((x) => x.ink), b.map((x) => x.ink), { maxEditLength: maxEdits, timeout: maxMatchMs });
  if (!parts) return null;
  /** @type {Array<number | null>} */
  const match = from.map(() => null);
  let i = 0;
  let j = 0;
  for (let p = 0; p < parts.length; p++) {
    const part = parts[p];
    const n = part.count ?? part.value.length;
    if (part.added) {
      j += n;
    } else if (!part.removed) {
      for (let k = 0; k < n; k++) match[a[i + k].i] = b[j + k].i;
      i += n;
      j += n;
    } else {
      // Blocks whose text changed more than its blanks (an image the stored form writes as its
      // description, text written since): each goes to the block that came in its place and shares
      // most of its text, in order; one that shares none went.
      const next = parts[p + 1];
      const added = next?.added ? next.count ?? next.value.length : 0;
      const pairs = pairAlike(a.slice(i, i + n).map((x) => x.ink), b.slice(j, j + added).map((x) => x.ink));
      pairs.forEach((k, r) => {
        if (k >= 0) match[a[i + r].i] = b[j + k].i;
      });
      i += n;
      j += added;
      if (added) p += 1;
    }
  }
  return match;
}

/** A character that is no ink: a blank, or an object. @param {string} ch */
const isBlank = (ch) => /^[\s\ufffc]$/u.test(ch);

/**
 * The spot of `offset` of one text in another with the same ink: after as many of its characters,
 * and as many of the blanks after them as the other keeps.
 * @param {string} from @param {string} to @param {number} offset
 */
function offsetByInk(from, to, offset) {
  let inked = 0;
  let blanks = 0;
  for (let k = 0; k < offset; k++) {
    if (isBlank(from[k])) blanks += 1;
    else {
      inked += 1;
      blanks = 0;
    }
  }
  let at = 0;
  for (let seen = 0; seen < inked && at < to.length; at++) if (!isBlank(to[at])) seen += 1;
  for (; blanks > 0 && at < to.length && isBlank(to[at]); at++) blanks -= 1;
  return at;
}

/**
 * The spot of `offset` of one text in another: after the same characters; in text that went,
 * where it was.
 * @param {string} from @param {string} to @param {number} offset
 */
function offsetIn(from, to, offset) {
  if (ink(from) === ink(to)) return offsetByInk(from, to, offset);
  const parts = diffChars(from, to, { maxEditLength: maxEdits });
  if (!parts) return Math.min(offset, to.length);
  let a = 0;
  let b = 0;
  for (const part of parts) {
    const n = part.value.length;
    if (part.added) {
      b += n;
      continue;
    }
    if (offset <= a + n) return part.removed ? b : b + (offset - a);
    a += n;
    if (!part.removed) b += n;
  }
  return b;
}

/** @param {Block} from @param {Block} to @param {number} offset */
const spotIn = (from, to, offset) => to.start + (from.text === to.text ? offset : offsetIn(from.text, to.text, offset));

/**
 * The position in `to` of a position in `from`.
 * @param {Block[]} fromBlocks @param {Block[]} toBlocks @param {Array<number | null>} match
 * @param {number} pos
 */
function positionIn(fromBlocks, toBlocks, match, pos) {
  // The block the position is in; between blocks, the block after it (else the last one).
  let i = fromBlocks.findIndex((b) => pos <= b.start + b.text.length);
  if (i < 0) i = fromBlocks.length - 1;
  const block = fromBlocks[i];
  const offset = Math.max(0, Math.min(pos - block.start, block.text.length));
  const m = match[i];
  if (m !== null) return spotIn(block, toBlocks[m], offset);
  // A block without text, or one that went: between the blocks of text around it, in a block
  // without text there (the same one of them, counted from the text before), else the nearest
  // point of the text that stays.
  let before = i - 1;
  while (before >= 0 && match[before] === null) before -= 1;
  let after = i + 1;
  while (after < match.length && match[after] === null) after += 1;
  const low = before >= 0 ? /** @type {number} */ (match[before]) + 1 : 0;
  const high = after < match.length ? /** @type {number} */ (match[after]) : toBlocks.length;
  const blank = toBlocks.slice(low, high).filter((b) => !ink(b.text));
  if (!ink(block.text) && blank.length) {
    const nth = fromBlocks.slice(before + 1, i).filter((b) => !ink(b.text)).length;
    return spotIn(block, blank[Math.min(nth, blank.length - 1)], offset);
  }
  if (before >= 0) {
    const end = toBlocks[/** @type {number} */ (match[before])];
    return end.start + end.text.length;
  }
  if (after < match.length) return toBlocks[/** @type {number} */ (match[after])].start;
  return toBlocks[0].start;
}

/**
 * A selection of one document put into another: each end at the same spot of the text.
 * @param {PMNode} from @param {PMNode} to @param {{anchor: number, head: number}} selection
 * @returns {{anchor: number, head: number} | null} null when either has no text block, or the two
 *   hold too different texts
 */
export function placeIn(from, to, selection) {
  if (from.eq(to)) return { anchor: selection.anchor, head: selection.head };
  const fromBlocks = textBlocks(from);
  const toBlocks = textBlocks(to);
  if (!fromBlocks.length || !toBlocks.length) return null;
  const match = matchBlocks(fromBlocks, toBlocks);
  if (!match) return null;
  return {
    anchor: positionIn(fromBlocks, toBlocks, match, selection.anchor),
    head: positionIn(fromBlocks, toBlocks, match, selection.head),
  };
}

/**
 * Puts the selection back where it was, as far as the document allows (both ends inside it), else
 * the caret at the end of the text; the view is not scrolled. Answers whether the selection went
 * back where it was.
 * @param {import('prosemirror-view').EditorView} view @param {{anchor: number, head: number} | null} where
 */
export function resumeSelection(view, where) {
  const doc = view.state.doc;
  const size = doc.content.size;
  const fits = (/** @type {number} */ p) => Number.isInteger(p) && p >= 0 && p <= size;
  const back = where !== null && fits(where.anchor) && fits(where.head);
  const selection = back
    ? TextSelection.between(doc.resolve(where.anchor), doc.resolve(where.head))
    : Selection.atEnd(doc);
  view.dispatch(view.state.tr.setSelection(selection));
  return back;
}
