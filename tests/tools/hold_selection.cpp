// hold-selection: another program that owns the X selections CLIPBOARD and PRIMARY and answers a
// request for their contents late or never (a stalled owner), for the window tests of the lockdown.
//
//   hold-selection [--answer-after-ms N --text TEXT [--only-string]]
//
// Takes both selections on $DISPLAY with a window of its own and prints "held". Each time it loses
// one it prints "lost CLIPBOARD at S" or "lost PRIMARY at S" (S: the wall-clock time in seconds, as
// the debug log's time stamps count). A line "take" on standard input takes both again (and prints
// "held"). Requests for the contents are read and never answered; with --answer-after-ms, each is
// answered N ms after it came, even when the selection was lost meanwhile (it was asked while owned):
// UTF8_STRING and STRING (in Latin-1) with TEXT (STRING only with --only-string, which refuses
// UTF8_STRING), every other target refused. Each answer prints "answered CLIPBOARD UTF8_STRING at S" or "refused …".
// It exits 0 when standard input ends; 1 with the reason on standard error when there is no display,
// the options are wrong or the selections cannot be taken.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::optional<int> answer_after_ms;
  std::string text;
  bool only_string = false;
};

struct Held {
  Display* display;
  Window window;
  Atom clipboard;
  Atom utf8;
};

// A request waiting for its answer.
struct Pending {
  XSelectionRequestEvent request;
  Clock::time_point due;
};

// Once the server has done the requests, both were this program's at that moment (a request with
// CurrentTime never fails); a program that takes them back at once may already have them again.
void take_both(const Held& h) {
  XSetSelectionOwner(h.display, h.clipboard, h.window, CurrentTime);
  XSetSelectionOwner(h.display, XA_PRIMARY, h.window, CurrentTime);
  XSync(h.display, False);
}

bool holds_both(const Held& h) {
  return XGetSelectionOwner(h.display, h.clipboard) == h.window && XGetSelectionOwner(h.display, XA_PRIMARY) == h.window;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string now_text() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld.%06ld", static_cast<long long>(t.tv_sec), t.tv_nsec / 1000);
  return buf;
}

const char* selection_word(Atom selection) { return selection == XA_PRIMARY ? "PRIMARY" : "CLIPBOARD"; }

// Reads what standard input holds: false once it has ended.
bool read_commands(const Held& h, std::string& pending) {
  char buf[256];
  const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n <= 0) return false;
  pending.append(buf, static_cast<size_t>(n));
  for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
    if (pending.compare(0, nl, "take") == 0) {
      take_both(h);
      say("held");
    }
  }
  return true;
}

// STRING is Latin-1: the UTF-8 text's characters above U+00FF become "?".
std::string latin1_of(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len == 2 && i + 1 < utf8.size() && c <= 0xC3) {
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
    } else {
      out += len == 1 ? static_cast<char>(c) : '?';
    }
    i += len;
  }
  return out;
}

void answer(const Held& h, const Options& o, const XSelectionRequestEvent& req) {
  const bool served = req.target == XA_STRING || (req.target == h.utf8 && !o.only_string);
  const std::string text = req.target == XA_STRING ? latin1_of(o.text) : o.text;
  // Requesters of the old kind name no property: the target stands for it.
  const Atom property = req.property == None ? req.target : req.property;
  if (served) {
    XChangeProperty(h.display, req.requestor, property, req.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  }
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = h.display;
  reply.xselection.requestor = req.requestor;
  reply.xselection.selection = req.selection;
  reply.xselection.target = req.target;
  reply.xselection.property = served ? property : None;
  reply.xselection.time = req.time;
  XSendEvent(h.display, req.requestor, False, NoEventMask, &reply);
  XFlush(h.display);
  char* target = XGetAtomName(h.display, req.target);
  say(std::string(served ? "answered " : "refused ") + selection_word(req.selection) + " " + (target ? target : "?") +
      " at " + now_text());
  if (target) XFree(target);
}

void handle_events(const Held& h, const Options& o, std::vector<Pending>& pending) {
  while (XPending(h.display) > 0) {
    XEvent ev;
    XNextEvent(h.display, &ev);
    if (ev.type == SelectionClear) say(std::string("lost ") + selection_word(ev.xselectionclear.selection) + " at " + now_text());
    // Without --answer-after-ms a request is left unanswered on purpose: the requester waits for nothing.
    if (ev.type == SelectionRequest && o.answer_after_ms) {
      pending.push_back({ev.xselectionrequest, Clock::now() + std::chrono::milliseconds(*o.answer_after_ms)});
    }
  }
}

void answer_due(const Held& h, const Options& o, std::vector<Pending>& pending) {
  const auto now = Clock::now();
  for (const Pending& p : pending) {
    if (p.due <= now) answer(h, o, p.request);
  }
  std::erase_if(pending, [now](const Pending& p) { return p.due <= now; });
}

int poll_timeout_ms(const std::vector<Pending>& pending) {
  if (pending.empty()) return -1;
  Clock::time_point first = pending.front().due;
  for (const Pending& p : pending) first = std::min(first, p.due);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
  return static_cast<int>(std::max<long long>(0, left));
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--answer-after-ms" && i + 1 < argc) {
      o.answer_after_ms = std::atoi(argv[++i]);
    } else if (arg == "--text" && i + 1 < argc) {
      o.text = argv[++i];
    } else if (arg == "--only-string") {
      o.only_string = true;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// A requester that went away before its answer is no reason to end.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: hold-selection [--answer-after-ms N --text TEXT [--only-string]]\n");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "hold-selection: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  Held h{display, XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0),
         XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "UTF8_STRING", False)};
  take_both(h);
  if (!holds_both(h)) {
    std::fprintf(stderr, "hold-selection: the selections cannot be taken\n");
    XCloseDisplay(display);
    return 1;
  }
  say("held");
  std::string commands;
  std::vector<Pending> pending;
  for (;;) {
    handle_events(h, *options, pending);
    answer_due(h, *options, pending);
    // A round trip while answering (the target's name) may have read events off the connection
    // already: poll would not see them.
    const int wait_ms = XEventsQueued(display, QueuedAlready) > 0 ? 0 : poll_timeout_ms(pending);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, wait_ms) < 0) continue;
    if ((fds[1].revents & (POLLIN | POLLHUP)) && !read_commands(h, commands)) break;
  }
  XCloseDisplay(display);
  return 0;
}
