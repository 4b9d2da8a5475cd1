// Helpers shared by this folder's tests: private temporary folders, scoped environment values,
// whole-file reads and writes, and seeds from hex.
#pragma once

#include "base/test_support.h"

#include <gtest/gtest.h>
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

// The local signing key's seed in the document tests (the RFC 8032 test key).
inline const std::string kSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// A private home whose key store holds the signing key seeded by kSeedHex, and a document path
// beside it: the documents' own computer in the file tests.
class LocalKeyTest : public ::testing::Test {
 protected:
  TempHome tmp;
  std::filesystem::path key_folder = tmp.path() / "keys";
  KeyStore keys{[this]() -> Result<std::filesystem::path> { return key_folder; }};
  std::filesystem::path path = tmp.path() / "doc.pwe";

  void SetUp() override {
    std::filesystem::create_directories(key_folder);
    spit(key_folder / "signing-key.hex", kSeedHex);
  }
  SigningKey local_key() { return *keys.get_signing_key(); }
  DocumentKey local_document_key() { return *keys.derive_document_key(); }
};

}  // namespace pw::documents::testing
