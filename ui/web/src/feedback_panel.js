// @ts-check
// The teacher-feedback panel above the editor, the annotation highlights in the editor, resolving
// annotations, the "Request feedback" button and the workspace header that holds them.
import { resetLiveAck } from './cadence.js';
import { requestAssignmentFeedback, resolveFeedbackAnnotation } from './commands.js';
import { describeError } from './debug.js';
import { editorKit } from './editor_host.js';
import {
  activityAfterRequest,
  anchorAnnotations,
  anchorStatusLabel,
  annotatedDraftHtml,
  annotationFingerprint,
  escapeHtml,
  feedbackModel,
  findRubricScore,
  formatRubricScore,
  pendingFeedbackRequest,
  teacherTextHtml,
  unresolvedAnnotations,
} from './feedback_model.js';
import { applyAppView, installFrame, renderResourcesPanel, setTooltip } from './frame.js';
import { setBreakableText, setFullText } from './full_text.js';
import { applyInputLock } from './inputguard.js';
import { currentStudentName, setScheduleText } from './launcher.js';
import { debugLogEvent } from './log.js';
import { pageAlert, pagePrompt } from './page_dialogs.js';
import { documentPlainText, stripBracketTags } from './plaintext.js';
import { classLabel, windowText } from './schedule.js';
import { refreshActiveAssignment } from './session.js';
import { elements, state, storage } from './state.js';
import { showStatus } from './status_line.js';
import { refreshBrowserToolbar, resetBrowserHistory } from './study_browser.js';

/**
 * The annotations the editor was last given, as a fingerprint; the panel's markup as last drawn;
 * the long texts the student asked to see whole (by their keys).
 */
const panelState = {
  feedbackAnnotationFingerprint: '',
  html: '',
  /** @type {Set<string>} */
  wholeTexts: new Set(),
};

/**
 * A teacher's text as markup that wraps at little cost however long its words; a very long one
 * shows its start and a button for the rest until the student has asked for it.
 * @param {unknown} value
 */
const teacherText = (value) => teacherTextHtml(String(value ?? ''), panelState.wholeTexts);

const feedbackRequestsInFlight = new Set();
let resolvedKeysLoadedFor = '';

/** The plain text the anchoring counts in: the editor's, else the markdown without its tags. */
export function currentPlainText() {
  const view = state.editorView;
  return view ? documentPlainText(view.state.doc) : stripBracketTags(state.currentMarkdown);
}

// ---------------------------------------------------------------- resolved keys

function resolvedKeysStorageKey() {
  const student = currentStudentName().trim().toLowerCase() || 'student';
  return `penwright-feedback-resolved:${state.assignment ? state.assignment.id : ''}:${student}`;
}

export function loadResolvedAnnotationKeys() {
  resolvedKeysLoadedFor = state.assignment ? resolvedKeysStorageKey() : '';
  /** @type {Set<string>} */
  let keys = new Set();
  if (state.assignment) {
    try {
      const parsed = JSON.parse(storage()?.getItem(resolvedKeysStorageKey()) ?? '[]');
      if (Array.isArray(parsed)) keys = new Set(parsed.map((k) => String(k ?? '')).filter(Boolean));
    } catch {
      keys = new Set();
    }
  }
  state.resolvedFeedbackAnnotationKeys = keys;
}

function storeResolvedAnnotationKeys() {
  try {
    storage()?.setItem(resolvedKeysStorageKey(), JSON.stringify([...state.resolvedFeedbackAnnotationKeys].sort()));
  } catch {
    /* the key stays resolved for this page */
  }
}

/** The resolved keys of the open assignment and student, read again when either changed. */
function ensureResolvedKeys() {
  const key = state.assignment ? resolvedKeysStorageKey() : '';
  if (key !== resolvedKeysLoadedFor) loadResolvedAnnotationKeys();
}

// ---------------------------------------------------------------- editor

/**
 * The unresolved annotations of the open assignment, anchored in a document's text: what every
 * new editor starts with (the editor kit's feedback plugin asks for them).
 * @param {import('prosemirror-model').Node} doc
 */
export function seedAnnotations(doc) {
  if (!state.assignment) {
    panelState.feedbackAnnotationFingerprint = '';
    return [];
  }
  ensureResolvedKeys();
  const list = unresolvedAnnotations(feedbackModel(state.assignment).annotations, state.resolvedFeedbackAnnotationKeys);
  panelState.feedbackAnnotationFingerprint = annotationFingerprint(list);
  return anchorAnnotations(list, documentPlainText(doc));
}

/** The annotations as the panel shows them, with the editor kept in step. @param {any[]} list */
export function syncAnnotationsToEditor(list) {
  const view = state.editorView;
  // An editor exists only once the kit is loaded.
  const kit = view && editorKit();
  const fp = annotationFingerprint(list);
  if (fp === panelState.feedbackAnnotationFingerprint) {
    return view && kit ? kit.trackedAnnotations(view.state) : anchorAnnotations(list, currentPlainText());
  }
  const anchored = anchorAnnotations(list, currentPlainText());
  panelState.feedbackAnnotationFingerprint = fp;
  if (!view || !kit) return anchored;
  kit.setTrackedAnnotations(view, anchored);
  return kit.trackedAnnotations(view.state);
}

function clearPanel() {
  syncAnnotationsToEditor([]);
  panelState.feedbackAnnotationFingerprint = '';
  const panel = elements.assignmentFeedback;
  if (!panel) return;
  panel.innerHTML = '';
  panelState.html = '';
  panel.classList.add('is-hidden');
  panel.classList.remove('is-expanded');
}

// ---------------------------------------------------------------- panel

/** @param {string} label @param {string} body */
const notesSection = (label, body) =>
  `<section class="assignment-feedback-annotations"><h3 class="assignment-feedback-label">${escapeHtml(label)}</h3><div class="assignment-feedback-annotation-list">${body}</div></section>`;

/** @param {string} label @param {string} description @param {string} valueLabel @param {string} value */
function rubricArticle(label, description, valueLabel, value) {
  let html = '<article class="assignment-feedback-annotation assignment-feedback-rubric">';
  if (label) html += `<p class="assignment-feedback-text"><strong>${teacherText(label)}</strong></p>`;
  if (description) html += `<p class="assignment-feedback-text">${teacherText(description)}</p>`;
  html += `<p class="assignment-feedback-replacement"><span class="assignment-feedback-label">${escapeHtml(valueLabel)}</span> <span class="assignment-feedback-score">${escapeHtml(value)}</span></p>`;
  return `${html}</article>`;
}

/** @param {any} model */
function rubricSection(model) {
  if (model.rubricCriteria.length > 0) {
    const body = model.rubricCriteria
      .map((/** @type {any} */ c) => {
        const score = findRubricScore(model, c);
        return score
          ? rubricArticle(c.label, c.description, 'Marked score', formatRubricScore(score, c.points))
          : rubricArticle(c.label, c.description, 'Points', String(c.points));
      })
      .join('');
    return notesSection('Assignment rubric', body);
  }
  if (model.rubricScores.length === 0) return '';
  const body = model.rubricScores
    .map((/** @type {any} */ s) => rubricArticle(s.label, '', 'Marked score', formatRubricScore(s)))
    .join('');
  return notesSection('Assignment rubric', body);
}

/** @param {any[]} shown */
function inlineNotesSection(shown) {
  if (shown.length === 0) return '';
  const body = shown
    .map((a) => {
      let html = `<article class="assignment-feedback-annotation assignment-feedback-annotation-${a.type === 'suggestion' ? 'suggestion' : 'comment'}">`;
      if (a.quote) html += `<p class="assignment-feedback-quote">${teacherText(a.quote)}</p>`;
      html += `<div class="assignment-feedback-annotation-head"><p class="assignment-feedback-label">${escapeHtml(anchorStatusLabel(a))}</p>`;
      html += `<button type="button" class="assignment-feedback-resolve" data-feedback-resolve="${escapeHtml(a.resolveKey)}">Resolve</button></div>`;
      if (a.note) html += `<p class="assignment-feedback-text">${teacherText(a.note)}</p>`;
      if (a.replacement) {
        html += `<p class="assignment-feedback-replacement"><span class="assignment-feedback-label">Suggested replacement</span> <span class="assignment-feedback-replacement-text">${teacherText(a.replacement)}</span></p>`;
      }
      return `${html}</article>`;
    })
    .join('');
  return notesSection('Inline notes', body);
}

export function renderFeedbackPanel() {
  const panel = elements.assignmentFeedback;
  if (!panel) return;
  if (!state.assignment) {
    clearPanel();
    return;
  }
  ensureResolvedKeys();
  const model = feedbackModel(state.assignment);
  const list = unresolvedAnnotations(model.annotations, state.resolvedFeedbackAnnotationKeys);
  if (!model.visible) {
    clearPanel();
    return;
  }
  const text = currentPlainText();
  const shown = syncAnnotationsToEditor(list);
  const draft = annotatedDraftHtml(text, shown);
  const rubric = rubricSection(model);
  const hasFeedback = model.sections.length > 0 || shown.length > 0 || model.returnedForRevision;
  const title = hasFeedback ? 'Teacher feedback' : 'Assignment rubric';
  if (model.sections.length === 0 && !draft && !rubric && shown.length === 0 && !model.returnedForRevision) {
    clearPanel();
    return;
  }
  const expanded = state.feedbackExpanded;
  const toggle = title === 'Assignment rubric' ? (expanded ? 'Hide rubric' : 'See rubric') : expanded ? 'Hide feedback' : 'Show feedback';
  panel.classList.toggle('is-expanded', expanded);
  panel.classList.remove('is-hidden');
  const flag = model.returnedForRevision ? '<span class="assignment-feedback-flag">Revision requested</span>' : '';
  const blocks = model.sections
    .map(
      (/** @type {any} */ s) =>
        `<section class="assignment-feedback-block" data-feedback-section="${s.label === 'Teacher mark' ? 'mark' : 'comment'}"><h3 class="assignment-feedback-label">${escapeHtml(s.label)}</h3><p class="assignment-feedback-text">${teacherText(s.text)}</p></section>`,
    )
    .join('');
  const html =
    `<div class="assignment-feedback-header"><h2 class="assignment-feedback-title">${escapeHtml(title)}</h2>` +
    `<div class="assignment-feedback-actions">${flag}<button type="button" class="assignment-feedback-toggle" data-feedback-toggle aria-expanded="${expanded ? 'true' : 'false'}">${escapeHtml(toggle)}</button></div></div>` +
    `<div class="assignment-feedback-details"><div class="assignment-feedback-grid">${blocks}</div>${draft}${rubric}${inlineNotesSection(shown)}</div>`;
  // Drawn again only when it changed: the workspace is drawn again often, and long notes cost a layout.
  if (html === panelState.html && panel.childElementCount) return;
  panel.innerHTML = html;
  panelState.html = html;
}

/** @param {unknown} rawKey */
export function resolveAnnotation(rawKey) {
  const key = String(rawKey ?? '').trim();
  if (!key) return;
  ensureResolvedKeys();
  state.resolvedFeedbackAnnotationKeys.add(key);
  storeResolvedAnnotationKeys();
  panelState.feedbackAnnotationFingerprint = '';
  renderFeedbackPanel();
  state.editorView?.focus();
  const a = state.assignment;
  if (!a) return;
  resolveFeedbackAnnotation({ assignment_id: a.id, student_name: currentStudentName(), annotation_key: key }).catch((err) =>
    debugLogEvent('feedback.resolve.syncFailed', { assignmentId: a.id, annotationKey: key, error: describeError(err) }),
  );
}

/** @param {MouseEvent} event */
function onPanelClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const more = target.closest('[data-feedback-more]');
  if (more) {
    panelState.wholeTexts.add(more.getAttribute('data-feedback-more') || '');
    renderFeedbackPanel();
    return;
  }
  const resolve = target.closest('[data-feedback-resolve]');
  if (resolve) {
    resolveAnnotation(resolve.getAttribute('data-feedback-resolve'));
    return;
  }
  if (target.closest('[data-feedback-toggle]')) {
    state.feedbackExpanded = !state.feedbackExpanded;
    renderFeedbackPanel();
    if (!state.feedbackExpanded) state.editorView?.focus();
  }
}

// ---------------------------------------------------------------- feedback requests

/** @param {any} record */
function setFeedbackRequest(record) {
  const a = state.assignment;
  if (!a) return;
  a.student_feedback_request = record;
  const copy = state.bootstrap && Array.isArray(state.bootstrap.assignments) ? state.bootstrap.assignments.find((/** @type {any} */ x) => x && x.id === a.id) : null;
  if (copy) copy.student_feedback_request = record;
}

export async function requestTeacherFeedback() {
  const a = state.assignment;
  if (!a || feedbackRequestsInFlight.has(a.id)) return;
  if (pendingFeedbackRequest(a)) {
    pageAlert('Your teacher already has this feedback request.');
    return;
  }
  const id = a.id;
  // In flight from the question on: a second click while it opens asks nothing more.
  feedbackRequestsInFlight.add(id);
  try {
    const note = (await pagePrompt('Optional: what would you like feedback on?', '')) ?? '';
    if (state.assignment?.id !== id) return;
    setFeedbackRequest({ student_name: currentStudentName(), requested_at: new Date().toISOString(), note });
    renderWorkspace();
    showStatus('Feedback requested.');
    try {
      state.bootstrap = await requestAssignmentFeedback({ assignment_id: id, student_name: currentStudentName(), note });
      refreshActiveAssignment({ rethrow: true }).catch((err) =>
        debugLogEvent('requestFeedback.refreshFailed', { assignmentId: id, error: describeError(err) }),
      );
    } catch (err) {
      if (state.assignment && state.assignment.id === id) setFeedbackRequest(null);
      pageAlert(`Could not request feedback: ${describeError(err)}`);
    }
  } finally {
    feedbackRequestsInFlight.delete(id);
    renderWorkspace();
  }
}

/** Offers a new request once the student wrote after the pending one. @param {string} assignmentId @param {unknown} lastActivityAt */
export function clearFeedbackRequestAfterEdit(assignmentId, lastActivityAt) {
  const a = state.assignment;
  if (!a || a.id !== assignmentId) return false;
  const pending = pendingFeedbackRequest(a);
  if (!pending || !activityAfterRequest(pending.requestedAt, lastActivityAt)) return false;
  setFeedbackRequest(null);
  renderWorkspace();
  return true;
}

// ---------------------------------------------------------------- workspace header

/** @param {Element | null} el @param {string} text */
function setText(el, text) {
  if (el) el.textContent = text;
}

export function renderWorkspace() {
  const a = state.assignment;
  const button = elements.requestFeedbackButton;
  if (!a) {
    state.currentUrl = null;
    state.currentUrlTitle = null;
    state.linkedReferences = [];
    state.activeReferenceAssignmentId = null;
    state.activeReferenceDocumentId = null;
    state.activeResourceTab = 'web';
    state.browserLoading = false;
    state.browserStatus = 'Browser idle.';
    resetLiveAck();
    resetBrowserHistory(null);
    setFullText(elements.assignmentTitle, 'Penwright EDU Student');
    setText(elements.assignmentMeta, 'Choose a classroom and assignment.');
    setFullText(elements.assignmentContext, 'Writing workspace');
    setText(elements.assignmentKicker, 'Current assignment');
    setText(elements.assignmentPrompt, '');
    elements.assignmentPrompt?.classList.add('is-hidden');
    if (button) {
      button.disabled = true;
      button.textContent = 'Request feedback';
    }
    renderFeedbackPanel();
    setFullText(elements.browserMeta, '');
    if (elements.browserUrl) elements.browserUrl.value = '';
    state.browserOpen = false;
    elements.editorPanel?.classList.remove('is-locked');
    applyAppView();
    renderResourcesPanel();
    refreshBrowserToolbar();
    return;
  }
  setFullText(elements.assignmentTitle, String(a.title ?? ''));
  const pending = Boolean(pendingFeedbackRequest(a));
  const inFlight = feedbackRequestsInFlight.has(a.id);
  if (button) {
    button.disabled = pending || inFlight;
    button.textContent = pending ? 'Feedback requested' : inFlight ? 'Requesting...' : 'Request feedback';
    if (pending) setTooltip(button, 'feedback requested', { title: 'Your teacher has this feedback request.' });
    else setTooltip(button, 'request teacher feedback', { title: 'Ask your teacher to review this draft.' });
  }
  setScheduleText(elements.assignmentMeta, windowText(a, currentStudentName()));
  setFullText(elements.assignmentContext, classLabel(a));
  setText(elements.assignmentKicker, '');
  const prompt = String(a.prompt ?? '').trim();
  setBreakableText(elements.assignmentPrompt, prompt);
  elements.assignmentPrompt?.classList.toggle('is-hidden', !prompt);
  renderFeedbackPanel();
  if (elements.browserUrl) elements.browserUrl.value = state.currentUrl || (a.browser_policy && a.browser_policy.home_url) || '';
  applyInputLock();
  applyAppView();
  renderResourcesPanel();
  refreshBrowserToolbar();
}

export function wireFeedbackPanel() {
  installFrame({ renderWorkspace });
  elements.assignmentFeedback?.addEventListener('click', onPanelClick);
  elements.requestFeedbackButton?.addEventListener('click', () => void requestTeacherFeedback());
}
