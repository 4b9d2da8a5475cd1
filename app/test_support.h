// Helpers shared by this folder's tests: private temporary folders, scoped environment values and
// a fixture that gives each test its own application folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"

namespace pw::app::test_support {

// A fresh folder only this user can enter (mkdtemp, never a guessable name), removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pw-app-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
    else ADD_FAILURE() << "mkdtemp failed for " << tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// HOME, the XDG configuration folder and PENWRIGHT_EDU_APP_DIR point into a private folder for the
// test, so nothing reads or writes the real user's files.
class AppDirTest : public ::testing::Test {
 protected:
  std::filesystem::path app_dir() const { return dir_.path() / "app"; }

  // The debug log's lines without their time stamps: "<event> <details>".
  std::vector<std::string> debug_log_events() const {
    auto text = read_file(app_dir() / "logs" / "student-debug.log");
    std::vector<std::string> out;
    if (!text) return out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

 private:
  TempDir dir_;
  ScopedEnv home_{"HOME", dir_.path().string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / ".config").string()};
  ScopedEnv app_dir_{"PENWRIGHT_EDU_APP_DIR", app_dir().string()};
};

}  // namespace pw::app::test_support
