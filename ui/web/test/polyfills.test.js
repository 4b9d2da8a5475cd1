import assert from 'node:assert/strict';
import { test } from 'node:test';

test('the fallbacks behave as the built-ins they stand in for', async () => {
  const saved = [Object.hasOwn, Array.prototype.at, String.prototype.replaceAll];
  delete Object.hasOwn;
  delete Array.prototype.at;
  delete String.prototype.replaceAll;
  try {
    await import(`../src/polyfills.js?fresh=${Date.now()}`);
    assert.equal(Object.getOwnPropertyDescriptor(Object, 'hasOwn').enumerable, false);
    assert.ok(Object.hasOwn({ a: 1 }, 'a'));
    assert.ok(Object.hasOwn('ab', 'length'));
    assert.throws(() => Object.hasOwn(null, 'a'), { message: 'Object.hasOwn called on null or undefined' });
    assert.equal([1, 2, 3].at(-1), 3);
    assert.equal([1, 2, 3].at(3), undefined);
    assert.equal([1, 2].at('x'), 1);
    assert.equal('a.b.c'.replaceAll('.', '-'), 'a-b-c');
    assert.equal('ab'.replaceAll('', '_'), '_a_b_');
    assert.equal('aXbX'.replaceAll(/x/gi, '$&$&'), 'aXXbXX');
    assert.throws(() => 'a'.replaceAll(/a/, 'b'), { message: 'String.prototype.replaceAll called with a non-global RegExp' });
  } finally {
    Object.hasOwn = saved[0];
    Object.defineProperty(Array.prototype, 'at', { value: saved[1], writable: true, configurable: true, enumerable: false });
    Object.defineProperty(String.prototype, 'replaceAll', { value: saved[2], writable: true, configurable: true, enumerable: false });
  }
});
