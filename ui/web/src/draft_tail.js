// @ts-check
// The draft's tail. The local draft (local_draft.js) waits for a pause in the typing, and writing
// it costs a serialisation of the whole document, too much for a long one while keys come. So the
// draft has a tail, kept as the student types: the editor's document at a start (the opening, or a
// snapshot once the edits since the last start are many), kept as the editor holds it, blank
// paragraphs and all, so that the edits after it apply to exactly the document they were made on;
// and the editor's edits since then, written a moment after they come (a few small records, as
// typing merges into one edit per place). The tail is kept where a write is on disk once it
// completes (tail_store.js), in the engine's storage process, which outlives a crash of the page's
// own; so a crash of the page, or of the whole program, loses at most the last moment of typing.
// At the next opening the edits are applied to that document again. A save leaves the tail in the
// store (the place the student was points into its document) and names the stored text in it.
import { draftKey, readLocalDraft, textFingerprint } from './local_draft.js';
import { state } from './state.js';
import { localTailStore, pageTailStore } from './tail_store.js';

/** @typedef {import('prosemirror-model').Node} PMNode */

export const tailTiming = Object.freeze({
  /** How long after an edit it is written (not re-armed: while keys come, at this pace). */
  writeMs: 250,
  /** A snapshot starts the tail again once the edits since its start are this many, or this long as written. */
  restartSteps: 64,
  restartLength: 64 * 1024,
});

/** @typedef {{toJSON: () => unknown, merge: (other: any) => any, getMap: () => {map: (pos: number, assoc?: number) => number}}} Edit an editor step */

/** The tail of the open document's draft. */
const tail = {
  /** Names the start the edits follow; the edits' record names it too. */
  id: '',
  /** The editor's document the edits start from. @type {PMNode | null} */
  start: null,
  /** @type {Edit[]} */
  edits: [],
  /** How many edits were taken since the start, merged ones too: with the id, names the document they lead to. */
  taken: 0,
  /** The document's size after the last edit taken. */
  size: 0,
  /** Whether the editor's changes are taken; a change they cannot describe starts the tail again. */
  following: false,
  /** How long the edits' record was when last written. */
  writtenLength: 0,
  timer: /** @type {any} */ (null),
};

/** What goes with the tail: the place the student was is written after each write of the edits, and moves with each edit. */
export const tailFollowers = {
  /** @type {Array<() => void>} */
  written: [],
  /** @type {Array<(edits: readonly Edit[]) => void>} */
  edited: [],
  /** @type {Array<() => void>} */
  stopped: [],
};

/** The editor's document; the workspace plugs in the editor's. */
export const draftSource = {
  /** @type {() => (PMNode | null)} */
  document: () => null,
};

/** Where the tail is kept; tests put another store in its place. */
export const tailStorage = { store: pageTailStore() };

/** @param {'base' | 'edits' | 'place'} part @param {string | null} [key] the draft's key */
const tailKey = (part, key = draftKey()) => (key ? `${key}:${part}` : null);

/** Writes a part of the open draft's tail (the writes keep their order). @param {'base' | 'edits' | 'place'} part @param {string} value */
export function putTailPart(part, value) {
  const key = tailKey(part);
  if (key) void tailStorage.store.put(key, value);
}

let tailIds = 0;
const newTailId = () => `${Date.now().toString(36)}-${(tailIds += 1).toString(36)}`;

/** The document the edits taken lead to, by name ("" without a tail): a place kept names it. */
export const tailStamp = () => (tail.id ? `${tail.id}:${tail.taken}` : '');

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

// ---------------------------------------------------------------- the start as kept

const startVersion = 'penwright-draft-base-2';
/** An earlier version kept dialect text as the start. */
const textStartVersion = 'penwright-draft-base-1';

/**
 * @typedef {{id: string, size: number, stored: string, savedAt: string, doc?: string, markdown?: string}} TailStart
 *   doc: the editor's document as JSON text; markdown: dialect text (an earlier version's start)
 */

/**
 * The start as it is kept: a few header lines, then the document's JSON as it is.
 * @param {{id: string, size: number, stored: string, savedAt: string, doc: string}} start
 */
export function encodeTailStart({ id, size, stored, savedAt, doc }) {
  return `${startVersion}\n${id}\n${size}\n${stored}\n${savedAt}\n${doc}`;
}

/** @param {string | null} text @returns {TailStart | null} */
export function decodeTailStart(text) {
  if (typeof text !== 'string') return null;
  const lines = [];
  let at = 0;
  for (let i = 0; i < 5; i++) {
    const end = text.indexOf('\n', at);
    if (end < 0) return null;
    lines.push(text.slice(at, end));
    at = end + 1;
  }
  const [version, id, size, storedPrint, savedAt] = lines;
  if ((version !== startVersion && version !== textStartVersion) || !id) return null;
  const head = { id, size: Number(size), stored: storedPrint, savedAt };
  return version === startVersion ? { ...head, doc: text.slice(at) } : { ...head, markdown: text.slice(at) };
}

// ---------------------------------------------------------------- following the editor

/**
 * The tail starts from the editor's document as it is now (the opening's, or one the edits cannot
 * reach), kept at once.
 * @param {PMNode | null} doc
 */
export function startDraftTail(doc) {
  if (!state.assignment || !doc) return;
  clearTimeout(tail.timer);
  Object.assign(tail, { id: newTailId(), start: doc, edits: [], taken: 0, size: doc.content.size, following: true, writtenLength: 0, timer: null });
  putTailPart('base', encodeTailStart({
    id: tail.id, size: tail.size, stored: storedFingerprint(), savedAt: new Date().toISOString(), doc: JSON.stringify(doc.toJSON()),
  }));
  for (const f of tailFollowers.written) f();
}

/**
 * A snapshot of the editor's document: the tail starts again from it once the edits since its start
 * are many (each write of the edits writes them all), else it goes on.
 * @param {PMNode | null} doc
 */
export function draftSnapshotTaken(doc) {
  if (tail.following && tail.edits.length < tailTiming.restartSteps && tail.writtenLength < tailTiming.restartLength) return;
  startDraftTail(doc);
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
    tail.following = false;
    startDraftTail(draftSource.document());
    return;
  }
  for (const tr of applied) {
    for (const step of tr.steps) {
      const previous = tail.edits[tail.edits.length - 1];
      const merged = previous ? previous.merge(step) : null;
      if (merged) tail.edits[tail.edits.length - 1] = merged;
      else tail.edits.push(step);
      tail.taken += 1;
    }
    for (const f of tailFollowers.edited) f(tr.steps);
  }
  tail.size = last.doc.content.size;
  if (!tail.timer) {
    tail.timer = setTimeout(writeDraftTail, tailTiming.writeMs);
  }
}

/** Writes the edits taken since the start; what goes with the tail is written after them. */
export function writeDraftTail() {
  clearTimeout(tail.timer);
  tail.timer = null;
  if (!tail.id || !state.assignment) return;
  const record = JSON.stringify({
    id: tail.id,
    size: tail.size,
    taken: tail.taken,
    stored: storedFingerprint(),
    steps: tail.edits.map((e) => e.toJSON()),
    savedAt: new Date().toISOString(),
  });
  tail.writtenLength = record.length;
  putTailPart('edits', record);
  for (const f of tailFollowers.written) f();
}

/** Edits waiting for their write are written now. Answers whether there were any. */
export function flushDraftTail() {
  if (!tail.timer) return false;
  writeDraftTail();
  return true;
}

/**
 * A save reached the disk: the edits' record is written again, naming the new stored text, so that
 * the tail is not taken for one made on an older text.
 */
export function draftTailSaved() {
  if (!tail.id) return;
  writeDraftTail();
  // A tail kept in local storage (an earlier version, or a page whose IndexedDB failed) goes.
  if (tailStorage.store === localTailStore) return;
  for (const part of /** @type {const} */ (['base', 'edits'])) {
    const key = tailKey(part);
    if (key) void localTailStore.remove(key);
  }
}

/** The document closed: the tail is no longer followed; what it wrote stays. */
export function stopDraftTail() {
  clearTimeout(tail.timer);
  Object.assign(tail, { id: '', start: null, edits: [], taken: 0, size: 0, following: false, writtenLength: 0, timer: null });
  for (const f of tailFollowers.stopped) f();
}

// ---------------------------------------------------------------- reading it back

/** How long an opening waits for the tail's store before it opens without what the store holds. */
export const tailReadBoundMs = 3000;

/** late: the store did not answer within the bound. @typedef {{base: string | null, edits: string | null, place?: string | null, late?: boolean}} TailTexts */

/**
 * The tail's texts as kept for a draft's key (reading waits for the writes asked for before).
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
  const local = await readFrom(localTailStore);
  return { ...local, place: kept?.place ?? local.place, ...(kept ? {} : { late: true }) };
}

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
 * What rebuilds the editor's document from a tail: the editor kit's.
 * @typedef {{
 *   rebuildDocument: (start: TailStart, steps: unknown[], sizeAfter: number) => (PMNode | null),
 *   serializeDocument: (doc: PMNode) => string,
 * }} TailReader
 */

/**
 * @typedef {{
 *   doc: PMNode, markdown: string, stamp: string,
 *   draft: {markdown: string, savedAt: string, assignmentTitle: string, base: string} | null,
 * }} RecoveredTail doc: the editor's document the tail kept (its edits applied), as the editor held
 *   it; markdown: its dialect text; stamp: names it as a place kept names it; draft: the text as a
 *   draft record (its base: the stored text it was made on), null for an empty text
 */

/**
 * The document a tail keeps, or null. When the edits do not apply to its start, the start alone.
 * @param {TailTexts} texts @param {TailReader | null} reader @returns {RecoveredTail | null}
 */
export function recoverTail(texts, reader) {
  const start = decodeTailStart(texts.base);
  if (!start || !reader) return null;
  const edits = parseRecord(texts.edits);
  const ours = Boolean(edits && edits.id === start.id && Array.isArray(edits.steps));
  let doc = ours ? reader.rebuildDocument(start, edits.steps, Number(edits.size)) : null;
  const followed = Boolean(doc);
  if (!doc) doc = reader.rebuildDocument(start, [], start.size);
  if (!doc) return null;
  const markdown = reader.serializeDocument(doc);
  const savedAt = followed ? edits.savedAt : start.savedAt;
  const taken = followed && Number.isInteger(edits.taken) ? edits.taken : 0;
  return {
    doc,
    markdown,
    stamp: `${start.id}:${taken}`,
    draft: markdown ? {
      markdown,
      savedAt: typeof savedAt === 'string' ? savedAt : '',
      assignmentTitle: String(state.assignment?.title ?? ''),
      // The stored text the edits were written against, when they are what came back; else the start's.
      base: followed ? edits.stored : start.stored,
    } : null,
  };
}

/**
 * The newest text kept locally of an assignment: its tail's, unless the draft is newer.
 * @param {RecoveredTail | null} recovered the tail's, from recoverTail @param {string | null} [key] the draft's key
 */
export function newestDraft(recovered, key = draftKey()) {
  const draft = readLocalDraft(key);
  const fromTail = recovered?.draft;
  if (!fromTail) return draft;
  if (draft && String(draft.savedAt ?? '') > fromTail.savedAt) return draft;
  return fromTail;
}
