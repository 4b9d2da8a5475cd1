// @ts-check
// Local drafts: the current markdown mirrored into local storage, so that text which has not
// reached the disk survives a crash or a refused save, and is offered again at the next opening.
import { state, storage, timing } from './state.js';

export const draftPrefix = 'penwright-draft:';

/** The student name used in the draft key; the launcher plugs in its resolver. */
export const draftStudent = {
  name: () => 'Student',
};

/** The key of the open assignment's draft, or null without one. */
export function draftKey() {
  const id = state.assignment?.id;
  if (!state.assignment || id == null) return null;
  const student = String(draftStudent.name() ?? '').trim().toLowerCase() || 'student';
  return `${draftPrefix}${id}:${student}`;
}

export function storeLocalDraft() {
  const key = draftKey();
  if (!key) return;
  const record = {
    markdown: typeof state.currentMarkdown === 'string' ? state.currentMarkdown : '',
    savedAt: new Date().toISOString(),
    assignmentTitle: String(state.assignment?.title ?? ''),
  };
  try {
    storage()?.setItem(key, JSON.stringify(record));
  } catch {
    /* a full or disabled store costs only the draft */
  }
}

/** Re-arms the draft timer; the snapshot comes from the caller's snapshot function. @param {() => void} [snapshot] */
export function scheduleLocalDraft(snapshot = () => {}) {
  clearTimeout(state.localDraftTimer);
  state.localDraftTimer = setTimeout(() => {
    state.localDraftTimer = null;
    snapshot();
    storeLocalDraft();
  }, timing.localDraftMs);
}

/** @returns {{markdown: string, savedAt?: string, assignmentTitle?: string} | null} */
export function readLocalDraft() {
  const key = draftKey();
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

export function clearLocalDraft() {
  clearTimeout(state.localDraftTimer);
  state.localDraftTimer = null;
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
 * The text to open: a draft that differs from the stored text wins, whatever its age.
 * @param {{persistedMarkdown?: unknown, localDraft?: any}} options
 */
export function recoverLocalDraft({ persistedMarkdown, localDraft }) {
  const persisted = typeof persistedMarkdown === 'string' ? persistedMarkdown : '';
  const draft = localDraft && typeof localDraft.markdown === 'string' ? localDraft.markdown : '';
  if (draft && draft !== persisted) {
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
