// Shared by the lockdown's tests: a private home (for the debug log) and its lines.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/test_support.h"

namespace pw::lockdown::test_support {

// The debug log's lines without their time stamps: "<event> <details>".
inline std::vector<std::string> debug_log_events(const pw::test::TempHome& home) {
  auto text = read_file(home.debug_log_file());
  std::vector<std::string> out;
  if (!text) return out;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

// Waits (in real time, for another thread) until the condition holds or 30 s have passed. It
// returns as soon as the condition holds; the long limit is for slow, loaded or sanitized runs.
template <class F>
bool eventually(F&& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pw::lockdown::test_support
