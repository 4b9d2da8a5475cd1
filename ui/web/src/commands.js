// @ts-check
// The native commands the page can call, one function each. The table is the native command table
// itself (command_table.json, written from the program's command declarations): name, the argument
// keys in the order the native side extracts them, whether it runs asynchronously, and whether its
// request may be left out.
import { invoke } from './ipc.js';
import nativeTable from './command_table.json' with { type: 'json' };

/** @typedef {{name: string, args: ReadonlyArray<string>, async: boolean, optionalRequest: boolean}} CommandRow */

/** @type {ReadonlyArray<CommandRow>} */
export const commandTable = Object.freeze(nativeTable.map((row) => Object.freeze({
  name: row.name,
  args: Object.freeze([...row.arguments]),
  async: row.kind === 'async',
  optionalRequest: row.request_optional,
})));

// Only these keys travel from the page; the others are the native side's own state.
const pageKeys = new Set(['request', 'mailtoUrl']);

/** The argument the page passes for a command, or null when it passes none. @param {CommandRow} row */
export function pageArgument(row) {
  return row.args.find((a) => pageKeys.has(a)) ?? null;
}

/** The arguments object of a call. @param {CommandRow} row @param {unknown} value */
export function callArguments(row, value) {
  const key = pageArgument(row);
  if (!key || (row.optionalRequest && value === undefined)) return {};
  return { [key]: value };
}

/** @param {string} name */
function command(name) {
  const row = /** @type {CommandRow} */ (commandTable.find((c) => c.name === name));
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
