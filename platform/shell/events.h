// How a window event travels: first to the window-event listener, then to the run-event callback.
// Free of GTK, so the order can be tested without a display.
#pragma once

#include <functional>

#include "platform/shell/app_handle.h"

namespace pw::shell {

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;

// Hands the event to the listener, then, as a window run event, to the run-event callback; the
// callback sees every window event, a close the listener prevented included. Answers the event as
// the listener left it, so the caller can tell whether the close was prevented.
WindowEvent deliver_window_event(const WindowEventHandler& on_window, const RunEventHandler& on_run, Window& window,
                                 AppHandle& app, WindowEvent event);

}  // namespace pw::shell
