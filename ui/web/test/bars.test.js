import assert from 'node:assert/strict';
import { test } from 'node:test';
import { lockCardY, stickyPx } from '../src/bars.js';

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
