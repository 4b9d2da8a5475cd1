// @ts-check
// The input guard: whether the student may type now, refusal of every input that is not the
// student's own typing (synthetic events, forbidden dictation, outside clipboard, drops), the
// page's own clipboard, focus events and lockdown violations.
import { markBackendUnavailable, offlineAllowed } from './backend_status.js';
import { describeError } from './debug.js';
import { editorExtensions, pageLanguage, refreshWritingState, writingState } from './editor_host.js';
import { applyAppView, installFrame, refreshBootstrap, renderWorkspace, syncBootstrapFromBackend } from './frame.js';
import { debugLogEvent } from './log.js';
import { pageAlert } from './page_dialogs.js';
import { elements, state, timing } from './state.js';
import { holdStatus } from './status_line.js';

/** What the guard alone keeps: a lockdown violation being handled. */
const guardState = {
  lockdownViolationInFlight: false,
};

export const violationTexts = Object.freeze({
  clipboard_blocked: 'Only content copied inside Penwright can be pasted here.',
  drop_blocked: 'Drag/drop import is disabled for this assignment.',
  dictation_blocked: 'Dictation is disabled for this assignment.',
});

/**
 * Work of the assignment session and the save cadence, which the guard calls; each stand-in does
 * the least sensible thing, and `installInputGuard` receives the real ones.
 */
const standIns = {
  updateAccessStatus: () => applyInputLock(),
  /** @type {(options?: {allowWhileDirty?: boolean}) => Promise<void>} */
  publishPresence: async (_options) => {},
  flushDraftForBackgrounding: () => {},
  scheduleSave: () => {},
  /** @type {() => Promise<void>} */
  refreshActiveAssignment: async () => {},
  /** @type {() => Promise<void>} */
  refreshBootstrap: async () => {
    await refreshBootstrap();
  },
  syncBootstrapFromBackend: () => void syncBootstrapFromBackend(),
  isEditorActive: () => state.lastEditorActivityAtMs > 0 && performance.now() - state.lastEditorActivityAtMs < timing.editorActivityWindowMs,
  /** @type {(assignment: any, options: {recordClose: boolean, markRejoinApproval: boolean, alertText: string}) => Promise<void>} */
  closeAssignment: async (_assignment, options) => {
    state.assignment = null;
    state.inputAllowed = false;
    applyAppView();
    renderWorkspace();
    if (options.alertText) pageAlert(options.alertText);
  },
};

/** @typedef {typeof standIns} GuardDeps */

/** @type {GuardDeps} */
let deps = standIns;

// ---------------------------------------------------------------- eligibility

const policy = () => (state.assignment && state.assignment.policy) || {};
const pageHidden = () => typeof document !== 'undefined' && document.hidden;

/** @param {boolean} scheduleOpen @param {any} endAt @param {number} nowMs */
export function isWithinSession(scheduleOpen, endAt, nowMs) {
  if (!scheduleOpen) return false;
  if (endAt === null || endAt === undefined || endAt === '') return true;
  const end = typeof endAt === 'number' ? endAt : Date.parse(String(endAt));
  return !Number.isFinite(end) || end > nowMs;
}

/**
 * @param {{allowOfflineEditing?: boolean, backendReachable?: boolean, requireWindowFocus?: boolean,
 *   scheduleOpen?: boolean, sessionEndAt?: any, windowFocused?: boolean, hidden?: boolean, nowMs?: number}} o
 */
export function editingEligible(o) {
  const { allowOfflineEditing = true, backendReachable = true, requireWindowFocus = true } = o;
  return (
    (allowOfflineEditing || backendReachable) &&
    isWithinSession(Boolean(o.scheduleOpen), o.sessionEndAt, o.nowMs ?? Date.now()) &&
    !o.hidden &&
    (!requireWindowFocus || Boolean(o.windowFocused))
  );
}

const dictationAllowed = () => (state.assignment ? policy().allow_dictation !== false : true);
const lockdownRequired = () => Boolean(state.assignment && policy().require_lockdown);

function eligibilityNow() {
  return {
    allowOfflineEditing: offlineAllowed(),
    backendReachable: state.backendReachable,
    requireWindowFocus: lockdownRequired(),
    scheduleOpen: state.scheduleOpen,
    sessionEndAt: state.sessionEndAt,
    windowFocused: state.windowFocused,
    hidden: pageHidden(),
    nowMs: Date.now(),
  };
}

export const computeInputAllowed = () => editingEligible(eligibilityNow());
const withinSessionNow = () => isWithinSession(state.scheduleOpen, state.sessionEndAt, Date.now());
export const canEditNow = () => withinSessionNow() && state.inputAllowed;
export const isFocusedNow = () => state.windowFocused && !pageHidden();

export function editorLocked() {
  if (!state.assignment || !withinSessionNow() || pageHidden()) return false;
  if (lockdownRequired() && !isFocusedNow()) return false;
  return !(withinSessionNow() && state.inputAllowed) && !computeInputAllowed();
}

export function applyInputLock() {
  state.inputAllowed = Boolean(state.assignment) && computeInputAllowed();
  const locked = editorLocked();
  elements.editorPanel?.classList.toggle('is-locked', locked);
  elements.editorLock?.setAttribute('aria-hidden', locked ? 'false' : 'true');
  // The footer is hidden with the editor: the card itself says why.
  const reason = elements.editorLock?.querySelector('.editor-lock-reason');
  if (reason) reason.textContent = locked ? lockReason() : '';
  refreshWritingState();
}

/** @param {{force?: boolean}} [options] */
export function pollInputAllowed({ force = false } = {}) {
  if (!state.assignment) {
    state.inputAllowed = false;
    deps.updateAccessStatus();
    return;
  }
  if (!force && deps.isEditorActive()) return;
  const next = computeInputAllowed();
  if (next !== state.inputAllowed) {
    state.inputAllowed = next;
    deps.updateAccessStatus();
  }
}

export function writingStateLabel() {
  const row = (/** @type {string} */ label, /** @type {string} */ tone, /** @type {string} */ detail) => ({ label, tone, detail });
  if (!state.assignment) return row('No assignment loaded', 'muted', 'Choose a classroom and assignment to start writing.');
  if (state.saveInFlight) return row('Saving locally', 'saving', 'Your latest trusted edits are being stored now.');
  if (state.saveQueued || state.isDirty) {
    return row('Unsaved local changes', 'pending', 'Your draft has local edits waiting for the next save pass.');
  }
  const blocked = 'Temporarily blocked';
  const why = blockedDetail();
  if (why) return row(blocked, 'blocked', why);
  if (state.inputAllowed) return row('Typing allowed', 'good', 'Writing is available and your draft is saved locally.');
  return row(blocked, 'blocked', ineligibleText);
}

const ineligibleText = 'Typing will reopen as soon as the writing window is eligible again.';

/** The writing state's reason for blocking typing now, or '' when none of its reasons holds. */
function blockedDetail() {
  if (!withinSessionNow()) return 'This assignment is currently outside its allowed writing window.';
  if (!offlineAllowed() && !state.backendReachable) {
    return 'This assignment requires a live Penwright connection before typing can continue.';
  }
  if (pageHidden() || (lockdownRequired() && !state.windowFocused)) {
    return 'Bring the writing window back into focus to continue typing.';
  }
  return '';
}

/** Why the editor is locked, in the writing state's words. */
export const lockReason = () => blockedDetail() || ineligibleText;

// ---------------------------------------------------------------- refusing input

/** @param {{event: any, canEdit: boolean, allowDictation?: boolean}} o */
export function shouldRejectInput({ event, canEdit, allowDictation = true }) {
  if (event && event.isTrusted === false) return true;
  if (!canEdit) return true;
  return Boolean(event && event.inputType === 'insertFromDictation' && !allowDictation);
}

/** @param {Event} event */
function refuseEditorInput(event) {
  const allowDictation = dictationAllowed();
  if (!shouldRejectInput({ event, canEdit: canEditNow(), allowDictation })) return;
  if (event.type === 'beforeinput' && /** @type {InputEvent} */ (event).inputType === 'insertFromDictation' && !allowDictation) {
    recordViolation('dictation_blocked', violationTexts.dictation_blocked);
  }
  event.preventDefault();
  event.stopPropagation();
  event.stopImmediatePropagation();
}

/** @param {EventTarget | null} target */
const inEditor = (target) => Boolean(elements.editor && target instanceof Node && elements.editor.contains(target));
/** @param {EventTarget | null} target */
const inBrowserPanel = (target) => Boolean(elements.browserShell && target instanceof Node && elements.browserShell.contains(target));
/** @param {EventTarget | null} target @returns {target is HTMLInputElement | HTMLTextAreaElement} */
const isField = (target) => target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
/** @param {EventTarget | null} target */
const isEditable = (target) => isField(target) || (target instanceof HTMLElement && target.isContentEditable);

/** Dictation into any workspace text field is refused when the assignment forbids it. @param {InputEvent} event */
function refuseFieldDictation(event) {
  if (inBrowserPanel(event.target) || !(isEditable(event.target) || inEditor(event.target))) return;
  if (event.inputType !== 'insertFromDictation' || !state.assignment || dictationAllowed()) return;
  event.preventDefault();
  event.stopPropagation();
  recordViolation('dictation_blocked', violationTexts.dictation_blocked);
}

// ---------------------------------------------------------------- the page's own clipboard

/** @param {HTMLInputElement | HTMLTextAreaElement} field */
function fieldSelection(field) {
  try {
    const start = field.selectionStart ?? 0;
    const end = field.selectionEnd ?? start;
    return { start, end, text: field.value.slice(start, end) };
  } catch {
    return { start: 0, end: 0, text: '' };
  }
}

/** @param {EventTarget | null} target */
export function internalCopy(target) {
  const view = state.editorView;
  if (view && inEditor(target)) {
    const sel = view.state.selection;
    if (sel.empty) return false;
    state.internalClipboardSlice = sel.content();
    state.internalClipboardText = view.state.doc.textBetween(sel.from, sel.to, '\n', '\n');
    return true;
  }
  const text = isField(target) ? fieldSelection(target).text : String(window.getSelection?.() ?? '');
  if (!text) return false;
  state.internalClipboardSlice = null;
  state.internalClipboardText = text;
  return true;
}

/** @param {EventTarget | null} target */
export function internalCut(target) {
  const view = state.editorView;
  if (view && inEditor(target)) {
    if (!canEditNow() || !internalCopy(target)) return false;
    view.dispatch(view.state.tr.deleteSelection().scrollIntoView());
    view.focus();
    return true;
  }
  if (!isField(target)) return false;
  const { start, end, text } = fieldSelection(target);
  if (!text) return false;
  state.internalClipboardSlice = null;
  state.internalClipboardText = text;
  target.setRangeText('', start, end, 'end');
  target.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
}

/** @param {EventTarget | null} target */
export function internalPaste(target) {
  if (inBrowserPanel(target)) return false;
  const view = state.editorView;
  if (view && inEditor(target)) {
    if (!canEditNow() || (!state.internalClipboardSlice && !state.internalClipboardText)) return false;
    const tr = state.internalClipboardSlice
      ? view.state.tr.replaceSelection(state.internalClipboardSlice)
      : view.state.tr.insertText(state.internalClipboardText);
    view.dispatch(tr.scrollIntoView());
    view.focus();
    return true;
  }
  if (!isField(target) || !state.internalClipboardText) return false;
  const { start, end } = fieldSelection(target);
  target.setRangeText(state.internalClipboardText, start, end, 'end');
  target.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
}

/** @param {Event} event @param {(t: EventTarget | null) => boolean} op */
function takeClipboardEvent(event, op) {
  if (!op(event.target)) return;
  event.preventDefault();
  event.stopPropagation();
}

/** @param {ClipboardEvent} event */
function guardPaste(event) {
  if (event.defaultPrevented) return;
  if (inBrowserPanel(event.target)) {
    event.preventDefault();
    event.stopPropagation();
    return;
  }
  if (!inEditor(event.target) && !isEditable(event.target)) return;
  event.preventDefault();
  event.stopPropagation();
  if (!internalPaste(event.target)) recordViolation('clipboard_blocked', violationTexts.clipboard_blocked);
}

// ---------------------------------------------------------------- records

/**
 * Adds a violation to the document's records, unless it repeats the last one.
 * @param {string} kind @param {string} detail
 */
export function appendViolationRecord(kind, detail) {
  if (!kind || !detail) return;
  const last = state.violations[state.violations.length - 1];
  if (last && last.kind === kind && last.detail === detail) return;
  state.violations.push({ t: Date.now() * 1_000_000, kind, detail });
}

/** @param {string} kind @param {string} detail */
export function recordViolation(kind, detail) {
  if (!state.assignment) return;
  appendViolationRecord(kind, detail);
  state.isDirty = true;
  holdStatus(detail);
  deps.scheduleSave();
}

/** @param {string} kind @param {string} detail */
export function recordViolationAndDeny(kind, detail) {
  recordViolation(kind, detail);
  return false;
}

/** @param {string} [focusState] @param {string} [reason] */
export function recordFocusEvent(focusState = 'blurred', reason) {
  if (!state.assignment) return;
  /** @type {{t: number, state: string, reason?: string}} */
  const event = { t: Date.now(), state: focusState };
  const why = String(reason ?? '').trim();
  if (why) event.reason = why;
  state.pendingFocusEvents.push(event);
}

// ---------------------------------------------------------------- developer tools, assistants, printing

const devtoolsLetters = new Set(['i', 'j', 'c']);

/** @param {KeyboardEvent} e */
export function isDevtoolsKey(e) {
  const key = String(e.key || '').toLowerCase();
  const code = String(e.code || '').toLowerCase();
  if (key === 'f12' || code === 'f12') return true;
  if (!(e.ctrlKey || e.metaKey)) return false;
  const letter = key.length === 1 ? key : code.startsWith('key') ? code.slice(3) : key;
  if (letter === 'u') return true;
  return (e.shiftKey || e.altKey) && devtoolsLetters.has(letter);
}

let devtoolsGuarded = false;
export function installDevtoolsGuard() {
  if (devtoolsGuarded) return;
  devtoolsGuarded = true;
  const stop = (/** @type {Event} */ e) => {
    e.preventDefault();
    e.stopImmediatePropagation();
  };
  document.addEventListener('contextmenu', stop, true);
  window.addEventListener('keydown', (e) => isDevtoolsKey(e) && stop(e), true);
}

/** @param {Element} el @param {Record<string, string>} attrs */
function setAssistAttributes(el, attrs) {
  for (const [name, value] of Object.entries(attrs)) {
    if (el.getAttribute(name) !== value) el.setAttribute(name, value);
  }
  const h = /** @type {any} */ (el);
  if ('spellcheck' in attrs) h.spellcheck = attrs.spellcheck === 'true';
  if ('autocapitalize' in attrs && 'autocapitalize' in h) h.autocapitalize = attrs.autocapitalize;
  if ('autocomplete' in attrs && 'autocomplete' in h) h.autocomplete = attrs.autocomplete;
}

/** @param {Element} el */
export function disableWritingAssist(el) {
  setAssistAttributes(el, { autocorrect: 'off', autocapitalize: 'off', autocomplete: 'off', spellcheck: 'false', 'data-gramm': 'false' });
}

export const spellcheckOn = () => !elements.spellcheckToggle || Boolean(elements.spellcheckToggle.checked);

/** @param {Element} el */
export function applyEditorAssistAttributes(el) {
  setAssistAttributes(el, {
    lang: pageLanguage(),
    spellcheck: spellcheckOn() ? 'true' : 'false',
    autocorrect: 'off',
    autocapitalize: 'off',
    autocomplete: 'off',
    'data-gramm': 'false',
  });
}

export function applyEditorLanguage() {
  document.documentElement.setAttribute('lang', pageLanguage());
  const editor = elements.editor;
  if (!editor) return;
  applyEditorAssistAttributes(editor);
  if (state.editorView) applyEditorAssistAttributes(state.editorView.dom);
  for (const el of editor.querySelectorAll("[contenteditable='true']")) applyEditorAssistAttributes(el);
}

/** A clipboard shortcut taken by the page's own clipboard; true when handled. @param {'copy' | 'cut' | 'paste'} kind @param {EventTarget | null} target */
export function guardClipboard(kind, target) {
  return (kind === 'copy' ? internalCopy : kind === 'cut' ? internalCut : internalPaste)(target);
}

export function printBlocked() {
  if (state.assignment && policy().export_allowed) return false;
  holdStatus('Printing is disabled for this assignment.');
  return true;
}

// ---------------------------------------------------------------- focus life cycle

/**
 * @param {{state: any, windowRef: any, documentRef: any, setTimeoutFn?: Function, clearTimeoutFn?: Function,
 *   pollInputAllowed: Function, syncBootstrapFromBackend: Function, updateAccessStatus: Function,
 *   publishPresence: Function, recordFocusEvent?: Function, flushDraftForBackgrounding: Function,
 *   refreshActiveAssignment: Function, refreshBootstrap: Function, markBackendUnavailable: Function}} o
 */
export function createFocusLifecycle(o) {
  const s = o.state;
  const setT = o.setTimeoutFn ?? setTimeout;
  const clearT = o.clearTimeoutFn ?? clearTimeout;
  const record = o.recordFocusEvent ?? (() => {});
  const visible = () => !o.documentRef.hidden;
  const hasFocus = () => (typeof o.documentRef.hasFocus === 'function' ? o.documentRef.hasFocus() : true);
  const cancelBlur = () => {
    if (s.focusBlurTimer) clearT(s.focusBlurTimer);
    s.focusBlurTimer = 0;
  };
  const handlers = {
    focus() {
      cancelBlur();
      const wasUnfocused = s.windowFocused === false;
      if (wasUnfocused) record('focused');
      s.windowFocused = true;
      o.pollInputAllowed({ force: true });
      if (!s.assignment) o.syncBootstrapFromBackend();
      o.updateAccessStatus();
      if (wasUnfocused) o.publishPresence({ allowWhileDirty: true });
      else o.publishPresence();
    },
    blur() {
      cancelBlur();
      s.focusBlurTimer = setT(() => {
        s.focusBlurTimer = 0;
        if (visible() && hasFocus()) return;
        if (s.windowFocused !== false) record(visible() ? 'blurred' : 'hidden');
        s.windowFocused = false;
        o.updateAccessStatus();
        o.flushDraftForBackgrounding();
        o.publishPresence({ allowWhileDirty: true });
      }, 300);
    },
    visibilitychange() {
      cancelBlur();
      const now = visible() && hasFocus();
      const changed = now !== s.windowFocused;
      if (changed) record(now ? 'focused' : visible() ? 'blurred' : 'hidden');
      s.windowFocused = now;
      if (visible()) {
        o.pollInputAllowed({ force: true });
        if (!s.assignment) o.syncBootstrapFromBackend();
        o.updateAccessStatus();
      } else {
        o.flushDraftForBackgrounding();
      }
      if (changed || !now) o.publishPresence({ allowWhileDirty: true });
      else o.publishPresence();
    },
    offline() {
      o.markBackendUnavailable('browser-offline');
    },
    online() {
      if (s.assignment) o.refreshActiveAssignment();
      else {
        o.refreshBootstrap();
        o.syncBootstrapFromBackend();
      }
    },
    pagehide() {
      o.flushDraftForBackgrounding();
    },
  };
  const install = () => {
    /** @type {Array<[any, string, EventListener]>} */
    const added = [
      [o.windowRef, 'focus', handlers.focus],
      [o.windowRef, 'blur', handlers.blur],
      [o.documentRef, 'visibilitychange', handlers.visibilitychange],
      [o.windowRef, 'offline', handlers.offline],
      [o.windowRef, 'online', handlers.online],
      [o.windowRef, 'pagehide', handlers.pagehide],
      [o.windowRef, 'beforeunload', handlers.pagehide],
    ];
    for (const [target, name, fn] of added) target.addEventListener(name, fn);
    return () => {
      for (const [target, name, fn] of added) target.removeEventListener(name, fn);
    };
  };
  return { ...handlers, install };
}

// ---------------------------------------------------------------- lockdown violations

/** @param {any} event */
export async function handleLockdownViolation(event) {
  const assignment = state.assignment;
  if (!assignment || !(assignment.policy && assignment.policy.require_lockdown) || guardState.lockdownViolationInFlight) return;
  const payload = (event && event.payload) || {};
  const given = typeof payload.state === 'string' ? payload.state : '';
  const reasonGiven = String(payload.reason ?? '').trim();
  const reason =
    reasonGiven || (given === 'fullscreen-exited' ? 'Attempted to leave fullscreen.' : 'Attempted to leave the secure writing window.');
  const focusState = given === 'fullscreen-exited' ? 'fullscreen-exited' : 'blurred';
  guardState.lockdownViolationInFlight = true;
  try {
    debugLogEvent('lockdownViolation.received', { assignmentId: assignment.id ?? null, state: given || 'lockdown-violation', reason });
    recordFocusEvent(focusState, reason);
    state.windowFocused = false;
    deps.updateAccessStatus();
    try {
      await deps.publishPresence({ allowWhileDirty: true });
    } catch (err) {
      debugLogEvent('lockdownViolation.publish_failed', { error: describeError(err) });
    }
    await deps.closeAssignment(assignment, {
      recordClose: false,
      markRejoinApproval: true,
      alertText: `${reason} Your teacher needs to approve access before you can rejoin this assignment.`,
    });
  } finally {
    guardState.lockdownViolationInFlight = false;
  }
}

// ---------------------------------------------------------------- installation

let installed = false;

/** Adds the guard's listeners once, when the page's script loads. @param {Partial<GuardDeps>} [d] */
export function installInputGuard(d = {}) {
  if (installed) return;
  installed = true;
  deps = { ...standIns, ...d };
  installFrame({ installDevtoolsGuard, disableWritingAssist, handleLockdownViolation });
  writingState.label = writingStateLabel;
  editorExtensions.guard = {
    copy: (el) => internalCopy(el),
    cut: (el) => internalCut(el),
    paste: (el) => internalPaste(el),
    violation: (kind, message) => recordViolation(kind, message),
  };
  editorExtensions.afterCreate.push(applyEditorLanguage);

  const editor = elements.editor;
  if (editor) {
    for (const name of ['keydown', 'beforeinput', 'input']) editor.addEventListener(name, refuseEditorInput, true);
    editor.addEventListener('paste', guardPaste);
    editor.addEventListener('dragover', (/** @type {Event} */ e) => e.preventDefault());
    editor.addEventListener('contextmenu', (/** @type {Event} */ e) => {
      e.preventDefault();
      e.stopPropagation();
    });
  }
  const app = elements.app;
  if (app) {
    app.addEventListener('beforeinput', refuseFieldDictation, true);
    app.addEventListener('copy', (/** @type {Event} */ e) => takeClipboardEvent(e, internalCopy), true);
    app.addEventListener('cut', (/** @type {Event} */ e) => takeClipboardEvent(e, internalCut), true);
    app.addEventListener('paste', guardPaste, true);
  }
  window.addEventListener('beforeprint', (e) => {
    if (!printBlocked()) return;
    e.preventDefault();
    setTimeout(() => window.stop(), 0);
  });
  elements.spellcheckToggle?.addEventListener('change', applyEditorLanguage);
  createFocusLifecycle({
    state,
    windowRef: window,
    documentRef: document,
    pollInputAllowed,
    syncBootstrapFromBackend: () => deps.syncBootstrapFromBackend(),
    updateAccessStatus: () => deps.updateAccessStatus(),
    publishPresence: (/** @type {any} */ options) => deps.publishPresence(options),
    recordFocusEvent,
    flushDraftForBackgrounding: () => deps.flushDraftForBackgrounding(),
    refreshActiveAssignment: () => deps.refreshActiveAssignment().catch(() => {}),
    refreshBootstrap: () => deps.refreshBootstrap().catch(() => {}),
    markBackendUnavailable,
  }).install();
}
