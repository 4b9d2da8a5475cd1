#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/test_support.h"

namespace pw::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Connections to the instance socket that say nothing (non-blocking: a full queue refuses them).
std::vector<int> idle_connections(const fs::path& folder, int count) {
  std::vector<int> fds;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (folder / std::string(kInstanceSocketName)).string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    fds.push_back(fd);
  }
  return fds;
}

void close_all(const std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A lock is held per open file, so a second take in this process meets the first like another
// program would.
TEST(SingleInstance, SecondTakeOnTheSameFolderFindsItHeld) {
  test::TempDir dir;
  auto first = InstanceLock::take(dir.path());
  ASSERT_TRUE(first) << first.error();
  ASSERT_NE(*first, nullptr);
  auto second = InstanceLock::take(dir.path());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, nullptr);

  test::TempDir other;
  auto elsewhere = InstanceLock::take(other.path());
  ASSERT_TRUE(elsewhere && *elsewhere) << "another folder is free";

  first->reset();
  auto again = InstanceLock::take(dir.path());
  ASSERT_TRUE(again && *again) << "a released folder can be taken";
}

TEST(SingleInstance, ALaterStartBringsTheHolderForward) {
  test::TempDir dir;
  auto lock = InstanceLock::take(dir.path());
  ASSERT_TRUE(lock && *lock);
  std::atomic<int> calls{0};
  (*lock)->serve([&] {
    ++calls;
    return HolderAnswer::ComeForward;
  });

  auto holder = ask_holder_to_come_forward_or_report_ending(dir.path());
  ASSERT_TRUE(holder) << holder.error();
  EXPECT_EQ(holder->pid, static_cast<long>(::getpid()));
  EXPECT_FALSE(holder->ending);
  EXPECT_EQ(calls.load(), 1);
  ASSERT_TRUE(ask_holder_to_come_forward_or_report_ending(dir.path()));
  EXPECT_EQ(calls.load(), 2);
}

// Unix socket addresses hold about 100 bytes; a deeper data folder must work all the same.
TEST(SingleInstance, AFolderPathLongerThanASocketAddressWorks) {
  test::TempDir dir;
  fs::path deep = dir.path() / std::string(120, 'd') / "penwright-edu";
  fs::create_directories(deep);
  auto lock = InstanceLock::take(deep);
  ASSERT_TRUE(lock && *lock) << (lock ? "held" : lock.error());
  std::atomic<int> calls{0};
  (*lock)->serve([&] {
    ++calls;
    return HolderAnswer::ComeForward;
  });
  auto holder = ask_holder_to_come_forward_or_report_ending(deep);
  ASSERT_TRUE(holder) << holder.error();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(fs::exists(deep / std::string(kInstanceSocketName)));
}

// A killed program leaves its lock file and socket file behind; neither blocks the next start.
TEST(SingleInstance, AKilledHolderNeverBlocksTheNextStart) {
  test::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = InstanceLock::take(dir.path());
    char held = lock && *lock ? 'y' : 'n';
    if (::write(ready[1], &held, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char held = 0;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  EXPECT_EQ(held, 'y');
  auto while_alive = InstanceLock::take(dir.path());
  ASSERT_TRUE(while_alive);
  EXPECT_EQ(*while_alive, nullptr);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_TRUE(fs::exists(dir.path() / std::string(kInstanceSocketName)));
  auto after = InstanceLock::take(dir.path());
  ASSERT_TRUE(after) << after.error();
  ASSERT_NE(*after, nullptr);
  std::atomic<int> calls{0};
  (*after)->serve([&] {
    ++calls;
    return HolderAnswer::ComeForward;
  });
  ASSERT_TRUE(ask_holder_to_come_forward_or_report_ending(dir.path()));
  EXPECT_EQ(calls.load(), 1);
}

TEST(SingleInstance, AskingWithoutAnAnsweringHolderFailsWithinTheWait) {
  test::TempDir dir;
  auto silent = ask_holder_to_come_forward_or_report_ending(dir.path(), 200ms);
  ASSERT_FALSE(silent);
  EXPECT_NE(silent.error().find("os error"), std::string::npos) << silent.error();

  // A holder that does not serve yet: the request waits in the queue and the wait runs out.
  auto lock = InstanceLock::take(dir.path());
  ASSERT_TRUE(lock && *lock);
  auto unanswered = ask_holder_to_come_forward_or_report_ending(dir.path(), 200ms);
  EXPECT_FALSE(unanswered);
}

// Connections that say nothing wait side by side with their own deadlines: a genuine start among
// them is answered at once, and they are dropped once their time is up.
TEST(SingleInstance, IdleConnectionsHoldNoLaterStartUp) {
  test::TempDir dir;
  auto lock = InstanceLock::take(dir.path());
  ASSERT_TRUE(lock && *lock);
  std::atomic<int> calls{0};
  (*lock)->serve([&] {
    ++calls;
    return HolderAnswer::ComeForward;
  });
  const std::vector<int> idle = idle_connections(dir.path(), 20);
  // Served one after another, the idle ones would use up the question's bound: it would fail.
  auto holder = ask_holder_to_come_forward_or_report_ending(dir.path());
  ASSERT_TRUE(holder) << holder.error();
  EXPECT_EQ(calls.load(), 1);

  // The idle ones are let go after their bound (the end of the connection comes, not an answer);
  // the holder answers later starts all the same. The wait is far longer than the bound: a loaded
  // machine may serve late, but never keeps a connection for ever.
  pollfd p{idle.front(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "an idle connection was kept past its bound";
  char c = 0;
  EXPECT_EQ(::recv(idle.front(), &c, 1, 0), 0) << "an idle connection was answered";
  close_all(idle);
  EXPECT_TRUE(ask_holder_to_come_forward_or_report_ending(dir.path()));
}

// The descriptors this process holds (the listing's own left out).
size_t open_descriptors() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n - 1;
}

// Every connection the holder gives up on, or that leaves, is closed on its side: twenty that say
// nothing until their bound runs out and twenty that leave at once hold no descriptor afterwards.
TEST(SingleInstance, ConnectionsGivenUpOnOrGoneHoldNoDescriptor) {
  test::TempDir dir;
  auto lock = InstanceLock::take(dir.path());
  ASSERT_TRUE(lock && *lock);
  // Counted before any connection: the holder closes its end of an answered one only after the
  // asking side has its answer.
  const size_t before = open_descriptors();
  (*lock)->serve([] { return HolderAnswer::ComeForward; });
  ASSERT_TRUE(ask_holder_to_come_forward_or_report_ending(dir.path()));

  const std::vector<int> idle = idle_connections(dir.path(), 20);
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10'000), 1) << "an idle connection was kept past its bound";
  }
  close_all(idle);
  close_all(idle_connections(dir.path(), 20));
  EXPECT_TRUE(test::eventually([&] { return open_descriptors() <= before; }))
      << open_descriptors() << " descriptors open, " << before << " before the connections";
  EXPECT_TRUE(ask_holder_to_come_forward_or_report_ending(dir.path()));
}

TEST(SingleInstance, AnEndingHolderSaysSo) {
  test::TempDir dir;
  auto lock = InstanceLock::take(dir.path());
  ASSERT_TRUE(lock && *lock);
  (*lock)->serve([] { return HolderAnswer::Ending; });
  auto holder = ask_holder_to_come_forward_or_report_ending(dir.path());
  ASSERT_TRUE(holder) << holder.error();
  EXPECT_TRUE(holder->ending);
  EXPECT_EQ(holder->pid, static_cast<long>(::getpid()));
}

// The bound covers the whole exchange: a socket whose queue is full (connect would wait) and one
// that takes the question and never answers both end the question within it.
TEST(SingleInstance, AHolderThatNeverAnswersEndsTheQuestionWithinItsBound) {
  struct Case {
    const char* what;
    int backlog;
    int idle;
  };
  for (const Case& c : {Case{"a full queue", 0, 20}, Case{"a queue with room", 16, 0}}) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir.path() / std::string(kInstanceSocketName)).string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, c.backlog), 0);
    const std::vector<int> idle = idle_connections(dir.path(), c.idle);
    const auto start = Clock::now();
    auto holder = ask_holder_to_come_forward_or_report_ending(dir.path(), 400ms);
    const double took = seconds_since(start);
    EXPECT_FALSE(holder);
    if (!holder) {
      EXPECT_NE(holder.error().find("400 ms"), std::string::npos) << holder.error();
    }
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 1.5);
    close_all(idle);
    ::close(server);
  }
}

TEST(SingleInstance, AStartWaitingForAnEndingHolderGetsTheFolderOnceItLetsGo) {
  test::TempDir dir;
  auto first = InstanceLock::take(dir.path());
  ASSERT_TRUE(first && *first);
  (*first)->serve([] { return HolderAnswer::Ending; });
  auto still = take_after_holder_ends(dir.path(), 300ms);
  ASSERT_TRUE(still) << still.error();
  EXPECT_EQ(still->lock, nullptr) << "taken while held";
  EXPECT_FALSE(still->came_forward) << "an ending holder came forward";

  std::thread letting_go([&] {
    std::this_thread::sleep_for(1500ms);  // past the first asking again
    first->reset();
  });
  auto taken = take_after_holder_ends(dir.path(), 20s, 200ms);
  letting_go.join();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_NE(taken->lock, nullptr);
  EXPECT_FALSE(taken->came_forward);
}

// Two starts meet one ending holder and wait for it: the one that takes the folder starts, and the
// other hands over to it rather than waiting until its wait has passed.
TEST(SingleInstance, OfTwoStartsWaitingForAnEndingHolderOneStartsAndTheOtherHandsOverToIt) {
  test::TempDir dir;
  auto ending = InstanceLock::take(dir.path());
  ASSERT_TRUE(ending && *ending);
  (*ending)->serve([] { return HolderAnswer::Ending; });

  std::atomic<int> came_forward_calls{0};
  struct Waiter {
    std::optional<Result<AfterEndingHolder>> after;
    std::thread thread;
  };
  Waiter waiters[2];
  for (Waiter& w : waiters) {
    w.thread = std::thread([&dir, &w, &came_forward_calls] {
      w.after = take_after_holder_ends(dir.path(), 20s);
      // The start that took the folder answers later starts, as the program does once it holds it.
      if (*w.after && (*w.after)->lock) {
        (*w.after)->lock->serve([&came_forward_calls] {
          ++came_forward_calls;
          return HolderAnswer::ComeForward;
        });
      }
    });
  }
  std::this_thread::sleep_for(300ms);
  ending->reset();
  for (Waiter& w : waiters) w.thread.join();

  int started = 0, handed_over = 0;
  for (Waiter& w : waiters) {
    ASSERT_TRUE(*w.after) << w.after->error();
    if ((*w.after)->lock) ++started;
    if ((*w.after)->came_forward) {
      ++handed_over;
      EXPECT_EQ(*(*w.after)->came_forward, static_cast<long>(::getpid()));
    }
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(handed_over, 1);
  EXPECT_EQ(came_forward_calls.load(), 1);
}

TEST(SingleInstance, AMissingFolderIsAnError) {
  test::TempDir dir;
  auto lock = InstanceLock::take(dir.path() / "missing");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pw::app
