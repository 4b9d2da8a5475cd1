// Where the student was, kept beside the draft's tail and found again by a page that came back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fc from 'fast-check';
import { EditorState } from 'prosemirror-state';
import { draftTailSaved, stopDraftTail, tailStorage, tailTiming, startDraftTail } from '../src/draft_tail.js';
import { documentFromMarkdown } from '../src/editor.js';
import { installEditorHost, loadEditorKit } from '../src/editor_host.js';
import { findPlace, notePlaceMoved, openDocument, parsePlace, placeTiming } from '../src/place.js';
import { placeIn } from '../src/place_map.js';
import { editorSchema } from '../src/schema.js';
import { state } from '../src/state.js';
import { documentArbitrary, seed } from './dialect_docs.js';
import { page, recovered, tailTest, typist } from './tail_harness.js';
import { openWorkspace } from './workspace_harness.js';

const s = editorSchema;
/** @param {...any} content */
const p = (...content) => s.nodes.paragraph.create(null, content.map((c) => (typeof c === 'string' ? s.text(c) : c)));

// The page's editor kit, as far as an opening uses it: an editor on the text or the document given.
const kit = {
  /** @param {string | import('prosemirror-model').Node} content */
  createEditor(content) {
    let st = EditorState.create({ doc: typeof content === 'string' ? documentFromMarkdown(content) : content });
    const view = { get state() { return st; }, dispatch: (/** @type {any} */ tr) => { st = st.apply(tr); } };
    state.editorView = /** @type {any} */ (view);
    return view;
  },
  placeIn,
};
installEditorHost({ load: async () => /** @type {any} */ (kit) });
await loadEditorKit();

/** The place as kept now. */
const keptPlace = async () => parsePlace((await recovered()).texts.place);

/**
 * A page that came back: it opens the text the opening chose (the tail's, unless given), as an
 * opening does, and starts the tail on it. Answers what it found.
 * @param {string} [markdown]
 */
async function comeBack(markdown) {
  const { texts, tail } = await recovered();
  stopDraftTail();
  const putBack = openDocument(markdown ?? tail?.markdown ?? '', { tail, placeText: texts.place });
  const doc = /** @type {any} */ (state.editorView).state.doc;
  const { found, spot } = findPlace({ tail, placeText: texts.place, opened: doc, placeIn });
  startDraftTail(doc);
  return { tail, putBack, doc, found, anchor: spot?.anchor ?? null, head: spot?.head ?? null };
}

tailTest('where the student is goes with the tail: after each key, after each move, and through a save', 'alpha beta', async (w, t) => {
  t.select(6);
  t.key('X', 6);
  await w.tick(tailTiming.writeMs);
  assert.deepEqual(await keptPlace(), { anchor: 7, head: 7, size: 13, at: (await recovered()).tail?.stamp, scroll: { page: 0, shell: 0, editor: 0 } }, 'written with the edits');
  // A move alone (a click, the wheel) is written a moment after it.
  t.select(2, 9);
  page.scrollTop = 140;
  notePlaceMoved();
  assert.equal((await keptPlace())?.anchor, 7, 'not at once');
  await w.tick(placeTiming.writeMs);
  assert.deepEqual(await keptPlace(), { anchor: 2, head: 9, size: 13, at: (await recovered()).tail?.stamp, scroll: { page: 140, shell: 0, editor: 0 } });
  // A save of all of it: the place still points into the document the tail keeps.
  state.persistedMarkdown = t.markdown();
  draftTailSaved();
  const back = await comeBack(t.markdown());
  assert.deepEqual({ found: back.found, head: back.head }, { found: 'kept', head: 9 });
});

// A crash can come between any two writes: at every moment, the place kept names the document
// the kept edits lead to or an earlier one, never one they do not reach.
tailTest('a place is never written ahead of the edits it points into', 'alpha', async (w, t) => {
  const store = tailStorage.store;
  /** @type {Array<[string, string]>} */
  const writes = [];
  tailStorage.store = { ...store, put: (key, value) => { writes.push([key, value]); return store.put(key, value); } };
  t.select(3);
  notePlaceMoved();
  await w.tick(placeTiming.writeMs / 2);
  t.key('Z', 3);
  t.select(4);
  await w.tick(placeTiming.writeMs);
  t.type('YY');
  notePlaceMoved();
  await w.tick(tailTiming.writeMs);
  assert.ok(writes.some(([key]) => key.endsWith(':place')) && writes.some(([key]) => key.endsWith(':edits')));
  /** @type {Record<string, string>} */
  const now = {};
  for (const [key, value] of writes) {
    now[key.slice(key.lastIndexOf(':') + 1)] = value;
    const place = parsePlace(now.place);
    if (!place) continue;
    const edits = now.edits ? JSON.parse(now.edits) : null;
    const [id, taken] = place.at.split(':');
    // Edits of another start (or none yet) reach none of this start's.
    const reach = edits?.id === id ? edits.taken : 0;
    assert.ok(Number(taken) <= reach, `after ${writes.findIndex((w) => w[0] === key && w[1] === value) + 1} writes the place names ${place.at}, the edits reach ${id}:${reach}`);
  }
  tailStorage.store = store;
});

// The student typed "alpha", two Enters, "beta", then went back up and typed "MID"; the page's
// process ends, and ends again while the page that came back is still putting the place back.
tailTest('the place comes back after a crash in a text with blank lines, and again after a second crash while it is put back', 'Rain fell.', async (w, t) => {
  t.select(t.doc().content.size - 1);
  t.type(' alpha\n\nbeta');
  t.select(t.doc().child(0).content.size + 1);
  t.type('MID');
  await w.tick(tailTiming.writeMs);
  const caret = t.selection().head;
  assert.equal(t.doc().textBetween(0, caret, '|'), 'Rain fell. alphaMID');
  const first = await comeBack();
  assert.ok(first.doc.eq(t.doc()), 'the document as the editor held it, its empty paragraph too');
  // The opening's editor stands at the top for a moment; the tail starts on it and keeps the place held.
  assert.equal(/** @type {any} */ (state.editorView).state.selection.head, 1);
  page.scrollTop = 0;
  notePlaceMoved();
  await w.tick(placeTiming.writeMs);
  assert.deepEqual({ found: first.found, head: first.head }, { found: 'kept', head: caret });
  const second = await comeBack();
  assert.deepEqual({ found: second.found, head: second.head }, { found: 'kept', head: caret }, 'the place held through the second crash');
});

tailTest('keys typed while the place is held move it as they move the text', 'one two', async (w, t) => {
  t.select(5);
  await w.tick(tailTiming.writeMs);
  notePlaceMoved();
  await w.tick(placeTiming.writeMs);
  await comeBack();
  // A key lands before the place is back (at the top, where the opening's editor stands).
  const view = /** @type {any} */ (state.editorView);
  const tr = view.state.tr.insertText('>> ', 1);
  const { state: next, transactions } = view.state.applyTransaction(tr);
  view.dispatch(tr);
  const { followEdit } = await import('../src/draft_tail.js');
  followEdit(transactions, next.doc);
  await w.tick(tailTiming.writeMs);
  assert.equal((await keptPlace())?.head, 8, 'the place held moved with the text before it');
});

test('a place is put back only into the document it was kept in, else to the same spot of the text, else not at all', () => {
  const doc = s.nodes.doc.create(null, [p('alpha'), p(), p('beta')]);
  const normal = documentFromMarkdown('alpha\n\nbeta');
  const tail = { doc, markdown: 'alpha\n\nbeta', stamp: 'k-1:4', draft: null };
  const place = (/** @type {any} */ o) => JSON.stringify({ anchor: 6, head: 6, size: doc.content.size, at: 'k-1:4', scroll: { page: 10, shell: 0, editor: 0 }, ...o });
  for (const [name, placeText, opened, want] of /** @type {const} */ ([
    ['kept in the document opened', place({}), doc, { found: 'kept', head: 6 }],
    ['kept in the document, the text opened through the stored form', place({}), normal, { found: 'mapped', head: 6 }],
    ['in the empty paragraph the stored form drops: the end of the text before it', place({ anchor: 8, head: 8 }), normal, { found: 'mapped', head: 6 }],
    ['kept in another document of the tail (a later start)', place({ at: 'k-2:0' }), doc, { found: 'other_text', head: null }],
    ['kept after other edits of the same start', place({ at: 'k-1:5' }), doc, { found: 'other_text', head: null }],
    ['kept in a document of another size', place({ size: 7 }), doc, { found: 'other_text', head: null }],
    ['none kept', null, doc, { found: 'unknown', head: null }],
    ['a place an earlier version kept (no name of its document)', JSON.stringify({ anchor: 6, head: 6, size: 13 }), doc, { found: 'unknown', head: null }],
  ])) {
    const got = findPlace({ tail, placeText, opened, placeIn });
    assert.deepEqual({ found: got.found, head: got.spot?.head ?? null }, want, name);
  }
  assert.equal(findPlace({ tail: null, placeText: place({}), opened: doc, placeIn }).found, 'other_text', 'no tail came back');
});

test(`in any document the editor holds, the place comes back where it was, in the document as the editor held it (300 generated, seed ${seed})`, async () => {
  await fc.assert(
    fc.asyncProperty(documentArbitrary, fc.nat(), fc.nat(), async (doc, i, j) => {
      const w = openWorkspace({ markdown: '' });
      try {
        const t = typist(doc);
        const positions = [];
        doc.descendants((node, pos) => {
          if (!node.isTextblock) return true;
          for (let k = 0; k <= node.content.size; k++) positions.push(pos + 1 + k);
          return false;
        });
        fc.pre(positions.length > 0);
        const [anchor, head] = [positions[i % positions.length], positions[j % positions.length]];
        t.select(anchor, head);
        notePlaceMoved();
        await w.tick(placeTiming.writeMs);
        const back = await comeBack();
        assert.ok(back.doc.eq(doc), 'the document as the editor held it');
        assert.deepEqual([back.found, back.anchor, back.head], ['kept', anchor, head]);
      } finally {
        stopDraftTail();
        w.close();
      }
    }),
    { seed, numRuns: 300 },
  );
});
