/*
 * Runs jobs on two asio thread pools, one for short worker steps and one for blocking work, each
 * with at least one thread. post counts every accepted job in pending_ under mu_, and finished
 * takes it back down after the job or its cancel step has run, which is what drain waits on. After
 * shutdown sets stopping_, post refuses new jobs and a queued job runs its cancel step instead of
 * its work. task_runtime() builds one instance that is never deleted.
 */
#include "commands/task_runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace pw::commands {

// %.*s prints the view without needing a terminating null. The flush is needed because std::_Exit
// neither flushes stdio nor runs destructors.
void fail_thread_start(std::string_view what) {
  std::fprintf(stderr, "failed to spawn thread: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::_Exit(kThreadStartExitStatus);
}

struct TaskRuntime::Pools {
  Pools(size_t workers, size_t blocking) : workers(workers), blocking(blocking) {}
  asio::thread_pool workers;
  asio::thread_pool blocking;
};

TaskRuntime::TaskRuntime(Limits limits) : limits_(limits) {
  // Zero is raised to one, so Limits{0, 0} gives one thread in each pool, and worker_threads()
  // reports that one.
  limits_.workers = std::max<size_t>(limits_.workers, 1);
  limits_.blocking = std::max<size_t>(limits_.blocking, 1);
  try {
    pools_ = std::make_unique<Pools>(limits_.workers, limits_.blocking);
  } catch (const std::system_error& e) {
    fail_thread_start(e.what());
  }
}

// Shutting down first makes still-queued jobs run their cancel step, so join does not wait on real
// work. pools_ is never null here, because a failed start has already exited.
TaskRuntime::~TaskRuntime() {
  shutdown();
  pools_->workers.join();
  pools_->blocking.join();
}

bool TaskRuntime::spawn(Job job, Job on_cancel) { return post(false, std::move(job), std::move(on_cancel)); }

bool TaskRuntime::spawn_blocking(Job job, Job on_cancel) { return post(true, std::move(job), std::move(on_cancel)); }

bool TaskRuntime::post(bool blocking, Job job, Job on_cancel) {
  bool refused = false;
  {
    std::lock_guard lock(mu_);
    refused = stopping_;
    // Counting under the same lock as the stopping_ check means drain cannot see zero between
    // acceptance and run. A refused job never enters the count.
    if (!refused) ++pending_;
  }
  if (refused) {
    if (on_cancel) on_cancel();
    return false;
  }
  auto run = [this, job = std::move(job), on_cancel = std::move(on_cancel)]() mutable {
    // A job whose turn comes after the shutdown is not started any more.
    Job& step = stopping_ ? on_cancel : job;
    if (step) {
      try {
        step();
      } catch (...) {
        // Jobs answer their own failures; one that lets an exception out must not end the pool thread.
      }
    }
    // Reached even when step threw, so pending_ always comes back down.
    finished();
  };
  if (blocking) asio::post(pools_->blocking, std::move(run));
  else asio::post(pools_->workers, std::move(run));
  return true;
}

void TaskRuntime::finished() {
  std::lock_guard lock(mu_);
  // A job that spawns another raises the count before it finishes, for example 1 to 2 and then
  // back to 1, so drain keeps waiting for the child.
  if (--pending_ == 0) idle_.notify_all();
}

void TaskRuntime::shutdown() {
  std::lock_guard lock(mu_);
  stopping_ = true;
}

void TaskRuntime::drain() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

TaskRuntime& task_runtime() {
  static TaskRuntime* runtime = [] {
    // hardware_concurrency may answer 0, which max lifts to 1. The clamp then gives 2 workers for
    // 1 core and 4 for 8 cores.
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return new TaskRuntime(TaskRuntime::Limits{std::clamp<size_t>(cores, 2, 4), 32});
  }();
  return *runtime;
}

}  // namespace pw::commands
