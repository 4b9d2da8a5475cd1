import assert from 'node:assert/strict';
import { test } from 'node:test';
import { installCadence, savingText, scheduleSave } from '../src/cadence.js';
import { createStatusLine, detailHoldMs } from '../src/status_line.js';
import { state } from '../src/state.js';
import { openWorkspace } from './workspace_harness.js';

/** A status line on a hand-driven clock; answers what it wrote, by time. */
function lineOnClock() {
  let now = 0;
  /** @type {Map<number, {at: number, fn: () => void}>} */
  const timers = new Map();
  let nextId = 1;
  const writes = [];
  const line = createStatusLine({
    write: (text) => writes.push([now, text]),
    setTimer: (fn, ms) => {
      const id = nextId++;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimer: (id) => timers.delete(id),
  });
  const advanceTo = (/** @type {number} */ t) => {
    for (;;) {
      const due = [...timers.entries()].filter(([, v]) => v.at <= t).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      timers.delete(due[0]);
      now = due[1].at;
      due[1].fn();
    }
    now = t;
  };
  return { line, writes, advanceTo };
}

test('a detail stays at least 2000 ms unless the student acts; other statuses wait for it, the latest wins', () => {
  assert.equal(detailHoldMs, 2000);
  // Each case: steps [time, what, text], then the text shown at each of the given times.
  const cases = [
    {
      name: 'a save status right after a refusal waits out the hold',
      steps: [[0, 'hold', 'Refused.'], [0, 'show', 'Saving…']],
      shown: [[0, 'Refused.'], [1500, 'Refused.'], [1999, 'Refused.'], [2000, 'Saving…']],
    },
    {
      name: 'the latest waiting status is the one shown',
      steps: [[0, 'hold', 'Refused.'], [10, 'show', 'Saving…'], [1800, 'show', 'Encrypted autosave complete.']],
      shown: [[1900, 'Refused.'], [2000, 'Encrypted autosave complete.']],
    },
    {
      name: 'a key press or click ends the hold at once',
      steps: [[0, 'hold', 'Refused.'], [0, 'show', 'Saving…'], [300, 'act']],
      shown: [[299, 'Refused.'], [300, 'Saving…'], [5000, 'Saving…']],
    },
    {
      name: 'an action with nothing waiting keeps the detail on the line',
      steps: [[0, 'hold', 'Refused.'], [300, 'act']],
      shown: [[300, 'Refused.'], [5000, 'Refused.']],
    },
    {
      name: 'a newer detail replaces the older one and holds anew; the waiting status stays waiting',
      steps: [[0, 'hold', 'First.'], [0, 'show', 'Saving…'], [1500, 'hold', 'Second.']],
      shown: [[1500, 'Second.'], [3000, 'Second.'], [3499, 'Second.'], [3500, 'Saving…']],
    },
    {
      name: 'without a hold every status shows at once',
      steps: [[0, 'show', 'Saving…'], [100, 'show', '2 of 5 matches']],
      shown: [[0, 'Saving…'], [100, '2 of 5 matches']],
    },
    {
      name: 'after the hold a status shows at once again',
      steps: [[0, 'hold', 'Refused.'], [2500, 'show', 'Saving…']],
      shown: [[2499, 'Refused.'], [2500, 'Saving…']],
    },
  ];
  for (const c of cases) {
    const { line, advanceTo } = lineOnClock();
    const events = [
      ...c.steps.map(([t, what, text]) => ({ t, run: () => (what === 'act' ? line.userAction() : line[what](text)) })),
      ...c.shown.map(([t, text]) => ({ t, run: () => assert.equal(line.shown(), text, `${c.name}, at ${t} ms`) })),
    ].sort((a, b) => a.t - b.t);
    for (const e of events) {
      advanceTo(e.t);
      e.run();
    }
  }
});

test('the status a save compares against is the waiting one, else the shown one', () => {
  const { line, writes } = lineOnClock();
  line.show('Idle');
  assert.equal(line.current(), 'Idle');
  line.hold('Refused.');
  assert.equal(line.current(), 'Refused.');
  line.show('Saving…');
  assert.equal(line.current(), 'Saving…');
  assert.equal(line.shown(), 'Refused.');
  assert.deepEqual(writes.map(([, t]) => t), ['Idle', 'Refused.']);
});

test('a save scheduled by a refusal still runs on time while its status waits for the refusal', async () => {
  const w = openWorkspace({ markdown: 'Mine' });
  const shown = [];
  const line = createStatusLine({ write: (t) => shown.push(t), setTimer: setTimeout, clearTimer: clearTimeout });
  installCadence({ setSaveStatus: (t) => line.show(t), saveStatus: () => line.current() });
  try {
    // What the input guard does for a refused paste: the detail, a dirty document, a save scheduled.
    line.hold('Only content copied inside Penwright can be pasted here.');
    state.isDirty = true;
    scheduleSave();
    await w.tick(1500);
    assert.deepEqual(shown, ['Only content copied inside Penwright can be pasted here.']);
    await w.tick(500);
    assert.deepEqual(shown.slice(1), [savingText]);
    await w.tick(2000);
    assert.equal(w.of('save_document').length, 1, 'the save runs 4000 ms after it was scheduled');
    assert.equal(line.shown(), 'Encrypted autosave complete.');
  } finally {
    w.close();
  }
});

test('a held detail is written as held, and the line is written again unheld when the hold ends', () => {
  const held = [];
  let fire = () => {};
  const line = createStatusLine({
    write: (text, isHeld) => held.push([text, isHeld]),
    setTimer: (fn) => {
      fire = fn;
      return 1;
    },
    clearTimer: () => {},
  });
  line.show('Saved.');
  line.hold('Only content copied inside Penwright can be pasted here.');
  fire();
  line.hold('Drop refused.');
  line.show('Saving…');
  line.userAction();
  assert.deepEqual(held, [
    ['Saved.', false],
    ['Only content copied inside Penwright can be pasted here.', true],
    ['Only content copied inside Penwright can be pasted here.', false],
    ['Drop refused.', true],
    ['Saving…', false],
  ]);
});

test('starting the line afresh drops a held detail and what waits for it; a status asked for earlier says nothing', () => {
  const { line, writes, advanceTo } = lineOnClock();
  // An export began in one assignment; a refusal holds the line, a save status waits behind it.
  const exportOutcome = line.later();
  line.hold('Only content copied inside Penwright can be pasted here.');
  line.show('Saving…');
  // The assignment closes: the line starts afresh, and stays so past the end of the old hold.
  line.reset('Idle');
  assert.equal(line.shown(), 'Idle');
  assert.equal(line.current(), 'Idle');
  advanceTo(5000);
  assert.equal(line.shown(), 'Idle');
  // The export's outcome comes after the close (the next assignment is open by then): not shown.
  exportOutcome.show('Exported to /home/ana/first-export.docx.');
  assert.equal(line.shown(), 'Idle');
  // What is asked for after the new start is shown as ever.
  const refresh = line.later();
  refresh.show('Refreshed.');
  assert.equal(line.shown(), 'Refreshed.');
  assert.deepEqual(writes.map(([, t]) => t), ['Only content copied inside Penwright can be pasted here.', 'Idle', 'Refreshed.']);
});

test('a reset line is written unheld, so the footer drops its warning tone', () => {
  const held = [];
  const line = createStatusLine({ write: (text, isHeld) => held.push([text, isHeld]), setTimer: () => 1, clearTimer: () => {} });
  line.hold('Printing is disabled for this assignment.');
  line.reset('Idle');
  assert.deepEqual(held, [['Printing is disabled for this assignment.', true], ['Idle', false]]);
});
