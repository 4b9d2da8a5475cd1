import assert from 'node:assert/strict';
import { test } from 'node:test';
import { cutOffText, isCutOff, setFullText } from '../src/full_text.js';

/** Just enough of an element: its text, title, data attributes and box sizes. */
const box = (sizes = {}) => ({ textContent: '', title: '', dataset: {}, scrollWidth: 100, clientWidth: 100, scrollHeight: 20, clientHeight: 20, ...sizes });

test('a text is cut off when its content is wider or taller than its box', () => {
  const cases = [
    // scrollWidth, clientWidth, scrollHeight, clientHeight -> cut
    [100, 100, 20, 20, false],
    [99, 100, 19, 20, false],
    [101, 100, 20, 20, true],
    [100, 100, 41, 40, true],
    [0, 0, 0, 0, false],
  ];
  for (const [scrollWidth, clientWidth, scrollHeight, clientHeight, cut] of cases) {
    assert.equal(isCutOff({ scrollWidth, clientWidth, scrollHeight, clientHeight }), cut, JSON.stringify([scrollWidth, clientWidth, scrollHeight, clientHeight]));
  }
});

test('the full text goes with the text and shows in the tooltip only while the text is cut off', () => {
  const el = box();
  setFullText(/** @type {any} */ (el), 'Okafor 3');
  assert.deepEqual([el.textContent, el.title, el.dataset.fullText], ['Okafor 3', 'Okafor 3', 'Okafor 3']);
  assert.equal(cutOffText(/** @type {any} */ (el)), '');
  el.scrollWidth = 400;
  assert.equal(cutOffText(/** @type {any} */ (el)), 'Okafor 3');
  setFullText(/** @type {any} */ (el), '');
  assert.deepEqual([el.textContent, el.title, el.dataset.fullText], ['', '', '']);
  assert.equal(cutOffText(/** @type {any} */ (el)), '', 'an empty text has no tooltip');
  setFullText(null, 'nothing to write to');
});
