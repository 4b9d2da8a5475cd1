// @ts-check
// The class launcher: the student's classes as cards, the chosen class's assignments as rows,
// joining with a code, leaving and changing class, and asking for access. Everything is drawn
// again from the bootstrap on each render (a card or row drawn the same stays, see redraw.js);
// texts from the service go in as text, never markup.
import * as commands from './commands.js';
import { describeError } from './debug.js';
import { setFullText } from './full_text.js';
import { debugLogEvent } from './log.js';
import { pageAlert, pageConfirm } from './page_dialogs.js';
import { redrawChildren } from './redraw.js';
import {
  accessRequestInfo,
  assignmentOpenNow,
  assignmentOpenable,
  closedMessage,
  scheduleOpenFlag,
  scheduleParts,
  windowText,
} from './schedule.js';
import { elements, state } from './state.js';

/**
 * What the launcher asks of the page: the workspace session's opening and closing, the frame's
 * view and tooltips, the bootstrap's sync and event streams, and the page's dialogs. Each stand-in
 * keeps the launcher usable alone; `wireLauncher` receives the real ones.
 */
const standIns = {
  /** @param {string} _id @returns {Promise<void>} */
  loadAssignment: async (_id) => {},
  /** @param {{recordClose?: boolean, markRejoinApproval?: boolean}} _options @returns {Promise<void>} */
  closeAssignment: async (_options) => {},
  changeClass: () => {},
  applyAppView: () => {},
  /** @returns {Promise<void>} */
  syncBootstrapFromBackend: async () => {},
  /** @param {HTMLElement} _el @param {string} _text @param {{title?: string}} [_o] */
  setTooltip: (_el, _text, _o) => {},
  nextFrame: () => Promise.resolve(),
  /** @param {string} message */
  alert: (message) => pageAlert(message),
  /** @param {string} message @returns {boolean | Promise<boolean>} */
  confirm: (message) => pageConfirm(message),
  openBootstrapRealtime: () => {},
  closeBootstrapRealtime: () => {},
};

/** @typedef {typeof standIns} LauncherDeps */

/** @type {LauncherDeps} */
let deps = standIns;

/** Ids of assignments whose access request is on its way. */
export const accessRequestsInFlight = new Set();

// ---------------------------------------------------------------- student name

/** @param {unknown} text */
export const normalizeName = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();

/** @param {unknown} text */
export function cleanStudentName(text) {
  const n = normalizeName(text);
  return n.toLowerCase() === 'student' ? '' : n;
}

/** The roster name wins over the typed one. @param {unknown} typed @param {any[]} memberships @param {string} classroomId */
export function resolveStudentName(typed, memberships, classroomId) {
  const list = Array.isArray(memberships) ? memberships : [];
  const own = list.find((m) => m && m.classroom_id === classroomId);
  let roster = own && own.student_name ? own.student_name : '';
  if (!roster && list.length) roster = list[0]?.student_name || '';
  return cleanStudentName(roster) || cleanStudentName(typed);
}

export function launcherStudentName() {
  const typed = elements.studentName ? elements.studentName.value : '';
  return resolveStudentName(typed, state.bootstrap?.memberships, state.selectedClassroomId);
}

export function currentStudentName() {
  return launcherStudentName() || 'Student';
}

/** @param {unknown} name */
export const hasFirstAndLastName = (name) => normalizeName(name).split(' ').filter(Boolean).length >= 2;

// ---------------------------------------------------------------- selection

/** @param {any} bootstrap @param {string} selected @param {any} openAssignment */
export function launcherSelection(bootstrap, selected, openAssignment) {
  const memberships = (Array.isArray(bootstrap?.memberships) ? bootstrap.memberships : []).filter((m) => m && m.classroom_id);
  const assignments = Array.isArray(bootstrap?.assignments) ? bootstrap.assignments : [];
  let id = selected || '';
  if (!memberships.some((m) => m.classroom_id === id)) {
    if (id || openAssignment) {
      const own = openAssignment && memberships.find((m) => m.classroom_id === openAssignment.classroom_id);
      const withWork = memberships.find((m) => assignments.some((a) => a && a.classroom_id === m.classroom_id));
      id = (own || withWork || memberships[0])?.classroom_id || '';
    } else {
      id = '';
    }
  }
  return {
    selectedClassroomId: id,
    visibleAssignments: id ? assignments.filter((a) => a && a.classroom_id === id) : [],
    shouldCloseAssignment: Boolean(openAssignment) && !assignments.some((a) => a && a.id === openAssignment.id),
  };
}

/** The prompt's first sentence, at most 141 characters. @param {unknown} prompt */
export function firstSentence(prompt) {
  const text = normalizeName(prompt);
  if (!text) return '';
  const m = /^.{0,140}?[.!?](?=\s|$)/su.exec(text);
  return m ? m[0] : text.slice(0, 140);
}

// ---------------------------------------------------------------- drawing

/** @param {string} tag @param {string} className @param {string} [text] */
function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

/** The assignment each row's buttons act on: a row kept in place takes the latest record. */
const rowRecords = new WeakMap();

/** @param {Node} row @param {Node} replacement */
const keepRecord = (row, replacement) => {
  if (rowRecords.has(replacement)) rowRecords.set(row, rowRecords.get(replacement));
};

/**
 * Writes a schedule text into an element, each clock time in a span that never breaks, so a
 * narrow column breaks the line between the schedule's parts, not inside "11:59 PM".
 * @param {Element | null} target @param {string} text
 */
export function setScheduleText(target, text) {
  if (!target) return;
  target.replaceChildren(
    ...scheduleParts(text).map((p) => (p.time ? el('span', 'time-text', p.text) : document.createTextNode(p.text))),
  );
}

function securityBlock() {
  const b = state.bootstrap;
  if (!b || b.vm_blocked !== true) return null;
  return {
    title: 'Penwright is blocked on this computer.',
    detail: String(b.security_block_reason ?? '').trim() || 'Penwright cannot be used on this computer.',
  };
}

export function renderClassLauncher() {
  const block = securityBlock();
  const roster = resolveStudentName('', state.bootstrap?.memberships, state.selectedClassroomId);
  const name = elements.studentName;
  if (elements.joinCode) elements.joinCode.disabled = Boolean(block);
  if (elements.joinButton) elements.joinButton.disabled = Boolean(block);
  if (name) {
    name.disabled = Boolean(block);
    if (roster) name.value = roster;
    name.readOnly = !block && Boolean(roster);
    name.placeholder = roster ? 'Name set by teacher' : 'Your full name';
  }
  const list = elements.membershipsLauncher;
  if (list) list.replaceChildren();
  if (block) {
    state.selectedClassroomId = '';
    state.inputAllowed = false;
    state.scheduleOpen = false;
    deps.closeBootstrapRealtime();
    elements.classroomList?.replaceChildren();
    elements.assignmentList?.replaceChildren();
    elements.assignmentStage?.classList.add('is-hidden');
    if (elements.leaveClassButton) elements.leaveClassButton.hidden = true;
    if (elements.launcherKicker) elements.launcherKicker.textContent = 'Security';
    setFullText(elements.launcherHeading, block.title);
    if (elements.launcherSubhead) elements.launcherSubhead.textContent = block.detail;
    if (elements.classroomCount) elements.classroomCount.textContent = 'Blocked';
    list?.append(el('div', 'selection-empty security-block-message', block.detail));
    deps.applyAppView();
    return;
  }
  for (const m of state.bootstrap?.memberships ?? []) {
    list?.append(el('div', 'muted', `${m.classroom_name ?? ''} (${m.join_code ?? ''})`));
  }
  state.selectedClassroomId = launcherSelection(state.bootstrap, state.selectedClassroomId, state.assignment).selectedClassroomId;
  if (elements.leaveClassButton) elements.leaveClassButton.hidden = !state.selectedClassroomId;
  renderClassroomCards();
  renderAssignmentRows();
  renderLauncherHeading();
  deps.applyAppView();
  deps.openBootstrapRealtime();
}

/** @param {string} classroomId */
function classroomState(classroomId) {
  const work = (state.bootstrap?.assignments ?? []).filter((a) => a && a.classroom_id === classroomId);
  const open = work.filter((a) => assignmentOpenNow(a, currentStudentName())).length;
  if (open) return `${open} open`;
  return work.length ? 'Closed' : 'No assignments';
}

export function renderClassroomCards() {
  const list = elements.classroomList;
  if (!list) return;
  if (state.selectedClassroomId) {
    list.replaceChildren();
    return;
  }
  const memberships = state.bootstrap?.memberships ?? [];
  if (!memberships.length) {
    redrawChildren(list, [el('div', 'selection-empty', 'You have not joined any classes yet.')]);
    return;
  }
  const cards = [];
  for (const m of memberships) {
    const card = el('div', 'selection-card selection-card-shell');
    const open = /** @type {HTMLButtonElement} */ (el('button', 'selection-card-button'));
    open.type = 'button';
    open.dataset.classroomSelect = String(m.classroom_id ?? '');
    const visual = el('span', 'selection-card-visual');
    visual.setAttribute('aria-hidden', 'true');
    const meta = el('span', 'selection-meta selection-meta-spread');
    meta.append(el('span', '', String(m.join_code ?? '')), el('span', '', classroomState(m.classroom_id)));
    const name = el('span', 'selection-title');
    setFullText(name, String(m.classroom_name ?? ''));
    open.append(visual, name, meta);
    open.addEventListener('click', () => {
      state.selectedClassroomId = String(m.classroom_id ?? '');
      renderClassLauncher();
    });
    const leave = /** @type {HTMLButtonElement} */ (el('button', 'button-secondary small-button selection-card-action', 'Leave'));
    leave.type = 'button';
    leave.dataset.classroomLeave = String(m.classroom_id ?? '');
    leave.addEventListener('click', () => void leaveClassroom(String(m.classroom_id ?? '')));
    card.append(open, leave);
    cards.push(card);
  }
  redrawChildren(list, cards);
}

/** @param {any} a */
function pillText(a) {
  if (a.access_revoked) return 'Approval needed';
  if (scheduleOpenFlag(a, currentStudentName())) return 'Start';
  if (assignmentOpenable(a, currentStudentName())) return 'Open';
  if (accessRequestInfo(a)) return 'Requested';
  return 'Closed';
}

export function renderAssignmentRows() {
  const list = elements.assignmentList;
  if (!list) return;
  const selected = state.selectedClassroomId;
  elements.assignmentStage?.classList.toggle('is-hidden', !selected);
  renderLauncherHeading();
  const rows = launcherSelection(state.bootstrap, selected, state.assignment).visibleAssignments;
  if (elements.assignmentStageSummary) elements.assignmentStageSummary.textContent = rows.length ? 'Choose one below' : 'Waiting for your teacher';
  if (!selected) {
    list.replaceChildren();
    return;
  }
  if (!rows.length) {
    redrawChildren(list, [el('div', 'selection-empty', 'No assignments are available in this class yet.')]);
    return;
  }
  redrawChildren(list, rows.map((a, i) => assignmentRow(a, i + 1)), keepRecord);
}

/** @param {any} a @param {number} position */
function assignmentRow(a, position) {
  const name = currentStudentName();
  const open = assignmentOpenable(a, name);
  const requested = accessRequestInfo(a);
  const requesting = accessRequestsInFlight.has(a.id);
  const title = String(a.title ?? '');
  const shell = el('div', 'assignment-row-shell');
  rowRecords.set(shell, a);
  const record = () => rowRecords.get(shell) ?? a;
  const button = /** @type {HTMLButtonElement} */ (el('button', `selection-card selection-card-assignment${open ? '' : ' is-disabled'}`));
  button.type = 'button';
  button.disabled = !open;
  button.dataset.assignmentId = String(a.id ?? '');
  deps.setTooltip(button, open ? `open ${title}` : requested ? 'request pending' : 'assignment closed', {
    title: open ? `Open ${title}` : 'This assignment is not open right now.',
  });
  const copy = el('span', 'assignment-row-copy');
  const heading = el('span', 'selection-title');
  setFullText(heading, title);
  copy.append(heading, el('span', 'selection-meta', firstSentence(a.prompt) || String(a.course ?? '')));
  const side = el('span', 'assignment-row-side');
  const pill = el('span', 'assignment-open-pill', pillText(a));
  const schedule = el('span', 'assignment-window');
  setScheduleText(schedule, windowText(a, name));
  side.append(schedule, pill);
  button.append(el('span', 'assignment-order', String(position).padStart(2, '0')), copy, side);
  button.addEventListener('click', () => void openFromRow(record(), button, pill));
  shell.append(button);
  if (!open) {
    const actions = el('div', 'assignment-row-actions');
    const req = /** @type {HTMLButtonElement} */ (el('button', 'button-secondary small-button assignment-request-button',
      requested ? 'Request sent' : requesting ? 'Requesting...' : 'Request access'));
    req.type = 'button';
    req.disabled = Boolean(requested) || requesting;
    req.addEventListener('click', () => void requestAccess(record(), req));
    actions.append(req);
    if (requested) actions.append(el('span', 'assignment-request-meta', requested.requested_at ? 'Teacher has your request.' : 'Waiting for teacher approval.'));
    shell.append(actions);
  }
  return shell;
}

/** @param {any} a @param {HTMLButtonElement} button @param {HTMLElement} pill */
async function openFromRow(a, button, pill) {
  if (!assignmentOpenable(a, currentStudentName())) {
    debugLogEvent('loadAssignment.blockedClosedClient', { assignmentId: a.id });
    deps.alert(closedMessage(a, { scheduleOpen: a.schedule_open }));
    return;
  }
  const before = pill.textContent;
  button.disabled = true;
  button.classList.add('is-loading');
  pill.textContent = 'Opening...';
  try {
    await deps.loadAssignment(a.id);
  } catch (err) {
    debugLogEvent('loadAssignment.failedFromLauncher', { assignmentId: a.id, error: describeError(err) });
    button.disabled = false;
    button.classList.remove('is-loading');
    pill.textContent = before;
    deps.alert(`Could not open this assignment right now: ${describeError(err)}`);
  }
}

/** @param {any} a @param {HTMLButtonElement} button */
async function requestAccess(a, button) {
  if (accessRequestInfo(a) || accessRequestsInFlight.has(a.id)) return;
  accessRequestsInFlight.add(a.id);
  button.disabled = true;
  button.textContent = 'Requesting...';
  renderAssignmentRows();
  try {
    state.bootstrap = await commands.requestAssignmentAccess({ assignment_id: a.id, student_name: currentStudentName(), note: '' });
    accessRequestsInFlight.delete(a.id);
    renderClassLauncher();
    void deps.syncBootstrapFromBackend();
  } catch (err) {
    deps.alert(`Could not request access: ${describeError(err)}`);
    accessRequestsInFlight.delete(a.id);
    renderAssignmentRows();
  } finally {
    accessRequestsInFlight.delete(a.id);
  }
}

// English names from a table: the first date formatted through Intl loads the engine's locale data,
// tens of milliseconds on the start-up path, for names that never change.
const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

/** @param {Date} d */
export function todayText(d) {
  const weekday = WEEKDAYS[d.getDay()];
  const month = MONTHS[d.getMonth()];
  return `${weekday} \u00b7 ${month} ${d.getDate()}, ${d.getFullYear()}`;
}

/** @param {number} hour @param {string} name */
export function greetingLine(hour, name) {
  const greeting = hour < 12 ? 'Good morning' : hour < 18 ? 'Good afternoon' : 'Good evening';
  const clean = cleanStudentName(name);
  return clean ? `${greeting}, ${clean}.` : `${greeting}.`;
}

export function renderLauncherHeading() {
  const { launcherHeading: heading, launcherSubhead: subhead, classroomCount: count, launcherKicker: kicker } = elements;
  if (!heading || !subhead || !count) return;
  const memberships = state.bootstrap?.memberships ?? [];
  const selected = memberships.find((m) => m && m.classroom_id && m.classroom_id === state.selectedClassroomId);
  if (selected) {
    kicker?.classList.add('is-hidden');
    setFullText(heading, String(selected.classroom_name ?? ''));
    subhead.classList.add('is-hidden');
    subhead.textContent = '';
  } else {
    const now = new Date();
    if (kicker) {
      kicker.classList.remove('is-hidden');
      kicker.textContent = todayText(now);
    }
    // A long name ends in "…" at the second line; the whole greeting shows in its tooltip.
    setFullText(heading, greetingLine(now.getHours(), launcherStudentName()));
    subhead.classList.remove('is-hidden');
    subhead.textContent = "Pick a class to see what's open.";
  }
  count.textContent = `${state.bootstrap ? memberships.length : 0} enrolled`;
}

// ---------------------------------------------------------------- joining, leaving, changing

export async function joinClassroom() {
  const code = String(elements.joinCode?.value ?? '').trim();
  const hasMemberships = (state.bootstrap?.memberships ?? []).length > 0;
  const name = hasMemberships ? launcherStudentName() : normalizeName(elements.studentName?.value);
  if (!code) return deps.alert('Please enter a classroom code');
  if (!name) return deps.alert('Please enter your name');
  if (!hasMemberships && !hasFirstAndLastName(name)) return deps.alert('Please enter your first and last name');
  const button = elements.joinButton;
  const label = button ? button.textContent : 'Join';
  if (button) {
    button.disabled = true;
    button.textContent = 'Joining...';
  }
  try {
    await deps.nextFrame();
    state.bootstrap = await commands.joinClassroom({ code, student_name: name });
    if (elements.joinCode) elements.joinCode.value = '';
    renderClassLauncher();
  } catch (err) {
    deps.alert(`Failed to join classroom: ${describeError(err)}`);
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = label;
    }
  }
}

/** @param {string} classroomId */
export async function leaveClassroom(classroomId) {
  if (!classroomId) return;
  const m = (state.bootstrap?.memberships ?? []).find((x) => x && x.classroom_id === classroomId);
  if (!(await deps.confirm(`Leave ${(m && m.classroom_name) || 'this class'}?`))) return;
  const before = { bootstrap: state.bootstrap, selected: state.selectedClassroomId };
  if (state.assignment && state.assignment.classroom_id === classroomId) {
    void deps.closeAssignment({ recordClose: true, markRejoinApproval: false });
  }
  if (state.bootstrap) {
    state.bootstrap = {
      ...state.bootstrap,
      memberships: (state.bootstrap.memberships ?? []).filter((x) => x && x.classroom_id !== classroomId),
      assignments: (state.bootstrap.assignments ?? []).filter((a) => a && a.classroom_id !== classroomId),
    };
  }
  if (state.selectedClassroomId === classroomId) state.selectedClassroomId = '';
  renderClassLauncher();
  try {
    state.bootstrap = await commands.leaveClassroom({ classroom_id: classroomId });
    renderClassLauncher();
  } catch (err) {
    state.bootstrap = before.bootstrap;
    state.selectedClassroomId = before.selected;
    renderClassLauncher();
    deps.alert(`Could not leave class: ${describeError(err)}`);
  }
}

/**
 * Whether a key press in the join fields submits the join: a plain Enter, not one that ends an
 * input-method composition, and not while a join is already on its way (the button is disabled).
 * @param {{key: string, isComposing?: boolean, shiftKey?: boolean, ctrlKey?: boolean, altKey?: boolean, metaKey?: boolean}} event
 * @param {boolean} joinDisabled
 */
export function keySubmitsJoin(event, joinDisabled) {
  if (event.key !== 'Enter' || event.isComposing || joinDisabled) return false;
  return !(event.shiftKey || event.ctrlKey || event.altKey || event.metaKey);
}

/** Wires the launcher's controls, once, with what it asks of the page. @param {Partial<LauncherDeps>} [d] */
export function wireLauncher(d = {}) {
  deps = { ...standIns, ...d };
  elements.joinButton?.addEventListener('click', () => void joinClassroom());
  for (const field of [elements.joinCode, elements.studentName]) {
    field?.addEventListener('keydown', (/** @type {KeyboardEvent} */ e) => {
      if (!keySubmitsJoin(e, Boolean(elements.joinButton?.disabled))) return;
      e.preventDefault();
      void joinClassroom();
    });
  }
  // The greeting names the student as they type, not at the next refresh.
  elements.studentName?.addEventListener('input', () => {
    if (!state.assignment) renderLauncherHeading();
  });
  elements.studentName?.addEventListener('change', () => renderLauncherHeading());
  elements.leaveClassButton?.addEventListener('click', () => void leaveClassroom(state.selectedClassroomId));
  elements.changeClassButton?.addEventListener('click', () => deps.changeClass());
}
