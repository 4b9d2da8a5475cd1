#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/app_dirs.h"
#include "base/debug_log.h"

namespace pw::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kComeForward = "come-forward\n";

// An open descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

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

void set_timeouts(int fd, std::chrono::milliseconds wait) {
  timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One short line, up to its line feed.
Result<std::string> read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 64) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(os_error_text(errno));
    if (n == 0) return error("the running program closed the connection");
    if (c == '\n') return line;
    line += c;
  }
  return error("the running program's answer is too long");
}

bool write_text(int fd, std::string_view text) {
  return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

Result<int> listen_beside(const fs::path& folder, int folder_fd) {
  auto addr = socket_address(folder, folder_fd);
  if (!addr) return std::move(addr).take_error();
  // Only the lock holder gets here, so a socket file left behind is stale.
  ::unlinkat(folder_fd, std::string(kInstanceSocketName).c_str(), 0);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return error(os_error_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return error(os_error_text(errno));
  if (::listen(fd.get(), 8) != 0) return error(os_error_text(errno));
  return fd.release();
}

}  // namespace

InstanceLock::~InstanceLock() {
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);  // ends the serving thread's accept
  if (server_.joinable()) server_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(lock_fd_);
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
  return std::unique_ptr<InstanceLock>(new InstanceLock(lock.release(), listening ? *listening : -1));
}

void InstanceLock::serve(std::function<void()> come_forward) {
  if (listen_fd_ < 0 || server_.joinable()) return;
  server_ = std::thread([fd = listen_fd_, come_forward = std::move(come_forward)] {
    for (;;) {
      Fd peer(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (peer.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the socket was shut down
      }
      if (!peer_is_this_user(peer.get())) continue;
      set_timeouts(peer.get(), std::chrono::milliseconds(1000));
      auto line = read_line(peer.get());
      if (!line || *line + "\n" != kComeForward) continue;
      come_forward();
      (void)write_text(peer.get(), std::to_string(::getpid()) + "\n");
    }
  });
}

Result<long> ask_holder_to_come_forward(const fs::path& folder, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  auto opened = open_folder(folder);
  if (!opened) return std::move(opened).take_error();
  Fd folder_fd(*opened);
  auto addr = socket_address(folder, folder_fd.get());
  if (!addr) return std::move(addr).take_error();
  std::string last_error = "the running program does not answer";
  while (Clock::now() < deadline) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return error(os_error_text(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      // The holder may have taken the lock a moment ago and not listen yet.
      last_error = os_error_text(errno);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (!peer_is_this_user(fd.get())) return error("the instance socket belongs to another user");
    set_timeouts(fd.get(), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()) +
                               std::chrono::milliseconds(1));
    if (!write_text(fd.get(), kComeForward)) return error(os_error_text(errno));
    auto line = read_line(fd.get());
    if (!line) return std::move(line).take_error();
    char* end = nullptr;
    long pid = std::strtol(line->c_str(), &end, 10);
    if (line->empty() || *end != '\0' || pid <= 0) return error("the running program gave no process id");
    return pid;
  }
  return error(last_error);
}

}  // namespace pw::app
