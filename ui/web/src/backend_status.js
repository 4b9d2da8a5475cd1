// @ts-check
// Whether the teacher service is reachable, as the page last learned it: every answer from it marks
// it reachable, every failure unavailable. A change is logged, and the access status follows (a
// policy without offline editing stops the typing while the service is away).
import { debugLogEvent } from './log.js';
import { state } from './state.js';

/** @type {() => void} */
let updateAccessStatus = () => {};

/** main.js hands over how the access status is drawn again. @param {{updateAccessStatus: () => void}} deps */
export function installBackendStatus(deps) {
  ({ updateAccessStatus } = deps);
}

/** Offline editing is allowed unless the open assignment's policy says otherwise. */
export const offlineAllowed = () => !state.assignment || (state.assignment.policy || {}).allow_offline_editing !== false;

export function markBackendReachable(reason = 'backend-reachable') {
  const was = state.backendReachable;
  state.backendReachable = true;
  if (!was) {
    debugLogEvent('backend.reachable', { reason, assignmentId: state.assignment?.id ?? null });
    updateAccessStatus();
  }
}

export function markBackendUnavailable(reason = 'backend-unavailable') {
  const was = state.backendReachable;
  const inputBefore = state.inputAllowed;
  state.backendReachable = false;
  if (state.assignment && !offlineAllowed()) state.inputAllowed = false;
  if (was || inputBefore !== state.inputAllowed) {
    debugLogEvent('backend.unavailable', { reason, assignmentId: state.assignment?.id ?? null });
  }
  updateAccessStatus();
}
