// @ts-check
// The resources panel beside the editor: the study browser (a native view placed over the panel's
// content area), the assignment's reference PDFs and the student's linked earlier work; the
// divider between editor and panel; and the record of what the student opened.
import {
  browserHistoryBack,
  browserHistoryForward,
  browserReload,
  hideBrowserView,
  navigateBrowser,
  syncBrowserView,
} from './commands.js';
import { describeError } from './debug.js';
import { editorKit, loadEditorKit } from './editor_host.js';
import { escapeHtml } from './feedback_model.js';
import { applyAppView, frameHooks, setTooltip } from './frame.js';
import { debugLogEvent } from './log.js';
import { renderPdfInto } from './pdf_view.js';
import {
  clampPdfZoom,
  clampSplit,
  hasLinkedAssignments,
  hasReferenceDocuments,
  hasResources,
  isNavigableUrl,
  isStudyBrowserEnabled,
  openingResourceStatus,
  pdfDataUrlBytes,
  pdfZoom,
  referenceDocumentKey,
  resourcesAfterChange,
  viewportFor,
} from './resources_model.js';
import { stripBracketTags } from './plaintext.js';
import { elements, state } from './state.js';
import { holdStatus, showStatus } from './status_line.js';
import { countWords } from './text.js';

// A content area this size or smaller in either direction shows no study browser.
const hiddenAtMost = 12;
const blockedStatus = 'That site is not on the teacher allowlist.';

/** What this panel needs from features built beside it. */
export const resourceHooks = {
  scheduleSave: () => {},
  /** @type {(kind: string, detail: string) => void} */
  appendViolation: (kind, detail) => appendViolationRecord(kind, detail),
};

// ---------------------------------------------------------------- queries

export { hasLinkedAssignments, hasReferenceDocuments, hasResources, isStudyBrowserEnabled };

export function pdfReferenceDocuments() {
  const docs = state.assignment && Array.isArray(state.assignment.reference_documents) ? state.assignment.reference_documents : [];
  return docs.filter((/** @type {any} */ d) => d && d.mime_type === 'application/pdf' && d.data_url);
}

/** @param {unknown} [url] */
export function browserTargetUrl(url) {
  const home = state.assignment && state.assignment.browser_policy ? state.assignment.browser_policy.home_url : '';
  for (const c of [url, state.currentUrl, home]) {
    const t = String(c ?? '').trim();
    if (t) return t;
  }
  return null;
}

/** @param {string | null} id */
export const findLinkedReference = (id) => state.linkedReferences.find((r) => r && r.assignment_id === id) || null;
/** @param {string | null} id */
export const findReferenceDocument = (id) =>
  (state.assignment && Array.isArray(state.assignment.reference_documents) ? state.assignment.reference_documents : []).find(
    (/** @type {any} */ d) => d && d.id === id,
  ) || null;
export const firstAvailableLinkedReferenceId = () => state.linkedReferences.find((r) => r && r.available)?.assignment_id ?? null;
export const firstPdfReferenceId = () => pdfReferenceDocuments()[0]?.id ?? null;
export const activeLinkedReference = () => (state.activeReferenceAssignmentId ? findLinkedReference(state.activeReferenceAssignmentId) : null);
export function activeReferenceDocument() {
  if (!state.activeReferenceDocumentId) return null;
  return pdfReferenceDocuments().find((/** @type {any} */ d) => d.id === state.activeReferenceDocumentId) || null;
}

/** Words of linked work, as the word count counts them. @param {any} ref */
export function linkedWordCount(ref) {
  const n = Number(ref && ref.word_count);
  return Number.isFinite(n) && n > 0 ? n : countWords(String((ref && ref.markdown) || '')).words;
}

/** @param {unknown} value */
export function savedAtLabel(value) {
  const t = value ? Date.parse(String(value)) : NaN;
  if (!Number.isFinite(t)) return 'Saved recently';
  const when = new Date(t).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', hour12: true });
  return `Saved ${when}`;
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

/** @param {string} kind @param {string} detail */
export function appendViolationRecord(kind, detail) {
  if (!kind || !detail) return;
  const last = state.violations[state.violations.length - 1];
  if (last && last.kind === kind && last.detail === detail) return;
  state.violations.push({ t: wallClockNanos(), kind, detail });
}

function markDirty() {
  state.isDirty = true;
  resourceHooks.scheduleSave();
}

/** @param {string} text */
function setStatus(text) {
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
  if (state.browserHideInFlight || !state.browserNativeVisible) return;
  const assignmentId = state.assignment ? state.assignment.id : null;
  state.browserHideInFlight = true;
  debugLogEvent('browser.hide.request', { assignmentId, reason });
  try {
    await hideBrowserView();
    state.browserNativeVisible = false;
    debugLogEvent('browser.hide.done', { assignmentId, reason });
  } catch (err) {
    debugLogEvent('browser.hide.failed', { assignmentId, reason, error: describeError(err) });
  } finally {
    state.browserHideInFlight = false;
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
  state.browserNativeVisible = true;
}

export function scheduleBrowserSync() {
  if (state.browserViewportFrame) cancelAnimationFrame(state.browserViewportFrame);
  state.browserViewportFrame = 0;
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
  state.browserViewportFrame = requestAnimationFrame(() => {
    state.browserViewportFrame = 0;
    // Not caught: a failed placement reaches the page's unhandled-rejection report.
    void syncBrowserBounds();
  });
}

// ---------------------------------------------------------------- divider

/** @param {unknown} percent */
export function setBrowserWidth(percent) {
  elements.workspaceShell?.style.setProperty('--browser-width', `${clampSplit(percent)}%`);
}

export function updateBrowserDivider() {
  elements.browserDivider?.classList.toggle('is-hidden', !(state.browserOpen && hasResources(state.assignment)));
}

/** @param {PointerEvent} event */
export function startBrowserResize(event) {
  if (!state.browserOpen || !hasResources(state.assignment)) return;
  event.preventDefault();
  const shell = elements.workspaceShell;
  if (!shell) return;
  const rect = shell.getBoundingClientRect();
  if (rect.width === 0) return;
  document.body.classList.add('is-resizing-browser');
  const move = (/** @type {PointerEvent} */ e) => {
    setBrowserWidth(((rect.right - e.clientX) / rect.width) * 100);
    scheduleBrowserSync();
  };
  const end = () => {
    document.body.classList.remove('is-resizing-browser');
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', end);
    window.removeEventListener('pointercancel', end);
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', end);
  window.addEventListener('pointercancel', end);
}

// ---------------------------------------------------------------- PDF object URLs

/** @param {any} doc */
export function referenceObjectUrl(doc) {
  const key = referenceDocumentKey(doc);
  const cached = state.referenceDocumentObjectUrls.get(key);
  if (cached) return /** @type {any} */ (cached).objectUrl;
  let bytes;
  try {
    bytes = pdfDataUrlBytes(doc.data_url);
  } catch (err) {
    debugLogEvent('referenceDocument.objectUrlFailed', { documentId: doc.id, error: err instanceof Error ? err.message : String(err) });
    return null;
  }
  if (!bytes) return null;
  const objectUrl = URL.createObjectURL(new Blob([bytes], { type: 'application/pdf' }));
  state.referenceDocumentObjectUrls.set(key, /** @type {any} */ ({ dataUrl: doc.data_url, objectUrl, bytes }));
  return objectUrl;
}

/** @param {{keepKeys?: Iterable<string>}} [options] */
export function releaseReferenceObjectUrls({ keepKeys } = {}) {
  const keep = new Set(keepKeys || []);
  for (const [key, entry] of state.referenceDocumentObjectUrls) {
    if (keep.has(key)) continue;
    URL.revokeObjectURL(/** @type {any} */ (entry).objectUrl);
    state.referenceDocumentObjectUrls.delete(key);
  }
}

export function pruneReferenceObjectUrls() {
  releaseReferenceObjectUrls({ keepKeys: pdfReferenceDocuments().map(referenceDocumentKey) });
}

/** @param {string} objectUrl */
export function pdfViewerUrl(objectUrl) {
  return `${String(objectUrl).split('#')[0]}#zoom=${clampPdfZoom(state.referencePdfZoomPercent)}`;
}

/** @param {unknown} z */
export function setReferencePdfZoom(z) {
  state.referencePdfZoomPercent = clampPdfZoom(z);
  renderResourcesPanel();
}

// ---------------------------------------------------------------- rendering

/** @param {string} heading @param {string} [line] */
function resourcePlaceholder(heading, line) {
  const div = document.createElement('div');
  div.className = 'browser-placeholder';
  const h = document.createElement('h3');
  h.textContent = heading;
  div.append(h);
  if (line) {
    const p = document.createElement('p');
    p.textContent = line;
    div.append(p);
  }
  return div;
}

function resourceKey() {
  const linked = activeLinkedReference();
  const pdf = activeReferenceDocument();
  if (pdf) return `pdf:${referenceDocumentKey(pdf)}:${state.referencePdfZoomPercent}`;
  if (linked) return `linked:${linked.assignment_id}`;
  if (isStudyBrowserEnabled(state.assignment)) return `web:${browserTargetUrl() || ''}:${state.browserOpen ? 'open' : 'closed'}`;
  return 'empty';
}

/** @param {string} className @param {string} text @param {() => void} onClick */
function stripButton(className, text, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = className;
  b.textContent = text;
  b.addEventListener('click', onClick);
  return b;
}

export function renderReferenceStrip() {
  const strip = elements.browserReferenceStrip;
  if (!strip) return;
  const pdfs = pdfReferenceDocuments();
  strip.replaceChildren();
  if (!state.assignment || (state.linkedReferences.length === 0 && pdfs.length === 0)) {
    strip.classList.add('is-hidden');
    return;
  }
  strip.classList.remove('is-hidden');
  if (isStudyBrowserEnabled(state.assignment)) {
    const web = stripButton('browser-reference-button', 'Web', () => {
      state.activeReferenceAssignmentId = null;
      state.activeReferenceDocumentId = null;
      state.activeResourceTab = 'web';
      state.browserStatus = 'Browser ready.';
      renderResourcesPanel();
      scheduleBrowserSync();
    });
    web.classList.toggle('is-active', state.activeResourceTab === 'web' && !state.activeReferenceAssignmentId && !state.activeReferenceDocumentId);
    setTooltip(web, 'web');
    strip.append(web);
  }
  for (const ref of state.linkedReferences) {
    const title = String(ref.title ?? '');
    const b = stripButton('browser-reference-button', `Work · ${title}${ref.available ? '' : ' · no saved work yet'}`, () =>
      openLinkedReference(ref.assignment_id),
    );
    b.classList.toggle('is-active', state.activeReferenceAssignmentId === ref.assignment_id);
    if (ref.available) {
      setTooltip(b, `open ${title}`, { title: `Open saved work from ${title}` });
    } else {
      b.classList.add('is-unavailable');
      b.disabled = true;
      b.setAttribute('aria-label', `${title}: no saved work yet`);
    }
    strip.append(b);
  }
  for (const doc of pdfs) {
    const title = String(doc.title ?? '');
    const b = stripButton('browser-reference-button', `PDF · ${title}`, () => openReferenceDocument(doc.id));
    b.classList.toggle('is-active', state.activeReferenceDocumentId === doc.id);
    setTooltip(b, `open ${title}`, { title: `Open the ${title} PDF reference` });
    strip.append(b);
  }
}

/** @param {any} ref */
function renderLinkedReferenceView(ref) {
  const article = document.createElement('article');
  article.className = 'browser-reference-view';
  const meta = [ref.course || ref.classroom_name || '', `${linkedWordCount(ref)} words`, savedAtLabel(ref.modified_at)].filter(Boolean);
  // The markdown renderer comes with the editor kit, loaded whenever an assignment is open; until
  // it is, the text shows plain and the panel is drawn again once it has loaded.
  const kit = editorKit();
  if (!kit) loadEditorKit().then(renderResourcesPanel, () => {});
  const text = stripBracketTags(ref.markdown || '');
  article.innerHTML =
    `<header class="browser-reference-head"><div class="section-label">Linked assignment reference</div>` +
    `<h3>${escapeHtml(ref.title)}</h3><div class="browser-reference-meta">${escapeHtml(meta.join(' • '))}</div></header>` +
    // Rendered with raw HTML off: the student's own text cannot inject markup into the page.
    `<div class="browser-reference-prose">${kit ? kit.renderMarkdown(text) : `<p>${escapeHtml(text)}</p>`}</div>`;
  return article;
}

/** @param {any} doc */
function renderReferencePdfView(doc) {
  const zoom = clampPdfZoom(state.referencePdfZoomPercent);
  const article = document.createElement('article');
  article.className = 'browser-reference-view';
  const head = document.createElement('header');
  head.className = 'browser-reference-head';
  const info = document.createElement('div');
  info.innerHTML = `<div class="section-label">Reference PDF</div><h3>${escapeHtml(doc.title)}</h3><div class="browser-reference-meta">${escapeHtml(doc.mime_type || 'application/pdf')}</div>`;
  const controls = document.createElement('div');
  controls.className = 'browser-pdf-controls';
  const minus = stripButton('button-secondary small-button', '-', () => setReferencePdfZoom(zoom - pdfZoom.step));
  minus.disabled = zoom <= pdfZoom.min;
  setTooltip(minus, 'zoom out');
  const label = document.createElement('span');
  label.className = 'browser-pdf-zoom-label';
  label.textContent = `${zoom}%`;
  const plus = stripButton('button-secondary small-button', '+', () => setReferencePdfZoom(zoom + pdfZoom.step));
  plus.disabled = zoom >= pdfZoom.max;
  setTooltip(plus, 'zoom in');
  const fit = stripButton('button-secondary small-button', 'Fit', () => setReferencePdfZoom(pdfZoom.fit));
  setTooltip(fit, 'fit width');
  controls.append(minus, label, plus, fit);
  head.append(info, controls);
  article.append(head);
  const objectUrl = referenceObjectUrl(doc);
  if (!objectUrl) {
    article.append(resourcePlaceholder('PDF unavailable', 'This reference file could not be opened in the student app.'));
    return article;
  }
  const entry = /** @type {any} */ (state.referenceDocumentObjectUrls.get(referenceDocumentKey(doc)));
  const viewer = { title: `${doc.title} PDF reference`, objectUrl, viewerUrl: pdfViewerUrl(objectUrl), bytes: entry && entry.bytes, zoom };
  article.append(
    renderPdfInto(viewer, {
      onFailure: (err) => debugLogEvent('referenceDocument.renderFailed', { documentId: doc.id, error: describeError(err) }),
    }),
  );
  return article;
}

export function renderResourcesPanel() {
  const content = elements.browserContent;
  const a = state.assignment;
  const web = isStudyBrowserEnabled(a);
  const target = browserTargetUrl();
  const linked = activeLinkedReference();
  const pdf = activeReferenceDocument();
  const key = resourceKey();
  renderReferenceStrip();
  if (!web || linked || pdf || !target) void requestBrowserHide(linked || pdf ? 'resource-content' : web ? 'web-no-url' : 'web-disabled');
  elements.browserShell?.classList.toggle('is-web-controls-hidden', !web || Boolean(linked || pdf));
  content?.classList.toggle('is-reference-mode', Boolean(linked || pdf));
  const meta = (/** @type {string} */ text) => {
    if (elements.browserMeta) elements.browserMeta.textContent = text;
  };
  if (!content) {
    refreshBrowserToolbar();
    return;
  }
  if (pdf && content.dataset.resourceKey === key && content.querySelector('.browser-reference-pdf')) {
    meta(`${pdf.title} • PDF reference`);
    refreshBrowserToolbar();
    return;
  }
  content.dataset.resourceKey = key;
  content.replaceChildren();
  if (!hasResources(a)) {
    meta('Resources unavailable for this assignment.');
    content.append(resourcePlaceholder('Resources unavailable', 'This assignment is using only the writing workspace.'));
  } else if (linked) {
    meta(`${linked.title} • Previous work reference`);
    content.append(renderLinkedReferenceView(linked));
  } else if (pdf) {
    meta(`${pdf.title} • PDF reference`);
    content.append(renderReferencePdfView(pdf));
  } else if (!web) {
    const docs = hasReferenceDocuments(a);
    const links = hasLinkedAssignments(a);
    meta(docs ? 'Reference documents' : 'Linked assignment references');
    const line = docs
      ? 'Choose a PDF above to open it in the reference pane.'
      : links
        ? 'This assignment can show linked prior work after the student has saved writing in those assignments.'
        : 'This assignment is using only the writing workspace.';
    content.append(resourcePlaceholder(links || docs ? 'Resources ready' : 'Resources unavailable', line));
  } else {
    meta([state.currentUrlTitle || 'Study browser', state.currentUrl || '', state.browserLoading ? 'Loading...' : state.browserStatus].filter(Boolean).join(' • '));
    if (!state.browserOpen) {
      content.append(resourcePlaceholder('Browser hidden', 'Open the browser to use teacher-approved web research inside the assignment window.'));
    } else if (!target) {
      content.append(resourcePlaceholder('Enter an allowed URL', "Type a site from the teacher's URL rules, then press Go."));
    }
  }
  refreshBrowserToolbar();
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

// ---------------------------------------------------------------- choosing a resource

export function pickDefaultResource() {
  const a = state.assignment;
  if (!a || !hasResources(a) || browserTargetUrl() || state.activeReferenceAssignmentId || state.activeReferenceDocumentId) return;
  const linked = firstAvailableLinkedReferenceId();
  const pdf = firstPdfReferenceId();
  if (linked) {
    state.activeReferenceAssignmentId = linked;
    state.activeResourceTab = 'linked';
  } else if (pdf) {
    state.activeReferenceDocumentId = pdf;
    state.activeResourceTab = 'pdf';
  }
}

export function normalizeActiveResource() {
  if (state.activeReferenceDocumentId && !findReferenceDocument(state.activeReferenceDocumentId)) state.activeReferenceDocumentId = null;
  const linked = activeLinkedReference();
  if (state.activeReferenceAssignmentId && (!linked || !linked.available)) state.activeReferenceAssignmentId = null;
  if (!isStudyBrowserEnabled(state.assignment) && !state.activeReferenceAssignmentId && !state.activeReferenceDocumentId) {
    const first = firstAvailableLinkedReferenceId();
    const pdf = firstPdfReferenceId();
    if (first) {
      state.activeReferenceAssignmentId = first;
      state.activeResourceTab = 'linked';
    } else if (pdf) {
      state.activeReferenceDocumentId = pdf;
      state.activeResourceTab = 'pdf';
    }
  }
}

/**
 * The assignment's resources were replaced: a newly opened assignment starts on none of the last
 * one's resources; a chosen resource that is gone is dropped, with the object addresses of its PDF.
 * @param {{opened?: boolean}} [options]
 */
export function resourcesReplaced({ opened = false } = {}) {
  if (opened) {
    state.activeReferenceAssignmentId = null;
    state.activeReferenceDocumentId = null;
    state.activeResourceTab = 'web';
  }
  normalizeActiveResource();
  pruneReferenceObjectUrls();
  if (!opened) return;
  state.browserLoading = false;
  state.browserStatus = openingResourceStatus({
    linkedActive: Boolean(state.activeReferenceAssignmentId),
    pdfActive: Boolean(state.activeReferenceDocumentId),
    browserEnabled: isStudyBrowserEnabled(state.assignment),
  });
}

/**
 * The teacher changed the open assignment (a refresh or the realtime stream brought it): the panel
 * follows its resources. The student is told in the status line when the resources went away or
 * the study browser came back; a disabled study browser keeps no address, so none is reported.
 * @param {{assignment: any, linkedReferences: any[]}} previous the assignment and linked work before
 */
export function applyResourcesChange(previous) {
  const change = resourcesAfterChange({
    before: previous.assignment,
    beforeLinked: previous.linkedReferences,
    after: state.assignment,
    afterLinked: state.linkedReferences,
    currentUrl: state.currentUrl,
    currentUrlTitle: state.currentUrlTitle,
  });
  const moved = change.currentUrl !== state.currentUrl;
  state.currentUrl = change.currentUrl;
  state.currentUrlTitle = change.currentUrlTitle;
  if (change.closePanel) {
    state.browserOpen = false;
    state.activeReferenceAssignmentId = null;
    state.activeReferenceDocumentId = null;
    void requestBrowserHide('resources-disabled');
  }
  if (change.closePanel || moved) {
    state.browserLoading = false;
    resetBrowserHistory(state.currentUrl);
  }
  if (change.status && change.announce) setStatus(change.status);
  else if (change.status) state.browserStatus = change.status;
  applyAppView();
  renderResourcesPanel();
}

/** @param {string} id */
export function openLinkedReference(id) {
  const ref = findLinkedReference(id);
  if (!ref || !ref.available) return;
  state.activeReferenceDocumentId = null;
  state.activeReferenceAssignmentId = id;
  state.activeResourceTab = 'linked';
  setStatus(`${ref.title} reference ready.`);
  appendUrlVisit(`penwright://linked-assignment/${id}`, true, 'linked_assignment_reference');
  markDirty();
  void requestBrowserHide('linked-reference-selected');
  renderResourcesPanel();
  scheduleBrowserSync();
}

/** @param {string} id */
export function openReferenceDocument(id) {
  const doc = findReferenceDocument(id);
  if (!doc || !doc.data_url) return;
  state.activeReferenceAssignmentId = null;
  state.activeReferenceDocumentId = id;
  state.activeResourceTab = 'pdf';
  setStatus(`${doc.title} PDF ready.`);
  appendUrlVisit(`penwright://reference-document/${id}`, true, 'reference_document');
  markDirty();
  void requestBrowserHide('pdf-reference-selected');
  renderResourcesPanel();
  scheduleBrowserSync();
}

// ---------------------------------------------------------------- navigation

/** @param {unknown} raw */
export async function navigateStudyBrowser(raw) {
  const a = state.assignment;
  if (!a) return;
  const url = String(raw ?? '').trim();
  if (!url) {
    setStatus('Enter an allowed URL.');
    renderResourcesPanel();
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
  setStatus('Opening...');
  renderResourcesPanel();
  scheduleBrowserSync();
  try {
    if (state.browserOpen) await syncBrowserBounds({ url });
    const reply = await navigateBrowser({ assignment_id: a.id, url });
    state.browserStatus = reply && reply.status ? String(reply.status) : '';
    if (state.browserStatus === blockedStatus) {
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
  if (state.browserStatus === blockedStatus) setRefusalStatus(state.browserStatus);
  else setStatus(state.browserStatus);
  renderResourcesPanel();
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
    setStatus(reply && reply.status ? String(reply.status) : '');
    renderResourcesPanel();
  } catch (err) {
    state.browserHistoryIndex = before;
    refreshBrowserToolbar();
    throw err;
  }
}

async function reloadStudyBrowser() {
  if (!state.currentUrl && !(elements.browserUrl && elements.browserUrl.value)) return;
  state.browserLoading = true;
  setStatus('Reloading...');
  renderResourcesPanel();
  try {
    const reply = await browserReload();
    setStatus(reply && reply.status ? String(reply.status) : '');
  } catch (err) {
    setStatus(`Could not reload: ${describeError(err)}`);
  }
  state.browserLoading = false;
  renderResourcesPanel();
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
  setStatus(state.browserStatus);
  renderResourcesPanel();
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
  const url = p.url ? String(p.url) : '';
  switch (p.kind) {
    case 'edge_scroll':
      applyEdgeScroll(p.delta_y);
      return;
    case 'visit':
      state.browserLoading = Boolean(p.loading);
      if (url) state.currentUrl = url;
      state.activeResourceTab = 'web';
      if (url) {
        pushBrowserHistory(url);
        appendUrlVisit(url, true, p.source || 'embedded_navigation');
      }
      if (p.message) setStatus(String(p.message));
      break;
    case 'load':
      state.browserLoading = Boolean(p.loading);
      if (url) state.currentUrl = url;
      setStatus(p.message ? String(p.message) : 'Page ready.');
      break;
    case 'title':
      if (p.title) state.currentUrlTitle = String(p.title);
      break;
    case 'blocked':
      state.browserLoading = false;
      if (url) {
        appendUrlVisit(url, false, p.source || 'blocked_navigation');
        resourceHooks.appendViolation('blocked_url', `Blocked navigation to ${url}`);
      }
      setRefusalStatus(p.message ? String(p.message) : blockedStatus);
      break;
    case 'popup_redirected':
      setStatus(p.message ? String(p.message) : 'Opened requested link in the study browser.');
      break;
    case 'download_blocked':
      if (url) resourceHooks.appendViolation('blocked_download', `Blocked download from ${url}`);
      setRefusalStatus(p.message ? String(p.message) : 'Downloads are blocked in the study browser.');
      break;
    default:
      return;
  }
  markDirty();
  renderResourcesPanel();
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

// ---------------------------------------------------------------- wiring

function toggleResources() {
  if (!hasResources(state.assignment)) return;
  state.browserOpen = !state.browserOpen;
  if (state.browserOpen) pickDefaultResource();
  else void requestBrowserHide('toggle-closed');
  applyAppView();
  renderResourcesPanel();
}

export function wireResourcesPanel() {
  Object.assign(frameHooks, {
    setBrowserWidth,
    updateBrowserDivider,
    scheduleBrowserSync,
    renderResourcesPanel,
    handleStudentBrowserEvent,
    openCapturedLink,
    hasResources: () => hasResources(state.assignment),
  });
  elements.toggleBrowserButton?.addEventListener('click', toggleResources);
  elements.browserHide?.addEventListener('click', () => {
    state.browserOpen = false;
    void requestBrowserHide('hide-button');
    applyAppView();
    renderResourcesPanel();
  });
  elements.browserDivider?.addEventListener('pointerdown', startBrowserResize);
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
