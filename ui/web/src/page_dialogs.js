// @ts-check
// The page's dialogs: its own (the link dialog, the support form), drawn over the page, and the
// engine's (alert, confirm, prompt), opened once the page's tooltip is gone from the screen. While
// such a dialog is open the page's script waits inside it and the page draws nothing, so a tooltip
// drawn when it opened (the button that was just clicked has one) would stay over the dialog's
// window until it is answered.
//
// A dialog owns the keyboard from the moment it is shown or asked for. The page behind it is inert;
// a page dialog takes the focus in the same task that shows it, and a key that still comes to the
// page behind goes to the dialog's field; the engine's dialog holds every key from its request until
// its answer. No key for a button types into the essay: the engine types at the document's
// selection whenever the focus is on a control that takes no text (the button that opened a
// dialog), and the essay's selection stays where the student left it. (That a key typed after a
// click comes after it is the shell's part: platform/shell/key_order.h.)

/** What takes the page's tooltip away at once; the frame installs the real one. Answers whether a tooltip was shown. */
export const tooltipControl = { hide: () => false };

/**
 * @typedef {{modal: HTMLElement, field: HTMLElement, last: HTMLElement | null, opener: Element | null}} ShownDialog
 *   a page dialog shown: its backdrop, the field that takes the keyboard first, the field that had it
 *   last, and what had the focus before it
 */

/** The page's dialogs shown, the topmost last, and how many of the engine's are asked for and not answered. */
const dialogs = { shown: /** @type {ShownDialog[]} */ ([]), asked: 0 };

/** What lies behind the dialogs (the page's `#app`); `installDialogKeys` sets it. */
const page = { behind: /** @type {HTMLElement | null} */ (null) };

/**
 * What becomes of a key the page receives:
 * - "hold": one of the engine's dialogs is asked for and not answered yet; the key is the dialog's,
 *   and nothing of the page takes it (nor its shortcuts);
 * - "field": a page dialog is shown and the key is for something outside it; the dialog's field
 *   takes it (the focus moves there before the key acts);
 * - "spare": a key for a control outside the editor (a button just clicked, the page itself) while
 *   the document's selection is still the essay's; the engine would type it into the essay at that
 *   selection, so the selection is let go first;
 * - "pass": the key goes where the focus is.
 * @param {{asked: boolean, shown: boolean, inDialog: boolean, inEditor: boolean, inField: boolean,
 *   selectionInEditor: boolean, command: boolean}} k command: Ctrl or Meta is held (a shortcut, not
 *   typing; a copy takes the selection as it is)
 * @returns {'hold' | 'field' | 'spare' | 'pass'}
 */
export function keyRoute(k) {
  if (k.asked) return 'hold';
  if (k.shown && !k.inDialog) return 'field';
  if (k.selectionInEditor && !k.inEditor && !k.inField && !k.command) return 'spare';
  return 'pass';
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

/**
 * Routes every key the page receives (see `keyRoute`), before anything of the page sees it, and
 * keeps track of the field that last had the focus in the topmost dialog.
 * @param {{behind: HTMLElement | null, editor: HTMLElement | null}} where
 */
export function installDialogKeys({ behind, editor }) {
  page.behind = behind;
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
        inEditor: Boolean(editor && target && editor.contains(target)),
        inField: isField(e.target),
        selectionInEditor: Boolean(editor && anchor && editor.contains(anchor)),
        command: e.ctrlKey || e.metaKey,
      });
      if (route === 'hold') {
        e.preventDefault();
        e.stopImmediatePropagation();
      } else if (route === 'field' && top) {
        dialogField(top).focus();
      } else if (route === 'spare') {
        window.getSelection()?.removeAllRanges();
      }
    },
    true,
  );
  document.addEventListener('focusin', (e) => {
    const top = dialogs.shown.at(-1);
    if (top && e.target instanceof HTMLElement && top.modal.contains(e.target) && isField(e.target)) top.last = e.target;
  });
}

// ---------------------------------------------------------------- the engine's dialogs

/**
 * The keyboard taken from the page for one of the engine's dialogs, from the moment it is asked
 * for until it is answered: the page behind is inert and every key is held back, also while the
 * dialog waits for the tooltip to go. Keys the engine queued while the page waited inside the dialog
 * come after the answer, where the focus is: on the control that opened it, which types none of them
 * into the essay (see "spare"). Answers the release.
 */
function takeKeyboard() {
  dialogs.asked += 1;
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
