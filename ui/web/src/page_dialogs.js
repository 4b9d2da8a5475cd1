// @ts-check
// The page's dialogs: its own (the link dialog, the support form), drawn over the page, and the
// engine's (alert, confirm, prompt), opened once the page's tooltip is gone from the screen. While
// such a dialog is open the page's script waits inside it and the page draws nothing, so a tooltip
// drawn when it opened (the button that was just clicked has one) would stay over the dialog's
// window until it is answered.
//
// A dialog owns the keyboard from the moment it is shown or asked for. The page behind it is inert;
// a page dialog takes the focus in the same task that shows it; and a key that still comes to the
// page behind (typed before the focus moved, or queued while the page waited inside the engine's
// dialog) goes to the dialog's field or is held back. None types into the essay: the engine types
// at the document's selection whenever the focus is on a control that takes no text (a button just
// clicked), and the essay's selection stays where the student left it.

/** What takes the page's tooltip away at once; the frame installs the real one. Answers whether a tooltip was shown. */
export const tooltipControl = { hide: () => false };

/**
 * @typedef {{modal: HTMLElement, field: HTMLElement, last: HTMLElement | null, opener: Element | null}} ShownDialog
 *   a page dialog shown: its backdrop, the field that takes the keyboard first, the field that had it
 *   last, and what had the focus before it
 */

/** The page's dialogs shown, the topmost last, and how many of the engine's are asked for and not answered. */
const dialogs = { shown: /** @type {ShownDialog[]} */ ([]), asked: 0 };

/** What lies behind the dialogs (the page's `#app`) and the editor in it; `installDialogKeys` sets them. */
const page = { behind: /** @type {HTMLElement | null} */ (null), editor: /** @type {HTMLElement | null} */ (null) };

/**
 * What becomes of a key the page receives:
 * - "hold": one of the engine's dialogs is asked for and not answered yet; the key is the dialog's,
 *   and nothing of the page takes it (nor its shortcuts);
 * - "field": a page dialog is shown and the key is for something outside it; the dialog's field
 *   takes it (the focus moves there before the key acts);
 * - "wait": a control that opens a dialog is pressed and its click has not come yet; the engine
 *   sends the keys typed after a click apart from the click itself, and one may come before it. The
 *   key waits for the click: the field of the dialog it shows takes it, else it is dropped;
 * - "spare": a key for a control outside the editor (a button just clicked, the page itself) while
 *   the document's selection is still the essay's; the engine would type it into the essay at that
 *   selection, so the selection is let go first;
 * - "pass": the key goes where the focus is.
 * @param {{asked: boolean, shown: boolean, inDialog: boolean, pressing: boolean, inEditor: boolean,
 *   inField: boolean, selectionInEditor: boolean, command: boolean}} k command: Ctrl or Meta is held
 *   (a shortcut, not typing; a copy takes the selection as it is)
 * @returns {'hold' | 'field' | 'wait' | 'spare' | 'pass'}
 */
export function keyRoute(k) {
  if (k.asked) return 'hold';
  if (k.shown && !k.inDialog) return 'field';
  if (k.pressing && !k.command) return 'wait';
  if (k.selectionInEditor && !k.inEditor && !k.inField && !k.command) return 'spare';
  return 'pass';
}

/**
 * Keys that waited for a click, typed into the field that has the focus now: their characters at
 * the caret, Backspace deleting the one before it; other keys are dropped. Answers the new value and
 * caret.
 * @param {string} value @param {number} start @param {number} end @param {string[]} keys KeyboardEvent.key of each
 */
export function typeWaitingKeys(value, start, end, keys) {
  let text = value.slice(0, start);
  let rest = value.slice(end);
  for (const key of keys) {
    if (key === 'Backspace') text = text.slice(0, -1);
    else if ([...key].length === 1) text += key;
  }
  return { value: text + rest, caret: text.length };
}

/** The controls whose click opens a dialog (the page's own or the engine's). */
const opensDialog = '[aria-haspopup="dialog"]';

/** A press of such a control whose click has not come yet, and the keys that wait for it. */
const press = { down: false, keys: /** @type {string[]} */ ([]) };

/** The click has come (or the press ended without one): the waiting keys go to the field of a dialog it showed. */
function pressEnded() {
  press.down = false;
  const keys = press.keys;
  press.keys = [];
  const field = document.activeElement;
  const top = dialogs.shown.at(-1);
  if (!keys.length || !top || !(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) || !top.modal.contains(field)) return;
  const start = field.selectionStart ?? field.value.length;
  const typed = typeWaitingKeys(field.value, start, field.selectionEnd ?? start, keys);
  field.value = typed.value;
  field.setSelectionRange(typed.caret, typed.caret);
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

/** The page behind inert exactly while a dialog is shown or asked for. */
function syncInert() {
  if (page.behind) page.behind.inert = dialogs.shown.length > 0 || dialogs.asked > 0;
}

/** @param {EventTarget | null} target */
const isField = (target) =>
  target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement ||
  (target instanceof HTMLElement && target.isContentEditable);

/** The field of the topmost dialog that takes a key: the one that had the focus last, else its first. @param {ShownDialog} d */
const dialogField = (d) => (d.last && d.last.isConnected && d.modal.contains(d.last) ? d.last : d.field);

/**
 * Shows a page dialog and gives its field the keyboard in the same task: the page behind goes inert
 * first, so no key after this one reaches it.
 * @param {HTMLElement} modal @param {HTMLElement} field
 */
export function showPageDialog(modal, field) {
  const opener = document.activeElement;
  dialogs.shown = dialogs.shown.filter((d) => d.modal !== modal);
  dialogs.shown.push({ modal, field, last: null, opener: opener === document.body ? null : opener });
  syncInert();
  modal.classList.remove('is-hidden');
  field.focus();
}

/**
 * Hides a page dialog; the page behind takes keys again once no other dialog is open. With
 * `restoreFocus` the focus goes back to what had it before the dialog (when it still can).
 * @param {HTMLElement} modal @param {{restoreFocus?: boolean}} [options]
 */
export function hidePageDialog(modal, { restoreFocus = false } = {}) {
  const d = dialogs.shown.find((x) => x.modal === modal);
  dialogs.shown = dialogs.shown.filter((x) => x !== d);
  modal.classList.add('is-hidden');
  syncInert();
  const top = dialogs.shown.at(-1);
  if (top) dialogField(top).focus();
  else if (restoreFocus && d?.opener instanceof HTMLElement && d.opener.isConnected) d.opener.focus();
}

/** Whether a page dialog is shown (the link dialog, the support form). */
export const pageDialogShown = () => dialogs.shown.length > 0;

/**
 * Routes every key the page receives (see `keyRoute`), before anything of the page sees it, and
 * keeps track of the field that last had the focus in the topmost dialog.
 * @param {{behind: HTMLElement | null, editor: HTMLElement | null}} where
 */
export function installDialogKeys({ behind, editor }) {
  page.behind = behind;
  page.editor = editor;
  syncInert();
  window.addEventListener(
    'keydown',
    (e) => {
      const top = dialogs.shown.at(-1);
      const target = /** @type {Node | null} */ (e.target instanceof Node ? e.target : null);
      const anchor = window.getSelection()?.anchorNode ?? null;
      const route = keyRoute({
        asked: dialogs.asked > 0,
        shown: Boolean(top),
        inDialog: Boolean(top && target && top.modal.contains(target)),
        pressing: press.down,
        inEditor: Boolean(editor && target && editor.contains(target)),
        inField: isField(e.target),
        selectionInEditor: Boolean(editor && anchor && editor.contains(anchor)),
        command: e.ctrlKey || e.metaKey,
      });
      if (route === 'hold') {
        e.preventDefault();
        e.stopImmediatePropagation();
      } else if (route === 'wait') {
        e.preventDefault();
        e.stopImmediatePropagation();
        press.keys.push(e.key);
      } else if (route === 'field' && top) {
        dialogField(top).focus();
      } else if (route === 'spare') {
        window.getSelection()?.removeAllRanges();
      }
    },
    true,
  );
  // A press on a control that opens a dialog: keys wait from here until its click has been handled
  // (the task after the release: the click comes in the release's own task).
  window.addEventListener(
    'pointerdown',
    (e) => {
      if (e.button === 0 && e.target instanceof Element && e.target.closest(opensDialog)) press.down = true;
    },
    { capture: true, passive: true },
  );
  const released = () => {
    if (press.down) setTimeout(pressEnded);
  };
  for (const name of ['pointerup', 'pointercancel', 'dragstart']) window.addEventListener(name, released, { capture: true, passive: true });
  window.addEventListener('blur', released);
  document.addEventListener('focusin', (e) => {
    const top = dialogs.shown.at(-1);
    if (top && e.target instanceof HTMLElement && top.modal.contains(e.target) && isField(e.target)) top.last = e.target;
  });
}

// ---------------------------------------------------------------- the engine's dialogs

/**
 * The keyboard taken from the page for one of the engine's dialogs, from the moment it is asked
 * for: the focus leaves the page behind (a key the engine queued while the page waited inside the
 * dialog finds no field of it afterwards), the page goes inert, and keys are held until the dialog
 * is answered. A page dialog under it keeps its focus. Answers the release.
 */
function takeKeyboard() {
  dialogs.asked += 1;
  const active = page.behind ? document.activeElement : null;
  if (page.behind && active instanceof HTMLElement && page.behind.contains(active)) active.blur();
  syncInert();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    dialogs.asked -= 1;
    syncInert();
  };
}

/** Two frames: the page without its tooltip has been drawn. */
const painted = () =>
  new Promise((resolve) => {
    // A hidden page draws no frames; the dialog must not wait for it to come back.
    const done = setTimeout(resolve, 200);
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(done);
        resolve(undefined);
      }),
    );
  });

/**
 * Opens one of the engine's dialogs: at once when no tooltip is shown, else once the page has been
 * drawn without it. The keyboard is the dialog's from this call until it is answered. Answers what
 * the dialog answered.
 * @template T
 * @param {() => T} open
 * @param {{hide?: () => boolean, drawn?: () => Promise<unknown>, keyboard?: () => () => void}} [o]
 * @returns {Promise<T>}
 */
export function openPageDialog(open, { hide = () => tooltipControl.hide(), drawn = painted, keyboard = takeKeyboard } = {}) {
  const release = keyboard();
  const opened = () => {
    try {
      return open();
    } finally {
      release();
    }
  };
  if (!hide()) return Promise.resolve(opened());
  return drawn().then(opened, (err) => {
    release();
    throw err;
  });
}

/** @param {string} text */
export const pageAlert = (text) => void openPageDialog(() => window.alert(text));
/** @param {string} text */
export const pageConfirm = (text) => openPageDialog(() => window.confirm(text));
/** @param {string} text @param {string} [given] */
export const pagePrompt = (text, given = '') => openPageDialog(() => window.prompt(text, given));
