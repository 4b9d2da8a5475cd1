// One quillbox per application data folder. Two programs on one folder would both edit the same
// documents and their histories would no longer replay to the stored text, so the first start holds
// an advisory lock on the folder for its whole life, and a later start asks it to come forward
// instead of opening a second editor. The kernel drops the lock with the process, so a program that
// was killed never blocks the next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/fd.h"
#include "base/result.h"

namespace pw::app {

inline constexpr std::string_view kInstanceLockName = "quillbox.lock";
inline constexpr std::string_view kInstanceSocketName = "quillbox.sock";

// How long a later start waits for the holder's answer, connecting included.
inline constexpr std::chrono::milliseconds kHolderAnswerBound{3000};
// How long a later start gives each connection on the holder's side to say what it wants.
inline constexpr std::chrono::milliseconds kStartRequestBound{1000};

// What the holder does for a later start: comes forward, or is on its way out (its last save is
// being waited for), so the later start must wait for it to end and then start itself.
enum class HolderAnswer { ComeForward, Ending };

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the folder (which must exist) for this process and listens for later starts. nullptr when
  // another process holds it; an error text when the lock or its socket cannot be made.
  static Result<std::unique_ptr<InstanceLock>> take(const std::filesystem::path& folder);

  // Answers every later start from a thread of its own: answer_start runs there for each one (post
  // the window work to the UI thread). Connections are served side by side, each within
  // kStartRequestBound, so connections that say nothing hold up no one. Call once.
  void serve(std::function<HolderAnswer()> answer_start);

 private:
  InstanceLock(Fd lock, Fd listening) : lock_(std::move(lock)), listening_(std::move(listening)) {}
  Fd lock_;
  Fd listening_;        // none when later starts cannot reach this one
  std::thread server_;  // joined before the descriptors close
};

// The holder's answer to a later start.
struct HolderReply {
  long pid = 0;
  bool ending = false;
};

// Asks the program that holds the folder to come forward; one on its way out answers that it is
// ending instead. The whole exchange, connecting included, ends within bound (the holder may have
// taken the lock a moment ago and not listen yet).
Result<HolderReply> ask_holder_to_come_forward_or_report_ending(const std::filesystem::path& folder,
                                                                std::chrono::milliseconds bound = kHolderAnswerBound);

// How often a start that waits for an ending holder asks the folder's holder again.
inline constexpr std::chrono::milliseconds kEndingHolderAskInterval{1000};

// What a start that met an ending holder got by waiting: the folder itself (lock), or the program
// that took it first (another later start, its process id) and came forward. Neither when the wait
// passed with the folder still held.
struct AfterEndingHolder {
  std::unique_ptr<InstanceLock> lock;
  std::optional<long> came_forward;
};

// Waits up to `wait` for an ending holder to let the folder go, and takes it. Several starts may
// wait at once and only one takes the folder, so the holder is asked again every `ask_every` while
// the folder is held: one that comes forward is the program that took it, and this start is done.
Result<AfterEndingHolder> take_after_holder_ends(const std::filesystem::path& folder, std::chrono::milliseconds wait,
                                                 std::chrono::milliseconds ask_every = kEndingHolderAskInterval);

}  // namespace pw::app
