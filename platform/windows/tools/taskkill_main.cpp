// A stand-in for Windows' "taskkill /IM <image> /F": ends the named image in the stand-in process
// list, answering in taskkill's own shape (exit status 0, or 128 when no such process runs).
#include <cstdio>
#include <string>
#include <vector>

#include "base/app_dirs.h"
#include "base/debug_log.h"
#include "platform/windows/tools/standin_state.h"

namespace standin = pw::platform::standin;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto folder = standin::standin_folder();
  if (!folder) {
    std::fprintf(stderr, "ERROR: %s\r\n", folder.error().c_str());
    return 1;
  }
  // What the tool finds amiss in its state (a link at the tool log's name) goes to the program's log.
  pw::configure_debug_log(folder->parent_path() / pw::kLogsFolder);
  auto lock = standin::StateLock::take(*folder);
  if (!lock) {
    std::fprintf(stderr, "ERROR: %s\r\n", lock.error().c_str());
    return 1;
  }
  (void)standin::append_tool_log(*folder, "taskkill", args);
  std::string image;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (standin::same_name(args[i], "/IM")) image = args[i + 1];
  }
  if (image.empty()) {
    std::fputs("ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\r\n", stderr);
    return 1;
  }
  auto running = standin::read_processes(*folder);
  if (!running) {
    std::fprintf(stderr, "ERROR: %s\r\n", running.error().c_str());
    return 1;
  }
  auto n = std::erase_if(*running, [&](const std::string& r) { return standin::same_name(r, image); });
  if (n == 0) {
    std::fprintf(stderr, "ERROR: The process \"%s\" not found.\r\n", image.c_str());
    return 128;
  }
  if (auto st = standin::write_processes(*folder, *running); !st) {
    std::fprintf(stderr, "ERROR: %s\r\n", st.error().c_str());
    return 1;
  }
  std::printf("SUCCESS: The process \"%s\" with PID %d has been terminated.\r\n", image.c_str(), 4000 + static_cast<int>(n));
  return 0;
}
