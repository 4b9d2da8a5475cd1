// The native bridge as the page sees it: named commands with JSON arguments, and native events.
const bridge = () => window.__pw_ipc;

export function invoke(command, args = {}) {
  const b = bridge();
  if (!b) return Promise.reject('The native bridge is not available');
  return b.invoke(command, args);
}

export function listen(event, handler) {
  const b = bridge();
  if (!b) return Promise.reject('The native bridge is not available');
  return b.listen(event, handler);
}

export function debugLog(event, details) {
  const request = { event, details: details === undefined ? null : JSON.stringify(details) };
  return invoke('student_frontend_debug_log', { request }).catch(() => {});
}
