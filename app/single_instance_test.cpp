#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/test_support.h"

namespace pw::app {
namespace {

namespace fs = std::filesystem;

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
  (*lock)->serve([&] { ++calls; });

  auto holder = ask_holder_to_come_forward(dir.path());
  ASSERT_TRUE(holder) << holder.error();
  EXPECT_EQ(*holder, static_cast<long>(::getpid()));
  EXPECT_EQ(calls.load(), 1);
  ASSERT_TRUE(ask_holder_to_come_forward(dir.path()));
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
  (*lock)->serve([&] { ++calls; });
  auto holder = ask_holder_to_come_forward(deep);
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
    (void)::write(ready[1], &held, 1);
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
  (*after)->serve([&] { ++calls; });
  ASSERT_TRUE(ask_holder_to_come_forward(dir.path()));
  EXPECT_EQ(calls.load(), 1);
}

TEST(SingleInstance, AskingWithoutAnAnsweringHolderFailsWithinTheWait) {
  test::TempDir dir;
  auto silent = ask_holder_to_come_forward(dir.path(), 200);
  ASSERT_FALSE(silent);
  EXPECT_NE(silent.error().find("os error"), std::string::npos) << silent.error();

  // A holder that does not serve yet: the request waits in the queue and the wait runs out.
  auto lock = InstanceLock::take(dir.path());
  ASSERT_TRUE(lock && *lock);
  auto unanswered = ask_holder_to_come_forward(dir.path(), 200);
  EXPECT_FALSE(unanswered);
}

TEST(SingleInstance, AMissingFolderIsAnError) {
  test::TempDir dir;
  auto lock = InstanceLock::take(dir.path() / "missing");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pw::app
