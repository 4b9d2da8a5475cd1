import assert from 'node:assert/strict';
import { test } from 'node:test';
import { caretScrollDelta, footerFloats, lockCardY, stickyPx } from '../src/bars.js';

test('the lock card sits in the middle of the visible part of the panel, whole and inside the panel', () => {
  // A 900 px high window whose top bar ends at 74 px; a 900 px panel; a 260 px card.
  const view = { viewTop: 74, viewBottom: 900, panelHeight: 900, cardHeight: 260 };
  const cases = [
    // what, panel top, card middle from the panel's top
    ['the panel starts on screen: the middle of 330..900', 330, 285],
    ['the panel top just under the top bar: the middle of 74..900', 74, 413],
    ['scrolled into the panel: the middle of 74..700', -200, 587],
    ['only the panel top in view: the whole card stays inside the panel', 850, 130],
    ['only the panel bottom in view', -800, 770],
    ['the panel out of view: its own middle', 2000, 450],
  ];
  for (const [what, panelTop, want] of cases) assert.equal(lockCardY({ ...view, panelTop }), want, what);
  assert.equal(lockCardY({ ...view, panelTop: 0, panelHeight: 200 }), 100, 'a card taller than the panel is centred in it');
});

test('sticky offsets are whole pixels rounded up', () => {
  assert.deepEqual([74, 130.2, 129.99, 0, -3].map(stickyPx), ['74px', '131px', '130px', '0px', '0px']);
});

test('the caret line is scrolled clear of the stuck toolbar and footer, with a 12 px margin', () => {
  // Bars: the toolbar ends at 120 px, the footer starts at 860 px; the caret line is 24 px high.
  const bars = { clearTop: 120, clearBottom: 860, viewBottom: 900 };
  const cases = [
    // what, caret top, scroll by
    ['in the middle: nothing', 400, 0],
    ['just clear of the footer: nothing', 824, 0],
    ['under the footer (the editor scrolled it to the window edge): down past the footer', 870, 46],
    ['half under the footer', 850, 26],
    ['under the toolbar: up below it', 100, -32],
    ['just clear of the toolbar: nothing', 132, 0],
    ['half above the window: up to below the toolbar', -10, -142],
    ['wholly above the window (the student reads elsewhere): nothing', -300, 0],
    ['wholly below the window: nothing', 900, 0],
  ];
  for (const [what, caretTop, want] of cases) {
    assert.equal(caretScrollDelta({ ...bars, caretTop, caretBottom: caretTop + 24 }), want, what);
  }
  assert.equal(caretScrollDelta({ clearTop: 120, clearBottom: 150, viewBottom: 900, caretTop: 130, caretBottom: 154 }), 0,
    'no room between the bars: the window stays');
});

test('the footer floats at the window bottom only while enough of the panel is in view', () => {
  const bars = { viewBottom: 900, toolbarHeight: 42, footerHeight: 40 };
  // what, panel top, floats
  const cases = [
    ['the panel fills the window', -2000, true],
    ['the panel starts mid-window', 400, true],
    ['just enough of it shows: toolbar, footer and 160 px', 900 - 42 - 40 - 160, true],
    ['a pixel less', 900 - 42 - 40 - 159, false],
    ['only its toolbar shows', 850, false],
    ['below the window', 1200, false],
  ];
  for (const [what, panelTop, want] of cases) assert.equal(footerFloats({ ...bars, panelTop }), want, what);
});
