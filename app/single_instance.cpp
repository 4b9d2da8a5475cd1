#include "app/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "base/fd.h"

namespace pw::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kComeForward = "come-forward\n";

// The socket's address. A folder path too long for an address is reached through the folder's
// open descriptor instead, which names the same place.
Result<sockaddr_un> socket_address(const fs::path& folder, int folder_fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (folder / std::string(kInstanceSocketName)).string();
  if (path.size() >= sizeof addr.sun_path) {
    path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + std::string(kInstanceSocketName);
  }
  if (path.size() >= sizeof addr.sun_path) return error("the instance socket's address is too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

Result<int> open_folder(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error(os_error_text(errno));
  return fd;
}

// The other end runs as this user: a socket that another account could reach never acts for it.
bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEndingWord = "ending";
// Connections served at once; past that the oldest one, which has said nothing, goes.
constexpr size_t kMaxWaitingStarts = 64;
constexpr size_t kMaxLine = 64;

int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until fd is ready for events or the deadline has passed; false then.
Result<bool> wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, ms_until(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(os_error_text(errno));
    return n > 0;
  }
}

std::string answer_line(HolderAnswer answer) {
  const std::string pid = std::to_string(::getpid());
  return answer == HolderAnswer::Ending ? std::string(kEndingWord) + " " + pid + "\n" : pid + "\n";
}

Result<HolderReply> parse_answer(const std::string& line) {
  HolderReply reply;
  std::string pid_text = line;
  const std::string ending_prefix = std::string(kEndingWord) + " ";
  if (line.rfind(ending_prefix, 0) == 0) {
    reply.ending = true;
    pid_text = line.substr(ending_prefix.size());
  }
  char* end = nullptr;
  reply.pid = std::strtol(pid_text.c_str(), &end, 10);
  if (pid_text.empty() || *end != '\0' || reply.pid <= 0) return error("the running program gave no process id");
  return reply;
}

Result<Fd> listen_beside(const fs::path& folder, int folder_fd) {
  auto addr = socket_address(folder, folder_fd);
  if (!addr) return std::move(addr).take_error();
  // Only the lock holder gets here, so a socket file left behind is stale.
  ::unlinkat(folder_fd, std::string(kInstanceSocketName).c_str(), 0);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return error(os_error_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return error(os_error_text(errno));
  if (::listen(fd.get(), SOMAXCONN) != 0) return error(os_error_text(errno));
  return fd;
}

// One later start's connection on the holder's side, until its line is in or its time is up.
struct WaitingStart {
  Fd fd;
  std::string line;
  Clock::time_point deadline;
};

enum class Heard { More, Line, Gone };

// Reads what has come without waiting.
Heard read_available(WaitingStart& w) {
  char buf[kMaxLine];
  for (;;) {
    const ssize_t n = ::recv(w.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Heard::More : Heard::Gone;
    if (n == 0) return Heard::Gone;
    w.line.append(buf, static_cast<size_t>(n));
    if (size_t nl = w.line.find('\n'); nl != std::string::npos) {
      w.line.resize(nl + 1);
      return Heard::Line;
    }
    if (w.line.size() > kMaxLine) return Heard::Gone;
  }
}

// The holder's side: every connection waits side by side with its own deadline, and one that
// says nothing only ever costs its own slot.
class StartServer {
 public:
  StartServer(int listen_fd, std::function<HolderAnswer()> answer_start)
      : listen_fd_(listen_fd), answer_start_(std::move(answer_start)) {}

  void run() {
    for (;;) {
      std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
      Clock::time_point next = Clock::now() + std::chrono::seconds(60);
      for (const WaitingStart& w : waiting_) {
        fds.push_back({w.fd.get(), POLLIN, 0});
        next = std::min(next, w.deadline);
      }
      const int n = ::poll(fds.data(), fds.size(), ms_until(next));
      if (n < 0 && errno != EINTR) return;
      // The socket was shut down: the lock is being let go.
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
      std::vector<bool> heard(waiting_.size(), false);
      for (size_t i = 0; i < waiting_.size(); ++i) heard[i] = n > 0 && fds[i + 1].revents != 0;
      serve_heard(heard);
      if (n > 0 && (fds[0].revents & POLLIN) && !accept_pending()) return;
      drop_expired();
    }
  }

 private:
  // False once the socket no longer accepts (shut down).
  bool accept_pending() {
    for (;;) {
      Fd peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (peer.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      if (!peer_is_this_user(peer.get())) continue;
      if (waiting_.size() >= kMaxWaitingStarts) waiting_.erase(waiting_.begin());
      waiting_.push_back({std::move(peer), {}, Clock::now() + kStartRequestBound});
      // A genuine start has sent its line before it is accepted: it is answered at once.
      if (hear(waiting_.back())) waiting_.pop_back();
    }
  }

  void serve_heard(const std::vector<bool>& heard) {
    std::vector<WaitingStart> still;
    for (size_t i = 0; i < waiting_.size(); ++i) {
      if (heard[i] && hear(waiting_[i])) continue;
      still.push_back(std::move(waiting_[i]));
    }
    waiting_ = std::move(still);
  }

  // Reads the connection's line and answers it; true when the connection is done with.
  bool hear(WaitingStart& w) {
    switch (read_available(w)) {
      case Heard::More:
        return false;
      case Heard::Gone:
        return true;
      case Heard::Line:
        break;
    }
    if (w.line == kComeForward) {
      const std::string answer = answer_line(answer_start_());
      (void)::send(w.fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    return true;
  }

  void drop_expired() {
    const auto now = Clock::now();
    std::erase_if(waiting_, [now](const WaitingStart& w) { return w.deadline <= now; });
  }

  int listen_fd_;
  std::function<HolderAnswer()> answer_start_;
  std::vector<WaitingStart> waiting_;
};

// The later start's side. Each step waits no later than the deadline.
class HolderQuestion {
 public:
  HolderQuestion(const sockaddr_un& addr, std::chrono::milliseconds bound)
      : addr_(addr), bound_(bound), deadline_(Clock::now() + bound) {}

  Result<HolderReply> ask() {
    std::string last_error = "the running program does not answer";
    while (Clock::now() < deadline_) {
      Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (fd.get() < 0) return error(os_error_text(errno));
      auto connected = connect_within(fd.get());
      if (!connected) {
        // Not listening yet (just started), or its queue is full: try again shortly.
        last_error = connected.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, ms_until(deadline_))));
        continue;
      }
      if (!peer_is_this_user(fd.get())) return error("the instance socket belongs to another user");
      return exchange(fd.get());
    }
    return error(last_error + " (no answer within " + std::to_string(bound_ms()) + " ms)");
  }

 private:
  Status connect_within(int fd) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) == 0) return ok();
    if (errno != EINPROGRESS) return error(os_error_text(errno));
    auto writable = wait_ready(fd, POLLOUT, deadline_);
    if (!writable) return std::move(writable).take_error();
    if (!*writable) return error("the connection was not made in time");
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return error(os_error_text(err));
    return ok();
  }

  Result<HolderReply> exchange(int fd) {
    if (::send(fd, kComeForward.data(), kComeForward.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(kComeForward.size())) {
      return error(os_error_text(errno));
    }
    std::string line;
    char buf[kMaxLine];
    for (;;) {
      auto readable = wait_ready(fd, POLLIN, deadline_);
      if (!readable) return std::move(readable).take_error();
      if (!*readable) return error("the running program did not answer within " + std::to_string(bound_ms()) + " ms");
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) return error(os_error_text(errno));
      if (n == 0) return error("the running program closed the connection");
      line.append(buf, static_cast<size_t>(n));
      if (size_t nl = line.find('\n'); nl != std::string::npos) return parse_answer(line.substr(0, nl));
      if (line.size() > kMaxLine) return error("the running program's answer is too long");
    }
  }

  long long bound_ms() const { return bound_.count(); }

  sockaddr_un addr_;
  std::chrono::milliseconds bound_;
  Clock::time_point deadline_;
};

}  // namespace

InstanceLock::~InstanceLock() {
  if (listening_) ::shutdown(listening_.get(), SHUT_RDWR);  // ends the serving thread's wait
  if (server_.joinable()) server_.join();
}

Result<std::unique_ptr<InstanceLock>> InstanceLock::take(const fs::path& folder) {
  auto opened = open_folder(folder);
  if (!opened) return std::move(opened).take_error();
  Fd folder_fd(*opened);
  const std::string name(kInstanceLockName);
  Fd lock(::openat(folder_fd.get(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  // A lock file this user may only read still locks: flock needs no write access.
  if (lock.get() < 0 && errno == EACCES) lock = Fd(::openat(folder_fd.get(), name.c_str(), O_RDONLY | O_CLOEXEC));
  if (lock.get() < 0) return error(os_error_text(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<InstanceLock>();
    return error(os_error_text(errno));
  }
  // Without the socket the folder is still held; a later start then cannot bring this one forward.
  auto listening = listen_beside(folder, folder_fd.get());
  if (!listening) student_debug_log("instance.listen_failed", "reason=" + debug_quoted(listening.error()));
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(lock), listening ? std::move(*listening) : Fd()));
}

void InstanceLock::serve(std::function<HolderAnswer()> answer_start) {
  if (!listening_ || server_.joinable()) return;
  server_ = std::thread(
      [server = std::make_shared<StartServer>(listening_.get(), std::move(answer_start))] { server->run(); });
}

Result<HolderReply> ask_holder_to_come_forward_or_report_ending(const fs::path& folder, std::chrono::milliseconds bound) {
  auto opened = open_folder(folder);
  if (!opened) return std::move(opened).take_error();
  Fd folder_fd(*opened);
  auto addr = socket_address(folder, folder_fd.get());
  if (!addr) return std::move(addr).take_error();
  return HolderQuestion(*addr, bound).ask();
}

Result<AfterEndingHolder> take_after_holder_ends(const fs::path& folder, std::chrono::milliseconds wait,
                                                 std::chrono::milliseconds ask_every) {
  const auto deadline = Clock::now() + wait;
  auto next_ask = Clock::now() + ask_every;
  for (;;) {
    auto lock = InstanceLock::take(folder);
    if (!lock) return std::move(lock).take_error();
    if (*lock) return AfterEndingHolder{std::move(*lock), std::nullopt};
    const auto now = Clock::now();
    if (now >= deadline) return AfterEndingHolder{};
    if (now >= next_ask) {
      // No answer (the ending program is closing its socket, or the next one does not listen yet)
      // and "ending" both mean: wait on.
      const auto bound = std::min<Clock::duration>(kHolderAnswerBound, deadline - now);
      auto holder = ask_holder_to_come_forward_or_report_ending(
          folder, std::chrono::duration_cast<std::chrono::milliseconds>(bound));
      if (holder && !holder->ending) return AfterEndingHolder{nullptr, holder->pid};
      next_ask = Clock::now() + ask_every;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, ms_until(deadline))));
  }
}

}  // namespace pw::app
