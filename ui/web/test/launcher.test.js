import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useBridge } from '../src/ipc.js';
import {
  firstSentence,
  greetingLine,
  keySubmitsJoin,
  launcherSelection,
  resolveStudentName,
  todayText,
  wireLauncher,
} from '../src/launcher.js';
import { elements, state } from '../src/state.js';
import {
  assignmentOpenNow,
  closedMessage,
  outsideWindowText,
  remainingText,
  sessionTimerView,
  windowOpenAt,
  windowText,
} from '../src/schedule.js';

const days = (...on) => Object.fromEntries(['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'].map((d) => [d, on.includes(d)]));
const at = (y, m, d, h, min) => new Date(y, m - 1, d, h, min);

test('schedule windows: overnight, end date and inclusive ends', () => {
  const overnight = { days: days('monday'), start_hour: 22, start_minute: 0, end_hour: 2, end_minute: 0, end_date: '' };
  // 2026-12-15 is a Tuesday.
  assert.equal(windowOpenAt(overnight, at(2026, 12, 15, 1, 30)), true, 'Monday night runs into Tuesday');
  assert.equal(windowOpenAt({ ...overnight, days: days('tuesday') }, at(2026, 12, 15, 1, 30)), false);
  // 2026-05-01 is a Friday; the tested day of 01:00 on the 2nd is the 1st.
  const mayFirst = { ...overnight, days: days('friday'), end_date: '2026-05-01' };
  assert.equal(windowOpenAt(mayFirst, at(2026, 5, 2, 1, 0)), true);
  const day = { days: days('tuesday'), start_hour: 8, start_minute: 0, end_hour: 15, end_minute: 0 };
  assert.equal(windowOpenAt(day, at(2026, 12, 15, 15, 0)), true);
  assert.equal(windowOpenAt(day, at(2026, 12, 15, 15, 1)), false);
});

test('temporary access opens an assignment outside its windows unless revoked or expired', () => {
  const now = at(2026, 12, 15, 20, 0);
  const later = new Date(now.getTime() + 3600_000).toISOString();
  const earlier = new Date(now.getTime() - 60_000).toISOString();
  const a = { windows: [], student_temporary_access_until: { 'ada lovelace': later } };
  assert.equal(assignmentOpenNow(a, ' Ada Lovelace ', now), true);
  assert.equal(assignmentOpenNow({ ...a, access_revoked: true }, 'Ada Lovelace', now), false);
  assert.equal(assignmentOpenNow({ windows: [], temporary_access_until: earlier }, 'Ada Lovelace', now), false);
});

test('texts: window, closed message, time left and the timer tone', () => {
  const a = { windows: [{ days: days('monday', 'wednesday'), start_hour: 0, start_minute: 5, end_hour: 13, end_minute: 30 }] };
  assert.equal(windowText(a, 'x'), 'MON \u00b7 WED \u00b7 12:05 AM\u20131:30 PM');
  assert.equal(windowText({ windows: [] }, 'x'), 'Scheduled by teacher');
  assert.equal(closedMessage({ schedule_open: false }), outsideWindowText);
  assert.equal(closedMessage({}, { scheduleOpen: true }), 'This assignment is not open right now.');
  assert.equal(closedMessage({ access_revoked: true, rejoin_history: { events: [{ type: 'focus_lost_locked', reason: ' Left. ' }] } }),
    'Left. Your teacher needs to approve access before you can rejoin this assignment.');
  for (const [ms, text] of [[3_900_000, '1h 5m'], [249_000, '4m 9s'], [42_999, '42s'], [-5, '0s']]) assert.equal(remainingText(ms), text);
  const view = sessionTimerView({ open: true, scheduleOpen: true, endAt: new Date(1_000_000 + 299_000), nowMs: 1_000_000 });
  assert.deepEqual([view.text, view.tone], ['Time left: 4m 59s', 'danger']);
  assert.deepEqual(sessionTimerView({ open: true, scheduleOpen: false, endAt: null, nowMs: 0 }).text, 'Time left: Closed');
});

test('student name: the roster wins, "Student" never does', () => {
  const m = [{ classroom_id: 'c1', student_name: 'Ada Lovelace' }, { classroom_id: 'c2', student_name: 'student' }];
  assert.equal(resolveStudentName('Typed Name', m, 'c1'), 'Ada Lovelace');
  assert.equal(resolveStudentName('Typed  Name', m, 'c2'), 'Typed Name');
  assert.equal(resolveStudentName('', [{ classroom_id: 'c', student_name: 'STUDENT' }], 'c'), '');
  assert.equal(greetingLine(9, 'Ada'), 'Good morning, Ada.');
  assert.equal(greetingLine(19, 'student'), 'Good evening.');
  assert.equal(todayText(new Date(2026, 11, 13)), 'Sunday \u00b7 December 13, 2026');
});

test('the date line names every weekday and month as the en-US locale does', () => {
  // Twelve months, starting on each weekday in turn over the days of the year.
  for (let day = 0; day < 366; day += 31) {
    const d = new Date(2028, 0, 1 + day);
    const weekday = d.toLocaleDateString('en-US', { weekday: 'long' });
    const month = d.toLocaleDateString('en-US', { month: 'long' });
    assert.equal(todayText(d), `${weekday} \u00b7 ${month} ${d.getDate()}, ${d.getFullYear()}`);
  }
  for (let weekday = 0; weekday < 7; weekday += 1) {
    const d = new Date(2027, 1, 7 + weekday);
    assert.match(todayText(d), new RegExp(`^${d.toLocaleDateString('en-US', { weekday: 'long' })} `));
  }
});

test('class selection follows the bootstrap', () => {
  const b = {
    memberships: [{ classroom_id: 'c1' }, { classroom_id: 'c2' }],
    assignments: [{ id: 'a1', classroom_id: 'c2' }, { id: 'a2', classroom_id: 'c2' }],
  };
  assert.equal(launcherSelection(b, '', null).selectedClassroomId, '', 'start at the class list');
  assert.equal(launcherSelection(b, 'gone', null).selectedClassroomId, 'c2', 'the first class with assignments');
  assert.equal(launcherSelection(b, 'gone', { id: 'a9', classroom_id: 'c1' }).selectedClassroomId, 'c1');
  assert.deepEqual(launcherSelection(b, 'c2', null).visibleAssignments.map((a) => a.id), ['a1', 'a2']);
  assert.equal(launcherSelection(b, 'c2', { id: 'a9', classroom_id: 'c2' }).shouldCloseAssignment, true);
});

test('a row shows the first sentence of the prompt', () => {
  assert.equal(firstSentence('Write about rain.  Then revise.'), 'Write about rain.');
  assert.equal(firstSentence('x'.repeat(200)), 'x'.repeat(140));
  assert.equal(firstSentence('Version 1.5 is out! Next'), 'Version 1.5 is out!');
});

test('Enter in a join field submits; other keys, compositions and a join in flight do not', () => {
  const cases = [
    [{ key: 'Enter' }, false, true],
    [{ key: 'Enter', isComposing: true }, false, false],
    [{ key: 'Enter' }, true, false],
    [{ key: 'Enter', shiftKey: true }, false, false],
    [{ key: 'Enter', ctrlKey: true }, false, false],
    [{ key: 'a' }, false, false],
    [{ key: 'Tab' }, false, false],
  ];
  for (const [event, disabled, want] of cases) assert.equal(keySubmitsJoin(event, disabled), want, JSON.stringify([event, disabled]));
});

/** Just enough of a page element for the launcher's fields, buttons and heading. */
class FakeElement extends EventTarget {
  constructor() {
    super();
    this.value = '';
    this.textContent = '';
    this.disabled = false;
    this.readOnly = false;
    this.placeholder = '';
    this.hidden = false;
    this.title = '';
    this.dataset = {};
    const classes = new Set();
    this.classList = {
      add: (/** @type {string} */ c) => classes.add(c),
      remove: (/** @type {string} */ c) => classes.delete(c),
      contains: (/** @type {string} */ c) => classes.has(c),
      toggle: (/** @type {string} */ c, /** @type {boolean} */ on) => (on ? classes.add(c) : classes.delete(c)),
    };
  }
}

const key = (name) => Object.assign(new Event('keydown', { cancelable: true }), { key: name });

test('the greeting follows the typed name at once, and Enter in either field joins once', async () => {
  const page = {};
  for (const k of ['joinCode', 'studentName', 'joinButton', 'launcherHeading', 'launcherSubhead', 'classroomCount', 'launcherKicker']) {
    page[k] = new FakeElement();
    elements[k] = page[k];
  }
  state.bootstrap = { memberships: [], assignments: [] };
  state.selectedClassroomId = '';
  state.assignment = null;
  const alerts = [];
  let answer = () => {};
  const joins = [];
  useBridge({
    invoke: (cmd, args) => {
      if (cmd !== 'join_classroom') return Promise.resolve(null);
      joins.push(args.request);
      return new Promise((resolve) => { answer = resolve; });
    },
    listen: () => Promise.resolve(async () => {}),
  });
  try {
    wireLauncher({ alert: (m) => alerts.push(m) });
    page.studentName.value = 'Ada   Lovelace';
    page.studentName.dispatchEvent(new Event('input'));
    assert.match(page.launcherHeading.textContent, /^Good (morning|afternoon|evening), Ada Lovelace\.$/);
    // A long greeting ends in "…" on screen: the whole of it is its full text.
    assert.equal(page.launcherHeading.dataset.fullText, page.launcherHeading.textContent);
    page.studentName.value = 'Grace Hopper';
    page.studentName.dispatchEvent(new Event('change'));
    assert.match(page.launcherHeading.textContent, /, Grace Hopper\.$/);

    // With an assignment open the launcher is hidden: typing leaves it alone, a change still draws it.
    state.assignment = { id: 'a-1' };
    page.studentName.value = 'Ada Lovelace';
    page.studentName.dispatchEvent(new Event('input'));
    assert.match(page.launcherHeading.textContent, /, Grace Hopper\.$/);
    page.studentName.dispatchEvent(new Event('change'));
    assert.match(page.launcherHeading.textContent, /, Ada Lovelace\.$/);
    state.assignment = null;

    page.joinCode.value = ' DEMO-2026 ';
    const enter = key('Enter');
    page.joinCode.dispatchEvent(enter);
    assert.equal(enter.defaultPrevented, true);
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    assert.deepEqual(joins, [{ code: 'DEMO-2026', student_name: 'Ada Lovelace' }]);
    assert.equal(page.joinButton.disabled, true, 'the button waits for the answer');
    page.studentName.dispatchEvent(key('Enter'));
    page.joinCode.dispatchEvent(key('x'));
    answer({ memberships: [{ classroom_id: 'c1', classroom_name: 'Demo', student_name: 'Ada Lovelace' }], assignments: [] });
    for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
    assert.equal(joins.length, 1, 'an Enter while joining sends nothing more');
    assert.deepEqual(alerts, []);
    assert.equal(page.joinCode.value, '');
    assert.equal(page.joinButton.disabled, false);
    assert.equal(page.classroomCount.textContent, '1 enrolled');

    page.studentName.dispatchEvent(key('Enter'));
    assert.deepEqual(alerts, ['Please enter a classroom code'], 'Enter in the name field joins too');
  } finally {
    useBridge(null);
    for (const k of Object.keys(page)) delete elements[k];
    state.bootstrap = null;
  }
});
