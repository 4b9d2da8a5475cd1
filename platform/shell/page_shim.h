// The page side of the IPC bridge, injected at document start into the top frame of own views.
#pragma once

#include <string_view>

namespace pw::shell {

inline constexpr std::string_view kMessageHandlerName = "pw_ipc";

// Defines window.__pw_ipc: invoke(cmd, args) -> Promise, listen(event, fn) -> Promise<unlisten>,
// and dispatch(event, payload), which the native side calls to deliver events.
inline constexpr std::string_view kPageShim = R"JS((function () {
  'use strict';
  if (window.__pw_ipc) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.pw_ipc;
  var post = handler ? handler.postMessage.bind(handler) : null;
  var listeners = new Map();
  function toBase64(bytes) {
    var s = '';
    for (var i = 0; i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return btoa(s);
  }
  function invoke(cmd, args) {
    if (!post) return Promise.reject('The native bridge is not available');
    var msg = { cmd: String(cmd) };
    if (args instanceof ArrayBuffer) msg.bytes = toBase64(new Uint8Array(args));
    else if (ArrayBuffer.isView(args)) msg.bytes = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    else msg.args = args === undefined ? {} : args;
    var text;
    try { text = JSON.stringify(msg); } catch (e) { return Promise.reject(String(e)); }
    return post(text).then(function (reply) {
      var r = JSON.parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  }
  function listen(event, fn) {
    return invoke('plugin:event|listen', { event: event }).then(function (id) {
      var forEvent = listeners.get(event);
      if (!forEvent) { forEvent = new Map(); listeners.set(event, forEvent); }
      forEvent.set(id, fn);
      return function unlisten() {
        forEvent.delete(id);
        return invoke('plugin:event|unlisten', { event: event, id: id });
      };
    });
  }
  function dispatch(event, payload) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    forEvent.forEach(function (fn) {
      try { fn({ event: event, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  Object.defineProperty(window, '__pw_ipc', {
    value: Object.freeze({ invoke: invoke, listen: listen, dispatch: dispatch }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

}  // namespace pw::shell
