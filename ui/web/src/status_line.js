// @ts-check
// The status line (#save-status). A refusal's detail (a refused paste, a blocked export or address)
// is followed at once by the save it schedules; without a hold, "Saving…" would replace the detail
// before the student could read it. A held detail stays until its time is up, a newer detail
// arrives or the student presses a key or a mouse button; any other status waits for it, and the
// latest one waiting is shown when the hold ends. Only the text waits: the save runs on time.
// The header's #save-status scrolls away with the header, so the editor's footer, which stays in
// view at the bottom of the window, shows the same line, a held detail in the warning tone.
import { setFullText } from './full_text.js';
import { elements } from './state.js';

/** How long a refusal's detail stays readable before a waiting status replaces it. */
export const detailHoldMs = 2000;

/**
 * @param {{write: (text: string, held: boolean) => void, setTimer: (fn: () => void, ms: number) => any,
 *   clearTimer: (id: any) => void, holdMs?: number}} io
 */
export function createStatusLine({ write, setTimer, clearTimer, holdMs = detailHoldMs }) {
  let shown = '';
  /** @type {string | null} */
  let waiting = null;
  /** @type {any} */
  let hold = null;

  /** @param {string} text @param {boolean} held */
  const put = (text, held) => {
    shown = text;
    write(text, held);
  };
  const release = () => {
    hold = null;
    const next = waiting;
    waiting = null;
    put(next ?? shown, false);
  };

  return {
    /** A detail the student must be able to read; it holds the line. @param {string} text */
    hold(text) {
      if (hold !== null) clearTimer(hold);
      put(text, true);
      hold = setTimer(release, holdMs);
    },
    /** Any other status: shown now, or after a held detail. @param {string} text */
    show(text) {
      if (hold !== null) waiting = text;
      else put(text, false);
    },
    /** The student pressed a key or a mouse button: a held detail gives way. */
    userAction() {
      if (hold === null) return;
      clearTimer(hold);
      release();
    },
    /** The status the line shows, or will show once a held detail gives way. */
    current() {
      return waiting ?? shown;
    },
    /** The text on the line now. */
    shown() {
      return shown;
    },
  };
}

/** @type {HTMLElement | null | undefined} */
let footerStatus;

/**
 * The page's status line: the text in the header's fixed-width pill and in the editor's footer,
 * each with its full text (a long one ends in "…" and shows whole in its tooltip).
 */
export const statusLine = createStatusLine({
  write: (text, held) => {
    setFullText(elements.saveStatus, text);
    if (footerStatus === undefined) footerStatus = typeof document !== 'undefined' ? document.querySelector('.editor-status') : null;
    setFullText(/** @type {HTMLElement | null} */ (footerStatus?.querySelector('.editor-status-text') ?? null), text);
    footerStatus?.classList.toggle('is-held', held);
  },
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (id) => clearTimeout(id),
});

/** @param {string} text */
export const showStatus = (text) => statusLine.show(text);
/** @param {string} text */
export const holdStatus = (text) => statusLine.hold(text);

/** The student's own key presses and clicks end a held detail; listened to before anything else. */
export function installStatusLine() {
  const acted = (/** @type {Event} */ e) => {
    if (e.isTrusted) statusLine.userAction();
  };
  window.addEventListener('keydown', acted, true);
  window.addEventListener('pointerdown', acted, true);
}
