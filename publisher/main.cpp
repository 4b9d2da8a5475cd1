// quillpost: publishes the live-session snapshot read from standard input and prints the
// teacher service's acknowledgement as one line of JSON.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "platform/windows/resolve_app_paths.h"
#include "publisher/publish_command.h"
#include "publisher/quillpost.h"

namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main() {
  // A reader that went away is a write error to report (status 101), not a signal that kills us.
  ::signal(SIGPIPE, SIG_IGN);
  // The folders are resolved once, here; the publish itself reads or writes no local file, so only
  // the debug log needs one.
  const pw::AppPaths paths = pw::platform::resolve_app_paths();
  if (paths.app_data) pw::configure_debug_log(*paths.app_data / pw::kLogsFolder);
  auto input = pw::publisher::read_request_input(STDIN_FILENO);
  auto output = pw::publisher::publish_helper(std::move(input), pw::publisher::handle_publish_live_session);
  if (!output.out.empty() && !write_all(STDOUT_FILENO, output.out)) {
    write_all(STDERR_FILENO, "failed to write the acknowledgement to standard output\n");
    return 101;
  }
  if (!output.err.empty() && !write_all(STDERR_FILENO, output.err)) return 101;
  return output.status;
}
