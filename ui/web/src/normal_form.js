// @ts-check
// The dialect's normal form, which the reader and the writer both apply: what the dialect has no
// form for, taken away alike before writing and after reading, so that a saved document reads
// back as itself and a stored text reads the same after its first save:
// - blanks at the ends of a left-aligned paragraph or heading, and spaces after a line break
//   (markdown drops them);
// - blanks at the ends of italic and bold, where a delimiter beside them would not be one; where
//   italic and bold overlap without one holding the other, the one that began later ends with
//   the other and begins again, and its blanks there are at its ends too;
// - line breaks ending a paragraph; line breaks in a heading (one line in markdown) as blanks;
// - code on anything but text, and line ends in code (as blanks);
// - links to addresses the reader refuses (an image at one gives way to its description);
// - an empty left-aligned paragraph where the schema needs none;
// - in a table cell, all but its text, with its blanks collapsed.
import { Fragment, Mark } from 'prosemirror-model';
import { dialectMarkdown } from './markdown_tokenizer.js';
import { alignmentForWriting, editorSchema } from './schema.js';

/** @typedef {import('prosemirror-model').Node} PMNode */

/** Blanks a paragraph loses at its ends (tabs, line feeds and returns are written otherwise). */
const leadingEndBlanks = /^[^\S\t\n\r]+/;
const trailingEndBlanks = /[^\S\t\n\r]+$/;
/** Blanks beside which an emphasis delimiter is none. */
const leadingEmphasisBlanks = /^[\v\f \u00a0\u1680\u2000-\u200a\u202f\u205f\u3000]+/;
export const trailingEmphasisBlanks = /[\v\f \u00a0\u1680\u2000-\u200a\u202f\u205f\u3000]+$/;

/** @param {string} href */
export const acceptedAddress = (href) => dialectMarkdown.validateLink(dialectMarkdown.normalizeLink(href));

/** @param {PMNode} block */
export const isTagged = (block) => alignmentForWriting(block.attrs.align) !== 'left';

/**
 * A node as the inline normal form takes it: a line break of a heading as a blank, no code on
 * what is not text, line feeds in code as blanks, no link to an address the reader refuses (an
 * image at one gives way to its description).
 * @param {PMNode} node @param {boolean} heading @returns {PMNode | null}
 */
function normalLeaf(node, heading) {
  const s = editorSchema;
  if (heading && node.type === s.nodes.hard_break) return s.text(' ');
  if (node.type === s.nodes.image && !acceptedAddress(node.attrs.src || '')) return node.attrs.alt ? s.text(node.attrs.alt, node.marks) : null;
  const marks = node.marks.filter((m) => (m.type !== s.marks.code || node.isText) && (m.type !== s.marks.link || acceptedAddress(m.attrs.href || '')));
  let out = marks.length === node.marks.length ? node : node.mark(marks);
  // A line ends a code span's text for the reader: line feeds and separators in code are blanks.
  if (out.isText && s.marks.code.isInSet(marks) && /[\n\r\u2028\u2029]/.test(out.text || '')) out = withText(out, (out.text || '').replace(/\r\n?|[\n\u2028\u2029]/g, ' '));
  return out;
}

/** A text node's marks on another text. @param {PMNode} node @param {string} text */
const withText = (node, text) => editorSchema.text(text, node.marks);

/** Adjacent texts of the same marks as one. @param {PMNode[]} nodes */
function joined(nodes) {
  /** @type {PMNode[]} */
  const out = [];
  Fragment.fromArray(nodes).forEach((n) => out.push(n));
  return out;
}

/**
 * The runs of italic and of bold as the writer writes them: each as long as the mark goes on,
 * except where italic and bold overlap without one holding the other, where the one that began
 * later is closed with the other and opened again after it.
 * @param {PMNode[]} nodes @returns {{type: import('prosemirror-model').MarkType, from: number, to: number}[]}
 */
function emphasisRuns(nodes) {
  /** @type {{type: import('prosemirror-model').MarkType, from: number, to: number}[]} */
  let runs = [];
  for (const type of [editorSchema.marks.em, editorSchema.marks.strong]) {
    for (let i = 0; i < nodes.length; i++) {
      if (!type.isInSet(nodes[i].marks) || (i > 0 && type.isInSet(nodes[i - 1].marks))) continue;
      let j = i;
      while (j + 1 < nodes.length && type.isInSet(nodes[j + 1].marks)) j += 1;
      runs.push({ type, from: i, to: j });
    }
  }
  for (let crossed = true; crossed; ) {
    crossed = false;
    for (const a of runs) {
      const b = runs.find((r) => r.type !== a.type && a.from < r.from && r.from <= a.to && a.to < r.to);
      if (!b) continue;
      runs = runs.filter((r) => r !== b).concat([{ type: b.type, from: b.from, to: a.to }, { type: b.type, from: a.to + 1, to: b.to }]);
      crossed = true;
      break;
    }
  }
  return runs;
}

/**
 * Blanks at the ends of a run of italic or bold lose that mark (the first such run found; the
 * normal form's passes take the others). Code is written between backticks: its blanks never
 * stand beside a delimiter.
 * @param {PMNode[]} nodes
 */
function expelBlanks(nodes) {
  const code = editorSchema.marks.code;
  /** @param {PMNode} n */
  const plain = (n) => n.isText && !code.isInSet(n.marks);
  const run = emphasisRuns(nodes).find(
    ({ from, to }) =>
      (plain(nodes[from]) && leadingEmphasisBlanks.test(nodes[from].text || '')) || (plain(nodes[to]) && trailingEmphasisBlanks.test(nodes[to].text || '')),
  );
  if (!run) return nodes;
  /** @type {PMNode[]} */
  const out = [];
  nodes.forEach((n, i) => {
    if ((i !== run.from && i !== run.to) || !plain(n)) return out.push(n);
    let text = n.text || '';
    let lead = '';
    let trail = '';
    if (i === run.from) {
      lead = leadingEmphasisBlanks.exec(text)?.[0] || '';
      text = text.slice(lead.length);
    }
    if (i === run.to && text) {
      trail = trailingEmphasisBlanks.exec(text)?.[0] || '';
      text = text.slice(0, text.length - trail.length);
    }
    const without = run.type.removeFromSet(n.marks);
    if (lead) out.push(editorSchema.text(lead, without));
    if (text) out.push(withText(n, text));
    if (trail) out.push(editorSchema.text(trail, without));
  });
  return out;
}

/**
 * One pass of the inline normal form; the same array when it changes nothing.
 * @param {PMNode[]} nodes @param {boolean} tagged
 */
function normalPass(nodes, tagged) {
  const s = editorSchema;
  let out = nodes.slice();
  // A line break ends no paragraph: markdown has no line break without a line after it.
  while (out.length && out[out.length - 1].type === s.nodes.hard_break) out.pop();
  // A line break keeps the marks the line after it goes on with.
  out = out.map((n, i) => {
    if (n.type !== s.nodes.hard_break) return n;
    const marks = n.marks.filter((m) => m.isInSet(out[i + 1].marks));
    return marks.length === n.marks.length ? n : n.mark(marks);
  });
  out = expelBlanks(out);
  if (!tagged) {
    const first = out[0];
    if (first && first.isText && first.marks.length === 0 && leadingEndBlanks.test(first.text || '')) {
      const text = (first.text || '').replace(leadingEndBlanks, '');
      out = text ? [withText(first, text), ...out.slice(1)] : out.slice(1);
    }
    const last = out[out.length - 1];
    if (last && last.isText && last.marks.length === 0 && trailingEndBlanks.test(last.text || '')) {
      const text = (last.text || '').replace(trailingEndBlanks, '');
      out = text ? [...out.slice(0, -1), withText(last, text)] : out.slice(0, -1);
    }
  }
  // Spaces written first on the line after a line break are not read.
  for (let i = 0; i + 1 < out.length; i++) {
    const br = out[i];
    const next = out[i + 1];
    if (br.type !== s.nodes.hard_break || !next.isText || !Mark.sameSet(br.marks, next.marks) || !(next.text || '').startsWith(' ')) continue;
    const text = (next.text || '').replace(/^ +/, '');
    out.splice(i + 1, 1, ...(text ? [withText(next, text)] : []));
  }
  out = joined(out);
  return out.length === nodes.length && out.every((n, i) => n === nodes[i] || n.eq(nodes[i])) ? nodes : out;
}

/** @type {WeakMap<PMNode, PMNode[]>} */
const inlineForms = new WeakMap();

/**
 * The inline content of a paragraph or heading in the form the dialect keeps.
 * @param {PMNode} block @returns {PMNode[]}
 */
export function normalInline(block) {
  const known = inlineForms.get(block);
  if (known) return known;
  const heading = block.type.name === 'heading';
  /** @type {PMNode[]} */
  let nodes = [];
  block.forEach((child) => {
    const n = normalLeaf(child, heading);
    if (n) nodes.push(n);
  });
  nodes = joined(nodes);
  for (let round = 0; round < 64; round++) {
    const next = normalPass(nodes, isTagged(block));
    if (next === nodes) break;
    nodes = next;
  }
  inlineForms.set(block, nodes);
  return nodes;
}

/** An empty left-aligned paragraph: the dialect writes nothing for it. @param {PMNode | null | undefined} node */
export function isDroppedParagraph(node) {
  return Boolean(node) && /** @type {PMNode} */ (node).type.name === 'paragraph' && !isTagged(/** @type {PMNode} */ (node)) && normalInline(/** @type {PMNode} */ (node)).length === 0;
}

/** A table cell's text as the dialect writes it: blanks collapsed, no marks. @param {PMNode} cell */
export function cellText(cell) {
  return cell.textBetween(0, cell.content.size, ' ', ' ').replace(/\s+/g, ' ').trim();
}

/** @param {PMNode} node @param {PMNode[]} content */
const sameContent = (node, content) => node.childCount === content.length && content.every((c, i) => c === node.child(i));

/**
 * A document in the form the dialect keeps; the same node where nothing changes.
 * @param {PMNode} node @returns {PMNode}
 */
export function normalDocument(node) {
  const s = editorSchema;
  const name = node.type.name;
  if (name === 'paragraph' || name === 'heading') {
    const content = normalInline(node);
    const align = alignmentForWriting(node.attrs.align);
    return align === node.attrs.align && sameContent(node, content) ? node : node.type.create({ ...node.attrs, align }, content);
  }
  if (name === 'table_cell') {
    const text = cellText(node);
    const kept = node.childCount === (text ? 1 : 0) && (!text || (node.child(0).isText && node.child(0).marks.length === 0 && node.child(0).text === text));
    return kept ? node : node.type.create(node.attrs, text ? [s.text(text)] : []);
  }
  if (node.isLeaf || node.isTextblock) return node;
  /** @type {PMNode[]} */
  let children = [];
  node.forEach((child) => {
    const n = normalDocument(child);
    if (!isDroppedParagraph(n)) children.push(n);
  });
  if (name === 'table') {
    // Every row as long as the longest: the writer pads the shorter ones.
    const columns = Math.max(...children.map((r) => r.childCount));
    children = children.map((row) => {
      if (row.childCount === columns) return row;
      const cells = [];
      row.forEach((c) => cells.push(c));
      while (cells.length < columns) cells.push(s.nodes.table_cell.create());
      return row.type.create(row.attrs, cells);
    });
  }
  if (sameContent(node, children)) return node;
  return node.type.createAndFill(node.attrs, children) || node.type.create(node.attrs, children);
}
