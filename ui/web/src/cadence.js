// @ts-check
// The save and publish cadence: pending history entries, the markdown and the activity lists go to
// save_document a while after the last change, one save at a time; every persisted save, the
// heartbeat, the live-text timer, focus changes and closing publish a live snapshot through
// publish_live_session, whose acknowledgement decides what is sent next time.
import { publishLiveSession, saveDocument } from './commands.js';
import { draftTailSaved, stopDraftTail } from './draft_tail.js';
import { cancelLocalDraft, clearLocalDraft, recoverLocalDraft, scheduleLocalDraft, storeLocalDraft } from './local_draft.js';
import { clock, historyGeneration, initDocHistory, isActivelyTyping, recordDocChange, snapshotDocHistory } from './history.js';
import { state, timing } from './state.js';

/** What the live-text publishing alone keeps: its timer, a publish asked for during a flight, the last replay sent. */
const publishState = {
  liveTextPublishTimer: /** @type {any} */ (null),
  liveTextPublishQueued: false,
  lastReplayPublishAtMs: 0,
};

export const cadenceTiming = Object.freeze({
  checkpointAgeMs: 120000,
  checkpointEntries: 50,
  closeWaitMs: 8000,
  closeWaitStepMs: 25,
  saveBackoffFirstMs: 4000,
  saveBackoffMaxMs: 60000,
});

export const savingText = 'Saving\u2026';
export const savedLocallyText = 'Saved locally. Sync resumes when connection returns.';

/** What a save that failed on this computer's own disk says, by the operating system's error number. */
const diskFailures = new Map([
  [28, 'the disk is full'],
  [122, 'the disk quota is used up'],
  [30, 'the disk is read-only'],
  [13, 'the program may not write to its folder'],
  [1, 'the program may not write to its folder'],
  [5, 'the disk reported a read or write error'],
]);

/**
 * The save status for a failed native save that lies with this computer's disk (full, read-only,
 * no permission, an I/O error, a quota), or '' when the failure lies elsewhere. The native side
 * names such failures with the system's text and " (os error N)".
 * @param {unknown} error
 */
export function diskSaveFailureText(error) {
  const match = /\(os error (\d+)\)/.exec(typeof error === 'string' ? error : String(error ?? ''));
  const why = match ? diskFailures.get(Number(match[1])) : undefined;
  return why ? `Could not save on this computer: ${why}. Your text is kept in this window.` : '';
}

/** What other features supply; each stand-in does the least that keeps the cadence working. */
const standIns = {
  studentName: () => 'Student',
  /** @param {string} text */
  setSaveStatus: (text) => {
    const el = typeof document !== 'undefined' ? document.getElementById('save-status') : null;
    if (el) el.textContent = text;
  },
  saveStatus: () => {
    const el = typeof document !== 'undefined' ? document.getElementById('save-status') : null;
    return el ? el.textContent : '';
  },
  refreshWritingState: () => {},
  /** @param {any} _reply */
  mergeInputMonitoring: (_reply) => {},
  updateAccessStatus: () => {},
  /** @param {string} _reason */
  markBackendReachable: (_reason) => {
    state.backendReachable = true;
  },
  /** @param {string} _reason */
  markBackendUnavailable: (_reason) => {
    state.backendReachable = false;
  },
  currentPlainText: () => (state.editorView ? state.editorView.state.doc.textBetween(0, state.editorView.state.doc.content.size, '\n\n', '\n') : ''),
  /** @param {string} _assignmentId @param {string} _at */
  clearFeedbackRequestAfterEdit: (_assignmentId, _at) => {},
  pageFocused: () => Boolean(state.windowFocused) && !(typeof document !== 'undefined' && document.hidden),
};

/** @typedef {typeof standIns} CadenceDeps */

/** @type {CadenceDeps} */
let deps = standIns;

/**
 * Hands the cadence its partners (main.js, at start-up; a test, its stand-ins). Each call replaces
 * the partners it names and keeps the others; it returns the partners it replaced, to restore them.
 * @param {Partial<CadenceDeps>} d
 */
export function installCadence(d) {
  const before = deps;
  deps = { ...deps, ...d };
  return before;
}

// ---------------------------------------------------------------- rules

/** @param {{assignment: any, isDirty: boolean, isActivelyTyping: boolean}} o */
export function publishGate({ assignment, isDirty, isActivelyTyping: typing }) {
  if (!assignment) return { publish: false, reason: 'no-assignment' };
  if (typing) return { publish: false, reason: 'typing' };
  if (isDirty) return { publish: false, reason: 'dirty' };
  return { publish: true, reason: 'ready' };
}

/** @param {{nowMs: number, lastReplayPublishAtMs: number, intervalMs?: number, force?: boolean}} o */
export function replayPublishDue({ nowMs, lastReplayPublishAtMs, intervalMs = timing.replayMs, force = false }) {
  if (force) return true;
  if (!Number.isFinite(lastReplayPublishAtMs) || lastReplayPublishAtMs <= 0) return true;
  if (!Number.isFinite(nowMs)) return false;
  const interval = Number.isFinite(intervalMs) && intervalMs > 0 ? intervalMs : 0;
  return nowMs - lastReplayPublishAtMs >= interval;
}

/** @param {any[]} entries @param {number} [nowMs] */
export function checkpointDue(entries, nowMs = clock.now()) {
  const ack = state.liveHistoryAck;
  if (ack.needsCheckpoint || ack.lastCheckpointAtMs === 0) return true;
  if (ack.entriesSinceCheckpoint + entries.length >= cadenceTiming.checkpointEntries) return true;
  return nowMs - ack.lastCheckpointAtMs > cadenceTiming.checkpointAgeMs;
}

/** The entries the service has not acknowledged yet. @param {any[]} entries */
export function historyTail(entries) {
  const latest = state.liveHistoryAck.latestHistoryT;
  return entries.filter((e) => (Number(e?.t) || 0) > latest);
}

/** @param {any} reply @param {any[]} sent @param {boolean} checkpointSent @param {number} [nowMs] */
export function applyPublishAck(reply, sent, checkpointSent, nowMs = clock.now()) {
  if (!reply || typeof reply !== 'object') return;
  const ack = state.liveHistoryAck;
  const count = Number(reply.accepted_history_count);
  if (reply.accepted_history_count != null && Number.isFinite(count)) ack.acceptedHistoryCount = Math.max(count, 0);
  const latest = Number(reply.latest_history_t);
  if (reply.latest_history_t != null && Number.isFinite(latest)) ack.latestHistoryT = Math.max(latest, 0);
  ack.needsCheckpoint = Boolean(reply.needs_checkpoint);
  if (checkpointSent || reply.used_checkpoint) {
    ack.lastCheckpointAtMs = nowMs;
    ack.entriesSinceCheckpoint = 0;
  } else {
    ack.entriesSinceCheckpoint += sent.length;
  }
}

/** @param {string} [assignmentId] @param {unknown} [acceptedCount] @param {unknown} [latestT] */
export function resetLiveAck(assignmentId = '', acceptedCount = 0, latestT = 0) {
  const n = (/** @type {unknown} */ v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);
  state.liveHistoryAck = {
    assignmentId,
    acceptedHistoryCount: n(acceptedCount),
    latestHistoryT: n(latestT),
    needsCheckpoint: true,
    lastCheckpointAtMs: 0,
    entriesSinceCheckpoint: 0,
  };
  publishState.lastReplayPublishAtMs = 0;
}

/** The wall-clock time of the last editor activity, as ISO text. */
export function lastActivityTimestamp() {
  const wall = clock.wall();
  if (!state.lastEditorActivityAtMs) return new Date(wall).toISOString();
  return new Date(wall - Math.max(0, clock.now() - state.lastEditorActivityAtMs)).toISOString();
}

// ---------------------------------------------------------------- saving

/** After a refused or failed save, the next automatic attempt waits this long; 0 while saves persist. */
let saveBackoffMs = 0;

export function currentSaveBackoffMs() {
  return saveBackoffMs;
}

/** Re-arms the save timer. @param {number} [delayMs] */
export function scheduleSave(delayMs = timing.saveDelayMs) {
  if (deps.saveStatus() !== savingText) deps.setSaveStatus(savingText);
  deps.refreshWritingState();
  armSaveTimer(delayMs);
}

/** @param {number} delayMs */
function armSaveTimer(delayMs) {
  clearTimeout(state.saveTimer);
  state.saveTimer = setTimeout(() => {
    state.saveTimer = null;
    void saveNow();
  }, delayMs);
}

function focusedFlag() {
  try {
    return Boolean(deps.pageFocused());
  } catch {
    return false;
  }
}

/** @param {string} markdown @param {any[]} entries */
function saveRequest(markdown, entries) {
  return {
    assignment_id: state.assignment.id,
    student_name: deps.studentName(),
    markdown: typeof markdown === 'string' ? markdown : '',
    doc_history_entries: Array.isArray(entries) ? entries : [],
    url_history: Array.isArray(state.urlHistory) ? state.urlHistory : [],
    violations: Array.isArray(state.violations) ? state.violations : [],
    focused: focusedFlag(),
  };
}

/** Keeps the text safe after a save that did not reach the disk, and paces the next attempt. */
function saveDidNotPersist() {
  state.isDirty = true;
  storeLocalDraft();
  saveBackoffMs = saveBackoffMs ? Math.min(saveBackoffMs * 2, cadenceTiming.saveBackoffMaxMs) : cadenceTiming.saveBackoffFirstMs;
}

/**
 * Saves the document when it changed, one save at a time.
 * @param {{force?: boolean, forceReplay?: boolean}} [options]
 * @returns {Promise<void>}
 */
export async function saveNow({ force = false, forceReplay = false } = {}) {
  if (!state.assignment || !state.editorView || !state.isDirty) return;
  if (state.saveInFlight) {
    state.saveQueued = true;
    return;
  }
  if (!force && isActivelyTyping()) {
    scheduleSave();
    return;
  }
  snapshotDocHistory();
  const generation = historyGeneration.value;
  const assignmentId = state.assignment.id;
  const markdown = state.currentMarkdown;
  const sent = state.pendingDocHistory.slice();
  const request = saveRequest(markdown, sent);
  state.isDirty = false;
  state.saveInFlight = true;
  state.saveQueued = false;
  clearTimeout(state.saveTimer);
  state.saveTimer = null;
  deps.setSaveStatus(savingText);
  deps.refreshWritingState();
  let failed = false;
  let persisted = false;
  try {
    const reply = await saveDocument(request);
    if (generation !== historyGeneration.value) return;
    deps.setSaveStatus(String(reply?.status ?? ''));
    deps.mergeInputMonitoring(reply);
    deps.updateAccessStatus();
    if (reply?.persisted) {
      persisted = true;
      state.persistedMarkdown = markdown;
      saveBackoffMs = 0;
      deps.markBackendReachable('document-save');
      state.pendingDocHistory.splice(0, sent.length);
      clearLocalDraft();
      draftTailSaved();
      const nowMs = clock.now();
      const includeReplay = replayPublishDue({ nowMs, lastReplayPublishAtMs: publishState.lastReplayPublishAtMs, force: forceReplay });
      if (includeReplay) publishState.lastReplayPublishAtMs = nowMs;
      const lastActivityAt = lastActivityTimestamp();
      deps.clearFeedbackRequestAfterEdit(assignmentId, lastActivityAt);
      void publishPresence({
        includeReplay,
        allowWhileDirty: true,
        markdown,
        docHistoryEntries: sent,
        currentText: deps.currentPlainText(),
        lastActivityAt,
      });
    } else {
      deps.markBackendUnavailable('document-save-local-only');
      saveDidNotPersist();
      failed = true;
    }
    deps.refreshWritingState();
  } catch (err) {
    if (generation !== historyGeneration.value) return;
    // A full or read-only disk is no sign of the connection: the service stays as it was.
    const diskFailure = diskSaveFailureText(err);
    if (!diskFailure) deps.markBackendUnavailable('document-save-failed');
    saveDidNotPersist();
    failed = true;
    deps.setSaveStatus(diskFailure || savedLocallyText);
    deps.refreshWritingState();
  } finally {
    state.saveInFlight = false;
    if (generation !== historyGeneration.value) {
      // The reply answered a document that is no longer open; the open one saves on its own
      // cadence, so only its pending request is served.
      if (state.saveQueued) {
        state.saveQueued = false;
        if (state.isDirty && state.assignment) scheduleSave();
      }
    } else {
      deps.refreshWritingState();
      finishSave({ force, forceReplay, failed, persisted });
    }
  }
}

/** @param {{force: boolean, forceReplay: boolean, failed: boolean, persisted: boolean}} o */
function finishSave({ force, forceReplay, failed, persisted }) {
  const queued = state.saveQueued;
  if (!queued && !state.isDirty) return;
  state.saveQueued = false;
  // A save somebody asked for during the flight runs now. A document that is dirty only because
  // this save failed waits out the back-off instead of hammering a refusing or absent service.
  if (failed && !queued) {
    // The status of the failed attempt stays up until the next one starts.
    armSaveTimer(saveBackoffMs);
    return;
  }
  void persisted;
  void saveNow({ force, forceReplay });
}

// ---------------------------------------------------------------- publishing

/**
 * Publishes a live snapshot; never rejects.
 * @param {{includeReplay?: boolean, allowWhileDirty?: boolean, markdown?: string, docHistoryEntries?: any[], currentText?: string, lastActivityAt?: string}} [options]
 */
export async function publishPresence(options = {}) {
  const { includeReplay = false, allowWhileDirty = false } = options;
  const relaxed = includeReplay || allowWhileDirty;
  const gate = publishGate({
    assignment: state.assignment,
    isDirty: relaxed ? false : state.isDirty,
    isActivelyTyping: relaxed ? false : isActivelyTyping(),
  });
  if (gate.reason === 'no-assignment' || gate.reason === 'typing') return;
  if (gate.reason === 'dirty') {
    await saveNow();
    return;
  }
  let candidates = [];
  if (allowWhileDirty) candidates = Array.isArray(options.docHistoryEntries) ? options.docHistoryEntries : state.pendingDocHistory.slice();
  const tail = historyTail(candidates);
  const checkpoint = checkpointDue(tail) ? (typeof options.markdown === 'string' ? options.markdown : state.currentMarkdown) : undefined;
  const generation = historyGeneration.value;
  const focusEvents = state.pendingFocusEvents.slice();
  /** @type {Record<string, unknown>} */
  const request = {
    assignment_id: state.assignment.id,
    student_name: deps.studentName(),
    markdown: allowWhileDirty && typeof options.markdown === 'string' ? options.markdown : undefined,
    doc_history_entries: tail,
    history_base_count: state.liveHistoryAck.acceptedHistoryCount,
    history_base_t: state.liveHistoryAck.latestHistoryT,
    current_text_checkpoint: checkpoint,
    current_text: typeof options.currentText === 'string' ? options.currentText : undefined,
    last_activity_at: typeof options.lastActivityAt === 'string' ? options.lastActivityAt : undefined,
    url_history: Array.isArray(state.urlHistory) ? state.urlHistory : [],
    violations: Array.isArray(state.violations) ? state.violations : [],
    current_url: state.currentUrl ?? null,
    current_url_title: state.currentUrlTitle ?? null,
    focus_events: focusEvents,
    focused: focusedFlag(),
    include_replay: includeReplay,
  };
  for (const k of Object.keys(request)) if (request[k] === undefined) delete request[k];
  try {
    const reply = await publishLiveSession(request);
    if (generation !== historyGeneration.value) return;
    // Only the events this publish carried leave the queue: an overlapping publish may have sent
    // (and removed) some of them already, and events that arrived meanwhile must stay.
    const sentEvents = new Set(focusEvents);
    state.pendingFocusEvents = state.pendingFocusEvents.filter((e) => !sentEvents.has(e));
    applyPublishAck(reply, tail, checkpoint !== undefined);
    deps.markBackendReachable('presence-publish');
  } catch {
    if (generation !== historyGeneration.value) return;
    deps.markBackendUnavailable('presence-publish-failed');
    state.liveHistoryAck.needsCheckpoint = true;
  }
}

export function scheduleLiveTextPublish() {
  if (!state.assignment || !state.editorView || publishState.liveTextPublishTimer) return;
  publishState.liveTextPublishTimer = setTimeout(() => {
    publishState.liveTextPublishTimer = null;
    void flushLiveTextPublish();
  }, timing.liveTextPublishMs);
}

export async function flushLiveTextPublish() {
  if (!state.assignment || !state.editorView) return;
  if (state.liveTextPublishInFlight) {
    publishState.liveTextPublishQueued = true;
    return;
  }
  const generation = historyGeneration.value;
  state.liveTextPublishInFlight = true;
  try {
    snapshotDocHistory();
    await publishPresence({
      allowWhileDirty: true,
      markdown: state.currentMarkdown,
      docHistoryEntries: state.pendingDocHistory.slice(),
      currentText: deps.currentPlainText(),
      lastActivityAt: lastActivityTimestamp(),
    });
  } finally {
    state.liveTextPublishInFlight = false;
    const queued = publishState.liveTextPublishQueued;
    publishState.liveTextPublishQueued = false;
    if (queued && generation === historyGeneration.value) scheduleLiveTextPublish();
  }
}

// ---------------------------------------------------------------- opening

/**
 * Starts the history of an opening on the stored text. A local draft that wins is recorded at once
 * as an ordinary change on the replay clock, so that the saved history always replays to the saved
 * text. Unsent focus events from before the opening belong to no assignment and are dropped.
 * @param {{assignmentId: string, persistedMarkdown: unknown, localDraft: any, docHistoryCount?: unknown, docHistoryLastTMs?: unknown, nowMs?: number}} o
 */
export function beginDocument({ assignmentId, persistedMarkdown, localDraft, docHistoryCount, docHistoryLastTMs, nowMs = clock.now() }) {
  const stored = typeof persistedMarkdown === 'string' ? persistedMarkdown : '';
  const decision = recoverLocalDraft({ persistedMarkdown: stored, localDraft });
  state.persistedMarkdown = stored;
  state.pendingFocusEvents = [];
  initDocHistory({ markdown: stored, docHistoryLastTMs: Number(docHistoryLastTMs) || 0, nowMs });
  if (decision.recoveredLocally) recordDocChange(decision.markdown, nowMs);
  state.isDirty = decision.dirty;
  resetLiveAck(assignmentId, docHistoryCount, docHistoryLastTMs);
  saveBackoffMs = 0;
  return decision;
}

// ---------------------------------------------------------------- edits, closing, background

/** The cadence's part of a document change, in order. */
export function onDocumentChange() {
  scheduleLiveTextPublish();
  scheduleLocalDraft(snapshotDocHistory);
  scheduleSave();
}

const sleep = (/** @type {number} */ ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Waits while a save is in flight, at most until the deadline (8000 ms from now by default). @param {number} [deadline] */
export async function waitForSaveIdle(deadline = clock.now() + cadenceTiming.closeWaitMs) {
  while (state.saveInFlight && clock.now() < deadline) await sleep(cadenceTiming.closeWaitStepMs);
}

export async function flushBeforeClose() {
  if (!state.assignment || !state.editorView) return;
  // One deadline for the whole close: a hanging save holds the close up once, not twice.
  const deadline = clock.now() + cadenceTiming.closeWaitMs;
  await waitForSaveIdle(deadline);
  await saveNow({ force: true, forceReplay: true });
  await waitForSaveIdle(deadline);
  await publishPresence({
    includeReplay: true,
    allowWhileDirty: true,
    markdown: state.currentMarkdown,
    docHistoryEntries: state.pendingDocHistory.slice(),
    currentText: deps.currentPlainText(),
    lastActivityAt: lastActivityTimestamp(),
  });
}

/**
 * The page's part of the program ending: the draft kept and the text saved, until the deadline. A
 * save already on its way is waited for, and what changed while it flew is saved after it (a save
 * queued behind it would otherwise wait for the typing pause). The shell bounds the wait too.
 * @param {number} [deadline]
 */
export async function flushBeforeExit(deadline = clock.now() + cadenceTiming.closeWaitMs) {
  flushDraftForBackgrounding();
  // A save that fails (a full disk) leaves the text dirty: a few tries, not a loop till the deadline.
  for (let tries = 0; tries < 3 && clock.now() < deadline; ) {
    if (state.saveInFlight) {
      await sleep(cadenceTiming.closeWaitStepMs);
      continue;
    }
    if (!state.assignment || !state.isDirty) return;
    tries += 1;
    await saveNow({ force: true, forceReplay: true });
  }
}

export function flushDraftForBackgrounding() {
  if (!state.assignment || !state.isDirty) return;
  snapshotDocHistory();
  storeLocalDraft();
  void saveNow({ force: true, forceReplay: true });
}

/** Stops the cadence's timers of the closed document; its unsent focus events go with it. */
export function stopCadence() {
  clearTimeout(state.saveTimer);
  state.saveTimer = null;
  cancelLocalDraft();
  stopDraftTail();
  clearTimeout(publishState.liveTextPublishTimer);
  publishState.liveTextPublishTimer = null;
  clearTimeout(state.editorSnapshotTimer);
  state.editorSnapshotTimer = 0;
  state.pendingFocusEvents = [];
  publishState.liveTextPublishQueued = false;
  saveBackoffMs = 0;
}
