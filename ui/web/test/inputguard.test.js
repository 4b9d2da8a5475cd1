import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  createFocusLifecycle,
  editingEligible,
  isDevtoolsKey,
  isWithinSession,
  lockReason,
  shouldRejectInput,
  writingStateLabel,
} from '../src/inputguard.js';
import { state } from '../src/state.js';

test('synthetic events are refused always, dictation only when the policy forbids it', () => {
  const cases = [
    [{ isTrusted: false }, true, true, true],
    [{ isTrusted: true }, true, true, false],
    [{ isTrusted: true }, false, true, true],
    [{ isTrusted: true, inputType: 'insertFromDictation' }, true, false, true],
    [{ isTrusted: true, inputType: 'insertFromDictation' }, true, true, false],
    [{ isTrusted: true, inputType: 'insertText' }, true, false, false],
  ];
  for (const [event, canEdit, allowDictation, rejected] of cases) {
    assert.equal(shouldRejectInput({ event, canEdit, allowDictation }), rejected, JSON.stringify([event, canEdit, allowDictation]));
  }
});

test('editing needs the session, a connection or offline editing, visibility and focus under lockdown', () => {
  const now = Date.parse('2026-03-01T10:00:00Z');
  const base = { scheduleOpen: true, sessionEndAt: null, windowFocused: true, hidden: false, nowMs: now };
  assert.ok(editingEligible(base));
  assert.ok(!editingEligible({ ...base, scheduleOpen: false }));
  assert.ok(!editingEligible({ ...base, sessionEndAt: '2026-03-01T09:59:00Z' }));
  assert.ok(editingEligible({ ...base, sessionEndAt: '2026-03-01T10:01:00Z' }));
  assert.ok(!editingEligible({ ...base, allowOfflineEditing: false, backendReachable: false }));
  assert.ok(editingEligible({ ...base, allowOfflineEditing: true, backendReachable: false }));
  assert.ok(!editingEligible({ ...base, hidden: true }));
  assert.ok(!editingEligible({ ...base, windowFocused: false }));
  assert.ok(editingEligible({ ...base, windowFocused: false, requireWindowFocus: false }));
  assert.ok(!isWithinSession(true, now, now));
});

test('the lock card gives the writing-state reason, also while a save is pending', () => {
  const saved = { ...state };
  const cases = [
    // situation, reason
    [{ backendReachable: false, policy: { allow_offline_editing: false } },
      'This assignment requires a live Penwright connection before typing can continue.'],
    [{ backendReachable: false, policy: { allow_offline_editing: false }, isDirty: true },
      'This assignment requires a live Penwright connection before typing can continue.'],
    [{ scheduleOpen: false, policy: {} }, 'This assignment is currently outside its allowed writing window.'],
    [{ windowFocused: false, policy: { require_lockdown: true } }, 'Bring the writing window back into focus to continue typing.'],
    [{ inputAllowed: false, policy: {} }, 'Typing will reopen as soon as the writing window is eligible again.'],
  ];
  try {
    for (const [situation, reason] of cases) {
      Object.assign(state, { scheduleOpen: true, sessionEndAt: null, backendReachable: true, windowFocused: true,
        inputAllowed: true, isDirty: false, saveInFlight: false, saveQueued: false }, situation,
      { assignment: { id: 'a', policy: situation.policy } });
      assert.equal(lockReason(), reason, JSON.stringify(situation));
      const row = writingStateLabel();
      if (!situation.isDirty) assert.deepEqual([row.label, row.detail], ['Temporarily blocked', reason], JSON.stringify(situation));
    }
  } finally {
    Object.assign(state, saved);
  }
});

test('developer-tool keys', () => {
  const yes = [{ key: 'F12' }, { key: 'I', ctrlKey: true, shiftKey: true }, { key: 'u', ctrlKey: true }, { key: 'j', metaKey: true, altKey: true }];
  const no = [{ key: 'i', ctrlKey: true }, { key: 'c', ctrlKey: true }, { key: 'u' }, { key: 'F11' }];
  for (const e of yes) assert.ok(isDevtoolsKey(e), JSON.stringify(e));
  for (const e of no) assert.ok(!isDevtoolsKey(e), JSON.stringify(e));
});

function lifecycle(initial = {}) {
  const calls = [];
  const timers = new Map();
  let nextId = 1;
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), { hidden: false, focused: true, hasFocus() { return this.focused; } });
  const s = { windowFocused: true, focusBlurTimer: 0, assignment: { id: 'a' }, ...initial };
  const note = (name) => (arg) => calls.push(arg === undefined ? name : `${name}:${JSON.stringify(arg)}`);
  const life = createFocusLifecycle({
    state: s,
    windowRef: win,
    documentRef: doc,
    setTimeoutFn: (fn, ms) => { const id = nextId++; timers.set(id, { fn, ms }); return id; },
    clearTimeoutFn: (id) => timers.delete(id),
    pollInputAllowed: note('poll'),
    syncBootstrapFromBackend: note('sync'),
    updateAccessStatus: note('access'),
    publishPresence: note('publish'),
    recordFocusEvent: (st) => calls.push(`record:${st}`),
    flushDraftForBackgrounding: note('flush'),
    refreshActiveAssignment: note('refreshAssignment'),
    refreshBootstrap: note('refreshBootstrap'),
    markBackendUnavailable: note('unavailable'),
  });
  const fire = () => { const [id, t] = [...timers][0]; timers.delete(id); t.fn(); };
  return { calls, timers, win, doc, s, install: life.install, fire };
}

test('a blur that focus follows within 300 ms leaves no trace', () => {
  const l = lifecycle();
  l.install();
  l.doc.focused = false;
  l.win.dispatchEvent(new Event('blur'));
  assert.equal([...l.timers.values()][0].ms, 300);
  l.doc.focused = true;
  l.win.dispatchEvent(new Event('focus'));
  assert.equal(l.timers.size, 0);
  assert.ok(!l.calls.some((c) => c.startsWith('record') || c.includes('allowWhileDirty')), l.calls.join());
});

test('a lasting blur records one focus event and publishes; focus records its return', () => {
  const l = lifecycle();
  const remove = l.install();
  l.doc.focused = false;
  l.win.dispatchEvent(new Event('blur'));
  l.fire();
  assert.equal(l.s.windowFocused, false);
  assert.deepEqual(l.calls, ['record:blurred', 'access', 'flush', 'publish:{"allowWhileDirty":true}']);
  l.calls.length = 0;
  l.doc.focused = true;
  l.win.dispatchEvent(new Event('focus'));
  assert.deepEqual(l.calls, ['record:focused', 'poll:{"force":true}', 'access', 'publish:{"allowWhileDirty":true}']);
  l.calls.length = 0;
  l.win.dispatchEvent(new Event('offline'));
  assert.deepEqual(l.calls, ['unavailable:"browser-offline"']);
  remove();
  l.win.dispatchEvent(new Event('offline'));
  assert.equal(l.calls.length, 1);
});
