// @ts-check
// One assignment in the writing workspace, from the launcher's click to its close: the opening
// (stored text or local draft), the assignment environment, the intervals that keep it fresh, the
// time left, and the closing on request, on schedule or on a violation.
import {
  beginDocument,
  flushBeforeClose,
  flushDraftForBackgrounding,
  publishPresence,
  resetLiveAck,
  scheduleSave,
  stopCadence,
} from './cadence.js';
import { mergeInputMonitoring } from './app_status.js';
import { markBackendReachable, markBackendUnavailable } from './backend_status.js';
import * as commands from './commands.js';
import { describeError } from './debug.js';
import { newestDraft, readTailTexts, recoverTail, startDraftTail } from './draft_tail.js';
import { applyEditorPreferences, editorKit, loadEditorKit, refreshWritingState, updateWordCount } from './editor_host.js';
import { applyAppView, renderResourcesPanel, renderWorkspace, syncBootstrapFromBackend } from './frame.js';
import { clock, isEditorActive, resetDocHistory } from './history.js';
import { currentStudentName, launcherSelection, renderClassLauncher } from './launcher.js';
import { debugLogEvent } from './log.js';
import { pageAlert } from './page_dialogs.js';
import { pageReloadedText } from './page_notice.js';
import { draftKeyFor } from './local_draft.js';
import { openDocument } from './place.js';
import { isNavigableUrl } from './resources_model.js';
import { closedMessage, sessionTimerView } from './schedule.js';
import { elements, state, timing } from './state.js';
import { holdStatus, resetStatus, statusLater } from './status_line.js';

export const sessionTiming = Object.freeze({ environmentDelayMs: 150, firstRefreshMs: 300, postOpenTickMs: 500, timerTickMs: 1000 });

/** Work of features built beside this one; each stand-in keeps the workspace usable alone. */
const standIns = {
  computeInputAllowed: () => Boolean(state.assignment) && state.scheduleOpen,
  applyInputLock: () => {
    state.editorView?.setProps({ editable: () => state.inputAllowed });
  },
  pollInputAllowed: () => {},
  openAssignmentRealtime: () => {},
  closeAssignmentRealtime: () => {},
  closeBootstrapRealtime: () => {},
  /** @param {string} _assignmentId */
  handleRemovedAssignment: (_assignmentId) => {},
  /** @param {string} message */
  alert: (message) => pageAlert(message),
  /** The open assignment's resources were replaced: by a load (opened) or by a refresh that changed them. */
  resourcesReplaced: (/** @type {{opened?: boolean}} */ _options) => {},
  /** A refresh changed the open assignment; the resources panel follows from what it was before. */
  applyResourcesChange: (/** @type {{assignment: any, linkedReferences: any[]}} */ _previous) => {},
  /** One plain sentence at the top of the window. @param {string} _text */
  showNotice: (_text) => {},
};

/** @typedef {typeof standIns} SessionDeps */

/** @type {SessionDeps} */
let deps = standIns;

/**
 * Hands the session its partners (main.js, at start-up; a test, its stand-ins). Each call replaces the partners it names and keeps the others; it returns the
 * partners it replaced, to restore them.
 * @param {Partial<SessionDeps>} d
 */
export function installSession(d) {
  const before = deps;
  deps = { ...deps, ...d };
  return before;
}

const delay = (/** @type {() => void} */ fn, /** @type {number} */ ms) => setTimeout(fn, ms);
const request = () => ({ assignment_id: state.assignment?.id, student_name: currentStudentName() });

// ---------------------------------------------------------------- header

export function renderWorkspaceHeader() {
  const a = state.assignment;
  if (elements.assignmentTitle) elements.assignmentTitle.textContent = a ? String(a.title ?? '') : 'Penwright EDU Student';
  if (elements.assignmentMeta) {
    elements.assignmentMeta.textContent = a ? [a.course, a.classroom_name].filter(Boolean).join(' \u00b7 ') : 'Join a classroom or select an assignment.';
  }
  if (elements.assignmentPrompt) {
    const prompt = a ? String(a.prompt ?? '').trim() : '';
    elements.assignmentPrompt.textContent = prompt;
    elements.assignmentPrompt.classList.toggle('is-hidden', !prompt);
  }
  renderWorkspace();
}

// ---------------------------------------------------------------- time left

/** @param {unknown} text */
export function setSessionEnd(text) {
  const d = typeof text === 'string' && text ? new Date(text) : null;
  state.sessionEndAt = d && !Number.isNaN(d.getTime()) ? d : null;
  clearInterval(state.sessionTimer);
  state.sessionTimer = null;
  renderSessionTimer();
  if (!state.sessionEndAt) return;
  state.sessionTimer = setInterval(() => {
    renderSessionTimer();
    if (state.assignment && state.sessionEndAt && Date.now() >= state.sessionEndAt.getTime()) void closeForSchedule();
  }, sessionTiming.timerTickMs);
}

export function renderSessionTimer() {
  const el = elements.sessionTimer;
  if (!el) return;
  const view = sessionTimerView({ open: Boolean(state.assignment), scheduleOpen: state.scheduleOpen, endAt: state.sessionEndAt, nowMs: Date.now() });
  el.classList.toggle('is-hidden', view.hidden);
  el.textContent = view.text;
  el.dataset.tone = view.tone;
  if (view.title) el.title = view.title;
  else el.removeAttribute('title');
}

export function updateAccessStatus() {
  elements.sessionTimer?.classList.toggle('is-hidden', !state.assignment);
  deps.applyInputLock();
  renderSessionTimer();
}

// ---------------------------------------------------------------- environment

/** @param {any} a */
export function environmentKey(a) {
  const p = a?.policy ?? {};
  return [a?.id ?? '', p.require_lockdown ? 'lockdown' : 'free', p.require_fullscreen ? 'fullscreen' : 'windowed'].join(':');
}

/** @param {any} [a] */
export async function releaseAssignmentSession(a = state.assignment) {
  state.assignmentEnvironmentKey = '';
  try {
    if (a && a.id != null) await commands.closeAssignmentSession({ assignment_id: a.id, student_name: currentStudentName() });
    else await commands.closeAssignmentSession();
  } catch {
    /* the environment is left by the next start or at exit */
  }
}

/** @param {any} a */
export function releaseAssignmentSessionLater(a) {
  const run = () => setTimeout(() => void releaseAssignmentSession(a), 0);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  else run();
}

export async function syncAssignmentEnvironment(force = false) {
  const a = state.assignment;
  if (!a || !state.scheduleOpen) {
    deps.closeAssignmentRealtime();
    debugLogEvent('assignmentEnvironment.releaseNoAssignment', {});
    await releaseAssignmentSession(a);
    return;
  }
  const key = environmentKey(a);
  if (!force && key === state.assignmentEnvironmentKey) return;
  state.assignmentEnvironmentKey = key;
  debugLogEvent('assignmentEnvironment.start', { assignmentId: a.id, key, force });
  try {
    await commands.startAssignmentSession(request());
    debugLogEvent('assignmentEnvironment.queued', { assignmentId: a.id, key });
  } catch {
    state.assignmentEnvironmentKey = '';
    debugLogEvent('assignmentEnvironment.failed', { assignmentId: a?.id ?? null, key });
  }
}

// ---------------------------------------------------------------- opening

function stopIntervals() {
  for (const key of /** @type {const} */ (['heartbeatTimer', 'assignmentRefreshTimer', 'inputCreditTimer', 'sessionTimer'])) {
    clearInterval(state[key]);
    state[key] = null;
  }
}

/**
 * @param {string} assignmentId
 * @param {{resume?: boolean}} [how] resume: the page came back after a crash, and the student goes on
 *   where they were (the caret, the keyboard and the scroll as the draft kept them)
 */
export async function loadAssignment(assignmentId, { resume = false } = {}) {
  const started = clock.now();
  const token = ++state.assignmentNavigationToken;
  const elapsedMs = () => Math.round(clock.now() - started);
  debugLogEvent('loadAssignment.start', { assignmentId });
  // The editor kit loads beside the native call; mostly it is there already, loaded at idle.
  const editorLoaded = loadEditorKit();
  // The draft's tail is read beside them too (its store answers asynchronously).
  const draftKey = draftKeyFor(assignmentId);
  const tailRead = readTailTexts(draftKey);
  const reply = await commands.loadAssignment({ assignment_id: assignmentId, student_name: currentStudentName() });
  debugLogEvent('loadAssignment.payload', {
    assignmentId,
    markdownLength: String(reply?.markdown ?? '').length,
    linkedReferences: Array.isArray(reply?.linked_references) ? reply.linked_references.length : 0,
    browserEnabled: Boolean(reply?.assignment?.browser_policy?.browser_enabled),
    scheduleOpen: Boolean(reply?.schedule_open),
    elapsedMs: elapsedMs(),
  });
  const [, tailTexts] = await Promise.all([editorLoaded, tailRead]);
  if (tailTexts.late) debugLogEvent('loadAssignment.tailStoreLate', { assignmentId, elapsedMs: elapsedMs() });
  if (token !== state.assignmentNavigationToken) {
    debugLogEvent('loadAssignment.stale', { assignmentId });
    return;
  }
  const a = reply.assignment;
  if (a?.access_revoked) {
    markRejoinRequired(a);
    renderClassLauncher();
    debugLogEvent('loadAssignment.blockedRevokedServer', { assignmentId });
    state.inputAllowed = false;
    state.scheduleOpen = false;
    void releaseAssignmentSession(state.assignment);
    deps.alert(closedMessage(a));
    return;
  }
  if (!reply.schedule_open) {
    debugLogEvent('loadAssignment.blockedClosedServer', { assignmentId });
    state.inputAllowed = false;
    state.scheduleOpen = false;
    void releaseAssignmentSession(state.assignment);
    deps.alert(closedMessage(a, { scheduleOpen: false }));
    return;
  }
  state.assignment = a;
  // Whatever the line said belonged to what was open before; this assignment starts it afresh.
  resetStatus();
  mergeInputMonitoring(reply);
  deps.closeBootstrapRealtime();
  state.feedbackExpanded = false;
  markBackendReachable('assignment-load');
  state.urlHistory = Array.isArray(reply.url_history) ? reply.url_history : [];
  state.violations = Array.isArray(reply.violations) ? reply.violations : [];
  state.linkedReferences = Array.isArray(reply.linked_references) ? reply.linked_references : [];
  const pageUrl = reply.current_url ?? reply.browser_page?.url;
  state.currentUrl = isNavigableUrl(pageUrl) ? String(pageUrl) : null;
  state.currentUrlTitle = reply.current_url_title ?? (reply.browser_page?.title || null);
  state.browserHistory = state.currentUrl ? [state.currentUrl] : [];
  state.browserHistoryIndex = state.browserHistory.length - 1;
  state.browserOpen = false;
  deps.resourcesReplaced({ opened: true });

  // The draft's tail: the editor's document as it held it, the edits typed after the last start applied again.
  const tail = recoverTail(tailTexts, editorKit());
  const decision = beginDocument({
    assignmentId: a.id,
    persistedMarkdown: reply.markdown,
    localDraft: newestDraft(tail, draftKey),
    docHistoryCount: reply.doc_history_count,
    docHistoryLastTMs: reply.doc_history_last_t_ms,
  });
  // The recovery note is followed at once by the save of the recovered text; it stays readable.
  if (decision.status) holdStatus(decision.status);
  debugLogEvent('loadAssignment.editorSessionLoaded', { assignmentId, dirty: state.isDirty, markdownLength: decision.markdown.length });

  applyEditorPreferences();
  const putBack = openDocument(decision.markdown, resume ? { tail, placeText: tailTexts.place } : null);
  startDraftTail(state.editorView?.state.doc ?? null);
  debugLogEvent('loadAssignment.editorCreated', { assignmentId });
  if (state.isDirty) scheduleSave();

  renderWorkspaceHeader();
  applyAppView();
  for (const node of [document.scrollingElement, elements.workspaceShell, elements.editor]) if (node) node.scrollTop = 0;
  debugLogEvent('loadAssignment.rendered', { assignmentId, browserOpen: state.browserOpen });
  putBack?.(assignmentId);

  state.windowFocused = !document.hidden && document.hasFocus();
  state.scheduleOpen = Boolean(reply.schedule_open);
  setSessionEnd(reply.session_end_at ?? null);
  state.inputAllowed = deps.computeInputAllowed();
  updateAccessStatus();

  delay(() => {
    if (token === state.assignmentNavigationToken) void syncAssignmentEnvironment(true);
    else void releaseAssignmentSession(null);
  }, sessionTiming.environmentDelayMs);
  debugLogEvent('loadAssignment.environmentScheduled', { assignmentId });

  stopIntervals();
  setSessionEnd(reply.session_end_at ?? null);
  const quiet = (/** @type {() => void} */ fn) => () => {
    if (!isEditorActive()) fn();
  };
  state.heartbeatTimer = setInterval(quiet(() => void publishPresence()), timing.heartbeatMs);
  state.assignmentRefreshTimer = setInterval(quiet(() => void refreshActiveAssignment()), timing.assignmentRefreshMs);
  state.inputCreditTimer = setInterval(quiet(() => deps.pollInputAllowed()), timing.inputPollMs);
  delay(quiet(() => void refreshActiveAssignment()), sessionTiming.firstRefreshMs);

  void publishPresence();
  debugLogEvent('loadAssignment.done', {
    assignmentId,
    inputAllowed: state.inputAllowed,
    scheduleOpen: state.scheduleOpen,
    backendReachable: state.backendReachable,
    windowFocused: state.windowFocused,
    hidActive: Boolean(reply.hid_active),
  });
  delay(() => debugLogEvent('loadAssignment.postOpenTick', {
    assignmentId,
    inputAllowed: state.inputAllowed,
    visible: !document.hidden,
    hasFocus: document.hasFocus(),
  }), sessionTiming.postOpenTickMs);
  deps.openAssignmentRealtime();
}

// ---------------------------------------------------------------- refresh

export async function refreshActiveAssignment({ rethrow = false } = {}) {
  if (!state.assignment || state.assignmentRefreshInFlight) return;
  state.assignmentRefreshInFlight = true;
  const openId = state.assignment.id;
  const before = { assignment: state.assignment, linkedReferences: state.linkedReferences };
  const previous = JSON.stringify(state.assignment);
  const previousRefs = JSON.stringify(state.linkedReferences);
  try {
    const reply = await commands.refreshActiveAssignment(request());
    if (!state.assignment || state.assignment.id !== openId) return;
    state.assignment = reply.assignment;
    mergeInputMonitoring(reply);
    markBackendReachable('assignment-refresh');
    state.linkedReferences = Array.isArray(reply.linked_references) ? reply.linked_references : [];
    const changed = JSON.stringify(state.assignment) !== previous || JSON.stringify(state.linkedReferences) !== previousRefs;
    const openChanged = state.scheduleOpen !== Boolean(reply.schedule_open);
    const endBefore = state.sessionEndAt ? state.sessionEndAt.getTime() : null;
    state.scheduleOpen = Boolean(reply.schedule_open);
    setSessionEnd(reply.session_end_at ?? null);
    const endChanged = endBefore !== (state.sessionEndAt ? state.sessionEndAt.getTime() : null);
    state.inputAllowed = deps.computeInputAllowed();
    if (!reply.schedule_open) {
      void closeForSchedule();
      return;
    }
    if (changed) {
      deps.resourcesReplaced({ opened: false });
      deps.applyResourcesChange(before);
      renderWorkspaceHeader();
      renderResourcesPanel();
      void syncAssignmentEnvironment(false);
    }
    if (changed || openChanged || endChanged) updateAccessStatus();
  } catch (err) {
    const text = describeError(err);
    if (/not found/i.test(text)) {
      deps.handleRemovedAssignment(openId);
      return;
    }
    markBackendUnavailable('assignment-refresh-failed');
    if (rethrow) throw err;
  } finally {
    state.assignmentRefreshInFlight = false;
  }
}

// ---------------------------------------------------------------- closing

/** @param {any} a */
export function markRejoinRequired(a) {
  if (!a || a.id == null || !a.policy?.require_permission_to_rejoin || !state.bootstrap) return;
  const copy = (state.bootstrap.assignments ?? []).find((x) => x && x.id === a.id);
  if (copy) copy.access_revoked = true;
}

let closing = /** @type {Promise<void> | null} */ (null);

/**
 * Closes the open assignment; a close already under way is not started again.
 * @param {{assignment?: any, recordClose?: boolean, markRejoinApproval?: boolean, alertMessage?: string}} [options]
 */
export function closeAssignment(options = {}) {
  if (closing) return closing;
  closing = runClose(options).finally(() => {
    closing = null;
  });
  return closing;
}

/** @param {{assignment?: any, recordClose?: boolean, markRejoinApproval?: boolean, alertMessage?: string}} options */
async function runClose({ assignment = state.assignment, recordClose = false, markRejoinApproval = false, alertMessage = '' }) {
  state.assignmentNavigationToken += 1;
  debugLogEvent('closeAssignment.start', { assignmentId: assignment?.id ?? null, recordClose });
  try {
    await flushBeforeClose();
  } catch (err) {
    // The draft below still keeps the text; the close itself must not stop half way.
    debugLogEvent('closeAssignment.flushFailed', { assignmentId: assignment?.id ?? null, error: describeError(err) });
  }
  if (markRejoinApproval) markRejoinRequired(assignment);
  flushDraftForBackgrounding();
  deps.closeAssignmentRealtime();
  state.assignment = null;
  state.feedbackExpanded = false;
  state.browserOpen = false;
  state.currentUrl = null;
  state.currentUrlTitle = null;
  state.browserHistory = [];
  state.browserHistoryIndex = -1;
  state.browserStatus = 'Browser idle.';
  resetDocHistory();
  stopCadence();
  state.inputAllowed = false;
  state.scheduleOpen = false;
  stopIntervals();
  state.sessionEndAt = null;
  applyEditorPreferences();
  resetLiveAck();
  // What the closed assignment left on the line (a save, an export, a refusal) goes with it.
  resetStatus();
  renderWorkspaceHeader();
  if (state.bootstrap) renderClassLauncher();
  applyAppView();
  renderSessionTimer();
  updateWordCount();
  refreshWritingState();
  releaseAssignmentSessionLater(recordClose ? assignment : null);
  debugLogEvent('closeAssignment.done', { assignmentId: assignment?.id ?? null });
  if (alertMessage) deps.alert(alertMessage);
}

export function closeForSchedule() {
  const a = state.assignment;
  if (!a) return Promise.resolve();
  return closeAssignment({ recordClose: false, markRejoinApproval: false, alertMessage: closedMessage(a, { scheduleOpen: false }) });
}

export function changeClass() {
  state.assignmentNavigationToken += 1;
  state.assignment = null;
  deps.closeAssignmentRealtime();
  state.selectedClassroomId = '';
  state.inputAllowed = false;
  state.scheduleOpen = false;
  setSessionEnd(null);
  void releaseAssignmentSession(null);
  renderWorkspaceHeader();
  renderClassLauncher();
}

/** Launcher drawing after a bootstrap change: closes an assignment the bootstrap no longer lists. */
export function renderLauncherAfterBootstrap() {
  if (state.assignment) {
    if (launcherSelection(state.bootstrap, state.selectedClassroomId, state.assignment).shouldCloseAssignment) {
      elements.closeAssignmentButton?.click();
    }
    return;
  }
  renderClassLauncher();
}

// ---------------------------------------------------------------- the page loaded again

/**
 * The start of a page the program loaded again after the engine's process behind it ended: the
 * window says so once, and the assignment that was open opens again (the native side still holds
 * it, with its assignment environment), its text from the local draft over the stored document as
 * after any unclean end. A page that cannot open it again leaves it as a close would.
 * @param {{reloaded: boolean}} how
 */
export async function resumeAfterRestart({ reloaded }) {
  const id = state.bootstrap?.active_assignment_id;
  if (reloaded) {
    deps.showNotice(pageReloadedText);
    debugLogEvent('page.reloaded', { activeAssignmentId: typeof id === 'string' ? id : null });
  }
  if (typeof id !== 'string' || !id || state.assignment) return;
  // The student's name (and so the draft's key) is the roster's of the assignment's class.
  const listed = (state.bootstrap.assignments ?? []).find((/** @type {any} */ a) => a && a.id === id);
  if (listed?.classroom_id) state.selectedClassroomId = listed.classroom_id;
  try {
    await loadAssignment(id, { resume: reloaded });
  } catch (err) {
    debugLogEvent('page.reopenFailed', { assignmentId: id, error: describeError(err) });
    if (!state.assignment) await releaseAssignmentSession({ id });
  }
}

export async function refreshButton() {
  const b = elements.refreshButton;
  if (!b || b.disabled) return;
  b.disabled = true;
  b.textContent = 'Refreshing...';
  try {
    if (state.assignment) {
      const status = statusLater();
      try {
        await refreshActiveAssignment({ rethrow: true });
        status.show('Refreshed.');
      } catch {
        status.show('Refresh failed.');
      }
      refreshWritingState();
    } else {
      try {
        await syncBootstrapFromBackend({ rethrow: true });
      } catch (err) {
        deps.alert(`Could not refresh: ${describeError(err)}`);
      }
    }
  } finally {
    b.disabled = false;
    b.textContent = 'Refresh';
  }
}
