/*
 * Checks KeyOrder by playing scripted steps: pointer events sent and seen, keys typed and checks
 * on whether held keys may go, each at a fixed time, against the answer each key or check should
 * give. A second case follows the deadline as the clicks are seen, and a third shows that forget
 * lets held keys go.
 */
#include "platform/shell/key_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw::shell {
namespace {

using std::chrono::milliseconds;
using Pointer = KeyOrder::Pointer;

// Every step's time is this fixed point plus its milliseconds, so no case reads the real clock.
const auto kStart = KeyOrder::Clock::time_point{} + std::chrono::seconds(1000);

// A step of a view's life: a pointer event sent to the page ("press", "release"), one the page saw
// ("seen press", "seen release"), or a key typed ("key"), each at a time in ms from the start. A key
// answers whether it waits; "go" asks whether the waiting keys may go.
struct Step {
  std::string what;
  int at_ms;
  // Read only by "key" and "go" steps; the other steps leave it false.
  bool want = false;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(KeyOrder, AKeyWaitsWhileTheClickBeforeItIsNotSeenByThePage) {
  // In "keys already waiting go first" the key at 6 waits although the press was seen at 5,
  // because a key is already held. In "a click the page never sees" the checks at 4999 and 5001
  // put the bound between them, and the key at 5002 no longer waits.
  const Case cases[] = {
      {"no click: keys go at once", {{"key", 0, false}, {"key", 5, false}}},
      {"a key before the click goes", {{"key", 0, false}, {"press", 1}, {"release", 2}}},
      {"a key after a click the page has not seen waits",
       {{"press", 0}, {"release", 2}, {"key", 3, true}, {"seen press", 40}, {"go", 41, false},
        {"seen release", 50}, {"go", 51, true}}},
      {"a key after the press, before the release, waits for the press alone",
       {{"press", 0}, {"key", 1, true}, {"seen press", 30}, {"go", 31, true}, {"key", 32, false}}},
      // The page sees pointer events in their order: the release seen means the press was handled.
      {"the release seen: the press with it", {{"press", 0}, {"release", 1}, {"key", 2, true}, {"seen release", 9}, {"go", 9, true}}},
      {"keys already waiting go first",
       {{"press", 0}, {"key", 1, true}, {"seen press", 5}, {"key", 6, true}, {"go", 6, true}}},
      {"a pointer event the page saw beyond those sent changes nothing",
       {{"seen press", 0}, {"seen release", 1}, {"press", 2}, {"key", 3, true}}},
      {"a click the page never sees lets keys go at the bound",
       {{"press", 0}, {"release", 1}, {"key", 2, true}, {"go", 4999, false}, {"go", 5001, true},
        {"key", 5002, false}}},
      {"a second click after the first seen: keys wait for the second",
       {{"press", 0}, {"release", 1}, {"seen release", 5}, {"press", 100}, {"release", 101}, {"key", 102, true},
        {"seen press", 110}, {"go", 110, false}, {"seen release", 111}, {"go", 111, true}}},
  };
  for (const Case& c : cases) {
    KeyOrder order;
    // Plays the part of the shell's queue being non-empty. It is set once any key waits and
    // cleared when a check lets keys go. It is passed to key_waits so a later key stays behind the
    // held ones.
    bool waiting = false;
    for (const Step& s : c.steps) {
      const auto now = kStart + milliseconds(s.at_ms);
      if (s.what == "press") order.sent(Pointer::Press, now);
      if (s.what == "release") order.sent(Pointer::Release, now);
      if (s.what == "seen press") order.seen(Pointer::Press);
      if (s.what == "seen release") order.seen(Pointer::Release);
      if (s.what == "key") {
        const bool waits = order.key_waits(now, waiting);
        EXPECT_EQ(waits, s.want) << c.name << ": the key at " << s.at_ms << " ms";
        waiting = waiting || waits;
      }
      if (s.what == "go") {
        const bool go = order.keys_may_go(now);
        EXPECT_EQ(go, s.want) << c.name << ": the keys at " << s.at_ms << " ms";
        if (go) waiting = false;
      }
    }
  }
}

TEST(KeyOrder, TheDeadlineIsTheBoundOfTheOldestClickNotSeen) {
  KeyOrder order;
  EXPECT_FALSE(order.next_deadline());
  order.sent(Pointer::Press, kStart);
  order.sent(Pointer::Release, kStart + milliseconds(80));
  // Nothing is seen yet, so the deadline is the press's, the oldest; once the press is seen, it
  // moves to the release's, sent at 80 ms.
  EXPECT_EQ(order.next_deadline(), kStart + KeyOrder::kBound);
  order.seen(Pointer::Press);
  EXPECT_EQ(order.next_deadline(), kStart + milliseconds(80) + KeyOrder::kBound);
  order.seen(Pointer::Release);
  EXPECT_FALSE(order.next_deadline());
}

TEST(KeyOrder, APageThatEndedSeesNothingItWasSent) {
  KeyOrder order;
  order.sent(Pointer::Press, kStart);
  EXPECT_TRUE(order.key_waits(kStart + milliseconds(1), false));
  // After forget, the unseen press no longer holds keys back, neither the ones checked now nor
  // later keys.
  order.forget();
  EXPECT_TRUE(order.keys_may_go(kStart + milliseconds(2)));
  EXPECT_FALSE(order.key_waits(kStart + milliseconds(3), false));
}

}  // namespace
}  // namespace pw::shell
