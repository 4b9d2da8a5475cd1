// @ts-check
// The status line (#save-status). A refusal's detail (a refused paste, a blocked export or address)
// is followed at once by the save it schedules; without a hold, "Saving…" would replace the detail
// before the student could read it. A held detail stays until its time is up, a newer detail
// arrives or the student presses a key or a mouse button; any other status waits for it, and the
// latest one waiting is shown when the hold ends. Only the text waits: the save runs on time.
import { elements } from './state.js';

/** How long a refusal's detail stays readable before a waiting status replaces it. */
export const detailHoldMs = 2000;

/**
 * @param {{write: (text: string) => void, setTimer: (fn: () => void, ms: number) => any,
 *   clearTimer: (id: any) => void, holdMs?: number}} io
 */
export function createStatusLine({ write, setTimer, clearTimer, holdMs = detailHoldMs }) {
  let shown = '';
  /** @type {string | null} */
  let waiting = null;
  /** @type {any} */
  let hold = null;

  /** @param {string} text */
  const put = (text) => {
    shown = text;
    write(text);
  };
  const release = () => {
    hold = null;
    const next = waiting;
    waiting = null;
    if (next !== null) put(next);
  };

  return {
    /** A detail the student must be able to read; it holds the line. @param {string} text */
    hold(text) {
      if (hold !== null) clearTimer(hold);
      put(text);
      hold = setTimer(release, holdMs);
    },
    /** Any other status: shown now, or after a held detail. @param {string} text */
    show(text) {
      if (hold !== null) waiting = text;
      else put(text);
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

/** The page's status line: the text, and the same text as the tooltip of its fixed-width pill. */
export const statusLine = createStatusLine({
  write: (text) => {
    const el = elements.saveStatus;
    if (!el) return;
    el.textContent = text;
    el.title = text;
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
