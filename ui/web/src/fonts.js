// @ts-check
// The fonts and sizes a student can pick, and the rules that turn any given value into one of them.
// Pure and free of the editor, so the page's start-up script has them without ProseMirror.

/** @typedef {{key: string, css: string, label: string}} FontFamily */

/** @type {ReadonlyArray<FontFamily>} */
export const fontFamilies = Object.freeze([
  ['arial', 'Arial, Helvetica, sans-serif', 'Arial'],
  ['serif', 'var(--font-display)', 'Serif'],
  ['sans', 'var(--font-body)', 'Sans'],
  ['mono', 'var(--font-mono)', 'Mono'],
  ['georgia', 'Georgia, serif', 'Georgia'],
  ['times', '"Times New Roman", Times, serif', 'Times New Roman'],
  ['garamond', 'Garamond, "Times New Roman", serif', 'Garamond'],
  ['palatino', 'Palatino, "Palatino Linotype", serif', 'Palatino'],
  ['baskerville', 'Baskerville, Georgia, serif', 'Baskerville'],
  ['verdana', 'Verdana, Geneva, sans-serif', 'Verdana'],
  ['trebuchet', '"Trebuchet MS", sans-serif', 'Trebuchet'],
  ['tahoma', 'Tahoma, Geneva, sans-serif', 'Tahoma'],
  ['helvetica', 'Helvetica, Arial, sans-serif', 'Helvetica'],
  ['courier', '"Courier New", Courier, monospace', 'Courier New'],
  ['comic-sans', '"Comic Sans MS", "Comic Sans", cursive', 'Comic Sans'],
  ['lucida', '"Lucida Sans Unicode", "Lucida Grande", sans-serif', 'Lucida Sans'],
].map(([key, css, label]) => Object.freeze({ key, css, label })));

export const defaultFontFamily = 'times';
export const defaultFontSize = 12;
export const fontSizes = Object.freeze(Array.from({ length: 91 }, (_, i) => i + 10));

const fontKeys = new Set(fontFamilies.map((f) => f.key));

/** @param {unknown} key */
export function normalizeFontFamily(key) {
  return typeof key === 'string' && fontKeys.has(key) ? key : defaultFontFamily;
}

/** @param {string} key */
export function fontFamilyCss(key) {
  const k = normalizeFontFamily(key);
  return /** @type {FontFamily} */ (fontFamilies.find((f) => f.key === k)).css;
}

/** @param {unknown} value */
export function normalizeFontSize(value) {
  const n = Number.parseInt(String(value), 10);
  return Number.isInteger(n) && n >= 10 && n <= 100 ? n : defaultFontSize;
}
