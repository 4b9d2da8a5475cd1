import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readFileSync } from 'node:fs';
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
  const { handleAssignmentRemoved, installRealtime } = await import('../src/realtime.js');
  const { installFrame } = await import('../src/frame.js');
  const { installSession, refreshActiveAssignment, releaseAssignmentSession, setSessionEnd } = await import('../src/session.js');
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
  // As the page plugs them together (main.js pulls in the PDF viewer, which needs a browser).
  installSession({ handleRemovedAssignment: handleAssignmentRemoved });
  installRealtime({
    releaseAssignmentSession: (a) => releaseAssignmentSession(a),
    setSessionEnd: setSessionEnd,
    studentName: () => 'Ana',
  });
  const alerts = [];
  installRealtime({ alert: (t) => alerts.push(t) });
  let launcherDrawn = 0;
  installFrame({
    renderLauncher: () => {
      launcherDrawn += 1;
    },
  });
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

test('bootstrap refreshes mark the backend reachable or unavailable with their reasons', async () => {
  const { useBridge } = await import('../src/ipc.js');
  const { installFrame, refreshBootstrap, syncBootstrapFromBackend } = await import('../src/frame.js');
  const { installBackendStatus } = await import('../src/backend_status.js');
  const fresh = { memberships: [], assignments: [{ id: 'new' }] };
  const old = { memberships: [], assignments: [{ id: 'old' }] };
  /** @type {Record<string, any>} */
  let answers = {};
  const events = [];
  useBridge({
    invoke: (cmd, args) => {
      if (cmd === 'student_frontend_debug_log') {
        events.push([args.request.event, JSON.parse(args.request.details)]);
        return Promise.resolve(null);
      }
      return cmd in answers ? answers[cmd]() : Promise.resolve(null);
    },
    listen: () => Promise.resolve(async () => {}),
  });
  let accessUpdates = 0;
  installBackendStatus({
    updateAccessStatus: () => {
      accessUpdates += 1;
    },
  });
  let drawn = 0;
  const saved = installFrame({
    renderLauncher: () => {
      drawn += 1;
    },
  });
  const cases = [
    // call, native answer, then: raised, backend reachable, debug events in order, bootstrap after
    ['refresh', 'load_bootstrap', 'ok', false, true, [['backend.reachable', { reason: 'bootstrap-refresh', assignmentId: null }]], fresh],
    ['refresh', 'load_bootstrap', 'down', true, false, [['backend.unavailable', { reason: 'bootstrap-refresh-failed', assignmentId: null }]], old],
    ['sync', 'sync_bootstrap', 'ok', false, true, [['backend.reachable', { reason: 'bootstrap-sync', assignmentId: null }]], fresh],
    ['sync', 'sync_bootstrap', 'down', false, false, [
      ['backend.unavailable', { reason: 'bootstrap-sync-failed', assignmentId: null }],
      ['bootstrapSync.failed', { error: 'network error: offline' }],
    ], old],
    ['sync rethrow', 'sync_bootstrap', 'down', true, false, [
      ['backend.unavailable', { reason: 'bootstrap-sync-failed', assignmentId: null }],
      ['bootstrapSync.failed', { error: 'network error: offline' }],
    ], old],
  ];
  try {
    for (const [call, cmd, answer, raises, reachable, wantEvents, wantBootstrap] of cases) {
      const name = `${call} ${answer}`;
      answers = { [cmd]: () => (answer === 'ok' ? Promise.resolve(fresh) : Promise.reject('network error: offline')) };
      state.assignment = null;
      state.bootstrap = old;
      state.bootstrapSyncInFlight = false;
      // From the other side, so that the change is written to the debug log.
      state.backendReachable = !reachable;
      events.length = 0;
      accessUpdates = 0;
      drawn = 0;
      const run = call === 'refresh' ? refreshBootstrap() : syncBootstrapFromBackend({ rethrow: call === 'sync rethrow' });
      let raised = false;
      await run.catch(() => {
        raised = true;
      });
      assert.equal(raised, raises, name);
      assert.equal(state.backendReachable, reachable, name);
      assert.deepEqual(events, wantEvents, name);
      assert.equal(accessUpdates, 1, `${name}: the access status follows`);
      assert.equal(state.bootstrap, wantBootstrap, name);
      assert.equal(drawn, answer === 'ok' ? 1 : 0, name);
      assert.equal(state.bootstrapSyncInFlight, false, name);
    }
    // One sync at a time: a second call while one is under way does nothing.
    let release = () => {};
    let syncs = 0;
    answers = {
      sync_bootstrap: () => {
        syncs += 1;
        return new Promise((resolve) => {
          release = () => resolve(fresh);
        });
      },
    };
    const first = syncBootstrapFromBackend();
    await syncBootstrapFromBackend();
    release();
    await first;
    assert.equal(syncs, 1);
  } finally {
    installFrame(saved);
    installBackendStatus({ updateAccessStatus: () => {} });
    useBridge(null);
    state.bootstrap = null;
  }
});

test('a refresh that changed the assignment hands the resources panel what it was before', async () => {
  const { useBridge } = await import('../src/ipc.js');
  const { installSession, refreshActiveAssignment } = await import('../src/session.js');
  const on = { id: 'a-1', title: 'Essay', browser_policy: { browser_enabled: true, home_url: 'https://example.org/' } };
  const off = { ...on, browser_policy: { browser_enabled: false, home_url: '' } };
  let reply = off;
  useBridge({
    invoke: (cmd) =>
      Promise.resolve(cmd === 'refresh_active_assignment' ? { assignment: reply, linked_references: [], schedule_open: true } : null),
    listen: () => Promise.resolve(async () => {}),
  });
  const applied = [];
  const saved = installSession({
    applyResourcesChange: (previous) =>
      applied.push([previous.assignment.browser_policy.browser_enabled, state.assignment.browser_policy.browser_enabled]),
  });
  try {
    state.assignment = on;
    state.linkedReferences = [];
    state.scheduleOpen = true;
    state.assignmentRefreshInFlight = false;
    await refreshActiveAssignment();
    assert.deepEqual(applied, [[true, false]]);
    // The same assignment again changes nothing in the panel.
    await refreshActiveAssignment();
    assert.deepEqual(applied, [[true, false]]);
    reply = on;
    await refreshActiveAssignment();
    assert.deepEqual(applied, [[true, false], [false, true]]);
  } finally {
    installSession(saved);
    useBridge(null);
    state.assignment = null;
  }
});

test("the start-up's native calls are the ones the bridge sends as the page begins", async () => {
  const { useBridge } = await import('../src/ipc.js');
  const { installFrame, startupCalls } = await import('../src/frame.js');
  const firstCalls = JSON.parse(readFileSync(new URL('../src/first_calls.json', import.meta.url), 'utf8'));
  const sent = [];
  useBridge({
    // As the page's bridge sends them: a subscription is the command below with the event's name.
    invoke: (cmd, args) => {
      sent.push([cmd, args]);
      return Promise.resolve(cmd === 'load_bootstrap' ? { memberships: [], assignments: [] } : null);
    },
    listen: (event) => {
      sent.push(['plugin:event|listen', { event }]);
      return Promise.resolve(async () => {});
    },
  });
  const saved = installFrame({ renderLauncher: () => {} });
  try {
    await startupCalls();
    assert.equal(firstCalls.page, 'pw://localhost/index.html');
    assert.deepEqual(
      sent.filter(([cmd]) => cmd !== 'student_frontend_debug_log'),
      firstCalls.calls,
    );
  } finally {
    installFrame(saved);
    useBridge(null);
    state.bootstrap = null;
  }
});
