// @ts-check
// The dialect's markdown-it: CommonMark with the bracket tags, reading deep nesting flat, and the
// plain renderer for linked work. Apart from the reader because the normal form and the writer
// ask it too (which addresses it links and accepts), so that they write only what it reads back.
import MarkdownIt from 'markdown-it';
import { fontFamilies, normalizeFontSize } from './fonts.js';
import { normalizeHighlightColor } from './highlight_colors.js';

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
