// Shared by the shell's tests: a stand-in window that does nothing but write down what it was asked to do.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/app_handle.h"

namespace pw::shell {

class RecordingWindow : public Window {
 public:
  explicit RecordingWindow(AppHandle& app, std::string label = "main") : app_(app), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  AppHandle& app() const override { return app_; }
  Status set_title(std::string t) override { return note("title:" + t); }
  Status show() override { return note("show"); }
  Status hide() override { return note("hide"); }
  Status focus() override { return note("focus"); }
  Status set_fullscreen(bool) override { return note("fullscreen"); }
  Status set_keep_above(bool) override { return note("keep_above"); }
  Status close() override { return note("close"); }

  // The requests so far, in order ("title:<text>", "show", ...); they may come from any thread.
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  Status note(std::string c) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(c));
    return ok();
  }
  AppHandle& app_;
  std::string label_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace pw::shell
