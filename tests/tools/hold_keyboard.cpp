// hold-keyboard: another program that holds the X keyboard grab, for the window tests of the
// lockdown.
//
//   hold-keyboard
//
// Grabs the keyboard on the root window of $DISPLAY (trying for up to 10 s while someone else
// holds it), prints "held" on standard output, and keeps the grab until standard input ends; then
// it lets go and exits 0. Exit status 1 with the reason on standard error when there is no display
// or the grab cannot be taken.
#include <X11/Xlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr auto kGrabPatience = std::chrono::seconds(10);
constexpr auto kGrabRetry = std::chrono::milliseconds(50);

const char* grab_status_text(int status) {
  switch (status) {
    case GrabSuccess: return "success";
    case AlreadyGrabbed: return "already grabbed";
    case GrabInvalidTime: return "invalid time";
    case GrabNotViewable: return "not viewable";
    case GrabFrozen: return "frozen";
  }
  return "unknown";
}

// Empty when the grab is held; otherwise why not.
std::string grab_keyboard(Display* display) {
  const auto deadline = std::chrono::steady_clock::now() + kGrabPatience;
  for (;;) {
    const int status = XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) return {};
    if (std::chrono::steady_clock::now() > deadline) return grab_status_text(status);
    std::this_thread::sleep_for(kGrabRetry);
  }
}

void wait_for_end_of_input() {
  char buf[256];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "hold-keyboard: cannot open the display\n");
    return 1;
  }
  if (std::string why = grab_keyboard(display); !why.empty()) {
    std::fprintf(stderr, "hold-keyboard: the keyboard grab failed: %s\n", why.c_str());
    XCloseDisplay(display);
    return 1;
  }
  XSync(display, False);
  std::printf("held\n");
  std::fflush(stdout);
  wait_for_end_of_input();
  XUngrabKeyboard(display, CurrentTime);
  XCloseDisplay(display);
  return 0;
}
