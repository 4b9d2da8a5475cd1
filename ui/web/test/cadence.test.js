import assert from 'node:assert/strict';
import { mock, test } from 'node:test';
import { EditorState } from 'prosemirror-state';
import { parseMarkdown } from '../src/dialect.js';
import { connectEditor, dispatchTransaction } from '../src/editor.js';
import { editorExtensions, pageLanguage, updateWordCount } from '../src/editor_host.js';
import { elements, state, timing } from '../src/state.js';

connectEditor({ state, elements, timing, extensions: editorExtensions, debugLogEvent: () => {}, pageLanguage, updateWordCount });

test('a change marks the document dirty and runs the snapshot 1600 ms after the last change, the toolbar 450 ms after', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const snapshots = [];
  const toolbars = [];
  const changes = [];
  const saved = { ...editorExtensions };
  editorExtensions.onSnapshot = [() => snapshots.push(1)];
  editorExtensions.onToolbarRefresh = [() => toolbars.push(1)];
  editorExtensions.onDocChange = [(tr) => changes.push(tr.docChanged)];
  const view = { state: EditorState.create({ doc: parseMarkdown('start') }), updateState(s) { this.state = s; } };
  state.editorView = /** @type {any} */ (view);
  state.isDirty = false;
  try {
    for (let i = 0; i < 5; i++) {
      dispatchTransaction(view.state.tr.insertText('x', 1));
      mock.timers.tick(1000);
    }
    assert.equal(view.state.doc.textContent, 'xxxxxstart');
    assert.equal(state.isDirty, true);
    assert.equal(changes.length, 5);
    assert.equal(snapshots.length, 0, 'the snapshot waits for a pause');
    assert.equal(toolbars.length, 5);
    mock.timers.tick(600);
    assert.equal(snapshots.length, 1);
    // A selection change refreshes the toolbar but is no document change.
    dispatchTransaction(view.state.tr.setSelection(view.state.selection.constructor.atStart(view.state.doc)));
    mock.timers.tick(449);
    assert.equal(toolbars.length, 5);
    mock.timers.tick(1);
    assert.equal(toolbars.length, 6);
    mock.timers.tick(5000);
    assert.equal(snapshots.length, 1);
    assert.equal(changes.length, 5);
  } finally {
    Object.assign(editorExtensions, saved);
    state.editorView = null;
    mock.timers.reset();
  }
});
