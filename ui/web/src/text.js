// @ts-check
// Text helpers of the editor: word counts and case-insensitive search that keeps offsets exact.

const wordPattern = /[\p{L}\p{N}]+(?:['\u2019-][\p{L}\p{N}]+)*/gu;
// The same words in text of ASCII only, where letters and digits are these: the engine matches
// this one several times faster, which counts in a long document.
const asciiWordPattern = /[A-Za-z0-9]+(?:['-][A-Za-z0-9]+)*/g;
const beyondAscii = /[^\t\n\r\x20-\x7e]/;

/** @param {string} text @returns {{words: number, chars: number}} */
export function countWords(text) {
  const s = String(text ?? '');
  if (!beyondAscii.test(s)) return { words: s.match(asciiWordPattern)?.length ?? 0, chars: s.length };
  let words = 0;
  for (const _ of s.matchAll(wordPattern)) words += 1;
  let chars = 0;
  for (const _ of s) chars += 1;
  return { words, chars };
}

/** @param {number} n @param {string} one @param {string} many */
export function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

/** The word-count line: words, characters and pages. @param {number} words @param {number} chars @param {number} pages */
export function wordCountLabel(words, chars, pages) {
  return `${plural(words, 'word', 'words')} · ${chars} chars · ${plural(pages, 'page', 'pages')}`;
}

/** @param {string} a @param {string} b */
function sameIgnoringCase(a, b) {
  return a === b || a.toLowerCase() === b.toLowerCase() || a.toUpperCase() === b.toUpperCase();
}

/**
 * Occurrences of query in text, compared case-insensitively one character at a time, as UTF-16
 * offsets into text itself. Comparing whole lower-cased strings would shift every offset after a
 * character whose lower case is longer ("İ" lower-cases to two code units).
 * @param {string} text @param {string} query @returns {{from: number, to: number}[]}
 */
export function findAll(text, query) {
  const q = Array.from(query);
  if (q.length === 0) return [];
  const t = Array.from(text);
  /** @type {number[]} */
  const offsets = [];
  let off = 0;
  for (const ch of t) {
    offsets.push(off);
    off += ch.length;
  }
  offsets.push(off);
  const out = [];
  for (let i = 0; i + q.length <= t.length; ) {
    let k = 0;
    while (k < q.length && sameIgnoringCase(t[i + k], q[k])) k += 1;
    if (k === q.length) {
      out.push({ from: offsets[i], to: offsets[i + q.length] });
      i += q.length;
    } else {
      i += 1;
    }
  }
  return out;
}

/** Whether two texts are equal ignoring case, one character at a time. @param {string} a @param {string} b */
export function equalsIgnoringCase(a, b) {
  const x = Array.from(a);
  const y = Array.from(b);
  return x.length === y.length && x.every((c, i) => sameIgnoringCase(c, y[i]));
}

/** The message after a replace-all. @param {number} count */
export function replacedLabel(count) {
  return `Replaced ${count} match${count === 1 ? '' : 'es'}.`;
}

/** The address a link gets from what the student typed. @param {unknown} text */
export function normalizeHref(text) {
  const s = String(text ?? '').trim();
  if (!s) return '';
  if (/^(https?:\/\/|mailto:|tel:|#)/i.test(s)) return s;
  return `https://${s}`;
}

/** Whether a link's text looks like a web address. @param {string} text */
export function looksLikeAddress(text) {
  return /^(https?:\/\/|www\.)/i.test(text) || /^[A-Za-z0-9._-]+\.[A-Za-z]{2,}$/.test(text);
}

/** @param {string} text */
export function collapseWhiteSpace(text) {
  return String(text ?? '').replace(/\s+/g, ' ').trim();
}

/** The last word of a name, as the running header and the exported file show it. @param {unknown} name */
export function studentLastName(name) {
  const words = String(name ?? '').replace(/\s+/g, ' ').trim().split(' ');
  const last = words[words.length - 1] || 'Student';
  const cleaned = last.replace(/^[^A-Za-z0-9]+/, '').replace(/[^A-Za-z0-9'-]+$/, '');
  return cleaned || 'Student';
}
