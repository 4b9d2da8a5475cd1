#include "platform/shell/rendering.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <thread>

namespace pw::shell {

bool is_software_renderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

PaintingChoice choose_painting(const std::optional<std::string>& user, const GlFound& found) {
  if (user) return {false, "set_by_user"};
  if (found.software_devices_only) return {true, "software_device"};
  if (!found.renderer) return {true, "no_gl_context"};
  if (is_software_renderer(*found.renderer)) return {true, "software_renderer"};
  return {false, "hardware_renderer"};
}

std::optional<std::string_view> choose_painting_threads(const PaintingChoice& choice,
                                                        const std::optional<std::string>& user) {
  if (!choice.set_cpu || user) return std::nullopt;
  return kCpuPaintingThreads;
}

namespace {

// The child's answer so far, until it ends the pipe or the deadline passes.
std::string read_until_end(int answer, std::chrono::steady_clock::time_point deadline) {
  std::string got;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fd{answer, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[512];
    const ssize_t n = ::read(answer, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child is done
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace

GlFound read_probe_answer(int answer, pid_t child, std::chrono::steady_clock::time_point deadline,
                          std::string& failure) {
  const std::string got = read_until_end(answer, deadline);
  ::close(answer);
  // The pipe ends as the child's exit begins; its status comes a moment later (longer on a busy
  // machine), so the child is waited for until the deadline, not looked at once.
  // A signal cuts short only a wait that blocks: poll's above, which waits again. waitpid with
  // WNOHANG never blocks, so it never fails with EINTR.
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Reaped elsewhere (reaped < 0): its answer is all there is to go by.
  if (reaped == 0) {
    ::kill(child, SIGKILL);
    (void)::waitpid(child, &status, 0);
    failure = "no_answer_in_time";
    return {};
  }
  if (reaped > 0 && WIFSIGNALED(status)) failure = "signal_" + std::to_string(WTERMSIG(status));
  else if (reaped > 0 && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) failure = "exit_" + std::to_string(WEXITSTATUS(status));
  else if (got.empty()) failure = "no_context";
  if (!failure.empty()) return {};
  if (got == "S") return {true, std::nullopt};
  if (got[0] == 'R') return {false, got.substr(1)};
  failure = "unreadable_answer";
  return {};
}

}  // namespace pw::shell
