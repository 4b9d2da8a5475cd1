// @ts-check
// The edit history: each change of the saved markdown as one entry {pos, del, ins, t,
// absolute_wall_ms}, stamped on the document's replay clock. The replay clock runs only while the
// document is open and continues across openings, so `t` never repeats or goes back.
import { state, timing } from './state.js';

/** When this opening's replay clock started. */
const replayState = {
  replaySessionStartedAtMs: 0,
};

/** The page's clocks; tests put a fake clock here. */
export const clock = {
  /** Monotonic milliseconds since page load. */
  now: () => (typeof performance !== 'undefined' ? performance.now() : Date.now()),
  /** Wall-clock milliseconds since the epoch. */
  wall: () => Date.now(),
};

const isHigh = (/** @type {number} */ c) => c >= 0xd800 && c <= 0xdbff;
const isLow = (/** @type {number} */ c) => c >= 0xdc00 && c <= 0xdfff;

/** Code points in a text: its code units, a surrogate pair counting once. @param {string} text */
function codePoints(text) {
  let pairs = 0;
  for (let i = 0; i + 1 < text.length; i += 1) {
    if (isHigh(text.charCodeAt(i)) && isLow(text.charCodeAt(i + 1))) {
      pairs += 1;
      i += 1;
    }
  }
  return text.length - pairs;
}

/**
 * The one differing stretch of two texts, positions in code points. The texts are compared by
 * their code units, never split inside a surrogate pair, so a long document's snapshot costs no
 * array of its characters.
 * @param {string} before @param {string} after
 * @returns {{pos: number, del: string, ins: string} | null}
 */
export function diffText(before, after) {
  const a = String(before ?? '');
  const b = String(after ?? '');
  let start = 0;
  while (start < a.length && start < b.length && a.charCodeAt(start) === b.charCodeAt(start)) start += 1;
  // A common high surrogate whose pair differs belongs to the change.
  if (start > 0 && isHigh(a.charCodeAt(start - 1)) && (isLow(a.charCodeAt(start)) || isLow(b.charCodeAt(start)))) start -= 1;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a.charCodeAt(endA - 1) === b.charCodeAt(endB - 1)) {
    endA -= 1;
    endB -= 1;
  }
  // Likewise a common low surrogate whose pair differs.
  while (
    (endA < a.length && isLow(a.charCodeAt(endA)) && endA > start && isHigh(a.charCodeAt(endA - 1))) ||
    (endB < b.length && isLow(b.charCodeAt(endB)) && endB > start && isHigh(b.charCodeAt(endB - 1)))
  ) {
    endA += 1;
    endB += 1;
  }
  const del = a.slice(start, endA);
  const ins = b.slice(start, endB);
  if (!del && !ins) return null;
  return { pos: codePoints(a.slice(0, start)), del, ins };
}

/** Applies one entry to a text; the inverse of diffText. @param {string} text @param {{pos: number, del: string, ins: string}} entry */
export function applyEntry(text, entry) {
  const cps = Array.from(text);
  const del = Array.from(entry.del || '');
  const found = cps.slice(entry.pos, entry.pos + del.length).join('');
  if (found !== (entry.del || '')) throw new Error(`entry at ${entry.pos} deletes ${JSON.stringify(entry.del)}, text has ${JSON.stringify(found)}`);
  return [...cps.slice(0, entry.pos), ...Array.from(entry.ins || ''), ...cps.slice(entry.pos + del.length)].join('');
}

/** A history replayed from a base text. @param {string} base @param {Array<{pos: number, del: string, ins: string}>} entries */
export function replayHistory(base, entries) {
  return entries.reduce((text, e) => applyEntry(text, e), base);
}

/** Moves the replay clock to the given monotonic time; at least 1 ms per entry. @param {number} nowMs */
export function advanceReplayClock(nowMs) {
  const elapsed = Math.max(0, Math.round(nowMs - replayState.replaySessionStartedAtMs));
  const next = Math.max(state.lastDocHistoryT + 1, state.lastDocHistoryT + elapsed);
  state.lastDocHistoryT = next;
  replayState.replaySessionStartedAtMs = nowMs;
  return next;
}

/**
 * Records the change from the last snapshot to the new markdown as a pending entry.
 * @param {string} markdown @param {number} [nowMs] @param {number} [wallMs]
 */
export function recordDocChange(markdown, nowMs = clock.now(), wallMs = clock.wall()) {
  const next = String(markdown ?? '');
  const change = diffText(state.currentMarkdown, next);
  state.currentMarkdown = next;
  if (!change) return null;
  /** @type {{pos: number, del: string, ins: string, t: number, absolute_wall_ms?: number}} */
  const entry = { ...change, t: advanceReplayClock(nowMs) };
  const wall = Math.round(wallMs);
  if (wall > 0) entry.absolute_wall_ms = wall;
  state.pendingDocHistory.push(entry);
  return entry;
}

/** The serialiser of the editor; the workspace plugs in the dialect's, and what follows a snapshot. */
export const historySource = {
  /** @type {() => (string | null)} */
  markdown: () => null,
  /** A snapshot was taken: the editor's document is the one this text was written from. */
  snapshotTaken: (/** @type {string} */ _markdown) => {},
};

/** Serialises the editor and records the change; nothing without an editor. */
export function snapshotDocHistory() {
  if (!state.editorView) return null;
  const markdown = historySource.markdown();
  if (typeof markdown !== 'string') return null;
  const entry = recordDocChange(markdown);
  historySource.snapshotTaken(markdown);
  return entry;
}

/** Starts the history of one opening. @param {{markdown?: string, docHistoryLastTMs?: number, nowMs?: number}} [options] */
export function initDocHistory({ markdown = '', docHistoryLastTMs = 0, nowMs = clock.now() } = {}) {
  state.currentMarkdown = typeof markdown === 'string' ? markdown : '';
  state.pendingDocHistory = [];
  const last = Number(docHistoryLastTMs);
  state.lastDocHistoryT = Number.isFinite(last) && last > 0 ? Math.floor(last) : 0;
  replayState.replaySessionStartedAtMs = nowMs;
  historyGeneration.value += 1;
}

export function resetDocHistory() {
  state.isDirty = false;
  state.currentMarkdown = '';
  state.persistedMarkdown = null;
  state.pendingDocHistory = [];
  state.lastDocHistoryT = 0;
  replayState.replaySessionStartedAtMs = 0;
  historyGeneration.value += 1;
}

/**
 * Which opening the history belongs to. Raised by every start and reset, so that a command reply
 * can tell whether it still answers the document that is open.
 */
export const historyGeneration = { value: 0 };

/** A document change less than the typing window ago. @param {number} [nowMs] */
export function isActivelyTyping(nowMs = clock.now()) {
  return state.lastTypingAtMs > 0 && nowMs - state.lastTypingAtMs < timing.typingWindowMs;
}

/** Any editor activity less than the activity window ago. @param {number} [nowMs] */
export function isEditorActive(nowMs = clock.now()) {
  return state.lastEditorActivityAtMs > 0 && nowMs - state.lastEditorActivityAtMs < timing.editorActivityWindowMs;
}
