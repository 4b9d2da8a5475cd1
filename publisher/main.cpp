// quillpost: publishes the live-session snapshot read from standard input and prints the
// teacher service's acknowledgement as one line of JSON.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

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
  // One short run that builds and drops a few large trees: keep freed memory for reuse instead of
  // handing it back to the system and faulting fresh pages in again.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  auto input = pw::publisher::read_request_input(STDIN_FILENO);
  auto output = pw::publisher::publish_helper(input, pw::publisher::handle_publish_live_session);
  if (!output.out.empty() && !write_all(STDOUT_FILENO, output.out)) {
    write_all(STDERR_FILENO, "failed to write the acknowledgement to standard output\n");
    return 101;
  }
  if (!output.err.empty() && !write_all(STDERR_FILENO, output.err)) return 101;
  return output.status;
}
