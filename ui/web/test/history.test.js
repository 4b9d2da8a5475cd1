import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  advanceReplayClock,
  applyEntry,
  diffText,
  initDocHistory,
  recordDocChange,
  replayHistory,
} from '../src/history.js';
import { state } from '../src/state.js';

test('diffText finds the one differing stretch in code points', () => {
  const cases = [
    ['abcdef', 'abXdef', { pos: 2, del: 'c', ins: 'X' }],
    ['aa', 'aaa', { pos: 2, del: '', ins: 'a' }],
    ['aaa', 'aa', { pos: 2, del: 'a', ins: '' }],
    ['', 'hello', { pos: 0, del: '', ins: 'hello' }],
    ['\u{1F600}b', '\u{1F600}xb', { pos: 1, del: '', ins: 'x' }],
    ['a\u{1F600}c', 'a\u{1F601}c', { pos: 1, del: '\u{1F600}', ins: '\u{1F601}' }],
    ['same', 'same', null],
  ];
  for (const [before, after, want] of cases) {
    assert.deepEqual(diffText(before, after), want, `${before} -> ${after}`);
    if (want) assert.equal(applyEntry(before, want), after);
  }
});

test('diffText counts as the history format does: code points, a surrogate pair once, a combining mark on its own', () => {
  // The plain reference: both texts split into code points, compared from both ends.
  const reference = (before, after) => {
    const a = Array.from(before);
    const b = Array.from(after);
    let start = 0;
    while (start < a.length && start < b.length && a[start] === b[start]) start += 1;
    let endA = a.length;
    let endB = b.length;
    while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
      endA -= 1;
      endB -= 1;
    }
    const del = a.slice(start, endA).join('');
    const ins = b.slice(start, endB).join('');
    return del || ins ? { pos: start, del, ins } : null;
  };
  const base = 'e\u0301t\u{1F600}\u{1F64B}\u200D\u2640\uFE0F';
  const cases = [];
  // An emoji (a pair), an emoji sharing its high surrogate, a combining mark, a lone surrogate,
  // inserted and deleted at the start, in the middle and at the end.
  for (const piece of ['\u{1F601}', '\u{1F600}', '\u0301', 'x', '\uD83D', '\uDE00', '\u{1F600}\u0301']) {
    for (const at of [0, 1, 2, 3, 5, base.length]) {
      cases.push([base, base.slice(0, at) + piece + base.slice(at)]);
      cases.push([base.slice(0, at) + piece + base.slice(at), base]);
    }
  }
  for (const [before, after] of cases) {
    const want = reference(before, after);
    assert.deepEqual(diffText(before, after), want, `${JSON.stringify(before)} -> ${JSON.stringify(after)}`);
    if (want) assert.equal(applyEntry(before, want), after);
  }
  // Every pair of texts of up to three code units drawn from letters, two surrogate pairs sharing
  // their high surrogate, and a combining mark.
  const units = ['a', '\uD83D', '\uDE00', '\uDE01', '\u0301'];
  let texts = [''];
  const all = [''];
  for (let n = 0; n < 3; n += 1) {
    texts = texts.flatMap((t) => units.map((u) => t + u));
    all.push(...texts);
  }
  for (const before of all) for (const after of all) assert.deepEqual(diffText(before, after), reference(before, after));
});

test('applyEntry refuses an entry whose deleted text is not there', () => {
  assert.throws(() => applyEntry('abc', { pos: 1, del: 'x', ins: '' }), /deletes/);
});

test('the replay clock continues from the stored last t, moves at least 1 ms, and stays put without a change', () => {
  initDocHistory({ markdown: 'start', docHistoryLastTMs: 5000, nowMs: 100 });
  assert.equal(recordDocChange('start', 150, 1), null, 'no change, no entry');
  assert.equal(state.lastDocHistoryT, 5000, 'the clock did not move');
  const first = recordDocChange('start!', 400, 1_700_000_000_000.4);
  assert.deepEqual(first, { pos: 5, del: '', ins: '!', t: 5300, absolute_wall_ms: 1_700_000_000_000 });
  const same = recordDocChange('start!!', 400, 0);
  assert.equal(same.t, 5301, 'two entries in the same millisecond are one apart');
  assert.equal('absolute_wall_ms' in same, false, 'a wall time that is not positive is left out');
  assert.equal(advanceReplayClock(399), 5302, 'a clock that goes back still moves forward');
  assert.equal(replayHistory('start', state.pendingDocHistory), 'start!!');
});
