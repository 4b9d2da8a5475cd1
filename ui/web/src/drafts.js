// @ts-check
// Local drafts: the current markdown mirrored into local storage, so that text which has not
// reached the disk survives a crash or a refused save, and is offered again at the next opening.
//
// The draft waits for a pause in the typing, and writing it costs a serialisation of the whole
// document, too much for a long one while keys come. So the draft has a tail, kept as the student
// types: the text of the last snapshot (written when the snapshot is taken, which serialised it
// anyway) and the editor's edits since then, written a moment after they come (a few small records,
// as typing merges into one edit per place). The tail is kept where a write is on disk once it
// completes (tail_store.js), in the engine's storage process, which outlives a crash of the page's
// own; so a crash of the page, or of the whole program, loses at most the last moment of typing.
// At the next opening the edits are applied to that text again.
import { state, storage, timing } from './state.js';
import { localTailStore, pageTailStore } from './tail_store.js';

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

// ---------------------------------------------------------------- the draft's tail

export const tailTiming = Object.freeze({
  /** How long after an edit it is written (not re-armed: while keys come, at this pace). */
  writeMs: 250,
});

/**
 * @typedef {{toJSON: () => unknown, merge: (other: any) => any}} Edit an editor step
 * @typedef {(markdown: string, sizeBefore: number, steps: unknown[], sizeAfter: number) => (string | null)} Replay
 */

/** The tail of the open document's draft. */
const tail = {
  /** Names the text the edits start from; the edits' record names it too. */
  id: '',
  /** @type {string | null} */
  baseMarkdown: null,
  /** The size of the editor's document made of that text. */
  baseSize: 0,
  /** @type {Edit[]} */
  edits: [],
  /** The document's size after the last edit taken. */
  size: 0,
  /** Whether the editor's changes are taken; a change they cannot describe starts the tail again. */
  following: false,
  /** Whether the text is in the store; a save of all of it takes it out until the next edit. */
  baseStored: false,
  timer: /** @type {any} */ (null),
};

/** The editor's document as dialect text and its size; the workspace plugs in the editor's. */
export const draftSource = {
  /** @type {() => ({markdown: string, size: number} | null)} */
  document: () => null,
  /** Where the student is in the document: the workspace plugs in the editor's. */
  place: /** @type {() => (import('./place.js').Place | null)} */ (() => null),
};

/** Where the tail is kept; tests put another store in its place. */
export const tailStorage = { store: pageTailStore() };

/** @param {'base' | 'edits' | 'place'} part @param {string | null} [key] the draft's key */
const tailKey = (part, key = draftKey()) => (key ? `${key}:${part}` : null);

let tailIds = 0;
const newTailId = () => `${Date.now().toString(36)}-${(tailIds += 1).toString(36)}`;

/** The stored text's fingerprint, computed once per stored text. */
const stored = { text: /** @type {string | null} */ (null), print: '' };
function storedFingerprint() {
  const text = typeof state.persistedMarkdown === 'string' ? state.persistedMarkdown : '';
  if (stored.text !== text) {
    stored.text = text;
    stored.print = textFingerprint(text);
  }
  return stored.print;
}

/** @param {string | null} key @param {string} value */
function put(key, value) {
  if (key) void tailStorage.store.put(key, value);
}

/**
 * The tail's text as it is kept: a few header lines, then the text itself as it is, which spares
 * writing a long document through JSON (a few milliseconds at 300 pages, at every snapshot).
 * @param {{id: string, size: number, stored: string, savedAt: string, markdown: string}} base
 */
export function encodeTailBase({ id, size, stored, savedAt, markdown }) {
  return `${tailBaseVersion}\n${id}\n${size}\n${stored}\n${savedAt}\n${markdown}`;
}

const tailBaseVersion = 'penwright-draft-base-1';

/** @param {string | null} text */
export function decodeTailBase(text) {
  if (typeof text !== 'string') return null;
  const lines = [];
  let at = 0;
  for (let i = 0; i < 5; i++) {
    const end = text.indexOf('\n', at);
    if (end < 0) return null;
    lines.push(text.slice(at, end));
    at = end + 1;
  }
  if (lines[0] !== tailBaseVersion || !lines[1]) return null;
  return { id: lines[1], size: Number(lines[2]), stored: lines[3], savedAt: lines[4], markdown: text.slice(at) };
}

/**
 * The editor's document is the one made of this text (a snapshot, or the text it was opened on):
 * the tail starts from it, and the text is kept at once.
 * @param {string} markdown @param {number} size the editor document's size
 */
export function startDraftTail(markdown, size) {
  if (!state.assignment || typeof markdown !== 'string') return;
  if (tail.following && tail.baseMarkdown === markdown && tail.edits.length === 0) return;
  clearTimeout(tail.timer);
  tail.timer = null;
  tail.id = newTailId();
  tail.baseMarkdown = markdown;
  tail.baseSize = size;
  tail.edits = [];
  tail.size = size;
  tail.following = true;
  storeTailBase();
  writeDraftPlace();
}

function storeTailBase() {
  if (tail.baseMarkdown === null) return;
  put(tailKey('base'), encodeTailBase({
    id: tail.id, markdown: tail.baseMarkdown, size: tail.baseSize, stored: storedFingerprint(), savedAt: new Date().toISOString(),
  }));
  tail.baseStored = true;
}

/**
 * A change of the editor's document: its edits join the tail, and the tail is written shortly.
 * @param {ReadonlyArray<{steps: Edit[], doc: {content: {size: number}}}>} applied the change and
 *   what plugins appended to it, in order
 * @param {unknown} docNow the editor's document after them
 */
export function followEdit(applied, docNow) {
  if (!tail.following || !state.assignment) return;
  const last = applied[applied.length - 1];
  if (!last || last.doc !== docNow) {
    // The edits do not lead to this document: the tail starts again from the document itself.
    restartDraftTail();
    return;
  }
  for (const tr of applied) {
    for (const step of tr.steps) {
      const previous = tail.edits[tail.edits.length - 1];
      const merged = previous ? previous.merge(step) : null;
      if (merged) tail.edits[tail.edits.length - 1] = merged;
      else tail.edits.push(step);
    }
  }
  tail.size = last.doc.content.size;
  if (!tail.timer) {
    tail.timer = setTimeout(writeDraftTail, tailTiming.writeMs);
  }
}

/** The tail from the editor's document as it is now, kept at once. */
function restartDraftTail() {
  tail.following = false;
  const now = draftSource.document();
  if (now) startDraftTail(now.markdown, now.size);
}

/** Writes the edits taken since the tail's text (and the text first, when a save took it out). */
export function writeDraftTail() {
  clearTimeout(tail.timer);
  tail.timer = null;
  if (!tail.id || !state.assignment) return;
  if (!tail.baseStored) storeTailBase();
  put(tailKey('edits'), JSON.stringify({
    id: tail.id,
    size: tail.size,
    stored: storedFingerprint(),
    steps: tail.edits.map((e) => e.toJSON()),
    savedAt: new Date().toISOString(),
  }));
  // Written after the edits, in one order with them: the place never names text the edits lack.
  writeDraftPlace();
}

// Where the student was (the selection and the scroll) is kept beside the tail, so that a page the
// program loads again after a crash puts the caret and the view back, and the keys typed next land
// where the student left off. It is written a moment after the caret moves or the view scrolls, and
// with every write of the tail, whose text it points into.
const place = { timer: /** @type {any} */ (null), held: /** @type {import('./place.js').Place | null} */ (null) };

/**
 * Until a page that came back after a crash has put the student's place back, the place kept is the
 * one it puts back: a second crash meanwhile finds it again, not the top of the text the opening
 * shows for a moment.
 * @param {import('./place.js').Place | null} kept
 */
export function holdDraftPlace(kept) {
  place.held = kept;
}

/** The place is back on the screen: from now on the editor's own is kept. */
export function releaseDraftPlace() {
  place.held = null;
  writeDraftPlace();
}

/** The caret moved or the view scrolled: the place is written shortly (not re-armed). */
export function notePlaceMoved() {
  if (!tail.id || !state.assignment || place.timer) return;
  place.timer = setTimeout(() => {
    place.timer = null;
    writeDraftPlace();
  }, tailTiming.writeMs);
}

function writeDraftPlace() {
  clearTimeout(place.timer);
  place.timer = null;
  if (!tail.id || !state.assignment) return;
  // Edits still waiting go first (their write writes the place after them): a place never points
  // into text the kept edits lack.
  if (tail.timer) {
    writeDraftTail();
    return;
  }
  const now = place.held ?? draftSource.place();
  if (now) put(tailKey('place'), JSON.stringify(now));
}

/**
 * A save reached the disk with this text: a tail that holds nothing more goes from the store (its
 * text is written again with the first edit after the save); one that does is written again
 * against the new stored text.
 * @param {string} savedMarkdown
 */
export function draftTailSaved(savedMarkdown) {
  if (!tail.id) return;
  if (tail.baseMarkdown === savedMarkdown && tail.edits.length === 0) {
    clearTimeout(tail.timer);
    tail.timer = null;
    tail.baseStored = false;
    for (const part of /** @type {const} */ (['base', 'edits'])) {
      const key = tailKey(part);
      if (!key) continue;
      void tailStorage.store.remove(key);
      // A tail kept in local storage (an earlier version, or a page whose IndexedDB failed) goes too.
      if (tailStorage.store !== localTailStore) void localTailStore.remove(key);
    }
    return;
  }
  writeDraftTail();
}

/** The document closed: the tail is no longer followed; what it wrote stays. */
export function stopDraftTail() {
  clearTimeout(tail.timer);
  clearTimeout(place.timer);
  place.timer = null;
  place.held = null;
  Object.assign(tail, { id: '', baseMarkdown: null, baseSize: 0, edits: [], size: 0, following: false, baseStored: false, timer: null });
}

/** How long an opening waits for the tail's store before it opens without what the store holds. */
export const tailReadBoundMs = 3000;

/**
 * The tail's two texts as kept for a draft's key (reading waits for the writes asked for before).
 * A store that does not answer within the bound holds up no opening: the tail kept in local storage,
 * if any, is read instead, and so is one kept there when the store holds none.
 * @param {string | null} [key] @returns {Promise<TailTexts>}
 */
export async function readTailTexts(key = draftKey()) {
  /** @param {import('./tail_store.js').TailStore} store @returns {Promise<TailTexts>} */
  const readFrom = async (store) => {
    const [base, edits, where] = await Promise.all(/** @type {const} */ (['base', 'edits', 'place']).map((part) => {
      const at = tailKey(part, key);
      return at ? store.get(at) : Promise.resolve(null);
    }));
    return { base, edits, place: where };
  };
  if (tailStorage.store === localTailStore) return readFrom(localTailStore);
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), tailReadBoundMs);
  });
  const kept = /** @type {TailTexts | null} */ (await Promise.race([readFrom(tailStorage.store), late]));
  clearTimeout(timer);
  if (kept?.base) return kept;
  // A save of all the text took the tail's text out, but not the place: the stored text is the one it points into.
  const local = await readFrom(localTailStore);
  return { ...local, place: kept?.place ?? local.place, ...(kept ? {} : { late: true }) };
}

/** late: the store did not answer within the bound. @typedef {{base: string | null, edits: string | null, place?: string | null, late?: boolean}} TailTexts */

/** @param {string | null} text */
function parseRecord(text) {
  try {
    const record = text ? JSON.parse(text) : null;
    return record && typeof record === 'object' ? record : null;
  } catch {
    return null;
  }
}

/**
 * The text a tail keeps, as a draft record (its base: the stored text it was made on), or null.
 * Without the editor's replay, or when the edits do not apply to the text, the text alone.
 * @param {TailTexts} texts @param {Replay | null} replay
 */
export function draftFromTail(texts, replay) {
  const base = decodeTailBase(texts.base);
  if (!base) return null;
  const edits = parseRecord(texts.edits);
  let markdown = base.markdown;
  let savedAt = base.savedAt;
  let on = base.stored;
  if (edits && edits.id === base.id && Array.isArray(edits.steps)) {
    on = edits.stored;
    const replayed = edits.steps.length && replay ? replay(base.markdown, Number(base.size), edits.steps, Number(edits.size)) : null;
    if (typeof replayed === 'string') {
      markdown = replayed;
      savedAt = edits.savedAt;
    }
  }
  if (!markdown) return null;
  return { markdown, savedAt: typeof savedAt === 'string' ? savedAt : '', assignmentTitle: String(state.assignment?.title ?? ''), base: on };
}

/** The open assignment's tail as a draft record. @param {Replay | null} replay */
export async function readDraftTail(replay) {
  return draftFromTail(await readTailTexts(), replay);
}

/**
 * The newest text kept locally of an assignment: its tail's, unless the draft is newer.
 * @param {TailTexts} texts the tail's, from readTailTexts @param {Replay | null} replay
 * @param {string | null} [key] the draft's key
 */
export function newestDraft(texts, replay, key = draftKey()) {
  const draft = readLocalDraft(key);
  const fromTail = draftFromTail(texts, replay);
  if (!fromTail) return draft;
  if (draft && String(draft.savedAt ?? '') > fromTail.savedAt) return draft;
  return fromTail;
}

/** The newest text kept locally of the open assignment. @param {Replay | null} replay */
export async function readNewestDraft(replay) {
  return newestDraft(await readTailTexts(), replay);
}
