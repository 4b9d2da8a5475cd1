/*
 * Tests deliver_window_event with a fixture whose two handlers each append a line to `seen`. Each
 * test then compares the exact order of listener and run-callback output, and checks whether the
 * returned event carries the listener's change.
 */
#include "platform/shell/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/command_host.h"
#include "platform/shell/test_support.h"

namespace pw::shell {
namespace {

struct Delivery : ::testing::Test {
  std::vector<std::string> seen;
  bool prevent = false;
  WindowEventHandler on_window = [this](Window& w, WindowEvent& e) {
    seen.push_back("window " + w.label());
    // Only a close request is ever prevented here, so the other kinds cannot come back with
    // close_prevented set.
    if (prevent && e.kind == WindowEvent::Kind::CloseRequested) e.prevent_close();
  };
  RunEventHandler on_run = [this](AppHandle&, RunEvent& e) {
    ASSERT_EQ(e.kind, RunEvent::Kind::Window);
    // The focused suffix shows that the run event carries the event's fields, not only its kind.
    seen.push_back("run " + e.window_label + (e.window_event.focused ? " focused" : ""));
  };
  CommandHost host;
  // The expected lines below assume this window's label is "main".
  RecordingWindow window{host};
};

TEST_F(Delivery, PreventedCloseStillReachesTheRunCallback) {
  prevent = true;
  WindowEvent close;
  close.kind = WindowEvent::Kind::CloseRequested;
  // The close was prevented by the listener, yet "run main" must still follow "window main".
  EXPECT_TRUE(deliver_window_event(on_window, on_run, window, host, close).close_prevented);
  EXPECT_EQ(seen, (std::vector<std::string>{"window main", "run main"}));
}

TEST_F(Delivery, ListenerFirstThenRunCallbackForEveryKind) {
  for (auto kind : {WindowEvent::Kind::CloseRequested, WindowEvent::Kind::Destroyed, WindowEvent::Kind::Focused}) {
    seen.clear();
    WindowEvent e;
    e.kind = kind;
    e.focused = kind == WindowEvent::Kind::Focused;
    EXPECT_FALSE(deliver_window_event(on_window, on_run, window, host, e).close_prevented);
    EXPECT_EQ(seen, (std::vector<std::string>{"window main", e.focused ? "run main focused" : "run main"}));
  }
}

TEST_F(Delivery, MissingCallbacksAreSkipped) {
  WindowEvent e;
  // Empty std::function handlers must be skipped without being called, and the event still comes
  // back unprevented.
  EXPECT_FALSE(deliver_window_event({}, {}, window, host, e).close_prevented);
}

}  // namespace
}  // namespace pw::shell
