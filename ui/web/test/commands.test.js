import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as commands from '../src/commands.js';
import { useBridge } from '../src/ipc.js';

test('27 commands, each named once, with the page\'s argument key', () => {
  const names = commands.commandTable.map((c) => c.name);
  assert.equal(names.length, 27);
  assert.equal(new Set(names).size, 27);
  assert.equal(commands.commandTable.filter((c) => c.async).length, 9);
  const pageArgs = Object.fromEntries(commands.commandTable.map((c) => [c.name, commands.pageArgument(c)]));
  assert.equal(pageArgs.open_support_email, 'mailtoUrl');
  assert.equal(pageArgs.load_bootstrap, null);
  assert.equal(pageArgs.export_document, 'request');
  assert.equal(Object.values(pageArgs).filter((a) => a === null).length, 6);
});

test('every command function calls its command with its one named argument', async () => {
  const calls = [];
  useBridge({ invoke: async (cmd, args) => { calls.push([cmd, args]); return cmd; }, listen: async () => () => {} });
  try {
    const camel = (n) => n.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
    for (const row of commands.commandTable) {
      const fn = commands[camel(row.name)];
      assert.equal(typeof fn, 'function', row.name);
      assert.equal(await fn({ x: 1 }), row.name);
    }
    assert.deepEqual(calls.find(([c]) => c === 'join_classroom'), ['join_classroom', { request: { x: 1 } }]);
    assert.deepEqual(calls.find(([c]) => c === 'hide_browser_view'), ['hide_browser_view', {}]);
    assert.deepEqual(calls.find(([c]) => c === 'open_support_email'), ['open_support_email', { mailtoUrl: { x: 1 } }]);
    calls.length = 0;
    await commands.closeAssignmentSession();
    assert.deepEqual(calls, [['close_assignment_session', {}]]);
  } finally {
    useBridge(null);
  }
});

test('without a bridge every call rejects instead of throwing', async () => {
  await assert.rejects(commands.loadBootstrap(), (e) => e === 'The native bridge is not available');
  useBridge({ invoke: () => { throw new Error('broken'); }, listen: () => { throw new Error('broken'); } });
  try {
    await assert.rejects(commands.checkSpelling({ text: '' }), /broken/);
  } finally {
    useBridge(null);
  }
});

test('the page\'s table is the native command table', async () => {
  const { readFile } = await import('node:fs/promises');
  const native = JSON.parse(await readFile(new URL('../src/command_table.json', import.meta.url), 'utf8'));
  assert.deepEqual(
    commands.commandTable.map((c) => ({ name: c.name, args: [...c.args], async: c.async, optional: !!c.optionalRequest })),
    native.map((row) => ({ name: row.name, args: row.arguments, async: row.kind === 'async', optional: row.request_optional })));
});
