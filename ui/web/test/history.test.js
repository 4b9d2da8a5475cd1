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
