#include "platform/shell/rendering.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace pw::shell {
namespace {

TEST(Rendering, SoftwareRasterizersAreKnownByName) {
  struct Case {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"LLVMPIPE", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
      {"virgl (AMD Radeon)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
}

TEST(Rendering, TheCpuPaintsOnASoftwareRendererOrWithoutGlUnlessTheUserChose) {
  struct Case {
    const char* name;
    GlFound found;
    bool cpu;
    const char* reason;
  } cases[] = {
      {"only Mesa's software device", {true, std::nullopt}, true, "software_device"},
      {"a software renderer", {false, "llvmpipe (LLVM 15.0.6, 256 bits)"}, true, "software_renderer"},
      {"no context", {false, std::nullopt}, true, "no_gl_context"},
      {"a graphics processor", {false, "Mesa Intel(R) Xe Graphics (TGL GT2)"}, false, "hardware_renderer"},
  };
  for (const Case& c : cases) {
    PaintingChoice got = choose_painting(std::nullopt, c.found);
    EXPECT_EQ(got.set_cpu, c.cpu) << c.name;
    EXPECT_EQ(got.reason, c.reason) << c.name;
  }
  // Whatever the user set stays, "0" (GPU painting even in software) as much as "1".
  for (const char* value : {"0", "1", ""}) {
    PaintingChoice c = choose_painting(std::string(value), GlFound{true, "llvmpipe"});
    EXPECT_FALSE(c.set_cpu) << value;
    EXPECT_EQ(c.reason, "set_by_user");
  }
}

TEST(Rendering, OnePaintingThreadWhereTheProgramChoseTheCpuUnlessTheUserSetACount) {
  const PaintingChoice cpu = choose_painting(std::nullopt, GlFound{true, std::nullopt});
  const PaintingChoice gpu = choose_painting(std::nullopt, GlFound{false, "Mesa Intel(R) Xe Graphics (TGL GT2)"});
  const PaintingChoice users = choose_painting(std::string("1"), GlFound{true, std::nullopt});
  struct Case {
    const char* name;
    PaintingChoice choice;
    std::optional<std::string> user;
    std::optional<std::string_view> set;
  } cases[] = {
      {"the CPU chosen, no count set", cpu, std::nullopt, "1"},
      {"the CPU chosen for want of a context", choose_painting(std::nullopt, GlFound{}), std::nullopt, "1"},
      {"the CPU chosen, the user's count", cpu, "4", std::nullopt},
      {"the CPU chosen, the user's count on the main thread", cpu, "0", std::nullopt},
      {"the CPU chosen, the user's empty count (the engine's default)", cpu, "", std::nullopt},
      {"OpenGL chosen", gpu, std::nullopt, std::nullopt},
      {"OpenGL chosen, the user's count", gpu, "2", std::nullopt},
      {"the CPU as the user set it", users, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_painting_threads(c.choice, c.user), c.set) << c.name;
}

// A probe child that runs `body` with its end of the pipe, and what reading its answer finds.
struct ProbeRun {
  GlFound found;
  std::string failure;
  bool reaped = false;
};

ProbeRun run_probe(const std::function<void(int)>& body, std::chrono::milliseconds bound) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  ProbeRun run;
  run.found = read_probe_answer(fds[0], child, std::chrono::steady_clock::now() + bound, run.failure);
  // Reaped already: nothing is left to wait for.
  run.reaped = ::waitpid(child, nullptr, WNOHANG) < 0;
  return run;
}

void say(int fd, const char* text) { (void)!::write(fd, text, std::strlen(text)); }

TEST(Rendering, TheProbesAnswerIsReadAndItsChildReaped) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::function<void(int)> body;
    bool software;
    std::optional<std::string> renderer;
    std::string failure;
  } cases[] = {
      {"software devices only", [](int fd) { say(fd, "S"); }, true, std::nullopt, ""},
      {"a renderer", [](int fd) { say(fd, "Rllvmpipe (LLVM 15.0.6, 256 bits)"); }, false,
       "llvmpipe (LLVM 15.0.6, 256 bits)", ""},
      // The pipe ends before the exit's status is there, as when the machine is busy.
      {"an answer, then a slow exit",
       [](int fd) {
         say(fd, "S");
         ::close(fd);
         std::this_thread::sleep_for(300ms);
       },
       true, std::nullopt, ""},
      {"no context", [](int) {}, false, std::nullopt, "no_context"},
      {"a driver that fails", [](int fd) { say(fd, "S"); ::_exit(3); }, false, std::nullopt, "exit_3"},
      {"a driver that crashes", [](int) { std::abort(); }, false, std::nullopt, "signal_6"},
      {"a driver that hangs", [](int) { std::this_thread::sleep_for(30s); }, false, std::nullopt, "no_answer_in_time"},
      {"an answer nobody wrote", [](int fd) { say(fd, "?"); }, false, std::nullopt, "unreadable_answer"},
  };
  for (const Case& c : cases) {
    const ProbeRun run = run_probe(c.body, 2s);
    EXPECT_EQ(run.found.software_devices_only, c.software) << c.name;
    EXPECT_EQ(run.found.renderer, c.renderer) << c.name;
    EXPECT_EQ(run.failure, c.failure) << c.name;
    EXPECT_TRUE(run.reaped) << c.name;
  }
}

// Signals that arrive while the probe is awaited: with a handler installed without SA_RESTART, as a
// program's own handlers may be, the wait for the answer (poll) returns EINTR, and must wait again
// rather than take the probe for one that said nothing.
volatile std::sig_atomic_t signals_caught = 0;
void count_signal(int) { signals_caught = signals_caught + 1; }

TEST(Rendering, TheProbesAnswerIsReadWhileSignalsCutItsWaitsShort) {
  using namespace std::chrono_literals;
  struct sigaction counting {}, old{};
  counting.sa_handler = count_signal;
  sigemptyset(&counting.sa_mask);
  counting.sa_flags = 0;  // no SA_RESTART: a waiting call returns EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &counting, &old), 0);
  signals_caught = 0;
  // The child signals the test process before it answers, while the answer is awaited, and after it
  // has closed the pipe, while its end is awaited.
  const auto signal_parent_for = [](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      ::kill(::getppid(), SIGUSR1);
      std::this_thread::sleep_for(5ms);
    }
  };
  const ProbeRun run = run_probe(
      [&](int fd) {
        signal_parent_for(300ms);
        say(fd, "Rllvmpipe (LLVM 15.0.6, 256 bits)");
        ::close(fd);
        signal_parent_for(300ms);
      },
      10s);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GT(signals_caught, 0);
  EXPECT_EQ(run.failure, "");
  EXPECT_FALSE(run.found.software_devices_only);
  EXPECT_EQ(run.found.renderer, "llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_TRUE(run.reaped);
}

}  // namespace
}  // namespace pw::shell
