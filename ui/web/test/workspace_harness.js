// A fake clock, a fake local storage and a scripted native side for the workspace's tests.
import { mock } from 'node:test';
import { installCadence, resetLiveAck, stopCadence } from '../src/cadence.js';
import { clock, historySource, initDocHistory, resetDocHistory } from '../src/history.js';
import { useBridge } from '../src/ipc.js';
import { state } from '../src/state.js';

export const epoch = 1_760_000_000_000;

/** Local storage in memory, as the engine's behaves. */
export class MemoryStorage {
  constructor() {
    this.map = new Map();
  }
  getItem(k) {
    return this.map.has(k) ? this.map.get(k) : null;
  }
  setItem(k, v) {
    this.map.set(k, String(v));
  }
  removeItem(k) {
    this.map.delete(k);
  }
}

/** Lets settled promises run; the fake clock does not move. */
export const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setImmediate(r));
};

/**
 * Opens a fake assignment with a text source the test edits, a bridge whose answers the test
 * scripts per command (a function of the request, or a deferred the test resolves), and the clock.
 */
export function openWorkspace({ markdown = '', lastT = 0, id = 'a-1' } = {}) {
  mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: epoch });
  const storage = new MemoryStorage();
  globalThis.localStorage = /** @type {any} */ (storage);
  // The editor and the cadence read the monotonic clock; it moves with the fake one.
  mock.method(performance, 'now', () => Date.now() - epoch + 1000);
  clock.now = () => performance.now();
  clock.wall = () => Date.now();
  const doc = { text: markdown };
  historySource.markdown = () => doc.text;
  const calls = [];
  const answers = {
    save_document: () => ({ status: 'Encrypted autosave complete.', persisted: true }),
    publish_live_session: (r) => ({
      status: 'Presence updated.',
      accepted_history_count: 0,
      latest_history_t: Math.max(0, ...r.doc_history_entries.map((e) => e.t)),
      needs_checkpoint: false,
      used_checkpoint: false,
    }),
  };
  useBridge({
    invoke: (cmd, args) => {
      calls.push({ cmd, request: args.request });
      const answer = answers[cmd];
      if (!answer) return Promise.resolve(null);
      try {
        return Promise.resolve(answer(args.request));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: () => Promise.resolve(async () => {}),
  });
  const statuses = [];
  installCadence({
    setSaveStatus: (t) => statuses.push(t),
    saveStatus: () => statuses[statuses.length - 1] ?? '',
    currentPlainText: () => doc.text,
    pageFocused: () => true,
  });
  state.assignment = { id, title: 'Essay' };
  state.editorView = /** @type {any} */ ({});
  state.urlHistory = [];
  state.violations = [];
  state.pendingFocusEvents = [];
  state.saveInFlight = false;
  state.saveQueued = false;
  state.liveTextPublishInFlight = false;
  state.lastTypingAtMs = 0;
  state.lastEditorActivityAtMs = 0;
  initDocHistory({ markdown, docHistoryLastTMs: lastT, nowMs: clock.now() });
  state.isDirty = false;
  resetLiveAck(id, 0, lastT);
  const w = {
    doc,
    calls,
    answers,
    statuses,
    storage,
    /** Types: the document changes now, as the editor's hook would report it. */
    edit(text) {
      doc.text = text;
      state.lastTypingAtMs = clock.now();
      state.lastEditorActivityAtMs = clock.now();
      state.isDirty = true;
    },
    of: (cmd) => calls.filter((c) => c.cmd === cmd).map((c) => c.request),
    async tick(ms) {
      // Step in small pieces so that timers armed by settled replies run at their time.
      for (let left = ms; left > 0; left -= Math.min(left, 25)) {
        mock.timers.tick(Math.min(left, 25));
        await settle();
      }
      await settle();
    },
    close() {
      stopCadence();
      resetDocHistory();
      state.assignment = null;
      state.editorView = null;
      useBridge(null);
      mock.timers.reset();
      mock.restoreAll();
    },
  };
  return w;
}

/** A promise the test settles by hand. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}
