#include "app/support_email.h"

#include <fcntl.h>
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

// The child's side of the start: only calls that are safe between fork and exec. An exec that
// fails sends its errno up the pipe, which the exec closes when it succeeds.
[[noreturn]] void exec_in_child(const char* program, char* const* argv, mode_t mask, int report) {
  // The opener and what it starts (a mail program) work with the user's own umask, not the
  // private one this process keeps.
  ::umask(mask);
  // Our own descriptors (the debug log, sockets) are none of the opener's business: closed by the
  // exec, like the report pipe, which stays open until then.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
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
  // fork rather than posix_spawn, which cannot give the child another umask.
  const pid_t pid = ::fork();
  if (pid == 0) exec_in_child(program, argv, mask, report[1]);
  const int fork_error = pid < 0 ? errno : 0;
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
