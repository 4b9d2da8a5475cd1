// @ts-check
// The writer: editor document -> dialect text, the library's writer with the dialect's own rules
// for the blocks that hold text and for lists, writing each document in its normal form.
// A paragraph's or heading's content is written as pieces, then mended where markdown would read
// it otherwise, then joined: the library's escaping of each text, and beyond it only what changes
// the reading (a line that would begin a block, a character reference, an address that would
// become a link, an emphasis delimiter that would not be one).
import { MarkdownSerializer, MarkdownSerializerState, defaultMarkdownSerializer } from 'prosemirror-markdown';
import { normalizeFontFamily, normalizeFontSize } from './fonts.js';
import { defaultHighlightColor, normalizeHighlightColor } from './highlight_colors.js';
import { dialectMarkdown } from './markdown_tokenizer.js';
import { acceptedAddress, cellText, isDroppedParagraph, isTagged, normalInline, trailingEmphasisBlanks } from './normal_form.js';
import { alignClose, alignmentForWriting, editorSchema, tabToken } from './schema.js';

/** @typedef {import('prosemirror-model').Node} PMNode */
/** @typedef {import('prosemirror-model').Mark} Mark */

const mdUtils = dialectMarkdown.utils;

/** @typedef {[string, boolean]} Unit written text, and whether it is the text itself (not an escape) */
/**
 * @typedef {{k: 't', u: Unit[], plain: boolean}} TextPiece text of the document (plain: outside links)
 * @typedef {{k: 'd', s: string, open: boolean}} DelimPiece an emphasis delimiter
 * @typedef {{k: 'm', s: string}} MarkupPiece any other markup
 * @typedef {{k: 'br'}} BreakPiece a line break
 * @typedef {TextPiece | DelimPiece | MarkupPiece | BreakPiece} Piece
 */

const referenceDigital = /&#(?:x[a-f0-9]{1,6}|[0-9]{1,7});/iy;
const referenceNamed = /&[a-z][a-z0-9]{1,31};/iy;

/** Whether a character reference (that the reader would decode) begins at `i`. @param {string} text @param {number} i */
function startsReference(text, i) {
  referenceDigital.lastIndex = i;
  if (referenceDigital.test(text)) return true;
  referenceNamed.lastIndex = i;
  const m = referenceNamed.exec(text);
  return Boolean(m) && mdUtils.unescapeAll(/** @type {RegExpExecArray} */ (m)[0]) !== /** @type {RegExpExecArray} */ (m)[0];
}

const escapeCandidates = /[`*\\~[\]_\n\r&|]/g;

/**
 * A text escaped as the library escapes it ("`*\~[]_", an underscore inside a word kept), its tabs
 * as tab tokens, its line feeds and returns as character references (a line of their own would
 * end a paragraph or begin a block), and an "&" that would begin a character reference.
 * @param {string} text @param {{tabs?: boolean, pipes?: boolean}} [options]
 * @returns {Unit[]}
 */
function escapeUnits(text, { tabs = true, pipes = false } = {}) {
  const t = tabs ? text.replace(/\t/g, tabToken) : text;
  /** @type {Unit[]} */
  const units = [];
  let start = 0;
  escapeCandidates.lastIndex = 0;
  for (let m; (m = escapeCandidates.exec(t)); ) {
    const i = m.index;
    const ch = m[0];
    let s = `\\${ch}`;
    if (ch === '\n') s = '&#10;';
    else if (ch === '\r') s = '&#13;';
    else if (ch === '&' && !startsReference(t, i)) continue;
    else if (ch === '|' && !pipes) continue;
    else if (ch === '_') {
      // A run of underscores stays as it is between a letter or digit on each side, where none of
      // it can begin or end emphasis; any other is escaped whole. (The library looks at the next
      // characters only: "__x__" came out as "\\__x_\\_", read as "_", italic "x", "_", and two
      // blanks to fill in, "____", in one paragraph as bold.)
      let end = i;
      while (end + 1 < t.length && t[end + 1] === '_') end += 1;
      escapeCandidates.lastIndex = end + 1;
      if (i > 0 && end + 1 < t.length && /[A-Za-z0-9]/.test(t[i - 1]) && /[A-Za-z0-9]/.test(t[end + 1])) continue;
      if (i > start) units.push([t.slice(start, i), true]);
      for (let k = i; k <= end; k++) units.push(['\\_', false]);
      start = end + 1;
      continue;
    }
    if (i > start) units.push([t.slice(start, i), true]);
    units.push([s, false]);
    start = i + 1;
  }
  if (start < t.length) units.push([t.slice(start), true]);
  return units;
}

/** @param {Unit[]} units */
const unitsText = (units) => units.map((u) => u[0]).join('');

/** @param {Piece} piece */
function pieceText(piece) {
  if (piece.k === 't') return unitsText(piece.u);
  return piece.k === 'br' ? '\\\n' : piece.s;
}

/**
 * Replaces the one character at `offset` of a text unit (it must be the text itself).
 * @param {TextPiece} piece @param {number} index @param {number} offset @param {string} written
 */
function replaceInUnit(piece, index, offset, written) {
  const [s] = piece.u[index];
  const cp = /** @type {number} */ (s.codePointAt(offset));
  const end = offset + (cp > 0xffff ? 2 : 1);
  /** @type {Unit[]} */
  const parts = [];
  if (offset > 0) parts.push([s.slice(0, offset), true]);
  parts.push([written, false]);
  if (end < s.length) parts.push([s.slice(end), true]);
  piece.u.splice(index, 1, ...parts);
}

/** @param {number} cp */
const reference = (cp) => `&#${cp};`;

/** The escape of one character: a backslash before ASCII punctuation, a reference otherwise. @param {number} cp */
const escapeOf = (cp) => (cp < 0x80 && mdUtils.isMdAsciiPunct(cp) ? `\\${String.fromCharCode(cp)}` : reference(cp));

/** @param {string} s */
function lastCodePoint(s) {
  const low = s.charCodeAt(s.length - 1);
  if (low >= 0xdc00 && low <= 0xdfff && s.length > 1) {
    const high = s.charCodeAt(s.length - 2);
    if (high >= 0xd800 && high <= 0xdbff) return /** @type {number} */ (s.codePointAt(s.length - 2));
  }
  return low;
}

/**
 * What a delimiter sees beside it, as the reader classes it.
 * @param {number | null} cp null at a line's ends
 * @returns {'blank' | 'punct' | 'other'}
 */
function charClass(cp) {
  if (cp === null || mdUtils.isWhiteSpace(cp)) return 'blank';
  return mdUtils.isMdAsciiPunct(cp) || mdUtils.isPunctCharCode(cp) ? 'punct' : 'other';
}

/** The character of a piece next to a delimiter. @param {Piece | undefined} piece @param {boolean} last */
function edgeOf(piece, last) {
  if (!piece) return null;
  if (piece.k === 'br') return last ? 0x0a : 0x5c;
  const s = piece.k === 't' ? (last ? piece.u[piece.u.length - 1][0] : piece.u[0][0]) : piece.s;
  return last ? lastCodePoint(s) : /** @type {number} */ (s.codePointAt(0));
}

/**
 * Emphasis delimiters that read as written, and pair as written.
 * - A delimiter between a letter and punctuation is none ("x*(a)*", "*a.*b"), nor is "_" inside a
 *   word: the letter is written as a character reference, which reads as the letter and stands as
 *   punctuation.
 * - A run of delimiters of several marks that can both open and close ("*a.*****b" where bold and
 *   italic cross) is paired by CommonMark's rule of three, not as written; an opening delimiter
 *   that could also close takes the nearest open one of its character ("**a *\`b\`**"). Such a
 *   mark is written with the other character ("_" for "*", both its delimiters), so that runs are
 *   of one mark each and pair only with their own. Marks are sets to the document: which mark a
 *   reader takes as the outer one does not matter.
 * Where "_" is used, a "_" of the text is always escaped (inside a word it could pair with it).
 * @param {Piece[]} pieces
 */
function mendEmphasis(pieces) {
  /** @type {Map<DelimPiece, DelimPiece>} */
  const pairs = new Map();
  /** @type {DelimPiece[]} */
  const open = [];
  for (const piece of pieces) {
    if (piece.k !== 'd') continue;
    if (piece.open) open.push(piece);
    else {
      const opener = /** @type {DelimPiece} */ (open.pop());
      pairs.set(opener, piece);
      pairs.set(piece, opener);
    }
  }
  if (!pairs.size) return;
  /**
   * Whether a run that opens (or closes) several marks is closed (or opened) by one run of the
   * same marks and length, as "***a***": CommonMark pairs such runs as written.
   * @param {DelimPiece[]} run
   */
  const mirrored = (run) => {
    if (!run.every((p) => p.open === run[0].open)) return false;
    const partners = run.map((p) => pieces.indexOf(/** @type {DelimPiece} */ (pairs.get(p)))).sort((a, b) => a - b);
    const from = partners[0];
    const to = partners[partners.length - 1];
    if (to - from !== run.length - 1) return false;
    const before = pieces[from - 1];
    const after = pieces[to + 1];
    const ch = run[0].s[0];
    const length = (/** @type {DelimPiece[]} */ r) => r.reduce((n, p) => n + p.s.length, 0);
    const other = /** @type {DelimPiece[]} */ (pieces.slice(from, to + 1));
    return other.every((p) => p.k === 'd' && p.s[0] === ch) && !(before && before.k === 'd' && before.s[0] === ch) && !(after && after.k === 'd' && after.s[0] === ch) && length(other) === length(run);
  };
  /** @param {DelimPiece} p */
  const switchPair = (p) => {
    const other = p.s[0] === '*' ? '_' : '*';
    for (const q of [p, /** @type {DelimPiece} */ (pairs.get(p))]) q.s = other.repeat(q.s.length);
  };
  for (let round = 0; round < 32; round++) {
    let changed = false;
    /** @type {Record<string, number>} */
    const pending = { '*': 0, _: 0 };
    for (let i = 0; i < pieces.length && !changed; ) {
      const first = pieces[i];
      if (first.k !== 'd') {
        i += 1;
        continue;
      }
      let j = i;
      /** @type {DelimPiece[]} */
      const run = [];
      while (j < pieces.length) {
        const p = pieces[j];
        if (p.k !== 'd' || p.s[0] !== first.s[0]) break;
        run.push(p);
        j += 1;
      }
      const ch = first.s[0];
      const underscore = ch === '_';
      const before = charClass(edgeOf(pieces[i - 1], true));
      const after = charClass(edgeOf(pieces[j], false));
      const left = after !== 'blank' && (after !== 'punct' || before !== 'other');
      const right = before !== 'blank' && (before !== 'punct' || after !== 'other');
      const canOpen = left && (!underscore || !right || before === 'punct');
      const canClose = right && (!underscore || !left || after === 'punct');
      const opens = run.some((p) => p.open);
      const closes = run.some((p) => !p.open);
      /** @type {Piece | undefined} */
      let fix;
      if (opens && !canOpen && before === 'other') fix = pieces[i - 1];
      else if (closes && !canClose && after === 'other') fix = pieces[j];
      if (fix && fix.k === 't') {
        const atEnd = fix === pieces[i - 1];
        const index = atEnd ? fix.u.length - 1 : 0;
        const [s, raw] = fix.u[index];
        if (raw) {
          const cp = /** @type {number} */ (atEnd ? lastCodePoint(s) : s.codePointAt(0));
          replaceInUnit(fix, index, atEnd ? s.length - (cp > 0xffff ? 2 : 1) : 0, reference(cp));
          changed = true;
        }
      } else if (run.length > 1 && canOpen && canClose && !mirrored(run)) {
        for (let r = 1; r < run.length; r += 2) switchPair(run[r]);
        changed = true;
      } else if (!closes && canClose && pending[ch] > 0) {
        switchPair(run[0]);
        changed = true;
      }
      for (const p of run) pending[ch] += p.open ? 1 : -1;
      i = j;
    }
    if (!changed) break;
  }
  if (pieces.some((p) => p.k === 'd' && p.s[0] === '_')) {
    for (const piece of pieces) {
      if (piece.k !== 't') continue;
      for (let index = piece.u.length - 1; index >= 0; index--) {
        const [s, raw] = piece.u[index];
        const at = raw ? s.lastIndexOf('_') : -1;
        if (at >= 0) {
          replaceInUnit(piece, index, at, '\\_');
          index += 1;
        }
      }
    }
  }
}

/**
 * A line as written, with where each of its characters that is the text itself came from.
 * @param {Piece[]} line
 */
function lineMap(line) {
  let text = '';
  /** @type {{start: number, piece: TextPiece, index: number}[]} */
  const spans = [];
  for (const piece of line) {
    if (piece.k === 't') {
      piece.u.forEach(([s, raw], index) => {
        if (raw) spans.push({ start: text.length, piece, index });
        text += s;
      });
    } else text += pieceText(piece);
  }
  /** @param {number} at @param {string} [written] escapes the character there; false when it is markup */
  const escapeAt = (at, written) => {
    const span = spans.find((sp) => sp.start <= at && at < sp.start + sp.piece.u[sp.index][0].length);
    if (!span) return false;
    const cp = /** @type {number} */ (text.codePointAt(at));
    replaceInUnit(span.piece, span.index, at - span.start, written ?? escapeOf(cp));
    return true;
  };
  return { text, spans, escapeAt };
}

/** Beginnings of a line that start a block where a paragraph begins: [pattern, where to escape]. */
/** @type {[RegExp, (m: RegExpExecArray) => number][]} */
const paragraphStarts = [
  [/^[-+*](?=[ \t]|$)/, () => 0],
  [/^\d{1,9}(?=[.)](?:[ \t]|$))/, (m) => m[0].length],
  [/^#{1,6}(?=[ \t]|$)/, () => 0],
  [/^>/, () => 0],
  [/^([-*_])(?:[ \t]*\1){2,}[ \t]*$/, () => 0],
  // A link reference definition ("[u]: x" would define "u" and take the paragraph's text).
  [/^\[(?:[^[\]\\]|\\[^])*\](?=:)/, (m) => m[0].length],
];

/** Beginnings of a line after a line break that end the paragraph. */
/** @type {[RegExp, (m: RegExpExecArray) => number][]} */
const paragraphInterruptions = [
  [/^#{1,6}(?=[ \t]|$)/, () => 0],
  [/^[-+*](?=[ \t]+[^ \t])/, () => 0],
  [/^0{0,8}1(?=[.)][ \t]+[^ \t])/, (m) => m[0].length],
  [/^>/, () => 0],
  [/^([-*_])(?:[ \t]*\1){2,}[ \t]*$/, () => 0],
  // A setext underline, and the delimiter row that makes the line before a table's header.
  [/^(?:=+|-+)[ \t]*$/, () => 0],
  [/^(?=[|:\- \t]*-)[|:-][|:\- \t]*$/, () => 0],
];

/**
 * Escapes the character at the start of a line that would begin a block.
 * @param {Piece[]} line @param {[RegExp, (m: RegExpExecArray) => number][]} patterns
 */
function mendLineStart(line, patterns) {
  for (let round = 0; round < 4; round++) {
    const map = lineMap(line);
    const hit = patterns.map(([re, at]) => [re.exec(map.text), at]).find(([m]) => m);
    if (!hit) return;
    const [m, at] = /** @type {[RegExpExecArray, (m: RegExpExecArray) => number]} */ (hit);
    if (!map.escapeAt(at(m))) return;
  }
}

/**
 * The library's own escapes at a block's start, where its text comes first: "+ ", "-", ">", a
 * heading's "#" and an ordered list's "1." (kept so that what it wrote is written the same).
 * @param {Piece[]} line
 */
function libraryLineStart(line) {
  const first = line[0];
  if (!first || first.k !== 't') return;
  const at = (/** @type {number} */ i) => lineMap([first]).escapeAt(i);
  if (/^(\+[ ]|[-*>])/.test(unitsText(first.u))) at(0);
  const heading = /^(\s*)(#{1,6})(\s|$)/.exec(unitsText(first.u));
  if (heading) at(heading[1].length);
  const ordered = /^(\s*\d+)\.\s/.exec(unitsText(first.u));
  if (ordered) at(ordered[1].length);
}

/** @param {Piece[]} pieces @returns {Piece[][]} */
function linesOf(pieces) {
  /** @type {Piece[][]} */
  const lines = [[]];
  for (const piece of pieces) {
    lines[lines.length - 1].push(piece);
    if (piece.k === 'br') lines.push([]);
  }
  return lines;
}

// The reader's own patterns (markdown-it's autolink rule), control characters and all.
// eslint-disable-next-line no-control-regex
const autolinkAddress = /^[a-zA-Z][a-zA-Z0-9+.-]{1,31}:[^<>\x00-\x20]*$/;
const autolinkEmail = /^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$/;

/** An autolink in angle brackets that `inner` would make. @param {string} inner */
function isAutolink(inner) {
  if (autolinkAddress.test(inner)) return acceptedAddress(inner);
  return autolinkEmail.test(inner) && acceptedAddress(`mailto:${inner}`);
}

/** "<" before what the reader would take as an autolink ("<http://x>" typed stays text). @param {Piece[]} line */
function mendAngleBrackets(line) {
  for (let round = 0; round < 1000; round++) {
    const map = lineMap(line);
    let found = -1;
    for (const span of map.spans) {
      const s = span.piece.u[span.index][0];
      for (let k = s.indexOf('<'); k >= 0 && found < 0; k = s.indexOf('<', k + 1)) {
        const at = span.start + k;
        const end = map.text.indexOf('>', at + 1);
        if (end < 0) continue;
        const inner = map.text.slice(at + 1, end);
        if (!inner.includes('<') && isAutolink(inner)) found = at;
      }
      if (found >= 0) break;
    }
    if (found < 0) return;
    map.escapeAt(found);
  }
}

/** Where to break an address the reader would link: its first ".", ":", "@" or "/". @param {string} s @param {{index: number, lastIndex: number}} link */
function breakAt(s, link) {
  for (let k = link.index; k < link.lastIndex; k++) if ('.:@/'.includes(s[k])) return k;
  for (let k = link.index; k < link.lastIndex; k++) if (mdUtils.isMdAsciiPunct(s.charCodeAt(k))) return k;
  return link.index;
}

/**
 * Where in a run of text the reader's early link rule would begin a link: at a ":" followed by
 * "//", after a scheme of at most ten letters, when an address follows. -1 when nowhere.
 * @param {string} s the run of text @param {string} rest the text as written from the run on (the
 *   link may take escapes after it) @param {boolean} [changedOnly] only where the link's text would
 *   differ from what is written
 */
function schemeColon(s, rest, changedOnly = false) {
  for (let p = s.indexOf('://'); p >= 0; p = s.indexOf('://', p + 1)) {
    let start = p;
    while (start > Math.max(0, p - 10) && /[a-zA-Z0-9+.-]/.test(s[start - 1])) start -= 1;
    if (start === p || !/[a-zA-Z]/.test(s[start])) continue;
    const link = dialectMarkdown.linkify.matchAtStart(rest.slice(start));
    if (!link || link.url.length <= p - start) continue;
    const url = link.url.replace(/\*+$/, '');
    // A link that runs on past the run takes the escapes after it as its text.
    if (!changedOnly || start + url.length > s.length || dialectMarkdown.normalizeLinkText(url) !== s.slice(start, start + url.length)) return p;
  }
  return -1;
}

/**
 * The text of the link the reader would make of a bare address (markdown-it's linkify step).
 * @param {{schema: string, text: string}} link
 */
function linkifiedText(link) {
  const md = dialectMarkdown;
  if (!link.schema) return md.normalizeLinkText(`http://${link.text}`).replace(/^http:\/\//, '');
  if (link.schema === 'mailto:' && !/^mailto:/i.test(link.text)) return md.normalizeLinkText(`mailto:${link.text}`).replace(/^mailto:/, '');
  return md.normalizeLinkText(link.text);
}

/**
 * Plain text that the reader would make a link of (an address typed as text, a bare address
 * whose link was taken away) has one character escaped so that it stays text: the reader links
 * only a whole run of text, not one that follows an escape, and begins a link at "scheme://" only
 * where the ":" is not escaped.
 * @param {TextPiece} piece
 * @param {'all' | 'schemes' | 'changed'} which 'schemes': only "scheme://" (in a link's text, where
 *   the reader looks for the link's end past one); 'changed': only those whose link text would
 *   differ from the address as written (in a table cell, whose links are not kept)
 */
function mendAddresses(piece, which = 'all') {
  const linkify = dialectMarkdown.linkify;
  for (let round = 0; round < 10000; round++) {
    let mended = false;
    for (let index = 0; index < piece.u.length && !mended; index++) {
      const [s, raw] = piece.u[index];
      if (!raw) continue;
      const colon = schemeColon(s, unitsText(piece.u.slice(index)), which === 'changed');
      if (colon >= 0) {
        replaceInUnit(piece, index, colon, '\\:');
        mended = true;
        continue;
      }
      if (which === 'schemes' || !linkify.pretest(s)) continue;
      let links = linkify.match(s) || [];
      if (index > 0 && links.length && links[0].index === 0) links = links.slice(1);
      const link = links.find((l) => acceptedAddress(l.url) && (which === 'all' || linkifiedText(l) !== s.slice(l.index, l.lastIndex)));
      if (!link) continue;
      const k = breakAt(s, link);
      replaceInUnit(piece, index, k, escapeOf(/** @type {number} */ (s.codePointAt(k))));
      mended = true;
    }
    if (!mended) return;
  }
}

/**
 * A text written as markdown that reads back as that text, outside any line start: an image's
 * description, a table cell.
 * @param {string} text @param {{tabs?: boolean, pipes?: boolean, addresses?: boolean}} options
 */
function escapedText(text, options) {
  /** @type {TextPiece} */
  const piece = { k: 't', u: escapeUnits(text, options), plain: Boolean(options.addresses) };
  if (!piece.u.length) return '';
  mendAngleBrackets([piece]);
  mendAddresses(piece, options.addresses ? 'changed' : 'schemes');
  return unitsText(piece.u);
}

/**
 * A link's or image's address, its parentheses and quotes escaped as the library does. One that
 * would not read back as written (blanks, angle brackets, backslashes, character references) is
 * written as the reader would store it, which reads back the same.
 * @param {string} href
 */
function destination(href) {
  // eslint-disable-next-line no-control-regex
  const kept = !/[\s<>\\\x00-\x1f\x7f]/.test(href) && !href.split('').some((ch, i) => ch === '&' && startsReference(href, i));
  const url = kept ? href : dialectMarkdown.normalizeLink(href);
  let out = '';
  for (let i = 0; i < url.length; i++) {
    const ch = url[i];
    out += ch === '(' || ch === ')' || ch === '"' || (ch === '&' && startsReference(url, i)) ? `\\${ch}` : ch;
  }
  return out;
}

/** @param {string | null} title */
function titlePart(title) {
  if (!title) return '';
  let out = '';
  for (let i = 0; i < title.length; i++) {
    const ch = title[i];
    if (ch === '"') out += '\\"';
    else if (ch === '\n') out += '&#10;';
    else if (ch === '\r') out += '&#13;';
    else if (ch === '\\' && (i + 1 === title.length || mdUtils.isMdAsciiPunct(title.charCodeAt(i + 1)))) out += '\\\\';
    else if (ch === '&' && startsReference(title, i)) out += '\\&';
    else out += ch;
  }
  return ` "${out}"`;
}

/** A code span of `text`: backticks one more than its longest run, a blank inside where needed. @param {string} text */
function codeSpan(text) {
  let longest = 0;
  for (const m of text.matchAll(/`+/g)) longest = Math.max(longest, m[0].length);
  const ticks = '`'.repeat(longest + 1);
  // The reader takes one blank from each end when both ends have one (and something is between);
  // a backtick at an end needs one too.
  const pad = longest > 0 || /^ .+ $/.test(text) ? ' ' : '';
  return `${ticks}${pad}${text}${pad}${ticks}`;
}

/**
 * Whether a link is written as an autolink ("<http://x>"): its text is its address, alone in it,
 * and reads back as both.
 * @param {Mark} link @param {PMNode} node @param {PMNode | undefined} next
 */
function writtenAsAutolink(link, node, next) {
  const href = link.attrs.href || '';
  return (
    !link.attrs.title &&
    node.isText &&
    node.text === href &&
    node.marks.length === 1 &&
    !(next && link.isInSet(next.marks)) &&
    autolinkAddress.test(href) &&
    dialectMarkdown.normalizeLink(href) === href &&
    dialectMarkdown.normalizeLinkText(href) === href
  );
}

/** @param {PMNode} node */
function codeLast(node) {
  const i = node.marks.findIndex((m) => m.type === editorSchema.marks.code);
  if (i < 0 || i === node.marks.length - 1) return node;
  const marks = node.marks.slice();
  marks.push(...marks.splice(i, 1));
  return node.mark(marks);
}

/** @param {Mark} mark */
const isDelimiterMark = (mark) => mark.type === editorSchema.marks.em || mark.type === editorSchema.marks.strong;
/** @param {Mark} mark */
const isTagMark = (mark) => !isDelimiterMark(mark) && mark.type !== editorSchema.marks.link && mark.type !== editorSchema.marks.code;

/**
 * The pieces of a paragraph's or heading's content. Marks are opened and closed as the library's
 * writer does (the longest prefix of the open marks that the next node keeps stays open, mixable
 * marks reordered to keep it long), with three rules of the dialect's own:
 * - code is innermost, so that the tags around it are read;
 * - no tag is inside a link (a tag in a link's text is read as a link within a link, and the
 *   link is not read at all): a tag that begins inside a link closes the link and opens it again;
 * - italic and bold are closed only where they end, or where italic and bold overlap: a mark that
 *   would close them earlier (a tag or link that ends first, a link that a tag will close) is
 *   closed and opened again inside them instead. Their ends are where the normal form took blanks
 *   away, and a delimiter closed and opened again elsewhere could stand beside a blank.
 * @param {any} state @param {PMNode[]} nodes
 * @returns {Piece[]}
 */
function inlinePieces(state, nodes) {
  /** @type {Piece[]} */
  const pieces = [];
  /** @type {Mark[]} */
  let active = [];
  let autolink = false;
  const list = nodes.map(codeLast);
  /** @param {Mark} mark */
  const info = (mark) => state.getMark(mark.type.name);
  // Where each mark of each node runs to, and where tags begin.
  /** @type {number[][]} */
  const ends = list.map(() => []);
  for (let k = list.length - 1; k >= 0; k--) {
    list[k].marks.forEach((m, p) => {
      const q = k + 1 < list.length ? list[k + 1].marks.findIndex((n) => n.eq(m)) : -1;
      ends[k][p] = q >= 0 ? ends[k + 1][q] : k;
    });
  }
  /** @param {number} k @param {Mark} m */
  const endOf = (k, m) => ends[k][list[k].marks.findIndex((n) => n.eq(m))];
  const tagStarts = [0];
  list.forEach((node, k) => {
    const starts = node.marks.some((m) => isTagMark(m) && !(k > 0 && m.isInSet(list[k - 1].marks)));
    tagStarts.push(tagStarts[k] + (starts ? 1 : 0));
  });
  /** Whether a link open at node `k` stays open through node `to`: no tag begins on the way. @param {number} k @param {number} to */
  const linkHolds = (k, to) => tagStarts[to + 1] - tagStarts[k + 1] === 0;
  /** Whether an open mark would close a delimiter opened at `k` before its end. @param {Mark} m @param {number} k @param {number} end */
  const cuts = (m, k, end) => endOf(k, m) < end || (m.type === editorSchema.marks.link && !linkHolds(k, end));

  /** @param {Mark} mark @param {boolean} open @param {number} index @returns {Piece} */
  const markPiece = (mark, open, index) => {
    const name = mark.type.name;
    const rule = info(mark);
    if (name === 'em' || name === 'strong') return { k: 'd', s: open ? rule.open : rule.close, open };
    if (name === 'link') {
      if (open) {
        autolink = writtenAsAutolink(mark, list[index], list[index + 1]);
        return { k: 'm', s: autolink ? '<' : '[' };
      }
      const was = autolink;
      autolink = false;
      return { k: 'm', s: was ? '>' : `](${destination(mark.attrs.href || '')}${titlePart(mark.attrs.title)})` };
    }
    const s = open ? rule.open : rule.close;
    return { k: 'm', s: typeof s === 'string' ? s : s(state, mark) };
  };

  /** @param {PMNode | null} node @param {number} k */
  const progress = (node, k) => {
    /** @type {readonly Mark[]} */
    let marks = node ? node.marks : [];
    const inner = marks.length ? marks[marks.length - 1] : null;
    const code = Boolean(node && node.isText && inner && inner.type === editorSchema.marks.code);
    const len = marks.length - (code ? 1 : 0);
    marks = marks.slice(0, len);
    // Mixable marks are reordered to stay open across nodes, as the library does.
    outer: for (let i = 0; i < len; i++) {
      const mark = marks[i];
      if (!info(mark).mixable) break;
      for (let j = 0; j < active.length; j++) {
        const other = active[j];
        if (!info(other).mixable) break;
        if (mark.eq(other)) {
          if (i > j) marks = marks.slice(0, j).concat(mark).concat(marks.slice(j, i)).concat(marks.slice(i + 1, len));
          else if (j > i) marks = marks.slice(0, i).concat(marks.slice(i + 1, j)).concat(mark).concat(marks.slice(j, len));
          continue outer;
        }
      }
    }
    let keep = 0;
    for (;;) {
      while (keep < Math.min(active.length, marks.length) && marks[keep].eq(active[keep])) keep += 1;
      // A mixable mark the node keeps stays open where the reordering above left it closed (a
      // new mark between): it is moved into place, and nothing is closed and opened again.
      const next = active[keep];
      const at = next && info(next).mixable ? marks.findIndex((m, i) => i > keep && m.eq(next)) : -1;
      if (at < 0) break;
      marks = [...marks.slice(0, keep), marks[at], ...marks.slice(keep, at), ...marks.slice(at + 1)];
    }
    if (node) {
      for (let round = 0; round < 8; round++) {
        const before = keep;
        const fresh = marks.filter((m) => !active.slice(0, keep).some((a) => a.eq(m)));
        const link = active.slice(0, keep).findIndex((a) => a.type === editorSchema.marks.link);
        if (link >= 0 && fresh.some(isTagMark)) keep = link;
        for (const d of fresh.filter(isDelimiterMark)) {
          const end = endOf(k, d);
          for (let i = keep - 1; i >= 0 && !isDelimiterMark(active[i]); i--) if (cuts(active[i], k, end)) keep = Math.min(keep, i);
        }
        if (keep === before) break;
      }
    }
    while (keep < active.length) pieces.push(markPiece(/** @type {Mark} */ (active.pop()), false, k));
    if (!node) return;
    for (const add of openingOrder(marks.filter((m) => !active.some((a) => a.eq(m))), k)) {
      active.push(add);
      pieces.push(markPiece(add, true, k));
    }
    if (node.isText && code) pieces.push({ k: 'm', s: codeSpan(node.text || '') });
    else if (node.isText && autolink) pieces.push({ k: 'm', s: node.text || '' });
    else if (node.isText) pieces.push({ k: 't', u: escapeUnits(node.text || ''), plain: !active.some((m) => m.type === editorSchema.marks.link) });
    else if (node.type === editorSchema.nodes.hard_break) pieces.push({ k: 'br' });
    else if (node.type === editorSchema.nodes.image) {
      const { src, alt, title } = node.attrs;
      pieces.push({ k: 'm', s: `![${escapedText(alt || '', { tabs: false })}](${destination(src || '')}${titlePart(title)})` });
    } else throw new Error(`Token type \`${node.type.name}\` not supported by Markdown renderer`);
  };

  /**
   * The order to open marks in at node `k`: the library's, but a link after the tags (inside
   * them), italic and bold the longer first, and italic and bold before what would cut them.
   * @param {Mark[]} fresh @param {number} k
   */
  const openingOrder = (fresh, k) => {
    let order = fresh.slice();
    const link = order.findIndex((m) => m.type === editorSchema.marks.link);
    if (link >= 0 && order.slice(link + 1).some(isTagMark)) {
      const [l] = order.splice(link, 1);
      let last = -1;
      order.forEach((m, i) => {
        if (isTagMark(m)) last = i;
      });
      order.splice(last + 1, 0, l);
    }
    const delimiters = order.filter(isDelimiterMark).sort((a, b) => endOf(k, b) - endOf(k, a));
    if (!delimiters.length) return order;
    const longest = endOf(k, delimiters[0]);
    let lastDelimiter = -1;
    order.forEach((m, i) => {
      if (isDelimiterMark(m)) lastDelimiter = i;
    });
    const cut = order.findIndex((m, i) => i < lastDelimiter && !isDelimiterMark(m) && cuts(m, k, longest));
    const others = order.filter((m) => !isDelimiterMark(m));
    if (cut < 0) {
      // The library's places, the delimiters among themselves the longer first.
      let d = 0;
      return order.map((m) => (isDelimiterMark(m) ? delimiters[d++] : m));
    }
    const keptOuter = order.slice(0, cut).filter((m) => !isDelimiterMark(m));
    return [...keptOuter, ...delimiters, ...others.filter((m) => !keptOuter.includes(m))];
  };

  list.forEach((node, i) => progress(node, i));
  progress(null, list.length);
  return pieces;
}

/**
 * A paragraph's or heading's content as markdown that reads back as it, the alignment tags
 * around it when it has one.
 * @param {any} state @param {PMNode} block
 */
function textblockMarkdown(state, block) {
  const heading = block.type.name === 'heading';
  const align = alignmentForWriting(block.attrs.align);
  const tagged = align !== 'left';
  const pieces = inlinePieces(state, normalInline(block));
  // The blanks typed at its end are part of its last line for the mends below.
  const blanks = trailingBlanks(block);
  if (blanks) pieces.push({ k: 'm', s: blanks });
  if (tagged) {
    // "[align=x]" is text to the tokenizer: "(" right after it would make a link of it.
    const first = pieces[0];
    if (first && first.k === 't' && first.u[0][1] && first.u[0][0].startsWith('(')) replaceInUnit(first, 0, 0, '\\(');
    pieces.unshift({ k: 'm', s: `[align=${align}]` });
    pieces.push({ k: 'm', s: alignClose });
  } else libraryLineStart(pieces);
  mendEmphasis(pieces);
  // "!" before markup that begins with "[" would make an image of it, as the library knows.
  pieces.forEach((piece, i) => {
    const before = pieces[i - 1];
    if ((piece.k !== 'm' && piece.k !== 'd') || !piece.s.startsWith('[') || !before || before.k !== 't') return;
    const [s, raw] = before.u[before.u.length - 1];
    if (raw && s.endsWith('!')) replaceInUnit(before, before.u.length - 1, s.length - 1, '\\!');
  });
  linesOf(pieces).forEach((line, i) => {
    if (i > 0) mendLineStart(line, paragraphInterruptions);
    else if (!heading) mendLineStart(line, paragraphStarts);
    mendAngleBrackets(line);
  });
  if (heading && !tagged) {
    // A heading's last "#"s after a blank would be read as its closing sequence.
    const map = lineMap(pieces);
    // (the blank after the heading's own "#"s counts: a heading of "#"s alone is read as empty).
    const closing = /(^|[ \t])(#+)[ \t]*$/.exec(map.text);
    if (closing) map.escapeAt(closing.index + closing[1].length);
  }
  // In a link's text too: the reader looks for its end past an address there.
  for (const piece of pieces) if (piece.k === 't') mendAddresses(piece, piece.plain ? 'all' : 'schemes');
  return pieces.map(pieceText).join('');
}

/**
 * The blanks that end a left-aligned paragraph or heading as typed, written after its content as
 * the library wrote them (the reader drops them; the edit history records a save while the student
 * is between two words). Not after a line break, where they would leave a backslash behind it.
 * @param {PMNode} block
 */
function trailingBlanks(block) {
  if (isTagged(block) || !block.childCount) return '';
  const last = /** @type {PMNode} */ (block.lastChild);
  const emphasis = [editorSchema.marks.em, editorSchema.marks.strong];
  if (!last.isText || !last.marks.every((m) => emphasis.includes(m.type))) return '';
  // Only blanks that a delimiter before them takes as blanks (not a line separator, say).
  const blanks = trailingEmphasisBlanks.exec(last.text || '')?.[0] || '';
  if (!blanks || normalInline(block).length === 0) return '';
  const before = block.childCount > 1 ? block.child(block.childCount - 2) : null;
  if (blanks === last.text && (!before || before.type === editorSchema.nodes.hard_break)) return '';
  return blanks;
}

/**
 * What each paragraph and heading was written as, for each table of mark rules: nodes do not
 * change, and a document written again (every snapshot) shares all but its changed blocks with
 * the one before.
 * @type {WeakMap<object, WeakMap<PMNode, string>>}
 */
const writtenBlocks = new WeakMap();

/** @param {any} state @param {PMNode} block */
function blockMarkdown(state, block) {
  let known = writtenBlocks.get(state.marks);
  if (!known) writtenBlocks.set(state.marks, (known = new WeakMap()));
  let md = known.get(block);
  if (md === undefined) {
    md = textblockMarkdown(state, block);
    known.set(block, md);
  }
  return md;
}

/** @param {any} state @param {PMNode} node */
function writeTextblock(state, node) {
  // An empty left-aligned paragraph has no form: nothing is written, and no block is closed, so
  // that no blank line stands where it was (one would end a list item that begins with it).
  if (isDroppedParagraph(node)) return;
  if (node.type.name === 'heading') state.write(`${state.repeat('#', node.attrs.level)} `);
  state.text(blockMarkdown(state, node), false);
  state.closeBlock(node);
}

/** @param {any} state @param {PMNode} node */
function writeTable(state, node) {
  /** @type {string[][]} */
  const rows = [];
  node.forEach((row) => {
    /** @type {string[]} */
    const cells = [];
    // A cell's "|" would split it when read again, so it is escaped like any markdown character.
    row.forEach((cell) => cells.push(escapedText(cellText(cell), { pipes: true, addresses: true })));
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

/** The largest number an ordered list's item may have. */
const maxListNumber = 999999999;

/**
 * A list, as the library writes it but for two things. An item whose first paragraph is empty and
 * whose next block is not a paragraph is written as its marker alone on its line with its blocks
 * under it ("* " with a blank line after it would end the item). A list right after a list of its
 * kind takes the other marker ("-", ")"), or the reader would join the two.
 * @param {any} state @param {PMNode} node @param {PMNode} parent @param {number} index
 */
function writeList(state, node, parent, index) {
  let other = false;
  for (let i = index - 1; i >= 0; i--) {
    const before = parent.child(i);
    if (isDroppedParagraph(before)) continue;
    if (before.type !== node.type) break;
    other = !other;
  }
  /** @type {string} */
  let delim;
  /** @type {(i: number) => string} */
  let firstDelim;
  if (node.type.name === 'ordered_list') {
    const start = node.attrs.order ?? 1;
    const width = String(Math.min(start + node.childCount - 1, maxListNumber)).length;
    delim = state.repeat(' ', width + 2);
    firstDelim = (i) => {
      const n = String(Math.min(start + i, maxListNumber));
      return `${state.repeat(' ', width - n.length)}${n}${other ? ')' : '.'} `;
    };
  } else {
    delim = '  ';
    firstDelim = () => (other ? '- ' : '* ');
  }
  if (state.closed && state.closed.type === node.type) state.flushClose(3);
  else if (state.inTightList) state.flushClose(1);
  const wasTight = state.inTightList;
  state.inTightList = false;
  node.forEach((item, _offset, i) => {
    /** @type {PMNode[]} */
    const blocks = [];
    item.forEach((b) => blocks.push(b));
    const kept = blocks.find((b) => !isDroppedParagraph(b));
    if (isDroppedParagraph(blocks[0]) && kept && kept.type.name !== 'paragraph') {
      state.wrapBlock(delim, firstDelim(i).trimEnd(), node, () => {
        state.ensureNewLine();
        blocks.forEach((b, j) => {
          if (j > 0) state.render(b, item, j);
        });
      });
    } else state.wrapBlock(delim, firstDelim(i), node, () => state.render(item, node, i));
  });
  state.inTightList = wasTight;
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

/**
 * The dialect's writer: the library's writer's rules, with its own for the blocks that hold text
 * (paragraphs, headings, table cells) and for lists.
 */
export const dialectWriter = new DialectSerializer(
  {
    ...defaultMarkdownSerializer.nodes,
    paragraph: writeTextblock,
    heading: writeTextblock,
    bullet_list: writeList,
    ordered_list: writeList,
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
