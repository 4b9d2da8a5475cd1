// Whole-file reads and writes for tests, where a failure should show in the compared text rather
// than stop the test.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "base/fs.h"

namespace pw::test {

// The whole file, or "<error text>" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  auto r = read_file(p);
  return r ? *r : "<" + r.error() + ">";
}

// Replaces the file's content in place (no atomic rename: tests use it to plant exact bytes).
inline void spit(const std::filesystem::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

}  // namespace pw::test
