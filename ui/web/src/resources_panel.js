// @ts-check
// The resources panel beside the editor: the strip of resources (the study browser, the student's
// linked earlier work, the assignment's reference PDFs), the view of the chosen one, and the divider
// between editor and panel.
import { describeError } from './debug.js';
import { editorKit, loadEditorKit } from './editor_host.js';
import { escapeHtml } from './feedback_model.js';
import { applyAppView, installFrame, setTooltip } from './frame.js';
import { setFullText } from './full_text.js';
import { debugLogEvent } from './log.js';
import { renderPdfInto } from './pdf_view.js';
import { redrawChildren } from './redraw.js';
import { stripBracketTags } from './plaintext.js';
import {
  activeReferenceDocument,
  findReferenceDocument,
  firstPdfReferenceId,
  pdfReferenceDocuments,
  pdfViewerUrl,
  pruneReferenceObjectUrls,
  referenceObjectUrl,
} from './reference_pdfs.js';
import {
  clampPdfZoom,
  clampSplit,
  hasLinkedAssignments,
  hasReferenceDocuments,
  hasResources,
  isStudyBrowserEnabled,
  openingResourceStatus,
  pdfZoom,
  referenceDocumentKey,
  referencePdfFacts,
  resourcesAfterChange,
} from './resources_model.js';
import { elements, state } from './state.js';
import {
  appendUrlVisit,
  browserTargetUrl,
  handleStudentBrowserEvent,
  markRecordsDirty,
  openCapturedLink,
  refreshBrowserToolbar,
  requestBrowserHide,
  resetBrowserHistory,
  scheduleBrowserSync,
  setBrowserStatus,
  wireStudyBrowser,
} from './study_browser.js';
import { countWords } from './text.js';

/** @param {string | null} id */
export const findLinkedReference = (id) => state.linkedReferences.find((r) => r && r.assignment_id === id) || null;
export const firstAvailableLinkedReferenceId = () => state.linkedReferences.find((r) => r && r.available)?.assignment_id ?? null;
export const activeLinkedReference = () => (state.activeReferenceAssignmentId ? findLinkedReference(state.activeReferenceAssignmentId) : null);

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

// ---------------------------------------------------------------- PDF zoom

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
  if (!state.assignment || (state.linkedReferences.length === 0 && pdfs.length === 0)) {
    strip.replaceChildren();
    strip.classList.add('is-hidden');
    return;
  }
  strip.classList.remove('is-hidden');
  /** @type {HTMLButtonElement[]} */
  const buttons = [];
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
    buttons.push(web);
  }
  for (const ref of state.linkedReferences) {
    const title = String(ref.title ?? '');
    const b = stripButton('browser-reference-button', `Work · ${title}${ref.available ? '' : ' · no saved work yet'}`, () =>
      openLinkedReference(ref.assignment_id),
    );
    b.dataset.referenceId = String(ref.assignment_id ?? '');
    b.classList.toggle('is-active', state.activeReferenceAssignmentId === ref.assignment_id);
    if (ref.available) {
      setTooltip(b, `open ${title}`, { title: `Open saved work from ${title}` });
    } else {
      b.classList.add('is-unavailable');
      b.disabled = true;
      b.setAttribute('aria-label', `${title}: no saved work yet`);
    }
    buttons.push(b);
  }
  for (const doc of pdfs) {
    const title = String(doc.title ?? '');
    const b = stripButton('browser-reference-button', `PDF · ${title}`, () => openReferenceDocument(doc.id));
    b.dataset.documentId = String(doc.id ?? '');
    b.classList.toggle('is-active', state.activeReferenceDocumentId === doc.id);
    setTooltip(b, `open ${title}`, { title: `Open the ${title} PDF reference` });
    buttons.push(b);
  }
  // The buttons act on the ids they carry and on the state: ones drawn the same may stay.
  redrawChildren(strip, buttons);
}

// One redraw waits for the kit, however often the panel is drawn meanwhile.
let redrawWithKitQueued = false;

/** @param {any} ref */
function renderLinkedReferenceView(ref) {
  const article = document.createElement('article');
  article.className = 'browser-reference-view';
  const meta = [ref.course || ref.classroom_name || '', `${linkedWordCount(ref)} words`, savedAtLabel(ref.modified_at)].filter(Boolean);
  // The markdown renderer comes with the editor kit, loaded whenever an assignment is open; until
  // it is, the text shows plain and the panel is drawn again once it has loaded.
  const kit = editorKit();
  if (!kit && !redrawWithKitQueued) {
    redrawWithKitQueued = true;
    loadEditorKit().then(renderResourcesPanel, () => {}).finally(() => {
      redrawWithKitQueued = false;
    });
  }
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
  info.innerHTML = `<div class="section-label">Reference PDF</div><h3>${escapeHtml(doc.title)}</h3><div class="browser-reference-meta"></div>`;
  // What helps the student: its pages (once counted) and its size; its type is known from the label.
  const facts = /** @type {HTMLElement} */ (info.querySelector('.browser-reference-meta'));
  const showFacts = () => {
    const cached = /** @type {any} */ (state.referenceDocumentObjectUrls.get(referenceDocumentKey(doc)));
    facts.textContent = referencePdfFacts(doc, cached);
  };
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
  showFacts();
  if (!objectUrl) {
    article.append(resourcePlaceholder('PDF unavailable', 'This reference file could not be opened in the student app.'));
    return article;
  }
  const cached = /** @type {any} */ (state.referenceDocumentObjectUrls.get(referenceDocumentKey(doc)));
  const viewer = { title: `${doc.title} PDF reference`, objectUrl, viewerUrl: pdfViewerUrl(objectUrl), bytes: cached && cached.bytes, zoom };
  article.append(
    renderPdfInto(viewer, {
      onReady: (pages) => {
        if (cached) cached.pages = pages;
        showFacts();
      },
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
  // One line beside the panel's label, cut with "…" when long, whole in its tooltip.
  const meta = (/** @type {string} */ text) => setFullText(elements.browserMeta, text);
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
  if (change.status && change.announce) setBrowserStatus(change.status);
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
  setBrowserStatus(`${ref.title} reference ready.`);
  appendUrlVisit(`penwright://linked-assignment/${id}`, true, 'linked_assignment_reference');
  markRecordsDirty();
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
  setBrowserStatus(`${doc.title} PDF ready.`);
  appendUrlVisit(`penwright://reference-document/${id}`, true, 'reference_document');
  markRecordsDirty();
  void requestBrowserHide('pdf-reference-selected');
  renderResourcesPanel();
  scheduleBrowserSync();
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

/** Wires the panel and its study browser, once. @param {{scheduleSave: () => void}} deps */
export function wireResourcesPanel({ scheduleSave }) {
  wireStudyBrowser({ renderPanel: renderResourcesPanel, scheduleSave });
  installFrame({
    setBrowserWidth,
    updateBrowserDivider,
    scheduleBrowserSync,
    renderResourcesPanel,
    handleStudentBrowserEvent,
    openCapturedLink,
  });
  elements.toggleBrowserButton?.addEventListener('click', toggleResources);
  elements.browserHide?.addEventListener('click', () => {
    state.browserOpen = false;
    void requestBrowserHide('hide-button');
    applyAppView();
    renderResourcesPanel();
  });
  elements.browserDivider?.addEventListener('pointerdown', startBrowserResize);
}
