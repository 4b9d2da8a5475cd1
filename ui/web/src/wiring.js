// @ts-check
// Connects the page's features to one another. Each feature module declares what it needs of the
// others as a hooks object with a working stand-in, so each can be tested alone; this module is the
// one place where the real partners are plugged in, after every feature has installed itself.
import { cadenceHooks, flushBeforeExit, flushDraftForBackgrounding, publishPresence, resetLiveAck, scheduleSave } from './cadence.js';
import { exportHooks } from './export.js';
import { clearFeedbackRequestAfterEdit, currentPlainText, workspaceHooks } from './feedback_panel.js';
import { isEditorActive, snapshotDocHistory } from './history.js';
import { setExitFlush } from './ipc.js';
import {
  applyInputLock,
  computeInputAllowed,
  guardHooks,
  markBackendReachable,
  markBackendUnavailable,
  mergeInputMonitoring,
  pollInputAllowed,
  recordViolation,
} from './inputguard.js';
import { currentStudentName, launcherHooks } from './launcher.js';
import {
  closeAssignmentRealtime,
  closeBootstrapRealtime,
  handleAssignmentRemoved,
  openAssignmentRealtime,
  openBootstrapRealtime,
  realtimeHooks,
} from './realtime.js';
import { applyResourcesChange, refreshBrowserToolbar, resetBrowserHistory, resourceHooks, resourcesReplaced } from './resources.js';
import { classLabel, windowText } from './schedule.js';
import {
  closeAssignment,
  refreshActiveAssignment,
  releaseAssignmentSession,
  sessionHooks,
  setSessionEnd,
  updateAccessStatus,
} from './session.js';

export function wireFeatures() {
  sessionHooks.mergeInputMonitoring = mergeInputMonitoring;
  sessionHooks.computeInputAllowed = computeInputAllowed;
  sessionHooks.applyInputLock = applyInputLock;
  sessionHooks.pollInputAllowed = () => pollInputAllowed();
  sessionHooks.markBackendReachable = markBackendReachable;
  sessionHooks.markBackendUnavailable = markBackendUnavailable;
  sessionHooks.resourcesReplaced = resourcesReplaced;
  sessionHooks.applyResourcesChange = applyResourcesChange;
  realtimeHooks.studentName = currentStudentName;

  cadenceHooks.mergeInputMonitoring = mergeInputMonitoring;
  cadenceHooks.markBackendReachable = markBackendReachable;
  cadenceHooks.markBackendUnavailable = markBackendUnavailable;
  cadenceHooks.currentPlainText = currentPlainText;
  cadenceHooks.clearFeedbackRequestAfterEdit = clearFeedbackRequestAfterEdit;

  guardHooks.updateAccessStatus = updateAccessStatus;
  guardHooks.publishPresence = (options) => publishPresence(options);
  guardHooks.flushDraftForBackgrounding = flushDraftForBackgrounding;
  setExitFlush(() => flushBeforeExit());
  guardHooks.scheduleSave = () => scheduleSave();
  guardHooks.refreshActiveAssignment = () => refreshActiveAssignment();
  guardHooks.isEditorActive = () => isEditorActive();
  guardHooks.closeAssignment = (assignment, options) =>
    closeAssignment({
      assignment,
      recordClose: options.recordClose,
      markRejoinApproval: options.markRejoinApproval,
      alertMessage: options.alertText,
    });

  workspaceHooks.currentStudentName = currentStudentName;
  workspaceHooks.scheduleSummary = (a) => windowText(a, currentStudentName());
  workspaceHooks.classLine = (a) => classLabel(a);
  workspaceHooks.applyInputLock = applyInputLock;
  workspaceHooks.resetLiveAck = () => resetLiveAck();
  workspaceHooks.refreshActiveAssignment = (options) => refreshActiveAssignment(options);
  workspaceHooks.resetBrowserHistory = () => resetBrowserHistory(null);
  workspaceHooks.refreshBrowserToolbar = refreshBrowserToolbar;

  wireRealtime();

  exportHooks.snapshotDocHistory = () => void snapshotDocHistory();
  exportHooks.recordViolation = recordViolation;
  resourceHooks.scheduleSave = () => scheduleSave();
}

/** The teacher service's event streams: opened and closed by the launcher and the session. */
function wireRealtime() {
  launcherHooks.openBootstrapRealtime = openBootstrapRealtime;
  launcherHooks.closeBootstrapRealtime = closeBootstrapRealtime;
  sessionHooks.openAssignmentRealtime = openAssignmentRealtime;
  sessionHooks.closeAssignmentRealtime = closeAssignmentRealtime;
  sessionHooks.closeBootstrapRealtime = closeBootstrapRealtime;
  // A refresh that finds the open assignment gone drops it as a removal announced by the service does.
  sessionHooks.handleRemovedAssignment = handleAssignmentRemoved;
  realtimeHooks.setSessionEnd = setSessionEnd;
  realtimeHooks.alert = (text) => sessionHooks.alert(text);
  realtimeHooks.resourcesReplaced = (previous) => {
    resourcesReplaced({ opened: false });
    applyResourcesChange(previous);
  };
  realtimeHooks.refreshBrowserToolbar = refreshBrowserToolbar;
  realtimeHooks.releaseAssignmentSession = (a) => releaseAssignmentSession(a);
}
