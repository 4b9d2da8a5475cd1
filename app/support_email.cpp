#include "app/support_email.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "base/app_dirs.h"
#include "base/hex.h"
#include "base/private_files.h"
#include "commands/task_runtime.h"

extern char** environ;

namespace pw::app {

namespace {

constexpr const char* kUnsupportedRecipient = "unsupported support email recipient";

// A header field name as a mail program reads it: percent-decoded, lower case.
std::string field_name(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    int hi = raw[i] == '%' && i + 2 < raw.size() ? hex_value(raw[i + 1]) : -1;
    int lo = hi >= 0 ? hex_value(raw[i + 2]) : -1;
    if (hi >= 0 && lo >= 0) {
      out += static_cast<char>(std::tolower(hi * 16 + lo));
      i += 2;
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(raw[i])));
    }
  }
  return out;
}

bool adds_recipients(std::string_view query) {
  while (!query.empty()) {
    size_t end = query.find('&');
    std::string_view field = query.substr(0, end);
    std::string name = field_name(field.substr(0, field.find('=')));
    if (name == "to" || name == "cc" || name == "bcc") return true;
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::string_view support_mailto_prefix() {
  static const std::string prefix = std::string("mailto:") + PW_SUPPORT_EMAIL;
  return prefix;
}

Status check_support_link(std::string_view url, std::string_view prefix) {
  if (!url.starts_with(prefix)) return error(kUnsupportedRecipient);
  std::string_view rest = url.substr(prefix.size());
  // "mailto:support@x.app.elsewhere.example" or ",other@x" would reach another mailbox.
  if (!rest.empty() && rest[0] != '?') return error(kUnsupportedRecipient);
  for (char c : url) {
    if (c < 0x21 || c > 0x7e) return error("invalid support email link");
  }
  if (!rest.empty() && adds_recipients(rest.substr(1))) return error(kUnsupportedRecipient);
  return ok();
}

// Marks every descriptor from 3 up close-on-exec, one by one: for a kernel or a sandbox that refuses
// close_range. The ones open are listed in /proc; without it every possible number is marked.
// Only calls that are safe between fork and exec.
void mark_descriptors_cloexec_one_by_one() {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(dirent64) char buf[4096];
    ssize_t n;
    while ((n = ::getdents64(dir, buf, sizeof buf)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
        at += entry->d_reclen;
        int fd = 0;
        const char* c = entry->d_name;
        for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
        if (c != entry->d_name && *c == '\0' && fd >= 3 && fd != dir) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    ::close(dir);
    if (n == 0) return;
  }
  rlimit limit{};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
  for (rlim_t fd = 3; fd < top; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// The child's side of the start: only calls that are safe between fork and exec. An exec that
// fails sends its errno up the pipe, which the exec closes when it succeeds. It begins with every
// signal blocked.
[[noreturn]] void exec_in_child(const char* program, char* const* argv, mode_t mask, int report) {
  // A signal meant for this program (SIGTERM starts its exit) must not run its handlers here, where
  // they would write to this program's own pipes: the defaults come back before any is let through.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
      ::sigaction(sig, &default_action, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The opener and what it starts (a mail program) work with the user's own umask, not the
  // private one this process keeps.
  ::umask(mask);
  // Our own descriptors (the debug log, sockets) are none of the opener's business: closed by the
  // exec, like the report pipe, which stays open until then.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_descriptors_cloexec_one_by_one();
  ::execve(program, argv, environ);
  const int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

Result<pid_t> start_detached_program(const char* program, std::string_view argument) {
  std::string arg(argument);
  char* argv[] = {const_cast<char*>(program), arg.data(), nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return error(os_error_text(errno));
  const mode_t mask = users_umask();
  // Blocked until the child has its default handlers back; a signal for this program that comes
  // meanwhile waits here and is handled once unblocked.
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  // fork rather than posix_spawn, which cannot give the child another umask.
  const pid_t pid = ::fork();
  if (pid == 0) exec_in_child(program, argv, mask, report[1]);
  const int fork_error = pid < 0 ? errno : 0;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(report[1]);
  int exec_error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (fork_error != 0) return error(os_error_text(fork_error));
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error(os_error_text(exec_error));
  }
  // Reaped on the blocking pool. Refused at shutdown: the opener then stays a zombie only until
  // quillbox itself ends.
  commands::task_runtime().spawn_blocking([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
  return pid;
}

Status open_support_email(std::string_view url, std::string_view prefix, const char* opener) {
  if (Status st = check_support_link(url, prefix); !st) return st;
  auto pid = start_detached_program(opener, url);
  if (!pid) return std::move(pid).take_error();
  return ok();
}

}  // namespace pw::app
