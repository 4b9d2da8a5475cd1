// @ts-check
// Wires the writing workspace into the page: the editor feeds the history and the cadence, the
// launcher opens assignments into the session, and the frame's hooks draw the launcher and timer.
import { installBars } from './bars.js';
import { flushLiveTextPublish, onDocumentChange, saveNow } from './cadence.js';
import { draftSnapshotTaken, draftSource, followEdit, startDraftTail } from './draft_tail.js';
import { editorExtensions, serializeMarkdown } from './editor_host.js';
import { applyAppView, installFrame, nextFrame, setTooltip, syncBootstrapFromBackend } from './frame.js';
import { historySource, snapshotDocHistory } from './history.js';
import { notePlaceMoved } from './place.js';
import { draftStudent } from './local_draft.js';
import { currentStudentName, wireLauncher } from './launcher.js';
import { closeBootstrapRealtime, openBootstrapRealtime } from './realtime.js';
import {
  changeClass,
  closeAssignment,
  loadAssignment,
  refreshButton,
  renderLauncherAfterBootstrap,
  renderSessionTimer,
} from './session.js';
import { elements, state } from './state.js';
import { installStatusLine, showStatus } from './status_line.js';

export function installWorkspace() {
  historySource.markdown = serializeMarkdown;
  // The draft's tail takes every edit, and starts again from a snapshot once they are many.
  historySource.snapshotTaken = () => draftSnapshotTaken(state.editorView?.state.doc ?? null);
  draftStudent.name = currentStudentName;
  editorExtensions.onSnapshot.push(() => void snapshotDocHistory());
  draftSource.document = () => state.editorView?.state.doc ?? null;
  editorExtensions.onDocChange.push((tr, applied) => followEdit(applied, state.editorView?.state.doc));
  editorExtensions.onPlaceChange.push(notePlaceMoved);
  // Scrolls of the workspace's boxes do not bubble; the capture sees each of them.
  document.addEventListener('scroll', () => {
    if (state.editorView) notePlaceMoved();
  }, { capture: true, passive: true });
  editorExtensions.onDocChange.push(() => onDocumentChange());
  installStatusLine();
  installBars();

  installFrame({ renderLauncher: renderLauncherAfterBootstrap, renderSessionTimer });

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
export const workspaceTestHooks = { loadAssignment, closeAssignment, flushLiveTextPublish, saveNow, showStatus, startDraftTail };
