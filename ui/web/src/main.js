// @ts-check
// Entry of the web application: language fallbacks first, then every feature installed with the
// partners it calls (the one place that shows who calls whom at run time), then the start-up.
import './polyfills.js';
import './style.css';
import './pagination.css';
import { mergeInputMonitoring, renderAppVersion } from './app_status.js';
import { installBackendStatus, markBackendReachable, markBackendUnavailable } from './backend_status.js';
import { flushBeforeExit, flushDraftForBackgrounding, installCadence, publishPresence, saveNow, scheduleSave } from './cadence.js';
import { checkSpelling } from './commands.js';
import { describeError } from './debug.js';
import {
  createEditor,
  currentPreferences,
  editorExtensions,
  editorKit,
  fillFontSizes,
  handleEditorWheel,
  insertEditorText,
  installEditorHost,
  installZoomGestures,
  loadEditorKit,
  pageLanguage,
  refreshWritingState,
  renderWordCount,
  serializeMarkdown,
  setEditorPreference,
  stepEditorZoom,
  updateWordCount,
} from './editor_host.js';
import { startExport } from './export.js';
import { clearFeedbackRequestAfterEdit, currentPlainText, seedAnnotations } from './feedback_panel.js';
import {
  applyAppView,
  bootApp,
  installErrorReporting,
  installFrame,
  keepLinksInPage,
  renderLauncher,
  renderWorkspace,
  scheduleBrowserSync,
  showBootFailure,
  toggleDarkMode,
  tooltipFollowing,
  tooltipTimes,
} from './frame.js';
import { isEditorActive } from './history.js';
import { setExitFlush, useBridge } from './ipc.js';
import { applyInputLock, computeInputAllowed, guardClipboard, installInputGuard, pollInputAllowed, printBlocked } from './inputguard.js';
import { currentStudentName } from './launcher.js';
import { debugLogEvent } from './log.js';
import { hidePageDialog, showPageDialog } from './page_dialogs.js';
import {
  closeAssignmentRealtime,
  closeBootstrapRealtime,
  handleAssignmentRemoved,
  installRealtime,
  openAssignmentRealtime,
} from './realtime.js';
import { installPageNotice, pageWasReloaded, showPageNotice } from './page_notice.js';
import { applyResourcesChange, resourcesReplaced } from './resources_panel.js';
import {
  closeAssignment,
  installSession,
  refreshActiveAssignment,
  releaseAssignmentSession,
  resumeAfterRestart,
  setSessionEnd,
  updateAccessStatus,
} from './session.js';
import { installShortcuts } from './shortcuts.js';
import { elements, state, timing } from './state.js';
import { showStatus, statusLine } from './status_line.js';
import { handleStudentBrowserEvent, refreshBrowserToolbar } from './study_browser.js';
import { installWorkspace, workspaceTestHooks } from './workspace.js';
import { wireWorkspaceFeatures } from './workspace_features.js';

installErrorReporting();
installBackendStatus({ updateAccessStatus });
installCadence({
  studentName: currentStudentName,
  refreshWritingState,
  setSaveStatus: showStatus,
  saveStatus: () => statusLine.current(),
  updateAccessStatus,
  mergeInputMonitoring,
  markBackendReachable,
  markBackendUnavailable,
  currentPlainText,
  clearFeedbackRequestAfterEdit,
});
// The editor kit (ProseMirror, markdown-it and what is built on them) is a module of its own, loaded
// at idle once the launcher shows, or when an assignment opens if that is sooner. What it works on
// is handed to it here; it imports no module that holds the page's state.
installEditorHost({
  load: () =>
    import('./editor_kit.js').then(({ createEditorKit }) =>
      createEditorKit({
        state,
        elements,
        timing,
        extensions: editorExtensions,
        debugLogEvent,
        describeError,
        checkSpelling: (request) => checkSpelling(request),
        pageLanguage,
        updateWordCount,
        renderWordCount,
        currentPreferences,
        setEditorPreference,
        showStatus,
        startExport,
        showDialog: showPageDialog,
        hideDialog: (modal) => hidePageDialog(modal),
        seedAnnotations,
      }),
    ),
});
installShortcuts({
  state,
  elements,
  printAllowed: () => !printBlocked(),
  toggleDarkMode,
  saveNow: () => void saveNow(),
  clipboard: guardClipboard,
  editorKit,
});
fillFontSizes();
elements.themeToggle?.addEventListener('click', toggleDarkMode);
elements.contrastToggle?.addEventListener('change', () =>
  document.body.classList.toggle('high-contrast', Boolean(elements.contrastToggle.checked)));
elements.app?.addEventListener('wheel', handleEditorWheel, { passive: false });
installZoomGestures();
keepLinksInPage();
installWorkspace();
// Before the program exits, what the student typed is saved.
setExitFlush(() => flushBeforeExit());
installInputGuard({
  updateAccessStatus,
  publishPresence: (options) => publishPresence(options),
  flushDraftForBackgrounding,
  scheduleSave: () => scheduleSave(),
  refreshActiveAssignment: () => refreshActiveAssignment(),
  isEditorActive: () => isEditorActive(),
  closeAssignment: (assignment, options) =>
    closeAssignment({
      assignment,
      recordClose: options.recordClose,
      markRejoinApproval: options.markRejoinApproval,
      alertMessage: options.alertText,
    }),
});
const workspaceFeatures = wireWorkspaceFeatures();
// The session and the teacher service's event streams call each other: each receives the other's
// work here, once both exist.
installSession({
  computeInputAllowed,
  applyInputLock,
  pollInputAllowed: () => pollInputAllowed(),
  resourcesReplaced,
  applyResourcesChange,
  openAssignmentRealtime,
  closeAssignmentRealtime,
  closeBootstrapRealtime,
  // A refresh that finds the open assignment gone drops it as a removal announced by the service does.
  handleRemovedAssignment: handleAssignmentRemoved,
  showNotice: showPageNotice,
});
installPageNotice();
// A page the program loaded again (the engine's process behind it ended) ends its start-up by taking
// up the assignment that was open.
installFrame({ resumeAfterStart: () => resumeAfterRestart({ reloaded: pageWasReloaded() }) });
installRealtime({
  studentName: currentStudentName,
  setSessionEnd,
  resourcesReplaced: (previous) => {
    resourcesReplaced({ opened: false });
    applyResourcesChange(previous);
  },
  refreshBrowserToolbar,
  updateAccessStatus,
  refreshActiveAssignment: () => refreshActiveAssignment(),
  releaseAssignmentSession: (a) => releaseAssignmentSession(a),
});

/** @type {any} */
const hooks = /** @type {any} */ (window).__PENWRIGHT_STUDENT_TEST_HOOKS__;
// A test may stand in for the native side before anything calls it.
if (hooks && typeof hooks === 'object' && hooks.bridge) useBridge(hooks.bridge);

const ready = bootApp();
ready.catch(showBootFailure);

// The launcher is shown once the start-up sequence has filled it in (or has failed and says so),
// in the same frame; a start-up that never settles still shows it after a while.
const showLauncher = () => document.documentElement.classList.remove('is-starting');
ready.then(showLauncher, showLauncher);
setTimeout(showLauncher, timing.launcherRevealMs);

// The web-font stylesheet is linked for print media so that nothing waits on it (the fonts'
// service may be slow or unreachable). It is switched on once the start-up has drawn its first
// frame, so a fetch still under way cannot hold that frame either; it applies whenever it arrives,
// and the fallback fonts of the font tokens show until then.
const enableWebFonts = () => {
  for (const link of document.querySelectorAll('link[data-web-fonts]')) /** @type {HTMLLinkElement} */ (link).media = 'all';
};
// The editor kit loads after that first frame too, when the page is idle.
const loadEditorAtIdle = () => {
  const w = /** @type {any} */ (window);
  const idle = typeof w.requestIdleCallback === 'function' ? w.requestIdleCallback.bind(w) : (/** @type {() => void} */ f) => setTimeout(f);
  idle(() => loadEditorKit().catch((err) => debugLogEvent('editorKit.loadFailed', { error: describeError(err) })));
};
const afterFirstFrame = () =>
  requestAnimationFrame(() =>
    setTimeout(() => {
      enableWebFonts();
      loadEditorAtIdle();
    }),
  );
ready.then(afterFirstFrame, afterFirstFrame);

if (hooks && typeof hooks === 'object') {
  Object.assign(hooks, {
    ready,
    state,
    insertEditorText,
    createEditor,
    /** The editor kit, loaded: an editor can be made once this has settled. */
    loadEditorKit,
    serializeMarkdown,
    /** @param {import('prosemirror-model').Node} doc */
    serializeDocument: (doc) => /** @type {import('./editor_kit.js').EditorKit} */ (editorKit()).serializeDocument(doc),
    stepEditorZoom,
    updateWordCount,
    // What the window tests call of the frame, the backend's reachability with it.
    frameHooks: {
      renderWorkspace,
      renderLauncher,
      scheduleBrowserSync,
      handleStudentBrowserEvent,
      markBackendReachable,
      markBackendUnavailable,
      // The version pill drawn again from the bootstrap, as a new bootstrap draws it.
      renderAppVersion,
    },
    debugLogEvent,
    // When the page's tooltip last showed, learned that the pointer left, and hid (page clock).
    tooltipTimes: () => ({ ...tooltipTimes }),
    // How often the tooltip measured its element, and whether it still does each frame.
    tooltipFollowing: () => ({ ...tooltipFollowing }),
    // The page's part of the program ending, for tests that hold the ending up around it.
    flushBeforeExit,
    // The page's notice, as a page the program loaded again shows it.
    showNotice: showPageNotice,
    applyAppView,
    editorExtensions,
    ...workspaceTestHooks,
    workspaceFeatures,
  });
  // Pagination comes with the editor kit: its figures are read as they are when asked for.
  Object.defineProperty(hooks, 'paginationStats', {
    enumerable: true,
    configurable: true,
    get: () => editorKit()?.paginationStats ?? { measurements: 0, lastMs: 0, maxMs: 0 },
  });
}
ready.catch(() => {});
