// @ts-check
// Plugs the teacher feedback, support form and resources panel into the page.
import './workspace_features.css';
import { scheduleSave } from './cadence.js';
import { openSupportEmail } from './commands.js';
import { describeError } from './debug.js';
import { editorKit } from './editor_host.js';
import { wireFeedbackPanel } from './feedback_panel.js';
import { currentStudentName } from './launcher.js';
import { debugLogEvent } from './log.js';
import { hidePageDialog, pageAlert, showPageDialog } from './page_dialogs.js';
import { wireResourcesPanel } from './resources_panel.js';
import { elements, state } from './state.js';
import { wireSupportForm } from './support.js';

function supportContext() {
  const memberships = (state.bootstrap && Array.isArray(state.bootstrap.memberships) && state.bootstrap.memberships) || [];
  const chosen = memberships.find((/** @type {any} */ m) => m && m.classroom_id === state.selectedClassroomId);
  const a = state.assignment;
  return {
    student: currentStudentName(),
    view: a ? 'workspace' : 'launcher',
    className: String((chosen && chosen.classroom_name) || ''),
    assignmentTitle: a ? String(a.title ?? '') : '',
    assignmentId: a ? String(a.id ?? '') : '',
  };
}

export function wireWorkspaceFeatures() {
  wireFeedbackPanel();
  wireResourcesPanel({ scheduleSave: () => scheduleSave() });
  const support = wireSupportForm({
    elements,
    context: supportContext,
    openSupportEmail: (mailtoUrl) => openSupportEmail(mailtoUrl),
    debugLogEvent,
    describeError,
    alert: (text) => pageAlert(text),
    navigate: (url) => {
      window.location.href = url;
    },
    showDialog: showPageDialog,
    hideDialog: hidePageDialog,
  });
  return {
    ...support,
    /** The annotations the editor tracks now (for tests and diagnostics). */
    trackedAnnotations: () => {
      const kit = editorKit();
      return state.editorView && kit ? kit.trackedAnnotations(state.editorView.state) : [];
    },
  };
}
