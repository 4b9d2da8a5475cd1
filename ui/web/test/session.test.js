import assert from 'node:assert/strict';
import { test } from 'node:test';
import { environmentKey, markRejoinRequired } from '../src/session.js';
import { state } from '../src/state.js';

test('the environment key names the assignment, its lockdown and its fullscreen', () => {
  assert.equal(environmentKey({ id: 'a1', policy: { require_lockdown: true } }), 'a1:lockdown:windowed');
  assert.equal(environmentKey({ id: 'a1', policy: { require_fullscreen: true } }), 'a1:free:fullscreen');
  assert.equal(environmentKey({}), ':free:windowed');
});

test('closing an assignment that needs permission to rejoin marks it for approval in the launcher', () => {
  state.bootstrap = { assignments: [{ id: 'a1' }, { id: 'a2' }] };
  try {
    markRejoinRequired({ id: 'a2', policy: { require_permission_to_rejoin: false } });
    markRejoinRequired({ id: 'a1', policy: { require_permission_to_rejoin: true } });
    assert.deepEqual(state.bootstrap.assignments.map((a) => Boolean(a.access_revoked)), [true, false]);
  } finally {
    state.bootstrap = null;
  }
});

test('a refresh that finds the open assignment gone returns to the launcher as a removal does', async () => {
  const { useBridge } = await import('../src/ipc.js');
  const { handleAssignmentRemoved, realtimeHooks } = await import('../src/realtime.js');
  const { frameHooks } = await import('../src/frame.js');
  const { refreshActiveAssignment, releaseAssignmentSession, sessionHooks, setSessionEnd } = await import('../src/session.js');
  const calls = [];
  useBridge({
    invoke: (cmd, args) => {
      calls.push([cmd, args?.request ?? null]);
      if (cmd === 'refresh_active_assignment') return Promise.reject('Assignment not found: a-1');
      if (cmd === 'load_bootstrap') return Promise.resolve({ classrooms: [], memberships: [], assignments: [{ id: 'a-2' }] });
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(async () => {}),
  });
  // As the page plugs them together (wiring.js pulls in the PDF viewer, which needs a browser).
  sessionHooks.handleRemovedAssignment = handleAssignmentRemoved;
  realtimeHooks.releaseAssignmentSession = (a) => releaseAssignmentSession(a);
  realtimeHooks.setSessionEnd = setSessionEnd;
  realtimeHooks.studentName = () => 'Ana';
  const alerts = [];
  realtimeHooks.alert = (t) => alerts.push(t);
  let launcherDrawn = 0;
  frameHooks.renderLauncher = () => {
    launcherDrawn += 1;
  };
  state.bootstrap = { classrooms: [], memberships: [], assignments: [{ id: 'a-1' }, { id: 'a-2' }] };
  state.assignment = { id: 'a-1', title: 'Essay' };
  state.assignmentEnvironmentKey = 'a-1:free:windowed';
  state.scheduleOpen = true;
  state.inputAllowed = true;
  state.feedbackExpanded = true;
  state.resolvedFeedbackAnnotationKeys = new Set(['id:n1']);
  state.heartbeatTimer = setInterval(() => {}, 100000);
  state.assignmentRefreshTimer = setInterval(() => {}, 100000);
  try {
    await refreshActiveAssignment();
    for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r));
    assert.equal(state.assignment, null);
    assert.deepEqual(state.bootstrap.assignments.map((a) => a.id), ['a-2']);
    assert.equal(state.scheduleOpen, false);
    assert.equal(state.inputAllowed, false);
    assert.equal(state.feedbackExpanded, false);
    assert.equal(state.resolvedFeedbackAnnotationKeys.size, 0);
    assert.equal(state.assignmentEnvironmentKey, '');
    assert.equal(state.heartbeatTimer, null);
    assert.equal(state.assignmentRefreshTimer, null);
    assert.ok(launcherDrawn >= 1, 'the launcher was not drawn');
    assert.deepEqual(alerts, ['This assignment was removed by your teacher.']);
    const closes = calls.filter(([cmd]) => cmd === 'close_assignment_session');
    assert.equal(closes.length, 1);
    assert.equal(closes[0][1].assignment_id, 'a-1');
    assert.ok(calls.some(([cmd]) => cmd === 'load_bootstrap'), JSON.stringify(calls));
  } finally {
    state.bootstrap = null;
    state.assignment = null;
  }
});
