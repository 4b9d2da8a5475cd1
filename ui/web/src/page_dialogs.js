// @ts-check
// The engine's dialogs (alert, confirm, prompt), opened once the page's tooltip is gone from the
// screen. While such a dialog is open the page's script waits inside it and the page draws nothing,
// so a tooltip drawn when it opened (the button that was just clicked has one) would stay over the
// dialog's window until it is answered.

/** What takes the page's tooltip away at once; the frame installs the real one. Answers whether a tooltip was shown. */
export const tooltipControl = { hide: () => false };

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
 * Opens a dialog: at once when no tooltip is shown, else once the page has been drawn without it.
 * Answers what the dialog answered.
 * @template T
 * @param {() => T} open
 * @param {{hide?: () => boolean, drawn?: () => Promise<unknown>}} [o]
 * @returns {Promise<T>}
 */
export function openPageDialog(open, { hide = () => tooltipControl.hide(), drawn = painted } = {}) {
  if (!hide()) return Promise.resolve(open());
  return drawn().then(open);
}

/** @param {string} text */
export const pageAlert = (text) => void openPageDialog(() => window.alert(text));
/** @param {string} text */
export const pageConfirm = (text) => openPageDialog(() => window.confirm(text));
/** @param {string} text @param {string} [given] */
export const pagePrompt = (text, given = '') => openPageDialog(() => window.prompt(text, given));
