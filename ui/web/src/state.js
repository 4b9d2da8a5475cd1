// @ts-check
// The one UI state object, the timing constants and the map of page elements.
import { readEditorPreferences } from './preferences.js';

export const timing = Object.freeze({
  bootstrapRefreshMs: 4000,
  bootstrapSyncMs: 30000,
  assignmentRefreshMs: 5000,
  heartbeatMs: 30000,
  inputPollMs: 5000,
  localDraftMs: 2000,
  replayMs: 120000,
  liveTextPublishMs: 30000,
  toolbarRefreshMs: 450,
  editorSnapshotMs: 1600,
  editorActivityWindowMs: 1800,
  typingWindowMs: 1200,
  saveDelayMs: 4000,
  spellcheckDelayMs: 700,
  launcherRevealMs: 3000,
});

/** @returns {Storage | null} */
export function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export const state = {
  bootstrap: /** @type {any} */ (null),
  selectedClassroomId: '',
  assignment: /** @type {any} */ (null),
  urlHistory: /** @type {any[]} */ ([]),
  violations: /** @type {any[]} */ ([]),
  currentUrl: /** @type {string | null} */ (null),
  currentUrlTitle: /** @type {string | null} */ (null),
  browserHistory: /** @type {string[]} */ ([]),
  browserHistoryIndex: -1,
  browserLoading: false,
  browserStatus: 'Browser idle.',
  editorView: /** @type {import('prosemirror-view').EditorView | null} */ (null),
  saveTimer: /** @type {any} */ (null),
  liveTextPublishInFlight: false,
  lastLiveTextPublishAtMs: 0,
  liveHistoryAck: {
    assignmentId: '',
    acceptedHistoryCount: 0,
    latestHistoryT: 0,
    needsCheckpoint: true,
    lastCheckpointAtMs: 0,
    entriesSinceCheckpoint: 0,
  },
  resolvedFeedbackAnnotationKeys: /** @type {Set<string>} */ (new Set()),
  feedbackExpanded: false,
  heartbeatTimer: /** @type {any} */ (null),
  assignmentRefreshTimer: /** @type {any} */ (null),
  assignmentRefreshInFlight: false,
  bootstrapRefreshTimer: /** @type {any} */ (null),
  bootstrapSyncTimer: /** @type {any} */ (null),
  bootstrapSyncInFlight: false,
  inputCreditTimer: /** @type {any} */ (null),
  sessionTimer: /** @type {any} */ (null),
  editorSnapshotTimer: /** @type {any} */ (0),
  saveInFlight: false,
  saveQueued: false,
  browserOpen: false,
  isDirty: false,
  currentMarkdown: '',
  // The text the store holds for the open document as far as the page knows: what it opened with,
  // then what each persisted save sent. Drafts record it, so a stale one can be told apart.
  persistedMarkdown: /** @type {string | null} */ (null),
  pendingDocHistory: /** @type {any[]} */ ([]),
  linkedReferences: /** @type {any[]} */ ([]),
  activeReferenceAssignmentId: /** @type {string | null} */ (null),
  activeReferenceDocumentId: /** @type {string | null} */ (null),
  activeResourceTab: 'web',
  referenceDocumentObjectUrls: /** @type {Map<string, string>} */ (new Map()),
  referencePdfZoomPercent: 110,
  lastDocHistoryT: 0,
  lastTypingAtMs: 0,
  lastEditorActivityAtMs: 0,
  editorPreferences: readEditorPreferences(storage()),
  wordCount: 0,
  internalClipboardSlice: /** @type {any} */ (null),
  internalClipboardText: '',
  inputAllowed: false,
  backendReachable: false,
  scheduleOpen: false,
  sessionEndAt: /** @type {any} */ (null),
  assignmentEnvironmentKey: '',
  bootstrapRealtimeSources: /** @type {Map<string, any>} */ (new Map()),
  bootstrapRealtimeKey: '',
  assignmentNavigationToken: 0,
  windowFocused: true,
  focusBlurTimer: /** @type {any} */ (0),
  pendingFocusEvents: /** @type {any[]} */ ([]),
  exportingPdf: false,
  exportMenuOpen: false,
};

const ids = [
  'app', 'join-code', 'join-button', 'student-name', 'memberships-launcher', 'classroom-stage', 'classroom-list',
  'assignment-stage', 'assignment-list', 'change-class-button', 'leave-class-button', 'input-status',
  'launcher-input-status', 'hid-status', 'launcher-hid-status', 'app-version', 'session-timer', 'refresh-button',
  'feedback-button', 'feedback-modal', 'feedback-form', 'feedback-close', 'feedback-cancel', 'link-modal', 'link-form',
  'link-modal-title', 'link-text', 'link-href', 'link-close', 'link-cancel', 'link-remove', 'request-feedback-button',
  'find-bar', 'find-input', 'find-next', 'find-close', 'launcher-kicker', 'launcher-heading', 'launcher-subhead',
  'classroom-count', 'assignment-stage-summary', 'assignment-context', 'assignment-kicker', 'assignment-title',
  'assignment-meta', 'assignment-prompt', 'assignment-feedback', 'save-status', 'assignment-launcher',
  'workspace-shell', 'close-assignment-button', 'theme-toggle', 'toggle-browser-button', 'browser-shell',
  'browser-divider', 'browser-hide', 'editor-panel', 'editor', 'editor-lock', 'browser-url', 'browser-go',
  'browser-copy-url', 'browser-home', 'browser-back', 'browser-forward', 'browser-reload', 'browser-meta',
  'browser-reference-strip', 'browser-content', 'editor-block-style', 'editor-font-family', 'editor-font-size',
  'editor-line-height', 'editor-find-replace', 'editor-find-input', 'editor-replace-input', 'editor-find-prev',
  'editor-find-next', 'editor-replace-one', 'editor-replace-all', 'editor-find-close', 'editor-export-menu',
  'editor-highlight-menu', 'editor-highlight-remove', 'spellcheck-toggle', 'grammar-toggle', 'autocorrect-toggle',
  'contrast-toggle', 'word-count', 'writing-state',
];

/** @param {string} id */
export const camelCase = (id) => id.replace(/-([a-z])/g, (_, c) => c.toUpperCase());

/** @returns {Record<string, any>} */
function lookUpElements() {
  if (typeof document === 'undefined') return {};
  /** @type {Record<string, any>} */
  const map = {};
  for (const id of ids) map[camelCase(id)] = document.getElementById(id);
  map.editorSurface = map.editor;
  map.toolbarButtons = [...document.querySelectorAll('.editor-toolbar button')];
  map.fontPolicyControls = [...document.querySelectorAll('[data-font-policy-control]')];
  map.editorHighlightSwatches = [...document.querySelectorAll('[data-highlight-color]')];
  return map;
}

/** Page elements by camel-cased id; the few the page leaves out are null. */
export const elements = lookUpElements();
