// What the shell does when the engine's process behind a window's own page ends while the program
// goes on: the page is loaded again, unless it keeps ending, and then the window says so instead.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace pw::shell {

// The window's own page after a restart of its process: the page's address with this query, so the
// page knows to tell the student what happened.
inline constexpr std::string_view kPageReloadedQuery = "?reloaded=1";

// Shown in the window, in place of the page, once the page is no longer loaded again, with a button
// that closes the window (under a lockdown the window manager's close is out of the student's reach).
inline constexpr std::string_view kPageLostText =
    "Penwright's page stopped unexpectedly several times in a row, so it is not loaded again. Close Penwright "
    "and start it again: your text is kept up to the last save and the local draft.";
inline constexpr std::string_view kPageLostCloseLabel = "Close Penwright";

// The ends of one page's process, and whether the next one is followed by a reload: a page that ends
// kMaxEnds times within kWindow is not loaded again (a page that fails at once would otherwise come
// and go for ever).
class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxEnds = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Records an end at `now`; true when the page is loaded again.
  bool reload_after_end(Clock::time_point now) {
    while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
    ends_.push_back(now);
    if (static_cast<int>(ends_.size()) >= kMaxEnds) given_up_ = true;
    return !given_up_;
  }
  // The ends within the window before now, this one included (after reload_after_end).
  int recent_ends() const { return static_cast<int>(ends_.size()); }
  // Whether the page was given up: it is not loaded again, whatever comes later.
  bool given_up() const { return given_up_; }

 private:
  std::deque<Clock::time_point> ends_;
  bool given_up_ = false;
};

}  // namespace pw::shell
