// The page half of the native bridge. The shell injects this text at document start into the top
// frame of its own views, with the token placeholder replaced by the view's secret. It is written for any
// engine the shell hosts, so it stays a plain script: no modules, no build step.
//
// Every frame of a view can reach the message handler, so each message is signed with the view's
// secret, which only this script holds: a frame that posts to the handler directly cannot name it
// and is refused. The built-ins it uses are taken before any page script runs, so a page or frame
// that replaces them later never sees a message on its way out.
//
// Defines window.__pw_ipc: invoke(cmd, args) -> Promise, listen(event, fn) -> Promise<unlisten>,
// dispatch(event, payload), which the native side calls to deliver events, and setExitFlush(fn) with
// flushForExit(): the page names the work that must finish before the program ends (its unsaved
// text), and the native side runs it and waits for it, within a bound of its own, before it exits.
//
// The calls a page makes first at every start (src/first_calls.json, written in here by the build)
// are sent as the document begins, and the page's own identical call takes that answer: they are
// answered while the page's script still loads, so its start-up finishes within the script's first
// run and the engine's first frame already shows it. Events of such a subscription that come before
// the page takes it are held for it; what the page has not taken when its document has loaded is
// dropped (a subscription is ended), so a later call never gets an answer from the start.
(function () {
  'use strict';
  if (window.top !== window || window.__pw_ipc) return;
  var token = '@PW_TOKEN@';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.pw_ipc;
  var post = handler ? handler.postMessage.bind(handler) : null;
  var stringify = JSON.stringify, parse = JSON.parse, btoa_ = window.btoa.bind(window);
  var fromCharCode = String.fromCharCode, isView = ArrayBuffer.isView, AB = ArrayBuffer, U8 = Uint8Array;
  var P = Promise, then = Promise.prototype.then, Str = String, on = EventTarget.prototype.addEventListener;
  var listeners = new Map();
  var first = /*@PW_FIRST_CALLS@*/ null;
  var early = new Map();
  var earlyEvents = new Map();
  var held = new Map();
  var heldLimit = 256;
  var noop = function () {};
  function toBase64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i++) s += fromCharCode(bytes[i]);
    return btoa_(s);
  }
  function invoke(cmd, args) {
    if (!post) return P.reject('The native bridge is not available');
    // Built by concatenation only: page code that runs while the arguments are written (toJSON,
    // getters) never holds a value that contains the token.
    var text, argsText;
    try {
      var body;
      if (args instanceof AB) body = ',"bytes":' + stringify(toBase64(new U8(args)));
      else if (isView(args)) body = ',"bytes":' + stringify(toBase64(new U8(args.buffer, args.byteOffset, args.byteLength)));
      else {
        argsText = stringify(args === undefined ? {} : args);
        body = ',"args":' + argsText;
      }
      text = '{"token":' + stringify(token) + ',"cmd":' + stringify(Str(cmd)) + body + '}';
    } catch (e) { return P.reject(Str(e)); }
    if (argsText !== undefined && early.size) {
      var key = Str(cmd) + ' ' + argsText;
      var sent = early.get(key);
      if (sent) {
        early.delete(key);
        return sent;
      }
    }
    return then.call(post(text), function (reply) {
      var r = parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  }
  function handlersOf(event) {
    var forEvent = listeners.get(event);
    if (!forEvent) { forEvent = new Map(); listeners.set(event, forEvent); }
    return forEvent;
  }
  function deliver(fn, e) {
    try { fn(e); } catch (err) { setTimeout(function () { throw err; }); }
  }
  function listen(event, fn) {
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      var forEvent = handlersOf(event);
      forEvent.set(id, fn);
      var waiting = held.get(event + ' ' + id);
      if (waiting) {
        held.delete(event + ' ' + id);
        waiting.forEach(function (e) { deliver(fn, e); });
      }
      return function unlisten() {
        forEvent.delete(id);
        return invoke('plugin:event|unlisten', { event: event, id: id });
      };
    });
  }
  function dispatch(event, payload) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    forEvent.forEach(function (fn) { deliver(fn, { event: event, payload: payload }); });
  }
  // An early subscription keeps its events until the page takes it.
  function holdEvents(event, id) {
    var waiting = [];
    held.set(event + ' ' + id, waiting);
    handlersOf(event).set(id, function (e) { if (waiting.length < heldLimit) waiting.push(e); });
  }
  function dropUntaken() {
    early.forEach(function (sent, key) {
      var event = earlyEvents.get(key);
      if (event === undefined) return;
      then.call(sent, function (id) {
        held.delete(event + ' ' + id);
        handlersOf(event).delete(id);
        then.call(invoke('plugin:event|unlisten', { event: event, id: id }), null, noop);
      }, noop);
    });
    early.clear();
  }
  var exitFlush = null;
  function setExitFlush(fn) {
    exitFlush = typeof fn === 'function' ? fn : null;
  }
  // Settles once the page's work is done, whatever its outcome: the exit goes on either way.
  function flushForExit() {
    var done = function () { return null; };
    return then.call(new P(function (ok) { ok(exitFlush ? exitFlush() : null); }), done, done);
  }
  if (first && post && location.protocol + '//' + location.host + location.pathname === first.page) {
    first.calls.forEach(function (call) {
      var key = Str(call[0]) + ' ' + stringify(call[1]);
      var sent = invoke(call[0], call[1]);
      if (call[0] === 'plugin:event|listen') {
        earlyEvents.set(key, call[1].event);
        then.call(sent, function (id) { holdEvents(call[1].event, id); }, noop);
      }
      // An answer nobody takes is no error of the page's.
      then.call(sent, null, noop);
      early.set(key, sent);
    });
    // The page's script has run by then (modules run before this event).
    on.call(document, 'DOMContentLoaded', dropUntaken, { once: true });
  }
  Object.defineProperty(window, '__pw_ipc', {
    value: Object.freeze({
      invoke: invoke, listen: listen, dispatch: dispatch, setExitFlush: setExitFlush, flushForExit: flushForExit
    }),
    writable: false, configurable: false, enumerable: false
  });
})();
