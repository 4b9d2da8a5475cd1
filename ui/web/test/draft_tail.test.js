import assert from 'node:assert/strict';
import { test } from 'node:test';
import { IDBFactory } from 'fake-indexeddb';
import { AllSelection, TextSelection } from 'prosemirror-state';
import {
  decodeTailStart,
  draftSnapshotTaken,
  draftTailSaved,
  encodeTailStart,
  newestDraft,
  readTailTexts,
  recoverTail,
  startDraftTail,
  stopDraftTail,
  tailReadBoundMs,
  tailStorage,
  tailTiming,
} from '../src/draft_tail.js';
import { recoverLocalDraft } from '../src/local_draft.js';
import { documentFromMarkdown, rebuildDocument } from '../src/editor.js';
import { localTailStore, indexedTailStore } from '../src/tail_store.js';
import { nestingLimit } from '../src/nesting.js';
import { state } from '../src/state.js';
import { openWorkspace, settle } from './workspace_harness.js';
import { reader, recovered, tailTest, typist } from './tail_harness.js';

/** What the tail's store holds of the open draft. @param {'base' | 'edits'} part */
const stored = (part) => tailStorage.store.get(`penwright-draft:a-1:student:${part}`);
/** @param {'base' | 'edits'} part @param {string} value */
const keep = (part, value) => tailStorage.store.put(`penwright-draft:a-1:student:${part}`, value);
/** The text an opening finds in the tail. */
const tailText = async () => (await recovered()).tail?.draft?.markdown ?? null;

/** A bullet list `depth` levels deep, one item a level. @param {number} depth */
const nestedList = (depth) => Array.from({ length: depth }, (_, d) => `${'  '.repeat(d)}- level ${d + 1}`).join('\n\n');

tailTest('text typed without a pause is kept a moment after each key, as one edit per place, and comes back whole', 'The first paragraph.', async (w, t) => {
  // Ten keys a second for three seconds: the draft, which waits for a pause, is never written.
  for (const ch of ' And words that keep coming without any pause') {
    t.key(ch);
    await w.tick(100);
    const now = await tailText();
    assert.ok(!now || t.markdown().startsWith(now), 'the tail is always an earlier state of the text');
  }
  // What was typed up to the last write is kept; the last keys within the write's delay may not be.
  await w.tick(tailTiming.writeMs);
  const edits = JSON.parse(await stored('edits'));
  assert.equal(edits.steps.length, 1, 'typing at one place merges into one edit');
  const kept = newestDraft((await recovered()).tail);
  assert.equal(kept.markdown, 'The first paragraph. And words that keep coming without any pause');
  assert.equal(kept.markdown, t.markdown());
  // The next opening takes it as the draft it is.
  const decision = recoverLocalDraft({ persistedMarkdown: 'The first paragraph.', localDraft: kept });
  assert.equal(decision.markdown, t.markdown());
  assert.equal(decision.dirty, true);
  assert.match(decision.status, /^Recovered local draft from .+\.$/);
});

tailTest('edits at several places are applied in their order', 'alpha\n\nomega', async (w, t) => {
  t.key('X', 1);
  t.key('Y', t.doc().content.size - 1);
  t.key('Z', 3);
  await w.tick(tailTiming.writeMs);
  assert.equal(await tailText(), t.markdown());
  assert.equal(t.markdown(), 'XaZlpha\n\nomegaY');
});

// The stored text has no blank paragraphs nor blanks at a paragraph's end: a start kept as text
// would read back as another document, on which the edits after it do not apply.
tailTest('the editor\'s document comes back as the editor held it, blank lines and all, with every key typed after a snapshot of it', 'Rain fell.', async (w, t) => {
  t.select(t.doc().content.size - 1);
  t.type(' alpha\n\n');
  // The tail starts from the document with its empty paragraph (as at an opening, or a snapshot
  // after many edits), then a save of its text.
  startDraftTail(t.doc());
  state.persistedMarkdown = t.markdown();
  draftTailSaved();
  t.type('beta ');
  await w.tick(tailTiming.writeMs);
  const { tail } = await recovered();
  assert.match(t.markdown(), /^Rain fell\. alpha\n\nbeta/);
  assert.equal(tail?.markdown, t.markdown());
  assert.ok(tail?.doc.eq(t.doc()), `the document as the editor held it: ${tail?.doc} against ${t.doc()}`);
  assert.equal(tail?.doc.childCount, 3, 'the empty paragraph stays');
  assert.equal(recoverLocalDraft({ persistedMarkdown: state.persistedMarkdown, localDraft: newestDraft(tail) }).markdown, t.markdown());
});

tailTest('a snapshot starts the tail again once its edits are many; a save keeps the tail and names the stored text in it', 'one', async (w, t) => {
  t.key('!');
  await w.tick(tailTiming.writeMs);
  const first = decodeTailStart(await stored('base'));
  // A few edits: the snapshot leaves the tail as it is.
  draftSnapshotTaken(t.doc());
  assert.equal(decodeTailStart(await stored('base'))?.id, first?.id);
  // Many edits, each a place of its own: the snapshot takes the document as the new start.
  for (let i = 0; i < tailTiming.restartSteps; i++) t.key(String(i % 10), i % 2 ? 1 : t.doc().content.size - 1);
  draftSnapshotTaken(t.doc());
  const second = decodeTailStart(await stored('base'));
  assert.notEqual(second?.id, first?.id);
  assert.equal(await tailText(), t.markdown(), 'the old edits are not applied to the new start');
  // Typed while the save flies, then the save reaches the disk: the tail stays, against the new text.
  const sent = t.markdown();
  t.key('?');
  state.persistedMarkdown = sent;
  draftTailSaved();
  assert.equal(await tailText(), t.markdown());
  assert.equal(recoverLocalDraft({ persistedMarkdown: state.persistedMarkdown, localDraft: newestDraft((await recovered()).tail) }).markdown, t.markdown(),
    'the tail was written again against the new stored text, so it is not taken for a stale one');
  // A save of everything typed: the tail's text is the stored text, and no draft is recovered.
  state.persistedMarkdown = t.markdown();
  draftTailSaved();
  const decision = recoverLocalDraft({ persistedMarkdown: t.markdown(), localDraft: newestDraft((await recovered()).tail) });
  assert.equal(decision.recoveredLocally, false);
  assert.notEqual(await stored('base'), null, 'the tail stays: the place the student was points into its document');
});

tailTest('edits are never applied to a document they were not made on', 'base text', async (w, t) => {
  t.key('A');
  await w.tick(tailTiming.writeMs);
  assert.equal(await tailText(), 'base textA');
  // Another document of another size under the same edits: the start alone.
  const start = decodeTailStart(await stored('base'));
  const other = documentFromMarkdown('a longer base text');
  await keep('base', encodeTailStart({ ...start, size: other.content.size, doc: JSON.stringify(other.toJSON()) }));
  assert.equal(await tailText(), 'a longer base text');
  // A start that names another size than its document's is none.
  await keep('base', encodeTailStart({ ...start, size: 99 }));
  assert.equal((await recovered()).tail, null);
  assert.equal(rebuildDocument({ ...start, size: 11 }, [{ stepType: 'replace', from: 40, to: 41 }], 11), null);
  // A start the schema cannot hold is none.
  await keep('base', encodeTailStart({ ...start, doc: '{"type":"doc","content":[{"type":"nothing"}]}' }));
  assert.equal((await recovered()).tail, null);
});

tailTest('a tail whose edits no longer apply gives its start alone, named by the stored text it was made on, not taken over newer saved text', 'Start.', async (w, t) => {
  const made = state.persistedMarkdown;
  t.key('!');
  await w.tick(tailTiming.writeMs);
  // A save of the typing names the new stored text in the edits' record.
  state.persistedMarkdown = t.markdown();
  draftTailSaved();
  // Edits that no longer apply to the start (a step the schema of a later version refuses).
  const edits = JSON.parse(await stored('edits'));
  await keep('edits', JSON.stringify({ ...edits, steps: [{ stepType: 'replace', from: 400, to: 401 }] }));
  const { tail } = await recovered();
  assert.equal(tail?.markdown, made, 'the start alone');
  assert.equal(recoverLocalDraft({ persistedMarkdown: t.markdown(), localDraft: newestDraft(tail) }).markdown, t.markdown(),
    'the saved text opens, not the older start');
});

tailTest('what plugins append to a change is kept with it, and a change the edits cannot reach starts the tail again at once', nestedList(nestingLimit), async (w, t) => {
  // A paste of the whole list into its deepest item: the editor's guard lifts what lands too deep
  // in a transaction of its own, appended to the paste.
  t.change((st) => {
    const at = st.apply(st.tr.setSelection(TextSelection.atEnd(st.doc)));
    return at.tr.replaceSelection(new AllSelection(st.doc).content());
  });
  t.key('!');
  await w.tick(tailTiming.writeMs);
  assert.notEqual(t.markdown(), nestedList(nestingLimit));
  assert.equal(await tailText(), t.markdown(), 'the paste, the lift and the key after them');
  // A change whose edits do not lead to the document: the tail starts from the document as it is,
  // kept at once.
  t.keyWithUntoldFollower('X');
  assert.equal(rebuildDocument(/** @type {any} */ (decodeTailStart(await stored('base'))), [], t.doc().content.size)?.eq(t.doc()), true);
  t.key('Y');
  await w.tick(tailTiming.writeMs);
  assert.equal(await tailText(), t.markdown(), 'the tail follows on after it');
  assert.match(t.markdown(), /^\* \?level 1\n/, 'the change told without its follower is in the text kept');
});

tailTest('every key typed after a save of all the text is kept, from the first one', 'saved', async (w, t) => {
  t.key('.');
  await w.tick(tailTiming.writeMs);
  // The pause: a snapshot, then its save reaches the disk.
  draftSnapshotTaken(t.doc());
  state.persistedMarkdown = t.markdown();
  draftTailSaved();
  // Typing on without a pause: no snapshot comes, yet each key is kept a moment after it.
  for (const ch of ' more') {
    t.key(ch);
    await w.tick(tailTiming.writeMs);
    assert.equal(await tailText(), t.markdown(), `after ${JSON.stringify(ch)}`);
  }
  const decision = recoverLocalDraft({ persistedMarkdown: 'saved.', localDraft: newestDraft((await recovered()).tail) });
  assert.equal(decision.markdown, 'saved. more');
  assert.equal(decision.recoveredLocally, true);
});

tailTest('a tail made on a stored text that has since moved on is not taken over it', 'old', async (w, t) => {
  t.key('s');
  await w.tick(tailTiming.writeMs);
  const left = newestDraft((await recovered()).tail);
  assert.equal(left?.markdown, 'olds');
  assert.deepEqual(recoverLocalDraft({ persistedMarkdown: 'olds and newer', localDraft: left }),
    { markdown: 'olds and newer', dirty: false, recoveredLocally: false, status: '' });
});

test('the tail keeps its start as it is, lines and all, behind a short header; an earlier version\'s text start still reads', () => {
  for (const doc of ['', '{"type":"doc","content":[{"type":"paragraph"}]}', 'a\r\nb \u2028 c 🌧\n\n']) {
    const start = { id: 'k1-2', size: 42, stored: '3-abcdef01', savedAt: '2026-12-15T22:00:00.000Z', doc };
    assert.deepEqual(decodeTailStart(encodeTailStart(start)), start);
  }
  const older = 'penwright-draft-base-1\nold-1\n13\nx\n2026-12-15T22:00:00.000Z\nkept\n\nlines';
  assert.deepEqual(decodeTailStart(older), { id: 'old-1', size: 13, stored: 'x', savedAt: '2026-12-15T22:00:00.000Z', markdown: 'kept\n\nlines' });
  assert.equal(rebuildDocument(/** @type {any} */ (decodeTailStart(older)), [], 13)?.childCount, 2);
  assert.equal(decodeTailStart('{"id":"old","markdown":"x"}'), null, 'a record of another form is no tail');
  assert.equal(decodeTailStart('penwright-draft-base-2\nid-only'), null);
  assert.equal(decodeTailStart(null), null);
});

test('an opening is not held up by a tail store that does not answer, and finds a tail kept in local storage', async () => {
  const w = openWorkspace({ markdown: 'kept' });
  try {
    // A tail an earlier version kept in local storage.
    const older = 'penwright-draft-base-1\nold-1\n6\nx\n2026-12-15T22:00:00.000Z\nkept';
    w.storage.setItem('penwright-draft:a-1:student:base', older);
    // IndexedDB that holds none finds it there.
    tailStorage.store = indexedTailStore(new IDBFactory());
    assert.equal((await readTailTexts()).base, older);
    assert.equal(recoverTail(await readTailTexts(), reader)?.markdown, 'kept');
    // A store that never answers: the read gives up after its bound and takes local storage's.
    tailStorage.store = { get: () => new Promise(() => {}), put: async () => {}, remove: async () => {} };
    let read = null;
    void readTailTexts().then((texts) => {
      read = texts;
    });
    await w.tick(tailReadBoundMs - 1);
    assert.equal(read, null);
    await w.tick(1);
    assert.equal(read?.base, older);
    assert.equal(read?.late, true);
    // A save takes the earlier version's copy out of local storage.
    tailStorage.store = indexedTailStore(new IDBFactory());
    const t = typist('kept');
    draftTailSaved();
    await settle();
    assert.equal(w.storage.getItem('penwright-draft:a-1:student:base'), null);
    assert.equal(t.markdown(), 'kept');
  } finally {
    tailStorage.store = localTailStore;
    stopDraftTail();
    w.close();
  }
});
