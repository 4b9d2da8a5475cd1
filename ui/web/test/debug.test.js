import assert from 'node:assert/strict';
import { test } from 'node:test';
import { appendToRing, createDebugLog, describeError } from '../src/debug.js';

function memoryStorage() {
  const m = new Map();
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), m };
}

test('debug events go to the console, a ring of 250 and the native log, stamped by the clock', async () => {
  let clock = Date.UTC(2026, 0, 2, 3, 4, 5, 6);
  const storage = memoryStorage();
  const forwarded = [];
  const printed = [];
  const log = createDebugLog({
    now: () => clock,
    storage: () => storage,
    console: { info: (...a) => printed.push(a) },
    forward: async (r) => forwarded.push(r),
  });
  for (let i = 0; i < 251; i++) {
    log('step.done', { i });
    clock += 1;
  }
  const ring = JSON.parse(storage.getItem('penwright-student-debug-log'));
  assert.equal(ring.length, 250);
  assert.deepEqual(ring[0], { t: '2026-01-02T03:04:05.007Z', event: 'step.done', details: { i: 1 } });
  assert.equal(forwarded.length, 251);
  assert.deepEqual(forwarded[250], { event: 'step.done', details: '{"i":250}' });
  assert.deepEqual(printed[0], ['[student-debug]', 'step.done', { i: 0 }]);
  log('no.details');
  assert.deepEqual(forwarded.at(-1), { event: 'no.details', details: '{}' });
});

test('a failing step costs only itself, and a failed forward logs nothing more', async () => {
  let forwards = 0;
  const broken = { getItem: () => '{not json', setItem: () => { throw new Error('quota'); } };
  const log = createDebugLog({
    now: () => 0,
    storage: () => broken,
    console: { info: () => { throw new Error('no console'); } },
    forward: () => {
      forwards += 1;
      return Promise.reject('Command student_frontend_debug_log not found');
    },
  });
  const cyclic = {};
  cyclic.self = cyclic;
  assert.doesNotThrow(() => log('a.b', cyclic));
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(forwards, 1);
});

test('the ring drops the oldest and survives foreign stored text', () => {
  assert.deepEqual(appendToRing('[1,2,3]', 4, 3), [2, 3, 4]);
  assert.deepEqual(appendToRing('{"x":1}', 1), [1]);
  assert.throws(() => appendToRing('{bad', 1));
  assert.equal(describeError(new TypeError('x')), 'TypeError: x');
  assert.equal(describeError('plain'), 'plain');
});

test('what the page forwards is one printable line that reads back as the same JSON', () => {
  const forwarded = [];
  const log = createDebugLog({ now: () => 0, storage: () => null, console: { info: () => {} }, forward: (r) => forwarded.push(r) });
  // Every kind of line end and hidden character an outside text may bring, among printable letters.
  const hostile = ['\n', '\r', '\x0b', '\x0c', '\x1c', '\x1e', '\x1b[31m', '\x07', '\x7f', '\x85', '\x9b', '\u2028',
    '\u2029', '\u202e', '\u200b', '\u00a0', '\u3000', '\ufeff', '\ue000', '\u0378', '\ud800', '\udc00', '\u{e0001}'];
  const kept = ['a', 'é', '日本', '😀', 'e\u0301', '"', '\\', '\\n', ' '];
  const value = [...hostile, ...kept].join('|');
  log('loadAssignment.failedFromLauncher', { assignmentId: value, error: `Assignment not found: ${value}` });
  const { details } = forwarded[0];
  assert.deepEqual(JSON.parse(details), { assignmentId: value, error: `Assignment not found: ${value}` });
  const allowed = new Set([...kept.join('')]);
  const strays = [...details].filter((c) => !(c >= ' ' && c <= '~') && !allowed.has(c));
  assert.deepEqual(strays, []);
  assert.ok(details.includes('\\u0085') && details.includes('\\u2028') && details.includes('\\udb40\\udc01'), details);
  // An object that cannot be written as JSON goes as the JSON text of its string form, made
  // printable the same way: its quote cannot close the value and add fields of its own.
  const odd = { toJSON() { throw new Error('no'); }, toString: () => 'x\u2028y" FORGED=1' };
  log('odd', odd);
  assert.equal(forwarded[1].details, '"x\\u2028y\\" FORGED=1"');
  assert.equal(JSON.parse(forwarded[1].details), 'x\u2028y" FORGED=1');
});
