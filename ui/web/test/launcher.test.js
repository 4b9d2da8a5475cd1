import assert from 'node:assert/strict';
import { test } from 'node:test';
import { firstSentence, greetingLine, launcherSelection, resolveStudentName, todayText } from '../src/launcher.js';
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
