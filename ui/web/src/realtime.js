// @ts-check
// Realtime streams from the teacher service: one bootstrap stream per joined class while the
// launcher shows, one stream for the open assignment. They only speed things up; the periodic
// refreshes reach the same state without them.
import { markBackendReachable, markBackendUnavailable } from './backend_status.js';
import { closeAssignmentSession } from './commands.js';
import { describeError } from './debug.js';
import { refreshBootstrap, renderLauncher, renderResourcesPanel, renderWorkspace, scheduleBrowserSync, syncBootstrapFromBackend } from './frame.js';
import { applyInputLock, computeInputAllowed } from './inputguard.js';
import { debugLogEvent } from './log.js';
import { pageAlert } from './page_dialogs.js';
import { elements, state } from './state.js';

/** The open assignment's stream, and the key it was opened for. */
const assignmentStream = {
  assignmentRealtime: /** @type {any} */ (null),
  assignmentRealtimeKey: '',
};

/** What the streams need from the page and the session; each stand-in keeps them usable alone. */
const standIns = {
  /** The teacher service's origin; no stream opens without one. */
  serviceOrigin: () => {
    const meta = typeof document !== 'undefined' ? document.querySelector('meta[name="penwright-service-origin"]') : null;
    return meta ? meta.getAttribute('content') || '' : '';
  },
  /** @type {(url: string) => any} */
  createSource: (url) => new EventSource(url),
  studentName: () => String(elements.studentName?.value ?? '').trim() || 'Student',
  /** @type {(value: any) => void} */
  setSessionEnd: (value) => {
    state.sessionEndAt = value ?? null;
  },
  alert: (/** @type {string} */ text) => pageAlert(text),
  /** The open assignment's resources were replaced by a newer copy; the panel follows from the old one. */
  resourcesReplaced: (/** @type {{assignment: any, linkedReferences: any[]}} */ _previous) => {},
  refreshBrowserToolbar: () => {},
  updateAccessStatus: () => applyInputLock(),
  /** @type {() => Promise<void>} */
  refreshActiveAssignment: async () => {},
  /** Leaves the assignment environment of an assignment that is no longer open; not awaited. */
  releaseAssignmentSession: (/** @type {any} */ a) =>
    closeAssignmentSession({ assignment_id: a.id, student_name: deps.studentName() }).catch((/** @type {unknown} */ err) =>
      debugLogEvent('assignment.release_failed', { error: describeError(err) }),
    ),
  stopAssignmentTimers: () => {
    clearInterval(state.heartbeatTimer);
    clearInterval(state.assignmentRefreshTimer);
    state.heartbeatTimer = null;
    state.assignmentRefreshTimer = null;
  },
};

/** @typedef {typeof standIns} RealtimeDeps */

/** @type {RealtimeDeps} */
let deps = standIns;

/**
 * Hands the streams their partners (main.js, at start-up; a test, its stand-ins). Each call replaces the partners it names and keeps the others; it returns the
 * partners it replaced, to restore them.
 * @param {Partial<RealtimeDeps>} d
 */
export function installRealtime(d) {
  const before = deps;
  deps = { ...deps, ...d };
  return before;
}

/** @param {string} path @param {Array<[string, string]>} params */
export function streamAddress(path, params) {
  const url = new URL(path, deps.serviceOrigin());
  for (const [k, v] of params) url.searchParams.set(k, v);
  return url.toString();
}

const memberships = () => (state.bootstrap && Array.isArray(state.bootstrap.memberships) ? state.bootstrap.memberships : []);
const joinCodeOf = (/** @type {any} */ m) => String((m && m.join_code) || '');

/** @param {any[]} list @param {string} name */
export function bootstrapRealtimeKey(list, name) {
  return list
    .map((m) => `${joinCodeOf(m)}:${name}`)
    .filter((k) => !k.startsWith(':'))
    .sort()
    .join('|');
}

/** @param {string} joinCode @param {string} assignmentId @param {string} name */
export function assignmentRealtimeKey(joinCode, assignmentId, name) {
  return joinCode && assignmentId && name ? `${joinCode}:${assignmentId}:${name}` : '';
}

/** @param {any} source */
function closeQuietly(source) {
  try {
    source?.close();
  } catch {
    /* closing never fails */
  }
}

export function closeBootstrapRealtime() {
  for (const source of state.bootstrapRealtimeSources.values()) closeQuietly(source);
  state.bootstrapRealtimeSources.clear();
  state.bootstrapRealtimeKey = '';
}

export function openBootstrapRealtime() {
  const list = memberships();
  // Without a service origin there is nothing to connect to; the periodic refreshes still run.
  if (state.assignment || !list.length || !deps.serviceOrigin()) {
    closeBootstrapRealtime();
    return;
  }
  const name = deps.studentName();
  const key = bootstrapRealtimeKey(list, name);
  if (key === state.bootstrapRealtimeKey) return;
  closeBootstrapRealtime();
  state.bootstrapRealtimeKey = key;
  for (const m of list) {
    const joinCode = joinCodeOf(m);
    if (!joinCode) continue;
    try {
      const source = deps.createSource(
        streamAddress('/api/edu/student/bootstrap/realtime', [
          ['join_code', joinCode],
          ['student_name', name],
        ]),
      );
      source.addEventListener('student-bootstrap-invalidated', () => void syncBootstrapFromBackend());
      source.addEventListener('error', () => markBackendUnavailable('bootstrap-realtime-error'));
      state.bootstrapRealtimeSources.set(`${joinCode}:${name}`, source);
    } catch (err) {
      markBackendUnavailable('bootstrap-realtime-unavailable');
      debugLogEvent('bootstrapRealtime.unavailable', { joinCode, error: describeError(err) });
    }
  }
}

export function closeAssignmentRealtime() {
  closeQuietly(assignmentStream.assignmentRealtime);
  assignmentStream.assignmentRealtime = null;
  assignmentStream.assignmentRealtimeKey = '';
}

export function openAssignmentRealtime() {
  const membership = memberships().find((m) => m && m.classroom_id === state.selectedClassroomId);
  const joinCode = joinCodeOf(membership);
  const assignmentId = String((state.assignment && state.assignment.id) || '');
  const name = deps.studentName();
  const key = deps.serviceOrigin() ? assignmentRealtimeKey(joinCode, assignmentId, name) : '';
  if (key === assignmentStream.assignmentRealtimeKey) return;
  closeAssignmentRealtime();
  if (!key) return;
  try {
    const source = deps.createSource(
      streamAddress('/api/edu/student/realtime', [
        ['join_code', joinCode],
        ['assignment_id', assignmentId],
        ['student_name', name],
      ]),
    );
    assignmentStream.assignmentRealtime = source;
    assignmentStream.assignmentRealtimeKey = key;
    source.addEventListener('student-assignment', (/** @type {MessageEvent} */ e) => applyRealtimeAssignment(JSON.parse(e.data)));
    source.addEventListener('student-assignment-invalidated', (/** @type {MessageEvent} */ e) =>
      handleAssignmentInvalidated(JSON.parse(e.data)),
    );
    source.addEventListener('error', () => {
      markBackendUnavailable('assignment-realtime-error');
      void deps.refreshActiveAssignment().catch(() => {});
    });
  } catch (err) {
    assignmentStream.assignmentRealtime = null;
    assignmentStream.assignmentRealtimeKey = '';
    markBackendUnavailable('assignment-realtime-unavailable');
    debugLogEvent('assignmentRealtime.unavailable', { assignmentId, joinCode, error: describeError(err) });
  }
}

/** @param {any} payload */
export function applyRealtimeAssignment(payload) {
  if (!payload || !payload.assignment || !state.assignment || payload.assignment.id !== state.assignment.id) return;
  const previous = { assignment: state.assignment, linkedReferences: state.linkedReferences };
  const previousReferences = JSON.stringify(state.linkedReferences);
  state.assignment = payload.assignment;
  markBackendReachable('assignment-realtime-payload');
  state.linkedReferences = Array.isArray(payload.linked_references) ? payload.linked_references : [];
  deps.resourcesReplaced(previous);
  renderWorkspace();
  deps.refreshBrowserToolbar();
  state.scheduleOpen = payload.schedule_open === true;
  deps.setSessionEnd(payload.session_end_at ?? null);
  state.inputAllowed = computeInputAllowed();
  if (JSON.stringify(state.linkedReferences) !== previousReferences) {
    renderResourcesPanel();
    scheduleBrowserSync();
  }
  deps.updateAccessStatus();
}

/** @param {any} payload */
export function handleAssignmentInvalidated(payload) {
  if (!state.assignment || !payload || payload.assignment_id !== state.assignment.id) return;
  if (payload.deleted === true) handleAssignmentRemoved(payload.assignment_id);
  else void deps.refreshActiveAssignment().catch(() => {});
}

/** @param {string} assignmentId */
export function handleAssignmentRemoved(assignmentId) {
  if (state.bootstrap && Array.isArray(state.bootstrap.assignments)) {
    state.bootstrap.assignments = state.bootstrap.assignments.filter((/** @type {any} */ a) => !a || a.id !== assignmentId);
  }
  closeAssignmentRealtime();
  const open = state.assignment;
  if (open) void deps.releaseAssignmentSession(open);
  state.assignment = null;
  state.feedbackExpanded = false;
  state.resolvedFeedbackAnnotationKeys = new Set();
  state.scheduleOpen = false;
  deps.setSessionEnd(null);
  state.linkedReferences = [];
  state.inputAllowed = false;
  deps.stopAssignmentTimers();
  if (state.bootstrap) renderLauncher();
  deps.updateAccessStatus();
  deps.alert('This assignment was removed by your teacher.');
  void refreshBootstrap().catch(() => {});
}
