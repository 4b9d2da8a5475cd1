// @ts-check
// Where the student is in the open document: the selection and how far each of the workspace's
// scrolling boxes is scrolled. It is kept beside the draft's tail, so that a page the program loads
// again after a crash puts the caret, the selection and the view back, and the keys typed next land
// where the student left off. Kept: the selection as the editor's positions in the document the
// tail keeps, which the place names (the tail's stamp); written a moment after the caret moves or
// the view scrolls, and with every write of the tail's edits, always after the edits it points into.
// Put back: the page that came back opens the document the tail kept as the editor held it when
// that is the text it opens, else its text, and the place goes to the same spot of the text.
import { caretClearance } from './bars.js';
import { createEditor, editorKit } from './editor_host.js';
import { debugLogEvent } from './log.js';
import { elements, state } from './state.js';
import { flushDraftTail, putTailPart, tailFollowers, tailStamp } from './draft_tail.js';

/**
 * @typedef {{anchor: number, head: number, size: number, at: string, scroll: ScrollTops}} Place the
 *   selection's ends, the size of the document they point into and its name (the tail's stamp)
 * @typedef {{page: number, shell: number, editor: number}} ScrollTops
 * @typedef {{anchor: number, head: number, scroll: ScrollTops | null}} Spot a selection in the open document,
 *   and the scroll kept with it when it is this document's
 */

export const placeTiming = Object.freeze({
  /** How long after the caret moves or the view scrolls the place is written (not re-armed). */
  writeMs: 250,
});

// ---------------------------------------------------------------- the scroll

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

// ---------------------------------------------------------------- keeping it

const keeping = {
  timer: /** @type {any} */ (null),
  /**
   * The place a page that came back puts back, until it is on the screen: the place kept is this
   * one meanwhile, so that a second crash finds it again, not the top of the text the opening shows
   * for a moment. @type {Spot | null}
   */
  held: /** @type {Spot | null} */ (null),
};

/** The place as it is now: the held one, else the editor's. @returns {Place | null} */
function currentPlace() {
  const view = state.editorView;
  const at = tailStamp();
  if (!view || !at) return null;
  const { anchor, head } = keeping.held ?? view.state.selection;
  return { anchor, head, size: view.state.doc.content.size, at, scroll: keeping.held?.scroll ?? scrollTops() };
}

/** Writes the place now. */
function writePlace() {
  clearTimeout(keeping.timer);
  keeping.timer = null;
  if (!state.assignment) return;
  // Edits still waiting go first (their write writes the place after them): a place never points
  // into text the kept edits lack.
  if (flushDraftTail()) return;
  const now = currentPlace();
  if (now) putTailPart('place', JSON.stringify(now));
}

/** The caret moved or the view scrolled: the place is written shortly (not re-armed). */
export function notePlaceMoved() {
  if (!state.assignment || !tailStamp() || keeping.timer) return;
  keeping.timer = setTimeout(writePlace, placeTiming.writeMs);
}

/** @param {Spot | null} spot */
function holdPlace(spot) {
  keeping.held = spot;
}

/** The place is back on the screen: from now on the editor's own is kept. */
function releasePlace() {
  keeping.held = null;
  writePlace();
}

tailFollowers.written.push(writePlace);
// Edits typed while the place is held move it as they move the text.
tailFollowers.edited.push((edits) => {
  const held = keeping.held;
  if (!held) return;
  for (const edit of edits) {
    const map = edit.getMap();
    held.anchor = map.map(held.anchor);
    held.head = map.map(held.head);
  }
});
tailFollowers.stopped.push(() => {
  clearTimeout(keeping.timer);
  keeping.timer = null;
  keeping.held = null;
});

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
  if (anchor === null || head === null || size === null || typeof record.at !== 'string' || !record.at) return null;
  const s = record.scroll && typeof record.scroll === 'object' ? record.scroll : {};
  return { anchor, head, size, at: record.at, scroll: { page: count(s.page) ?? 0, shell: count(s.shell) ?? 0, editor: count(s.editor) ?? 0 } };
}

// ---------------------------------------------------------------- putting it back

/**
 * How the place of a page that came back was found: kept (in the document it was kept in), mapped
 * (to the same spot of another text), other_text (kept in a document that did not come back),
 * unknown (none kept).
 * @typedef {'kept' | 'mapped' | 'other_text' | 'unknown'} PlaceFound
 */

/**
 * Where a page that came back puts the student, in the document it opened.
 * @param {{tail: import('./draft_tail.js').RecoveredTail | null, placeText: string | null | undefined,
 *   opened: import('prosemirror-model').Node, placeIn: ((from: any, to: any, selection: {anchor: number, head: number}) => ({anchor: number, head: number} | null)) | null}} o
 *   tail: what the tail kept; placeText: the place as kept; opened: the editor's document now;
 *   placeIn: puts a selection of one document into another
 * @returns {{spot: Spot | null, found: PlaceFound}}
 */
export function findPlace({ tail, placeText, opened, placeIn }) {
  const kept = parsePlace(placeText);
  // A place points into the document it names; in any other, its positions mean nothing.
  const inTail = kept && tail && kept.at === tail.stamp && kept.size === tail.doc.content.size ? kept : null;
  if (!inTail || !tail) return { spot: null, found: kept ? 'other_text' : 'unknown' };
  if (opened === tail.doc) return { spot: { anchor: inTail.anchor, head: inTail.head, scroll: inTail.scroll }, found: 'kept' };
  const mapped = placeIn ? placeIn(tail.doc, opened, inTail) : null;
  // The scroll kept belongs to another document's layout.
  return mapped ? { spot: { ...mapped, scroll: null }, found: 'mapped' } : { spot: null, found: 'other_text' };
}

/**
 * Makes the editor of an opening. A page the program loaded again after a crash (`resume`) opens
 * the document the tail kept, as the editor held it, when its text is the text to open, so the
 * place kept in it stands as it stood; in another text the place goes to the same spot of the text
 * (the nearest point of it that stays, where its block is gone). The place is held until it is back
 * on the screen. Answers what puts it back once the workspace shows (nothing for an ordinary opening).
 * @param {string} markdown the text to open
 * @param {{tail: import('./draft_tail.js').RecoveredTail | null, placeText: string | null | undefined} | null} resume
 * @returns {null | ((assignmentId: string) => void)}
 */
export function openDocument(markdown, resume) {
  const tail = resume?.tail ?? null;
  const view = createEditor(tail && tail.markdown === markdown ? tail.doc : markdown);
  if (!resume) {
    holdPlace(null);
    return null;
  }
  const { spot, found } = findPlace({ tail, placeText: resume.placeText, opened: view.state.doc, placeIn: editorKit()?.placeIn ?? null });
  holdPlace(spot);
  return (assignmentId) => putBack(assignmentId, spot, found);
}

/**
 * The student goes on where they were: the selection back (else the caret at the end of the text,
 * as a word processor opens a recovered document where its text ends), the keyboard on the editor,
 * and the view as it was once the pages are laid out (the scroll kept, for the document it was kept
 * in; else the caret brought into view).
 * @param {string} assignmentId @param {Spot | null} spot @param {PlaceFound} found
 */
function putBack(assignmentId, spot, found) {
  const kit = editorKit();
  const view = state.editorView;
  if (!kit || !view) {
    releasePlace();
    return;
  }
  kit.resumeSelection(view, spot);
  // Kept at once: the opening kept the top of the text, and a second crash must not find that.
  writePlace();
  debugLogEvent('loadAssignment.placeResumed', { assignmentId, selection: found, anchor: view.state.selection.anchor });
  // The editor scrolls the caret only to the window's edge, where a bar may lie over it.
  const caretIntoView = () => {
    view.dispatch(view.state.tr.scrollIntoView());
    caretClearance.keep(view.coordsAtPos(view.state.selection.head));
  };
  const tops = found === 'kept' ? spot?.scroll : null;
  const scrollBack = tops ? () => scrollTo(tops) : caretIntoView;
  const current = () => state.editorView === view && state.assignment?.id === assignmentId;
  void resumeView({ dom: view.dom, focus: () => view.focus(), scroll: scrollBack, busy: () => kit.paginationStats.busy, current }).then(({ focused, scrolled, moved }) => {
    if (!current()) return;
    releasePlace();
    // The layout outlasted the bound: whatever stands, the caret is on the screen.
    if (!scrolled && !moved) caretIntoView();
    debugLogEvent('loadAssignment.viewResumed', { assignmentId, focused, scrolled, ...scrollTops() });
  });
}

/** What the student does that chooses a place: the view stays where they take it. */
const placeChosen = ['mousedown', 'touchstart'];
/** What the student does that moves the view: it is not scrolled back any more. */
const viewMoved = ['keydown', 'wheel', ...placeChosen];

/**
 * Gives the editor the keyboard once it is on the screen (a box not shown takes no focus, and the
 * workspace shows the editor a moment after it is made), and puts the view back (`scroll`) once the
 * pages stand where they stood: the pages are laid out in passes after the editor is made, and the
 * page is only as tall as the pages measured so far. Every frame puts the view back until the
 * layout is done, the bound passes, or the student moves the view (a key moves the caret, which the
 * editor brings into view); a click or a touch chooses the student's own place, and the keyboard
 * stays where it put it.
 * @param {{dom: HTMLElement, focus: () => void, scroll: () => void, busy: () => boolean, boundMs?: number,
 *   current?: () => boolean, frame?: (f: () => void) => void, now?: () => number}} how current: the
 *   document is still the one open (a document closed meanwhile is left alone)
 * @returns {Promise<{focused: boolean, scrolled: boolean, moved: boolean}>} whether the editor got the
 *   keyboard, whether the view stands put back with the layout done, and whether the student moved it
 */
export function resumeView(how) {
  const frame = how.frame ?? ((f) => requestAnimationFrame(() => f()));
  const now = how.now ?? (() => performance.now());
  // Long: a long essay on a busy machine lays its pages out for many seconds, and the student's
  // first move ends the wait anyway.
  const until = now() + (how.boundMs ?? 30000);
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
        resolve({ focused, scrolled: false, moved });
        return;
      }
      const shown = how.dom.isConnected && how.dom.getClientRects().length > 0;
      if (shown && !focused && !chosen) {
        how.focus();
        focused = true;
      }
      if (!moved && shown) how.scroll();
      const scrolled = !moved && shown && !how.busy();
      if (((focused || chosen) && (scrolled || moved)) || now() > until) {
        release();
        resolve({ focused, scrolled, moved });
        return;
      }
      frame(step);
    };
    step();
  });
}
