/*
 * The listener edits the by-value event in place, so the run callback and the caller both get that
 * changed copy, such as a prevented close.
 */
#include "platform/shell/events.h"

namespace pw::shell {

WindowEvent deliver_window_event(const WindowEventHandler& on_window, const RunEventHandler& on_run, Window& window,
                                 AppHandle& app, WindowEvent event) {
  if (on_window) on_window(window, event);
  RunEvent run;
  run.kind = RunEvent::Kind::Window;
  run.window_label = window.label();
  run.window_event = event;
  if (on_run) on_run(app, run);
  return event;
}

}  // namespace pw::shell
