// Helpers shared by this folder's tests: private temporary folders, scoped environment values and
// a fixture that gives each test its own application folder.
#pragma once

#include "base/test_support.h"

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
using pw::test::ScopedEnv;
using pw::test::TempDir;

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
