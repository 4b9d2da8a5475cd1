import assert from 'node:assert/strict';
import { test } from 'node:test';
import { countWords, equalsIgnoringCase, findAll, looksLikeAddress, normalizeHref, replacedLabel, wordCountLabel } from '../src/text.js';

test('word and character counts', () => {
  const cases = [
    ["don't stop", 2, 10],
    ['a\nb', 2, 3],
    ['well-known rock\u2019n\u2019roll', 2, 22],
    ['a - b', 2, 5],
    ['', 0, 0],
    ['naïve café 42', 3, 13],
    ['😀 emoji', 1, 7],
  ];
  for (const [text, words, chars] of cases) assert.deepEqual(countWords(text), { words, chars }, text);
  assert.equal(wordCountLabel(0, 0, 1), '0 words · 0 chars · 1 page');
  assert.equal(wordCountLabel(1, 5, 2), '1 word · 5 chars · 2 pages');
});

test('matches are case-insensitive, never overlap and keep the text\'s own offsets', () => {
  assert.deepEqual(findAll('abcabc', 'ABC'), [{ from: 0, to: 3 }, { from: 3, to: 6 }]);
  assert.deepEqual(findAll('aaaa', 'aa'), [{ from: 0, to: 2 }, { from: 2, to: 4 }]);
  assert.deepEqual(findAll('abc', ''), []);
  // "İ" lower-cases to two code units: whole-string lower-casing would shift this match by one.
  assert.deepEqual(findAll('İx cat', 'cat'), [{ from: 3, to: 6 }]);
  assert.deepEqual(findAll('KELVIN K', 'k'), [{ from: 0, to: 1 }, { from: 7, to: 8 }]);
  assert.deepEqual(findAll('a😀b😀', '😀'), [{ from: 1, to: 3 }, { from: 4, to: 6 }]);
  assert.ok(equalsIgnoringCase('ABC', 'abc'));
  assert.ok(!equalsIgnoringCase('İ', 'i'));
});

test('link addresses', () => {
  const cases = [
    ['  example.com ', 'https://example.com'],
    ['HTTP://x.y', 'HTTP://x.y'],
    ['mailto:a@b.c', 'mailto:a@b.c'],
    ['#part', '#part'],
    ['', ''],
    ['tel:123', 'tel:123'],
  ];
  for (const [input, want] of cases) assert.equal(normalizeHref(input), want, input);
  assert.ok(looksLikeAddress('www.example'));
  assert.ok(looksLikeAddress('sub.example.org'));
  assert.ok(!looksLikeAddress('hello world'));
  assert.equal(replacedLabel(1), 'Replaced 1 match.');
  assert.equal(replacedLabel(0), 'Replaced 0 matches.');
});

test('tooltips stay 8 px inside the window and go below a button at the top', async () => {
  const { tooltipPosition } = await import('../src/frame.js');
  assert.deepEqual(tooltipPosition({ left: 100, top: 200, bottom: 230, width: 40 }, 60, 20, 1000), { left: 90, top: 172 });
  assert.deepEqual(tooltipPosition({ left: 980, top: 200, bottom: 230, width: 20 }, 100, 20, 1000), { left: 892, top: 172 });
  assert.deepEqual(tooltipPosition({ left: 0, top: 10, bottom: 40, width: 20 }, 100, 20, 1000), { left: 8, top: 48 });
  // Never past the window's bottom: a tall tooltip below a button near it moves up, at most to the top.
  assert.deepEqual(tooltipPosition({ left: 0, top: 4, bottom: 880, width: 20 }, 100, 60, 1000, 900), { left: 8, top: 832 });
  assert.deepEqual(tooltipPosition({ left: 0, top: 4, bottom: 40, width: 20 }, 100, 2000, 1000, 900), { left: 8, top: 8 });
});

test('a tooltip stays while the pointer is on its element as the page finds it, not merely inside its box', async () => {
  const { pointerStillOn } = await import('../src/frame.js');
  const button = { name: 'button' };
  const icon = { name: 'icon inside the button' };
  const backdrop = { name: 'a dialog over the button' };
  const el = { contains: (/** @type {any} */ node) => node === button || node === icon };
  const cases = [
    ['on the button', { x: 5, y: 5 }, button, true],
    ['on its icon', { x: 5, y: 5 }, icon, true],
    ['a dialog opened over it', { x: 5, y: 5 }, backdrop, false],
    ['nothing there (outside the page)', { x: -1, y: -1 }, null, false],
    ['shown for the keyboard focus', null, backdrop, true],
  ];
  for (const [what, pointer, at, want] of cases) {
    const asked = [];
    const got = pointerStillOn(el, /** @type {any} */ (pointer), (x, y) => (asked.push([x, y]), at));
    assert.equal(got, want, /** @type {string} */ (what));
    if (pointer) assert.deepEqual(asked, [[pointer.x, pointer.y]], /** @type {string} */ (what));
  }
});

test("a tooltip the focus shows follows the pointer that pressed its button, and no pointer only for the keyboard's focus", async () => {
  const { focusPointer } = await import('../src/frame.js');
  const button = { name: 'the focused button' };
  const other = { name: 'another button' };
  const press = { x: 40, y: 12 };
  const resting = { x: 38, y: 14 };
  /** @type {[string, any, any][]} */
  const cases = [
    ['clicked while its own tooltip shows', { pressed: press, current: button, pointer: resting }, press],
    ['clicked with no tooltip shown (Escape took it away)', { pressed: press, current: null, pointer: null }, press],
    ["clicked while another's tooltip shows", { pressed: press, current: other, pointer: resting }, press],
    ['reached by the keyboard under the pointer that shows its tooltip', { pressed: null, current: button, pointer: resting }, resting],
    ['reached by the keyboard, its tooltip shown for the keyboard already', { pressed: null, current: button, pointer: null }, null],
    ['reached by the keyboard, the pointer on another button', { pressed: null, current: other, pointer: resting }, null],
    ['reached by the keyboard, no tooltip shown', { pressed: null, current: null, pointer: null }, null],
  ];
  for (const [what, at, want] of cases) assert.deepEqual(focusPointer(button, at), want, what);
});

test("the engine's dialogs open at once without a tooltip, else once the page is drawn without it", async () => {
  const { openPageDialog } = await import('../src/page_dialogs.js');
  /** @type {string[]} */
  let order = [];
  const open = () => (order.push('opened'), 'answer');

  // No tooltip on the screen: the dialog opens within the call, as the engine's own would.
  let answer = openPageDialog(open, { hide: () => (order.push('hidden'), false), drawn: async () => order.push('drawn') });
  assert.deepEqual(order, ['hidden', 'opened']);
  assert.equal(await answer, 'answer');

  // A tooltip shown: it goes first, and the dialog waits until the page has been drawn without it.
  order = [];
  /** @type {() => void} */
  let draw = () => {};
  answer = openPageDialog(open, { hide: () => (order.push('hidden'), true), drawn: () => new Promise((r) => (draw = r)) });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(order, ['hidden'], 'the dialog waits for the frame');
  draw();
  assert.equal(await answer, 'answer');
  assert.deepEqual(order, ['hidden', 'opened']);
});
