/*
 * Checks that the runtime runs every job on its own bounded threads, that drain also waits for
 * nested jobs, that jobs queued at shutdown run their cancel steps, and that a throwing job leaves
 * the pool working.
 */
#include "commands/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace pw::commands {
namespace {

// 200 rounds post one job to each pool, so 400 jobs run. The thread ids stay within the limits,
// never include the caller's thread, and no worker thread appears among the blocking ones.
TEST(TaskRuntime, RunsJobsOnItsOwnBoundedThreads) {
  TaskRuntime rt({2, 3});
  std::mutex mu;
  std::set<std::thread::id> workers, blocking;
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) {
    rt.spawn([&] {
      std::lock_guard lock(mu);
      workers.insert(std::this_thread::get_id());
      ++ran;
    });
    rt.spawn_blocking([&] {
      std::lock_guard lock(mu);
      blocking.insert(std::this_thread::get_id());
      ++ran;
    });
  }
  rt.drain();
  EXPECT_EQ(ran, 400);
  EXPECT_LE(workers.size(), 2u);
  EXPECT_LE(blocking.size(), 3u);
  EXPECT_FALSE(workers.contains(std::this_thread::get_id()));
  for (auto id : workers) EXPECT_FALSE(blocking.contains(id));
}

// The final flag is set two hops after the first job ends, so it is true only if drain counted the
// nested jobs.
TEST(TaskRuntime, DrainWaitsForJobsThatJobsStarted) {
  TaskRuntime rt({1, 1});
  std::atomic<bool> done{false};
  rt.spawn([&] {
    rt.spawn_blocking([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      rt.spawn([&] { done = true; });
    });
  });
  rt.drain();
  EXPECT_TRUE(done);
}

// Two cancels are expected: the queued blocking job runs its cancel step when its turn comes, and
// the late spawn is refused and runs its cancel step at once.
TEST(TaskRuntime, AfterShutdownJobsRunTheirCancelStepInstead) {
  TaskRuntime rt({1, 1});
  std::atomic<bool> release{false};
  std::atomic<int> ran{0}, cancelled{0};
  // Hold the blocking thread so that the next job is still queued at shutdown.
  rt.spawn_blocking([&] {
    while (!release) std::this_thread::yield();
  });
  rt.spawn_blocking([&] { ++ran; }, [&] { ++cancelled; });
  rt.shutdown();
  EXPECT_FALSE(rt.spawn([&] { ++ran; }, [&] { ++cancelled; }));
  release = true;
  rt.drain();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(cancelled, 2);
}

TEST(TaskRuntime, AJobThatThrowsLeavesThePoolWorking) {
  TaskRuntime rt({1, 1});
  std::atomic<int> ran{0};
  rt.spawn([] { throw std::runtime_error("x"); });
  rt.spawn([&] { ++ran; });
  rt.drain();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace pw::commands
