// @ts-check
// Where the student is in the open document: the selection (as the editor's positions) and how far
// each of the workspace's scrolling boxes is scrolled. The draft keeps it beside its tail; a page the
// program loaded again after a crash reads it back, so the student goes on where they were.
import { elements } from './state.js';

/**
 * @typedef {{anchor: number, head: number, size: number, scroll: ScrollTops}} Place the selection's
 *   ends and the size of the document they point into
 * @typedef {{page: number, shell: number, editor: number}} ScrollTops
 */

/** The boxes that scroll, by the names a place keeps them under. */
function scrollers() {
  return {
    page: document.scrollingElement,
    shell: elements.workspaceShell,
    editor: elements.editor,
  };
}

/** @returns {ScrollTops} */
export function scrollTops() {
  const boxes = scrollers();
  return {
    page: Math.round(boxes.page?.scrollTop ?? 0),
    shell: Math.round(boxes.shell?.scrollTop ?? 0),
    editor: Math.round(boxes.editor?.scrollTop ?? 0),
  };
}

/** @param {Partial<ScrollTops>} tops */
export function scrollTo(tops) {
  const boxes = scrollers();
  for (const name of /** @type {const} */ (['page', 'shell', 'editor'])) {
    const box = boxes[name];
    const top = tops[name];
    if (box && typeof top === 'number' && box.scrollTop !== top) box.scrollTop = top;
  }
}

/** @param {unknown} n */
const count = (n) => (typeof n === 'number' && Number.isInteger(n) && n >= 0 ? n : null);

/**
 * The place as kept, or null for a text that is not one.
 * @param {string | null | undefined} text @returns {Place | null}
 */
export function parsePlace(text) {
  let record;
  try {
    record = text ? JSON.parse(text) : null;
  } catch {
    return null;
  }
  if (!record || typeof record !== 'object') return null;
  const anchor = count(record.anchor);
  const head = count(record.head);
  const size = count(record.size);
  if (anchor === null || head === null || size === null) return null;
  const s = record.scroll && typeof record.scroll === 'object' ? record.scroll : {};
  return { anchor, head, size, scroll: { page: count(s.page) ?? 0, shell: count(s.shell) ?? 0, editor: count(s.editor) ?? 0 } };
}

/** What the student does that chooses a place: the view stays where they take it. */
const placeChosen = ['mousedown', 'touchstart'];
/** What the student does that moves the view: it is not scrolled back any more. */
const viewMoved = ['keydown', 'wheel', ...placeChosen];

/**
 * Gives the editor the keyboard once it is on the screen (a box not shown takes no focus, and the
 * workspace shows the editor a moment after it is made), and scrolls the workspace back as `tops`
 * have it once the pages stand where they stood: the pages are laid out in passes after the editor is
 * made, and the page is only as tall as the pages measured so far. Every frame puts the scroll back
 * until the layout is done, the bound passes, or the student moves the view (a key moves the caret,
 * which the editor brings into view); a click or a touch chooses the student's own place, and the
 * keyboard stays where it put it.
 * @param {{dom: HTMLElement, focus: () => void, tops: ScrollTops, busy: () => boolean, boundMs?: number,
 *   current?: () => boolean, frame?: (f: () => void) => void, now?: () => number}} how current: the
 *   document is still the one open (a document closed meanwhile is left alone)
 * @returns {Promise<{focused: boolean, scrolled: boolean}>} whether the editor got the keyboard, and
 *   whether the scroll stands as `tops` with the layout done
 */
export function resumeView(how) {
  const frame = how.frame ?? ((f) => requestAnimationFrame(() => f()));
  const now = how.now ?? (() => performance.now());
  const until = now() + (how.boundMs ?? 10000);
  let chosen = false;
  let moved = false;
  const choose = () => {
    chosen = true;
    moved = true;
  };
  const move = () => {
    moved = true;
  };
  const listeners = /** @type {Array<[string, () => void]>} */ ([
    ...placeChosen.map((name) => /** @type {[string, () => void]} */ ([name, choose])),
    ...viewMoved.filter((name) => !placeChosen.includes(name)).map((name) => /** @type {[string, () => void]} */ ([name, move])),
  ]);
  for (const [name, f] of listeners) document.addEventListener(name, f, { capture: true, passive: true });
  const release = () => {
    for (const [name, f] of listeners) document.removeEventListener(name, f, { capture: true });
  };
  let focused = false;
  return new Promise((resolve) => {
    const step = () => {
      if (how.current && !how.current()) {
        release();
        resolve({ focused, scrolled: false });
        return;
      }
      const shown = how.dom.isConnected && how.dom.getClientRects().length > 0;
      if (shown && !focused && !chosen) {
        how.focus();
        focused = true;
      }
      if (!moved) scrollTo(how.tops);
      const scrolled = !moved && shown && !how.busy();
      if (((focused || chosen) && (scrolled || moved)) || now() > until) {
        release();
        resolve({ focused, scrolled });
        return;
      }
      frame(step);
    };
    step();
  });
}
