// A process runner for tests: records every run and answers from a script.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/win32.h"

namespace pw::lockdown::test_support {

// One recorded call to run, holding the program path as a string, its arguments, its creation
// flags and whether output was captured.
struct Run {
  std::string program;
  std::vector<std::string> args;
  platform::win32::DWORD flags = 0;
  bool capture = false;
};

class ScriptedRunner : public platform::win32::ProcessRunner {
 public:
  using Answer = std::function<Result<platform::win32::ProcessOutput>(const Run&)>;
  explicit ScriptedRunner(Answer answer) : answer_(std::move(answer)) {}

  // The call is recorded before the answer is produced, and the lock is released first. This lets
  // the answer function call runs() without deadlocking.
  Result<platform::win32::ProcessOutput> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                             platform::win32::DWORD flags, bool capture) override {
    Run r{program.string(), args, flags, capture};
    {
      std::lock_guard g(lock_);
      runs_.push_back(r);
    }
    return answer_(r);
  }
  // Returns a copy taken under the lock, so callers can read it while other threads keep running
  // tools.
  std::vector<Run> runs() const {
    std::lock_guard g(lock_);
    return runs_;
  }

 private:
  Answer answer_;
  mutable std::mutex lock_;
  std::vector<Run> runs_;
};

// Builds an output with the given exit status and standard output and an empty standard error.
inline platform::win32::ProcessOutput exited(int code, std::string out = {}) {
  return platform::win32::ProcessOutput{code, std::move(out), {}};
}

}  // namespace pw::lockdown::test_support
