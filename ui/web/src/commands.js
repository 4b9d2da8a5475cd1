// @ts-check
// The native commands the page can call, one function each. The table is data so a test can hold
// it against the native command table: name, the argument keys in the order the native side
// extracts them, whether it runs asynchronously, and whether its request may be left out.
import { invoke } from './ipc.js';

/** @typedef {{name: string, args: ReadonlyArray<string>, async: boolean, optionalRequest?: boolean}} CommandSpec */

/** @type {ReadonlyArray<CommandSpec>} */
export const commandTable = Object.freeze([
  { name: 'load_bootstrap', args: ['runtime'], async: false },
  { name: 'sync_bootstrap', args: [], async: true },
  { name: 'join_classroom', args: ['request', 'runtime'], async: false },
  { name: 'leave_classroom', args: ['request', 'runtime'], async: false },
  { name: 'load_assignment', args: ['request', 'runtime', 'browser', 'app'], async: false },
  { name: 'start_assignment_session', args: ['request', 'app'], async: false },
  { name: 'close_assignment_session', args: ['request', 'browser', 'app'], async: false, optionalRequest: true },
  { name: 'check_input_allowed', args: ['request', 'runtime'], async: false },
  { name: 'refresh_active_assignment', args: ['request', 'browser', 'app'], async: true },
  { name: 'save_document', args: ['request', 'runtime'], async: true },
  { name: 'publish_live_session', args: ['request', 'runtime'], async: true },
  { name: 'export_document', args: ['app', 'request'], async: true },
  { name: 'materialize_reference_pdf', args: ['request'], async: true },
  { name: 'request_assignment_access', args: ['request', 'runtime'], async: true },
  { name: 'request_assignment_feedback', args: ['request', 'runtime'], async: true },
  { name: 'resolve_feedback_annotation', args: ['request'], async: true },
  { name: 'sync_browser_view', args: ['request', 'browser', 'app'], async: false },
  { name: 'hide_browser_view', args: ['app'], async: false },
  { name: 'navigate_browser', args: ['request', 'browser', 'app'], async: false },
  { name: 'browser_reload', args: ['browser', 'app'], async: false },
  { name: 'browser_history_back', args: ['browser', 'app'], async: false },
  { name: 'browser_history_forward', args: ['browser', 'app'], async: false },
  { name: 'browser_find', args: ['request', 'app'], async: false },
  { name: 'browser_edge_scroll', args: ['request', 'app'], async: false },
  { name: 'check_spelling', args: ['request'], async: false },
  { name: 'open_support_email', args: ['mailtoUrl'], async: false },
  { name: 'student_frontend_debug_log', args: ['request'], async: false },
].map((c) => Object.freeze({ ...c, args: Object.freeze(c.args) })));

// Only these keys travel from the page; the others are the native side's own state.
const pageKeys = new Set(['request', 'mailtoUrl']);

/** The argument the page passes for a command, or null when it passes none. @param {CommandSpec} row */
export function pageArgument(row) {
  return row.args.find((a) => pageKeys.has(a)) ?? null;
}

/** The arguments object of a call. @param {CommandSpec} row @param {unknown} value */
export function callArguments(row, value) {
  const key = pageArgument(row);
  if (!key || (row.optionalRequest && value === undefined)) return {};
  return { [key]: value };
}

/** @param {string} name */
function command(name) {
  const row = /** @type {CommandSpec} */ (commandTable.find((c) => c.name === name));
  /** @param {unknown} [value] @returns {Promise<any>} */
  return (value) => invoke(name, callArguments(row, value));
}

export const loadBootstrap = command('load_bootstrap');
export const syncBootstrap = command('sync_bootstrap');
export const joinClassroom = command('join_classroom');
export const leaveClassroom = command('leave_classroom');
export const loadAssignment = command('load_assignment');
export const startAssignmentSession = command('start_assignment_session');
export const closeAssignmentSession = command('close_assignment_session');
export const checkInputAllowed = command('check_input_allowed');
export const refreshActiveAssignment = command('refresh_active_assignment');
export const saveDocument = command('save_document');
export const publishLiveSession = command('publish_live_session');
export const exportDocument = command('export_document');
export const materializeReferencePdf = command('materialize_reference_pdf');
export const requestAssignmentAccess = command('request_assignment_access');
export const requestAssignmentFeedback = command('request_assignment_feedback');
export const resolveFeedbackAnnotation = command('resolve_feedback_annotation');
export const syncBrowserView = command('sync_browser_view');
export const hideBrowserView = command('hide_browser_view');
export const navigateBrowser = command('navigate_browser');
export const browserReload = command('browser_reload');
export const browserHistoryBack = command('browser_history_back');
export const browserHistoryForward = command('browser_history_forward');
export const browserFind = command('browser_find');
export const browserEdgeScroll = command('browser_edge_scroll');
export const checkSpelling = command('check_spelling');
export const openSupportEmail = command('open_support_email');
export const studentFrontendDebugLog = command('student_frontend_debug_log');
