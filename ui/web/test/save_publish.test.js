import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EditorState } from 'prosemirror-state';
import {
  beginDocument,
  checkpointDue,
  currentSaveBackoffMs,
  diskSaveFailureText,
  flushBeforeClose,
  flushBeforeExit,
  flushDraftForBackgrounding,
  onDocumentChange,
  publishPresence,
  replayPublishDue,
  saveNow,
  savedLocallyText,
  installCadence,
} from '../src/cadence.js';
import { parseMarkdown } from '../src/dialect.js';
import { draftKey, readLocalDraft, recoverLocalDraft, storeLocalDraft, textFingerprint } from '../src/local_draft.js';
import { connectEditor, dispatchTransaction, serializeMarkdown } from '../src/editor.js';
import { editorExtensions, pageLanguage, updateWordCount } from '../src/editor_host.js';
import { clock, historySource, replayHistory, snapshotDocHistory } from '../src/history.js';
import { elements, state, timing } from '../src/state.js';
import { deferred, openWorkspace, settle } from './workspace_harness.js';

connectEditor({ state, elements, timing, extensions: editorExtensions, debugLogEvent: () => {}, pageLanguage, updateWordCount });

test('typing: snapshot 1600 ms after the last edit, save 4000 ms after the last change, then a publish with replay and checkpoint', async () => {
  const w = openWorkspace({ markdown: 'Start', lastT: 100 });
  const saved = { ...editorExtensions, onSnapshot: [...editorExtensions.onSnapshot], onDocChange: [...editorExtensions.onDocChange] };
  editorExtensions.onSnapshot = [() => snapshotDocHistory()];
  editorExtensions.onDocChange = [() => onDocumentChange()];
  const view = { state: EditorState.create({ doc: parseMarkdown('Start') }), updateState(s) { this.state = s; } };
  state.editorView = /** @type {any} */ (view);
  historySource.markdown = serializeMarkdown;
  try {
    for (const ch of ' more') {
      dispatchTransaction(view.state.tr.insertText(ch, view.state.doc.content.size - 1));
      await w.tick(300);
    }
    assert.equal(state.pendingDocHistory.length, 0);
    await w.tick(1300);
    assert.equal(state.pendingDocHistory.length, 1, 'one entry for the burst, 1600 ms after its last edit');
    assert.deepEqual(state.pendingDocHistory[0], { ...state.pendingDocHistory[0], pos: 5, del: '', ins: ' more' });
    assert.equal(w.of('save_document').length, 0);
    await w.tick(2400);
    const saves = w.of('save_document');
    assert.equal(saves.length, 1, 'saved 4000 ms after the last change');
    assert.equal(saves[0].markdown, 'Start more');
    assert.equal(saves[0].doc_history_entries.length, 1);
    assert.ok(saves[0].doc_history_entries[0].t > 100);
    const publishes = w.of('publish_live_session');
    assert.equal(publishes.length, 1, 'the persisted save publishes');
    assert.equal(publishes[0].include_replay, true);
    assert.equal(publishes[0].current_text_checkpoint, 'Start more');
    assert.equal(publishes[0].markdown, 'Start more');
    assert.deepEqual(publishes[0].doc_history_entries, saves[0].doc_history_entries);
    assert.equal(state.pendingDocHistory.length, 0);
    assert.equal(state.isDirty, false);
  } finally {
    Object.assign(editorExtensions, saved);
    w.close();
  }
});

test('single flight: a save asked for during a flight runs once afterwards; entries recorded meanwhile survive', async () => {
  const w = openWorkspace({ markdown: '' });
  try {
    const first = deferred();
    w.answers.save_document = () => first.promise;
    w.edit('one');
    const running = saveNow({ force: true, forceReplay: true });
    await settle();
    w.edit('one two');
    snapshotDocHistory();
    void saveNow();
    void saveNow();
    assert.equal(w.of('save_document').length, 1);
    w.answers.save_document = () => ({ status: 'Encrypted autosave complete.', persisted: true });
    first.resolve({ status: 'Encrypted autosave complete.', persisted: true });
    await running;
    await settle();
    const saves = w.of('save_document');
    assert.equal(saves.length, 2, 'the queued save ran once');
    assert.deepEqual(saves[1].doc_history_entries.map((e) => e.ins), [' two'], 'the entry recorded during the flight went next');
    assert.equal(replayHistory('', [...saves[0].doc_history_entries, ...saves[1].doc_history_entries]), 'one two');
    const replays = w.of('publish_live_session').map((p) => p.include_replay);
    assert.deepEqual(replays, [true, true], 'the queued save kept the force flags of the finishing one');
  } finally {
    w.close();
  }
});

test('replay rule and checkpoints: replay at the first save, not 60 s later, again at 120 s; checkpoint after a failure', async () => {
  assert.equal(replayPublishDue({ nowMs: 10, lastReplayPublishAtMs: 0 }), true);
  assert.equal(replayPublishDue({ nowMs: 60_000, lastReplayPublishAtMs: 1 }), false);
  assert.equal(replayPublishDue({ nowMs: 120_001, lastReplayPublishAtMs: 1 }), true);
  assert.equal(replayPublishDue({ nowMs: 2, lastReplayPublishAtMs: 1, intervalMs: -5 }), true);
  assert.equal(replayPublishDue({ nowMs: 2, lastReplayPublishAtMs: 1, force: true }), true);
  const w = openWorkspace({ markdown: 'a' });
  try {
    const saveAfter = async (ms, text) => {
      await w.tick(ms);
      w.edit(text);
      state.lastTypingAtMs = 0;
      await saveNow();
      await settle();
    };
    await saveAfter(0, 'ab');
    await saveAfter(60_000, 'abc');
    await saveAfter(60_000, 'abcd');
    const p = w.of('publish_live_session');
    assert.deepEqual(p.map((x) => x.include_replay), [true, false, true]);
    assert.deepEqual(p.map((x) => 'current_text_checkpoint' in x), [true, false, false], 'one checkpoint, then none until due');
    assert.equal(checkpointDue([], clock.now() + 120_001), true, 'a checkpoint older than 120 s is due');
    w.answers.publish_live_session = () => {
      throw 'live session publish failed: offline';
    };
    await saveAfter(1000, 'abcde');
    w.answers.publish_live_session = () => ({ accepted_history_count: 4, latest_history_t: 0, needs_checkpoint: false, used_checkpoint: false });
    await saveAfter(1000, 'abcdef');
    const last = w.of('publish_live_session').at(-1);
    assert.equal(last.current_text_checkpoint, 'abcdef', 'the publish after a failure carries a checkpoint');
    assert.deepEqual(last.doc_history_entries.map((e) => e.ins), ['f']);
  } finally {
    w.close();
  }
});

test('a checkpoint is due after 50 entries since the last one', async () => {
  const w = openWorkspace({ markdown: '' });
  try {
    await publishPresence();
    assert.equal(checkpointDue(new Array(49).fill({ t: 1 })), false);
    assert.equal(checkpointDue(new Array(50).fill({ t: 1 })), true);
  } finally {
    w.close();
  }
});

test('a heartbeat while the document is dirty saves instead of publishing, and the save publishes', async () => {
  const w = openWorkspace({ markdown: 'x' });
  try {
    w.edit('xy');
    state.lastTypingAtMs = 0;
    await publishPresence();
    await settle();
    assert.equal(w.of('save_document').length, 1);
    const p = w.of('publish_live_session');
    assert.equal(p.length, 1);
    assert.equal(p[0].markdown, 'xy');
  } finally {
    w.close();
  }
});

test('drafts: kept 2000 ms after an edit, removed by a persisted save; a differing draft wins at opening', async () => {
  const w = openWorkspace({ markdown: 'saved' });
  try {
    w.edit('saved and more');
    onDocumentChange();
    await w.tick(1999);
    assert.equal(readLocalDraft(), null);
    await w.tick(1);
    assert.equal(readLocalDraft().markdown, 'saved and more');
    assert.equal(readLocalDraft().assignmentTitle, 'Essay');
    assert.match(draftKey(), /^penwright-draft:a-1:student$/);
    await w.tick(2000);
    assert.equal(w.of('save_document').length, 1);
    assert.equal(readLocalDraft(), null, 'the persisted save removed the draft');
  } finally {
    w.close();
  }
  assert.deepEqual(recoverLocalDraft({ persistedMarkdown: 'same', localDraft: { markdown: 'same' } }),
    { markdown: 'same', dirty: false, recoveredLocally: false, status: '' });
  assert.deepEqual(recoverLocalDraft({ persistedMarkdown: 'old', localDraft: { markdown: 'new', savedAt: '' } }),
    { markdown: 'new', dirty: true, recoveredLocally: true, status: 'Recovered local draft.' });
  assert.match(recoverLocalDraft({ persistedMarkdown: null, localDraft: { markdown: 'n', savedAt: '2026-01-02T03:04:05.000Z' } }).status,
    /^Recovered local draft from .+\.$/);
});

test('closing while a save hangs waits at most 8000 ms, queues the forced save behind it and goes on', async () => {
  const w = openWorkspace({ markdown: '' });
  try {
    const hang = deferred();
    w.answers.save_document = () => hang.promise;
    w.edit('text');
    void saveNow({ force: true });
    await settle();
    let closed = false;
    const closing = flushBeforeClose().then(() => (closed = true));
    await w.tick(7900);
    assert.equal(closed, false);
    await w.tick(200);
    await closing;
    assert.equal(closed, true);
    assert.equal(w.of('save_document').length, 1, 'the forced save waits behind the hanging one');
    assert.equal(state.saveQueued, false, 'nothing was dirty to queue');
    const last = w.of('publish_live_session').at(-1);
    assert.equal(last.include_replay, true);
  } finally {
    w.close();
  }
});

test('ending the program: the dirty text is saved at once and the flush ends with the reply; a clean page ends at once', async () => {
  const w = openWorkspace({ markdown: 'Start' });
  try {
    const reply = deferred();
    w.answers.save_document = () => reply.promise;
    w.edit('Start and the last words');
    let done = false;
    const flushing = flushBeforeExit().then(() => (done = true));
    await settle();
    const saves = w.of('save_document');
    assert.equal(saves.length, 1, 'saved without waiting for the cadence');
    assert.equal(saves[0].markdown, 'Start and the last words');
    assert.equal(readLocalDraft().markdown, 'Start and the last words', 'the draft is kept before the save');
    await w.tick(500);
    assert.equal(done, false, 'waits for the save');
    reply.resolve({ status: 'Encrypted autosave complete.', persisted: true });
    await w.tick(50);
    await flushing;
    assert.equal(done, true);
    assert.equal(state.isDirty, false);

    let cleanDone = false;
    await flushBeforeExit().then(() => (cleanDone = true));
    assert.equal(cleanDone, true);
    assert.equal(w.of('save_document').length, 1, 'nothing to save');
  } finally {
    w.close();
  }
});

test('a draft made on text the store no longer holds is stale and never overrides newer stored text', () => {
  const cases = [
    // [stored, draft, expected text, recovered]
    ['B', { markdown: 'A', base: textFingerprint('') }, 'B', false],
    ['B', { markdown: 'A', base: textFingerprint('B') }, 'A', true],
    ['B', { markdown: 'A' }, 'A', true], // a draft from before drafts knew their base
    ['', { markdown: 'A', base: textFingerprint('') }, 'A', true],
    ['B', { markdown: 'B', base: textFingerprint('x') }, 'B', false],
  ];
  for (const [stored, draft, text, recovered] of cases) {
    const got = recoverLocalDraft({ persistedMarkdown: stored, localDraft: draft });
    assert.equal(got.markdown, text, JSON.stringify([stored, draft]));
    assert.equal(got.recoveredLocally, recovered, JSON.stringify([stored, draft]));
  }
  assert.notEqual(textFingerprint('ab'), textFingerprint('ba'));
  assert.notEqual(textFingerprint(''), textFingerprint('\u0000'));
});

test('a draft whose removal never reached the disk does not come back over the text saved after it', async () => {
  const w = openWorkspace({ markdown: '' });
  try {
    beginDocument({ assignmentId: 'a-1', persistedMarkdown: '', localDraft: null });
    w.edit('first words');
    flushDraftForBackgrounding();
    const outlived = w.storage.getItem(draftKey());
    await settle();
    assert.equal(readLocalDraft(), null, 'the persisted save removed the draft');
    w.edit('first words and more');
    await saveNow({ force: true });
    await settle();
    assert.equal(state.persistedMarkdown, 'first words and more');
    // The removal never reached the disk: the first draft is read again at the next opening.
    w.storage.setItem(draftKey(), outlived);
    const reopened = beginDocument({ assignmentId: 'a-1', persistedMarkdown: 'first words and more', localDraft: readLocalDraft() });
    assert.equal(reopened.markdown, 'first words and more');
    assert.equal(reopened.recoveredLocally, false);
    // A draft made on the stored text still wins: no save after it reached the disk.
    w.edit('first words and more, unsaved');
    snapshotDocHistory();
    storeLocalDraft();
    const kept = beginDocument({ assignmentId: 'a-1', persistedMarkdown: 'first words and more', localDraft: readLocalDraft() });
    assert.equal(kept.markdown, 'first words and more, unsaved');
    assert.equal(kept.recoveredLocally, true);
  } finally {
    w.close();
  }
});

test('ending the program while a timed save flies: what was typed during it is saved after it, before the flush ends', async () => {
  const w = openWorkspace({ markdown: '' });
  try {
    const first = deferred();
    let calls = 0;
    w.answers.save_document = () => (++calls === 1 ? first.promise : { status: 'Encrypted autosave complete.', persisted: true });
    w.edit('one');
    state.lastTypingAtMs = 0;
    void saveNow();
    await settle();
    // Typed while the save flies, and the program ends at once: the student is still typing.
    w.edit('one two');
    let done = false;
    const flushing = flushBeforeExit().then(() => (done = true));
    await w.tick(100);
    first.resolve({ status: 'Encrypted autosave complete.', persisted: true });
    await w.tick(200);
    await flushing;
    assert.equal(done, true);
    const saves = w.of('save_document');
    assert.equal(saves.at(-1).markdown, 'one two', 'the last text reached a save');
    assert.equal(state.isDirty, false);
  } finally {
    w.close();
  }
});

test('ending the program with a failing disk: a few tries, then the flush ends with the draft kept', async () => {
  const w = openWorkspace({ markdown: '' });
  try {
    w.answers.save_document = () => {
      throw 'No space left on device (os error 28)';
    };
    w.edit('kept in the draft');
    let done = false;
    const flushing = flushBeforeExit().then(() => (done = true));
    for (let ms = 0; ms < 8000 && !done; ms += 100) await w.tick(100);
    await flushing;
    assert.equal(w.of('save_document').length, 4, 'the save the draft starts, then three tries');
    assert.equal(readLocalDraft().markdown, 'kept in the draft');
  } finally {
    w.close();
  }
});

test('disk failures are named as such; anything else keeps the connection wording', () => {
  const cases = [
    ['No space left on device (os error 28)', 'Could not save on this computer: the disk is full. Your text is kept in this window.'],
    ['Disk quota exceeded (os error 122)', 'Could not save on this computer: the disk quota is used up. Your text is kept in this window.'],
    ['Read-only file system (os error 30)', 'Could not save on this computer: the disk is read-only. Your text is kept in this window.'],
    ['Permission denied (os error 13)', 'Could not save on this computer: the program may not write to its folder. Your text is kept in this window.'],
    ['Operation not permitted (os error 1)', 'Could not save on this computer: the program may not write to its folder. Your text is kept in this window.'],
    ['Input/output error (os error 5)', 'Could not save on this computer: the disk reported a read or write error. Your text is kept in this window.'],
    ['No such file or directory (os error 2)', ''],
    ['Assignment not found.', ''],
    ['save failed', ''],
    [undefined, ''],
    [{ message: 'x' }, ''],
  ];
  for (const [error, text] of cases) assert.equal(diskSaveFailureText(error), text, String(error));
});

test('a full disk: the save status says so, the service is not marked unavailable, the draft stays and the retry backs off', async () => {
  const w = openWorkspace({ markdown: '' });
  const reasons = [];
  const before = installCadence({ markBackendUnavailable: (reason) => reasons.push(reason) });
  try {
    let full = true;
    w.answers.save_document = () => {
      if (full) throw 'No space left on device (os error 28)';
      return { status: 'Encrypted autosave complete.', persisted: true };
    };
    w.edit('words on a full disk');
    await saveNow({ force: true });
    await settle();
    assert.equal(w.statuses.at(-1), 'Could not save on this computer: the disk is full. Your text is kept in this window.');
    assert.deepEqual(reasons, []);
    assert.equal(state.isDirty, true);
    assert.equal(readLocalDraft().markdown, 'words on a full disk');
    assert.equal(currentSaveBackoffMs(), 4000);
    full = false;
    await w.tick(4000);
    const saves = w.of('save_document');
    assert.equal(saves.length, 2, 'retried after the back-off');
    assert.equal(saves[1].markdown, 'words on a full disk');
    assert.equal(state.isDirty, false);
    assert.equal(w.statuses.at(-1), 'Encrypted autosave complete.');
    // A failure that is not the disk's still speaks of the connection.
    w.answers.save_document = () => {
      throw 'save failed';
    };
    w.edit('more words');
    await saveNow({ force: true });
    await settle();
    assert.equal(w.statuses.at(-1), savedLocallyText);
    assert.deepEqual(reasons, ['document-save-failed']);
  } finally {
    installCadence(before);
    w.close();
  }
});

// ---------------------------------------------------------------- failures, overlaps and late replies

test('a refused or failed save backs off (4 s doubling to 60 s) instead of retrying at once; an edit or a forced save goes at once', async () => {
  const w = openWorkspace({ markdown: '' });
  try {
    let refuse = true;
    w.answers.save_document = () => {
      if (refuse === 'throw') throw 'save failed';
      return refuse ? { status: 'Editing is locked right now.', persisted: false } : { status: 'Encrypted autosave complete.', persisted: true };
    };
    w.edit('draft text');
    state.lastTypingAtMs = 0;
    await saveNow();
    await settle();
    assert.equal(w.of('save_document').length, 1, 'no immediate retry');
    assert.equal(state.isDirty, true);
    assert.equal(readLocalDraft().markdown, 'draft text', 'the local draft is current');
    const at = [];
    let seen = 1;
    for (let ms = 0; ms < 140_000; ms += 1000) {
      await w.tick(1000);
      const n = w.of('save_document').length;
      if (n > seen) {
        at.push(ms + 1000);
        seen = n;
      }
      if (ms === 20_000) refuse = 'throw';
    }
    const gaps = at.map((t, i) => t - (i ? at[i - 1] : 0));
    assert.deepEqual(gaps.slice(0, 4), [4000, 8000, 16000, 32000]);
    assert.ok(gaps.slice(4).every((g) => g === 60000), `capped at 60 s: ${gaps}`);
    assert.equal(w.statuses.at(-1), savedLocallyText);
    assert.equal(currentSaveBackoffMs(), 60000);
    // A new edit is saved on the normal cadence, not after the back-off.
    w.edit('draft text, edited');
    onDocumentChange();
    const before = w.of('save_document').length;
    await w.tick(4000);
    assert.equal(w.of('save_document').length, before + 1);
    // A forced save goes at once and, once persisted, ends the back-off.
    refuse = false;
    w.edit('draft text, edited again');
    await saveNow({ force: true });
    await settle();
    assert.equal(w.of('save_document').length, before + 2);
    assert.equal(state.isDirty, false);
    assert.equal(currentSaveBackoffMs(), 0);
    assert.equal(readLocalDraft(), null);
  } finally {
    w.close();
  }
});

test('overlapping publishes remove exactly the focus events they sent', async () => {
  const w = openWorkspace({ markdown: '' });
  try {
    const replies = [];
    w.answers.publish_live_session = () => {
      const d = deferred();
      replies.push(d);
      return d.promise;
    };
    const e1 = { t: 1, state: 'blur' };
    const e2 = { t: 2, state: 'focus' };
    const e3 = { t: 3, state: 'blur' };
    state.pendingFocusEvents.push(e1);
    const first = publishPresence({ allowWhileDirty: true });
    state.pendingFocusEvents.push(e2);
    const second = publishPresence({ allowWhileDirty: true });
    state.pendingFocusEvents.push(e3);
    await settle();
    assert.deepEqual(w.of('publish_live_session').map((r) => r.focus_events.length), [1, 2]);
    replies[1].resolve({ accepted_history_count: 0, latest_history_t: 0 });
    await second;
    assert.deepEqual(state.pendingFocusEvents, [e3], 'the second publish took e1 and e2, e3 arrived after it');
    replies[0].resolve({ accepted_history_count: 0, latest_history_t: 0 });
    await first;
    assert.deepEqual(state.pendingFocusEvents, [e3], 'the late first reply removes nothing it did not send');
  } finally {
    w.close();
  }
});

test('a save or publish reply for a closed assignment is not applied to the next one', async () => {
  const w = openWorkspace({ markdown: '', id: 'a-1' });
  try {
    const save = deferred();
    const publish = deferred();
    w.answers.save_document = () => save.promise;
    w.answers.publish_live_session = () => publish.promise;
    w.edit('first essay');
    const saving = saveNow({ force: true });
    const publishing = publishPresence({ allowWhileDirty: true });
    await settle();
    // The student closes and opens another assignment before the replies arrive.
    state.assignment = { id: 'a-2', title: 'Second' };
    w.doc.text = 'second';
    beginDocument({ assignmentId: 'a-2', persistedMarkdown: 'second', localDraft: null, docHistoryLastTMs: 900 });
    w.edit('second essay');
    snapshotDocHistory();
    const focus = { t: 5, state: 'blur' };
    state.pendingFocusEvents.push(focus);
    const statusCount = w.statuses.length;
    save.resolve({ status: 'Encrypted autosave complete.', persisted: true });
    publish.resolve({ accepted_history_count: 77, latest_history_t: 99999, needs_checkpoint: false, used_checkpoint: true });
    await saving;
    await publishing;
    await settle();
    assert.equal(state.saveInFlight, false, 'the in-flight flag is cleared');
    assert.deepEqual(state.pendingDocHistory.map((e) => e.ins), [' essay'], "the old reply did not drop the new document's entries");
    assert.equal(state.isDirty, true);
    assert.equal(state.liveHistoryAck.latestHistoryT, 900, "the old acknowledgement did not touch the new document's");
    assert.equal(state.liveHistoryAck.needsCheckpoint, true);
    assert.deepEqual(state.pendingFocusEvents, [focus]);
    assert.equal(w.statuses.length, statusCount, 'no status of the old save was shown');
    assert.deepEqual(w.of('publish_live_session').map((r) => r.assignment_id), ['a-1'], 'nothing published for the old save');
  } finally {
    w.close();
  }
});

test("a closed assignment's unsent focus events never travel under the next one's id", async () => {
  const w = openWorkspace({ markdown: '', id: 'a-1' });
  try {
    w.answers.publish_live_session = () => {
      throw 'offline';
    };
    state.pendingFocusEvents.push({ t: 1, state: 'blur' });
    await flushBeforeClose();
    assert.equal(w.of('publish_live_session').at(-1).focus_events.length, 1, 'published with its assignment');
    w.answers.publish_live_session = () => ({ accepted_history_count: 0, latest_history_t: 0 });
    state.assignment = { id: 'a-2', title: 'Next' };
    beginDocument({ assignmentId: 'a-2', persistedMarkdown: '', localDraft: null });
    await publishPresence();
    const last = w.of('publish_live_session').at(-1);
    assert.equal(last.assignment_id, 'a-2');
    assert.deepEqual(last.focus_events, [], 'the failed events were dropped with a-1');
  } finally {
    w.close();
  }
});

test('a recovered draft is a history entry at once, so the saved history replays to the saved text with t increasing', async () => {
  const w = openWorkspace({ markdown: '' });
  try {
    await w.tick(700);
    const decision = beginDocument({
      assignmentId: 'a-1',
      persistedMarkdown: 'Stored text.',
      localDraft: { markdown: 'Stored text. Typed before the crash.', savedAt: '' },
      docHistoryCount: 3,
      docHistoryLastTMs: 4200,
    });
    assert.equal(decision.recoveredLocally, true);
    assert.equal(state.isDirty, true);
    assert.equal(state.pendingDocHistory.length, 1);
    assert.ok(state.pendingDocHistory[0].t > 4200);
    w.doc.text = 'Stored text. Typed before the crash. More.';
    state.lastTypingAtMs = 0;
    await w.tick(10);
    await saveNow();
    await settle();
    const sent = w.of('save_document')[0];
    assert.equal(sent.markdown, 'Stored text. Typed before the crash. More.');
    assert.equal(replayHistory('Stored text.', sent.doc_history_entries), sent.markdown);
    const ts = sent.doc_history_entries.map((e) => e.t);
    assert.ok(ts.every((t, i) => t > (i ? ts[i - 1] : 4200)), `t strictly increasing: ${ts}`);
  } finally {
    w.close();
  }
});

test('a student who writes without pause is published once per 30 s with the live text', async () => {
  const w = openWorkspace({ markdown: '' });
  try {
    // Saves stay away: the student never pauses long enough.
    let text = '';
    for (let s = 0; s < 65; s++) {
      text += 'w';
      w.edit(text);
      onDocumentChange();
      await w.tick(1000);
    }
    const live = w.of('publish_live_session');
    assert.equal(w.of('save_document').length, 0);
    assert.equal(live.length, 2, 'at 30 s and at 60 s');
    assert.equal(live[0].markdown, 'w'.repeat(30));
    assert.equal(live[0].current_text, 'w'.repeat(30));
    assert.equal(live[0].include_replay, false);
    assert.ok(live[1].doc_history_entries.every((e) => e.t > Math.max(...live[0].doc_history_entries.map((x) => x.t))),
      'the second publish sends only what the first did not');
  } finally {
    w.close();
  }
});
