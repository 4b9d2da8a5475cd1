// Shared by the lockdown's tests: a private home (for the debug log) and its lines; a desktop
// lockdown on an emulated desktop with a virtual clock, a scripted "reg"/"taskkill" working on an
// in-memory registry, and a program stand-in that records the events it is sent and runs the
// closures posted to its UI thread only when told to.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/test_support.h"
#include "lockdown/desktop_lockdown.h"
#include "lockdown/scripted_runner.h"
#include "platform/windows/emulated_desktop.h"
#include "records/assignment.h"

namespace pw::lockdown::test_support {

using pw::test::debug_log_events;
using pw::test::eventually;

// The stand-in Windows tools of this build, found as the program finds them: beside the test's
// own executable.
inline platform::win32::WindowsTools built_tools() {
  Result<platform::win32::WindowsTools> tools = platform::win32::WindowsTools::installed();
  EXPECT_TRUE(tools.ok()) << tools.error();
  return tools ? *tools : platform::win32::WindowsTools{};
}

// Window "main" as the lockdown sees it: a Win32 handle on the emulated desktop, and a fullscreen
// state that follows the requests only when the window manager lets it.
class LockWindow : public shell::Window {
 public:
  LockWindow(shell::AppHandle& app, platform::win32::HWND hwnd) : app_(app), hwnd_(hwnd) {}
  const std::string& label() const override { return label_; }
  shell::AppHandle& app() const override { return app_; }
  Status set_title(std::string t) override { return note("title:" + t); }
  Status show() override {
    if (on_show) on_show();
    return note("show");
  }
  Status hide() override { return note("hide"); }
  Status focus() override { return note("focus"); }
  Status set_fullscreen(bool on) override {
    if (follows_fullscreen) fullscreen = on;
    return note(std::string("fullscreen:") + (on ? "on" : "off"));
  }
  Status set_keep_above(bool on) override { return note(std::string("above:") + (on ? "on" : "off")); }
  Status close() override { return note("close"); }
  std::optional<std::uint64_t> native_handle() const override {
    if (!has_handle) return std::nullopt;
    return hwnd_;
  }
  std::optional<bool> is_fullscreen() const override { return fullscreen.load(); }
  std::optional<bool> is_input_held() const override {
    const int h = input_hold.load();
    if (h < 0) return std::nullopt;
    return h == 1;
  }
  Status set_input_lock(bool on) override { return note(std::string("input_lock:") + (on ? "on" : "off")); }

  std::vector<std::string> calls() {
    std::lock_guard g(mu_);
    return calls_;
  }
  void forget_calls() {
    std::lock_guard g(mu_);
    calls_.clear();
  }

  std::atomic<bool> fullscreen{false};
  std::atomic<bool> follows_fullscreen{true};
  std::atomic<bool> has_handle{true};
  std::atomic<int> input_hold{1};  // 1 held, 0 another program holds keyboard or pointer, -1 cannot tell
  std::function<void()> on_show;  // what else happens as the window is shown (a test's request)

 private:
  Status note(std::string c) {
    std::lock_guard g(mu_);
    calls_.push_back(std::move(c));
    return ok();
  }
  shell::AppHandle& app_;
  platform::win32::HWND hwnd_;
  std::string label_ = "main";
  std::mutex mu_;
  std::vector<std::string> calls_;
};

class ProgramStandIn : public shell::AppHandle {
 public:
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    std::lock_guard g(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  void add_window(std::shared_ptr<shell::Window> w) {
    std::lock_guard g(mu_);
    windows_[w->label()] = std::move(w);
  }
  void remove_window(const std::string& label) {
    std::lock_guard g(mu_);
    windows_.erase(label);
  }
  Status emit(std::string_view event, std::string payload_json) override {
    std::lock_guard g(mu_);
    events_.push_back(std::string(event) + " " + payload_json);
    return ok();
  }
  void post_to_ui(std::function<void()> closure) override {
    std::lock_guard g(mu_);
    posted_.push_back(std::move(closure));
  }
  bool on_ui_thread() const override { return true; }
  void exit(int) override {}
  template <class T>
  Status manage(std::shared_ptr<T> value) {
    return states_.manage(std::move(value));
  }
  Result<std::optional<std::string>> save_file_dialog(shell::SaveDialogRequest) override { return error("no dialog here"); }
  const shell::StateRegistry& states() const override { return states_; }

  std::vector<std::string> events() {
    std::lock_guard g(mu_);
    return events_;
  }
  size_t posted_count() {
    std::lock_guard g(mu_);
    return posted_.size();
  }
  // Runs what was posted so far (and what those closures post in turn).
  void run_posted() {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard g(mu_);
        if (posted_.empty()) return;
        next = std::move(posted_.front());
        posted_.pop_front();
      }
      next();
    }
  }
  void drop_posted() {
    std::lock_guard g(mu_);
    posted_.clear();
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<shell::Window>> windows_;
  std::vector<std::string> events_;
  std::deque<std::function<void()>> posted_;
  shell::StateRegistry states_;
};

// "reg" and "taskkill" on a registry held in memory; the virtual-desktop query answers as set.
class FakeRegistry {
 public:
  std::map<std::string, std::uint32_t> dwords;  // "key\name"
  std::optional<std::string> virtual_desktops_output;

  Result<platform::win32::ProcessOutput> answer(const Run& r) {
    std::lock_guard g(mu_);
    if (r.program.ends_with("taskkill")) return exited(128);
    const std::string verb = r.args.at(0), path = r.args.at(1) + "\\" + r.args.at(3);
    if (verb == "query") {
      if (r.args.at(3) == "VirtualDesktopIDs") {
        if (!virtual_desktops_output) return exited(1);
        return exited(0, *virtual_desktops_output);
      }
      auto it = dwords.find(path);
      if (it == dwords.end()) return exited(1);
      return exited(0, "\r\n" + r.args.at(1) + "\r\n    " + r.args.at(3) + "    REG_DWORD    0x" + hex(it->second) + "\r\n");
    }
    if (verb == "add") {
      dwords[path] = static_cast<std::uint32_t>(std::stoul(r.args.at(7)));
      return exited(0);
    }
    if (verb == "delete") return exited(dwords.erase(path) ? 0 : 1);
    return exited(1);
  }
  std::optional<std::uint32_t> get(const std::string& path) {
    std::lock_guard g(mu_);
    auto it = dwords.find(path);
    if (it == dwords.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& path, std::uint32_t v) {
    std::lock_guard g(mu_);
    dwords[path] = v;
  }

 private:
  static std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
  }
  std::mutex mu_;
};

inline records::Assignment assignment(std::string id, bool lockdown, bool fullscreen = false) {
  records::Assignment a;
  a.id = std::move(id);
  a.policy.require_lockdown = lockdown;
  a.policy.require_fullscreen = fullscreen;
  return a;
}

class LockdownFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop.set_hook_timeout(std::chrono::seconds(10));
    lock.start_keyboard_guard();
    ASSERT_TRUE(eventually([&] { return lock.flags.keyboard_hook_active.load(); }));
    ASSERT_TRUE(eventually([&] { return has_line("synthetic_keyboard_guard.active"); }));
    app.add_window(main);
  }

  bool has_line(std::string_view prefix) {
    for (const std::string& line : debug_log_events(home)) {
      if (line.starts_with(prefix)) return true;
    }
    return false;
  }
  size_t log_mark() { return debug_log_events(home).size(); }
  // The log lines whose event starts with one of the prefixes, in order (from line `from` on).
  std::vector<std::string> lines(std::initializer_list<std::string_view> prefixes, size_t from = 0) {
    std::vector<std::string> out;
    std::vector<std::string> all = debug_log_events(home);
    for (size_t i = from; i < all.size(); ++i) {
      const std::string& line = all[i];
      for (std::string_view p : prefixes) {
        if (line.starts_with(p)) {
          out.push_back(line);
          break;
        }
      }
    }
    return out;
  }
  size_t count_lines(std::string_view prefix) { return lines({prefix}).size(); }

  // Escape presses the lockdown sent so far.
  size_t escapes_sent() {
    size_t n = 0;
    for (const auto& e : desktop.hooked_events()) {
      if (e.vkCode == platform::win32::VK_ESCAPE && e.dwExtraInfo == keyboard_guard_marker &&
          (e.flags & platform::win32::LLKHF_UP) == 0) {
        ++n;
      }
    }
    return n;
  }

  // Enters lockdown through the gate and runs the environment on the "UI thread"; the window then
  // reports fullscreen and has the focus.
  void enter_lockdown(const std::string& id = "a1") {
    auto a = assignment(id, true);
    ASSERT_TRUE(lock.apply_assignment_lockdown(app, &a).ok());
    app.run_posted();
    ASSERT_TRUE(lock.flags.lockdown_active.load());
  }
  void cycle(bool changed = false) { lock.watchdog_cycle(app, changed, lock.flags.recapture_requests.load()); }

  pw::test::TempHome home;
  platform::win32::VirtualClock clock;
  platform::win32::EmulatedDesktop desktop{clock};
  FakeRegistry registry;
  ScriptedRunner runner{[this](const test_support::Run& r) { return registry.answer(r); }};
  platform::win32::HWND main_hwnd = desktop.create_window("PenwrightEduWindow", "Penwright EDU Student", "quillbox.exe");
  platform::win32::HWND tray = desktop.create_window("Shell_TrayWnd", "", "explorer.exe");
  DesktopLockdown lock{desktop.desktop(runner), platform::win32::WindowsTools::in("/opt/windows-tools")};
  ProgramStandIn app;
  std::shared_ptr<LockWindow> main = std::make_shared<LockWindow>(app, main_hwnd);
};

}  // namespace pw::lockdown::test_support
