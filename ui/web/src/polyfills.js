// Language features older engines lack, defined only when missing, before anything else runs.

/** @param {object} target @param {string} name @param {Function} fn */
function define(target, name, fn) {
  if (Object.prototype.hasOwnProperty.call(target, name)) return;
  Object.defineProperty(target, name, { value: fn, writable: true, configurable: true, enumerable: false });
}

define(Object, 'hasOwn', function hasOwn(object, key) {
  if (object === null || object === undefined) throw new TypeError('Object.hasOwn called on null or undefined');
  return Object.prototype.hasOwnProperty.call(Object(object), key);
});

define(Array.prototype, 'at', function at(index) {
  let length = Number(this.length);
  if (Number.isNaN(length)) length = 0;
  length = Math.min(Math.max(Math.trunc(length), 0), Number.MAX_SAFE_INTEGER);
  let i = Math.trunc(Number(index));
  if (Number.isNaN(i)) i = 0;
  if (i < 0) i += length;
  return i < 0 || i >= length ? undefined : this[i];
});

define(String.prototype, 'replaceAll', function replaceAll(search, replacement) {
  if (search instanceof RegExp) {
    if (!search.global) throw new TypeError('String.prototype.replaceAll called with a non-global RegExp');
    return String(this).replace(search, replacement);
  }
  const text = String(search);
  if (text === '') {
    const chars = String(this).split('');
    const r = typeof replacement === 'function' ? null : String(replacement);
    if (r === null) return String(this).replace(/(?:)/g, replacement);
    return chars.map((c) => r + c).join('') + r;
  }
  const literal = new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), 'g');
  return String(this).replace(literal, typeof replacement === 'function' ? replacement : String(replacement));
});
