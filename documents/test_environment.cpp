// Every test of this folder runs with a private home: the key store, the debug log and the
// application data never reach the real user's folders.
#include <gtest/gtest.h>

#include <memory>

#include "documents/test_support.h"

namespace pw::documents::testing {
namespace {

class IsolatedHome : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    const std::string home = dir_->path().string();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("PENWRIGHT_EDU_APP_DIR", (home + "/app").c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<TempDir> dir_;
};

[[maybe_unused]] ::testing::Environment* const kIsolatedHome = ::testing::AddGlobalTestEnvironment(new IsolatedHome);

}  // namespace
}  // namespace pw::documents::testing
