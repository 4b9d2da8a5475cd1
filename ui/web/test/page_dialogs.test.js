import assert from 'node:assert/strict';
import { test } from 'node:test';
import { keyRoute, openPageDialog } from '../src/page_dialogs.js';

const none = { asked: false, shown: false, inDialog: false, inEditor: false, inField: false, selectionInEditor: false, command: false };

test('where a key goes while the page may have a dialog', () => {
  const cases = [
    // The engine's dialog asked for: every key is held from the page, its own dialogs and shortcuts included.
    ['an engine dialog asked for, the essay focused', { asked: true, inEditor: true, selectionInEditor: true }, 'hold'],
    ['an engine dialog over the support form', { asked: true, shown: true, inDialog: true, inField: true }, 'hold'],
    ['an engine dialog asked for, a shortcut', { asked: true, inEditor: true, command: true }, 'hold'],
    // A page dialog shown: a key for anything outside it goes to its field, shortcuts too (Escape closes it there).
    ['a page dialog, the key for the page behind', { shown: true }, 'field'],
    ['a page dialog, the key for the essay', { shown: true, inEditor: true, selectionInEditor: true }, 'field'],
    ['a page dialog, a shortcut for the essay', { shown: true, inEditor: true, command: true }, 'field'],
    ['a page dialog, the key for its field', { shown: true, inDialog: true, inField: true }, 'pass'],
    ['a page dialog, the key for its button', { shown: true, inDialog: true }, 'pass'],
    // No dialog: a key for a control outside the essay never types at the essay's selection.
    ['a button focused, the selection in the essay', { selectionInEditor: true }, 'spare'],
    ['a button focused, a shortcut (a copy of the selection)', { selectionInEditor: true, command: true }, 'pass'],
    ['the essay focused', { inEditor: true, selectionInEditor: true }, 'pass'],
    ['the find field focused', { inField: true }, 'pass'],
    ['a button focused, the selection elsewhere', {}, 'pass'],
  ];
  for (const [what, k, want] of cases) assert.equal(keyRoute({ ...none, ...k }), want, what);
});

test("the keyboard is the engine dialog's from the call until its answer, also when it waits for the tooltip", async () => {
  /** @type {string[]} */
  let order = [];
  const keyboard = () => (order.push('taken'), () => order.push('released'));
  const open = () => (order.push('opened'), 'answer');

  const answer = openPageDialog(open, { hide: () => false, drawn: async () => {}, keyboard });
  assert.deepEqual(order, ['taken', 'opened', 'released']);
  assert.equal(await answer, 'answer');

  // A tooltip shown: the keyboard is taken at the call, before the frame the dialog waits for.
  order = [];
  /** @type {() => void} */
  let draw = () => {};
  const later = openPageDialog(open, { hide: () => true, drawn: () => new Promise((r) => (draw = r)), keyboard });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(order, ['taken']);
  draw();
  assert.equal(await later, 'answer');
  assert.deepEqual(order, ['taken', 'opened', 'released']);

  // A dialog that fails to open gives the keyboard back.
  order = [];
  const failing = openPageDialog(() => { throw new Error('no dialog'); }, { hide: () => true, drawn: async () => {}, keyboard });
  await assert.rejects(failing, /no dialog/);
  assert.deepEqual(order, ['taken', 'released']);
});
