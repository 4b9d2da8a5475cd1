// @ts-check
// The markdown dialect of student documents as one import: the font and colour tables, the
// vocabulary and schema (schema.js), the tokenizer (markdown_tokenizer.js), the reader
// (markdown_reader.js) and the writer (markdown_writer.js). The dialect's tests take it whole from
// here; the page's modules import each part from the module that holds it. All of it pure: no
// state, no timers, no native calls.
export { defaultFontFamily, defaultFontSize, fontFamilies, fontFamilyCss, fontSizes, normalizeFontFamily, normalizeFontSize } from './fonts.js';
export { defaultHighlightColor, highlightColors, normalizeHighlightColor } from './highlight_colors.js';
export { alignmentForWriting, alignments, editorSchema, tabToken } from './schema.js';
export { addBracketTagRule, dialectMarkdown, readNesting, renderingMarkdown } from './markdown_tokenizer.js';
export { parseMarkdown } from './markdown_reader.js';
export { dialectWriter, serializeDocument } from './markdown_writer.js';
