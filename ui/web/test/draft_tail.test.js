import assert from 'node:assert/strict';
import { test } from 'node:test';
import { IDBFactory } from 'fake-indexeddb';
import { AllSelection, EditorState, TextSelection } from 'prosemirror-state';
import { serializeDocument } from '../src/dialect.js';
import {
  decodeTailBase,
  draftSource,
  draftTailSaved,
  encodeTailBase,
  followEdit,
  holdDraftPlace,
  notePlaceMoved,
  readDraftTail,
  readNewestDraft,
  readTailTexts,
  recoverLocalDraft,
  releaseDraftPlace,
  startDraftTail,
  stopDraftTail,
  tailReadBoundMs,
  tailStorage,
  tailTiming,
} from '../src/drafts.js';
import { documentFromMarkdown, replayEdits } from '../src/editor.js';
import { localTailStore, indexedTailStore } from '../src/tail_store.js';
import { parsePlace } from '../src/place.js';
import { nestingLimit, nestingPlugin } from '../src/nesting.js';
import { state } from '../src/state.js';
import { openWorkspace, settle } from './workspace_harness.js';

/**
 * An editor's state the test types into, with the editor's own plugins, as the editor's transaction
 * hook reports each change: the change and what plugins appended to it.
 */
function typist(markdown) {
  let st = EditorState.create({ doc: documentFromMarkdown(markdown), plugins: [nestingPlugin()] });
  const view = { get state() { return st; } };
  state.editorView = /** @type {any} */ (view);
  state.persistedMarkdown = markdown;
  draftSource.document = () => ({ markdown: serializeDocument(st.doc), size: st.doc.content.size });
  startDraftTail(markdown, st.doc.content.size);
  /** @param {import('prosemirror-state').Transaction} tr */
  const dispatch = (tr) => {
    const { state: next, transactions } = st.applyTransaction(tr);
    st = next;
    followEdit(transactions, st.doc);
  };
  return {
    /** One key: a letter inserted at the given position (the end of the text by default). */
    key(ch, at = st.doc.content.size - 1) {
      dispatch(st.tr.insertText(ch, at));
    },
    /** Any change of the editor's state. @param {(s: EditorState) => import('prosemirror-state').Transaction} make */
    change(make) {
      dispatch(make(st));
    },
    /** A key another change followed, told without it: the edits do not lead to the document. */
    keyWithUntoldFollower(ch) {
      const tr = st.tr.insertText(ch, st.doc.content.size - 1);
      const first = st.apply(tr);
      st = first.apply(first.tr.insertText('?', 3));
      followEdit([tr], st.doc);
    },
    select(from) {
      st = st.apply(st.tr.setSelection(TextSelection.create(st.doc, from)));
    },
    markdown: () => serializeDocument(st.doc),
    doc: () => st.doc,
  };
}

/** What the tail's store holds of the open draft. @param {'base' | 'edits'} part */
const stored = (part) => tailStorage.store.get(`penwright-draft:a-1:student:${part}`);
/** @param {'base' | 'edits'} part @param {string} value */
const keep = (part, value) => tailStorage.store.put(`penwright-draft:a-1:student:${part}`, value);

/**
 * A test of the tail in each of its stores, local storage (a page without IndexedDB) and IndexedDB
 * (a new database each time), on an open workspace whose editor holds `markdown`.
 * @param {string} name @param {string} markdown
 * @param {(w: ReturnType<typeof openWorkspace>, t: ReturnType<typeof typist>) => Promise<void>} fn
 */
function tailTest(name, markdown, fn) {
  for (const [where, make] of /** @type {const} */ ([['local storage', () => localTailStore], ['IndexedDB', () => indexedTailStore(new IDBFactory())]])) {
    test(`${name} (${where})`, async () => {
      tailStorage.store = make();
      const w = openWorkspace({ markdown });
      try {
        await fn(w, typist(markdown));
      } finally {
        stopDraftTail();
        w.close();
        tailStorage.store = localTailStore;
      }
    });
  }
}

/** A bullet list `depth` levels deep, one item a level. @param {number} depth */
const nestedList = (depth) => Array.from({ length: depth }, (_, d) => `${'  '.repeat(d)}- level ${d + 1}`).join('\n\n');

tailTest('text typed without a pause is kept a moment after each key, as one edit per place, and comes back whole', 'The first paragraph.', async (w, t) => {
  // Ten keys a second for three seconds: the draft, which waits for a pause, is never written.
  for (const ch of ' And words that keep coming without any pause') {
    t.key(ch);
    await w.tick(100);
    const now = await readDraftTail(replayEdits);
    assert.ok(!now || t.markdown().startsWith(now.markdown), 'the tail is always an earlier state of the text');
  }
  // What was typed up to the last write is kept; the last keys within the write's delay may not be.
  await w.tick(tailTiming.writeMs);
  const edits = JSON.parse(await stored('edits'));
  assert.equal(edits.steps.length, 1, 'typing at one place merges into one edit');
  const kept = await readNewestDraft(replayEdits);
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
  assert.equal((await readDraftTail(replayEdits)).markdown, t.markdown());
  assert.equal(t.markdown(), 'XaZlpha\n\nomegaY');
});

tailTest('a snapshot starts the tail again; a save of it removes the tail, edits after the save stay', 'one', async (w, t) => {
  t.key('!');
  await w.tick(tailTiming.writeMs);
  // The snapshot a save takes: the tail starts from its text.
  startDraftTail(t.markdown(), t.doc().content.size);
  assert.equal((await stored('edits')) !== null, true, 'the old edits stay until replaced');
  assert.equal((await readDraftTail(replayEdits)).markdown, 'one!', 'edits of another start are not applied to the new text');
  // Typed while the save flies, then the save reaches the disk.
  t.key('?');
  state.persistedMarkdown = 'one!';
  draftTailSaved('one!');
  assert.equal((await readDraftTail(replayEdits)).markdown, 'one!?');
  assert.equal(recoverLocalDraft({ persistedMarkdown: 'one!', localDraft: await readNewestDraft(replayEdits) }).markdown, 'one!?',
    'the tail was written again against the new stored text, so it is not taken for a stale one');
  // A save of everything typed: nothing is left to keep.
  startDraftTail(t.markdown(), t.doc().content.size);
  state.persistedMarkdown = 'one!?';
  draftTailSaved('one!?');
  assert.equal(await readDraftTail(replayEdits), null);
  assert.equal(await stored('base'), null);
});

tailTest('edits are never applied to a text they were not made on', 'base text', async (w, t) => {
  t.key('A');
  await w.tick(tailTiming.writeMs);
  assert.equal((await readDraftTail(replayEdits)).markdown, 'base textA');
  // Another text of another size under the same edits: the text alone.
  const base = decodeTailBase(await stored('base'));
  await keep('base', encodeTailBase({ ...base, markdown: 'a longer base text' }));
  assert.equal((await readDraftTail(replayEdits)).markdown, 'a longer base text');
  assert.equal(replayEdits('base text', 11, [{ stepType: 'replace', from: 40, to: 41 }], 11), null);
  // Without the editor's replay the text alone is kept.
  await keep('base', encodeTailBase(base));
  assert.equal((await readDraftTail(null)).markdown, 'base text');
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
  assert.equal((await readDraftTail(replayEdits)).markdown, t.markdown(), 'the paste, the lift and the key after them');
  // A change whose edits do not lead to the document: the tail's text is the document as it is,
  // kept at once.
  t.keyWithUntoldFollower('X');
  assert.equal(decodeTailBase(await stored('base')).markdown, t.markdown());
  t.key('Y');
  await w.tick(tailTiming.writeMs);
  assert.equal((await readDraftTail(replayEdits)).markdown, t.markdown(), 'the tail follows on after it');
  assert.match(t.markdown(), /^\* \?level 1\n/, 'the change told without its follower is in the text kept');
});

tailTest('every key typed after a save of all the text is kept, from the first one', 'saved', async (w, t) => {
  t.key('.');
  await w.tick(tailTiming.writeMs);
  // The pause: a snapshot, then its save reaches the disk. Nothing is left for the tail to keep.
  startDraftTail(t.markdown(), t.doc().content.size);
  state.persistedMarkdown = t.markdown();
  draftTailSaved(t.markdown());
  assert.equal(await readDraftTail(replayEdits), null);
  // Typing on without a pause: no snapshot comes, yet each key is kept a moment after it.
  for (const ch of ' more') {
    t.key(ch);
    await w.tick(tailTiming.writeMs);
    assert.equal((await readDraftTail(replayEdits))?.markdown, t.markdown(), `after ${JSON.stringify(ch)}`);
  }
  const decision = recoverLocalDraft({ persistedMarkdown: 'saved.', localDraft: await readNewestDraft(replayEdits) });
  assert.equal(decision.markdown, 'saved. more');
  assert.equal(decision.recoveredLocally, true);
  // A second save of all of it takes the text out again, and the next key brings it back.
  state.persistedMarkdown = t.markdown();
  startDraftTail(t.markdown(), t.doc().content.size);
  draftTailSaved(t.markdown());
  assert.equal(await stored('base'), null);
  t.key('!');
  await w.tick(tailTiming.writeMs);
  assert.equal((await readNewestDraft(replayEdits))?.markdown, 'saved. more!');
});

tailTest('a tail made on a stored text that has since moved on is not taken over it', 'old', async (w, t) => {
  t.key('s');
  await w.tick(tailTiming.writeMs);
  // Its removal after the save never reached the disk; the store holds newer text.
  const left = await readNewestDraft(replayEdits);
  assert.equal(left.markdown, 'olds');
  assert.deepEqual(recoverLocalDraft({ persistedMarkdown: 'olds and newer', localDraft: left }),
    { markdown: 'olds and newer', dirty: false, recoveredLocally: false, status: '' });
});

tailTest('where the student is goes with the tail: after each key, after each move, and through a save of all the text', 'alpha beta', async (w, t) => {
  let scrolled = 0;
  draftSource.place = () => {
    const { anchor, head } = /** @type {any} */ (state.editorView).state.selection;
    return { anchor, head, size: t.doc().content.size, scroll: { page: 0, shell: 0, editor: scrolled } };
  };
  const kept = async () => parsePlace((await readTailTexts()).place);
  try {
    t.select(6);
    t.key('X', 6);
    await w.tick(tailTiming.writeMs);
    assert.deepEqual(await kept(), { anchor: 7, head: 7, size: 13, scroll: { page: 0, shell: 0, editor: 0 } }, 'written with the edits');
    // A move alone (a click, the wheel) is written a moment after it.
    t.select(2);
    scrolled = 140;
    notePlaceMoved();
    assert.equal((await kept()).anchor, 7, 'not at once');
    await w.tick(tailTiming.writeMs);
    assert.deepEqual(await kept(), { anchor: 2, head: 2, size: 13, scroll: { page: 0, shell: 0, editor: 140 } });
    // A save of all of it takes the tail's text out; the place still points into the stored text.
    startDraftTail(t.markdown(), t.doc().content.size);
    state.persistedMarkdown = t.markdown();
    draftTailSaved(t.markdown());
    assert.equal((await readTailTexts()).base, null);
    assert.equal((await kept())?.anchor, 2);
  } finally {
    draftSource.place = () => null;
  }
});

/** The editor's selection and size as the place kept, with the scroll given. */
function editorPlace(t, editor = 0) {
  return () => {
    const { anchor, head } = /** @type {any} */ (state.editorView).state.selection;
    return { anchor, head, size: t.doc().content.size, scroll: { page: 0, shell: 0, editor } };
  };
}

tailTest('a place written while edits wait goes after them: it never points into text the kept edits lack', 'alpha', async (w, t) => {
  draftSource.place = editorPlace(t);
  try {
    t.select(3);
    notePlaceMoved();
    await w.tick(tailTiming.writeMs / 2);
    t.key('Z', 3);
    t.select(4);
    // The place's moment comes first; the edits typed after the move go with it.
    await w.tick(tailTiming.writeMs / 2 + 1);
    const edits = JSON.parse(/** @type {string} */ (await stored('edits')));
    const place = parsePlace((await readTailTexts()).place);
    assert.equal(place?.size, 8);
    assert.equal(edits.size, place?.size, 'the edits kept reach the text the place points into');
    assert.equal(place?.anchor, 4);
  } finally {
    draftSource.place = () => null;
  }
});

tailTest('a place held for a page that came back is the one kept until it is on the screen again', 'alpha beta', async (w, t) => {
  draftSource.place = editorPlace(t);
  const kept = async () => parsePlace((await readTailTexts()).place);
  const before = { anchor: 9, head: 9, size: 12, scroll: { page: 0, shell: 300, editor: 40 } };
  try {
    holdDraftPlace(before);
    // The opening shows the top for a moment, and the tail starts over: a second crash then finds the place.
    startDraftTail(t.markdown(), t.doc().content.size);
    t.select(1);
    notePlaceMoved();
    await w.tick(tailTiming.writeMs);
    assert.deepEqual(await kept(), before);
    releaseDraftPlace();
    assert.equal((await kept())?.anchor, 1, 'then the editor\'s own place');
  } finally {
    draftSource.place = () => null;
  }
});

test('a kept place that is not one is read as none', () => {
  for (const text of [null, '', 'not json', '[]', '{"anchor":-1,"head":0,"size":3}', '{"anchor":1.5,"head":1,"size":3}', '{"anchor":1,"size":3}']) {
    assert.equal(parsePlace(text), null, String(text));
  }
  assert.deepEqual(parsePlace('{"anchor":3,"head":1,"size":9,"scroll":{"editor":"x","page":12}}'),
    { anchor: 3, head: 1, size: 9, scroll: { page: 12, shell: 0, editor: 0 } });
});

test('the tail keeps its text as it is, lines and all, behind a short header', () => {
  for (const markdown of ['', 'one line', 'two\n\nparagraphs\n', '\n\nleading blank lines', 'a\r\nb \u2028 c 🌧']) {
    const base = { id: 'k1-2', size: 42, stored: '3-abcdef01', savedAt: '2026-12-15T22:00:00.000Z', markdown };
    assert.deepEqual(decodeTailBase(encodeTailBase(base)), base);
  }
  assert.equal(decodeTailBase('{"id":"old","markdown":"x"}'), null, 'a record of another form is no tail');
  assert.equal(decodeTailBase('penwright-draft-base-1\nid-only'), null);
  assert.equal(decodeTailBase(null), null);
});

test('an opening is not held up by a tail store that does not answer, and finds a tail kept in local storage', async () => {
  const w = openWorkspace({ markdown: 'kept' });
  try {
    // A tail an earlier version kept in local storage.
    const base = { id: 'old-1', size: 6, stored: 'x', savedAt: '2026-12-15T22:00:00.000Z', markdown: 'kept' };
    w.storage.setItem('penwright-draft:a-1:student:base', encodeTailBase(base));
    // IndexedDB that holds none finds it there.
    tailStorage.store = indexedTailStore(new IDBFactory());
    assert.equal((await readTailTexts()).base, encodeTailBase(base));
    // A store that never answers: the read gives up after its bound and takes local storage's.
    tailStorage.store = { get: () => new Promise(() => {}), put: async () => {}, remove: async () => {} };
    let read = null;
    void readTailTexts().then((texts) => {
      read = texts;
    });
    await w.tick(tailReadBoundMs - 1);
    assert.equal(read, null);
    await w.tick(1);
    assert.equal(read?.base, encodeTailBase(base));
    // A save of all of it takes the tail out of both places.
    tailStorage.store = indexedTailStore(new IDBFactory());
    const t = typist('kept');
    draftTailSaved('kept');
    await settle();
    assert.equal(w.storage.getItem('penwright-draft:a-1:student:base'), null);
    assert.equal(t.markdown(), 'kept');
  } finally {
    tailStorage.store = localTailStore;
    stopDraftTail();
    w.close();
  }
});
