// The start-up benchmark's page script (scripts/bench.d/startup). The program's benchmark build
// runs it before the page's own script. When the page's start-up sequence has finished it waits for
// the next frame and reports through the program's debug log ("frontend.bench.ready"), as the
// hello world reports when its script has run. With DETAIL on (a separate run, never a timed one)
// it also times the page's native calls and lists the files the page fetched.
(() => {
  const DETAIL = false;
  const native = () => window.__pw_ipc;
  const calls = [];
  const timed = (what, call) => {
    const start = performance.now();
    const promise = call();
    const note = () => calls.push({ what, start, end: performance.now() });
    promise.then(note, note);
    return promise;
  };
  const hooks = {};
  if (DETAIL) {
    hooks.bridge = {
      invoke: (cmd, args) => timed(cmd, () => native().invoke(cmd, args)),
      listen: (event, fn) => timed(`listen ${event}`, () => native().listen(event, fn)),
      setExitFlush: (fn) => native().setExitFlush(fn),
    };
  }
  let mainDone = 0;
  let parsed = 0;
  let resolved = 0;
  document.addEventListener('readystatechange', () => {
    if (document.readyState === 'interactive') parsed = performance.now();
  });
  const report = (outcome) => {
    const details = { outcome, at: performance.now(), timeOrigin: performance.timeOrigin };
    if (DETAIL) {
      const nav = performance.getEntriesByType('navigation')[0];
      Object.assign(details, {
        main: mainDone,
        parsed,
        resolved,
        calls,
        navigation: nav && { responseEnd: nav.responseEnd, domInteractive: nav.domInteractive,
          domContentLoaded: nav.domContentLoadedEventEnd, load: nav.loadEventEnd },
        resources: performance.getEntriesByType('resource').map((r) => ({ name: r.name, start: r.startTime, end: r.responseEnd })),
        fonts: document.fonts.status,
      });
    }
    native().invoke('student_frontend_debug_log', { request: { event: 'bench.ready', details: JSON.stringify(details) } });
  };
  let ready;
  // The page hands its start-up promise to the test hooks once its module has run.
  Object.defineProperty(hooks, 'ready', {
    enumerable: true,
    configurable: true,
    get: () => ready,
    set(promise) {
      ready = promise;
      mainDone = performance.now();
      Promise.resolve(promise).then(
        () => {
          resolved = performance.now();
          requestAnimationFrame(() => report('ok'));
        },
        (err) => report(`failed: ${err}`),
      );
    },
  });
  window.__PENWRIGHT_STUDENT_TEST_HOOKS__ = hooks;
})();
