// @ts-check
// The native bridge as the page sees it: named commands with JSON arguments, and native events.
// The bridge is looked up on every call, so a page that starts before it exists fails its calls
// instead of holding a stale reference.

/** @typedef {{invoke: (cmd: string, args?: object) => Promise<any>, listen: (event: string, fn: (e: {event: string, payload: any}) => void) => Promise<() => Promise<void>>, setExitFlush?: (fn: () => Promise<void>) => void}} Bridge */

/** @type {Bridge | null} */
let override = null;

/** Routes every call through another bridge (a test's stand-in); null restores the shell's. @param {Bridge | null} bridge */
export function useBridge(bridge) {
  override = bridge;
}

/** @returns {Bridge | undefined} */
function bridge() {
  if (override) return override;
  return /** @type {any} */ (globalThis).__pw_ipc;
}

/** @param {string} command @param {object} [args] @returns {Promise<any>} */
export function invoke(command, args = {}) {
  const b = bridge();
  if (!b) return Promise.reject('The native bridge is not available');
  try {
    return b.invoke(command, args);
  } catch (err) {
    return Promise.reject(err);
  }
}

/** @param {string} event @param {(e: {event: string, payload: any}) => void} handler */
export function listen(event, handler) {
  const b = bridge();
  if (!b) return Promise.reject('The native bridge is not available');
  try {
    return b.listen(event, handler);
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * Names the work the shell waits for before the program ends (closing the window, a signal). A
 * bridge without the facility (a test's stand-in) has nothing to wait for.
 * @param {() => Promise<void>} flush
 */
export function setExitFlush(flush) {
  const b = bridge();
  if (b && typeof b.setExitFlush === 'function') b.setExitFlush(flush);
}
