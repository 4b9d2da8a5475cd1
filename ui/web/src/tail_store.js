// @ts-check
// Where the draft's tail is kept. Local storage is written behind: the engine's storage process
// commits it to disk up to half a second after a write, so a power cut or the whole program being
// killed loses that half second. A write to the engine's IndexedDB is on disk once its transaction
// completes, so the tail goes there; a page without IndexedDB (or one that cannot open it) keeps
// the tail in local storage as before.
import { storage } from './state.js';

const databaseName = 'penwright-drafts';
const storeName = 'tails';

/**
 * @typedef {{
 *   put: (key: string, value: string) => Promise<void>,
 *   remove: (key: string) => Promise<void>,
 *   get: (key: string) => Promise<string | null>,
 * }} TailStore
 */

/** @type {TailStore} */
export const localTailStore = {
  async put(key, value) {
    try {
      storage()?.setItem(key, value);
    } catch {
      /* a full or disabled store costs only the tail */
    }
  },
  async remove(key) {
    try {
      storage()?.removeItem(key);
    } catch {
      /* nothing to clear */
    }
  },
  async get(key) {
    try {
      return storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
};

/** @param {IDBRequest | IDBTransaction} request */
const settled = (request) => new Promise((resolve, reject) => {
  if ('oncomplete' in request) {
    request.oncomplete = () => resolve(undefined);
    request.onabort = () => reject(request.error);
  } else {
    request.onsuccess = () => resolve(request.result);
  }
  request.onerror = () => reject(request.error);
});

/** @param {IDBFactory} factory @returns {Promise<IDBDatabase | null>} */
async function openDatabase(factory) {
  try {
    const request = factory.open(databaseName, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(storeName);
    // Version 1 asks for an upgrade only where no database of the name is, so no other connection
    // can hold the opening up (no "blocked"); the reads' bound covers an engine that never answers.
    const db = await new Promise((resolve, reject) => {
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(new Error('the tail store cannot be opened'));
    });
    if (!db.objectStoreNames.contains(storeName)) {
      db.close();
      return null;
    }
    return db;
  } catch {
    return null;
  }
}

/**
 * The tail store over an IndexedDB factory. Writes are started in the order they are asked for;
 * each one's promise settles when its transaction is on disk (or has failed: a full disk costs only
 * the tail, as it would in local storage).
 * @param {IDBFactory} factory @returns {TailStore}
 */
export function indexedTailStore(factory) {
  /** @type {Promise<IDBDatabase | null> | null} */
  let opening = null;
  const database = () => {
    if (!opening) {
      opening = openDatabase(factory);
      // Another opener asks for a newer version or the database's deletion: the connection lets
      // go, and the next write finds it closed and opens a new one (as after the engine closed it).
      void opening.then((db) => {
        if (db) db.onversionchange = () => db.close();
      });
    }
    return opening;
  };
  /** @param {IDBDatabase} db @param {IDBTransactionMode} mode */
  const transaction = (db, mode) => db.transaction(storeName, mode, { durability: 'strict' });
  /** @param {IDBTransactionMode} mode @param {(store: IDBObjectStore) => IDBRequest} act */
  async function run(mode, act) {
    let db = await database();
    if (!db) return { fallback: true, result: null };
    let tx;
    try {
      tx = transaction(db, mode);
    } catch {
      // The connection was closed under it: one new connection, else the fallback.
      opening = null;
      db = await database();
      if (!db) return { fallback: true, result: null };
      tx = transaction(db, mode);
    }
    const request = settled(act(tx.objectStore(storeName)));
    const done = settled(tx);
    // Either may fail first; the other's failure is the same one.
    request.catch(() => {});
    done.catch(() => {});
    const result = await request;
    await done;
    return { fallback: false, result };
  }
  return {
    async put(key, value) {
      try {
        if ((await run('readwrite', (s) => s.put(value, key))).fallback) await localTailStore.put(key, value);
      } catch {
        /* the tail alone is lost */
      }
    },
    async remove(key) {
      try {
        if ((await run('readwrite', (s) => s.delete(key))).fallback) await localTailStore.remove(key);
      } catch {
        /* nothing to clear */
      }
    },
    async get(key) {
      try {
        const { fallback, result } = await run('readonly', (s) => s.get(key));
        if (fallback) return localTailStore.get(key);
        return typeof result === 'string' ? result : null;
      } catch {
        return null;
      }
    },
  };
}

/** The page's tail store: IndexedDB where the page has it. */
export function pageTailStore() {
  const factory = /** @type {IDBFactory | undefined} */ (globalThis.indexedDB);
  return factory ? indexedTailStore(factory) : localTailStore;
}
