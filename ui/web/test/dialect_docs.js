// Documents the editor can hold, made at random, and what the dialect gives back of them: the one
// comparison the round-trip tests use. Shared by dialect.test.js and dialect_roundtrip.test.js.
import fc from 'fast-check';
import { Node as PMNode } from 'prosemirror-model';
import { alignmentForWriting, dialectMarkdown, editorSchema, fontFamilies, highlightColors, parseMarkdown, serializeDocument, tabToken } from '../src/dialect.js';
import { nestingLimit } from '../src/nesting.js';

const s = editorSchema;

/** The seed of a run: fixed, or chosen with DIALECT_SEED to search further or to repeat a failure. */
export const seed = Number(process.env.DIALECT_SEED || 20260104);

// ---------------------------------------------------------------- documents

/** What a student types, and what markdown reads as more than text. */
export const textTokens = [
  'word', 'essay', 'The', 'naïve', 'Über', 'straße', '日本語', 'x', 'a1', '42', 'café',
  '.', ',', '!', '?', ':', ';', '(', ')', '"', "'", '/', '@', '$', '%', '^', '{', '}', '=',
  '*', '**', '***', '+', '-', '--', '---', '1.', '2)', '0.', '10)', '999999999.', '1234567890.', '#', '##', '#######', '>', '|',
  '`', '``', '\\', '_', '__', '~', '~~', '~~~', '```', '===', '- - -', '* * *', '+ x',
  '[u]', '[/u]', '[highlight]', '[/highlight]', '[font=arial]', '[size=12]', '[align=center]', '[/align]', tabToken,
  '[', ']', '![x](y)', '[l](u)', '[x]: y', '&', '&amp;', '&#65;', '&#x41;', '&copy;', '&foo;', '&#10;',
  '<div>', '<b>x</b>', '<http://a.com>', '<a@b.co>', 'www.example.com', 'http://x.org/p?q=1', 'a@b.co', 'example.com', '//x.co',
  '😀', '👍🏽', ' ', '  ', '    ', '\t', '\u00a0', '\u2003', '\u3000', '\u2028', '\n',
];

const hrefs = ['https://example.com', 'http://a.com/x_(y)', 'https://a b/c', 'mailto:a@b.co', '#part', 'https://ä.com/ö?q="x"&amp;y', 'u', 'tel:+1 555'];
const titles = [null, null, 'Title', 'say "hi"', 'back\\slash\\', 'a & b', 'x&amp;y'];
const fontKeys = fontFamilies.map((f) => f.key);

/** A small seeded generator (mulberry32): the same seed makes the same document. @param {number} seed */
function randomFrom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/**
 * A document of the editor's schema that the editor can hold, made from a seed: every node but
 * code blocks (the editor keeps none), lists and quotes nested at most `nestingLimit` deep, cells
 * of inline text, marks running across nodes.
 * @param {number} docSeed @returns {PMNode}
 */
export function documentFromSeed(docSeed) {
  const random = randomFrom(docSeed);
  const int = (/** @type {number} */ min, /** @type {number} */ max) => min + Math.floor(random() * (max - min + 1));
  const pick = (/** @type {any[]} */ list) => list[int(0, list.length - 1)];
  const chance = (/** @type {number} */ n) => int(0, n - 1) === 0;
  const marks = () => {
    const out = [];
    if (chance(7)) out.push(s.marks.link.create({ href: pick(hrefs), title: pick(titles) }));
    if (chance(4)) out.push(s.marks.em.create());
    if (chance(4)) out.push(s.marks.strong.create());
    if (chance(8)) out.push(s.marks.code.create());
    if (chance(5)) out.push(s.marks.underline.create());
    if (chance(7)) out.push(s.marks.highlight.create({ color: pick(highlightColors).value }));
    if (chance(9)) out.push(s.marks.font_family.create({ family: pick(fontKeys) }));
    if (chance(9)) out.push(s.marks.font_size.create({ size: int(10, 100) }));
    return out;
  };
  const text = () => {
    const parts = [];
    for (let i = int(1, 4); i > 0; i--) parts.push(pick(textTokens), chance(2) ? ' ' : '');
    return parts.join('');
  };
  /** Inline nodes whose marks often go on from one node to the next, so that runs cross nodes. */
  const inline = () => {
    const out = [];
    let current = marks();
    for (let i = int(0, 6); i > 0; i--) {
      if (chance(3)) current = marks();
      const k = int(0, 11);
      if (k < 9) out.push(s.text(text(), current));
      else if (k < 11) out.push(s.nodes.hard_break.create(null, null, current));
      else out.push(s.nodes.image.create({ src: pick(['i.png', 'a(b).png', 'a b.png', 'https://ä.com/i.png']), alt: pick([null, '', 'alt', 'a*b', '[u]x', 'x\ty', 'a\nb', '&amp;']), title: pick(titles) }, null, current));
    }
    return out;
  };
  const align = () => pick(['left', 'left', 'left', 'center', 'right', 'justify']);
  /** @param {number} depth containers around @returns {PMNode} */
  const block = (depth) => {
    const k = int(0, depth < nestingLimit && chance(depth + 1) ? 13 : 7);
    if (k < 3) return s.nodes.paragraph.create({ align: align() }, inline());
    if (k === 3) return s.nodes.paragraph.create({ align: align() });
    if (k === 4) return s.nodes.heading.create({ level: int(1, 6), align: align() }, inline());
    if (k === 5) return s.nodes.horizontal_rule.create();
    if (k === 6 || k === 7) {
      const cells = () => Array.from({ length: int(1, 3) }, () => s.nodes.table_cell.create(null, inline()));
      return s.nodes.table.create(null, Array.from({ length: int(1, 3) }, () => s.nodes.table_row.create(null, cells())));
    }
    if (k <= 9) return s.nodes.blockquote.create(null, blocks(depth + 1, 1, 2));
    const items = Array.from({ length: int(1, 3) }, () =>
      s.nodes.list_item.create(null, [chance(3) ? s.nodes.paragraph.create() : s.nodes.paragraph.create({ align: align() }, inline()), ...blocks(depth + 1, 0, 2)]));
    return k <= 11 ? s.nodes.bullet_list.create(null, items) : s.nodes.ordered_list.create({ order: pick([1, 1, 0, 2, 9, 10, 99, 999999998]) }, items);
  };
  /** @param {number} depth @param {number} min @param {number} max */
  const blocks = (depth, min, max) => Array.from({ length: int(min, max) }, () => block(depth));
  /** A chain of lists and quotes as deep as the editor goes, often with empty first paragraphs. */
  const chain = () => {
    let inner = [s.nodes.paragraph.create(null, inline())];
    for (let d = int(1, nestingLimit); d > 0; d--) {
      const k = int(0, 2);
      const first = chance(2) ? s.nodes.paragraph.create() : s.nodes.paragraph.create(null, inline());
      if (k === 0) inner = [s.nodes.blockquote.create(null, inner)];
      else inner = [(k === 1 ? s.nodes.bullet_list : s.nodes.ordered_list).create(null, [s.nodes.list_item.create(null, [first, ...inner])])];
    }
    return inner;
  };
  const doc = s.nodes.doc.create(null, chance(5) ? [...chain(), ...blocks(0, 0, 2)] : blocks(0, 1, 4));
  doc.check();
  return doc;
}

/** The documents as a fast-check arbitrary: a failure names the seed that makes its document. */
export const documentArbitrary = fc.noShrink(fc.integer()).map(documentFromSeed);

// ---------------------------------------------------------------- stored texts

const linePrefixes = ['', '', '', '> ', '- ', '* ', '+ ', '1. ', '2) ', '  ', '    ', '# ', '## ', '> - ', '- > ', '1. - ', '   ', '\t', '-', '>', '1.'];
const wholeLines = ['```', '~~~', '---', '===', '***', '| a | b |', '|---|---|', '| --- |', '[x]: /url', '[u]: x', '', '<div>', '    code', '- - - word'];
const markdownTokens = ['*a*', '**b**', '_c_', '__d__', '`code`', '``co`de``', '[link](u)', '[l](<a b> "t")', '![i](s "t")', '<http://a.com>', '<a@b.co>',
  '\\', '\\*', '&amp;', '&#32;', '&#10;', '&nbsp;', '[u]x[/u]', '[highlight=#caffbf]h', '[/highlight]', '[align=center]', '[/align]', '[font=arial]f[/font]',
  '[size=14]', '  ', '\\[penwright-tab\\]', 'http://x.org/a_(b)', 'www.a.com', 'a@b.co', 'example\\.com'];

/**
 * Markdown as a stored text may hold it (an older file, a teacher's starter document, text written
 * by hand): lines of container marks and markdown, some nested past the depth the reader reads.
 * @param {number} textSeed @returns {string}
 */
export function storedTextFromSeed(textSeed) {
  const random = randomFrom(textSeed);
  const int = (/** @type {number} */ min, /** @type {number} */ max) => min + Math.floor(random() * (max - min + 1));
  const pick = (/** @type {any[]} */ list) => list[int(0, list.length - 1)];
  const lines = [];
  for (let i = int(1, 8); i > 0; i--) {
    if (random() < 0.15) {
      lines.push(pick(wholeLines));
      continue;
    }
    let prefix = '';
    for (let d = int(0, 3); d > 0; d--) prefix += pick(linePrefixes);
    if (random() < 0.03) prefix = '- '.repeat(int(90, 130)) + '> '.repeat(int(0, 30));
    if (random() < 0.03) prefix = '> '.repeat(int(150, 230));
    let text = '';
    for (let k = int(0, 6); k > 0; k--) text += pick(random() < 0.6 ? textTokens : markdownTokens) + (random() < 0.5 ? ' ' : '');
    lines.push(prefix + text);
  }
  return lines.map((line, i) => (i ? pick(['\n', '\n', '\n\n', '\n\n', '  \n', '\\\n']) : '') + line).join('');
}

/** Stored texts as a fast-check arbitrary. */
export const storedTextArbitrary = fc.noShrink(fc.integer()).map(storedTextFromSeed);

// ---------------------------------------------------------------- the comparison

/**
 * What reading a saved document gives of it: the document with what the dialect has no form for
 * taken away, and its two stated quirks applied. Written apart from the program's own normal form
 * (on the document's JSON), so that the two check each other.
 * @param {PMNode} doc @returns {PMNode}
 */
export function expectedBack(doc) {
  let json = doc.toJSON();
  for (let round = 0; round < 16; round++) {
    const next = quirks(normalBlock(JSON.parse(JSON.stringify(json))));
    if (JSON.stringify(next) === JSON.stringify(json)) break;
    json = next;
  }
  return PMNode.fromJSON(s, json);
}

const emphasisBlank = /[\v\f \u00a0\u1680\u2000-\u200a\u202f\u205f\u3000]/;
const endBlank = /[^\S\t\n\r]/;
/** @param {any} a @param {any} b */
const sameMark = (a, b) => JSON.stringify(a) === JSON.stringify(b);
/** @param {any} node @param {any} mark */
const has = (node, mark) => (node.marks || []).some((/** @type {any} */ m) => sameMark(m, mark));
/** @param {any} node @param {string} type */
const hasType = (node, type) => (node.marks || []).some((/** @type {any} */ m) => m.type === type);
/** @param {any} node @param {any[]} marks */
const withMarks = (node, marks) => {
  const out = { ...node };
  if (marks.length) out.marks = marks;
  else delete out.marks;
  return out;
};
const md = dialectMarkdown;
/** @param {string} href */
const accepted = (href) => md.validateLink(md.normalizeLink(href));

/** @param {any[]} nodes merged texts of the same marks, empty texts gone */
function merge(nodes) {
  const out = [];
  for (const n of nodes) {
    if (n.type === 'text' && !n.text) continue;
    const last = out[out.length - 1];
    if (last && last.type === 'text' && n.type === 'text' && JSON.stringify(last.marks || []) === JSON.stringify(n.marks || [])) out[out.length - 1] = { ...last, text: last.text + n.text };
    else out.push(n);
  }
  return out;
}

/**
 * The runs of italic and of bold as written: where the two overlap without one holding the other,
 * the one that begins later ends where the other ends and begins again after it.
 * @param {any[]} nodes @returns {{type: string, from: number, to: number}[]}
 */
function emphasisRuns(nodes) {
  /** @type {{type: string, from: number, to: number}[]} */
  let runs = [];
  for (const type of ['em', 'strong']) {
    for (let i = 0; i < nodes.length; i++) {
      if (!hasType(nodes[i], type) || (i > 0 && hasType(nodes[i - 1], type))) continue;
      let j = i;
      while (j + 1 < nodes.length && hasType(nodes[j + 1], type)) j++;
      runs.push({ type, from: i, to: j });
    }
  }
  for (let changed = true; changed; ) {
    changed = false;
    for (const a of runs) {
      const b = runs.find((r) => r.type !== a.type && a.from < r.from && r.from <= a.to && a.to < r.to);
      if (!b) continue;
      runs = runs.filter((r) => r !== b).concat([{ type: b.type, from: b.from, to: a.to }, { type: b.type, from: a.to + 1, to: b.to }]);
      changed = true;
      break;
    }
  }
  return runs;
}

/** @param {any[]} input @param {boolean} heading @param {boolean} tagged */
function normalInlineJson(input, heading, tagged) {
  let nodes = [];
  for (const n0 of input) {
    let n = n0;
    if (heading && n.type === 'hard_break') n = { type: 'text', text: ' ' };
    if (n.type === 'image') {
      if (!accepted(n.attrs.src)) {
        if (n.attrs.alt) nodes.push(withMarks({ type: 'text', text: n.attrs.alt }, n.marks || []));
        continue;
      }
      n = { ...n, attrs: { src: md.normalizeLink(n.attrs.src), alt: n.attrs.alt || null, title: n.attrs.title || null } };
    }
    const marks = (n.marks || [])
      .filter((/** @type {any} */ m) => (m.type !== 'code' || n.type === 'text') && (m.type !== 'link' || accepted(m.attrs.href)))
      .map((/** @type {any} */ m) => (m.type === 'link' ? { type: 'link', attrs: { href: md.normalizeLink(m.attrs.href), title: m.attrs.title || null } } : m));
    n = withMarks(n, marks);
    if (n.type === 'text' && hasType(n, 'code')) n = { ...n, text: n.text.replace(/\r\n?|[\n\u2028\u2029]/g, ' ') };
    nodes.push(n);
  }
  nodes = merge(nodes);
  for (let round = 0; round < 64; round++) {
    const before = JSON.stringify(nodes);
    while (nodes.length && nodes[nodes.length - 1].type === 'hard_break') nodes.pop();
    nodes = nodes.map((n, i) => (n.type === 'hard_break' ? withMarks(n, (n.marks || []).filter((/** @type {any} */ m) => has(nodes[i + 1], m))) : n));
    // Blanks at the written ends of italic and bold lose them (one run at a time, then again).
    const run = emphasisRuns(nodes).find(({ from, to }) => {
      const a = nodes[from];
      const b = nodes[to];
      const plain = (/** @type {any} */ n) => n.type === 'text' && !hasType(n, 'code');
      return (plain(a) && emphasisBlank.test(a.text[0])) || (plain(b) && emphasisBlank.test(b.text[b.text.length - 1]));
    });
    if (run) {
      const drop = (/** @type {any} */ n) => withMarks(n, n.marks.filter((/** @type {any} */ m) => m.type !== run.type));
      const out = [];
      nodes.forEach((n, i) => {
        if ((i !== run.from && i !== run.to) || n.type !== 'text' || hasType(n, 'code')) return out.push(n);
        let text = n.text;
        let lead = '';
        let trail = '';
        if (i === run.from) while (text && emphasisBlank.test(text[0])) { lead += text[0]; text = text.slice(1); }
        if (i === run.to) while (text && emphasisBlank.test(text[text.length - 1])) { trail = text[text.length - 1] + trail; text = text.slice(0, -1); }
        if (lead) out.push(drop({ ...n, text: lead }));
        if (text) out.push({ ...n, text });
        if (trail) out.push(drop({ ...n, text: trail }));
      });
      nodes = out;
    }
    if (!tagged) {
      const first = nodes[0];
      if (first && first.type === 'text' && !first.marks) nodes[0] = { ...first, text: first.text.replace(new RegExp(`^${endBlank.source}+`), '') };
      const last = nodes[nodes.length - 1];
      if (last && last.type === 'text' && !last.marks) nodes[nodes.length - 1] = { ...last, text: last.text.replace(new RegExp(`${endBlank.source}+$`), '') };
    }
    nodes = nodes.map((n, i) => {
      const br = nodes[i - 1];
      return br && br.type === 'hard_break' && n.type === 'text' && JSON.stringify(br.marks || []) === JSON.stringify(n.marks || []) ? { ...n, text: n.text.replace(/^ +/, '') } : n;
    });
    nodes = merge(nodes);
    if (JSON.stringify(nodes) === before) break;
  }
  return nodes;
}

/** @param {any} cell the collapsed plain text of a cell */
function cellJson(cell) {
  const leaves = (cell.content || []).map((/** @type {any} */ n) => (n.type === 'text' ? n.text : ' ')).join('');
  const text = leaves.replace(/\s+/g, ' ').trim();
  return text ? { type: 'table_cell', content: [{ type: 'text', text }] } : { type: 'table_cell' };
}

/** @param {any} node */
function normalBlock(node) {
  if (node.type === 'paragraph' || node.type === 'heading') {
    const attrs = { ...node.attrs, align: alignmentForWriting(node.attrs.align) };
    const content = normalInlineJson(node.content || [], node.type === 'heading', attrs.align !== 'left');
    return content.length ? { ...node, attrs, content } : { type: node.type, attrs };
  }
  if (node.type === 'table') {
    const rows = node.content.map((/** @type {any} */ r) => r.content.map(cellJson));
    const columns = Math.max(...rows.map((/** @type {any[]} */ r) => r.length));
    for (const r of rows) while (r.length < columns) r.push({ type: 'table_cell' });
    return { type: 'table', content: rows.map((/** @type {any} */ content) => ({ type: 'table_row', content })) };
  }
  if (!node.content) return node;
  const content = node.content.map(normalBlock).filter((/** @type {any} */ c) => !(c.type === 'paragraph' && c.attrs.align === 'left' && !c.content));
  const filled = s.nodeType(node.type).createAndFill(node.attrs, content.map((/** @type {any} */ c) => PMNode.fromJSON(s, c)));
  return /** @type {PMNode} */ (filled).toJSON();
}

/** The reader's quirks: "[penwright-tab]" reads as a tab; "[align=…]…[/align]" around a text aligns it. @param {any} node */
function quirks(node) {
  if (node.content) node.content = node.content.map(quirks);
  if (node.type === 'text' && node.text.includes(tabToken)) node.text = node.text.split(tabToken).join('\t');
  if ((node.type === 'paragraph' || node.type === 'heading') && node.content) {
    const texts = node.content.filter((/** @type {any} */ c) => c.type === 'text');
    const first = texts[0];
    const last = texts[texts.length - 1];
    const m = first && /^\[align=(left|center|right|justify)\]/.exec(first.text);
    const rest = m && (first === last ? first.text.slice(m[0].length) : last.text);
    if (m && rest.endsWith('[/align]')) {
      first.text = first.text.slice(m[0].length);
      last.text = last.text.slice(0, -'[/align]'.length);
      node.content = node.content.filter((/** @type {any} */ c) => c.type !== 'text' || c.text);
      if (!node.content.length) delete node.content;
      node.attrs = { ...node.attrs, align: m[1] };
    }
  }
  if (node.type === 'table_cell' && node.content) return cellJson(node);
  return node;
}

/**
 * One round trip: the document written, read back and written again.
 * @param {PMNode} doc
 */
export function roundTrip(doc) {
  const written = serializeDocument(doc);
  const back = parseMarkdown(written);
  return { written, back, again: serializeDocument(back), expected: expectedBack(doc) };
}

/**
 * Where two documents first differ: the path of child indexes and the two nodes there, for a
 * failure's message.
 * @param {PMNode} a @param {PMNode} b @param {number[]} [path]
 * @returns {string}
 */
export function difference(a, b, path = []) {
  if (a.type === b.type && a.childCount === b.childCount && !a.isTextblock && a.childCount) {
    for (let i = 0; i < a.childCount; i++) if (!a.child(i).eq(b.child(i))) return difference(a.child(i), b.child(i), [...path, i]);
  }
  return `at [${path.join(', ')}]:\n  read back ${JSON.stringify(a.toJSON())}\n  expected  ${JSON.stringify(b.toJSON())}`;
}
