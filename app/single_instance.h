// One quillbox per application data folder. Two programs on one folder would both edit the same
// documents and their histories would no longer replay to the stored text, so the first start holds
// an advisory lock on the folder for its whole life, and a later start asks it to come forward
// instead of opening a second editor. The kernel drops the lock with the process, so a program that
// was killed never blocks the next start.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/result.h"

namespace pw::app {

inline constexpr std::string_view kInstanceLockName = "quillbox.lock";
inline constexpr std::string_view kInstanceSocketName = "quillbox.sock";

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the folder (which must exist) for this process and listens for later starts. nullptr when
  // another process holds it; an error text when the lock or its socket cannot be made.
  static Result<std::unique_ptr<InstanceLock>> take(const std::filesystem::path& folder);

  // Answers every later start from a thread of its own; each one runs come_forward there (post the
  // window work to the UI thread). Call once.
  void serve(std::function<void()> come_forward);

 private:
  InstanceLock(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}
  int lock_fd_;
  int listen_fd_;  // -1 when later starts cannot reach this one
  std::thread server_;
};

// Asks the program that holds the folder to come forward, waiting up to timeout_ms for it to
// answer (it may have taken the lock a moment ago and not listen yet). Answers its process id.
Result<long> ask_holder_to_come_forward(const std::filesystem::path& folder, int timeout_ms = 3000);

}  // namespace pw::app
