// @ts-check
// The page's keyboard shortcuts and its find bar. They work from the start; what a shortcut does
// inside the editor is the editor kit's, and applies once the kit is loaded (an editor exists
// only then).

/**
 * @typedef {object} ShortcutDeps
 * @property {typeof import('./state.js').state} state
 * @property {Record<string, any>} elements
 * @property {() => boolean} printAllowed
 * @property {() => void} toggleDarkMode
 * @property {() => void} saveNow
 * @property {(kind: 'copy' | 'cut' | 'paste', target: EventTarget | null) => boolean} clipboard
 * @property {() => import('./editor_kit.js').EditorKit | null} editorKit
 */

/** @param {Record<string, any>} elements */
function showPageFind(elements) {
  elements.findBar?.classList.remove('is-hidden');
  elements.findInput?.focus();
  elements.findInput?.select();
}

/** @param {Record<string, any>} elements */
function hidePageFind(elements) {
  elements.findBar?.classList.add('is-hidden');
  elements.findInput?.blur();
}

/** @param {Record<string, any>} elements @param {boolean} forward */
function pageFindNext(elements, forward) {
  const text = (elements.findInput?.value || '').trim();
  if (!text) return;
  const find = /** @type {any} */ (window).find;
  if (typeof find === 'function') find.call(window, text, false, !forward, true, false, true, false);
}

/** @param {KeyboardEvent} event @param {ShortcutDeps} deps */
export function handleShortcut(event, deps) {
  const { elements, state } = deps;
  const kit = deps.editorKit();
  const fromEditor = (/** @type {EventTarget | null} */ target) => Boolean(kit && kit.fromEditor(target));
  const mod = event.ctrlKey || event.metaKey;
  const key = (event.key || '').toLowerCase();
  if (mod && key === 'p' && !deps.printAllowed()) {
    event.preventDefault();
    return;
  }
  if (mod && key === 'f') {
    event.preventDefault();
    if (kit && fromEditor(event.target)) kit.openEditorFind();
    else showPageFind(elements);
    return;
  }
  /** @type {Record<string, string>} */
  const formatting = { b: 'bold', i: 'italic', u: 'underline', k: 'link' };
  if (mod && formatting[key] && kit && fromEditor(event.target)) {
    // The editor's own bindings already toggled bold, italic and underline on this press.
    const handled = event.defaultPrevented && key !== 'k';
    event.preventDefault();
    if (!handled) kit.runToolbarCommand(formatting[key]);
    return;
  }
  if (mod && key === 'd') {
    event.preventDefault();
    deps.toggleDarkMode();
  }
  if (mod && key === 's') {
    event.preventDefault();
    deps.saveNow();
  }
  if (mod && (key === '=' || key === '+')) {
    event.preventDefault();
    kit?.stepFontSize(1);
  }
  if (mod && key === '-') {
    event.preventDefault();
    kit?.stepFontSize(-1);
  }
  if (key === 'escape') {
    if (elements.findBar && !elements.findBar.classList.contains('is-hidden')) {
      event.preventDefault();
      hidePageFind(elements);
    }
    if (state.exportMenuOpen && kit) {
      event.preventDefault();
      kit.closeExportMenu();
    }
    if (elements.linkModal && !elements.linkModal.classList.contains('is-hidden') && kit) {
      event.preventDefault();
      kit.closeLinkEditor();
    }
  }
  if (mod && (key === 'c' || key === 'x' || key === 'v')) {
    const kind = key === 'c' ? 'copy' : key === 'x' ? 'cut' : 'paste';
    if (deps.clipboard(kind, event.target)) {
      event.preventDefault();
      return;
    }
  }
  if (mod && key === 'a' && state.windowFocused && !document.hidden && fromEditor(document.activeElement)) {
    event.preventDefault();
  }
}

/** Listens for the shortcuts and wires the find bar, once. @param {ShortcutDeps} deps */
export function installShortcuts(deps) {
  const { elements } = deps;
  document.addEventListener('keydown', (e) => handleShortcut(e, deps));
  elements.findInput?.addEventListener('keydown', (/** @type {KeyboardEvent} */ e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      pageFindNext(elements, !e.shiftKey);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      hidePageFind(elements);
    }
  });
  elements.findNext?.addEventListener('click', () => pageFindNext(elements, true));
  elements.findClose?.addEventListener('click', () => hidePageFind(elements));
}
