// @ts-check
// Entry of the web application: language fallbacks first, then state, wiring and start-up.
import './polyfills.js';
import './style.css';
import './pagination.css';
import { serializeDocument } from './dialect.js';
import {
  createEditor,
  editorExtensions,
  handleEditorWheel,
  insertEditorText,
  installZoomGestures,
  serializeMarkdown,
  setEditorPreference,
  stepEditorZoom,
  updateWordCount,
} from './editor.js';
import { useBridge } from './ipc.js';
import {
  applyAppView,
  bootApp,
  frameHooks,
  installErrorReporting,
  keepLinksInPage,
  showBootFailure,
  toggleDarkMode,
} from './frame.js';
import { installInputGuard } from './inputguard.js';
import { debugLogEvent } from './log.js';
import { installPagination, paginationStats } from './pagination.js';
import { installSpellcheck } from './spellcheck.js';
import { elements, state } from './state.js';
import { toolbarHooks, wireToolbar } from './toolbar.js';
import { installWorkspace, workspaceTestHooks } from './workspace.js';
import { wireWorkspaceFeatures } from './workspace_features.js';
import { wireFeatures } from './wiring.js';

installErrorReporting();
wireToolbar({ setEditorPreference });
toolbarHooks.toggleDarkMode = toggleDarkMode;
elements.themeToggle?.addEventListener('click', toggleDarkMode);
elements.contrastToggle?.addEventListener('change', () =>
  document.body.classList.toggle('high-contrast', Boolean(elements.contrastToggle.checked)));
elements.app?.addEventListener('wheel', handleEditorWheel, { passive: false });
installZoomGestures();
keepLinksInPage();
installWorkspace();
installInputGuard();
installSpellcheck();
installPagination();
const workspaceFeatures = wireWorkspaceFeatures();
wireFeatures();

/** @type {any} */
const hooks = /** @type {any} */ (window).__PENWRIGHT_STUDENT_TEST_HOOKS__;
// A test may stand in for the native side before anything calls it.
if (hooks && typeof hooks === 'object' && hooks.bridge) useBridge(hooks.bridge);

const ready = bootApp();
ready.catch(showBootFailure);

// The web-font stylesheet is linked for print media so that nothing waits on it (the fonts'
// service may be slow or unreachable). It is switched on once the start-up has drawn its first
// frame, so a fetch still under way cannot hold that frame either; it applies whenever it arrives,
// and the fallback fonts of the font tokens show until then.
const enableWebFonts = () => {
  for (const link of document.querySelectorAll('link[data-web-fonts]')) /** @type {HTMLLinkElement} */ (link).media = 'all';
};
const afterFirstFrame = () => requestAnimationFrame(() => setTimeout(enableWebFonts));
ready.then(afterFirstFrame, afterFirstFrame);

if (hooks && typeof hooks === 'object') {
  Object.assign(hooks, {
    ready,
    state,
    insertEditorText,
    createEditor,
    serializeMarkdown,
    serializeDocument,
    stepEditorZoom,
    updateWordCount,
    frameHooks,
    debugLogEvent,
    applyAppView,
    editorExtensions,
    ...workspaceTestHooks,
    workspaceFeatures,
    paginationStats,
  });
}
ready.catch(() => {});
