// @ts-check
// Texts that may be cut short on screen (ending in "…"): a header, the status line, a running
// header. The whole text stays in the element's title, as the design gives it, and in
// data-full-text, which the page's tooltip shows while the text is cut (the engine's own tooltip
// from a title is off in the application's view).

/**
 * Sets an element's text and its full text. No element: nothing happens.
 * @param {HTMLElement | null | undefined} el @param {string} text
 */
export function setFullText(el, text) {
  if (!el) return;
  // Unchanged attributes are left alone: the status line and the running headers are written often.
  if (el.textContent !== text) el.textContent = text;
  if (el.title !== text) el.title = text;
  if (el.dataset.fullText !== text) el.dataset.fullText = text;
}

/**
 * Whether a box shows less than its content: wider (a line cut with "…") or taller (lines clamped).
 * @param {{scrollWidth: number, clientWidth: number, scrollHeight: number, clientHeight: number}} box
 */
export function isCutOff(box) {
  return box.scrollWidth > box.clientWidth || box.scrollHeight > box.clientHeight;
}

/**
 * The text the page's tooltip shows for an element carrying a full text: that text while the
 * element is cut off, else none.
 * @param {HTMLElement} el
 */
export function cutOffText(el) {
  const text = (el.dataset.fullText || '').trim();
  return text && isCutOff(el) ? text : '';
}
