// hold-selection: another program that owns the X selections CLIPBOARD and PRIMARY and never
// answers a request for their contents (a stalled owner), for the window tests of the lockdown.
//
//   hold-selection
//
// Takes both selections on $DISPLAY with a window of its own and prints "held". Each time it loses
// one it prints "lost CLIPBOARD" or "lost PRIMARY". A line "take" on standard input takes both
// again (and prints "held"). Requests for the contents are read and never answered. It exits 0
// when standard input ends; 1 with the reason on standard error when there is no display or the
// selections cannot be taken.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

struct Held {
  Display* display;
  Window window;
  Atom clipboard;
};

bool take_both(const Held& h) {
  XSetSelectionOwner(h.display, h.clipboard, h.window, CurrentTime);
  XSetSelectionOwner(h.display, XA_PRIMARY, h.window, CurrentTime);
  XSync(h.display, False);
  return XGetSelectionOwner(h.display, h.clipboard) == h.window && XGetSelectionOwner(h.display, XA_PRIMARY) == h.window;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Reads what standard input holds: false once it has ended.
bool read_commands(const Held& h, std::string& pending) {
  char buf[256];
  const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n <= 0) return false;
  pending.append(buf, static_cast<size_t>(n));
  for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
    if (pending.compare(0, nl, "take") == 0 && take_both(h)) say("held");
  }
  return true;
}

void handle_events(const Held& h) {
  while (XPending(h.display) > 0) {
    XEvent ev;
    XNextEvent(h.display, &ev);
    // A SelectionRequest is left unanswered on purpose: the requester waits for nothing.
    if (ev.type == SelectionClear) say(ev.xselectionclear.selection == XA_PRIMARY ? "lost PRIMARY" : "lost CLIPBOARD");
  }
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "hold-selection: cannot open the display\n");
    return 1;
  }
  Held h{display, XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0),
         XInternAtom(display, "CLIPBOARD", False)};
  if (!take_both(h)) {
    std::fprintf(stderr, "hold-selection: the selections cannot be taken\n");
    XCloseDisplay(display);
    return 1;
  }
  say("held");
  std::string pending;
  for (;;) {
    handle_events(h);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & (POLLIN | POLLHUP)) && !read_commands(h, pending)) break;
  }
  XCloseDisplay(display);
  return 0;
}
