// @ts-check
// Keeps the sticky bars apart and the lock card in sight. The top bar grows when it wraps in a
// narrow window, so the editor toolbar sticks under its real height (--topbar-bottom) and the
// find-and-replace row under both (--editor-toolbar-height). The editor panel is taller than many
// screens, so the lock card's middle follows the middle of the panel's visible part (--lock-card-y).
// The editor's footer sticks to the window's bottom; the caret is kept clear of the bars stuck over
// the sheets (the editor scrolls it only to the window's edges, under the toolbar or the footer).
import { elements } from './state.js';

/**
 * Where the lock card's middle goes, in pixels from the panel's top: the middle of the part of
 * the panel between viewTop and viewBottom, kept far enough from the panel's edges for the whole
 * card; the panel's middle when none of it is in view. All values are viewport pixels.
 * @param {{panelTop: number, panelHeight: number, viewTop: number, viewBottom: number, cardHeight: number}} o
 */
export function lockCardY({ panelTop, panelHeight, viewTop, viewBottom, cardHeight }) {
  const top = Math.max(panelTop, viewTop);
  const bottom = Math.min(panelTop + panelHeight, viewBottom);
  const middle = bottom > top ? (top + bottom) / 2 - panelTop : panelHeight / 2;
  const half = Math.min(cardHeight, panelHeight) / 2;
  return Math.round(Math.min(Math.max(middle, half), panelHeight - half));
}

/**
 * How far to scroll the window so the caret line lies between the bars stuck over the sheets, with
 * a margin: positive scrolls down, negative up; 0 when it is clear already, when there is no room,
 * or when the caret lies wholly outside the window (the student reads elsewhere; a key that moves
 * the caret has the editor bring it to the window's edge first). All values are viewport pixels.
 * @param {{caretTop: number, caretBottom: number, clearTop: number, clearBottom: number, viewBottom: number, margin?: number}} o
 */
export function caretScrollDelta({ caretTop, caretBottom, clearTop, clearBottom, viewBottom, margin = 12 }) {
  if (caretBottom <= 0 || caretTop >= viewBottom) return 0;
  if (clearBottom - clearTop < caretBottom - caretTop + 2 * margin) return 0;
  if (caretBottom + margin > clearBottom) return Math.ceil(caretBottom + margin - clearBottom);
  if (caretTop - margin < clearTop) return Math.floor(caretTop - margin - clearTop);
  return 0;
}

/**
 * Brings a caret brought into view by other means (the editor scrolls only to the window's edges)
 * clear of the bars stuck over the sheets; installBars plugs in the page's bars.
 */
export const caretClearance = {
  /** @type {(caret: {top: number, bottom: number}) => void} */
  keep: () => {},
};

/** How much of the editor panel must be in view for its footer to float at the window's bottom. */
export const footerFloatMinPx = 160;

/**
 * Whether the footer floats at the window's bottom: only while enough of the panel is in view
 * below its toolbar; with just the panel's top in sight it would lie over the toolbar (and the
 * header's status is in sight then anyway). Viewport pixels.
 * @param {{panelTop: number, viewBottom: number, toolbarHeight: number, footerHeight: number}} o
 */
export const footerFloats = ({ panelTop, viewBottom, toolbarHeight, footerHeight }) =>
  viewBottom - panelTop >= toolbarHeight + footerHeight + footerFloatMinPx;

/** A height as a whole number of pixels, rounded up so a bar never overlaps the one above. @param {number} h */
export const stickyPx = (h) => `${Math.max(0, Math.ceil(h))}px`;

export function installBars() {
  const topbar = /** @type {HTMLElement | null} */ (document.querySelector('.student-topbar'));
  const panel = /** @type {HTMLElement | null} */ (elements.editorPanel);
  const toolbar = /** @type {HTMLElement | null} */ (panel ? panel.querySelector('.editor-toolbar') : null);
  const lock = /** @type {HTMLElement | null} */ (elements.editorLock);
  const card = /** @type {HTMLElement | null} */ (lock ? lock.querySelector('.editor-lock-card') : null);

  const placeLockCard = () => {
    if (!panel || !lock || !card || !panel.classList.contains('is-locked')) return;
    const p = panel.getBoundingClientRect();
    const y = lockCardY({
      panelTop: p.top,
      panelHeight: p.height,
      viewTop: topbar ? topbar.getBoundingClientRect().bottom : 0,
      viewBottom: window.innerHeight,
      cardHeight: card.getBoundingClientRect().height,
    });
    lock.style.setProperty('--lock-card-y', `${y}px`);
  };
  const footer = /** @type {HTMLElement | null} */ (panel ? panel.querySelector('.editor-footer') : null);
  const subtoolbar = /** @type {HTMLElement | null} */ (panel ? panel.querySelector('.editor-subtoolbar') : null);
  /** @param {{top: number, bottom: number}} caret */
  const clearOfBars = (caret) => {
    if (!panel || panel.classList.contains('is-locked')) return;
    const under = (/** @type {HTMLElement | null} */ el) => (el ? el.getBoundingClientRect().bottom : 0);
    const delta = caretScrollDelta({
      caretTop: caret.top,
      caretBottom: caret.bottom,
      clearTop: Math.max(under(topbar), under(toolbar), under(subtoolbar)),
      clearBottom: footer ? Math.min(window.innerHeight, footer.getBoundingClientRect().top) : window.innerHeight,
      viewBottom: window.innerHeight,
    });
    if (delta) window.scrollBy(0, delta);
  };
  caretClearance.keep = clearOfBars;
  let caretFrame = 0;
  const keepCaretClear = () => {
    caretFrame = 0;
    const selection = document.getSelection();
    const editor = elements.editor;
    if (!selection || selection.rangeCount === 0 || !editor || !panel || panel.classList.contains('is-locked')) return;
    if (!editor.contains(selection.focusNode) || !editor.contains(document.activeElement)) return;
    const range = document.createRange();
    range.setStart(/** @type {Node} */ (selection.focusNode), selection.focusOffset);
    const rects = range.getClientRects();
    const caret = rects.length ? rects[rects.length - 1] : range.getBoundingClientRect();
    if (caret.height) clearOfBars(caret);
  };
  // After a key in the editor (typing, arrows, Enter) the editor has drawn the change and scrolled
  // the caret to the window's edge itself. Keys elsewhere (the find field, the toolbar) leave the
  // caret alone: keepCaretClear returns unless the focus is in the editor. A click moves the caret
  // only to where the student sees it.
  const caretMoved = () => {
    if (!caretFrame) caretFrame = requestAnimationFrame(keepCaretClear);
  };
  document.addEventListener('keydown', caretMoved, true);
  document.addEventListener('input', caretMoved, true);

  const restFooter = () => {
    if (!panel || !footer || !toolbar) return;
    const floats = footerFloats({
      panelTop: panel.getBoundingClientRect().top,
      viewBottom: window.innerHeight,
      toolbarHeight: toolbar.getBoundingClientRect().height,
      footerHeight: footer.getBoundingClientRect().height,
    });
    footer.classList.toggle('is-resting', !floats);
  };
  // Set only when changed: the page's root restyles everything below it on every set.
  const setPx = (/** @type {HTMLElement} */ el, /** @type {string} */ name, /** @type {string} */ value) => {
    if (el.style.getPropertyValue(name) !== value) el.style.setProperty(name, value);
  };
  const measureBars = () => {
    if (topbar) setPx(document.documentElement, '--topbar-bottom', stickyPx(topbar.getBoundingClientRect().height));
    if (panel && toolbar) setPx(panel, '--editor-toolbar-height', stickyPx(toolbar.getBoundingClientRect().height));
    placeLockCard();
    restFooter();
  };

  // Measured in the next frame, not inside the observer's callback: the custom properties set
  // there would move other observed elements within the same round of observations, which the
  // engine reports as a "ResizeObserver loop" error.
  let frame = 0;
  const measureNextFrame = () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      measureBars();
    });
  };
  if (typeof ResizeObserver === 'function') {
    const sizes = new ResizeObserver(measureNextFrame);
    // And what lies above the panel: the feedback opening or closing moves it without a scroll.
    const above = [elements.workspaceShell, elements.assignmentFeedback, elements.assignmentPrompt, panel];
    for (const el of [topbar, toolbar, card, ...above]) if (el) sizes.observe(el);
  }
  const onScroll = () => {
    placeLockCard();
    restFooter();
  };
  if (panel) new MutationObserver(placeLockCard).observe(panel, { attributes: true, attributeFilter: ['class'] });
  window.addEventListener('scroll', onScroll, { passive: true });
  window.addEventListener('resize', measureBars);
  // Not measured now: that would lay the whole page out in the middle of the start-up, before its
  // content is there.
  measureNextFrame();
}
