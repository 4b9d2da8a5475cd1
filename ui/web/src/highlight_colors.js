// @ts-check
// The highlight colours a student can pick, and the rule that turns any given colour into one of them.

export const highlightColors = Object.freeze([
  ['#fff2a8', 'Yellow'],
  ['#ffd6a5', 'Peach'],
  ['#caffbf', 'Green'],
  ['#bde0fe', 'Blue'],
  ['#e0c3fc', 'Purple'],
].map(([value, label]) => Object.freeze({ value, label })));
export const defaultHighlightColor = '#fff2a8';

/** @param {unknown} value @param {string} [fallback] */
export function normalizeHighlightColor(value, fallback = defaultHighlightColor) {
  const c = String(value ?? '').trim().toLowerCase();
  return highlightColors.some((h) => h.value === c) ? c : fallback;
}
