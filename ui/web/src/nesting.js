// @ts-check
// How deep lists and block quotes nest. The editor makes at most `nestingLimit` levels of them
// (lists and quotes counted together, as word processors stop lists at nine): Tab and the toolbar
// refuse to go deeper, and a change that would nest deeper anyway (a paste into a deep list item)
// has its deeper content lifted to the last level it may reach. A document that is already deeper
// (written before this limit, or by hand) keeps its nesting; only changes are held to it.
// Pure: works on documents and transactions, no DOM.
import { Fragment } from 'prosemirror-model';
import { Plugin } from 'prosemirror-state';
import { isHistoryTransaction } from 'prosemirror-history';
import { readNesting } from './markdown_tokenizer.js';

/** Levels of lists and block quotes the editor makes. */
export const nestingLimit = 9;

const containerNames = new Set(['bullet_list', 'ordered_list', 'blockquote']);

/** @param {import('prosemirror-model').Node} node */
export const isContainer = (node) => containerNames.has(node.type.name);

/** @param {import('prosemirror-model').Node} node */
const isList = (node) => node.type.name === 'bullet_list' || node.type.name === 'ordered_list';

/**
 * The levels of the reader's a container takes (markdown_tokenizer.js): a list two (the list and its items),
 * a quote one.
 * @param {import('prosemirror-model').Node} node
 */
const readerLevels = (node) => (isList(node) ? 2 : isContainer(node) ? 1 : 0);

/**
 * How the lists and block quotes at the nodes touching [from, to] nest, the containers around the
 * range included: the deepest nesting, and the deepest reader level a container there begins at
 * (-1 without containers).
 * @param {import('prosemirror-model').Node} doc @param {number} from @param {number} to
 */
function nestingIn(doc, from, to) {
  let deepest = 0;
  let opening = -1;
  /** @param {import('prosemirror-model').Node} node @param {number} start @param {number} depth @param {number} level */
  const walk = (node, start, depth, level) => {
    deepest = Math.max(deepest, depth);
    node.forEach((child, offset) => {
      const pos = start + offset;
      if (pos > to || pos + child.nodeSize < from) return;
      if (isContainer(child)) opening = Math.max(opening, level);
      walk(child, pos + 1, depth + (isContainer(child) ? 1 : 0), level + readerLevels(child));
    });
  };
  walk(doc, 0, 0, 0);
  return { deepest, opening };
}

/**
 * The deepest nesting of lists and block quotes at any node touching [from, to], the containers
 * around the range included.
 * @param {import('prosemirror-model').Node} doc @param {number} from @param {number} to
 */
export function deepestNesting(doc, from, to) {
  return nestingIn(doc, from, to).deepest;
}

/**
 * The range a transaction changed, in its new document and in its old one (null when it changed
 * nothing).
 * @param {import('prosemirror-state').Transaction} tr
 * @returns {{from: number, to: number, oldFrom: number, oldTo: number} | null}
 */
export function changedRange(tr) {
  let from = Infinity;
  let to = -Infinity;
  const maps = tr.mapping.maps;
  maps.forEach((map, i) => {
    map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      const rest = tr.mapping.slice(i + 1);
      from = Math.min(from, rest.map(newStart, -1));
      to = Math.max(to, rest.map(newEnd, 1));
    });
  });
  if (from > to) return null;
  const back = tr.mapping.invert();
  return { from, to, oldFrom: back.map(from, -1), oldTo: back.map(to, 1) };
}

/**
 * Whether every step only writes or removes inline content inside one text block (typing,
 * deleting letters): such a change nests nothing, and is not walked.
 * @param {import('prosemirror-state').Transaction} tr
 */
function inlineOnly(tr) {
  return tr.steps.every((step, i) => {
    const { from, to, slice } = /** @type {any} */ (step);
    if (typeof from !== 'number' || typeof to !== 'number' || !slice || 'gapFrom' in step) return false;
    let blocks = false;
    slice.content.forEach((/** @type {import('prosemirror-model').Node} */ node) => {
      if (node.isBlock) blocks = true;
    });
    if (blocks) return false;
    const $from = tr.docs[i].resolve(from);
    return $from.parent.isTextblock && (to === from || $from.sameParent(tr.docs[i].resolve(to)));
  });
}

/**
 * How deep a transaction may leave the lists and quotes it touched, when it nests them deeper than
 * that; null when it stays within it. A place that was already deeper keeps its own depth as the
 * bound, so an old deep document stays editable; but nothing may begin where the reader reads
 * flat (a quote that deep counts less than a list, so an old quote's depth is no bound for lists).
 * @param {import('prosemirror-state').Transaction} tr
 */
export function excessNesting(tr) {
  if (!tr.docChanged || inlineOnly(tr)) return null;
  const range = changedRange(tr);
  if (!range) return null;
  const after = nestingIn(tr.doc, range.from, range.to);
  if (after.deepest <= nestingLimit) return null;
  const allowed = Math.max(nestingLimit, deepestNesting(tr.before, range.oldFrom, range.oldTo));
  return after.deepest > allowed || after.opening >= readNesting ? { allowed, from: range.from, to: range.to } : null;
}

/**
 * A command held to the limit: it runs only when its change nests no deeper than allowed.
 * @param {import('prosemirror-state').Command} command @returns {import('prosemirror-state').Command}
 */
export function withinNestingLimit(command) {
  return (st, dispatch, view) => {
    /** @type {import('prosemirror-state').Transaction | null} */
    let made = null;
    if (!command(st, (tr) => (made = tr), view)) return false;
    if (!made || excessNesting(made)) return false;
    if (dispatch) dispatch(made);
    return true;
  };
}

// ---------------------------------------------------------------- lifting

/**
 * The blocks of a fragment with every list and quote taken away around them, in reading order.
 * @param {Fragment} fragment @returns {import('prosemirror-model').Node[]}
 */
function flatBlocks(fragment) {
  /** @type {import('prosemirror-model').Node[]} */
  const out = [];
  fragment.forEach((child) => {
    if (isList(child)) child.forEach((item) => out.push(...flatBlocks(item.content)));
    else if (isContainer(child)) out.push(...flatBlocks(child.content));
    else out.push(child);
  });
  return out;
}

/**
 * The items of a list with every deeper list lifted to items beside them and every quote inside
 * taken away, in reading order. An item's blocks after a lifted list go to the last lifted item.
 * @param {import('prosemirror-model').Node} list @returns {import('prosemirror-model').Node[]}
 */
function flatItems(list) {
  /** @type {import('prosemirror-model').Node[]} */
  const out = [];
  list.forEach((item) => {
    /** @type {{type: import('prosemirror-model').NodeType, attrs: any, blocks: import('prosemirror-model').Node[]}} */
    let current = { type: item.type, attrs: item.attrs, blocks: [] };
    const close = () => out.push(current.type.create(current.attrs, Fragment.from(current.blocks)));
    item.forEach((child) => {
      if (isList(child)) {
        close();
        const lifted = flatItems(child);
        const last = /** @type {import('prosemirror-model').Node} */ (lifted.pop());
        out.push(...lifted);
        current = { type: last.type, attrs: last.attrs, blocks: [...last.content.content] };
      } else if (isContainer(child)) current.blocks.push(...flatBlocks(child.content));
      else current.blocks.push(child);
    });
    close();
  });
  return out;
}

/**
 * Lifts one list or quote that nests too deep: a list inside a list item becomes items beside
 * that item, anything else gives up its wrapping.
 * @param {import('prosemirror-state').Transaction} tr @param {number} pos the position before it
 */
function liftContainer(tr, pos) {
  const $pos = tr.doc.resolve(pos);
  const node = /** @type {import('prosemirror-model').Node} */ ($pos.nodeAfter);
  const parent = $pos.parent;
  const index = $pos.index();
  if (isList(node) && parent.type.name === 'list_item' && index > 0) {
    const before = [];
    const after = [];
    parent.forEach((child, _offset, i) => {
      if (i < index) before.push(child);
      else if (i > index) after.push(child);
    });
    const items = flatItems(node);
    const last = /** @type {import('prosemirror-model').Node} */ (items.pop());
    items.push(last.type.create(last.attrs, Fragment.from([...last.content.content, ...after])));
    const kept = parent.type.create(parent.attrs, Fragment.from(before));
    tr.replaceWith($pos.before(), $pos.after(), [kept, ...items]);
    return;
  }
  const blocks = isList(node) ? flatBlocks(Fragment.from(node)) : flatBlocks(node.content);
  tr.replaceWith(pos, pos + node.nodeSize, blocks);
}

/**
 * Positions of the outermost lists and quotes in [from, to] nested deeper than `allowed`, or
 * beginning where the reader reads flat, last first.
 * @param {import('prosemirror-model').Node} doc @param {number} from @param {number} to @param {number} allowed
 */
function tooDeep(doc, from, to, allowed) {
  /** @type {number[]} */
  const found = [];
  /** @param {import('prosemirror-model').Node} node @param {number} start @param {number} depth @param {number} level */
  const walk = (node, start, depth, level) => {
    node.forEach((child, offset) => {
      const pos = start + offset;
      if (pos > to || pos + child.nodeSize < from) return;
      const d = depth + (isContainer(child) ? 1 : 0);
      if (isContainer(child) && (d > allowed || level >= readNesting)) found.push(pos);
      else walk(child, pos + 1, d, level + readerLevels(child));
    });
  };
  walk(doc, 0, 0, 0);
  return found.reverse();
}

/**
 * Lifts, in `tr`, the lists and quotes in [from, to] of its document nested deeper than `allowed`.
 * @param {import('prosemirror-state').Transaction} tr @param {{allowed: number, from: number, to: number}} excess
 */
export function liftExcessNesting(tr, excess) {
  for (const pos of tooDeep(tr.doc, excess.from, excess.to, excess.allowed)) liftContainer(tr, pos);
  return tr;
}

/**
 * The editor's guard: after any change that nests lists or quotes deeper than allowed (a paste,
 * a join), the deeper content is lifted to the last allowed level. Undo and redo are left alone.
 */
export function nestingPlugin() {
  return new Plugin({
    appendTransaction(trs, _old, st) {
      const lift = st.tr;
      trs.forEach((tr, i) => {
        if (!tr.docChanged || isHistoryTransaction(tr)) return;
        const excess = excessNesting(tr);
        if (!excess) return;
        // The range as it lies after the rest of the batch and the lifts made so far.
        let { from, to } = excess;
        for (const later of [...trs.slice(i + 1).map((t) => t.mapping), lift.mapping]) {
          from = later.map(from, -1);
          to = later.map(to, 1);
        }
        liftExcessNesting(lift, { allowed: excess.allowed, from, to });
      });
      return lift.docChanged ? lift : null;
    },
  });
}
