// Helpers shared by this folder's tests: private temporary folders, scoped environment values,
// whole-file reads and writes, and seeds from hex.
#pragma once

#include "base/test_support.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/hex.h"
#include "documents/key_store.h"

namespace pw::documents::testing {

using pw::test::ScopedEnv;
using pw::test::TempDir;
using pw::test::TempHome;

using pw::test::slurp;
using pw::test::spit;

// The seed whose 64 hex digits are given; the text must be well formed.
inline Seed seed_from_hex(const std::string& hex) {
  Seed seed{};
  std::memcpy(seed.data(), hex_decode(hex)->data(), seed.size());
  return seed;
}

}  // namespace pw::documents::testing
