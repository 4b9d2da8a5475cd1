// @ts-check
// The status line (#save-status). A refusal's detail (a refused paste, a blocked export or address)
// is followed at once by the save it schedules; without a hold, "Saving…" would replace the detail
// before the student could read it. A held detail stays until its time is up, a newer detail
// arrives or the student presses a key or a mouse button; any other status waits for it, and the
// latest one waiting is shown when the hold ends. Only the text waits: the save runs on time.
// The header's #save-status scrolls away with the header, so the editor's footer, which stays in
// view at the bottom of the window, shows the same line, a held detail in the warning tone.
// The line speaks of the open assignment only: opening and closing one start it afresh, and a reply
// that arrives after that (an export, a refresh of the assignment that was open) is not shown.
import { setFullText } from './full_text.js';
import { elements } from './state.js';

/** How long a refusal's detail stays readable before a waiting status replaces it. */
export const detailHoldMs = 2000;

/** What the line says before anything happened (the page's own first text). */
export const idleStatusText = 'Idle';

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
  // Raised by every start afresh, so that a status asked for before it can tell it is too late.
  let era = 0;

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

  const line = {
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
    /** Starts the line afresh: no hold, nothing waiting, the text given shown. @param {string} text */
    reset(text) {
      if (hold !== null) clearTimer(hold);
      hold = null;
      waiting = null;
      era += 1;
      put(text, false);
    },
    /**
     * A way to show a status later, once work started now has ended: it shows nothing once the line
     * was started afresh meanwhile (the assignment it speaks of was closed).
     */
    later() {
      const started = era;
      return {
        /** @param {string} text */
        show: (text) => {
          if (started === era) line.show(text);
        },
      };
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
  return line;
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
/** The line as the page first shows it: an assignment opens or closes. */
export const resetStatus = () => statusLine.reset(idleStatusText);
/** Shows a status when work started now ends, unless the assignment was closed or changed meanwhile. */
export const statusLater = () => statusLine.later();

/** The student's own key presses and clicks end a held detail; listened to before anything else. */
export function installStatusLine() {
  const acted = (/** @type {Event} */ e) => {
    if (e.isTrusted) statusLine.userAction();
  };
  window.addEventListener('keydown', acted, true);
  window.addEventListener('pointerdown', acted, true);
}
