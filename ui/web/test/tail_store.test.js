import assert from 'node:assert/strict';
import { test } from 'node:test';
import { IDBFactory } from 'fake-indexeddb';
import { indexedTailStore, localTailStore, pageTailStore } from '../src/tail_store.js';
import { MemoryStorage } from './workspace_harness.js';

/** Runs `fn` with a local storage of its own. @param {() => Promise<void>} fn */
async function withLocalStorage(fn) {
  const saved = globalThis.localStorage;
  globalThis.localStorage = /** @type {any} */ (new MemoryStorage());
  try {
    await fn();
  } finally {
    globalThis.localStorage = saved;
  }
}

test('writes asked for one after another land in that order, and a read waits for them', async () => {
  const factory = new IDBFactory();
  const store = indexedTailStore(factory);
  // Not awaited, as the tail writes them: the read must still see the last of them.
  void store.put('k', 'one');
  void store.put('k', 'two');
  void store.remove('k');
  void store.put('k', 'three');
  assert.equal(await store.get('k'), 'three');
  assert.equal(await store.get('other'), null);
  // Written for good: another connection to the same database reads it.
  assert.equal(await indexedTailStore(factory).get('k'), 'three');
});

test('the page keeps its tail in IndexedDB where it has it (on disk once written), in local storage only where it has none', () => withLocalStorage(async () => {
  const saved = Object.getOwnPropertyDescriptor(globalThis, 'indexedDB');
  const factory = new IDBFactory();
  try {
    Object.defineProperty(globalThis, 'indexedDB', { value: factory, configurable: true, writable: true });
    const store = pageTailStore();
    await store.put('penwright-draft:a:ana:edits', 'kept');
    assert.equal(await indexedTailStore(factory).get('penwright-draft:a:ana:edits'), 'kept');
    assert.equal(globalThis.localStorage.getItem('penwright-draft:a:ana:edits'), null);
    Object.defineProperty(globalThis, 'indexedDB', { value: undefined, configurable: true, writable: true });
    assert.equal(pageTailStore(), localTailStore);
  } finally {
    if (saved) Object.defineProperty(globalThis, 'indexedDB', saved);
    else delete (/** @type {any} */ (globalThis)).indexedDB;
  }
}));

test('a page whose IndexedDB cannot be opened keeps the tail in local storage', () => withLocalStorage(async () => {
  const refusing = /** @type {any} */ ({ open: () => { throw new Error('SecurityError'); } });
  const store = indexedTailStore(refusing);
  await store.put('k', 'kept');
  assert.equal(globalThis.localStorage.getItem('k'), 'kept');
  assert.equal(await store.get('k'), 'kept');
  await store.remove('k');
  assert.equal(await store.get('k'), null);
}));

test('a database of that name without the tail\'s store (made by another opener) sends the tail to local storage', () => withLocalStorage(async () => {
  const factory = new IDBFactory();
  await new Promise((resolve, reject) => {
    const bare = factory.open('penwright-drafts');
    bare.onsuccess = () => {
      bare.result.close();
      resolve(undefined);
    };
    bare.onerror = () => reject(bare.error);
  });
  const store = indexedTailStore(factory);
  await store.put('k', 'kept');
  assert.equal(globalThis.localStorage.getItem('k'), 'kept');
  assert.equal(await store.get('k'), 'kept');
}));

test('a connection the engine closes is opened again at the next write', { timeout: 20000 }, async () => {
  const factory = new IDBFactory();
  const store = indexedTailStore(factory);
  await store.put('k', 'one');
  // Another opener asks for the database to be deleted: the store's connection is asked to close.
  await new Promise((resolve, reject) => {
    const gone = factory.deleteDatabase('penwright-drafts');
    gone.onsuccess = () => resolve(undefined);
    gone.onerror = () => reject(gone.error);
  });
  await store.put('k', 'two');
  assert.equal(await store.get('k'), 'two');
  assert.equal(await indexedTailStore(factory).get('k'), 'two', 'written to the database, not elsewhere');
});
