// The program's one executor: a small pool of workers for the short steps of command tasks and a
// bounded blocking pool for work that waits (files, HTTP requests, dialogs, long-lived loops).
// Every thread is started when the runtime is built; no call ever starts a thread of its own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace pw::commands {

// What the program does when a thread cannot be started: say so on standard error and end with
// the fatal start-up status. The program cannot keep its promises without its threads.
[[noreturn]] void fail_thread_start(std::string_view what);
inline constexpr int kThreadStartExitStatus = 101;

class TaskRuntime {
 public:
  struct Limits {
    size_t workers = 2;
    size_t blocking = 32;
  };
  using Job = std::function<void()>;

  // Starts every thread now; a thread that cannot start ends the program (fail_thread_start).
  explicit TaskRuntime(Limits limits);
  // Stops and joins the threads. The program's own runtime is never destroyed.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs job on a worker. Once the runtime shuts down, on_cancel runs instead (at once when the
  // job arrives late, or when a queued job's turn comes). Answers false when it was refused.
  bool spawn(Job job, Job on_cancel = {});
  // The same on the blocking pool; while every blocking thread is busy, jobs wait in turn.
  bool spawn_blocking(Job job, Job on_cancel = {});

  // Refuses new jobs from now on; queued ones run their cancel step.
  void shutdown();
  bool shutting_down() const { return stopping_.load(); }
  // Waits until every job accepted so far, and every job those started, has finished (tests).
  void drain();

  size_t worker_threads() const { return limits_.workers; }
  size_t blocking_threads() const { return limits_.blocking; }
  // Numbers the tasks; texts about a task name its number.
  uint64_t next_task_id() { return next_id_++; }

 private:
  struct Pools;
  bool post(bool blocking, Job job, Job on_cancel);
  void finished();

  Limits limits_;
  std::unique_ptr<Pools> pools_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> next_id_{1};
  std::mutex mu_;
  std::condition_variable idle_;
  size_t pending_ = 0;
};

// The program's runtime, built at first use and alive until the process ends.
TaskRuntime& task_runtime();

}  // namespace pw::commands
