import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EditorState, TextSelection } from 'prosemirror-state';
import { serializeDocument } from '../src/dialect.js';
import {
  decodeTailBase,
  draftTailSaved,
  encodeTailBase,
  followEdit,
  readDraftTail,
  readNewestDraft,
  recoverLocalDraft,
  startDraftTail,
  stopDraftTail,
  tailTiming,
} from '../src/drafts.js';
import { documentFromMarkdown, replayEdits } from '../src/editor.js';
import { state } from '../src/state.js';
import { openWorkspace } from './workspace_harness.js';

/** An editor's state the test types into, as the editor's transaction hook reports each key. */
function typist(markdown) {
  let st = EditorState.create({ doc: documentFromMarkdown(markdown) });
  const view = { get state() { return st; } };
  state.editorView = /** @type {any} */ (view);
  state.persistedMarkdown = markdown;
  startDraftTail(markdown, st.doc.content.size);
  return {
    /** One key: a letter inserted at the given position (the end of the text by default). */
    key(ch, at = st.doc.content.size - 1) {
      const tr = st.tr.insertText(ch, at);
      st = st.apply(tr);
      followEdit(tr, st.doc);
    },
    /** A change another change followed at once (a plugin's): the document is more than the edit. */
    keyWithFollower(ch) {
      const tr = st.tr.insertText(ch, st.doc.content.size - 1);
      const first = st.apply(tr);
      st = first.apply(first.tr.insertText('!', 1));
      followEdit(tr, st.doc);
    },
    select(from) {
      st = st.apply(st.tr.setSelection(TextSelection.create(st.doc, from)));
    },
    markdown: () => serializeDocument(st.doc),
    doc: () => st.doc,
  };
}

test('text typed without a pause is kept a moment after each key, as one edit per place, and comes back whole', async () => {
  const w = openWorkspace({ markdown: 'The first paragraph.' });
  try {
    const t = typist('The first paragraph.');
    // Ten keys a second for three seconds: the draft, which waits for a pause, is never written.
    for (const ch of ' And words that keep coming without any pause') {
      t.key(ch);
      await w.tick(100);
      assert.ok(!readDraftTail(replayEdits) || t.markdown().startsWith(readDraftTail(replayEdits).markdown),
        'the tail is always an earlier state of the text');
    }
    // What was typed up to the last write is kept; the last keys within the write's delay may not be.
    await w.tick(tailTiming.writeMs);
    const edits = JSON.parse(w.storage.getItem('penwright-draft:a-1:student:edits'));
    assert.equal(edits.steps.length, 1, 'typing at one place merges into one edit');
    const kept = readNewestDraft(replayEdits);
    assert.equal(kept.markdown, 'The first paragraph. And words that keep coming without any pause');
    assert.equal(kept.markdown, t.markdown());
    // The next opening takes it as the draft it is.
    const decision = recoverLocalDraft({ persistedMarkdown: 'The first paragraph.', localDraft: kept });
    assert.equal(decision.markdown, t.markdown());
    assert.equal(decision.dirty, true);
    assert.match(decision.status, /^Recovered local draft from .+\.$/);
  } finally {
    stopDraftTail();
    w.close();
  }
});

test('edits at several places are applied in their order', async () => {
  const w = openWorkspace({ markdown: 'alpha\n\nomega' });
  try {
    const t = typist('alpha\n\nomega');
    t.key('X', 1);
    t.key('Y', t.doc().content.size - 1);
    t.key('Z', 3);
    await w.tick(tailTiming.writeMs);
    assert.equal(readDraftTail(replayEdits).markdown, t.markdown());
    assert.equal(t.markdown(), 'XaZlpha\n\nomegaY');
  } finally {
    stopDraftTail();
    w.close();
  }
});

test('a snapshot starts the tail again; a save of it removes the tail, edits after the save stay', async () => {
  const w = openWorkspace({ markdown: 'one' });
  try {
    const t = typist('one');
    t.key('!');
    await w.tick(tailTiming.writeMs);
    // The snapshot a save takes: the tail starts from its text.
    startDraftTail(t.markdown(), t.doc().content.size);
    assert.equal(w.storage.getItem('penwright-draft:a-1:student:edits') !== null, true, 'the old edits stay until replaced');
    assert.equal(readDraftTail(replayEdits).markdown, 'one!', 'edits of another start are not applied to the new text');
    // Typed while the save flies, then the save reaches the disk.
    t.key('?');
    state.persistedMarkdown = 'one!';
    draftTailSaved('one!');
    assert.equal(readDraftTail(replayEdits).markdown, 'one!?');
    assert.equal(recoverLocalDraft({ persistedMarkdown: 'one!', localDraft: readNewestDraft(replayEdits) }).markdown, 'one!?',
      'the tail was written again against the new stored text, so it is not taken for a stale one');
    // A save of everything typed: nothing is left to keep.
    startDraftTail(t.markdown(), t.doc().content.size);
    state.persistedMarkdown = 'one!?';
    draftTailSaved('one!?');
    assert.equal(readDraftTail(replayEdits), null);
    assert.equal(w.storage.getItem('penwright-draft:a-1:student:base'), null);
  } finally {
    stopDraftTail();
    w.close();
  }
});

test('edits are never applied to a text they were not made on, nor past a change they cannot describe', async () => {
  const w = openWorkspace({ markdown: 'base text' });
  try {
    const t = typist('base text');
    t.key('A');
    t.keyWithFollower('B');
    t.key('C');
    await w.tick(tailTiming.writeMs);
    // Only what the edits describe: the A, not what followed.
    assert.equal(readDraftTail(replayEdits).markdown, 'base textA');
    // Another text of another size under the same edits: the text alone.
    const base = decodeTailBase(w.storage.getItem('penwright-draft:a-1:student:base'));
    w.storage.setItem('penwright-draft:a-1:student:base', encodeTailBase({ ...base, markdown: 'a longer base text' }));
    assert.equal(readDraftTail(replayEdits).markdown, 'a longer base text');
    assert.equal(replayEdits('base text', 11, [{ stepType: 'replace', from: 40, to: 41 }], 11), null);
    // Without the editor's replay the text alone is kept.
    w.storage.setItem('penwright-draft:a-1:student:base', encodeTailBase(base));
    assert.equal(readDraftTail(null).markdown, 'base text');
  } finally {
    stopDraftTail();
    w.close();
  }
});

test('a tail made on a stored text that has since moved on is not taken over it', async () => {
  const w = openWorkspace({ markdown: 'old' });
  try {
    const t = typist('old');
    t.key('s');
    await w.tick(tailTiming.writeMs);
    // Its removal after the save never reached the disk; the store holds newer text.
    const left = readNewestDraft(replayEdits);
    assert.equal(left.markdown, 'olds');
    assert.deepEqual(recoverLocalDraft({ persistedMarkdown: 'olds and newer', localDraft: left }),
      { markdown: 'olds and newer', dirty: false, recoveredLocally: false, status: '' });
  } finally {
    stopDraftTail();
    w.close();
  }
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
