// Keys reach a page after the clicks typed before them. The engine sends a view's pointer events
// and its key events to the page's process through separate queues, each waiting only for its own
// answers: a key typed just after a click can overtake it (the click still waiting behind a pointer
// move the page is slow to answer, on a busy machine), and lands where the focus was before the
// click, in the essay behind the dialog the click opens. So a key waits while a press or release of
// the primary button that went to the view is not yet seen by the page, and goes, in its order, once
// the page has seen them all; the page's process ending, or a bound, lets it go anyway (a page that
// never answers must not keep the keyboard).
#pragma once

#include <chrono>
#include <deque>
#include <optional>

namespace pw::shell {

class KeyOrder {
 public:
  using Clock = std::chrono::steady_clock;
  // Longer than a page on a busy machine takes to see a click (over a second at a load of twice the
  // cores), short enough that a page that never sees one (its process hung) does not seem to drop
  // the keys typed after it.
  static constexpr std::chrono::milliseconds kBound{5000};

  enum class Pointer { Press, Release };

  // A press or release of the primary button went to the view at `now`.
  void sent(Pointer p, Clock::time_point now) { unseen_.push_back({p, now}); }

  // The page saw a press or release (its pointerdown or pointerup). One it never saw stays until the
  // bound; one the page saw beyond those sent (none waiting of its kind) changes nothing.
  void seen(Pointer p) {
    for (auto it = unseen_.begin(); it != unseen_.end(); ++it) {
      if (it->pointer == p) {
        unseen_.erase(unseen_.begin(), it + 1);
        return;
      }
    }
  }

  // Whether a key that comes at `now` waits: a pointer event the page has not seen yet, younger than
  // the bound, or keys already waiting (they go first).
  bool key_waits(Clock::time_point now, bool keys_waiting) {
    drop_expired(now);
    return keys_waiting || !unseen_.empty();
  }

  // Whether the keys waiting may go now (every pointer event seen, or the bound passed).
  bool keys_may_go(Clock::time_point now) {
    drop_expired(now);
    return unseen_.empty();
  }

  // When the oldest pointer event not seen reaches the bound; none when all are seen.
  std::optional<Clock::time_point> next_deadline() const {
    if (unseen_.empty()) return std::nullopt;
    return unseen_.front().at + kBound;
  }

  // The page's process ended (or a new page began): nothing it was sent will be seen.
  void forget() { unseen_.clear(); }

 private:
  struct Sent {
    Pointer pointer;
    Clock::time_point at;
  };

  void drop_expired(Clock::time_point now) {
    while (!unseen_.empty() && now - unseen_.front().at >= kBound) unseen_.pop_front();
  }

  std::deque<Sent> unseen_;
};

}  // namespace pw::shell
