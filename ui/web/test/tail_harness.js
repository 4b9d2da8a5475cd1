// An editor the tests type into, followed by the draft's tail as the workspace follows the editor,
// and the tail's stores, for the tests of the tail and of the place kept beside it.
import { test } from 'node:test';
import { IDBFactory } from 'fake-indexeddb';
import { EditorState, TextSelection } from 'prosemirror-state';
import { serializeDocument } from '../src/dialect.js';
import { draftSource, followEdit, readTailTexts, recoverTail, startDraftTail, stopDraftTail, tailStorage } from '../src/draft_tail.js';
import { documentFromMarkdown, rebuildDocument } from '../src/editor.js';
import { nestingPlugin } from '../src/nesting.js';
import { state } from '../src/state.js';
import { indexedTailStore, localTailStore } from '../src/tail_store.js';
import { openWorkspace } from './workspace_harness.js';

/** What rebuilds the editor's document from a tail: the editor's own. */
export const reader = { rebuildDocument, serializeDocument };

/** The page as the place sees it: how far it is scrolled. */
export const page = { scrollTop: 0 };
globalThis.document = /** @type {any} */ ({ scrollingElement: page });

/** What an opening finds of the open draft's tail, as a page that came back reads it. */
export async function recovered() {
  const texts = await readTailTexts();
  return { texts, tail: recoverTail(texts, reader) };
}

/**
 * An editor's state the test types into, with the editor's own plugins, as the editor's transaction
 * hook reports each change: the change and what plugins appended to it. Opens on `content` (dialect
 * text, or a document).
 * @param {string | import('prosemirror-model').Node} content
 */
export function typist(content) {
  const doc = typeof content === 'string' ? documentFromMarkdown(content) : content;
  let st = EditorState.create({ doc, plugins: [nestingPlugin()] });
  const view = { get state() { return st; } };
  state.editorView = /** @type {any} */ (view);
  state.persistedMarkdown = serializeDocument(doc);
  draftSource.document = () => st.doc;
  startDraftTail(st.doc);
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
    /** Typing at the caret: each character a key, Enter ("\n") splitting the block as the editor's Enter does. */
    type(text) {
      for (const ch of text) {
        if (ch === '\n') dispatch(st.tr.split(st.selection.from).scrollIntoView());
        else dispatch(st.tr.insertText(ch));
      }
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
    /** The caret (or a selection) moved, as a click or an arrow key moves it. */
    select(anchor, head = anchor) {
      st = st.apply(st.tr.setSelection(TextSelection.create(st.doc, anchor, head)));
    },
    markdown: () => serializeDocument(st.doc),
    doc: () => st.doc,
    selection: () => st.selection,
  };
}

/**
 * A test of the tail in each of its stores, local storage (a page without IndexedDB) and IndexedDB
 * (a new database each time), on an open workspace whose editor holds `markdown`.
 * @param {string} name @param {string} markdown
 * @param {(w: ReturnType<typeof openWorkspace>, t: ReturnType<typeof typist>) => Promise<void>} fn
 */
export function tailTest(name, markdown, fn) {
  for (const [where, make] of /** @type {const} */ ([['local storage', () => localTailStore], ['IndexedDB', () => indexedTailStore(new IDBFactory())]])) {
    test(`${name} (${where})`, async () => {
      tailStorage.store = make();
      const w = openWorkspace({ markdown });
      try {
        await fn(w, typist(markdown));
      } finally {
        stopDraftTail();
        w.close();
        page.scrollTop = 0;
        tailStorage.store = localTailStore;
      }
    });
  }
}
