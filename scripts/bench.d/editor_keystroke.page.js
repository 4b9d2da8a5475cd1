// Page script of the keystroke benchmark (injected before the application in the automation
// build): the test hooks with a stand-in for the start-up commands, and a probe that times every
// key press from its key event to the editor's updated state, split at the editor's dispatch into
// the engine's part (event queue, its own text input) and the page's part (the transaction,
// the view update and the work that follows a change).
(function () {
  'use strict';
  var empty = function () { return Promise.resolve({ classrooms: [], memberships: [], assignments: [] }); };
  var samples = [];
  var engine = [];
  var page = [];
  var queue = [];
  var listenAt = 0;
  var pressedAt = null;
  var dispatchAt = 0;
  document.addEventListener('keydown', function (e) { pressedAt = e.timeStamp; listenAt = performance.now(); dispatchAt = 0; }, true);
  window.__pwBench = {
    samples: samples,
    engine: engine,
    page: page,
    queue: queue,
    reset: function () { samples.length = 0; queue.length = 0; engine.length = 0; page.length = 0; },
    beforeDispatch: function () { if (pressedAt !== null && !dispatchAt) dispatchAt = performance.now(); },
    afterChange: function () {
      if (pressedAt === null) return;
      var done = performance.now();
      samples.push(done - pressedAt);
      var split = dispatchAt || done;
      engine.push(split - pressedAt);
      queue.push(listenAt - pressedAt);
      page.push(done - split);
      pressedAt = null;
    },
  };
  window.__PENWRIGHT_STUDENT_TEST_HOOKS__ = {
    bridge: {
      invoke: function (cmd, args) {
        if (cmd === 'load_bootstrap' || cmd === 'sync_bootstrap') return empty();
        return window.__pw_ipc.invoke(cmd, args);
      },
      listen: function (event, fn) { return window.__pw_ipc.listen(event, fn); },
    },
  };
})();
