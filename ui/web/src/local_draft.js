// @ts-check
// The local draft: the current markdown mirrored into local storage, so that text which has not
// reached the disk survives a crash or a refused save, and is offered again at the next opening.
// It waits for a pause in the typing; what comes between pauses is kept by the draft's tail
// (draft_tail.js).
import { state, storage, timing } from './state.js';

/** The local draft's pending write. */
const draftState = {
  localDraftTimer: /** @type {any} */ (null),
};

export const draftPrefix = 'penwright-draft:';

/** The student name used in the draft key; the launcher plugs in its resolver. */
export const draftStudent = {
  name: () => 'Student',
};

/** The key of the open assignment's draft, or null without one. */
export function draftKey() {
  const id = state.assignment?.id;
  if (!state.assignment || id == null) return null;
  return draftKeyFor(id);
}

/** The key of an assignment's draft for the student. @param {unknown} id */
export function draftKeyFor(id) {
  const student = String(draftStudent.name() ?? '').trim().toLowerCase() || 'student';
  return `${draftPrefix}${id}:${student}`;
}

export function storeLocalDraft() {
  const key = draftKey();
  if (!key) return;
  /** @type {{markdown: string, savedAt: string, assignmentTitle: string, base?: string}} */
  const record = {
    markdown: typeof state.currentMarkdown === 'string' ? state.currentMarkdown : '',
    savedAt: new Date().toISOString(),
    assignmentTitle: String(state.assignment?.title ?? ''),
  };
  if (typeof state.persistedMarkdown === 'string') record.base = textFingerprint(state.persistedMarkdown);
  try {
    storage()?.setItem(key, JSON.stringify(record));
  } catch {
    /* a full or disabled store costs only the draft */
  }
}

/** Re-arms the draft timer; the snapshot comes from the caller's snapshot function. @param {() => void} [snapshot] */
export function scheduleLocalDraft(snapshot = () => {}) {
  clearTimeout(draftState.localDraftTimer);
  draftState.localDraftTimer = setTimeout(() => {
    draftState.localDraftTimer = null;
    snapshot();
    storeLocalDraft();
  }, timing.localDraftMs);
}

/** @param {string | null} [key] @returns {{markdown: string, savedAt?: string, assignmentTitle?: string} | null} */
export function readLocalDraft(key = draftKey()) {
  if (!key) return null;
  try {
    const text = storage()?.getItem(key);
    if (!text) return null;
    const record = JSON.parse(text);
    if (!record || typeof record.markdown !== 'string' || !record.markdown) return null;
    return record;
  } catch {
    return null;
  }
}

/** Drops the pending write of the draft; what is stored stays. */
export function cancelLocalDraft() {
  clearTimeout(draftState.localDraftTimer);
  draftState.localDraftTimer = null;
}

export function clearLocalDraft() {
  cancelLocalDraft();
  const key = draftKey();
  if (!key) return;
  try {
    storage()?.removeItem(key);
  } catch {
    /* nothing to clear */
  }
}

/** @param {string} savedAt */
function localTime(savedAt) {
  const d = new Date(savedAt);
  return Number.isNaN(d.getTime()) ? savedAt : d.toLocaleString();
}

/**
 * A short fingerprint of a text (FNV-1a over its UTF-16 code units, as hex): enough to tell whether
 * the store still holds the text a draft was made on.
 * @param {string} text
 */
export function textFingerprint(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return `${text.length.toString(16)}-${h.toString(16).padStart(8, '0')}`;
}

/**
 * Whether the store moved on since the draft was made. Every save after a draft carries text at
 * least as new as the draft, so such a draft is older than the stored text: one whose removal did
 * not reach the disk before the program ended (local storage is written behind). A draft without
 * its base (from an earlier version) is never called stale.
 * @param {any} localDraft @param {string} persisted
 */
function draftIsStale(localDraft, persisted) {
  return typeof localDraft?.base === 'string' && localDraft.base !== textFingerprint(persisted);
}

/**
 * The text to open: a draft that differs from the stored text wins, whatever its age, unless the
 * store moved on since it was made.
 * @param {{persistedMarkdown?: unknown, localDraft?: any}} options
 */
export function recoverLocalDraft({ persistedMarkdown, localDraft }) {
  const persisted = typeof persistedMarkdown === 'string' ? persistedMarkdown : '';
  const draft = localDraft && typeof localDraft.markdown === 'string' ? localDraft.markdown : '';
  if (draft && draft !== persisted && !draftIsStale(localDraft, persisted)) {
    const savedAt = typeof localDraft.savedAt === 'string' ? localDraft.savedAt : '';
    return {
      markdown: draft,
      dirty: true,
      recoveredLocally: true,
      status: savedAt ? `Recovered local draft from ${localTime(savedAt)}.` : 'Recovered local draft.',
    };
  }
  return { markdown: persisted, dirty: false, recoveredLocally: false, status: '' };
}
