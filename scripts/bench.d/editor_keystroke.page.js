// Page script of the keystroke benchmark (injected before the application in the automation
// build): the test hooks with a stand-in for the start-up commands, and a probe that times every
// key press from its key event to the editor's updated state.
(function () {
  'use strict';
  var empty = function () { return Promise.resolve({ classrooms: [], memberships: [], assignments: [] }); };
  var samples = [];
  var pressedAt = null;
  document.addEventListener('keydown', function (e) { pressedAt = e.timeStamp; }, true);
  window.__pwBench = {
    samples: samples,
    afterChange: function () {
      if (pressedAt === null) return;
      samples.push(performance.now() - pressedAt);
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
