#include "app/support_email.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>

#include "base/app_dirs.h"
#include "base/hex.h"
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

Result<pid_t> start_detached_program(const char* program, std::string_view argument) {
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return error(os_error_text(rc));
  // Our own descriptors (the debug log, sockets) are none of the opener's business.
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string arg(argument);
  char* argv[] = {const_cast<char*>(program), arg.data(), nullptr};
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return error(os_error_text(rc));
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
