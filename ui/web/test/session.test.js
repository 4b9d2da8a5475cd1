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
