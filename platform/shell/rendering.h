// How the web engine paints its pages: with OpenGL on the graphics processor, or on the CPU. The
// engine's GPU painting through a software rasterizer (Mesa's, on a machine without graphics
// acceleration: a virtual machine, a session under Xvfb) is slower than its own CPU painting, and
// has crashed the engine's page process there. The engine reads one variable for it, and another for
// how many threads paint on the CPU.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pw::shell {

inline constexpr std::string_view kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
// Unset: threads of their own, half as many as the cores (at least one, at most eight); "0": on the
// engine's main thread; empty or not a number from 0 to 8: the default, and a warning on the terminal.
inline constexpr std::string_view kCpuPaintingThreadsVariable = "WEBKIT_SKIA_CPU_PAINTING_THREADS";
// Keys typed in a long document reach the editor sooner with one painting thread than with the
// engine's default or more, and than with none (scripts/bench.d/editor_keystroke).
inline constexpr std::string_view kCpuPaintingThreads = "1";

// Whether an OpenGL renderer's name is that of a software rasterizer (llvmpipe, softpipe, swrast).
bool is_software_renderer(std::string_view renderer);

struct PaintingChoice {
  bool set_cpu = false;  // the variable is to be set to "1"
  std::string reason;    // a word for the debug log
};

// What a probe of OpenGL found: the machine's only graphics devices are software ones (Mesa's), or
// the renderer's name of a context it made, or neither when no context could be made.
struct GlFound {
  bool software_devices_only = false;
  std::optional<std::string> renderer;
};

// user: the variable's value when the user set it (it is left as it is).
PaintingChoice choose_painting(const std::optional<std::string>& user, const GlFound& found);

// The painting thread count the program sets with the choice, or none (the engine's default, or what
// the user set, stays). user: the threads variable's value when the user set it.
std::optional<std::string_view> choose_painting_threads(const PaintingChoice& choice,
                                                        const std::optional<std::string>& user);

// The probe child's answer, read from its pipe (closed here) until it ends it or the deadline passes,
// and the child reaped: nothing when it could make no context, ended abnormally or did not answer in
// time (then it is killed). failure gets a word for the debug log when nothing is found.
GlFound read_probe_answer(int answer, pid_t child, std::chrono::steady_clock::time_point deadline,
                          std::string& failure);

}  // namespace pw::shell
