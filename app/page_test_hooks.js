// Injected before the application in automated test runs (PW_AUTOMATION_PAGE_SCRIPT). It records
// script errors and policy violations, and, when the test asks for it through local storage,
// gives the page test hooks with a stand-in bridge: commands the native side does not offer yet
// answer from here, every other call goes to the real bridge, and the order of calls is kept.
// In the mode "fail-boot" load_bootstrap fails, so the page's start-up failure can be seen.
(function () {
  'use strict';
  var problems = [];
  window.__pwTestProblems = problems;
  window.addEventListener('error', function (e) { problems.push('error: ' + e.message); });
  window.addEventListener('unhandledrejection', function (e) { problems.push('rejection: ' + String(e.reason)); });
  document.addEventListener('securitypolicyviolation', function (e) {
    problems.push('policy: ' + e.violatedDirective + ' ' + e.blockedURI);
  });
  var mode = null;
  try { mode = localStorage.getItem('pw-test-mode'); } catch (e) { mode = null; }
  // When the test asks for it, the page's stylesheet is held back for a while after the parser
  // meets it, as a busy machine can deliver it after the page's script has run.
  var late = 0;
  try { late = Number(localStorage.getItem('pw-test-late-style')) || 0; } catch (e) { late = 0; }
  if (late > 0) {
    var held = new MutationObserver(function (records) {
      records.forEach(function (record) {
        record.addedNodes.forEach(function (node) {
          if (node.tagName !== 'LINK' || node.rel !== 'stylesheet' || node.hasAttribute('data-web-fonts')) return;
          held.disconnect();
          window.__pwStyleHeld = true;
          var parent = node.parentNode;
          parent.removeChild(node);
          setTimeout(function () { parent.appendChild(node); }, late);
        });
      });
    });
    held.observe(document, { childList: true, subtree: true });
  }
  // "hooks": the page's test hooks over the real native side.
  if (mode === 'hooks') {
    window.__PENWRIGHT_STUDENT_TEST_HOOKS__ = {};
    return;
  }
  if (mode !== 'stub' && mode !== 'fail-boot') return;
  var calls = [];
  var answers = {
    load_bootstrap: function () {
      if (mode === 'fail-boot') throw new Error('stand-in: the class list cannot be read');
      return { classrooms: [], memberships: [], assignments: [] };
    },
    sync_bootstrap: function () { return { classrooms: [], memberships: [], assignments: [] }; },
  };
  window.__PENWRIGHT_STUDENT_TEST_HOOKS__ = {
    calls: calls,
    bridge: {
      invoke: function (cmd, args) {
        calls.push(cmd);
        if (answers[cmd]) {
          try {
            return Promise.resolve(answers[cmd](args));
          } catch (e) {
            return Promise.reject(e);
          }
        }
        return window.__pw_ipc.invoke(cmd, args);
      },
      listen: function (event, fn) {
        calls.push('listen:' + event);
        return window.__pw_ipc.listen(event, fn);
      },
    },
  };
})();
