// @ts-check
// The page's debug events: console, a local ring of the last events, and the native debug log.

export const debugRingKey = 'penwright-student-debug-log';
export const debugRingSize = 250;

/** @param {unknown} value */
export function describeError(value) {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  return String(value);
}

// The characters a quoted literal escapes (base/quoted_literal.h): Python's str.isprintable counts them
// unprintable (controls, format characters such as the bidi overrides, surrogates, private use,
// unassigned, the line and paragraph separators, and every space but the ASCII one).
const unprintable = /[\p{Cc}\p{Cf}\p{Cs}\p{Co}\p{Cn}\p{Zl}\p{Zp}\p{Zs}]/gu;

/**
 * The text with every character the quoted literal escapes written as JSON's \u escape (each UTF-16
 * unit), so a JSON text stays the same JSON and stands in one log line, showing every character.
 * @param {string} text
 */
export function printableText(text) {
  return text.replace(unprintable, (c) => {
    if (c === ' ') return c;
    let out = '';
    for (let i = 0; i < c.length; i++) out += `\\u${c.charCodeAt(i).toString(16).padStart(4, '0')}`;
    return out;
  });
}

/**
 * The ring with one more record, keeping the last ones. Unreadable stored text starts a new ring.
 * @param {string | null} stored @param {object} record @param {number} [limit]
 */
export function appendToRing(stored, record, limit = debugRingSize) {
  let ring = [];
  if (stored !== null) {
    const parsed = JSON.parse(stored);
    if (Array.isArray(parsed)) ring = parsed;
  }
  ring.push(record);
  return ring.slice(-limit);
}

/**
 * A debug logger over injected effects, so tests can give it a clock, a storage and a native side.
 * @param {{now: () => number, storage: () => (Storage | null | undefined), console: {info: (...a: any[]) => void}, forward: (request: {event: string, details: string}) => Promise<unknown>}} deps
 */
export function createDebugLog(deps) {
  /** @param {string} event @param {object} [details] */
  return function debugLogEvent(event, details = {}) {
    /** @type {{t: string, event: string, details: object}} */
    let record = { t: '', event, details };
    try {
      record = { t: new Date(deps.now()).toISOString(), event, details };
    } catch {
      /* keep the record without a time */
    }
    try {
      deps.console.info('[student-debug]', event, details);
    } catch {
      /* the console is optional */
    }
    try {
      const storage = deps.storage();
      if (storage) storage.setItem(debugRingKey, JSON.stringify(appendToRing(storage.getItem(debugRingKey), record)));
    } catch {
      /* a full or broken store costs only this step */
    }
    try {
      let text;
      try {
        text = JSON.stringify(details) ?? 'null';
      } catch {
        // What cannot be written as JSON goes as the JSON text of its string form: the details are
        // one JSON value whatever they hold.
        text = JSON.stringify(String(details));
      }
      // A failed forward is dropped silently: logging it would only fail again.
      Promise.resolve(deps.forward({ event, details: printableText(text) })).catch(() => {});
    } catch {
      /* never reaches the caller */
    }
  };
}
