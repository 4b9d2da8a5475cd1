// @ts-check
// The page's notice: one plain sentence at the top of the window about something that happened to
// the page itself (the program had to load it again), until the student dismisses it.

/** What the page says when the program loaded it again after the engine's process behind it ended. */
export const pageReloadedText = 'The page stopped unexpectedly and was reloaded.';

/** Whether the program loaded this page again (it says so in the page's address). @param {string} [search] */
export function pageWasReloaded(search = typeof location !== 'undefined' ? location.search : '') {
  return new URLSearchParams(search).get('reloaded') === '1';
}

/** Shows the notice with the text. @param {string} text */
export function showPageNotice(text) {
  const box = document.getElementById('page-notice');
  const line = document.getElementById('page-notice-text');
  if (!box || !line) return;
  line.textContent = text;
  box.classList.remove('is-hidden');
}

export function hidePageNotice() {
  document.getElementById('page-notice')?.classList.add('is-hidden');
}

/** The notice's close button. */
export function installPageNotice() {
  document.getElementById('page-notice-close')?.addEventListener('click', hidePageNotice);
}
