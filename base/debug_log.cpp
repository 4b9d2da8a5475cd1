#include "base/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/app_dirs.h"
#include "base/time.h"

namespace pw {

std::string debug_log_line(std::string_view time, std::string_view event, std::string_view details) {
  std::string line;
  line.reserve(time.size() + event.size() + details.size() + 3);
  line.append(time).append(" ").append(event).append(" ").append(details).append("\n");
  return line;
}

void student_debug_log(std::string_view event, std::string_view details) {
  const std::string line = debug_log_line(format_rfc3339(now_local()), event, details);
  // The standard-error copy comes first, so it is written even when the file cannot be.
  std::string copy = "[student-debug] " + line;
  std::fwrite(copy.data(), 1, copy.size(), stderr);
  std::fflush(stderr);

  auto root = app_data_dir();
  if (!root) return;
  const std::filesystem::path logs = *root / "logs";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  if (ec) return;
  int fd = ::open((logs / "student-debug.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace pw
