// Helpers shared by this folder's tests: private temporary folders, scoped environment values and
// a fixture that gives each test its own application folder.
#pragma once

#include "base/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "workflow/workspace.h"

namespace pw::app::test_support {

using pw::test::ScopedEnv;
using pw::test::TempDir;

// Waits (in real time, for another thread) until the condition holds or 30 s have passed. It
// returns as soon as the condition holds; the long limit is for slow, loaded or sanitized runs.
template <class F>
bool eventually(F&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Every folder of the program, and the debug log, inside a private folder for the test, so
// nothing reads or writes the real user's files.
class AppDirTest : public ::testing::Test {
 protected:
  std::filesystem::path app_dir() const { return home_.app_dir(); }
  workflow::Workspace& workspace() { return workspace_; }

  // The debug log's lines without their time stamps: "<event> <details>".
  std::vector<std::string> debug_log_events() const {
    auto text = read_file(home_.debug_log_file());
    std::vector<std::string> out;
    if (!text) return out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
    return out;
  }

 private:
  pw::test::TempHome home_;
  workflow::Workspace workspace_{home_.paths()};
};

}  // namespace pw::app::test_support
