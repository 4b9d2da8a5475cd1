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

/** The most characters a tooltip shows of a full text: a few lines of the tooltip's width. */
export const tooltipTextLimit = 400;

/**
 * A text of at most `limit` characters: the text itself, or its start cut with "…" (never between
 * the two halves of a surrogate pair). The tooltip shows this of a full text, so it stays a few
 * lines high.
 * @param {string} text @param {number} [limit]
 */
export function cutWithEllipsis(text, limit = tooltipTextLimit) {
  if (text.length <= limit) return text;
  let end = limit - 1;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end).trimEnd()}\u2026`;
}

/**
 * Runs a measuring step once a frame while something may move, and stops once what it measures
 * has stayed the same for `stillFrames` frames in a row; `wake()` starts it again (after an event
 * that may move the element: the pointer, a resize, a change of the page). `step()` answers what
 * it measured, as a text to compare, or null to stop for good (the tooltip went).
 * @param {{step: () => string | null, requestFrame: (fn: () => void) => number,
 *   cancelFrame: (id: number) => void, stillFrames?: number}} options
 */
export function createSettlingLoop({ step, requestFrame, cancelFrame, stillFrames = 3 }) {
  let frame = 0;
  let last = /** @type {string | null} */ (null);
  let still = 0;
  const run = () => {
    frame = 0;
    const now = step();
    if (now === null) {
      last = null;
      return;
    }
    still = now === last ? still + 1 : 0;
    last = now;
    if (still < stillFrames) frame = requestFrame(run);
  };
  return {
    wake() {
      still = 0;
      if (!frame) frame = requestFrame(run);
    },
    stop() {
      if (frame) cancelFrame(frame);
      frame = 0;
      last = null;
      still = 0;
    },
    /** Whether a frame is due. */
    get running() {
      return frame !== 0;
    },
  };
}

/** Runs of characters without a space longer than this are laid out in pieces (see breakablePieces). */
export const longRunLength = 1000;
/** The length of those pieces. */
export const longRunPiece = 100;

/**
 * Whether a piece may not start with this character, which belongs to the one before it: a
 * combining mark, a joiner, a variation selector, the second half of a surrogate pair.
 * @param {string} c one UTF-16 unit
 */
function joinsBefore(c) {
  const u = c.charCodeAt(0);
  return (u >= 0xdc00 && u <= 0xdfff) || u === 0x200c || u === 0x200d || (u >= 0xfe00 && u <= 0xfe0f) || /\p{M}/u.test(c);
}

/**
 * A text as pieces that together are the text: a run of more than `longRunLength` characters
 * without a space (a pasted address, a word of the teacher's of any length) is cut every
 * `longRunPiece` characters, never before a combining mark, a joiner, a variation selector or the
 * second half of a surrogate pair. Laid out with a break opportunity between the pieces, such a run
 * wraps as before but costs the engine a line's measuring per piece instead of the whole run's.
 * @param {string} text @param {number} [longest] @param {number} [piece]
 */
export function breakablePieces(text, longest = longRunLength, piece = longRunPiece) {
  /** @type {string[]} */
  const pieces = [];
  let start = 0;
  for (const m of text.matchAll(/[^ \t\n\r]+/g)) {
    const run = m[0];
    if (run.length <= longest) continue;
    const at = /** @type {number} */ (m.index);
    let from = 0;
    for (let cut = piece; cut < run.length; cut++) {
      if (cut - from < piece || joinsBefore(run[cut]) || run[cut - 1] === '\u200d') continue;
      pieces.push(text.slice(start, at + cut));
      start = at + cut;
      from = cut;
    }
  }
  pieces.push(text.slice(start));
  return pieces;
}

/**
 * Sets an element's text as its breakable pieces, a `wbr` between two (one text node when there is
 * one piece). No element: nothing happens.
 * @param {HTMLElement | null | undefined} el @param {string} text
 */
export function setBreakableText(el, text) {
  if (!el) return;
  const pieces = breakablePieces(text);
  // Unchanged pieces are left alone: a long text costs a layout each time it is set.
  if (el.childNodes.length === 2 * pieces.length - 1 && el.textContent === text) return;
  if (pieces.length === 1) {
    el.textContent = text;
    return;
  }
  el.replaceChildren(...pieces.flatMap((p, i) => (i ? [document.createElement('wbr'), p] : [p])));
}
