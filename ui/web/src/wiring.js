// @ts-check
// Connects the features that still declare what they need of the others as a hooks object with a
// working stand-in (the session, the cadence, the input guard, the realtime streams): this module
// plugs in their real partners, after every feature has installed itself. The other features
// receive what they use when main.js creates or wires them.
import { mergeInputMonitoring } from './app_status.js';
import { markBackendReachable, markBackendUnavailable } from './backend_status.js';
import { cadenceHooks, flushBeforeExit, flushDraftForBackgrounding, publishPresence, scheduleSave } from './cadence.js';
import { clearFeedbackRequestAfterEdit, currentPlainText } from './feedback_panel.js';
import { isEditorActive } from './history.js';
import { setExitFlush } from './ipc.js';
import { applyInputLock, computeInputAllowed, guardHooks, pollInputAllowed } from './inputguard.js';
import { currentStudentName } from './launcher.js';
import {
  closeAssignmentRealtime,
  closeBootstrapRealtime,
  handleAssignmentRemoved,
  openAssignmentRealtime,
  realtimeHooks,
} from './realtime.js';
import { applyResourcesChange, resourcesReplaced } from './resources_panel.js';
import {
  closeAssignment,
  refreshActiveAssignment,
  releaseAssignmentSession,
  sessionHooks,
  setSessionEnd,
  updateAccessStatus,
} from './session.js';
import { refreshBrowserToolbar } from './study_browser.js';

export function wireFeatures() {
  sessionHooks.computeInputAllowed = computeInputAllowed;
  sessionHooks.applyInputLock = applyInputLock;
  sessionHooks.pollInputAllowed = () => pollInputAllowed();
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

  wireRealtime();

}

/** The teacher service's event streams: opened and closed by the launcher and the session. */
function wireRealtime() {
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
