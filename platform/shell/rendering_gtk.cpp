// How the web engine will paint, decided before its first process starts: OpenGL is probed in a
// child process of its own, so that a graphics driver that crashes or hangs while it starts costs
// only the probe, and none of the driver's threads ever run in the program.
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/debug_log.h"
#include "platform/shell/rendering.h"
#include "platform/shell/shell.h"

namespace pw::shell {

namespace {

// A driver that takes longer than this to make a context is taken for one that cannot.
constexpr int kProbeBoundMs = 3000;

EGLDisplay probe_display() {
  // Where the engine paints a page: Mesa's surfaceless platform (the GPU's render node, or the
  // software rasterizer without one); another driver's own default display otherwise.
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") &&
      epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d != EGL_NO_DISPLAY) return d;
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// In the child: whether every graphics device EGL knows is a software one (Mesa lists its
// rasterizer as a device of its own, beside one per DRM render node), found without loading a driver.
bool software_devices_only() {
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_device_enumeration")) return false;
  EGLDeviceEXT devices[16];
  EGLint count = 0;
  if (!eglQueryDevicesEXT(16, devices, &count) || count < 1) return false;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = eglQueryDeviceStringEXT(devices[i], EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_MESA_device_software")) return false;
  }
  return true;
}

// In the child: the renderer's name, or none when no context can be made current.
std::optional<std::string> renderer_here() {
  EGLDisplay display = probe_display();
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return std::nullopt;
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
  const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLConfig config = nullptr;
  if (!epoxy_has_egl_extension(display, "EGL_KHR_no_config_context")) {
    const EGLint config_attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLint found = 0;
    if (!eglChooseConfig(display, config_attrs, &config, 1, &found) || found < 1) return std::nullopt;
  }
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attrs);
  if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    return std::nullopt;
  }
  const GLubyte* name = glGetString(GL_RENDERER);
  return name ? std::string(reinterpret_cast<const char*>(name)) : std::string();
}

// The probe under way: its child and the pipe it answers on. One per program.
struct Probe {
  bool started = false;
  bool finished = false;
  std::optional<std::string> user;  // the variable as the user set it
  std::optional<std::string> user_threads;  // the painting thread count as the user set it
  bool threads_placed = false;  // the count's entry was put in the environment for the answer
  pid_t child = -1;
  int answer = -1;
  std::chrono::steady_clock::time_point began;
};

Probe& probe() {
  static Probe p;
  return p;
}

const std::string& variable() {
  static const std::string name(kCpuPaintingVariable);
  return name;
}

const std::string& threads_variable() {
  static const std::string name(kCpuPaintingThreadsVariable);
  return name;
}

// The thread count's part of the log line: what was set, the user's value kept, or the engine's default.
std::string threads_said(const Probe& p, const std::optional<std::string_view>& set) {
  if (set) return " " + threads_variable() + "=" + std::string(*set);
  if (p.user_threads) return " " + threads_variable() + "=" + debug_quoted(*p.user_threads) + " threads=set_by_user";
  // The entry put in for the answer stays: the engine reads the count only when it paints on the CPU,
  // and taking it out while other threads may read the environment would move entries under them.
  if (p.threads_placed) return " threads=unused_with_opengl";
  return " threads=engine_default";
}

}  // namespace

void start_painting_probe() {
  Probe& p = probe();
  if (p.started) return;
  p.started = true;
  if (const char* value = std::getenv(threads_variable().c_str())) p.user_threads = value;
  if (const char* value = std::getenv(variable().c_str())) {
    p.user = value;
    return;
  }
  // The variables get their place in the environment now, while no other thread runs: painting with
  // the engine's own default ("0": paint with OpenGL), the thread count with the program's. Setting a
  // value later then replaces one entry and never moves the environment under a thread that reads it.
  ::setenv(variable().c_str(), "0", 0);
  if (!p.user_threads) {
    ::setenv(threads_variable().c_str(), std::string(kCpuPaintingThreads).c_str(), 0);
    p.threads_placed = true;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  p.began = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  if (child == 0) {
    ::close(fds[0]);
    // A driver's complaints are the probe's, not the terminal's.
    if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDERR_FILENO);
    // Only a software device: the answer, without the cost of starting a driver (most of the probe).
    if (software_devices_only()) {
      (void)!::write(fds[1], "S", 1);
      ::_exit(0);
    }
    std::optional<std::string> name = renderer_here();
    if (name) {
      const std::string out = "R" + *name;
      (void)!::write(fds[1], out.data(), out.size());
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  p.child = child;
  p.answer = fds[0];
}

void finish_painting_probe() {
  Probe& p = probe();
  if (!p.started || p.finished) return;
  p.finished = true;
  if (p.user) {
    student_debug_log("shell.painting",
                      variable() + "=" + debug_quoted(*p.user) + " reason=set_by_user" + threads_said(p, std::nullopt));
    return;
  }
  if (p.child < 0) {
    student_debug_log("shell.painting", variable() + "=0 reason=probe_unavailable" + threads_said(p, std::nullopt));
    return;
  }
  const auto asked = std::chrono::steady_clock::now();
  std::string failure;  // why the probe found nothing, for the log
  const GlFound found = read_probe_answer(p.answer, p.child, p.began + std::chrono::milliseconds(kProbeBoundMs), failure);
  p.answer = -1;
  const auto now = std::chrono::steady_clock::now();
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - p.began);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - asked);
  const PaintingChoice choice = choose_painting(std::nullopt, found);
  const std::optional<std::string_view> threads = choose_painting_threads(choice, p.user_threads);
  if (choice.set_cpu) ::setenv(variable().c_str(), "1", 1);
  if (threads) ::setenv(threads_variable().c_str(), std::string(*threads).c_str(), 1);
  student_debug_log("shell.painting", variable() + (choice.set_cpu ? "=1" : "=0") + " reason=" + choice.reason +
                                          threads_said(p, threads) +
                                          " renderer=" + (found.renderer ? debug_quoted(*found.renderer) : std::string("none")) +
                                          " since_probe_began_ms=" + std::to_string(since.count()) +
                                          " waited_ms=" + std::to_string(waited.count()) +
                                          (failure.empty() ? std::string() : " probe=" + failure));
}

}  // namespace pw::shell
