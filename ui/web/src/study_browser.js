// @ts-check
// The study browser: a native view placed over the resources panel's content area, its address row
// and history, the events it reports, and the record of what the student opened and was refused.
import {
  browserHistoryBack,
  browserHistoryForward,
  browserReload,
  hideBrowserView,
  navigateBrowser,
  syncBrowserView,
} from './commands.js';
import { describeError } from './debug.js';
import { applyAppView } from './frame.js';
import { appendViolationRecord } from './inputguard.js';
import { debugLogEvent } from './log.js';
import { blockedSiteStatus, isNavigableUrl, isStudyBrowserEnabled, studyBrowserEventEffect, viewportFor } from './resources_model.js';
import { elements, state } from './state.js';
import { holdStatus, showStatus } from './status_line.js';

/** What the study browser alone keeps of its native view: the placement due, whether it shows, a hide under way. */
const nativeView = {
  browserViewportFrame: 0,
  browserNativeVisible: false,
  browserHideInFlight: false,
};

// A content area this size or smaller in either direction shows no study browser.
const hiddenAtMost = 12;

/**
 * What the study browser asks of the page: the resources panel drawn again, and a save.
 * @typedef {{renderPanel: () => void, scheduleSave: () => void}} StudyBrowserDeps
 */

/** @type {StudyBrowserDeps} */
let deps = { renderPanel: () => {}, scheduleSave: () => {} };

/** @param {unknown} [url] */
export function browserTargetUrl(url) {
  const home = state.assignment && state.assignment.browser_policy ? state.assignment.browser_policy.home_url : '';
  for (const c of [url, state.currentUrl, home]) {
    const t = String(c ?? '').trim();
    if (t) return t;
  }
  return null;
}

// ---------------------------------------------------------------- records

const wallClockNanos = () => Date.now() * 1_000_000;

/** @param {string} url @param {boolean} [allowed] @param {string} [source] */
export function appendUrlVisit(url, allowed = true, source = 'embedded_navigation') {
  if (!isNavigableUrl(url)) return;
  const last = state.urlHistory[state.urlHistory.length - 1];
  if (last && last.url === url && last.allowed === allowed && last.source === source) return;
  state.urlHistory.push({ t: wallClockNanos(), url, allowed, source });
}

/** The records changed: the document has something new to save. */
export function markRecordsDirty() {
  state.isDirty = true;
  deps.scheduleSave();
}

/** @param {string} text */
export function setBrowserStatus(text) {
  state.browserStatus = text;
  showStatus(text);
}

/** A refusal the student must be able to read before the save it causes reports. @param {string} text */
function setRefusalStatus(text) {
  state.browserStatus = text;
  holdStatus(text);
}

// ---------------------------------------------------------------- history

/** @param {string | null} url */
export function resetBrowserHistory(url) {
  state.browserHistory = isNavigableUrl(url) ? [String(url)] : [];
  state.browserHistoryIndex = state.browserHistory.length ? 0 : -1;
}

/** @param {string} url */
export function pushBrowserHistory(url) {
  if (!isNavigableUrl(url) || state.browserHistory[state.browserHistoryIndex] === url) return;
  state.browserHistory = state.browserHistory.slice(0, state.browserHistoryIndex + 1);
  state.browserHistory.push(url);
  state.browserHistoryIndex = state.browserHistory.length - 1;
}

/** @param {any} page @param {{recordHistory?: boolean}} [options] */
export function setBrowserPage(page, { recordHistory = true } = {}) {
  const url = page && isNavigableUrl(page.url) ? String(page.url) : null;
  state.currentUrl = url;
  state.currentUrlTitle = page && page.title ? String(page.title) : null;
  if (recordHistory && url) pushBrowserHistory(url);
}

// ---------------------------------------------------------------- native view

/** @param {string} reason */
export async function requestBrowserHide(reason) {
  if (nativeView.browserHideInFlight || !nativeView.browserNativeVisible) return;
  const assignmentId = state.assignment ? state.assignment.id : null;
  nativeView.browserHideInFlight = true;
  debugLogEvent('browser.hide.request', { assignmentId, reason });
  try {
    await hideBrowserView();
    nativeView.browserNativeVisible = false;
    debugLogEvent('browser.hide.done', { assignmentId, reason });
  } catch (err) {
    debugLogEvent('browser.hide.failed', { assignmentId, reason, error: describeError(err) });
  } finally {
    nativeView.browserHideInFlight = false;
  }
}

/** @param {{url?: string}} [options] */
export async function syncBrowserBounds({ url } = {}) {
  const a = state.assignment;
  if (!a) {
    debugLogEvent('browser.sync.noAssignmentSkip', {});
    return;
  }
  if (!isStudyBrowserEnabled(a)) {
    debugLogEvent('browser.sync.policyDisabledSkip', { assignmentId: a.id });
    return;
  }
  const target = browserTargetUrl(url);
  if (!target) {
    debugLogEvent('browser.sync.noUrlSkip', { assignmentId: a.id });
    void requestBrowserHide('web-no-url');
    return;
  }
  const content = elements.browserContent;
  const rect = content ? content.getBoundingClientRect() : { left: 0, top: 0, width: 0, height: 0 };
  const shellHidden = !elements.browserShell || elements.browserShell.classList.contains('is-hidden');
  const visible =
    state.browserOpen &&
    !state.activeReferenceAssignmentId &&
    !state.activeReferenceDocumentId &&
    !shellHidden &&
    rect.width > hiddenAtMost &&
    rect.height > hiddenAtMost;
  debugLogEvent('browser.sync.visibility', {
    assignmentId: a.id,
    browserOpen: state.browserOpen,
    activeReferenceAssignmentId: state.activeReferenceAssignmentId,
    activeReferenceDocumentId: state.activeReferenceDocumentId,
    shellHidden,
    width: Math.round(rect.width),
    height: Math.round(rect.height),
    visible,
  });
  if (!visible) {
    debugLogEvent('browser.sync.hiddenSkipNative', { assignmentId: a.id });
    void requestBrowserHide('sync-not-visible');
    return;
  }
  const v = viewportFor(rect);
  debugLogEvent('browser.sync.invokeVisible', { assignmentId: a.id, url: target, width: Math.round(v.width), height: Math.round(v.height) });
  await syncBrowserView({ assignment_id: a.id, url: target, ...v, visible: true });
  nativeView.browserNativeVisible = true;
}

export function scheduleBrowserSync() {
  if (nativeView.browserViewportFrame) cancelAnimationFrame(nativeView.browserViewportFrame);
  nativeView.browserViewportFrame = 0;
  const a = state.assignment;
  if (!a || !isStudyBrowserEnabled(a)) {
    void requestBrowserHide('no-web-browser');
    return;
  }
  if (!state.browserOpen || state.activeReferenceAssignmentId || state.activeReferenceDocumentId) {
    void requestBrowserHide('not-web-mode');
    return;
  }
  if (!browserTargetUrl()) {
    void requestBrowserHide('web-no-url');
    return;
  }
  nativeView.browserViewportFrame = requestAnimationFrame(() => {
    nativeView.browserViewportFrame = 0;
    // Not caught: a failed placement reaches the page's unhandled-rejection report.
    void syncBrowserBounds();
  });
}

export function refreshBrowserToolbar() {
  const a = state.assignment;
  const web = isStudyBrowserEnabled(a);
  const resource = Boolean(state.activeReferenceAssignmentId || state.activeReferenceDocumentId);
  const set = (/** @type {any} */ el, /** @type {boolean} */ disabled) => {
    if (el) el.disabled = disabled;
  };
  set(elements.browserBack, state.browserHistoryIndex <= 0);
  set(elements.browserForward, state.browserHistoryIndex < 0 || state.browserHistoryIndex >= state.browserHistory.length - 1);
  set(elements.browserReload, !(web && state.currentUrl && !resource));
  set(elements.browserCopyUrl, !(web && state.currentUrl && !resource));
  set(elements.browserGo, !(a && web && !resource));
  set(elements.browserUrl, !(a && web && !resource));
  set(elements.browserHome, !(web && a.browser_policy && a.browser_policy.home_url));
  if (state.currentUrl && elements.browserUrl && document.activeElement !== elements.browserUrl) elements.browserUrl.value = state.currentUrl;
  // A study browser the teacher turned off shows no address, not even its old home.
  else if (!web && elements.browserUrl) elements.browserUrl.value = '';
}

// ---------------------------------------------------------------- navigation

/** @param {unknown} raw */
export async function navigateStudyBrowser(raw) {
  const a = state.assignment;
  if (!a) return;
  const url = String(raw ?? '').trim();
  if (!url) {
    setBrowserStatus('Enter an allowed URL.');
    deps.renderPanel();
    scheduleBrowserSync();
    return;
  }
  state.activeReferenceAssignmentId = null;
  state.activeReferenceDocumentId = null;
  state.activeResourceTab = 'web';
  const previous = { url: state.currentUrl, title: state.currentUrlTitle };
  state.currentUrl = url;
  state.currentUrlTitle = null;
  state.browserLoading = true;
  setBrowserStatus('Opening...');
  deps.renderPanel();
  scheduleBrowserSync();
  try {
    if (state.browserOpen) await syncBrowserBounds({ url });
    const reply = await navigateBrowser({ assignment_id: a.id, url });
    state.browserStatus = reply && reply.status ? String(reply.status) : '';
    if (state.browserStatus === blockedSiteStatus) {
      state.currentUrl = previous.url;
      state.currentUrlTitle = previous.title;
      state.browserLoading = false;
    }
  } catch (err) {
    state.currentUrl = previous.url;
    state.currentUrlTitle = previous.title;
    state.browserLoading = false;
    state.browserStatus = `Could not open URL: ${describeError(err)}`;
  }
  if (state.browserStatus === blockedSiteStatus) setRefusalStatus(state.browserStatus);
  else setBrowserStatus(state.browserStatus);
  deps.renderPanel();
  scheduleBrowserSync();
}

/** @param {-1 | 1} step */
async function goInHistory(step) {
  const allowed = step < 0 ? state.browserHistoryIndex > 0 : state.browserHistoryIndex >= 0 && state.browserHistoryIndex < state.browserHistory.length - 1;
  if (!allowed) return;
  const before = state.browserHistoryIndex;
  state.browserHistoryIndex += step;
  refreshBrowserToolbar();
  try {
    const reply = await (step < 0 ? browserHistoryBack() : browserHistoryForward());
    setBrowserStatus(reply && reply.status ? String(reply.status) : '');
    deps.renderPanel();
  } catch (err) {
    state.browserHistoryIndex = before;
    refreshBrowserToolbar();
    throw err;
  }
}

async function reloadStudyBrowser() {
  if (!state.currentUrl && !(elements.browserUrl && elements.browserUrl.value)) return;
  state.browserLoading = true;
  setBrowserStatus('Reloading...');
  deps.renderPanel();
  try {
    const reply = await browserReload();
    setBrowserStatus(reply && reply.status ? String(reply.status) : '');
  } catch (err) {
    setBrowserStatus(`Could not reload: ${describeError(err)}`);
  }
  state.browserLoading = false;
  deps.renderPanel();
}

async function copyBrowserUrl() {
  const text = state.currentUrl || String((elements.browserUrl && elements.browserUrl.value) || '').trim();
  if (!text) return;
  try {
    await navigator.clipboard.writeText(text);
    state.browserStatus = 'URL copied.';
  } catch {
    elements.browserUrl?.select();
    state.browserStatus = 'URL selected.';
  }
  setBrowserStatus(state.browserStatus);
  deps.renderPanel();
}

// ---------------------------------------------------------------- events from the study browser

/** @param {unknown} delta */
export function applyEdgeScroll(delta) {
  const d = Number(delta);
  if (!Number.isFinite(d) || Math.abs(d) < 0.5) return;
  const target = elements.browserShell || elements.workspaceShell || document.scrollingElement;
  if (target) {
    const before = target.scrollTop;
    target.scrollBy({ top: d, behavior: 'instant' });
    if (Math.abs(target.scrollTop - before) < 1) window.scrollBy({ top: d, behavior: 'instant' });
  } else {
    window.scrollBy({ top: d, behavior: 'instant' });
  }
  scheduleBrowserSync();
}

/** @param {any} event the event, or its payload */
export function handleStudentBrowserEvent(event) {
  const p = event && typeof event === 'object' && 'payload' in event ? event.payload : event;
  if (!state.assignment || !p || typeof p !== 'object') return;
  if (p.kind === 'edge_scroll') {
    applyEdgeScroll(p.delta_y);
    return;
  }
  const effect = studyBrowserEventEffect(p);
  if (!effect) return;
  if (effect.loading !== undefined) state.browserLoading = effect.loading;
  if (effect.url) state.currentUrl = effect.url;
  if (effect.title) state.currentUrlTitle = effect.title;
  if (effect.webTab) state.activeResourceTab = 'web';
  if (effect.history) pushBrowserHistory(effect.history);
  if (effect.visit) appendUrlVisit(effect.visit.url, effect.visit.allowed, effect.visit.source);
  if (effect.violation) appendViolationRecord(effect.violation.kind, effect.violation.detail);
  if (effect.status !== undefined) (effect.held ? setRefusalStatus : setBrowserStatus)(effect.status);
  if (effect.dirty) markRecordsDirty();
  deps.renderPanel();
}

/**
 * A link in linked work or in the teacher's texts: never the page's own navigation. A web address
 * goes to the study browser when the assignment has one, and its allow rule decides there.
 * @param {string} href @param {Element} link
 */
export function openCapturedLink(href, link) {
  if (!link.closest('#browser-content, #assignment-feedback')) return;
  if (!/^https?:\/\//i.test(href) || !isStudyBrowserEnabled(state.assignment)) return;
  if (!state.browserOpen) {
    state.browserOpen = true;
    applyAppView();
  }
  void navigateStudyBrowser(href);
}

/** Wires the address row and the history buttons, once. @param {StudyBrowserDeps} d */
export function wireStudyBrowser(d) {
  deps = d;
  elements.browserGo?.addEventListener('click', () => void navigateStudyBrowser(elements.browserUrl?.value));
  elements.browserUrl?.addEventListener('keydown', (/** @type {KeyboardEvent} */ e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void navigateStudyBrowser(elements.browserUrl.value);
    }
  });
  elements.browserHome?.addEventListener('click', () => {
    const home = state.assignment && state.assignment.browser_policy ? state.assignment.browser_policy.home_url : '';
    if (home) void navigateStudyBrowser(home);
  });
  // A failed history step is raised again, so the page's rejection report records it.
  elements.browserBack?.addEventListener('click', () => void goInHistory(-1));
  elements.browserForward?.addEventListener('click', () => void goInHistory(1));
  elements.browserReload?.addEventListener('click', () => void reloadStudyBrowser());
  elements.browserCopyUrl?.addEventListener('click', () => void copyBrowserUrl());
}
