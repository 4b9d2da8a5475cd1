// @ts-check
// Wires the writing workspace into the page: the editor feeds the history and the cadence, the
// launcher opens assignments into the session, and the frame's hooks draw the launcher and timer.
import { installBars } from './bars.js';
import { cadenceHooks, flushLiveTextPublish, onDocumentChange, saveNow } from './cadence.js';
import { draftStudent } from './drafts.js';
import { editorExtensions, refreshWritingState, serializeMarkdown } from './editor_host.js';
import { applyAppView, frameHooks, nextFrame, setTooltip, syncBootstrapFromBackend } from './frame.js';
import { historySource, snapshotDocHistory } from './history.js';
import { currentStudentName, wireLauncher } from './launcher.js';
import { closeBootstrapRealtime, openBootstrapRealtime } from './realtime.js';
import {
  changeClass,
  closeAssignment,
  loadAssignment,
  refreshButton,
  renderLauncherAfterBootstrap,
  renderSessionTimer,
  updateAccessStatus,
} from './session.js';
import { elements, state } from './state.js';
import { installStatusLine, showStatus, statusLine } from './status_line.js';

export function installWorkspace() {
  historySource.markdown = serializeMarkdown;
  draftStudent.name = currentStudentName;
  cadenceHooks.studentName = currentStudentName;
  cadenceHooks.refreshWritingState = refreshWritingState;
  cadenceHooks.setSaveStatus = showStatus;
  cadenceHooks.saveStatus = () => statusLine.current();
  cadenceHooks.updateAccessStatus = updateAccessStatus;
  editorExtensions.onSnapshot.push(() => void snapshotDocHistory());
  editorExtensions.onDocChange.push(() => onDocumentChange());
  installStatusLine();
  installBars();

  frameHooks.renderLauncher = renderLauncherAfterBootstrap;
  frameHooks.renderSessionTimer = renderSessionTimer;

  wireLauncher({
    loadAssignment,
    closeAssignment: (options) => closeAssignment(options),
    changeClass,
    applyAppView,
    syncBootstrapFromBackend,
    setTooltip,
    nextFrame,
    openBootstrapRealtime,
    closeBootstrapRealtime,
  });

  elements.closeAssignmentButton?.addEventListener('click', () =>
    void closeAssignment({ recordClose: true, markRejoinApproval: true }));
  elements.refreshButton?.addEventListener('click', () => void refreshButton());
  // The name travels with every save, so a changed name is a change to save.
  elements.studentName?.addEventListener('change', () => {
    if (!state.assignment) return;
    state.isDirty = true;
    void saveNow();
  });
}

/** What the page's test hooks offer of the workspace. */
export const workspaceTestHooks = { loadAssignment, closeAssignment, flushLiveTextPublish, saveNow, showStatus };
