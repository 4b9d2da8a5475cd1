import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  applyRealtimeAssignment,
  assignmentRealtimeKey,
  bootstrapRealtimeKey,
  closeAssignmentRealtime,
  handleAssignmentInvalidated,
  openAssignmentRealtime,
  openBootstrapRealtime,
  installRealtime,
} from '../src/realtime.js';
import { installFrame } from '../src/frame.js';
import { state } from '../src/state.js';

class FakeSource {
  static made = [];
  constructor(url) {
    this.url = url;
    this.closed = false;
    this.listeners = {};
    FakeSource.made.push(this);
  }
  addEventListener(name, fn) {
    (this.listeners[name] ||= []).push(fn);
  }
  emit(name, data) {
    for (const fn of this.listeners[name] || []) fn({ data: JSON.stringify(data) });
  }
  close() {
    this.closed = true;
  }
}

function setUp(name = 'Ana Ruiz') {
  FakeSource.made = [];
  installRealtime({
    serviceOrigin: () => 'https://service.test',
    createSource: (url) => new FakeSource(url),
    studentName: () => name,
    alert: () => {},
    updateAccessStatus: () => {},
  });
  state.assignment = null;
  state.bootstrapRealtimeKey = '';
  state.bootstrapRealtimeSources.clear();
  closeAssignmentRealtime();
}

test('the overall bootstrap key sorts the entries and leaves out classes without a join code', () => {
  const list = [{ join_code: 'B' }, { join_code: 'A' }, { join_code: '' }, {}];
  assert.equal(bootstrapRealtimeKey(list, 'Ana'), 'A:Ana|B:Ana');
  assert.equal(assignmentRealtimeKey('A', 'a-1', 'Ana'), 'A:a-1:Ana');
  assert.equal(assignmentRealtimeKey('', 'a-1', 'Ana'), '');
});

test('bootstrap streams are opened per class and recreated only when the key changes', () => {
  setUp();
  state.bootstrap = { memberships: [{ join_code: 'B' }, { join_code: 'A' }, {}], assignments: [] };
  openBootstrapRealtime();
  assert.deepEqual(FakeSource.made.map((s) => s.url), [
    'https://service.test/api/edu/student/bootstrap/realtime?join_code=B&student_name=Ana+Ruiz',
    'https://service.test/api/edu/student/bootstrap/realtime?join_code=A&student_name=Ana+Ruiz',
  ]);
  openBootstrapRealtime();
  assert.equal(FakeSource.made.length, 2);
  installRealtime({ studentName: () => 'Ana R' });
  openBootstrapRealtime();
  assert.equal(FakeSource.made.length, 4);
  assert.ok(FakeSource.made[0].closed && FakeSource.made[1].closed && !FakeSource.made[3].closed);
  installRealtime({ serviceOrigin: () => '' });
  state.backendReachable = true;
  openBootstrapRealtime();
  assert.ok(FakeSource.made[3].closed && FakeSource.made.length === 4 && state.backendReachable);
});

test('the assignment stream applies schedule changes, removal and errors as ordered', () => {
  setUp();
  state.bootstrap = { memberships: [{ classroom_id: 'c-1', join_code: 'JC' }], assignments: [{ id: 'a-1' }] };
  state.selectedClassroomId = 'c-1';
  state.assignment = { id: 'a-1', policy: {} };
  state.scheduleOpen = true;
  state.inputAllowed = true;
  state.windowFocused = true;
  openAssignmentRealtime();
  openAssignmentRealtime();
  assert.equal(FakeSource.made.length, 1);
  const s = FakeSource.made[0];
  assert.equal(s.url, 'https://service.test/api/edu/student/realtime?join_code=JC&assignment_id=a-1&student_name=Ana+Ruiz');

  s.emit('student-assignment', { assignment: { id: 'other' }, schedule_open: false });
  assert.equal(state.scheduleOpen, true);
  applyRealtimeAssignment({ assignment: { id: 'a-1', title: 'New', policy: {} }, schedule_open: false, session_end_at: null });
  assert.equal(state.assignment.title, 'New');
  assert.equal(state.scheduleOpen, false);
  assert.equal(state.inputAllowed, false);

  let refreshed = 0;
  installRealtime({
    refreshActiveAssignment: async () => {
      refreshed += 1;
    },
  });
  state.backendReachable = true;
  s.emit('error', {});
  assert.equal(state.backendReachable, false);
  assert.equal(refreshed, 1);

  const alerts = [];
  installRealtime({ alert: (t) => alerts.push(t) });
  handleAssignmentInvalidated({ assignment_id: 'a-1', deleted: false });
  assert.equal(refreshed, 2);
  handleAssignmentInvalidated({ assignment_id: 'a-1', deleted: true });
  assert.equal(state.assignment, null);
  assert.deepEqual(state.bootstrap.assignments, []);
  assert.ok(s.closed);
  assert.deepEqual(alerts, ['This assignment was removed by your teacher.']);
});

test('a changed assignment is applied in order and the resources redrawn only when its references changed', () => {
  setUp();
  const calls = [];
  const saved = installFrame({
    renderWorkspace: () => calls.push('renderWorkspace'),
    renderResourcesPanel: () => calls.push('renderResourcesPanel'),
    scheduleBrowserSync: () => calls.push('scheduleBrowserSync'),
  });
  installRealtime({
    resourcesReplaced: (previous) => calls.push(`resourcesReplaced:${previous.assignment.title}`),
    refreshBrowserToolbar: () => calls.push('refreshBrowserToolbar'),
    setSessionEnd: (v) => calls.push(`setSessionEnd:${v}`),
    updateAccessStatus: () => calls.push('updateAccessStatus'),
  });
  try {
    const ref = { assignment_id: 'r-1', title: 'Notes' };
    const cases = [
      { name: 'new references', refs: [ref], end: '2026-12-14T20:00:00Z', redraw: true },
      { name: 'same references', refs: [ref], end: null, redraw: false },
      { name: 'references left out', refs: undefined, end: null, redraw: true },
    ];
    state.linkedReferences = [];
    for (const c of cases) {
      state.assignment = { id: 'a-1', title: 'before', policy: {} };
      state.backendReachable = true;
      calls.length = 0;
      applyRealtimeAssignment({ assignment: { id: 'a-1', title: c.name, policy: {} }, linked_references: c.refs, schedule_open: true, session_end_at: c.end });
      assert.deepEqual(calls, [
        'resourcesReplaced:before',
        'renderWorkspace',
        'refreshBrowserToolbar',
        `setSessionEnd:${c.end}`,
        ...(c.redraw ? ['renderResourcesPanel', 'scheduleBrowserSync'] : []),
        'updateAccessStatus',
      ], c.name);
      assert.equal(state.assignment.title, c.name);
      assert.deepEqual(state.linkedReferences, c.refs ?? []);
    }
  } finally {
    installFrame(saved);
  }
});

test('a removal releases the open assignment, returns to the launcher and then alerts', () => {
  setUp();
  const calls = [];
  const saved = installFrame({ renderLauncher: () => calls.push(`renderLauncher:${state.assignment === null}`) });
  installRealtime({
    releaseAssignmentSession: (a) => calls.push(`release:${a.id}`),
    stopAssignmentTimers: () => calls.push('stopTimers'),
    alert: (t) => calls.push(`alert:${t}`),
  });
  try {
    state.bootstrap = { memberships: [], assignments: [{ id: 'a-1' }, { id: 'a-2' }] };
    state.assignment = { id: 'a-1', policy: {} };
    state.inputAllowed = true;
    handleAssignmentInvalidated({ assignment_id: 'a-2', deleted: true });
    assert.equal(state.assignment.id, 'a-1', 'an invalidation of another assignment changes nothing');
    handleAssignmentInvalidated({ assignment_id: 'a-1', deleted: true });
    assert.deepEqual(calls, ['release:a-1', 'stopTimers', 'renderLauncher:true', 'alert:This assignment was removed by your teacher.']);
    assert.deepEqual(state.bootstrap.assignments, [{ id: 'a-2' }]);
    assert.equal(state.inputAllowed, false);
  } finally {
    installFrame(saved);
  }
});
